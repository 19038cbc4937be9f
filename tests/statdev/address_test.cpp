// Status-device addresses: the key forms, the SD record's address step by type, the TSL 5 IP
// form, finding a device again and the section count of an address group.
#include <string>
#include <vector>

#include "cfg/sdtypes.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "log/debugflags.h"
#include "statdev/address.h"
#include "statdev/options.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"

using namespace zeb_test;

namespace {

// One SD record's address step, with what it wrote.
struct Step {
    BOOL ok = FALSE;
    STATDEV_ADDRESS a{};
    std::string output;               // standard output, debug lines included
    std::vector<std::string> reports; // "WARNING text"
    std::string key() const { return a.key; }
    bool reported(const std::string &line) const {
        for (const std::string &r : reports)
            if (r.compare(0, line.size(), line) == 0)
                return true;
        return false;
    }
};

class Address : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        statdev_address_hooks_register(nullptr);
        error_report_level = ERR_INFO; // the refusals' information reports are looked at
    }

    Step step(SDTYPE type, const char *address, const char *name, WORD size = 16, WORD base = 0,
              char port_digit = '1') {
        Step s;
        forget_output();
        s.ok = statdev_address_step(type, '0', port_digit, address, name, 0,
                                    static_cast<PPORT>(hex_value(port_digit)), base, size, &s.a);
        s.output = out();
        capture();
        s.reports = reports();
        return s;
    }
};

std::string key_of(WORD length, const char *key) {
    return length ? std::string(key, length) : std::string();
}

TEST_F(Address, KeyFormsAcceptTheirAddressesOnly) {
    char key[STATDEV_ADDR_SIZE];
    struct Case {
        const char *form;
        const char *address;
        const char *expected; // "" refused
    };
    const Case cases[] = {
        {"plain", "1A1", "011A1"},
        {"plain", "1A4", ""},
        {"plain", "1", ""},
        {"plain", "12345678901234567890123451", "0112345678901234567890123451"},
        {"plain", "123456789012345678901234561", ""}, // 27 characters
        {"9050", "1A2", "011A2"},
        {"9050", "1B2", "011B5"},
        {"9050", "1a2", "011a2"},
        {"9050", "1b2", "011b5"},
        {"9050", "1C1", ""},
        {"9050", "A2", ""},
        {"xun4", "12C1", "01123"},
        {"xun4", "12c1", "01123"},
        {"xun4", "12E1", ""},
        {"zebtm", "5AB", "005AB"},
        {"zebtm", "0AB", ""},
        {"zebtm", "F12345678901234567890123456", "00F12345678901234567890123456"},
        {"gpi", "0FF", "010FF"},
        {"gpi", "", ""},
    };
    for (const Case &c : cases) {
        std::string form = c.form;
        WORD length = 0;
        if (form == "plain")
            length = statdev_address_string(key, '0', '1', c.address);
        else if (form == "9050")
            length = statdev_9050_address_string(key, '0', '1', c.address);
        else if (form == "xun4")
            length = statdev_xun4_address_string(key, sizeof key, '0', '1', c.address);
        else if (form == "zebtm")
            length = statdev_zebtm_address_string(key, '0', c.address);
        else
            length = statdev_5910_address_string(key, '0', '1', c.address);
        std::string expected = c.expected;
        if (expected.size() > 28)
            expected.resize(28); // every key is cut to 28 characters
        EXPECT_EQ(key_of(length, key), expected) << c.form << " " << c.address;
    }
    // With the second console the 9050 keeps its address and takes sections up to 8.
    console2_enable = TRUE;
    EXPECT_EQ(key_of(statdev_9050_address_string(key, '0', '1', "1X8"), key), "011X8");
    EXPECT_EQ(key_of(statdev_9050_address_string(key, '0', '1', "1B9"), key), "");
    console2_enable = FALSE;
}

TEST_F(Address, TslIpFormsReadAddressPortAndId) {
    struct Case {
        const char *text;
        BOOL ok;
        DWORD ip;
        WORD port;
        DWORD id;
    };
    const Case cases[] = {
        {"10.0.0.5:8900,71", TRUE, 0x0A000005, 8900, 7},
        {"7,8900:10.0.0.51", TRUE, 0x0A000005, 8900, 7},
        {"8900:10.0.0.51", TRUE, 0x0A000005, 8900, 0},
        {"10.0.0.5,71", TRUE, 0x0A000005, 0, 7},
        {"7,10.0.0.51", TRUE, 0x0A000005, 0, 7},
        {"192.168.0.101", TRUE, 0xC0A8000A, 0, 0},
        {"10.0.0.5:8900,655371", TRUE, 0x0A000005, 8900, 1}, // the id keeps its low 16 bits
        {"300.0.0.11", FALSE, 0, 0, 0},
        {"10.0.0.5:70000,11", FALSE, 0, 0, 0}, // a port beyond 16 bits is no port
        {"10.0.0.5:,11", FALSE, 0, 0, 0},
        {"10.0.0.5x1", FALSE, 0, 0, 0},
        {"1", FALSE, 0, 0, 0},
        {"", FALSE, 0, 0, 0},
    };
    for (const Case &c : cases) {
        DWORD ip = 0x11111111, id = 0x2222;
        WORD port = 0x3333;
        EXPECT_EQ(statdev_tsl5_address_string(c.text, &port, &id, &ip), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(ip, c.ip) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
            EXPECT_EQ(id, c.id) << c.text;
        } else {
            EXPECT_EQ(ip, 0x11111111u) << c.text; // outputs untouched
            EXPECT_EQ(port, 0x3333) << c.text;
            EXPECT_EQ(id, 0x2222u) << c.text;
        }
    }
    EXPECT_TRUE(statdev_tsl5_address_string("10.0.0.5:8900,71", nullptr, nullptr, nullptr));
}

TEST_F(Address, StepGivesKeySectionAndValuesByType) {
    auto default_port = [](SDTYPE type) { return comm_device_default_ipport(sdtype_models[type]); };
    WORD net_port = default_port(SD_KOQ_3590NET), vip_port = default_port(SD_KOQ_VIPNET);
    struct Case {
        SDTYPE type;
        const char *address;
        const char *name;
        const char *key;
        WORD section;
        DWORD ip;
        WORD ipport;
        WORD base;
    };
    const Case cases[] = {
        {SD_KOQ_TSL, "1A1", "CAM", "011A1", 1, 0, 0, 0},
        {SD_KOQ_TDCA, "00513", "CAM", "0100513", 3, 0, 0, 0},
        {SD_KOQ_9050, "1B2", "CAM", "011B5", 5, 0, 0, 0},
        {SD_KOQ_9050, "1a2", "CAM", "011a2", 2, 0, 0, 0},
        {SD_KOQ_XUN4, "12C1", "CAM", "01123", 0, 0, 0, 0},
        {SD_5910, "0FF", "DESK", "010FF", 0, 0, 0, 0xFF},
        {SD_5910V, "0F", "DESK", "010F", 0, 0, 0, 0xF},
        {SD_KOQ_AVTK, "1231", "CAM9", "011231", 1, 11203, 0, 0},
        {SD_KOQ_AVTK, "1281", "CAM9", "011281", 1, 11298, 0, 0},
        {SD_KOQ_AVTK, "10011", "CAM9", "0110011", 1, 10001, 0, 0},
        {SD_KOQ_AVTK, "21", "CAM9", "0121", 1, 10102, 0, 0},
        {SD_KOQ_AVTK, "7771231", "CAM9", "017771231", 1, 771203, 0, 0}, // the last 5 digits
        {SD_KOQ_3590NET, "0011", "C0A8000A:2328MV1", "010011", 1, 0xC0A8000A, 9000, 0},
        {SD_KOQ_3590NET, "0011", "C0A8000AMV1", "010011", 1, 0xC0A8000A, net_port, 0},
        {SD_KOQ_VIPNET, "0011", "C0A8000A:zzzzMV1", "010011", 1, 0xC0A8000A, vip_port, 0},
        {SD_KOQ_QRMVNET, "0011", "7F000001MV", "010011", 1, 0x7F000001, 0, 0},
        {SD_KOQ_ZEBTM, "5AB", "TM", "005AB", 0, 5, 0, 0},
        {SD_KOQ_KLDALTOFRM, "0121", "MV1", "010121", 1, 0, 0, 0},
        {SD_KOQ_TSLC, "0012", "0A000005:1F90CAM", "010012", 2, 0x0A000005, 0x1F90, 0},
        {SD_KOQ_TSL5U, "10.0.0.5:8900,71", "CAM", "0110.0.0.5:8900,71", 1, 0x0A000005, 8900, 0},
    };
    for (const Case &c : cases) {
        Step s = step(c.type, c.address, c.name);
        ASSERT_TRUE(s.ok) << c.type << " " << c.address << "\n" << s.output;
        EXPECT_EQ(s.key(), c.key) << c.type << " " << c.address;
        EXPECT_EQ(s.a.section, c.section) << c.type << " " << c.address;
        EXPECT_EQ(s.a.ipaddress, c.ip) << c.type << " " << c.address;
        EXPECT_EQ(s.a.ipport, c.ipport) << c.type << " " << c.address;
        EXPECT_EQ(s.a.base, c.base) << c.type << " " << c.address;
        EXPECT_EQ(s.a.interface_no, 0) << c.type << " " << c.address;
    }
    // Networked models lose the record's port; serial ones keep it.
    EXPECT_EQ(step(SD_KOQ_QRMVNET, "0011", "7F000001MV").a.physical_port, 0);
    EXPECT_EQ(step(SD_KOQ_TSL, "0011", "CAM").a.physical_port, 1);
}

// Every refusal of the step refuses the record with its reason; the rows with a report give the
// reason looked at.
TEST_F(Address, StepRefusesWithItsReasons) {
    const std::string refused = "WARNING Record: refused, ";
    struct Case {
        SDTYPE type;
        const char *address;
        const char *name;
        WORD size;
        const char *reason; // nullptr: any reason
    };
    const Case cases[] = {
        {SD_NULL, "0011", "CAM", 16, "its type has no address form"},
        {SD_KOQ_PROBEL, "0011", "CAM", 16, nullptr},
        {SD_KOQ_TSL, "1A4", "CAM", 16, nullptr},
        {SD_KOQ_TSL, "1", "CAM", 16, nullptr},
        {SD_5910, "FFF", "DESK", 1, "GPI output base+length out of range"},
        {SD_5910V, "0FFF", "DESK", 1, "address longer than 3 characters"},
        {SD_KOQ_AVTK, "1271", "CAM9", 16, "invalid Avitek serial number (000127)"},
        {SD_KOQ_AVTK, "12011", "CAM9", 16, "invalid Avitek serial number (001201)"},
        {SD_KOQ_AVTK, "12x1", "CAM9", 16, "invalid Avitek serial number"},
        // Only 9 characters carry a serial: a longer address is never a valid one.
        {SD_KOQ_AVTK, "1231000001", "CAM9", 16, "invalid Avitek serial number"},
        {SD_KOQ_XUN4, "12C2", "CAM", 16, "address 12C2 does not end in 0 or 1"},
        {SD_KOQ_XUN4, "12E1", "CAM", 16, nullptr},
        {SD_KOQ_QRMVCOM, "0012", "MV", 16, "section 2: its type takes section 1 only"},
        {SD_KOQ_QRMVNET, "0012", "7F000001MV", 16, "section 2: its type takes section 1 only"},
        // An XUN-16 frame takes section 1 only.
        {SD_KOQ_QRMVFRM, "05072", "MV1::7", 16, "section 2: its type takes section 1 only"},
        {SD_KOQ_3590NET, "0012", "C0A8000AMV1", 16, "section 2: its type takes no such section"},
        {SD_KOQ_3590NET, "0011", "MV1", 16, "the name does not begin with an IP address"},
        {SD_KOQ_TSLC, "0013", "0A000005CAM", 16, nullptr},
        {SD_KOQ_TSLC, "0011", "CAM", 16, "the name does not begin with an IP address"},
        {SD_KOQ_KLDALTOFRM, "0122", "MV1", 16, "section 2: its type takes section 1 only"},
        {SD_KOQ_ZEBTM, "0AB", "TM", 16, nullptr},
        // A networked frame numbered past 4096 would be stored and never sent.
        {SD_KOQ_3590FRM, "50011", "PORT::W1", 16, "frame number 5001 not 1 to 4096"},
        {SD_KOQ_HVFRM, "00001", "PORT::W1", 16, "frame number 0 not 1 to 4096"},
        // A TSL 5 IP form whose port does not fit 16 bits is refused by name, even where the
        // name carries an IP address the step could fall back on.
        {SD_KOQ_TSL5U, "10.0.0.5:70000,71", "0A000005CAM", 16,
         "TSL 5 address 10.0.0.5:70000,71: IP port above 65535"},
        {SD_KOQ_TSL5U, "7,4294975196:10.0.0.51", "CAM", 16,
         "TSL 5 address 7,4294975196:10.0.0.51: IP port above 65535"},
    };
    // Refusals alike within a minute are folded into one warning: each row comes a minute on.
    HeldTick tick;
    tick.hold();
    for (const Case &c : cases) {
        tick.advance(61000);
        Step s = step(c.type, c.address, c.name, c.size);
        EXPECT_FALSE(s.ok) << c.type << " " << c.address;
        std::vector<std::string> refusals;
        for (const std::string &r : s.reports)
            if (r.rfind(refused, 0) == 0)
                refusals.push_back(r.substr(refused.size()));
        ASSERT_EQ(refusals.size(), 1u) << c.type << " " << c.address << "\n" << s.output;
        EXPECT_FALSE(refusals[0].empty()) << c.type << " " << c.address;
        if (c.reason) {
            EXPECT_EQ(refusals[0].rfind(c.reason, 0), 0u)
                << c.type << " " << c.address << ": " << refusals[0];
        }
    }
}

TEST_F(Address, GpiBaseAndSizeStayWithinTheChannels) {
    Step s = step(SD_5910, "0FF", "DESK", 0x10);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.a.base, 0xFF);
    EXPECT_TRUE(step(SD_5910, "F00", "DESK", 0xFF).ok);  // 3840 + 255 = 4095
    EXPECT_FALSE(step(SD_5910, "F01", "DESK", 0xFF).ok); // 4096
    EXPECT_FALSE(step(SD_5910, "FFF", "DESK", 1).ok);

    // Networked GPI needs the TCP/IP layer; the base is the 4 characters after the first.
    TCPIP_installed = FALSE;
    Step off = step(SD_5911DEV, "b0010", "C0A8000ADESK");
    EXPECT_FALSE(off.ok);
    EXPECT_TRUE(off.reported("WARNING Record: refused, 5911/WUK: network not installed"));
    TCPIP_installed = TRUE;
    Step dev = step(SD_5911DEV, "b0010", "C0A8000ADESK");
    ASSERT_TRUE(dev.ok);
    EXPECT_EQ(dev.a.base, 0x10);
    EXPECT_EQ(dev.a.ipaddress, 0xC0A8000Au);
    EXPECT_EQ(dev.a.section, 0);
    Step out = step(SD_5911GPO, "b0010", "C0A8000ADESK");
    ASSERT_TRUE(out.ok);
    EXPECT_EQ(out.a.ipaddress, 0u);
    EXPECT_EQ(out.a.physical_port, 0);
    TCPIP_installed = FALSE;
}

// Service nodes, wall devices and display ports that the drivers would know.
WORD node_interface(const char *name) {
    return std::string(name) == "NODE" ? 3 : 56;
}

TEST_F(Address, FramesHangUnderTheirOwner) {
    // A frame whose owner is not set up yet keeps the record's own interface, to be bound
    // once its owner comes; a frame without an owner part is a bad address, never a stop.
    debug_flag[55] = TRUE;
    Step k2 = step(SD_KOQ_KLDK2FRM, "11", "NODE::W1");
    ASSERT_TRUE(k2.ok) << k2.output;
    EXPECT_EQ(k2.key(), "0011");
    EXPECT_EQ(k2.a.interface_no, 0);
    Step hv = step(SD_KOQ_HVFRM, "11", "PORT::W1");
    ASSERT_TRUE(hv.ok) << hv.output;
    EXPECT_EQ(hv.key(), "0011");
    Step lone = step(SD_KOQ_HVFRM, "11", "PORTW1");
    EXPECT_FALSE(lone.ok);
    EXPECT_TRUE(lone.reported("WARNING Record: refused, bad frame address 11")) << lone.output;
    EXPECT_FALSE(step(SD_KOQ_KLDK2FRM, "11", "::W1").ok);

    STATDEV_ADDRESS_HOOKS hooks{};
    hooks.kldk2_frame_interface_no = node_interface;
    hooks.koq3590e_frame_interface_no = node_interface;
    statdev_address_hooks_register(&hooks);
    k2 = step(SD_KOQ_KLDK2FRM, "11", "NODE::W1");
    ASSERT_TRUE(k2.ok) << k2.output;
    EXPECT_EQ(k2.key(), "3011");
    EXPECT_EQ(k2.a.interface_no, 3);
    EXPECT_EQ(k2.a.physical_port, 0);
    EXPECT_FALSE(step(SD_KOQ_KLDK2FRM, "12", "NODE::W1").ok); // one section only
    EXPECT_FALSE(step(SD_KOQ_KLDK2FRM, "11", "NODEW1").ok);   // no owner
    EXPECT_EQ(step(SD_KOQ_3590FRM, "X1", "NODE::W1").key(), "30X1");

    // A multiviewer frame takes its chassis's unit, port and IP address.
    ASSERT_NE(make_device("CHASSIS", "0511", SD_KOQ_QRMVNET, 5, 1, 0x7F000001), NULL_SDVIDX);
    Step frame = step(SD_KOQ_QRMVFRM, "W1", "CHASSIS::W1");
    ASSERT_TRUE(frame.ok) << frame.output;
    EXPECT_EQ(frame.key(), "05W1");
    EXPECT_EQ(frame.a.physical_port, 5);
    EXPECT_EQ(frame.a.ipaddress, 0x7F000001u);
    // Of a chassis not set up yet: this unit's network frame until the chassis comes.
    Step waiting = step(SD_KOQ_QRMVFRM, "W1", "CHASSI::W1");
    ASSERT_TRUE(waiting.ok) << waiting.output;
    EXPECT_EQ(waiting.key(), "00W1");
    EXPECT_EQ(waiting.a.ipaddress, 0u);
    EXPECT_FALSE(step(SD_KOQ_QRMVFRM, "W1", "CHASSISW1").ok);
}

TEST_F(Address, DevicesAreFoundFromTheirRecordFields) {
    SDVIDX mv = make_device("MV1.5", "011B5", SD_KOQ_9050, 1, 5);
    SDVIDX frame = make_device("FRAME", "00FRM1", SD_KOQ_KLDK2FRM);
    SDVIDX tm = make_device("TM", "305AB", SD_KOQ_ZEBTM);
    SDVIDX xun4 = make_device("X4", "01123", SD_KOQ_XUN4);
    char key[STATDEV_ADDR_SIZE];
    EXPECT_EQ(statdev_find(key, sizeof key, '0', '1', "1B2"), mv);
    EXPECT_STREQ(key, "011B5");
    EXPECT_EQ(statdev_find(key, sizeof key, '7', '2', "FRM1"), frame);
    EXPECT_EQ(statdev_find(key, sizeof key, '3', '2', "5AB"), tm);
    EXPECT_EQ(statdev_find(key, sizeof key, '0', '1', "12C1"), xun4);
    EXPECT_EQ(statdev_find(key, sizeof key, '0', '1', "1B3"), NULL_SDVIDX);
    EXPECT_STREQ(key, "0112"); // the last key tried, the XUN4 form's
    EXPECT_EQ(statdev_find(key, 4, '0', '1', "12C1"), NULL_SDVIDX);
    EXPECT_EQ(strlen(key), 3u); // never past the caller's buffer

    EXPECT_EQ(statdev_find_index_by_name("FRAME"), frame);
    EXPECT_EQ(statdev_find_index_by_name("FRAM"), 0xFFFFu);
    SDVIDX found = NULL_SDVIDX;
    EXPECT_TRUE(statdev_zebtm_get_index("305AB", &found));
    EXPECT_EQ(found, tm);
}

BOOL sectioned_port(const char *port) {
    return std::string(port) == "MV1";
}

TEST_F(Address, VipnetSectionsFollowThePort) {
    EXPECT_FALSE(step(SD_KOQ_VIPNET, "0012", "C0A8000AMV1").ok);
    STATDEV_ADDRESS_HOOKS hooks{};
    hooks.vipnet_sections = sectioned_port;
    statdev_address_hooks_register(&hooks);
    EXPECT_TRUE(step(SD_KOQ_VIPNET, "0012", "C0A8000AMV1").ok);
    EXPECT_TRUE(step(SD_KOQ_VIPNET, "0013", "C0A8000A:2328MV1::PIP4").ok);
    EXPECT_FALSE(step(SD_KOQ_VIPNET, "0012", "C0A8000AMV2").ok);
    EXPECT_FALSE(step(SD_KOQ_3590NET, "0012", "C0A8000AMV1").ok); // VIPNET displays only

    SDVIDX d = make_device("MV1::PIP2", "010012", SD_KOQ_VIPNET, 0, 2, 0xC0A8000A);
    SDVIDX other = make_device("MV2::PIP2", "010022", SD_KOQ_VIPNET, 0, 2, 0xC0A8000A);
    SDVIDX net = make_device("MV1::PIP1", "010031", SD_KOQ_3590NET, 0, 1, 0xC0A8000A);
    EXPECT_TRUE(statdev_vipnet_section_allowed(d));
    EXPECT_FALSE(statdev_vipnet_section_allowed(other));
    EXPECT_FALSE(statdev_vipnet_section_allowed(net));

    // With AllowVipSection every named VIPNET port is sectioned.
    statdev_address_hooks_register(nullptr);
    statdev_vip_section_allowed = TRUE;
    EXPECT_TRUE(step(SD_KOQ_VIPNET, "0012", "C0A8000AMV2").ok);
    EXPECT_FALSE(step(SD_KOQ_VIPNET, "0012", "C0A8000A").ok); // a port needs a name
    statdev_vip_section_allowed = FALSE;
}

TEST_F(Address, FirstConsoleFindsFramesOfInterfaceZero) {
    SDVIDX frame = make_device("F1", "01X1", SD_KOQ_3590FRM, 1);
    make_device("T1", "01Y1", SD_KOQ_TSL, 1);
    char key[STATDEV_ADDR_SIZE];
    EXPECT_EQ(statdev_find(key, sizeof key, '7', '7', "X1"), NULL_SDVIDX);
    statdev_console1_mvp_address = TRUE;
    EXPECT_EQ(statdev_find(key, sizeof key, '7', '7', "X1"), frame);
    EXPECT_EQ(statdev_find(key, sizeof key, '7', '7', "Y1"), NULL_SDVIDX); // frames only
    statdev_console1_mvp_address = FALSE;
}

TEST_F(Address, SectionsOfOneAddressCountTogether) {
    SDVIDX s1 = make_device("CAM.1", "01CAM1", SD_KOQ_TSL, 1, 1);
    SDVIDX s2 = make_device("CAM.2", "01CAM2", SD_KOQ_TSL, 1, 2);
    SDVIDX s3 = make_device("CAM.3", "01CAM3", SD_KOQ_TSL, 1, 3);
    SDVIDX other = make_device("CAMX.1", "01CAMX1", SD_KOQ_TSL, 1, 1);
    EXPECT_EQ(statdev_section_enumerate(s2), 3);
    for (SDVIDX s : {s1, s2, s3})
        EXPECT_EQ(device(s).section_count, 3);
    EXPECT_EQ(device(other).section_count, 0);
    EXPECT_EQ(statdev_section_enumerate(other), 1);
    // A device without an address has no group.
    ASSERT_TRUE(saddr_delete_by_index(other));
    EXPECT_EQ(statdev_section_enumerate(other), 0);
}

TEST_F(Address, FieldsAreReadByIndex) {
    SDVIDX chassis = make_device("CHASSIS", "0511", SD_KOQ_QRMVNET, 5, 1, 0x7F000001, 9000);
    EXPECT_EQ(statdev_ipaddress_by_index(chassis), 0x7F000001u);
    EXPECT_EQ(statdev_ipport_by_index(chassis), 9000);
    EXPECT_EQ(statdev_ipaddress_by_index(NULL_SDVIDX), 0u);
    WORD interface_no = 0xFFFF;
    PPORT pport = 0xFFFF;
    DWORD ip = 0;
    EXPECT_TRUE(statdev_qrmvfrm_port(&interface_no, &pport, &ip, "CHASSIS::W1"));
    EXPECT_EQ(interface_no, 0);
    EXPECT_EQ(pport, 5);
    EXPECT_EQ(ip, 0x7F000001u);
    EXPECT_FALSE(statdev_qrmvfrm_port(&interface_no, &pport, &ip, "CHASSIS"));
}

} // namespace

// The SD record: devices defined, changed and deleted through the record handler, with the
// records it asks the store to keep, the device set-up a recording driver sees and the
// refusals that must leave everything as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "hashtbl/hobject.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "statdev/portreg.h"
#include "statdev/record.h"
#include "statdev/statdev_env.h"
#include "statdev/types.h"

namespace zeb_test {

using namespace std::string_literals;

// An SD record body: interface, port, address, type, base, size, name, extended type.
inline std::string sd(char unit, char port, const std::string &address, char type,
                      const std::string &base, const std::string &size, const std::string &name,
                      const std::string &extended = "00") {
    return std::string{unit, port} + address + std::string(1, '\0') + type + base + size + name +
           std::string(1, '\0') + extended;
}

// Surroundings of the record tests: the framework started, a recording driver on the TDC and
// serial GPI models, recording evaluation entries for their types, and the record handlers'
// calls upward kept as lines ("gpiport 4 1 ...", "uip 5 PORT ...").
class RecordEnv : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        // The key-index lock a deletion by key takes (the rest of cfg_init is not wanted here:
        // its events are read by the router model's tasks already running).
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        comm_devmodel_queries_register(); // serial displays share their port's store
        ASSERT_TRUE(statdev_init());
        STATDEV_RECORD_HOOKS hooks = {};
        hooks.uip_data_event = [](WORD, WORD type, int, const char *text1, const char *, WORD count,
                                  const DWORD *values) {
            std::string line = "uip " + std::to_string(type) + " " + (text1 ? text1 : "-");
            for (WORD i = 0; i < count; i++)
                line += " " + std::to_string(values[i]);
            note_line(line);
        };
        hooks.gpiport_event = [](WORD event, BOOL create, DWORD v1, DWORD v2, DWORD v3, DWORD v4) {
            note("gpiport", {event, create, static_cast<long>(v1), static_cast<long>(v2),
                             static_cast<long>(v3), static_cast<long>(v4)});
        };
        statdev_record_hooks_register(&hooks);
        COMM_HANDLERS driver = {};
        driver.setup = [](LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD model,
                          DEVIDX device, BOOL) -> BOOL {
            note("setup", {lport, model, static_cast<long>(device)});
            return driver_setup_answer;
        };
        driver.remove = [](LPORT lport, DEVIDX device, BOOL) -> BOOL {
            note("remove", {lport, static_cast<long>(device)});
            return TRUE;
        };
        ASSERT_TRUE(comm_model_driver_register(RM_KOQ_TDCA, driver));
        ASSERT_TRUE(comm_model_driver_register(RM_DIO5910A, driver));
        STATDEV_TYPE_ENTRIES entries = {};
        entries.evaluation_request = [](UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX index, const char *,
                                        int) -> BOOL {
            note("eval", {static_cast<long>(index)});
            return TRUE;
        };
        statdev_type_entries_register(SD_KOQ_TDCA, &entries);
        statdev_type_entries_register(SD_5910, &entries);
        router_calls.clear();
        forget_output();
    }

    SDVIDX by_name(const char *name) {
        SDVIDX index = NULL_SDVIDX;
        return sname_get_index(name, &index) ? index : NULL_SDVIDX;
    }
    SDVIDX by_key(const char *key) {
        SDVIDX index = NULL_SDVIDX;
        return saddr_get_index(key, &index) ? index : NULL_SDVIDX;
    }
    BOOL sd_run(const std::string &body) { return run(statdev_create, body); }

    const std::string cam5 = sd('0', '1', "0051", '/', "00", "10", "CAM5", "26");
};

TEST_F(RecordEnv, DisplayDefinedSetUpStoredAndEvaluated) {
    WORD length = 0;
    EXPECT_TRUE(record(statdev_create, cam5, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, cam5.size());
    SDVIDX index = by_name("CAM5.1");
    ASSERT_NE(index, NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), index);
    STATUS_DEVICE d = device(index);
    EXPECT_EQ(d.type, SD_KOQ_TDCA);
    EXPECT_EQ(d.model, RM_KOQ_TDCA);
    EXPECT_EQ(d.section, 1);
    EXPECT_EQ(d.size, 16);
    EXPECT_EQ(d.id, 5);
    EXPECT_EQ(d.physical_port, 1);
    EXPECT_EQ(d.interface_no, 0);
    EXPECT_NE(d.variable_handle, NULL_HASH_HDL);
    EXPECT_TRUE(d.flags & SDF_CONSOLE_REQ);
    EXPECT_EQ(d.statdev_index, index);
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].mtype, MSGTYPE_SD);
    EXPECT_EQ(stored()[0].body, cam5);
    EXPECT_EQ(calls("setup").size(), 1u);
    EXPECT_EQ(calls("eval"), std::vector<std::string>{"eval " + std::to_string(index)});
    EXPECT_TRUE(reports().empty());
}

TEST_F(RecordEnv, DeletionRemovesDeviceAndItsStoredRecords) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    router_calls.clear();
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), NULL_SDVIDX);
    EXPECT_FALSE(sdvalloc_device_in_use(index));
    EXPECT_EQ(calls("remove").size(), 1u);
    std::vector<WORD> deleted;
    for (const StoredRecord &s : stored())
        if (s.action == CFGMSG_DELMSG)
            deleted.push_back(s.mtype);
    EXPECT_EQ(deleted, (std::vector<WORD>{MSGTYPE_SD, MSGTYPE_SC, MSGTYPE_SA}));

    // Deleting what is not there: accepted, nothing else.
    size_t before = stored().size();
    EXPECT_TRUE(sd_run(sd('0', '1', "0091", '/', "00", "00", "CAM9", "26")));
    EXPECT_EQ(stored().size(), before);
}

// Each refused record leaves no device, no index entry and no stored record behind.
// A display defined again under its name at another address has moved: its old address is free
// at once, and the text and attributes stored under it go, since after a restart only the new
// address (the SD record is filed under the name) would hold the display. Deleting it by its
// new address leaves nothing of it behind.
TEST_F(RecordEnv, DisplayMovedByNameFreesItsOldAddress) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    ASSERT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM5", "26"))); // no move
    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "10", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), index);
    EXPECT_EQ(by_key("010061"), index);
    EXPECT_EQ(by_key("010051"), NULL_SDVIDX);
    std::vector<std::string> deleted;
    for (const StoredRecord &s : stored())
        if (s.action != CFGMSG_STORE)
            deleted.push_back(std::to_string(s.mtype) + " " + std::to_string(s.action) + " " +
                              s.body);
    const std::string old_key = "010051"s + '\0' + '\x04';
    EXPECT_EQ(
        deleted,
        (std::vector<std::string>{
            std::to_string(MSGTYPE_SC) + " " + std::to_string(CFGMSG_DELIDX) + " " + old_key,
            std::to_string(MSGTYPE_SA) + " " + std::to_string(CFGMSG_DELIDX) + " " + old_key}));

    ASSERT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM9", "26")));
    SDVIDX cam9 = by_name("CAM9.1");
    ASSERT_NE(cam9, NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), cam9);
    EXPECT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010061"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), cam9);
    EXPECT_EQ(sdvalloc_used(), 1u);
}

// A deletion finds its device by the address, whatever name it carries: the removed device's
// own SD record goes too, or the next start would bring the device back.
TEST_F(RecordEnv, DeletionUnderAnotherNameRemovesTheDevicesOwnRecord) {
    ASSERT_TRUE(sd_run(cam5));
    router_calls.clear();
    const std::string other = sd('0', '1', "0051", '/', "00", "00", "OTHER", "26");
    EXPECT_TRUE(sd_run(other));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    std::vector<std::string> sd_deleted;
    for (const StoredRecord &s : stored())
        if (s.mtype == MSGTYPE_SD && s.action != CFGMSG_STORE)
            sd_deleted.push_back(std::to_string(s.action) + " " + s.body);
    EXPECT_EQ(sd_deleted, (std::vector<std::string>{std::to_string(CFGMSG_DELMSG) + " " + other,
                                                    std::to_string(CFGMSG_DELIDX) + " CAM5.1"s +
                                                        '\0' + '\x04'}));
}

// Another name at a display's address is refused: the address stays with its device, whose
// deletion then takes nothing of anyone else's.
TEST_F(RecordEnv, DisplayAddressOfAnotherDeviceRefused) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    forget_output();
    EXPECT_FALSE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM6", "26")));
    EXPECT_EQ(reports(), std::vector<std::string>{
                             "WARNING status device address 010051 in use by another device"});
    EXPECT_EQ(by_name("CAM6.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), index);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 1u);
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(sdvalloc_used(), 0u);
}

TEST_F(RecordEnv, RefusalsChangeNothing) {
    struct Case {
        std::string body;
        std::string report;    // the expected warning; empty for a silent refusal
        std::string line = ""; // a debug line expected instead
    };
    const std::string long_name(27, 'N');
    const Case cases[] = {
        {sd('0', '1', "", '/', "00", "10", "CAM5", "26"),
         "WARNING zero-length status device address (device ignored)"},
        {sd('0', '1', "0051", '/', "00", "10", long_name, "26"), "WARNING " + long_name},
        {sd('1', '1', "0051", '/', "00", "10", "CAM5", "26"), ""}, // another unit's
        {sd('0', '1', "0051", '%', "00", "10", "CAM5", "26"), "",
         "statdev CAM5,0051: unknown type %"},
        {sd('0', '1', "0051", '8', "00", "10", "CAM5"), "",
         "statdev CAM5,0051: UMD type not supported"},
        {sd('0', 'E', "0051", '/', "00", "10", "CAM5", "26"),
         "WARNING status device record: no such serial port"},
        {std::string("01") + "0051", "WARNING status device record: address not terminated"},
        {sd('0', '1', std::string(400, '1'), '/', "00", "10", "CAM5", "26"),
         "WARNING status device CAM5: address " + std::string(31, '1') + " not of its type's form"},
        {sd('0', '3', "1234562", 'I', "00", "10", "UMD9"),
         "WARNING status device UMD9: address 1234562 not of its type's form"},
        {sd('0', '1', "0051", '/', "0X", "10", "CAM5", "26"),
         "WARNING status device record: bad base or size"},
    };
    for (const Case &c : cases) {
        forget_output();
        EXPECT_FALSE(sd_run(c.body)) << c.body;
        std::vector<std::string> r = reports();
        if (!c.report.empty()) {
            EXPECT_EQ(r, std::vector<std::string>{c.report}) << c.body;
        } else {
            EXPECT_TRUE(r.empty()) << c.body << " " << (r.empty() ? "" : r[0]);
        }
        if (!c.line.empty()) {
            EXPECT_TRUE(said(c.line)) << c.line;
        }
    }
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());

    // A name of 26 characters is still whole.
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", std::string(26, 'N'), "26")));
}

TEST_F(RecordEnv, SwitchedOffTypeAndMessageProcessOff) {
    statdev_type_disable("TDCA");
    EXPECT_FALSE(sd_run(cam5));
    EXPECT_EQ(sdvalloc_used(), 0u);
    debug_flag[1] = FALSE;
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", 'L', "00", "10", "CAM5")));
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RecordEnv, DisplayRecordSentAgainEmptiesTextsAndKeepsIndex) {
    ASSERT_TRUE(sd_run(cam5));
    SDVIDX index = by_name("CAM5.1");
    {
        statdev_lockw sdv(index);
        strcpy(sdv->text[0], "AC(xG)CAM");
        strcpy(sdv->text[1], "CAM");
    }
    HASH_HDL first_space = device(index).variable_handle;
    router_calls.clear();
    // Sent again with another size: the type's fixed size holds.
    ASSERT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "05", "CAM5", "26")));
    EXPECT_EQ(by_name("CAM5.1"), index);
    STATUS_DEVICE d = device(index);
    EXPECT_STREQ(d.text[0], "");
    EXPECT_STREQ(d.text[1], "");
    EXPECT_EQ(d.id, 5);
    EXPECT_EQ(d.size, 16);
    EXPECT_NE(d.variable_handle, NULL_HASH_HDL);
    EXPECT_NE(d.variable_handle, first_space);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
    EXPECT_EQ(calls("eval").size(), 1u);
    EXPECT_TRUE(calls("setup").empty()); // bound once
}

TEST_F(RecordEnv, GpiOutputRenamedOrSentUnchanged) {
    const std::string desk = sd('0', '2', "010", 'A', "00", "10", "DESK");
    ASSERT_TRUE(sd_run(desk));
    SDVIDX index = by_name("DESK.010");
    ASSERT_NE(index, NULL_SDVIDX);
    EXPECT_EQ(calls("gpiport"),
              std::vector<std::string>{"gpiport 4 1 2 " + std::to_string(device(index).base) + " " +
                                       std::to_string(index) + " 11"});

    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "10", "ROOM")));
    EXPECT_EQ(by_name("DESK.010"), NULL_SDVIDX);
    EXPECT_EQ(by_name("ROOM.010"), index);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
    EXPECT_EQ(calls("eval").size(), 1u);

    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "10", "ROOM")));
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
    EXPECT_TRUE(calls("eval").empty());

    // Deleted: the GPI model is told, the port removes it; its driver destroys the record.
    router_calls.clear();
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "00", "ROOM")));
    EXPECT_EQ(calls("gpiport").size(), 1u);
    EXPECT_EQ(calls("gpiport")[0].rfind("gpiport 4 0 2", 0), 0u);
    EXPECT_EQ(calls("remove").size(), 1u);
    EXPECT_TRUE(sdvalloc_device_in_use(index));
}

TEST_F(RecordEnv, GpiRenamedToAnotherDevicesNameKeepsItsOwn) {
    ASSERT_TRUE(sd_run(sd('0', '2', "010", 'A', "00", "10", "DESK")));
    ASSERT_TRUE(sd_run(sd('0', '3', "010", 'A', "00", "10", "ROOM")));
    SDVIDX desk = by_name("DESK.010");
    SDVIDX room = by_name("ROOM.010");
    ASSERT_NE(desk, NULL_SDVIDX);
    ASSERT_NE(room, NULL_SDVIDX);
    ASSERT_NE(desk, room);
    EXPECT_FALSE(sd_run(sd('0', '2', "010", 'A', "00", "10", "ROOM")));
    EXPECT_EQ(by_name("DESK.010"), desk);
    EXPECT_EQ(by_name("ROOM.010"), room);
}

TEST_F(RecordEnv, FailedDriverSetUpDestroysTheNewDevice) {
    driver_setup_answer = FALSE;
    EXPECT_FALSE(sd_run(cam5));
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010051"), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

// A full port group answers 0 (the record was not carried out), and nothing is stored.
TEST_F(RecordEnv, FullStoreRefusesTheRecord) {
    sdvalloc_count = 2;
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "10", "CAM5", "26")));
    EXPECT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "10", "CAM6", "26")));
    EXPECT_FALSE(sd_run(sd('0', '1', "0071", '/', "00", "10", "CAM7", "26")));
    EXPECT_EQ(by_name("CAM7.1"), NULL_SDVIDX);
    EXPECT_EQ(by_key("010071"), NULL_SDVIDX);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 2u);
}

// With no variable name space left the record is refused with a warning, the new device goes
// and the unit keeps running.
TEST_F(RecordEnv, NoVariableNameSpaceLeftRefusesWithoutStopping) {
    while (hobject_store.type_used < MAX_OBJECT_TYPE)
        ASSERT_NE(hash_vas_setup(), NULL_HASH_HDL);
    forget_output();
    EXPECT_FALSE(sd_run(cam5));
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].rfind("WARNING no variable name space left for status device", 0), 0u);
    EXPECT_EQ(by_name("CAM5.1"), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_used(), 0u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RecordEnv, IntensityAfterLoadingIsTheHighest) {
    statdev_intensity_init();
    EXPECT_EQ(koq_global_intensity, 0);
    SDVIDX a = make_device("A.1", "01A1", SD_KOQ_TSL, 1);
    SDVIDX b = make_device("B.1", "01B1", SD_KOQ_TSL, 1);
    for (auto [index, value] : {std::pair{a, 40}, std::pair{b, 200}}) {
        statdev_lockw sdv(index);
        sdv->intensity = static_cast<WORD>(value);
    }
    statdev_intensity_init();
    EXPECT_EQ(koq_global_intensity, 200);
    {
        statdev_lockw sdv(a);
        sdv->intensity = 0xFFFF;
    }
    statdev_intensity_init();
    EXPECT_EQ(koq_global_intensity, 0);
}

// A networked display defined by its record is announced to the front panel with its address.
TEST_F(RecordEnv, NetworkedDisplayRecordAnnouncesItsPort) {
    ASSERT_TRUE(sd_run(sd('0', '0', "0071", '/', "00", "40", "0A000005:22C4MV1", "38")));
    SDVIDX index = by_name("MV1.1");
    ASSERT_NE(index, NULL_SDVIDX);
    STATUS_DEVICE d = device(index);
    EXPECT_EQ(d.ipaddress, 0x0A000005u);
    EXPECT_EQ(d.ipport, 8900);
    EXPECT_EQ(d.id, 7);
    std::vector<std::string> uip = calls("uip 5 ");
    ASSERT_FALSE(uip.empty());
    EXPECT_NE(uip.back().find(" 155 " + std::to_string(index) + " 167772165 167772165 "),
              std::string::npos)
        << uip.back();
}

TEST_F(RecordEnv, NetworkedDeviceReportedToFrontPanel) {
    SDVIDX tcp = make_device("0A000005:2328MV1.1", "00MV1", SD_KOQ_TSL5C, 0, 1, 0x0A000005, 9000);
    statdev_uip_report(tcp, "MV1");
    EXPECT_EQ(calls("uip"), std::vector<std::string>{"uip 5 MV1 155 " + std::to_string(tcp) +
                                                     " 167772165 167772165 9000 9000"});
    SDVIDX none = make_device("MV2.1", "00MV2", SD_KOQ_TSL5C, 0, 1, 0, 9000);
    router_calls.clear();
    statdev_uip_report(none, "MV2");
    EXPECT_TRUE(calls("uip").empty());
    EXPECT_EQ(reports(),
              std::vector<std::string>{"SOFTWARE networked status device missing ipaddress"});
    // A serial display is never reported.
    statdev_uip_report(make_device("S.1", "01S1", SD_KOQ_TSL, 1), "COM1");
    EXPECT_TRUE(calls("uip").empty());
}

// A display reached by several addresses whose redefinition fails goes whole: none of its
// addresses is left to lead a later record to its freed record or to whatever reuses it.
TEST_F(RecordEnv, FailedRedefinitionLeavesNoAddressBehind) {
    ASSERT_TRUE(sd_run(cam5));
    ASSERT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "10", "CAM5", "26")));
    SDVIDX index = by_name("CAM5.1");
    while (hobject_store.type_used < MAX_OBJECT_TYPE)
        ASSERT_NE(hash_vas_setup(), NULL_HASH_HDL);
    EXPECT_FALSE(sd_run(sd('0', '1', "0071", '/', "00", "10", "CAM5", "26")));
    EXPECT_FALSE(sdvalloc_device_in_use(index));
    for (const char *key : {"010051", "010061", "010071"})
        EXPECT_EQ(by_key(key), NULL_SDVIDX) << key;

    // The freed record is reused; the old addresses reach nothing, and deleting by them leaves
    // the new device alone.
    ASSERT_TRUE(sd_run(sd('0', '1', "0081", '/', "00", "10", "CAM8", "26")));
    SDVIDX cam8 = by_name("CAM8.1");
    ASSERT_NE(cam8, NULL_SDVIDX);
    forget_output();
    EXPECT_TRUE(sd_run(sd('0', '1', "0051", '/', "00", "00", "CAM5", "26")));
    EXPECT_TRUE(sd_run(sd('0', '1', "0061", '/', "00", "00", "CAM5", "26")));
    EXPECT_EQ(by_key("010081"), cam8);
    EXPECT_TRUE(sdvalloc_device_in_use(cam8));
    for (const std::string &r : reports())
        EXPECT_EQ(r.rfind("FATAL", 0), std::string::npos) << r;
}

} // namespace zeb_test

namespace zeb_test {
namespace {

// Chassis set up so far, by name, for the recording frame driver below.
inline std::vector<std::string> chassis_up;

// A multiviewer chassis and its frames on recording drivers: a frame's set-up succeeds only
// while its chassis (the part of its name before "::") is set up, as the real driver's does.
class FrameRecords : public RecordEnv {
protected:
    void SetUp() override {
        RecordEnv::SetUp();
        chassis_up.clear();
        TCPIP_installed = TRUE;
        COMM_HANDLERS net = {};
        net.setup = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                       BOOL) -> BOOL {
            char name[STATDEV_NAME_SIZE] = "";
            statdev_get_name(name, sizeof name, static_cast<SDVIDX>(device));
            chassis_up.push_back(name);
            note("netsetup", {static_cast<long>(device)});
            return TRUE;
        };
        net.remove = [](LPORT, DEVIDX device, BOOL) -> BOOL {
            char name[STATDEV_NAME_SIZE] = "";
            statdev_get_name(name, sizeof name, static_cast<SDVIDX>(device));
            std::erase(chassis_up, std::string(name));
            note("netremove", {static_cast<long>(device)});
            return TRUE;
        };
        net.portname = [](SDVIDX index, char *socket, WORD socket_size, char *port, WORD port_size,
                          const char *) -> BOOL {
            return statdev_port_name(index, socket, socket_size, port, port_size);
        };
        ASSERT_TRUE(comm_model_driver_register(RM_QRMVNET, net));
        COMM_HANDLERS frame = {};
        frame.setup = [](LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX device,
                         BOOL) -> BOOL {
            char name[STATDEV_NAME_SIZE] = "";
            statdev_get_name(name, sizeof name, static_cast<SDVIDX>(device));
            std::string owner(name, strstr(name, "::") ? strstr(name, "::") - name : 0);
            bool up = std::find(chassis_up.begin(), chassis_up.end(), owner) != chassis_up.end();
            note(up ? "framesetup" : "framerefused", {static_cast<long>(device)});
            return up;
        };
        frame.remove = [](LPORT, DEVIDX device, BOOL) -> BOOL {
            note("frameremove", {static_cast<long>(device)});
            return TRUE;
        };
        frame.portname = statdev_name_extract;
        ASSERT_TRUE(comm_model_driver_register(RM_QRMVFRM, frame));
        router_calls.clear();
        forget_output();
    }
    void TearDown() override {
        TCPIP_installed = FALSE;
        RecordEnv::TearDown();
    }
    const std::string chassis = sd('0', '0', "05011", 'C', "00", "10", "7F00001EMV1");
    const std::string chassis_gone = sd('0', '0', "05011", 'C', "00", "00", "7F00001EMV1");
    const std::string frame = sd('0', '0', "05071", 'D', "00", "10", "MV1::7");
    const std::string frame_gone = sd('0', '0', "05071", 'D', "00", "00", "MV1::7");
};

// A frame whose record comes before its chassis's is kept with its record and bound once the
// chassis comes; the chassis deleted, the frame waits again and is bound when it comes back;
// a frame deleted while it waits is never handed to its driver.
TEST_F(FrameRecords, AFrameBeforeItsChassisWaitsAndIsBoundWhenItComes) {
    ASSERT_TRUE(sd_run(frame));
    SDVIDX f = by_name("MV1::7.1");
    ASSERT_NE(f, NULL_SDVIDX);
    EXPECT_TRUE(device(f).flags & SDF_WAITING_OWNER);
    EXPECT_EQ(calls("framerefused").size(), 1u);
    EXPECT_EQ(stored_count(MSGTYPE_SD), 1u);

    ASSERT_TRUE(sd_run(chassis));
    EXPECT_EQ(calls("framesetup"), std::vector<std::string>{"framesetup " + std::to_string(f)});
    EXPECT_FALSE(device(f).flags & SDF_WAITING_OWNER);

    // The chassis goes: its frame is given back and waits.
    router_calls.clear();
    ASSERT_TRUE(sd_run(chassis_gone));
    EXPECT_EQ(calls("frameremove").size(), 1u);
    EXPECT_TRUE(device(f).flags & SDF_WAITING_OWNER);
    ASSERT_TRUE(sd_run(chassis));
    EXPECT_EQ(calls("framesetup").size(), 1u);
    EXPECT_FALSE(device(f).flags & SDF_WAITING_OWNER);

    // Waiting again, then deleted: no removal reaches the driver, nothing is left.
    ASSERT_TRUE(sd_run(chassis_gone));
    router_calls.clear();
    ASSERT_TRUE(sd_run(frame_gone));
    EXPECT_TRUE(calls("frameremove").empty());
    EXPECT_EQ(by_name("MV1::7.1"), NULL_SDVIDX);
    EXPECT_EQ(sdvalloc_used(), 0u);
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
}

} // namespace
} // namespace zeb_test

// What the front panel offers for diagnosis and set-up: the debug pages' lines of the IP port
// and socket tables, the message dumps, the link's counters, the "uipcom=" ports, the direct
// interface address setter and the device status record that sends nothing.
#include <gtest/gtest.h>

#include <string>

#include "comm/devmodel.h"
#include "comm/serial_fixture.h"
#include "core/zebarg.h"
#include "frontpanel/bind.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipexec.h"
#include "frontpanel/uiplink.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiprec.h"
#include "log/dbgcounters.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "peers/fake_frontpanel.h"
#include "support/runtime.h"

using namespace zeb_test;
namespace fp = fake_frontpanel;

namespace {

constexpr DWORD PEER = 0x7F000002;
constexpr int FLAG_UIP_DEBUG = 0x40;

class UipDebug : public testing::Test {
protected:
    WORD model = UIP_NO_MODEL;

    void SetUp() override {
        serial_start();
        uip_data_event_init();
        for (WORD m = 0; m < UIP_NO_MODEL && model == UIP_NO_MODEL; m++)
            if (comm_device_type_router(m) && comm_hardware_tcpip(m) && !comm_switcher(m) &&
                comm_device_iptype(m) == COMHDL_COMTCPIP && comm_device_should_rx(m))
                model = m;
        ASSERT_NE(model, UIP_NO_MODEL);
    }
    void TearDown() override {
        debug_flag[FLAG_UIP_DEBUG] = FALSE;
        debug_output_verbosity = 0;
    }
    void run(WORD kind, const char *name, std::initializer_list<DWORD> values) {
        std::vector<DWORD> v(values);
        uip_data_event_execute1(0, kind, __LINE__, name ? name : "", "",
                                static_cast<WORD>(v.size()), v.data());
    }
};

TEST_F(UipDebug, TheIpPortDumpWalksEntriesAndTheirSlots) {
    run(UIPDEVT_NEW_IPPORT, "ROUTER1", {model, NULL_DEVIDX, PEER, 0, 10014});
    run(UIPDEVT_NEW_IPPORT, "ROUTER1", {model, NULL_DEVIDX, PEER + 1, 0, 10014});
    run(UIPDEVT_NEW_IPPORT, "TSL", {model, NULL_DEVIDX, PEER, 0, 5000});
    run(UIPDEVT_NEW_SOCKET, nullptr, {0, 7, PEER, 10014});
    char line[256];
    // Entry 0, slot 0 holds socket 7; slot 1 has no socket; entry 1 is the last.
    EXPECT_EQ(uip_ipport_dump(0, 0, 0, line, sizeof line), 0);
    EXPECT_EQ(std::string(line).rfind("000:ROUTER:md=", 0), 0u) << line;
    EXPECT_NE(std::string(line).find("ipt=0 d=65535 sts=0 ipc=02 ip=00:007 7f000002 10014 tmr="),
              std::string::npos)
        << line;
    EXPECT_EQ(uip_ipport_dump(0, 0, 1, line, sizeof line), 2);
    EXPECT_NE(std::string(line).find("ip=01:512 7f000003 10014 -------- "), std::string::npos)
        << line;
    EXPECT_EQ(uip_ipport_dump(0, 1, 0, line, sizeof line), 3);
    EXPECT_EQ(std::string(line).rfind("001:TSL:md=", 0), 0u) << line;
    // Beyond the entries in use: the walk's end, an empty line.
    EXPECT_EQ(uip_ipport_dump(0, 2, 0, line, sizeof line), 3);
    EXPECT_EQ(line[0], 0);
    // A small buffer keeps what fits whole.
    char small[40];
    uip_ipport_dump(0, 0, 0, small, sizeof small);
    EXPECT_EQ(std::string(small), "");
}

TEST_F(UipDebug, TheSocketDumpGivesOneLinePerSocketOfAnIpPort) {
    run(UIPDEVT_NEW_IPPORT, "ROUTER1", {model, NULL_DEVIDX, PEER, 0, 10014});
    run(UIPDEVT_NEW_SOCKET, nullptr, {0, 7, PEER, 10014});
    run(UIPDEVT_NEW_SOCKET, nullptr, {0, 9, 0x7F000009, 10014}); // nobody's: not listed
    char line[256];
    WORD cursor = 0xFFFF;
    ASSERT_TRUE(uip_ipsock_dump(1, &cursor, line, sizeof line));
    EXPECT_EQ(cursor, 7);
    EXPECT_EQ(std::string(line), "ipt=0 sck=07 ipp=00 tmr=0000 cn=0000 wb=0000 rf=0000 rx=0000 "
                                 "tx=0000 ROUTER1 ");
    EXPECT_FALSE(uip_ipsock_dump(1, &cursor, line, sizeof line));
    // As far as the buffer allows: the pieces that fit.
    cursor = 0xFFFF;
    char small[40];
    ASSERT_TRUE(uip_ipsock_dump(1, &cursor, small, sizeof small));
    EXPECT_EQ(std::string(small), "ipt=0 sck=07 ipp=00 tmr=0000 cn=0000 ");
}

TEST_F(UipDebug, MessagesAreDumpedOnlyWithTheTraceOnInTextOrHex) {
    std::string message = fp::message({"G.a.0"});
    auto dump = [&] {
        return output_of([&] {
            uip_print_message(0, "RX1", reinterpret_cast<const BYTE *>(message.data()),
                              static_cast<WORD>(message.size()), 12);
        });
    };
    EXPECT_EQ(dump().find("RX1"), std::string::npos); // the trace is off
    debug_flag[FLAG_UIP_DEBUG] = TRUE;
    EXPECT_EQ(dump().find("RX1"), std::string::npos); // its verbosity bit too
    debug_output_verbosity = 0x02;
    std::string text = message.substr(0, message.size() - 1); // the field's NUL shown as hex
    EXPECT_NE(dump().find("UIP[0,0012] RX1: " + text + "[00]"), std::string::npos) << dump();
    std::string out = output_of([] { uip_print_message(1, "RX2", nullptr, 0, 7); });
    EXPECT_NE(out.find("ACO[1,0007] RX2: <zero length message> "), std::string::npos) << out;
    debug_output_verbosity = 0x82;
    BYTE bytes[21];
    for (int i = 0; i < 21; i++)
        bytes[i] = static_cast<BYTE>(i);
    out = output_of([&] { uip_print_message(0, "T1 ", bytes, sizeof bytes, 3); });
    EXPECT_NE(out.find("UIP[0,0003] T1 : 00 01 02 "), std::string::npos) << out;
    std::erase(out, '\r');                                        // the screen's line ends
    EXPECT_NE(out.find("12 13 \n14 "), std::string::npos) << out; // a break before the 20th
}

TEST_F(UipDebug, TheLinkCountsFramesAnswersAndQueuedEvents) {
    uip_link_clear(0);
    DWORD frames = uip_port_event[0][UPE_RX_FRAME];
    DWORD refused = uip_port_event[0][UPE_RX_REFUSED];
    for (unsigned char b : fp::frame(">|G.a.0"))
        uip_link_rx_byte(0, b, FALSE);
    for (unsigned char b : fp::frame(">|G.a.0", -1, 1)) // a wrong checksum
        uip_link_rx_byte(0, b, FALSE);
    EXPECT_EQ(uip_port_event[0][UPE_RX_FRAME], frames + 1);
    EXPECT_EQ(uip_port_event[0][UPE_RX_REFUSED], refused + 1);
    DWORD queued = uip_port_event[0][UPE_EVENT_KIND + UIPDEVT_IPRX];
    ASSERT_TRUE(uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 1, 1u));
    EXPECT_EQ(uip_port_event[0][UPE_EVENT_KIND + UIPDEVT_IPRX], queued + 1);
    // Out of range: not counted, nothing outside the table touched.
    uip_port_event_count(2, 0);
    uip_port_event_count(0, UIP_PORT_EVENTS);
    // The debug pages find the counters by name.
    frontpanel_bind();
    size_t size = 0;
    EXPECT_EQ(debug_counters_find("uip_port_event", &size), uip_port_event);
    EXPECT_EQ(size, sizeof uip_port_event);
    EXPECT_EQ(debug_counters_find("uipbtl_event", &size), uipbtl_event);
    EXPECT_EQ(debug_counters_find("uip_device_update_event", &size), uip_device_update_event);
}

TEST_F(UipDebug, UipcomSetsBothLinkPortsOrRefusesTheLine) {
    struct {
        const char *line;
        WORD first, second;
    } cases[] = {
        {"uipcom=3,off", 3, UIP_COM_OFF},
        {"uipcom=OFF,5", UIP_COM_OFF, 5},
        {"uipcom=7", 7, 12},      // the second keeps its setting
        {"uipcom=13,2", 0, 12},   // 13 is no serial port: neither changes
        {"uipcom=com1,2", 0, 12}, // nor does a word that is no number
        {"uipcom=4,-1", 0, 12},
        {"uipcom=12", 0, 12}, // both links on one port: refused
        {"uipcom=off,off", UIP_COM_OFF, UIP_COM_OFF},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        uip_com1_port = 0;
        uip_com2_port = 12;
        EXPECT_TRUE(zebarg_process(c.line));
        EXPECT_EQ(uip_logical_port(UIP_STD_PORT), c.first);
        EXPECT_EQ(uip_logical_port(UIP_ACO_PORT), c.second);
    }
    uip_com1_port = 0;
    uip_com2_port = 12;
}

TEST_F(UipDebug, TheDirectAddressSetterReportsWhatTheSystemRefused) {
    // No such interface (and no unit interface is ever touched by the test).
    std::string out = output_of([] { EXPECT_FALSE(set_ip(0x7F000005, 97, 0)); });
    EXPECT_NE(out.find("Set ip address to system error: eth97"), std::string::npos) << out;
    out = output_of([] { EXPECT_FALSE(set_ip(0xFFFFFF00, 97, 1)); });
    EXPECT_NE(out.find("Set ip address to system error: eth97"), std::string::npos) << out;
    out = output_of([] { EXPECT_FALSE(set_ip(0x7F000005, 0, 2)); }); // neither address nor mask
    EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
    // The device status record sends nothing.
    uip_link_clear(0);
    EXPECT_FALSE(uip_device_status_update(0, -1, -1));
    EXPECT_EQ(uip_tx_queued(0), 0);
}

} // namespace

// The data event executor and the port activity tables: registrations and connections in the
// IP port table, the COMLED range check, the activity timers of sockets and serial ports, the
// change marks; and the tables read by the control panels' menu while events change them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "comm/devmodel.h"
#include "comm/serial_fixture.h"
#include "frontpanel/uipevent.h"
#include "frontpanel/uipexec.h"
#include "frontpanel/uippanels.h"
#include "frontpanel/uipports.h"
#include "frontpanel/uiptask.h"
#include "support/fake_tick.h"
#include "util/snprintf.h"

using namespace zeb_test;

namespace {

std::atomic<WORD> serial_flags{0};
std::atomic<DWORD> socket_flags{0};

class UipTables : public testing::Test {
protected:
    uint64_t now = 1000;
    WORD model = UIP_NO_MODEL; // a TCP router model

    void SetUp() override {
        use_fake_clock();
        set_tick(now);
        serial_start();
        uip_data_event_init();
        UIP_ACTIVITY_SOURCES s = {[](LPORT) -> WORD { return serial_flags.exchange(0); },
                                  [](WORD, WORD) -> DWORD { return socket_flags.exchange(0); },
                                  [](WORD) -> DWORD { return 1200; }};
        uip_activity_sources_register(&s);
        for (WORD m = 0; m < UIP_NO_MODEL && model == UIP_NO_MODEL; m++)
            if (comm_device_type_router(m) && comm_hardware_tcpip(m) && !comm_switcher(m) &&
                comm_device_iptype(m) == COMHDL_COMTCPIP && comm_device_should_rx(m))
                model = m;
        ASSERT_NE(model, UIP_NO_MODEL);
    }
    void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
    void run(WORD kind, const char *name, std::initializer_list<DWORD> values) {
        std::vector<DWORD> v(values);
        uip_data_event_execute1(0, kind, __LINE__, name ? name : "", "",
                                static_cast<WORD>(v.size()), v.data());
    }
    BOOL marked(WORD entry) {
        BOOL m = uip_ipport_ctrl[entry].info.change;
        uip_ipport_ctrl[entry].info.change = FALSE;
        return m;
    }
};

constexpr DWORD PEER = 0x7F000002;

TEST_F(UipTables, RegistrationsAndConnectionsFillTheIpPortTable) {
    // Registered twice: one slot, marked each time.
    run(UIPDEVT_NEW_IPPORT, "RTR", {model, NULL_DEVIDX, PEER, 0, 10014});
    EXPECT_TRUE(marked(0));
    run(UIPDEVT_NEW_IPPORT, "RTR", {model, NULL_DEVIDX, PEER, 0, 10014});
    EXPECT_TRUE(marked(0));
    EXPECT_EQ(uip_ipport_put, 1);
    EXPECT_EQ(uip_ipport_count_ipaddress(0, PEER), 1);
    // A name longer than an entry holds is refused each time, not cut into new entries.
    const std::string long_name(40, 'L');
    for (int i = 0; i < 2; i++)
        run(UIPDEVT_NEW_IPPORT, long_name.c_str(), {model, NULL_DEVIDX, PEER, 0, 10014});
    EXPECT_EQ(uip_ipport_put, 1);
    // A socket for an address nobody registered is not listed.
    run(UIPDEVT_NEW_SOCKET, nullptr, {0, 7, 0x7F000009, 10014});
    WORD slot;
    EXPECT_EQ(uip_ipport_find_socket_by_ipaddrandport(0, 7, 0x7F000009, 10014, &slot),
              UIP_NO_IPPORT);
    // The registered one takes its socket, offline until traffic.
    run(UIPDEVT_NEW_SOCKET, nullptr, {0, 7, PEER, 10014});
    EXPECT_EQ(uip_ipport_find_socket_by_ipaddrandport(0, 7, PEER, 10014, &slot), 0);
    EXPECT_EQ(uip_socket_ctrl[0][7].timer, 0);

    // A listening port, then a client: slot 0 with 8000 ms online.
    run(UIPDEVT_NEW_SRVPORT, "SRV", {model, NULL_DEVIDX, 0, 0, 0, 12});
    WORD srv;
    ASSERT_EQ(uip_ipport_get("SRV", FALSE, &srv), UIP_RETVAL_FOUND);
    EXPECT_TRUE(uip_ipport_ctrl[srv].status.srvflag);
    run(UIPDEVT_NEW_SRVPORT, "SRV", {model, NULL_DEVIDX, PEER, 5000, 0, 20});
    EXPECT_EQ(uip_ipport_find_srvport_socket(srv, PEER, 5000, 20), 0);
    EXPECT_EQ(uip_socket_ctrl[0][20].timer, 8000);
    // The client gone: the address stays listed without a socket.
    run(UIPDEVT_DEL_SRVPORT, "SRV", {model, NULL_DEVIDX, PEER, 5000, 0, 20});
    EXPECT_EQ(uip_ipport_find_srvport_socket(srv, PEER, 5000, UIP_NO_SOCKET), 0);
}

// A port's address order follows every registration and every client that comes or goes:
// ascending by address whatever order they came in, the free slots last.
TEST_F(UipTables, APortsAddressOrderStaysAscendingAsAddressesComeAndGo) {
    auto ascending = [](WORD entry) {
        const auto &s = uip_ipport_ctrl[entry].status;
        std::vector<WORD> seen(s.socket_order, s.socket_order + MAX_IPPORT_IPA);
        for (WORD i = 1; i < MAX_IPPORT_IPA; i++)
            if (s.socket[s.socket_order[i - 1]].ipaddress > s.socket[s.socket_order[i]].ipaddress)
                return false;
        std::sort(seen.begin(), seen.end());
        for (WORD i = 0; i < MAX_IPPORT_IPA; i++)
            if (seen[i] != i)
                return false; // every slot named once
        return true;
    };
    const DWORD addresses[] = {0x7F000030, 0x7F000010, 0x7F000050, 0x7F000020,
                               0x7F000040, 0x0A000001, 0xC0A80001};
    for (DWORD a : addresses) {
        run(UIPDEVT_NEW_IPPORT, "DSP", {model, NULL_DEVIDX, a, 0, 10014});
        ASSERT_TRUE(ascending(0)) << std::hex << a;
    }
    const auto &s = uip_ipport_ctrl[0].status;
    EXPECT_EQ(s.socket[s.socket_order[0]].ipaddress, 0x0A000001u);
    EXPECT_EQ(s.socket[s.socket_order[6]].ipaddress, 0xC0A80001u);
    EXPECT_EQ(s.socket[s.socket_order[7]].ipaddress, UIP_NO_IPADDRESS);
    // A server's clients: come in descending order, one goes; the order holds each time.
    run(UIPDEVT_NEW_SRVPORT, "SRV", {model, NULL_DEVIDX, 0, 0, 0, 12});
    WORD srv;
    ASSERT_EQ(uip_ipport_get("SRV", FALSE, &srv), UIP_RETVAL_FOUND);
    for (DWORD n = 0; n < 5; n++) {
        run(UIPDEVT_NEW_SRVPORT, "SRV", {model, NULL_DEVIDX, 0x7F000090 - n, 5000, 0, 20 + n});
        ASSERT_TRUE(ascending(srv)) << n;
    }
    run(UIPDEVT_DEL_SRVPORT, "SRV", {model, NULL_DEVIDX, 0x7F00008E, 5000, 0, 22});
    EXPECT_TRUE(ascending(srv));
    EXPECT_EQ(
        uip_ipport_ctrl[srv].status.socket[uip_ipport_ctrl[srv].status.socket_order[0]].ipaddress,
        0x7F00008Cu);
}

// A display driver's task opens its port's socket while the record that registers the port is
// still being read, so the two reports come in either order: the slot gets its socket both
// ways, and a socket closed before its registration came is not given to it.
TEST_F(UipTables, ASocketOpenedBeforeItsPortsRegistrationIsTakenByIt) {
    constexpr WORD display = RM_KOQ_TSL5U;
    ASSERT_EQ(comm_device_iptype(display), COMHDL_UDP3);
    struct order {
        const char *name;
        bool socket_first;
        bool closed_before;
        WORD expected; // the slot's socket
    };
    const order orders[] = {{"REGFIRST", false, false, 4},
                            {"SOCKFIRST", true, false, 4},
                            {"CLOSED", true, true, UIP_NO_SOCKET}};
    for (const order &o : orders) {
        SCOPED_TRACE(o.name);
        uip_data_event_init();
        auto registration = [&] {
            run(UIPDEVT_NEW_IPPORT, o.name, {display, NULL_DEVIDX, PEER, PEER, 8900, 8900});
        };
        if (!o.socket_first)
            registration();
        run(UIPDEVT_NEW_SOCKET, nullptr, {COMHDL_UDP3, 4, PEER, 8900});
        if (o.closed_before)
            run(UIPDEVT_DEL_SOCKET, nullptr, {COMHDL_UDP3, 4, PEER, 8900});
        if (o.socket_first)
            registration();
        WORD entry;
        ASSERT_EQ(uip_ipport_get(o.name, FALSE, &entry), UIP_RETVAL_FOUND);
        const auto &status = uip_ipport_ctrl[entry].status;
        ASSERT_EQ(status.socket_list_length, 1);
        EXPECT_EQ(status.socket[0].socket, o.expected);
        EXPECT_EQ(uip_slot_fault(uip_ipport_ctrl[entry], status.socket[0]),
                  o.expected == UIP_NO_SOCKET ? 3u : 1u); // taken: only silent until it sends
    }
}

TEST_F(UipTables, OutOfRangeEventsAreReportedAndChangeNothing) {
    std::string out = output_of([&] {
        run(UIPDEVT_COMLED_CHANGE, "X",
            {comm_device_type_router(model) ? 81u : 81u, 0, 14, 1, 0, 0, 0});
        run(UIPDEVT_IPPORT_TIMEOUT, nullptr, {300, 0, 7});
        run(UIPDEVT_UDPRX, nullptr, {9, 1, PEER, 1});
        run(UIPDEVT_NEW_SOCKET, nullptr, {0}); // too few values
    });
    EXPECT_EQ(uip_ipport_put, 0);
    EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
}

TEST_F(UipTables, ActivityShowsForTwiceItsTimeoutAndIsMarkedOnExpiry) {
    // A UDP socket with traffic at 0 shows "received" until 8 s.
    run(UIPDEVT_NEW_IPPORT, "UDP", {model, NULL_DEVIDX, PEER, 0, 10014});
    uip_ipport_ctrl[0].status.iptype = COMHDL_UDP1;
    uip_ipport_ctrl[0].status.socket[0].socket = 3;
    marked(0);
    socket_flags = 0x08;
    uip_ipport_event_tick(0, FALSE);
    EXPECT_TRUE(marked(0));
    advance(7999);
    uip_ipport_event_tick(0, FALSE);
    EXPECT_FALSE(marked(0));
    EXPECT_GT(uip_socket_ctrl[COMHDL_UDP1][3].tmr_rx, 0);
    advance(1);
    uip_ipport_event_tick(0, FALSE);
    EXPECT_TRUE(marked(0));
    EXPECT_EQ(uip_socket_ctrl[COMHDL_UDP1][3].tmr_rx, 0);

    // Serial traffic shows 4 s; its expiry marks the entry once.
    MySnprintf(uip_comport_ctrl[3].status.name, 32, "%s", "SER");
    serial_flags = 0x01;
    uip_comport_tick(0, FALSE);
    uip_comport_ctrl[3].info.change = FALSE;
    advance(4000);
    uip_comport_tick(0, FALSE);
    EXPECT_TRUE(uip_comport_ctrl[3].info.change);
    uip_comport_ctrl[3].info.change = FALSE;
    advance(4000);
    uip_comport_tick(0, FALSE);
    EXPECT_FALSE(uip_comport_ctrl[3].info.change);
}

TEST_F(UipTables, AMarkForOneIpEntryMarksOnlyThatEntry) {
    for (const char *name : {"E0", "E1", "E2", "E3", "E4"})
        run(UIPDEVT_NEW_IPPORT, name, {model, NULL_DEVIDX, PEER, 0, 10014});
    MySnprintf(uip_comport_ctrl[2].status.name, 32, "%s", "SER");
    for (WORD i = 0; i < 5; i++)
        marked(i);
    _uip_set_device_update(0, -1, 3, -1, __FILE__, __LINE__);
    for (WORD i = 0; i < 5; i++)
        EXPECT_EQ(marked(i), i == 3) << i;
    EXPECT_FALSE(uip_comport_ctrl[2].info.change);
    _uip_set_device_update(0, -1, -1, -1, __FILE__, __LINE__);
    EXPECT_TRUE(uip_comport_ctrl[2].info.change);
    EXPECT_FALSE(uip_comport_ctrl[13].info.change);
}

// The control panels' menu reads the tables while the executor registers, connects and drops
// sockets in another thread.
TEST_F(UipTables, TheMenuReadsTheTablesWhileEventsChangeThem) {
    std::atomic<bool> stop{false};
    std::thread events([&] {
        for (int round = 0; round < 300 && !stop; round++) {
            char name[16];
            snprintf(name, sizeof name, "N%d", round % 40);
            DWORD address = PEER + static_cast<DWORD>(round % 7);
            run(UIPDEVT_NEW_IPPORT, name, {model, NULL_DEVIDX, address, 0, 10014});
            run(UIPDEVT_NEW_SOCKET, nullptr, {0, static_cast<DWORD>(round % 50), address, 10014});
            run(UIPDEVT_DEL_SOCKET, nullptr, {0, static_cast<DWORD>(round % 50), address, 10014});
        }
    });
    char text[512];
    int status;
    for (int i = 0; i < 300; i++) {
        qem_uip_device_scan(nullptr, nullptr,
                            [](void *, const char *, const char *, int, int) { return 1; });
        qem_uip_device_detail(SI_NET + 1 + i % 40, &status, text, sizeof text);
        uip_ipport_tick(0);
    }
    stop = true;
    events.join();
    EXPECT_LE(uip_ipport_put, 40);
}

} // namespace

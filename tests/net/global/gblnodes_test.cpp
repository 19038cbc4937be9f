// The global network's nodes and server links against a fake peer unit in a namespace of its
// own: which definitions make client nodes, the partner pair, the server node of a connecting
// peer with its idle and close messages and split messages, the full table, no local address,
// and the server node given back after its peer stayed away.
#include "net/global/gblnodes.h"

#include <vector>

#include "comm/ip/netset.h"
#include "core/settings.h"
#include "frontpanel/uiptask.h"
#include "net/global/gblholdoff.h"
#include "net/link_env.h"
#include "support/fake_tick.h"

using namespace zeb_test;

namespace {

class GblNodes : public LinkEnv {
protected:
    void start_gblnet() {
        use_fake_clock();
        set_tick(1000);
        start();
        ASSERT_TRUE(gpeer.ok());
        comtcpip_network_device[COMTCPIP_EPORT_GBLNET] = 0;
        gblnet_init();
        configure(ip4(10, 77, 0, 2), "3"); // the fake is a unit this unit knows
        // The hold-off and the node tasks' start time are over at the first look.
        set_tick(200000);
    }
    // "server only": the manager and the listener.
    void serve() {
        ASSERT_TRUE(gblnet_setup());
        ASSERT_TRUE(eventually(
            [] {
                std::ifstream tcp("/proc/net/tcp");
                std::string text((std::istreambuf_iterator<char>(tcp)),
                                 std::istreambuf_iterator<char>());
                return text.find(":2714 00000000:0000 0A") != std::string::npos;
            },
            10000));
    }
    static WORD listed(BOOL client) {
        WORD nodes[MAX_GBLNET_NODE];
        return gblnet_node_list(client, nodes);
    }
    static WORD socket_of(WORD node) {
        gblnet_node_lock(node);
        WORD s = gblnet_node[node].socket;
        gblnet_node_unlock(node);
        return s;
    }
    static void define(DWORD ip, DWORD ip2 = 0) {
        gblnet_clnt_define(0, nullptr, nullptr, ip, ip2, 0);
    }
    // How often the front panel was told that the node lists changed.
    size_t panel_told() { return uip_glbnet_updates.load(); }
    static std::string dump(WORD node, WORD mode) {
        char line[256];
        gblnet_dump_node(0, node, line, sizeof line, mode);
        return line;
    }
    FakePeer gpeer{net, GBLNET_PORT};
};

TEST_F(GblNodes, DefinitionsMakeClientNodesOnce) {
    start_gblnet();
    // A unit with this unit's ID: its redundancy partner on the unit network.
    zebnet_node_assign(zebnet_node[zebnet_local_node].id, ip4(192, 0, 2, 5), 0);
    zebnet_partner_list_refresh();
    ASSERT_TRUE(zebnet_partner2(ip4(192, 0, 2, 5)));
    define(ip4(10, 77, 0, 10)); // this unit itself
    define(ip4(192, 0, 2, 5));
    define(ip4(192, 0, 2, 21));
    define(ip4(192, 0, 2, 21));
    define(ip4(192, 0, 2, 31), ip4(192, 0, 2, 32));
    ASSERT_TRUE(eventually([] { return listed(TRUE) == 3; }, 10000));
    usleep(300000);
    EXPECT_EQ(listed(TRUE), 3);
    WORD a = gblnet_node_find(GBLOCK_NODE, TRUE, ip4(192, 0, 2, 31), TRUE);
    WORD b = gblnet_node_find(GBLOCK_NODE, TRUE, ip4(192, 0, 2, 32), TRUE);
    ASSERT_LT(a, MAX_GBLNET_NODE);
    ASSERT_LT(b, MAX_GBLNET_NODE);
    EXPECT_EQ(gblnet_node[a].partner_node_index, b);
    EXPECT_EQ(gblnet_node[b].partner_node_index, a);
    EXPECT_EQ(gblnet_node_find(GBLOCK_NODE, TRUE, ip4(192, 0, 2, 21), TRUE), 0);
    EXPECT_EQ(listed(FALSE), 0);
    // The front panel's walk: each client node's data once, the last with the end; an empty
    // server list gives no node.
    std::vector<DWORD> walked;
    WORD index = 0xFFFF;
    for (int i = 0; i < 8; i++) {
        DWORD ip = 0;
        WORD flags = 0, count = 0;
        WORD next = gblnet_get_node_client_uip(index, &ip, &flags, &count);
        if (!(flags & 1))
            break;
        walked.push_back(ip);
        if (next == 0xFFFF)
            break;
        index = next;
    }
    EXPECT_EQ(walked,
              (std::vector<DWORD>{ip4(192, 0, 2, 21), ip4(192, 0, 2, 31), ip4(192, 0, 2, 32)}));
    DWORD ip = 0;
    WORD flags = 1, count = 0;
    EXPECT_EQ(gblnet_get_node_server_uip(0xFFFF, &ip, &flags, &count), 0xFFFF);
    EXPECT_EQ(flags, 0);
    // The front panel hears of each new node, not of the definitions that made none.
    EXPECT_EQ(panel_told(), 3u);
    // The manager counted every definition message it handled.
    EXPECT_GE(gblnet_debug_mgr_event[GBLEVT_CLNTDEF].load(),
              3); // a repeat may meet its twin queued
    EXPECT_EQ(gblnet_debug_mgr_event[GBLEVT_CLNTDEF2].load(), 1);
    gblnet_debug_counters_clear();
    EXPECT_EQ(gblnet_debug_mgr_event[GBLEVT_CLNTDEF].load(), 0);
    // The debug page's lines: without a link no socket and no link monitor.
    EXPECT_EQ(dump(a, 0), "01:Client 192.0.2.31      skt=65535 (no resources)  comm=NONE     ");
    EXPECT_EQ(dump(a, 1), "01:Client 192.0.2.31      002:192.0.2.32      skt=65535 (no resources)  "
                          "comm=NONE     ");
    EXPECT_EQ(dump(0, 1), "00:Client 192.0.2.21      064:                skt=65535 (no resources)  "
                          "comm=NONE     ");
}

// A pulled cable: no address on the global network's interface refuses the definition and the
// connection with a warning, and the unit runs on.
TEST_F(GblNodes, NoLocalAddressRefusesWithoutStopping) {
    start_gblnet();
    // Set while the port listens, whole, as the unit reads it.
    __atomic_store_n(&comtcpip_network_device[COMTCPIP_EPORT_GBLNET], WORD{99}, __ATOMIC_RELAXED);
    define(ip4(192, 0, 2, 21));
    EXPECT_TRUE(log_has("no local address, definition refused", 10000));
    ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10"), "ok");
    EXPECT_TRUE(log_has("no local address, connection refused", 10000));
    EXPECT_EQ(gpeer.cmd("closed s 5000", 10000).substr(0, 6), "closed");
    EXPECT_EQ(listed(TRUE) + listed(FALSE), 0);
    __atomic_store_n(&comtcpip_network_device[COMTCPIP_EPORT_GBLNET], WORD{0}, __ATOMIC_RELAXED);
    define(ip4(192, 0, 2, 22));
    EXPECT_TRUE(eventually([] { return listed(TRUE) == 1; }, 10000));
}

TEST_F(GblNodes, ServerLinkAnswersJoinsClosesAndKeepsItsNode) {
    start_gblnet();
    serve();
    ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10"), "ok");
    ASSERT_TRUE(eventually([] { return listed(FALSE) == 1; }, 10000));
    WORD node = gblnet_node_find(GBLOCK_NODE, FALSE, ip4(10, 77, 0, 2), FALSE);
    ASSERT_LT(node, MAX_GBLNET_NODE);
    ASSERT_TRUE(eventually([node] { return socket_of(node) != GBLNET_NO_SOCKET; }, 10000));
    EXPECT_EQ(gblnet_debug_event[node][GBLEVT_SRVRDEF].load(), 1);
    std::string line = dump(node, 0);
    // The server task registered the link monitor at once.
    EXPECT_EQ(line.substr(0, 30), "00:Server 10.77.0.2       skt=");
    EXPECT_NE(line.find(" (no outputs)    comm="), std::string::npos) << line;
    EXPECT_EQ(line.find("comm=NONE"), std::string::npos) << line;
    size_t told = panel_told();
    // The hello split over two receive calls is joined and answered.
    gpeer.send("s", "ZHEL");
    usleep(600000);
    gpeer.send("s", "LO?" + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZHELLO!" + ETX);
    gpeer.send("s", "ZCLOSE" + ETX);
    EXPECT_EQ(gpeer.cmd("closed s 5000", 10000).substr(0, 6), "closed");
    EXPECT_TRUE(eventually([node] { return socket_of(node) == GBLNET_NO_SOCKET; }, 5000));
    EXPECT_TRUE(eventually([&] { return panel_told() > told; }, 5000)); // the link went down
    // Back again: the same node serves it.
    ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10"), "ok");
    EXPECT_TRUE(eventually([node] { return socket_of(node) != GBLNET_NO_SOCKET; }, 10000));
    EXPECT_EQ(listed(FALSE), 1);
    EXPECT_EQ(gblnet_debug_event[node][GBLEVT_SRVRDEF].load(), 2);
    gpeer.send("s2", "ZHELLO?" + ETX);
    EXPECT_EQ(gpeer.read("s2", 5000), "ZHELLO!" + ETX);
}

// A peer that stays away for more than a minute without subscriptions gives its node back, so
// addresses that connect once cannot use up the table; it may connect again.
TEST_F(GblNodes, IdleServerNodeIsGivenBack) {
    start_gblnet();
    serve();
    ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10"), "ok");
    ASSERT_TRUE(eventually([] { return listed(FALSE) == 1; }, 10000));
    WORD node = gblnet_node_find(GBLOCK_NODE, FALSE, ip4(10, 77, 0, 2), FALSE);
    ASSERT_TRUE(eventually([node] { return socket_of(node) != GBLNET_NO_SOCKET; }, 10000));
    gpeer.send("s", "ZCLOSE" + ETX);
    ASSERT_TRUE(eventually([node] { return socket_of(node) == GBLNET_NO_SOCKET; }, 5000));
    set_tick(200000 + 61000);
    ASSERT_TRUE(eventually([] { return listed(FALSE) == 0; }, 20000));
    EXPECT_TRUE(eventually([] { return gblnet_free_nodes() == MAX_GBLNET_NODE; }, 10000));
    ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10"), "ok");
    EXPECT_TRUE(eventually([] { return listed(FALSE) == 1; }, 10000));
}

// A server link that hears nothing for more than 20 s is dropped; while the settle window after
// the last definition runs, not before 60 s.
TEST_F(GblNodes, SilentServerLinkIsDropped) {
    start_gblnet();
    serve();
    ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10"), "ok");
    ASSERT_TRUE(eventually([] { return listed(FALSE) == 1; }, 10000));
    WORD node = gblnet_node_find(GBLOCK_NODE, FALSE, ip4(10, 77, 0, 2), FALSE);
    ASSERT_TRUE(eventually([node] { return socket_of(node) != GBLNET_NO_SOCKET; }, 10000));
    set_tick(200000 + 14000); // inside the settle window: kept
    EXPECT_EQ(gpeer.cmd("silent s 1500", 5000), "ok");
    set_tick(200000 + 16000); // the window is over, 16 s of silence: kept
    EXPECT_TRUE(eventually([] { return gblnet_startup.load() == 0; }, 10000));
    EXPECT_EQ(gpeer.cmd("silent s 1500", 5000), "ok");
    set_tick(200000 + 20500);
    EXPECT_EQ(gpeer.cmd("closed s 5000", 10000).substr(0, 6), "closed");
}

// The port takes loopback and the units "GNDF.TXT" or the address file name: another address
// is closed at accept with a warning and leaves no node, unless gblnet_open takes any.
TEST_F(GblNodes, UnknownAddressIsRefusedAtAccept) {
    start_gblnet();
    serve();
    ASSERT_TRUE(net.peer_address("eth0", "10.77.0.3/24"));
    ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10 10.77.0.3"), "ok");
    EXPECT_TRUE(log_has("Global network: connection from 10.77.0.3 refused: not a unit GNDF.TXT "
                        "or IP.ID names",
                        10000));
    EXPECT_EQ(gpeer.cmd("closed s 5000", 10000).substr(0, 6), "closed");
    EXPECT_EQ(listed(FALSE), 0);
    __atomic_store_n(&gblnet_open, TRUE, __ATOMIC_RELAXED);
    ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10 10.77.0.3"), "ok");
    EXPECT_TRUE(eventually([] { return listed(FALSE) == 1; }, 10000));
    __atomic_store_n(&gblnet_open, FALSE, __ATOMIC_RELAXED);
}

TEST_F(GblNodes, SixtyFifthPeerIsRefused) {
    start_gblnet();
    gblnet_setup();
    for (WORD i = 1; i <= MAX_GBLNET_NODE + 1; i++) {
        DWORD ip = ip4(192, 0, 2, i);
        WORD m[5] = {5, GBLEVT_SRVRDEF, static_cast<WORD>(ip >> 16), static_cast<WORD>(ip),
                     GBLNET_NO_SOCKET};
        _gblnet_manager_task_post(5, m);
    }
    EXPECT_TRUE(log_has("GBLNET server node setup failed", 30000));
    EXPECT_EQ(log().find("SOFTWARE"), std::string::npos) << log(); // peers are outside input
    EXPECT_EQ(listed(FALSE), MAX_GBLNET_NODE);
    EXPECT_EQ(gblnet_free_nodes(), 0);
    // A client definition finds the table full as well.
    define(ip4(198, 51, 100, 1));
    EXPECT_TRUE(log_has("GBLNET client node setup failed", 10000));
    EXPECT_EQ(listed(TRUE), 0);
}

} // namespace

// The global network's server side against a fake client unit in a namespace of its own: the
// router list it offers (none while backup), output subscriptions confirmed entry by entry, the
// first status of a subscribed output and the relay of its changes.
#include "net/gblres.h"

#include "comm/devmodel.h"
#include "comm/netset.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/gblnodes.h"
#include "net/link_env.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class GblRes : public LinkEnv {
protected:
    // The unit in its namespace with the router model and the global network made.
    void start_unit() {
        xover_mode = XOM_FAIL_OFF; // as the arguments file sets it, before the tasks
        use_fake_clock();
        set_tick(1000);
        start("10.77.0.10/24", "10.77.0.2/24",
              [] { return router_record_size_register() != FALSE; });
        ASSERT_TRUE(gpeer.ok());
        queueDB_init();
        queueBMX_init();
        queueBM_init();
        ASSERT_TRUE(router_init());
        ROUTER_HOOKS hooks = {};
        hooks.gblnet_event = gblnet_event;
        hooks.gblnet_status_update = _gblnet_status_update;
        router_hooks_register(&hooks);
        comtcpip_network_device[COMTCPIP_EPORT_GBLNET] = 0;
        gblnet_init();
        set_tick(200000);
    }
    void SetUp() override {
        start_unit();
        // VID is defined here with two outputs; IMP is only named.
        vid = router("VID");
        ASSERT_TRUE(router_setup(vid, 8, 8, RM_ENCOREA, 1, NO_ROUTER_PORT, 0, 0, FALSE, FALSE,
                                 FALSE, TRUE, ""));
        mon1 = find_router_output(vid, "MON1", TRUE, FALSE);
        mon2 = find_router_output(vid, "MON2", TRUE, FALSE);
        cam1 = find_router_input(vid, "CAM1", TRUE, FALSE);
        cam2 = find_router_input(vid, "CAM2", TRUE, FALSE);
        router("IMP");
        ASSERT_TRUE(gblnet_setup());
        // The listener opens in its accept task: connect once it listens.
        ASSERT_TRUE(eventually(
            [] {
                std::ifstream tcp("/proc/net/tcp");
                std::string text((std::istreambuf_iterator<char>(tcp)),
                                 std::istreambuf_iterator<char>());
                return text.find(":2714 00000000:0000 0A") != std::string::npos;
            },
            10000));
        ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10"), "ok");
        ASSERT_TRUE(eventually(
            [] {
                WORD nodes[MAX_GBLNET_NODE];
                if (gblnet_node_list(FALSE, nodes) != 1)
                    return false;
                gblnet_node_lock(nodes[0]);
                bool up = gblnet_node[nodes[0]].socket != GBLNET_NO_SOCKET;
                gblnet_node_unlock(nodes[0]);
                return up;
            },
            10000));
    }
    static MEMIDX router(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        get_router_index(name, &index);
        return index;
    }
    // The messages of a link until it has been quiet for 1 s.
    std::vector<std::string> drain(const std::string &link) {
        std::vector<std::string> got;
        for (std::string m; !(m = gpeer.read(link, 1000)).empty() && m.back() == ETX[0];)
            got.push_back(m);
        return got;
    }
    // A reader's update: the output now takes input alone, and the router model tells its
    // hooks.
    void take(MEMIDX output, MEMIDX input) { router_update8(vid, output, 1, &input); }
    FakePeer gpeer{net, GBLNET_PORT};
    MEMIDX vid = NULL_MEMIDX, mon1 = NULL_MEMIDX, mon2 = NULL_MEMIDX, cam1 = NULL_MEMIDX,
           cam2 = NULL_MEMIDX;
};

TEST_F(GblRes, RouterListOfferedOnlyWhileActive) {
    gpeer.send("s", "ZQRL" + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRRL01VID\0"s + ETX);
    xover_make(FALSE);
    gpeer.send("s", "ZQRL" + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRRL00" + ETX);
}

TEST_F(GblRes, SubscriptionsConfirmedAndChangesRelayed) {
    take(mon1, cam1);
    // One entry refused (no such router here): the others are still confirmed.
    gpeer.send("s", "ZQSS02NOPE::X\0VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRSS01VID::MON1\0"s + ETX);
    std::string status = gpeer.read("s", 5000);
    EXPECT_EQ(status.substr(0, 2), "DO");
    EXPECT_NE(status.find("CAM1"), std::string::npos);
    // Subscribed twice by the one node: listed once, so one record per change.
    gpeer.send("s", "ZQSS01VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRSS01VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s", 5000).substr(0, 2), "DO");
    // A second unit subscribes to the same output: each node gets one record per change.
    ASSERT_TRUE(net.peer_address("eth0", "10.77.0.3/24"));
    ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10 10.77.0.3"), "ok");
    gpeer.send("s2", "ZQSS01VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s2", 5000), "ZRSS01VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s2", 5000).substr(0, 2), "DO");
    // A fresh link may still carry its first status again: the change is counted once it went.
    for (const char *link : {"s", "s2"})
        drain(link);
    take(mon1, cam2);
    for (const char *link : {"s", "s2"}) {
        std::vector<std::string> got = drain(link);
        ASSERT_EQ(got.size(), 1u) << link;
        EXPECT_EQ(got[0].substr(0, 2), "DO") << link;
        EXPECT_NE(got[0].find("CAM2"), std::string::npos) << link;
    }
    // An output nobody subscribed to sends nothing.
    take(mon2, cam1);
    EXPECT_EQ(gpeer.cmd("silent s 1500", 5000), "ok");
    EXPECT_EQ(gpeer.cmd("silent s2 100", 5000), "ok");
}

// This unit as client of a fake server: it asks for the router list, takes the routers it lacks
// from it, subscribes their required outputs in batches that fit a message, applies the status
// records, sends waiting requests again only after a quiet period, and gives the routers back
// when the server lists none.
class GblClient : public GblRes {
protected:
    void SetUp() override { start_unit(); }
    static WORD host(MEMIDX router) {
        router_lock lock;
        return router_record(router)->gblnet_host_node_index;
    }
    // Reads subscription batches until entries have come; each message's bytes into sizes.
    std::vector<std::string> batches(size_t entries, std::vector<size_t> *sizes) {
        std::vector<std::string> got;
        while (got.size() < entries) {
            std::string m = gpeer.read("c", 5000);
            if (m.substr(0, 4) != "ZQSS")
                break;
            sizes->push_back(m.size());
            size_t count = std::stoul(m.substr(4, 2), nullptr, 16), at = 6, seen = 0;
            for (; at < m.size() - 1; seen++) {
                size_t end = m.find('\0', at);
                got.push_back(m.substr(at, end - at));
                at = end + 1;
            }
            EXPECT_EQ(seen, count);
        }
        return got;
    }
};

TEST_F(GblClient, ObtainsRoutersSubscribesAndAppliesStatus) {
    MEMIDX ra = router("RA"), rb = router("RB");
    MEMIDX out1 = find_router_output(ra, "OUT1", TRUE, FALSE);
    router_output_set_status_required(out1, TRUE);
    for (int i = 0; i < 30; i++) {
        char name[81];
        snprintf(name, sizeof name, "O%02d%s", i, std::string(77, 'x').c_str());
        router_output_set_status_required(find_router_output(rb, name, TRUE, FALSE), TRUE);
    }
    // The client task traces what it still has to obtain on each pass.
    debug_flag[0x22] = TRUE;
    debug_output_verbosity = 0x20;
    ASSERT_EQ(gpeer.cmd("listen"), "ok");
    gblnet_clnt_define(0, nullptr, nullptr, ip4(10, 77, 0, 2), 0, 0);
    ASSERT_EQ(gpeer.cmd("accept c 20000", 25000).substr(0, 2), "ok");
    EXPECT_EQ(gpeer.read("c", 5000), "ZQRL" + ETX);
    EXPECT_TRUE(log_has("\nGBLNET(00): gblnet_pending_resource_list: RA RB "));
    gpeer.send("c", "ZRRL02RA\0RB\0"s + ETX);
    std::vector<size_t> sizes;
    std::vector<std::string> entries = batches(31, &sizes);
    ASSERT_EQ(entries.size(), 31u);
    EXPECT_EQ(entries[0], "RA::OUT1");
    EXPECT_EQ(entries[1], "RB::O00" + std::string(77, 'x'));
    EXPECT_GE(sizes.size(), 3u); // RA's batch, then RB's in two
    for (size_t n : sizes)
        EXPECT_LE(n, 2048u);
    EXPECT_EQ(host(ra), 0);
    EXPECT_EQ(host(rb), 0);
    EXPECT_TRUE(log_has("\nGBLNET(00): clnt_rsc_list: RA RB "));
    // Confirmed and given a status: the crosspoint is set here.
    gpeer.send("c", "ZRSS01RA::OUT1\0"s + ETX + "DO001RA\0OUT1\0CAM7\0"s + ETX);
    EXPECT_TRUE(eventually(
        [&] {
            char names[64];
            WORD count = 0;
            WORD n = get_router_status4(ra, out1, &count, names, sizeof names);
            return std::string(names, n) == "CAM7\0"s;
        },
        5000));
    // RB's requests wait unconfirmed: not sent again within the quiet period, then once.
    EXPECT_EQ(gpeer.cmd("silent c 2000", 5000), "ok");
    set_tick(200000 + 10500);
    sizes.clear();
    EXPECT_EQ(batches(30, &sizes).size(), 30u);
    // A second server unit is defined; the first lists nothing any more: both routers wait for
    // a host again, and the next client node is asked for its list.
    ASSERT_TRUE(net.peer_address("eth0", "10.77.0.3/24"));
    gblnet_clnt_define(0, nullptr, nullptr, ip4(10, 77, 0, 3), 0, 0);
    ASSERT_TRUE(eventually(
        [] { return gblnet_node_find(GBLOCK_NODE, TRUE, ip4(10, 77, 0, 3), TRUE) == 1; }, 5000));
    gpeer.send("c", "ZRRL00" + ETX);
    EXPECT_TRUE(eventually([&] { return host(ra) == 64 && host(rb) == 64; }, 5000));
    ASSERT_EQ(gpeer.cmd("accept c2 20000", 25000).substr(0, 2), "ok");
    EXPECT_EQ(gpeer.read("c2", 5000), "ZQRL" + ETX);
    EXPECT_TRUE(eventually(
        [] {
            gblnet_node_lock(1);
            bool up = gblnet_node[1].socket != GBLNET_NO_SOCKET;
            gblnet_node_unlock(1);
            return up;
        },
        5000));
}

// The client's link: a router list and a subscription exchanged, then the link kept while there
// is something to obtain. Silent past 15 s (once the settle window is over) it is dropped; with
// nothing left to obtain the client closes it itself.
class GblClientLink : public GblClient {
protected:
    void link_up() {
        ra = router("RA");
        out1 = find_router_output(ra, "OUT1", TRUE, FALSE);
        router_output_set_status_required(out1, TRUE);
        ASSERT_EQ(gpeer.cmd("listen"), "ok");
        gblnet_clnt_define(0, nullptr, nullptr, ip4(10, 77, 0, 2), 0, 0);
        ASSERT_EQ(gpeer.cmd("accept c 20000", 25000).substr(0, 2), "ok");
        ASSERT_EQ(gpeer.read("c", 5000), "ZQRL" + ETX);
        gpeer.send("c", "ZRRL01RA\0"s + ETX);
        ASSERT_EQ(gpeer.read("c", 5000), "ZQSS01RA::OUT1\0"s + ETX);
        gpeer.send("c", "ZRSS01RA::OUT1\0"s + ETX);
    }
    MEMIDX ra = NULL_MEMIDX, out1 = NULL_MEMIDX;
};

// The link waits measure the tick: each step of the placed clock lets a waiting read end.
TEST_F(GblClientLink, SilentLinkIsDropped) {
    link_up();
    set_tick(200500); // the read that took the reply ends; silence counts from here
    usleep(500000);
    set_tick(200500 + 14000); // idle: a hello, no answer; not yet silent for long
    EXPECT_EQ(gpeer.read("c", 5000), "ZHELLO?" + ETX);
    // Past 15 s of silence, and the settle window over: dropped.
    bool closed = false;
    for (uint64_t t = 200500 + 15500; !closed && t < 200500 + 40000; t += 300) {
        set_tick(t);
        closed = gpeer.cmd("closed c 300", 5000).substr(0, 6) == "closed";
    }
    EXPECT_TRUE(closed);
}

// Within 15 s of a definition a silent client link is kept for up to 60 s.
TEST_F(GblClientLink, SilentLinkIsKeptAfterADefinition) {
    link_up();
    set_tick(200500);
    usleep(500000);
    set_tick(200500 + 14000);
    EXPECT_EQ(gpeer.read("c", 5000), "ZHELLO?" + ETX);
    // The manager has counted the window down to this tick; a definition opens it again.
    ASSERT_TRUE(eventually([] { return gblnet_startup.load() <= 1000; }, 10000));
    gblnet_clnt_define(0, nullptr, nullptr, ip4(10, 77, 0, 2), 0, 0);
    ASSERT_TRUE(eventually([] { return gblnet_startup.load() > 10000; }, 10000));
    // 24 s of silence: kept while the window runs.
    for (uint64_t t = 200500 + 15500; t <= 200500 + 24000; t += 500) {
        set_tick(t);
        ASSERT_NE(gpeer.cmd("closed c 100", 5000).substr(0, 6), "closed") << t;
    }
    // The window over: dropped.
    bool closed = false;
    for (uint64_t t = 200500 + 30000; !closed && t < 200500 + 60000; t += 300) {
        set_tick(t);
        closed = gpeer.cmd("closed c 300", 5000).substr(0, 6) == "closed";
    }
    EXPECT_TRUE(closed);
}

TEST_F(GblClientLink, NothingLeftToObtainClosesTheLink) {
    link_up();
    // RA is defined here now: a local router needs no host.
    ASSERT_TRUE(
        router_setup(ra, 8, 8, RM_ENCOREA, 1, NO_ROUTER_PORT, 0, 0, FALSE, FALSE, FALSE, TRUE, ""));
    router_hooks.gblnet_event(GBLEVT_ROUTER_UPDATE, ra, NULL_MEMIDX);
    EXPECT_EQ(gpeer.read("c", 10000), "ZCLOSE" + ETX);
    EXPECT_EQ(gpeer.cmd("closed c 5000", 10000).substr(0, 6), "closed");
    EXPECT_EQ(host(ra), 64);
}

} // namespace

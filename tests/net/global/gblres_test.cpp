// The global network's server side against a fake client unit in a namespace of its own: the
// router list it offers (none while backup), output subscriptions confirmed entry by entry, the
// first status of a subscribed output and the relay of its changes, also while configuration
// changes delete and re-make the subscribed router.
#include "net/global/gblres.h"

#include <atomic>
#include <fstream>
#include <thread>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/recname.h"
#include "comm/devmodel.h"
#include "comm/ip/netset.h"
#include "core/folders.h"
#include "hashtbl/hashcfg.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/global/gblfile.h"
#include "net/global/gblnodes.h"
#include "net/link_env.h"
#include "router/rdef.h"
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
        // The fakes are units the node-definition file names (as console clients, which this
        // unit's own console link does not serve here): the global network takes only such.
        std::ofstream(std::string(fileuser_system_path) + "/GNDF.TXT")
            << "--\n--\n10.77.0.2;T\n10.77.0.3;T\n";
        ASSERT_TRUE(ndfhdl_execute());
        ASSERT_TRUE(ndfhdl_unit_named(ip4(10, 77, 0, 3)));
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
        connect_link();
    }
    // The global network started and the fake's link "s" taken by a server node.
    void connect_link() {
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
    // A confirmation for a router of this unit's own is the server's mistake: a warning.
    MEMIDX loc = router("LOC");
    ASSERT_TRUE(router_setup(loc, 8, 8, RM_ENCOREA, 1, NO_ROUTER_PORT, 0, 0, FALSE, FALSE, FALSE,
                             TRUE, ""));
    find_router_output(loc, "MON1", TRUE, FALSE);
    gpeer.send("c", "ZRSS01LOC::MON1\0"s + ETX);
    EXPECT_TRUE(log_has("Local router subscribed by remote device"));
    EXPECT_EQ(log().find("SOFTWARE"), std::string::npos) << log();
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

// Configuration changes racing the relay: one thread switches VID's outputs as a reader would,
// another deletes and re-makes VID with its outputs and inputs through their records, while two
// fake client units keep subscribing to MON1 and one of them reconnects now and then (which
// resends every status its node subscribed to). A re-made output is a new output: it relays
// again once a client subscribes to it again, and nothing of the deleted one is ever sent, in
// particular not the status of another output that took its index. The unit's link waits measure
// the tick: a send or a receive on a link the client dropped waits out its time-out (a second for
// a write) before the node gives the link up and takes the next connection. So the placed clock
// moves on a little at each pass the test waits on the unit, about as time passes, and never
// near the silence limits.
class GblStress : public GblRes {
protected:
    void SetUp() override {
        start_unit();
        // The record store's locks and the key indexes of the three record types, with the
        // types' own keys, as the configuration load makes them.
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        recname_init();
        for (WORD m : {MSGTYPE_DR, MSGTYPE_RO, MSGTYPE_RI}) {
            cfg_message_type[m].ht = hash_cfg_setup(cfg_message_type[m].cfg_file);
            ASSERT_NE(cfg_message_type[m].ht, NULL_HASH_HDL);
        }
        debug_flag[1] = TRUE; // records take effect
        remake(false);
        connect_link();
        ASSERT_TRUE(net.peer_address("eth0", "10.77.0.3/24"));
        ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10 10.77.0.3"), "ok");
        ASSERT_TRUE(eventually([] { return server_nodes().size() == 2; }, 10000));
    }
    static BOOL record(BOOL (*handler)(char *, WORD *, WORD, WORD, WORD), std::string body) {
        return handler(body.data(), nullptr, static_cast<WORD>(body.size()), MSRC_CONSOLE, 0);
    }
    // VID of this unit, without a device, deleted by its record with no inputs and outputs.
    static void vid_record(bool make) {
        std::string counts = make ? "008" : "000";
        // unit 1, port 0, two addresses, model 0 (no device), the counts, name and format
        record(router_create,
               "10"s + "00000000" + "00000000" + "00" + counts + counts + "VID\0\0"s);
    }
    // VID made again by its records; MON2 first when swapped, so it may take MON1's old index.
    static void remake(bool swapped) {
        vid_record(true);
        for (const char *o : swapped ? std::array{"MON2", "MON1"} : std::array{"MON1", "MON2"})
            record(router_output_create, "VID\0"s + o + "\0\0"s + "11");
        for (const char *i : {"CAM1", "CAM2"})
            record(router_input_create, "VID\0"s + i + "\0\0"s);
    }
    static MEMIDX output(const char *name) {
        MEMIDX r = NULL_MEMIDX;
        return find_router_index("VID", &r) ? get_router_output_index(r, name, NT_PRIMARY)
                                            : NULL_MEMIDX;
    }
    // A reader's update of the output by name; nothing when VID or a name is gone meanwhile.
    static void switch_by_name(const char *out, const char *in) {
        MEMIDX r = NULL_MEMIDX;
        if (!find_router_index("VID", &r))
            return;
        MEMIDX o = get_router_output_index(r, out, NT_PRIMARY);
        MEMIDX i = get_router_input_index(r, in, NT_PRIMARY);
        if (o != NULL_MEMIDX && i != NULL_MEMIDX)
            router_update8(r, o, 1, &i);
    }
    static std::vector<WORD> server_nodes() {
        WORD nodes[MAX_GBLNET_NODE];
        WORD n = gblnet_node_list(FALSE, nodes);
        return std::vector<WORD>(nodes, nodes + n);
    }
    // The outputs a server node keeps as subscribed.
    static std::vector<MEMIDX> subscribed(WORD node) {
        std::vector<MEMIDX> outputs;
        gblnet_queue_lock(GBLOCK_NODE);
        QUEUEBM_START &list = gblnet_node[node].srvr_opu_list;
        for (WORD at = list.start; at != NULL_QINDEX;) {
            WORD object = NULL_MEMIDX;
            WORD next = queueBM_forward(&object, at);
            outputs.push_back(object);
            if (next == at)
                break;
            at = next;
        }
        gblnet_queue_unlock(GBLOCK_NODE);
        return outputs;
    }
    // A status of anything but MON1 is kept as stray (checked once the threads are done, so
    // that a failure is not buried in their traces).
    void check(const std::string &link, const std::string &m) {
        if (m.substr(0, 2) == "DO" && m.find("MON2") != std::string::npos)
            stray.push_back(link + ": " + m);
    }
    // Every message of the links until they are quiet; each status checked.
    void drain_checked(std::vector<std::string> *dos = nullptr) {
        for (const char *link : {"s", "s2"})
            for (const std::string &m : drain(link)) {
                check(link, m);
                if (dos && m.substr(0, 2) == "DO")
                    dos->push_back(std::string(link) + " " + m);
            }
    }
    // The link's router list asked for and its answer read, every message on the way checked;
    // the last answer. A node task serves a link's messages in order and takes a new connection
    // only after the ones before it: once the answer came, every request the client made before
    // it, on this connection or a dropped one, has been served.
    std::string served(const char *link) {
        gpeer.send(link, "ZQRL" + ETX);
        std::string answer;
        for (int64_t until = mono_ms() + 20000;
             answer.rfind("ZRRL", 0) != 0 && answer != "closed" && mono_ms() < until;) {
            tick_on(250); // a link dropped a moment ago may still wait out its time-out
            if (!(answer = gpeer.read(link, 250)).empty())
                check(link, answer);
        }
        return answer;
    }
    // The placed clock ms on from where the test left it.
    void tick_on(uint64_t ms) {
        tick += ms;
        set_tick(tick);
    }
    std::vector<std::string> stray;
    uint64_t tick = 200000; // as start_unit placed it
};

TEST_F(GblStress, RemadeRoutersNeverRelayStaleOutputsAndRelayAgainOnceSubscribed) {
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread switcher([&] {
        for (int n = 0; !stop && n < 200000; n++) {
            switch_by_name("MON1", n % 2 ? "CAM1" : "CAM2");
            switch_by_name("MON2", n % 2 ? "CAM2" : "CAM1");
            if (n % 64 == 0)
                usleep(1000);
        }
    });
    std::thread config([&] {
        for (int n = 0; !stop && n < 2000; n++) {
            vid_record(false);
            remake(n % 2 == 0);
            cycles++;
            usleep(2000);
        }
    });
    int64_t end = mono_ms() + 4000;
    for (int round = 0; mono_ms() < end && round < 200; round++) {
        tick_on(100); // about the time of a round: two reads that end quiet after 50 ms
        for (const char *link : {"s", "s2"}) {
            gpeer.send(link, "ZQSS01VID::MON1\0"s + ETX);
            for (std::string m; !(m = gpeer.read(link, 50)).empty() && m.back() == ETX[0];)
                check(link, m);
        }
        if (round % 5 == 4) { // a dropped link: the node's subscriptions are resent
            ASSERT_EQ(gpeer.cmd("close s2"), "ok");
            ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10 10.77.0.3"), "ok");
        }
    }
    stop = true;
    switcher.join();
    config.join();
    EXPECT_GT(cycles.load(), 10);
    EXPECT_TRUE(stray.empty()) << stray.size() << ", the first " << stray[0];

    // Every request served (a loaded machine may serve the last ones later than any quiet time),
    // then quiet: one last re-make that puts MON2 where MON1 was, then a reconnection. Neither
    // link has subscribed to the new outputs: nothing is relayed, nothing is resent.
    for (const char *link : {"s", "s2"}) {
        std::string answer = served(link);
        ASSERT_EQ(answer.rfind("ZRRL", 0), 0u) << link << ": " << answer;
    }
    drain_checked();
    vid_record(false);
    remake(true);
    drain_checked();
    ASSERT_EQ(gpeer.cmd("close s2"), "ok");
    ASSERT_EQ(gpeer.cmd("connect s2 10.77.0.10 10.77.0.3"), "ok");
    // A first message after the reconnection, and its answer, so that the link is served
    // before the switches.
    std::string answer = served("s2");
    ASSERT_EQ(answer.rfind("ZRRL", 0), 0u) << answer;
    switch_by_name("MON2", "CAM2");
    switch_by_name("MON1", "CAM2");
    std::vector<std::string> dos;
    drain_checked(&dos);
    EXPECT_TRUE(dos.empty()) << dos[0];
    EXPECT_TRUE(stray.empty()) << stray[0];
    // No node keeps a deleted output as subscribed, once the manager's periodic check ran.
    tick_on(6000);
    for (WORD node : server_nodes())
        EXPECT_TRUE(eventually([&] { return subscribed(node).empty(); }, 15000)) << node;
    // Subscribed again, the re-made MON1 relays: one record per node and change.
    for (const char *link : {"s", "s2"}) {
        gpeer.send(link, "ZQSS01VID::MON1\0"s + ETX);
        EXPECT_EQ(gpeer.read(link, 15000), "ZRSS01VID::MON1\0"s + ETX) << link;
    }
    drain_checked();
    for (WORD node : server_nodes())
        EXPECT_EQ(subscribed(node), std::vector<MEMIDX>{output("MON1")}) << node;
    switch_by_name("MON1", "CAM1");
    dos.clear();
    drain_checked(&dos);
    ASSERT_EQ(dos.size(), 2u);
    for (const std::string &m : dos)
        EXPECT_NE(m.find("CAM1"), std::string::npos) << m;
}

} // namespace

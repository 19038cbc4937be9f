// Going active and backup: the transitions with their sequences recorded, the routers this unit
// drives restarted and removed, the device tasks held while backup, and the virtual addresses
// on the "ethN:1" aliases in a private network namespace.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "comm/ip/netset.h"
#include "net/changeover/xover_rec.h"
#include "net/records.h"
#include "queue/queue.h"
#include "router/lists.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "support/netns.h"
#include "var/sysvar.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Transitions : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        COMM_ROUTER_QUERIES queries = {};
        queries.router_netrouter_get = router_netrouter_get;
        queries.router_netrouter_get2 = router_netrouter_get2;
        queries.router_model = router_model;
        comm_router_queries_register(&queries);
        xover_surroundings(XOM_FAIL_OFF);
    }
    int count_said(const std::string &what) {
        std::string text = out();
        capture();
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
    // A router of this model at unit digit unit, port 2, addresses 0x11 and 0x22.
    MEMIDX made(const char *name, WORD unit) {
        MEMIDX r = router(name);
        EXPECT_TRUE(router_setup(r, 4, 4, RM_ENCOREA, unit, 2, 0x11, 0x22, FALSE, FALSE, FALSE,
                                 TRUE, "9600,8N1"));
        char address[24];
        snprintf(address, sizeof address, "%c20000001100000022", "0123456789"[unit]);
        EXPECT_TRUE(raddr_insert(ht_raddr, address, r));
        return r;
    }
    static void decide(BOOL selected) {
        xover_update(FALSE, FALSE, selected, FALSE, TRUE, TRUE);
        xover_execute(XoverPortData1, XoverPortData2, 9);
    }
};

TEST_F(Transitions, FirstDecisionOnlySetsTheStatus) {
    decide(TRUE);
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    EXPECT_TRUE(device_log.empty());
    EXPECT_TRUE(said("\nxover_active(): switchover not required on startup "));
}

TEST_F(Transitions, ActiveTwiceRunsTwiceBackupTwiceOnce) {
    xover_active_status = XAS_INACTIVE;
    decide(TRUE);
    decide(TRUE);
    std::vector<std::string> activation = {"dio5910_restart", "qrrpp_restart", "statdev_restart",
                                           "roc_restart",     "tally_calc",    "web_refresh",
                                           "grace 0 2"};
    std::vector<std::string> twice = activation;
    twice.insert(twice.end(), activation.begin(), activation.end());
    EXPECT_EQ(device_log, twice);
    EXPECT_EQ(count_said("ACO has brought ZEB-8800 online"), 2);
    device_log.clear();
    decide(FALSE);
    decide(FALSE);
    // The web users are refreshed only by an active unit: none here.
    EXPECT_EQ(device_log,
              (std::vector<std::string>{"roc_shutdown", "statdev_shutdown", "dio5910_shutdown",
                                        "comled_cancel", "grace 0 0", "comled_cancel"}));
    EXPECT_EQ(count_said("ACO has taken ZEB-8800 offline"), 1);
    EXPECT_EQ(xover_active_status, XAS_INACTIVE);
}

// Set to backup from the bytes alone (the set-up check before any decision), the unit still
// takes its devices away at the first backup decision.
TEST_F(Transitions, BackupAfterTheSetUpCheckRunsTheSequence) {
    xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE);
    _xover_setup_check(__LINE__);
    ASSERT_EQ(xover_active_status, XAS_INACTIVE);
    xover_check_begin();
    EXPECT_EQ(sequence(), "backup");
}

// This unit's routers and network routers go and come with the decision; another unit's do not.
TEST_F(Transitions, RoutersOfThisUnitRestartAndGo) {
    MEMIDX local = made("LOCAL", 5);
    made("OTHER", 7);
    MEMIDX net = made("NET", 7);
    ASSERT_TRUE(router_netrouter_set("NET"));
    // A crosspoint on this unit's router and on the network router of another unit.
    for (int i = 0; i < 2; i++) {
        MEMIDX r = i ? net : local;
        MEMIDX a = input(r, "A"), o = output(r, "O1");
        router_lock lock;
        ROUTER_OUTPUT *out = router_output_record(o);
        queue_after(a, out->status.end, &out->status.start, &out->status.end);
    }
    xover_active_status = XAS_INACTIVE;
    decide(TRUE);
    char line[2][160];
    for (int i = 0; i < 2; i++)
        snprintf(line[i], sizeof line[i],
                 "restart %u unit=5 port=2 00000011 00000022 0 0 %u %u 9600,8N1 1", i ? net : local,
                 RM_ENCOREA, RM_ENCOREA);
    EXPECT_EQ(std::vector<std::string>(device_log.begin(), device_log.begin() + 2),
              (std::vector<std::string>{line[0], line[1]}));
    device_log.clear();
    decide(FALSE);
    EXPECT_EQ(
        std::vector<std::string>(device_log.begin() + 1, device_log.begin() + 3),
        (std::vector<std::string>{
            "shutdown " + std::to_string(local) + " port=2 model=" + std::to_string(RM_ENCOREA),
            "shutdown " + std::to_string(net) + " port=2 model=" + std::to_string(RM_ENCOREA)}));
}

// A device task waiting for the unit to be active blocks while it is backup and runs on when it
// becomes active.
TEST_F(Transitions, DeviceTasksWaitWhileBackup) {
    xover_active_status = XAS_ACTIVE;
    decide(FALSE);
    std::atomic<bool> through{false};
    std::thread task([&] {
        cfg_setup_wait();
        through = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(through);
    decide(TRUE);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!through && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(through);
    task.join();
}

// A unit that knows its partner holds its device tasks from the first set-up check until its
// first decision, whichever it is; a partner that goes before any decision releases them.
TEST_F(Transitions, DeviceTasksWaitForTheFirstDecision) {
    auto event_set = [] { return WaitForSingleObject(cfg_setup_wait_ctrl[0], 0) == WAIT_OBJECT_0; };
    made("LOCAL", static_cast<WORD>(my_interface_no));
    for (BOOL selected : {TRUE, FALSE}) {
        SCOPED_TRACE(selected ? "active" : "backup");
        xover_reset(XOM_FAIL_OFF);
        cfg_setup_wait_end(0);
        xover_update(FALSE, FALSE, selected, FALSE, TRUE, TRUE);
        _xover_setup_check(__LINE__);
        EXPECT_FALSE(event_set());
        _xover_setup_check(__LINE__);
        EXPECT_FALSE(event_set());
        // The first decision releases the tasks before its sequence removes their devices.
        xover_device_calls.comm_device_shutdown = [](DEVIDX, PPORT, WORD) -> BOOL {
            EXPECT_TRUE(WaitForSingleObject(cfg_setup_wait_ctrl[0], 0) == WAIT_OBJECT_0);
            return TRUE;
        };
        xover_check_begin();
        EXPECT_EQ(event_set(), selected == TRUE) << "a backup holds the tasks as before";
        record_device_calls();
    }
    xover_reset(XOM_FAIL_OFF);
    cfg_setup_wait_end(0);
    _xover_setup_check(__LINE__);
    ASSERT_FALSE(event_set());
    xover_partner_known = FALSE;
    _xover_setup_check(__LINE__);
    EXPECT_TRUE(event_set());
}

// A takeover's first send, per state of the routers the unit reads, on the placed clock: the
// unit was active, went backup (its devices removed, its crosspoints kept), kept what its
// partner sent meanwhile or not, and is selected again. The status-write drivers are told the
// unit is active once every router has been read by its own reader (a still count for 300 ms) or
// 3 s have passed; a router not read by then is driven from the partner's crosspoints only when
// the partner's link ran until its failure, with a warning naming it; else the displays that
// read it wait until it answers (its count moved and still for 300 ms), and are evaluated again
// then, while a driver that asks per display drives the others. Whenever a display is driven,
// the router it reads has no empty model.
struct TakeoverRow {
    const char *name;
    WORD model;         // the first router's (the second, where there is one, is a SW-P-08)
    bool two_routers;   // a second router, silent until answers_ms
    bool kept;          // the partner's crosspoints arrived while standby
    bool partner_live;  // the partner's link was heard from until its failure
    int read_ms;        // when the first router's reader reads it after the selection; -1 never
    int answers_ms;     // when a router not read by then answers (-1 never)
    int drive_ms;       // when the displays are first driven (a display of the last router)
    int first_ms;       // when a display of the first router alone is, asked per display
    const char *warned; // the router a warning names, or ""
    bool polls = false; // the reader reads the router again at every step once it has read
};

const TakeoverRow takeover_rows[] = {
    {"Read", RM_SWP08E, false, true, true, 200, -1, 500, 500, ""},
    {"ReadNothingKept", RM_SWP08E, false, false, false, 200, -1, 500, 500, ""},
    {"Late", RM_SWP08E, false, true, true, 500, -1, 800, 800, ""},
    {"ReadThenPolled", RM_SWP08E, false, true, true, 200, -1, 500, 500, "", true},
    {"SilentPartnerLive", RM_SWP08E, false, true, true, -1, -1, 3000, 3000, "VID"},
    {"SilentPartnerGone", RM_SWP08E, false, true, false, -1, 6000, 6500, 6500, "VID"},
    {"SilentNothingKept", RM_SWP08E, false, false, true, -1, 6000, 6500, 6500, "VID"},
    {"OneOfTwoSilent", RM_SWP08E, true, true, true, 200, -1, 3000, 3000, "VID2"},
    {"OneOfTwoSilentPartnerGone", RM_SWP08E, true, true, false, 200, 6000, 6500, 3000, "VID2"},
    {"RanWhileStandby", RM_ENCOREA, false, false, false, -1, -1, 0, 0, ""},
};

TEST_F(Transitions, ATakeoverDrivesOnceItsRoutersAreReadAndNeverFromAnEmptyModel) {
    // The routers: VID (and VID2) of this unit, each with output O1; A is the true source.
    struct routed {
        MEMIDX router, input, other, output;
    };
    auto make = [&](const char *name, WORD model) {
        MEMIDX r = router(name);
        EXPECT_TRUE(router_setup(r, 4, 4, model, static_cast<WORD>(my_interface_no), 2, 0x11, 0x22,
                                 FALSE, FALSE, FALSE, TRUE, "9600,8N1"));
        char address[24];
        snprintf(address, sizeof address, "%c20000001100000022",
                 "0123456789ABCDEFGHIJ"[my_interface_no]);
        EXPECT_TRUE(raddr_insert(ht_raddr, address, r));
        return routed{r, input(r, "A"), input(r, "B"), output(r, "O1")};
    };
    auto selected = [](const routed &r) {
        router_lock lock;
        const ROUTER_OUTPUT *o = router_output_record(r.output);
        return o && o->status.start != NULL_QINDEX;
    };
    auto reader_reads = [](const routed &r) {
        router_update3(r.router, r.output, TRUE, FALSE, 1, &r.input);
    };
    int n = 0;
    for (const TakeoverRow &row : takeover_rows) {
        SCOPED_TRACE(row.name);
        // Each row's routers are of a unit of its own: an earlier row's are another unit's.
        my_interface_no = static_cast<WORD>(1 + n);
        std::string suffix = n++ ? std::to_string(n) : "";
        std::vector<routed> routers = {make(("VID" + suffix).c_str(), row.model)};
        if (row.two_routers)
            routers.push_back(make(("VID2" + suffix).c_str(), RM_SWP08E));
        xover_reset(XOM_FAIL_OFF);
        xover_active_status = XAS_ACTIVE;
        // What this unit's readers read while it was active: only one that runs on the standby.
        if (row.model == RM_ENCOREA)
            reader_reads(routers[0]);
        decide(FALSE);
        EXPECT_EQ(selected(routers[0]), row.model == RM_ENCOREA) << "the backup cleared nothing";
        // The partner's crosspoints, as its link brings them; refused from any other unit.
        for (const routed &r : routers) {
            char name[24];
            get_router_name(name, sizeof name, r.router);
            auto record = [&](const char *source) {
                return "DO001"s + name + '\0' + "O1" + '\0' + source + '\0' + '\x03';
            };
            std::string other = record("B"), kept = record("A");
            routput_partner_record(FALSE);
            routput_rx_process(other.data(), static_cast<WORD>(other.size()), FALSE);
            EXPECT_FALSE(router_xpt_selected(r.output, r.other)) << "a unit not the partner's";
            if (row.kept) {
                routput_partner_record(TRUE);
                routput_rx_process(kept.data(), static_cast<WORD>(kept.size()), FALSE);
                routput_partner_record(FALSE);
                EXPECT_TRUE(router_xpt_selected(r.output, r.input)) << "kept while standby";
            }
        }
        partner_heard = row.partner_live;
        forget_output();
        DWORD begun = read_timer_tick();
        bool read = false, answered = false;
        // The readers at their times on the placed clock.
        auto at = [&](DWORD ms) {
            clock_on(ms);
            DWORD since = read_timer_tick() - begun;
            if ((!read || row.polls) && row.read_ms >= 0 &&
                since >= static_cast<DWORD>(row.read_ms)) {
                read = true;
                reader_reads(routers[0]);
            }
            if (!answered && row.answers_ms >= 0 && since >= static_cast<DWORD>(row.answers_ms)) {
                answered = true;
                for (const routed &r : routers)
                    reader_reads(r);
            }
        };
        read_wait_step = at;
        decide(TRUE);
        // Two displays, one reading the first router's output, one the last's (the same router
        // where there is one): a driver that asks per display evaluates both once it is told the
        // unit is active, and again each one it is asked to, then sends those not held.
        struct display {
            SDVIDX device;
            const routed &reads;
            int sent_ms = -1;
            bool asked = false;
        };
        std::vector<display> displays = {{0x10010001, routers.front()},
                                         {0x10010002, routers.back()}};
        auto evaluate = [](const display &d) {
            xover_router_output_read(d.reads.output, d.device, TOOBJ_UMD);
        };
        bool told = false;
        int drove_ms = -1;
        size_t asked = 0;
        // The check passes that follow, every 250 ms.
        for (;;) {
            int since = static_cast<int>(read_timer_tick() - begun);
            if (drove_ms < 0 && xover_local_active2(56, TRUE))
                drove_ms = since;
            if (drove_ms < 0) {
                EXPECT_TRUE(xover_local_active(56)) << "the readers read meanwhile";
            }
            if (!told && xover_displays_active(56)) {
                told = true;
                for (const display &d : displays)
                    evaluate(d);
            }
            for (; asked < device_log.size(); asked++) {
                for (display &d : displays) {
                    char request[32];
                    snprintf(request, sizeof request, "evaluate %u %08x", TOOBJ_UMD, d.device);
                    if (device_log[asked] == request) {
                        evaluate(d);
                        d.asked = true;
                    }
                }
            }
            for (display &d : displays) {
                if (told && d.sent_ms < 0 && !xover_display_held(d.device)) {
                    d.sent_ms = since;
                    EXPECT_TRUE(selected(d.reads)) << "driven from an empty model";
                }
            }
            if ((drove_ms >= 0 && displays[0].sent_ms >= 0 && displays[1].sent_ms >= 0) ||
                since >= 20000)
                break;
            at(250);
            xover_read_hold_check();
        }
        EXPECT_EQ(drove_ms, row.drive_ms);
        EXPECT_EQ(displays[0].sent_ms, row.first_ms);
        EXPECT_EQ(displays[1].sent_ms, row.drive_ms);
        EXPECT_EQ(displays[1].asked, row.answers_ms >= 0) << "a held display evaluated again";
        for (const routed &r : routers)
            EXPECT_TRUE(selected(r)) << "driven from an empty model";
        std::string text = out();
        EXPECT_EQ(count_said("not read"), *row.warned ? 1 : 0) << text;
        forget_output();
        if (*row.warned) {
            EXPECT_NE(text.find("Router "s + row.warned + suffix + " not read"), std::string::npos)
                << text;
        }
        read_wait_step = nullptr;
    }
}

// The set-up check with a partner starts the check task, which decides once the configuration
// is loaded and follows the changeover unit; without the partner the task ends.
TEST_F(Transitions, TheCheckTaskDecidesAndEndsWithThePartner) {
    auto until = [](const std::function<bool()> &done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    };
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    _xover_setup_check(__LINE__);
    exec_task_thread_execute(); // tasks made by the main thread start here
    EXPECT_TRUE(xover_check_task_running());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(xover_decided); // not before the configuration is loaded
    xover_check_activate();
    EXPECT_TRUE(until([] { return xover_decided.load() != FALSE; }));
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    xover_update(FALSE, FALSE, FALSE, FALSE, TRUE, TRUE);
    EXPECT_TRUE(until([] { return xover_active_status == XAS_INACTIVE; }));
    EXPECT_TRUE(until([] { return xover_backup_done.load() != FALSE; }));
    xover_partner_known = FALSE;
    _xover_setup_check(__LINE__);
    EXPECT_TRUE(until([] { return !xover_check_task_running(); }));
    EXPECT_FALSE(xover_report_ready());
}

// Reports that flip while drivers ask and feed their watchdogs from threads of their own: every
// flip is decided in the check task, and the last one holds at the end.
TEST_F(Transitions, FlipsDecidedWhileDriversAsk) {
    auto until = [](const std::function<bool()> &done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    xover_variable_hdlr(SV_XOVER_WATCHDOG, "enable");
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    _xover_setup_check(__LINE__);
    exec_task_thread_execute();
    xover_check_activate();
    ASSERT_TRUE(until([] { return xover_active_status == XAS_ACTIVE; }));
    std::atomic<bool> stop{false};
    std::vector<std::thread> drivers;
    for (int t = 0; t < 3; t++)
        drivers.emplace_back([&, t] {
            DWORD h = xover_watchdog_register(("driver" + std::to_string(t)).c_str());
            while (!stop) {
                xover_local_active2(56, t == 0);
                xover_local_B();
                xover_watchdog_update(h, 6000);
                xover_delay(1000, TRUE);
            }
            xover_watchdog_unregister(h);
        });
    for (int flip = 0; flip < 10; flip++) {
        BOOL selected = flip % 2;
        xover_update(FALSE, FALSE, selected, FALSE, TRUE, TRUE);
        EXPECT_TRUE(until([&] {
            return xover_active_status == (selected ? XAS_ACTIVE : XAS_INACTIVE);
        })) << "flip "
            << flip;
    }
    stop = true;
    for (std::thread &d : drivers)
        d.join();
    EXPECT_EQ(xover_active_status, XAS_ACTIVE);
    EXPECT_EQ(count_said("xover_watchdog timeout"), 0);
    xover_partner_known = FALSE;
    _xover_setup_check(__LINE__);
    EXPECT_TRUE(until([] { return !xover_check_task_running(); }));
}

// ---- Virtual addresses ----

class VirtualAddresses : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        rws_module_init();
        cfg_init();
        xover_surroundings(XOM_FAIL_OFF);
        dir_ = start_runtime() + "/bin";
        mkdir(dir_.c_str(), 0755);
        std::ofstream(dir_ + "/arping") << "#!/bin/sh\necho \"$@\" >> " << dir_ << "/arping.log\n";
        chmod((dir_ + "/arping").c_str(), 0755);
        setenv("PATH", (dir_ + ":" + getenv("PATH")).c_str(), 1);
        netif_hooks.get_ethname = [](int netno, char *name, WORD size) -> int32_t {
            if (netno < 1 || netno > 2)
                return -1;
            snprintf(name, size, "eth%d", netno - 1);
            return netno - 1;
        };
        comtcpip_local_network_info[0][NETINFO_VIPADDRESS] = 0x0a4d0164; // 10.77.1.100
        comtcpip_local_network_info[0][NETINFO_VMASK] = 0xffffff00;
    }
    std::string labels(const char *label) {
        return TestNet::ip_output({"-4", "-o", "addr", "show", "label", label});
    }
    std::string announced() {
        std::ifstream in(dir_ + "/arping.log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_;
};

TEST_F(VirtualAddresses, AliasFollowsTheDecision) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth0", "10.77.1.1/24", "peth0", "10.77.1.2/24"));
    ASSERT_TRUE(net.link("eth1", "10.77.3.1/24", "peth1", "10.77.3.2/24"));
    // eth1 has no virtual address, but an alias left up from before.
    ASSERT_TRUE(TestNet::ip({"-n", net.unit_name(), "addr", "add", "10.77.3.100/24", "dev", "eth1",
                             "label", "eth1:1"}));
    ASSERT_TRUE(net.enter());

    EXPECT_EQ(set_virtual_ip(0xFFFF, TRUE), 0);
    EXPECT_NE(labels("eth0:1").find("10.77.1.100/24"), std::string::npos) << labels("eth0:1");
    EXPECT_EQ(labels("eth1:1"), "");
    EXPECT_EQ(announced(), "-A -c 1 -I eth0 10.77.1.100\n");

    EXPECT_EQ(set_virtual_ip(0xFFFF, FALSE), 0);
    EXPECT_EQ(labels("eth0:1"), "");
    EXPECT_NE(labels("eth0").find("10.77.1.1/24"), std::string::npos);
    // Missing on the way down: reported, nothing else done.
    std::string out = output_of([] { EXPECT_EQ(set_virtual_ip(1, FALSE), 0); });
    EXPECT_NE(out.find(" Virtual IP does not exist "), std::string::npos) << out;
    EXPECT_EQ(out.find("setting down"), std::string::npos);
    EXPECT_EQ(announced(), "-A -c 1 -I eth0 10.77.1.100\n");
}

// An interface name is passed to the announcement as one argument, never read by a shell.
TEST_F(VirtualAddresses, AnInterfaceNameIsNoCommand) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("e;id>pwned", "10.77.1.1/24", "peth0", "10.77.1.2/24"));
    ASSERT_TRUE(net.enter());
    netif_hooks.get_ethname = [](int netno, char *name, WORD size) -> int32_t {
        if (netno != 1)
            return -1;
        snprintf(name, size, "e;id>pwned");
        return 0;
    };
    EXPECT_EQ(set_virtual_ip(1, TRUE), 0);
    EXPECT_EQ(announced(), "-A -c 1 -I e;id>pwned 10.77.1.100\n");
    EXPECT_NE(labels("e;id>pwned:1").find("10.77.1.100/24"), std::string::npos);
}

// With the real iputils arping, one unsolicited ARP reply for the virtual address reaches the
// peer's segment.
TEST_F(VirtualAddresses, TheAnnouncementReachesThePeer) {
    if (system("arping -V >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "iputils arping is not installed";
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth0", "10.77.1.1/24", "peth0", "10.77.1.2/24"));
    const char *listen = R"(
import socket, struct, sys, time
s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0806))
s.bind(("peth0", 0))
s.settimeout(0.5)
print("ready", flush=True)
end = time.time() + 10
while time.time() < end:
    try:
        f = s.recv(128)
    except socket.timeout:
        continue
    op = struct.unpack("!H", f[20:22])[0]
    if op == 2 and socket.inet_ntoa(f[28:32]) == "10.77.1.100":
        print("reply", flush=True)
        break
)";
    int to = -1, from = -1;
    pid_t pid = TestNet::run(net.peer_name(), {"python3", "-c", listen}, &to, &from);
    ASSERT_GT(pid, 0);
    auto line = [&] {
        std::string text;
        char c;
        struct pollfd p = {from, POLLIN, 0};
        while (poll(&p, 1, 15000) == 1 && read(from, &c, 1) == 1 && c != '\n')
            text += c;
        return text;
    };
    ASSERT_EQ(line(), "ready");
    unsetenv("PATH"); // the real tool, from the system's folders
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    ASSERT_TRUE(net.enter());
    EXPECT_EQ(set_virtual_ip(1, TRUE), 0);
    EXPECT_EQ(line(), "reply");
    close(to);
    close(from);
    waitpid(pid, nullptr, 0);
}

} // namespace

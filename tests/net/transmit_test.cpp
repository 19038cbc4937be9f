// The transmit process pass by pass: the unit (in-process, its tick on the test's clock) holds a
// transmit connection to the fake peer unit in a namespace of its own, and the test runs each
// pass itself, so what the fake reads after a pass is what that pass sent. The real router model,
// status devices, variables and update queues feed it.
#include "net/transmit.h"

#include <array>
#include <functional>
#include <optional>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "console/console.h"
#include "console/reports.h"
#include "core/settings.h"
#include "net/changeover/xover.h"
#include "net/link_env.h"
#include "net/net.h"
#include "net/net_env.h"
#include "net/queues.h"
#include "net/receive.h"
#include "net/records.h"
#include "net/txbuffer.h"
#include "router/lists.h"
#include "router/xpt.h"
#include "statdev/statdev_env.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "var/named.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string Z("\0", 1);

class Transmit : public SdvEnv {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.pair("10.77.0.10/24", "10.77.0.2/24"));
        ASSERT_TRUE(net.enter());
        ASSERT_TRUE(peer.ok());
        ASSERT_TRUE(pgm_mem_record_size_register("tcpip_buffer", sizeof(TCPIP_BUFFER)));
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        comm_net_register();
        comm_tcpip_init();
        ASSERT_TRUE(comm_tcpip_setup());
        ROUTER_HOOKS hooks = {};
        hooks.zebnet_xpt_update_request = zebnet_xpt_update_request;
        router_hooks_register(&hooks);
        zebnet_node_table_init();
        cfg_file_startup = FALSE;
        cfgbuf_startup = FALSE;
        ASSERT_EQ(zebnet_local_node_assign(1, own_ip), MAX_ZEB_ID);
        zebnet_local_node = zebnet_node_find(own_ip); // no partner yet: active
        zebnet_backup_xpt_update_enable = TRUE;
        zebnet_config_share = TRUE;
        cfg_transfer_enable = CFGT_NONE;
        cfg_transfer_variable_enable = CFGT_BKP;
        ZEBcona_standin_configuring = FALSE;
        r = router("R");
        o = output(r, "O");
        a = input(r, "A");
        b = input(r, "B");
        attach_driver(r);
        ASSERT_EQ(peer.cmd("listen"), "ok");
    }
    void TearDown() override {
        xover_make(TRUE);
        ZEBcona_standin_configuring = FALSE;
        ZEBcona_standin_online = FALSE;
        SdvEnv::TearDown();
    }

    // The peer with unit ID id (1 is this unit's: the partner) with a running link whose
    // transmit connection the fake reads as "b"; the link has just come up.
    void link_up(WORD id) {
        node = MAX_ZEB_NODE;
        zebnet_node_assign(id, peer_ip, 0);
        node = zebnet_node_find(peer_ip);
        ASSERT_LT(node, MAX_ZEB_NODE);
        zebnet_node_id_set(node, id); // the peer may already be known as the partner
        zebnet_partner_list_refresh();
        xover_partner_refresh();
        WORD socket = ZEBNET_NO_SOCKET;
        ASSERT_EQ(zebnet_socket_setup(peer_ip, 0, &socket), COMERR_OK);
        EnterCriticalSection(&zebnet_node[node].cs);
        zebnet_node[node].txhdlr.socket = socket;
        zebnet_node[node].state = NDS_RUN;
        LeaveCriticalSection(&zebnet_node[node].cs);
        zebnet_transmit_process_restart(node, &hook, &workspace);
    }
    // One pass; what it returned.
    BOOL pass() { return zebnet_transmit_process(node, &hook, &workspace, &period); }
    // Passes until three in a row bring nothing and leave nothing in the transmit buffer (at
    // most 60 passes); the messages the fake got meanwhile.
    std::vector<std::string> passes_until_quiet() {
        std::vector<std::string> got;
        for (int i = 0, empty = 0; i < 60 && empty < 3; i++) {
            pass();
            std::vector<std::string> more = arrived();
            bool buffered = zebnet_node[node].txmsg_put > 0;
            empty = more.empty() && !buffered ? empty + 1 : 0;
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
    // The messages on "b" that have arrived (each with its ETX).
    std::vector<std::string> arrived(int ms = 100) {
        std::vector<std::string> got;
        // The connection is made at the first send.
        if (!accepted && peer.cmd("accept b " + std::to_string(ms)).substr(0, 2) != "ok")
            return got;
        accepted = true;
        for (std::string m; (m = peer.read("b", ms)).size() > 0 && m.back() == '\x03';)
            got.push_back(m);
        return got;
    }
    // The codes (first two characters) of messages, "ZHELLO!" and the like whole.
    static std::vector<std::string> codes(const std::vector<std::string> &messages) {
        std::vector<std::string> out;
        for (const std::string &m : messages)
            out.push_back(m[0] == 'Z' ? m.substr(0, m.size() - 1) : m.substr(0, 2));
        return out;
    }
    void advance(uint64_t ms) {
        clock_ms += ms;
        set_tick(clock_ms);
    }
    // The output switched to one input, as the model tells the unit network.
    void select(MEMIDX in) {
        router_xpt_clear(o, nullptr, 0);
        router_xpt_update(r, o, in, SX_MIXER, SX_ON, FALSE);
        router_hooks.zebnet_xpt_update_request(o);
    }
    void permit() { __atomic_store_n(&zebnet_node[node].cfg_transfer_permitted, TRUE, 0); }

    TestNet net;
    std::optional<FakePeer> fake{std::in_place, net};
    FakePeer &peer = *fake;
    const DWORD own_ip = ip4(10, 77, 0, 10);
    const DWORD peer_ip = ip4(10, 77, 0, 2);
    WORD node = MAX_ZEB_NODE;
    bool accepted = false;
    CFGTFR_HOOK hook = {};
    TX_WORKSPACE workspace = {};
    LONG period = 0;
    uint64_t clock_ms = 1000;
    MEMIDX r = NULL_MEMIDX, o = NULL_MEMIDX, a = NULL_MEMIDX, b = NULL_MEMIDX;
    const std::string do_b = "DO001R"s + Z + "O" + Z + "B" + Z + "\x03";
};

// After link-up the shared output goes once (the crosspoint refresh); then, with nothing else
// to send, one keep-alive step per 4 s: "ZRUNNING", nothing, nothing, "ZCONSOL0", and again.
// Each keep-alive step also sends the next local output (the background refresh). Asked to,
// the refreshes start again.
TEST_F(Transmit, RefreshThenKeepAliveSteps) {
    link_up(3);
    select(b);
    zebnet_xpt_update_execute(node, std::array<char, 256>().data(), 256); // taken: not queued
    EXPECT_EQ(passes_until_quiet(), std::vector<std::string>{do_b});
    std::vector<std::vector<std::string>> steps;
    for (int i = 0; i < 5; i++) {
        advance(3999);
        pass();
        EXPECT_EQ(arrived(100), std::vector<std::string>{}) << i; // not yet a step
        advance(1);
        pass();
        steps.push_back(codes(arrived()));
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(steps,
              (std::vector<V>{{"DO", "ZRUNNING"}, {}, {"DO"}, {"ZCONSOL0"}, {"DO", "ZRUNNING"}}));
    // The refreshes asked for again (a console download ended): the output goes again.
    __atomic_or_fetch(&zebnet_node[node].request_flag, ZRQ_RST, 0);
    EXPECT_EQ(passes_until_quiet(), std::vector<std::string>{do_b});
}

// A hello reply goes before anything queued. Ten changes of one output while the task waits go
// as one "DO" with the final state, sent at once: it overtakes a direct message still waiting
// in the transmit buffer, which goes when a pass finds nothing to do.
TEST_F(Transmit, HelloFirstThenOneCrosspointForManyChanges) {
    link_up(3);
    passes_until_quiet();
    for (int i = 0; i < 9; i++)
        select(i % 2 ? b : a);
    select(b);
    zebnet_dimsg_update_queue(node, "ZKILL\x03", 6);
    __atomic_or_fetch(&zebnet_node[node].request_flag, ZRQ_HLO, 0);
    pass();
    EXPECT_EQ(arrived(), std::vector<std::string>{"ZHELLO!\x03"});
    pass();
    pass();
    EXPECT_EQ(arrived(), std::vector<std::string>{do_b});
    pass();
    EXPECT_EQ(arrived(), std::vector<std::string>{"ZKILL\x03"});
    EXPECT_EQ(zebnet_node[node].xpt_queue_count, 0);
}

// The standby unit sends no crosspoint, signal or status-device refresh and queues no "DO" or
// "SR"; variables, records and direct messages still go, once the peer runs. Status reports go
// only to a peer whose console is online, never to the partner.
TEST_F(Transmit, WhatGoesToWhichPeer) {
    SDVIDX cam = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    cfg_transfer_enable = CFGT_EXP;
    cfg_transfer_variable_enable = CFGT_BKP | CFGT_EXP;
    link_up(3);
    struct Case {
        const char *name;
        BOOL active;
        WORD id;
        BOOL console;
        std::vector<std::string> codes;
    } const cases[] = {
        {"active, console peer", TRUE, 3, TRUE, {"DO", "SR", "DO", "ZX", "VC", "DN", "SR"}},
        {"active, peer", TRUE, 3, FALSE, {"DO", "DO", "ZX", "VC", "DN"}},
        {"active, partner", TRUE, 1, TRUE, {"DO", "DO", "ZX", "VC", "DN"}},
        {"standby", FALSE, 3, TRUE, {"ZX", "VC", "DN"}},
    };
    int round = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xover_make(c.active);
        zebnet_node_id_set(node, c.id);
        zebnet_node[node].console_online = c.console;
        zebnet_transmit_process_restart(node, &hook, &workspace);
        std::vector<std::string> got = passes_until_quiet(); // the refreshes
        permit();
        select(round++ % 2 ? a : b);
        zebnet_sdr_update_request(cam);
        SetVar(NULL_HASH_HDL, "speed", std::to_string(round).c_str(), 0, TOOBJ_NULL);
        zebnet_variable_update_request("speed");
        const std::string dn = "DNR"s + Z + "O" + Z;
        zebnet_cfg_update_request(dn.data(), static_cast<WORD>(dn.size()), MSRC_CONSOLE, nullptr);
        zebnet_dimsg_update_queue(node, "ZX\x03", 3);
        std::vector<std::string> more = passes_until_quiet();
        got.insert(got.end(), more.begin(), more.end());
        std::vector<std::string> got_codes;
        for (const std::string &m : got)
            got_codes.push_back(m.substr(0, 2));
        // The refreshes; then the crosspoint, sent at once, overtakes the buffered direct
        // message, variable, record and status report.
        EXPECT_EQ(got_codes, c.codes);
        for (const std::string &m : got) {
            if (m.substr(0, 2) == "DN") {
                EXPECT_EQ(m, dn + "\x03"); // the record and its ETX
            }
        }
    }
}

// Transfer tests: a partner (this unit's ID 1), transfer to the partner on, this unit the
// active changeover master; the store holds AI, DI, VC, DR, GN, WO and PD records.
class Transfer : public Transmit {
protected:
    void SetUp() override {
        Transmit::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        fileuser_init();
        fileuser_cfg_path_setup(TRUE);
        for (WORD m = 0; m < NUM_MSGTYPE; m++)
            cfg_file_ctrl[m].version = cfg_message_type[m].version;
        cfg_write("ZEB.ID", "AI", "u:7");
        cfg_write("IP.ID", "DI", "u:70a4d0007000000 f:55");
        cfg_write("VC.CFG", "VC", "f:77 u:Speed");
        cfg_write("DR.CFG", "DR", "u:R2");
        cfg_write("GN.CFG", "GN", "u:G1 f:55");
        cfg_write("WO.CFG", "WO", "u:W1 u:W2");
        cfg_write("PD.CFG", "PD", "f:55 u:P1");
        xover_mode = XOM_HOLD;
        xover_master = TRUE;
        cfg_transfer_enable = CFGT_BKP;
        // A pair that shares its address file: the partner takes the DI records.
        zebnet_remote_admin = TRUE;
    }
    void TearDown() override {
        zebnet_remote_admin = FALSE;
        xover_master = FALSE;
        xover_mode = XOM_DISABLE;
        Transmit::TearDown();
    }
    // The records (without "ZXFERD") of one whole transfer after a new link-up.
    std::vector<std::string> one_transfer() {
        zebnet_transmit_process_restart(node, &hook, &workspace);
        permit();
        std::vector<std::string> got = transferred(20000);
        EXPECT_FALSE(got.empty());
        if (!got.empty()) {
            EXPECT_EQ(got.back(), "ZXFERD\x03");
            got.pop_back();
        }
        return got;
    }
    // The messages of the passes that run within ms of the clock, one pass per 500 ms, then
    // until quiet; refreshes and the link's own messages (keep-alives, console status, the
    // "ZNULL" of a long walk) left out.
    std::vector<std::string> transferred(uint64_t ms) {
        std::vector<std::string> got;
        for (uint64_t t = 0; t < ms; t += 500) {
            advance(500);
            pass();
        }
        for (const std::string &m : passes_until_quiet()) {
            std::string code = m.substr(0, 2);
            if (code != "DO" && code != "ZR" && code != "ZC" && code != "ZN")
                got.push_back(m);
        }
        return got;
    }
};

// 20 s after link-up, once the partner runs, the records go in the store's order, at most one
// per 50 ms, then "ZXFERD" after the last one; AI and WO stay. A new link-up sends them again.
TEST_F(Transfer, RecordsInStoreOrderThenDone) {
    link_up(1);
    passes_until_quiet();
    EXPECT_EQ(transferred(25000), std::vector<std::string>{}); // not yet permitted
    zebnet_transmit_process_restart(node, &hook, &workspace);
    passes_until_quiet();
    permit();
    EXPECT_EQ(transferred(19500), std::vector<std::string>{}); // still waiting
    int64_t start = mono_ms();
    const std::vector<std::string> records = {
        "DI70a4d0007000000\x03", "VCSpeed\x03", "DRR2\x03", "GNG1\x03", "PDP1\x03", "ZXFERD\x03"};
    EXPECT_EQ(transferred(500), records);
    EXPECT_GE(mono_ms() - start, 5 * 50);
    EXPECT_TRUE(zebnet_node[node].cfg_transfer_done);
    EXPECT_EQ(transferred(30000), std::vector<std::string>{}); // once per link-up
    zebnet_transmit_process_restart(node, &hook, &workspace);
    permit();
    EXPECT_EQ(transferred(20000), records);
}

// The pair keeps one arguments file, so the transfer leaves out what the partner would refuse:
// without remote administration the address file, the web accounts and the web console's users;
// the changeover's own saved state always. A device's own storage always goes.
TEST_F(Transfer, LeavesOutWhatThePartnerRefuses) {
    cfg_write("NP.ID", "NP", "'u:user_7\\0eve\\0'");
    cfg_write("PI.CFG", "PI", "'u:~WEBCONSOLE\\0~UDef\\0eve\\0' 'u:KLD\\0CAM\\0x\\0'");
    cfg_write("PD.CFG", "PD", "'u:~DUZURED\\0~DUZURED\\0MST\\0' u:P1");
    const std::string Z("\0", 1);
    const std::string di = "DI70a4d0007000000\x03", np = "NPuser_7" + Z + "eve" + Z + "\x03",
                      webconsole = "PI~WEBCONSOLE" + Z + "~UDef" + Z + "eve" + Z + "\x03",
                      device = "PIKLD" + Z + "CAM" + Z + "x" + Z + "\x03";
    struct Case {
        BOOL admin;
        std::vector<std::string> records;
    } cases[] = {
        {FALSE, {"VCSpeed\x03", "DRR2\x03", device, "GNG1\x03", "PDP1\x03"}},
        {TRUE, {di, "VCSpeed\x03", "DRR2\x03", webconsole, device, "GNG1\x03", np, "PDP1\x03"}},
    };
    link_up(1);
    passes_until_quiet();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.admin);
        zebnet_remote_admin = c.admin;
        EXPECT_EQ(one_transfer(), c.records);
    }
}

// Nothing is transferred with the transfer off, to a peer that is no partner, by the standby
// unit, by a unit that is neither master nor has a changeover unit, or during a console
// download; nor before the peer has reported that it runs.
TEST_F(Transfer, NothingWhenNotAllowed) {
    link_up(1);
    struct Case {
        const char *name;
        std::function<void()> set, reset;
    } const cases[] = {
        {"transfer off", [] { cfg_transfer_enable = CFGT_EXP | CFGT_WBC; },
         [] { cfg_transfer_enable = CFGT_BKP; }},
        {"not the partner", [this] { zebnet_node_id_set(node, 3); },
         [this] { zebnet_node_id_set(node, 1); }},
        {"standby", [] { xover_make(FALSE); }, [] { xover_make(TRUE); }},
        {"no master",
         [] {
             xover_master = FALSE;
             XoverPortData1 = 0; // no changeover unit
         },
         [] {
             xover_master = TRUE;
             xover_make(TRUE);
         }},
        {"console download", [] { ZEBcona_standin_configuring = TRUE; },
         [] { ZEBcona_standin_configuring = FALSE; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.set();
        zebnet_transmit_process_restart(node, &hook, &workspace);
        permit();
        EXPECT_EQ(transferred(21000), std::vector<std::string>{});
        c.reset();
    }
    // Allowed again, the transfer begins with the first record.
    std::vector<std::string> got = transferred(100);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().substr(0, 2), "DI");
}

// A failed send resets the link: the transmit connection is closed and the node waits for
// a new link.
TEST_F(Transmit, SendFailureResetsTheLink) {
    link_up(3);
    passes_until_quiet();
    fake.reset();       // the peer unit is gone: the connection cannot be made again
    use_moving_clock(); // the TCP layer's send and connect time-outs run on the tick
    int changes = 0;
    eventually(
        [&] {
            select(changes++ % 2 ? a : b);
            pass();
            return zebnet_node[node].txhdlr.socket == ZEBNET_NO_SOCKET;
        },
        10000);
    EnterCriticalSection(&zebnet_node[node].cs);
    EXPECT_EQ(zebnet_node[node].txhdlr.socket, ZEBNET_NO_SOCKET);
    EXPECT_EQ(zebnet_node[node].state, NDS_RESET);
    LeaveCriticalSection(&zebnet_node[node].cs);
    EXPECT_FALSE(pass()); // no transmit connection
    EXPECT_NE(out().find("removing txsocket"), std::string::npos);
}

// A download on the peer's console that ends sends every shared output again; the console
// coming online by itself does not.
TEST_F(Transmit, EndOfPeersDownloadSendsEverySharedOutputAgain) {
    auto received = [&](std::string message) {
        message += '\x03';
        EXPECT_EQ(
            zebnet_receive_process(node, message.data(), static_cast<WORD>(message.size() - 1)), 1);
    };
    select(b); // before the peer is known: only the refresh after link-up sends it
    link_up(3);
    EXPECT_EQ(passes_until_quiet(), std::vector<std::string>{do_b});
    for (const char *console : {"ZCONSOL1", "ZCONSOL2"}) {
        received(console);
        EXPECT_EQ(passes_until_quiet(), std::vector<std::string>{}) << console;
    }
    received("ZCONSOL1");
    EXPECT_EQ(passes_until_quiet(), std::vector<std::string>{do_b});
}

// A node command from the configuration console goes to every running peer at once, as the
// command variable's "VC"; with the console offline nothing goes.
TEST_F(Transmit, NodeCommandsGoOnlyWhileTheConsoleIsOnline) {
    link_up(3);
    passes_until_quiet();
    zebnet_newfiles();
    EXPECT_TRUE(arrived().empty());
    ZEBcona_standin_online = TRUE;
    struct {
        void (*command)();
        const char *variable, *value;
    } const cases[] = {
        {zebnet_newfiles, "_SYSVAR_ZEB2200_NEWFILES", "delete"},
        {zebnet_reboot, "_SYSVAR_ZEB2200_BOOT", "reboot"},
        {zebnet_ll3, "_SYSVAR_ZEB2200_BOOT", "ll3"},
    };
    for (const auto &c : cases) {
        c.command();
        std::string record = std::string("VC") + c.variable + '\0' + c.value + '\0' + '\x03';
        EXPECT_EQ(arrived(), std::vector<std::string>{record}) << c.value;
    }
}

// The console heard: every peer but this unit gets three console status messages at once.
TEST_F(Transmit, ConsoleHeardMarksEveryPeer) {
    link_up(3);
    zebnet_console_online_detect();
    EXPECT_EQ(zebnet_node[node].console_detected, 3);
    EXPECT_EQ(zebnet_node[zebnet_local_node].console_detected, 0);
    for (int i = 0; i < 3; i++)
        pass(); // the console is offline here: nothing goes, the count runs down
    EXPECT_EQ(zebnet_node[node].console_detected, 0);
}

} // namespace

namespace {

// The whole road through the link's own tasks: a partner (this unit's ID) that reports it runs
// gets the stored configuration 20 s after the link came up, in the store's order, then
// "ZXFERD".
class TransmitLink : public LinkEnv {};

TEST_F(TransmitLink, PartnerGetsTheConfigurationAfterLinkUp) {
    start("10.77.0.10/24", "10.77.0.2/24", nullptr, [] {
        for (WORD m = 0; m < NUM_MSGTYPE; m++)
            cfg_file_ctrl[m].version = cfg_message_type[m].version;
        cfg_write("ZEB.ID", "AI", "u:7");
        cfg_write("IP.ID", "DI", "u:70a4d0007000000 f:55");
        cfg_write("VC.CFG", "VC", "f:77 u:Speed");
        cfg_write("WO.CFG", "WO", "u:W1");
        cfg_write("PD.CFG", "PD", "f:55 u:P1");
        xover_mode = XOM_HOLD;
        xover_master = TRUE;
        cfg_transfer_enable = CFGT_BKP;
        zebnet_remote_admin = TRUE; // a pair that shares its address file
    });
    link_up("1");
    int64_t up = mono_ms();
    ASSERT_EQ(peer.cmd("keepalive a 1000"), "ok");
    peer.send("a", "ZRUNNING" + ETX);
    std::vector<std::string> got;
    int64_t first = 0;
    while (mono_ms() - up < 40000 && (got.empty() || got.back() != "ZXFERD" + ETX)) {
        std::string m = peer.read("b", 5000);
        if (m == "timeout")
            continue;
        ASSERT_NE(m, "closed");
        if (m[0] == 'Z' && m != "ZXFERD" + ETX)
            continue; // the link's own messages
        if (got.empty())
            first = mono_ms();
        got.push_back(m);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"DI70a4d0007000000" + ETX, "VCSpeed" + ETX,
                                             "PDP1" + ETX, "ZXFERD" + ETX}));
    EXPECT_GE(first - up, 19000);
    EXPECT_TRUE(log_has("sending xfer_done"));
}

} // namespace

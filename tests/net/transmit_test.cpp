// The transmit process pass by pass: the unit (in-process, its tick on the test's clock) holds a
// transmit connection to the fake peer unit in a namespace of its own, and the test runs each
// pass itself, so what the fake reads after a pass is what that pass sent. The real router model,
// status devices, variables and update queues feed it.
#include "net/transmit.h"

#include <array>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "console/standins.h"
#include "core/settings.h"
#include "net/link_env.h"
#include "net/net_env.h"
#include "net/queues.h"
#include "net/records.h"
#include "net/standins.h"
#include "net/txbuffer.h"
#include "net/xover.h"
#include "router/lists.h"
#include "router/xpt.h"
#include "statdev/statdev_env.h"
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
        zebnet_local_node = zebnet_node_find(own_ip);
        xover_standin_active = TRUE;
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
        xover_standin_active = TRUE;
        ZEBcona_standin_configuring = FALSE;
        SdvEnv::TearDown();
    }

    // The peer with unit ID id (1 is this unit's: the partner) with a running link whose
    // transmit connection the fake reads as "b"; the link has just come up.
    void link_up(WORD id) {
        node = MAX_ZEB_NODE;
        zebnet_node_assign(id, peer_ip, 0);
        node = zebnet_node_find(peer_ip);
        ASSERT_LT(node, MAX_ZEB_NODE);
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
    // Passes until one sends nothing more (at most 50); the messages the fake got meanwhile.
    std::vector<std::string> passes_until_quiet() {
        std::vector<std::string> got;
        for (int i = 0; i < 50; i++) {
            pass();
            std::vector<std::string> more = arrived();
            if (more.empty() && !(zebnet_node[node].request_flag & (ZRQ_XPT | ZRQ_SIG | ZRQ_SDR)))
                break;
            got.insert(got.end(), more.begin(), more.end());
        }
        return got;
    }
    // The messages on "b" that have arrived (each with its ETX).
    std::vector<std::string> arrived(int ms = 200) {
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
    FakePeer peer{net};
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
// Each keep-alive step also sends the next local output (the background refresh).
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
    EXPECT_EQ(steps, (std::vector<V>{{"DO", "ZRUNNING"}, {}, {"DO"}, {"ZCONSOL0"},
                                     {"DO", "ZRUNNING"}}));
}

// A hello reply goes before anything queued; ten changes of one output while the task waits
// go as one "DO" with the final state, sent at once (not held in the buffer).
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
    pass(); // the direct message waits in the buffer ...
    pass(); // ... until the crosspoint flushes past it? No: the crosspoint goes at once
    std::vector<std::string> got = arrived();
    pass(); // nothing to do: the buffer goes
    std::vector<std::string> later = arrived();
    EXPECT_EQ(got, std::vector<std::string>{do_b});
    EXPECT_EQ(later, std::vector<std::string>{"ZKILL\x03"});
    EXPECT_EQ(zebnet_node[node].xpt_queue_count, 0);
}

} // namespace

// The K2/Alto driver's records and node tasks: gateway, module and frame set-up with their
// refusals, and an Alto module's task against a multiviewer listening on a loopback address of
// its own (port 13000): the <openID> exchange, the heartbeat's background refresh, a silent
// peer taken off line and reconnected, a <nack/>, the standby unit, and removing one of two
// modules.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "log/debugflags.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/listen_peer.h"

using namespace zeb_test;

namespace {

// One Kaleido screen's remote-control port at its own loopback address.
struct KxPeer : ListenPeer {
    explicit KxPeer(const char *address) : ListenPeer(address, 13000) {}
    // One message: the bytes up to its CR.
    std::string message(int ms) { return read_to('\r', false, ms); }
    // Reads messages until one starts with prefix; "" when none came.
    std::string until(const std::string &prefix, int ms) {
        for (int i = 0; i < 50; ++i) {
            std::string m = message(ms);
            if (m.empty() || m.rfind(prefix, 0) == 0)
                return m;
        }
        return "";
    }
};

class Kldk2Task : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(SDRwait_init()); // the off-line refresh evaluates frames
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        xover_make(TRUE);
        kldk2_bind();
        ASSERT_TRUE(kldk2_init());
        kldk2_variable_hdlr(SV_KALEIDO_PARM, "DeviceWaitTime=1000;");
        debug_flag[19] = TRUE; // the task's log lines
    }
    void TearDown() override {
        for (SDVIDX m : modules)
            kldk2net_remove(0, m, TRUE);
        // The debug flags stay as they are: tasks still ending read them, and every test runs
        // in a process of its own.
        usleep(500000);
        SdvEnv::TearDown();
    }
    SDVIDX module(const char *name, DWORD ip) {
        SDVIDX d = make_device(name, name, SD_KOQ_KLDALTONET);
        EXPECT_TRUE(ruvAltoNet_setup(0, ip, 0, 13000, 0, "", RM_KLDALTONET, d, TRUE));
        modules.push_back(d);
        return d;
    }
    SDVIDX frame(const char *name, const char *text) {
        SDVIDX d = make_device(name, name, SD_KOQ_KLDALTOFRM, 0, 1, 0, 0, 40);
        {
            statdev_lockw sd(d);
            strcpy(sd->text[1], text);
        }
        return d;
    }
    // Connects and proves the connection. The node's first frame restarts it once it runs,
    // so a node whose frames came before it connected is proven twice.
    void open(KxPeer &peer, const char *id, bool restarted = true) {
        ASSERT_TRUE(peer.accept_within(8000));
        EXPECT_EQ(peer.message(5000), std::string("<openID>") + id + "</openID>");
        peer.send_text("<ack/>\r\n");
        if (restarted) {
            EXPECT_EQ(peer.message(3000), std::string("<closeID>") + id + "</closeID>");
            ASSERT_TRUE(peer.accept_within(8000));
            EXPECT_EQ(peer.message(5000), std::string("<openID>") + id + "</openID>");
            peer.send_text("<ack/>\r\n");
            EXPECT_NE(out().find("going to TSKS_STARTUP (5)"), std::string::npos);
        }
        for (int i = 0; i < 100 && kldk2_task_state(kldk2_node_number(node_name)) != TSKS_RUNNING;
             ++i)
            usleep(20000);
        ASSERT_EQ(kldk2_task_state(kldk2_node_number(node_name)), TSKS_RUNNING);
    }
    size_t count(const std::string &s) {
        std::string text = out();
        size_t n = 0;
        for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1))
            ++n;
        return n;
    }
    std::vector<SDVIDX> modules;
    const char *node_name = "Studio";
    uint64_t now = 1000;
    void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
};

TEST_F(Kldk2Task, SetupRefusals) {
    SDVIDX g1 = make_device("K2A", "K2A", SD_KOQ_KLDK2NET);
    SDVIDX g2 = make_device("K2B", "K2B", SD_KOQ_KLDK2NET);
    EXPECT_TRUE(kldk2net_setup(0, 0x0A000001, 0, 0, 0, "", RM_KLDK2NET, g1, TRUE));
    EXPECT_TRUE(kldk2net_setup(0, 0x0A000001, 0, 0, 0, "", RM_KLDK2NET, g2, TRUE));
    EXPECT_EQ(kldk2_gateways(), 1); // one address, one entry
    for (DWORD i = 2; i <= 8; ++i) {
        std::string n = "K2G" + std::to_string(i);
        SDVIDX g = make_device(n.c_str(), n.c_str(), SD_KOQ_KLDK2NET);
        EXPECT_TRUE(kldk2net_setup(0, 0x0A000000 + i, 0, 0, 0, "", RM_KLDK2NET, g, TRUE));
    }
    SDVIDX g9 = make_device("K2G9", "K2G9", SD_KOQ_KLDK2NET);
    EXPECT_FALSE(kldk2net_setup(0, 0x0A000009, 0, 0, 0, "", RM_KLDK2NET, g9, TRUE));
    EXPECT_EQ(reports().back(), "WARNING Too many gateways defined");
    // Removing a gateway frees its own entry only.
    EXPECT_TRUE(kldk2net_remove(0, g1, TRUE));
    EXPECT_EQ(kldk2_gateways(), 7);
    EXPECT_TRUE(kldk2net_setup(0, 0x0A000009, 0, 0, 0, "", RM_KLDK2NET, g9, TRUE));

    // 0.0.0.0 would make the port layer listen on 13000.
    SDVIDX zero = make_device("Zero", "Zero", SD_KOQ_KLDALTONET);
    EXPECT_FALSE(ruvAltoNet_setup(0, 0, 0, 13000, 0, "", RM_KLDALTONET, zero, TRUE));
    EXPECT_EQ(reports().back(), "WARNING Invalid IP address - setup ignored");
    EXPECT_EQ(kldk2_node_number("Zero"), MAX_SERVICENODE);

    debug_flag[47] = TRUE; // simulated network: no socket
    SDVIDX m = module("STUDIO1", 0x7F00000B);
    WORD node = kldk2_node_number("STUDIO1");
    EXPECT_EQ(node, 0);
    EXPECT_TRUE(kldk2_node_has_task(node));
    SDVIDX bad = frame("STUDIO1:CAM 1", "x");
    EXPECT_FALSE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, bad, FALSE));
    SDVIDX orphan = frame("NOWHERE::CAM 1", "x");
    EXPECT_FALSE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, orphan, FALSE));
    EXPECT_EQ(reports().back(), "WARNING Service nod not found");
    SDVIDX c1 = frame("STUDIO1::CAM 1", "x");
    SDVIDX c2 = frame("STUDIO1::CAM 2", "x");
    EXPECT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, c1, FALSE));
    EXPECT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, c2, FALSE));
    EXPECT_EQ(statdev_info_get(c1, 5, nullptr), 0);
    EXPECT_EQ(statdev_info_get(c2, 5, nullptr), 1);
    EXPECT_EQ(statdev_info_get(c2, 1, nullptr), node);
    // A removed frame's number is handed out again.
    EXPECT_TRUE(kldk2frm_remove(0, c1, TRUE));
    SDVIDX c3 = frame("STUDIO1::CAM 3", "x");
    EXPECT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, c3, FALSE));
    EXPECT_EQ(statdev_info_get(c3, 5, nullptr), 0);
    // A frame the driver never took (its module not set up, or removed): its removal and its
    // evaluation requests are dropped without a report, however often they come.
    SDVIDX stray = frame("STUDIO1::CAM 9", "x");
    size_t said = reports().size();
    EXPECT_TRUE(kldk2frm_remove(0, stray, TRUE));
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(kldk2_evaluation_request(EXP_STATDEV, node, stray));
    EXPECT_EQ(reports().size(), said);

    // The module's removal ends its node and frees the number.
    EXPECT_TRUE(kldk2net_remove(0, m, TRUE));
    modules.clear();
    for (int i = 0; i < 300 && kldk2_node_has_task(node); ++i)
        usleep(20000);
    EXPECT_FALSE(kldk2_node_has_task(node));
    EXPECT_EQ(kldk2_node_number("STUDIO1"), MAX_SERVICENODE);
    module("STUDIO2", 0x7F00000C);
    EXPECT_EQ(kldk2_node_number("STUDIO2"), node);
}

TEST_F(Kldk2Task, OpenRefreshOfflineAndNack) {
    KxPeer peer("127.0.0.11");
    module("Studio", 0x7F00000B);
    SDVIDX cam = frame("Studio::Cam 1", "Camera 1AC(1)");
    ASSERT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, cam, FALSE));
    open(peer, "127.0.0.11_0_4_0_0");

    // No output for 5000 ms: the heartbeat re-sends the frame, as one transmission.
    advance(5001);
    EXPECT_EQ(peer.message(3000),
              "<setKDynamicText>set address=\"1\" text=\"Camera 1\"</setKDynamicText>");
    EXPECT_EQ(peer.message(100),
              "<setKStatusMessage>set id=\"1\" status=\"ERROR\" message=\"\"</setKStatusMessage>");
    peer.send_text("<ack/>\r\n");
    usleep(300000);

    // Silent for 15000 ms: off line, cause (9), a new connection and a new <openID>.
    advance(15001);
    ASSERT_TRUE(peer.accept_within(8000));
    EXPECT_EQ(peer.message(5000), "<openID>127.0.0.11_0_4_0_0</openID>");
    EXPECT_NE(out().find("offline"), std::string::npos);
    EXPECT_NE(out().find("going to TSKS_STARTUP (9)"), std::string::npos);
    peer.send_text("<ack/>\r\n");
    usleep(500000);

    // A <nack/> while draining restarts the node: cause (7).
    peer.send_text("<nack/>\r\n");
    ASSERT_TRUE(peer.accept_within(8000));
    EXPECT_EQ(peer.message(5000), "<openID>127.0.0.11_0_4_0_0</openID>");
    EXPECT_NE(out().find("going to TSKS_STARTUP (7)"), std::string::npos);
}

TEST_F(Kldk2Task, HeartbeatFormsFollowTxBackground) {
    KxPeer peer("127.0.0.11");
    kldk2_variable_hdlr(SV_KALEIDO_PARM, "TxBackground=off;");
    module("Studio", 0x7F00000B);
    SDVIDX cam = frame("Studio::Cam 1", "Camera 1");
    ASSERT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, cam, FALSE));
    open(peer, "127.0.0.11_0_4_0_0");
    advance(5001);
    EXPECT_EQ(peer.message(3000), "<getKLayoutList/>");
    peer.send_text("<ack/>\r\n");
    usleep(300000);
    // Silent: nothing at all.
    kldk2_variable_hdlr(SV_KALEIDO_PARM, "TxBackground=silent;");
    advance(5001);
    EXPECT_EQ(peer.message(1500), "");
}

TEST_F(Kldk2Task, RefusedOpenIsRetried) {
    KxPeer peer("127.0.0.11");
    module("Studio", 0x7F00000B);
    SDVIDX cam = frame("Studio::Cam 1", "Camera 1");
    ASSERT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, cam, FALSE));
    ASSERT_TRUE(peer.accept_within(8000));
    EXPECT_EQ(peer.message(5000), "<openID>127.0.0.11_0_4_0_0</openID>");
    peer.send_text("<error/>\r\n");
    // Closed with <closeID>, then retried through start-up.
    EXPECT_EQ(peer.message(3000), "<closeID>127.0.0.11_0_4_0_0</closeID>");
    ASSERT_TRUE(peer.accept_within(8000));
    EXPECT_EQ(peer.message(5000), "<openID>127.0.0.11_0_4_0_0</openID>");
    EXPECT_NE(out().find("not validated"), std::string::npos);
    EXPECT_NE(out().find("going to TSKS_STARTUP (2)"), std::string::npos);
}

TEST_F(Kldk2Task, StandbyClosesAndActiveResends) {
    KxPeer peer("127.0.0.11");
    module("Studio", 0x7F00000B);
    SDVIDX cam = frame("Studio::Cam 1", "Camera 1");
    ASSERT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, cam, FALSE));
    open(peer, "127.0.0.11_0_4_0_0");
    xover_make(FALSE);
    EXPECT_EQ(peer.message(3000), "<closeID>127.0.0.11_0_4_0_0</closeID>");
    peer.send_text("<ack/>\r\n");
    advance(5001); // no heartbeat from the standby unit
    EXPECT_EQ(peer.message(1500), "");
    xover_make(TRUE);
    ASSERT_TRUE(peer.accept_within(8000));
    EXPECT_EQ(peer.message(5000), "<openID>127.0.0.11_0_4_0_0</openID>");
    EXPECT_NE(out().find("going to TSKS_STARTUP (1)"), std::string::npos);
}

TEST_F(Kldk2Task, RemovingOneModuleKeepsTheOther) {
    KxPeer a("127.0.0.11"), b("127.0.0.12");
    SDVIDX ma = module("Studio", 0x7F00000B);
    module("Gallery", 0x7F00000C);
    SDVIDX ca = frame("Studio::Cam 1", "Camera 1");
    SDVIDX cb = frame("Gallery::Cam 2", "Camera 2");
    ASSERT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, ca, FALSE));
    ASSERT_TRUE(kldk2frm_setup(0, 0, 0, 0, 0, "", RM_KLDALTOFRM, cb, FALSE));
    open(a, "127.0.0.11_0_4_0_0");
    node_name = "Gallery";
    open(b, "127.0.0.12_0_4_0_0");
    WORD node_a = kldk2_node_number("Studio");
    EXPECT_TRUE(kldk2net_remove(0, ma, TRUE));
    modules.erase(modules.begin());
    for (int i = 0; i < 100 && kldk2_node_has_task(node_a); ++i)
        usleep(20000);
    EXPECT_FALSE(kldk2_node_has_task(node_a));
    // The other module's node goes on: its heartbeat refresh still arrives.
    advance(5001);
    EXPECT_EQ(b.message(3000),
              "<setKDynamicText>set address=\"2\" text=\"Camera 2\"</setKDynamicText>");
    EXPECT_EQ(kldk2_task_state(kldk2_node_number("Gallery")), TSKS_RUNNING);
}

} // namespace

// Panel ports against the fake panel on loopback: connection, detail requests, the heartbeat,
// frames on the wire, the receive watchdog and the resend after it, a frame cut short, the
// services of the other subsystems, a restored login's time-out, and re-making the ports while
// frames flow.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "panels/qem_env.h"

using namespace zeb_test;

namespace {

class QemPort : public QemPortEnv {};

QEM_PORT *port0() {
    return &qem_port_ctrl[0];
}

TEST_F(QemPort, ConnectionHeartbeatAndWatchdog) {
    FakePanel fake(log_path("fake"));
    ASSERT_TRUE(fake.ready());
    ASSERT_EQ(start(fake), 1);
    ASSERT_TRUE(fake.wait_for("accepted", 1, 5000));
    fake.say("status 0");
    ASSERT_TRUE(eventually([] { return online(); }));
    // A panel without details is asked for them.
    EXPECT_TRUE(fake.wait_for("details", 1, 5000));
    fake.say("detail CD:255");
    ASSERT_TRUE(eventually([] {
        qem_lock(0);
        bool d = port0()->button_color_depth[0] == 255;
        qem_unlock(0);
        return d;
    }));

    // One colour message: a frame of 15 bytes whose length field is 13, in full colour.
    size_t at = fake.mark();
    qem_lock(0);
    qem_msg_color(port0(), 0, 4, 0, 0, 0xFF8000);
    qem_send(port0(), 0, TRUE);
    qem_send(port0(), 0, TRUE); // an empty flush sends nothing
    qem_unlock(0);
    ASSERT_TRUE(fake.wait_for("color 4 255 128 0 0", 1, 5000, at));
    EXPECT_EQ(fake.count("rx 0D 00 81", at), 1u);

    // Every 5 s the settings: the filter followed by the panel settings in one frame.
    at = fake.mark();
    advance(5000);
    wake();
    ASSERT_TRUE(fake.wait_for("settings", 1, 5000, at));
    std::string after = fake.seen.substr(at);
    size_t filter = after.find("filter FFFF 00");
    ASSERT_NE(filter, std::string::npos) << after;
    EXPECT_EQ(after.find("\n", filter) + 1, after.find("settings", filter));

    // Silent for 8 s: not connected, details cleared; its next frame makes every cache
    // unknown so that all is sent again.
    qem_lock(0);
    memset(port0()->button_image, 0, sizeof port0()->button_image);
    qem_unlock(0);
    advance(8000);
    wake();
    ASSERT_TRUE(eventually([] { return !online(); }));
    qem_lock(0);
    EXPECT_EQ(port0()->qem_detail[0][9][0], 0);
    EXPECT_EQ(port0()->button_color_depth[0], 0);
    qem_unlock(0);
    // (The unit may have dropped the connection of the offline panel meanwhile and made a new
    // one: the panel speaks until it is heard.)
    ASSERT_TRUE(eventually([&] {
        fake.say("status 0");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return online();
    }));
    qem_lock(0);
    EXPECT_EQ(port0()->button_image[0][0], 0xFF);
    EXPECT_EQ(port0()->button_image[15][255], 0xFF);
    qem_unlock(0);
}

TEST_F(QemPort, AFrameCutShortIsSentAgain) {
    FakePanel fake(log_path("fake"));
    ASSERT_EQ(start(fake), 1);
    ASSERT_TRUE(fake.wait_for("accepted", 1, 5000));
    fake.say("status 0");
    ASSERT_TRUE(eventually([] { return online(); }));
    fake.say("detail IP:127.0.0.1"); // no more detail requests
    ASSERT_TRUE(eventually([] {
        qem_lock(0);
        bool d = port0()->qem_detail[0][0][0] != 0;
        qem_unlock(0);
        return d;
    }));
    // What the caches say was sent; then the panel's end goes away.
    qem_lock(0);
    memset(port0()->button_image, 0, sizeof port0()->button_image);
    memset(port0()->button_color, 0, sizeof port0()->button_color);
    qem_unlock(0);
    fake.say("close");
    ASSERT_TRUE(fake.wait_for("closed", 1, 5000));
    // Frames that do not go out whole leave the panel showing an unknown state: its caches
    // become unknown, so the next pass sends everything again.
    EXPECT_TRUE(eventually([] {
        qem_lock(0);
        qem_msg_color(port0(), 0, 1, 0, 0, 0x00FF00);
        qem_send(port0(), 0, TRUE);
        bool unknown =
            port0()->button_image[0][0] == 0xFF && port0()->button_color[3] == 0xFFFFFFFF;
        qem_unlock(0);
        return unknown;
    }));
}

TEST_F(QemPort, ServicesOfOtherSubsystems) {
    FakePanel fake(log_path("fake"));
    std::string p = std::to_string(fake.port);
    // Ports are numbered over the nodes with panels only.
    std::string text =
        "port=" + p + ",A(ip=127.0.0.1),B(x),C(ip=127.0.0.1),D(ip=127.0.0.1," + "ip=127.0.0.2)";
    ASSERT_EQ(qem_build_and_start(text.c_str(), TRUE), 3);
    ASSERT_TRUE(eventually([] {
        qem_lock(2);
        bool started = qem_port_ctrl[2].sock[1] != QEM_NO_SOCKET;
        qem_unlock(2);
        return started;
    }));
    char name[8];
    EXPECT_EQ(qem_ports_get_name(name, sizeof name, 1), 1);
    EXPECT_STREQ(name, "C");
    memset(name, 'x', sizeof name);
    EXPECT_EQ(qem_ports_get_name(name, 2, 2), 1); // exactly length + 1: nothing copied
    EXPECT_EQ(name[0], 'x');
    EXPECT_EQ(qem_ports_get_name(name, sizeof name, 10), 0);
    // The panels in order, offline ones first; after the last, -1.
    int first = qem_ports_next_device(-1, 0);
    ASSERT_GE(first, 0);
    int seen = 1;
    for (int s = qem_ports_next_device(first, 0); s >= 0; s = qem_ports_next_device(s, 0))
        seen++;
    EXPECT_EQ(seen, 4);
    BYTE status[11];
    ASSERT_EQ(qem_ports_device_status(qem_port_ctrl[2].sock[1], status), 11);
    const BYTE expect[] = {0, 2, 0, 0, 127, BYTE(fake.port), BYTE(fake.port >> 8), 2, 1, 2, 16};
    EXPECT_EQ(memcmp(status, expect, sizeof expect), 0);
    EXPECT_EQ(qem_ports_device_status(9999, status), 0);
    EXPECT_EQ(qem_ports_device_change(0, 1), 4);
    EXPECT_EQ(qem_ports_device_change(0, 0), 4);
    EXPECT_EQ(qem_ports_device_change(0, 0), 0);
}

// A port's only profile opens at once, unless it is locked: then the profile page stays, for
// choosing it to offer the login.
TEST_F(QemPort, AnOnlyProfileThatIsLockedWaitsOnTheProfilePage) {
    struct {
        const char *config;
        int state;
    } cases[] = {{",OPEN(A(x))", PS_RC_DST}, {",access=OPS,LOCKED(A(x))", PS_PF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.config);
        FakePanel fake(log_path("fake"));
        ASSERT_EQ(start(fake, c.config), 1);
        // Asked for its details by the port's passes: its start, which chose the page, is over.
        ASSERT_TRUE(fake.wait_for("accepted", 1, 5000));
        fake.say("status 0");
        ASSERT_TRUE(fake.wait_for("details", 1, 5000)) << fake.seen;
        qem_lock(0);
        int state = port0()->panel_state;
        qem_unlock(0);
        EXPECT_EQ(state, c.state);
        qem_stop_and_release();
    }
}

TEST_F(QemPort, DumpsForTheDebugPagesAndTheConsole) {
    FakePanel fake(log_path("fake"));
    ASSERT_EQ(start(fake, ",PROF(access=OPS,A(x))"), 1);
    ASSERT_TRUE(fake.wait_for("accepted", 1, 5000));
    fake.say("detail SN:QX-77");
    ASSERT_TRUE(eventually([] {
        qem_lock(0);
        bool d = port0()->qem_detail[0][4][0] != 0;
        qem_unlock(0);
        return d;
    }));
    char line[80];
    DWORD colour = 1;
    ASSERT_EQ(qem_dump(4, 0, 0, 4, &colour, line, sizeof line), 1);
    EXPECT_STREQ(line, "SERIAL #: QX-77");
    EXPECT_EQ(colour, 0u);
    EXPECT_EQ(qem_dump(4, 0, 0, 20, &colour, line, sizeof line), 1);
    EXPECT_STREQ(line, "");
    ASSERT_EQ(qem_dump(1, 0, 0, 0, nullptr, line, sizeof line), 1);
    EXPECT_EQ(std::string(line).rfind("mem=103-", 0), 0u) << line;
    EXPECT_EQ(qem_dump(0, 50, 0, 0, nullptr, line, sizeof line), 0);
    EXPECT_EQ(qem_dump(6, 0, 2, 0, &colour, line, sizeof line), 1);
    EXPECT_STREQ(line, " #03");
    std::string out = output_of([] { qem_tree_dump(); });
    EXPECT_NE(out.find("QEM nodes"), std::string::npos) << out;
    std::string a = "   .   .   .A\\ p:" + std::to_string(fake.port) + " OPS 4000/4000";
    EXPECT_NE(out.find(a), std::string::npos) << out;
}

TEST_F(QemPort, ARestoredLoginTimesOut) {
    qem_hooks.restore_state = [](QEM_PORT *lp) { lp->userid = 1234; };
    qem_hooks.user_name = [](int) -> const char * { return "operator"; };
    FakePanel fake(log_path("fake"));
    ASSERT_EQ(start(fake), 1);
    ASSERT_TRUE(eventually([] {
        qem_lock(0);
        bool restored = strcmp(port0()->username[0], "operator") == 0;
        qem_unlock(0);
        return restored;
    }));
    qem_lock(0);
    EXPECT_EQ(port0()->logout_timer.ms, LOGOUT_PERIOD);
    qem_unlock(0);
    advance(LOGOUT_PERIOD + 10);
    wake();
    EXPECT_TRUE(eventually([] {
        qem_lock(0);
        bool out = port0()->userid == -1;
        qem_unlock(0);
        return out;
    }));
}

TEST_F(QemPort, RemadeWhileFramesFlow) {
    FakePanel fake(log_path("fake"));
    std::string p = std::to_string(fake.port);
    std::atomic<bool> stop{false};
    std::thread traffic([&] {
        for (int i = 0; !stop; i++) {
            fake.say(i % 3 ? "knob 1" : "press 2");
            qem_port_update(static_cast<MEMIDX>(i % 2));
            char name[32];
            qem_ports_get_name(name, sizeof name, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (int round = 0; round < 15; round++) {
        std::string text = "dim=" + std::to_string(round + 2) + ",port=" + p + ",P" +
                           std::to_string(round) + "(ip=127.0.0.1,PROF(A,B)),Q(ip=127.0.0.9)";
        qem_stop_and_release();
        ASSERT_EQ(qem_build_and_start(text.c_str(), TRUE), 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 4 * 20));
    }
    EXPECT_TRUE(eventually([] { return online(); }));
    stop = true;
    traffic.join();
}

} // namespace

// The XUN-16 client against a fake chassis on a loopback address (port 10001): heartbeats, the
// frames sent once the chassis answers, every frame sent again after the chassis was silent for
// 5 s, and the set-up's refusals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "writers/multiviewers/xun16_client.h"

using namespace zeb_test;

namespace {

bool wait_until(const std::function<bool()> &done, int ms) {
    for (int i = 0; i < ms / 10; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

// The chassis end: listens, splits what arrives at ETX and answers on request.
struct QrmvFakeChassis {
    int listener = -1;
    int conn = -1;
    // A receive buffer given is the one of the accepted connection: small, a chassis that
    // stops reading closes its window soon.
    explicit QrmvFakeChassis(const char *address, int receive_buffer = 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (receive_buffer > 0)
            setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(QRMV_TCPIP_PORT);
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        listen(listener, 4);
    }
    ~QrmvFakeChassis() {
        if (conn >= 0)
            close(conn);
        close(listener);
    }
    bool accept_within(int ms) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        conn = accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    // One message up to its ETX, NUL shown as '|' and ETX as '$'.
    std::string message(int ms) {
        std::string s;
        char c;
        while (true) {
            pollfd p = {conn, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0 || read(conn, &c, 1) != 1)
                return s;
            s += c == 0 ? '|' : c == 3 ? '$' : c;
            if (c == 3)
                return s;
        }
    }
    void answer() { EXPECT_EQ(write(conn, "06\0\3", 4), 4); }
    // Reads messages until one that is not a heartbeat, answering each.
    std::string next_frame(int ms) {
        for (int i = 0; i < 20; ++i) {
            std::string m = message(ms);
            if (m.empty() || m != "05|HBREQ|$")
                return m;
            answer();
        }
        return "";
    }
};

class QrmvChassis : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        // Frames are evaluated: their expressions are texts.
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(SDRwait_init());
        ASSERT_TRUE(comm_tcpip_setup());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        ASSERT_TRUE(qrmvnet_init());
    }
    void TearDown() override {
        for (SDVIDX d : chassis)
            qrmvnet_remove(0, d, TRUE);
        usleep(400000);
        SdvEnv::TearDown();
    }
    bool warned(const std::string &text) {
        fflush(stdout);
        for (const std::string &r : reports())
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }
    uint64_t tick = 1000;
    void advance(uint64_t ms) {
        tick += ms;
        set_tick(tick);
    }
    std::vector<SDVIDX> chassis;
};

TEST_F(QrmvChassis, FramesGoOutWhileTheChassisAnswers) {
    QrmvFakeChassis fake("127.0.0.31");
    SDVIDX mv = make_device("MV1", "C1", SD_KOQ_QRMVNET);
    chassis.push_back(mv);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F00001F, 0, 0, 0, "", 0, mv, TRUE));
    SDVIDX frame = make_device("MV1::7", "F1", SD_KOQ_QRMVFRM);
    {
        statdev_lockw sd(frame);
        strcpy(sd->text[1], "CAM 1AC(2)");
        sd->size = 60;
    }
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, frame, FALSE));

    // Offline at first: only heartbeats, one per 2 s.
    usleep(300000);
    advance(2001);
    ASSERT_TRUE(fake.accept_within(3000));
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$");
    EXPECT_FALSE(qrmv_chassis_online(0));
    fake.answer();
    const std::string frame_message = "02|0000|SP|binding.Tally07|3|parameter.message|perm=0 "
                                      "value=CAM 1|parameter.tallystate0|perm=0 value=1|"
                                      "parameter.tallystate1|perm=0 value=0|$";
    EXPECT_EQ(fake.next_frame(3000), frame_message);
    EXPECT_TRUE(qrmv_chassis_online(0));

    // Silent for 5 s: offline, every frame queued, sent once when answers come back.
    advance(5001);
    usleep(600000);
    EXPECT_FALSE(qrmv_chassis_online(0));
    advance(2001);
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$");
    fake.answer();
    EXPECT_EQ(fake.next_frame(3000), frame_message);
    usleep(300000);
    advance(2001);
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$"); // once only: the next is a heartbeat
    fake.answer();
}

// A frame whose text changes while its chassis is silent: the changes are sent nothing, and the
// chassis that answers again gets the frame as it is now, not as it was before the silence.
TEST_F(QrmvChassis, AChassisBackFromSilenceGetsEachFrameAsItIsNow) {
    QrmvFakeChassis fake("127.0.0.34");
    SDVIDX mv = make_device("MV4", "C4", SD_KOQ_QRMVNET);
    chassis.push_back(mv);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F000022, 0, 0, 0, "", 0, mv, TRUE));
    SDVIDX frames[2];
    for (int i = 0; i < 2; ++i) {
        frames[i] = make_device(("MV4::" + std::to_string(i + 1)).c_str(),
                                ("F4" + std::to_string(i)).c_str(), SD_KOQ_QRMVFRM);
        statdev_lockw sd(frames[i]);
        strcpy(sd->text[0], "BEFORE"); // the expression: its text
        strcpy(sd->text[1], "BEFORE");
        sd->size = 60;
    }
    for (SDVIDX f : frames)
        ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f, FALSE));
    WORD c = qrmv_chassis_find("MV4");
    usleep(300000);
    advance(2001);
    ASSERT_TRUE(fake.accept_within(3000));
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$");
    fake.answer();
    for (int i = 0; i < 2; ++i)
        EXPECT_NE(fake.next_frame(3000).find("value=BEFORE|"), std::string::npos) << i;

    advance(5001);
    ASSERT_TRUE(wait_until([&] { return !qrmv_chassis_online(c); }, 5000));
    {
        statdev_lockw sd(frames[1]);
        strcpy(sd->text[0], "AFTER");
    }
    ASSERT_TRUE(qrmv_evaluation_request(frames[1]));
    // The request is taken while the chassis is silent: the frame follows its expression.
    EXPECT_TRUE(wait_until(
        [&] {
            char text[STATDEV_TEXT_SIZE] = "";
            statdev_get_text(1, text, sizeof text, frames[1]);
            return strcmp(text, "AFTER") == 0;
        },
        5000));
    advance(2001);
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$"); // nothing else went to the silent chassis
    fake.answer();
    // Both frames again, each with its text of now.
    for (const char *expected : {"binding.Tally01|1|parameter.message|perm=0 value=BEFORE|$",
                                 "binding.Tally02|1|parameter.message|perm=0 value=AFTER|$"}) {
        std::string got = fake.next_frame(3000);
        EXPECT_NE(got.find(expected), std::string::npos) << got;
    }
}

// A chassis that stays connected but reads nothing while its 64 frames change round after
// round: the unit stops writing once a little is left unread, and the chassis that reads again
// gets at most one older message per frame before each frame's latest text.
TEST_F(QrmvChassis, AChassisThatReadsNothingIsNotWrittenItsOutage) {
    QrmvFakeChassis fake("127.0.0.35", 2048);
    records_per_port = 100;
    SDVIDX mv = make_device("MV5", "C5", SD_KOQ_QRMVNET);
    chassis.push_back(mv);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F000023, 0, 0, 0, "", 0, mv, TRUE));
    constexpr int FRAMES = QRMV_MAX_FRAME, ROUNDS = 5;
    std::vector<SDVIDX> frames;
    auto set_round = [&](SDVIDX f, int i, int round) {
        char text[64];
        snprintf(text, sizeof text, "SOURCE %02d OF THE WALL ROUND %d", i, round);
        statdev_lockw sd(f);
        strcpy(sd->text[0], text);
        if (round == 0)
            strcpy(sd->text[1], text);
    };
    for (int i = 0; i < FRAMES; ++i) {
        SDVIDX f = make_device(("MV5::" + std::to_string(i + 1)).c_str(),
                               ("F5" + std::to_string(i)).c_str(), SD_KOQ_QRMVFRM);
        {
            statdev_lockw sd(f);
            sd->size = 60;
        }
        set_round(f, i, 0);
        ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f, FALSE));
        frames.push_back(f);
    }
    WORD c = qrmv_chassis_find("MV5");
    usleep(300000);
    advance(2001);
    ASSERT_TRUE(fake.accept_within(3000));
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$");
    fake.answer();
    for (int i = 0; i < FRAMES; ++i)
        ASSERT_NE(fake.next_frame(3000).find(" ROUND 0|"), std::string::npos) << i;
    ASSERT_TRUE(qrmv_chassis_online(c));

    // The chassis reads nothing; the clock is held, so it stays online and no heartbeat goes.
    // Each round is evaluated whole before the next comes.
    for (int round = 1; round <= ROUNDS; ++round) {
        for (int i = 0; i < FRAMES; ++i) {
            set_round(frames[i], i, round);
            ASSERT_TRUE(qrmv_evaluation_request(frames[i]));
        }
        char shown[64];
        snprintf(shown, sizeof shown, " ROUND %d", round);
        ASSERT_TRUE(wait_until(
            [&] {
                for (SDVIDX f : frames) {
                    char text[STATDEV_TEXT_SIZE] = "";
                    statdev_get_text(1, text, sizeof text, f);
                    if (strstr(text, shown) == nullptr)
                        return false;
                }
                return true;
            },
            20000))
            << "round " << round;
    }

    // It reads again: what waited, then every frame's latest text.
    std::map<int, std::vector<int>> rounds; // frame: the rounds it was shown, in order
    size_t latest = 0;
    for (int n = 0; n < 20 * FRAMES && latest < FRAMES; ++n) {
        std::string m = fake.message(5000);
        ASSERT_FALSE(m.empty()) << "frames with their latest text: " << latest;
        int frame = 0, round = 0;
        const char *at = strstr(m.c_str(), "value=SOURCE ");
        if (at == nullptr ||
            sscanf(at, "value=SOURCE %d OF THE WALL ROUND %d", &frame, &round) != 2)
            continue;
        rounds[frame].push_back(round);
        if (round == ROUNDS)
            ++latest;
    }
    EXPECT_EQ(latest, static_cast<size_t>(FRAMES));
    for (const auto &[frame, shown] : rounds) {
        EXPECT_EQ(shown.back(), ROUNDS) << "frame " << frame;
        EXPECT_LE(shown.size(), 2u) << "frame " << frame;
    }
}

// A chassis deleted and made again at once, before its task has ended (records in a burst):
// the new chassis is one of its own, its frame bound to it stays bound when the old task ends.
TEST_F(QrmvChassis, AChassisMadeAgainBeforeItsTaskEndedKeepsItsFrame) {
    SDVIDX old_mv = make_device("MV1", "C1", SD_KOQ_QRMVNET);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F00003A, 0, 0, 0, "", 0, old_mv, TRUE));
    SDVIDX frame = make_device("MV1::7", "F1", SD_KOQ_QRMVFRM);
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, frame, FALSE));
    WORD old_c = qrmv_chassis_find("MV1");
    ASSERT_LT(old_c, QRMV_MAX_CHASSIS);

    ASSERT_TRUE(qrmvnet_remove(0, old_mv, TRUE));
    // Its name and frames are let go at once.
    EXPECT_EQ(qrmv_chassis_find("MV1"), QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(frame, QRMVINFO_CHASSIS, nullptr), QRMV_MAX_CHASSIS);
    SDVIDX mv = make_device("MV1", "C2", SD_KOQ_QRMVNET);
    chassis.push_back(mv);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F00003A, 0, 0, 0, "", 0, mv, TRUE));
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, frame, FALSE));
    WORD c = qrmv_chassis_find("MV1");
    EXPECT_NE(c, old_c);
    // The old task ends; the new chassis keeps its name, device and frame.
    usleep(500000);
    EXPECT_EQ(qrmv_chassis_find("MV1"), c);
    EXPECT_EQ(statdev_info_get(mv, QRMVINFO_CHASSIS, nullptr), c);
    EXPECT_EQ(statdev_info_get(frame, QRMVINFO_CHASSIS, nullptr), c);
    EXPECT_EQ(qrmv_frames_bound(c), 1);
}

TEST_F(QrmvChassis, SetUpRefusals) {
    SDVIDX orphan = make_device("NOPE::1", "F0", SD_KOQ_QRMVFRM);
    EXPECT_FALSE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, orphan, FALSE));
    EXPECT_TRUE(warned("Chassis not found for frame"));
    // A failed set-up leaves the device unbound, so its requests reach no frame.
    EXPECT_EQ(statdev_info_get(orphan, QRMVINFO_CHASSIS, nullptr), QRMV_MAX_CHASSIS);
    EXPECT_EQ(statdev_info_get(orphan, QRMVINFO_FRAME, nullptr), QRMV_MAX_FRAME);

    SDVIDX zero = make_device("MVZ", "C0", SD_KOQ_QRMVNET);
    EXPECT_FALSE(qrmvnet_setup(0, 0, 0, 0, 0, "", 0, zero, TRUE));
    EXPECT_TRUE(warned("Invalid IP address - setup ignored"));
    SDVIDX long_name = make_device("CHASSIS_NAME_18CHR", "CL", SD_KOQ_QRMVNET);
    EXPECT_FALSE(qrmvnet_setup(0, 0x7F000030, 0, 0, 0, "", 0, long_name, TRUE));

    for (int i = 0; i < QRMV_MAX_CHASSIS; ++i) {
        std::string name = "MV" + std::to_string(i);
        SDVIDX d = make_device(name.c_str(), ("K" + std::to_string(i)).c_str(), SD_KOQ_QRMVNET);
        ASSERT_TRUE(qrmvnet_setup(0, 0x7F000040 + i, 0, 0, 0, "", 0, d, TRUE)) << i;
        chassis.push_back(d);
    }
    SDVIDX extra = make_device("MV16", "K16", SD_KOQ_QRMVNET);
    EXPECT_FALSE(qrmvnet_setup(0, 0x7F000060, 0, 0, 0, "", 0, extra, TRUE));
    EXPECT_TRUE(warned("Too many multiviewers defined"));
}

} // namespace

namespace {

// Frames are removed and set up again while the chassis task heartbeats and sends frames to a
// fake that answers everything; afterwards every frame number is free again.
TEST_F(QrmvChassis, FramesChurnWhileTrafficFlows) {
    QrmvFakeChassis fake("127.0.0.32");
    SDVIDX mv = make_device("MV2", "C2", SD_KOQ_QRMVNET);
    chassis.push_back(mv);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F000020, 0, 0, 0, "", 0, mv, TRUE));
    WORD c = qrmv_chassis_find("MV2");
    ASSERT_LT(c, QRMV_MAX_CHASSIS);
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::thread peer([&] {
        uint64_t at = 1000;
        while (!stop) {
            at += 2001;
            set_tick(at);
            if (fake.conn < 0 && !fake.accept_within(50))
                continue;
            std::string m = fake.message(50);
            if (m.empty())
                continue;
            if (m.rfind("02|", 0) == 0)
                frames++;
            fake.answer();
        }
    });
    SDVIDX f[8];
    for (int i = 0; i < 8; ++i) {
        f[i] = make_device(("MV2::" + std::to_string(i + 1)).c_str(),
                           ("G" + std::to_string(i)).c_str(), SD_KOQ_QRMVFRM);
        statdev_lockw sd(f[i]);
        strcpy(sd->text[1], "CAM AC(1)");
        sd->size = 60;
    }
    // A failed check below must not leave the peer running into the fixture's tear-down.
    struct Join {
        std::atomic<bool> &stop;
        std::thread &peer;
        ~Join() {
            stop = true;
            if (peer.joinable())
                peer.join();
        }
    } join{stop, peer};
    // Paced rounds while frames go out, then a burst faster than the chassis task runs: the
    // burst sets up more frames in all than the chassis has slots.
    for (int round = 0; round < 30 + 2 * QRMV_MAX_FRAME / 8; ++round) {
        for (SDVIDX d : f)
            ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, d, FALSE)) << "round " << round;
        if (round < 30)
            usleep(20000);
        for (SDVIDX d : f)
            ASSERT_TRUE(qrmvfrm_remove(0, d, FALSE));
    }
    EXPECT_EQ(qrmv_frames_bound(c), 0);
    stop = true;
    peer.join();
    EXPECT_GT(frames.load(), 0);
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, f[i], FALSE));
        EXPECT_EQ(statdev_info_get(f[i], QRMVINFO_FRAME, nullptr), i);
    }
}

} // namespace

namespace {

// The chassis drops its connection (a reset) just before a frame goes out: the frame is not
// lost but arrives once the chassis accepts the unit again.
TEST_F(QrmvChassis, FrameLostToAResetGoesOutAfterTheReconnect) {
    QrmvFakeChassis fake("127.0.0.33");
    SDVIDX mv = make_device("MV3", "C3", SD_KOQ_QRMVNET);
    chassis.push_back(mv);
    ASSERT_TRUE(qrmvnet_setup(0, 0x7F000021, 0, 0, 0, "", 0, mv, TRUE));
    usleep(300000);
    advance(2001);
    ASSERT_TRUE(fake.accept_within(3000));
    EXPECT_EQ(fake.message(3000), "05|HBREQ|$");
    fake.answer();
    for (int i = 0; i < 40 && !qrmv_chassis_online(qrmv_chassis_find("MV3")); ++i)
        usleep(25000);
    ASSERT_TRUE(qrmv_chassis_online(qrmv_chassis_find("MV3")));
    // A reset from the chassis, then a new frame while the unit still counts it online.
    linger l = {1, 0};
    setsockopt(fake.conn, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fake.conn);
    fake.conn = -1;
    SDVIDX frame = make_device("MV3::CAM", "F3", SD_KOQ_QRMVFRM);
    {
        statdev_lockw sd(frame);
        strcpy(sd->text[1], "LATE");
        sd->size = 60;
    }
    ASSERT_TRUE(qrmvfrm_setup(0, 0, 0, 0, 0, "", 0, frame, FALSE));
    std::string got;
    for (int i = 0; i < 10 && got.find("value=LATE") == std::string::npos; ++i) {
        advance(2001);
        if (fake.conn < 0 && !fake.accept_within(1000))
            continue;
        std::string m = fake.message(1000);
        if (!m.empty()) {
            got += m;
            fake.answer();
        }
    }
    EXPECT_NE(got.find("02|0000|SP|frame.CAM|1|parameter.message|perm=0 value=LATE|$"),
              std::string::npos)
        << got;
}

} // namespace

// The KMX driver: node names from screen names, screens grouped into one node, UMD frames with
// their refusals, and a node of two screens against two multiviewers on loopback addresses of
// their own (port 13000): both connections proven, a UMD on both, one screen removed while the
// other keeps its node; a silent screen holds up none beside it, and one that reads nothing is
// written no more than a backlog.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/kaleido/xml/kldkmx.h"
#include "writers/kaleido/xml/kldkmx_node.h"
#include "writers/kaleido/xml/kldxml.h"
#include "writers/listen_peer.h"
#include "writers/porttask.h"

using namespace zeb_test;

namespace {

// A screen that answers every message (with proofs_only, only <openID>) with <ack/> on its own
// thread and keeps what it read, one message a line. Its answers can be held back, each
// answer_delay_ms and in order, as a slow screen gives them (-1: none is given).
struct AutoPeer {
    int listener = -1;
    bool proofs_only;
    int answer_delay_ms;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::string seen;
    std::thread thread;
    explicit AutoPeer(const char *address, bool proofs_only = false, int answer_delay_ms = 0)
        : proofs_only(proofs_only), answer_delay_ms(answer_delay_ms) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(13000);
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << address;
        listen(listener, 8);
        thread = std::thread([this] { run(); });
    }
    ~AutoPeer() {
        stop = true;
        thread.join();
        close(listener);
    }
    void run() {
        std::vector<int> conns;
        // Answers held back: when each is due, and its connection.
        std::vector<std::pair<std::chrono::steady_clock::time_point, int>> held;
        while (!stop) {
            auto now = std::chrono::steady_clock::now();
            for (auto h = held.begin(); h != held.end();)
                if (h->first <= now) {
                    (void)!send(h->second, "<ack/>\r\n", 8, MSG_NOSIGNAL);
                    h = held.erase(h);
                } else {
                    ++h;
                }
            std::vector<pollfd> p = {{listener, POLLIN, 0}};
            for (int c : conns)
                p.push_back({c, POLLIN, 0});
            if (poll(p.data(), p.size(), 20) <= 0)
                continue;
            if (p[0].revents & POLLIN)
                conns.push_back(accept(listener, nullptr, nullptr));
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buffer[4096];
                ssize_t n = read(p[i].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    std::erase_if(held, [&](const auto &h) { return h.second == p[i].fd; });
                    close(p[i].fd);
                    conns[i - 1] = -1;
                    continue;
                }
                std::lock_guard<std::mutex> lock(mutex);
                for (ssize_t k = 0; k < n; ++k) {
                    if (buffer[k] != '\r') {
                        seen += buffer[k];
                        continue;
                    }
                    size_t start = seen.rfind('\n');
                    start = start == std::string::npos ? 0 : start + 1;
                    bool proof = seen.compare(start, 8, "<openID>") == 0;
                    seen += '\n';
                    if (answer_delay_ms < 0 || (proofs_only && !proof))
                        continue;
                    if (answer_delay_ms > 0)
                        held.push_back({std::chrono::steady_clock::now() +
                                            std::chrono::milliseconds(answer_delay_ms),
                                        p[i].fd});
                    else
                        (void)!send(p[i].fd, "<ack/>\r\n", 8, MSG_NOSIGNAL); // no SIGPIPE if closed
                }
            }
            std::erase(conns, -1);
        }
        for (int c : conns)
            close(c);
    }
    std::string text() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    bool has(const std::string &line, size_t from = 0) {
        return text().find(line + "\n", from) != std::string::npos;
    }
    bool wait_for(const std::string &line, int ms, size_t from = 0) {
        for (int i = 0; i < ms / 10; ++i) {
            if (has(line, from))
                return true;
            usleep(10000);
        }
        return has(line, from);
    }
};

const std::string CAM3_TEXT =
    "<setKDynamicText>set address=\"3\" text=\"Camera 3\"</setKDynamicText>";

// One screen the test answers by hand, message by message.
struct KmxScreen : ListenPeer {
    explicit KmxScreen(const char *address) : ListenPeer(address, 13000) {}
    // One message: the bytes up to its CR; "" when none came within ms.
    std::string message(int ms) { return read_to('\r', false, ms); }
};

TEST(KldKmxNames, NodeNameOfScreenName) {
    struct {
        const char *screen;
        const char *node; // nullptr: no node
    } rows[] = {{"KMX1-2", "KMX1"}, {"KMX1_2", "KMX1"}, {"STUDIO.A.3", "STUDIO.A"},
                {"MV12", "MV12"},   {"MV 2", "MV 2"},   {"MV-", "MV"},
                {"-4", nullptr},    {"1234", nullptr}};
    for (const auto &r : rows) {
        char node[KMX_NAME_SIZE];
        BOOL ok = kldkmx_node_name(r.screen, node, sizeof node);
        EXPECT_EQ(ok != FALSE, r.node != nullptr) << r.screen;
        if (r.node != nullptr) {
            EXPECT_STREQ(node, r.node) << r.screen;
        }
    }
}

class KldKmx : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(SDRwait_init());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        xover_make(TRUE);
        kldk2_bind();
        ASSERT_TRUE(kldkmxnet_init());
        debug_flag[19] = TRUE;
    }
    void TearDown() override {
        for (SDVIDX s : screens)
            kldkmxnet_remove(0, s, TRUE);
        // The debug flags stay as they are: tasks still ending read them, and every test runs
        // in a process of its own.
        usleep(500000);
        SdvEnv::TearDown();
    }
    SDVIDX screen(const char *name, DWORD ip) {
        SDVIDX d = make_device(name, name, SD_KOQ_KLDKMXNET);
        EXPECT_TRUE(kldkmxnet_setup(0, ip, 0, 13000, 0, "", RM_KLDKMXNET, d, TRUE));
        screens.push_back(d);
        return d;
    }
    SDVIDX umd(const char *name, const char *text) {
        SDVIDX d = make_device(name, name, SD_KOQ_KLDKMXFRM, 0, 1, 0, 0, 40);
        statdev_lockw sd(d);
        strcpy(sd->text[0], text); // its expression: the text itself
        strcpy(sd->text[1], text);
        return d;
    }
    BOOL umd_setup(SDVIDX d) { return kldkmxfrm_setup(0, 0, 0, 0, 0, "", RM_KLDKMXFRM, d, FALSE); }
    bool log_has(const char *line) { return out().find(line) != std::string::npos; }
    size_t log_count(const char *line) {
        std::string text = out();
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            ++n;
        return n;
    }
    bool wait_log(const char *line, int ms) {
        for (int i = 0; i < ms / 20 && !log_has(line); ++i)
            usleep(20000);
        return log_has(line);
    }
    // A node of one screen with one UMD, proven twice: the first frame restarts it once it runs.
    void run_one_screen(KmxScreen &peer) {
        screen("KMX1-1", 0x7F00000B);
        cam = umd("KMX1::CAM3", "Camera 3");
        ASSERT_TRUE(umd_setup(cam));
        node = kldkmx_node_number("KMX1");
        ASSERT_NO_FATAL_FAILURE(prove_twice(peer, {CAM3_TEXT}));
        for (int i = 0; i < 500 && kldkmx_task_state(node) != TSKS_RUNNING; ++i)
            usleep(20000);
        ASSERT_EQ(kldkmx_task_state(node), TSKS_RUNNING);
    }
    void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
    // The node's first proof, ended by the restart its first frame asks for, and the second:
    // each proof is followed at once by the texts, with the clock held.
    void prove_twice(KmxScreen &peer, const std::vector<std::string> &texts) {
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(peer.accept_within(10000));
            ASSERT_EQ(peer.message(10000), "<openID>127.0.0.11_0_4_0_0</openID>");
            peer.send_text("<ack/>\r\n");
            for (const std::string &text : texts)
                ASSERT_EQ(peer.message(10000), text) << "proof " << round;
            if (round == 0) {
                ASSERT_EQ(peer.message(10000), "<closeID>127.0.0.11_0_4_0_0</closeID>");
            }
        }
    }
    std::vector<SDVIDX> screens;
    SDVIDX cam = NULL_SDVIDX;
    WORD node = KMX_MAX_SERVICENODE;
    uint64_t now = 1000;
};

TEST_F(KldKmx, ScreensMakeNodesAndFramesAreRefusedOrReused) {
    debug_flag[47] = TRUE; // no sockets
    SDVIDX early = umd("KMX1::CAM3", "x");
    EXPECT_FALSE(umd_setup(early)); // no screen of KMX1 yet
    screen("KMX1-1", 0x7F00000B);
    screen("KMX1-2", 0x7F00000C);
    screen("KMX2", 0x7F00000D);
    WORD node = kldkmx_node_number("KMX1");
    EXPECT_EQ(node, 0);
    EXPECT_EQ(kldkmx_screens(node), 2);
    EXPECT_EQ(kldkmx_node_number("KMX2"), 1);
    EXPECT_TRUE(umd_setup(early));
    EXPECT_EQ(statdev_info_get(early, 5, nullptr), 0);
    SDVIDX cam4 = umd("KMX1::CAM4", "x");
    EXPECT_TRUE(umd_setup(cam4));
    EXPECT_EQ(statdev_info_get(cam4, 5, nullptr), 1);
    SDVIDX again = umd("KMX1::CAM3 ", "x"); // another name: accepted
    EXPECT_TRUE(umd_setup(again));
    EXPECT_TRUE(kldkmxfrm_remove(0, early, TRUE));
    // Screen set-ups refused.
    SDVIDX zero = make_device("KMX3-1", "KMX3-1", SD_KOQ_KLDKMXNET);
    EXPECT_FALSE(kldkmxnet_setup(0, 0, 0, 13000, 0, "", RM_KLDKMXNET, zero, TRUE));
    EXPECT_EQ(reports().back(), "WARNING Invalid IP address - setup ignored");
    // Removing one screen of KMX1 keeps the node, and KMX2 is untouched.
    EXPECT_TRUE(kldkmxnet_remove(0, screens[0], TRUE));
    usleep(200000);
    EXPECT_EQ(kldkmx_node_number("KMX1"), node);
    EXPECT_TRUE(kldkmx_node_has_task(kldkmx_node_number("KMX2")));
}

TEST_F(KldKmx, DuplicateFrameNameRefusedAndFreedNumberReused) {
    debug_flag[47] = TRUE;
    screen("KMX1-1", 0x7F00000B);
    SDVIDX a = umd("KMX1::CAM3", "x");
    EXPECT_TRUE(umd_setup(a));
    SDVIDX b = umd("KMX1::CAM3", "y"); // a second device of the same name is its own record
    EXPECT_FALSE(umd_setup(b));
    EXPECT_EQ(reports().back(), "WARNING "); // a warning without text
    EXPECT_TRUE(kldkmxfrm_remove(0, a, TRUE));
    EXPECT_TRUE(umd_setup(b));
    EXPECT_EQ(statdev_info_get(b, 5, nullptr), 0);
}

TEST_F(KldKmx, TwoScreensOneNodeAndOneRemoved) {
    // The screens answer on their own, whatever order the node proves them in.
    AutoPeer p1("127.0.0.11"), p2("127.0.0.12");
    screen("KMX1-1", 0x7F00000B);
    screen("KMX1-2", 0x7F00000C);
    SDVIDX cam = umd("KMX1::CAM3", "Camera 3");
    ASSERT_TRUE(umd_setup(cam));
    WORD node = kldkmx_node_number("KMX1");
    for (int i = 0; i < 500 && !(kldkmx_task_state(node) == TSKS_RUNNING &&
                                 p1.has("<openID>127.0.0.11_0_4_0_0</openID>") &&
                                 p2.has("<openID>127.0.0.12_0_4_0_0</openID>"));
         ++i)
        usleep(20000);
    ASSERT_EQ(kldkmx_task_state(node), TSKS_RUNNING);
    usleep(1500000); // any restart the set-ups asked for is over
    ASSERT_EQ(kldkmx_task_state(node), TSKS_RUNNING);
    // Each screen had the text once proven; the heartbeat's refresh reaches both again.
    EXPECT_TRUE(p1.wait_for(CAM3_TEXT, 5000)) << p1.text();
    EXPECT_TRUE(p2.wait_for(CAM3_TEXT, 5000)) << p2.text();
    size_t mark1 = p1.text().size(), mark2 = p2.text().size();
    set_tick(1000 + 5001);
    EXPECT_TRUE(p1.wait_for(CAM3_TEXT, 3000, mark1)) << p1.text();
    EXPECT_TRUE(p2.wait_for(CAM3_TEXT, 3000, mark2)) << p2.text();

    // The first screen goes: the node starts over with the second one alone.
    size_t mark = p2.text().size();
    EXPECT_TRUE(kldkmxnet_remove(0, screens[0], TRUE));
    screens.erase(screens.begin());
    EXPECT_TRUE(p2.wait_for("<openID>127.0.0.12_0_4_0_0</openID>", 5000, mark)) << p2.text();
    EXPECT_EQ(kldkmx_screens(node), 1);
    EXPECT_EQ(kldkmx_node_number("KMX1"), node);
}

// A screen just proven is given every UMD's text at once, with the clock held: no heartbeat
// brings them one by one.
TEST_F(KldKmx, AProvenScreenGetsEveryTextAtOnce) {
    KmxScreen peer("127.0.0.11");
    screen("KMX1-1", 0x7F00000B);
    ASSERT_TRUE(umd_setup(umd("KMX1::CAM3", "Camera 3")));
    ASSERT_TRUE(umd_setup(umd("KMX1::CAM4", "Camera 4")));
    ASSERT_NO_FATAL_FAILURE(prove_twice(
        peer,
        {CAM3_TEXT, "<setKDynamicText>set address=\"4\" text=\"Camera 4\"</setKDynamicText>"}));
}

// The replies to a text are collected 500 ms after it, and the drain waits meanwhile: a <nack/>
// that arrives while the collection is pending is read by it, not taken for a refusal. Once the
// collection is done the drain reads again, and a <nack/> then starts the node over.
TEST_F(KldKmx, RepliesToATextAreCollectedHalfASecondLater) {
    KmxScreen peer("127.0.0.11");
    run_one_screen(peer);
    debug_output_verbosity |= 0x20;
    {
        statdev_lockw sd(cam);
        strcpy(sd->text[0], "Camera 3 LIVE");
    }
    ASSERT_TRUE(kldkmx_evaluation_request(EXP_STATDEV, node, cam));
    EXPECT_EQ(peer.message(5000),
              "<setKDynamicText>set address=\"3\" text=\"Camera 3 LIVE\"</setKDynamicText>");
    ASSERT_TRUE(wait_log("ackrxtmr updated", 5000));
    peer.send_text("<nack/>\r\n");
    advance(499);
    usleep(1000000); // passes of the task while the collection is pending
    EXPECT_FALSE(log_has("going to TSKS_STARTUP (7)"));
    advance(1);
    usleep(1000000);
    EXPECT_FALSE(log_has("going to TSKS_STARTUP (7)"));
    EXPECT_EQ(kldkmx_task_state(node), TSKS_RUNNING);
    // Nothing pending: the drain reads the screen's <nack/>.
    peer.send_text("<nack/>\r\n");
    EXPECT_TRUE(wait_log("going to TSKS_STARTUP (7)", 10000));
    debug_output_verbosity &= ~0x20;
}

// A screen that gives no answer to the heartbeat's refresh within the acknowledgement wait is
// given up; when it speaks again it is told <closeID> and proven again with <openID> on the
// same connection, and the node runs on.
TEST_F(KldKmx, AGivenUpScreenThatSpeaksAgainIsProvenAgain) {
    KmxScreen peer("127.0.0.11");
    run_one_screen(peer);
    advance(5001);
    EXPECT_EQ(peer.message(5000), CAM3_TEXT);
    // The acknowledgement wait runs on the node's clock; when it runs out, the next heartbeat
    // is due too, and its refresh goes out before the screen is given up.
    advance(5000);
    EXPECT_EQ(peer.message(5000), CAM3_TEXT);
    ASSERT_TRUE(wait_log("given up", 20000));
    // The text changes while the screen is given up: the screen proven again shows it at once.
    {
        statdev_lockw sd(cam);
        strcpy(sd->text[0], "Camera 3 LIVE");
    }
    peer.send_text("<ack/>\r\n");
    EXPECT_EQ(peer.message(10000), "<closeID>127.0.0.11_0_4_0_0</closeID>");
    EXPECT_EQ(peer.message(10000), "<openID>127.0.0.11_0_4_0_0</openID>");
    peer.send_text("<ack/>\r\n");
    EXPECT_EQ(peer.message(10000),
              "<setKDynamicText>set address=\"3\" text=\"Camera 3 LIVE\"</setKDynamicText>");
    for (int i = 0; i < 500 && log_count("servicenode 127.0.0.11_0_4_0_0 validated") < 3; ++i)
        usleep(20000);
    EXPECT_EQ(log_count("servicenode 127.0.0.11_0_4_0_0 validated"), 3u);
    for (int i = 0; i < 500 && kldkmx_task_state(node) != TSKS_RUNNING; ++i)
        usleep(20000);
    EXPECT_EQ(kldkmx_task_state(node), TSKS_RUNNING);
    // Still the first connection: no new one was asked for.
    pollfd p = {peer.listener, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// A screen that does not answer the heartbeat holds up no other screen of its node: with the
// clock held, its acknowledgement wait does not run out, and a change reaches the screen beside
// it meanwhile; the silent screen is given up once the wait has run out on the clock.
TEST_F(KldKmx, ASilentScreenHoldsUpNoOtherScreenOfItsNode) {
    AutoPeer silent("127.0.0.11", true), other("127.0.0.12");
    screen("KMX1-1", 0x7F00000B);
    screen("KMX1-2", 0x7F00000C);
    cam = umd("KMX1::CAM3", "Camera 3");
    ASSERT_TRUE(umd_setup(cam));
    node = kldkmx_node_number("KMX1");
    for (int i = 0; i < 500 && !(kldkmx_task_state(node) == TSKS_RUNNING && silent.has(CAM3_TEXT) &&
                                 other.has(CAM3_TEXT));
         ++i)
        usleep(20000);
    ASSERT_EQ(kldkmx_task_state(node), TSKS_RUNNING);
    // The node runs with the first screen proven: the heartbeat awaits an answer only from the
    // screens on line, so the silent one's proof in the node's second start is read first.
    auto silent_on_line = [this] {
        std::string log = out();
        size_t restart = log.rfind("going to TSKS_STARTUP");
        return restart != std::string::npos &&
               log.find("servicenode 127.0.0.11_0_4_0_0 validated", restart) != std::string::npos;
    };
    for (int i = 0; i < 500 && !silent_on_line(); ++i)
        usleep(20000);
    ASSERT_TRUE(silent_on_line());
    size_t mark = silent.text().size();
    advance(5001); // the heartbeat refreshes the text on both screens
    ASSERT_TRUE(silent.wait_for(CAM3_TEXT, 10000, mark)) << silent.text();
    {
        statdev_lockw sd(cam);
        strcpy(sd->text[0], "Camera 3 LIVE");
    }
    ASSERT_TRUE(kldkmx_evaluation_request(EXP_STATDEV, node, cam));
    const std::string live =
        "<setKDynamicText>set address=\"3\" text=\"Camera 3 LIVE\"</setKDynamicText>";
    EXPECT_TRUE(other.wait_for(live, 10000)) << other.text();
    EXPECT_FALSE(log_has("given up")) << "the change waited for the silent screen's answer";
    // Its wait runs from the change's packet to it: the clock moves on once that has come.
    ASSERT_TRUE(silent.wait_for(live, 10000, mark)) << silent.text();
    advance(5000);
    EXPECT_TRUE(wait_log("screen 127.0.0.11_0_4_0_0 given up", 10000));
    EXPECT_FALSE(log_has("screen 127.0.0.12_0_4_0_0 given up"));
}

// A screen that answers its <openID> late, or never, holds up no other screen of its node when
// the node starts: every screen is asked at once, the node runs with the first one proven,
// whose text goes out at once, and a late answer proves its screen while the node runs.
struct SlowProof {
    const char *what;
    int delay_ms; // each answer's, in order; -1: none
};

void PrintTo(const SlowProof &p, std::ostream *os) {
    *os << p.what;
}

class KldKmxSlowProof : public KldKmx, public ::testing::WithParamInterface<SlowProof> {};

TEST_P(KldKmxSlowProof, HoldsUpNoOtherScreenOfItsNode) {
    AutoPeer slow("127.0.0.11", false, GetParam().delay_ms), other("127.0.0.12");
    screen("KMX1-1", 0x7F00000B); // the node's first screen: asked before the other
    screen("KMX1-2", 0x7F00000C);
    cam = umd("KMX1::CAM3", "Camera 3");
    ASSERT_TRUE(umd_setup(cam));
    ASSERT_TRUE(slow.wait_for("<openID>127.0.0.11_0_4_0_0</openID>", 20000)) << slow.text();
    // Well inside the 8 s of the late answer, with room for a loaded machine: quiet, the text
    // follows the other screen's <ack/> within milliseconds.
    EXPECT_TRUE(other.wait_for(CAM3_TEXT, 4000)) << other.text();
    if (GetParam().delay_ms > 0) {
        for (int i = 0; i < 1500 && log_count("servicenode 127.0.0.11_0_4_0_0 validated") == 0; ++i)
            usleep(20000);
        EXPECT_GT(log_count("servicenode 127.0.0.11_0_4_0_0 validated"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(KldKmx, KldKmxSlowProof,
                         ::testing::Values(SlowProof{"NeverAnswered", -1},
                                           SlowProof{"Answered8sLate", 8000}),
                         [](const auto &info) { return std::string(info.param.what); });

// A screen that stops reading is written no more than a backlog beyond what its connection
// took: past it the screen is given up, so what it reads on its return is not every text of
// its outage.
TEST_F(KldKmx, AScreenThatReadsNothingIsWrittenNoMoreThanABacklog) {
    KmxScreen peer("127.0.0.11");
    int small = 2048;
    setsockopt(peer.listener, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    run_one_screen(peer);
    WORD socket = kldkmx_servicenode[node].sock[0].socket;
    ASSERT_NE(socket, KMX_NO_SOCKET);
    // The screen reads nothing more; texts keep changing.
    for (int k = 0; k < 400 && !log_has("bytes unread"); ++k) {
        {
            statdev_lockw sd(cam);
            snprintf(sd->text[0], 40, "Camera 3 take %d", k);
        }
        ASSERT_TRUE(kldkmx_evaluation_request(EXP_STATDEV, node, cam));
        wait_log("bytes unread", 50);
    }
    EXPECT_TRUE(wait_log("bytes unread", 5000)) << "the screen was written without bound";
    EXPECT_LE(porttask_unsent(socket), KMX_TX_BACKLOG + KLDXML_TXBUF_SIZE);
}

} // namespace

// The TMV port driver against a multiviewer fake on loopback: the 10 s start-up wait,
// discovery over the port's connection, the exact POST a device's text makes and the check
// that follows it, texts that select nothing, the port limit and the end of a port's task.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "statdev/info.h"
#include "support/fake_tick.h"
#include "support/xover_env.h"
#include "writers/multiviewers/tmv.h"
#include "writers/multiviewers/tmv_ctrl.h"
#include "writers/tsl/tsl_env.h"

using namespace zeb_test;

namespace {

// Serves documents by request target on one connection at a time and logs every request. Its
// answers carry no Content-Length unless framed; while stalled it reads nothing, answers
// nothing and still takes a new connection, as a wedged device's stack does.
class TmvHttpFake {
public:
    TmvHttpFake() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listener_, 4);
        thread_ = std::thread([this] { run(); });
    }
    ~TmvHttpFake() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    void serve(const std::string &target, const std::string &body) {
        std::lock_guard<std::mutex> l(mutex_);
        documents_[target] = body;
    }
    std::string log() {
        std::lock_guard<std::mutex> l(mutex_);
        return log_;
    }
    int connections() { return connections_; }
    void stall(bool on) { stalled_ = on; }
    WORD port = 0;
    std::atomic<bool> framed{false};
    std::atomic<bool> refuse_posts{false};

private:
    void run() {
        int conn = -1;
        std::string in;
        while (!stop_) {
            pollfd p[2] = {{listener_, POLLIN, 0}, {stalled_ ? -1 : conn, POLLIN, 0}};
            if (poll(p, conn >= 0 ? 2 : 1, 50) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                if (conn >= 0)
                    close(conn);
                conn = accept(listener_, nullptr, nullptr);
                connections_++;
                in.clear();
                continue;
            }
            char buf[4096];
            ssize_t n = read(conn, buf, sizeof buf);
            if (n <= 0) {
                close(conn);
                conn = -1;
                continue;
            }
            in.append(buf, n);
            for (;;) {
                size_t end = in.find("\r\n\r\n");
                if (end == std::string::npos)
                    break;
                size_t total = end + 4;
                size_t cl = in.find("Content-Length: ");
                if (cl != std::string::npos && cl < end)
                    total += std::stoul(in.substr(cl + 16));
                if (in.size() < total)
                    break;
                std::string request = in.substr(0, total);
                in.erase(0, total);
                std::string status = "404 Not Found", body;
                {
                    std::lock_guard<std::mutex> l(mutex_);
                    log_ += request + "|";
                    std::string target = request.substr(request.find(' ') + 1);
                    target = target.substr(0, target.find(' '));
                    if (request.rfind("POST", 0) == 0)
                        status = refuse_posts ? "500 Internal Server Error" : "200 OK";
                    else if (documents_.count(target))
                        status = "200 OK", body = documents_[target];
                }
                std::string length =
                    framed ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : "";
                std::string answer = "HTTP/1.1 " + status + "\r\n" + length + "\r\n" + body;
                EXPECT_EQ(write(conn, answer.data(), answer.size()), (ssize_t)answer.size());
            }
        }
        if (conn >= 0)
            close(conn);
    }
    int listener_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false}, stalled_{false};
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::map<std::string, std::string> documents_;
    std::string log_;
};

const char *tmv_uri = "http://127.0.0.1/mv/monitors/1";

std::string tmv_fake_root(const char *stamp) {
    return std::string("<multiviewer><path>/</path><info><time_stamp>") + stamp +
           "</time_stamp><link uri=\"http://127.0.0.1/mv/configuration\">configuration</link>"
           "</info></multiviewer>";
}

std::string tmv_fake_configuration() {
    std::string s = "<configuration><path>/configuration</path><info><monitors><path>m</path>"
                    "<info><layouts><path>/walls/1/monitors/1</path>";
    for (int uid : {7, 9})
        s += "<info><uid>" + std::to_string(uid) + "</uid><link uri=\"" + tmv_uri + "/layout/" +
             std::to_string(uid) + "\">CAM" + std::to_string(uid) + "</link></info>";
    return s + "</layouts></info></monitors></info></configuration>";
}

// The tally environment: a port that becomes normal evaluates its devices, and discovery
// publishes through the variables.
class TmvCtrl : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(tmvctrl_init());
    }
    void TearDown() override {
        for (SDVIDX d : bound)
            tmvctrl_remove(0, d, TRUE);
        // The tasks drop their sockets and end once their records are empty.
        for (int i = 0; i < 100 && any_task(); ++i) {
            tick += 1000;
            set_tick(tick);
            usleep(50000);
        }
        EXPECT_FALSE(any_task());
        TslEnv::TearDown();
    }
    bool any_task() {
        for (WORD p = 0; p < MAX_TMVCTRL; ++p)
            if (tmvctrl_task_state(p) != 0xFFFF)
                return true;
        return false;
    }
    SDVIDX device(const char *name, const char *key, WORD ipport) {
        SDVIDX d = make_device(name, key, SD_TMVCTRL, 0, 1, 0x7F000001, ipport, 128);
        if (tmvctrl_setup(0, 0x7F000001, 0, ipport, 0, "", RM_TMVCTRL, d, TRUE))
            bound.push_back(d);
        return d;
    }
    // The device's expression (a quoted text) and its result, then the change post.
    void text(SDVIDX d, const char *t) {
        set_expression(d, (std::string("\"") + t + "\"").c_str());
        {
            statdev_lockw sd(d);
            strcpy(sd->text[1], t);
        }
        tmvctrl_change_post(d);
    }
    // Moves the tick on in steps until the fake's log holds what at or after from, or about
    // 8 s pass.
    bool log_holds(TmvHttpFake &mv, const std::string &what, uint64_t step = 100, size_t from = 0) {
        for (int i = 0; i < 160; ++i) {
            if (mv.log().find(what, from) != std::string::npos)
                return true;
            tick += step;
            set_tick(tick);
            usleep(50000);
        }
        return false;
    }
    std::vector<SDVIDX> bound;
    uint64_t tick = 1000;
};

TEST_F(TmvCtrl, LayoutIsPostedAfterStartupAndDiscovery) {
    set_tick(tick);
    TmvHttpFake mv;
    mv.serve("http://127.0.0.1/multiviewer", tmv_fake_root("2026-12-19 10:00"));
    mv.serve("http://127.0.0.1/mv/configuration", tmv_fake_configuration());
    SDVIDX d = device("TMVCTRL~::A", "A", mv.port);
    ASSERT_EQ(bound.size(), 1u);
    text(d, "MONITOR1=CAM9");
    // Nothing goes out during the start-up wait, however long it takes in real time.
    usleep(1500000);
    EXPECT_EQ(mv.log(), "");
    EXPECT_FALSE(tmvctrl_evaluation_request(0, d)); // not normal yet: dropped
    // Once the wait has run on the tick, discovery comes first, then the queued layout.
    tick += 10000;
    set_tick(tick);
    const std::string post = "POST http://127.0.0.1/mv/monitors/1 HTTP/1.1\r\nContent-Length: 14"
                             "\r\nContent-Type: application/xml\r\n\r\nActiveLayout=9|";
    ASSERT_TRUE(log_holds(mv, post, 0));
    std::string log = mv.log();
    EXPECT_EQ(log.rfind("GET http://127.0.0.1/multiviewer HTTP/1.1\r\n\r\n|"
                        "GET http://127.0.0.1/mv/configuration HTTP/1.1\r\n\r\n|",
                        0),
              0u)
        << log;
    char uid[UID_SIZE];
    ASSERT_TRUE(tmvctrl_layout_uid(0, "TMVCTRL~::MONITOR1:CAM7", uid, sizeof uid));
    EXPECT_STREQ(uid, "7");
    EXPECT_EQ(tmvctrl_task_state(0), TMV_TASK_NORMAL);
    // The connection check follows the POST soon, not 30 s later.
    size_t at = log.find(post) + post.size();
    tick += 300;
    set_tick(tick);
    ASSERT_TRUE(log_holds(mv, log.substr(0, at) + "GET http://127.0.0.1/multiviewer", 0));

    // Texts that select nothing send nothing.
    for (const char *t : {"CAM9", "MONITOR9=CAM9", "MONITOR1=NONE"}) {
        size_t before = mv.log().size();
        text(d, t);
        usleep(1500000);
        EXPECT_EQ(mv.log().find("POST", before), std::string::npos) << t;
    }
    text(d, "MONITOR1=CAM7");
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=7|", 0));
    EXPECT_EQ(mv.connections(), 1);
}

// The multiviewer stops reading for seconds while a layout changes, then reads and answers all
// it was sent. No answer to a request that timed out is taken for a later request's: discovery
// ends once, the layout chosen during the stall is posted and so is the next change.
TEST_F(TmvCtrl, AMultiviewerBackFromAStallGetsTheLatestLayouts) {
    set_tick(tick);
    TmvHttpFake mv;
    mv.framed = true;
    mv.serve("http://127.0.0.1/multiviewer", tmv_fake_root("2026-12-19 10:00"));
    mv.serve("http://127.0.0.1/mv/configuration", tmv_fake_configuration());
    SDVIDX d = device("TMVCTRL~::A", "A", mv.port);
    ASSERT_EQ(bound.size(), 1u);
    text(d, "MONITOR1=CAM9");
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=9|", 1000));
    mv.stall(true);
    text(d, "MONITOR1=CAM7");
    // The check after the post and the discovery after the check's failure time out.
    for (int i = 0; i < 80; ++i) {
        tick += 100;
        set_tick(tick);
        usleep(50000);
    }
    size_t before = mv.log().size();
    mv.stall(false);
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=7|", 100, before)) << mv.log().substr(before);
    size_t back = mv.log().size();
    text(d, "MONITOR1=CAM9");
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=9|", 100, back)) << mv.log().substr(before);
    std::string after = mv.log().substr(before);
    size_t fetches = 0;
    for (size_t at = 0;
         (at = after.find("GET http://127.0.0.1/mv/configuration", at)) != std::string::npos; ++at)
        ++fetches;
    EXPECT_EQ(fetches, 1u) << after;
}

// The answer to a POST, not waited for, comes before the check's that follows: a layout taken
// leaves discovery done, one refused starts it again, and neither is read as the check's own.
TEST_F(TmvCtrl, TheCheckAfterAPostJudgesThePostsAnswerFirst) {
    set_tick(tick);
    TmvHttpFake mv;
    mv.framed = true;
    mv.serve("http://127.0.0.1/multiviewer", tmv_fake_root("2026-12-19 10:00"));
    mv.serve("http://127.0.0.1/mv/configuration", tmv_fake_configuration());
    SDVIDX d = device("TMVCTRL~::A", "A", mv.port);
    ASSERT_EQ(bound.size(), 1u);
    text(d, "MONITOR1=CAM9");
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=9|", 1000));
    const std::string configuration = "GET http://127.0.0.1/mv/configuration";
    for (bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "taken");
        mv.refuse_posts = refused;
        size_t at = mv.log().size();
        text(d, refused ? "MONITOR1=CAM9" : "MONITOR1=CAM7");
        ASSERT_TRUE(log_holds(mv, refused ? "ActiveLayout=9|" : "ActiveLayout=7|", 100, at));
        ASSERT_TRUE(log_holds(mv, "GET http://127.0.0.1/multiviewer", 100, at));
        // A second check, 30 s on, with nothing asked in between.
        ASSERT_TRUE(log_holds(mv, configuration, refused ? 100 : 1000, at) == refused)
            << mv.log().substr(at);
    }
}

TEST_F(TmvCtrl, PortsAndAddressesAreRefused) {
    set_tick(tick);
    TmvHttpFake mv;
    SDVIDX zero = make_device("TMVCTRL~::Z", "Z", SD_TMVCTRL);
    EXPECT_FALSE(tmvctrl_setup(0, 0, 0, mv.port, 0, "", RM_TMVCTRL, zero, TRUE));
    EXPECT_EQ(tmvctrl_get_pport(zero), 256);
    for (const char *name : {"P1::A", "P2::A", "P3::A", "P4::A"}) {
        std::string key = std::string("K") + name;
        device(name, key.c_str(), mv.port);
    }
    ASSERT_EQ(bound.size(), 4u);
    SDVIDX fifth = make_device("P5::A", "K5", SD_TMVCTRL, 0, 1, 0x7F000001, mv.port, 128);
    EXPECT_FALSE(tmvctrl_setup(0, 0x7F000001, 0, mv.port, 0, "", RM_TMVCTRL, fifth, TRUE));
    EXPECT_EQ(tmvctrl_get_pport(fifth), 256);
    // A second device of a port shares its record; removing a device never bound is ignored.
    SDVIDX second = make_device("P2::B", "KB", SD_TMVCTRL, 0, 1, 0x7F000001, mv.port, 128);
    ASSERT_TRUE(tmvctrl_setup(0, 0x7F000001, 0, mv.port, 0, "", RM_TMVCTRL, second, TRUE));
    bound.push_back(second);
    EXPECT_EQ(tmvctrl_get_pport(second), tmvctrl_get_pport(bound[1]));
    EXPECT_TRUE(tmvctrl_remove(0, fifth, TRUE));
    // Out-of-range requests are ignored.
    EXPECT_TRUE(tmvctrl_evaluation_request(MAX_TMVCTRL, second));
}

// Devices of one port are removed and set up again while its task discovers and posts and
// another thread posts changes and evaluation requests: the bindings stay whole, the record
// keeps working and every device removed is gone from its queues.
TEST_F(TmvCtrl, DevicesChurnWhileLayoutsFlow) {
    set_tick(tick);
    TmvHttpFake mv;
    mv.serve("http://127.0.0.1/multiviewer", tmv_fake_root("2026-12-19 10:00"));
    mv.serve("http://127.0.0.1/mv/configuration", tmv_fake_configuration());
    SDVIDX a = device("TMVCTRL~::A", "A", mv.port);
    ASSERT_EQ(bound.size(), 1u);
    text(a, "MONITOR1=CAM7");
    // The tick moves on whenever the task started: its start-up wait ends in any case.
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=7|", 1000));
    SDVIDX churn[4];
    for (int i = 0; i < 4; ++i) {
        std::string name = "TMVCTRL~::C" + std::to_string(i), key = "C" + std::to_string(i);
        churn[i] =
            make_device(name.c_str(), key.c_str(), SD_TMVCTRL, 0, 1, 0x7F000001, mv.port, 128);
        // They select the layout the port has: the layout the last step waits for can only
        // come from the device that stays.
        set_expression(churn[i], "\"MONITOR1=CAM7\"");
    }
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            for (SDVIDX d : churn) {
                tmvctrl_change_post(d);
                tmvctrl_evaluation_request(0, d);
            }
            usleep(2000);
        }
    });
    for (int round = 0; round < 30; ++round) {
        for (SDVIDX d : churn)
            ASSERT_TRUE(tmvctrl_setup(0, 0x7F000001, 0, mv.port, 0, "", RM_TMVCTRL, d, TRUE));
        usleep(20000);
        for (SDVIDX d : churn) {
            EXPECT_TRUE(tmvctrl_remove(0, d, TRUE));
            EXPECT_EQ(tmvctrl_get_pport(d), 256);
        }
    }
    stop = true;
    poster.join();
    EXPECT_EQ(tmvctrl_get_pport(a), 0);
    // Churned devices may have posted their layout already, whenever the task got to their
    // requests: the wait is for a post made after this point.
    size_t before = mv.log().size();
    text(a, "MONITOR1=CAM9");
    ASSERT_TRUE(log_holds(mv, "ActiveLayout=9|", 0, before));
}

} // namespace

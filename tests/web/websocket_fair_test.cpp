// The websocket server shared among its clients: a page that asks for replies and never reads,
// and a page that floods, leave the other pages their echoes and new pages their handshakes;
// connections that send nothing never push a browser's handshake out of the pending pool. These
// bind port 3000: run them in a network namespace of their own.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_tick.h"
#include "web/websocket_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string Z(1, '\0');

// "ES" from user with the text in its one status string: relayed to every open page.
std::string es_request(const std::string &user, const std::string &text) {
    return ws_frame(OP_TEXT, wapi_message("ES" + user + Z + "ed" + Z + "mark" + Z + "col" + Z +
                                          "ts" + Z + "01" + text + Z));
}

// Reads everything that comes, as a browser that keeps up; keeps the quiet page's echoes and
// counts the flood's relays. Server frames are not masked: their text is read as it is. With
// pause_ms it stops reading that long after every 16 reads, as a browser busy drawing a page.
class Watch {
public:
    explicit Watch(const WsClient &c, int pause_ms = 0)
        : thread_([this, fd = c.fd(), pause_ms] {
              // A browser that keeps up: its reads are not held off by the flood's own threads.
              TimingPriority reads_at_once;
              std::string tail;
              char buf[65536];
              for (int reads = 1; !stop_; reads++) {
                  if (pause_ms && reads % 16 == 0) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                      pauses_++;
                  }
                  pollfd p = {fd, POLLIN, 0};
                  if (poll(&p, 1, 50) <= 0)
                      continue;
                  ssize_t n = recv(fd, buf, sizeof buf, 0);
                  if (n <= 0)
                      return;
                  // A mark cut between two reads is found across them.
                  std::string text = tail + std::string(buf, static_cast<size_t>(n));
                  for (size_t at = text.find("flood", tail.size() < 5 ? 0 : tail.size() - 4);
                       at != std::string::npos; at = text.find("flood", at + 1))
                      floods_++;
                  for (size_t at = text.find("quiet"); at != std::string::npos;
                       at = text.find("quiet", at + 1)) {
                      std::lock_guard<std::mutex> hold(lock_);
                      kept_ += text.substr(at, 8) + "|";
                  }
                  tail = text.substr(text.size() > 16 ? text.size() - 16 : 0);
              }
          }) {}
    ~Watch() {
        stop_ = true;
        thread_.join();
    }
    bool seen(const std::string &text) {
        std::lock_guard<std::mutex> hold(lock_);
        return kept_.find(text) != std::string::npos;
    }
    int floods() const { return floods_; }
    int pauses() const { return pauses_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> floods_{0};
    std::atomic<int> pauses_{0};
    std::mutex lock_;
    std::string kept_;
    std::thread thread_;
};

// Sends "ES" from op6 as fast as the page's socket takes them, until stopped.
class Flood {
public:
    explicit Flood(const WsClient &c)
        : thread_([this, fd = c.fd()] {
              std::string flood;
              for (int i = 0; i < 64; i++)
                  flood += es_request("op6", "flood");
              while (!stop_) {
                  pollfd p = {fd, POLLOUT, 0};
                  if (poll(&p, 1, 50) > 0 && send(fd, flood.data(), flood.size(), MSG_NOSIGNAL) < 0)
                      return;
              }
          }) {}
    ~Flood() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The placed clock moves on with the host's while the test runs: whether a page still takes in
// its replies is told by when its socket last took bytes. It keeps up with the host's on loaded
// cores: a clock that lags stamps a page's last bytes late and the page's silence longer than
// it was.
class WsFair : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        clock_ = std::thread([this] {
            TimingPriority on_time;
            auto start = std::chrono::steady_clock::now();
            uint64_t from = now;
            while (!clock_stop_) {
                auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
                set_tick(from + static_cast<uint64_t>(ms));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        serve();
    }
    void TearDown() override {
        clock_stop_ = true;
        clock_.join();
        WsEnv::TearDown();
    }
    std::atomic<bool> clock_stop_{false};
    std::thread clock_;
};

} // namespace

// One page sets a small receive window, asks for the information page thousands of times and
// reads nothing; another sends "ES" as fast as its socket takes them. A quiet page's echoes
// still reach it and a third page within a second each, a new page's handshake is answered
// meanwhile, and once the stalled page is gone the next one is answered at once.
TEST_F(WsFair, AStalledAndAFloodingPageLeaveTheOthersTheirEchoesAndHandshakes) {
    make_user("op6", 2, "User");
    WsClient stalled("127.0.0.1", 4096), flooding, quiet, third;
    ASSERT_TRUE(stalled.open("Admin." + admin_session()));
    ASSERT_TRUE(flooding.open("op6." + session_of(3, 2)));
    ASSERT_TRUE(quiet.open("Admin." + admin_session()));
    ASSERT_TRUE(third.open("Admin." + admin_session()));
    std::atomic<bool> stop{false};
    std::thread staller([&] {
        std::string ask = ws_frame(OP_TEXT, wapi_message("HTAdmin" + Z + "ZEREDUR" + Z));
        for (int i = 0; i < 5000 && !stop; i++) {
            size_t at = 0;
            while (at < ask.size() && !stop) {
                pollfd p = {stalled.fd(), POLLOUT, 0};
                if (poll(&p, 1, 50) <= 0)
                    continue;
                ssize_t n = send(stalled.fd(), ask.data() + at, ask.size() - at,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && errno != EAGAIN)
                    return;
                at += n > 0 ? static_cast<size_t>(n) : 0;
            }
        }
    });
    Watch flood_replies(flooding), quiet_echoes(quiet), third_echoes(third);
    Flood flood(flooding);
    // The flood is on once the third page sees its relays, and the stalled page (the first slot)
    // is stalled once its replies wait above the high-water mark, or have closed it.
    EXPECT_TRUE(wait_until([&] { return third_echoes.floods() > 100; }, 3000));
    EXPECT_TRUE(wait_until(
        [] { return websocket_tx_waiting(0) > WEBSOCKET_TX_HIGH_WATER || occupied() < 4; }));
    for (int i = 0; i < 5; i++) {
        std::string mark = "quiet" + std::to_string(i) + Z;
        quiet.send(es_request("Admin", mark.substr(0, mark.size() - 1)));
        EXPECT_TRUE(
            wait_until([&] { return third_echoes.seen(mark) && quiet_echoes.seen(mark); }, 1000))
            << i;
    }
    // A new page opens beside them; the stalled page closes, and the next one opens at once.
    auto opens = [](int ms) {
        std::string id = admin_session();
        WsClient page;
        page.send(ws_request(ws_protocol("qr.zeb.Admin." + id)));
        return page.answer(ms) == ws_accepted("Admin." + id);
    };
    EXPECT_TRUE(opens(1000));
    stop = true;
    staller.join();
    close(stalled.release());
    EXPECT_TRUE(opens(1000));
}

// A page with a small receive window that reads all it is sent but stops for a while now and
// then, well within the time after which a page counts as taking nothing, is waited for: while
// another page floods, it is not closed, and the flood goes on at the pace it reads.
TEST_F(WsFair, APageThatPausesInItsReadingHoldsTheFloodNotClosed) {
    make_user("op6", 2, "User");
    WsClient flooding, pausing("127.0.0.1", 16384), third;
    ASSERT_TRUE(flooding.open("op6." + session_of(3, 2)));
    ASSERT_TRUE(pausing.open("Admin." + admin_session()));
    ASSERT_TRUE(third.open("Admin." + admin_session()));
    Watch flood_replies(flooding), pausing_relays(pausing, WEBSOCKET_BEHIND_MS * 2 / 5),
        third_relays(third);
    Flood flood(flooding);
    auto paused = [&](int n) {
        return wait_until([&] { return pausing_relays.pauses() >= n || occupied() < 3; }, 20000);
    };
    ASSERT_TRUE(paused(8));
    int before = third_relays.floods();
    ASSERT_TRUE(paused(12));
    EXPECT_EQ(occupied(), 3);
    EXPECT_GT(third_relays.floods(), before);
}

// Connections that send nothing, made at 200 a second and as fast as a loop makes them from
// another address, and at 200 a second from the browser's own: each of ten handshakes of an
// administrator's page is answered, none pushed out of the pending pool by the connections that
// came after it.
TEST_F(WsFair, BareConnectionsLeaveABrowsersHandshakesTheirPlace) {
    struct Case {
        const char *from;
        int pause_us; // between two bare connections
    } cases[] = {
        // From the browser's own address at a loop's full rate the browser's request races the
        // next connections of its address for their places, under load now and then lost.
        {"127.0.0.2", 5000},
        {"127.0.0.2", 0},
        {"127.0.0.1", 5000},
    };
    for (const Case &c : cases) {
        std::atomic<bool> stop{false};
        std::atomic<int> made{0};
        std::thread bare([&] {
            std::vector<int> held;
            while (!stop) {
                int fd = ws_connect(c.from);
                if (fd >= 0) {
                    held.push_back(fd);
                    made++;
                }
                // The oldest are let go: the server has closed them long since.
                if (held.size() > 256) {
                    close(held.front());
                    held.erase(held.begin());
                }
                if (c.pause_us)
                    usleep(c.pause_us);
            }
            for (int fd : held)
                close(fd);
        });
        ASSERT_TRUE(wait_until([&] { return made > WEBSOCKET_PENDING * 2; }));
        int opened = 0;
        for (int i = 0; i < 10; i++) {
            {
                WsClient page;
                opened += page.open("Admin." + admin_session());
            }
            ASSERT_TRUE(wait_until([] { return occupied() == 0; }));
        }
        stop = true;
        bare.join();
        EXPECT_EQ(opened, 10) << c.from << " pause " << c.pause_us << " us, " << made
                              << " bare connections";
    }
}

// The entry a newcomer takes in the pending pool, or the one it pushes out. Each row names the
// entries that matter; a full pool's other places hold whole requests of addresses of their own,
// which nothing pushes out.
TEST(WsPendingChoice, SilentFirstThenTheBusiestAddressNeverAWholeRequest) {
    const DWORD A = 0x7F000001, B = 0x7F000002, C = 0x7F000003, NEW = 0x7F0000FE;
    using H = WS_PENDING_HELD;
    struct Entry {
        WORD at;
        DWORD address;
        DWORD order;
        H held;
    };
    struct Case {
        const char *what;
        DWORD newcomer;
        bool full; // the places not named hold whole requests
        std::vector<Entry> entries;
        WORD chosen; // WEBSOCKET_PENDING: the newcomer itself goes
        bool push_out;
    } cases[] = {
        {"a free place is taken", NEW, false, {{0, A, 10, H::silent}}, 1, false},
        {"a full pool gives up its silent one, though a partial one waited longer",
         NEW,
         true,
         {{3, A, 10, H::partial}, {7, B, 50, H::silent}},
         7,
         true},
        {"of the silent ones the longest waiting",
         NEW,
         true,
         {{2, B, 40, H::silent}, {5, C, 30, H::silent}, {9, B, 60, H::silent}},
         5,
         true},
        {"no silent one: the oldest partial one of the address holding most",
         NEW,
         true,
         {{1, B, 5, H::partial},
          {4, A, 20, H::partial},
          {6, A, 30, H::partial},
          {8, A, 25, H::whole}},
         4,
         true},
        {"a whole request is never pushed out, however long it waited",
         NEW,
         true,
         {{0, A, 1, H::whole}, {11, B, 90, H::partial}},
         11,
         true},
        {"every place a whole request: the newcomer goes", NEW, true, {}, WEBSOCKET_PENDING, false},
        {"an address at the cap gives up its own oldest silent one",
         A,
         false,
         {{0, B, 5, H::silent},
          {1, A, 20, H::partial},
          {2, A, 30, H::silent},
          {3, A, 40, H::silent},
          {4, A, 50, H::whole}},
         2,
         true},
        {"at the cap with none silent: its own oldest partial one",
         A,
         true,
         {{0, B, 5, H::silent},
          {1, A, 30, H::partial},
          {2, A, 20, H::partial},
          {3, A, 10, H::whole},
          {4, A, 50, H::whole}},
         2,
         true},
        {"at the cap with whole requests only: the newcomer goes",
         A,
         false,
         {{0, B, 5, H::silent},
          {1, A, 20, H::whole},
          {2, A, 30, H::whole},
          {3, A, 40, H::whole},
          {4, A, 50, H::whole}},
         WEBSOCKET_PENDING,
         false},
        {"arrival compared across the counter's wrap",
         NEW,
         true,
         {{3, B, 0xFFFFFFF0, H::silent}, {6, C, 4, H::silent}},
         3,
         true},
    };
    ASSERT_GE(WEBSOCKET_PENDING_PER_ADDRESS, 4);
    for (const Case &c : cases) {
        WS_PENDING_VIEW pool[WEBSOCKET_PENDING] = {};
        if (c.full)
            for (WORD i = 0; i < WEBSOCKET_PENDING; i++)
                pool[i] = {TRUE, 0x0A000000u + i, 100u + i, H::whole};
        for (const Entry &e : c.entries)
            pool[e.at] = {TRUE, e.address, e.order, e.held};
        BOOL push = TRUE;
        EXPECT_EQ(websocket_pending_choose(pool, WEBSOCKET_PENDING, c.newcomer, 200, &push),
                  c.chosen)
            << c.what;
        EXPECT_EQ(push == TRUE, c.push_out) << c.what;
    }
}

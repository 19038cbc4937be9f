// The Kaleido driver's lines through SD records and the real port task, against a multiviewer
// played in the test from the frame layout: it checks each frame's checksum, answers ACK (or
// stays silent), and keeps the texts it was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "support/fake_tick.h"
#include "writers/kaleido/kaleido.h"
#include "writers/mv_layout.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

class FakeKaleidoLine {
public:
    explicit FakeKaleidoLine(const PtyPair &line) : line_(line) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeKaleidoLine() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<bool> silent{false};
    std::vector<std::string> texts() {
        std::lock_guard<std::mutex> hold(mu_);
        return texts_;
    }
    bool got(const std::string &text) {
        for (const std::string &t : texts())
            if (t == text)
                return true;
        return false;
    }
    int syncs() { return syncs_; }
    // The held tick (ns) when the first sync came; -1 while none has, or the tick ran free.
    int64_t first_sync_tick() { return first_sync_tick_; }
    int strays() { return strays_; }
    void forget() {
        std::lock_guard<std::mutex> hold(mu_);
        texts_.clear();
        syncs_ = 0;
    }

private:
    void run() {
        std::string frame;
        bool in = false;
        int seen = 0;
        while (!stop_) {
            int on = 0;
            std::string b = line_.read_from(1, 50, &on);
            if (on != seen) {
                // A frame the old line was bringing when it hung up ended with it.
                seen = on;
                in = false;
                frame.clear();
            }
            for (char c : b) {
                BYTE byte = static_cast<BYTE>(c);
                if (!in && byte == 0x16) {
                    if (syncs_++ == 0)
                        first_sync_tick_ = held_tick_ns.load();
                    if (!silent)
                        line_.write("\x06");
                } else if (!in && byte != 0x02 && byte != 0x06 && byte != 0x15) {
                    strays_++; // the rest of a frame whose start never came
                } else if (!in && byte == 0x02) {
                    in = true;
                    frame.clear();
                } else if (in && byte == 0x04) {
                    in = false;
                    handle(frame);
                } else if (in) {
                    frame += c;
                }
            }
        }
    }
    void handle(const std::string &f) {
        if (f.size() < 3)
            return;
        std::string text = f.substr(0, f.size() - 2);
        BYTE sum = 0;
        for (char c : text)
            sum = static_cast<BYTE>(sum + static_cast<BYTE>(c));
        BYTE check = static_cast<BYTE>(std::stoi(f.substr(f.size() - 2), nullptr, 16));
        bool good = static_cast<BYTE>(sum + check) == 0;
        {
            std::lock_guard<std::mutex> hold(mu_);
            texts_.push_back(good ? text : "BAD CHECKSUM");
        }
        if (!good)
            ADD_FAILURE() << "frame with a bad checksum: " << shown(f);
        if (!silent)
            line_.write(good ? "\x06" : "\x15");
    }
    // The frame's bytes between STX and the end byte, control bytes in hexadecimal.
    static std::string shown(const std::string &f) {
        std::string out;
        for (char c : f) {
            BYTE b = static_cast<BYTE>(c);
            if (b >= 0x20 && b < 0x7F) {
                out += c;
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "<%02X>", b);
                out += hex;
            }
        }
        return out;
    }
    const PtyPair &line_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> syncs_{0};
    std::atomic<int64_t> first_sync_tick_{-1};
    std::atomic<int> strays_{0};
    std::mutex mu_;
    std::vector<std::string> texts_;
};

std::string sd_kaleido(const std::string &address, const std::string &name,
                       const std::string &size = "20", char port = '3') {
    return std::string{'0', port} + address + serial_nul + "7" + "00" + size + name + serial_nul +
           "00";
}

class KaleidoLine : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        kaleido_bind();
        ASSERT_TRUE(kldo_init());
    }
    void TearDown() override {
        KoqLineEnv::TearDown();
        tick_clock_hook = nullptr;
    }
    SDVIDX window(const std::string &address, const std::string &name, char port = '3') {
        if (!record_run(statdev_create, sd_kaleido(address, name, "20", port)))
            return NULL_SDVIDX;
        for (const char *section : {"", ".1"})
            if (SDVIDX index = by_name((name + section).c_str()); index != NULL_SDVIDX)
                return index;
        return NULL_SDVIDX;
    }
    bool kldo_said(const std::string &s) { return out().find(s) != std::string::npos; }
    // The line's start-up, counted from its last set-up, runs down: the tick is held and moved
    // on past its 20 s until the first sync comes; then it runs on from there.
    void startup_runs_down(FakeKaleidoLine &peer) {
        HeldTick tick;
        tick.hold();
        tick.advance(20000);
        EXPECT_TRUE(eventually([&] { return peer.syncs() >= 1; }, 8000));
    }
};

TEST_F(KaleidoLine, WindowGoesOutAfterTheStartUpAndOnChange) {
    FakeKaleidoLine peer(line);
    SDVIDX d = NULL_SDVIDX;
    {
        HeldTick tick;
        tick.hold();
        d = window("111", "W1");
        ASSERT_NE(d, NULL_SDVIDX);
        ASSERT_LT(kldo_port_record(3), MAX_KLDOPORT);
        // A second device 5 s on starts the 20 s wait again from its own set-up.
        tick.advance(5000);
        ASSERT_NE(window("121", "W2"), NULL_SDVIDX);
        const int64_t second = held_tick_ns;
        // A router update in the last second of the wait gives it one second from the update.
        tick.advance(19500);
        kldo_new_device();
        evaluated(d, "AC(35)HELLO");
        // A millisecond before the end nothing has gone out, though the task has taken passes.
        tick.advance(999);
        EXPECT_FALSE(eventually([&] { return peer.syncs() >= 1; }, 1000));
        tick.advance(1);
        ASSERT_TRUE(eventually([&] { return peer.syncs() >= 1; }, 8000));
        EXPECT_EQ((peer.first_sync_tick() - second) / 1000000, 20500);
    }
    ASSERT_TRUE(eventually([&] { return peer.got("SXW1 \"HELLO\" "); }, 8000));
    EXPECT_TRUE(peer.got("TCW1 15 "));
    EXPECT_TRUE(peer.got("TBW1 13 "));
    EXPECT_FALSE(peer.got("BAD CHECKSUM"));

    peer.forget();
    auto t0 = std::chrono::steady_clock::now();
    evaluated(d, "NEWS");
    ASSERT_TRUE(eventually([&] { return peer.got("SXW1 \"NEWS\" "); }, 3000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));

    // Silence takes the line offline: only syncs go out, changes are dropped.
    peer.silent = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    peer.forget();
    evaluated(d, "LOST");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_GE(peer.syncs(), 1);
    EXPECT_TRUE(peer.texts().empty());
    // Its first answer brings every window back.
    peer.silent = false;
    EXPECT_TRUE(
        eventually([&] { return peer.got("SXW2 \"\" ") || peer.got("SXW1 \"LOST\" "); }, 8000));

    // The last device goes: its window is blanked before the line closes.
    ASSERT_TRUE(record_run(statdev_create, sd_kaleido("121", "W2", "00")));
    peer.forget();
    ASSERT_TRUE(record_run(statdev_create, sd_kaleido("111", "W1", "00")));
    EXPECT_TRUE(
        eventually([&] { return peer.got("SXW1 \"" + std::string(35, ' ') + "\" "); }, 3000));
    EXPECT_EQ(kldo_port_record(3), MAX_KLDOPORT);
}

// A line's changed window goes out with neither of the locks a change post takes held: the send
// waits for the unit's answer (a second a try on a silent line), and the posts come from the
// tally task, which would wait with it. The send is held here until the post is seen through.
TEST_F(KaleidoLine, AChangeIsQueuedWhileAChangedWindowGoesOut) {
    SDVIDX d = window("111", "W1");
    ASSERT_NE(d, NULL_SDVIDX);
    struct {
        CRITICAL_SECTION cs_direct_text, cs_changed_dspy;
        QUEUE_START changed_dspy{0xFFFF, 0xFFFF};
        LONG holdoff_time = 0;
    } l;
    InitializeCriticalSection(&l.cs_direct_text, 0);
    InitializeCriticalSection(&l.cs_changed_dspy, 0);
    struct {
        std::atomic<WORD> online_state{MV_OLS_ONLINE};
    } p;
    std::atomic<DWORD> mask{0};
    mv_layout::line_change_queue(l, mask, 3, d, 0);
    std::atomic<int> sends{0};
    std::atomic<bool> release{false}, queued{false};
    std::thread port_task([&] {
        bool sent = false;
        mv_layout::line_changes_send(l, &p, mask, RM_KLDOHDLR, 3, &sent, [&](SDVIDX) {
            sends++;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        });
    });
    ASSERT_TRUE(eventually([&] { return sends == 1; }, 8000));
    std::thread poster([&] {
        mv_layout::line_change_queue(l, mask, 3, d, 0);
        queued = true;
    });
    bool during = eventually([&] { return queued.load(); }, 3000);
    release = true;
    poster.join();
    port_task.join();
    EXPECT_TRUE(during) << "the change post waited for the window's send";
    EXPECT_EQ(sends, 2); // the change posted meanwhile went out in the same turn
    EXPECT_EQ(mask & (1u << 3), 0u);
    DeleteCriticalSection(&l.cs_direct_text);
    DeleteCriticalSection(&l.cs_changed_dspy);
}

// The line hangs up while frames stream: the rest of the frame it cut never reaches the line
// opened again at the same path, where every byte belongs to a whole frame (or is a sync).
TEST_F(KaleidoLine, AFrameCutByAHangUpIsDroppedWhole) {
    FakeKaleidoLine peer(line);
    SDVIDX d = window("111", "W1");
    ASSERT_NE(d, NULL_SDVIDX);
    startup_runs_down(peer);
    std::atomic<bool> done{false};
    std::atomic<int> n{0};
    std::thread texts([&] {
        while (!done) {
            evaluated(d, ("T" + std::to_string(n++)).c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    auto shown_after = [&](int from) {
        for (const std::string &t : peer.texts())
            if (t.rfind("SXW1 \"T", 0) == 0 && std::atoi(t.c_str() + 7) >= from)
                return true;
        return false;
    };
    EXPECT_TRUE(eventually([&] { return shown_after(0); }, 8000));
    line.close_master();
    EXPECT_TRUE(
        eventually([&] { return kldo_said("Serial port write failed, message dropped"); }, 5000));
    EXPECT_TRUE(line.open_at(root, port_name[3]));
    // The port opens its line again about once a second; frames flow on it.
    int reopened = n;
    EXPECT_TRUE(eventually([&] { return shown_after(reopened); }, 15000));
    done = true;
    texts.join();
    EXPECT_EQ(peer.strays(), 0);
    EXPECT_FALSE(peer.got("BAD CHECKSUM"));
}

// A window whose name puts it on no layout: the line reports it has nothing to show, and sends
// syncs but no window command.
TEST_F(KaleidoLine, WindowOnNoLayoutIsNotSent) {
    FakeKaleidoLine peer(line);
    SDVIDX d = window("111", "CAM");
    ASSERT_NE(d, NULL_SDVIDX);
    ASSERT_LT(kldo_port_record(3), MAX_KLDOPORT);
    evaluated(d, "HELLO");
    startup_runs_down(peer);
    // The line starts with a newline, which the log turns into its time prefix.
    ASSERT_TRUE(
        eventually([&] { return kldo_said(" KLDO(3): No default or current layout"); }, 8000));
    ASSERT_TRUE(eventually([&] { return peer.syncs() >= 1; }, 8000));
    evaluated(d, "AGAIN");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(peer.texts().empty()) << peer.texts().front();
}

// A window is deleted and made again while another's texts flow and the tally task's walk runs
// over the line: the steady window's last text arrives, and the line closes with its last
// device and opens again with a new one.
TEST_F(KaleidoLine, WindowsChurnWhileTextsFlow) {
    FakeKaleidoLine peer(line);
    SDVIDX steady = window("111", "W1");
    ASSERT_NE(steady, NULL_SDVIDX);
    ASSERT_NE(window("121", "W2"), NULL_SDVIDX);
    startup_runs_down(peer);
    evaluated(steady, "FIRST");
    ASSERT_TRUE(eventually([&] { return peer.got("SXW1 \"FIRST\" "); }, 8000));
    std::atomic<bool> done{false};
    std::thread texts([&] {
        for (int n = 0; !done && n < 300; n++) {
            evaluated(steady, ("T" + std::to_string(n)).c_str());
            WORD lport = 0xFFFF, current = 0, next = 0;
            while (kldo_port_lock(&lport, &current, &next) &&
                   kldo_port_unlock(lport, &current, &next)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int round = 0; round < 10; round++) {
        ASSERT_TRUE(record_run(statdev_create, sd_kaleido("121", "W2", "00")));
        SDVIDX again = window("121", "W2");
        ASSERT_NE(again, NULL_SDVIDX);
        evaluated(again, ("R" + std::to_string(round)).c_str());
    }
    done = true;
    texts.join();
    evaluated(steady, "LAST");
    EXPECT_TRUE(eventually([&] { return peer.got("SXW1 \"LAST\" "); }, 8000));
    EXPECT_FALSE(peer.got("BAD CHECKSUM"));
    ASSERT_TRUE(record_run(statdev_create, sd_kaleido("121", "W2", "00")));
    ASSERT_TRUE(record_run(statdev_create, sd_kaleido("111", "W1", "00")));
    EXPECT_EQ(kldo_port_record(3), MAX_KLDOPORT);
    ASSERT_NE(window("111", "W1"), NULL_SDVIDX);
    EXPECT_LT(kldo_port_record(3), MAX_KLDOPORT);
}

// Four lines hold the four records; a fifth is refused and keeps nothing, and takes the record a
// line gives back.
TEST_F(KaleidoLine, FifthLineIsRefused) {
    std::vector<std::unique_ptr<PtyPair>> lines;
    for (int port = 4; port <= 7; port++) {
        lines.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(lines.back()->open_at(root, port_name[port]));
    }
    auto sd = [](char port, const char *size) {
        std::string n(1, port);
        return sd_kaleido(n + "11", "W" + n, size, port);
    };
    for (char port : {'3', '4', '5', '6'}) {
        ASSERT_TRUE(record_run(statdev_create, sd(port, "20"))) << port;
        EXPECT_LT(kldo_port_record(static_cast<LPORT>(port - '0')), MAX_KLDOPORT);
    }
    record_run(statdev_create, sd('7', "20"));
    EXPECT_TRUE(kldo_said("Too many different KLDO ports assigned"));
    EXPECT_EQ(kldo_port_record(7), MAX_KLDOPORT);
    ASSERT_TRUE(record_run(statdev_create, sd('4', "00")));
    EXPECT_EQ(kldo_port_record(4), MAX_KLDOPORT);
    record_run(statdev_create, sd('7', "00"));
    ASSERT_TRUE(record_run(statdev_create, sd('7', "20")));
    EXPECT_LT(kldo_port_record(7), MAX_KLDOPORT);
}

// A line's 64 layout slots: named layouts and the default layout together; a removed layout's
// slot is the next one taken.
TEST_F(KaleidoLine, LayoutSlotsRunOutAndComeBack) {
    SDVIDX d = window("111", "NEWS::W3");
    ASSERT_NE(d, NULL_SDVIDX);
    WORD idx = kldo_port_record(3);
    ASSERT_LT(idx, MAX_KLDOPORT);
    {
        statdev_lockr sd(d);
        EXPECT_EQ(sd->id, 2);
        EXPECT_LT(sd->layout_index, KLDO_NO_LAYOUT);
    }
    ASSERT_NE(window("121", "W5"), NULL_SDVIDX); // the default layout takes a slot
    WORD slot = KLDO_NO_LAYOUT;
    for (int i = 0; i < 62; i++)
        ASSERT_TRUE(kldo_layout_name_insert(idx, ("L" + std::to_string(i)).c_str(), &slot)) << i;
    EXPECT_FALSE(kldo_layout_name_insert(idx, "ONEMORE", &slot));
    EXPECT_TRUE(kldo_said("Too many Kaleido layouts"));
    EXPECT_TRUE(kldo_layout_name_insert(idx, "NEWS", &slot)); // known names still resolve
    WORD news = slot;
    ASSERT_TRUE(record_run(statdev_create, sd_kaleido("111", "NEWS::W3", "00")));
    EXPECT_TRUE(kldo_layout_name_insert(idx, "ONEMORE", &slot));
    EXPECT_EQ(slot, news);
}

// Layouts follow the layout router: the router model is real, its crosspoints set as a panel
// take would.
class KaleidoLayouts : public KaleidoLine {
protected:
    void SetUp() override {
        KaleidoLine::SetUp();
        my_interface_no = 0;
        ASSERT_TRUE(router_init());
    }
    void route(const char *input_name) {
        MEMIDX router = kldo_router_index;
        ASSERT_NE(router, 0xFFFF);
        MEMIDX output = get_router_output_index(router, "COM04", 1);
        ASSERT_NE(output, NULL_MEMIDX);
        MEMIDX input = find_router_input(router, input_name, TRUE, FALSE);
        ASSERT_NE(input, NULL_MEMIDX);
        router_update8(router, output, 1, &input);
    }
    static size_t at(const std::vector<std::string> &seen, const std::string &text) {
        for (size_t i = 0; i < seen.size(); i++)
            if (seen[i] == text)
                return i;
        return seen.size();
    }
};

// A port that holds no window has no record: each entry that looks its record up warns, naming
// the entry's own file, refuses, and leaves the port without one.
TEST_F(KaleidoLayouts, APortWithoutARecordIsWarnedWhereItIsLookedUp) {
    ASSERT_NE(window("111", "W3"), NULL_SDVIDX); // the first window makes the layout router
    ASSERT_NE(kldo_router_index, 0xFFFF);
    const LPORT bare = 5;
    ASSERT_EQ(kldo_port_record(bare), MAX_KLDOPORT);
    struct Case {
        const char *entry;
        const char *file;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"router output", "kaleido_layout.cpp", [&] { kaleido_router_output_create(bare); }},
        {"current layout", "kaleido_layout.cpp",
         [&] { EXPECT_TRUE(kaleido_current_layout_check(bare)); }},
        {"layout switch", "kaleido_layout.cpp", [&] { kaleido_layout_switch_check(bare); }},
        {"link event", "kaleido.cpp",
         [&] { kaleido_comled_callback(bare, COMLED_EVENT_ONLINE_GREEN); }},
    };
    for (const Case &c : cases) {
        forget_output();
        c.call();
        EXPECT_TRUE(warned_at(c.file, "KLDO port invalid")) << c.entry << ": " << out();
        EXPECT_EQ(kldo_port_record(bare), MAX_KLDOPORT) << c.entry;
    }
}

TEST_F(KaleidoLayouts, CrosspointSwitchesTheLayout) {
    FakeKaleidoLine peer(line);
    SDVIDX news = window("111", "NEWS::W1");
    SDVIDX sport = window("121", "SPORT::W2");
    SDVIDX dflt = window("131", "W5");
    ASSERT_NE(news, NULL_SDVIDX);
    ASSERT_NE(sport, NULL_SDVIDX);
    ASSERT_NE(dflt, NULL_SDVIDX);
    MEMIDX router = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("KALEIDO1", &router));
    evaluated(news, "N1");
    evaluated(dflt, "D5");
    startup_runs_down(peer);
    ASSERT_TRUE(eventually([&] { return peer.got("SXW5 \"D5\" "); }, 8000));

    peer.forget();
    route("NEWS");
    const std::string ln_news = std::string("LN\"NEWS") + '\0' + "\" ";
    ASSERT_TRUE(eventually([&] { return peer.got(ln_news); }, 3000));
    ASSERT_TRUE(
        eventually([&] { return peer.got("SXW1 \"N1\" ") && peer.got("SXW5 \"D5\" "); }, 3000));
    std::vector<std::string> seen = peer.texts();
    EXPECT_LT(at(seen, ln_news), at(seen, "SXW1 \"N1\" "));
    EXPECT_LT(at(seen, "SXW1 \"N1\" "), at(seen, "SXW5 \"D5\" "));

    // A change of a window on a layout not shown is ignored until its layout comes on.
    peer.forget();
    evaluated(sport, "S2");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(peer.got("SXW2 \"S2\" "));
    route("SPORT");
    EXPECT_TRUE(eventually([&] { return peer.got("SXW2 \"S2\" "); }, 3000));

    // All digits: LY; a name no device uses: LN and the default windows only.
    peer.forget();
    route("12");
    EXPECT_TRUE(eventually([&] { return peer.got("LY12 "); }, 3000));
    peer.forget();
    route("FOO");
    EXPECT_TRUE(eventually([&] { return peer.got(std::string("LN\"FOO") + '\0' + "\" "); }, 3000));
    EXPECT_TRUE(eventually([&] { return peer.got("SXW5 \"D5\" "); }, 3000));
    EXPECT_FALSE(peer.got("SXW1 \"N1\" "));
    EXPECT_TRUE(kldo_said("new layout FOO"));
    // The same input again sends no layout command.
    peer.forget();
    route("FOO");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (const std::string &t : peer.texts())
        EXPECT_NE(t.rfind("LN", 0), 0u) << t;
}

} // namespace
} // namespace zeb_test

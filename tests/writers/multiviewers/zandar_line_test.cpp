// The Zandar driver's ports through SD records and the real port task, against a multiviewer
// played in the test from the protocol's layout: CR-ended commands, answered "\r\n>" (or not at
// all while silent), the commands kept as they came with when each came. The port's 20 s
// start-up runs down on the tick the test holds and moves on.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/ports.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "support/fake_tick.h"
#include "var/named.h"
#include "writers/multiviewers/zandar.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
namespace {

class FakeZandarLine {
public:
    using Clock = std::chrono::steady_clock;
    explicit FakeZandarLine(const PtyPair &line) : line_(line) {
        thread_ = std::thread([this] { run(); });
    }
    ~FakeZandarLine() {
        stop_ = true;
        thread_.join();
    }
    std::atomic<bool> silent{false};
    std::atomic<bool> refuse_display{false}; // "DISPLAY" refused with an error line
    // The next ECHO_OFF is left unanswered until answer_held(); holding tells it came.
    std::atomic<bool> hold_echo{false}, holding{false};
    void answer_held() { answer_now_ = true; }
    // When the held answer went out, and when the first command since it that begins with
    // prefix came (nullopt: none yet).
    Clock::time_point answered_at() {
        std::lock_guard<std::mutex> hold(mu_);
        return answered_at_;
    }
    std::optional<Clock::time_point> first_since_answer(const std::string &prefix) {
        std::lock_guard<std::mutex> hold(mu_);
        for (size_t i = 0; i < commands_.size(); i++)
            if (at_[i] >= answered_at_ && answered_ && commands_[i].rfind(prefix, 0) == 0)
                return at_[i];
        return std::nullopt;
    }
    std::vector<std::string> commands() {
        std::lock_guard<std::mutex> hold(mu_);
        return commands_;
    }
    int count(const std::string &prefix) {
        int n = 0;
        for (const std::string &c : commands())
            if (c.rfind(prefix, 0) == 0)
                n++;
        return n;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(mu_);
        commands_.clear();
        at_.clear();
    }

private:
    // Above every task of the unit, so a command is timed as it comes.
    void run() {
        TimingPriority timing;
        std::string command;
        int seen = 0;
        while (!stop_) {
            if (holding && answer_now_.exchange(false)) {
                line_.write("\r\n>");
                std::lock_guard<std::mutex> hold(mu_);
                answered_at_ = Clock::now();
                answered_ = true;
                holding = false;
            }
            int on = 0;
            std::string b = line_.read_from(1, holding ? 5 : 50, &on);
            if (on != seen) {
                // A command the old line was bringing when it hung up ended with it.
                seen = on;
                command.clear();
            }
            for (char c : b) {
                if (c != '\r') {
                    command += c;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> hold(mu_);
                    commands_.push_back(command);
                    at_.push_back(Clock::now());
                }
                std::string was = command;
                command.clear();
                if (silent)
                    continue;
                if (was == "ECHO_OFF" && hold_echo.exchange(false)) {
                    holding = true;
                    continue;
                }
                if (refuse_display && was.rfind("DISPLAY", 0) == 0)
                    line_.write("F3 no such layout\r\n>");
                else
                    line_.write("\r\n>");
            }
        }
    }
    const PtyPair &line_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> answer_now_{false};
    std::mutex mu_;
    std::vector<std::string> commands_;
    std::vector<Clock::time_point> at_;
    Clock::time_point answered_at_;
    bool answered_ = false;
};

// Row 107's record ('6'): a window named by its number is on the default layout.
std::string sd_zandar(const std::string &address, const std::string &name,
                      const std::string &size = "20", char port = '3') {
    return std::string{'0', port} + address + serial_nul + "6" + "00" + size + name + serial_nul +
           "00";
}

class ZandarLine : public KoqLineEnv {
protected:
    void SetUp() override {
        KoqLineEnv::SetUp();
        zandar_bind();
        ASSERT_TRUE(zndr_init());
    }
    void TearDown() override {
        KoqLineEnv::TearDown();
        tick_clock_hook = nullptr;
    }
    bool zndr_said(const std::string &s) { return out().find(s) != std::string::npos; }
    // The port's start-up runs down: the held tick moves on 2 s at a time until the port's
    // first poll comes; from then on the tick runs on from where it was left. Steps shorter
    // than the link's 4 s keep the port answering meanwhile. Once a test.
    void startup_runs_down(FakeZandarLine &peer) {
        HeldTick tick;
        tick.hold();
        EXPECT_TRUE(eventually(
            [&] {
                if (peer.count("ECHO_OFF") >= 1)
                    return true;
                tick.advance(2000);
                return eventually([&] { return peer.count("ECHO_OFF") >= 1; }, 1000);
            },
            30000));
    }
};

TEST_F(ZandarLine, IdlePortPollsAndRefreshesItsDefaultWindows) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5")));
    ASSERT_LT(zndr_port_record(3), MAX_ZNDRPORT);
    startup_runs_down(peer);
    // Idle and online: ECHO_OFF on three passes of four, a default window on the fourth.
    ASSERT_TRUE(eventually([&] { return peer.count("PIP_T") >= 2; }, 8000));
    EXPECT_GE(peer.count("ECHO_OFF"), 3);
    std::vector<std::string> seen = peer.commands();
    ASSERT_GE(seen.size(), 4u);
    for (const std::string &c : seen)
        EXPECT_TRUE(c == "ECHO_OFF" || c.rfind("PIP_TEXT_OFF 5", 0) == 0 ||
                    c.rfind("PIP_TXT_SET 5 ", 0) == 0)
            << c;

    // With EO in the flags variable the idle port sends no poll.
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", "EO");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    peer.forget();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(peer.count("ECHO_OFF"), 0);
    // 4000 ms after its last answer it goes offline and polls again until answered.
    peer.silent = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    EXPECT_GE(peer.count("ECHO_OFF"), 1);
    peer.silent = false;
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", "");

    // The last window goes: blanked before the port closes.
    peer.forget();
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5", "00")));
    EXPECT_TRUE(
        eventually([&] { return peer.count("PL_NAME 5 " + std::string(15, ' ')) == 1; }, 3000));
    EXPECT_EQ(zndr_port_record(3), MAX_ZNDRPORT);
}

// A window made from its record is of the "KOQ6603" type: its changes reach the port too.
TEST_F(ZandarLine, ARecordWindowSendsItsChange) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5")));
    SDVIDX window = NULL_SDVIDX;
    for (const char *section : {".1", ".2", ".3", ".4", ".5", ".6"})
        if (SDVIDX index = by_name((std::string("5") + section).c_str()); index != NULL_SDVIDX)
            window = index;
    ASSERT_NE(window, NULL_SDVIDX);
    {
        statdev_lockr sd(window);
        EXPECT_EQ(sd->type, SD_KOQ_6603);
    }
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    // No idle passes: only the change itself sends the window.
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", "EO");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    evaluated(window, "CAM 1");
    EXPECT_TRUE(eventually([&] { return peer.count("PIP_TXT_SET 5 'CAM 1'") >= 1; }, 3000));
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", "");
}

// A change goes out in the pass its post wakes, not at the task's next timed pass 250 ms on: the
// post comes while the port waits for the answer to a poll, and the window follows the answer
// at once. Both are timed as the multiviewer's side reads and writes them, above every task.
TEST_F(ZandarLine, APostedChangeGoesOutInThePassItsPostWakes) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5")));
    SDVIDX window = NULL_SDVIDX;
    for (const char *section : {".1", ".2", ".3", ".4", ".5", ".6"})
        if (SDVIDX index = by_name((std::string("5") + section).c_str()); index != NULL_SDVIDX)
            window = index;
    ASSERT_NE(window, NULL_SDVIDX);
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    // Above every task too, so the change comes well within the poll's 1 s answer time. Should
    // the port give up on the held poll all the same, its change goes before the answer, and
    // the round is taken again.
    TimingPriority timing;
    for (int round = 0; round < 3; round++) {
        const std::string text = "CAM " + std::to_string(round + 2);
        const std::string command = "PIP_TXT_SET 5 '" + text + "'";
        peer.hold_echo = true;
        ASSERT_TRUE(eventually([&] { return peer.holding.load(); }, 5000));
        evaluated(window, text.c_str());
        ASSERT_TRUE(eventually([] { return zndr_busy() != FALSE; }, 3000));
        peer.answer_held();
        ASSERT_TRUE(eventually([&] { return peer.count(command) >= 1; }, 3000));
        std::optional<FakeZandarLine::Clock::time_point> sent = peer.first_since_answer(command);
        if (!sent)
            continue;
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(*sent - peer.answered_at())
                      .count(),
                  225);
        return;
    }
    ADD_FAILURE() << "the port gave up on every held poll";
}

// The line hangs up under a window command: its rest never reaches the line opened again at
// the same path, so the multiviewer reads only whole commands there.
TEST_F(ZandarLine, ACommandCutByAHangUpIsDroppedWhole) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5")));
    SDVIDX window = NULL_SDVIDX;
    for (const char *section : {".1", ".2", ".3", ".4", ".5", ".6"})
        if (SDVIDX index = by_name((std::string("5") + section).c_str()); index != NULL_SDVIDX)
            window = index;
    ASSERT_NE(window, NULL_SDVIDX);
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", "EO");
    line.close_master();
    evaluated(window, "LOST 1");
    ASSERT_TRUE(
        eventually([&] { return zndr_said("Serial port write failed, message dropped"); }, 5000));
    ASSERT_TRUE(line.open_at(root, port_name[3]));
    // The port opens its line again about once a second: a change goes out once it has.
    int n = 0;
    ASSERT_TRUE(eventually(
        [&] {
            evaluated(window, ("BACK " + std::to_string(n++ / 20)).c_str());
            return peer.count("PIP_TXT_SET 5 'BACK ") >= 1;
        },
        15000));
    for (const std::string &c : peer.commands())
        EXPECT_TRUE(c == "ECHO_OFF" || c.rfind("PIP_TXT_SET 5 ", 0) == 0 ||
                    c.rfind("PIP_TEXT_OFF 5", 0) == 0)
            << c;
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", "");
}

// A device whose name puts it on no layout, on a port with no layout: its change is no window's.
TEST_F(ZandarLine, DeviceOnNoLayoutIsNotSent) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "CAM")));
    SDVIDX device = NULL_SDVIDX;
    for (const char *section : {"", ".1", ".2", ".3", ".4", ".5", ".6"})
        if (SDVIDX index = by_name((std::string("CAM") + section).c_str()); index != NULL_SDVIDX)
            device = index;
    ASSERT_NE(device, NULL_SDVIDX);
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    evaluated(device, "HELLO");
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(peer.count("PIP_T"), 0);
    EXPECT_FALSE(zndr_busy());
}

// A window is deleted and made again while another's changes flow and the tally task's walk
// runs over the port; the port closes with its last device and opens again with a new one.
TEST_F(ZandarLine, WindowsChurnWhileChangesFlow) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5")));
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("121", "6")));
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    std::atomic<bool> done{false};
    std::thread walk([&] {
        for (int n = 0; !done && n < 300; n++) {
            WORD lport = 0xFFFF, current = 0, next = 0;
            while (zndr_port_lock(&lport, &current, &next) &&
                   zndr_port_unlock(lport, &current, &next)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (int round = 0; round < 10; round++) {
        ASSERT_TRUE(record_run(statdev_create, sd_zandar("121", "6", "00")));
        ASSERT_TRUE(record_run(statdev_create, sd_zandar("121", "6")));
    }
    done = true;
    walk.join();
    EXPECT_TRUE(eventually([&] { return peer.count("PL_NAME 6") >= 1; }, 8000));
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("121", "6", "00")));
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5", "00")));
    EXPECT_EQ(zndr_port_record(3), MAX_ZNDRPORT);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5")));
    EXPECT_LT(zndr_port_record(3), MAX_ZNDRPORT);
}

// Four ports hold the four records; a fifth is refused as a failed set-up and keeps nothing.
TEST_F(ZandarLine, FifthPortIsRefused) {
    std::vector<std::unique_ptr<PtyPair>> lines;
    for (int port = 4; port <= 7; port++) {
        lines.push_back(std::make_unique<PtyPair>());
        ASSERT_TRUE(lines.back()->open_at(root, port_name[port]));
    }
    auto sd = [](char port, const char *size) {
        std::string n(1, port);
        return sd_zandar(n + "11", n, size, port);
    };
    for (char port : {'3', '4', '5', '6'}) {
        ASSERT_TRUE(record_run(statdev_create, sd(port, "20"))) << port;
        EXPECT_LT(zndr_port_record(static_cast<LPORT>(port - '0')), MAX_ZNDRPORT);
    }
    EXPECT_FALSE(zndr_setup(7, 0, 0, 0, 0, "", RM_ZANDHDLR, 0, TRUE));
    EXPECT_TRUE(zndr_said("Too many different ZNDR ports assigned"));
    EXPECT_EQ(zndr_port_record(7), MAX_ZNDRPORT);
    ASSERT_TRUE(record_run(statdev_create, sd('4', "00")));
    EXPECT_EQ(zndr_port_record(4), MAX_ZNDRPORT);
    ASSERT_TRUE(record_run(statdev_create, sd('7', "20")));
    EXPECT_LT(zndr_port_record(7), MAX_ZNDRPORT);
}

// Layouts follow the layout router (the real router model, crosspoints set as a panel would).
class ZandarLayouts : public ZandarLine {
protected:
    void SetUp() override {
        ZandarLine::SetUp();
        my_interface_no = 0;
        ASSERT_TRUE(router_init());
    }
    void route(const char *input_name) {
        MEMIDX router = zndr_router_index;
        ASSERT_NE(router, 0xFFFF);
        MEMIDX output = get_router_output_index(router, get_comm_port_name(3), 1);
        ASSERT_NE(output, NULL_MEMIDX);
        MEMIDX input = find_router_input(router, input_name, TRUE, FALSE);
        ASSERT_NE(input, NULL_MEMIDX);
        router_update8(router, output, 1, &input);
    }
    SDVIDX named(const std::string &name) {
        for (const char *section : {"", ".1"})
            if (SDVIDX index = by_name((name + section).c_str()); index != NULL_SDVIDX)
                return index;
        return NULL_SDVIDX;
    }
    static void shown(SDVIDX index, const char *text) {
        ASSERT_NE(index, NULL_SDVIDX);
        {
            statdev_lockw sd(index);
            snprintf(sd->text[1], STATDEV_TEXT_SIZE, "%s", text);
        }
    }
};

// A port that holds no window has no record: each entry that looks its record up warns, naming
// the entry's own file, refuses, and leaves the port without one.
TEST_F(ZandarLayouts, APortWithoutARecordIsWarnedWhereItIsLookedUp) {
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "5"))); // makes the layout router
    ASSERT_NE(zndr_router_index, 0xFFFF);
    const LPORT bare = 5;
    ASSERT_EQ(zndr_port_record(bare), MAX_ZNDRPORT);
    struct Case {
        const char *entry;
        const char *file;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"router output", "zandar_layout.cpp", [&] { zandar_router_output_create(bare); }},
        {"current layout", "zandar_layout.cpp",
         [&] { EXPECT_FALSE(zandar_current_layout_check(bare)); }},
        {"layout switch", "zandar_layout.cpp",
         [&] { EXPECT_FALSE(zandar_layout_switch_check(bare)); }},
        {"link event", "zandar.cpp",
         [&] { zandar_comled_callback(bare, COMLED_EVENT_ONLINE_GREEN); }},
    };
    for (const Case &c : cases) {
        forget_output();
        c.call();
        EXPECT_TRUE(warned_at(c.file, "ZNDR port invalid")) << c.entry << ": " << out();
        EXPECT_EQ(zndr_port_record(bare), MAX_ZNDRPORT) << c.entry;
    }
}

TEST_F(ZandarLayouts, CrosspointSwitchesTheLayout) {
    FakeZandarLine peer(line);
    for (const char *r : {"111", "121", "131", "141"})
        ASSERT_TRUE(record_run(statdev_create, sd_zandar(r, r[1] == '1'   ? "SPORT::1"
                                                            : r[1] == '2' ? "NEWS::2"
                                                            : r[1] == '3' ? "5"
                                                                          : "!!::3")));
    MEMIDX router = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("ZANDAR1", &router));
    shown(named("SPORT::1"), "GOAL");
    shown(named("5"), "CLOCK");
    shown(named("NEWS::2"), "HEADLINE");
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    peer.forget();
    route("SPORT");
    ASSERT_TRUE(eventually([&] { return peer.count("PIP_TXT_SET 5 CLOCK") >= 1; }, 3000));
    std::vector<std::string> seen = peer.commands();
    auto at = [&](const std::string &c) {
        return std::find(seen.begin(), seen.end(), c) - seen.begin();
    };
    EXPECT_LT(at("DISPLAY SPORT"), at("PIP_TXT_SET 1 GOAL 0x0f 0xf8"));
    EXPECT_LT(at("PIP_TXT_SET 1 GOAL 0x0f 0xf8"), at("PIP_TXT_SET 5 CLOCK 0x0f 0xf8"));
    EXPECT_EQ(peer.count("PIP_TXT_SET 2"), 0);
    // A name that is no layout of the port sends nothing; one that filters to nothing neither.
    peer.forget();
    route("WEATHER");
    route("!!");
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(peer.count("DISPLAY"), 0);

    // Three refused DISPLAYs: the layout counts as shown, its windows are not sent.
    peer.forget();
    peer.refuse_display = true;
    route("NEWS");
    ASSERT_TRUE(eventually([&] { return peer.count("DISPLAY NEWS") == 3; }, 12000));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(peer.count("DISPLAY NEWS"), 3);
    EXPECT_EQ(peer.count("PIP_TXT_SET 2"), 0);
}

// A window made from its record ("6" reads as type 9) on the layout shown: the layout's windows
// are not resent by the idle pass, so only its change post brings its new text.
TEST_F(ZandarLayouts, ARecordWindowOfTheShownLayoutSendsItsChange) {
    FakeZandarLine peer(line);
    ASSERT_TRUE(record_run(statdev_create, sd_zandar("111", "NEWS::2")));
    SDVIDX window = named("NEWS::2");
    ASSERT_NE(window, NULL_SDVIDX);
    {
        statdev_lockr sd(window);
        EXPECT_EQ(sd->type, SD_KOQ_6603);
    }
    shown(window, "HEADLINE");
    startup_runs_down(peer);
    ASSERT_FALSE(HasFailure());
    route("NEWS");
    ASSERT_TRUE(eventually([&] { return peer.count("PIP_TXT_SET 2 HEADLINE") >= 1; }, 5000));
    evaluated(window, "CAM 1");
    EXPECT_TRUE(eventually([&] { return peer.count("PIP_TXT_SET 2 'CAM 1'") >= 1; }, 3000));
}

} // namespace
} // namespace zeb_test

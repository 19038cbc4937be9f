// The millisecond tick, the tick counters, the timer-hook slots and the SIGUSR1 clock
// callback's watchdog counting.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include "exec/tick.h"
#include "exec/watchdog.h"
#include "log/logger.h"
#include "port/win32.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

namespace {

using zeb_test::start_runtime;

using zeb_test::fake_clock;

void set_fake_clock(time_t sec, long nsec) {
    fake_clock = {sec, nsec};
    zeb_test::use_fake_clock();
}

TEST(Tick, IsZeroRightAfterInit) {
    read_timer_tick_init();
    EXPECT_LE(read_timer_tick(), 1u);
}

TEST(Tick, CountsMillisecondsWithBorrowAndWrap) {
    struct Case {
        time_t start_sec;
        long start_nsec;
        time_t now_sec;
        long now_nsec;
        DWORD tick;
        uint64_t long_tick;
    } cases[] = {
        {10, 0, 10, 0, 0, 0},
        {10, 0, 12, 250000000, 2250, 2250},
        {10, 900000000, 12, 100000000, 1200, 1200},   // nanoseconds borrow a second
        {10, 0, 10, 999999, 0, 0},                    // truncated, not rounded
        {0, 0, 4294967, 301000000, 5, 4294967301ull}, // wraps after 2^32 ms
    };
    for (const Case &c : cases) {
        set_fake_clock(c.start_sec, c.start_nsec);
        read_timer_tick_init();
        fake_clock = {c.now_sec, c.now_nsec};
        EXPECT_EQ(read_timer_tick(), c.tick) << c.now_sec;
        uint64_t long_tick = 0;
        read_timer_long_tick(&long_tick);
        EXPECT_EQ(long_tick, c.long_tick) << c.now_sec;
    }
}

TEST(Tick, CountersComeOutInOrderAfterInstall) {
    EXPECT_EQ(timer_tick_open(), NULL_TIMER_TICK); // nothing to hand out before install
    install_clk();
    for (WORD expected : {0, 1, 2, 3, 4})
        EXPECT_EQ(timer_tick_open(), expected);
    timer_tick_close(2);
    EXPECT_EQ(timer_tick_open(), 2);
    EXPECT_EQ(timer_tick_read(1), 0);
}

TEST(Tick, UserSignalCountsWatchdogFeeds) {
    struct Case {
        DWORD task_check_counter;
        int enabled;
        BOOL flag;
        int32_t fed, running, flagged;
    } cases[] = {
        {0, WDTINIT, FALSE, 1, 0, 0},
        {100, WDTON, FALSE, 1, 1, 0},
        {17999, WDTOFF, TRUE, 0, 0, 1}, // the task check has run out: no feed
        {0, WDTON, TRUE, 1, 1, 1},
    };
    install_clk();
    for (const Case &c : cases) {
        TaskCheckCounter = c.task_check_counter;
        watchdog_enabled = c.enabled;
        watchdog_flag = c.flag;
        int32_t before[3] = {watchdog_active[13], watchdog_active[14], watchdog_active[15]};
        ASSERT_EQ(kill(getpid(), SIGUSR1), 0);
        EXPECT_EQ(watchdog_active[13] - before[0], c.fed) << c.task_check_counter;
        EXPECT_EQ(watchdog_active[14] - before[1], c.running) << c.enabled;
        EXPECT_EQ(watchdog_active[15] - before[2], c.flagged) << c.flag;
        if (c.task_check_counter) {
            EXPECT_EQ(TaskCheckCounter, c.task_check_counter + 1);
        }
    }
}

void hook_a() {}
void hook_b() {}
void hook_c() {}

TEST(Tick, HookSlots) {
    start_runtime();
    timer_hook(nullptr);
    EXPECT_EQ(pcTimerVector, 0u);
    timer_hook(hook_a);
    EXPECT_EQ(pcTimerVector, 4u);
    testing::internal::CaptureStdout();
    timer_hook(hook_a);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Timer hook alrady installed"),
              std::string::npos);
    EXPECT_EQ(pcTimerVector, 4u);
    timer_hook(hook_b);
    EXPECT_EQ(pcTimerVector, 12u);
    timer_unhook(hook_a);
    EXPECT_EQ(pcTimerVector, 8u);
    timer_unhook(hook_c); // in neither slot
    EXPECT_EQ(pcTimerVector, 8u);
    timer_hook(hook_c); // takes the freed first slot
    EXPECT_EQ(pcTimerVector, 12u);
    timer_handler_select(3, 1);
    EXPECT_EQ(pcTimerVector, 13u);
}

TEST(TickDeathTest, ThirdHookIsFatal) {
    start_runtime();
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            timer_hook(hook_a);
            timer_hook(hook_b);
            timer_hook(hook_c);
        },
        testing::ExitedWithCode(2), "Too many timer hooks");
}

} // namespace

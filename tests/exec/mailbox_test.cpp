// Mailboxes (last post wins, counted posts, time-outs), elapsed time and down-counters over the
// doubled tick, the activity-recording waits and delay, and the allocation log.
#include "exec/mailbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/log_env.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class Mailbox : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = start_runtime();
        exec_init1();
        exec_init2();
        exec_mailbox_setup(&mbx);
    }
    void post(MAILBOX *to, DWORD value) {
        MAILBOX_DATA d = {};
        d.dword = value;
        exec_mailbox_post(&d, to);
    }
    std::string root;
    MAILBOX mbx = {};
};

using Clock = std::chrono::steady_clock;
long ms_since(Clock::time_point begin) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
}

// The tick follows a clock the test places; ms 0 is start-up.
using zeb_test::set_tick;
void fake_tick() {
    zeb_test::use_fake_clock();
    set_tick(0);
    read_timer_tick_init();
}

} // namespace

TEST_F(Mailbox, LastPostWinsAndATimeOutStillGivesTheDatum) {
    post(&mbx, 1);
    post(&mbx, 2);
    MAILBOX_DATA got = {};
    auto begin = Clock::now();
    EXPECT_EQ(exec_mailbox_pend(&got, &mbx, 5000), RET_OK);
    EXPECT_LT(ms_since(begin), 1000);
    EXPECT_EQ(got.dword, 2u);

    got = {};
    int32_t elapsed = -1;
    begin = Clock::now();
    EXPECT_EQ(exec_mailbox_pend2(&got, &mbx, 100, &elapsed), EXEC_RET_TIMEOUT);
    EXPECT_GE(ms_since(begin), 95);
    EXPECT_GE(elapsed, 95);
    EXPECT_LT(elapsed, 2000);
    EXPECT_EQ(got.dword, 2u);
}

TEST_F(Mailbox, PendWithZeroWaitsForAPost) {
    auto begin = Clock::now();
    std::thread poster([this] {
        Sleep(150);
        post(&mbx, 7);
    });
    MAILBOX_DATA got = {};
    EXPECT_EQ(exec_mailbox_pend(&got, &mbx, 0), RET_OK);
    EXPECT_GE(ms_since(begin), 140);
    EXPECT_EQ(got.dword, 7u);
    poster.join();
}

TEST_F(Mailbox, CountedMailboxLetsThatManyPostsThrough) {
    MAILBOX counted = {};
    exec_mailbox_setup2(&counted, 3);
    for (DWORD v : {1, 2, 3, 4})
        post(&counted, v);
    for (int i = 0; i < 3; i++) {
        MAILBOX_DATA got = {};
        EXPECT_EQ(exec_mailbox_pend(&got, &counted, 50), RET_OK) << i;
        EXPECT_EQ(got.dword, 4u);
    }
    EXPECT_EQ(exec_mailbox_pend(nullptr, &counted, 50), EXEC_RET_TIMEOUT);
    EXPECT_EQ(exec_mailbox_delete(&counted), RET_OK);
}

TEST_F(Mailbox, WaitsCountIntoTheCallingThreadsCounters) {
    DWORD id = GetCurrentThreadId();
    exec_mailbox_pend(nullptr, &mbx, 1);
    exec_mailbox_pend2(nullptr, &mbx, 1, nullptr);
    exec_task_delay(0, 1);
    for (int counter : {0, 1, 2, 3, 10, 11})
        EXPECT_EQ(exec_task_debug[id][counter].load(), 1) << counter;
    EXPECT_EQ(exec_task_debug[id][6].load(), 0);
}

TEST_F(Mailbox, ElapsedTimeOverTheDoubledTick) {
    fake_tick();
    set_tick(1234);
    int32_t start = 0; // start-up
    EXPECT_EQ(exec_elapsed_time(&start), 1234);
    EXPECT_EQ(exec_elapsed_time(&start), 0);

    const struct {
        uint64_t from, to;
        LONG elapsed;
    } cases[] = {
        {(1ull << 31) - 10, (1ull << 31) + 5, 15}, // the tick's 31st bit changes in between
        {1000, 1000 + (1ull << 30) + 7, 7},        // elapsed times wrap at 2^30 ms
        {(1ull << 32) - 3, (1ull << 32) + 4, 7},   // the tick itself wraps
        {500, 700, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        set_tick(c.from);
        int32_t stored = 0;
        exec_elapsed_time(&stored);
        const int32_t kept = stored;
        set_tick(c.to);
        EXPECT_EQ(exec_elapsed_check(stored), c.elapsed);
        EXPECT_EQ(exec_elapsed_time_int(&stored), c.elapsed);
        EXPECT_EQ(stored, kept);
        EXPECT_EQ(exec_elapsed_time(&stored), c.elapsed);
        EXPECT_EQ(exec_elapsed_time(&stored), 0);
    }
}

TEST_F(Mailbox, TickCompareIsNegativeBeforeItsTick) {
    fake_tick();
    set_tick(5000);
    EXPECT_EQ(exec_tick_compare(5001), -1);
    EXPECT_EQ(exec_tick_compare(5000), 0);
    EXPECT_EQ(exec_tick_compare(4000), 1000);
}

TEST_F(Mailbox, DownCounterRunsOutOnceAndReloads) {
    fake_tick();
    set_tick(10000);
    int32_t gtick = 0;
    int32_t counter = 0;
    exec_downcount_set(&gtick, &counter, 500);
    const struct {
        uint64_t tick;
        BOOL running;
        int32_t counter;
    } steps[] = {
        {10200, TRUE, 300},
        {10499, TRUE, 1},
        {10500, FALSE, 1000},
        {10600, TRUE, 900},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.tick);
        set_tick(s.tick);
        EXPECT_EQ(exec_downcount_check_ex(&gtick, &counter, 1000), s.running);
        EXPECT_EQ(counter, s.counter);
    }
    // A counter at 0 stays stopped.
    counter = 0;
    set_tick(20000);
    EXPECT_TRUE(exec_downcount_check(&gtick, &counter));
    EXPECT_EQ(counter, 0);
}

TEST_F(Mailbox, MisuseOfDelayAndWaitsStops) {
    EXPECT_EXIT(exec_task_delay(1, 10), ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(exec_WaitForMultipleObjects(0, nullptr, FALSE, 10), ::testing::ExitedWithCode(2),
                "");
}

TEST_F(Mailbox, WaitsAnswerAsThePortLayer) {
    HANDLE events[2] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                        CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EQ(WaitForSingleObject(events[0], 10), WAIT_TIMEOUT);
    SetEvent(events[1]);
    EXPECT_EQ(exec_WaitForMultipleObjects(2, events, FALSE, 1000), WAIT_OBJECT_0 + 1);
    SetEvent(events[0]);
    EXPECT_EQ(_exec_WaitForMultipleObjects(1, events, FALSE, 1000, TRUE), WAIT_OBJECT_0);
    EXPECT_EQ(exec_WaitForSingleObject(events[1], 10), WAIT_TIMEOUT);
}

TEST_F(Mailbox, AllocationsAreLoggedWhileTheFlagIsOn) {
    get_memory_size_hook = [] { return 4242L; };
    ASSERT_NE(debug_file_open("w"), nullptr);
    void *quiet = exec_alloc(8); // flag off: nothing written
    exec_free(quiet);
    debug_flag[0x32] = TRUE;
    void *p = exec_alloc(100);
    auto *q = static_cast<BYTE *>(exec_halloc(4, 25));
    EXPECT_EQ(q[99], 0);
    p = exec_realloc(p, 300);
    exec_free(p);
    exec_free(q);
    debug_file_close();

    std::string text = read_file(root + "/home/ZEBLOG/debug.txt");
    const char *lines[] = {
        "~   alloc: mailbox_test.cpp-00### sz=0100 mem=4242 thid=~",
        "~  halloc: mailbox_test.cpp-00### sz=0025 mem=4242 thid=~",
        "~ realloc: mailbox_test.cpp-00### sz=0300 mem=4242 thid=~",
        "~   free : mailbox_test.cpp-00### thid=~",
        "~   free : mailbox_test.cpp-00### thid=~",
    };
    std::vector<std::string> got;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.find("mailbox_test.cpp-") != std::string::npos)
            got.push_back(line);
    ASSERT_EQ(got.size(), std::size(lines)) << text;
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(like(got[i], lines[i])) << got[i];
}

// The task activity check: a silent task is flagged only after two periods past the first two
// minutes (fatal stop or one warning per new miss), the tasks that are never flagged, the hold
// from the debug keys, the tracer run before a fatal stop and the time-interval test.
#include "exec/taskcheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

// A task that waits every few ms until told to block; blocked it spins without any wait.
std::atomic<bool> block_waits{false};
std::atomic<bool> blocked{false};
std::atomic<int> passes{0};
DWORD waiting_task(USER_PTR self) {
    for (;;) {
        if (block_waits) {
            blocked = true;
            while (block_waits)
                usleep(1000);
            blocked = false;
        }
        if (exec_task_return(static_cast<TASKHDL>(self)))
            return 0;
        exec_task_delay(0, 5);
        passes++;
    }
}

// Never waits at all.
DWORD silent_task(USER_PTR) {
    for (;;)
        usleep(1000);
}

// Tasks idle in waits that outlast a look's period: a timer with nothing due (as the
// router-control timer task waits when idle), a message pend and a mailbox pend without end, a
// long delay, an event waited for 15 s at a time.
DWORD long_timer_task(USER_PTR self) {
    for (;;) {
        WORD type = 0;
        BYTE body[MAX_MESSAGE_LENGTH];
        exec_message_pend(static_cast<TASKHDL>(self), &type, body, sizeof body, 2147483647,
                          nullptr);
    }
}
DWORD endless_pend_task(USER_PTR self) {
    for (;;) {
        WORD type = 0;
        BYTE body[MAX_MESSAGE_LENGTH];
        exec_message_pend(static_cast<TASKHDL>(self), &type, body, sizeof body, 0, nullptr);
    }
}
MAILBOX idle_mailbox;
DWORD mailbox_task(USER_PTR) {
    for (;;)
        exec_mailbox_pend(nullptr, &idle_mailbox, 0);
}
DWORD long_delay_task(USER_PTR) {
    for (;;)
        exec_task_delay(0, 600000);
}
HANDLE idle_event;
DWORD event_task(USER_PTR) {
    for (;;)
        WaitForSingleObject(idle_event, 15000);
}
// Blocked on a lock the test holds: no idle wait, stuck.
RW_SEMAPHORE held_lock;
DWORD lock_task(USER_PTR) {
    rws_lockw(&held_lock);
    rws_unlockw(&held_lock);
    return 0;
}

bool wait_for(const std::function<bool()> &done) {
    for (int i = 0; i < 5000; i++) {
        if (done())
            return true;
        usleep(1000);
    }
    return false;
}

class TaskCheck : public LogTest {
protected:
    void SetUp() override {
        LogTest::SetUp();
        exec_task_check_enable = TRUE;
        exec_task_check_timeout = 3000;
        exec_init1();
        exec_init2();
        block_waits = false;
    }
    TASKHDL start(TASK_FUNCTION fn, bool except = false) {
        TASKHDL n = exec_task_assign();
        if (except)
            exec_task_report_except2(n);
        exec_task_create_ex2(n, fn, 20000, -1, 0, 0, 0, 0, n, 0);
        return n;
    }
    // One look of the check, ms after the previous one.
    void look_after(uint64_t ms) {
        now += ms;
        set_tick(now);
        exec_task_check();
    }
    // Lets the waiting task go silent and gives it two whole periods.
    void silence() {
        int seen = passes;
        ASSERT_TRUE(wait_for([&] { return passes > seen + 2; }));
        block_waits = true;
        ASSERT_TRUE(wait_for([] { return blocked.load(); }));
        look_after(3000);
        look_after(3000);
    }
    // Starts the task and waits until it has reported, so the check counts it as found.
    static void start_found(TASK_FUNCTION fn, bool queue) {
        TASKHDL n = exec_task_assign();
        if (queue)
            exec_message_setup(n, TRUE);
        exec_task_create_ex2(n, fn, 20000, -1, 0, 0, 0, 0, n, 0);
        char line[120];
        ASSERT_TRUE(wait_for([&] {
            dump_thread_activity1(line, sizeof line, n);
            return strstr(line, "reprt=1,0,1,") != nullptr;
        })) << line;
    }
    uint64_t now = 121000;
};

TEST_F(TaskCheck, SilentTaskStopsTheProgramAfterItsLineIsInTheDebugFile) {
    EXPECT_EXIT(
        {
            start(waiting_task);
            set_tick(now);
            exec_task_check();
            silence();
        },
        testing::ExitedWithCode(2), "");
    std::string file = read_file(debug_txt());
    EXPECT_TRUE(
        like(file, "~\n#~ exec_task_check task #~,~ has not reported for more than 3 sec ~"))
        << file;
}

TEST_F(TaskCheck, TracerRunsBeforeTheFatalStop) {
    std::string tool = dir + "/bin/lttng";
    write_file(tool, "#!/bin/sh\necho \"$*\" >> \"$ZEB_TEST_DIR/lttng.log\"\n");
    chmod(tool.c_str(), 0755);
    EXPECT_EXIT(
        {
            lttng_report_enable = TRUE;
            start(waiting_task);
            set_tick(now);
            exec_task_check();
            int seen = passes;
            wait_for([&] { return passes > seen + 2; });
            block_waits = true;
            wait_for([] { return blocked.load(); });
            look_after(3000);
            // The 5 s trace passes on a clock that moves at every reading.
            moving_clock_ms = now + 3000;
            use_moving_clock();
            exec_task_check();
        },
        testing::ExitedWithCode(2), "");
    EXPECT_EQ(read_file(dir + "/lttng.log"), "start\nstop\n");
}

TEST_F(TaskCheck, WarningModeReportsOncePerNewMiss) {
    struct {
        int32_t timeout;
        const char *ending;
    } cases[] = {{3000, "3 sec "}, {900, "900 ms "}};
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                exec_task_check_fatal = FALSE;
                exec_task_check_timeout = c.timeout;
                start(waiting_task);
                set_tick(now);
                exec_task_check();
                stdout_to_file();
                int seen = passes;
                wait_for([&] { return passes > seen + 2; });
                block_waits = true;
                wait_for([] { return blocked.load(); });
                look_after(static_cast<uint64_t>(c.timeout));
                look_after(static_cast<uint64_t>(c.timeout));
                block_waits = false;
                seen = passes;
                wait_for([&] { return passes > seen + 2; });
                look_after(static_cast<uint64_t>(c.timeout)); // reported again: no new miss
                exit(0);
            },
            testing::ExitedWithCode(0), "");
        std::string out = read_file(out_path());
        EXPECT_EQ(count_of(out, "Some tasks have not reported: (non-fatal report)"), 1) << out;
        std::string file = read_file(debug_txt());
        EXPECT_NE(file.find(std::string("has not reported for more than ") + c.ending),
                  std::string::npos)
            << file;
        std::filesystem::remove(debug_txt());
    }
}

TEST_F(TaskCheck, NeverFlagged) {
    struct {
        const char *what;
        bool never_waits, excepted;
        uint64_t first_look;
        bool loading;
    } cases[] = {
        {"never waited", true, false, 121000, false},
        {"excluded before its start", false, true, 121000, false},
        {"first two minutes", false, false, 100000, false},
        {"first configuration load", false, false, 121000, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EXIT(
            {
                static bool loading;
                loading = c.loading;
                taskcheck_hooks.cfgbuf_intial_wait = [] { return loading ? TRUE : FALSE; };
                start(c.never_waits ? silent_task : waiting_task, c.excepted);
                now = c.first_look;
                set_tick(now);
                exec_task_check();
                if (!c.never_waits) {
                    int seen = passes;
                    wait_for([&] { return passes > seen + 2; });
                    block_waits = true;
                    wait_for([] { return blocked.load(); });
                }
                now = c.first_look;
                look_after(3000);
                look_after(3000);
                exit(exec_task_report_error == 0 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// An idle unit is never stopped: tasks that wait longer than a period are not counted as stuck,
// while a task that stopped outside any wait, or waits for a lock, still is (warning mode).
TEST_F(TaskCheck, TasksIdleInLongWaitsAreNotStuck) {
    EXPECT_EXIT(
        {
            exec_task_check_fatal = FALSE;
            exec_mailbox_setup(&idle_mailbox);
            idle_event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
            rws_init(&held_lock, "held", 0x40);
            for (TASK_FUNCTION fn : {long_timer_task, endless_pend_task})
                start_found(fn, true);
            for (TASK_FUNCTION fn : {mailbox_task, long_delay_task, event_task})
                start_found(fn, false);
            rws_lockw(&held_lock);
            start_found(lock_task, false);
            start(waiting_task);
            set_tick(now);
            exec_task_check();
            silence();
            // The task on the lock misses both looks of silence(), the blocked one the second.
            exit(exec_task_report_error == 3 ? 0 : 20 + exec_task_report_error);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(TaskCheck, HoldToggledTwiceReleases) {
    TASKHDL n = start(waiting_task);
    ASSERT_TRUE(wait_for([] { return passes > 2; }));
    char line[120];
    dump_thread_activity1(line, sizeof line, n);
    EXPECT_NE(std::string(line).find("enb=1 reprt=1,0,"), std::string::npos) << line;

    exec_thread_enable_toggle(n);
    dump_thread_activity1(line, sizeof line, n);
    EXPECT_NE(std::string(line).find("enb=0"), std::string::npos) << line;
    usleep(50000);
    int held = passes;
    usleep(100000);
    EXPECT_LE(passes - held, 1);

    exec_thread_enable_toggle(n);
    EXPECT_TRUE(wait_for([&] { return passes > held + 3; }));
    dump_thread_activity1(line, sizeof line, n);
    EXPECT_NE(std::string(line).find("enb=1"), std::string::npos) << line;

    EXPECT_TRUE(dump_thread_activity1(line, sizeof line, 512));
    EXPECT_FALSE(dump_thread_activity2(line, sizeof line, 300));
    EXPECT_TRUE(like(line, "300: null task ~")) << line;
}

TEST_F(TaskCheck, TimeTestCountsIntervalsByBucket) {
    for (int i = 0; i < 5; i++) {
        set_tick(1000 + 30 * i);
        time_test_event();
    }
    set_tick(2000);
    time_test_event(); // 880 ms
    stdout_capture cap(out_path());
    time_test_dump();
    std::string out = cap.stop();
    EXPECT_NE(out.find("#events < 50: 4 "), std::string::npos) << out;
    EXPECT_NE(out.find("#events < 1000: 1 "), std::string::npos) << out;
    time_test_reset();
    stdout_capture again(out_path());
    time_test_dump();
    EXPECT_NE(again.stop().find("#events < 50: 0 "), std::string::npos);
}

} // namespace

// Tasks by number: numbers out and back, creation at once or held for start-up with their
// stacks and names, the end of a task on request or abort, and the failures that leave the
// unit running (a full table, a thread that cannot start, a stale thread handle).
#include "exec/task.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "log/debugflags.h"
#include "log/log_env.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class Task : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = start_runtime();
        exec_init1();
        exec_init2();
    }
    std::string out_path() const { return root + "/task_out.txt"; }
    std::string root;
};

// What each started task saw of itself, by the user_ptr it was given.
struct Seen {
    std::atomic<bool> ran;
    size_t stack_size;
    char name[200];
};
Seen seen[8];
std::atomic<int> started;

bool wait_until(const std::function<bool()> &done, int ms = 5000) {
    for (int i = 0; i < ms; i++) {
        if (done())
            return true;
        Sleep(1);
    }
    return false;
}

// Notes its stack and name, then checks for its end every 10 ms.
DWORD looking_task(USER_PTR slot) {
    TASKHDL self = static_cast<TASKHDL>(slot);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen[slot].stack_size);
    pthread_attr_destroy(&attr);
    exec_task_info_get(self, seen[slot].name, sizeof seen[slot].name);
    seen[slot].ran = true;
    started++;
    while (!exec_task_return(self))
        exec_task_delay(0, 10);
    return 0;
}

// Counts its loop checks; pends on its messages with a short time-out between them.
std::atomic<int> checks;
DWORD checking_task(USER_PTR self) {
    for (;;) {
        if (exec_task_return(static_cast<TASKHDL>(self)))
            return 0;
        checks++;
        WORD type;
        BYTE body[MAX_MESSAGE_LENGTH];
        exec_message_pend(static_cast<TASKHDL>(self), &type, body, sizeof body, 50, nullptr);
    }
}

// Goes round an inner loop, as a task does where it holds something it must give up first,
// until it sees its end asked; then back to its loop check, which ends it.
std::atomic<int> inner_rounds;
std::atomic<bool> left_inner;
DWORD inner_loop_task(USER_PTR self) {
    TASKHDL n = static_cast<TASKHDL>(self);
    for (;;) {
        if (exec_task_return(n))
            return 0;
        while (!exec_task_end_asked(n)) {
            inner_rounds++;
            exec_task_delay(0, 10);
        }
        left_inner = true;
        exec_task_delay(0, 1); // the deleter takes the count that lets the check end it
    }
}

DWORD never_checking_task(USER_PTR) {
    started++;
    for (;;)
        Sleep(1000);
}

} // namespace

TEST_F(Task, NumbersComeLowestFirstAndTheLastGivenBackFirst) {
    EXPECT_EQ(exec_task_assign(), 0);
    EXPECT_EQ(exec_task_assign(), 1);
    exec_task_unassign(0);
    exec_task_unassign(1);
    EXPECT_EQ(exec_task_assign(), 1);
    EXPECT_EQ(exec_task_assign(), 0);
    EXPECT_EQ(exec_task_assign(), 2);

    stdout_capture cap(out_path());
    exec_task_unassign(9); // not in use: reported, free list unchanged
    std::string out = cap.stop();
    EXPECT_NE(out.find("SOFTWARE:"), std::string::npos) << out;
    EXPECT_EQ(exec_task_assign(), 3);
}

TEST_F(Task, FullTableIsAWarningAndTheUnitRunsOn) {
    for (int n = 0; n < NUM_TASKS; n++)
        ASSERT_EQ(exec_task_assign(), n);
    stdout_capture cap(out_path());
    EXPECT_EQ(exec_task_assign(), NULL_TASK);
    EXPECT_EQ(exec_task_register(GetCurrentThreadId(), "conn.cpp", 10, 0), NULL_TASK);
    std::string out = cap.stop();
    EXPECT_EQ(count_of(out, "WARNING"), 2) << out;
    EXPECT_EQ(count_of(out, "Too many tasks"), 2) << out;
    exec_task_unassign(7);
    EXPECT_EQ(exec_task_assign(), 7);
}

TEST_F(Task, StartupRequestsWaitForTheRunAndStartInRequestOrder) {
    main_task_thread = GetCurrentThreadId();
    debug_flag[0x6B] = TRUE;
    stdout_capture cap(out_path());
    for (int i = 0; i < 3; i++) {
        TASKHDL n = exec_task_assign();
        ASSERT_EQ(exec_task_create_ex(n, looking_task, 4000, 1, 0, 0, n, 0xFFFF), RET_OK);
    }
    Sleep(100);
    EXPECT_EQ(started.load(), 0);
    exec_task_thread_execute();
    ASSERT_TRUE(wait_until([] { return started == 3; }));
    EXPECT_EQ(exec_task_create_state.load(), ETC_DONE);

    // From now on the main thread's requests start at once.
    TASKHDL late = exec_task_assign();
    ASSERT_EQ(exec_task_create_ex(late, looking_task, 4000, 1, 0, 0, late, 0xFFFF), RET_OK);
    ASSERT_TRUE(wait_until([] { return started == 4; }));

    std::string out = cap.stop();
    EXPECT_EQ(count_of(out, "task_create: " __FILE__ "-"), 4) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("task ", 0) == 0)
            lines.push_back(line);
    const char *expected[] = {
        "task 0 task_test.cpp-~ queued ~",  "task 1 task_test.cpp-~ queued ~",
        "task 2 task_test.cpp-~ queued ~",  "task 0 task_test.cpp-~ created ~",
        "task 1 task_test.cpp-~ created ~", "task 2 task_test.cpp-~ created ~"};
    ASSERT_EQ(lines.size(), std::size(expected)) << out;
    for (size_t i = 0; i < lines.size(); i++)
        EXPECT_TRUE(like(lines[i], expected[i])) << lines[i];
}

TEST_F(Task, StacksAreRaisedByHowTheTaskStartsAndNamesCarryThePlace) {
    main_task_thread = GetCurrentThreadId();
    TASKHDL other = exec_task_assign();
    std::thread([other] {
        EXPECT_EQ(exec_task_create_ex(other, looking_task, 13000, 1, 0, 0, other, 0xFFFF), RET_OK);
    }).join();
    TASKHDL immediate = exec_task_assign();
    EXPECT_EQ(exec_task_create_use_core(immediate, looking_task, 13000, -1, 0, 1, 0, 0, immediate,
                                        0xFFFF, TRUE, "dir/imm.cpp", 55),
              RET_OK);
    TASKHDL deferred = exec_task_assign();
    EXPECT_EQ(exec_task_create_ex(deferred, looking_task, 13000, 1, 0, 0, deferred, 0xFFFF),
              RET_OK);
    TASKHDL big = exec_task_assign();
    EXPECT_EQ(exec_task_create_ex(big, looking_task, 100000, 1, 0, 0, big, 7), RET_OK);
    exec_task_thread_execute();
    ASSERT_TRUE(wait_until([] { return started == 4; }));

    const struct {
        TASKHDL n;
        size_t stack;
    } cases[] = {{other, 16384}, {immediate, 16384}, {deferred, 20480}, {big, 102400}};
    // At least what the start asks: the C library hands a new thread a cached stack of an ended
    // one when it is large enough, and the checkers give every thread a larger stack.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_GE(seen[c.n].stack_size, c.stack);
    }
    const std::string h = std::to_string(exec_thread_handle(immediate));
    EXPECT_EQ(std::string(seen[immediate].name), "imm.cpp-55-65535-" + h);
    EXPECT_TRUE(
        like(seen[big].name, "task_test.cpp-~-7-" + std::to_string(exec_thread_handle(big))))
        << seen[big].name;
    EXPECT_TRUE(like(seen[other].name,
                     "task_test.cpp-~-65535-" + std::to_string(exec_thread_handle(other))))
        << seen[other].name;
}

TEST_F(Task, DeleteEndsTheTaskAtItsCheckAndOnlyThenFreesItsNumber) {
    TASKHDL n = exec_task_assign();
    ASSERT_EQ(n, 0); // exec_task_create passes user_ptr 0, which the task takes for its number
    exec_message_setup(n, TRUE);
    ASSERT_EQ(exec_task_create(n, checking_task, 8000, 1, 0, 0), RET_OK);
    ASSERT_TRUE(wait_until([] { return checks >= 3; })); // checks go on while nobody asks
    char name[200] = {};
    exec_task_info_get(n, name, sizeof name);

    stdout_capture cap(out_path());
    exec_message_wake(n);
    exec_task_delete(n);
    EXPECT_EQ(tcb[n].handle, 0u);
    exec_task_unassign(n); // the owner's usual second give-back: silent and harmless
    std::string out = cap.stop();
    EXPECT_NE(out.find(std::string("Thread ") + name + " exited "), std::string::npos) << out;
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    EXPECT_EQ(exec_task_assign(), n);
    EXPECT_EQ(exec_task_assign(), n + 1);
}

TEST_F(Task, ALoopInsideTheBodySeesItsEndAskedAndLeavesForTheLoopCheck) {
    TASKHDL n = exec_task_assign();
    ASSERT_EQ(exec_task_create_ex(n, inner_loop_task, 8000, 1, 0, 0, n, 0xFFFF), RET_OK);
    ASSERT_TRUE(wait_until([] { return inner_rounds >= 3; }));
    EXPECT_FALSE(exec_task_end_asked(n));
    EXPECT_FALSE(left_inner);
    exec_task_delete(n);
    EXPECT_TRUE(left_inner);
    EXPECT_EQ(tcb[n].handle, 0u);
    EXPECT_FALSE(exec_task_end_asked(n)); // gone: nothing asked of the number any more
    EXPECT_FALSE(exec_task_end_asked(600));
}

// A number deleted and handed out again at once, many times: the ended thread may still be in
// its release of the exit semaphore when its deleter wakes, so the next holder's fresh start
// must not destroy that semaphore under it (TSan reports the destroy of a locked mutex).
TEST_F(Task, NumberHandedOutAgainRightAfterItsDeleteKeepsItsSemaphoresWhole) {
    for (int round = 0; round < 100; round++) {
        SCOPED_TRACE(round);
        TASKHDL n = exec_task_assign();
        ASSERT_NE(n, NULL_TASK);
        exec_message_setup(n, TRUE);
        int before = checks;
        ASSERT_EQ(exec_task_create_ex(n, checking_task, 8000, 1, 0, 0, n, 0xFFFF), RET_OK);
        ASSERT_TRUE(wait_until([&] { return checks > before; }));
        exec_message_wake(n);
        exec_task_delete(n);
        exec_task_unassign(n);
    }
    EXPECT_EQ(tcb[exec_task_assign()].handle, 0u);
}

TEST_F(Task, SystemAbortEndsTasksNotProtectedAndGivesTheirNumbersBack) {
    TASKHDL kept = exec_task_assign();
    TASKHDL ended = exec_task_assign();
    exec_task_protect(kept);
    for (TASKHDL n : {kept, ended})
        ASSERT_EQ(exec_task_create_ex(n, looking_task, 8000, 1, 0, 0, n, 0xFFFF), RET_OK);
    ASSERT_TRUE(wait_until([] { return started == 2; }));
    exec_task_system_abort();
    EXPECT_TRUE(exec_task_end_asked(ended));
    EXPECT_FALSE(exec_task_end_asked(kept));
    EXPECT_TRUE(exec_task_abort(ended));
    EXPECT_FALSE(exec_task_abort(kept));
    EXPECT_FALSE(exec_task_abort(600));
    ASSERT_TRUE(wait_until([&] { return tcb[ended].handle == 0; }));
    EXPECT_NE(tcb[kept].handle, 0u);
    EXPECT_TRUE(wait_until([&] { return exec_task_assign() == ended; }));
}

TEST_F(Task, ThreadThatCannotStartReturnsAFailure) {
    // Take every thread handle there is.
    while (make_handle(TRUE) < MAX_THREAD_ID - 1) {
    }
    TASKHDL n = exec_task_assign();
    stdout_capture cap(out_path());
    EXPECT_EQ(exec_task_create(n, looking_task, 8000, 1, 0, 0), RET_NEM);
    std::string out = cap.stop();
    EXPECT_NE(out.find("\nGetLastError "), std::string::npos) << out;
    EXPECT_EQ(tcb[n].handle, 0u);
    EXPECT_EQ(started.load(), 0);
}

TEST_F(Task, UnregisterFindsTheBlockInUseNotAStaleOne) {
    TASKHDL a = exec_task_register(100, "conn.cpp", 1, 0);
    TASKHDL b = exec_task_register(101, "conn.cpp", 2, 0);
    exec_task_unregister(100);
    exec_task_unregister(101);
    // b's number comes back first; its new thread was given a's old handle.
    ASSERT_EQ(exec_task_register(100, "conn.cpp", 3, 9), b);
    char name[200] = {};
    EtsGetDebugName(100, name, sizeof name);
    EXPECT_STREQ(name, "conn.cpp-3-9");
    stdout_capture cap(out_path());
    exec_task_unregister(100);
    exec_task_unregister(555); // held by no block: nothing changes
    EXPECT_EQ(cap.stop(), "");
    EXPECT_EQ(exec_task_assign(), b);
    EXPECT_EQ(exec_task_assign(), a);
}

TEST_F(Task, NumbersOutOfRangeStop) {
    EXPECT_EXIT(exec_thread_handle(600), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(exec_task_create(NUM_TASKS, looking_task, 8000, 1, 0, 0),
                ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(exec_task_create(0, looking_task, 8000, 4, 0, 0), ::testing::ExitedWithCode(2), "");
}

TEST_F(Task, TaskThatNeverChecksStopsItsDeleterAfter20Seconds) {
    const std::string out = out_path();
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            TASKHDL n = exec_task_assign();
            exec_task_create_use_core(n, never_checking_task, 8000, -1, 0, 1, 0, 0, 0, 0xFFFF, TRUE,
                                      "dir/stuck.cpp", 12);
            wait_until([] { return started == 1; });
            stdout_capture cap(out);
            exec_task_delete(n);
        },
        ::testing::ExitedWithCode(2), "");
    auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_GE(took, std::chrono::milliseconds(19900));
    EXPECT_LT(took, std::chrono::seconds(60));
    std::string text = read_file(out);
    EXPECT_NE(text.find("Task exit timeout:stuck.cpp-12-65535-"), std::string::npos) << text;
}

TEST_F(Task, LoopCheckOfANumberOutOfRangeIsReportedAndGoesOn) {
    stdout_capture cap(out_path());
    EXPECT_FALSE(exec_task_return(NULL_TASK));
    EXPECT_FALSE(exec_task_return(0xFFFF));
    std::string out = cap.stop();
    EXPECT_EQ(count_of(out, "SOFTWARE:"), 2) << out;
}

// The deleter's thread later gives back the same number held by a new owner: that give-back
// counts, and an owner's second give-back after a delete stays silent on any thread.
TEST_F(Task, GiveBackAfterADeleteIsTrackedByNumberNotByThread) {
    TASKHDL n = exec_task_assign();
    ASSERT_EQ(n, 0); // exec_task_create passes user_ptr 0, which the task takes for its number
    exec_message_setup(n, TRUE);
    ASSERT_EQ(exec_task_create(n, checking_task, 8000, 1, 0, 0), RET_OK);
    ASSERT_TRUE(wait_until([] { return checks >= 1; }));
    exec_message_wake(n);
    exec_task_delete(n);

    stdout_capture cap(out_path());
    std::thread([n] { exec_task_unassign(n); }).join(); // the owner's, on another thread
    TASKHDL again = NULL_TASK;
    std::thread([&again] { again = exec_task_assign(); }).join();
    ASSERT_EQ(again, n);
    exec_task_unassign(n); // the new holder's number, given back here: it must come back
    std::string out = cap.stop();
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    EXPECT_EQ(exec_task_assign(), n);
}

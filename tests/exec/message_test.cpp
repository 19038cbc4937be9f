// Task messages over the real message pool: pend results, wakes and extra handles, the
// no-duplicate mode, expiry, the overflow report, refused sends, many senders, and a reused
// task number that comes without its last holder's messages.
#include "exec/message.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "exec/ets.h"
#include "exec/rws.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/log_env.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class Message : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        rws_module_init();
        root = start_runtime();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(pgm_memory_init());
        used_at_start = exec_msg_store.used();
        task = exec_task_assign();
        exec_message_setup(task, TRUE);
    }
    // Sends text with its terminator.
    WORD send(WORD type, const std::string &text) {
        return exec_message_send(task, type, text.c_str(), static_cast<WORD>(text.size() + 1));
    }
    // The messages queued now, front first, as "type:text"; the queue is left empty.
    std::vector<std::string> drain() {
        std::vector<std::string> got;
        WORD type;
        char body[MAX_MESSAGE_LENGTH + 1] = {};
        while (exec_message_pend(task, &type, body, MAX_MESSAGE_LENGTH, -1, nullptr) ==
               EXEC_RET_MAILBOX_FULL)
            got.push_back(std::to_string(type) + ":" + body);
        return got;
    }
    std::string out_path() const { return root + "/message_out.txt"; }

    std::string root;
    DWORD used_at_start = 0;
    TASKHDL task = NULL_TASK;
};

using Clock = std::chrono::steady_clock;
long ms_since(Clock::time_point begin) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin).count());
}

} // namespace

TEST_F(Message, PendResultsForMessagesWakesAndPolls) {
    WORD type = 0;
    char body[MAX_MESSAGE_LENGTH] = {};
    auto begin = Clock::now();
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, -1, nullptr),
              EXEC_RET_MAILBOX_EMPTY);
    EXPECT_LT(ms_since(begin), 50);

    // Two sends, two pends: the second finds its message without waiting.
    send(1, "first");
    send(2, "second");
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, 1000, nullptr),
              EXEC_RET_MAILBOX_FULL);
    EXPECT_EQ(type, 1);
    EXPECT_STREQ(body, "first");
    begin = Clock::now();
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, 1000, nullptr),
              EXEC_RET_MAILBOX_FULL);
    EXPECT_LT(ms_since(begin), 500);
    EXPECT_EQ(type, 2);
    EXPECT_STREQ(body, "second");
    int32_t elapsed = -1;
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, 50, &elapsed), EXEC_RET_TIMEOUT);
    EXPECT_GE(elapsed, 45);

    // A wake with a message waiting: the message wins and the wake is used up.
    send(3, "third");
    exec_message_wake(task);
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, 1000, nullptr),
              EXEC_RET_MAILBOX_FULL);
    EXPECT_STREQ(body, "third");
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, -1, nullptr),
              EXEC_RET_MAILBOX_EMPTY);
    EXPECT_FALSE(tcb[task].message_flag.load());

    exec_message_send_dword(task, 9, 1);
    BYTE four[4] = {0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(exec_message_pend(task, &type, four, sizeof four, -1, nullptr),
              EXEC_RET_MAILBOX_FULL);
    EXPECT_EQ(type, 9);
    EXPECT_EQ(four[0], 1);
    EXPECT_EQ(four[1] | four[2] | four[3], 0);
    EXPECT_EQ(exec_msg_store.used(), used_at_start);
}

TEST_F(Message, PendWithZeroWaitsForAMessageOrAWake) {
    WORD type = 0;
    char body[MAX_MESSAGE_LENGTH] = {};
    const struct {
        bool wake;
        RET_CODE result;
    } cases[] = {{false, EXEC_RET_MAILBOX_FULL}, {true, EXEC_RET_MAILBOX_FLAGGED}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wake);
        auto begin = Clock::now();
        std::thread other([&] {
            Sleep(100);
            if (c.wake)
                exec_message_wake(task);
            else
                send(4, "late");
        });
        EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, 0, nullptr), c.result);
        EXPECT_GE(ms_since(begin), 90);
        other.join();
    }
}

TEST_F(Message, ExtraHandleWakesThePendWithItsNumber) {
    std::array<HANDLE, 4> events = {};
    for (int i = 0; i < 3; i++)
        events[i] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    WORD type;
    char body[MAX_MESSAGE_LENGTH];
    SetEvent(events[2]);
    EXPECT_EQ(exec_message_pend2(task, &type, body, sizeof body, 1000, nullptr, 3, events.data()),
              EXEC_RET_EVENT_2);
    EXPECT_EQ(exec_message_pend2(task, &type, body, sizeof body, 30, nullptr, 3, events.data()),
              EXEC_RET_TIMEOUT);
    send(5, "queued");
    EXPECT_EQ(exec_message_pend2(task, &type, body, sizeof body, 1000, nullptr, 3, events.data()),
              EXEC_RET_MAILBOX_FULL);
}

TEST_F(Message, NoDuplicateModeDropsARepeatOfTheLastMessage) {
    const struct {
        std::vector<std::string> sent;
        size_t queued;
    } cases[] = {{{"A", "A"}, 1}, {{"A", "B", "A"}, 3}, {{"A", "B", "B", "A", "A"}, 3}};
    exec_message_setup(task, FALSE);
    exec_message_setup_ex2(task, TRUE, TRUE, 0);
    for (const auto &c : cases) {
        for (const auto &text : c.sent)
            send(1, text);
        EXPECT_EQ(tcb[task].message_count, c.queued);
        EXPECT_EQ(drain().size(), c.queued);
    }
    // Same body, another type: not a duplicate.
    send(1, "A");
    send(2, "A");
    EXPECT_EQ(drain(), (std::vector<std::string>{"1:A", "2:A"}));
}

TEST_F(Message, OldMessagesExpireOnePerSend) {
    use_fake_clock();
    set_tick(0);
    read_timer_tick_init();
    debug_flag[0x8A] = TRUE;
    exec_message_setup(task, FALSE);
    exec_message_setup_ex(task, TRUE, FALSE); // the default expiry, 30000 ms
    EXPECT_EQ(tcb[task].message_timeout, 30000);

    set_tick(1000);
    send(1, "m1");
    set_tick(2000);
    send(1, "m2");
    stdout_capture cap(out_path());
    set_tick(31000); // m1 exactly 30000 ms old: not yet
    send(1, "m3");
    EXPECT_EQ(tcb[task].message_count, 3u);
    set_tick(33500); // m1 and m2 both older now: one goes per send
    send(1, "m4");
    EXPECT_EQ(tcb[task].message_count, 3u);
    send(1, "m5");
    std::string out = cap.stop();
    EXPECT_EQ(count_of(out, "WARNING: message_test.cpp-"), 2) << out;
    EXPECT_EQ(count_of(out, "Expired message dropped from queue"), 2) << out;
    EXPECT_EQ(drain(), (std::vector<std::string>{"1:m3", "1:m4", "1:m5"}));
    EXPECT_EQ(exec_msg_store.used(), used_at_start);
}

TEST_F(Message, OverflowIsReportedAndTheMessageQueuedAllTheSame) {
    char name[81] = {};
    EtsGetDebugName(GetCurrentThreadId(), name, sizeof name);
    for (int i = 0; i < 2000; i++)
        ASSERT_NE(send(1, std::to_string(i)), NULL_QUEUE_INDEX) << i;
    stdout_capture cap(out_path());
    EXPECT_NE(send(1, "2000"), NULL_QUEUE_INDEX);
    std::string out = cap.stop();
    EXPECT_NE(out.find(std::string("ExecMsgQue overflow ") + name + " "), std::string::npos) << out;
    EXPECT_EQ(count_of(out, "ExecMsgQue overflow"), 1);
    EXPECT_EQ(tcb[task].message_count, 2001u);
    std::vector<std::string> got = drain();
    ASSERT_EQ(got.size(), 2001u);
    EXPECT_EQ(got.back(), "1:2000");
    EXPECT_EQ(exec_msg_store.used(), used_at_start);
}

TEST_F(Message, RefusedSendsQueueNothingAndA240ByteBodyArrivesWhole) {
    BYTE full[MAX_MESSAGE_LENGTH + 1];
    for (size_t i = 0; i < sizeof full; i++)
        full[i] = static_cast<BYTE>(i + 1);
    TASKHDL no_queue = exec_task_assign();
    stdout_capture cap(out_path());
    EXPECT_EQ(exec_message_send(no_queue, 1, full, 4), NULL_QUEUE_INDEX);
    EXPECT_EQ(exec_message_send(NULL_TASK, 1, full, 4), NULL_QUEUE_INDEX);
    EXPECT_EQ(exec_message_send(task, 1, full, MAX_MESSAGE_LENGTH + 1), NULL_QUEUE_INDEX);
    std::string out = cap.stop();
    EXPECT_EQ(count_of(out, "Inter-task message to uninit'd task skipped"), 2) << out;
    EXPECT_EQ(count_of(out, "SOFTWARE:"), 3) << out;
    EXPECT_EQ(tcb[task].message_count, 0u);
    EXPECT_EQ(exec_msg_store.used(), used_at_start);

    EXPECT_NE(exec_message_send(task, 7, full, MAX_MESSAGE_LENGTH), NULL_QUEUE_INDEX);
    BYTE got[MAX_MESSAGE_LENGTH] = {};
    WORD type = 0;
    EXPECT_EQ(exec_message_pend(task, &type, got, sizeof got, -1, nullptr), EXEC_RET_MAILBOX_FULL);
    EXPECT_EQ(memcmp(got, full, MAX_MESSAGE_LENGTH), 0);
}

TEST_F(Message, EveryMessageOfSeveralSendersArrivesOnceInItsSendersOrder) {
    constexpr int SENDERS = 4;
    constexpr int EACH = 300;
    std::vector<std::thread> senders;
    for (int s = 0; s < SENDERS; s++)
        senders.emplace_back([this, s] {
            for (DWORD seq = 0; seq < EACH; seq++) {
                DWORD body[2] = {static_cast<DWORD>(s), seq};
                exec_message_send(task, 1, body, sizeof body);
            }
        });
    int next[SENDERS] = {};
    int received = 0;
    while (received < SENDERS * EACH) {
        DWORD body[2];
        WORD type;
        ASSERT_EQ(exec_message_pend(task, &type, body, sizeof body, 5000, nullptr),
                  EXEC_RET_MAILBOX_FULL)
            << received;
        ASSERT_LT(body[0], static_cast<DWORD>(SENDERS));
        ASSERT_EQ(body[1], static_cast<DWORD>(next[body[0]])) << body[0];
        next[body[0]]++;
        received++;
    }
    for (auto &t : senders)
        t.join();
    WORD type;
    DWORD body[2];
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, -1, nullptr),
              EXEC_RET_MAILBOX_EMPTY);
    EXPECT_EQ(exec_msg_store.used(), used_at_start);
}

TEST_F(Message, AReusedNumberComesWithoutItsLastHoldersMessagesAndFlags) {
    exec_message_setup(task, FALSE);
    exec_message_setup_ex2(task, TRUE, TRUE, 5000);
    send(1, "left");
    send(2, "behind");
    exec_message_wake(task);
    tcb[task].abort = TRUE;
    tcb[task].protect = TRUE;
    exec_task_unassign(task);

    ASSERT_EQ(exec_task_assign(), task);
    const WIN32_TCB &t = tcb[task];
    EXPECT_EQ(t.message_queue.start, NULL_QUEUE_INDEX);
    EXPECT_EQ(t.message_queue.end, NULL_QUEUE_INDEX);
    EXPECT_EQ(t.message_count, 0u);
    EXPECT_EQ(t.message_handle, 0u);
    EXPECT_FALSE(t.message_nodup);
    EXPECT_FALSE(t.message_flag.load());
    EXPECT_FALSE(t.abort);
    EXPECT_FALSE(t.protect);
    EXPECT_EQ(t.message_timeout, 0);
    EXPECT_FALSE(exec_task_abort(task));
    EXPECT_EQ(exec_msg_store.used(), used_at_start);

    exec_message_setup(task, TRUE);
    WORD type;
    char body[MAX_MESSAGE_LENGTH];
    EXPECT_EQ(exec_message_pend(task, &type, body, sizeof body, -1, nullptr),
              EXEC_RET_MAILBOX_EMPTY);
}

TEST_F(Message, PendWithoutQueueOrWithTooManyHandlesStops) {
    WORD type;
    char body[MAX_MESSAGE_LENGTH];
    HANDLE events[6] = {};
    EXPECT_EXIT(exec_message_pend(task + 1, &type, body, sizeof body, -1, nullptr),
                ::testing::ExitedWithCode(2), "");
    EXPECT_EXIT(exec_message_pend2(task, &type, body, sizeof body, 10, nullptr, 5, events),
                ::testing::ExitedWithCode(2), "");
}

// A message the pool cannot take is a failed send, in both modes: no index, no signal.
TEST_F(Message, MessageThePoolRefusesIsAFailureAndSignalsNothing) {
    ASSERT_NE(send(1, "kept"), NULL_QUEUE_INDEX);
    HANDLE sem = tcb[task].message_handle;
    ASSERT_EQ(WaitForSingleObject(sem, 0), WAIT_OBJECT_0); // only a new post shows from here
    exec_msg_store_ops real = exec_msg_store;
    auto refuse = [](WORD, const void *, WORD, WORD, WORD *, WORD *, const char *, int) -> BOOL {
        return FALSE;
    };
    exec_msg_store.after = refuse;
    for (BOOL nodup : {FALSE, TRUE}) {
        SCOPED_TRACE(nodup);
        tcb[task].message_nodup = nodup;
        EXPECT_EQ(send(2, "refused"), NULL_QUEUE_INDEX);
        EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT);
        EXPECT_EQ(tcb[task].message_count, 1u);
    }
    exec_msg_store = real;
    EXPECT_EQ(drain(), (std::vector<std::string>{"1:kept"}));
}

// Senders and wakers race the owner closing and making its queue while other objects are made
// in between, on handles just given back: no post may land on any of them.
TEST_F(Message, PostsNeverReachAClosedQueueOrItsHandlesNextHolder) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; p++)
        posters.emplace_back([this, p, &stop] {
            while (!stop) {
                if (p == 0)
                    send(1, "x");
                else
                    exec_message_wake(task);
            }
        });
    stdout_capture cap(out_path()); // the sends to a closed queue are each reported
    int stray = 0;
    auto begin = Clock::now();
    for (int round = 0; round < 200000 && stray == 0 && ms_since(begin) < 2000; round++) {
        exec_message_setup(task, FALSE);
        HANDLE other = CreateSemaphore(nullptr, 0, 1, nullptr);
        stray += WaitForSingleObject(other, 0) == WAIT_OBJECT_0;
        CloseHandle(other);
        exec_message_setup(task, TRUE);
    }
    stop = true;
    for (auto &t : posters)
        t.join();
    cap.stop();
    EXPECT_EQ(stray, 0);
    drain();
}

// Each send and each wake is handed over while the pender is between its look at the queue and
// its sleep, or in it: every one must end a pend long before its time-out.
TEST_F(Message, APostRacingThePendsSleepIsNeverLost) {
    constexpr int ROUNDS = 20000;
    std::atomic<int> taken{0};
    std::atomic<bool> lost{false};
    std::thread pender([this, &taken, &lost] {
        for (int n = 0; n < ROUNDS && !lost; n++) {
            WORD type;
            DWORD body = 0;
            RET_CODE r = exec_message_pend(task, &type, &body, sizeof body, 5000, nullptr);
            if (r != (n % 2 == 0 ? EXEC_RET_MAILBOX_FULL : EXEC_RET_MAILBOX_FLAGGED))
                lost = true;
            taken.store(n + 1);
        }
    });
    for (int n = 0; n < ROUNDS && !lost; n++) {
        if (n % 2 == 0)
            exec_message_send_dword(task, 1, static_cast<DWORD>(n));
        else
            exec_message_wake(task);
        while (taken.load() == n && !lost)
            std::this_thread::yield();
    }
    pender.join();
    EXPECT_FALSE(lost);
    EXPECT_EQ(taken.load(), ROUNDS);
}

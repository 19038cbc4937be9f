// Waiting for any one of several objects: which object is taken, the fatal misuse, signals
// that must never be lost between threads, and wait semaphores that must always come back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "port/win32.h"
#include "port_test.h"

namespace {

class SeveralObjects : public ::testing::Test {
protected:
    void SetUp() override { port_test_init(); }
};

} // namespace

TEST_F(SeveralObjects, LowestReadyObjectIsTakenAndOnlyIt) {
    HANDLE sem = CreateSemaphore(nullptr, 1, 10, nullptr);
    HANDLE event = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    HANDLE set[] = {sem, event};
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 0), 0u);
    EXPECT_EQ(WaitForSingleObject(sem, 0), WAIT_TIMEOUT); // exactly one unit was taken
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
}

TEST_F(SeveralObjects, AutoResetEventSetBeforeTheWaitIsFoundAndReset) {
    HANDLE set[] = {CreateSemaphore(nullptr, 0, 10, nullptr),
                    CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    SetEvent(set[1]);
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 1000), 1u);
    EXPECT_EQ(WaitForSingleObject(set[1], 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(Win32TimedWaitInUse(), 0);
}

// A sleeping wait wakes when any kind of object in its set becomes ready.
TEST_F(SeveralObjects, SleeperWakesForEachKindOfObject) {
    HANDLE sem = CreateSemaphore(nullptr, 0, 10, nullptr);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr); // owned here until released below
    const struct {
        HANDLE object;
        void (*signal)(HANDLE);
    } cases[] = {{sem, [](HANDLE h) { ReleaseSemaphore(h, 1, nullptr); }},
                 {event, [](HANDLE h) { SetEvent(h); }},
                 {mutex, [](HANDLE h) { ReleaseMutex(h); }}};
    for (const auto &c : cases) {
        DWORD got = WAIT_FAILED;
        std::thread waiter([&] {
            HANDLE set[] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), c.object};
            got = WaitForMultipleObjects(2, set, FALSE, 5000);
            if (c.object == mutex && got == 1)
                ReleaseMutex(mutex);
        });
        Sleep(150);
        c.signal(c.object);
        waiter.join();
        EXPECT_EQ(got, 1u);
    }
}

TEST_F(SeveralObjects, WaitingForAllIsTheBareFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HANDLE set[] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                    CreateEvent(nullptr, FALSE, FALSE, nullptr)};
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            WaitForMultipleObjects(2, set, TRUE, 0);
        },
        ::testing::ExitedWithCode(1), BARE_FATAL);
}

// Waiters on overlapping sets; every signal must reach a waiter well inside its time-out.
TEST_F(SeveralObjects, NoSignalIsLostAcrossSharedSets) {
    constexpr int OBJECTS = 6, WAITERS = 4, ROUNDS = 5000;
    HANDLE objects[OBJECTS];
    for (HANDLE &object : objects)
        object = CreateSemaphore(nullptr, 0, 1000000, nullptr);
    HANDLE ack = CreateSemaphore(nullptr, 0, 1000000, nullptr);
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> timeouts{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < WAITERS; w++) {
        waiters.emplace_back([&, w] {
            // Each waiter's set shares objects with its neighbours'; together they cover all.
            HANDLE set[] = {objects[w], objects[(w + 1) % OBJECTS], objects[(w + 2) % OBJECTS],
                            stop};
            for (;;) {
                DWORD got = WaitForMultipleObjects(4, set, FALSE, 10000);
                if (got == 3)
                    return;
                if (got == WAIT_TIMEOUT) {
                    timeouts++;
                    return;
                }
                ReleaseSemaphore(ack, 1, nullptr);
            }
        });
    }
    std::mt19937 random(7);
    int lost = 0;
    for (int round = 0; round < ROUNDS && lost == 0; round++) {
        int burst = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < burst; i++)
            ReleaseSemaphore(objects[random() % OBJECTS], 1, nullptr);
        for (int i = 0; i < burst; i++)
            lost += WaitForSingleObject(ack, 2000) == WAIT_TIMEOUT;
        if (round % 4 == 0)
            Sleep(0); // let waiters fall asleep now and then, not only race the poll
    }
    SetEvent(stop);
    for (std::thread &waiter : waiters)
        waiter.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(timeouts, 0);
    EXPECT_EQ(Win32TimedWaitInUse(), 0);
}

TEST_F(SeveralObjects, WaitSemaphoresAlwaysComeBack) {
    constexpr int LIVE = 40, WAITS = 10000;
    HANDLE events[LIVE];
    for (HANDLE &event : events)
        event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE go = CreateSemaphore(nullptr, 0, 1, nullptr);
    std::atomic<HANDLE> target{0};
    std::thread signaller([&] {
        while (WaitForSingleObject(go, INFINITE) == WAIT_OBJECT_0 && target != 0)
            SetEvent(target);
    });
    std::mt19937 random(11);
    int wrong = 0;
    for (int i = 0; i < WAITS && wrong == 0; i++) {
        // A new combination of three distinct live handles each time.
        HANDLE set[3];
        set[0] = events[random() % LIVE];
        do
            set[1] = events[random() % LIVE];
        while (set[1] == set[0]);
        do
            set[2] = events[random() % LIVE];
        while (set[2] == set[0] || set[2] == set[1]);
        DWORD pick = random() % 3;
        target = set[pick];
        ReleaseSemaphore(go, 1, nullptr);
        wrong += WaitForMultipleObjects(3, set, FALSE, 5000) != pick;
    }
    target = 0;
    ReleaseSemaphore(go, 1, nullptr);
    signaller.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(Win32TimedWaitInUse(), 0);
}

// Every task of a full task table may sleep in a multi-object wait at the same time.
TEST_F(SeveralObjects, MoreSleepersThanTheOldPoolAllWake) {
    constexpr int SLEEPERS = 300;
    HANDLE stop = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int w = 0; w < SLEEPERS; w++) {
        waiters.emplace_back([&] {
            HANDLE set[] = {CreateEvent(nullptr, FALSE, FALSE, nullptr), stop};
            woken += WaitForMultipleObjects(2, set, FALSE, 60000) == 1;
            CloseHandle(set[0]);
        });
    }
    for (int i = 0; i < 3000 && Win32TimedWaitInUse() < SLEEPERS; i++)
        Sleep(10);
    EXPECT_EQ(Win32TimedWaitInUse(), SLEEPERS);
    SetEvent(stop);
    for (std::thread &waiter : waiters)
        waiter.join();
    EXPECT_EQ(woken, SLEEPERS);
    EXPECT_EQ(Win32TimedWaitInUse(), 0);
}

// A short wait on a set never waited on before ends at its own deadline, not after a fixed
// start-up cost (the quickest of three concurrent first waits is taken, so load cannot fake it).
TEST_F(SeveralObjects, FirstWaitOfANewSetEndsAtItsDeadline) {
    constexpr int WAITERS = 3;
    std::atomic<long> quickest{1000000};
    std::vector<std::thread> waiters;
    for (int w = 0; w < WAITERS; w++) {
        waiters.emplace_back([&] {
            HANDLE set[] = {CreateEvent(nullptr, FALSE, FALSE, nullptr),
                            CreateEvent(nullptr, FALSE, FALSE, nullptr)};
            auto start = std::chrono::steady_clock::now();
            EXPECT_EQ(WaitForMultipleObjects(2, set, FALSE, 20), WAIT_TIMEOUT);
            long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
            long seen = quickest;
            while (ms < seen && !quickest.compare_exchange_weak(seen, ms)) {
            }
        });
    }
    for (std::thread &waiter : waiters)
        waiter.join();
    EXPECT_GE(quickest, 20);
    EXPECT_LT(quickest, 100);
}

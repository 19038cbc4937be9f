// Handle table, mutexes, semaphores, events and single-object waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "port/win32.h"
#include "port_test.h"

namespace {

class Handles : public ::testing::Test {
protected:
    void SetUp() override { port_test_init(); }
};

long rss_kb() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long value = 0;
    while (status >> key) {
        if (key == "VmRSS:") {
            status >> value;
            return value;
        }
        status.ignore(1 << 12, '\n');
    }
    return -1;
}

DWORD wait_elsewhere(HANDLE handle, DWORD ms) {
    DWORD result = 0;
    std::thread other([&] { result = WaitForSingleObject(handle, ms); });
    other.join();
    return result;
}

} // namespace

TEST_F(Handles, NumbersAreHandedOutLowestFirstAndReusedLastInFirstOut) {
    EXPECT_EQ(GetCurrentThreadId(), 1u);
    // General handles start at 2048, which start-up gives to the folder listings' lock.
    HANDLE first = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateSemaphore(nullptr, 0, 1, nullptr);
    EXPECT_EQ(first, 2049u);
    EXPECT_EQ(second, 2050u);
    CloseHandle(first);
    EXPECT_EQ(get_handle_info(first)->object_type, W32OT_RESERVED);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, nullptr), first);
    EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, nullptr), 2051u);
}

TEST_F(Handles, RecordsNeverMoveAndCostOnlyWhatIsUsed) {
    long before = rss_kb();
    HANDLE first = CreateEvent(nullptr, TRUE, TRUE, nullptr);
    WIN32_HANDLE *record = get_handle_info(first);
    for (int i = 0; i < 5000; i++)
        CreateSemaphore(nullptr, 0, 1, nullptr);
    EXPECT_EQ(get_handle_info(first), record);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    // The whole table would be hundreds of megabytes.
    EXPECT_LT(rss_kb() - before, 32 * 1024);
}

TEST_F(Handles, SemaphoreNeverPassesItsMaximum) {
    HANDLE full = CreateSemaphore(nullptr, 1, 1, nullptr);
    EXPECT_FALSE(ReleaseSemaphore(full, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(full, 0), WAIT_TIMEOUT);

    HANDLE one_shot = CreateSemaphore(nullptr, 0, 1, nullptr);
    EXPECT_TRUE(ReleaseSemaphore(one_shot, 1, nullptr));
    EXPECT_FALSE(ReleaseSemaphore(one_shot, 1, nullptr));
    EXPECT_EQ(WaitForSingleObject(one_shot, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(one_shot, 0), WAIT_TIMEOUT);
}

TEST_F(Handles, AutoResetEventSetTwiceLetsOneWaiterThrough) {
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    SetEvent(event);
    SetEvent(event);
    std::atomic<int> through{0};
    std::thread a([&] { through += WaitForSingleObject(event, 200) == WAIT_OBJECT_0; });
    std::thread b([&] { through += WaitForSingleObject(event, 200) == WAIT_OBJECT_0; });
    a.join();
    b.join();
    EXPECT_EQ(through, 1);
}

TEST_F(Handles, ManualResetEventLetsAllThroughUntilReset) {
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> through{0};
    std::thread a([&] { through += WaitForSingleObject(event, 5000) == WAIT_OBJECT_0; });
    std::thread b([&] { through += WaitForSingleObject(event, 5000) == WAIT_OBJECT_0; });
    Sleep(20);
    SetEvent(event);
    a.join();
    b.join();
    EXPECT_EQ(through, 2);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
}

TEST_F(Handles, MutexCreatedOwnedBelongsToItsCreator) {
    HANDLE mutex = CreateMutex(nullptr, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(wait_elsewhere(mutex, 0), WAIT_TIMEOUT);
    EXPECT_EQ(wait_elsewhere(mutex, 30), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    DWORD other = WAIT_FAILED;
    std::thread taker([&] {
        other = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
    });
    taker.join();
    EXPECT_EQ(other, WAIT_OBJECT_0);
}

// A handle of another kind (or none) is refused by the calls of each kind and its object is left
// as it was: a release must not unlock, post or signal whatever the record holds.
TEST_F(Handles, CallsOfOneKindRefuseAHandleOfAnother) {
    HANDLE mutex = CreateMutex(nullptr, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphore(nullptr, 0, 1, nullptr);
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    for (HANDLE other : {semaphore, event, HANDLE{0}})
        EXPECT_FALSE(ReleaseMutex(other)) << other;
    for (HANDLE other : {mutex, event, HANDLE{0}})
        EXPECT_FALSE(ReleaseSemaphore(other, 1, nullptr)) << other;
    for (HANDLE other : {mutex, semaphore, HANDLE{0}}) {
        EXPECT_FALSE(SetEvent(other)) << other;
        EXPECT_FALSE(ResetEvent(other)) << other;
    }
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    // The mutex is free; held now, a wrong-kind call from another thread returns at once
    // instead of waiting for it.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    std::atomic<bool> returned{false};
    std::thread other([&] {
        EXPECT_FALSE(SetEvent(mutex));
        returned = true;
    });
    for (int i = 0; i < 200 && !returned; i++)
        Sleep(10);
    EXPECT_TRUE(returned);
    EXPECT_TRUE(ReleaseMutex(mutex));
    other.join();
}

TEST_F(Handles, WaitsEndAtTheirDeadline) {
    HANDLE objects[] = {CreateSemaphore(nullptr, 0, 1, nullptr),
                        CreateEvent(nullptr, FALSE, FALSE, nullptr),
                        CreateEvent(nullptr, TRUE, FALSE, nullptr)};
    for (HANDLE object : objects) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(object, 0), WAIT_TIMEOUT);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
        start = std::chrono::steady_clock::now();
        EXPECT_EQ(WaitForSingleObject(object, 60), WAIT_TIMEOUT);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
    }
}

TEST_F(Handles, WaitOnAThreadHandleIsTheBareFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            WaitForSingleObject(GetCurrentThreadId(), 0);
        },
        ::testing::ExitedWithCode(1), BARE_FATAL);
}

// Deadlines follow the monotonic clock, so setting the time of day never moves a wait.
TEST_F(Handles, DeadlinesAreOnTheMonotonicClock) {
    struct timespec now, deadline;
    clock_gettime(CLOCK_MONOTONIC, &now);
    getDelayTime(&deadline, 1500);
    long long ms =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    EXPECT_GE(ms, 1500);
    EXPECT_LT(ms, 1600);
    EXPECT_LT(deadline.tv_nsec, 1000000000L);
}

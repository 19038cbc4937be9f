// Critical sections, the lock-level order check and raw critical sections. Each order case
// runs in a child process: a violation stops the program.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "port/win32.h"
#include "port_test.h"

namespace {

CRITICAL_SECTION section_at(WORD level) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section, level);
    return section;
}

void enter_new(WORD level) {
    CRITICAL_SECTION section = section_at(level);
    EnterCriticalSection(&section);
}

bool registry_empty(DWORD thread) {
    const LOCK_LEVEL &row = rws_thread_lock_level[thread];
    for (BYTE bits : row.lock_order_bitmap) {
        if (bits != 0)
            return false;
    }
    return row.put == 0;
}

struct OrderCase {
    const char *name;
    void (*body)();
    int exit_code;
    const char *output; // regular expression over what the child wrote
};

const OrderCase order_cases[] = {
    {"LowerLevelAfterHigherStops",
     [] {
         enter_new(0x50);
         enter_new(0x30);
     },
     2, "fatal: locklevels current=0x50 new=0x30"},
    {"LevelAlreadyHeldMayBeTakenAgain",
     [] {
         enter_new(0x30);
         enter_new(0x50);
         enter_new(0x30);
     },
     0, ""},
    // The check sees levels only; the second nesting uses two other sections so that the
    // test itself holds no order cycle for the thread checker to find.
    {"SameLevelInEitherOrder",
     [] {
         CRITICAL_SECTION a = section_at(0x94), b = section_at(0x94);
         CRITICAL_SECTION c = section_at(0x94), d = section_at(0x94);
         EnterCriticalSection(&a);
         EnterCriticalSection(&b);
         LeaveCriticalSection(&a);
         LeaveCriticalSection(&b);
         EnterCriticalSection(&d);
         EnterCriticalSection(&c);
     },
     0, ""},
    {"RecursiveEntryLeavesNothingBehind",
     [] {
         CRITICAL_SECTION s = section_at(0x40);
         EnterCriticalSection(&s);
         EnterCriticalSection(&s);
         LeaveCriticalSection(&s);
         LeaveCriticalSection(&s);
         DWORD me = GetCurrentThreadId();
         exit(registry_empty(me) && rws_lock_level_count[me][0x40] == 0 ? 0 : 3);
     },
     0, ""},
    {"LevelZeroIsNeverRecorded",
     [] {
         enter_new(0x50);
         enter_new(0);
         enter_new(0);
         exit(rws_thread_lock_level[GetCurrentThreadId()].put == 1 ? 0 : 3);
     },
     0, ""},
    {"DepthAbove256Stops",
     [] {
         CRITICAL_SECTION s = section_at(0x40);
         for (int i = 0; i < MAX_LOCK_DEPTH + 1; i++)
             EnterCriticalSection(&s);
     },
     2, "Thread lock level"},
    {"LeaveWithNothingHeldStops", [] { rws_lock_uncheck(0x50); }, 2, "lock level decrement error"},
    {"ReleaseOfALevelNotHeldStops",
     [] {
         enter_new(0x30);
         rws_lock_uncheck(0x50);
     },
     2, "lock level decrement error"},
    // Releasing out of order ends the named level, so the level still held keeps guarding.
    {"ReleaseOutOfOrderKeepsTheHigherLevel",
     [] {
         CRITICAL_SECTION low = section_at(0x30), high = section_at(0x50);
         EnterCriticalSection(&low);
         EnterCriticalSection(&high);
         LeaveCriticalSection(&low);
         enter_new(0x40);
     },
     2, "fatal: locklevels current=0x50 new=0x40"},
    // The logger's own levels keep their own counts, and only for the thread that holds them.
    {"HoldCountsArePerThreadAndLevel",
     [] {
         rws_lock_check(0x101);
         rws_lock_check(0x105);
         rws_lock_check(0x105);
         DWORD me = GetCurrentThreadId();
         DWORD other = 0;
         std::thread([&] {
             other = GetCurrentThreadId();
             rws_lock_check(0x101);
         }).join();
         bool ok = rws_lock_level_count[me][0x101] == 1 && rws_lock_level_count[me][0x105] == 2 &&
                   other != me;
         exit(ok ? 0 : 3);
     },
     0, ""},
};

void PrintTo(const OrderCase &c, std::ostream *out) {
    *out << c.name;
}

class LockOrder : public ::testing::TestWithParam<OrderCase> {
protected:
    void SetUp() override { port_test_init(); }
};

} // namespace

TEST_P(LockOrder, InAChildProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const OrderCase &c = GetParam();
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            c.body();
            exit(0);
        },
        ::testing::ExitedWithCode(c.exit_code), c.output);
}

INSTANTIATE_TEST_SUITE_P(Cases, LockOrder, ::testing::ValuesIn(order_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A thread handle given back hands a clean registry row to the next thread that gets it.
TEST(LockRegistry, RowIsClearedWhenTheThreadHandleIsGivenBack) {
    port_test_init();
    HANDLE done = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    auto hold_and_end = [](void *event) -> unsigned {
        rws_lock_check(0x50);
        SetEvent(reinterpret_cast<uintptr_t>(event));
        return 0;
    };
    HANDLE first =
        _beginthreadex(nullptr, 0, hold_and_end, reinterpret_cast<void *>(done), 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
    EXPECT_FALSE(registry_empty(static_cast<DWORD>(first)));
    CloseHandle(first);
    EXPECT_TRUE(registry_empty(static_cast<DWORD>(first)));
    EXPECT_EQ(rws_lock_level_count[first][0x50], 0);
}

TEST(RawCriticalSection, OnlyARecursiveOneLetsItsOwnerInTwice) {
    port_test_init();
    struct Case {
        BOOL recursive;
        bool second_enter_passes;
    } cases[] = {{TRUE, true}, {FALSE, false}};
    for (const Case &c : cases) {
        // Never freed: a blocked owner keeps using it until the process ends. Kept in a list
        // that is never destroyed either, so the leak check at exit never takes it for lost.
        static auto *kept = new std::vector<RAW_CRITICAL_SECTION *>;
        auto *section = new RAW_CRITICAL_SECTION;
        kept->push_back(section);
        InitializeRawCriticalSection(section, 0x50, c.recursive);
        HANDLE passed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
        std::thread owner([section, passed] {
            EnterRawCriticalSection(section);
            EnterRawCriticalSection(section);
            SetEvent(passed);
        });
        owner.detach();
        EXPECT_EQ(WaitForSingleObject(passed, 300) == WAIT_OBJECT_0, c.second_enter_passes)
            << "recursive=" << c.recursive;
    }
}

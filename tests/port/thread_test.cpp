// Threads: stacks, names, priorities, core pinning, handles of threads the port layer did
// not start, and a start with the thread table full.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "port/win32.h"
#include "port_test.h"

namespace {

class Threads : public ::testing::Test {
protected:
    void SetUp() override { port_test_init(); }
};

// What a started thread saw of itself, handed back through an event.
struct Seen {
    HANDLE done;
    size_t stack_size;
    std::string name;
};

unsigned look_at_self(void *arg) {
    auto *seen = static_cast<Seen *>(arg);
    GetCurrentThreadId(); // returns once the starter has registered and named us
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &seen->stack_size);
    pthread_attr_destroy(&attr);
    std::ifstream comm("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/comm");
    std::getline(comm, seen->name);
    SetEvent(seen->done);
    return 0;
}

unsigned wait_on_event(void *arg) {
    WaitForSingleObject(reinterpret_cast<uintptr_t>(arg), INFINITE);
    return 0;
}

unsigned set_event(void *event) {
    SetEvent(static_cast<HANDLE>(reinterpret_cast<uintptr_t>(event)));
    return 0;
}

} // namespace

// Every stack size a thread asks of the C library, in the order asked: the unit's own request
// comes first, and the thread checker's runtime asks again after it for a size of its own.
thread_local std::vector<size_t> stack_requests;
extern "C" int pthread_attr_setstacksize(pthread_attr_t *attr, size_t size) noexcept {
    using set = int (*)(pthread_attr_t *, size_t);
    static set real = reinterpret_cast<set>(dlsym(RTLD_NEXT, "pthread_attr_setstacksize"));
    stack_requests.push_back(size);
    return real(attr, size);
}

TEST_F(Threads, StacksAreWholePagesOfAtLeast16k) {
    const struct {
        unsigned requested;
        size_t given;
    } cases[] = {{12288, 16384}, {10000, 20480}, {32768, 36864}};
    // Smallest first: the C library hands a new thread any cached stack that is big enough,
    // and ended threads leave theirs in that cache.
    for (const auto &c : cases) {
        stack_requests.clear();
        Seen seen{CreateEvent(nullptr, FALSE, FALSE, nullptr), 0, ""};
        ASSERT_NE(_beginthreadex(nullptr, c.requested, look_at_self, &seen, 0, nullptr), 0u);
        ASSERT_EQ(WaitForSingleObject(seen.done, 5000), WAIT_OBJECT_0);
        // The address checker doubles the request, and every stack also holds the program's
        // thread-local data.
        ASSERT_FALSE(stack_requests.empty()) << "requested " << c.requested;
        size_t asked = stack_requests.front();
        EXPECT_GE(asked, c.given) << "requested " << c.requested;
        EXPECT_EQ(asked % 4096, 0u) << "requested " << c.requested;
#if defined(__SANITIZE_THREAD__)
        // The thread checker's runtime sets every small stack to its thread-local size plus
        // 128 KiB, whole pages or not: the thread has at least what the unit asked.
        EXPECT_GE(seen.stack_size, asked) << "requested " << c.requested;
#else
        EXPECT_GE(seen.stack_size, c.given) << "requested " << c.requested;
        EXPECT_EQ(seen.stack_size % 4096, 0u) << "requested " << c.requested;
#endif
    }
}

// More thread-local data than the smallest stack: the C library puts it on each thread's
// stack, and refused to make small-stack threads at all before the stack made room for it.
thread_local char large_thread_data[65536];

unsigned touch_thread_data(void *arg) {
    large_thread_data[sizeof large_thread_data - 1] = 1;
    SetEvent(static_cast<Seen *>(arg)->done);
    return 0;
}

TEST_F(Threads, SmallStackThreadStartsWhateverTheThreadLocalData) {
    Seen seen{CreateEvent(nullptr, FALSE, FALSE, nullptr), 0, ""};
    ASSERT_NE(_beginthreadex(nullptr, 4000, touch_thread_data, &seen, 0, nullptr), 0u);
    EXPECT_EQ(WaitForSingleObject(seen.done, 5000), WAIT_OBJECT_0);
}

TEST_F(Threads, NameComesFromTheCreatingFileLineAndHandle) {
    Seen seen{CreateEvent(nullptr, FALSE, FALSE, nullptr), 0, ""};
    HANDLE thread =
        __beginthreadex(nullptr, 0, look_at_self, &seen, 0, nullptr, "lib/comtcpip.c", 3816);
    ASSERT_EQ(WaitForSingleObject(seen.done, 5000), WAIT_OBJECT_0);
    char expected[32];
    snprintf(expected, sizeof(expected), "comtcp-3816-%x", static_cast<unsigned>(thread));
    EXPECT_EQ(seen.name, expected);

    // Too long for Linux whole: cut to 15 characters rather than left unnamed.
    Seen cut{CreateEvent(nullptr, FALSE, FALSE, nullptr), 0, ""};
    thread = __beginthreadex(nullptr, 0, look_at_self, &cut, 0, nullptr, "C:\\x\\webserver.cpp",
                             1234567);
    ASSERT_EQ(WaitForSingleObject(cut.done, 5000), WAIT_OBJECT_0);
    snprintf(expected, sizeof(expected), "webser-1234567-%x", static_cast<unsigned>(thread));
    EXPECT_EQ(cut.name, std::string(expected).substr(0, 15));
}

TEST_F(Threads, WindowsPrioritiesMapOntoRoundRobin) {
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // The thread only sleeps on the event while its priority changes: nothing spins.
    HANDLE thread =
        _beginthreadex(nullptr, 0, wait_on_event, reinterpret_cast<void *>(release), 0, nullptr);
    pthread_t id = get_handle_info(thread)->pthread_id;
    const struct {
        int windows;
        int realtime;
    } cases[] = {{3, 97}, {2, 49}, {1, 30}, {0, 25}, {-1, 20}, {-2, 15}, {-15, 1}};
    for (const auto &c : cases) {
        EXPECT_TRUE(SetThreadPriority(thread, c.windows));
        int policy;
        sched_param param;
        pthread_getschedparam(id, &policy, &param);
        if (policy != SCHED_RR) {
            SetEvent(release);
            GTEST_SKIP() << "the host refuses real-time priority";
        }
        EXPECT_EQ(param.sched_priority, c.realtime) << "windows priority " << c.windows;
    }
    SetEvent(release);
}

TEST_F(Threads, PriorityOutsideTheTableIsTheBareFatalStop) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            SetThreadPriority(GetCurrentThreadId(), 15);
        },
        ::testing::ExitedWithCode(1), BARE_FATAL);
}

TEST_F(Threads, CoreOutsideZeroToThreeLeavesTheThreadUnpinned) {
    cpu_set_t before, after;
    pthread_getaffinity_np(pthread_self(), sizeof(before), &before);
    EXPECT_EQ(_pthread_setcpu(pthread_self(), 4, __FILE__, __LINE__), -1);
    EXPECT_EQ(_pthread_setcpu(pthread_self(), -1, __FILE__, __LINE__), -1);
    pthread_getaffinity_np(pthread_self(), sizeof(after), &after);
    EXPECT_TRUE(CPU_EQUAL(&before, &after));
}

TEST_F(Threads, ForeignThreadGetsAHandleAndGivesItBackAsItExits) {
    DWORD first = 0, again = 0;
    std::string said_first, said_again;
    std::thread foreign([&] {
        ::testing::internal::CaptureStdout();
        first = GetCurrentThreadId();
        fflush(stdout);
        said_first = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        again = GetCurrentThreadId();
        fflush(stdout);
        said_again = ::testing::internal::GetCapturedStdout();
    });
    foreign.join();
    EXPECT_GE(first, 2u);
    EXPECT_LT(first, MAX_THREAD_ID);
    EXPECT_EQ(again, first);
    EXPECT_NE(said_first.find("GetCurrentThreadId: not found entry ("), std::string::npos);
    EXPECT_NE(said_first.find("(making thread handle) file="), std::string::npos);
    EXPECT_EQ(said_again, "");

    // Gone with the thread: the record is free and the handle is the next one handed out.
    EXPECT_NE(get_handle_info(first)->object_type, W32OT_THREAD);
    DWORD next = 0;
    std::thread([&] { next = GetCurrentThreadId(); }).join();
    EXPECT_EQ(next, first);
}

// A thread keeps its handle between questions; once another thread closes that handle, its
// next question makes a new one for it, never the closed one.
TEST_F(Threads, ThreadWhoseHandleWasClosedGetsAFreshOne) {
    std::atomic<DWORD> first{0};
    std::atomic<bool> closed{false};
    DWORD again = 0;
    std::string said_again;
    bool again_is_ours = false;
    std::thread foreign([&] {
        first = GetCurrentThreadId();
        GetCurrentThreadId();
        while (!closed)
            std::this_thread::yield();
        ::testing::internal::CaptureStdout();
        again = GetCurrentThreadId();
        fflush(stdout);
        said_again = ::testing::internal::GetCapturedStdout();
        WIN32_HANDLE *rec = get_handle_info(again);
        again_is_ours =
            rec->object_type == W32OT_THREAD && pthread_equal(rec->pthread_id, pthread_self());
    });
    while (first == 0)
        std::this_thread::yield();
    ASSERT_LT(first.load(), MAX_THREAD_ID);
    CloseHandle(first);
    closed = true;
    foreign.join();
    EXPECT_LT(again, MAX_THREAD_ID);
    EXPECT_NE(said_again.find("(making thread handle)"), std::string::npos);
    EXPECT_TRUE(again_is_ours);
}

// The question that makes no handle: none before the thread has one, its own while it holds
// it, none again once another thread closed it (never the answer the thread kept).
TEST_F(Threads, FindingTheCurrentThreadNeverGivesAClosedHandle) {
    std::atomic<DWORD> made{0};
    std::atomic<bool> closed{false};
    DWORD before = 0, held = 0, after = 0;
    std::thread foreign([&] {
        before = FindCurrentThreadId();
        made = GetCurrentThreadId();
        held = FindCurrentThreadId();
        while (!closed)
            std::this_thread::yield();
        after = FindCurrentThreadId();
    });
    while (made == 0)
        std::this_thread::yield();
    ASSERT_LT(made.load(), MAX_THREAD_ID);
    CloseHandle(made);
    closed = true;
    foreign.join();
    EXPECT_EQ(before, MAX_THREAD_ID);
    EXPECT_EQ(held, made.load());
    EXPECT_EQ(after, MAX_THREAD_ID);
}

// A thread whose handle is closed before it first ran (its record free for the next holder)
// still runs its own entry.
TEST_F(Threads, AThreadWhoseHandleIsClosedBeforeItRanRunsItsEntry) {
    HANDLE ran = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    win32_lock(); // the new thread's first step waits for it
    HANDLE thread =
        _beginthreadex(nullptr, 0, set_event, reinterpret_cast<void *>(ran), 0, nullptr);
    ASSERT_NE(thread, 0u);
    CloseHandle(thread);
    win32_unlock();
    EXPECT_EQ(WaitForSingleObject(ran, 10000), WAIT_OBJECT_0);
    CloseHandle(ran);
}

TEST_F(Threads, StartWithTheTableFullReturnsZeroAndGoesOn) {
    HANDLE release = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> started;
    // MAX_PTHREAD_TABLE - 1 registered threads at most; the main thread is one of them.
    for (int i = 0; i < MAX_PTHREAD_TABLE - 2; i++) {
        HANDLE thread = _beginthreadex(nullptr, 0, wait_on_event, reinterpret_cast<void *>(release),
                                       0, nullptr);
        ASSERT_NE(thread, 0u) << "thread " << i;
        started.push_back(thread);
    }
    EXPECT_EQ(
        _beginthreadex(nullptr, 0, wait_on_event, reinterpret_cast<void *>(release), 0, nullptr),
        0u);
    SetEvent(release);
    CloseHandle(started.back());
    HANDLE again =
        _beginthreadex(nullptr, 0, wait_on_event, reinterpret_cast<void *>(release), 0, nullptr);
    EXPECT_EQ(again, started.back());
}

// Tracked files: per-thread counts and locks, the block of all file use by fileuser_open_w,
// the refusal of unsafe or over-long paths, and the fatal double close.
#include "core/fileuser.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/core_env.h"
#include "port/win32.h"

using namespace zeb_test;
using namespace std::chrono_literals;

namespace {

// Long enough that a thread which could go on would have gone on.
constexpr auto settle = 200ms;

template <class Pred> bool wait_for(Pred pred) {
    for (int i = 0; i < 500 && !pred(); i++)
        std::this_thread::sleep_for(10ms);
    return pred();
}

TEST(TrackedFiles, BlockWaitsForOpenFilesThenHoldsOtherThreads) {
    std::string T = start_core();
    std::atomic<int> step{0}; // driven by the test
    std::atomic<bool> a_opened{false}, blocked{false}, b_own_open{false}, a_reopened{false};
    std::atomic<int> a_thid{-1};

    std::thread a([&] {
        a_thid = fileuser_thid();
        FILE *one = file_open(0, "ONE.TXT", "w");
        FILE *two = file_open(0, "TWO.TXT", "w");
        EXPECT_EQ(fileuser_count[a_thid], 2);
        a_opened = true;
        wait_for([&] { return step >= 1; });
        file_close(0, one);
        wait_for([&] { return step >= 2; });
        file_close(0, two);
        wait_for([&] { return step >= 3; });
        FILE *again = file_open(0, "ONE.TXT", "r");
        a_reopened = true;
        file_close(0, again);
    });
    ASSERT_TRUE(wait_for([&] { return a_opened.load(); }));

    std::thread b([&] {
        fileuser_open_w();
        blocked = true;
        FILE *own = file_open(0, "OWN.TXT", "w");
        b_own_open = own != nullptr;
        file_close(0, own);
        wait_for([&] { return step >= 4; });
        fileuser_close_w();
    });

    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(blocked);
    step = 1; // A closes one of its two files
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(blocked);
    step = 2; // A closes the other
    ASSERT_TRUE(wait_for([&] { return blocked.load(); }));
    EXPECT_TRUE(wait_for([&] { return b_own_open.load(); }));

    FILE *raw = file_open_raw(0, "RAW.TXT", "w");
    EXPECT_NE(raw, nullptr);
    if (raw)
        file_close_raw(0, raw);

    step = 3; // A's next open waits for the block
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(a_reopened);
    step = 4; // B releases
    EXPECT_TRUE(wait_for([&] { return a_reopened.load(); }));
    a.join();
    b.join();
}

// A thread that keeps its file open while it waits for a lock, whose holder's next open the stop
// holds back, would hold the stop (and the restart after it) for ever: the stop waits at most
// five seconds, says so, and goes on.
TEST(TrackedFiles, StopGoesOnWhenAFileStaysOpenAndSaysSo) {
    start_core();
    std::mutex held; // what the file's holder waits for
    std::unique_lock<std::mutex> holder(held);
    std::atomic<bool> opened{false};
    std::thread a([&] {
        FILE *kept = file_open(0, "KEPT.TXT", "w");
        opened = true;
        std::lock_guard<std::mutex> wait(held);
        file_close(0, kept);
    });
    ASSERT_TRUE(wait_for([&] { return opened.load(); }));
    std::atomic<bool> stopped{false}, release{false};
    capture();
    std::thread b([&] {
        fileuser_open_w();
        stopped = true;
        wait_for([&] { return release.load(); });
        fileuser_close_w();
    });
    bool went_on = false;
    for (int i = 0; i < 100 && !went_on; i++) { // 10 s, twice the stop's bound
        std::this_thread::sleep_for(100ms);
        went_on = stopped;
    }
    std::string out = captured();
    holder.unlock();
    a.join();
    release = true;
    b.join();
    EXPECT_TRUE(went_on);
    EXPECT_NE(out.find("file use stopped with files still open"), std::string::npos) << out;
}

TEST(TrackedFiles, FailedOpenLeavesCountAndLockAsBefore) {
    start_core();
    int thid = fileuser_thid();
    EXPECT_EQ(file_open(0, "no/such/folder/X.TXT", "r"), nullptr);
    EXPECT_EQ(fileuser_count[thid], 0);
    EXPECT_LT(file_open_ub(0, "no/such/folder/X.TXT", O_RDONLY), 0);
    // The lock is free: another thread can block all file use at once.
    std::thread([] {
        fileuser_open_w();
        fileuser_close_w();
    }).join();
}

TEST(TrackedFiles, UnsafeOrLongPathsAreRefused) {
    std::string T = start_core();
    std::string sys = T + "/root/ZEBSYS/";
    // Every file exists, so a refusal is the only reason an open can fail.
    std::string name99 = std::string(99 - strlen("/root/ZEBSYS/"), 'n');
    std::string name100 = name99 + "n";
    for (std::string name : {std::string("www/index.htm"), std::string("www/..index.htm"),
                             std::string("www/in\x01"
                                         "dex.htm"),
                             name99, name100})
        put_file(sys + name, "x");
    int thid = fileuser_thid();
    struct {
        std::string path;
        bool translate;
        const char *mode;
        bool opens;
    } cases[] = {
        {sys + "www/index.htm", false, "r", true},
        {"\\root\\ZEBSYS\\www\\index.htm", false, "r", true}, // found under ZEB_ROOT
        {sys + "www/..index.htm", false, "r", true},
        {sys + "www/../www/index.htm", false, "r", false},
        {"/root/ZEBSYS/www/../www/index.htm", false, "r", false},
        {"\\root\\ZEBSYS\\www\\..\\www\\index.htm", false, "r", false},
        {sys + "www/in\x01"
               "dex.htm",
         false, "r", false},
        {name99, true, "r", true}, // 99 characters after ZEB_ROOT
        {name100, true, "r", false},
        {"www/index.htm", true, "rrrrrrrrr", true},
        {"www/index.htm", true, "rrrrrrrrrr", false},
    };
    for (const auto &c : cases) {
        capture();
        FILE *f = c.translate ? file_open(0, c.path.c_str(), c.mode)
                              : file_open_path(0, c.path.c_str(), c.mode);
        std::string out = captured();
        EXPECT_EQ(f != nullptr, c.opens) << c.path;
        if (f)
            file_close(0, f);
        EXPECT_EQ(fileuser_count[thid], 0) << c.path;
        EXPECT_EQ(out.find("WARNING") != std::string::npos, !c.opens) << c.path << out;
    }
}

TEST(TrackedFiles, EnterLeaveAndDescriptors) {
    std::string T = start_core();
    int thid = fileuser_thid();
    fileuser_enter(0);
    EXPECT_EQ(fileuser_count[thid], 1);
    fileuser_leave(0);
    EXPECT_EQ(fileuser_count[thid], 0);
    int fd = file_open_ub(0, "UB.TXT", O_CREAT | O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(write(fd, "ub", 2), 2);
    EXPECT_EQ(fileuser_count[thid], 0);
    // Held: another thread's block must wait for the close.
    std::atomic<bool> blocked{false};
    std::thread other([&] {
        fileuser_open_w();
        blocked = true;
        fileuser_close_w();
    });
    std::this_thread::sleep_for(settle);
    EXPECT_FALSE(blocked);
    file_close_ub(0, fd);
    other.join();
    EXPECT_EQ(get_file(T + "/root/ZEBSYS/UB.TXT"), "ub");
}

TEST(TrackedFilesDeath, ClosingTwiceStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            start_core();
            FILE *fp = file_open(0, "TWICE.TXT", "w");
            file_close(0, fp);
            file_close(0, fp);
        },
        ::testing::ExitedWithCode(2), "fp=-?[0-9]+ thid=[0-9]+ .*file_close\\(\\):2");
}

} // namespace

// The Windows- and DOS-style calls: folder listings and their slots, folders through the
// path translation, dates and times at a fixed instant, the tick count, sockets, disk space
// and the DOS string and number routines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "exec/tick.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/win32.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

namespace fs = std::filesystem;

namespace {

using zeb_test::start_runtime;

// A folder of the temporary root holding the given files (and a sub-folder "sub.cfg").
std::string listing_folder() {
    std::string dir = start_runtime() + "/list";
    fs::create_directories(dir + "/sub.cfg");
    for (const char *name : {"a.cfg", "b.cfg", "c.txt", ".hidden.cfg"})
        std::ofstream(dir + "/" + name) << "x";
    return dir;
}

int open_descriptors() {
    int count = 0;
    for (auto &entry : fs::directory_iterator("/proc/self/fd")) {
        (void)entry;
        count++;
    }
    return count;
}

TEST(Dos, ListingHandsOutMatchesInOrder) {
    std::string pattern = listing_folder() + "/*.cfg";
    _finddata_t record = {};
    long handle = _findfirst(pattern.c_str(), &record);
    ASSERT_EQ(handle, 0);
    EXPECT_STREQ(record.name, "a.cfg");
    EXPECT_FALSE(record.attrib & _A_SUBDIR);
    EXPECT_EQ(_findnext(handle, &record), 0);
    EXPECT_STREQ(record.name, "b.cfg");
    EXPECT_EQ(_findnext(handle, &record), 0);
    EXPECT_STREQ(record.name, "sub.cfg");
    EXPECT_TRUE(record.attrib & _A_SUBDIR);
    EXPECT_EQ(_findnext(handle, &record), -1); // the slot is free again
    EXPECT_EQ(record.dp, nullptr);
    EXPECT_TRUE(_findclose(handle)); // does nothing

    long again = _findfirst(pattern.c_str(), &record);
    EXPECT_EQ(again, 0);
    _findclose(again);
}

TEST(Dos, ListingFailures) {
    std::string dir = listing_folder();
    _finddata_t record = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(_findfirst("*.cfg", &record), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: Cannot open directory"),
              std::string::npos);
    testing::internal::CaptureStdout();
    EXPECT_EQ(_findfirst((dir + "/none/*.cfg").c_str(), &record), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("WARNING: Cannot open directory " + dir +
                                                          "/none"),
              std::string::npos);

    int before = open_descriptors();
    EXPECT_EQ(_findfirst((dir + "/*.none").c_str(), &record), -1);
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(_findnext(8, &record), -1);
}

// The record still names the stream its closed listing owned; a next step with a bad handle
// must not close that stream a second time.
TEST(Dos, NextWithABadHandleAfterCloseClosesNothingTwice) {
    std::string pattern = listing_folder() + "/*.cfg";
    _finddata_t record = {};
    int before = open_descriptors();
    long handle = _findfirst(pattern.c_str(), &record);
    ASSERT_GE(handle, 0);
    EXPECT_TRUE(_findclose(handle));
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(_findnext(-1, &record), -1);
    EXPECT_EQ(record.dp, nullptr);
    EXPECT_EQ(_findnext(-1, &record), -1);

    long again = _findfirst(pattern.c_str(), &record); // the slot and its stream are whole
    EXPECT_EQ(again, handle);
    EXPECT_EQ(_findnext(again, &record), 0);
    EXPECT_STREQ(record.name, "b.cfg");
    _findclose(again);
    EXPECT_EQ(open_descriptors(), before);
}

TEST(Dos, NinthListingFailsAndLeavesNothingOpen) {
    std::string pattern = listing_folder() + "/*.cfg";
    _finddata_t records[MAX_FILELIST + 1] = {};
    for (int i = 0; i < MAX_FILELIST; i++)
        ASSERT_EQ(_findfirst(pattern.c_str(), &records[i]), i);
    int before = open_descriptors();
    EXPECT_EQ(_findfirst(pattern.c_str(), &records[MAX_FILELIST]), -1);
    EXPECT_EQ(open_descriptors(), before);
    for (int i = 0; i < MAX_FILELIST; i++)
        _findclose(i);
    EXPECT_EQ(open_descriptors(), before - MAX_FILELIST);
}

TEST(Dos, LateCloseLeavesAnotherThreadsListingAlone) {
    std::string dir = listing_folder();
    _finddata_t theirs = {};
    long their_handle = -1;
    std::thread([&] {
        their_handle = _findfirst((dir + "/a.cfg").c_str(), &theirs);
        EXPECT_EQ(_findnext(their_handle, &theirs), -1); // runs out and frees the slot
    }).join();

    _finddata_t mine = {};
    long my_handle = _findfirst((dir + "/*.cfg").c_str(), &mine);
    ASSERT_EQ(my_handle, their_handle); // the freed slot is handed out again

    std::thread([&] {
        _findclose(their_handle); // the first owner closes late
        EXPECT_EQ(_findnext(their_handle, &theirs), -1);
    }).join();
    EXPECT_EQ(_findnext(my_handle, &mine), 0);
    EXPECT_STREQ(mine.name, "b.cfg");
    _findclose(my_handle);
}

TEST(Dos, FoldersThroughTranslation) {
    std::string root = start_runtime();
    testing::internal::CaptureStdout();
    EXPECT_EQ(_mkdir("made", TRUE), 0);
    EXPECT_EQ(_mkdir("made", TRUE), 0); // already there: no report
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(directory_exists((root + "/root/ZEBSYS/made").c_str()));

    std::string plain = root + "/plain";
    EXPECT_EQ(_mkdir(plain.c_str(), FALSE), 0);
    EXPECT_TRUE(directory_exists(plain.c_str()));

    testing::internal::CaptureStdout();
    EXPECT_EQ(_mkdir((root + "/no/such/parent").c_str(), FALSE), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("mkdir error"), std::string::npos);

    testing::internal::CaptureStdout();
    EXPECT_EQ(_chdir("not-there"), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("chdir error (1)"), std::string::npos);
    char cwd[4096];
    EXPECT_EQ(_chdir("made"), 0);
    EXPECT_EQ(std::string(_getcwd(cwd, sizeof cwd)), root + "/root/ZEBSYS/made");

    std::ofstream(root + "/root/ZEBSYS/gone.txt") << "x";
    EXPECT_TRUE(DeleteFile("gone.txt"));
    EXPECT_FALSE(fs::exists(root + "/root/ZEBSYS/gone.txt"));
    EXPECT_FALSE(DeleteFile("gone.txt"));
}

struct timespec fixed_wallclock;
void fake_wallclock(struct timespec *now) {
    *now = fixed_wallclock;
}

// 2019-03-05 14:03:27.450 UTC, a Tuesday.
constexpr time_t MARCH_5_2019 = 1551794607;

TEST(Dos, DateAndTimeInBrokenDownForm) {
    setenv("TZ", "UTC0", 1);
    tzset();
    fixed_wallclock = {MARCH_5_2019, 450999999};
    wallclock_hook = fake_wallclock;

    SYSTEMTIME st = {};
    GetLocalTime(&st);
    EXPECT_EQ(st.wYear, 119);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 5);
    EXPECT_EQ(st.wDayOfWeek, 2);
    EXPECT_EQ(st.wHour, 14);
    EXPECT_EQ(st.wMinute, 3);
    EXPECT_EQ(st.wSecond, 27);
    EXPECT_EQ(st.wMilliseconds, 450);

    char date[11], time[9];
    EXPECT_STREQ(_strdate(date), "2019-03-05");
    EXPECT_STREQ(_strtime(time), "14:03:27");

    setenv("TZ", "EST5", 1); // local time is five hours behind, universal time is not
    tzset();
    GetLocalTime(&st);
    EXPECT_EQ(st.wHour, 9);
    EXPECT_STREQ(_strtime(time), "09:03:27");
    GetSystemTime(&st);
    EXPECT_EQ(st.wHour, 14);
}

struct timeval clock_set_to;
int clock_set_result;
int fake_clock_set(const struct timeval *tv) {
    clock_set_to = *tv;
    return clock_set_result;
}

TEST(Dos, SetLocalTimeAndFileTime) {
    clock_set_hook = fake_clock_set;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    // 2019-03-05 15:03:27.250 CET and 2019-07-01 12:00 CEST, summer time taken from the rules.
    SYSTEMTIME winter = {119, 2, 0, 5, 15, 3, 27, 250};
    SYSTEMTIME summer = {119, 6, 0, 1, 12, 0, 0, 0};
    EXPECT_TRUE(SetLocalTime(&winter));
    EXPECT_EQ(clock_set_to.tv_sec, MARCH_5_2019);
    EXPECT_EQ(clock_set_to.tv_usec, 250000);
    EXPECT_TRUE(SetLocalTime(&summer));
    EXPECT_EQ(clock_set_to.tv_sec, 1561975200);
    clock_set_result = -1;
    EXPECT_FALSE(SetLocalTime(&winter));

    FILETIME with_ms, without_ms;
    winter.wMilliseconds = 500;
    EXPECT_TRUE(SystemTimeToFileTime(&winter, &with_ms));
    winter.wMilliseconds = 0;
    SystemTimeToFileTime(&winter, &without_ms);
    auto units = [](const FILETIME &ft) {
        return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    };
    EXPECT_EQ(units(without_ms), static_cast<uint64_t>(MARCH_5_2019) * 10000000u);
    EXPECT_EQ(units(with_ms) - units(without_ms), 5000000u);
}

TEST(Dos, TickCountIsTheDoubledTick) {
    zeb_test::use_fake_clock();
    zeb_test::fake_clock = {100, 0};
    read_timer_tick_init();
    zeb_test::fake_clock = {110, 0};
    EXPECT_EQ(GetTickCount(), 20000u);
    zeb_test::fake_clock = {100 + 2147483, 648000000}; // tick 2^31: the count wraps to 0
    EXPECT_EQ(GetTickCount(), 0u);
    tick_clock_hook = nullptr;
}

TEST(Dos, IoctlSocketMakesNonBlocking) {
    start_runtime();
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds), 0);
    unsigned long arg = 0; // callers pass 0 and still want a non-blocking socket
    EXPECT_EQ(ioctlsocket(fds[0], FIONBIO, &arg), 0);
    EXPECT_TRUE(fcntl(fds[0], F_GETFL) & O_NONBLOCK);
    EXPECT_EQ(closesocket(fds[0]), 0);
    EXPECT_EQ(closesocket(fds[1]), 0);

    testing::internal::CaptureStdout();
    int bad = ioctlsocket(-1, FIONBIO, &arg);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bad, -1);
    EXPECT_NE(out.find("ioctlsocket"), std::string::npos) << out;
}

TEST(DosDeathTest, IoctlSocketOtherCommandIsFatal) {
    start_runtime();
    unsigned long arg = 1;
    EXPECT_EXIT(ioctlsocket(0, FIONREAD, &arg), testing::ExitedWithCode(2), "");
}

TEST(Dos, DiskFreeSpace) {
    std::string root = start_runtime();
    DWORD per_cluster = 0, sector = 0, free_clusters = 0, total = 0;
    ASSERT_TRUE(GetDiskFreeSpace(root.c_str(), &per_cluster, &sector, &free_clusters, &total));
    EXPECT_EQ(sector, 4096u);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free_clusters, total);
    EXPECT_FALSE(
        GetDiskFreeSpace((root + "/none").c_str(), &per_cluster, &sector, &free_clusters, &total));
}

TEST(Dos, StringAndNumberRoutines) {
    struct {
        const char *a, *b;
        size_t count;
        int result;
    } compares[] = {
        {"abc", "ABD", 2, 0}, {"abc", "ABD", 3, 'c' - 'D'},
        {"abc", "abc", 3, 0}, {"A", "b", 1, 'A' - 'b'},
        {"x", "y", 0, 0},
    };
    for (const auto &c : compares)
        EXPECT_EQ(memicmp(c.a, c.b, c.count), c.result) << c.a << " " << c.b << " " << c.count;

    char buffer[70];
    struct {
        int value, radix;
        const char *text;
    } itoas[] = {
        {255, 16, "ff"}, {0, 10, "0"}, {255, 2, "11111111"}, {35, 36, "z"}, {-42, 10, "-42"}};
    for (const auto &c : itoas)
        EXPECT_STREQ(itoa(c.value, buffer, c.radix), c.text) << c.value;
    EXPECT_STREQ(itoa2(18446744073709551615ull, buffer), "18446744073709551615");
    EXPECT_STREQ(itoa2(0, buffer), "0");

    EXPECT_EQ(atoi2("12abc"), 12u);
    EXPECT_EQ(atoi2(" 12"), 0u);
    EXPECT_EQ(atoi2("18446744073709551616"), 0u);                                 // wraps
    EXPECT_EQ(atoi2("12345678901234567890123"), atoi2("1234567890123456789012")); // 22 digits
    EXPECT_EQ(_atoi64("-9000000000"), -9000000000ll);

    char text[] = "Tally 1a";
    EXPECT_STREQ(strupr(text), "TALLY 1A");
    EXPECT_STREQ(strrev(text), "A1 YLLAT");
    EXPECT_EQ(dos::max(-3, 2), 2);
    EXPECT_EQ(dos::min(-3, 2), -3);
}

} // namespace

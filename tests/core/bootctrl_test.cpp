// The boot guard on a driven wall clock: a series of starts inside and outside the window,
// the record file's layout, old and future records, the settings that disable it, and a
// stopped start that stays waiting.
#include "core/bootctrl.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "core/core_env.h"
#include "core/settings.h"
#include "core/zebarg.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

// 2026-12-16 22:00:00.250 UTC, a Wednesday.
constexpr time_t BASE = 1797458400;
struct timespec wall = {BASE, 250000000};

void wall_hook(struct timespec *now) {
    *now = wall;
}

std::string start_guard(int32_t window, int32_t retry) {
    std::string T = start_core();
    wallclock_hook = wall_hook;
    wall = {BASE, 250000000};
    bootctrl_time = window;
    bootctrl_retry = retry;
    return T;
}

tag_bootctrl read_record(const std::string &T) {
    tag_bootctrl r = {};
    std::string data = get_file(T + "/root/ZEBSYS/bootctrl.bin");
    EXPECT_EQ(data.size(), sizeof r);
    memcpy(&r, data.data(), std::min(data.size(), sizeof r));
    return r;
}

TEST(BootGuard, FirstStartCreatesTheRecord) {
    std::string T = start_guard(60, 3);
    EXPECT_FALSE(bootctrl_check());
    std::string data = get_file(T + "/root/ZEBSYS/bootctrl.bin");
    ASSERT_EQ(data.size(), 18u);
    // Year since 1900, month from 0, weekday, day, hour, minute, second, ms, count.
    const WORD expected[9] = {126, 11, 3, 16, 22, 0, 0, 250, 0};
    for (int i = 0; i < 9; i++) {
        WORD v = static_cast<WORD>(static_cast<unsigned char>(data[2 * i]) |
                                   static_cast<unsigned char>(data[2 * i + 1]) << 8);
        EXPECT_EQ(v, expected[i]) << "field " << i;
    }
}

TEST(BootGuard, FifthStartWithinTheWindowStops) {
    std::string T = start_guard(60, 3);
    for (int start = 0; start < 5; start++) {
        SCOPED_TRACE(start);
        wall.tv_sec = BASE + 10 * start;
        EXPECT_EQ(bootctrl_check(), start == 4);
        tag_bootctrl r = read_record(T);
        EXPECT_EQ(r.boot_count, start < 4 ? start : 0);
        // The window runs from the first start of the series; the stop opens a new one.
        EXPECT_EQ(r.time.wSecond, start < 4 ? 0 : 40);
    }
    // The next start counts as the first of a new series.
    wall.tv_sec = BASE + 45;
    EXPECT_FALSE(bootctrl_check());
    EXPECT_EQ(read_record(T).boot_count, 1);
}

TEST(BootGuard, StartAfterTheWindowClearsTheCount) {
    std::string T = start_guard(60, 3);
    EXPECT_FALSE(bootctrl_check());
    wall.tv_sec = BASE + 10;
    EXPECT_FALSE(bootctrl_check());
    EXPECT_EQ(read_record(T).boot_count, 1);
    wall.tv_sec = BASE + 61;
    capture();
    EXPECT_FALSE(bootctrl_check());
    EXPECT_NE(captured().find("(61S>60S since last reboot: clear bootCnt) "), std::string::npos);
    tag_bootctrl r = read_record(T);
    EXPECT_EQ(r.boot_count, 0);
    EXPECT_EQ(r.time.wMinute, 1);
    EXPECT_EQ(r.time.wSecond, 1);
}

TEST(BootGuard, OldAndFutureRecordsOpenANewWindow) {
    struct {
        const char *name;
        time_t record_age; // seconds before now; negative: in the future
    } cases[] = {
        {"65540 s old (4 s in 16 bits)", 65540},
        {"a year old", 365 * 86400},
        {"clock set back 30 s", -30},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string T = start_guard(60, 1);
        wall.tv_sec = BASE - c.record_age;
        ASSERT_FALSE(bootctrl_check()); // opens the record at that time
        wall.tv_sec = BASE + 1;
        ASSERT_FALSE(bootctrl_check()); // count 1 unless the record is out of the window
        EXPECT_EQ(read_record(T).boot_count, 0);
        EXPECT_EQ(read_record(T).time.wSecond, 1);
        fs::remove(T + "/root/ZEBSYS/bootctrl.bin");
    }
}

// A record whose time no calendar holds (a damaged file) is reported and opens a new window;
// its fields never reach the time arithmetic.
TEST(BootGuard, DamagedRecordTimeOpensANewWindow) {
    std::string T = start_guard(60, 1);
    put_file(T + "/root/ZEBSYS/bootctrl.bin", std::string(16, '\xFF') + std::string("\1\0", 2));
    capture();
    EXPECT_FALSE(bootctrl_check());
    EXPECT_NE(captured().find("Boot Ctrl file record damaged"), std::string::npos);
    tag_bootctrl r = read_record(T);
    EXPECT_EQ(r.boot_count, 0);
    EXPECT_EQ(r.time.wYear, 126);
    EXPECT_EQ(r.time.wHour, 22);
}

TEST(BootGuard, DisabledBySettings) {
    std::string T = start_guard(60, 3);
    const char *lines[][2] = {
        {"bootctrl_time=disable", "bootctrl_retry=3"},
        {"bootctrl_time=60", "bootctrl_retry=disable"},
        {"bootctrl_time=0", "bootctrl_retry=3"},
    };
    for (const auto &l : lines) {
        SCOPED_TRACE(l[0]);
        bootctrl_time = 60;
        bootctrl_retry = 3;
        // The retry line after the time line: "disable" in either clears both.
        zebarg_process(l[0]);
        if (strcmp(l[1], "bootctrl_retry=3") != 0)
            zebarg_process(l[1]);
        for (int i = 0; i < 6; i++)
            EXPECT_FALSE(bootctrl_check());
        EXPECT_FALSE(fs::exists(T + "/root/ZEBSYS/bootctrl.bin"));
    }
}

TEST(BootGuard, ShortRecordIsAWarningAndUnopenableRecordNoGuard) {
    std::string T = start_guard(60, 3);
    put_file(T + "/root/ZEBSYS/bootctrl.bin", std::string(10, '\0'));
    capture();
    EXPECT_FALSE(bootctrl_check());
    EXPECT_NE(captured().find("Boot Ctrl file read error"), std::string::npos);
    EXPECT_EQ(get_file(T + "/root/ZEBSYS/bootctrl.bin").size(), 18u);

    fs::remove(T + "/root/ZEBSYS/bootctrl.bin");
    fs::create_directories(T + "/root/ZEBSYS/bootctrl.bin"); // cannot be read or replaced
    for (int i = 0; i < 6; i++)
        EXPECT_FALSE(bootctrl_check());
}

// A start that the guard stops prints its message and stays, without returning to start-up.
TEST(BootGuard, StoppedStartWaitsForEver) {
    std::string T = start_guard(60, 3);
    tag_bootctrl r = {};
    GetSystemTime(&r.time);
    r.boot_count = 3;
    put_file(T + "/root/ZEBSYS/bootctrl.bin",
             std::string(reinterpret_cast<const char *>(&r), sizeof r));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        setvbuf(stdout, nullptr, _IONBF, 0); // as the program runs
        wall.tv_sec = BASE + 5;
        bootctrl_wait();
        printf("\nreturned to start-up");
        fflush(stdout);
        _exit(0);
    }
    close(out[1]);
    std::string text;
    const std::string message =
        "\nBoot control has been triggered - waiting for user intervention ";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (text.find(message) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[512];
            ssize_t n = read(out[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            text.append(buffer, static_cast<size_t>(n));
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0); // still waiting
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(out[0]);
    std::erase(text, '\r');
    EXPECT_NE(text.find(message), std::string::npos) << text;
    EXPECT_EQ(text.find("returned to start-up"), std::string::npos);
    EXPECT_EQ(read_record(T).boot_count, 0);
}

} // namespace

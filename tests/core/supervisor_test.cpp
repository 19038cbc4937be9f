// The device supervisor on a test clock: the file watch and its restarts, the Redis-mode
// restart, requests that arrive while another is executed, the restart time armed after a
// load, and restarts switched off.
#include "core/supervisor.h"

#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "core/core_env.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/message.h"
#include "exec/rws.h"
#include "exec/tick.h"
#include "exec/watchdog.h"
#include "memory/pgmmem.h"

using namespace zeb_test;

namespace {

// The tick's clock: stands still unless a test lets every reading move it on by step_ms, so
// that a restart's wait of 30 s passes in a few of its short sleeps.
std::atomic<int64_t> clock_ms{1000000};
std::atomic<int64_t> step_ms{0};
void test_clock(struct timespec *now) {
    int64_t ms = clock_ms.fetch_add(step_ms.load());
    now->tv_sec = ms / 1000;
    now->tv_nsec = (ms % 1000) * 1000000;
}

std::atomic<int> ndfhdl_calls{0};
std::vector<WORD> destroyed;
std::vector<DWORD> addresses;

class Supervisor : public ::testing::Test {
protected:
    std::string T;
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        rws_module_init();
        T = start_core();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(pgm_memory_init());
        tick_clock_hook = test_clock;
        read_timer_tick_init();
        supervisor_services.ndfhdl_execute = [] {
            ndfhdl_calls++;
            return TRUE;
        };
        zebarg_commands.watchdog_reboot_set = watchdog_reboot_set;
        ASSERT_TRUE(device_supervisor_init());
        device_supervisor_start();
    }
    std::string path(const char *name) {
        char full[512];
        fileuser_path_translate_full(full, sizeof full, name);
        return full;
    }
    void touch(const char *name, time_t mtime) {
        std::string p = path(name);
        if (access(p.c_str(), F_OK) != 0)
            put_file(p, "x\n");
        struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(utimes(p.c_str(), times), 0);
    }
    // One turn of the loop ms after the last; returns the tick it took. While it runs, every
    // reading of the clock moves it on 2 s, so that a restart's wait passes in a few sleeps;
    // other readings make the turn take a few such steps too.
    int64_t pass_after(int64_t ms) {
        clock_ms += ms;
        int64_t before = clock_ms;
        step_ms = 2000;
        device_supervisor_pass(-1);
        step_ms = 0;
        return clock_ms - before;
    }
    // The same on a clock that stands still.
    void pass_still(int64_t ms) {
        clock_ms += ms;
        device_supervisor_pass(-1);
    }
};

struct WatchCase {
    const char *file;
    BOOL autoreboot;
    bool made_after_start;
    bool detected, restart, ndfhdl;
};

TEST_F(Supervisor, FileWatchActsOnTheScanAfterAChange) {
    const WatchCase cases[] = {
        {"ZEBARG.TXT", TRUE, false, true, true, false},
        {"ZEBARG.TXT", FALSE, false, false, false, false},
        {"ZEB88V1", TRUE, false, true, true, false},
        {"ZEB88V1.NEW", TRUE, true, true, true, false},
        {"GNDF.TXT", FALSE, false, true, false, true},
        {"GNDF.TXT", TRUE, true, true, false, true},
        {"UIPPST.TXT", TRUE, false, true, false, false},
    };
    ZEB8800_exit_enabled = FALSE;
    for (const WatchCase &c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.autoreboot ? " on" : " off"));
        std::filesystem::remove(path(c.file));
        autoreboot_enable = c.autoreboot;
        if (!c.made_after_start)
            touch(c.file, 1000000);
        ndfhdl_calls = 0;
        device_supervisor_start();
        capture();
        pass_still(4000); // the first scan only records (a restart would never end here)
        touch(c.file, 1000100);
        pass_still(3999); // not yet time to scan
        EXPECT_EQ(captured().find("change detected"), std::string::npos);
        capture();
        int64_t took = pass_after(1);
        std::string out = captured();
        std::string seen = std::string("\nAutoreboot change detected on file ") + c.file + " (";
        EXPECT_EQ(out.find(seen) != std::string::npos, c.detected) << out;
        EXPECT_EQ(out.find("restart suppressed") != std::string::npos, c.restart) << out;
        if (c.restart) {
            EXPECT_EQ(reboot_timeout, 30000);
            EXPECT_GE(took, 30000);
            EXPECT_LT(took, 40000);
        } else {
            EXPECT_LT(took, 10000);
        }
        EXPECT_EQ(ndfhdl_calls, c.ndfhdl ? 1 : 0);
    }
}

TEST_F(Supervisor, ArgumentsFileChangeRestartsWithStatusZero) {
    autoreboot_enable = TRUE;
    touch("ZEBARG.TXT", 1000000);
    pass_after(4000);
    touch("ZEBARG.TXT", 1000100);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            pass_after(4000);
            exit(9);
        },
        testing::ExitedWithCode(0), "\nAutoreboot change detected on file ZEBARG.TXT \\(");
}

TEST_F(Supervisor, RedisModeChangeRewritesTheAutomaticFileAndRestarts) {
    const std::string header = "; ==========================\n"
                               "; Do not manually edit this file\n"
                               "; This file overrides ZEBARG.TXT\n"
                               "; ==========================\n";
    put_file(path("ZEBAUTOCFG.TXT"), "tally_hold=600\n");
    ZEB8800_exit_enabled = FALSE;
    jb2read = TRUE;
    capture();
    int64_t took = pass_after(4000);
    std::string out = captured();
    EXPECT_NE(out.find("\nRedis Status has changed (rebooting) "), std::string::npos) << out;
    EXPECT_EQ(get_file(path("ZEBAUTOCFG.TXT")), header + "jb2_read=on\n");
    EXPECT_EQ(reboot_timeout, 5000);
    EXPECT_GE(took, 5000);
    EXPECT_LT(took, 15000);
    EXPECT_NE(out.find("restart suppressed"), std::string::npos) << out;
    // Seen once: the next scan leaves it.
    capture();
    pass_after(4000);
    EXPECT_EQ(captured().find("Redis Status"), std::string::npos);

    ZEB8800_exit_enabled = TRUE;
    jb2read = FALSE;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            pass_after(4000);
            exit(9);
        },
        testing::ExitedWithCode(0), "Redis Status has changed");
}

TEST_F(Supervisor, RequestsArrivingDuringAnotherAreExecutedInTurn) {
    // The first removal asks for a second while it is being executed.
    supervisor_services.get_device_physical_port = [](WORD router) -> WORD {
        EXPECT_TRUE(in_progress);
        if (router == 1)
            device_supervisor_shutdown_request(2, 77);
        return static_cast<WORD>(router + 10);
    };
    supervisor_services.router_destroy = [](WORD router) { destroyed.push_back(router); };
    supervisor_services.comm_change_IP_address_execute = [](DWORD a) { addresses.push_back(a); };
    device_supervisor_shutdown_request(1, 77);
    device_supervisor_ipa_change_request(0xC0A80114);
    capture();
    for (int i = 0; i < 3; i++)
        device_supervisor_pass(-1);
    std::string out = captured();
    EXPECT_EQ(destroyed, (std::vector<WORD>{1, 2}));
    EXPECT_EQ(addresses, (std::vector<DWORD>{0xC0A80114}));
    EXPECT_NE(out.find("\nFatal port error: device removed from port 11"), std::string::npos);
    EXPECT_NE(out.find("\nFatal port error: device removed from port 12"), std::string::npos);
    EXPECT_FALSE(in_progress);
}

// The restart time of the arguments: armed in a task of its own after the load, whose caller
// goes on at once; the restart comes that long after.
TEST_F(Supervisor, RestartTimeArmsTheRestartTask) {
    ZEB8800_exit_enabled = FALSE;
    ASSERT_TRUE(zebarg_process("reboot_time=60000"));
    int64_t armed = clock_ms;
    watchdog_reboot_check();
    ASSERT_NE(reboot_task_no, NULL_TASK); // the caller went on; the task waits
    step_ms = 5000;
    for (int i = 0; i < 200 && reboot_task_no != NULL_TASK; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    step_ms = 0;
    EXPECT_EQ(reboot_task_no, NULL_TASK);
    EXPECT_GE(clock_ms - armed, 60000);
    EXPECT_LT(clock_ms - armed, 75000);

    ZEB8800_exit_enabled = TRUE;
    EXPECT_EXIT(
        {
            dup2(2, 1);
            step_ms = 5000;
            watchdog_reboot_check();
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        },
        testing::ExitedWithCode(0), "\nrebooting ZEB2200 in 60 seconds...");
}

TEST_F(Supervisor, NoRestartTimeArmsNothing) {
    for (const char *line : {"reboot_time=off", "reboot_time=0"}) {
        reboot_timeout = 0;
        zebarg_process(line);
        watchdog_reboot_check();
        EXPECT_EQ(reboot_task_no, NULL_TASK) << line;
    }
}

// With restarts switched off every restart is reported and returns, and a watchdog request
// runs the watchdog's states instead of ending the process.
TEST_F(Supervisor, RestartsSwitchedOffAreReportedAndReturn) {
    static std::vector<int32_t> panel;
    watchdog_panel_update_hook = [](WORD, int32_t ms) { panel.push_back(ms); };
    ASSERT_TRUE(zebarg_process("ZEB8800_exit=off"));
    capture();
    watchdog_reboot();
    watchdog_enable(TRUE);
    EXPECT_EQ(watchdog_enabled, WDTREQ);
    watchdog_enable(FALSE);
    EXPECT_EQ(watchdog_enabled, WDTOFF);
    watchdog_enable(TRUE);
    EXPECT_EQ(watchdog_enabled, WDTON);
    std::string out = captured();
    size_t suppressed = 0;
    for (size_t at = out.find("restart suppressed"); at != std::string::npos;
         at = out.find("restart suppressed", at + 1))
        suppressed++;
    EXPECT_EQ(suppressed, 3u) << out;
    EXPECT_NE(out.find("\nWatchdog enabled (3,"), std::string::npos) << out;
    EXPECT_EQ(panel, (std::vector<int32_t>{10000}));

    ZEB8800_exit_enabled = TRUE;
    EXPECT_EXIT(watchdog_reboot(), testing::ExitedWithCode(0), "");
}

} // namespace

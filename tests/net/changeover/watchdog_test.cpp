// The changeover watchdogs: driver slots that lapse and withdraw the ready permission, the
// set-up check that must not grant it back meanwhile, handles past the table, the system
// variable, and the activation watch that stops a hung sequence.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "core/settings.h"
#include "log/debugfile.h"
#include "net/changeover/xover_rec.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

bool permitted() {
    return xover_toggle_flag_user & XOVER_TF_WATCHDOG;
}

int count(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(Watchdogs, DisabledNothingLapses) {
    start_xover(XOM_FAIL_OFF);
    DWORD h = xover_watchdog_register("RTR1");
    EXPECT_EQ(h, 0u);
    xover_watchdog_update(h, 2000);
    std::string out = output_of([] {
        for (int i = 0; i < 40; i++)
            xover_watchdog_check(250);
    });
    EXPECT_EQ(out.find("xover_watchdog timeout"), std::string::npos);
    EXPECT_TRUE(permitted());
}

// Two drivers, one fed: the other never lapses. The fed one stops: one report, the permission
// goes, the set-up check leaves it withdrawn, and the first check after its next update grants it.
TEST(Watchdogs, ALapseWithdrawsThePermissionUntilTheDriverAnswers) {
    start_xover(XOM_FAIL_OFF);
    xover_variable_hdlr(SV_XOVER_WATCHDOG, "Enable");
    DWORD fed = xover_watchdog_register("SWP08 reader");
    DWORD idle = xover_watchdog_register("KOQTSL");
    EXPECT_EQ(idle, 1u);
    for (int i = 0; i < 20; i++) {
        xover_watchdog_update(fed, 2000);
        xover_watchdog_check(250);
    }
    EXPECT_TRUE(permitted());
    std::string out = output_of([&] {
        for (int i = 0; i < 20; i++) {
            xover_watchdog_check(250);
            if (i % 16 == 15)
                _xover_setup_check(__LINE__); // every 4000 ms
            if (i >= 8) {
                EXPECT_FALSE(permitted()) << "check " << i;
            }
        }
    });
    EXPECT_EQ(count(out, "xover_watchdog timeout on SWP08 reader"), 1) << out;
    EXPECT_EQ(count(out, "xover_watchdog timeout"), 1);
    EXPECT_FALSE(xover_report_ready());
    xover_watchdog_update(fed, 2000);
    xover_watchdog_check(250);
    EXPECT_TRUE(permitted());

    // A lapsed slot stays lapsed when its driver goes; disabling clears every lapse and grants.
    for (int i = 0; i < 9; i++)
        xover_watchdog_check(250);
    xover_watchdog_unregister(fed);
    xover_watchdog_check(250);
    EXPECT_FALSE(permitted());
    xover_variable_hdlr(SV_XOVER_WATCHDOG, "disable");
    EXPECT_TRUE(permitted());
    EXPECT_FALSE(xover_watchdog_enabled);
    EXPECT_FALSE(xover_watchdog_lapsed());
}

// Handles are given out from 0; the 257th registration is refused with a warning, not a stop,
// and its handle does nothing.
TEST(Watchdogs, RegistrationsPastTheTableAreRefused) {
    start_xover(XOM_FAIL_OFF);
    xover_variable_hdlr(SV_XOVER_WATCHDOG, "enable");
    for (DWORD i = 0; i < MAX_XOVER_WATCHDOG; i++)
        ASSERT_EQ(xover_watchdog_register("port"), i);
    DWORD extra = 0;
    std::string out = output_of([&] { extra = xover_watchdog_register("one too many"); });
    EXPECT_EQ(extra, MAX_XOVER_WATCHDOG);
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    xover_watchdog_update(extra, 2000);
    xover_watchdog_unregister(extra);
    xover_watchdog_check(250);
    EXPECT_TRUE(permitted());
    // Freed handles come back last-freed-first.
    xover_watchdog_unregister(7);
    xover_watchdog_unregister(3);
    EXPECT_EQ(xover_watchdog_register("again"), 3u);
}

// A sequence that hangs: the watch stops the program 60000 ms after it was armed, with the
// threads written to the debug file; with the watch switched off it runs on.
TEST(Watchdogs, ActivationWatchStopsAHungSequence) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string root = start_runtime();
    std::string debug = root + "/home/ZEBLOG/debug.txt";
    EXPECT_EXIT(
        {
            start_xover(XOM_FAIL_OFF);
            set_tick(5000);
            xover_watch_start();
            set_tick(64999);
            xover_watch_pass(59999);
            fprintf(stderr, "still running\n");
            set_tick(65000);
            xover_watch_pass(1);
            fprintf(stderr, "not stopped\n");
            exit(0);
        },
        testing::ExitedWithCode(2), "still running");
    std::ifstream in(debug);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("xover activation watch expired"), std::string::npos) << debug;

    start_xover(XOM_FAIL_OFF);
    xover_watch_timer_enable = FALSE;
    xover_watch_start();
    xover_watch_pass(120000);
    SUCCEED();
}

} // namespace

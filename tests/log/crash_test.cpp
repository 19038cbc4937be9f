// The core-dump tool: the argument vector of each option and switch setting, the lines logged
// around it, and that the program name is passed as one argument, never through a shell.
#include <algorithm>
#include <cstring>

#include "exec/report.h"
#include "log/crash.h"
#include "log/log_env.h"

using namespace zeb_test;

namespace {

using Coredump = LogTest;

TEST_F(Coredump, CommandForms) {
    struct {
        int option;
        bool create, backtrace;
        const char *args;
    } cases[] = {
        {1, true, true, "-cb -e ZEB88V1 -v V2.0.2.130.45 -d FATAL"},
        {1, false, true, "-b -e ZEB88V1 -v V2.0.2.130.45 -d FATAL"},
        {1, true, false, "-c -e ZEB88V1 -v V2.0.2.130.45 -d FATAL"},
        {1, false, false, "-e ZEB88V1 -v V2.0.2.130.45 -d FATAL"},
        {0, true, true, "-e ZEB88V1 -v V2.0.2.130.45 -d FATAL"},
        {2, false, false, "-b -e ZEB88V1 -v V2.0.2.130.45 -d TEST"},
        {3, true, true, "-b -e ZEB88V1 -v V2.0.2.130.45 -d UIP"},
        {9, true, true, "-b -e ZEB88V1 -v V2.0.2.130.45 -d UNKNOWN"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        std::filesystem::remove(dir + "/coredump.log");
        coredump_create = c.create;
        coredump_backtrace = c.backtrace;
        stdout_capture cap(out_path());
        system_coredump(c.option);
        std::string screen = cap.stop();
        int argc = 1 + static_cast<int>(std::count(c.args, c.args + strlen(c.args), ' '));
        EXPECT_EQ(coredump_log(), std::to_string(argc) + " " + c.args + " open=0\n");
        int option = c.option == 1 && !c.create && !c.backtrace ? 0 : c.option;
        std::string started = "Coredump Started! option=" + std::to_string(option);
        size_t command = screen.find(std::string("zebcoredump ") + c.args + "\r\n");
        ASSERT_NE(command, std::string::npos) << screen;
        EXPECT_GT(screen.find(started), command);
        EXPECT_GT(screen.find("Coredump Finished!"), screen.find(started));
    }
}

TEST_F(Coredump, ProgramNameIsOneArgumentWithoutItsPath) {
    zeb_progname_set("/root/ZEBRUN/ZEB88V1;touch x");
    system_coredump(2);
    EXPECT_EQ(coredump_log(), "7 -b -e ZEB88V1;touch x -v V2.0.2.130.45 -d TEST open=0\n");
    EXPECT_FALSE(std::filesystem::exists("x"));
}

TEST_F(Coredump, MissingToolDoesNotStopTheCaller) {
    setenv("PATH", (dir + "/nothing").c_str(), 1);
    stdout_capture cap(out_path());
    system_coredump(1);
    std::string screen = cap.stop();
    EXPECT_NE(screen.find("Coredump Finished!"), std::string::npos);
}

} // namespace

namespace {

using Tools = LogTest;

TEST_F(Tools, FirmwareSwitchRunsTheToolBetweenItsLines) {
    std::string tool = dir + "/bin/zebfirmwareswitch";
    write_file(tool, "#!/bin/sh\necho \"$# $*\" >> \"$ZEB_TEST_DIR/fw.log\"\n");
    chmod(tool.c_str(), 0755);
    zeb_progname_set("/root/ZEBRUN/ZEB88V1 x;y");
    stdout_capture cap(out_path());
    zebfirmware_switch("LTTNG");
    std::string screen = cap.stop();
    EXPECT_EQ(read_file(dir + "/fw.log"), "3 LTTNG -e /root/ZEBRUN/ZEB88V1 x;y\n");
    size_t started = screen.find("Firmware Switch Started! type=LTTNG");
    ASSERT_NE(started, std::string::npos) << screen;
    EXPECT_GT(screen.find("Firmware Switch Finished!"), started);
}

// Serial overruns are line noise: a burst is reported and the port reopened, never a stop.
TEST_F(Tools, BurstOfOverrunsIsReportedAndStartsAgain) {
    const WORD port = 3;
    stdout_capture cap(out_path());
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(timed_fatal_error(port, 1, 3, 60000, "serial.cpp", 10));
    EXPECT_FALSE(timed_fatal_error(port, 0, 0, 0, "serial.cpp", 11)); // a normal receive
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(timed_fatal_error(port, 1, 3, 60000, "serial.cpp", 10));
    EXPECT_EQ(cap.stop().find("Timed fatal error"), std::string::npos);

    stdout_capture burst(out_path());
    EXPECT_TRUE(timed_fatal_error(port, 1, 3, 60000, "serial.cpp", 10));
    std::string out = burst.stop();
    EXPECT_NE(out.find("Timed fatal error"), std::string::npos) << out;
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    // The count started again: three more pass quietly.
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(timed_fatal_error(port, 1, 3, 60000, "serial.cpp", 10));
    // A user beyond the table never counts.
    for (int i = 0; i < 10; i++)
        EXPECT_FALSE(timed_fatal_error(32, 1, 3, 60000, "serial.cpp", 10));
}

TEST_F(Tools, OverrunsSpreadOverTheWindowNeverStop) {
    for (int i = 0; i < 10; i++) {
        set_tick(1000 + 61000 * static_cast<uint64_t>(i));
        EXPECT_FALSE(timed_fatal_error(0, 1, 3, 60000, "serial.cpp", 10));
    }
}

} // namespace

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

// The real binary's debug file: what the unit logged is on disk while it runs, so a kill
// leaves the lines written before it.
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::Unit;

TEST(Logging, DebugFileHoldsTheStartUpLinesAfterAKill) {
    Unit unit;
    std::ofstream(unit.root + "/home/ZEBLOG/debug.txt") << "previous run";
    unit.start({"debug_file=append"});
    // A line the start-up chain writes after the debug file was opened from the argument.
    ASSERT_TRUE(unit.wait_for("task_create", 1, zeb_test::UNIT_STATE_MS, "/home/ZEBLOG/debug.txt"))
        << unit.debug_txt() << unit.output();

    kill(unit.pid, SIGKILL);
    ASSERT_EQ(waitpid(unit.pid, nullptr, 0), unit.pid);
    unit.pid = -1;
    std::string file = unit.debug_txt();
    EXPECT_EQ(file.rfind("previous run\ndebug file opened (a) from argument file ", 0), 0u) << file;
    EXPECT_NE(file.find("task_create"), std::string::npos) << file;
}

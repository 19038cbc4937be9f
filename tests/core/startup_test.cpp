// The start-up chain with the rows of later subsystems bound to test steps: a tested row that
// fails ends the process with status 2 and its own location before any queued task has run;
// an untested row's failure is ignored, and the queued tasks start at their row.
#include "core/startup.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "exec/task.h"

namespace {

// A temporary ZEB_ROOT with the unit's folders; a death-test child finds its parent's again.
void use_test_root() {
    const char *given = getenv("ZEB_ROOT");
    if (given && strncmp(given, "/tmp/zebtest.", 13) == 0)
        return;
    char tmpl[] = "/tmp/zebtest.XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const char *sub : {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG"})
        std::filesystem::create_directories(dir + sub);
    setenv("ZEB_ROOT", dir.c_str(), 1);
    static pid_t owner = getpid();
    atexit([] {
        if (getpid() == owner)
            std::filesystem::remove_all(getenv("ZEB_ROOT"));
    });
}

DWORD queued_task(USER_PTR) {
    _exit(3);
}

// Every row of a later subsystem does nothing, except one early row that asks for a task (held
// until the chain starts the queued tasks) and one untested row that fails.
void bind_test_steps() {
    for (size_t i = 0; i < startup_chain_count; i++)
        if (!startup_chain[i].run)
            startup_chain[i].run = [] { return TRUE; };
    startup_step_bind("display_page_init", [] {
        TASKHDL task = exec_task_assign();
        exec_task_create(task, queued_task, 16384, 0, 0, 0);
        return TRUE;
    });
    startup_step_bind("xover_init", [] { return FALSE; });
}

int row_line(const char *name) {
    for (size_t i = 0; i < startup_chain_count; i++)
        if (strcmp(startup_chain[i].name, name) == 0)
            return startup_chain[i].line;
    ADD_FAILURE() << name;
    return 0;
}

TEST(StartupDeathTest, FailedTestedStepEndsWithStatusTwoBeforeAnyQueuedTask) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_test_root();
    for (const char *failing : {"zebnet_init", "pgm_memory_init", "router_init", "ZEBcona_init"}) {
        SCOPED_TRACE(failing);
        std::string where =
            "Test failure at core_startup\\.cpp-" + std::to_string(row_line(failing));
        EXPECT_EXIT(
            {
                dup2(2, 1);
                bind_test_steps();
                startup_step_bind(failing, [] { return FALSE; });
                startup_chain_run();
                _exit(9);
            },
            testing::ExitedWithCode(2), where);
    }
}

TEST(StartupDeathTest, ChainRunsToItsEndAndStartsTheQueuedTasks) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    use_test_root();
    EXPECT_EXIT(
        {
            bind_test_steps();
            startup_chain_run();
            for (;;)
                pause();
        },
        testing::ExitedWithCode(3), "");
}

TEST(Startup, EveryTestedStepHasALocationOfItsOwn) {
    std::set<int> lines;
    size_t tested = 0;
    for (size_t i = 0; i < startup_chain_count; i++) {
        if (startup_chain[i].tested) {
            tested++;
            lines.insert(startup_chain[i].line);
        }
    }
    EXPECT_EQ(tested, 18u);
    EXPECT_EQ(lines.size(), tested);
}

} // namespace

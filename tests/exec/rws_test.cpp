// Read-write semaphores: one exclusive recursive take, hold counts, level order, names.
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "exec/ets.h"
#include "exec/rws.h"
#include "support/runtime.h"

namespace {

class Rws : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        rws_module_init();
        zeb_test::start_runtime();
    }
};

// Death tests read standard error; reports go to standard output.
void stdout_to_stderr() {
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

TEST_F(Rws, ReadThenWriteTakeIsOneRecursiveExclusiveHold) {
    RW_SEMAPHORE rws;
    rws_init(&rws, "table", 0);
    EXPECT_FALSE(rws_locked(&rws));
    rws_lock(&rws);
    rws_lockw(&rws);
    EXPECT_TRUE(rws_locked(&rws));

    std::atomic<bool> taken{false};
    std::thread other([&] {
        rws_lock(&rws);
        taken = true;
        EXPECT_TRUE(rws_locked(&rws));
        rws_unlock(&rws);
    });
    usleep(50000);
    EXPECT_FALSE(taken);
    rws_unlockw(&rws);
    EXPECT_TRUE(rws_locked(&rws));
    usleep(50000);
    EXPECT_FALSE(taken) << "another thread got in after one release of two";
    rws_unlock(&rws);
    EXPECT_FALSE(rws_locked(&rws));
    other.join();
    EXPECT_TRUE(taken);
}

TEST_F(Rws, NumberedNameIsTheDebugName) {
    RW_SEMAPHORE rws;
    rws_init2(&rws, "CommPort", 3, 0x19);
    char name[64];
    EtsGetDebugName(rws.semaphore, name, sizeof name);
    EXPECT_STREQ(name, "CommPort3");
}

TEST_F(Rws, TakingALowerLevelStopsWithBothLevels) {
    RW_SEMAPHORE high, low;
    rws_init(&high, "high", 0x50);
    rws_init(&low, "low", 0x30);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            rws_lock(&high);
            rws_lock(&low);
        },
        testing::ExitedWithCode(2), "locklvl cur=0x50 new=0x30");
}

TEST_F(Rws, HigherLevelAfterLowerAndReleaseInOrderAreAllowed) {
    RW_SEMAPHORE high, low;
    rws_init(&high, "high", 0x50);
    rws_init(&low, "low", 0x30);
    rws_lock(&low);
    rws_lock(&high);
    rws_unlock(&high);
    rws_unlock(&low);
    DWORD me = GetCurrentThreadId();
    EXPECT_EQ(rws_thread_lock_level[me].put, 0);
}

TEST_F(Rws, ReleaseWithoutTakeIsFatal) {
    RW_SEMAPHORE rws;
    rws_init(&rws, "table", 0x50);
    EXPECT_EXIT(
        {
            stdout_to_stderr();
            rws_unlock(&rws);
        },
        testing::ExitedWithCode(2), "FATAL");
}

// A semaphore never made (or closed) excludes no one: taking it stops the program, where the
// take used to return as if held and let every other caller in beside it.
TEST_F(Rws, TakingASemaphoreNeverMadeIsFatal) {
    for (bool closed : {false, true}) {
        SCOPED_TRACE(closed);
        RW_SEMAPHORE rws = {};
        if (closed) {
            rws_init(&rws, "table", 0x50);
            rws_uninit(&rws);
        }
        EXPECT_EXIT(
            {
                stdout_to_stderr();
                rws_lock(&rws);
            },
            testing::ExitedWithCode(2), "rws lock: no such lock");
    }
}

} // namespace

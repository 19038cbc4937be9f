// The crash test holds the router pool's write lock from its own thread until the request is
// cleared: another thread's write lock waits for it.
#include "core/crashtest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "exec/rws.h"
#include "exec/task.h"
#include "hashtbl/hobject.h"
#include "memory/array.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "memory/sdvalloc.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

TEST(CrashTest, RouterPoolWaitsUntilTheCrashIsCleared) {
    rws_module_init();
    start_runtime();
    exec_init1();
    exec_init2();
    ASSERT_TRUE(pgm_memory_init());
    object_init();
    hobject_init();
    sdvalloc_init();

    testing::internal::CaptureStdout();
    cpu_crash_event(0, 1, TRUE);
    std::atomic<bool> locked{false};
    // The crash task takes its locks on its next pass, however long the machine makes it wait.
    for (int waited = 0; !cpu_crash_holding(0) && waited < 10000; waited += 10)
        Sleep(10);
    ASSERT_TRUE(cpu_crash_holding(0));
    std::thread other([&] {
        array_lockw(atp_router);
        locked = true;
        array_unlockw(atp_router);
    });
    Sleep(300);
    EXPECT_FALSE(locked);
    cpu_crash_event(0, 1, FALSE);
    other.join();
    EXPECT_TRUE(locked);
    Sleep(600);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("crash started on cpu 0 "), std::string::npos) << out;
    EXPECT_NE(out.find("crash ended on cpu 0 "), std::string::npos) << out;
}

} // namespace

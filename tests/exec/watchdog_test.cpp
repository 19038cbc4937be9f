// The watchdog's reboot ends the process as a restart request does.
#include <gtest/gtest.h>

#include "exec/watchdog.h"

TEST(WatchdogDeathTest, RebootExitsWithZero) {
    EXPECT_EQ(watchdog_enabled, WDTINIT);
    EXPECT_EXIT(watchdog_reboot(), testing::ExitedWithCode(0), "");
}

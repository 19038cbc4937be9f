#include <gtest/gtest.h>

#include "port/win32.h"

TEST(Smoke, ThreadIdIsStable) {
    EXPECT_EQ(GetCurrentThreadId(), GetCurrentThreadId());
}

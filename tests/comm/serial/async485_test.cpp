// The RS-485 transmit-enable table, and break, line counters and the register read on a
// terminal that is not an Exar channel.
#include "comm/serial/async485.h"

#include <gtest/gtest.h>

#include "comm/serial_fixture.h"

using namespace zeb_test;

namespace {

class Async485 : public ::testing::Test {
protected:
    void SetUp() override {
        serial_start();
        AsyncTXEInit();
    }
    static const ASYNC_TXE_TIMER &slot_of(LPORT p) {
        return async_TXE_timer[async_TXE_register[p]];
    }
};

TEST_F(Async485, DelayFollowsTheBaudRate) {
    struct Case {
        const char *format;
        int32_t delay;
    } cases[] = {{"4800/8/e/2", 2500},
                 {"9600/8/e/2", 1500},
                 {"19200/8/e/2", 1000},
                 {"38400/8/e/2", 1000},
                 {"115200/8/n/1", 1000},
                 {"1200/8/n/1", 2500},
                 {"", 2500}};
    LPORT p = 1;
    for (const Case &c : cases) {
        AsyncTXERegister(p, c.format);
        ASSERT_NE(async_TXE_register[p], ASYNC_TXE_NONE) << c.format;
        EXPECT_EQ(slot_of(p).timeout, c.delay) << c.format;
        p++;
    }
}

TEST_F(Async485, SlotsComeBackLastFreedFirstAndAPortKeepsItsSlot) {
    AsyncTXERegister(3, "9600");
    AsyncTXERegister(4, "9600");
    EXPECT_EQ(async_TXE_register[3], 0);
    EXPECT_EQ(async_TXE_register[4], 1);
    AsyncTXERegister(4, "38400"); // again, without unregistering: same slot, new delay
    EXPECT_EQ(async_TXE_register[4], 1);
    EXPECT_EQ(slot_of(4).timeout, 1000);
    EXPECT_EQ(async_TXE_count, 2);
    AsyncTXEUnregister(3);
    AsyncTXEUnregister(3); // holds none now: nothing changes
    EXPECT_EQ(async_TXE_count, 1);
    AsyncTXERegister(5, "9600");
    EXPECT_EQ(async_TXE_register[5], 0);
    EXPECT_EQ(async_TXE_count, 2);
}

TEST_F(Async485, ReleaseCountsDownAndAFreshMessageStopsIt) {
    AsyncTXERegister(3, "9600"); // 1500: three ticks
    AsyncTXERegister(4, "9600");
    AsyncTXEUnregister(3); // the running slot (1) now lies above the count of slots in use
    AsyncTXEOff(4);
    EXPECT_EQ(async_TXE_active, 1);
    AsyncTXETimer();
    AsyncTXETimer();
    EXPECT_EQ(slot_of(4).timer, 500);
    AsyncTXETimer();
    EXPECT_LE(slot_of(4).timer, 0);
    EXPECT_EQ(async_TXE_active, 0);

    AsyncTXEOff(4);
    AsyncTXETimer();
    AsyncTXECtrl(4, TRUE); // the next message starts before the release
    EXPECT_EQ(slot_of(4).timer, 0);
    EXPECT_EQ(async_TXE_active, 0);
    AsyncTXECtrl(4, TRUE); // no countdown runs: the count stays
    EXPECT_EQ(async_TXE_active, 0);
}

TEST_F(Async485, BreakCountersAndRegisterOnAPty) {
    PtyPair pty;
    ASSERT_TRUE(pty.open_at(start_runtime(), "/dev/ttyXR8")); // logical port 3
    ASSERT_TRUE(AsyncInstallEx(3, PS_STD, "9600/8/n/1", nullptr));
    ASSERT_GE(port_fd[3].load(), 0);
    int fd = comasync_fd_acquire(3);
    EXPECT_FALSE(comasync_is_exar(fd));
    comasync_fd_release(3, fd);
    std::string out = output_of([] {
        AsyncBreak(3, TRUE);
        AsyncBreak(3, FALSE);
    });
    EXPECT_EQ(out.find("ERR"), std::string::npos) << out;
    COMASYNC_COUNTER counter;
    EXPECT_EQ(Async_error_counter(3, &counter), -1);
    EXPECT_EQ(AyncPortRead(3, 0x8D), 0xFF);
    EXPECT_EQ(AyncPortRead(21, 0x8D), 0xFF);
    EXPECT_EQ(Async_error_counter(21, &counter), -1);
}

} // namespace

// Block-mode receive and send through the receive cache on a pty, the overrun path, calls on a
// port that is not installed, and the transmit-done signal.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "comm/serial_fixture.h"
#include "log/debugflags.h"

using namespace zeb_test;

namespace {

constexpr LPORT PORT = 3; // "/dev/ttyXR8"

class AsyncBlock : public ::testing::Test {
protected:
    PtyPair pty;
    void SetUp() override {
        serial_start();
        ASSERT_TRUE(pty.open_at(start_runtime(), "/dev/ttyXR8"));
        ASSERT_TRUE(AsyncInstallEx(PORT, PS_STD, "38400/8/n/1", nullptr));
        AsyncEnableInterrupt(PORT, 3, 1);
    }
    void send(const std::string &bytes) {
        ASSERT_EQ(write(pty.master, bytes.data(), bytes.size()), (ssize_t)bytes.size());
    }
    static WORD cached() {
        EnterRawCriticalSection(&async_port_ctrl[PORT].port_rcs);
        WORD put = async_port_ctrl[PORT].cache.put;
        LeaveRawCriticalSection(&async_port_ctrl[PORT].port_rcs);
        return put;
    }
};

TEST_F(AsyncBlock, CachedBytesComeBackAtOnceAndTheRestIsKept) {
    send("0123456789");
    ASSERT_TRUE(eventually([] { return cached() == 10; }));
    BYTE buf[16];
    WORD len = 4;
    DWORD stamp = 0;
    EXPECT_EQ(AsyncReceiveBuffer(PORT, buf, &len, 3000, &stamp), 0u);
    EXPECT_EQ(std::string((char *)buf, len), "0123");
    EXPECT_NE(stamp, 0u);
    len = sizeof buf;
    EXPECT_EQ(AsyncReceiveBuffer(PORT, buf, &len, 3000, nullptr), 0u);
    EXPECT_EQ(std::string((char *)buf, len), "456789");

    len = sizeof buf;
    EXPECT_EQ(AsyncReceiveBuffer(PORT, buf, &len, 0, nullptr), COMERR_TIMEOUT | COMERR_NODATA);
    EXPECT_EQ(len, 0);

    // A caller that waits gets what arrives while it waits.
    std::thread later([&] {
        usleep(20000);
        send("AB");
    });
    len = sizeof buf;
    EXPECT_EQ(AsyncReceiveBuffer(PORT, buf, &len, 3000, nullptr), 0u);
    later.join();
    ASSERT_TRUE(eventually([&] {
        if (len >= 2)
            return true;
        WORD more = sizeof buf - len;
        AsyncReceiveBuffer(PORT, buf + len, &more, 100, nullptr);
        len += more;
        return len >= 2;
    }));
    EXPECT_EQ(std::string((char *)buf, len), "AB");
}

TEST_F(AsyncBlock, SendWritesTheBlockAndEmptyMeansDone) {
    WORD len = 0;
    EXPECT_EQ(AsyncSendBuffer(PORT, (const BYTE *)"x", &len, 1000), COMERR_DONE);
    const char frame[] = "a block of twenty-two.";
    len = 22;
    EXPECT_EQ(AsyncSendBuffer(PORT, (const BYTE *)frame, &len, 3000), 0u);
    EXPECT_EQ(len, 22);
    EXPECT_EQ(pty.read(22), std::string(frame, 22));
}

TEST_F(AsyncBlock, FullCacheOverrunsAndStartsEmpty) {
    std::string chunk(1024, 'z');
    for (int i = 0; i < 16; i++) {
        send(chunk);
        ASSERT_TRUE(eventually([&] { return cached() == (i + 1) * 1024; })) << i;
    }
    std::string out;
    bool reopened;
    {
        OutputWatch watch;
        reopened = write(pty.master, "!", 1) == 1 &&
                   watch.wait_for("AsyncInterruptHandler RXBufOverrun(3): ");
        out = watch.text();
    }
    EXPECT_TRUE(reopened) << out;
    EXPECT_NE(out.find("AsyncInterruptHandler RXBufOverrun(1): "), std::string::npos);
    EXPECT_EQ(cached(), 0);
    // The reopened port goes on receiving.
    send("ok");
    ASSERT_TRUE(eventually([] { return cached() == 2; }));
}

// Every reception overruns, and overruns count toward the port's timed failure; the flags are
// set before the port task starts.
class AsyncBlockOverrun : public AsyncBlock {
protected:
    void SetUp() override {
        debug_flag[0x96] = TRUE;
        debug_flag[0x97] = TRUE;
        AsyncBlock::SetUp();
    }
};

TEST_F(AsyncBlockOverrun, RepeatedOverrunsAreReportedAndThePortRunsOn) {
    std::string out;
    bool each = true, reported = false;
    size_t fatal_reports = 0;
    {
        OutputWatch watch;
        // A byte at a time, each once the last one's overrun has opened the port again: bytes
        // that come together are one overrun, their flush takes them all.
        for (size_t i = 1; i <= 4 && each; i++) {
            each = write(pty.master, "o", 1) == 1 &&
                   watch.wait_for("AsyncInterruptHandler RXBufOverrun(3): ", i);
        }
        reported = each && watch.wait_for("Timed fatal error");
        fatal_reports = watch.count("Timed fatal error"); // more than three: the fourth
        out = watch.text();
    }
    EXPECT_TRUE(each) << out;
    EXPECT_TRUE(reported) << out;
    EXPECT_EQ(fatal_reports, 1u) << out;
    EXPECT_GE(port_fd[PORT].load(), 0); // reopened, and the unit runs on
    EXPECT_EQ(cached(), 0);
}

TEST_F(AsyncBlock, CallsOnAPortNotInstalledAreRefused) {
    BYTE buf[4];
    WORD len = sizeof buf;
    std::string out = output_of([&] {
        EXPECT_EQ(AsyncReceiveBuffer(5, buf, &len, 0, nullptr), COMERR_NOTINSTALLED);
        EXPECT_EQ(AsyncSendBuffer(5, buf, &len, 0), COMERR_NOTINSTALLED);
        EXPECT_EQ(AsyncReceiveBuffer(21, buf, &len, 0, nullptr), COMERR_NOTINSTALLED);
    });
    EXPECT_NE(out.find("not installed"), std::string::npos);
}

TEST_F(AsyncBlock, TransmitDoneSignal) {
    comasync_tx_signal_enable(PORT, 1);
    EXPECT_EQ(comasync_tx_wait(PORT, 50), 0);
    EXPECT_EQ(comasync_tx_wait(PORT, 50), ETIMEDOUT);
    AsyncEnableInterrupt(PORT, 2, 2);
    AsyncEnableInterrupt(PORT, 2, 0);
    EXPECT_EQ(comasync_tx_wait(PORT, 1000), 0);
    EXPECT_EQ(comasync_tx_wait(21, 1000), 0);
}

} // namespace

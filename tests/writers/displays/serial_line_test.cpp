// Serial display lines that stop or hang up, on the serial status-write engine (a Thomson
// display on a pseudo-terminal): a stopped line is reported once per outage and holds up no
// record and no global refresh while the port's task waits on it; a frame under way when the
// line hangs up reaches the reopened line whole; a display removed while it waits to be sent
// is not sent.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "writers/displays/serstw_env.h"

namespace zeb_test {
namespace {

const std::string TIMEOUT = "WARNING THMA:KOQ transmit timeout on COM4";
const std::string UPDATE = "ZD051       \rZT05100\r";

class SerialLine : public SerialDisplayEnv {
protected:
    void SetUp() override {
        SerialDisplayEnv::SetUp();
        // A write that finds no room gives up soon, so that a stopped line costs each frame
        // about the transmit time-out alone.
        comasync_write_limit_ms = 50;
    }
    // Whether the port's task found the line stopped (and reported it).
    static bool stalled() { return koq_thma_ctrl.port[3].tx_stalled; }
    // One Thomson display on port 3, past its start-up and on the line.
    void display_running() {
        ASSERT_TRUE(record_run(statdev_create, sd3("0051", "2b")));
        startup_end(&koq_thma_ctrl, 3);
        ASSERT_TRUE(frame_arrives(UPDATE));
    }
};

TEST_F(SerialLine, AStoppedLineIsReportedOncePerOutage) {
    display_running();
    for (int outage = 1; outage <= 2; outage++) {
        SCOPED_TRACE(outage);
        ASSERT_TRUE(line_stall(line));
        // The display is sent again every 250 ms; each send waits its second for the line.
        ASSERT_TRUE(eventually(stalled, 8000));
        usleep(4000 * 1000); // time for several more of them
        EXPECT_EQ(reported(TIMEOUT), outage);
        ASSERT_TRUE(line_resume(line));
        // Two frames out again: the first has left, so the outage is over.
        EXPECT_TRUE(frame_arrives(UPDATE, 8000));
        EXPECT_TRUE(frame_arrives(UPDATE, 8000));
        EXPECT_TRUE(eventually([] { return !stalled(); }, 4000));
    }
}

TEST_F(SerialLine, AStoppedLineHoldsUpNoRecord) {
    display_running();
    ASSERT_TRUE(record_run(statdev_create, sd3("0061", "2b")));
    ASSERT_TRUE(line_stall(line));
    ASSERT_TRUE(eventually(stalled, 8000));
    // The task now spends every second waiting on the line. Global refreshes lock every port,
    // a display's set-up its own port: none of them waits for the line.
    auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 10; round++) {
        ASSERT_TRUE(record_run(sdvtext_output, xd3("0051", round % 2 ? "***SSN0" : "***SSN1")));
        ASSERT_TRUE(record_run(sdvtext_create, sc3("0061", round % 2 ? "A" : "B")));
    }
    ASSERT_TRUE(record_run(statdev_create, sd3("0071", "2b")));
    auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - start)
                     .count();
    // Twenty-one records; each would wait up to the transmit time-out behind the line.
    EXPECT_LT(spent, 3000);
    ASSERT_TRUE(line_resume(line));
    EXPECT_TRUE(frame_arrives("ZD071       \rZT07100\r", 8000));
}

// Displays made, changed and removed again before the task gets to them: a removed display
// leaves every queue of its port, so the task never takes one that is gone.
TEST_F(SerialLine, ADisplayRemovedBeforeItsSendLeavesItsPortsQueues) {
    display_running();
    for (int round = 0; round < 20; round++) {
        std::string address = "00" + std::to_string(60 + round % 10) + "1";
        ASSERT_TRUE(record_run(statdev_create, sd3(address, "2b")));
        ASSERT_TRUE(record_run(sdvtext_create, sc3(address, "GONE")));
        ASSERT_TRUE(record_run(statdev_create, sd3(address, "2b", "00")));
    }
    // The port runs on with its one display.
    ASSERT_TRUE(record_run(sdvtext_create, sc3("0051", "END")));
    EXPECT_TRUE(frame_arrives("ZD051  END  \rZT05100\r", 8000));
    EXPECT_EQ(reported("FATAL"), 0);
}

TEST_F(SerialLine, AFrameUnderWayAtAHangUpReachesTheReopenedLineWhole) {
    display_running();
    // Changes keep a frame under way at every moment.
    std::atomic<bool> done{false};
    std::thread changes([&] {
        for (int i = 0; !done; i++) {
            record_run(sdvtext_create, sc3("0051", i % 2 ? "AC(1)A" : "AC(2)B"));
            usleep(20 * 1000);
        }
    });
    line.close_master(); // the far end hangs up
    EXPECT_TRUE(eventually([] { return port_fd[3] < 0; }, 5000)) << "the hang-up not seen";
    PtyPair back; // the device is there again; the serial layer reopens it
    ASSERT_TRUE(back.open_at(root, port_name[3]));
    std::string got = read_bytes(back, 5 * 21, 8000);
    done = true;
    changes.join();
    ASSERT_GE(got.size(), 5u * 21);
    for (size_t at = 0; at < 5 * 21; at += 21) {
        std::string update = got.substr(at, 21);
        SCOPED_TRACE(at);
        EXPECT_EQ(update.substr(0, 5), "ZD051");
        EXPECT_EQ(update.substr(12, 6), "\rZT051");
        EXPECT_EQ(update.back(), '\r');
    }
}

} // namespace
} // namespace zeb_test

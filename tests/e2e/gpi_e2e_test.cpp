// GPI inputs in the unit: a 5910 board on logical port 6 (a pty at the port's device path under
// the unit's root, the test playing the board from the reply layout), the DG and DT records
// that make the port, and a display whose expression reads input 3 through the recording
// display driver. Restarted on the same root, the port is polled again from the stored records.
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"
#include "support/pty.h"

using zeb_test::cfgtool;
using zeb_test::count;
using zeb_test::PtyPair;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

const std::string RECORDING = "/recording.txt";
const std::string POLL_GROUP_0("\xF0\x01\x00\x00\x00\x01\x00\xF1", 8);

// Port 6 a 5910 port at channel 0; display DSPA shows IV(3).
void configure(const Unit &unit) {
    cfgtool("write '" + unit.record_path("DG.CFG") + "' DG 'u:160000'");
    cfgtool("write '" + unit.record_path("DT.CFG") + "' DT 'u:160000'");
    cfgtool("write '" + unit.record_path("SD.CFG") + "' SD 'u:110051\\x00L0010DSPA\\x0000'");
    cfgtool("write '" + unit.record_path("SC.CFG") +
            "' SC 'u:110051\\x00IF(IV(3),\"ON\",\"OFF\")\\x00FFFFFFFF'");
}

// Reads what the unit sends until a whole poll of group 0 came (bounded); answers it with
// reply (2 bytes) each time one comes.
bool polled(PtyPair &board, const std::string &reply, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        got += board.read(1, 100);
        if (got.find(POLL_GROUP_0) != std::string::npos) {
            if (!reply.empty())
                board.write(reply);
            return true;
        }
    }
    return false;
}

TEST(GpiUnit, BoardInputReachesTheDisplayAndThePortComesBackAfterARestart) {
    Unit unit;
    unit.binary = ZEB_RECORDING_BINARY;
    configure(unit);
    PtyPair board;
    ASSERT_TRUE(board.open_at(unit.root, "/dev/ttyXR5"));
    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for("GPI ports setup finished", 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(polled(board, "", UNIT_STATE_MS)) << unit.output();
    // Input 3 on: the display's text follows within 2 s.
    ASSERT_TRUE(unit.wait_for("post DSPA.1 5 OFF", 1, UNIT_STATE_MS, RECORDING))
        << unit.output(RECORDING);
    bool shown = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!shown && std::chrono::steady_clock::now() < end) {
        polled(board, std::string("\x00\x04", 2), 200);
        shown = unit.output(RECORDING).find("post DSPA.1 5 ON") != std::string::npos;
    }
    EXPECT_TRUE(shown) << unit.output(RECORDING) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(WIFEXITED(status)) << status;

    // Same root, no records sent: the stored ones make the port again.
    unit.start({"console1_enable=off"});
    EXPECT_TRUE(polled(board, "", UNIT_STATE_MS)) << unit.output();
    kill(unit.pid, SIGTERM);
    unit.wait_exit(UNIT_STATE_MS);
}

} // namespace

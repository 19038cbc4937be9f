// On-air tally in the unit: a display whose expression sets a crosspoint once a non-volatile
// variable is read back, and a second display that shows the program tally, the tally-area mark
// and the crosspoint that change brings, through the recording display driver.
#include <signal.h>
#include <sys/wait.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::cfgtool;
using zeb_test::count;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

const std::string STARTUP_DONE = "cfgbuf_startup done";
const std::string VARIABLES_READ = "non-volatile variable read done ";
const std::string RECORDING = "/recording.txt";

// Virtual router VID (unit 1), a program signal from VID::PGM, tally area 1 type 1 on VID::PGM,
// display A setting VID::PGM from "$#src" and display B showing what that brings.
void configure(const Unit &unit) {
    cfgtool("write '" + unit.record_path("DR.CFG") + "' DR 'u:1" + "00a000001" + "00000000" + "00" +
            "010010" + "VID\\0\\0'");
    cfgtool("write '" + unit.record_path("DS.CFG") +
            "' DS 'u:PGM1\\x001001VID\\x00PGM\\x00MV\\x00IN1\\x00'");
    cfgtool("write '" + unit.record_path("TA.CFG") + "' TA 'u:0010101VID::PGM\\x00'");
    cfgtool("write '" + unit.record_path("SD.CFG") +
            "' SD 'u:110051\\x00L0010DSPA\\x0000' 'u:110052\\x00L0010DSPB\\x0000'");
    cfgtool("write '" + unit.record_path("SC.CFG") +
            "' SC 'u:110051\\x00SETX(VID::PGM,1,1,LEN(V($#src)),1,1,V($#src))\\x00FFFFFFFF' "
            "'u:110052\\x00PGM(VID::CAM2)TLYA(VID::CAM2,1,1)XPT(VID::PGM)\\x00FFFFFFFF'");
    cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:$#src\\0VID::CAM2\\0'");
}

TEST(TallyUnit, ACrosspointSetByOneDisplayLightsAnother) {
    Unit unit;
    unit.binary = ZEB_RECORDING_BINARY;
    configure(unit);
    unit.start({"console1_enable=off"}); // the displays on port 1: no serial console there
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for("post DSPB.", 1, UNIT_STATE_MS, RECORDING))
        << unit.output(RECORDING) << unit.output();
    std::string recorded = unit.output(RECORDING);
    size_t first = recorded.find("post DSPB.");
    size_t end = recorded.find('\n', first);
    std::string line = recorded.substr(first, end - first);
    EXPECT_EQ(line.substr(line.size() - 3), " 00") << recorded;

    // The variable is read back 10 s after the last record; the change follows at once.
    ASSERT_TRUE(unit.wait_for(VARIABLES_READ, 1, 2 * UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.wait_for("11VID::CAM2", 1, 2000, RECORDING))
        << unit.output(RECORDING) << unit.output();
    usleep(500 * 1000);
    recorded = unit.output(RECORDING);
    size_t last = recorded.rfind("post DSPB.");
    std::string last_post = recorded.substr(last, recorded.find('\n', last) - last);
    const std::string lit = " 11VID::CAM2";
    ASSERT_GE(last_post.size(), lit.size()) << recorded;
    EXPECT_EQ(last_post.substr(last_post.size() - lit.size()), lit) << recorded;
    std::string out = unit.output();
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

} // namespace

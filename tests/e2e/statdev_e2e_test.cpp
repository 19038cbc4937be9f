// Status devices in the unit: from the configured "SD", "SC" and "CS" records to a display
// driver's change post, on the unit with a recording driver on the TSL serial row. The driver
// writes each set-up, evaluation request, change post and direct text as a line of
// recording.txt in the root.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::cfgtool;
using zeb_test::count;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

std::string file_bytes(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string STARTUP_DONE = "cfgbuf_startup done";
const std::string RECORDING = "/recording.txt";

// This unit's displays: TSL (type "L") on port 1, CAM5 at "0051" and CAM9 at "1271" (a serial
// number too high for TSL), CAM5 with a colour token and a line, and one named clock; clock.dat
// with frame advance on.
void configure(const Unit &unit) {
    cfgtool("write '" + unit.record_path("SD.CFG") +
            "' SD 'u:110051\\x00L0010CAM5\\x0000' 'u:111271\\x00L0010CAM9\\x0000'");
    cfgtool("write '" + unit.record_path("SC.CFG") +
            "' SC 'u:110051\\x00AC(xG)LIN(1)CAM 5\\x00FFFFFFFF'");
    cfgtool("write '" + unit.record_path("CS.CFG") + "' CS 'u:CLK1\\x00100002400000000\\x00\\x00'");
    std::ofstream(unit.root + "/root/ZEBSYS/clock.dat", std::ios::binary)
        << std::string("\0\0\0\0\0\0\0\0\1\0\0\0", 12);
}

void stop(Unit &unit) {
    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    EXPECT_TRUE(WIFEXITED(status)) << status;
}

} // namespace

TEST(StatdevUnit, AConfiguredDisplayIsSetUpAndShowsItsEvaluatedText) {
    Unit unit;
    unit.binary = ZEB_RECORDING_BINARY;
    configure(unit);
    unit.start();
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    const std::string post = "post CAM5.1 5 AC(1)LIN(1)CAM 5";
    ASSERT_TRUE(unit.wait_for(post, 1, UNIT_STATE_MS, RECORDING))
        << unit.output(RECORDING) << unit.output();
    std::string recorded = unit.output(RECORDING);
    size_t cam5 = recorded.find("setup CAM5.1 port 1 first\n");
    size_t cam9 = recorded.find("setup CAM9.1 port 1\n");
    EXPECT_NE(cam5, std::string::npos) << recorded;
    EXPECT_NE(cam9, std::string::npos) << recorded;
    EXPECT_LT(cam5, recorded.find(post)) << recorded;

    std::string out = unit.output();
    EXPECT_EQ(count(out, "TSL/TDC koq serial# too high"), 1u) << out;
    // Log lines carry their prefix after the newline.
    EXPECT_EQ(count(out, "Clock frame advance is ON"), 1u) << out;
    // The start-up rows, buffer step and record handlers of the status devices are their own.
    for (const char *standin :
         {"stand-in statdev_init", "stand-in clock_init", "stand-in statdev_intensity_init",
          "stand-in statdev_create", "stand-in sdvtext_create", "stand-in clock_create"})
        EXPECT_EQ(count(out, standin), 0u) << standin;
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    stop(unit);

    // With the type switched off nothing reaches the driver and the records stay as they were.
    const std::string sd = file_bytes(unit.record_path("SD.CFG"));
    std::filesystem::remove(unit.root + RECORDING);
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "statdev_disable=TSL\n";
    unit.start();
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(unit.output(RECORDING), "");
    EXPECT_EQ(file_bytes(unit.record_path("SD.CFG")), sd);
    stop(unit);
}

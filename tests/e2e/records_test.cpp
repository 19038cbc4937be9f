// The real binary on a temporary root with record files written from outside (cfgtool.py):
// records a store appended past its header's counts load at the next start, a stop signal ends
// the unit with its files in order, and saved "#" values are read back after the load.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::cfgtool;
using zeb_test::count;
using zeb_test::LOAD_DONE;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

namespace fs = std::filesystem;

std::string header_line(const std::string &path, const char *code) {
    std::string dump = cfgtool("dump '" + path + "' " + code);
    return dump.substr(0, dump.find('\n'));
}

// The router handler's trace of each loaded record ("R1" to "R3", model 00, unit 1).
const std::string loaded = "Router create 1000000000000000000000010010R";

} // namespace

// A router file whose header counts 2 of its 3 records, as a store leaves it when the process
// ends before the files are closed: all three load, once recounted; a stop signal then ends
// the unit with status 0, and the next start loads all three without a word.
TEST(Records, SlotsPastTheHeaderLoadAndAStopSignalEndsWithTheFilesInOrder) {
    Unit unit;
    cfgtool("write '" + unit.record_path("DR.CFG") +
            "' DR 'u:1000000000000000000000010010R1\\0\\0' "
            "'u:1000000000000000000000010010R2\\0\\0' "
            "'u:1000000000000000000000010010R3\\0\\0' --counts 2,0");
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, loaded), 3u) << out;
    EXPECT_EQ(count(out, "recounted used 3, unused 0"), 1u) << out;
    EXPECT_FALSE(fs::exists(unit.record_path("DR.CFG.bad")));
    EXPECT_EQ(header_line(unit.record_path("DR.CFG"), "DR"),
              "header name=QRDR version=3 used=3 unused=0 crc=ok size=256 expected=256");

    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(UNIT_STATE_MS);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    out = unit.output();
    EXPECT_EQ(count(out, loaded), 3u) << out;
    EXPECT_EQ(count(out, "recounted"), 0u) << out;
}

// Saved "#" values are read back once the load has been quiet for 10 s.
TEST(Records, SavedNonVolatileValuesAreReadBackAfterTheLoad) {
    Unit unit;
    cfgtool("write '" + unit.record_path("VC.CFG") + "' VC 'u:#NVA\\0kept\\0' 'u:PLAIN\\0v\\0'");
    unit.start({"debug_flag=8,on"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.wait_for("non-volatile variable read done", 1, UNIT_STATE_MS))
        << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, "nvv #NVA updated (kept)"), 1u) << out;
    EXPECT_EQ(count(out, "nvv PLAIN"), 0u) << out;
}

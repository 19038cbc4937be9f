// Router output control in the real binary: it starts its start-up task with the unit, and a
// "VC" record that asks for immediate takes ends the take hold-off as soon as the
// configuration has loaded instead of a minute later.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::cfgtool;
using zeb_test::count;
using zeb_test::LOAD_DONE;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

const std::string STARTED = "router_control_startup_task created.";
const std::string ALLOWED = "Non-virtual takes allowed ";

TEST(RouterControl, StartUpTaskIsCreatedWithTheUnit) {
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, STARTED), 1u) << out;
    EXPECT_LT(out.find(STARTED), out.find(LOAD_DONE)) << out;
    // The default hold-off is a minute: takes are not allowed yet.
    EXPECT_EQ(count(out, ALLOWED), 0u) << out;
}

TEST(RouterControl, ImmediateTakesEndTheHoldOffOnceTheConfigurationHasLoaded) {
    Unit unit;
    cfgtool("write '" + unit.record_path("VC.CFG") +
            "' VC 'u:_SYSVAR_ROUTEROC_TAKE\\0immediate\\0'");
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.wait_for(ALLOWED, 1, 5000)) << unit.output();
    usleep(1500 * 1000); // a second report would follow within this
    std::string out = unit.output();
    EXPECT_EQ(count(out, ALLOWED), 1u) << out;
    EXPECT_LT(out.find(LOAD_DONE), out.find(ALLOWED)) << out;
}

// A controlled output of a virtual router from the files: set up (told by the set-up trace,
// flag 15 with verbosity 8) and evaluated with the unit running on, no fault reported.
TEST(RouterControl, OutputControlRecordFromTheFilesIsLoadedWithoutAFault) {
    Unit unit;
    // Unit 1, port 0, address 10.0.0.1, model 0 (virtual), 16 outputs and inputs.
    cfgtool("write '" + unit.record_path("DR.CFG") + "' DR 'u:1" + "00a000001" + "00000000" + "00" +
            "010010" + "V\\0\\0'");
    cfgtool("write '" + unit.record_path("OC.CFG") + "' OC 'u:V\\0O1\\0I1\\0'");
    unit.start({"debug_flag=15,on", "debug_verbosity=8"});
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    usleep(1000 * 1000);
    std::string out = unit.output();
    EXPECT_EQ(count(out, "ROC setup V::O1 [I1] changed record 0"), 1u) << out;
    EXPECT_EQ(kill(unit.pid, 0), 0) << out;
    EXPECT_EQ(count(out, "FATAL"), 0u) << out;
    EXPECT_EQ(count(out, "SOFTWARE"), 0u) << out;
}

} // namespace

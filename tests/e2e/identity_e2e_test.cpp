// The unit's ID in the real binary: a console "AI" record stores the new ID and restarts the
// unit about 30 s later while its own ID changes nothing, and an ID asked for in the arguments
// file is written at once with a restart, after which the unit runs on with it.
#include <chrono>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

using namespace zeb_test;

namespace {

std::string unit_id_record(const Unit &unit) {
    return cfgtool("dump '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI");
}

TEST(IdentityE2e, AConsoleAiRecordStoresTheIdAndRestartsAfterThirtySeconds) {
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ConsoleClient console;
    ASSERT_TRUE(console.ok());

    // Its own ID: nothing. A record sent after it on the same connection is stored, so the AI
    // has been handled by then.
    ASSERT_TRUE(console.send({"AI1", swp08_router_record("RAFTER", 2000)}));
    ASSERT_TRUE(poll_until(
        [&] {
            return cfgtool("dump '" + unit.record_path("DR.CFG") + "' DR").find("RAFTER") !=
                   std::string::npos;
        },
        10000));
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(unit_id_record(unit).find("text=ID"), std::string::npos) << unit_id_record(unit);

    auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(console.send("AI7"));
    EXPECT_TRUE(poll_until(
        [&] { return unit_id_record(unit).find("text=ID7 ") != std::string::npos; }, 10000))
        << unit_id_record(unit);
    EXPECT_EQ(unit.wait_exit(60000), 0) << unit.output();
    auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - sent)
            .count();
    EXPECT_GE(waited, 29) << unit.output();
    EXPECT_NE(unit_id_record(unit).find("text=ID7 "), std::string::npos) << unit_id_record(unit);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(IdentityE2e, TheIdFromTheArgumentsFileIsWrittenWithARestart) {
    Unit unit;
    std::ofstream(unit.root + "/root/ZEBSYS/ZEBARG.TXT") << "zeb-id=7\n";
    unit.start();
    const std::string change = "interface number change 1->7found in ZEBARG.TXT";
    ASSERT_TRUE(unit.wait_for(change, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(unit.wait_exit(5000), 0) << unit.output();
    EXPECT_EQ(count(unit.output(), LOAD_DONE), 0u) << unit.output();
    EXPECT_NE(unit_id_record(unit).find("text=ID7 "), std::string::npos) << unit_id_record(unit);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    // The next start has the ID: it loads and runs on.
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_EQ(count(unit.output(), "interface number change"), 0u) << unit.output();
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

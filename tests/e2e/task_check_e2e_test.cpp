// The task activity check on the real binary: a healthy unit with the check on and its
// shortest period, an SW-P-08 router and a TSL switcher reader working and a display showing
// them, runs on past the check's first looks without a miss. Every task of such a unit either
// reports within a period or waits under the long-wait mark (the front panel's port task, woken
// by every device report; the discovery task's 5 s receive).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

constexpr int MODEL_TSL5_UDP = 98, MODEL_TSL5_SERVER = 80, MODEL_TSL31_SERVER = 72;

// No look comes in the first 120 s after start-up; then one every period.
constexpr int FIRST_LOOK_MS = 120000;
constexpr int PERIOD_MS = 3000;

} // namespace

TEST(TaskCheckE2e, AHealthyUnitWithReadersRunsPastTheLooksOfTheShortestPeriod) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer tsl(ZEB_FAKE_TSL_SWITCHER, {"udp", "127.0.0.1:" + std::to_string(free_udp_port())},
                 unit.root + "/switcher.txt");
    ASSERT_TRUE(tsl.ready()) << tsl.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());

    auto started = std::chrono::steady_clock::now();
    unit.start({"task_check=on", "task_check_timeout=" + std::to_string(PERIOD_MS)});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";

    // The router, the switcher, and TSL switcher routers that nothing sends to, each reader
    // with tasks of its own.
    std::vector<std::string> records = {
        swp08_router_record("VID", router.port),
        input_record("VID", "CAM7", "007[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        router_record("SW", MODEL_TSL5_UDP, LOOPBACK, 0, 16, 16, ":" + std::to_string(tsl.port)),
        output_record("SW", "PGM01", "PGM01", "20"),
        router_record("S80", MODEL_TSL5_SERVER, LOOPBACK, 0, 16, 16,
                      ":" + std::to_string(free_udp_port())),
        router_record("S72", MODEL_TSL31_SERVER, LOOPBACK, 0, 16, 16,
                      ":" + std::to_string(free_udp_port())),
    };
    for (const std::string &d :
         tsl5_display_records(listener.port(), 1, "STUDIO::MON1", "XPT(VID::MON1)"))
        records.push_back(d);
    for (const std::string &d :
         tsl5_display_records(listener.port(), 5, "STUDIO::SW5", "XPT(SW::PGM01)"))
        records.push_back(d);
    ASSERT_TRUE(ConsoleClient().send(records));
    ASSERT_TRUE(listener.shows(shows_text(1, "VID::CAM7"), 2 * UNIT_STATE_MS))
        << listener.last << "\n"
        << unit.output();

    // The switcher's tallies keep every reader path busy up to five periods past the first
    // look: a miss stops the unit at the first look that finds one.
    auto until = started + std::chrono::milliseconds(FIRST_LOOK_MS + 5 * PERIOD_MS);
    bool on = false;
    while (std::chrono::steady_clock::now() < until && unit.running()) {
        on = !on;
        tsl.say(on ? "tsl5 5 0001 CAM 5" : "tsl5 5 0000 CAM 5");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(unit.running()) << unit.output() + unit.debug_txt();
    // And the switcher's reader still follows it: input 6, which the turns never put on air,
    // takes PGM01 from input 5. Every turn on left an "SW::5" waiting at the listener, so only
    // a text that stands nowhere in the turns says the reader took a tally after them.
    bool shown = false;
    for (int i = 0; i < 30 && !shown; i++) {
        tsl.say("tsl5 5 0000 CAM 5");
        tsl.say("tsl5 6 0001 CAM 6");
        shown = listener.shows(shows_text(5, "SW::6"), 1000);
    }
    EXPECT_TRUE(shown) << listener.last;
    std::string out = unit.output() + unit.debug_txt();
    EXPECT_TRUE(unit.running()) << out;
    EXPECT_EQ(count(out, "has not reported"), 0u) << out;
    EXPECT_EQ(faults(out), 0u) << out;
}

// The road in the real binary for the alarm-controller bus: the bus master with controller CAM1
// (a fake on the pty at the unit's device path) walks the unit's bus router, records through
// the console port; a TSL 5.0 display shows an "ALX" text of CAM1's active conditions and an
// "ALN" name, follows a new status, and after a kill and a start on the same root the unit
// finds its place on the bus again.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

#if defined(ZEB_ALARM_MASTER)

namespace {

// Router ALMU of row 19 on port 3 (the unit's own station on the bus at ttyXR8), its output CAM1
// (the controller), and display STUDIO::ALM showing CAM1's active conditions by name and the name
// of its channel 2.
std::vector<std::string> alarm_records(int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000001"
        "00000000"
        "13"
        "010"
        "010"
        "ALMU\0\0"s,
        output_record("ALMU", "CAM1", "CAM1"),
    };
    for (const std::string &d : tsl5_display_records(listener_port, 1, "STUDIO::ALM",
                                                     "AC(1)ALX(CAM1,,,,A,D,,,)ALN(CAM1,#2,,,)"))
        r.push_back(d);
    return r;
}

RoadStep shows(const std::string &say, const std::string &text, int ms) {
    RoadStep s;
    s.say = say;
    s.shows = text;
    s.want = shows_text(1, text);
    s.ms = ms;
    return s;
}

TEST(AlarmE2e, AlarmStatusReachesADisplayAndTheBusIsFoundAgainAfterARestart) {
    Unit unit;
    FakePeer master(ZEB_ALARM_MASTER, {"pty", unit.root + "/dev/ttyXR8", "echo", "CAM1@131.7"},
                    unit.root + "/fake.txt");
    ASSERT_TRUE(master.ready()) << master.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(alarm_records(listener.port())));
    // The walk of CAM1 takes a request per request cycle: some twenty of them.
    run_road_steps(
        {shows("", "LOSSFREEZEAUDIO", 45000), shows("status CAM1 0 0 1 3", "LOSSAUDIO", 15000)},
        &master, listener, unit);
    if (testing::Test::HasFatalFailure())
        return;
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, {"DR", "RO", "SD", "SC"}); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    listener.drain();
    unit.start();
    // CAM1's channels are known again (its name text) long before its last condition.
    run_road_steps({shows("", "AUDIO", 30000)}, &master, listener, unit);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

#endif

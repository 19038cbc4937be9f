// The road in the real binary for the M60 router on the coax bus: the master (a fake on the pty
// linked at logical port 9's device path) sends a status, loads presets and takes their group;
// a TSL 5.0 display reading output 006[1] follows; the preset file appears after its delay, and
// a start on the same root after a kill loads it again, with transmission switched on by the
// router's preferences: the unit then acknowledges, asks to be polled and sends its power-up
// message. A K7R router's status on the same bus reaches a display too.
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

#if defined(ZEB_COAX_MASTER)

namespace {

// Router M60 of row 29 on physical port 0 (every coax port is the bus at logical port 9), its
// outputs 006[1]-008[1], inputs CAM3 (003[1]) and CAM9 (009[1]), and display STUDIO::M60 red
// while CAM3 is on 006[1].
std::vector<std::string> m60_records(int listener_port) {
    std::vector<std::string> r = {
        "DR10"
        "00000000"
        "00000000"
        "1d"
        "010"
        "010"
        "M60\0\0"s,
        input_record("M60", "CAM3", "003[1]"),
        input_record("M60", "CAM9", "009[1]"),
    };
    for (const char *o : {"006[1]", "007[1]", "008[1]"})
        r.push_back(output_record("M60", o, o));
    const std::string x = "XPT(M60::006[1])";
    for (const std::string &d : tsl5_display_records(listener_port, 1, "STUDIO::M60",
                                                     "IF(EQ(" + x + ",M60::CAM3),AC(1),AC(2))" + x))
        r.push_back(d);
    return r;
}

RoadStep tell(const std::string &say) {
    RoadStep s;
    s.say = say;
    return s;
}

TEST(CoaxE2e, M60StatusAndPresetTakeReachADisplayAndPresetsOutliveARestart) {
    Unit unit;
    FakePeer master(ZEB_COAX_MASTER, {"pty", unit.root + "/dev/ttyXR2", "m60"},
                    unit.root + "/fake.txt");
    ASSERT_TRUE(master.ready()) << master.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(m60_records(listener.port())));
    // A status of input 2 (003[1]) on bus 5 (006[1]); then group 3: bus 5 takes input 8
    // (009[1]); the take of the group shows it. The status is said again until the reader,
    // set up once the records are in, has it.
    RoadStep first = says_then_shows("frame 0 B6 01 00 05 41 00 02", "M60::CAM3", 0xC4);
    first.repeat_ms = 1000;
    run_road_steps({first, tell("frame 0 B1 03 01 00 05 41 00 08"),
                    tell("frame 0 B1 03 01 00 06 41 00 02"),
                    says_then_shows("frame 0 B2 03 00", "M60::CAM9", 0xC8)},
                   &master, listener, unit);
    if (testing::Test::HasFatalFailure())
        return;
    const std::string file = unit.root + "/root/ZEBSYS/M60.M60";
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(file); }, 25000)) << unit.output();
    EXPECT_EQ(std::filesystem::file_size(file), 258u + 2u * 16u);
    EXPECT_EQ(count(unit.output(), "QRM60 presets stored"), 1u) << unit.output();
    // The router's preferences switch transmission on for the next start: the unit is slave
    // 0 on the bus then.
    ASSERT_TRUE(ConsoleClient().send("VC_SYSVAR_PREFS_M60\0TxEnable=1\0"s));
    ASSERT_TRUE(poll_until(
        [&] {
            return records_stored(unit, {"DR", "RI", "RO", "SD", "SC", "VC"});
        },
        10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    listener.drain();
    unit.start();
    ASSERT_TRUE(
        unit.wait_for("QRM60: preset file OK - 2 presets in 1 groups loaded ", 1, UNIT_STATE_MS))
        << unit.output();
    // Transmission on: a good frame is acknowledged, the poll list is answered with the unit's
    // request to be polled, and its poll brings the power-up message with its buses.
    size_t at = master.mark();
    master.say("frame 0 B6 01 00 05 41 00 02");
    EXPECT_TRUE(master.wait_for("ack", 1, 10000, at)) << master.seen.substr(at);
    EXPECT_TRUE(master.wait_for("poll-me 0", 1, 10000, at)) << master.seen.substr(at);
    at = master.mark();
    master.say("poll 0");
    EXPECT_TRUE(master.wait_for("frame 0 B4", 1, 10000, at)) << master.seen.substr(at);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// Router K7 of row 20 on the same bus, outputs 005[1]-005[4], inputs CAM1 (001[1]) and CAM2
// (002[2]), and display STUDIO::K7 showing 005[1].
std::vector<std::string> k7r_records(int listener_port) {
    std::vector<std::string> r = {
        "DR10"
        "00000000"
        "00000000"
        "14"
        "010"
        "010"
        "K7\0\0"s,
        input_record("K7", "CAM1", "001[1]"),
        input_record("K7", "CAM3", "003[1]"),
    };
    for (const char *o : {"005[1]", "005[2]", "005[3]", "005[4]"})
        r.push_back(output_record("K7", o, o));
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::K7", "AC(1)XPT(K7::005[1])"))
        r.push_back(d);
    return r;
}

TEST(CoaxE2e, K7rStatusReachesADisplay) {
    Unit unit;
    FakePeer router(ZEB_COAX_MASTER, {"pty", unit.root + "/dev/ttyXR2", "k7r"},
                    unit.root + "/fake.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(k7r_records(listener.port())));
    RoadStep first = says_then_shows("status 5 1 2 3 4", "K7::CAM1", -1);
    first.repeat_ms = 1000;
    run_road_steps({first, says_then_shows("status 5 3 3 3 3", "K7::CAM3", -1)}, &router, listener,
                   unit);
    EXPECT_NE(unit.output().find("lport 9 baud 19200 data 8 par e stop 1"), std::string::npos);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

#endif

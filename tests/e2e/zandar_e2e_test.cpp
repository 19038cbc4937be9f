// The Zandar multiviewer in the real binary: the road's SW-P-08 router through the console port,
// and a default-layout window ("5") on serial port 3 whose text reads the router's output, on a
// fake multiviewer (tests/peers/fake_zandar.py) linked at the port's device path. After the 20 s
// start-up the port carries ECHO_OFF and the window's text command; a crosspoint change reaches
// the window as one command; removing the window blanks it. Stopped and started
// again on the same root with nothing sent, the window shows its source once more.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

std::vector<std::string> zandar_road_records(int router_port, const std::string &size = "20") {
    return {
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        std::string("SD13") + "111" + '\0' + "6" + "00" + size + "5" + '\0' + "00",
        std::string("SC13") + "111" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    };
}

// The window's command for a source: the colons are no characters a Zandar text carries.
std::string window_command(const std::string &source) {
    return "rx PIP_TXT_SET 5 VID" + source + " 0x0f 0xf8\n";
}

struct ZandarRoad {
    Unit unit;
    FakePeer router{ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt"};
    FakePeer line{ZEB_PYTHON,
                  {ZEB_TEST_SOURCE_DIR "/peers/fake_zandar.py", "pty", unit.root + "/dev/ttyXR8"},
                  unit.root + "/line.txt"};
};

TEST(ZandarE2e, WindowFollowsTheRouter) {
    ZandarRoad road;
    ASSERT_TRUE(road.router.ready()) << road.router.seen;
    ASSERT_TRUE(road.line.ready()) << road.line.seen;
    Unit &unit = road.unit;
    FakePeer &line = road.line;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(zandar_road_records(road.router.port)));

    // After the start-up: the poll, and the window's text in the default colours.
    ASSERT_TRUE(line.wait_for("rx ECHO_OFF\n", 1, 25000)) << line.seen << unit.output();
    EXPECT_TRUE(line.wait_for(window_command("CAM7"), 1, 5000)) << line.seen << unit.output();
    // The layout router of interface 1, with an output for each of the 13 logical ports.
    EXPECT_NE(unit.output().find("Router create 1000000000000000000010000DZANDAR2"),
              std::string::npos)
        << unit.output();

    // A crosspoint change: one window command.
    size_t mark = line.mark();
    road.router.say("set 5 9");
    EXPECT_TRUE(line.wait_for(window_command("CAM9"), 1, UNIT_STATE_MS, mark)) << line.seen;
    EXPECT_EQ(line.count("PIP_TXT_SET 5 VIDCAM9", mark), 1u) << line.seen;
    EXPECT_EQ(line.count("PIP_TXT_SET 5 VIDCAM7", mark), 0u) << line.seen;

    // Removed: the window is blanked before the port closes.
    mark = line.mark();
    ASSERT_TRUE(ConsoleClient().send({zandar_road_records(road.router.port, "00")[4]}));
    EXPECT_TRUE(line.wait_for("rx PL_NAME 5 " + std::string(15, ' ') + "\n", 1, 5000, mark))
        << line.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(ZandarE2e, WindowShowsAgainAfterARestart) {
    ZandarRoad road;
    ASSERT_TRUE(road.router.ready()) << road.router.seen;
    ASSERT_TRUE(road.line.ready()) << road.line.seen;
    Unit &unit = road.unit;
    FakePeer &line = road.line;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(zandar_road_records(road.router.port)));
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, {"DR", "SD", "SC"}); }, 10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);

    size_t mark = line.mark();
    unit.start();
    // The port's 20 s start-up runs from the end of the configuration's load, which a loaded
    // machine may take many seconds to reach after the start.
    ASSERT_TRUE(unit.wait_for("Configuration file load done", 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(line.wait_for(window_command("CAM7"), 1, UNIT_STATE_MS, mark))
        << line.seen << unit.output();
    mark = line.mark();
    road.router.say("set 5 9");
    EXPECT_TRUE(line.wait_for(window_command("CAM9"), 1, UNIT_STATE_MS, mark)) << line.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

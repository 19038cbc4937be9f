// The Kaleido serial multiviewer in the real binary: the road's SW-P-08 router through the
// console port, and a default-layout window ("W1") on logical port 3 whose text reads the
// router's output, on a fake multiviewer (tests/peers/fake_kaleido_serial.py) linked at the
// port's device path. After the 20 s start-up the line carries syncs and the window's commands;
// a crosspoint change reaches the window as one command sequence; the unit has
// made its layout router; removing the window blanks it.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

std::vector<std::string> kaleido_road_records(int router_port, const std::string &size = "20") {
    return {
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        std::string("SD13") + "111" + '\0' + "7" + "00" + size + "W1" + '\0' + "00",
        std::string("SC13") + "111" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    };
}

TEST(KaleidoSerialE2e, WindowFollowsTheRouter) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer line(
        ZEB_PYTHON,
        {ZEB_TEST_SOURCE_DIR "/peers/fake_kaleido_serial.py", "pty", unit.root + "/dev/ttyXR8"},
        unit.root + "/line.txt");
    ASSERT_TRUE(line.ready()) << line.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(kaleido_road_records(router.port)));

    // After the start-up: syncs, then the window's colours and text.
    ASSERT_TRUE(line.wait_for("rx sync\n", 1, 25000)) << line.seen << unit.output();
    for (const char *command : {"rx TCW1 13 \n", "rx TBW1 1 \n", "rx SXW1 \"VID::CAM7\" \n"})
        EXPECT_TRUE(line.wait_for(command, 1, 3000)) << command << line.seen;
    EXPECT_EQ(line.count("badsum"), 0u) << line.seen;
    EXPECT_NE(unit.output().find("KALEIDO"), std::string::npos);

    // A crosspoint change: one command sequence.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t mark = line.mark();
    router.say("set 5 9");
    EXPECT_TRUE(line.wait_for("rx SXW1 \"VID::CAM9\" \n", 1, UNIT_STATE_MS, mark)) << line.seen;
    EXPECT_EQ(line.count("SXW1 \"VID::CAM9\"", mark), 1u) << line.seen;

    // Removed: the window is blanked before the line closes.
    mark = line.mark();
    ASSERT_TRUE(ConsoleClient().send({kaleido_road_records(router.port, "00")[4]}));
    EXPECT_TRUE(line.wait_for("rx SXW1 \"" + std::string(35, ' ') + "\" \n", 1, 5000, mark))
        << line.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

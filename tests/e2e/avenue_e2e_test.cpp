// The Avitek label displays and the Avenue channels in the real binary: the road's SW-P-08 router
// through the console port, and a label display (address "1231", serial number 011203) on logical
// port 3 whose text reads the router's output, on a fake line of displays
// (tests/peers/fake_avitek.py) linked at the port's device path. After the start-up hold-off the
// line gets the display's first output; a crosspoint change gives its text and label commands;
// removing the display sends its clear command and ends the port. An Avenue channel ("1/1/1") on
// the same port, against a fake chassis 1 with a module in slot 1 (tests/peers/fake_avenue.py):
// found, written, rewritten on a change (evaluated with the tally engine's queue logic on), blanked
// at removal; bad names refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

std::vector<std::string> avitek_road_records(int router_port, const std::string &size = "10") {
    return {
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        std::string("SD13") + "1231" + '\0' + "P" + "00" + size + "AVTK1" + '\0' + "00",
        std::string("SC13") + "1231" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    };
}

TEST(AvitekE2e, DisplayFollowsTheRouterAndIsCleared) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer line(ZEB_PYTHON,
                  {ZEB_TEST_SOURCE_DIR "/peers/fake_avitek.py", "pty", unit.root + "/dev/ttyXR8"},
                  unit.root + "/line.txt");
    ASSERT_TRUE(line.ready()) << line.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(avitek_road_records(router.port)));

    // About 10 s after the set-up: the first output, in order.
    ASSERT_TRUE(line.wait_for("rx ZC 011203 label 000000000\n", 1, 20000))
        << line.seen << unit.output();
    EXPECT_TRUE(unit.wait_for("AVTK: startup done, init all koqs... ", 1, 2000));
    for (const char *command :
         {"rx ZC 011203 border 190190190\n", "rx ZT 011203 1 0\n", "rx ZT 011203 2 0\n",
          "rx ZT 011203 3 0\n", "rx ZX 011203 \"VID::CAM7\" 3\n",
          "rx ZL 011203 0 255255255 000000000 \"VID::CAM7\"\n"})
        EXPECT_TRUE(line.wait_for(command, 1, 3000)) << command << line.seen;

    // A crosspoint change: its text and label commands, once each (the slow
    // background cycle may send one command of its own before the change arrives).
    size_t mark = line.mark();
    router.say("set 5 9");
    EXPECT_TRUE(line.wait_for("rx ZX 011203 \"VID::CAM9\" 3\n", 1, UNIT_STATE_MS, mark)) << line.seen;
    EXPECT_TRUE(line.wait_for("rx ZL 011203 0 255255255 000000000 \"VID::CAM9\"\n", 1, UNIT_STATE_MS,
                              mark))
        << line.seen;
    EXPECT_EQ(line.count("CAM9", mark), 2u) << line.seen;

    // Removed: the clear command, then the port closes.
    mark = line.mark();
    ASSERT_TRUE(ConsoleClient().send({avitek_road_records(router.port, "00")[4]}));
    EXPECT_TRUE(line.wait_for("rx ZL 011203 0 255000000 000000255 \" \"\n", 1, 5000, mark))
        << line.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

std::vector<std::string> avenue_road_records(int router_port, const std::string &size = "20") {
    return {
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
        std::string("SD13") + "111" + '\0' + "9" + "00" + size + "1/1/1" + '\0' + "00",
        std::string("SC13") + "111" + '\0' + "XPT(VID::MON1)" + '\0' + "FFFFFFFF",
    };
}

TEST(AvenueE2e, ChannelFollowsTheRouterAndIsBlanked) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    FakePeer line(
        ZEB_PYTHON,
        {ZEB_TEST_SOURCE_DIR "/peers/fake_avenue.py", "pty", unit.root + "/dev/ttyXR8", "1:1"},
        unit.root + "/line.txt");
    ASSERT_TRUE(line.ready()) << line.seen;
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(ConsoleClient().send(avenue_road_records(router.port)));
    for (const char *request :
         {"rx chassis 1\n", "rx module 1 1\n", "rx set 1 1 17 0\n", "rx text 1 1 1 VID::CAM7\n"})
        ASSERT_TRUE(line.wait_for(request, 1, 10000)) << request << line.seen << unit.output();

    size_t mark = line.mark();
    router.say("set 5 9");
    EXPECT_TRUE(line.wait_for("rx text 1 1 1 VID::CAM9\n", 1, 1000, mark)) << line.seen;

    std::vector<std::string> bad;
    for (const char *name : {"0/1/1", "1/11/1", "1/1/6"})
        bad.push_back(std::string("SD13") + std::to_string(121 + 10 * bad.size()) + '\0' + "9" +
                      "0020" + name + '\0' + "00");
    ASSERT_TRUE(ConsoleClient().send(bad));
    // Three refusals; the log folds the last two into one line.
    EXPECT_TRUE(unit.wait_for("Invalid Avenue address ... repeated 2 times", 1, 5000))
        << unit.output();

    mark = line.mark();
    ASSERT_TRUE(ConsoleClient().send({avenue_road_records(router.port, "00")[4]}));
    EXPECT_TRUE(line.wait_for("rx text 1 1 1 \n", 1, 5000, mark)) << line.seen;
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

// GPI inputs and outputs in the unit: a fake 5910 board (tests/peers/fake_gpi5910) on logical
// port 6, its pty linked at the port's device path under the unit's root, and the fake SW-P-08
// router of the road test. Through the console port: the DG and DT records that make port 6 a
// 5910 port, the router, a TSL 5.0 UDP display whose text reads input 3, and a GPI output on
// port 6 whose text follows the router's output. A board input reaches the display, a router
// change reaches the board's outputs, and a start on the same root, sent nothing, polls the
// board again.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "peers/fake_swp08.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

// GPI output GPO6 on outputs 0 to size - 1 of port 6 (size 0 deletes it), its text "1" (output 0
// on) while CAM7 is on VID::MON1 and "2" (output 1 on) otherwise.
std::vector<std::string> gpi_output_records(int size) {
    char size_hex[3];
    snprintf(size_hex, sizeof size_hex, "%02X", size);
    return {"SD16000\0a00"s + size_hex + "GPO6" + '\0',
            "SC16000\0IF(EQ(XPT(VID::MON1),VID::CAM7),\"1\",\"2\")\0FFFFFFFF"s};
}

// Port 6 a 5910 port at channel 0; router VID with CAM7, CAM9 and MON1; display GPI::IN3 at
// index 1 of the listener showing "ON" while input 3 is on; GPI output GPO6 on outputs 0-7.
std::vector<std::string> gpi_records(int router_port, int listener_port) {
    std::vector<std::string> r = {
        "DG1"
        "60000\0"s,
        "DT1"
        "60000\0"s,
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "GPI::IN3", "IF(IV(3),\"ON\",\"OFF\")"))
        r.push_back(d);
    for (const std::string &o : gpi_output_records(8))
        r.push_back(o);
    return r;
}

// Whether the board printed a poll carrying group 0 with outputs after mark.
bool polled_with(FakePeer &board, const std::string &outputs, size_t mark) {
    return board.count("poll 0=" + outputs, mark) >= 1;
}

TEST(GpiUnit, BoardInputReachesADisplayARouterChangeReachesTheBoardAndARestartPollsAgain) {
    Unit unit;
    FakePeer board(ZEB_FAKE_GPI5910, {"pty", unit.root + "/dev/ttyXR5", "board"},
                   unit.root + "/board.txt");
    ASSERT_TRUE(board.ready()) << board.seen;
    FakeSwp08 router(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());

    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(gpi_records(router.port, listener.port())));

    // Input 3 off and MON1 on CAM7: the display shows OFF, the board's output 0 is on.
    ASSERT_TRUE(listener.shows(shows_text(1, "OFF"), 2 * UNIT_STATE_MS)) << listener.last << "\n"
                                                                         << unit.output();
    ASSERT_TRUE(poll_until([&] { return polled_with(board, "01", 0); }, UNIT_STATE_MS))
        << board.seen << unit.output();

    // The board answers 00 04 for group 0 (input 3 on): within 2 s the display shows ON.
    board.say("set 0 08");
    ASSERT_TRUE(board.wait_for("change 0=08", 1, 2000)) << board.seen;
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), 2000)) << listener.last << "\n"
                                                           << unit.output();
    EXPECT_GE(board.count("tx 00 04"), 1u) << board.seen;

    // MON1 switched to CAM9: the next polls carry output 1 on instead of output 0.
    size_t mark = board.mark();
    router.say("set 5 9");
    EXPECT_TRUE(poll_until([&] { return polled_with(board, "02", mark); }, 3000))
        << board.seen.substr(mark) << unit.output();

    ASSERT_TRUE(poll_until(
        [&] {
            return records_stored(unit, {"DG", "DT", "DR", "RI", "RO", "SD", "SC"});
        },
        10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    // Same root, no records sent: the stored ones make the port again; it is polled with group
    // 0's output as the router has it, and the display shows the board's input.
    listener.drain();
    mark = board.mark();
    unit.start({"console1_enable=off"});
    EXPECT_TRUE(poll_until([&] { return polled_with(board, "02", mark); }, 2 * UNIT_STATE_MS))
        << board.seen.substr(mark) << unit.output();
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), 2 * UNIT_STATE_MS)) << listener.last << "\n"
                                                                        << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// The GPI output's records deleted and made again, round after round, while the board is polled
// and its input changes: each delete turns the output off, each make brings it back following
// the router, the display still follows the board, and the unit reports no fault.
TEST(GpiUnit, OutputRecordsDeletedAndMadeAgainWhileTheBoardPolls) {
    Unit unit;
    FakePeer board(ZEB_FAKE_GPI5910, {"pty", unit.root + "/dev/ttyXR5", "board"},
                   unit.root + "/board.txt");
    ASSERT_TRUE(board.ready()) << board.seen;
    FakeSwp08 router(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start({"console1_enable=off"});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(gpi_records(router.port, listener.port())));
    ASSERT_TRUE(listener.shows(shows_text(1, "OFF"), 2 * UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(poll_until([&] { return polled_with(board, "01", 0); }, UNIT_STATE_MS))
        << unit.output();

    // 20 rounds of delete and make, the input turned over each round: each delete turns the
    // output off in the polls, each make brings it back as the router has it (each bounded).
    for (int round = 0; round < 20; round++) {
        board.say(round % 2 ? "set 0 00" : "set 0 08");
        size_t mark = board.mark();
        ASSERT_TRUE(ConsoleClient().send(gpi_output_records(0))) << round;
        ASSERT_TRUE(poll_until([&] { return polled_with(board, "00", mark); }, 5000))
            << round << "\n"
            << board.seen.substr(mark) << unit.output();
        mark = board.mark();
        ASSERT_TRUE(ConsoleClient().send(gpi_output_records(8))) << round;
        ASSERT_TRUE(poll_until([&] { return polled_with(board, "01", mark); }, 5000))
            << round << "\n"
            << board.seen.substr(mark) << unit.output();
    }
    // The display still follows the board.
    listener.drain();
    board.say("set 0 08");
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), UNIT_STATE_MS)) << listener.last << "\n"
                                                                    << unit.output();
    EXPECT_TRUE(unit.running());
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

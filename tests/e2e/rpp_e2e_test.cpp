// The remote panel bus in the unit: the fake bus (tests/peers/fake_rpp_bus) with panels 1001
// and 1002 on logical port 4, its pty linked at the port's device path under the unit's root,
// and the fake SW-P-08 router of the road test. Through the console port: a router of model 32
// on port 4, output control records for the two panels, DG and DT making port 4 a bus port at
// channel 2048, a TSL 5.0 UDP display reading input 2 of panel 1001, and a GPI output on port 4
// following the router. Both panels are assigned, a press reaches the display, a router change
// puts an output frame on the line, and a start on the same root assigns and polls again.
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

// The bus counts time in bytes sent: 15 fillers without an answer end a poll. At the default
// 300 us a byte a fake that a loaded test machine schedules late misses whole reads, so the
// tests give each byte 5 ms.
const char *const BUS_BYTE_TIME = "serial_tx_delay=5000";

// Router RPP of model 32 on serial port 4; panels 1001 at base 0 and 1002 at base 40; port 4 a
// bus port at channel 2048 (DT kind 4); router VID; display RPP::IN2 showing "ON" while input 2
// of panel 1001 (channel 2050) is on; GPI output GPO4 on outputs 0-7 of the bus port, "1" while
// VID::MON1 shows CAM7 and "2" otherwise.
std::vector<std::string> rpp_records(int router_port, int listener_port) {
    std::vector<std::string> r = {
        "DR14"
        "00000000"
        "00000000"
        "20"
        "010"
        "010"
        "RPP\0\0"s,
        "OCRPP\0"
        "1001\0"
        "0\0"s,
        "OCRPP\0"
        "1002\0"
        "40\0"s,
        "DG1"
        "40800\0"s,
        "DT1"
        "40004\0"s,
        swp08_router_record("VID", router_port),
        input_record("VID", "CAM7", "007[0]"),
        input_record("VID", "CAM9", "009[0]"),
        output_record("VID", "MON1", "005[0]", "10"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "RPP::IN2", "IF(IV(2050),\"ON\",\"OFF\")"))
        r.push_back(d);
    r.push_back("SD14000\0a0008GPO4\0"s);
    r.push_back("SC14000\0IF(EQ(XPT(VID::MON1),VID::CAM7),\"1\",\"2\")\0FFFFFFFF"s);
    return r;
}

TEST(RppUnit, PanelsAssignedAPressReachesADisplayAndARouterChangeReachesTheLine) {
    Unit unit;
    FakePeer bus(ZEB_FAKE_RPP_BUS, {"pty", unit.root + "/dev/ttyXR7", "1001,1002"},
                 unit.root + "/bus.txt");
    ASSERT_TRUE(bus.ready()) << bus.seen;
    FakeSwp08 router(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/router.txt");
    ASSERT_TRUE(router.ready()) << router.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());

    unit.start({"console1_enable=off", BUS_BYTE_TIME});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(rpp_records(router.port, listener.port())));

    ASSERT_TRUE(bus.wait_for("assign 1001 ", 1, 2 * UNIT_STATE_MS)) << bus.seen << unit.output();
    ASSERT_TRUE(bus.wait_for("assign 1002 ", 1, 2 * UNIT_STATE_MS)) << bus.seen << unit.output();
    ASSERT_TRUE(listener.shows(shows_text(1, "OFF"), 2 * UNIT_STATE_MS)) << listener.last << "\n"
                                                                         << unit.output();
    // A press of input 2 on panel 1001: within 2 s the display shows ON.
    bus.say("press 1001 2 1");
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), 2000)) << listener.last << "\n"
                                                           << unit.output();
    // MON1 switched to CAM9: an output frame of panel 1001 goes out with output 1 on.
    size_t mark = bus.mark();
    router.say("set 5 9");
    EXPECT_TRUE(bus.wait_for("frame F4 00 F6 F0 7F 01 02\n", 1, 5000, mark))
        << bus.seen.substr(mark) << unit.output();

    ASSERT_TRUE(poll_until(
        [&] {
            return records_stored(unit, {"DG", "DT", "DR", "SD", "SC"});
        },
        10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();

    // Same root, no records sent: the stored ones make the line again, its panels are polled
    // and the display shows the panel's input.
    listener.drain();
    bus.say("silent 1001 on"); // forgets its address, as after a power cycle
    bus.say("silent 1001 off");
    mark = bus.mark();
    unit.start({"console1_enable=off", BUS_BYTE_TIME});
    EXPECT_TRUE(bus.wait_for("assign 1001 ", 1, 2 * UNIT_STATE_MS, mark))
        << bus.seen.substr(mark) << unit.output();
    EXPECT_TRUE(listener.shows(shows_text(1, "ON"), 2 * UNIT_STATE_MS)) << listener.last << "\n"
                                                                        << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// A line-21 decoder line on port 5: a router of model 30 whose output 9 is decoder 9 of the fake
// bus in line-21 mode, and two displays whose status is a device-status report at 0x80: 4 bytes
// in hexadecimal, and 16 in the text format (answered in decimal), which shows nothing until the
// decoder's name was read and then its bytes.
TEST(RppUnit, ALine21DecodersMemoryReachesADisplay) {
    Unit unit;
    FakePeer bus(ZEB_FAKE_RPP_BUS, {"pty", unit.root + "/dev/ttyXR6", "ln21", "9=ABCD"},
                 unit.root + "/ln21.txt");
    ASSERT_TRUE(bus.ready()) << bus.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start({"console1_enable=off", BUS_BYTE_TIME});
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    std::vector<std::string> r = {
        "DR15"
        "00000000"
        "00000000"
        "1e"
        "010"
        "010"
        "L21\0\0"s,
        output_record("L21", "9", "009[0]", "10"),
    };
    for (const std::string &d : tsl5_display_records(listener.port(), 2, "L21::NAME",
                                                     "HST(\"D:L21::9\",\"0x80\",\"4\",\"X\")"))
        r.push_back(d);
    // The whole name in the text format: answered in decimal; nothing until the name was read
    // (the display shows the expression's own text then).
    for (const std::string &d : tsl5_display_records(listener.port(), 3, "L21::TEXT",
                                                     "HST(\"D:L21::9\",\"0x80\",\"16\",\"S\")"))
        r.push_back(d);
    ASSERT_TRUE(ConsoleClient().send(r));
    bool hex = false, empty = false, name = false; // empty: display 3 before the name
    std::vector<std::string> texts;                // what display 3 showed
    EXPECT_TRUE(listener.shows(
        [&](const Tsl5Message &m) {
            if (m.index == 3)
                texts.push_back(m.text);
            hex = hex || (m.index == 2 && m.text == "41424344");
            bool digits = m.index == 3 && m.text.rfind("065066067068", 0) == 0;
            empty = empty || (m.index == 3 && !digits);
            name = name || (empty && digits);
            return hex && name;
        },
        4 * UNIT_STATE_MS))
        << hex << empty << name << " " << testing::PrintToString(texts) << "\n"
        << bus.seen << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

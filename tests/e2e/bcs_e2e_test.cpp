// The road in the real binary for the BCS Z-command reader: a Philips Mars router (the fake on
// the pty linked at serial logical port 3's device path) answers the start sequence and the
// polls; a TSL 5.0 display reading its output 001 follows a polled status and an unasked one;
// output control takes another source, which reaches the router as a "ZS" command; and a start
// on the same root takes up the router again and polls it.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

#if defined(ZEB_FAKE_BCS)

namespace {

std::string hex_of(const std::string &text) {
    std::string out;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, " %02X", c);
        out += b;
    }
    return out;
}

std::string oc(const std::string &router, const std::string &output, const std::string &text) {
    return "OC" + router + '\0' + output + '\0' + text + '\0';
}

// Router MARS of row 21 on serial logical port 3, its outputs 001 and 001[1], inputs CAM5 (005)
// and CAM7 (007), and display STUDIO::MARS red while CAM5 is on 001.
std::vector<std::string> mars_records(int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000001"
        "00000000"
        "15"
        "010"
        "010"
        "MARS\0\0"s,
        input_record("MARS", "CAM5", "005"),
        input_record("MARS", "CAM7", "007"),
        output_record("MARS", "001", "001"),
        output_record("MARS", "001[1]", "001[1]"),
    };
    const std::string x = "XPT(MARS::001)";
    for (const std::string &d : tsl5_display_records(
             listener_port, 1, "STUDIO::MARS", "IF(EQ(" + x + ",MARS::CAM5),AC(1),AC(2))" + x))
        r.push_back(d);
    return r;
}

// Waits until the fake has received what at least n more times after its mark: as long as the
// unit may take to start on a loaded machine, since the first of them follows its start.
RoadStep received(const std::string &what, size_t n) {
    RoadStep s;
    s.peer_done = [=](FakePeer &fake, size_t mark) {
        return fake.count("rx" + hex_of(what), mark) >= n;
    };
    s.peer_ms = UNIT_STATE_MS;
    return s;
}

TEST(BcsE2e, MarsStatusAndTakeReachTheDisplayAndTheRouterAndARestartTakesItUpAgain) {
    Unit unit;
    // Takes are allowed once the configuration has loaded, not after the minute's hold-off.
    cfgtool("write '" + unit.record_path("VC.CFG") +
            "' VC 'u:_SYSVAR_ROUTEROC_TAKE\\0immediate\\0'");
    FakePeer fake(ZEB_FAKE_BCS, {"pty", unit.root + "/dev/ttyXR8", "1:1=5"},
                  unit.root + "/fake.txt");
    ASSERT_TRUE(fake.ready()) << fake.seen;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    ASSERT_TRUE(ConsoleClient().send(mars_records(listener.port())));
    // The start sequence and a poll of bus 001 show CAM5; an unasked status shows CAM7.
    run_road_steps({received("ZW001\r", 1), says_then_shows("", "MARS::CAM5", 0xC4),
                    says_then_shows("set 1 1 7", "MARS::CAM7", 0xC8)},
                   &fake, listener, unit);
    if (HasFatalFailure())
        return;
    // Output control agrees with the router first, then wants CAM5: the take goes out. A
    // record's first evaluation only learns what it wants, so CAM7 must have been evaluated
    // before CAM5 replaces it: the record is in the unit (stored), then two polls follow, the
    // first one's reply handled when the second is sent.
    ASSERT_TRUE(ConsoleClient().send({oc("MARS", "001", "sv(*RE,ROC_TAKE)CAM7")}));
    ASSERT_TRUE(poll_until([&] { return records_stored(unit, {"OC"}); }, UNIT_STATE_MS));
    run_road_steps({received("ZW001\r", 2)}, &fake, listener, unit);
    // The reader looks for takes four times a second, so the take may reach the router before
    // the client has closed: what the fake prints is looked at from before the record.
    size_t before = fake.mark();
    ASSERT_TRUE(ConsoleClient().send({oc("MARS", "001", "sv(*RE,ROC_TAKE)CAM5")}));
    ASSERT_TRUE(fake.wait_for("rx" + hex_of("ZS001005\r"), 1, UNIT_STATE_MS, before))
        << "after the record the fake printed:\n"
        << fake.seen.substr(before) << "\n"
        << unit.output();
    run_road_steps({says_then_shows("", "MARS::CAM5", 0xC4)}, &fake, listener, unit);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE(poll_until(
        [&] {
            return records_stored(unit, {"DR", "RI", "RO", "SD", "SC", "OC"});
        },
        10000));
    kill(unit.pid, SIGKILL);
    unit.wait_exit(UNIT_STATE_MS);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
    // Started again with nothing sent: the router is taken up from the files and polled
    // again (the display's own start takes ten seconds more and is not looked at again).
    // The reader's first link test may come before the test thread is back from the start:
    // what the fake prints is looked at from before it.
    size_t before_start = fake.mark();
    unit.start();
    run_road_steps({received("ZA\r", 1), received("ZW001\r", 2)}, &fake, listener, unit,
                   before_start);
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

#endif

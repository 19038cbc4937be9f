// The DYVI, Broadcast Pix and Calrec roads in the real binary: a fake switcher's tallies or a
// fake console's state read by the reader into a router, and a TSL 5.0 UDP display whose
// expression reads one of the router's outputs; a tally on (a cut switched) shows the source
// there, and after a restart on the same root with nothing sent the road works again.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

constexpr int MODEL_EVSSWRC = 77, MODEL_BPIX_SWR = 92, MODEL_CALRECE = 82;

std::vector<std::string> road_records(const std::string &router, int model, int port,
                                      const std::string &output, int listener_port, int outputs) {
    std::vector<std::string> r = {
        router_record(router, model, LOOPBACK, 0, 16, outputs, ":" + std::to_string(port)),
        output_record(router, output, output, "20"),
    };
    for (const std::string &d : tsl5_display_records(listener_port, 5, "STUDIO::SW5",
                                                     "XPT(" + router + "::" + output + ")"))
        r.push_back(d);
    return r;
}

// The tally line, repeated as a switcher repeats its state until the reader has connected.
std::vector<RoadStep> shows(const std::string &say, const std::string &text, int first_ms) {
    RoadStep on;
    on.say = say;
    on.shows = text;
    on.want = shows_text(5, text);
    on.ms = first_ms;
    on.repeat_ms = 1000;
    return {on};
}

ReaderRoad dyvi_road() {
    ReaderRoad road;
    road.name = "EVS DYVI";
    road.fake = ZEB_FAKE_DYVI;
    road.fake_args = {"tcp", "127.0.0.1", "0"};
    road.records = [](int port, int listener) {
        return road_records("DYVI", MODEL_EVSSWRC, port, "PGM01", listener, 32);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    road.steps = shows("line I;CAM1:1", "DYVI::CAM1", 2 * UNIT_STATE_MS);
    std::vector<RoadStep> second = shows("line I;CAM2:1;CAM1:0", "DYVI::CAM2", 5000);
    road.steps.insert(road.steps.end(), second.begin(), second.end());
    road.after_restart = shows("line I;CAM3:1", "DYVI::CAM3", 2 * UNIT_STATE_MS);
    return road;
}

ReaderRoad bpix_road() {
    ReaderRoad road;
    road.name = "Broadcast Pix";
    road.fake = ZEB_FAKE_BPIX;
    road.fake_args = {"tcp", "127.0.0.1", "0"};
    road.records = [](int port, int listener) {
        return road_records("BPX", MODEL_BPIX_SWR, port, "PGM", listener, 16);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    // The switcher is asked for notification first.
    RoadStep asked;
    asked.peer_ms = 2 * UNIT_STATE_MS;
    asked.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("rx 54 61 6C 6C 79 5F 4E 6F 74 69 66 79 28 54 72 75 65 29", mark) >= 1;
    };
    road.steps = {asked};
    std::vector<RoadStep> on =
        shows("xml <Switcher><Tally PGM=\"0100\"/></Switcher>", "BPX::2", 2 * UNIT_STATE_MS);
    road.steps.insert(road.steps.end(), on.begin(), on.end());
    road.after_restart =
        shows("xml <Switcher><Tally PGM=\"001\"/></Switcher>", "BPX::3", 2 * UNIT_STATE_MS);
    return road;
}

// The console's cut of fader 3 (channel 2): read by the reader when the output is registered,
// then changed by the console unasked.
RoadStep cut(const std::string &say, const std::string &text, int first_ms) {
    RoadStep step;
    step.say = say;
    step.shows = text;
    step.want = shows_text(5, text);
    step.ms = first_ms;
    return step;
}

ReaderRoad calrec_road() {
    ReaderRoad road;
    road.name = "Calrec console";
    road.fake = ZEB_FAKE_CALREC;
    road.fake_args = {"tcp", "127.0.0.1", "0"};
    road.records = [](int port, int listener) {
        return road_records("CAL", MODEL_CALRECE, port, "FaderCut:3", listener, 16);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    // The console's state is set before the reader reads it at its first connection.
    road.steps = {cut("set 1 2 1", "CAL::CUT1", 2 * UNIT_STATE_MS),
                  cut("set 1 2 0", "CAL::CUT0", 5000)};
    // After the restart the reader reads the cut again, then follows the console's change.
    road.after_restart = {cut("", "CAL::CUT0", 2 * UNIT_STATE_MS),
                          cut("set 1 2 1", "CAL::CUT1", 5000)};
    return road;
}

// The console goes away (its listener and connection closed) and comes back on the same port
// with fader 3 moved meanwhile, pushing nothing: the reader asks again and the display follows.
// Then a burst of start bytes: a count line a second at most, and the level after it shown.
TEST(SwitcherRoad, CalrecConsoleThatComesBackIsReadAgainAndItsJunkCounted) {
    Unit unit;
    auto fake = std::make_unique<FakePeer>(ZEB_FAKE_CALREC,
                                           std::vector<std::string>{"tcp", "127.0.0.1", "0"},
                                           unit.root + "/fake.txt");
    ASSERT_TRUE(fake->ready()) << fake->seen;
    int port = fake->port;
    Tsl5Listener listener;
    ASSERT_TRUE(listener.ok());
    unit.start();
    ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10002-10014";
    fake->say("keep 0 2 250");
    ASSERT_TRUE(ConsoleClient().send(
        road_records("CAL", MODEL_CALRECE, port, "FaderLevel:3", listener.port(), 16)));
    run_road_steps({cut("", "CAL::250", 2 * UNIT_STATE_MS)}, fake.get(), listener, unit);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    fake.reset();
    fake = std::make_unique<FakePeer>(
        ZEB_FAKE_CALREC, std::vector<std::string>{"tcp", "127.0.0.1", std::to_string(port)},
        unit.root + "/fake2.txt");
    ASSERT_EQ(fake->port, port) << fake->seen;
    fake->say("keep 0 2 950");
    run_road_steps({cut("", "CAL::950", 20000)}, fake.get(), listener, unit);
    ASSERT_FALSE(testing::Test::HasFatalFailure());

    auto count = [](const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    };
    size_t before = count(unit.output(), "protocol error");
    auto start = std::chrono::steady_clock::now();
    std::string junk = "raw";
    for (int i = 0; i < 22200; i++)
        junk += " F1";
    fake->say(junk);
    run_road_steps({cut("set 0 2 321", "CAL::321", 20000)}, fake.get(), listener, unit);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    ASSERT_TRUE(
        poll_until([&] { return count(unit.output(), "out of range ... repeated") > 0; }, 5000))
        << unit.output();
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
            .count();
    EXPECT_LE(count(unit.output(), "protocol error") - before, static_cast<size_t>(2 + seconds))
        << unit.output();
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

TEST(SwitcherRoad, DyviTalliesReachTheDisplay) {
    drive_road(dyvi_road());
}

TEST(SwitcherRoad, BroadcastPixTalliesReachTheDisplay) {
    drive_road(bpix_road());
}

TEST(SwitcherRoad, CalrecConsoleCutsReachTheDisplay) {
    drive_road(calrec_road());
}

} // namespace

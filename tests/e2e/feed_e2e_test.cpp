// The For-A road in the real binary: a fake switcher's tally frames on the pty linked at serial
// logical port 3, read by the reader into router FA, and a TSL 5.0 UDP display whose expression
// reads FA's program bus; after a restart on the same root with nothing sent the road works
// again.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

#ifdef ZEB_FAKE_FEED

namespace {

constexpr const char *MODEL_FORASWRS = "4b"; // row 75

// Router FA on serial logical port 3 with sources CAM1-CAM3 (the switcher's 1-3) and its buses
// PGM and PST, and display STUDIO::FA showing PGM's source.
std::vector<std::string> forasw_records(int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000001"
        "00000000"s +
            MODEL_FORASWRS +
            "010"
            "002"
            "FA" +
            "\0\0"s,
        input_record("FA", "CAM1", "1"),
        input_record("FA", "CAM2", "2"),
        input_record("FA", "CAM3", "3"),
        output_record("FA", "PGM", "PGM", "20"),
        output_record("FA", "PST", "PST", "20"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::FA", "XPT(FA::PGM)"))
        r.push_back(d);
    return r;
}

// A switcher repeats its tallies: the line is sent again until the display shows the source.
RoadStep on_air(const std::string &sources, const std::string &text, int first_ms) {
    RoadStep step;
    step.say = "forasw pgm " + sources;
    step.shows = text;
    step.want = shows_text(1, text);
    step.ms = first_ms;
    step.repeat_ms = 500;
    return step;
}

ReaderRoad forasw_road() {
    ReaderRoad road;
    road.name = "FORASWS";
    road.fake = ZEB_FAKE_FEED;
    road.fake_args = {"pty", "{root}/dev/ttyXR8"};
    road.records = [](int, int listener_port) { return forasw_records(listener_port); };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    road.steps = {on_air("1", "FA::CAM1", 2 * UNIT_STATE_MS), on_air("2", "FA::CAM2", 5000)};
    road.after_restart = {on_air("3", "FA::CAM3", 2 * UNIT_STATE_MS)};
    return road;
}

TEST(FeedRoad, ForATalliesReachTheDisplayAndComeBackAfterARestart) {
    drive_road(forasw_road());
}

} // namespace

#endif

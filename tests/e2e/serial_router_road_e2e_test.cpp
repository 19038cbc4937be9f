// The road in the real binary for two serial router readers: a Datatek D-2800 router polled
// one echoed byte at a time and a Talia EOS-2000 controller whose tables name the sources, each
// a fake on the pty linked at serial logical port 3, read by a TSL 5.0 display whose
// expression reads the router's output MON1; a change at the router reaches the display.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

// The fakes' paths come from tests/CMakeLists.txt; without them there is nothing to drive.
#if defined(ZEB_FAKE_DATATEK) && defined(ZEB_FAKE_EOS2000)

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

// Router `router` of row model_hex on serial logical port 3 (address 1), sources `first` and
// `second`, output MON1, and display STUDIO::MON1 red while the first source is on MON1.
std::vector<std::string> road_records(const std::string &router, const char *model_hex,
                                      const std::string &first, const std::string &second,
                                      const std::string &output, int listener_port) {
    std::vector<std::string> r = {
        "DR13"
        "00000001"
        "00000000"s +
            model_hex +
            "010"
            "010" +
            router + "\0\0"s,
        input_record(router, "CAMA", first),
        input_record(router, "CAMB", second),
        output_record(router, "MON1", output, "10"),
    };
    const std::string x = "XPT(" + router + "::MON1)";
    for (const std::string &d :
         tsl5_display_records(listener_port, 1, "STUDIO::MON1",
                              "IF(EQ(" + x + "," + router + "::CAMA),AC(1),AC(2))" + x))
        r.push_back(d);
    return r;
}

// The DR record names the fake's logical port; MON1 (long name 012[1]) is asked for after the
// reader's start-up wait and the fake answers 7; the next change line carries 9.
ReaderRoad datatek_road() {
    ReaderRoad road;
    road.name = "DATATEKA";
    road.fake = ZEB_FAKE_DATATEK;
    road.fake_args = {"pty", "{root}/dev/ttyXR8", "12:1=7"};
    road.records = [](int, int listener_port) {
        return road_records("DT", "42", "007[1]", "009[1]", "012[1]", listener_port);
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep polled;
    polled.shows = "DT::CAMA in red";
    polled.want = shows_text(1, "DT::CAMA", 0xC4);
    polled.ms = polled.peer_ms = UNIT_STATE_MS;
    polled.peer_done = [](FakePeer &fake, size_t) {
        return fake.count("tx" + hex_of("\nR007\r\n")) >= 1;
    };
    RoadStep change;
    change.say = "set 12 1 9";
    change.shows = "DT::CAMB in green";
    change.want = shows_text(1, "DT::CAMB", 0xC8);
    road.steps = {polled, change};
    return road;
}

// MON1 (long name "VTR 3[1]") is virtual output 2; the controller's tables name virtual input
// 2 "CAM 3" and 8 "CAM 9"; a pushed report carries the change.
ReaderRoad eos2000_road() {
    ReaderRoad road;
    road.name = "TALIA";
    road.fake = ZEB_FAKE_EOS2000;
    road.fake_args = {"pty", "{root}/dev/ttyXR8", "2:2"};
    road.records = [](int, int listener_port) {
        return road_records("TA", "11", "CAM 3[1]", "CAM 9[1]", "VTR 3[1]", listener_port);
    };
    road.record_codes = {"DR", "RI", "RO", "SD", "SC"};
    RoadStep loaded;
    loaded.shows = "TA::CAMA in red";
    loaded.want = shows_text(1, "TA::CAMA", 0xC4);
    loaded.ms = loaded.peer_ms = UNIT_STATE_MS;
    RoadStep change;
    change.say = "set 2 8";
    change.shows = "TA::CAMB in green";
    change.want = shows_text(1, "TA::CAMB", 0xC8);
    road.steps = {loaded, change};
    return road;
}

TEST(SerialRouterRoadE2e, DatatekRouterReachesATsl5Display) {
    drive_road(datatek_road());
}

TEST(SerialRouterRoadE2e, Eos2000ControllerReachesATsl5Display) {
    drive_road(eos2000_road());
}

} // namespace

#endif

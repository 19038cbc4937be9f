// The For-A and Daktronics roads in the real binary: a fake switcher's tally frames on the pty
// linked at serial logical port 3 read into router FA, and a fake scoreboard's UDP datagrams
// read through the virtual COM bridge into router SB; TSL 5.0 UDP displays show FA's program
// bus and the label of SB's home team name. After a restart on the same root with nothing sent
// the roads work again.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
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

constexpr int MODEL_DAKINPE = 96;

// A UDP port of loopback free now, for the unit's bridge to receive on.
int free_udp_port() {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// A football frame every half second, as a scoreboard sends its game clock, until the display
// shows the home team's name.
RoadStep home_team(const std::string &name, int first_ms) {
    RoadStep step;
    step.say = "dak football 12:00 " + name + " GUEST 21 14 2 35 3 10 1 0 25 3 2";
    step.shows = name;
    step.want = shows_text(2, name);
    step.ms = first_ms;
    step.repeat_ms = 500;
    return step;
}

// Router SB of row 96 receiving on the fake's port from loopback, its input HOME (F_HTN) made by
// the record, and display STUDIO::SB showing HOME's long label.
ReaderRoad dakinp_road(int port) {
    ReaderRoad road;
    road.name = "DAKINPE";
    road.fake = ZEB_FAKE_FEED;
    road.fake_args = {"udp", "127.0.0.1", std::to_string(port)};
    road.records = [](int fake_port, int listener_port) {
        std::vector<std::string> r = {
            router_record("SB", MODEL_DAKINPE, LOOPBACK, 0, 16, 16,
                          ":" + std::to_string(fake_port)),
            input_record("SB", "HOME", "F_HTN"),
        };
        for (const std::string &d :
             tsl5_display_records(listener_port, 2, "STUDIO::SB", "S(SB::HOME,3)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RI", "SD", "SC"};
    road.steps = {home_team("EAGLES", 2 * UNIT_STATE_MS), home_team("HAWKS", 5000)};
    road.after_restart = {home_team("OWLS", 2 * UNIT_STATE_MS)};
    return road;
}

TEST(FeedRoad, DaktronicsLabelsReachTheDisplayThroughTheVirtualComBridge) {
    // The bridge script the unit starts for the virtual COM port.
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    int port = free_udp_port();
    ASSERT_NE(port, 0);
    drive_road(dakinp_road(port));
}

} // namespace

#endif

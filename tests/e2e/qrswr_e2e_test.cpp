// The label-protocol switcher roads in the real binary: a fake switcher (tests/peers/
// zeb_fake_qrswr.py) sends label frames to a client router (row 87, the unit connects to the
// fake) and to a server router (row 86, the fake connects to the unit); records through the
// console port make the router with its colour output "4.1" and a TSL 5.0 UDP display reading
// it. A colour lit on an address shows that address's input there, a label with a Z in it
// included; killed and started again on the same root with nothing sent, the road works again.
// A resource panel (row 42, tests/peers/zeb_fake_kb50.py on the pty at logical port 3's device
// path) makes its destination's output select the field it sends, on the same road.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;

namespace {

constexpr int MODEL_QRSWRS = 86, MODEL_QRSWRC = 87;

std::vector<std::string> qrswr_records(const std::string &router, int model, DWORD address,
                                       int port, int listener_port) {
    std::vector<std::string> r = {
        router_record(router, model, address, 0, 16, 16, ":" + std::to_string(port)),
        output_record(router, "COL4", "4.1", "20"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 5, "STUDIO::SW5", "XPT(" + router + "::COL4)"))
        r.push_back(d);
    return r;
}

// The line repeated, as a switcher repeats its state, until the display shows text.
RoadStep lit(const std::string &say, const std::string &text, int ms) {
    RoadStep step;
    step.say = say;
    step.shows = text;
    step.want = shows_text(5, text);
    step.ms = ms;
    step.repeat_ms = 1000;
    return step;
}

// Colour 3 lit on one address after another; the earlier one off again.
std::vector<RoadStep> colour_steps(const std::string &router, int first, int second) {
    const std::string a = std::to_string(first), b = std::to_string(second);
    return {lit("label " + a + " 1 3 CAM " + a, router + "::" + a + ".1", 2 * UNIT_STATE_MS),
            lit("raw %" + a + "D%1SCAM " + a + "%Z%" + b + "D%1SZOOM " + b + "%3C%Z",
                router + "::" + b + ".1", 5000)};
}

uint16_t spare_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

TEST(QrswrE2e, ClientRouterFollowsTheSwitchersColoursAcrossARestart) {
    ReaderRoad road;
    road.name = "label protocol, unit as client";
    road.fake = ZEB_PYTHON;
    road.fake_args = {ZEB_TEST_SOURCE_DIR "/peers/zeb_fake_qrswr.py", "server", "0"};
    road.records = [](int port, int listener) {
        return qrswr_records("QRC", MODEL_QRSWRC, LOOPBACK, port, listener);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    road.steps = colour_steps("QRC", 12, 7);
    road.after_restart = {lit("label 9 1 3 AFTER", "QRC::9.1", 2 * UNIT_STATE_MS)};
    drive_road(road);
}

TEST(QrswrE2e, ServerRouterFollowsTheSwitchersColoursAcrossARestart) {
    uint16_t port = spare_port();
    ASSERT_NE(port, 0);
    ReaderRoad road;
    road.name = "label protocol, unit as server";
    road.fake = ZEB_PYTHON;
    road.fake_args = {ZEB_TEST_SOURCE_DIR "/peers/zeb_fake_qrswr.py", "client",
                      "127.0.0.1:" + std::to_string(port)};
    road.records = [port](int, int listener) {
        return qrswr_records("QRS", MODEL_QRSWRS, 0, port, listener);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    road.steps = colour_steps("QRS", 3, 21);
    road.after_restart = {lit("label 9 1 3 AFTER", "QRS::9.1", 2 * UNIT_STATE_MS)};
    drive_road(road);
}

TEST(QrswrE2e, ResourcePanelSelectsItsFieldsOnADisplayAcrossARestart) {
    ReaderRoad road;
    road.name = "resource panel";
    road.fake = ZEB_PYTHON;
    road.fake_args = {ZEB_TEST_SOURCE_DIR "/peers/zeb_fake_kb50.py", "pty", "{root}/dev/ttyXR8"};
    road.records = [](int, int listener) {
        std::vector<std::string> r = {
            std::string("DR13"
                        "00000001"
                        "00000000"
                        "2a"
                        "010"
                        "010") +
                "KB" + std::string(2, '\0'),
            output_record("KB", "MON1", "012[2]", "10"),
        };
        for (const std::string &d :
             tsl5_display_records(listener, 5, "STUDIO::SW5", "XPT(KB::MON1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    road.steps = {lit("msg 12 CAM 1|VTR 2", "KB::VTR 2[2]", 2 * UNIT_STATE_MS),
                  lit("raw %12D%CA%CZOOM%Z", "KB::ZOOM[2]", 5000)};
    road.after_restart = {lit("msg 12 X|AFTER", "KB::AFTER[2]", 2 * UNIT_STATE_MS)};
    drive_road(road);
}

} // namespace

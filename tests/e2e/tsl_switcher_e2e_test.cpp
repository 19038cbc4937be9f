// The TSL switcher roads in the real binary: the fake TSL switcher's tallies read by a reader
// into router SW, and a TSL 5.0 UDP display whose expression reads SW's tally output; a tally
// on shows the display's input there, a tally off empties it, and after a restart on the same
// root with nothing sent the road works again. One row per reader form: TSL 5.0 over UDP, TSL
// 5.0 and TSL 3.1 from a switcher that connects to the unit, and the unit's own TSL 5.0 TCP
// display output read back by the unit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/reader_road.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

constexpr int MODEL_TSL31_SERVER = 72, MODEL_TSL5_SERVER = 80, MODEL_TSL5_UDP = 98;

// A TCP port of 127.0.0.1 nobody holds right now.
int free_tcp_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        a.sin_port = 0;
    close(fd);
    return ntohs(a.sin_port);
}

std::string hex4(int v) {
    char b[8];
    snprintf(b, sizeof b, "%04x", v);
    return b;
}

// The display at index 5 shows router SW's input input by name, or shows nothing.
std::function<bool(const Tsl5Message &)> names_input(const std::string &input) {
    return shows_text(5, "SW::" + input);
}
std::function<bool(const Tsl5Message &)> empty_display() {
    return [](const Tsl5Message &m) { return m.index == 5 && m.text.empty(); };
}

// Router SW of the model on 127.0.0.1 with port in its format, its tally output (primary and
// reader's name), and the listener's display at index 5 showing XPT of that output.
std::vector<std::string> switcher_records(int model, int port, const std::string &output,
                                          int listener_port) {
    std::vector<std::string> r = {
        router_record("SW", model, LOOPBACK, 0, 16, 16, ":" + std::to_string(port)),
        output_record("SW", output, output, "20"),
        output_record("SW", "RPGM", "RPGM", "20"),
    };
    for (const std::string &d :
         tsl5_display_records(listener_port, 5, "STUDIO::SW5", "XPT(SW::" + output + ")"))
        r.push_back(d);
    return r;
}

// The steps of a road whose fake sends on and off lines: on shows input, off empties the
// display; repeated, as a switcher repeats its state, until the reader has its port.
std::vector<RoadStep> on_off(const std::string &on, const std::string &off,
                             const std::string &input, int first_ms) {
    RoadStep tally_on;
    tally_on.say = on;
    tally_on.shows = "SW::" + input;
    tally_on.want = names_input(input);
    tally_on.ms = first_ms;
    tally_on.repeat_ms = 1000;
    RoadStep tally_off;
    tally_off.say = off;
    tally_off.shows = "an empty text";
    tally_off.want = empty_display();
    return {tally_on, tally_off};
}

// A fake that connects to the reader: told to connect again after the restart.
std::vector<RoadStep> reconnect_then(std::vector<RoadStep> steps) {
    RoadStep connect;
    connect.say = "connect";
    connect.peer_ms = 2 * UNIT_STATE_MS;
    connect.peer_done = [](FakePeer &fake, size_t mark) {
        return fake.count("connected\n", mark) >= 1;
    };
    steps.insert(steps.begin(), connect);
    return steps;
}

const std::string TSL5_ON = "tsl5 5 0001 CAM 5", TSL5_OFF = "tsl5 5 0000 CAM 5";
const std::string TSL31_ON = "tsl31 5 05 \"  CAM 1\"", TSL31_OFF = "tsl31 5 00 \"  CAM 1\"";

ReaderRoad tsl5_udp_road() {
    ReaderRoad road;
    road.name = "TSL 5.0 UDP";
    road.fake = ZEB_FAKE_TSL_SWITCHER;
    road.fake_args = {"udp", "127.0.0.1:" + std::to_string(free_udp_port())};
    road.records = [](int port, int listener) {
        return switcher_records(MODEL_TSL5_UDP, port, "PGM01", listener);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    // Over UDP display index 5 is input "5".
    road.steps = on_off(TSL5_ON, TSL5_OFF, "5", 2 * UNIT_STATE_MS);
    road.after_restart = on_off(TSL5_ON, TSL5_OFF, "5", 2 * UNIT_STATE_MS);
    return road;
}

ReaderRoad tsl5_server_road() {
    ReaderRoad road;
    road.name = "TSL 5.0 TCP server";
    road.fake = ZEB_FAKE_TSL_SWITCHER;
    road.fake_args = {"tcp-client", "127.0.0.1:" + std::to_string(free_tcp_port())};
    road.records = [](int port, int listener) {
        return switcher_records(MODEL_TSL5_SERVER, port, "PGM01", listener);
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    // Over TCP display index 5 is input "6".
    road.steps = on_off(TSL5_ON, TSL5_OFF, "6", 2 * UNIT_STATE_MS);
    road.after_restart = reconnect_then(on_off(TSL5_ON, TSL5_OFF, "6", 2 * UNIT_STATE_MS));
    return road;
}

ReaderRoad tsl31_server_road() {
    ReaderRoad road;
    road.name = "TSL 3.1 TCP server";
    road.fake = ZEB_FAKE_TSL_SWITCHER;
    road.fake_args = {"tcp-client", "127.0.0.1:" + std::to_string(free_tcp_port())};
    // Tally bit 1 is output "1"; display address 5 is input "5".
    road.records = [](int port, int listener) {
        std::vector<std::string> r = {
            router_record("SW", MODEL_TSL31_SERVER, LOOPBACK, 0, 16, 16,
                          ":" + std::to_string(port)),
            output_record("SW", "T1", "1", "20"),
            output_record("SW", "T3", "3", "20"),
        };
        for (const std::string &d : tsl5_display_records(listener, 5, "STUDIO::SW5", "XPT(SW::T1)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    road.steps = on_off(TSL31_ON, TSL31_OFF, "5", 2 * UNIT_STATE_MS);
    road.after_restart = reconnect_then(on_off(TSL31_ON, TSL31_OFF, "5", 2 * UNIT_STATE_MS));
    return road;
}

// The unit reads its own TSL 5.0 TCP display output: the fake's UDP tallies reach router UDP's
// PGM01; a TSL 5.0 TCP client display (index 5, red text tally while PGM01 has an input, its
// name as text) sends to the unit's own TSL 5.0 server reader of router SW, whose text tally
// output TPGM the listener's display shows.
ReaderRoad tsl5_own_output_road() {
    ReaderRoad road;
    road.name = "TSL 5.0 TCP server reading the unit's own TSL 5.0 TCP display";
    road.fake = ZEB_FAKE_TSL_SWITCHER;
    road.fake_args = {"udp", "127.0.0.1:" + std::to_string(free_udp_port())};
    road.records = [](int port, int listener) {
        const int own = free_tcp_port();
        std::vector<std::string> r = {
            router_record("UDP", MODEL_TSL5_UDP, LOOPBACK, 0, 16, 16, ":" + std::to_string(port)),
            output_record("UDP", "PGM01", "PGM01", "20"),
            router_record("SW", MODEL_TSL5_SERVER, LOOPBACK, 0, 16, 16, ":" + std::to_string(own)),
            output_record("SW", "TPGM", "TPGM", "20"),
            "SD1000051\0/0010"s + "7f000001:" + hex4(own) + "STUDIO::OWN5\0"s + "38",
            "SC1000051\0IF(LEN(XPT(UDP::PGM01)),AC(1),AC(0))XPT(UDP::PGM01)\0FFFFFFFF"s,
        };
        for (const std::string &d :
             tsl5_display_records(listener, 5, "STUDIO::SW5", "XPT(SW::TPGM)"))
            r.push_back(d);
        return r;
    };
    road.record_codes = {"DR", "RO", "SD", "SC"};
    // The own display's index 5 is input "6" of the TCP reader.
    road.steps = on_off(TSL5_ON, TSL5_OFF, "6", 2 * UNIT_STATE_MS);
    road.after_restart = on_off(TSL5_ON, TSL5_OFF, "6", 2 * UNIT_STATE_MS);
    return road;
}

struct RoadRow {
    const char *name;
    ReaderRoad (*build)();
};
void PrintTo(const RoadRow &row, std::ostream *out) {
    *out << row.name;
}

class TslSwitcherE2e : public testing::TestWithParam<RoadRow> {};

} // namespace

TEST_P(TslSwitcherE2e, TalliesReachATsl5DisplayAndComeBackAfterARestart) {
    drive_road(GetParam().build());
}

INSTANTIATE_TEST_SUITE_P(
    Roads, TslSwitcherE2e,
    testing::Values(RoadRow{"Tsl5Udp", tsl5_udp_road}, RoadRow{"Tsl5Server", tsl5_server_road},
                    RoadRow{"Tsl31Server", tsl31_server_road},
                    RoadRow{"Tsl5ServerReadsOwnDisplay", tsl5_own_output_road}),
    [](const testing::TestParamInfo<RoadRow> &info) { return std::string(info.param.name); });

// Networked 5911 GPI boards in the real binary: the unit in a network namespace of its own
// (10.62.0.1), 16 fake 5911 boards (tests/peers/fake_gpi5911) at 10.62.0.10-25 in a second one,
// each board 248 I/O (the most whole groups one record gives) at port address 256 i, 64 TSL 5.0
// UDP displays, four a board, each showing "ON" or "OFF" for one board input, and GPI outputs
// covering every output of the boards (3968), all on while the road's router output MON1 is on
// CAM7. The records go through the console port.
//   BM_Gpi5911InputToDisplay  from the fake's send of an input change (its monotonic clock, which
//                             this program shares) to the first display packet with the new
//                             text: p50, p99, max in ms and the changes never shown (within 3 s;
//                             must be 0). Bounded: ZEB_GPI_CHANGES changes (default 200).
//   BM_Gpi5911OutputsAcked    from the router change to the last of the 3968 changed outputs
//                             taken (and acknowledged) by the boards, in ms; bounded by 30 s.
// Start-up is bounded by 120 s. Needs root for the namespaces; skips without them.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/console_client.h"
#include "e2e/reader_road.h"
#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "peers/fake_swp08.h"
#include "support/netns.h"

#ifndef ZEB_FAKE_GPI5911
#define ZEB_FAKE_GPI5911 "" // the build names the fakes; without them the benchmark skips
#endif
#ifndef ZEB_FAKE_SWP08
#define ZEB_FAKE_SWP08 ""
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace zeb_test;

constexpr int BOARDS = 16, BOARD_IO = 248, PER_BOARD = 4, DISPLAYS = BOARDS * PER_BOARD;
constexpr int STARTUP_MS = 120000, CHANGE_MS = 3000, OUTPUTS_MS = 30000;
constexpr int OUTPUTS = BOARDS * BOARD_IO;

std::string board_address(int i) {
    return "10.62.0." + std::to_string(10 + i);
}

// The channel of display k: input k mod 4 of board k div 4.
int display_input(int k) {
    return 256 * (k / PER_BOARD) + k % PER_BOARD;
}

std::vector<std::string> records(int router_port, int listener_port) {
    using namespace std::string_literals;
    std::vector<std::string> r = {"DG1D1800\0"s,
                                  "DT1D0002\0"s,
                                  swp08_router_record("VID", router_port),
                                  input_record("VID", "CAM7", "007[0]"),
                                  input_record("VID", "CAM9", "009[0]"),
                                  output_record("VID", "MON1", "005[0]", "10")};
    for (int i = 0; i < BOARDS; i++) {
        char sd[64];
        snprintf(sd, sizeof sd, "SD10u%04X", 256 * i);
        char name[16];
        snprintf(name, sizeof name, "0A3E%04XWUK", 10 + i);
        r.push_back(std::string(sd) + '\0' + "R00F8" + name + '\0');
        // Outputs: three devices of 64 and one of 56 a board.
        for (int d = 0; d < 4; d++) {
            char address[16];
            snprintf(address, sizeof address, "o%04X", 256 * i + 64 * d);
            char out[16];
            snprintf(out, sizeof out, "S%04X", d < 3 ? 64 : 56);
            char gpo[16];
            snprintf(gpo, sizeof gpo, "GPO%02d%d", i, d);
            r.push_back("SD10" + std::string(address) + '\0' + out + gpo + '\0');
            r.push_back("SC10" + std::string(address) + '\0' +
                        "IF(EQ(XPT(VID::MON1),VID::CAM7),\"18446744073709551615\",\"0\")" + '\0' +
                        "FFFFFFFF");
        }
    }
    for (int k = 0; k < DISPLAYS; k++) {
        char name[24];
        snprintf(name, sizeof name, "GPI::IN%02d", k);
        for (const std::string &d : tsl5_display_records(
                 listener_port, k + 1, name,
                 "IF(IV(" + std::to_string(6144 + display_input(k)) + "),\"ON\",\"OFF\")"))
            r.push_back(d);
    }
    return r;
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The unit, its boards, its router and its displays, up and showing their first texts.
struct Road {
    TestNet net;
    std::unique_ptr<Unit> unit;
    std::vector<std::unique_ptr<FakePeer>> boards;
    std::unique_ptr<FakeSwp08> router;
    std::unique_ptr<Tsl5Listener> listener;
    std::string error;
    double startup_s = 0;

    Road() {
        if (std::string(ZEB_FAKE_GPI5911).empty() || std::string(ZEB_FAKE_SWP08).empty()) {
            error = "the fake 5911 board is not built";
            return;
        }
        if (!net.ok() || !net.pair("10.62.0.1/24", "10.62.0.2/24")) {
            error = "no network namespaces here";
            return;
        }
        for (int i = 0; i < BOARDS; i++)
            if (!net.peer_address("eth0", board_address(i) + "/24")) {
                error = "no board address";
                return;
            }
        if (!net.enter()) {
            error = "no network namespaces here";
            return;
        }
        unit = std::make_unique<Unit>();
        for (int i = 0; i < BOARDS; i++) {
            boards.push_back(std::make_unique<FakePeer>(
                ip_program(),
                std::vector<std::string>{"netns", "exec", net.peer_name(), ZEB_FAKE_GPI5911,
                                         "10.62.0.1", std::to_string(BOARD_IO), board_address(i)},
                unit->root + "/board" + std::to_string(i) + ".txt"));
            if (!boards.back()->ready()) {
                error = "a fake board did not start";
                return;
            }
        }
        router = std::make_unique<FakeSwp08>(ZEB_FAKE_SWP08, std::vector<std::string>{"5=7"},
                                             unit->root + "/router.txt");
        listener = std::make_unique<Tsl5Listener>();
        if (!router->ready() || !listener->ok()) {
            error = "no router or listener";
            return;
        }
        auto started = Clock::now();
        unit->start({"console1_enable=off"});
        if (!unit->wait_for(EXTPORT_STARTED, 1, STARTUP_MS) ||
            !ConsoleClient().send(records(router->port, listener->port()))) {
            error = "the unit took no records";
            return;
        }
        std::vector<bool> shown(DISPLAYS, false);
        int count_shown = 0;
        auto first_text = [&](const Tsl5Message &m) {
            if (m.index >= 1 && m.index <= DISPLAYS && m.text == "OFF" &&
                !shown[static_cast<size_t>(m.index - 1)]) {
                shown[static_cast<size_t>(m.index - 1)] = true;
                count_shown++;
            }
            return count_shown == DISPLAYS;
        };
        if (!listener->shows(first_text, STARTUP_MS)) {
            error = "not every display showed its first text";
            return;
        }
        startup_s = std::chrono::duration<double>(Clock::now() - started).count();
    }
};

void BM_Gpi5911InputToDisplay(benchmark::State &state) {
    for (auto _ : state) {
        const char *env = getenv("ZEB_GPI_CHANGES");
        const int changes = env ? std::max(1, atoi(env)) : 200;
        Road road;
        if (!road.error.empty()) {
            state.SkipWithError(road.error.c_str());
            return;
        }
        std::mt19937 random(12345);
        std::vector<bool> on(DISPLAYS, false);
        std::vector<double> latency_ms;
        int missed = 0;
        for (int c = 0; c < changes; c++) {
            int k = static_cast<int>(random() % DISPLAYS);
            on[static_cast<size_t>(k)] = !on[static_cast<size_t>(k)];
            FakePeer &board = *road.boards[static_cast<size_t>(k / PER_BOARD)];
            size_t mark = board.mark();
            road.listener->drain();
            board.say("set " + std::to_string(k % PER_BOARD) + " " +
                      (on[static_cast<size_t>(k)] ? "1" : "0"));
            bool shown = road.listener->shows(
                shows_text(k + 1, on[static_cast<size_t>(k)] ? "ON" : "OFF"), CHANGE_MS);
            Clock::time_point when = Clock::now();
            if (!shown || !board.wait_for(" at ", 1, 1000, mark)) {
                missed++;
                continue;
            }
            size_t at = board.seen.find(" at ", board.seen.find("change ", mark));
            long long written = atoll(board.seen.c_str() + at + 4);
            long long arrived =
                std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch())
                    .count();
            latency_ms.push_back(static_cast<double>(arrived - written) / 1e6);
        }
        state.counters["startup_s"] = road.startup_s;
        state.counters["changes"] = changes;
        state.counters["p50_ms"] = percentile(latency_ms, 0.50);
        state.counters["p99_ms"] = percentile(latency_ms, 0.99);
        state.counters["max_ms"] = latency_ms.empty() ? 0 : percentile(latency_ms, 1.0);
        state.counters["never_displayed"] = missed;
        state.counters["fatal"] = static_cast<double>(count(road.unit->output(), "FATAL"));
    }
}

void BM_Gpi5911OutputsAcked(benchmark::State &state) {
    for (auto _ : state) {
        Road road;
        if (!road.error.empty()) {
            state.SkipWithError(road.error.c_str());
            return;
        }
        // The outputs first settle (all on); then the router change turns every one off.
        std::vector<size_t> marks;
        auto taken = [&](const std::string &what) {
            size_t n = 0;
            for (size_t i = 0; i < road.boards.size(); i++)
                n += road.boards[i]->count(what, marks.empty() ? 0 : marks[i]);
            return n;
        };
        poll_until([&] { return taken("=1") >= static_cast<size_t>(OUTPUTS); }, OUTPUTS_MS);
        for (auto &b : road.boards)
            marks.push_back(b->mark());
        auto started = Clock::now();
        road.router->say("set 5 9");
        bool all =
            poll_until([&] { return taken("=0") >= static_cast<size_t>(OUTPUTS); }, OUTPUTS_MS);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        state.counters["outputs"] = OUTPUTS;
        state.counters["acked_ms"] = all ? ms : 0;
        state.counters["outputs_taken"] = static_cast<double>(taken("=0"));
        state.counters["fatal"] = static_cast<double>(count(road.unit->output(), "FATAL"));
    }
}

BENCHMARK(BM_Gpi5911InputToDisplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Gpi5911OutputsAcked)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

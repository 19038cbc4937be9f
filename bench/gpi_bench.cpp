// Latency from a GPI board input to a display in the real binary: the unit on a temporary root
// with four 5910 ports on logical ports 6-9, each a fake board (tests/peers/fake_gpi5910) on a
// pty linked at the port's device path, 16 inputs a port at channels 0-63, and 64 TSL 5.0 UDP
// displays, display i showing "ON" or "OFF" for input i; the records go through the console
// port. Once every display shows its first text, it turns one random input over at a time and
// measures from the fake's write of the reply bytes that carry the change (its monotonic clock,
// which this program shares) to the first UDP packet of that display with the new text.
// Reported: p50, p99 and max in ms, the changes never displayed (within 3 s; must be 0) and
// the start-up. Bounded: ZEB_GPI_CHANGES changes (default 200), 3 s each, after a start-up of
// at most 120 s.
//   BM_GpiInputToDisplay   64 displays on 4 ports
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

#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "unit_bench.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PORTS = 4, PER_PORT = 16, DISPLAYS = PORTS * PER_PORT;
constexpr int FIRST_LPORT = 6; // logical ports 6-9
constexpr int STARTUP_MS = 120000, CHANGE_MS = 3000;
// The device paths of logical ports 6-9 under the unit's root.
const char *const DEVICE[PORTS] = {"/dev/ttyXR5", "/dev/ttyXR4", "/dev/ttyXR3", "/dev/ttyXR2"};

using zeb_bench::port_of;
using zeb_bench::send_records;
using zeb_bench::udp_listener;

// Ports 6-9 5910 ports at channels 0, 16, 32 and 48; display i (index i + 1 at the listener)
// shows input i.
std::vector<std::string> records(int listener_port) {
    std::string dg = "DG1", dt = "DT1";
    for (int p = 0; p < PORTS; p++) {
        char entry[8];
        snprintf(entry, sizeof entry, "%X%04X", FIRST_LPORT + p, p * PER_PORT);
        dg += entry;
        snprintf(entry, sizeof entry, "%X0000", FIRST_LPORT + p);
        dt += entry;
    }
    std::vector<std::string> r = {dg + '\0', dt + '\0'};
    for (int i = 0; i < DISPLAYS; i++) {
        std::string address =
            "127.0.0.1:" + std::to_string(listener_port) + "," + std::to_string(i + 1) + "1";
        char name[16];
        snprintf(name, sizeof name, "GPI::IN%02d", i);
        r.push_back("SD10" + address + '\0' + "/0010" + name + '\0' + "33");
        r.push_back("SC10" + address + '\0' + "IF(IV(" + std::to_string(i) + "),\"ON\",\"OFF\")" +
                    '\0' + "FFFFFFFF");
    }
    return r;
}

// Reads the listener for up to ms; seen(display, text, when) per display message.
template <class F> void read_displays(int fd, int ms, F seen) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return;
    static unsigned char b[65536];
    for (ssize_t n; (n = recv(fd, b, sizeof b, MSG_DONTWAIT)) > 0;) {
        Clock::time_point when = Clock::now();
        // PBC, VER, FLAGS, SCREEN, then INDEX, CONTROL, LENGTH and the text per message.
        size_t end = std::min(static_cast<size_t>(n), static_cast<size_t>(2 + (b[0] | b[1] << 8)));
        for (size_t at = 6; at + 6 <= end;) {
            int index = b[at] | b[at + 1] << 8;
            size_t length = static_cast<size_t>(b[at + 4] | b[at + 5] << 8);
            at += 6;
            length = std::min(length, end - at);
            if (index >= 1 && index <= DISPLAYS)
                seen(index - 1, std::string(reinterpret_cast<char *>(b + at), length), when);
            at += length;
        }
    }
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The monotonic ns of the fake's first "change" line after mark; 0 when none came.
long long change_written(zeb_test::FakePeer &board, size_t mark) {
    if (!board.wait_for("change ", 1, 1000, mark))
        return 0;
    size_t at = board.seen.find("change ", mark);
    size_t stamp = board.seen.find(" at ", at);
    return stamp == std::string::npos ? 0 : atoll(board.seen.c_str() + stamp + 4);
}

void BM_GpiInputToDisplay(benchmark::State &state) {
    for (auto _ : state) {
        const char *env = getenv("ZEB_GPI_CHANGES");
        const int changes = env ? std::max(1, atoi(env)) : 200;
        zeb_test::Unit unit;
        std::vector<std::unique_ptr<zeb_test::FakePeer>> boards;
        for (int p = 0; p < PORTS; p++) {
            boards.push_back(std::make_unique<zeb_test::FakePeer>(
                ZEB_FAKE_GPI5910, std::vector<std::string>{"pty", unit.root + DEVICE[p], "board"},
                unit.root + "/board" + std::to_string(p) + ".txt"));
            if (!boards.back()->ready()) {
                state.SkipWithError("a fake board did not start");
                return;
            }
        }
        int listener = udp_listener();
        unit.start({"console1_enable=off"});
        auto started = Clock::now();
        if (!unit.wait_for("External Interface Port Started", 1, STARTUP_MS) ||
            !send_records(records(port_of(listener)))) {
            state.SkipWithError("the unit took no records");
            close(listener);
            return;
        }

        // Start-up: every display shows its first text (every input is off).
        std::vector<bool> on(DISPLAYS, false), ready(DISPLAYS, false);
        int count_ready = 0;
        while (count_ready < DISPLAYS &&
               Clock::now() - started < std::chrono::milliseconds(STARTUP_MS))
            read_displays(listener, 50, [&](int d, const std::string &t, Clock::time_point) {
                if (!ready[static_cast<size_t>(d)] && t == "OFF") {
                    ready[static_cast<size_t>(d)] = true;
                    count_ready++;
                }
            });
        double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
        if (count_ready < DISPLAYS) {
            state.SkipWithError("not every display showed its first text");
            close(listener);
            return;
        }

        std::mt19937 random(12345);
        std::vector<int> group_state(PORTS * 2, 0);
        std::vector<double> latency_ms;
        int missed = 0;
        for (int c = 0; c < changes; c++) {
            int input = static_cast<int>(random() % DISPLAYS);
            int port = input / PER_PORT, group = (input % PER_PORT) / 8, bit = input % 8;
            int &s = group_state[static_cast<size_t>(port * 2 + group)];
            s ^= 1 << bit;
            on[static_cast<size_t>(input)] = !on[static_cast<size_t>(input)];
            const std::string want = on[static_cast<size_t>(input)] ? "ON" : "OFF";
            zeb_test::FakePeer &board = *boards[static_cast<size_t>(port)];
            size_t mark = board.mark();
            char line[32];
            snprintf(line, sizeof line, "set %X %02X", group, s);
            board.say(line);
            auto said = Clock::now();
            bool shown = false;
            Clock::time_point when;
            while (!shown && Clock::now() - said < std::chrono::milliseconds(CHANGE_MS))
                read_displays(listener, 1, [&](int d, const std::string &t, Clock::time_point at) {
                    if (!shown && d == input && t == want) {
                        shown = true;
                        when = at;
                    }
                });
            long long written = change_written(board, mark);
            if (!shown || written == 0) {
                missed++;
                fprintf(stderr, "change %d (input %d): never shown\n", c, input);
                continue;
            }
            long long arrived =
                std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch())
                    .count();
            latency_ms.push_back(static_cast<double>(arrived - written) / 1e6);
        }
        close(listener);
        state.counters["startup_s"] = startup_s;
        state.counters["changes"] = changes;
        state.counters["p50_ms"] = percentile(latency_ms, 0.50);
        state.counters["p99_ms"] = percentile(latency_ms, 0.99);
        state.counters["max_ms"] = latency_ms.empty() ? 0 : percentile(latency_ms, 1.0);
        state.counters["never_displayed"] = missed;
        state.counters["fatal"] = static_cast<double>(zeb_test::count(unit.output(), "FATAL"));
    }
}

BENCHMARK(BM_GpiInputToDisplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

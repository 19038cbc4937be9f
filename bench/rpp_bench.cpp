// The remote panel bus in the real binary: the unit on a temporary root whose logical port 4 is a
// line of 16 panels played by the tests' fake bus (tests/peers/fake_rpp_bus) on a pty linked at
// the port's device path, the line paced at about 38400 baud (260 us a byte), port 4 a bus port at
// channel 2048 with panel i (serial 1001 + i) at base 40 i; the records go through the console
// port.
//   BM_RppPressToDisplay   16 TSL 5.0 UDP displays, display i "ON" or "OFF" for input 0 of panel
//                          i; once every display shows its first text, one random panel's input
//                          turns over at a time, measured from the press told to the fake bus to
//                          the first UDP packet of that display with the new text (the poll cycle
//                          of the line included). Reported: p50, p99 and max in ms and the presses
//                          never displayed (within 3 s; must be 0). ZEB_RPP_PRESSES (default 200).
//   BM_RppOutputPatterns   16 GPI outputs, output i over outputs 0-7 of panel i, "1" while a fake
//                          SW-P-08 router's destination 5 shows source 7 and "2" otherwise, so
//                          each router change puts two patterns a panel on the change list; the
//                          router changes every 20 ms, faster than the line drains, for
//                          ZEB_RPP_SECONDS (default 5). Reported: the pattern frames a second the
//                          panels saw after the first second, the warnings of a full change list
//                          and the fatal reports (must be 0).
// Bounded: each wait has its limit, after a start-up of at most 120 s.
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
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/unit.h"
#include "peers/fake_peer.h"
#include "peers/fake_swp08.h"
#include "unit_bench.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

constexpr int PANELS = 16;
constexpr int PORT_BASE = 2048;
constexpr int STARTUP_MS = 120000, PRESS_MS = 3000;
constexpr const char *LINE_DEVICE = "/dev/ttyXR7"; // logical port 4 under the unit's root
// The unit's arguments: no console on the terminal, and the line's bytes at about 38400 baud.
const std::vector<std::string> UNIT_ARGS = {"console1_enable=off", "serial_tx_delay=260"};
// A frame the fake bus saw for panels 0-15 (the assignment's go to 7F).
constexpr const char *PATTERN_FRAME = "frame F4 0";

using zeb_bench::port_of;
using zeb_bench::send_records;
using zeb_bench::udp_listener;

std::string serials() {
    std::string s;
    for (int i = 0; i < PANELS; i++)
        s += (i ? "," : "") + std::to_string(1001 + i);
    return s;
}

// Router RPP of model 32 on port 4, its panels by output control records, port 4 a bus port.
std::vector<std::string> line_records() {
    std::vector<std::string> r = {"DR14"
                                  "00000000"
                                  "00000000"
                                  "20"
                                  "010"
                                  "010"
                                  "RPP\0\0"s};
    for (int i = 0; i < PANELS; i++)
        r.push_back("OCRPP\0"s + std::to_string(1001 + i) + '\0' + std::to_string(40 * i) + '\0');
    char dg[16];
    snprintf(dg, sizeof dg, "DG14%04X", PORT_BASE);
    r.push_back(dg + "\0"s);
    r.push_back("DT140004\0"s);
    return r;
}

// Display i (index i + 1 at the listener) shows input 0 of panel i.
std::vector<std::string> display_records(int listener_port) {
    std::vector<std::string> r = line_records();
    for (int i = 0; i < PANELS; i++) {
        std::string address =
            "127.0.0.1:" + std::to_string(listener_port) + "," + std::to_string(i + 1) + "1";
        char name[24];
        snprintf(name, sizeof name, "RPP::IN%02d", i);
        r.push_back("SD10" + address + '\0' + "/0010" + name + '\0' + "33");
        r.push_back("SC10" + address + '\0' + "IF(IV(" + std::to_string(PORT_BASE + 40 * i) +
                    "),\"ON\",\"OFF\")" + '\0' + "FFFFFFFF");
    }
    return r;
}

// A SW-P-08 router VID at the fake's port, sources CAM7 and CAM9, destination MON1 (5); output i
// over outputs 0-7 of panel i following it.
std::vector<std::string> output_records(int router_port) {
    std::vector<std::string> r = line_records();
    // Unit 1, port 0, 127.0.0.1 without a backup, model 81, 16 inputs and outputs.
    r.push_back("DR107f0000010000000051010010VID\0:"s + std::to_string(router_port) + '\0');
    r.push_back("RIVID\0CAM7\0"s
                "007[0]\0"s);
    r.push_back("RIVID\0CAM9\0"s
                "009[0]\0"s);
    r.push_back("ROVID\0MON1\0"s
                "005[0]\0"s
                "10");
    for (int i = 0; i < PANELS; i++) {
        char base[8];
        snprintf(base, sizeof base, "4%03X", 40 * i); // port 4, the output's base
        r.push_back("SD1"s + base + "\0a0008GPO"s + std::to_string(i) + '\0');
        r.push_back("SC1"s + base + "\0IF(EQ(XPT(VID::MON1),VID::CAM7),\"1\",\"2\")\0FFFFFFFF"s);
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
            if (index >= 1 && index <= PANELS)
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

// The end of a long text, for a failure's report.
std::string tail(const std::string &text) {
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// The warnings and errors of the unit's output, but the serial ports' own.
std::string warnings(const std::string &text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? end : end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if ((line.find("WARNING") != std::string::npos || line.find("ERROR") != std::string::npos ||
             line.find("FATAL") != std::string::npos) &&
            line.find("serial port") == std::string::npos)
            out += line + "\n";
    }
    return tail(out);
}

int env_int(const char *name, int fallback) {
    const char *v = getenv(name);
    return v ? std::max(1, atoi(v)) : fallback;
}

void BM_RppPressToDisplay(benchmark::State &state) {
    for (auto _ : state) {
        const int presses = env_int("ZEB_RPP_PRESSES", 200);
        zeb_test::Unit unit;
        zeb_test::FakePeer bus(ZEB_FAKE_RPP_BUS, {"pty", unit.root + LINE_DEVICE, serials()},
                               unit.root + "/bus.txt");
        if (!bus.ready()) {
            state.SkipWithError("the fake bus did not start");
            return;
        }
        int listener = udp_listener();
        unit.start(UNIT_ARGS);
        auto started = Clock::now();
        if (!unit.wait_for("External Interface Port Started", 1, STARTUP_MS) ||
            !send_records(display_records(port_of(listener)))) {
            state.SkipWithError("the unit took no records");
            close(listener);
            return;
        }

        // Start-up: every panel assigned and every display shows its first text.
        std::vector<bool> ready(PANELS, false);
        int count_ready = 0;
        while (count_ready < PANELS &&
               Clock::now() - started < std::chrono::milliseconds(STARTUP_MS))
            read_displays(listener, 50, [&](int d, const std::string &t, Clock::time_point) {
                if (!ready[static_cast<size_t>(d)] && t == "OFF") {
                    ready[static_cast<size_t>(d)] = true;
                    count_ready++;
                }
            });
        bool assigned = bus.wait_for("assign ", PANELS, STARTUP_MS);
        double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
        if (count_ready < PANELS || !assigned) {
            state.SkipWithError("not every panel was assigned and shown");
            close(listener);
            return;
        }

        std::mt19937 random(12345);
        std::vector<bool> on(PANELS, false);
        std::vector<double> latency_ms;
        int missed = 0;
        for (int c = 0; c < presses; c++) {
            int panel = static_cast<int>(random() % PANELS);
            on[static_cast<size_t>(panel)] = !on[static_cast<size_t>(panel)];
            const std::string want = on[static_cast<size_t>(panel)] ? "ON" : "OFF";
            bus.say("press " + std::to_string(1001 + panel) + " 0 " +
                    (on[static_cast<size_t>(panel)] ? "1" : "0"));
            auto pressed = Clock::now();
            bool shown = false;
            Clock::time_point when;
            while (!shown && Clock::now() - pressed < std::chrono::milliseconds(PRESS_MS))
                read_displays(listener, 1, [&](int d, const std::string &t, Clock::time_point at) {
                    if (!shown && d == panel && t == want) {
                        shown = true;
                        when = at;
                    }
                });
            if (!shown) {
                missed++;
                fprintf(stderr, "press %d (panel %d): never shown\n", c, panel);
                continue;
            }
            latency_ms.push_back(std::chrono::duration<double, std::milli>(when - pressed).count());
        }
        close(listener);
        state.counters["startup_s"] = startup_s;
        state.counters["presses"] = presses;
        state.counters["p50_ms"] = percentile(latency_ms, 0.50);
        state.counters["p99_ms"] = percentile(latency_ms, 0.99);
        state.counters["max_ms"] = latency_ms.empty() ? 0 : percentile(latency_ms, 1.0);
        state.counters["never_displayed"] = missed;
        state.counters["fatal"] = static_cast<double>(zeb_test::count(unit.output(), "FATAL"));
    }
}

void BM_RppOutputPatterns(benchmark::State &state) {
    for (auto _ : state) {
        const int seconds = env_int("ZEB_RPP_SECONDS", 5);
        zeb_test::Unit unit;
        zeb_test::FakePeer bus(ZEB_FAKE_RPP_BUS, {"pty", unit.root + LINE_DEVICE, serials()},
                               unit.root + "/bus.txt");
        zeb_test::FakeSwp08 router(ZEB_FAKE_SWP08, {"5=7"}, unit.root + "/router.txt");
        if (!bus.ready() || !router.ready()) {
            state.SkipWithError("a fake did not start");
            return;
        }
        unit.start(UNIT_ARGS);
        auto started = Clock::now();
        if (!unit.wait_for("External Interface Port Started", 1, STARTUP_MS) ||
            !send_records(output_records(router.port))) {
            state.SkipWithError("the unit took no records");
            return;
        }
        // Start-up: every panel assigned and showing its first pattern.
        bool up = bus.wait_for("assign ", PANELS, STARTUP_MS) &&
                  bus.wait_for(PATTERN_FRAME, PANELS, STARTUP_MS);
        double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
        if (!up) {
            fprintf(stderr, "bus:\n%s\nunit:\n%s\n", tail(bus.seen).c_str(),
                    warnings(unit.output()).c_str());
            state.SkipWithError("not every panel was assigned and given its outputs");
            return;
        }

        // The router turns over every 20 ms; the frames are counted after the first second,
        // once the change list has filled.
        size_t full_before = zeb_test::count(unit.output(), "Too many requests");
        auto begin = Clock::now(), end = begin + std::chrono::seconds(seconds);
        size_t mark = 0;
        Clock::time_point counted_from;
        bool counting = false;
        for (int flip = 0; Clock::now() < end; flip++) {
            router.say(flip % 2 ? "set 5 7" : "set 5 9");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!counting && Clock::now() - begin >= std::chrono::seconds(1)) {
                mark = bus.mark();
                counted_from = Clock::now();
                counting = true;
            }
        }
        size_t frames = bus.count(PATTERN_FRAME, mark);
        double elapsed = std::chrono::duration<double>(Clock::now() - counted_from).count();
        state.counters["startup_s"] = startup_s;
        state.counters["patterns_per_s"] = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0;
        state.counters["full_list_warnings"] =
            static_cast<double>(zeb_test::count(unit.output(), "Too many requests") - full_before);
        state.counters["fatal"] = static_cast<double>(zeb_test::count(unit.output(), "FATAL"));
    }
}

BENCHMARK(BM_RppPressToDisplay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RppOutputPatterns)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

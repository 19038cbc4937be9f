// TMV layout control on the real binary: the time from a crosspoint at the fake SW-P-08 router
// to the POST of the new layout at the fake multiviewer (tests/peers/fake_tmv.py), for a device
// of port "TMVCTRL~" whose text names monitor 1 and the router's output.
//
//   BM_RoadTmv  one monitor, the output switched between CAM7 and CAM9 20 times, 3 s apart: the
//               driver reads an answer to its end by a second of silence, and the connection
//               check follows each POST
//
// Counters: p50_ms, p99_ms, max_ms, and lost (crosspoints whose POST never came within 5 s;
// must be 0), startup_s (start to the first POST).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "e2e/reader_road.h"
#include "percentile.h"

namespace zeb_test {
using zeb_bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int CHANGES = 20;

// The fake's "rx" line of bytes it read.
std::string tmv_rx(const std::string &text) {
    std::string s = "rx";
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, " %02X", c);
        s += b;
    }
    return s + "\n";
}

std::string tmv_post_rx(char uid) {
    return tmv_rx(std::string("POST http://127.0.0.1/mv/monitors/1 HTTP/1.1\r\n"
                              "Content-Length: 14\r\nContent-Type: application/xml\r\n\r\n"
                              "ActiveLayout=") +
                  uid);
}

// Polls the peer's output every millisecond until what shows after from; false after ms.
bool tmv_arrives(FakePeer &peer, const std::string &what, size_t from, int ms) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (peer.count(what, from) == 0) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void BM_RoadTmv(benchmark::State &state) {
    Unit unit;
    FakePeer router(ZEB_FAKE_SWP08, {"0", "5=7"}, unit.root + "/router.txt");
    const std::string root = unit.root + "/root.xml", configuration = unit.root + "/conf.xml";
    std::ofstream(root) << "<multiviewer><path>/</path><info><time_stamp>2026-12-19 10:00"
                           "</time_stamp><link uri=\"http://127.0.0.1/mv/configuration\">"
                           "configuration</link></info></multiviewer>";
    std::string layouts;
    for (char uid : {'7', '9'})
        layouts += std::string("<info><uid>") + uid +
                   "</uid><link uri=\"http://127.0.0.1/mv/monitors/1/layout/" + uid +
                   "\">VID::CAM" + uid + "</link></info>";
    std::ofstream(configuration)
        << "<configuration><path>/configuration</path><info><monitors><path>m</path><info>"
           "<layouts><path>/walls/1/monitors/1</path>"
        << layouts << "</layouts></info></monitors></info></configuration>";
    FakePeer mv(ZEB_PYTHON,
                {ZEB_TEST_SOURCE_DIR "/peers/fake_tmv.py", "127.0.0.1", "/multiviewer=" + root,
                 "/mv/configuration=" + configuration},
                unit.root + "/mv.txt");
    if (!router.ready() || !mv.ready()) {
        state.SkipWithError("fakes did not start");
        return;
    }
    Clock::time_point started = Clock::now();
    unit.start();
    if (!unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) {
        state.SkipWithError("unit did not start");
        return;
    }
    const std::string address = "127.0.0.1:" + std::to_string(mv.port) + ",11";
    char prefix[16];
    snprintf(prefix, sizeof prefix, "7F000001:%04X", mv.port);
    if (!ConsoleClient().send({
            swp08_router_record("VID", router.port),
            input_record("VID", "CAM7", "007[0]"),
            input_record("VID", "CAM9", "009[0]"),
            output_record("VID", "MON1", "005[0]", "10"),
            "SD10" + address + '\0' + "/0010" + prefix + "TMVCTRL~::M1" + '\0' + "31",
            "SC10" + address + '\0' + "\"MONITOR1=\"XPT(VID::MON1)" + '\0' + "FFFFFFFF",
        })) {
        state.SkipWithError("records refused");
        return;
    }
    if (!tmv_arrives(mv, tmv_post_rx('7'), 0, 30000) ||
        !unit.wait_for("cfgbuf_startup done", 1, 20000)) {
        state.SkipWithError("no first layout");
        return;
    }
    double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
    std::vector<double> ms;
    int lost = 0;
    for (auto _ : state) {
        for (int c = 0; c < CHANGES; c++) {
            // Past the connection check and its second of silence.
            std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            char uid = c % 2 == 0 ? '9' : '7';
            size_t mark = mv.mark();
            Clock::time_point t0 = Clock::now();
            router.say(std::string("set 5 ") + uid);
            if (tmv_arrives(mv, tmv_post_rx(uid), mark, 5000))
                ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            else
                lost++;
        }
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["lost"] = lost;
    state.counters["startup_s"] = startup_s;
}

BENCHMARK(BM_RoadTmv)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace zeb_test

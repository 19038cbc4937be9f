// The listeners under hostile clients at full rate: for the web front (80), the websocket
// server (3000), the unit network (10000), the console port (10014) and the remote terminal
// (10001), each shape (none, 200 silent connections from 100 addresses held, 70 trickling
// requests, a connection flood as fast as one thread connects, 70 clients with a small receive
// buffer that repeat a request and never read, a request flood on one connection, 300 silent
// connections from one address) on a unit of its own in a namespace of its own,
// while the port's own client tries every 200 ms (the unit network's from its configured unit,
// the others' from loopback), and after each try a router crosspoint change goes to its TSL 5.0
// display. Per cell: the client's p50, p99 and worst round trip, the tries not served within
// 2 s, the tally road's p99 (from the change told to the router to the display's packet), and the
// bytes the unit logged meanwhile.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/listener_shapes.h"
#include "percentile.h"

using namespace zeb_test;
using namespace zeb_test::listeners;

using zeb_bench::percentile;

namespace {

constexpr int CELL_MS = 10000;
constexpr int TRY_EVERY_MS = 200;

void BM_Listener(benchmark::State &state) {
    const int port = static_cast<int>(state.range(0));
    const int column = static_cast<int>(state.range(1)); // 0 none, then the shapes
    for (auto _ : state) {
        RowNet rn;
        if (!rn.up) {
            state.SkipWithError("no network namespaces here");
            return;
        }
        Unit unit;
        if (!every_listener(unit)) {
            state.SkipWithError("the unit did not start");
            return;
        }
        std::string session = login("Admin", "pw1");
        row_client client = client_of(rn.net, port, session);
        if (!poll_until([&] { return listening_ports().count(port) && client.try_once(); },
                        UNIT_STATE_MS)) {
            state.SkipWithError("the port never served its own client");
            return;
        }
        TallyRoad road;
        if (!road.start(unit.root)) {
            state.SkipWithError("the tally road never showed");
            return;
        }
        std::atomic<bool> stop{false};
        std::thread bad;
        if (column > 0)
            bad = std::thread(
                [&] { hostile(rn.net, port, static_cast<shape>(column - 1), client, stop, 0); });
        size_t log_before = unit.output().size();
        std::vector<double> ms, road_ms;
        int failed = 0;
        auto end = Clock::now() + std::chrono::milliseconds(CELL_MS);
        while (Clock::now() < end) {
            auto began = Clock::now();
            bool ok = client.try_once();
            double took = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            if (ok)
                ms.push_back(took);
            else
                failed++;
            auto changed = Clock::now();
            if (road.step(TRY_MS))
                road_ms.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - changed).count());
            else
                road_ms.push_back(TRY_MS);
            std::this_thread::sleep_until(began + std::chrono::milliseconds(TRY_EVERY_MS));
        }
        stop = true;
        if (bad.joinable())
            bad.join();
        state.counters["p50_ms"] = percentile(ms, 0.5);
        state.counters["p99_ms"] = percentile(ms, 0.99);
        state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
        state.counters["not_served"] = failed;
        state.counters["road_p99_ms"] = percentile(road_ms, 0.99);
        state.counters["log_bytes"] = static_cast<double>(unit.output().size() - log_before);
    }
}

} // namespace

BENCHMARK(BM_Listener)
    ->ArgsProduct({{80, 3000, 10000, 10014, 10001}, {0, 1, 2, 3, 4, 5, 6}})
    ->ArgNames({"port", "shape"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// Layout switching of the serial multiviewers: the time from a crosspoint on the unit's own
// layout router to the last window of the new layout at the multiviewer. Nothing outside the
// unit sets a crosspoint on a layout router, so this runs in-process, with the real router
// model, the real port task and a pseudo-terminal behind logical port 3, as a panel take would.
//
//   BM_LayoutKaleido  16 windows on each of the layouts NEWS and SPORT, the route alternating;
//                     the multiviewer answers each frame with ACK at once
//   BM_LayoutZandar   the same on a Zandar port, each command answered "\r\n>" at once
//
// Counters: p50_ms, p99_ms, max_ms over the switches, and lost (switches whose windows did not
// all arrive within 10 s; must be 0).
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/ports.h"
#include "percentile.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "writers/kaleido/kaleido.h"
#include "writers/multiviewers/zandar.h"
#include "writers/units/koq_env.h"

namespace zeb_test {
using zeb_bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int WINDOWS = 16;
constexpr int SWITCHES = 40;

// The multiviewer's side of the line: Kaleido frames (STX, text, two checksum digits, 0x04;
// SYN alone) answered ACK, or Zandar commands ended by CR answered "\r\n>". Keeps each text
// with the time it was complete.
class LayoutPeer {
public:
    LayoutPeer(const PtyPair &line, bool kaleido) : line_(line), kaleido_(kaleido) {
        thread_ = std::thread([this] { run(); });
    }
    ~LayoutPeer() {
        stop_ = true;
        thread_.join();
    }
    LayoutPeer(const LayoutPeer &) = delete;
    LayoutPeer &operator=(const LayoutPeer &) = delete;

    // The time the last of labels came after since, or nothing while one is missing.
    bool all_after(const std::vector<std::string> &labels, Clock::time_point since,
                   Clock::time_point *last) {
        std::lock_guard<std::mutex> hold(mu_);
        Clock::time_point latest = since;
        for (const std::string &label : labels) {
            bool found = false;
            for (size_t i = seen_.size(); i-- > 0;) {
                if (seen_[i].at < since)
                    break;
                if (seen_[i].text.find(label) != std::string::npos) {
                    latest = std::max(latest, seen_[i].at);
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        }
        *last = latest;
        return true;
    }
    void forget() {
        std::lock_guard<std::mutex> hold(mu_);
        seen_.clear();
    }
    // A Kaleido line's first sync: its start-up is over.
    bool synced() const { return syncs_ > 0; }
    bool heard(const std::string &text) {
        std::lock_guard<std::mutex> hold(mu_);
        for (const Seen &s : seen_)
            if (s.text == text)
                return true;
        return false;
    }

private:
    struct Seen {
        std::string text;
        Clock::time_point at;
    };
    void keep(const std::string &text) {
        std::lock_guard<std::mutex> hold(mu_);
        seen_.push_back({text, Clock::now()});
    }
    void run() {
        std::string text;
        bool in = false;
        while (!stop_) {
            for (char c : line_.read(1, 20)) {
                if (!kaleido_) {
                    if (c != '\r') {
                        text += c;
                        continue;
                    }
                    keep(text);
                    text.clear();
                    line_.write("\r\n>");
                } else if (!in && c == 0x16) {
                    syncs_++;
                    line_.write("\x06");
                } else if (!in && c == 0x02) {
                    in = true;
                    text.clear();
                } else if (in && c == 0x04) {
                    in = false;
                    keep(text.size() > 2 ? text.substr(0, text.size() - 2) : text);
                    line_.write("\x06");
                } else if (in) {
                    text += c;
                }
            }
        }
    }
    const PtyPair &line_;
    bool kaleido_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> syncs_{0};
    std::mutex mu_;
    std::vector<Seen> seen_;
};

// Kaleido row 106's record ('7') and Zandar row 107's ('6') on logical port 3.
std::string sd_window(char type, int n, const std::string &name) {
    char address[12];
    snprintf(address, sizeof address, "%02X1", n);
    return std::string{'0', '3'} + address + serial_nul + type + "00" + "20" + name + serial_nul +
           "00";
}

// The multiviewer surroundings of the writers' tests, set up outside a test.
class LayoutBench : public KoqLineEnv {
public:
    explicit LayoutBench(bool kaleido) : kaleido_(kaleido) {}
    void TestBody() override {}
    bool start() {
        SetUp();
        if (kaleido_) {
            kaleido_bind();
            if (!kldo_init())
                return false;
        } else {
            zandar_bind();
            if (!zndr_init())
                return false;
        }
        my_interface_no = 0;
        return router_init() && !::testing::Test::HasFatalFailure();
    }
    void stop() { TearDown(); }
    const PtyPair &pty() const { return line; }

    // 16 windows on each layout, their texts the layout's letter and the window number; then
    // the line's start-up is over, run down on the held tick (a Zandar line's until its first
    // poll, a Kaleido line's past the 20 s from its last set-up).
    bool windows(const std::vector<std::string> &layouts, LayoutPeer &peer) {
        int address = 1;
        for (const std::string &layout : layouts)
            for (int w = 1; w <= WINDOWS; w++, address++) {
                std::string name = layout + "::" + (kaleido_ ? "W" : "") + std::to_string(w);
                if (!record_run(statdev_create, sd_window(kaleido_ ? '7' : '6', address, name)))
                    return false;
                SDVIDX index = by_name(name.c_str());
                if (index == NULL_SDVIDX)
                    index = by_name((name + ".1").c_str());
                if (index == NULL_SDVIDX)
                    return false;
                statdev_lockw sd(index);
                snprintf(sd->text[1], STATDEV_TEXT_SIZE, "%s", label(layout, w).c_str());
            }
        HeldTick tick;
        tick.hold();
        if (kaleido_) {
            // A Kaleido line counts its 20 s from its last set-up: one step past it.
            tick.advance(20000);
            return eventually([&] { return peer.synced(); }, 8000);
        }
        return eventually(
            [&] {
                if (peer.heard("ECHO_OFF"))
                    return true;
                tick.advance(2000);
                return eventually([&] { return peer.heard("ECHO_OFF"); }, 300);
            },
            15000);
    }
    static std::string label(const std::string &layout, int w) {
        char text[16];
        snprintf(text, sizeof text, "%c%02d", layout[0], w);
        return text;
    }
    bool route(const char *input_name) {
        MEMIDX router = kaleido_ ? kldo_router_index : zndr_router_index;
        if (router == 0xFFFF)
            return false;
        MEMIDX output =
            get_router_output_index(router, kaleido_ ? "COM04" : get_comm_port_name(3), 1);
        MEMIDX input = find_router_input(router, input_name, TRUE, FALSE);
        if (output == NULL_MEMIDX || input == NULL_MEMIDX)
            return false;
        router_update8(router, output, 1, &input);
        return true;
    }

private:
    bool kaleido_;
};

// The switch times in ms (NaN for a switch whose windows never all came), or nothing when the
// set-up failed. Runs in a process of its own: the unit's tables live for the process.
std::vector<double> measure_layouts(bool kaleido) {
    LayoutBench env(kaleido);
    std::vector<double> ms;
    if (!env.start())
        return ms;
    const std::vector<std::string> layouts = {"NEWS", "SPORT"};
    {
        LayoutPeer peer(env.pty(), kaleido);
        if (!env.windows(layouts, peer))
            return ms;
        std::vector<std::vector<std::string>> labels(layouts.size());
        for (size_t l = 0; l < layouts.size(); l++)
            for (int w = 1; w <= WINDOWS; w++)
                labels[l].push_back((kaleido ? "\"" : " ") + LayoutBench::label(layouts[l], w) +
                                    (kaleido ? "\"" : " "));
        for (int s = 0; s <= SWITCHES; s++) {
            size_t l = static_cast<size_t>(s % 2);
            peer.forget();
            Clock::time_point t0 = Clock::now(), last = t0;
            if (!env.route(layouts[l].c_str()))
                break;
            bool arrived = eventually([&] { return peer.all_after(labels[l], t0, &last); }, 10000);
            // The first switch waits out the line's start; it is not counted.
            if (s == 0)
                continue;
            ms.push_back(arrived ? std::chrono::duration<double, std::milli>(last - t0).count()
                                 : std::nan(""));
        }
    }
    env.stop();
    return ms;
}

void run_layouts(benchmark::State &state, bool kaleido) {
    std::vector<double> ms;
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            std::vector<double> got = measure_layouts(kaleido);
            size_t bytes = got.size() * sizeof(double);
            ssize_t n = got.empty() ? 0 : write(fds[1], got.data(), bytes);
            _exit(n == static_cast<ssize_t>(bytes) ? 0 : 1);
        }
        close(fds[1]);
        double v;
        while (read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v))
            ms.push_back(v);
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
    }
    if (ms.empty()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> arrived;
    for (double v : ms)
        if (!std::isnan(v))
            arrived.push_back(v);
    state.counters["p50_ms"] = percentile(arrived, 0.50);
    state.counters["p99_ms"] = percentile(arrived, 0.99);
    state.counters["max_ms"] =
        arrived.empty() ? 0 : *std::max_element(arrived.begin(), arrived.end());
    state.counters["lost"] = static_cast<double>(ms.size() - arrived.size());
}

void BM_LayoutKaleido(benchmark::State &state) {
    run_layouts(state, true);
}
void BM_LayoutZandar(benchmark::State &state) {
    run_layouts(state, false);
}

BENCHMARK(BM_LayoutKaleido)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_LayoutZandar)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace zeb_test

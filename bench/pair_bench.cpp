// Takeovers of a redundant pair on the real binary (the pair of tests/e2e/pair_env.h: two units
// in network namespaces on a bridge, a SW-P-08 router, a TSL 5.0 display), per way of failing.
// Each iteration starts both units on fresh roots, A selected; once B's display port has ended
// its start-up as a standby, A fails and B is selected a second later (the first takeover after
// a first start); then A comes back unselected, B fails the same way and A is selected (a later
// takeover).
//
//   BM_PairTakeover/0  SIGKILL      BM_PairTakeover/2  SIGSTOP (thawed after the takeover)
//   BM_PairTakeover/1  SIGTERM      BM_PairTakeover/3  the active unit's link drops
//
// Counters (medians over the iterations, ms): first_sel (selection to the new unit's first
// packet, first takeover), first_gap (the failed unit's last packet to it), later_sel and
// later_gap (the same at the later takeover). A link loss is selected on the not-ready report.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/pair_env.h"

namespace zeb_test {
namespace {

enum class Failure { kill, term, stop, link };

double median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The last packet from the unit before t, or t itself when none came.
Clock::time_point last_before(const std::vector<Packet> &all, const std::string &from,
                              Clock::time_point t) {
    Clock::time_point last = t;
    bool any = false;
    for (const Packet &p : all)
        if (p.from == from && p.at < t && (!any || p.at > last)) {
            last = p.at;
            any = true;
        }
    return last;
}

struct Takeover {
    double sel_ms = -1, gap_ms = -1;
};

// One pair, two takeovers; false when the pair could not be set up or a step never came.
bool pair_run(Failure failure, Takeover *first, Takeover *later, std::string *why) {
    Segment net({{"a", "10.77.5.1/24"}, {"b", "10.77.5.2/24"}, {"l", "10.77.5.50/24"}});
    if (!net.ok()) {
        *why = "network namespaces are not available here";
        return false;
    }
    for (const char *host : {"a", "b"})
        TestNet::ip({"-n", net.ns(host), "addr", "add", "10.77.5.100/24", "dev", "eth0", "label",
                     "eth0:1"});
    int fd = -1;
    std::unique_ptr<FakePeer> router;
    Unit a, b;
    net.in("l", [&] {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(DISPLAY_PORT);
        bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
        router = std::make_unique<FakePeer>(
            ZEB_FAKE_SWP08, std::vector<std::string>{"0", "5=7", "--bind=10.77.5.50"},
            a.root + "/router.txt");
    });
    if (fd < 0 || !router->ready()) {
        *why = "no router or listener";
        return false;
    }
    DisplayListener display(fd);
    prepare_on_air(a, net.ns("a"), "0a4d0502", router->port);
    prepare_on_air(b, net.ns("b"), "0a4d0501", router->port);
    auto aco_a = changeover_unit(a, "0,0,0");
    auto aco_b = changeover_unit(b, "1,0,0");
    if (!aco_a->ready() || !aco_b->ready()) {
        *why = "no changeover units";
        return false;
    }
    const std::string A = "10.77.5.1", B = "10.77.5.2";
    net.in("a", [&] { a.start(); });
    net.in("b", [&] { b.start(); });
    if (!poll_until([&] { return display_port_settled(b); }, 90000)) {
        *why = "B's display port never ended its start-up";
        return false;
    }
    // Fails the active unit, selects the other a second later (on the not-ready report for a
    // link loss) and measures its first packet.
    auto takeover = [&](Unit &failing, const std::string &failing_ip, FakePeer &aco_failing,
                        const std::string &ns, const std::string &taking_ip, FakePeer &aco_taking,
                        const char *status_failing, const char *status_taking, Takeover *out) {
        auto failed = Clock::now();
        switch (failure) {
        case Failure::kill:
            kill(failing.pid, SIGKILL);
            failing.wait_exit(30000);
            break;
        case Failure::term:
            kill(failing.pid, SIGTERM);
            failing.wait_exit(30000);
            break;
        case Failure::stop:
            kill(failing.pid, SIGSTOP);
            break;
        case Failure::link:
            net.link(ns, false);
            poll_until(
                [&] {
                    int report = last_ready_report(aco_failing);
                    return report >= 0 && (report & 8);
                },
                30000);
            failed = Clock::now();
            break;
        }
        if (failure != Failure::link)
            std::this_thread::sleep_until(failed + std::chrono::seconds(1));
        auto selected = Clock::now();
        aco_taking.say(std::string("status ") + status_taking);
        aco_failing.say(std::string("status ") + status_failing);
        Packet p;
        if (!display.first_from(taking_ip, selected, 30000, &p))
            return false;
        out->sel_ms = static_cast<double>(ms_between(selected, p.at));
        out->gap_ms = static_cast<double>(
            ms_between(last_before(display.packets(), failing_ip, selected), p.at));
        return true;
    };
    if (!takeover(a, A, *aco_a, "a", B, *aco_b, "2,0,0", "3,0,0", first)) {
        *why = "no first takeover";
        return false;
    }
    // A back, unselected: restarted, thawed or its link up again.
    if (failure == Failure::stop) {
        kill(a.pid, SIGCONT);
    } else if (failure == Failure::link) {
        net.link("a", true);
    } else {
        TestNet::ip(
            {"-n", net.ns("a"), "addr", "add", "10.77.5.100/24", "dev", "eth0", "label", "eth0:1"});
        size_t before = count(a.output(), "ZEB going inactive...(2)");
        net.in("a", [&] { a.start(); });
        if (!a.wait_for("ZEB going inactive...(2)", before + 1, 60000) ||
            !poll_until([&] { return display_port_settled(a); }, 90000)) {
            *why = "A restarted never settled";
            return false;
        }
    }
    // A ready again before the way back.
    poll_until(
        [&] {
            int report = last_ready_report(*aco_a);
            return report >= 0 && !(report & 8);
        },
        30000);
    if (!takeover(b, B, *aco_b, "b", A, *aco_a, "1,0,0", "0,0,0", later)) {
        *why = "no later takeover";
        return false;
    }
    return true;
}

void BM_PairTakeover(benchmark::State &state) {
    Failure failure = static_cast<Failure>(state.range(0));
    std::vector<double> first_sel, first_gap, later_sel, later_gap;
    for (auto _ : state) {
        Takeover first, later;
        std::string why;
        if (!pair_run(failure, &first, &later, &why)) {
            state.SkipWithError(why.c_str());
            return;
        }
        first_sel.push_back(first.sel_ms);
        first_gap.push_back(first.gap_ms);
        later_sel.push_back(later.sel_ms);
        later_gap.push_back(later.gap_ms);
    }
    state.counters["first_sel"] = median(first_sel);
    state.counters["first_gap"] = median(first_gap);
    state.counters["later_sel"] = median(later_sel);
    state.counters["later_gap"] = median(later_gap);
}
BENCHMARK(BM_PairTakeover)
    ->DenseRange(0, 3)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
} // namespace zeb_test

// A Barco wall's sources: the time from a source's evaluation request to its setsourcename at
// the module. A source's module and source come from its device name, and a name made from a
// record always ends in its section (".1"), so records give a module one source; the wall of 4
// modules of 64 sources is made here in-process, its devices named as the wall's tables need,
// with the real wall task and TCP layer against a wall controller and modules on loopback.
//
//   BM_BarcoWall  one wall (127.0.5.1:8881) listing MOD1-MOD4 (127.0.5.2-5), 64 sources each,
//                 every packet answered at once; 200 changes round the 256 sources
//
// Counters: p50_ms, p99_ms, max_ms, and lost (changes never at their module within 5 s; must
// be 0).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "percentile.h"
#include "writers/multiviewers/barco2.h"
#include "writers/tsl/tsl_env.h"

namespace zeb_test {
using zeb_bench::percentile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int MODULES = 4;
constexpr int SOURCES = 64;
constexpr int CHANGES = 200;

// Polls cond every millisecond until it holds or ms have passed.
template <class F> bool barco_wait(F cond, int ms) {
    Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (!cond()) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// One HYDRA listener on port 8881 of its own address: every line-ended packet is kept with its
// time and answered with an empty packet; the wall controller answers getwall with the modules.
class HydraPeer {
public:
    HydraPeer(const char *address, bool wall) : wall_(wall) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(BARCO_TCPIP_PORT);
        inet_pton(AF_INET, address, &a.sin_addr);
        ok_ = bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
              listen(listener_, 4) == 0;
        thread_ = std::thread([this] { run(); });
    }
    ~HydraPeer() {
        stop_ = true;
        thread_.join();
        for (int fd : conns_)
            close(fd);
        close(listener_);
    }
    HydraPeer(const HydraPeer &) = delete;
    HydraPeer &operator=(const HydraPeer &) = delete;
    bool ok() const { return ok_; }

    // When a packet holding text came at or after since.
    bool got(const std::string &text, Clock::time_point since, Clock::time_point *at) {
        std::lock_guard<std::mutex> hold(mu_);
        for (size_t i = seen_.size(); i-- > 0;) {
            if (seen_[i].at < since)
                return false;
            if (seen_[i].text.find(text) != std::string::npos) {
                *at = seen_[i].at;
                return true;
            }
        }
        return false;
    }

private:
    struct Seen {
        std::string text;
        Clock::time_point at;
    };
    void answer(int fd, const std::string &packet) {
        {
            std::lock_guard<std::mutex> hold(mu_);
            seen_.push_back({packet, Clock::now()});
        }
        std::string reply = "<XML><PACKET></PACKET></XML>\n";
        if (wall_ && packet.find("\"getwall\"") != std::string::npos) {
            reply = "<XML><PACKET><TRANSACTIONRESULT><COMMANDRESULT><WALL>";
            for (int m = 1; m <= MODULES; m++)
                reply += "<MODULE ID=\"MOD" + std::to_string(m) + "\" ADDRESS=\"127.0.5." +
                         std::to_string(m + 1) + "\"></MODULE>";
            reply += "</WALL></COMMANDRESULT></TRANSACTIONRESULT></PACKET></XML>\n";
        }
        ssize_t n = write(fd, reply.data(), reply.size());
        (void)n;
    }
    void run() {
        std::vector<std::string> partial;
        while (!stop_) {
            std::vector<pollfd> fds = {{listener_, POLLIN, 0}};
            for (int fd : conns_)
                fds.push_back({fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), 20) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                int fd = accept(listener_, nullptr, nullptr);
                if (fd >= 0) {
                    conns_.push_back(fd);
                    partial.emplace_back();
                }
            }
            for (size_t i = fds.size() - 1; i >= 1; i--) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    close(fds[i].fd);
                    conns_.erase(conns_.begin() + static_cast<long>(i - 1));
                    partial.erase(partial.begin() + static_cast<long>(i - 1));
                    continue;
                }
                std::string &p = partial[i - 1];
                p.append(buf, static_cast<size_t>(n));
                for (size_t end; (end = p.find('\n')) != std::string::npos;) {
                    answer(fds[i].fd, p.substr(0, end));
                    p.erase(0, end + 1);
                }
            }
        }
    }
    bool wall_;
    bool ok_ = false;
    int listener_ = -1;
    std::vector<int> conns_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<Seen> seen_;
};

// The display surroundings of the writers' tests, set up outside a test.
class BarcoBench : public TslEnv {
public:
    void TestBody() override {}
    bool start() {
        records_per_port = MODULES * SOURCES + 16; // the sources share the store's port
        SetUp();
        if (::testing::Test::HasFatalFailure() || !comm_tcpip_setup())
            return false;
        barco_startup_wait = 50;
        return barco_init();
    }
    void stop() {
        if (wall != NULL_SDVIDX)
            barcowall_remove(0, wall, TRUE);
        usleep(400000);
        TearDown();
    }
    bool make_wall(std::vector<SDVIDX> *sources) {
        wall = display("WALL1", "W1", SD_KOQ_BARCONET, 0, 0x7F000501, 0, "");
        if (wall == NULL_SDVIDX || !barcowall_setup(0, 0x7F000501, 0, 0, 0, "", 0, wall, TRUE))
            return false;
        for (int m = 1; m <= MODULES; m++)
            for (int s = 1; s <= SOURCES; s++) {
                char name[32], key[8], text[16];
                snprintf(name, sizeof name, "WALL1::MOD%d.%d", m, s);
                snprintf(key, sizeof key, "S%03d", (m - 1) * SOURCES + s);
                snprintf(text, sizeof text, "M%dS%d", m, s);
                SDVIDX source = display(name, key, SD_KOQ_BARCOSRC, 0, 0, 0, text);
                if (source == NULL_SDVIDX)
                    return false;
                {
                    statdev_lockw sd(source);
                    sd->size = 60;
                }
                if (!barcosrce_setup(0, 0, 0, 0, 0, "", 0, source, FALSE))
                    return false;
                sources->push_back(source);
            }
        return true;
    }
    using TslEnv::set_expression;
    SDVIDX wall = NULL_SDVIDX;
};

void BM_BarcoWall(benchmark::State &state) {
    BarcoBench env;
    if (!env.start()) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> ms;
    int lost = 0;
    {
        HydraPeer controller("127.0.5.1", true);
        std::vector<std::unique_ptr<HydraPeer>> modules;
        for (int m = 1; m <= MODULES; m++)
            modules.push_back(
                std::make_unique<HydraPeer>(("127.0.5." + std::to_string(m + 1)).c_str(), false));
        std::vector<SDVIDX> sources;
        bool ready = controller.ok() && env.make_wall(&sources);
        for (auto &m : modules)
            ready = ready && m->ok();
        ready = ready &&
                barco_wait(
                    [] {
                        for (int m = 1; m <= MODULES; m++)
                            if (!barco_module_connected(0, ("MOD" + std::to_string(m)).c_str()))
                                return false;
                        return true;
                    },
                    20000);
        if (!ready) {
            state.SkipWithError("wall not up");
        } else {
            for (auto _ : state) {
                for (int c = 0; c < CHANGES; c++) {
                    size_t i = static_cast<size_t>(c * 37) % sources.size();
                    std::string name = "CHG" + std::to_string(c);
                    env.set_expression(sources[i], name.c_str());
                    Clock::time_point t0 = Clock::now(), at = t0;
                    barco_evaluation_request(sources[i]);
                    HydraPeer &module = *modules[i / SOURCES];
                    if (barco_wait([&] { return module.got("<NAME>" + name + "</NAME>", t0, &at); },
                                   5000))
                        ms.push_back(std::chrono::duration<double, std::milli>(at - t0).count());
                    else
                        lost++;
                }
            }
        }
        env.stop();
    }
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end());
    state.counters["lost"] = lost;
}

BENCHMARK(BM_BarcoWall)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
} // namespace zeb_test

// The name transmitters off the tally road, in the real binary: N sources of a local router
// "LBL" whose short labels come from "SN" records on the console port (10014); N ACOS status
// devices (long names, a quarter on each of 4 ptys at logical ports 3-6, every frame answered
// ACK and every name set with its name response at once) and N name-server devices on 9800
// (one GV client), device d showing the label of source d.
//   BM_Names/N  single changes: a new label of one source, timed from the record's send to the
//               end of the name set carrying it at the Kayak pty (acos_*_ms); then a burst: every
//               label at once, each device timed to its name set (acos_burst_max_ms) and to the
//               NQ frame carrying it at the GV client (gv_*_s). The name server sends one name a
//               second in rotation, so a GV client waits up to about one second per device.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::string_literals;

constexpr int PTYS = 4;
const char *const PTY_PATHS[PTYS] = {"/dev/ttyXR8", "/dev/ttyXR7", "/dev/ttyXR6", "/dev/ttyXR5"};

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// The label of source d at version v: eight characters, the long ACOS name whole.
std::string label(int d, int v) {
    char text[16];
    snprintf(text, sizeof text, "N%03d-%03d", d % 1000, v % 1000);
    return text;
}

// Source d's device index from a label, -1 when it is not one.
int device_of(const std::string &name) {
    if (name.size() < 8 || name[0] != 'N' || name[4] != '-')
        return -1;
    return atoi(name.substr(1, 3).c_str());
}

std::string label_record(int d, int v) {
    char source[8];
    snprintf(source, sizeof source, "S%03d", d);
    return "SN"s + "LBL" + '\0' + source + '\0' + "10" + "3" + "A" + label(d, v) + '\0' + '\0' +
           "00" + "00";
}

// The Kayak end of one ACOS pty: frames are SOM 0x02, count N, N bytes, checksum; each is
// answered ACK, and a name set (02 04 kind count input name) also with its name response
// (02 02 kind count input name). seen(input, name) for every name set.
struct Kayak {
    int fd = -1;
    std::string part;
    bool in_frame = false;

    bool open_at(const std::string &root, const char *path) {
        int slave = -1;
        char name[128] = "";
        if (openpty(&fd, &slave, name, nullptr, nullptr) != 0)
            return false;
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(fd, F_SETFL, O_NONBLOCK);
        std::string link = root + path;
        mkdir((root + "/dev").c_str(), 0755);
        unlink(link.c_str());
        return symlink(name, link.c_str()) == 0; // the slave stays open: no hang-ups
    }
    template <class F> void read(F &&seen) {
        unsigned char b[4096];
        ssize_t n = ::read(fd, b, sizeof b);
        for (ssize_t i = 0; i < n; i++) {
            unsigned char c = b[i];
            if (!in_frame) {
                in_frame = c == 0x02;
                part.clear();
                continue;
            }
            part += static_cast<char>(c);
            size_t count = static_cast<unsigned char>(part[0]);
            if (part.size() < count + 2)
                continue;
            in_frame = false;
            std::string body = part.substr(1, count);
            unsigned sum = static_cast<unsigned char>(part[count + 1]);
            for (unsigned char x : body)
                sum += x;
            if ((sum & 0xFF) != 0) {
                write_all("\x15");
                continue;
            }
            std::string reply = "\x06";
            if (body.size() >= 13 && body.compare(0, 2, "\x02\x04"s) == 0) {
                std::string response = "\x02\x02"s + body.substr(2);
                unsigned s = 0;
                for (unsigned char x : response)
                    s += x;
                reply += "\x02"s + static_cast<char>(response.size()) + response +
                         static_cast<char>((0x100 - (s & 0xFF)) & 0xFF);
                seen(static_cast<unsigned char>(body[4]), body.substr(5, 8));
            }
            write_all(reply);
        }
    }
    void write_all(const std::string &bytes) const {
        if (::write(fd, bytes.data(), bytes.size()) < 0)
            perror("kayak pty");
    }
};

// A GV switcher on 9800: frames SOH "N" seq command TAB arguments checksum 0x02; an "NQ"
// frame's third argument is the name. seen(name) per NQ frame.
struct GvClient {
    int fd = -1;
    std::string rx;
    void connect_if_needed() {
        if (fd >= 0)
            return;
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(9800);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd);
            fd = -1;
        }
    }
    template <class F> void read(F &&seen) {
        char b[8192];
        ssize_t n = recv(fd, b, sizeof b, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN)) {
            close(fd);
            fd = -1;
            return;
        }
        if (n > 0)
            rx.append(b, static_cast<size_t>(n));
        for (size_t end; (end = rx.find('\x02')) != std::string::npos;) {
            std::string frame = rx.substr(0, end);
            rx.erase(0, end + 1);
            size_t start = frame.find('\x01');
            if (start == std::string::npos || frame.size() < start + 9 ||
                frame.compare(start + 3, 2, "NQ") != 0)
                continue;
            std::vector<std::string> args;
            std::string fields = frame.substr(start + 6, frame.size() - start - 8);
            for (size_t at = 0, tab; at <= fields.size(); at = tab + 1) {
                tab = fields.find('\t', at);
                if (tab == std::string::npos)
                    tab = fields.size();
                args.push_back(fields.substr(at, tab - at));
            }
            if (args.size() >= 3)
                seen(args[2]);
        }
    }
};

struct NameRoad {
    int count;
    std::vector<Kayak> kayaks = std::vector<Kayak>(PTYS);
    GvClient gv;
    std::vector<std::string> acos_shown, gv_shown;

    explicit NameRoad(int n) : count(n), acos_shown(n), gv_shown(n) {}
    int per_pty() const { return count / PTYS; }
    // One poll of every line for up to ms; on_acos(d, name), on_gv(d, name).
    template <class A, class G> void run(int ms, A &&on_acos, G &&on_gv) {
        gv.connect_if_needed();
        std::vector<pollfd> p;
        for (Kayak &k : kayaks)
            p.push_back({k.fd, POLLIN, 0});
        p.push_back({gv.fd, POLLIN, 0});
        if (poll(p.data(), p.size(), ms) <= 0)
            return;
        for (int k = 0; k < PTYS; k++)
            if (p[static_cast<size_t>(k)].revents & POLLIN)
                kayaks[static_cast<size_t>(k)].read([&](int input, const std::string &name) {
                    int d = k * per_pty() + input - 1;
                    if (d >= 0 && d < count && device_of(name) == d) {
                        acos_shown[static_cast<size_t>(d)] = name;
                        on_acos(d, name);
                    }
                });
        if (gv.fd >= 0 && (p.back().revents & (POLLIN | POLLHUP | POLLERR)))
            gv.read([&](const std::string &name) {
                int d = device_of(name);
                if (d >= 0 && d < count) {
                    gv_shown[static_cast<size_t>(d)] = name;
                    on_gv(d, name);
                }
            });
    }
    std::vector<std::string> records() const {
        std::vector<std::string> r = {"DR10" + std::string(16, '0') + "00" + "100" + "100" + "LBL" +
                                      std::string(2, '\0')};
        for (int d = 0; d < count; d++) {
            r.push_back(label_record(d, 0));
            char source[48], address[32], name[40];
            snprintf(source, sizeof source, "S(LBL::S%03d,2)", d);
            // ACOS: pty d / per_pty, input (its id) d % per_pty + 1, section 2 (the long name).
            char port = static_cast<char>('3' + d / per_pty());
            snprintf(address, sizeof address, "%02d2", d % per_pty() + 1);
            snprintf(name, sizeof name, "ACOS%03d", d);
            r.push_back("SD1"s + port + address + '\0' + "V" + "00" + "10" + name + '\0' + "00");
            r.push_back("SC1"s + port + address + '\0' + source + '\0' + "FFFFFFFF");
            // Name server: id d on 9800.
            snprintf(address, sizeof address, "127.0.0.1:9800,%04d1", d);
            snprintf(name, sizeof name, "7F000001:2648GSW::N%03d", d);
            r.push_back("SD10"s + address + '\0' + "/0010" + name + '\0' + "2C");
            r.push_back("SC10"s + address + '\0' + source + '\0' + "FFFFFFFF");
        }
        return r;
    }
};

void BM_Names(benchmark::State &state) {
    for (auto _ : state) {
        const int count = static_cast<int>(state.range(0));
        NameRoad road(count);
        zeb_test::Unit unit;
        for (int k = 0; k < PTYS; k++)
            if (!road.kayaks[static_cast<size_t>(k)].open_at(unit.root, PTY_PATHS[k])) {
                state.SkipWithError("a Kayak pty could not be linked under the unit's root");
                return;
            }
        unit.start();
        if (!unit.wait_for(zeb_test::EXTPORT_STARTED, 1, zeb_test::UNIT_STATE_MS) ||
            !zeb_test::ConsoleClient().send(road.records())) {
            state.SkipWithError("the records could not be sent");
            return;
        }
        // Start-up: every ACOS device names its source (the GV rotation is not waited for).
        auto started = Clock::now();
        auto named = [&] {
            return static_cast<int>(
                count - std::count(road.acos_shown.begin(), road.acos_shown.end(), std::string()));
        };
        while (named() < count && ms_since(started) < 120000)
            road.run(
                10, [&](int, const std::string &) {}, [&](int, const std::string &) {});
        state.counters["startup_s"] = ms_since(started) / 1000;
        state.counters["acos_unnamed"] = count - named();

        // Single changes, each timed to its name set at the Kayak.
        std::mt19937 random(12345);
        std::vector<int> version(static_cast<size_t>(count), 0);
        std::vector<double> acos_ms;
        int missing = 0;
        for (int c = 0; c < 40; c++) {
            int d = static_cast<int>(random() % static_cast<unsigned>(count));
            std::string want = label(d, ++version[static_cast<size_t>(d)]);
            zeb_test::ConsoleClient console;
            auto sent = Clock::now();
            console.send(label_record(d, version[static_cast<size_t>(d)]));
            bool seen = false;
            while (!seen && ms_since(sent) < 5000)
                road.run(
                    1,
                    [&](int at, const std::string &name) {
                        if (!seen && at == d && name == want) {
                            seen = true;
                            acos_ms.push_back(ms_since(sent));
                        }
                    },
                    [&](int, const std::string &) {});
            missing += !seen;
        }

        // A burst: every label at once, each device timed at the Kayak and at the GV client.
        std::vector<double> burst_acos(static_cast<size_t>(count), -1),
            burst_gv(static_cast<size_t>(count), -1);
        std::vector<std::string> burst;
        for (int d = 0; d < count; d++)
            burst.push_back(label_record(d, ++version[static_cast<size_t>(d)]));
        zeb_test::ConsoleClient console;
        auto sent = Clock::now();
        console.send(burst);
        int left = 2 * count;
        auto want = [&](int d) { return label(d, version[static_cast<size_t>(d)]); };
        while (left > 0 && ms_since(sent) < 1500.0 * count + 30000)
            road.run(
                5,
                [&](int d, const std::string &name) {
                    if (burst_acos[static_cast<size_t>(d)] < 0 && name == want(d)) {
                        burst_acos[static_cast<size_t>(d)] = ms_since(sent);
                        left--;
                    }
                },
                [&](int d, const std::string &name) {
                    if (burst_gv[static_cast<size_t>(d)] < 0 && name == want(d)) {
                        burst_gv[static_cast<size_t>(d)] = ms_since(sent) / 1000;
                        left--;
                    }
                });
        std::vector<double> gv_s, acos_burst;
        for (int d = 0; d < count; d++) {
            if (burst_gv[static_cast<size_t>(d)] >= 0)
                gv_s.push_back(burst_gv[static_cast<size_t>(d)]);
            if (burst_acos[static_cast<size_t>(d)] >= 0)
                acos_burst.push_back(burst_acos[static_cast<size_t>(d)]);
        }
        state.counters["acos_p50_ms"] = percentile(acos_ms, 0.50);
        state.counters["acos_p99_ms"] = percentile(acos_ms, 0.99);
        state.counters["acos_max_ms"] = percentile(acos_ms, 1.0);
        state.counters["acos_missing"] = missing;
        state.counters["acos_burst_max_ms"] = percentile(acos_burst, 1.0);
        state.counters["acos_burst_missing"] = count - static_cast<int>(acos_burst.size());
        state.counters["gv_p50_s"] = percentile(gv_s, 0.50);
        state.counters["gv_p99_s"] = percentile(gv_s, 0.99);
        state.counters["gv_max_s"] = percentile(gv_s, 1.0);
        state.counters["gv_missing"] = count - static_cast<int>(gv_s.size());
        state.counters["fatal"] = static_cast<double>(zeb_test::count(unit.output(), "FATAL"));
    }
}

BENCHMARK(BM_Names)->Arg(16)->Arg(256)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

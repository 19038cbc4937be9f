// Latency of the whole road in the real binary: the unit on a temporary root with 4096 TSL 5.0
// UDP displays on 64 named ports (bench/road_config.py) reading the 1024 outputs of SW-P-08
// routers that this program plays on loopback (one 1024 x 1024 router, or 16 of 64 x 64). Once
// every display shows its output's source, it sends crosspoint changes of random outputs to
// random other sources, one at a time, and measures from the last byte of each change frame
// written to the first UDP packet carrying the new text. Reported: p50, p99 and max in ms, and
// the changes never displayed (within 3 s), which must be 0; of the start-up, when the unit's
// record load ended (by its own log) and when the first display text came. Bounded:
// ZEB_ROAD_CHANGES changes (default 200), 3 s each, after a start-up of at most 240 s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/unit.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr int OUTPUTS = 1024, DISPLAYS = 4096, PORTS = 64, PER_PORT = DISPLAYS / PORTS;
constexpr int STARTUP_MS = 240000, CHANGE_MS = 3000;

int listen_loopback(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (type == SOCK_DGRAM) {
        int size = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        (type == SOCK_STREAM && listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

int port_of(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// DLE STX, the message, count, checksum (0x10 doubled throughout), DLE ETX.
Bytes frame(const Bytes &message) {
    Bytes out = {0x10, 0x02};
    unsigned sum = 0;
    auto add = [&](unsigned char c) {
        out.push_back(c);
        if (c == 0x10)
            out.push_back(0x10);
    };
    for (unsigned char c : message) {
        add(c);
        sum += c;
    }
    add(static_cast<unsigned char>(message.size()));
    sum += static_cast<unsigned>(message.size());
    add(static_cast<unsigned char>(-sum & 0xFF));
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
}

// One played router: its listener, the reader's connection, the receive framer, the sources.
struct Router {
    int listener = -1, client = -1;
    std::vector<int> source;
    bool in_frame = false, dle = false;
    Bytes data;

    void send_bytes(const Bytes &b) const {
        size_t off = 0;
        while (client >= 0 && off < b.size()) {
            ssize_t n = send(client, b.data() + off, b.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            off += static_cast<size_t>(n);
        }
    }
    void tally(int dest) const {
        int src = source[static_cast<size_t>(dest)];
        send_bytes(frame({0x83, 0, 0, static_cast<unsigned char>(dest >> 8),
                          static_cast<unsigned char>(dest), static_cast<unsigned char>(src >> 8),
                          static_cast<unsigned char>(src)}));
    }
    void message(const Bytes &m) const {
        int dest = -1;
        if (m.size() >= 5 && m[0] == 0x81)
            dest = m[3] << 8 | m[4];
        else if (m.size() >= 4 && m[0] == 0x01)
            dest = ((m[2] >> 4) & 7) * 128 + m[3];
        if (dest >= 0 && dest < static_cast<int>(source.size()))
            tally(dest);
    }
    void byte(unsigned char b) {
        if (!dle) {
            if (b == 0x10)
                dle = true;
            else if (in_frame)
                data.push_back(b);
            return;
        }
        dle = false;
        if (b == 0x10 && in_frame) {
            data.push_back(b);
        } else if (b == 0x02) {
            in_frame = true;
            data.clear();
        } else if (b == 0x03 && in_frame) {
            in_frame = false;
            unsigned sum = 0;
            for (unsigned char c : data)
                sum += c;
            bool good =
                data.size() >= 2 && data[data.size() - 2] == data.size() - 2 && (sum & 0xFF) == 0;
            send_bytes({0x10, static_cast<unsigned char>(good ? 0x06 : 0x15)});
            if (good)
                message(Bytes(data.begin(), data.end() - 2));
        } else {
            in_frame = false;
        }
    }
};

struct Road {
    std::vector<Router> routers;
    std::vector<int> udp;           // one per named port
    std::vector<std::string> shown; // each display's last text
    int per = 0;                    // outputs (and inputs) per router

    // The text a display of global output g shows for source s.
    std::string text(int g, int s) const {
        char t[32];
        snprintf(t, sizeof t, "R%02d::S%04d", g / per + 1, s);
        return t;
    }
    // Serves the routers and reads the displays for up to ms; calls seen(display, text) for
    // each display message received.
    template <class F> void run_for(int ms, F seen) {
        std::vector<pollfd> p;
        for (Router &r : routers) {
            p.push_back({r.listener, POLLIN, 0});
            p.push_back({r.client, POLLIN, 0});
        }
        for (int fd : udp)
            p.push_back({fd, POLLIN, 0});
        if (poll(p.data(), p.size(), ms) <= 0)
            return;
        for (size_t i = 0; i < routers.size(); i++) {
            Router &r = routers[i];
            if (p[2 * i].revents & POLLIN) {
                int c = accept4(r.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    if (r.client >= 0)
                        close(r.client);
                    r.client = c;
                    r.in_frame = r.dle = false;
                }
            }
            if (r.client >= 0 && (p[2 * i + 1].revents & (POLLIN | POLLHUP | POLLERR))) {
                unsigned char buf[4096];
                ssize_t n = recv(r.client, buf, sizeof buf, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN)) {
                    close(r.client);
                    r.client = -1;
                }
                for (ssize_t k = 0; k < n; k++)
                    r.byte(buf[k]);
            }
        }
        for (size_t port = 0; port < udp.size(); port++) {
            if (!(p[2 * routers.size() + port].revents & POLLIN))
                continue;
            static unsigned char b[65536];
            for (ssize_t n; (n = recv(udp[port], b, sizeof b, MSG_DONTWAIT)) > 0;) {
                // PBC, VER, FLAGS, SCREEN, then INDEX, CONTROL, LENGTH and text per message.
                size_t end =
                    std::min(static_cast<size_t>(n), static_cast<size_t>(2 + (b[0] | b[1] << 8)));
                for (size_t at = 6; at + 6 <= end;) {
                    int index = b[at] | b[at + 1] << 8;
                    size_t length = static_cast<size_t>(b[at + 4] | b[at + 5] << 8);
                    at += 6;
                    length = std::min(length, end - at);
                    if (index >= 1 && index <= PER_PORT)
                        seen(static_cast<int>(port) * PER_PORT + index - 1,
                             std::string(reinterpret_cast<char *>(b + at), length));
                    at += length;
                }
            }
        }
    }
};

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void BM_Road(benchmark::State &state) {
    const int routers = static_cast<int>(state.range(0));
    const char *env = getenv("ZEB_ROAD_CHANGES");
    const int changes = env ? std::max(1, atoi(env)) : 200;
    for (auto _ : state) {
        Road road;
        road.per = OUTPUTS / routers;
        std::string router_ports, listener_ports;
        for (int r = 0; r < routers; r++) {
            Router x;
            x.listener = listen_loopback(SOCK_STREAM);
            for (int o = 0; o < road.per; o++)
                x.source.push_back(o);
            router_ports += (r ? "," : "") + std::to_string(port_of(x.listener));
            road.routers.push_back(std::move(x));
        }
        for (int p = 0; p < PORTS; p++) {
            road.udp.push_back(listen_loopback(SOCK_DGRAM));
            listener_ports += (p ? "," : "") + std::to_string(port_of(road.udp.back()));
        }
        road.shown.assign(DISPLAYS, "");

        zeb_test::Unit unit;
        std::string command = ZEB_PYTHON " '" ZEB_SOURCE_DIR "/bench/road_config.py' '" +
                              unit.root + "/home/ZEBROOT' " + router_ports + " " + listener_ports;
        if (system(command.c_str()) != 0) {
            state.SkipWithError("road_config.py failed");
            break;
        }
        unit.start();

        // Start-up: every display shows its output's first source, or no more displays came
        // right for 15 s (the others are reported as stuck, with the outputs none of whose
        // displays came right).
        int ready = 0, last_ready = -1;
        std::vector<bool> ok(DISPLAYS, false);
        auto started = Clock::now(), announced = started, progressed = started;
        double first_text_s = 0;
        while (ready < DISPLAYS && Clock::now() - started < std::chrono::milliseconds(STARTUP_MS)) {
            if (ready != last_ready) {
                last_ready = ready;
                progressed = Clock::now();
            } else if (Clock::now() - progressed > std::chrono::seconds(15) && ready > 0) {
                break;
            }
            // The reader learns one polled output at a time; the routers tell it all of them
            // every few seconds, as a router announcing its state would, until it has them.
            if (Clock::now() - announced > std::chrono::seconds(5)) {
                announced = Clock::now();
                fprintf(stderr, "%.0f s: %d displays ready\n",
                        std::chrono::duration<double>(announced - started).count(), ready);
                for (Router &x : road.routers)
                    for (int o = 0; o < road.per; o++)
                        x.tally(o);
            }
            road.run_for(10, [&](int d, const std::string &t) {
                if (first_text_s == 0 && !t.empty())
                    first_text_s = std::chrono::duration<double>(Clock::now() - started).count();
                road.shown[static_cast<size_t>(d)] = t;
                int g = d % OUTPUTS;
                bool now = t == road.text(g, g % road.per);
                if (now != ok[static_cast<size_t>(d)]) {
                    ok[static_cast<size_t>(d)] = now;
                    ready += now ? 1 : -1;
                }
            });
        }
        double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
        if (ready < DISPLAYS) {
            int told = 0;
            for (int d = 0; d < DISPLAYS && told < 4; d++)
                if (!ok[static_cast<size_t>(d)] && ++told)
                    fprintf(stderr, "stuck: display P%02d index %d shows \"%s\"\n", d / PER_PORT,
                            d % PER_PORT + 1, road.shown[static_cast<size_t>(d)].c_str());
        }
        if (ready == 0) {
            state.SkipWithError("no display showed its first text");
            break;
        }
        int outputs_unshown = 0;
        for (int g = 0; g < OUTPUTS; g++) {
            bool any = false;
            for (int d = g; d < DISPLAYS; d += OUTPUTS)
                any = any || ok[static_cast<size_t>(d)];
            outputs_unshown += !any;
        }

        std::mt19937 random(12345);
        std::vector<double> latency_ms;
        int missed = 0;
        for (int c = 0; c < changes; c++) {
            int g = static_cast<int>(random() % OUTPUTS);
            Router &r = road.routers[static_cast<size_t>(g / road.per)];
            int o = g % road.per;
            int old = r.source[static_cast<size_t>(o)];
            int s = static_cast<int>(random() % static_cast<unsigned>(road.per - 1));
            s += s >= old;
            r.source[static_cast<size_t>(o)] = s;
            const std::string want = road.text(g, s);
            r.tally(o);
            auto sent = Clock::now();
            bool shown = false;
            while (!shown && Clock::now() - sent < std::chrono::milliseconds(CHANGE_MS))
                road.run_for(1, [&](int d, const std::string &t) {
                    if (!shown && d % OUTPUTS == g && t == want) {
                        shown = true;
                        latency_ms.push_back(
                            std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
                    }
                });
            missed += !shown;
        }
        state.counters["startup_s"] = startup_s;
        state.counters["changes"] = changes;
        state.counters["p50_ms"] = percentile(latency_ms, 0.50);
        state.counters["p99_ms"] = percentile(latency_ms, 0.99);
        state.counters["max_ms"] = latency_ms.empty() ? 0 : percentile(latency_ms, 1.0);
        state.counters["never_displayed"] = missed;
        state.counters["displays_stuck"] = DISPLAYS - ready;
        state.counters["outputs_unshown"] = outputs_unshown;
        std::string out = unit.output();
        state.counters["fatal"] = static_cast<double>(zeb_test::count(out, "FATAL"));
        // The unit's lines start with its tick in ms since it started.
        size_t done = out.find(zeb_test::LOAD_DONE);
        size_t line = done == std::string::npos ? done : out.rfind('\n', done);
        state.counters["load_s"] =
            done == std::string::npos
                ? 0
                : atof(out.c_str() + (line == std::string::npos ? 0 : line + 1)) / 1000;
        state.counters["first_text_s"] = first_text_s;
        for (Router &x : road.routers) {
            close(x.listener);
            if (x.client >= 0)
                close(x.client);
        }
        for (int fd : road.udp)
            close(fd);
    }
}

BENCHMARK(BM_Road)->Arg(1)->Arg(16)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

// Latency of the switcher readers' road in the real binary: the unit on a temporary root whose
// record files (written here through the record-file tool, tests/cfg/cfgtool.py) hold one
// switcher and one TSL 5.0 UDP display reading an aux bus of it; this program plays the
// switcher ("switcher player": tables built from the protocol's layout) and reads the display.
// The player streams its state every 20 ms; once the display shows the first source, each
// change gives the aux bus a new source in the next set (or frame), and the time is measured
// from the last byte of the set's closing "DC" (of the frame) written to the first UDP packet
// carrying the new text. Reported: p50, p99 and max in ms, and the changes never displayed
// (within 3 s), which must be 0. Bounded: ZEB_SWITCHER_CHANGES changes (default 100), 3 s
// each, after a start-up of at most 60 s.
//   BM_KalypsoIp   row 93: a Kalypso over TCP on loopback, reached through the virtual COM
//                  bridge (scripts/zebsocat.sh, socat); display on "AUX1" (aux bus OP1)
//   BM_Gvg4000     row 4: a Model 4000 on a pty at logical port 3's device path; display on
//                  "AUX5V" (table byte 43)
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
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "e2e/unit.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<unsigned char>;

constexpr int STARTUP_MS = 60000, CHANGE_MS = 3000, PERIOD_MS = 20;

// A loopback socket on a port the kernel picks, listening when it is a stream. Only a stream
// listener may reuse an address (a port a run before left in TIME_WAIT): UDP sockets that all
// ask so may be handed the same free port, and the unit's datagrams for one are read on the
// other.
int loopback_socket(int type) {
    int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    if (type == SOCK_STREAM)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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

std::string hex(const std::string &bytes) {
    std::string out;
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02x", c);
        out += two;
    }
    return out;
}

// The record files of the road: the switcher's "DR" record and the display's "SD" and "SC"
// records (a TSL 5.0 UDP display at index 1 sending to 127.0.0.1:display_port).
bool write_records(const std::string &folder, const std::string &dr, int display_port,
                   const std::string &expression) {
    using namespace std::string_literals;
    std::string address = "127.0.0.1:" + std::to_string(display_port) + ",11";
    std::string sd = "10" + address + "\0/0010P00::D01\0"s + "33";
    std::string sc = "10" + address + "\0"s + expression + "\0FFFFFFFF"s;
    std::string script = folder + "/records.py";
    std::ofstream(script) << "import sys\n"
                          << "sys.path.insert(0, '" ZEB_TEST_SOURCE_DIR "/cfg')\n"
                          << "import cfgtool\n"
                          << "for code, body in (('DR', '" << hex(dr) << "'), ('SD', '" << hex(sd)
                          << "'), ('SC', '" << hex(sc) << "')):\n"
                          << "    cfgtool.write('" << folder
                          << "/' + code + '.CFG', code, [('u', bytes.fromhex(body))])\n";
    std::string command = ZEB_PYTHON " '" + script + "'";
    return system(command.c_str()) == 0;
}

// ---- Kalypso switcher player, over TCP ----

// The 13 status tables, each its command byte twice and its data bytes, then "DC" (0xD2 0xD2).
struct KalypsoPlayer {
    int listener = -1, client = -1;
    std::vector<Bytes> table;
    int source = 1;

    KalypsoPlayer() {
        listener = loopback_socket(SOCK_STREAM);
        for (int i = 0; i < 4; i++)
            table.push_back(Bytes(23));
        for (int i = 0; i < 2; i++)
            table.push_back(Bytes(21));
        table.push_back(Bytes(3));
        for (int i = 0; i < 6; i++)
            table.push_back(Bytes(10));
        table[7][0] = static_cast<unsigned char>(source); // OP0 byte 0: aux bus OP1
    }
    ~KalypsoPlayer() {
        close(listener);
        if (client >= 0)
            close(client);
    }
    KalypsoPlayer(const KalypsoPlayer &) = delete;
    KalypsoPlayer &operator=(const KalypsoPlayer &) = delete;

    std::string dr() const {
        using namespace std::string_literals;
        return "10"s + "7f000001" + "00000000" + "5d" + "010" + "010" + "SWE\0:"s +
               std::to_string(port_of(listener)) + "\0"s;
    }
    std::string expression() const { return "XPT(SWE::AUX1)"; }
    std::string text() const { return "SWE::" + std::to_string(source); }
    void change() { table[7][0] = static_cast<unsigned char>(source = source % 92 + 1); }
    // One set written whole; false when the unit is not connected.
    bool send_state() const {
        static const unsigned char command[13] = {0x81, 0x82, 0x83, 0x84, 0x91, 0x92, 0xA1,
                                                  0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6};
        Bytes s;
        for (size_t t = 0; t < table.size(); t++) {
            s.push_back(command[t]);
            s.push_back(command[t]);
            s.insert(s.end(), table[t].begin(), table[t].end());
        }
        s.push_back(0xD2);
        s.push_back(0xD2);
        size_t off = 0;
        while (client >= 0 && off < s.size()) {
            ssize_t n = send(client, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return client >= 0;
    }
    void add_polls(std::vector<pollfd> &p) const {
        p.push_back({listener, POLLIN, 0});
        p.push_back({client, POLLIN, 0});
    }
    void serve(const pollfd *p) {
        if (p[0].revents & POLLIN) {
            int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
            }
        }
        // The switcher never listens: what comes back is dropped.
        if (client >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[512];
            ssize_t n = recv(client, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN)) {
                close(client);
                client = -1;
            }
        }
    }
};

// ---- Model 4000 switcher player, on a pty ----

// The table's 110 bytes in a frame: the count N (bytes + 1), the bytes, (N + sum) AND 0x7F.
struct Gvg4000Player {
    int master = -1, slave = -1;
    Bytes table = Bytes(110);
    int source = 1;

    explicit Gvg4000Player(const std::string &link) {
        char name[128] = "";
        if (openpty(&master, &slave, name, nullptr, nullptr) != 0)
            return;
        // The slave stays open, raw, so the line never hangs up between the unit's opens.
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        unlink(link.c_str());
        if (symlink(name, link.c_str()) != 0)
            perror("symlink");
        table[43] = static_cast<unsigned char>(source); // AUX5V
    }
    ~Gvg4000Player() {
        close(master);
        close(slave);
    }
    Gvg4000Player(const Gvg4000Player &) = delete;
    Gvg4000Player &operator=(const Gvg4000Player &) = delete;

    std::string dr() const {
        using namespace std::string_literals;
        return "13"s + "00000000" + "00000000" + "04" + "010" + "010" + "G4\0\0"s;
    }
    std::string expression() const { return "XPT(G4::AUX5V)"; }
    std::string text() const { return "G4::" + std::to_string(source); }
    void change() { table[43] = static_cast<unsigned char>(source = source % 64 + 1); }
    // One frame in one write: a frame cut in two would show an idle gap inside it.
    bool send_state() const {
        Bytes f;
        unsigned char count = static_cast<unsigned char>(table.size() + 1), sum = count;
        f.push_back(count);
        for (unsigned char b : table) {
            f.push_back(b);
            sum = static_cast<unsigned char>(sum + b);
        }
        f.push_back(sum & 0x7F);
        return write(master, f.data(), f.size()) == static_cast<ssize_t>(f.size());
    }
    void add_polls(std::vector<pollfd> &p) const { p.push_back({master, POLLIN, 0}); }
    void serve(const pollfd *p) {
        if (p[0].revents & POLLIN) {
            unsigned char buf[512];
            if (read(master, buf, sizeof buf) < 0 && errno != EAGAIN)
                return;
        }
    }
};

// ---- The road ----

double percentile(std::vector<double> v, double q) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Serves the player for up to ms, sending its state every PERIOD_MS; calls seen(text) for
// each message of the display, and returns early once seen answers true.
template <class Player, class Seen>
void run_for(Player &player, int display, int ms, Clock::time_point &next_send, Seen seen) {
    auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < until) {
        if (Clock::now() >= next_send) {
            player.send_state();
            next_send = Clock::now() + std::chrono::milliseconds(PERIOD_MS);
        }
        std::vector<pollfd> p;
        player.add_polls(p);
        p.push_back({display, POLLIN, 0});
        int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::min(until, next_send) - Clock::now())
                                        .count());
        if (poll(p.data(), p.size(), std::max(wait, 0)) <= 0)
            continue;
        player.serve(p.data());
        if (!(p.back().revents & POLLIN))
            continue;
        unsigned char b[2048];
        for (ssize_t n; (n = recv(display, b, sizeof b, MSG_DONTWAIT)) > 0;) {
            // PBC, VER, FLAGS, SCREEN, then INDEX, CONTROL, LENGTH and the text per message.
            size_t end =
                std::min(static_cast<size_t>(n), static_cast<size_t>(2 + (b[0] | b[1] << 8)));
            for (size_t at = 6; at + 6 <= end;) {
                size_t length =
                    std::min(static_cast<size_t>(b[at + 4] | b[at + 5] << 8), end - at - 6);
                if (seen(std::string(reinterpret_cast<char *>(b + at + 6), length)))
                    return;
                at += 6 + length;
            }
        }
    }
}

template <class Player>
void run_road(benchmark::State &state, Player &player, zeb_test::Unit &unit) {
    const char *env = getenv("ZEB_SWITCHER_CHANGES");
    const int changes = env ? std::max(1, atoi(env)) : 100;
    int display = loopback_socket(SOCK_DGRAM);
    if (!write_records(unit.root + "/home/ZEBROOT", player.dr(), port_of(display),
                       player.expression())) {
        state.SkipWithError("the record files could not be written");
        close(display);
        return;
    }
    unit.start();
    auto started = Clock::now(), next_send = started;
    bool ready = false;
    run_for(player, display, STARTUP_MS, next_send,
            [&](const std::string &t) { return ready = t == player.text(); });
    double startup_s = std::chrono::duration<double>(Clock::now() - started).count();
    if (!ready) {
        state.SkipWithError("the display never showed the first source");
        close(display);
        return;
    }
    std::vector<double> latency_ms;
    int missed = 0;
    for (int c = 0; c < changes; c++) {
        player.change();
        // The change goes out in the next set at the switcher's pace (a Model 4000's frame
        // starts only after its idle gap); the one after follows a period later.
        std::this_thread::sleep_until(next_send);
        player.send_state();
        auto sent = Clock::now();
        next_send = sent + std::chrono::milliseconds(PERIOD_MS);
        bool shown = false;
        run_for(player, display, CHANGE_MS, next_send,
                [&](const std::string &t) { return shown = t == player.text(); });
        if (shown)
            latency_ms.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        missed += !shown;
        if (!shown || latency_ms.back() > 200)
            fprintf(stderr, "change %d (%s): %s\n", c, player.text().c_str(),
                    shown ? (std::to_string(latency_ms.back()) + " ms").c_str() : "never shown");
        // A few sets pass unchanged before the next change, as on a switcher at rest.
        run_for(player, display, 3 * PERIOD_MS, next_send,
                [](const std::string &) { return false; });
    }
    state.counters["startup_s"] = startup_s;
    state.counters["changes"] = changes;
    state.counters["p50_ms"] = percentile(latency_ms, 0.50);
    state.counters["p99_ms"] = percentile(latency_ms, 0.99);
    state.counters["max_ms"] = latency_ms.empty() ? 0 : percentile(latency_ms, 1.0);
    state.counters["never_displayed"] = missed;
    state.counters["fatal"] = static_cast<double>(zeb_test::count(unit.output(), "FATAL"));
    close(display);
}

void BM_KalypsoIp(benchmark::State &state) {
    // The bridge script the unit starts for the virtual COM port.
    std::string path =
        std::string(ZEB_SOURCE_DIR) + "/scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    for (auto _ : state) {
        zeb_test::Unit unit;
        KalypsoPlayer player;
        run_road(state, player, unit);
    }
}

void BM_Gvg4000(benchmark::State &state) {
    for (auto _ : state) {
        zeb_test::Unit unit;
        Gvg4000Player player(unit.root + "/dev/ttyXR8");
        run_road(state, player, unit);
    }
}

BENCHMARK(BM_KalypsoIp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Gvg4000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

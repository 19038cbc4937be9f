// A fake BCS Z-command router (BTS BCS-3000/Jupiter, Philips Mars) on a serial line (a pty whose
// slave is linked at the path the test gives), speaking from the protocol's published layout,
// written out here on its own: every message is ASCII ended by CR. "ZA" (link test) is answered
// "ZA"; "ZZ" (announce again) "ZX"; a poll "ZW" and three bus digits "ZY" and then the bus's
// status; a take "ZS", bus and source digits and an optional level digit changes the map (every
// level of the bus without the level digit) and is answered "ZY" and the status. A status is one
// "ZR" line per source on the bus: "ZR", bus (3 digits), source (3 digits), the level digits on
// which that source is routed, CR.
//
//   zeb_fake_bcs pty LINK [LEVEL:BUS=SRC,...]
//
// The first line on standard output is "pty PATH"; each message received is printed as "rx" and
// its bytes in hex followed by "at MS" (milliseconds since the start), each one sent as "tx".
// Lines on standard input: "set LEVEL BUS SRC" changes the map and sends the bus's status
// unasked; "xoff" and "xon" send the flow-control bytes; "refuse" answers polls and takes "ZN"
// from then on, "mute" answers nothing, "answer" answers again; "raw HEX..." writes bytes as
// they are.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<int, int>, int> sources; // (level, bus) -> source
int line_fd = -1;
std::string rx;
enum class Mode { answer, refuse, mute } mode = Mode::answer;
const auto started = std::chrono::steady_clock::now();

void write_all(const std::string &text) {
    if (line_fd < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(line_fd, text.data() + off, text.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

// One "ZR" line per source routed on the bus, its levels in order.
std::string status_of(int bus) {
    std::map<int, std::string> levels; // source -> level digits
    for (const auto &[key, source] : sources)
        if (key.second == bus && key.first >= 0 && key.first <= 9)
            levels[source] += static_cast<char>('0' + key.first);
    std::string out;
    for (const auto &[source, digits] : levels) {
        char head[16];
        snprintf(head, sizeof head, "ZR%03d%03d", bus % 1000, source % 1000);
        out += head + digits + "\r";
    }
    return out;
}

bool digits(const std::string &m, size_t at, size_t n) {
    if (m.size() < at + n)
        return false;
    for (size_t i = at; i < at + n; i++)
        if (m[i] < '0' || m[i] > '9')
            return false;
    return true;
}

void message(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    printf("at %lld\n",
           static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - started)
                                      .count()));
    fflush(stdout);
    if (mode == Mode::mute)
        return;
    if (m == "ZA\r") {
        write_all("ZA\r");
    } else if (m == "ZZ\r") {
        write_all("ZX\r");
    } else if (m.rfind("ZW", 0) == 0 && m.size() == 6 && digits(m, 2, 3)) {
        if (mode == Mode::refuse)
            return write_all("ZN\r");
        write_all("ZY\r" + status_of(atoi(m.substr(2, 3).c_str())));
    } else if (m.rfind("ZS", 0) == 0 && (m.size() == 9 || m.size() == 10) && digits(m, 2, 6)) {
        if (mode == Mode::refuse)
            return write_all("ZN\r");
        int bus = atoi(m.substr(2, 3).c_str()), source = atoi(m.substr(5, 3).c_str());
        if (m.size() == 10 && digits(m, 8, 1)) {
            sources[{m[8] - '0', bus}] = source;
        } else {
            for (auto &[key, s] : sources)
                if (key.second == bus)
                    s = source;
        }
        write_all("ZY\r" + status_of(bus));
    }
}

void received(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        rx += static_cast<char>(bytes[i]);
        if (bytes[i] == '\r') {
            message(rx);
            rx.clear();
        }
    }
}

void command(const std::string &line) {
    int level = 0, bus = 0, source = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &bus, &source) == 3) {
        sources[{level, bus}] = source;
        write_all(status_of(bus));
    } else if (line == "xoff") {
        write_all("\x13");
    } else if (line == "xon") {
        write_all("\x11");
    } else if (line == "refuse") {
        mode = Mode::refuse;
    } else if (line == "mute") {
        mode = Mode::mute;
    } else if (line == "answer") {
        mode = Mode::answer;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    int more = zeb_peer::line_args(argc, argv, "[LEVEL:BUS=SRC,...]");
    if (more < 0)
        return 2;
    if (argc > more)
        zeb_peer::parse_crosspoints(argv[more], sources);
    return zeb_peer::serve_line(
        argc, argv, line_fd, received, [] { rx.clear(); }, command);
}

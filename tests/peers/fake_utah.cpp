// A fake Utah Scientific router (AVS-2, SC-1/SC-2, AVS-1, RCP-1) for tests on a serial line (a
// pty whose slave is linked at the path the test gives), speaking from the protocol's published
// layout, written out here on its own: commands are escape-letter pairs and text ended by CR
// (the refresh enable ESC A ESC B has none); a status request ends with the bus's three digits
// and is answered with one status line per level of the map, STX, two level characters (0x40
// plus the level's bit among levels 1-4, then among 5-8), the input's and the bus's three
// digits and CR; a take SOH, the level characters, input and bus changes the map and is
// reported with a status line.
//
//   zeb_fake_utah pty LINK [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "pty PATH"; commands received and lines sent are printed
// as "rx" and "tx" with their bytes in hex. Lines on standard input: "set LEVEL DEST SRC" changes
// the map and sends its status line; "xoff" and "xon" send the flow-control bytes; "raw HEX..."
// writes bytes as they are.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<int, int>, int> sources; // (level, destination) -> source
std::map<int, std::string> names;           // source -> name
int line_fd = -1;                           // the pty master, or the TCP client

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

int source_of(int level, int dest) {
    auto at = sources.find({level, dest});
    return at == sources.end() ? 0 : at->second;
}
std::string rx;

void status_line(int level, int bus) {
    int bit = 1 << (level - 1);
    char text[16];
    snprintf(text, sizeof text, "\x02%c%c%03d%03d\r", 0x40 | (bit & 15), 0x40 | (bit >> 4),
             source_of(level, bus) % 1000, bus % 1000);
    write_all(text);
}

void message(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    // Escape-letter pairs lead the command.
    size_t at = 0;
    while (at + 1 < m.size() && m[at] == 0x1B && m[at + 1] != 'L')
        at += 2;
    std::string c = m.substr(at);
    if (c.size() >= 9 && c[0] == 0x01 && (c[1] != 0x40 || c[2] != 0x40)) {
        int mask = (c[1] - 0x40) | (c[2] - 0x40) << 4;
        int in = atoi(c.substr(3, 3).c_str()), bus = atoi(c.substr(6, 3).c_str());
        for (int l = 1; l <= 8; l++)
            if (mask & (1 << (l - 1))) {
                sources[{l, bus}] = in;
                status_line(l, bus);
            }
    } else if (c.size() >= 4) {
        int bus = atoi(c.substr(c.size() - 4, 3).c_str());
        for (auto &[key, src] : sources)
            if (key.second == bus && key.first >= 1 && key.first <= 8)
                status_line(key.first, bus);
    }
}

void received_restart() {
    rx.clear();
}

void received(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        rx += static_cast<char>(bytes[i]);
        if (bytes[i] == '\r') {
            message(rx);
            rx.clear();
        } else if (rx.size() == 4 && rx == "\x1b\x41\x1b\x42" && i + 1 == n) {
            // The refresh enable alone.
            message(rx);
            rx.clear();
        }
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        status_line(level, dest);
    } else if (line == "xoff") {
        write_all("\x13");
    } else if (line == "xon") {
        write_all("\x11");
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    int more = zeb_peer::line_args(argc, argv, "[LEVEL:DEST=SRC,...]");
    if (more < 0)
        return 2;
    if (argc > more)
        zeb_peer::parse_crosspoints(argv[more], sources);
    return zeb_peer::serve_line(argc, argv, line_fd, received, received_restart, command);
}

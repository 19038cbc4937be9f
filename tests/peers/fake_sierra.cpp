// A fake Sierra Ponderosa router for tests on a serial line (a pty whose slave is linked at the
// path the test gives), speaking from the protocol's published layout, written out here on its
// own: frames are "**", a blank, the text, a blank and "!!", without checksum or line end.
// "O<out>" is answered "** V<out>,<in level 1>,<in level 2> !!"; a take "X<out>,<in>,<level>"
// changes the map and is answered "** X<out>,<in>,<level> !!"; "U4" is not answered.
//
//   zeb_fake_sierra pty LINK [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "pty PATH"; frames received and sent are printed as "rx"
// and "tx" with their bytes in hex. Lines on standard input: "set LEVEL DEST SRC" changes the map
// and reports it as an "X" reply; "raw HEX..." writes bytes as they are.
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

void message(const std::string &text) {
    size_t at = text.find_first_not_of("* ");
    if (at == std::string::npos)
        return;
    std::string m = text.substr(at);
    int out = 0, in = 0, level = 0;
    if (m[0] == 'O' && sscanf(m.c_str() + 1, "%d", &out) == 1) {
        write_all("** V" + std::to_string(out) + "," + std::to_string(source_of(1, out)) + "," +
                  std::to_string(source_of(2, out)) + " !!");
    } else if (m[0] == 'X' && sscanf(m.c_str() + 1, "%d,%d,%d", &out, &in, &level) == 3) {
        sources[{level, out}] = in;
        write_all("** X" + std::to_string(out) + "," + std::to_string(in) + "," +
                  std::to_string(level) + " !!");
    }
}

void received_restart() {
    rx.clear();
}

void received(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        rx += static_cast<char>(bytes[i]);
        if (rx.size() >= 2 && rx.compare(rx.size() - 2, 2, "!!") == 0) {
            zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(rx.data()),
                                  rx.size());
            message(rx.substr(0, rx.size() - 2));
            rx.clear();
        }
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        write_all("** X" + std::to_string(dest) + "," + std::to_string(src) + "," +
                  std::to_string(level) + " !!");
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

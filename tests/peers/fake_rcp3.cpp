// A fake Utah Scientific RCP-3 router for tests on a TCP listener of a loopback address,
// speaking from the protocol's published layout, written out here on its own: a message is a
// six-byte header (interface code, type, byte sum of the data, 0, data length high and low) and
// the data, numbers big-endian. A status query (12 16: destination, count) is answered with a
// status block (12 17: first destination, count, 32 sources per destination); a take (12 00:
// source, destination, level mask) changes the map and is acknowledged (12 01) and notified
// (12 5F: source, destination, mask); a heartbeat (04 00) is answered 04 01 with 0, 2; a name
// request (80 0D) with a name message (80 0E: kind 0, source, name) per named source.
//
//   zeb_fake_rcp3 tcp ADDRESS PORT [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "port N"; messages received and sent are printed as "rx"
// and "tx" with their bytes in hex. Lines on standard input: "set LEVEL DEST SRC" changes the map
// and sends its notification; "name SRC TEXT" names a source and sends the name; "raw HEX..."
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

void send_message(int ifc, int type, const std::vector<int> &data) {
    unsigned sum = 0;
    for (int b : data)
        sum += static_cast<unsigned>(b);
    std::string m = {static_cast<char>(ifc),
                     static_cast<char>(type),
                     static_cast<char>(sum & 0xFF),
                     0,
                     static_cast<char>(data.size() >> 8),
                     static_cast<char>(data.size() & 0xFF)};
    for (int b : data)
        m += static_cast<char>(b & 0xFF);
    write_all(m);
}

void notify(int src, int dest, unsigned mask) {
    send_message(0x12, 0x5F,
                 {src >> 8, src, dest >> 8, dest, static_cast<int>(mask >> 24),
                  static_cast<int>(mask >> 16), static_cast<int>(mask >> 8),
                  static_cast<int>(mask)});
}

void send_name(int src, const std::string &name) {
    std::vector<int> data = {0, 0, src >> 8, src};
    for (size_t i = 0; i < 8; i++)
        data.push_back(i < name.size() ? static_cast<unsigned char>(name[i]) : ' ');
    send_message(0x80, 0x0E, data);
}

int be16(const std::string &d, size_t at) {
    return static_cast<unsigned char>(d[at]) << 8 | static_cast<unsigned char>(d[at + 1]);
}

void message(int ifc, int type, const std::string &d) {
    if (ifc == 0x12 && type == 0x16 && d.size() >= 4) {
        int first = be16(d, 0), count = be16(d, 2);
        std::vector<int> data = {first >> 8, first, count >> 8, count};
        for (int dest = first; dest < first + count; dest++)
            for (int l = 1; l <= 32; l++) {
                int src = source_of(l, dest);
                data.push_back(src >> 8);
                data.push_back(src);
            }
        send_message(0x12, 0x17, data);
    } else if (ifc == 0x12 && type == 0x00 && d.size() >= 8) {
        int src = be16(d, 0), dest = be16(d, 2);
        unsigned mask = static_cast<unsigned>(be16(d, 4)) << 16 | static_cast<unsigned>(be16(d, 6));
        for (int l = 1; l <= 32; l++)
            if (mask & (1u << (l - 1)))
                sources[{l, dest}] = src;
        send_message(0x12, 0x01, {0});
        notify(src, dest, mask);
    } else if (ifc == 0x04 && type == 0x00) {
        send_message(0x04, 0x01, {0, 0, 0, 2});
    } else if (ifc == 0x80 && type == 0x0D) {
        for (auto &[src, name] : names)
            send_name(src, name);
    }
}

void received_restart() {
    rx.clear();
}

void received(const unsigned char *bytes, size_t n) {
    rx.append(reinterpret_cast<const char *>(bytes), n);
    while (rx.size() >= 6) {
        size_t length = static_cast<size_t>(be16(rx, 4));
        if (rx.size() < 6 + length)
            break;
        zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(rx.data()), 6 + length);
        message(static_cast<unsigned char>(rx[0]), static_cast<unsigned char>(rx[1]),
                rx.substr(6, length));
        rx.erase(0, 6 + length);
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0, n = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        notify(src, dest, 1u << (level - 1));
    } else if (sscanf(line.c_str(), "name %d %n", &src, &n) == 1 && n > 0) {
        names[src] = line.substr(static_cast<size_t>(n));
        send_name(src, names[src]);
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

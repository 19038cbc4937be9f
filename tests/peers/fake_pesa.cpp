// A fake PESA Lynx/3500 router for tests on a serial line (a pty whose slave is linked at the
// path the test gives, the unit's device path for a logical port under its ZEB_ROOT), speaking
// from the protocol's published layout, written out here on its own: every frame is its text,
// two checksum characters (0x30 plus the high and the low four bits of the text's byte sum) and
// CR LF. "Y<out>" is answered with a status reply (the output, one skipped character per two
// levels, one input per level); "UD1" with a change reply "*D*" and a group "(out,X,in,A,...)"
// per output changed since the last one, or "*D*N" when none; "URD" with "*D*N"; a take
// "H<out><in per level, 255 for none>" changes the map and is answered "G". Numbers from 1000
// are a letter and two digits (A05 is 1005).
//
//   zeb_fake_pesa pty LINK [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "pty PATH". Every frame received is printed as "rx" and
// its bytes in hex, every frame sent as "tx". Lines on standard input: "set LEVEL DEST SRC"
// changes the map (reported in the next change reply), "levels N" sets the level count (2),
// "takereply C" the take reply (G, E, N or L), "raw HEX..." writes bytes as they are.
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
int levels = 2;
char take_reply = 'G';
std::string rx;
std::vector<int> changed;

std::string framed(const std::string &text) {
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    sum &= 0xFF;
    return text + static_cast<char>(0x30 + (sum >> 4)) + static_cast<char>(0x30 + (sum & 15)) +
           "\r\n";
}

std::string wire(int n) {
    char text[16];
    if (n < 1000)
        snprintf(text, sizeof text, "%03d", n);
    else
        snprintf(text, sizeof text, "%c%02d", 'A' + (n - 1000) / 100, n % 100);
    return text;
}

int unwire(const std::string &c) {
    if (c.size() < 3)
        return -1;
    if (isdigit(static_cast<unsigned char>(c[0])))
        return atoi(c.substr(0, 3).c_str());
    return (c[0] - 'A' + 10) * 100 + atoi(c.substr(1, 2).c_str());
}

void change_reply() {
    if (changed.empty()) {
        write_all(framed("*D*N"));
        return;
    }
    std::string text = "*D*";
    for (int dest : changed) {
        text += "(" + std::to_string(dest) + ",X";
        for (int l = 1; l <= levels; l++)
            text += "," + std::to_string(source_of(l, dest)) + ",A";
        text += ")";
    }
    changed.clear();
    write_all(framed(text));
}

void message(const std::string &m) {
    if (m == "UD1") {
        change_reply();
    } else if (m == "URD") {
        write_all(framed("*D*N"));
    } else if (m[0] == 'Y') {
        int dest = unwire(m.substr(1));
        std::string text = wire(dest) + std::string(static_cast<size_t>((levels + 1) / 2), 'X');
        for (int l = 1; l <= levels; l++)
            text += wire(source_of(l, dest));
        write_all(framed(text));
    } else if (m[0] == 'H' && m.size() >= 7) {
        int dest = unwire(m.substr(1));
        for (int l = 1; 4 + 3 * l <= static_cast<int>(m.size()); l++) {
            std::string in = m.substr(static_cast<size_t>(1 + 3 * l), 3);
            if (in != "255")
                sources[{l, dest}] = unwire(in);
        }
        changed.push_back(dest);
        write_all(std::string(1, take_reply));
    }
}

void received_restart() {
    rx.clear();
}

void received(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        rx += static_cast<char>(bytes[i]);
        if (bytes[i] != '\n')
            continue;
        zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(rx.data()), rx.size());
        // The text is what stands before its two checksum characters and CR LF.
        if (rx.size() > 4)
            message(rx.substr(0, rx.size() - 4));
        rx.clear();
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    char c = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        changed.push_back(dest);
    } else if (sscanf(line.c_str(), "levels %d", &level) == 1) {
        levels = level;
    } else if (sscanf(line.c_str(), "takereply %c", &c) == 1) {
        take_reply = c;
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

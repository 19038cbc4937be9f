// A fake Pro-Bel serial router for tests, on a serial line (a pty whose slave is linked at a path
// the test gives, the unit's device path for a logical port under its ZEB_ROOT). It speaks one
// of the two dialects, written out here from the protocol's published byte layout on its own:
//
//   GRP: DLE STX, the message (a 0x10 doubled), the byte count and the checksum (the message
//        bytes, count and checksum sum to 0 modulo 256, each doubled when 0x10), DLE ETX; every
//        good frame it receives is answered DLE ACK, a bad one DLE NAK.
//   GSP: 0xFF, the message, then a checksum that makes the low 7 bits of the sum 0; no answers.
//
// Messages: 01 interrogate (GRP: matrix/level, multiplier, destination; GSP without the
// matrix/level byte) is answered by 03 tally of the source on that destination; 02 connect
// (with the source) changes the map and is answered by 04 connected. The multiplier carries
// destination / 128 in bits 6-4 and source / 128 in bits 2-0. It keeps a map of (matrix/level,
// destination) -> source, zero-based as on the wire.
//
//   zeb_fake_probel grp|gsp LINK [ML:DEST=SRC,...]
//
// The first line on standard output is "pty PATH" (the slave). Every frame received is printed
// as "rx" and its message bytes in hex, every frame sent as "tx" and its message bytes. Lines
// on standard input: "set ML DEST SRC" (decimal) changes the map and reports the change as a
// tally; "raw HEX..." writes the bytes as they are.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

bool grp = true;
std::map<std::pair<int, int>, int> sources;
int line_fd = -1;

void write_raw(const std::vector<unsigned char> &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void send_message(const std::vector<unsigned char> &m) {
    zeb_peer::print_bytes("tx", m.data(), m.size());
    std::vector<unsigned char> out;
    unsigned sum = 0;
    if (grp) {
        out = {0x10, 0x02};
        auto put = [&](unsigned char b) {
            out.push_back(b);
            if (b == 0x10)
                out.push_back(0x10);
        };
        for (unsigned char b : m) {
            put(b);
            sum += b;
        }
        unsigned char count = static_cast<unsigned char>(m.size());
        sum += count;
        put(count);
        put(static_cast<unsigned char>(-sum & 0xFF));
        out.push_back(0x10);
        out.push_back(0x03);
    } else {
        out.push_back(0xFF);
        for (unsigned char b : m) {
            out.push_back(b);
            sum += b;
        }
        out.push_back(static_cast<unsigned char>(-sum & 0x7F));
    }
    write_raw(out);
}

void report(unsigned char command, int ml, int dest) {
    auto at = sources.find({ml, dest});
    int src = at == sources.end() ? 0 : at->second;
    std::vector<unsigned char> m{command};
    if (grp)
        m.push_back(static_cast<unsigned char>(ml));
    m.push_back(static_cast<unsigned char>(((dest / 128) << 4) | (src / 128)));
    m.push_back(static_cast<unsigned char>(dest % 128));
    m.push_back(static_cast<unsigned char>(src % 128));
    send_message(m);
}

// One message received whole: the command and its bytes.
void message(const std::vector<unsigned char> &m) {
    zeb_peer::print_bytes("rx", m.data(), m.size());
    size_t base = grp ? 2 : 1;
    if (m.empty() || m.size() < base + 1)
        return;
    int ml = grp ? m[1] : 0;
    int dest = m[base + 1] + 128 * ((m[base] >> 4) & 7);
    if (m[0] == 0x01) {
        report(0x03, ml, dest);
    } else if (m[0] == 0x02 && m.size() >= base + 3) {
        sources[{ml, dest}] = m[base + 2] + 128 * (m[base] & 7);
        report(0x04, ml, dest);
    }
}

// The receivers: bytes in, whole messages out.
std::vector<unsigned char> frame;
bool in_frame = false, after_dle = false;
size_t gsp_left = 0;

void grp_byte(unsigned char b) {
    if (after_dle) {
        after_dle = false;
        if (b == 0x02) {
            frame.clear();
            in_frame = true;
        } else if (b == 0x10 && in_frame) {
            frame.push_back(b);
        } else if (b == 0x03 && in_frame) {
            in_frame = false;
            unsigned sum = 0;
            for (unsigned char c : frame)
                sum += c;
            bool good = frame.size() >= 3 && frame[frame.size() - 2] == frame.size() - 2 &&
                        (sum & 0xFF) == 0;
            write_raw({0x10, static_cast<unsigned char>(good ? 0x06 : 0x15)});
            if (good)
                message(std::vector<unsigned char>(frame.begin(), frame.end() - 2));
        } else {
            in_frame = false; // ACK, NAK or a misplaced sequence
        }
        return;
    }
    if (b == 0x10)
        after_dle = true;
    else if (in_frame)
        frame.push_back(b);
}

void gsp_byte(unsigned char b) {
    static const size_t lengths[5] = {0, 2, 3, 3, 3};
    if (!in_frame) {
        if (b == 0xFF) {
            in_frame = true;
            frame.clear();
        }
        return;
    }
    if (frame.empty()) {
        if (b < 1 || b > 4) {
            in_frame = false;
            return;
        }
        frame.push_back(b);
        gsp_left = lengths[b];
        return;
    }
    if (gsp_left > 0) {
        frame.push_back(b);
        gsp_left--;
        return;
    }
    in_frame = false;
    unsigned sum = b;
    for (unsigned char c : frame)
        sum += c;
    if ((sum & 0x7F) == 0)
        message(frame);
}

void command(const std::string &line) {
    int ml = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &ml, &dest, &src) == 3) {
        sources[{ml, dest}] = src;
        report(0x03, ml, dest);
    } else if (line.compare(0, 4, "raw ") == 0) {
        write_raw(zeb_peer::parse_hex(line.c_str() + 4));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "grp") != 0 && strcmp(argv[1], "gsp") != 0)) {
        fprintf(stderr, "usage: %s grp|gsp LINK [ML:DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    grp = strcmp(argv[1], "grp") == 0;
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            int ml = 0, d = 0, s = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &ml, &d, &s, &n) != 3)
                break;
            sources[{ml, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int slave = -1;
    char name[128] = "";
    if (openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
        perror("openpty");
        return 1;
    }
    // The slave stays open here, raw, so the line never hangs up between the unit's opens.
    termios t = {};
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    std::string path = argv[2];
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    unlink(argv[2]);
    if (symlink(name, argv[2]) != 0) {
        perror("symlink");
        return 1;
    }
    printf("pty %s\n", name);
    fflush(stdout);
    std::string line;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            for (ssize_t i = 0; i < n; i++)
                grp ? grp_byte(buf[i]) : gsp_byte(buf[i]);
        }
    }
}

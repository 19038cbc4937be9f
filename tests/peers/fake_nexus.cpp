// A fake Stage Tec Nexus router for tests, on a serial line (a pty whose slave is linked at a
// path the test gives, the unit's device path for a logical port under its ZEB_ROOT). Its
// frames, written out here from the router's byte layout on its own:
//
//   command (2 bytes, high first), source address, destination address, data (16- and 32-bit
//   values high byte first), CRC-16/CCITT-FALSE over all of those (high first), then 0xFF; every
//   byte before the 0xFF escaped: 0xFF as FE 01, 0xFE as FE 00. Every intact frame is answered
//   FE FE (ACK), a damaged one FE FD (NAK); the answers are not escaped and end with no 0xFF.
//
//   0x0004 node list, router to reader: configuration word, available-node bitmap, 4 more bytes
//   0x0028 crosspoints: entries of input number, output number (16-bit each), either way
//   0x0032 crosspoint request, reader to router: no data, the destination byte names the node
//
// It is node address 2 and sends its node list to address 1 at start and every PERIOD ms. It
// keeps a map of output -> input, each output on a node (1 unless given); a request for a node
// is answered with that node's crosspoints, a take (0x0028 from the reader) changes the map and
// is reported back.
//
//   zeb_fake_nexus LINK [NODE:OUT=IN,...] [PERIOD]
//
// The first line on standard output is "pty PATH" (the slave). Every frame received is printed
// as "rx" and its bytes unescaped without the CRC, every frame sent as "tx"; answers as "rx ack",
// "rx nak", "tx nak". Lines on standard input: "set OUT IN" changes the map and reports the
// crosspoint; "raw HEX..." writes the bytes as they are; "nodes HEX8" sends a node list with that
// available bitmap.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

struct Crosspoint {
    int node = 1;
    int input = 0;
};
std::map<int, Crosspoint> map; // output -> its node and input
int line_fd = -1;
uint32_t available = 0x2;

void write_raw(const std::vector<unsigned char> &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

uint16_t crc16(const std::vector<unsigned char> &bytes) {
    uint16_t crc = 0xFFFF;
    for (unsigned char b : bytes) {
        crc ^= static_cast<uint16_t>(b << 8);
        for (int i = 0; i < 8; i++)
            crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

void send_frame(uint16_t command, const std::vector<unsigned char> &data) {
    std::vector<unsigned char> f{static_cast<unsigned char>(command >> 8),
                                 static_cast<unsigned char>(command), 0x02, 0x01};
    f.insert(f.end(), data.begin(), data.end());
    zeb_peer::print_bytes("tx", f.data(), f.size());
    uint16_t crc = crc16(f);
    f.push_back(static_cast<unsigned char>(crc >> 8));
    f.push_back(static_cast<unsigned char>(crc));
    std::vector<unsigned char> wire;
    for (unsigned char b : f) {
        if (b == 0xFF || b == 0xFE) {
            wire.push_back(0xFE);
            wire.push_back(b == 0xFF ? 0x01 : 0x00);
        } else {
            wire.push_back(b);
        }
    }
    wire.push_back(0xFF);
    write_raw(wire);
}

void put16(std::vector<unsigned char> &d, int v) {
    d.push_back(static_cast<unsigned char>(v >> 8));
    d.push_back(static_cast<unsigned char>(v));
}

void node_list() {
    std::vector<unsigned char> d{0, 0, 0, 0};
    for (int shift = 24; shift >= 0; shift -= 8)
        d.push_back(static_cast<unsigned char>(available >> shift));
    d.insert(d.end(), {0, 0, 0, 0});
    send_frame(0x0004, d);
}

void report(const std::vector<int> &outputs) {
    std::vector<unsigned char> d;
    for (int out : outputs) {
        put16(d, map[out].input);
        put16(d, out);
        if (d.size() >= 60) {
            send_frame(0x0028, d);
            d.clear();
        }
    }
    if (!d.empty())
        send_frame(0x0028, d);
}

// One frame received intact: its bytes without the CRC.
void frame(const std::vector<unsigned char> &f) {
    zeb_peer::print_bytes("rx", f.data(), f.size());
    if (f.size() < 4)
        return;
    int command = f[0] << 8 | f[1];
    if (command == 0x0032) {
        std::vector<int> outputs;
        for (const auto &[out, x] : map)
            if (x.node == f[3])
                outputs.push_back(out);
        report(outputs);
    } else if (command == 0x0028) {
        std::vector<int> outputs;
        for (size_t at = 4; at + 4 <= f.size(); at += 4) {
            int out = f[at + 2] << 8 | f[at + 3];
            map[out].input = f[at] << 8 | f[at + 1];
            outputs.push_back(out);
        }
        report(outputs);
    }
}

// The receiver: escapes undone, a frame to each 0xFF, the answers recognised.
std::vector<unsigned char> pending;
bool escape = false;

void line_byte(unsigned char b) {
    if (escape) {
        escape = false;
        if (b == 0xFE || b == 0xFD) {
            printf("rx %s\n", b == 0xFE ? "ack" : "nak");
            fflush(stdout);
            pending.clear();
        } else if (b == 0x01 || b == 0x00) {
            pending.push_back(b == 0x01 ? 0xFF : 0xFE);
        } else {
            pending.clear();
            printf("tx nak\n");
            fflush(stdout);
            write_raw({0xFE, 0xFD});
        }
        return;
    }
    if (b == 0xFE) {
        escape = true;
        return;
    }
    if (b != 0xFF) {
        pending.push_back(b);
        return;
    }
    bool good = pending.size() >= 6 &&
                crc16(std::vector<unsigned char>(pending.begin(), pending.end() - 2)) ==
                    (pending[pending.size() - 2] << 8 | pending.back());
    if (!good) {
        printf("tx nak\n");
        fflush(stdout);
    }
    write_raw({0xFE, static_cast<unsigned char>(good ? 0xFE : 0xFD)});
    if (good)
        frame(std::vector<unsigned char>(pending.begin(), pending.end() - 2));
    pending.clear();
}

void command(const std::string &line) {
    int out = 0, in = 0;
    unsigned bitmap = 0;
    if (sscanf(line.c_str(), "set %d %d", &out, &in) == 2) {
        map[out].input = in;
        report({out});
    } else if (line.compare(0, 4, "raw ") == 0) {
        write_raw(zeb_peer::parse_hex(line.c_str() + 4));
    } else if (sscanf(line.c_str(), "nodes %x", &bitmap) == 1) {
        available = bitmap;
        node_list();
    }
}

long now_ms() {
    timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LINK [NODE:OUT=IN,...] [PERIOD]\n", argv[0]);
        return 2;
    }
    if (argc > 2)
        for (const char *p = argv[2]; *p;) {
            int node = 0, out = 0, in = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &node, &out, &in, &n) != 3 || node < 0 || node > 31)
                break;
            map[out] = {node, in};
            available |= 1u << node;
            p += n;
            if (*p == ',')
                p++;
        }
    long period = argc > 3 ? atol(argv[3]) : 3000;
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
    std::string path = argv[1];
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    unlink(argv[1]);
    if (symlink(name, argv[1]) != 0) {
        perror("symlink");
        return 1;
    }
    printf("pty %s\n", name);
    fflush(stdout);
    std::string line;
    long next_list = now_ms();
    for (;;) {
        long wait = next_list - now_ms();
        if (wait <= 0) {
            node_list();
            next_list = now_ms() + period;
            wait = period;
        }
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, static_cast<int>(wait)) < 0)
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
                line_byte(buf[i]);
        }
    }
}

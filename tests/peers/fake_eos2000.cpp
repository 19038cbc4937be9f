// A fake Talia EOS-2000 router controller for tests, on a serial line (a pty whose slave is
// linked at the path the test gives). Frames are "EOS" dst src ctl fnc flg len(2) data and a
// CRC-16/MODBUS low byte first, written out here from the protocol's layout. Its tables:
// mnemonics NONE, VTR, CAM# and BLACK; 64 virtual inputs labelled {CAM#, v} (named "CAM v+1");
// virtual output v labelled {VTR, v} (matched by outputs named "VTR v+1"); the crosspoints of
// its map on level 1 (255 elsewhere). A mnemonic request (8) is answered with function 9, a
// label request (12) with 13, a crosspoint request (116) with 117, a destination request (0)
// with that destination's report (1).
//
//   zeb_fake_eos2000 pty LINK [VOUT:VIN,...]
//
// The first line on standard output is "pty PATH". Each frame received is printed as "rx" and
// its bytes in hex, each frame sent as "tx". Lines on standard input: "set VOUT VIN" changes the
// map and pushes the destination's report; "raw HEX..." writes the bytes as they are.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

constexpr unsigned NUM_VINPUT = 64;
std::vector<unsigned> crosspoint(255, 255); // level 1, by virtual output
int line_fd = -1;

using Bytes = std::string;

uint16_t crc16(const Bytes &b) {
    uint16_t crc = 0xFFFF;
    for (unsigned char c : b) {
        crc ^= c;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

Bytes be16(unsigned v) {
    return Bytes{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
}

Bytes frame(unsigned fnc, const Bytes &data) {
    Bytes f = "EOS";
    f += '\x01'; // to station 1
    f += '\x01'; // from controller 1
    f += '\x01';
    f += static_cast<char>(fnc);
    f += '\0';
    f += be16(static_cast<unsigned>(data.size()));
    f += data;
    uint16_t crc = crc16(f);
    f += static_cast<char>(crc & 0xFF);
    f += static_cast<char>(crc >> 8);
    return f;
}

void send(const Bytes &bytes) {
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(bytes.data()),
                          bytes.size());
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EAGAIN) {
            usleep(1000);
            continue;
        }
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

Bytes mnemonic_area() {
    Bytes a = be16(4);
    const char *names[] = {"NONE    ", "VTR     ", "CAM#    ", "BLACK   "};
    for (unsigned m = 0; m < 200; m++)
        a += m < 4 ? Bytes(names[m], 8) : Bytes(8, ' ');
    return a;
}

Bytes label_area() {
    Bytes a = be16(NUM_VINPUT) + be16(255);
    for (unsigned v = 0; v <= NUM_VINPUT; v++)
        a += be16(2) + static_cast<char>(v) + '\0';
    for (unsigned v = 0; v < 255; v++)
        a += be16(1) + static_cast<char>(v) + '\0';
    return a;
}

Bytes vinputs(unsigned dest) {
    Bytes d = be16(crosspoint[dest]);
    for (int l = 1; l < 8; l++)
        d += be16(255);
    return d;
}

Bytes crosspoint_area() {
    Bytes a;
    for (unsigned d = 0; d < 255; d++)
        a += be16(d) + be16(0) + vinputs(d) + '\0' + '\0';
    return a;
}

Bytes report(unsigned dest) {
    return frame(1, be16(8) + be16(dest) + be16(0) + vinputs(dest));
}

void received(const Bytes &f) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(f.data()), f.size());
    switch (static_cast<unsigned char>(f[6])) {
    case 8:
        send(frame(9, mnemonic_area()));
        break;
    case 12:
        send(frame(13, label_area()));
        break;
    case 116:
        send(frame(117, crosspoint_area()));
        break;
    case 0:
        if (f.size() >= 14) {
            unsigned dest =
                (static_cast<unsigned char>(f[10]) << 8) | static_cast<unsigned char>(f[11]);
            if (dest < 255)
                send(report(dest));
        }
        break;
    default:
        break;
    }
}

void input(const std::string &line) {
    unsigned vout = 0, vin = 0;
    if (sscanf(line.c_str(), "set %u %u", &vout, &vin) == 2 && vout < 255) {
        crosspoint[vout] = vin;
        send(report(vout));
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        send(Bytes(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [VOUT:VIN,...]\n", argv[0]);
        return 2;
    }
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            unsigned o = 0, i = 0;
            int n = 0;
            if (sscanf(p, "%u:%u%n", &o, &i, &n) != 2 || o >= 255)
                break;
            crosspoint[o] = i;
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
    std::string in_line;
    Bytes rx;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(in_line, input))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            rx.append(buf, static_cast<size_t>(n));
            for (;;) {
                size_t at = rx.find("EOS");
                if (at == std::string::npos) {
                    rx.erase(0, rx.size() > 2 ? rx.size() - 2 : 0);
                    break;
                }
                rx.erase(0, at);
                if (rx.size() < 12)
                    break;
                size_t length =
                    (static_cast<unsigned char>(rx[8]) << 8) | static_cast<unsigned char>(rx[9]);
                if (rx.size() < length + 12)
                    break;
                Bytes f = rx.substr(0, length + 12);
                rx.erase(0, length + 12);
                if (crc16(f.substr(0, length + 10)) ==
                    ((static_cast<unsigned char>(f[length + 11]) << 8) |
                     static_cast<unsigned char>(f[length + 10])))
                    received(f);
            }
        }
    }
}

// A fake Grass Valley M-2100 for tests, on a serial line (a pty whose slave is linked at a path
// the test gives), written out here from the frame layouts on its own. As a switcher ("status")
// it sends its status frame over and over: STX, the message length high byte first, a 44-byte
// M-2100 dialect message (header 01 01 00 02) and the byte that sums the count, the message and
// itself to zero. As a control panel ("panel") it answers every request FC 20 with FE, its frame
// name padded with NUL to nine bytes, its active-frame byte and DC.
//
//   zeb_fake_m2100 status LINK [POS=VALUE,...] [PERIOD_MS]
//   zeb_fake_m2100 panel LINK NAME ACTIVE
//
// The first line on standard output is "pty PATH"; then "tx" and the bytes of every frame or
// answer sent, "rx" and the bytes of every request. Lines on standard input: as a switcher
// "set POS VALUE" changes a message byte; as a panel "set NAME ACTIVE" changes the answer;
// "raw HEX..." writes the bytes as they are.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::vector<unsigned char> message(44, 0);
std::string panel_name = "MCR1";
int panel_active = 1;
bool panel = false;
int line_fd = -1;

void send_bytes(const std::vector<unsigned char> &bytes) {
    // One write: the frame goes out whole.
    if (write(line_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
        zeb_peer::print_bytes("tx", bytes.data(), bytes.size());
}

void send_frame() {
    size_t n = message.size();
    std::vector<unsigned char> f = {0x02, static_cast<unsigned char>(n >> 8),
                                    static_cast<unsigned char>(n & 0xFF)};
    unsigned sum = (n >> 8) + (n & 0xFF);
    for (unsigned char b : message) {
        f.push_back(b);
        sum += b;
    }
    f.push_back(static_cast<unsigned char>(-sum & 0xFF));
    send_bytes(f);
}

void send_answer() {
    std::vector<unsigned char> a = {0xFE};
    for (size_t i = 0; i < 9; i++)
        a.push_back(i < panel_name.size() ? static_cast<unsigned char>(panel_name[i]) : 0);
    a.push_back(static_cast<unsigned char>(panel_active));
    a.push_back(0xDC);
    send_bytes(a);
}

void command(const std::string &line) {
    int pos = 0, value = 0;
    char name[32] = "";
    if (!panel && sscanf(line.c_str(), "set %i %i", &pos, &value) == 2 && pos >= 4 && pos < 44) {
        message[pos] = static_cast<unsigned char>(value);
    } else if (panel && sscanf(line.c_str(), "set %31s %i", name, &value) == 2) {
        panel_name = name;
        panel_active = value;
    } else if (line.compare(0, 4, "raw ") == 0) {
        send_bytes(zeb_peer::parse_hex(line.c_str() + 4));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "status") != 0 && strcmp(argv[1], "panel") != 0)) {
        fprintf(stderr, "usage: %s status|panel LINK [...]\n", argv[0]);
        return 2;
    }
    panel = strcmp(argv[1], "panel") == 0;
    message[0] = 0x01, message[1] = 0x01, message[2] = 0x00, message[3] = 0x02;
    int period = 300;
    if (panel) {
        if (argc > 3)
            panel_name = argv[3];
        if (argc > 4)
            panel_active = atoi(argv[4]);
    } else {
        if (argc > 3)
            for (const char *p = argv[3]; *p;) {
                int at = 0, v = 0, n = 0;
                if (sscanf(p, "%d=%i%n", &at, &v, &n) != 2)
                    break;
                if (at >= 4 && at < 44)
                    message[at] = static_cast<unsigned char>(v);
                p += n;
                if (*p == ',')
                    p++;
            }
        if (argc > 4)
            period = atoi(argv[4]) < 50 ? 50 : atoi(argv[4]);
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
    fcntl(line_fd, F_SETFL, fcntl(line_fd, F_GETFL) | O_NONBLOCK);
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
    std::vector<unsigned char> request;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        int wait = panel ? -1
                         : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                next - std::chrono::steady_clock::now())
                                                .count());
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, panel ? -1 : (wait < 0 ? 0 : wait)) < 0)
            return 1;
        if (!panel && std::chrono::steady_clock::now() >= next) {
            send_frame();
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & POLLIN) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            if (!panel)
                continue; // the switcher never listens
            for (ssize_t i = 0; i < n; i++) {
                request.push_back(buf[i]);
                if (request.size() == 1 && request[0] != 0xFC) {
                    request.clear();
                } else if (request.size() == 2) {
                    zeb_peer::print_bytes("rx", request.data(), request.size());
                    if (request[1] == 0x20)
                        send_answer();
                    request.clear();
                }
            }
        }
    }
}

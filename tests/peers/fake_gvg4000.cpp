// A fake Grass Valley Model 4000-3 or 3000 switcher for tests, on a serial line (a pty whose
// slave is linked at a path the test gives). It sends its tally table over and over from the
// published frame layout, written out here on its own: the byte count N (the table's 110 bytes
// plus one), the table's bytes, then (N + the sum of the bytes) AND 0x7F. Each frame goes out in
// one write, with the period (at least 20 ms) between frames as the idle gap that starts one.
//
//   zeb_fake_gvg4000 pty LINK [PERIOD_MS]
//
// The first line on standard output is "pty PATH"; then "sent N" after each frame. Lines on
// standard input: "set BYTE VALUE" changes a byte of the table (decimal or 0x hex); "raw
// HEX..." writes the bytes as they are.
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

std::vector<unsigned char> table(110, 0);
int line_fd = -1;
long frames_sent = 0;

void send_bytes(const std::vector<unsigned char> &bytes) {
    // One write: a frame cut in two would show a gap inside it.
    if (write(line_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()))
        printf("sent %ld\n", ++frames_sent);
    fflush(stdout);
}

void send_frame() {
    std::vector<unsigned char> f;
    unsigned char count = static_cast<unsigned char>(table.size() + 1);
    unsigned char sum = count;
    f.push_back(count);
    for (unsigned char b : table) {
        f.push_back(b);
        sum = static_cast<unsigned char>(sum + b);
    }
    f.push_back(sum & 0x7F);
    send_bytes(f);
}

void command(const std::string &line) {
    char at_text[16] = "", value_text[16] = "";
    if (sscanf(line.c_str(), "set %15s %15s", at_text, value_text) == 2) {
        long at = strtol(at_text, nullptr, 0), value = strtol(value_text, nullptr, 0);
        if (at >= 0 && static_cast<size_t>(at) < table.size())
            table[static_cast<size_t>(at)] = static_cast<unsigned char>(value);
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        zeb_peer::print_bytes("tx", b.data(), b.size());
        if (write(line_fd, b.data(), b.size()) < 0)
            perror("raw");
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [PERIOD_MS]\n", argv[0]);
        return 2;
    }
    int period = argc > 3 ? atoi(argv[3]) : 50;
    if (period < 20)
        period = 20;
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
    // A line nobody reads loses frames instead of stopping the fake.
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
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        next - std::chrono::steady_clock::now())
                                        .count());
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, wait < 0 ? 0 : wait) < 0)
            return 1;
        if (std::chrono::steady_clock::now() >= next) {
            send_frame();
            next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & POLLIN) {
            char buf[512];
            if (read(line_fd, buf, sizeof buf) < 0 && errno != EAGAIN)
                continue; // the switcher never listens
        }
    }
}

// A fake Kalypso, Kahuna or Kayenne production switcher for tests, on a serial line (a pty whose
// slave is linked at a path the test gives) or on a TCP listener on 127.0.0.1. It broadcasts its
// tally tables over and over, from the published layouts written out here on their own. Kalypso:
// each table is its command byte twice and its data bytes (ME 0x81-0x84 with 23, EX 0x91-0x92
// with 21, SS 0xA1 with 3, OP 0xB1-0xB6 with 10), and 0xD2 0xD2 ("DC") closes each set of 13
// tables. Kahuna: the same framing with its own sizes and set (ME 0x81-0x84 with 27, EX 0x91-0x92
// with 21, SS 0xA1 with 19, OP 0xB1-0xB4 with 10); its SS table's key store (bytes 3-18) starts
// with each still-store player keyed by itself (1-16). Kayenne: each table is its sync pair, 0xF8 +
// type and 0xF0 + instance + 1, and its data bytes (ME 0xF8 with 39 per instance 0-4, EX 0xF9 with
// 12, SS 0xFA with 8, OP 0xFB with 10 per instance 0-5), and 0xFD 0xF2 closes each set.
//
//   zeb_fake_switcher kalypso|kahuna|kayenne pty LINK [PERIOD_MS]
//   zeb_fake_switcher kalypso|kahuna|kayenne tcp PORT [PERIOD_MS]
//
// The first line on standard output is "pty PATH" or "port N"; then "sent N" after each set.
// Lines on standard input: "set TABLE BYTE VALUE" (TABLE as ME0 ... OP5, numbers decimal or
// 0x hex) changes a byte of the next set; "raw HEX..." writes the bytes as they are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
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

struct Table {
    const char *name;
    unsigned char command;
    std::vector<unsigned char> data;
};

std::vector<Table> tables = {
    {"ME0", 0x81, std::vector<unsigned char>(23)}, {"ME1", 0x82, std::vector<unsigned char>(23)},
    {"ME2", 0x83, std::vector<unsigned char>(23)}, {"ME3", 0x84, std::vector<unsigned char>(23)},
    {"EX0", 0x91, std::vector<unsigned char>(21)}, {"EX1", 0x92, std::vector<unsigned char>(21)},
    {"SS0", 0xA1, std::vector<unsigned char>(3)},  {"OP0", 0xB1, std::vector<unsigned char>(10)},
    {"OP1", 0xB2, std::vector<unsigned char>(10)}, {"OP2", 0xB3, std::vector<unsigned char>(10)},
    {"OP3", 0xB4, std::vector<unsigned char>(10)}, {"OP4", 0xB5, std::vector<unsigned char>(10)},
    {"OP5", 0xB6, std::vector<unsigned char>(10)},
};

const std::vector<Table> kayenne_tables = {
    {"ME0", 0xF8, std::vector<unsigned char>(39)}, {"ME1", 0xF8, std::vector<unsigned char>(39)},
    {"ME2", 0xF8, std::vector<unsigned char>(39)}, {"ME3", 0xF8, std::vector<unsigned char>(39)},
    {"ME4", 0xF8, std::vector<unsigned char>(39)}, {"EX0", 0xF9, std::vector<unsigned char>(12)},
    {"SS0", 0xFA, std::vector<unsigned char>(8)},  {"OP0", 0xFB, std::vector<unsigned char>(10)},
    {"OP1", 0xFB, std::vector<unsigned char>(10)}, {"OP2", 0xFB, std::vector<unsigned char>(10)},
    {"OP3", 0xFB, std::vector<unsigned char>(10)}, {"OP4", 0xFB, std::vector<unsigned char>(10)},
    {"OP5", 0xFB, std::vector<unsigned char>(10)},
};

std::vector<Table> kahuna_tables() {
    std::vector<Table> t = {
        {"ME0", 0x81, std::vector<unsigned char>(27)},
        {"ME1", 0x82, std::vector<unsigned char>(27)},
        {"ME2", 0x83, std::vector<unsigned char>(27)},
        {"ME3", 0x84, std::vector<unsigned char>(27)},
        {"EX0", 0x91, std::vector<unsigned char>(21)},
        {"EX1", 0x92, std::vector<unsigned char>(21)},
        {"SS0", 0xA1, std::vector<unsigned char>(19)},
        {"OP0", 0xB1, std::vector<unsigned char>(10)},
        {"OP1", 0xB2, std::vector<unsigned char>(10)},
        {"OP2", 0xB3, std::vector<unsigned char>(10)},
        {"OP3", 0xB4, std::vector<unsigned char>(10)},
    };
    for (unsigned char player = 1; player <= 16; player++)
        t[6].data[2 + player] = player;
    return t;
}

bool kayenne = false;
int line_fd = -1; // the pty master, or the TCP client
long sets_sent = 0;

// Writes what the line takes; a line nobody reads (the unit stopped) loses the rest, as a
// switcher's broadcast would, and the fake stays free to take its commands.
bool write_all(const std::string &bytes) {
    if (line_fd < 0)
        return false;
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n < 0 && errno == EAGAIN) {
            pollfd p = {line_fd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0)
                return false;
            continue;
        }
        if (n <= 0)
            return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void send_set() {
    std::string s;
    for (const Table &t : tables) {
        s += static_cast<char>(t.command);
        // The instance is the last digit of the table's name.
        s += static_cast<char>(kayenne ? 0xF1 + (t.name[2] - '0') : t.command);
        s.append(t.data.begin(), t.data.end());
    }
    s += kayenne ? "\xFD\xF2" : "\xD2\xD2";
    if (write_all(s)) {
        printf("sent %ld\n", ++sets_sent);
        fflush(stdout);
    }
}

void command(const std::string &line) {
    char name[8] = "";
    char byte_text[16] = "", value_text[16] = "";
    if (sscanf(line.c_str(), "set %7s %15s %15s", name, byte_text, value_text) == 3) {
        long at = strtol(byte_text, nullptr, 0), value = strtol(value_text, nullptr, 0);
        for (Table &t : tables)
            if (strcmp(t.name, name) == 0 && at >= 0 && static_cast<size_t>(at) < t.data.size())
                t.data[static_cast<size_t>(at)] = static_cast<unsigned char>(value);
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        zeb_peer::print_bytes("tx", b.data(), b.size());
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 ||
        (strcmp(argv[1], "kalypso") != 0 && strcmp(argv[1], "kahuna") != 0 &&
         strcmp(argv[1], "kayenne") != 0) ||
        (strcmp(argv[2], "pty") != 0 && strcmp(argv[2], "tcp") != 0)) {
        fprintf(stderr, "usage: %s kalypso|kahuna|kayenne pty LINK | tcp PORT [PERIOD_MS]\n",
                argv[0]);
        return 2;
    }
    if (strcmp(argv[1], "kayenne") == 0) {
        kayenne = true;
        tables = kayenne_tables;
    } else if (strcmp(argv[1], "kahuna") == 0) {
        tables = kahuna_tables();
    }
    int period = argc > 4 ? atoi(argv[4]) : 100;
    if (period < 5)
        period = 5;
    int listener = -1;
    if (strcmp(argv[2], "pty") == 0) {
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
        std::string path = argv[3];
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        unlink(argv[3]);
        if (symlink(name, argv[3]) != 0) {
            perror("symlink");
            return 1;
        }
        fcntl(line_fd, F_SETFL, fcntl(line_fd, F_GETFL) | O_NONBLOCK);
        printf("pty %s\n", name);
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(atoi(argv[3])));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 4) != 0) {
            perror("listen");
            return 1;
        }
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        printf("port %d\n", ntohs(a.sin_port));
    }
    fflush(stdout);
    std::string line;
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        int wait = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        next - std::chrono::steady_clock::now())
                                        .count());
        pollfd p[3] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        int ready = poll(p, listener >= 0 ? 3 : 2, wait < 0 ? 0 : wait);
        if (ready < 0)
            return 1;
        if (std::chrono::steady_clock::now() >= next) {
            send_set();
            next += std::chrono::milliseconds(period);
            if (next < std::chrono::steady_clock::now())
                next = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
        }
        if (listener >= 0 && (p[2].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (line_fd >= 0)
                    close(line_fd);
                line_fd = c;
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        // The switcher never listens; what comes back is read and dropped.
        if (line_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0 && listener >= 0) {
                close(line_fd);
                line_fd = -1;
            }
        }
    }
}

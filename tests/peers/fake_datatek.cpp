// A fake Datatek D-2800 router for tests, on a serial line (a pty whose slave is linked at the
// path the test gives). It echoes every byte it receives and answers each command at its CR,
// from the protocol's layout written out here on its own: "T<dest><level>" is answered
// "\nR<src>\r\n" from its map ("\nR\r\n" when it has none), "Q<dest><level><src>" changes the
// map and is answered the same way, "C" with its next pending change as
// "\nR,1,<dest>,<s1>,...,<s8>,0\r\n" (only the changed level filled), else "\nR,0\r\n".
// Levels on the line are 0-7; levels in the map and on standard input are 1-8.
//
//   zeb_fake_datatek pty LINK [DEST:LEVEL=SRC,...]
//
// The first line on standard output is "pty PATH". Each command received is printed as "rx"
// and its bytes in hex, each reply as "tx". Lines on standard input: "set DEST LEVEL SRC"
// changes the map and queues the change for the next "C"; "badecho" echoes the next byte
// wrong once; "raw HEX..." writes the bytes as they are.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<std::pair<int, int>, int> sources; // (dest, level 1-8) -> source
std::deque<std::pair<int, int>> pending;    // changes not yet reported
int line_fd = -1;
bool bad_echo = false;

void write_raw(const std::string &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void reply(const std::string &text) {
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    write_raw(text);
}

std::string number(int n) {
    char text[16];
    snprintf(text, sizeof text, "%03d", n);
    return text;
}

std::string source_reply(int dest, int level) {
    auto at = sources.find({dest, level});
    return at == sources.end() ? "\nR\r\n" : "\nR" + number(at->second) + "\r\n";
}

void command(const std::string &c) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(c.data()), c.size());
    if (c[0] == 'T' && c.size() >= 6) {
        int dest = atoi(c.substr(1, c.size() - 3).c_str());
        int level = c[c.size() - 2] - '0' + 1;
        reply(source_reply(dest, level));
    } else if (c[0] == 'Q' && c.size() >= 9) {
        // Q, destination, one level digit, a three-digit source, CR.
        std::string body = c.substr(1, c.size() - 2);
        int src = atoi(body.substr(body.size() - 3).c_str());
        int level = body[body.size() - 4] - '0' + 1;
        int dest = atoi(body.substr(0, body.size() - 4).c_str());
        sources[{dest, level}] = src;
        reply(source_reply(dest, level));
    } else if (c[0] == 'C') {
        if (pending.empty()) {
            reply("\nR,0\r\n");
            return;
        }
        auto [dest, level] = pending.front();
        pending.pop_front();
        std::string line = "\nR,1," + std::to_string(dest) + ",";
        for (int l = 1; l <= 8; l++)
            line += (l == level ? number(sources[{dest, level}]) : "") + ",";
        reply(line + "0\r\n");
    }
}

void input(const std::string &line) {
    int dest = 0, level = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &dest, &level, &src) == 3 && level >= 1 &&
        level <= 8) {
        sources[{dest, level}] = src;
        pending.push_back({dest, level});
    } else if (line == "badecho") {
        bad_echo = true;
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        reply(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [DEST:LEVEL=SRC,...]\n", argv[0]);
        return 2;
    }
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            int d = 0, l = 0, s = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &d, &l, &s, &n) != 3)
                break;
            sources[{d, l}] = s;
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
    std::string in_line, rx;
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
            for (ssize_t i = 0; i < n; i++) {
                char echo = buf[i];
                if (bad_echo) {
                    echo = static_cast<char>(echo ^ 0x20);
                    bad_echo = false;
                }
                write_raw(std::string(1, echo));
                if (echo != buf[i]) {
                    rx.clear(); // the reader abandons the command
                    continue;
                }
                rx += buf[i];
                if (buf[i] == '\r') {
                    command(rx);
                    rx.clear();
                }
            }
        }
    }
}

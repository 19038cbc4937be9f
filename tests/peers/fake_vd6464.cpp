// A fake Network Electronics VD6464 router for tests, on a serial line (a pty whose slave is
// linked at a path the test gives, the unit's device path for a logical port under its
// ZEB_ROOT). Its messages, written out here from the router's byte layout on its own:
//
//   crosspoint (both ways): 0x90 + level - 1 (audio) or 0xA0 + level - 1 (video), then
//                           destination - 1 and source - 1 (0-127 each)
//   level status request:   0xC0 + level - 1, 0x00
//
// It keeps a map of (kind, level, destination) -> source, 1-based as the names count. A
// request is answered with a crosspoint message for every destination of that level in the map
// (audio and video); a crosspoint it receives (a take) changes the map and is reported back.
//
//   zeb_fake_vd6464 LINK [A3:6=11,V1:1=8,...]
//
// The first line on standard output is "pty PATH" (the slave). Every message received is
// printed as "rx" and its bytes in hex, every message sent as "tx". Lines on standard input:
// "set A3 6 11" or "set V1 1 8" changes the map and reports the crosspoint; "raw HEX..." writes
// the bytes as they are; "quiet on|off" stops and starts the answers to requests.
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
#include <tuple>
#include <vector>

#include "peers/fake_peer.h"

namespace {

// (kind 'A' or 'V', level, destination) -> source
std::map<std::tuple<char, int, int>, int> sources;
int line_fd = -1;
bool quiet = false;

void write_raw(const std::vector<unsigned char> &bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        ssize_t n = write(line_fd, bytes.data() + off, bytes.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void report(char kind, int level, int dest) {
    auto at = sources.find({kind, level, dest});
    if (at == sources.end())
        return;
    std::vector<unsigned char> m{
        static_cast<unsigned char>((kind == 'A' ? 0x90 : 0xA0) + level - 1),
        static_cast<unsigned char>(dest - 1), static_cast<unsigned char>(at->second - 1)};
    zeb_peer::print_bytes("tx", m.data(), m.size());
    write_raw(m);
}

// The receiver: a start byte with bit 7 set opens a message of 3 bytes (a request: 2).
std::vector<unsigned char> message;

void line_byte(unsigned char b) {
    if (message.empty()) {
        if (b & 0x80)
            message.push_back(b);
        return;
    }
    message.push_back(b);
    bool request = (message[0] & 0xF0) == 0xC0;
    if (message.size() < (request ? 2u : 3u))
        return;
    zeb_peer::print_bytes("rx", message.data(), message.size());
    int kind = message[0] & 0xF0, level = (message[0] & 0x0F) + 1;
    if (request) {
        if (!quiet)
            for (const auto &[key, src] : sources)
                if (std::get<1>(key) == level)
                    report(std::get<0>(key), level, std::get<2>(key));
    } else if (kind == 0x90 || kind == 0xA0) {
        char k = kind == 0x90 ? 'A' : 'V';
        int dest = (message[1] & 0x7F) + 1;
        sources[{k, level, dest}] = (message[2] & 0x7F) + 1;
        report(k, level, dest);
    }
    message.clear();
}

bool parse_entry(const char *text, char *kind, int *level, int *dest, int *src, int *used) {
    *used = 0;
    char k = 0;
    if (sscanf(text, "%c%d:%d=%d%n", &k, level, dest, src, used) != 4 || (k != 'A' && k != 'V'))
        return false;
    *kind = k;
    return true;
}

void command(const std::string &line) {
    char kind = 0;
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %c%d %d %d", &kind, &level, &dest, &src) == 4 &&
        (kind == 'A' || kind == 'V')) {
        sources[{kind, level, dest}] = src;
        report(kind, level, dest);
    } else if (line.compare(0, 4, "raw ") == 0) {
        write_raw(zeb_peer::parse_hex(line.c_str() + 4));
    } else if (line == "quiet on" || line == "quiet off") {
        quiet = line == "quiet on";
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LINK [A3:6=11,V1:1=8,...]\n", argv[0]);
        return 2;
    }
    if (argc > 2)
        for (const char *p = argv[2]; *p;) {
            char kind = 0;
            int level = 0, d = 0, s = 0, n = 0;
            if (!parse_entry(p, &kind, &level, &d, &s, &n))
                break;
            sources[{kind, level, d}] = s;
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
                line_byte(buf[i]);
        }
    }
}

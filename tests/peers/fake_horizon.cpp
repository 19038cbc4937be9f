// A fake Grass Valley Horizon HX-GPI interface for tests, on a serial line (a pty whose slave is
// linked at a path the test gives). It keeps a map of output number -> source name and speaks
// from the interface's published layout, written out here on its own: every byte of a command is
// echoed, the final CR included; then come LF, the reply line, CR, LF and the prompt ">". A
// status request "DIN <out>,,<level>" is answered "<out> : <source>", a take
// "TIN <out>,<source>,<level>" changes the map and is answered "<out> <source>", "SOS 0" "OK".
//
//   zeb_fake_horizon pty LINK [OUT=NAME,...]
//
// The first line on standard output is "pty PATH"; every command received is printed as "rx"
// and its bytes in hex, every reply as "tx". Lines on standard input: "set OUT NAME" changes the
// map (the next request shows it); "raw HEX..." writes the bytes.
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
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<int, std::string> sources;
int line_fd = -1;

void write_raw(const std::string &text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(line_fd, text.data() + off, text.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void reply(const std::string &line) {
    std::string text = "\n" + line + "\r\n>";
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    write_raw(text);
}

void message(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    std::string body = m.substr(0, m.size() - 1);
    if (body.rfind("DIN ", 0) == 0) {
        int out = atoi(body.c_str() + 4);
        auto at = sources.find(out);
        reply(std::to_string(out) + " : " + (at == sources.end() ? "NONE" : at->second));
    } else if (body.rfind("TIN ", 0) == 0) {
        int out = atoi(body.c_str() + 4);
        size_t a = body.find(','), b = body.find(',', a == std::string::npos ? a : a + 1);
        if (a == std::string::npos || b == std::string::npos)
            return reply("ERROR");
        sources[out] = body.substr(a + 1, b - a - 1);
        reply(std::to_string(out) + " " + sources[out]);
    } else if (body == "SOS 0") {
        reply("OK");
    } else {
        reply("ERROR");
    }
}

void command(const std::string &line) {
    int out = 0, n = 0;
    if (sscanf(line.c_str(), "set %d %n", &out, &n) == 1 && n > 0) {
        sources[out] = line.substr(static_cast<size_t>(n));
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_raw(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || strcmp(argv[1], "pty") != 0) {
        fprintf(stderr, "usage: %s pty LINK [OUT=NAME,...]\n", argv[0]);
        return 2;
    }
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            int out = 0, n = 0;
            if (sscanf(p, "%d=%n", &out, &n) != 1 || n == 0)
                break;
            p += n;
            const char *end = strchr(p, ',');
            sources[out] = end ? std::string(p, end) : std::string(p);
            p = end ? end + 1 : p + strlen(p);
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
    std::string line, rx;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            return 1;
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0)
                continue;
            write_raw(std::string(buf, static_cast<size_t>(n))); // the echo, byte for byte
            for (ssize_t i = 0; i < n; i++) {
                rx += buf[i];
                if (buf[i] == '\r') {
                    message(rx);
                    rx.clear();
                }
            }
        }
    }
}

// A fake Quartz ASCII router for tests, on a serial line (a pty whose slave is linked at a path
// the test gives, the unit's device path for a logical port under its ZEB_ROOT) or on a TCP
// listener on 127.0.0.1. It keeps a map of (level letter, destination) -> source and a name per
// source, and speaks from the protocol's published message layout, written out here on its own:
// ".I<L><dest>" is answered ".A<L><dest>,<src>", ".RS<n>" is answered ".RAS<n>,<name>", a take
// ".S<L><dest>,<src>" changes the map and is reported ".U<L><dest>,<src>" (numbers with three
// digits at least, as the router sends them).
//
//   zeb_fake_quartz pty LINK [L:DEST=SRC,...]
//   zeb_fake_quartz tcp PORT [L:DEST=SRC,...]
//
// The first line on standard output is "pty PATH" (the slave) or "port N". Every line received
// is printed as "rx" and its bytes in hex, every line sent as "tx". Lines on standard input:
// "set L DEST SRC" changes the map and reports the change as ".U"; "hold L DEST SRC" changes the
// map, sends nothing and prints the line (the state after a burst the test writes to the line
// itself); "name SRC TEXT" sets a source's name; "raw HEX..." writes the bytes as they are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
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

std::map<std::pair<char, int>, int> sources;
std::map<int, std::string> names;
int line_fd = -1; // the pty master, or the TCP client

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

std::string number(int n) {
    char text[16];
    snprintf(text, sizeof text, "%03d", n);
    return text;
}

void report(char command, char level, int dest) {
    auto at = sources.find({level, dest});
    int src = at == sources.end() ? 0 : at->second;
    write_all(std::string(".") + command + level + number(dest) + "," + number(src) + "\r");
}

void message(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    if (m.size() < 3 || m[0] != '.')
        return;
    if (m[1] == 'I' && isalpha(static_cast<unsigned char>(m[2]))) {
        report('A', m[2], atoi(m.c_str() + 3));
    } else if (m[1] == 'R' && m[2] == 'S') {
        int n = atoi(m.c_str() + 3);
        std::string name = names.count(n) ? names[n] : "SRC " + std::to_string(n);
        write_all(".RAS" + std::to_string(n) + "," + name + "\r");
    } else if (m[1] == 'S' && isalpha(static_cast<unsigned char>(m[2]))) {
        int dest = 0, src = 0;
        if (sscanf(m.c_str() + 3, "%d,%d", &dest, &src) == 2) {
            sources[{m[2], dest}] = src;
            report('U', m[2], dest);
        }
    }
}

void command(const std::string &line) {
    char level = 0;
    int dest = 0, src = 0, n = 0;
    if (sscanf(line.c_str(), "set %c %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        report('U', level, dest);
    } else if (sscanf(line.c_str(), "hold %c %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        printf("%s\n", line.c_str());
        fflush(stdout);
    } else if (sscanf(line.c_str(), "name %d %n", &src, &n) == 1 && n > 0) {
        names[src] = line.substr(static_cast<size_t>(n));
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3 || (strcmp(argv[1], "pty") != 0 && strcmp(argv[1], "tcp") != 0)) {
        fprintf(stderr, "usage: %s pty LINK | tcp PORT [L:DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            char l = 0;
            int d = 0, s = 0, n = 0;
            if (sscanf(p, "%c:%d=%d%n", &l, &d, &s, &n) != 3)
                break;
            sources[{l, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = -1;
    if (strcmp(argv[1], "pty") == 0) {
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
        // The unit's device folder may not exist yet under its root.
        std::string path = argv[2];
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        unlink(argv[2]);
        if (symlink(name, argv[2]) != 0) {
            perror("symlink");
            return 1;
        }
        printf("pty %s\n", name);
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(atoi(argv[2])));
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
    std::string line, rx;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(p, listener >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (listener >= 0 && (p[2].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (line_fd >= 0)
                    close(line_fd);
                line_fd = c;
                rx.clear();
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (line_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0) {
                if (listener >= 0) {
                    close(line_fd);
                    line_fd = -1;
                }
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '.')
                    rx.clear();
                rx += buf[i];
                if (buf[i] == '\r' || buf[i] == '\n') {
                    message(rx);
                    rx.clear();
                }
            }
        }
    }
}

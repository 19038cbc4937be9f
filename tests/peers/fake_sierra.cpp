// A fake Sierra Ponderosa router for tests on a serial line (a pty whose slave is linked at the
// path the test gives), speaking from the protocol's published layout, written out here on its
// own: frames are "**", a blank, the text, a blank and "!!", without checksum or line end.
// "O<out>" is answered "** V<out>,<in level 1>,<in level 2> !!"; a take "X<out>,<in>,<level>"
// changes the map and is answered "** X<out>,<in>,<level> !!"; "U4" is not answered.
//
//   zeb_fake_sierra pty LINK [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "pty PATH"; frames received and sent are printed as "rx"
// and "tx" with their bytes in hex. Lines on standard input: "set LEVEL DEST SRC" changes the map
// and reports it as an "X" reply; "raw HEX..." writes bytes as they are.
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

std::map<std::pair<int, int>, int> sources; // (level, destination) -> source
std::map<int, std::string> names;           // source -> name
int line_fd = -1;                           // the pty master, or the TCP client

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

int source_of(int level, int dest) {
    auto at = sources.find({level, dest});
    return at == sources.end() ? 0 : at->second;
}
std::string rx;

void message(const std::string &text) {
    size_t at = text.find_first_not_of("* ");
    if (at == std::string::npos)
        return;
    std::string m = text.substr(at);
    int out = 0, in = 0, level = 0;
    if (m[0] == 'O' && sscanf(m.c_str() + 1, "%d", &out) == 1) {
        write_all("** V" + std::to_string(out) + "," + std::to_string(source_of(1, out)) + "," +
                  std::to_string(source_of(2, out)) + " !!");
    } else if (m[0] == 'X' && sscanf(m.c_str() + 1, "%d,%d,%d", &out, &in, &level) == 3) {
        sources[{level, out}] = in;
        write_all("** X" + std::to_string(out) + "," + std::to_string(in) + "," +
                  std::to_string(level) + " !!");
    }
}

void received_restart() {
    rx.clear();
}

void received(const unsigned char *bytes, size_t n) {
    for (size_t i = 0; i < n; i++) {
        rx += static_cast<char>(bytes[i]);
        if (rx.size() >= 2 && rx.compare(rx.size() - 2, 2, "!!") == 0) {
            zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(rx.data()),
                                  rx.size());
            message(rx.substr(0, rx.size() - 2));
            rx.clear();
        }
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        write_all("** X" + std::to_string(dest) + "," + std::to_string(src) + "," +
                  std::to_string(level) + " !!");
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    bool tcp = argc >= 4 && strcmp(argv[1], "tcp") == 0;
    if (!(argc >= 3 && strcmp(argv[1], "pty") == 0) && !tcp) {
        fprintf(stderr, "usage: %s pty LINK | tcp ADDRESS PORT [LEVEL:DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    int map_arg = tcp ? 4 : 3;
    if (argc > map_arg)
        for (const char *p = argv[map_arg]; *p;) {
            int l = 0, d = 0, s = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &l, &d, &s, &n) != 3)
                break;
            sources[{l, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = -1;
    if (!tcp) {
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
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(atoi(argv[3])));
        if (inet_pton(AF_INET, argv[2], &a.sin_addr) != 1 ||
            bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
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
                received_restart();
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (line_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0) {
                if (listener >= 0) {
                    close(line_fd);
                    line_fd = -1;
                }
                continue;
            }
            received(buf, static_cast<size_t>(n));
        }
    }
}

// A fake Network Electronics VikinX router for tests: a TCP listener on a loopback address the
// test gives (the unit always connects to port 4381, so each test uses an address of its own),
// speaking the router's side of its published line protocol, written out here on its own. It
// keeps a map of (level, destination) -> source: "ping" is answered "pong", "s l<level>" with
// "s l<level>" and the source of every destination from 0 up to the highest known on that
// level, a take "x l<level> <source> <destination>" changes the map and is reported as the
// same "x" line.
//
//   zeb_fake_vikinx ADDRESS [PORT [LEVEL:DEST=SRC,...]]     (PORT 4381 unless given; 0 any)
//
// The first line on standard output is "port N". Every line received is printed as "rx" and
// its bytes in hex, every line sent as "tx". Lines on standard input: "set LEVEL DEST SRC"
// changes the map and reports it as an "x" line; "raw HEX..." writes the bytes as they are;
// "mute" stops the answers to pings, "unmute" starts them again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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
int client = -1;
bool muted = false;

void write_all(const std::string &text) {
    if (client < 0)
        return;
    zeb_peer::print_bytes("tx", reinterpret_cast<const unsigned char *>(text.data()), text.size());
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = write(client, text.data() + off, text.size() - off);
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void report(int level, int dest) {
    auto at = sources.find({level, dest});
    int src = at == sources.end() ? 0 : at->second;
    write_all("x l" + std::to_string(level) + " " + std::to_string(src) + " " +
              std::to_string(dest) + "\n");
}

void message(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    int level = 0, src = 0, dest = 0;
    if (m == "ping") {
        if (!muted)
            write_all("pong\n");
    } else if (sscanf(m.c_str(), "x l%d %d %d", &level, &src, &dest) == 3) {
        sources[{level, dest}] = src;
        report(level, dest);
    } else if (sscanf(m.c_str(), "s l%d", &level) == 1) {
        int highest = -1;
        for (auto &[key, value] : sources)
            if (key.first == level && key.second > highest)
                highest = key.second;
        std::string reply = "s l" + std::to_string(level);
        for (int d = 0; d <= highest; d++) {
            auto at = sources.find({level, d});
            reply += " " + std::to_string(at == sources.end() ? 0 : at->second);
        }
        write_all(reply + "\n");
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        report(level, dest);
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    } else if (line == "mute") {
        muted = true;
    } else if (line == "unmute") {
        muted = false;
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s ADDRESS [PORT [LEVEL:DEST=SRC,...]]\n", argv[0]);
        return 2;
    }
    int port = argc > 2 ? atoi(argv[2]) : 4381;
    if (argc > 3)
        for (const char *p = argv[3]; *p;) {
            int l = 0, d = 0, s = 0, n = 0;
            if (sscanf(p, "%d:%d=%d%n", &l, &d, &s, &n) != 3)
                break;
            sources[{l, d}] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, argv[1], &a.sin_addr) != 1 || (ntohl(a.sin_addr.s_addr) >> 24) != 127) {
        fprintf(stderr, "a loopback address, please\n");
        return 2;
    }
    if (bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listener, 4) != 0) {
        perror("listen");
        return 1;
    }
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    printf("port %d\n", ntohs(a.sin_port));
    fflush(stdout);
    std::string line, rx;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {listener, POLLIN, 0}, {client, POLLIN, 0}};
        if (poll(p, client >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (p[1].revents & POLLIN) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (client >= 0)
                    close(client);
                client = c;
                rx.clear();
            }
            continue;
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!zeb_peer::read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (client >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
            char buf[512];
            ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) {
                close(client);
                client = -1;
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '\n') {
                    if (!rx.empty())
                        message(rx);
                    rx.clear();
                } else if (buf[i] != '\r') {
                    rx += buf[i];
                }
            }
        }
    }
}

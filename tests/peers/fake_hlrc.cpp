// A fake Harris LRC router for tests on a TCP listener on 127.0.0.1. It keeps a map of
// destination -> source by number and speaks from the protocol's published layout, written out
// here on its own: messages are "~", a keyword, an operator and fields "L#{n}" or "L${name}",
// ended by one backslash byte (0x5C). "~XPOINT?D#{d}\" is answered "~XPOINT%D#{d};S#{s}\" (no S
// field when the destination carries nothing), a take "~XPOINT:S#{s};D#{d}\" changes the map
// and is reported "~XPOINT!D#{d};S#{s}\", "~SRC?Q${NAME};I#{n}\" is answered
// "~SRC%I#{n};N${SRC n}\", "~DEST?Q${NAME};I#{n}\" "~DEST%I#{n};NAME${DST n}\", and the mode
// query "~CONNECTION%MODE${NORMAL}\". A level after a "." in a field is kept and sent back.
//
//   zeb_fake_hlrc PORT [DEST=SRC,...]
//
// The first line on standard output is "port N"; every message received is printed as "rx" and
// its bytes in hex, every message sent as "tx". Lines on standard input: "set DEST SRC" changes
// the map and reports the change unasked ("~XPOINT!"); "raw HEX..." writes the bytes.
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
#include <vector>

#include "peers/fake_peer.h"

namespace {

std::map<int, int> sources;
int line_fd = -1;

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

// The value of field letter id of a message ("" when absent), its level after a "." apart.
std::string field(const std::string &m, const std::string &id, std::string *level = nullptr) {
    size_t at = m.find(id + "#{");
    if (at == std::string::npos)
        at = m.find(id + "${");
    if (at == std::string::npos)
        return "";
    size_t open = at + id.size() + 2, close = m.find('}', open);
    if (close == std::string::npos)
        return "";
    std::string v = m.substr(open, close - open);
    size_t dot = v.find('.');
    if (level)
        *level = dot == std::string::npos ? "" : v.substr(dot + 1);
    return dot == std::string::npos ? v : v.substr(0, dot);
}

std::string with_level(const std::string &v, const std::string &level) {
    return level.empty() ? v : v + "." + level;
}

void report(char op, int dest, const std::string &level) {
    std::string d = with_level(std::to_string(dest), level);
    auto at = sources.find(dest);
    if (at == sources.end())
        write_all(std::string("~XPOINT") + op + "D#{" + d + "}\\");
    else
        write_all(std::string("~XPOINT") + op + "D#{" + d + "};S#{" +
                  with_level(std::to_string(at->second), level) + "}\\");
}

void message(const std::string &m) {
    zeb_peer::print_bytes("rx", reinterpret_cast<const unsigned char *>(m.data()), m.size());
    std::string level;
    if (m.rfind("~XPOINT?", 0) == 0) {
        report('%', atoi(field(m, "D", &level).c_str()), level);
    } else if (m.rfind("~XPOINT:", 0) == 0) {
        int dest = atoi(field(m, "D", &level).c_str());
        sources[dest] = atoi(field(m, "S").c_str());
        report('!', dest, level);
    } else if (m.rfind("~SRC?", 0) == 0) {
        std::string n = field(m, "I", &level);
        write_all("~SRC%I#{" + with_level(n, level) + "};N${SRC " + n + "}\\");
    } else if (m.rfind("~DEST?", 0) == 0) {
        std::string n = field(m, "I", &level);
        write_all("~DEST%I#{" + with_level(n, level) + "};NAME${DST " + n + "}\\");
    } else if (m.rfind("~CONNECTION", 0) == 0) {
        write_all("~CONNECTION%MODE${NORMAL}\\");
    }
}

void command(const std::string &line) {
    int dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d", &dest, &src) == 2) {
        sources[dest] = src;
        report('!', dest, "");
    } else if (line.compare(0, 4, "raw ") == 0) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(line.c_str() + 4);
        write_all(std::string(b.begin(), b.end()));
    }
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PORT [DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    if (argc > 2)
        for (const char *p = argv[2]; *p;) {
            int d = 0, s = 0, n = 0;
            if (sscanf(p, "%d=%d%n", &d, &s, &n) != 2)
                break;
            sources[d] = s;
            p += n;
            if (*p == ',')
                p++;
        }
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(atoi(argv[1])));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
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
        pollfd p[3] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(p, 3, -1) < 0)
            return 1;
        if (p[2].revents & POLLIN) {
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
                close(line_fd);
                line_fd = -1;
                continue;
            }
            for (ssize_t i = 0; i < n; i++) {
                if (buf[i] == '~')
                    rx.clear();
                rx += buf[i];
                if (buf[i] == '\\') {
                    message(rx);
                    rx.clear();
                }
            }
        }
    }
}

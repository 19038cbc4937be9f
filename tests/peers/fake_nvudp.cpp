// A fake NVISION compact router for tests, on UDP port 5194 of an address the test gives (inside
// a network namespace of the test: the unit sends to the router's 5194 from its own 5194),
// speaking the router side of its published datagram layout, written out here on its own: a
// datagram is 32-bit words, high byte first: protocol id 12, a sequence, the length in words,
// the command, then the command's words. It keeps a map of (level, destination) -> source: a
// destination status request (0x5E: level, destination, count) is answered with a destination
// status (0x8000005E: a word not used, level, first destination, count, then a flag and a
// source per destination) to its sender; a take (0x50: count 1, level, 0xF000, source,
// destination) changes the map and is answered with a take response (0x80000050: a word not
// used, the count, a status word of 0 per take).
//
//   zeb_fake_nvudp udp ADDRESS UNIT_ADDRESS [LEVEL:DEST=SRC,...]
//
// The first line on standard output is "port 5194". Every datagram received is printed as
// "rx" and its words in hex, every one sent as "tx". Lines on standard input: "set LEVEL DEST
// SRC" changes the map and sends its destination status to UNIT_ADDRESS:5194 unasked, as the
// router tells every change; "mute" stops the answers, "unmute" starts them again.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_peer.h"

namespace {

constexpr int PORT = 5194;
std::map<std::pair<int, int>, int> sources; // (level, destination) -> source
int fd = -1;
sockaddr_in unit_address = {};
bool muted = false;
uint32_t sequence = 0;

void print_words(const char *tag, const std::vector<uint32_t> &w) {
    printf("%s", tag);
    for (uint32_t v : w)
        printf(" %08X", v);
    printf("\n");
    fflush(stdout);
}

void send_words(std::vector<uint32_t> w, const sockaddr_in &to) {
    w[1] = ++sequence;
    w[2] = static_cast<uint32_t>(w.size());
    std::vector<unsigned char> b;
    for (uint32_t v : w)
        for (int shift = 24; shift >= 0; shift -= 8)
            b.push_back(static_cast<unsigned char>(v >> shift));
    print_words("tx", w);
    sendto(fd, b.data(), b.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

std::vector<uint32_t> status(int level, int destination) {
    return {12,
            0,
            0,
            0x8000005E,
            0,
            static_cast<uint32_t>(level),
            static_cast<uint32_t>(destination),
            1,
            0,
            static_cast<uint32_t>(sources[{level, destination}])};
}

void datagram(const std::vector<uint32_t> &w, const sockaddr_in &from) {
    print_words("rx", w);
    if (muted || w.size() < 4 || w[0] != 12)
        return;
    if (w[3] == 0x5E && w.size() >= 7) {
        send_words(status(static_cast<int>(w[4]), static_cast<int>(w[5])), from);
    } else if (w[3] == 0x50 && w.size() >= 9 && w[4] == 1) {
        sources[{static_cast<int>(w[5]), static_cast<int>(w[8])}] = static_cast<int>(w[7]);
        send_words({12, 0, 0, 0x80000050, 0, 1, 0}, from);
    }
}

void command(const std::string &line) {
    int level = 0, dest = 0, src = 0;
    if (sscanf(line.c_str(), "set %d %d %d", &level, &dest, &src) == 3) {
        sources[{level, dest}] = src;
        if (!muted)
            send_words(status(level, dest), unit_address);
    } else if (line == "mute") {
        muted = true;
    } else if (line == "unmute") {
        muted = false;
    }
    printf("ok %s\n", line.c_str());
    fflush(stdout);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 4 || strcmp(argv[1], "udp") != 0) {
        fprintf(stderr, "usage: %s udp ADDRESS UNIT_ADDRESS [LEVEL:DEST=SRC,...]\n", argv[0]);
        return 2;
    }
    if (argc > 4)
        zeb_peer::parse_crosspoints(argv[4], sources);
    unit_address.sin_family = AF_INET;
    unit_address.sin_port = htons(PORT);
    fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(PORT);
    if (fd < 0 || inet_pton(AF_INET, argv[2], &a.sin_addr) != 1 ||
        inet_pton(AF_INET, argv[3], &unit_address.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        perror("bind");
        return 1;
    }
    printf("port %d\n", PORT);
    fflush(stdout);
    std::string line;
    for (;;) {
        pollfd p[2] = {{0, POLLIN, 0}, {fd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0)
            continue;
        if ((p[0].revents & (POLLIN | POLLHUP)) && !zeb_peer::read_commands(line, command))
            return 0; // the test closed our input: end
        if (p[1].revents & POLLIN) {
            unsigned char b[2048];
            sockaddr_in from = {};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(fd, b, sizeof b, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                continue;
            std::vector<uint32_t> w;
            for (ssize_t i = 0; i + 4 <= n; i += 4)
                w.push_back(static_cast<uint32_t>(b[i]) << 24 |
                            static_cast<uint32_t>(b[i + 1]) << 16 |
                            static_cast<uint32_t>(b[i + 2]) << 8 | b[i + 3]);
            datagram(w, from);
        }
    }
}

// A UDP peer of a test on loopback: a socket bound to a port of its own (or a given one) that
// sends to the unit and takes what the unit sends, for the UDP layers and the drivers above them.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "port/wintypes.h"

namespace zeb_test {

constexpr DWORD LOOPBACK = 0x7F000001;

// A loopback socket of the test, bound to port (0: any free one).
struct Peer {
    int fd = -1;
    WORD port = 0;
    explicit Peer(WORD wanted = 0, DWORD at = LOOPBACK) {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(at);
        sa.sin_port = htons(wanted);
        if (bind(fd, reinterpret_cast<struct sockaddr *>(&sa), sizeof sa) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<struct sockaddr *>(&sa), &len);
        port = ntohs(sa.sin_port);
    }
    ~Peer() {
        if (fd >= 0)
            close(fd);
    }
    void send(const std::string &bytes, WORD to) const {
        struct sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(LOOPBACK);
        sa.sin_port = htons(to);
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0,
                         reinterpret_cast<struct sockaddr *>(&sa), sizeof sa),
                  static_cast<ssize_t>(bytes.size()));
    }
};

// One datagram waiting on fd within ms, or "<none>".
inline std::string take(int fd, int ms = 1000, DWORD *from = nullptr) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return "<none>";
    char buf[2048];
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&sa), &len);
    if (from)
        *from = ntohl(sa.sin_addr.s_addr);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

// A UDP port nobody holds right now.
inline WORD free_udp_port() {
    Peer probe;
    return probe.port;
}

} // namespace zeb_test

// A host of the unit network as the e2e tests play it: TCP connections made from an address of
// the peer namespace to the unit, the bytes sent and read on them, and the two handshakes that
// open a link on the unit network's port in the client role (the lower address).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "support/netns.h"

namespace zeb_test {

// A TCP connection made in the peer namespace from source address from to to:port; -1 when it
// could not be made. A send that stalls for 5 s fails rather than holding the test.
inline int peer_connect(const TestNet &net, const std::string &from, const std::string &to,
                        int port) {
    int fd = -1;
    net.in_peer([&] {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in src = {}, dst = {};
        src.sin_family = dst.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &src.sin_addr);
        inet_pton(AF_INET, to.c_str(), &dst.sin_addr);
        dst.sin_port = htons(static_cast<uint16_t>(port));
        timeval limit = {5, 0};
        setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (bind(s, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
            connect(s, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
            close(s);
            return;
        }
        fd = s;
    });
    return fd;
}

// The same, tried again while the port does not listen yet (a listener opened late).
inline int peer_connect_when_listening(const TestNet &net, const std::string &from,
                                       const std::string &to, int port) {
    int fd = -1;
    poll_until(
        [&] {
            fd = peer_connect(net, from, to, port);
            return fd >= 0;
        },
        UNIT_STATE_MS);
    return fd;
}

inline bool send_all(int fd, const std::string &bytes) {
    return fd >= 0 &&
           send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads into *got until it holds text from `from` on (true), the other end closes or ms pass.
inline bool read_until(int fd, std::string *got, const std::string &text, int ms, size_t from = 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got->find(text, from) == std::string::npos && std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        got->append(buffer, static_cast<size_t>(n));
    }
    return got->find(text, from) != std::string::npos;
}

// Whether the unit closed the connection within ms; what it sent first is put in *got (or
// read away).
inline bool closed_by_unit(int fd, int ms, std::string *got = nullptr) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return true;
        if (n > 0 && got)
            got->append(buffer, static_cast<size_t>(n));
    }
    return false;
}

// The two handshakes on connections to the unit's port, the first made already (*to_unit), the
// second by connect once the first is answered.
template <typename CONNECT>
inline bool link_handshakes(CONNECT connect, char id, int *to_unit, int *from_unit,
                            std::string *heard) {
    std::string reply;
    if (!send_all(*to_unit, std::string("ZSOCK?CLIENTTX") + id + ETX) ||
        !read_until(*to_unit, &reply, "ZSOCK!CLIENTTX" + ETX, 10000))
        return false;
    *from_unit = connect();
    return send_all(*from_unit, std::string("ZSOCK?SERVERTX") + id + ETX) &&
           read_until(*from_unit, heard, "ZSOCK!SERVERTX" + ETX, 10000);
}

// Both connections of a link on the unit network's port (10000) of the unit at `to`, made from
// `from` claiming ID id: the one asking for the unit's receive side (*to_unit, waited for while
// the port does not listen yet), then the one asking for its transmit side (*from_unit, what
// came on it in *heard). False when a connection could not be made or the unit did not answer.
inline bool open_unit_link(const TestNet &net, const std::string &from, const std::string &to,
                           char id, int *to_unit, int *from_unit, std::string *heard) {
    *to_unit = peer_connect_when_listening(net, from, to, 10000);
    return link_handshakes([&] { return peer_connect(net, from, to, 10000); }, id, to_unit,
                           from_unit, heard);
}

// Both connections of a link from the unit's own loopback, claiming ID id: a host on loopback
// is always the link's client, whatever the unit's address.
inline bool open_loopback_link(char id, int *to_unit, int *from_unit, std::string *heard) {
    poll_until(
        [&] {
            *to_unit = loopback_connect(10000);
            return *to_unit >= 0;
        },
        UNIT_STATE_MS);
    return link_handshakes([] { return loopback_connect(10000); }, id, to_unit, from_unit, heard);
}

} // namespace zeb_test

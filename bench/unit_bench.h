// What the benchmarks of the real binary share: a loopback UDP listener for the displays' packets
// and the console port the records go through.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace zeb_bench {

// A UDP socket bound to a free loopback port; -1 when none binds.
inline int udp_listener() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline int port_of(int fd) {
    sockaddr_in a = {};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    return ntohs(a.sin_port);
}

// The records, each ended by ETX, through the console port as a registered client (7).
inline bool send_records(const std::vector<std::string> &records) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(10014);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    std::string all = "ZZREG17\x03";
    for (const std::string &r : records)
        all += r + "\x03";
    bool sent = send(fd, all.data(), all.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(all.size());
    usleep(200 * 1000); // the port reads what was sent before it sees the close
    close(fd);
    return sent;
}

} // namespace zeb_bench

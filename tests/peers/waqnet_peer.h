// A peer unit's console-link server for tests: it listens on an address of the peer namespace
// a test's TestNet made, on the link's port 10005, and takes the connections the unit's client
// side makes to it, reading the relayed records (each ended by ETX) and sending back what the
// test gives it (status-device reports "SR"...ETX), written from the link's layout.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace zeb_peer {

class WaqnetPeer {
public:
    // Listens on address:port inside the named network namespace; ok() tells whether it does.
    WaqnetPeer(const std::string &netns, const char *address, uint16_t port = 10005) {
        std::thread([&] {
            int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
            if (ns >= 0 && setns(ns, CLONE_NEWNET) == 0)
                listen_fd_ = listen_at(address, port);
            if (ns >= 0)
                close(ns);
        }).join();
    }
    ~WaqnetPeer() {
        if (conn_fd_ >= 0)
            close(conn_fd_);
        if (listen_fd_ >= 0)
            close(listen_fd_);
    }
    WaqnetPeer(const WaqnetPeer &) = delete;
    WaqnetPeer &operator=(const WaqnetPeer &) = delete;
    bool ok() const { return listen_fd_ >= 0; }

    // Takes the next connection within ms (the later one is served); false when none came.
    bool accept_within(int ms) {
        pollfd p = {listen_fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        int fd = accept(listen_fd_, nullptr, nullptr);
        if (fd < 0)
            return false;
        if (conn_fd_ >= 0)
            close(conn_fd_);
        conn_fd_ = fd;
        return true;
    }
    // Whatever the unit sent within ms (at most n bytes).
    std::string read_some(size_t n, int ms) {
        std::string got;
        pollfd p = {conn_fd_, POLLIN, 0};
        if (conn_fd_ < 0 || poll(&p, 1, ms) <= 0)
            return got;
        char buf[4096];
        ssize_t r = recv(conn_fd_, buf, n < sizeof buf ? n : sizeof buf, 0);
        if (r > 0)
            got.assign(buf, static_cast<size_t>(r));
        return got;
    }
    bool send_bytes(const std::string &bytes) {
        return conn_fd_ >= 0 && send(conn_fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(bytes.size());
    }

private:
    static int listen_at(const char *address, uint16_t port) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    int listen_fd_ = -1;
    int conn_fd_ = -1;
};

} // namespace zeb_peer

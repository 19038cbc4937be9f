// Loopback peers for the TCP layer's tests: a plain listening socket on 127.0.0.1 with an
// ephemeral port, blocking-with-deadline accept, read and connect, and the layer started on
// the test runtime.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "comm/ip/tcpip.h"
#include "exec/task.h"
#include "support/runtime.h"

namespace zeb_test {

inline int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline bool wait_until(const std::function<bool()> &done, int ms = 5000) {
    for (int64_t end = now_ms() + ms; now_ms() < end;) {
        if (done())
            return true;
        usleep(5000);
    }
    return done();
}

// A listening socket on 127.0.0.1; port 0 picks a free one.
class Listener {
public:
    explicit Listener(uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(fd_, 16) == 0;
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { close_all(); }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    // The next connection within ms, or -1.
    int accept_one(int ms = 3000) {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return -1;
        return accept(fd_, nullptr, nullptr);
    }
    bool pending(int ms = 0) {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0;
    }
    void close_all() {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

// A port nobody listens on (bound, then given back).
inline uint16_t free_port() {
    Listener l;
    return l.port();
}

// Reads until n bytes arrived or ms passed.
inline std::string read_n(int fd, size_t n, int ms = 3000) {
    std::string got;
    int64_t end = now_ms() + ms;
    while (got.size() < n && now_ms() < end) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(end - now_ms())) <= 0)
            break;
        char buf[4096];
        ssize_t r = recv(fd, buf, std::min(sizeof buf, n - got.size()), 0);
        if (r <= 0)
            break;
        got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

inline int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A connection to 127.0.0.1:port from the loopback address from (a second host on one
// machine), with a receive buffer of rcvbuf bytes when not 0 (set before the connection, so
// that the window stays that small); -1 when it cannot be made.
inline int connect_from_loopback(const char *from, uint16_t port, int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (rcvbuf)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    sockaddr_in src = {}, dst = {};
    src.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from, &src.sin_addr);
    dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    dst.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr *>(&src), sizeof src) != 0 ||
        connect(fd, reinterpret_cast<sockaddr *>(&dst), sizeof dst) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A listening socket on any loopback address (Listener binds 127.0.0.1 only).
inline int listen_on(const char *address, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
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

inline int accept_within(int listen_fd, int ms) {
    pollfd p = {listen_fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return -1;
    return accept(listen_fd, nullptr, nullptr);
}

inline bool peer_closed(int fd, int ms) {
    return wait_until(
        [&] {
            char c;
            ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
            return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        },
        ms);
}

inline std::string addr_text(uint16_t port, const char *host = "127.0.0.1") {
    return std::string(host) + ":" + std::to_string(port);
}

class TcpEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        root = start_runtime();
        exec_init1();
        exec_init2();
        ASSERT_TRUE(comm_tcpip_setup());
    }
    std::string root;
};

} // namespace zeb_test

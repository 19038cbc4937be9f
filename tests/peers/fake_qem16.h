// A fake QEM-16 panel in the test's process: a TCP server on 127.0.0.1 that the unit's panel link
// connects to, written from the link's framing only (two length bytes, high byte first, then
// that many message bytes). The test accepts the link, sends framed or raw bytes and reads what
// the unit sends; a peer of its own per panel.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace zeb_test {

class FakeQem16 {
public:
    FakeQem16() { listen_again(); }
    ~FakeQem16() {
        drop();
        if (listener_ >= 0)
            close(listener_);
    }
    FakeQem16(const FakeQem16 &) = delete;
    FakeQem16 &operator=(const FakeQem16 &) = delete;

    bool ok() const { return listener_ >= 0 && port_ != 0; }
    uint16_t port() const { return port_; }
    bool connected() const { return conn_ >= 0; }

    // Takes the next connection within ms (the one before is dropped); TRUE when one came.
    bool accept_link(int ms = 5000) {
        pollfd p = {listener_, POLLIN, 0};
        if (listener_ < 0 || poll(&p, 1, ms) <= 0)
            return false;
        int c = accept(listener_, nullptr, nullptr);
        if (c < 0)
            return false;
        drop();
        conn_ = c;
        return true;
    }
    // Stops listening and drops the link; listen_again opens the same port again.
    void stop() {
        drop();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
    }
    void listen_again() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port_);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener_, 4) != 0) {
            close(listener_);
            listener_ = -1;
            return;
        }
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    void drop() {
        if (conn_ >= 0)
            close(conn_);
        conn_ = -1;
    }

    // The frame of one message: its length, high byte first, then its bytes.
    static std::string frame(const std::string &message) {
        std::string f;
        f += static_cast<char>((message.size() >> 8) & 0xFF);
        f += static_cast<char>(message.size() & 0xFF);
        return f + message;
    }
    // A message of n bytes 0, 1, 2 ... (modulo 256).
    static std::string counting(size_t n) {
        std::string m(n, '\0');
        for (size_t i = 0; i < n; i++)
            m[i] = static_cast<char>(i & 0xFF);
        return m;
    }
    bool message(const std::string &bytes) { return raw(frame(bytes)); }
    bool raw(const std::string &bytes) {
        return conn_ >= 0 && send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                 static_cast<ssize_t>(bytes.size());
    }
    // Reads until n bytes came or ms passed.
    std::string read(size_t n, int ms = 3000) {
        std::string got;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (conn_ >= 0 && got.size() < n) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            pollfd p = {conn_, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, left) <= 0)
                break;
            char buf[4096];
            ssize_t r =
                recv(conn_, buf, sizeof buf < n - got.size() ? sizeof buf : n - got.size(), 0);
            if (r <= 0)
                break;
            got.append(buf, static_cast<size_t>(r));
        }
        return got;
    }
    // Whether the unit closed the link within ms.
    bool closed_by_unit(int ms = 3000) {
        pollfd p = {conn_, POLLIN, 0};
        if (conn_ < 0 || poll(&p, 1, ms) <= 0)
            return false;
        char c;
        return recv(conn_, &c, 1, MSG_PEEK) == 0;
    }

private:
    int listener_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

} // namespace zeb_test

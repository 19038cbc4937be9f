// The far end of a writer's TCP link in a test: it listens at its own loopback address and port,
// accepts the writer's connection and reads and writes on it.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

namespace zeb_test {

struct ListenPeer {
    int listener = -1;
    int conn = -1;
    ListenPeer(const char *address, uint16_t port) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, address, &a.sin_addr);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << address;
        listen(listener, 4);
    }
    ListenPeer(const ListenPeer &) = delete;
    ListenPeer &operator=(const ListenPeer &) = delete;
    ~ListenPeer() {
        if (conn >= 0)
            close(conn);
        close(listener);
    }
    // Takes the next connection, closing an earlier one; false when none came within ms.
    bool accept_within(int ms) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        if (conn >= 0)
            close(conn);
        conn = accept(listener, nullptr, nullptr);
        return conn >= 0;
    }
    // The bytes up to the next end byte (kept when keep_end); what came so far when no byte
    // comes within ms.
    std::string read_to(char end, bool keep_end, int ms) {
        std::string s;
        char c;
        while (true) {
            pollfd p = {conn, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0 || read(conn, &c, 1) != 1)
                return s;
            if (c == end) {
                if (keep_end)
                    s += c;
                return s;
            }
            s += c;
        }
    }
    void send_text(const std::string &s) {
        EXPECT_EQ(write(conn, s.data(), s.size()), static_cast<ssize_t>(s.size()));
    }
};

} // namespace zeb_test

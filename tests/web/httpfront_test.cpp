// The front of the HTTP port against a stand-in server on loopback: one deadline over every
// read of a request (on the test clock), whole requests alone passed on with the client's
// address, and the order in which places are given back when they are full.
#include "web/httpfront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "comm/tcp_peer.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

// The server behind the front: reads each request whole, keeps it, answers "ok" and closes.
class StandInServer {
public:
    StandInServer() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        listen(fd_, 64);
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInServer() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        thread_.join();
        close(fd_);
    }
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }
    WORD port = 0;

private:
    void serve() {
        while (!stop_) {
            int c = accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            std::string in;
            char buf[4096];
            size_t head = std::string::npos;
            size_t body = 0;
            for (;;) {
                ssize_t n = recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                in.append(buf, static_cast<size_t>(n));
                if (head == std::string::npos &&
                    (head = in.find("\r\n\r\n")) != std::string::npos) {
                    head += 4;
                    size_t at = in.find("Content-Length: ");
                    body = at < head ? std::stoul(in.substr(at + 16)) : 0;
                }
                if (head != std::string::npos && in.size() >= head + body)
                    break;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                requests_.push_back(in);
            }
            static const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n"
                                        "Connection: close\r\n\r\nok";
            send(c, reply, sizeof reply - 1, MSG_NOSIGNAL);
            close(c);
        }
    }
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requests_;
};

// Everything the connection sends until it closes, or until bound_ms of the host's time.
std::string read_to_end(int fd, int bound_ms = 5000) {
    std::string out;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        pollfd p = {fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return out + "<open>";
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// TRUE when the front has closed the connection (nothing more to read, the end seen).
bool closed_by_front(int fd) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    char c;
    return recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

class HttpFrontDoor : public testing::Test {
protected:
    void start(DWORD timeout_ms) {
        start_runtime();
        port_ = http_front_start(0, server_.port, timeout_ms);
        ASSERT_NE(port_, 0);
    }
    void TearDown() override {
        http_front_stop();
        for (int fd : fds_)
            close(fd);
    }
    int open_from(const char *address) {
        int fd = connect_from_loopback(address, port_);
        EXPECT_GE(fd, 0) << address;
        fds_.push_back(fd);
        return fd;
    }
    static void say(int fd, const std::string &bytes) {
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // A whole request on a connection of its own, answered: every connection opened before it
    // has been taken in and read, and the front has looked at its deadlines since.
    std::string round_trip(const char *from = "127.0.0.1") {
        int fd = connect_from_loopback(from, port_);
        say(fd, "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string reply = read_to_end(fd);
        close(fd);
        return reply;
    }
    StandInServer server_;
    WORD port_ = 0;
    std::vector<int> fds_;
};

// Each row sends its pieces at the times given (ms after the connection came) and is answered,
// or not, when the request's one deadline of 3 s is over, however the bytes were spread.
TEST_F(HttpFrontDoor, ARequestHasOneDeadlineOverAllItsReads) {
    use_fake_clock();
    set_tick(1000000);
    start(3000);
    struct piece {
        DWORD at;
        std::string bytes;
    };
    struct row {
        const char *name;
        std::vector<piece> pieces;
        const char *answer; // the reply's start once the deadline is over; "" for a bare close
        bool passed;        // the request reaches the server
    };
    const std::string post = "POST /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: 8\r\n\r\n";
    const row rows[] = {
        {"a body byte every 2 s",
         {{0, post}, {0, "x"}, {2000, "x"}},
         "HTTP/1.1 408 Request Time-out",
         false},
        {"a header line every 2 s",
         {{0, "GET / HTTP/1.1\r\n"}, {2000, "X-Slow: 1\r\n"}},
         "HTTP/1.1 400 Bad Request",
         false},
        {"a byte, then silence", {{0, "G"}}, "HTTP/1.1 400 Bad Request", false},
        {"nothing", {}, "", false},
        {"a whole request in pieces within the deadline",
         {{0, "POST /windex.html HTTP/1.1\r\nHo"},
          {1000, "st: 127.0.0.1\r\nContent-Length: 9\r\n"},
          {2000, "\r\nau=a"},
          {2900, "&ap"}},
         "HTTP/1.1 200 OK",
         true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        set_tick(1000000);
        size_t before = server_.requests().size();
        int fd = open_from("127.0.0.1");
        ASSERT_NE(round_trip().find("200 OK"), std::string::npos);
        for (const piece &p : r.pieces) {
            set_tick(1000000 + p.at);
            say(fd, p.bytes);
            round_trip();
            ASSERT_FALSE(closed_by_front(fd)) << "cut at " << p.at;
        }
        set_tick(1000000 + 2999);
        round_trip();
        if (r.passed) {
            say(fd, "=b");
            EXPECT_EQ(read_to_end(fd).rfind(r.answer, 0), 0u);
            ASSERT_EQ(server_.requests().size(), before + 2 + r.pieces.size() + 1);
            continue;
        }
        ASSERT_FALSE(closed_by_front(fd)) << "cut before the deadline";
        set_tick(1000000 + 3000);
        std::string reply = read_to_end(fd);
        EXPECT_EQ(reply.rfind(r.answer, 0), 0u) << reply;
        EXPECT_EQ(reply.find("<open>"), std::string::npos) << reply;
        EXPECT_EQ(server_.requests().size(), before + 2 + r.pieces.size()) << "only the probes";
    }
    // The request passed whole, with the client's address in the front's header in place of
    // the one a client might send itself.
    std::vector<std::string> seen = server_.requests();
    const std::string *whole = nullptr;
    for (const std::string &s : seen)
        if (s.rfind("POST", 0) == 0)
            whole = &s;
    ASSERT_NE(whole, nullptr);
    EXPECT_NE(whole->find("\r\n\r\nau=a&ap=b"), std::string::npos) << *whole;
    size_t at = whole->find(std::string(HTTP_FRONT_HEADER) + ": ");
    ASSERT_NE(at, std::string::npos) << *whole;
    std::string value = whole->substr(at + strlen(HTTP_FRONT_HEADER) + 2);
    value = value.substr(0, value.find("\r\n"));
    DWORD address = 0;
    ASSERT_TRUE(http_front_client(value.c_str(), &address)) << value;
    EXPECT_EQ(address, htonl(INADDR_LOOPBACK));
    std::string forged = value;
    forged[0] = forged[0] == '0' ? '1' : '0';
    EXPECT_FALSE(http_front_client(forged.c_str(), &address));
    EXPECT_FALSE(http_front_client("", &address));
}

// A client's own header of that name never reaches the server, and no request does before it
// is whole: seventy trickling clients cost the server nothing, and a page is answered beside.
TEST_F(HttpFrontDoor, OnlyWholeRequestsReachTheServer) {
    start(60000);
    std::vector<int> slow;
    static const char *const from[] = {"127.0.0.2", "127.0.0.4", "127.0.0.5", "127.0.0.6",
                                       "127.0.0.7", "127.0.0.8", "127.0.0.9"};
    for (int i = 0; i < 70; i++) {
        int fd = open_from(from[i % 7]);
        say(fd, "POST /windex.html HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 64\r\n\r\nx");
        slow.push_back(fd);
    }
    int forged = open_from("127.0.0.3");
    say(forged, std::string("GET /f HTTP/1.1\r\nHost: 127.0.0.1\r\n") + HTTP_FRONT_HEADER +
                    ": 00 10.0.0.1\r\n\r\n");
    EXPECT_EQ(read_to_end(forged).rfind("HTTP/1.1 200 OK", 0), 0u);
    std::vector<std::string> seen = server_.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find(": 00 10.0.0.1"), std::string::npos) << seen[0];
    EXPECT_NE(seen[0].find(" 127.0.0.3\r\n"), std::string::npos) << seen[0];
    for (int fd : slow)
        EXPECT_FALSE(closed_by_front(fd));
}

// When places are full, the one pushed out is a connection that has sent nothing, the longest
// waiting first, then the longest waiting of the address holding most; a newcomer whose own
// address holds its cap pushes out one of its own.
TEST_F(HttpFrontDoor, FullPlacesAreGivenBackInOrder) {
    rlimit lim = {};
    getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max < 4096 ? lim.rlim_max : 4096;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    ASSERT_GE(lim.rlim_cur, 2 * HTTP_FRONT_CONNECTIONS + 64);
    start(600000);
    struct group {
        const char *from;
        bool sent; // a head begun: the front has read it once it said "100 Continue"
        size_t count;
    };
    struct row {
        const char *name;
        std::vector<group> groups; // connections in this order
        const char *newcomer;
        size_t pushed; // the index, in arrival order, of the one pushed out
    };
    constexpr size_t cap = HTTP_FRONT_PLACES_PER_ADDRESS;
    constexpr size_t eighth = HTTP_FRONT_PLACES / 8;
    constexpr size_t rest = (HTTP_FRONT_PLACES - cap) / 8;
    static_assert(eighth <= cap && eighth * 8 == HTTP_FRONT_PLACES);
    static_assert(rest < cap && rest * 8 + cap == HTTP_FRONT_PLACES);
    std::vector<group> silent_fifth,
        none_silent = {{"127.0.4.1", true, rest}, {"127.0.4.2", true, cap}};
    static const char *const fills[] = {"127.0.3.1", "127.0.3.2", "127.0.3.3", "127.0.3.4",
                                        "127.0.3.5", "127.0.3.6", "127.0.3.7", "127.0.3.8"};
    for (int i = 0; i < 8; i++)
        silent_fifth.push_back({fills[i], i != 4, eighth});
    static const char *const others[] = {"127.0.4.3", "127.0.4.4", "127.0.4.5", "127.0.4.6",
                                         "127.0.4.7", "127.0.4.8", "127.0.4.9"};
    for (const char *o : others)
        none_silent.push_back({o, true, rest});
    const row rows[] = {
        // The address at its cap: its own oldest silent one, not another's older silent one.
        {"own cap, silent ones",
         {{"127.0.1.1", false, cap / 2},
          {"127.0.1.2", true, cap / 2},
          {"127.0.1.2", false, cap / 2}},
         "127.0.1.2",
         cap},
        {"own cap, none silent",
         {{"127.0.2.1", false, cap}, {"127.0.2.2", true, cap}},
         "127.0.2.2",
         cap},
        // All places held: the oldest silent one wherever it is.
        {"all full, silent ones", silent_fifth, "127.0.3.9", 4 * eighth},
        // All held and none silent: the oldest of the address holding most.
        {"all full, none silent", none_silent, "127.0.4.10", rest},
    };
    const std::string head = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\n"
                             "Content-Length: 5\r\n\r\n";
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::vector<int> mine;
        for (const group &g : r.groups)
            for (size_t i = 0; i < g.count; i++) {
                int fd = connect_from_loopback(g.from, port_);
                ASSERT_GE(fd, 0);
                mine.push_back(fd);
                if (!g.sent)
                    continue;
                say(fd, head);
                char buf[64];
                pollfd p = {fd, POLLIN, 0};
                ASSERT_EQ(poll(&p, 1, 5000), 1);
                ASSERT_GT(recv(fd, buf, sizeof buf, 0), 0);
            }
        int late = connect_from_loopback(r.newcomer, port_);
        ASSERT_GE(late, 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        size_t closed = SIZE_MAX;
        while (closed == SIZE_MAX && std::chrono::steady_clock::now() < end)
            for (size_t i = 0; i < mine.size() && closed == SIZE_MAX; i++)
                if (closed_by_front(mine[i]))
                    closed = i;
        EXPECT_EQ(closed, r.pushed);
        for (size_t i = 0; i < mine.size(); i++) {
            if (i != closed) {
                EXPECT_FALSE(closed_by_front(mine[i])) << i;
            }
        }
        EXPECT_FALSE(closed_by_front(late));
        for (int fd : mine)
            close(fd);
        close(late);
        // The closes are seen before the next row fills the places again.
        ASSERT_NE(round_trip("127.0.9.9").find("200 OK"), std::string::npos);
        ASSERT_NE(round_trip("127.0.9.9").find("200 OK"), std::string::npos);
    }
}

} // namespace

// Test surroundings of the TSL drivers over TCP: the TSL surroundings (tsl_env.h) with the TCP
// layer running, the server and client drivers initialised with their real renderers, and
// readers that cut the byte stream a loopback peer receives into TSL 3.1/4.0 frames, decoded
// from the published layout (header 0x80 + address, control, 16 text bytes, checksum, byte
// count, two display-data bytes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "comm/tcpip.h"
#include "writers/tsl_env.h"
#include "writers/tsltcp.h"

namespace zeb_test {

constexpr DWORD LOOPBACK_ADDRESS = 0x7F000001;

// ---- A TCP peer on 127.0.0.1 ----
inline int64_t host_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Polls done() on the host's clock for at most ms.
inline bool wait_until(const std::function<bool()> &done, int ms = 5000) {
    for (int64_t end = host_ms() + ms; host_ms() < end; usleep(5000))
        if (done())
            return true;
    return done();
}

// A listening socket on 127.0.0.1 (port 0: a free one).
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
    ~Listener() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    // The next connection within ms, or -1.
    int accept_one(int ms) {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, ms) > 0 ? accept(fd_, nullptr, nullptr) : -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    bool ok_ = false;
};

// A TCP port nobody listens on (bound, then given back).
inline uint16_t free_tcp_port() {
    Listener l;
    return l.port();
}

// Reads until n bytes arrived or ms passed on the host's clock.
inline std::string read_n(int fd, size_t n, int ms = 3000) {
    std::string got;
    for (int64_t end = host_ms() + ms; got.size() < n && host_ms() < end;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(end - host_ms())) <= 0)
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

constexpr size_t TSL4_FRAME = 22;

// A TSL 4.0 frame as its address (header less 0x80, 127 for 0xFF) and its 16 text bytes.
struct Tsl4Frame {
    int address;
    std::string text;
    bool operator==(const Tsl4Frame &o) const { return address == o.address && text == o.text; }
};

inline std::ostream &operator<<(std::ostream &os, const Tsl4Frame &f) {
    return os << "{" << f.address << ",\"" << f.text << "\"}";
}

inline std::vector<Tsl4Frame> tsl4_frames(const std::string &bytes) {
    std::vector<Tsl4Frame> frames;
    for (size_t at = 0; at + TSL4_FRAME <= bytes.size(); at += TSL4_FRAME) {
        int header = static_cast<unsigned char>(bytes[at]);
        frames.push_back({header - 0x80, bytes.substr(at + 2, 16)});
    }
    return frames;
}

inline std::string padded(const char *text) {
    std::string s(text);
    s.resize(16, ' ');
    return s;
}

class TslTcpEnv : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(koqtsls_init());
        ASSERT_TRUE(koqtslc_init());
        ASSERT_TRUE(koqtsl5c_init());
        debug_flag[47] = FALSE;
    }
    void TearDown() override {
        debug_flag[47] = FALSE;
        // What was written, failures included, is captured: show it when the test failed.
        if (HasFailure())
            fprintf(stderr, "%s", out().c_str());
    }

    // A display with a plain text, evaluated once as the tally engine would.
    SDVIDX text_display(const char *name, const char *key, WORD type, WORD id, WORD ipport,
                        const char *text, DWORD address = LOOPBACK_ADDRESS) {
        SDVIDX index = display(name, key, type, id, address, ipport, text);
        tally_single(index);
        return index;
    }
    // Lets the countdown of a newly bound port run out.
    void past_countdown() { advance(10200); }
};

} // namespace zeb_test

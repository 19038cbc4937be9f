// Test surroundings of the remote terminal: the TCP layer on the test runtime, the screen image
// ready and its characters recorded, the remote terminal's screen and key slots bound, and
// loopback terminals that connect to 10001 and read what the unit sends them.
#pragma once

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "comm/tcp_peer.h"
#include "console/debug/remterm.h"
#include "log/debugflags.h"
#include "log/screen.h"

namespace zeb_test {

inline std::mutex screen_text_lock;
inline std::string screen_text;

// Everything the screen showed since the test began (reports and log lines included).
inline std::string screen_shown() {
    std::lock_guard<std::mutex> hold(screen_text_lock);
    return screen_text;
}

inline bool screen_said(const std::string &text, int ms = 3000) {
    return wait_until([&] { return screen_shown().find(text) != std::string::npos; }, ms);
}

// The remote terminal's listening entry in /proc/net/tcp: "0100007F" for 127.0.0.1 only,
// "00000000" for every address; "" when it does not listen.
inline std::string remterm_listen_address() {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string sl, local, peer, state;
        fields >> sl >> local >> peer >> state;
        if (state == "0A" && local.size() == 13 && local.substr(9) == "2711")
            return local.substr(0, 8);
    }
    return "";
}

// The 23 bytes a terminal receives first.
inline const std::string REMTERM_RESET = "\x1b"
                                         "c\x1b[2J\x1b[0;37;40m\x1b[r\x1b[7h";

class Terminal {
public:
    Terminal() : fd_(connect_to(REMTERM_TCP_PORT)) {}
    ~Terminal() {
        if (fd_ >= 0)
            close(fd_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;
    bool ok() const { return fd_ >= 0; }
    void send(const std::string &bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The waits are long enough for a loaded machine; each ends as soon as its bytes came.
    std::string read(size_t n, int ms = 20000) const { return read_n(fd_, n, ms); }
    // Reads on until what was read holds text (TRUE) or ms passed; everything read is kept.
    bool read_until(const std::string &text, int ms = 20000) {
        int64_t end = now_ms() + ms;
        while (got.find(text) == std::string::npos && now_ms() < end) {
            std::string b = read_n(fd_, 1 << 16, 50);
            got += b;
            if (b.empty() && ended())
                break;
        }
        return got.find(text) != std::string::npos;
    }
    bool closed(int ms = 5000) const { return peer_closed(fd_, ms); }
    // Reads everything until the unit closes the connection (TRUE) or ms passed.
    bool read_to_end(int ms = 5000) {
        int64_t end = now_ms() + ms;
        while (now_ms() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t r = recv(fd_, buf, sizeof buf, 0);
            if (r <= 0)
                return true;
            got.append(buf, static_cast<size_t>(r));
        }
        return false;
    }
    std::string got;

private:
    // The unit closed the connection. Only looked at, never taken: a byte that came after the
    // last read is still there for the next one (taking it would cut what follows).
    bool ended() const {
        char c;
        ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    int fd_;
};

class RemTermEnv : public TcpEnv {
protected:
    void SetUp() override {
        TcpEnv::SetUp();
        {
            std::lock_guard<std::mutex> hold(screen_text_lock);
            screen_text.clear();
        }
        wapi_debug_buffer_put = [](int ch, PAGETYPE) {
            std::lock_guard<std::mutex> hold(screen_text_lock);
            screen_text += static_cast<char>(ch);
        };
        vga_output = FALSE;
        scr_init(0);
        page_type = STDOUT_PAGE;
        RemTermPortInit();
        remterm_bind();
    }
    void TearDown() override {
        RemTermPortStop();
        wapi_debug_buffer_put = [](int, PAGETYPE) {};
    }
    void start() {
        RemTermPortStart();
        ASSERT_TRUE(wait_until([] { return !remterm_listen_address().empty(); }));
    }
};

} // namespace zeb_test

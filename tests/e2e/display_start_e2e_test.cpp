// Displays at a start of the real binary: the TSL displays over UDP (3.1/4.0 and 5.0) and over
// TCP connections the unit opens (3.1/4.0 and 5.0) show their evaluated text from the first
// frame the unit sends them, never a blank frame with its tallies off first, both when the
// records arrive through the console port and when a later start loads them from the files;
// the TCP displays within 2 s of the connection that carries the port's reset frames.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"
#include "support/udp_peer.h"

using namespace zeb_test;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

namespace {


std::string hex4(int value) {
    char text[8];
    snprintf(text, sizeof text, "%04x", value);
    return text;
}

// A loopback TCP listener standing in for a display gateway: every connection it accepts is
// read in a thread of its own; what came, and when, is kept per connection.
class TcpDisplay {
public:
    struct Connection {
        Clock::time_point accepted;
        std::vector<std::pair<Clock::time_point, std::string>> chunks;
    };
    int port = 0;

    TcpDisplay() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd_, 8) != 0)
            return;
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~TcpDisplay() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        if (acceptor_.joinable())
            acceptor_.join();
        for (std::thread &t : readers_)
            t.join();
        for (int fd : open_)
            close(fd);
    }
    std::vector<Connection> connections() {
        std::lock_guard<std::mutex> hold(mutex_);
        return connections_;
    }
    // Forgets what came so far (the connections of an earlier run of the unit).
    void forget() {
        std::lock_guard<std::mutex> hold(mutex_);
        for (Connection &c : connections_)
            c.chunks.clear();
        forgotten_ = connections_.size();
    }
    size_t forgotten() {
        std::lock_guard<std::mutex> hold(mutex_);
        return forgotten_;
    }

private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::vector<std::thread> readers_;
    std::vector<int> open_;
    std::mutex mutex_;
    std::vector<Connection> connections_;
    size_t forgotten_ = 0;

    void accept_loop() {
        while (!stop_) {
            int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                return;
            size_t n;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                n = connections_.size();
                connections_.push_back({Clock::now(), {}});
                open_.push_back(c);
            }
            readers_.emplace_back([this, c, n] {
                char buffer[4096];
                for (;;) {
                    // Polled, so that the reader ends with the listener even on a live socket.
                    struct timeval tv = {0, 200 * 1000};
                    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
                    ssize_t got = recv(c, buffer, sizeof buffer, 0);
                    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                        return;
                    if (stop_)
                        return;
                    if (got > 0) {
                        std::lock_guard<std::mutex> hold(mutex_);
                        connections_[n].chunks.push_back(
                            {Clock::now(), std::string(buffer, static_cast<size_t>(got))});
                    }
                }
            });
        }
    }
};

// One display frame as the test reads it: its address (the 3.1/4.0 address byte less 0x80, or
// the 5.0 index), its text with trailing spaces cut, and when it came.
struct Frame {
    int address;
    std::string text;
    Clock::time_point at;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0'))
        text.pop_back();
    return text;
}

// The 3.1/4.0 frames of a byte stream (22 bytes each, version 4).
std::vector<Frame> frames34(const std::vector<std::pair<Clock::time_point, std::string>> &chunks) {
    std::vector<Frame> frames;
    std::string pending;
    for (const auto &[at, bytes] : chunks) {
        pending += bytes;
        while (pending.size() >= 22) {
            frames.push_back({static_cast<unsigned char>(pending[0]) - 0x80,
                              trimmed(pending.substr(2, 16)), at});
            pending.erase(0, 22);
        }
    }
    return frames;
}

// A 5.0 packet without wrapper: index and text.
Frame packet5(const std::string &packet, Clock::time_point at) {
    if (packet.size() < 12)
        return {-1, "<short>", at};
    int index = static_cast<unsigned char>(packet[6]) | static_cast<unsigned char>(packet[7]) << 8;
    size_t length = static_cast<unsigned char>(packet[10]) | static_cast<unsigned char>(packet[11])
                                                                 << 8;
    return {index, trimmed(packet.substr(12, length)), at};
}

// The DLE/STX-wrapped 5.0 packets of a byte stream (DLE 0xFE, doubled inside a packet).
std::vector<Frame> frames5(const std::vector<std::pair<Clock::time_point, std::string>> &chunks) {
    std::vector<Frame> frames;
    std::string stream;
    std::vector<Clock::time_point> when;
    for (const auto &[at, bytes] : chunks) {
        stream += bytes;
        when.resize(stream.size(), at);
    }
    size_t at = 0;
    while ((at = stream.find("\xFE\x02", at)) != std::string::npos) {
        std::string packet;
        size_t i = at + 2;
        for (; i < stream.size(); i++) {
            if (stream[i] == '\xFE') {
                if (i + 1 < stream.size() && stream[i + 1] == '\xFE') {
                    packet += '\xFE';
                    i++;
                    continue;
                }
                break;
            }
            packet += stream[i];
            size_t pbc = packet.size() >= 2 ? (static_cast<unsigned char>(packet[0]) |
                                               static_cast<unsigned char>(packet[1]) << 8)
                                            : 0;
            if (packet.size() >= 2 && packet.size() == pbc + 2)
                break;
        }
        frames.push_back(packet5(packet, when[std::min(i, when.size() - 1)]));
        at = i;
    }
    return frames;
}

bool stored(const Unit &unit, size_t displays) {
    for (const char *code : {"SD", "SC"}) {
        std::string dump =
            cfgtool("dump '" + unit.record_path(std::string(code) + ".CFG") + "' " + code);
        if (count(dump, "used length=") < displays)
            return false;
    }
    return true;
}

// What went wrong with a display's frames, empty when nothing: every frame for it carries its
// text (reset frames, address 127, are the port's own), and at least one came.
std::string wrong_frames(const std::vector<Frame> &frames, const std::string &text) {
    std::string wrong;
    size_t shown = 0;
    for (const Frame &f : frames) {
        if (f.address == 127)
            continue;
        if (f.text == text)
            shown++;
        else
            wrong += " [" + std::to_string(f.address) + ":'" + f.text + "']";
    }
    if (shown == 0)
        wrong += " (never shown)";
    return wrong;
}

// Milliseconds from the accept of the connection that carried the first reset frame to the
// first frame with the text on it; -1 when there is none.
long ms_to_text(TcpDisplay &display, bool v5, const std::string &text) {
    std::vector<TcpDisplay::Connection> all = display.connections();
    for (size_t n = display.forgotten(); n < all.size(); n++) {
        std::vector<Frame> frames = v5 ? frames5(all[n].chunks) : frames34(all[n].chunks);
        bool reset = false;
        for (const Frame &f : frames) {
            reset = reset || f.address == 127;
            if (reset && f.text == text)
                return std::chrono::duration_cast<std::chrono::milliseconds>(f.at - all[n].accepted)
                    .count();
        }
    }
    return -1;
}

// Every display frame the TCP display got on its connections since forget().
std::vector<Frame> tcp_frames(TcpDisplay &display, bool v5) {
    std::vector<Frame> frames;
    for (const TcpDisplay::Connection &c : display.connections()) {
        std::vector<Frame> got = v5 ? frames5(c.chunks) : frames34(c.chunks);
        frames.insert(frames.end(), got.begin(), got.end());
    }
    return frames;
}

} // namespace

TEST(DisplayStartE2e, EveryTslDisplayShowsItsTextFromItsFirstFrameAtEveryStart) {
    Unit unit;
    Peer udp5, udp34;
    TcpDisplay tcp34, tcp5;
    ASSERT_GE(udp5.fd, 0);
    ASSERT_GE(udp34.fd, 0);
    ASSERT_GT(tcp34.port, 0);
    ASSERT_GT(tcp5.port, 0);

    // One display per driver, each with a text of its own that depends on nothing.
    const std::string tsl5u_address = "127.0.0.1:" + std::to_string(udp5.port) + ",51";
    const std::vector<std::string> records = {
        "SD10" + tsl5u_address + "\0/0010STUDIO::CAM5\0"s + "33",
        "SC10" + tsl5u_address + "\0AC(1)CAM FIVE\0FFFFFFFF"s,
        "SD1000031\0Y0010"s + "7f000001:" + hex4(udp34.port) + "STUDIO::CAM3\0"s + "00",
        "SC1000031\0AC(1)CAM THREE\0FFFFFFFF"s,
        "SD1000041\0W0010"s + "7f000001:" + hex4(tcp34.port) + "STUDIO::CAM4\0"s + "00",
        "SC1000041\0AC(1)CAM FOUR\0FFFFFFFF"s,
        "SD1000061\0/0010"s + "7f000001:" + hex4(tcp5.port) + "STUDIO::CAM6\0"s + "38",
        "SC1000061\0AC(1)CAM SIX\0FFFFFFFF"s,
    };
    auto tsl5u = [](const std::string &p) { return packet5(p, Clock::now()); };
    auto tsl34u = [](const std::string &p) -> Frame {
        if (p.size() < 18)
            return {-1, "<short>", Clock::now()};
        return {static_cast<unsigned char>(p[0]) - 0x80, trimmed(p.substr(2, 16)), Clock::now()};
    };

    for (int run = 0; run < 2; run++) {
        SCOPED_TRACE(run == 0 ? "records sent" : "records loaded at the next start");
        unit.start();
        ASSERT_TRUE(unit.wait_for(EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_FALSE(unit.wait_for("during bind()", 1, 1000)) << "another process holds 10014";
        if (run == 0) {
            ASSERT_TRUE(ConsoleClient().send(records));
        }

        // Until every display has shown its text (past the ports' start-up countdown, 10 s
        // after the last display was bound, the identity sends and the TCP ports' reset), and
        // a little longer, for a late wrong frame to show.
        std::vector<Frame> got5, got34;
        auto shown = [](const std::vector<Frame> &frames, const std::string &text) {
            for (const Frame &f : frames)
                if (f.text == text)
                    return true;
            return false;
        };
        auto until = Clock::now() + std::chrono::milliseconds(3 * UNIT_STATE_MS);
        bool all = false;
        while (Clock::now() < until) {
            for (auto [peer, frames, parse] :
                 {std::tuple{&udp5, &got5, +tsl5u}, std::tuple{&udp34, &got34, +tsl34u}}) {
                std::string p = take(peer->fd, 50);
                if (p != "<none>")
                    frames->push_back(parse(p));
            }
            if (!all && shown(got5, "CAM FIVE") && shown(got34, "CAM THREE") &&
                shown(tcp_frames(tcp34, false), "CAM FOUR") &&
                shown(tcp_frames(tcp5, true), "CAM SIX")) {
                all = true;
                until = Clock::now() + std::chrono::milliseconds(2000);
            }
        }
        EXPECT_EQ(wrong_frames(got5, "CAM FIVE"), "") << unit.output();
        EXPECT_EQ(wrong_frames(got34, "CAM THREE"), "");
        EXPECT_EQ(wrong_frames(tcp_frames(tcp34, false), "CAM FOUR"), "");
        EXPECT_EQ(wrong_frames(tcp_frames(tcp5, true), "CAM SIX"), "");
        long ms34 = ms_to_text(tcp34, false, "CAM FOUR");
        long ms5 = ms_to_text(tcp5, true, "CAM SIX");
        EXPECT_TRUE(ms34 >= 0 && ms34 <= 2000) << ms34;
        EXPECT_TRUE(ms5 >= 0 && ms5 <= 2000) << ms5;
        EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
        // Nor a software report: the displays' sockets and the web look-up of their links
        // reach the front panel and the web as they take them. The start's FTP report is the
        // platform's own.
        std::string out = unit.output();
        EXPECT_EQ(count(out, "SOFTWARE") - count(out, "SOFTWARE: FtpStartServer"), 0u) << out;

        ASSERT_TRUE(poll_until([&] { return stored(unit, 4); }, 10000));
        kill(unit.pid, SIGTERM);
        if (unit.wait_exit(UNIT_STATE_MS) < 0) {
            kill(unit.pid, SIGKILL);
            unit.wait_exit(UNIT_STATE_MS);
        }
        while (take(udp5.fd, 100) != "<none>" || take(udp34.fd, 100) != "<none>") {
        }
        tcp34.forget();
        tcp5.forget();
    }
}

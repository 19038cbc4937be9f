// A writer's far end that stops reading: a relay in a thread of the test between the unit and a
// fake device (tests/peers/), as far_end.h's, for the outage a writer meets and a reader does not.
// A device that takes nothing leaves the unit's bytes where they are: its TCP receive window (2 KB
// of buffer, taken before the listen so every connection has it, or before the connection the far
// end makes to a server of the unit for its client) fills and the unit's sends stop, or its
// serial line's master is not read and the line's output stops. far_end.h's stall reads
// and drops instead, which a writer cannot tell from a device that took its message. The far end
// can also keep passing the unit's commands and drop the device's answers, put junk in their
// place or hold them back: a device that answers nothing, badly or late. When a hold ends, what
// the kernel had taken of the unit's bytes by then (the pty's buffer; the far end's receive
// buffer and the unit's unacknowledged send queue) is read first and kept as the backlog: what
// reaches the device then was the kernel's to deliver, not the writer's to hold back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/far_end.h"
#include "port/wintypes.h"

namespace zeb_test {

class HeldEnd {
public:
    // A relay listening on listen_address (host order) at listen_port (0: any free one) for a
    // fake listening on fake_address:fake_port; with unit_serves, a fake client connects to the
    // relay, which passes its connection on to the unit's server at fake_address:fake_port.
    HeldEnd(DWORD listen_address, int listen_port, DWORD fake_address, int fake_port,
            bool unit_serves = false)
        : fake_address_(fake_address), fake_port_(fake_port), unit_serves_(unit_serves) {
        port = listen_port;
        listener_ = far_end_listen(listen_address, &port, 2048);
        if (listener_ < 0)
            return;
        thread_ = std::thread([this] { loop(); });
    }
    // A relay of a serial line: a pseudo-terminal linked at link (the unit's device path) for a
    // fake whose own line is at fake_line.
    HeldEnd(const std::string &link, const std::string &fake_line) : link_(link) {
        fake_ = ::open(fake_line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = "";
        if (fake_ < 0 || openpty(&unit_, &slave_, name, nullptr, nullptr) != 0)
            return;
        far_end_make_raw(fake_);
        far_end_make_raw(slave_);
        fcntl(unit_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        slave_path_ = name;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(link_).parent_path(), ec);
        std::filesystem::remove(link_, ec);
        std::filesystem::create_symlink(slave_path_, link_, ec);
        thread_ = std::thread([this] { loop(); });
    }
    ~HeldEnd() {
        ending_ = true;
        if (thread_.joinable())
            thread_.join();
        std::error_code ec;
        if (!link_.empty() && std::filesystem::read_symlink(link_, ec) == slave_path_)
            std::filesystem::remove(link_, ec);
        for (int fd : {listener_, unit_, fake_, slave_})
            if (fd >= 0)
                ::close(fd);
    }
    HeldEnd(const HeldEnd &) = delete;
    HeldEnd &operator=(const HeldEnd &) = delete;

    int port = 0; // where the unit reaches the far end

    bool ok() const { return thread_.joinable(); }
    // While held the far end reads nothing of the unit and passes nothing on either way; once
    // the hold ends, the backlog is read and passed on to the fake first. A hold begins once the
    // relay's pass under way is over: that pass may still pass on what it found, and what the
    // unit sends after hold returns must not reach the device (a change made then would be
    // shown before the hold ends, and a device back would seem to show it late or never).
    void hold(bool on) {
        if (on) {
            backlog_read_ = false;
            held_ = true;
            for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                 !holding_ && thread_.joinable() && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            releasing_ = true;
        }
    }
    // The unit's bytes the kernel held when the last hold ended, once they are read.
    std::string backlog() const {
        for (auto until =
                 std::chrono::steady_clock::now() + std::chrono::seconds(BACKLOG_WAIT_S + 5);
             !backlog_read_ && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return backlog_read_ ? backlog_ : std::string();
    }
    // What the unit gets of the fake's answers: all of them, none (the device takes every
    // command and never answers), or as many junk bytes in their place (0x3F, which starts no
    // frame of the writers' protocols).
    enum class Answers { pass, none, junk };
    void answer(Answers a) { answers_ = a; }
    // Holds each of the fake's answers ms before it reaches the unit (0: at once).
    void delay(int ms) { delay_ms_ = ms; }

private:
    // How long the bytes the kernel held are waited for once a hold ends.
    static constexpr int BACKLOG_WAIT_S = 5;
    DWORD fake_address_ = 0;
    int fake_port_ = 0;
    bool unit_serves_ = false; // the unit's side is the connection the relay makes
    std::string link_, slave_path_;
    int listener_ = -1, unit_ = -1, fake_ = -1, slave_ = -1;
    std::atomic<bool> held_{false}, ending_{false}, releasing_{false}, backlog_read_{false};
    std::atomic<bool> holding_{false}; // the relay's pass under way takes the hold
    std::string backlog_;              // written by the relay's thread before backlog_read_ is set
    std::atomic<Answers> answers_{Answers::pass};
    std::atomic<int> delay_ms_{0};
    // Answers held back, each with the time it is due at the unit.
    std::deque<std::pair<std::chrono::steady_clock::time_point, std::string>> late_;
    std::thread thread_;

    bool tty() const { return !link_.empty(); }

    int connect_fake() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The unit's server meets the same small window as a device's listener gives.
        int small = 2048;
        if (unit_serves_)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(fake_address_);
        a.sin_port = htons(static_cast<uint16_t>(fake_port_));
        if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void close_connections() {
        if (tty())
            return;
        for (int *fd : {&unit_, &fake_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    // Writes all of n bytes, waiting while the other side is slow; false when it takes nothing
    // for 5 s (the rest is dropped).
    bool write_all(int fd, const char *bytes, size_t n) const {
        while (n > 0) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            ssize_t w =
                tty() ? ::write(fd, bytes, n) : send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (w <= 0)
                return false;
            bytes += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    // The unit's bytes on its way to this end that its connection's socket has not had
    // acknowledged: the tx_queue of the unit's side in /proc/net/tcp (the test's own network
    // namespace), found by its address and port; 0 when it is not there.
    long unit_send_queue(int fd) const {
        sockaddr_in unit = {}, mine = {};
        socklen_t n = sizeof unit, m = sizeof mine;
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&unit), &n) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr *>(&mine), &m) != 0)
            return 0;
        char local[16], remote[16];
        snprintf(local, sizeof local, "%08X:%04X", unit.sin_addr.s_addr, ntohs(unit.sin_port));
        snprintf(remote, sizeof remote, "%08X:%04X", mine.sin_addr.s_addr, ntohs(mine.sin_port));
        std::ifstream table("/proc/net/tcp");
        std::string line;
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, l, r, state, queues;
            if (fields >> slot >> l >> r >> state >> queues && l == local && r == remote)
                return strtol(queues.substr(0, queues.find(':')).c_str(), nullptr, 16);
        }
        return 0;
    }

    // Reads what the kernel holds of the unit's bytes into backlog_ and passes it on: a line
    // until it has nothing more, a connection the bytes its two sockets held. A connection's
    // bytes are passed on as they come: a wait for more must not hold back from the device
    // what came already (the unit's latest message among it).
    void read_backlog() {
        backlog_.clear();
        // The unit's side, and the device's.
        const int from = unit_serves_ ? fake_ : unit_, to = unit_serves_ ? unit_ : fake_;
        if (from < 0)
            return;
        char buf[4096];
        if (tty()) {
            int flags = fcntl(from, F_GETFL);
            fcntl(from, F_SETFL, flags | O_NONBLOCK);
            for (ssize_t n; (n = ::read(from, buf, sizeof buf)) > 0;)
                backlog_.append(buf, static_cast<size_t>(n));
            fcntl(from, F_SETFL, flags);
            if (to >= 0 && !backlog_.empty() && !write_all(to, backlog_.data(), backlog_.size()))
                close_connections();
            return;
        }
        // The two counts can promise bytes that never come (one this end took and has not yet
        // acknowledged is in both): the backlog is also whole once both queues are empty.
        auto queued = [&] {
            int received = 0;
            ioctl(from, FIONREAD, &received);
            return received + unit_send_queue(from);
        };
        long want = queued();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(BACKLOG_WAIT_S);
        while (static_cast<long>(backlog_.size()) < want &&
               std::chrono::steady_clock::now() < until) {
            pollfd p = {from, POLLIN, 0};
            if (poll(&p, 1, 100) != 1) {
                if (queued() == 0)
                    break;
                continue;
            }
            size_t room = std::min(sizeof buf, static_cast<size_t>(want) - backlog_.size());
            ssize_t n = ::read(from, buf, room);
            if (n <= 0)
                break;
            backlog_.append(buf, static_cast<size_t>(n));
            if (to >= 0 && !write_all(to, buf, static_cast<size_t>(n))) {
                close_connections();
                break;
            }
        }
    }

    void loop() {
        if (!link_.empty())
            far_end_prompt();
        while (!ending_) {
            if (releasing_) {
                read_backlog();
                backlog_read_ = true;
                held_ = false;
                releasing_ = false;
            }
            const bool held = held_;
            holding_ = held;
            // Held, the unit's side and the fake's are left unread; a new connection is still
            // taken, as a wedged device's stack does.
            pollfd p[3] = {{listener_, POLLIN, 0},
                           {held ? -1 : unit_, POLLIN, 0},
                           {held ? -1 : fake_, POLLIN, 0}};
            poll(p, 3, late_.empty() ? 50 : 5);
            while (!late_.empty() && late_.front().first <= std::chrono::steady_clock::now()) {
                if (unit_ >= 0 &&
                    !write_all(unit_, late_.front().second.data(), late_.front().second.size()))
                    close_connections();
                late_.pop_front();
            }
            if (listener_ >= 0 && (p[0].revents & POLLIN)) {
                int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    close_connections(); // a device with one client
                    unit_ = c;
                    fake_ = connect_fake();
                }
                continue;
            }
            char buf[4096];
            if (p[1].fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(unit_, buf, sizeof buf);
                if (n <= 0 && tty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                if (n <= 0 || fake_ < 0 || !write_all(fake_, buf, static_cast<size_t>(n))) {
                    close_connections();
                    continue;
                }
            }
            if (p[2].fd >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(fake_, buf, sizeof buf);
                if (n <= 0 && tty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                if (n > 0 && answers_ == Answers::none)
                    continue;
                if (n > 0 && answers_ == Answers::junk)
                    memset(buf, 0x3F, static_cast<size_t>(n));
                if (n > 0 && (delay_ms_ > 0 || !late_.empty())) {
                    // In order behind those held already.
                    late_.push_back({std::chrono::steady_clock::now() +
                                         std::chrono::milliseconds(delay_ms_.load()),
                                     std::string(buf, static_cast<size_t>(n))});
                    continue;
                }
                if (n <= 0 || unit_ < 0 || !write_all(unit_, buf, static_cast<size_t>(n)))
                    close_connections();
            }
        }
    }
};

} // namespace zeb_test

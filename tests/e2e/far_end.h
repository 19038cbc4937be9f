// A far end a test can take away: a relay in a thread of the test between the unit and a fake
// device (tests/peers/). The unit reaches the relay's loopback listener, or a pseudo-terminal the
// relay links at the unit's device path, and every byte goes on to the fake and back, so
// whatever the fake's protocol the test can close the far end (its listener and connections, or
// its line hung up and unlinked), stall it (it reads nothing and answers nothing) or put bytes of
// its own on the unit's side. While the far end is away what the fake sends is dropped: a change
// told to it then reaches the unit only when the unit asks for it again.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <sched.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/devmodel.h"
#include "port/wintypes.h"

namespace zeb_test {

// A TCP listener on address (host order) at *port (0: any free one), its port read back into
// *port; receive_buffer sets the socket's receive buffer when not 0. -1 when it cannot listen.
inline int far_end_listen(DWORD address, int *port, int receive_buffer = 0) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (receive_buffer)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(static_cast<uint16_t>(*port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// The device-model rows a tier's bind registers: those whose driver slot it fills, the rows an
// outage matrix must drive or list.
inline std::vector<WORD> rows_registered_by(void (*bind)()) {
    std::vector<bool> before(NUM_DEVICE_MODEL);
    for (WORD m = 0; m < NUM_DEVICE_MODEL; m++)
        before[m] = comm_model_has_driver(m);
    bind();
    std::vector<WORD> out;
    for (WORD m = 0; m < NUM_DEVICE_MODEL; m++)
        if (!before[m] && comm_model_has_driver(m))
            out.push_back(m);
    return out;
}

// A serial relay's thread made as prompt as the unit: the unit sends a message byte by byte from
// threads of real-time priority, so on a loaded machine a relay thread scheduled as any other
// can take the rest of a message tens of milliseconds after its first bytes, a gap inside it
// that a device (and the unit, for an answer) takes for the message's end. A wire keeps the
// bytes together: the relay takes the lowest real-time priority where the test may (as root),
// above every ordinary process and below the unit's threads, and stays as it is elsewhere.
inline void far_end_prompt() {
    sched_param p = {};
    p.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &p);
}

// A line made raw, as a device's serial line is.
inline void far_end_make_raw(int fd) {
    termios t = {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
}

class FarEnd {
public:
    // A relay listening on listen_address (host order) at listen_port (0: any free one) for a
    // fake listening on fake_address:fake_port.
    FarEnd(DWORD listen_address, int listen_port, DWORD fake_address, int fake_port)
        : listen_address_(listen_address), fake_address_(fake_address), fake_port_(fake_port) {
        port = listen_port;
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        listen_again();
        thread_ = std::thread([this] { loop(); });
    }
    // A relay of a serial line: a pseudo-terminal linked at link (the unit's device path) for a
    // fake whose own line is at fake_line.
    FarEnd(const std::string &link, const std::string &fake_line) : link_(link) {
        fake_ = ::open(fake_line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fake_ >= 0)
            far_end_make_raw(fake_);
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        link_again();
        thread_ = std::thread([this] { loop(); });
    }
    ~FarEnd() {
        run([this] { ending_ = true; });
        if (thread_.joinable())
            thread_.join();
        close_all();
        unlink_line();
        ::close(fake_);
        ::close(listener_);
        ::close(wake_[0]);
        ::close(wake_[1]);
    }
    FarEnd(const FarEnd &) = delete;
    FarEnd &operator=(const FarEnd &) = delete;

    int port = 0;                       // where the unit reaches the far end
    std::atomic<int> accepted{0};       // connections the unit made
    std::atomic<long> to_unit{0};       // bytes the far end sent the unit
    std::atomic<long> from_unit{0};     // bytes the unit sent the far end
    std::atomic<bool> listening{false}; // a TCP far end's listener is up

    bool ok() const { return link_.empty() ? listener_ >= 0 : unit_ >= 0 && fake_ >= 0; }

    // Closes the listener and both connections (the unit finds nobody at its port), or hangs
    // the line up and takes its link away.
    void down() {
        run([this] {
            if (!link_.empty()) {
                unlink_line();
                return;
            }
            close_all();
            ::close(listener_);
            listener_ = -1;
            listening = false;
        });
    }
    // Listens again on the same port (the unit's next connection reaches the fake anew), or
    // links a new line at the same path.
    void up() {
        run([this] { link_.empty() ? listen_again() : link_again(); });
    }
    // While stalled the far end accepts connections and reads what comes, but passes nothing
    // on either way.
    void stall(bool on) {
        run([this, on] { stalled_ = on; });
    }
    // Puts bytes on the unit's connection, as if the device sent them; false without one.
    bool send_to_unit(const std::string &bytes) {
        bool sent = false;
        run([&] {
            unmark();
            sent = unit_ >= 0 && write_all(unit_, bytes.data(), bytes.size(), tty());
        });
        return sent;
    }

private:
    DWORD listen_address_ = 0, fake_address_ = 0;
    int fake_port_ = 0;
    std::string link_; // a serial line's device path; empty for TCP
    std::string slave_path_;
    int listener_ = -1, unit_ = -1, fake_ = -1, slave_ = -1;
    int wake_[2] = {-1, -1};
    bool stalled_ = false, ending_ = false;
    std::mutex lock_;
    std::condition_variable done_;
    std::vector<std::function<void()>> asked_;
    long asked_count_ = 0, done_count_ = 0;
    std::thread thread_;

    // Runs what in the relay's thread, which alone touches the descriptors, and waits for it.
    void run(std::function<void()> what) {
        std::unique_lock<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            what();
            return;
        }
        asked_.push_back(std::move(what));
        long mine = ++asked_count_;
        char one = 1;
        if (::write(wake_[1], &one, 1) < 0) {
            // The pipe is full of wake-ups already: the thread looks at the queue anyway.
        }
        done_.wait(hold, [&] { return done_count_ >= mine; });
    }

    void listen_again() {
        if (listener_ < 0)
            listener_ = far_end_listen(listen_address_, &port);
        listening = listener_ >= 0;
    }

    bool tty() const { return !link_.empty(); }
    // A reader that has its line mark breaks (as a panel bus reader does) would have every FF
    // the fake wrote marked again: the fake marks its breaks and FF bytes itself, as a line with
    // break marking delivers them, so the marking stays off on the unit's line.
    void unmark() {
        termios t = {};
        if (slave_ >= 0 && tcgetattr(slave_, &t) == 0 && (t.c_iflag & PARMRK)) {
            t.c_iflag &= ~static_cast<tcflag_t>(PARMRK);
            tcsetattr(slave_, TCSANOW, &t);
        }
    }

    // A new pseudo-terminal linked at the unit's device path. The relay keeps its slave open,
    // raw, so the line stays up between the unit's opens.
    void link_again() {
        if (unit_ >= 0)
            return;
        char name[128] = "";
        if (openpty(&unit_, &slave_, name, nullptr, nullptr) != 0) {
            unit_ = slave_ = -1;
            return;
        }
        fcntl(unit_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        far_end_make_raw(slave_);
        slave_path_ = name;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(link_).parent_path(), ec);
        std::filesystem::remove(link_, ec);
        std::filesystem::create_symlink(slave_path_, link_, ec);
    }
    // Hangs the line up: the link goes first, as support/pty.h explains, then both sides.
    void unlink_line() {
        if (link_.empty() || unit_ < 0)
            return;
        std::error_code ec;
        if (std::filesystem::read_symlink(link_, ec) == slave_path_)
            std::filesystem::remove(link_, ec);
        ::close(slave_);
        ::close(unit_);
        slave_ = unit_ = -1;
    }

    void close_all() {
        if (tty())
            return; // a line has no connections: down() hangs it up
        for (int *fd : {&unit_, &fake_})
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
    }

    int connect_fake() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

    // Writes all of n bytes, waiting while the other side is slow to read; false when it takes
    // nothing for 5 s (it is gone or wedged: the rest is dropped).
    static bool write_all(int fd, const char *bytes, size_t n, bool tty) {
        while (n > 0) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 5000) != 1)
                return false;
            ssize_t w =
                tty ? ::write(fd, bytes, n) : send(fd, bytes, n, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (w < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (w <= 0)
                return false;
            bytes += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }

    void loop() {
        if (tty())
            far_end_prompt();
        for (;;) {
            pollfd p[4] = {{wake_[0], POLLIN, 0},
                           {listener_, POLLIN, 0},
                           {unit_, POLLIN, 0},
                           {fake_, POLLIN, 0}};
            poll(p, 4, 1000); // a descriptor of -1 is left out by poll
            if (p[0].revents & POLLIN) {
                char drop[64];
                while (::read(wake_[0], drop, sizeof drop) > 0) {
                }
                std::vector<std::function<void()>> asked;
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    asked.swap(asked_);
                }
                for (auto &what : asked)
                    what();
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    done_count_ += static_cast<long>(asked.size());
                }
                done_.notify_all();
                if (ending_)
                    return;
                continue; // the descriptors polled may be gone
            }
            if (listener_ >= 0 && (p[1].revents & POLLIN)) {
                int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    // A new connection replaces the last one, as a device with one client does.
                    close_all();
                    unit_ = c;
                    fake_ = connect_fake();
                    accepted++;
                }
                continue;
            }
            char buf[4096];
            if (unit_ >= 0 && (p[2].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(unit_, buf, sizeof buf);
                if (n <= 0 && tty()) {
                    // The unit has the line closed (between its opens): nothing to pass on.
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                if (n <= 0) {
                    close_all(); // the unit closed: so does the device's side
                    continue;
                }
                from_unit += n;
                if (!stalled_ && fake_ >= 0 &&
                    !write_all(fake_, buf, static_cast<size_t>(n), tty()))
                    close_all();
            }
            if (fake_ >= 0 && (p[3].revents & (POLLIN | POLLHUP | POLLERR))) {
                ssize_t n = ::read(fake_, buf, sizeof buf);
                if (n <= 0 && tty()) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                if (n <= 0) {
                    close_all(); // the device closed its connection
                    continue;
                }
                if (!stalled_ && unit_ >= 0) {
                    to_unit += n;
                    unmark();
                    if (!write_all(unit_, buf, static_cast<size_t>(n), tty()))
                        close_all();
                }
            }
        }
    }
};

} // namespace zeb_test

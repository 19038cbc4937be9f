// A pseudo-terminal pair for serial tests: the slave is linked at a device path under the
// test's ZEB_ROOT (for example "<root>/dev/ttyXR8"), the test speaks on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace zeb_test {

struct PtyPair {
    // A fake's thread may write while the test hangs the line up: the number is read and
    // given up atomically, and every use of it holds use_ shared, so the hang-up closes it
    // only between uses and no use reaches a number the kernel has given to another file. A
    // hang-up under way (closing_) lets a new use begin only once it is over, so uses that
    // follow one another never keep it waiting.
    std::atomic<int> master{-1};
    std::string slave_path; // "/dev/pts/N"
    std::string link;       // the device path under ZEB_ROOT
    // How many times the pair was opened. A fake that gathers a frame across reads starts over
    // on a line opened again: what the old line had brought of a frame when it hung up is no
    // part of what the new one brings.
    std::atomic<int> opens{0};

    PtyPair() = default;
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;
    ~PtyPair() { close_master(); }

    // Opens a pair and links root + device (for example "/dev/ttyXR8") to its slave.
    bool open_at(const std::string &root, const std::string &device) {
        int opened = -1, slave = -1;
        char name[128] = {};
        if (openpty(&opened, &slave, name, nullptr, nullptr) != 0)
            return false;
        // Counted before the number is published: a reader that sees the new master sees the
        // new count (see read_from).
        opens++;
        master = opened;
        // The driver opens the slave by its path; the pair stays while the master is open.
        ::close(slave);
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
        slave_path = name;
        link = root + device;
        std::filesystem::create_directories(std::filesystem::path(link).parent_path());
        std::filesystem::remove(link);
        std::filesystem::create_symlink(slave_path, link);
        return true;
    }

    // The link goes first: once the master is closed the kernel gives its number to the next
    // pseudo-terminal opened on the machine, often another test's, and a unit reopening the
    // device path after the hang-up would then speak on that test's line. A link that now
    // names another pair (the device opened again meanwhile) stays.
    void close_master() {
        closing_ = true;
        std::unique_lock hold(use_);
        int fd = master.exchange(-1);
        if (fd >= 0) {
            std::error_code ec;
            if (!link.empty() && std::filesystem::read_symlink(link, ec) == slave_path)
                std::filesystem::remove(link, ec);
            ::close(fd);
        }
        closing_ = false;
    }

    bool write(const std::string &bytes) const {
        hang_up_wait();
        std::shared_lock hold(use_);
        int fd = master;
        return fd >= 0 &&
               ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Writes what the line takes now of pending and removes that from its front, so a stream
    // kept up this way never loses bytes inside a message while the line backs up (a port not
    // read, or being set up again).
    void write_some(std::string &pending) const {
        if (pending.empty())
            return;
        hang_up_wait();
        std::shared_lock hold(use_);
        int fd = master;
        if (fd < 0)
            return;
        ssize_t n = ::write(fd, pending.data(), pending.size());
        if (n > 0)
            pending.erase(0, static_cast<size_t>(n));
    }

    // Reads from the master until want bytes have come or timeout_ms has passed.
    std::string read(size_t want, int timeout_ms = 2000) const {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < want) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                break;
            ssize_t n = step(-1, left, &out);
            if (n == NO_LINE) // a closed line is waited on as a silent one
                std::this_thread::sleep_for(std::chrono::milliseconds(left));
            if (n < 0)
                break;
        }
        return out;
    }

    // As read(), but every byte comes from one line, the one *line names (its count of opens):
    // a read never joins the end of a hung-up line to the start of the next.
    std::string read_from(size_t want, int timeout_ms, int *line) const {
        int fd = -1;
        for (;;) {
            *line = opens.load();
            fd = master.load();
            if (opens.load() == *line)
                break;
        }
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < want && fd >= 0 && master.load() == fd && opens.load() == *line) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0)
                break;
            if (step(fd, left, &out) < 0)
                break;
        }
        if (fd < 0 && out.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeout_ms, 10)));
        return out;
    }

private:
    // One wait of at most timeout_ms (in slices, so that a hang-up waits for no whole wait)
    // and one read on the master, fd or, at -1, whichever is open, appended to *out: the bytes
    // read, 0 when none came in the slice, -1 when the line ended or is other than fd, NO_LINE
    // when none is open.
    static constexpr ssize_t NO_LINE = -2;
    ssize_t step(int fd, int timeout_ms, std::string *out) const {
        hang_up_wait();
        std::shared_lock hold(use_);
        int now = master;
        if (now < 0)
            return NO_LINE;
        if (fd >= 0 && now != fd)
            return -1;
        struct pollfd p = {now, POLLIN, 0};
        int ready = poll(&p, 1, std::min(timeout_ms, 20));
        if (ready < 0)
            return -1;
        if (ready == 0)
            return 0;
        char buf[512];
        ssize_t n = ::read(now, buf, sizeof(buf));
        if (n <= 0)
            return -1;
        out->append(buf, static_cast<size_t>(n));
        return n;
    }

    // Until a hang-up under way is over: it waits for one slice of the uses it found at most.
    void hang_up_wait() const {
        while (closing_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    mutable std::shared_mutex use_;
    std::atomic<bool> closing_{false};
};

} // namespace zeb_test

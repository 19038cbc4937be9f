// What the record-churn tests of the readers accept in the error reports.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/tcp_peer.h"

namespace zeb_test {

// The SOFTWARE reports among reports that nothing excuses, one a line ("" when none). One kind
// is excused: output control's messages to its tasks, held in these tests. A reader's update
// of an output or input the test deleted meanwhile is a warning of the router model, never a
// software report.
inline std::string unexpected_software_reports(const std::vector<std::string> &reports) {
    std::string unexpected;
    for (const std::string &r : reports) {
        if (r.find("SOFTWARE") == std::string::npos ||
            r.find("to uninit'd task") != std::string::npos)
            continue;
        unexpected += r + "\n";
    }
    return unexpected;
}

// The far end's outage of a churn test: a device switched off, a switcher restarting, a cable
// pulled. stop() takes the far end away; round() deletes and makes the records again (a removal,
// a set-up, outputs destroyed and made, and a short pause of its own) over and over for the
// outage; start() brings the far end back. The test then checks that the reader reads it again.
constexpr int FAR_END_OUTAGE_MS = 10000;
inline void far_end_outage(const std::function<void()> &stop, const std::function<void()> &round,
                           const std::function<void()> &start) {
    stop();
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(FAR_END_OUTAGE_MS);
    while (std::chrono::steady_clock::now() < until)
        round();
    start();
}

// A far end back on a TCP listener after its outage: it takes every connection (and sends it
// greeting), reads what the reader sends and answers what answer(received) gives (empty:
// nothing), and sends push on every connection every period_ms (empty: nothing). Stops and
// closes everything when it goes.
class TcpFarEndBack {
public:
    TcpFarEndBack(int listen_fd, std::function<std::string(const std::string &)> answer,
                  std::string push = "", int period_ms = 100, std::string greeting = "")
        : listen_fd_(listen_fd), answer_(std::move(answer)), push_(std::move(push)),
          greeting_(std::move(greeting)), period_ms_(period_ms), thread_([this] { run(); }) {}
    ~TcpFarEndBack() {
        done_ = true;
        thread_.join();
        for (int fd : conns_)
            close(fd);
        if (listen_fd_ >= 0)
            close(listen_fd_);
    }
    TcpFarEndBack(const TcpFarEndBack &) = delete;
    TcpFarEndBack &operator=(const TcpFarEndBack &) = delete;
    // What the reader sent so far (the first 400 bytes), for a failure's message.
    std::string heard() {
        std::lock_guard<std::mutex> hold(lock_);
        return heard_ + " (" + std::to_string(connections_) + " connections)";
    }

private:
    void run() {
        auto next_push = std::chrono::steady_clock::now();
        while (!done_) {
            int c = accept_within(listen_fd_, 1);
            if (c >= 0) {
                conns_.push_back(c);
                if (!greeting_.empty())
                    send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                std::lock_guard<std::mutex> hold(lock_);
                connections_++;
            }
            bool push = !push_.empty() && std::chrono::steady_clock::now() >= next_push;
            if (push)
                next_push += std::chrono::milliseconds(period_ms_);
            for (int fd : conns_) {
                char buf[4096];
                ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                if (n > 0) {
                    std::string got(buf, static_cast<size_t>(n));
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        if (heard_.size() < 400)
                            heard_ += got;
                    }
                    std::string reply = answer_ ? answer_(got) : "";
                    if (!reply.empty())
                        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                if (push)
                    send(fd, push_.data(), push_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
            usleep(1000);
        }
    }
    int listen_fd_;
    std::function<std::string(const std::string &)> answer_;
    std::string push_;
    std::string greeting_;
    int period_ms_;
    std::atomic<bool> done_{false};
    std::vector<int> conns_;
    std::mutex lock_;
    std::string heard_;
    size_t connections_ = 0;
    std::thread thread_;
};

} // namespace zeb_test

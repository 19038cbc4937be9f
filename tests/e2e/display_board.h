// The display board of an end-to-end test: every packet of a TSL 5.0 display listener taken in
// a thread of its own, each index's text kept with the time it came. A test that waits on one
// far end, starts a fake or sends records meanwhile still times each change by its arrival, and
// rows waited on side by side lose none.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/reader_road.h"
#include "support/udp_peer.h"

namespace zeb_test {

class Board {
public:
    Board() : thread_([this] { loop(); }) {}
    ~Board() {
        ending_ = true;
        thread_.join();
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    int port() const { return listener_.port(); }
    bool ok() const { return listener_.ok(); }
    // The time index first showed text since from; false when it did not within ms of now.
    bool wait_shows(int index, const std::string &text, std::chrono::steady_clock::time_point from,
                    int ms, std::chrono::steady_clock::time_point *at) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                for (const Shown &s : shown_)
                    if (s.index == index && s.text == text && s.at >= from) {
                        *at = s.at;
                        return true;
                    }
            }
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The texts index changed to from from until until, in the order they came.
    std::vector<std::string> shown_between(int index, std::chrono::steady_clock::time_point from,
                                           std::chrono::steady_clock::time_point until) {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<std::string> out;
        for (const Shown &s : shown_)
            if (s.index == index && s.at >= from && s.at <= until)
                out.push_back(s.text);
        return out;
    }
    // Whether index showed anything at all.
    bool any(int index) {
        std::lock_guard<std::mutex> hold(lock_);
        return std::any_of(shown_.begin(), shown_.end(),
                           [index](const Shown &s) { return s.index == index; });
    }
    // The index's last text, or "<nothing>" before its first.
    std::string last(int index) {
        std::lock_guard<std::mutex> hold(lock_);
        for (auto s = shown_.rbegin(); s != shown_.rend(); ++s)
            if (s->index == index)
                return s->text;
        return "<nothing>";
    }

private:
    struct Shown {
        int index;
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    Tsl5Listener listener_;
    std::mutex lock_;
    std::vector<Shown> shown_; // a change of an index's text only
    std::atomic<bool> ending_{false};
    std::thread thread_;

    void loop() {
        while (!ending_) {
            std::string got = take(listener_.peer.fd, 100);
            if (got == "<none>" || got == "<error>")
                continue;
            auto now = std::chrono::steady_clock::now();
            std::lock_guard<std::mutex> hold(lock_);
            for (const Tsl5Message &m : tsl5_messages(got)) {
                auto same = std::find_if(shown_.rbegin(), shown_.rend(),
                                         [&](const Shown &s) { return s.index == m.index; });
                if (same == shown_.rend() || same->text != m.text)
                    shown_.push_back({m.index, m.text, now});
            }
        }
    }
};

} // namespace zeb_test

// Test surroundings of the serial console link: the record store and vocabulary with recording
// handlers in the "VC" and "DN" rows, the serial driver with logical port 1's device linked to a
// pseudo-terminal, the link set up on it on a placed clock, and the console's side of the line
// (tests/peers/console_client.h) on the master.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/vocab.h"
#include "comm/devmodel.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "console/links/waqnet.h"
#include "console/links/zebcona.h"
#include "core/leds.h"
#include "core/settings.h"
#include "net/queues.h"
#include "peers/console_client.h"
#include "support/fake_tick.h"
#include "support/pty.h"

namespace zeb_test {

struct ConsoleRecord {
    std::string body;
    WORD source, priority;
};
inline std::mutex console_records_lock;
inline std::vector<ConsoleRecord> console_records;
inline std::vector<std::string> console_relayed;
// While set, the recording handler waits until it is cleared (a record that takes its time).
inline bool console_handler_block = false;
inline bool console_handler_waiting = false;
inline std::condition_variable console_handler_cv;

inline BOOL console_recording_handler(char *body, WORD *, WORD content_length, WORD source,
                                      WORD priority) {
    std::unique_lock<std::mutex> hold(console_records_lock);
    console_records.push_back({std::string(body, content_length), source, priority});
    console_handler_waiting = console_handler_block;
    console_handler_cv.notify_all();
    console_handler_cv.wait_for(hold, std::chrono::seconds(10),
                                [] { return !console_handler_block; });
    console_handler_waiting = false;
    return TRUE;
}

// The LEDs the link last wrote (LED 15 and panel LED 2), and LED 15's changes.
inline std::atomic<int> led15{-1}, led2{-1};
inline std::atomic<int> led15_changes{0};
inline void recording_led_write(WORD led, WORD, WORD value) {
    if (led == 15) {
        if (led15.exchange(value) != value)
            led15_changes++;
    } else if (led == 2) {
        led2 = value;
    }
}

template <class F> bool within(int ms, F cond) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return cond();
}

class ZebconaEnv : public ::testing::Test {
protected:
    PtyPair pty;
    std::string root;
    std::string stream; // received, not yet taken apart
    DWORD now_ms = 1000;

    void SetUp() override {
        use_moving_clock();
        root = start_cfg();
        start_store_modules();
        cfgbuf_init();
        cfg_setup_wait_end(1);
        ASSERT_TRUE(ZEBM_register(MSGTYPE_VC, console_recording_handler, nullptr));
        ASSERT_TRUE(ZEBM_register(MSGTYPE_DN, console_recording_handler, nullptr));
        {
            std::lock_guard<std::mutex> hold(console_records_lock);
            console_records.clear();
            console_relayed.clear();
        }
        zebnet_cfg_update_observer = [](const char *record, WORD length, WORD) {
            std::lock_guard<std::mutex> hold(console_records_lock);
            console_relayed.emplace_back(record, length);
        };
        exec_task_thread_execute();
        ASSERT_TRUE(pty.open_at(root, "/dev/ttyXR10")); // logical port 1
        output_of([] { comm_async_init(); });
        set_tick(now_ms);
        use_fake_clock();
        console1_enable = TRUE;
        led_write_hook = recording_led_write; // before the LED task reads it
        ASSERT_TRUE(ZEBcona_init());
        ASSERT_TRUE(ZEBcona_setup(CONSOLE_COMPORT, 0, 0, 0, 0, "", RM_ZEBCONA, 0, TRUE));
        if (!getenv("ZEB_TEST_NOCAPTURE"))
            start_capture();
    }
    void TearDown() override {
        // The capture ends; a failed test shows everything written meanwhile, its own failure
        // lines among it.
        stop_capture();
        if (HasFailure())
            fputs(output_.c_str(), stderr);
        zebnet_cfg_update_observer = nullptr;
    }

    // Advances the placed clock.
    void advance(DWORD ms) {
        now_ms += ms;
        set_tick(now_ms);
    }

    // Writes bytes to the line, whole or one byte per write.
    void send(const std::string &bytes, bool bytewise = false) {
        if (!bytewise) {
            ASSERT_TRUE(pty.write(bytes));
            return;
        }
        for (char c : bytes)
            ASSERT_TRUE(pty.write(std::string(1, c)));
    }

    // The next n frames from the line (fewer when they do not come within ms).
    std::vector<console::Frame> frames(size_t n, int ms = 3000) {
        std::vector<console::Frame> out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (out.size() < n && std::chrono::steady_clock::now() < end) {
            stream += pty.read(1, 20);
            for (auto &f : console::take_frames(stream))
                out.push_back(f);
        }
        return out;
    }
    // Whatever comes within ms, as frames.
    std::vector<console::Frame> quiet_frames(int ms = 300) { return frames(1000, ms); }

    std::vector<ConsoleRecord> records() {
        std::lock_guard<std::mutex> hold(console_records_lock);
        return console_records;
    }
    std::vector<std::string> relayed() {
        std::lock_guard<std::mutex> hold(console_records_lock);
        return console_relayed;
    }

    // Standard output goes to one file for the whole test and is read from it as it grows:
    // the link's tasks write at any moment, and stopping and starting a capture would let a line
    // written in between reach the real output unseen.
    int capture_fd_ = -1, saved_stdout_ = -1;
    off_t capture_read_ = 0;
    std::string output_;   // everything written since the capture started
    std::string captured_; // written since the last said("")

    void start_capture() {
        char name[] = "/tmp/zebcona_out.XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        unlink(name);
        fflush(stdout);
        saved_stdout_ = dup(STDOUT_FILENO);
        ASSERT_GE(saved_stdout_, 0);
        ASSERT_GE(dup2(fd, STDOUT_FILENO), 0);
        capture_fd_ = fd;
    }
    // Takes what was written since the last look.
    void take_output() {
        if (capture_fd_ < 0)
            return;
        fflush(stdout);
        char buf[4096];
        ssize_t n;
        while ((n = pread(capture_fd_, buf, sizeof buf, capture_read_)) > 0) {
            capture_read_ += n;
            output_.append(buf, static_cast<size_t>(n));
            captured_.append(buf, static_cast<size_t>(n));
        }
    }
    void stop_capture() {
        if (capture_fd_ < 0)
            return;
        take_output();
        dup2(saved_stdout_, STDOUT_FILENO);
        close(saved_stdout_);
        close(capture_fd_);
        capture_fd_ = saved_stdout_ = -1;
    }

    // Whether the output since the last said("") holds text (capture goes on); said("")
    // starts looking afresh from here (what was written stays in output_).
    bool said(const std::string &text) {
        take_output();
        if (text.empty())
            captured_.clear();
        return !text.empty() && captured_.find(text) != std::string::npos;
    }
};

} // namespace zeb_test

// The first tier's runtime for tests: a temporary ZEB_ROOT with the unit's folders, and the
// port layer, main thread and logger started once per process. A death-test child finds its
// parent's folder through the environment but starts its own runtime.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"

namespace zeb_test {

inline std::string start_runtime() {
    static std::string root = [] {
        std::string dir;
        const char *given = getenv("ZEB_ROOT");
        if (given && strncmp(given, "/tmp/zebtest.", 13) == 0) {
            dir = given;
        } else {
            char tmpl[] = "/tmp/zebtest.XXXXXX";
            dir = mkdtemp(tmpl);
            for (const char *sub : {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG"})
                std::filesystem::create_directories(dir + sub);
            setenv("ZEB_ROOT", dir.c_str(), 1);
            static pid_t owner = getpid();
            atexit([] {
                if (getpid() == owner)
                    std::filesystem::remove_all(getenv("ZEB_ROOT"));
            });
        }
        read_timer_tick_init();
        Win32Function_init();
        main_thread_init();
        debug_init();
        // Tables of cases repeat one report on purpose: every one is written. The tests of
        // the repeat summary turn it on.
        error_repeat_interval = 0;
        return dir;
    }();
    return root;
}

// Standard output (screen lines and reports) written while fn runs.
inline std::string output_of(const std::function<void()> &fn) {
    start_runtime();
    fflush(stdout);
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Standard output (screen lines and reports) sent to a file from construction to destruction
// and read while it goes on, so that a test waits for the line a unit task writes. A failure
// message written meanwhile would go to the file too: assert after the watch has ended.
class OutputWatch {
public:
    OutputWatch() {
        start_runtime();
        fflush(stdout);
        char path[] = "/tmp/zeb_watch_XXXXXX";
        fd_ = mkstemp(path);
        if (fd_ < 0)
            return;
        unlink(path);
        saved_ = dup(STDOUT_FILENO);
        if (saved_ < 0 || dup2(fd_, STDOUT_FILENO) < 0) {
            if (saved_ >= 0)
                close(saved_);
            close(fd_);
            fd_ = saved_ = -1;
        }
    }
    ~OutputWatch() {
        if (fd_ < 0)
            return;
        fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(fd_);
    }
    OutputWatch(const OutputWatch &) = delete;
    OutputWatch &operator=(const OutputWatch &) = delete;

    // Everything written since construction.
    const std::string &text() {
        if (fd_ >= 0) {
            fflush(stdout);
            char block[4096];
            ssize_t n;
            while ((n = pread(fd_, block, sizeof block, static_cast<off_t>(text_.size()))) > 0)
                text_.append(block, static_cast<size_t>(n));
        }
        return text_;
    }
    size_t count(const std::string &s) {
        size_t n = 0;
        const std::string &t = text();
        for (size_t at = t.find(s); at != std::string::npos; at = t.find(s, at + s.size()))
            n++;
        return n;
    }
    // Whether s has been written at least times times within ms.
    bool wait_for(const std::string &s, size_t times = 1, int ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (count(s) < times) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            usleep(5000);
        }
        return true;
    }

private:
    int fd_ = -1, saved_ = -1;
    std::string text_;
};

} // namespace zeb_test

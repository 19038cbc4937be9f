// Test surroundings of the first tier: a temporary ZEB_ROOT with its log folder, a recording
// "zebcoredump" first on PATH, the tick and the wall clock placed by their hooks, and
// standard output captured into a file. Death-test children find the same folder again
// through the environment.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/win32.h"
#include "support/fake_tick.h"

namespace zeb_test {

inline struct timespec fake_wallclock;

inline std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Sends standard output into a file until stop().
class stdout_capture {
public:
    explicit stdout_capture(std::string path) : path_(std::move(path)) {
        fflush(stdout);
        int fd = open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        saved_ = dup(1);
        dup2(fd, 1);
        close(fd);
    }
    ~stdout_capture() { stop(); }
    std::string stop() {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
        return read_file(path_);
    }

private:
    std::string path_;
    int saved_ = -1;
};

// Sends standard output to a pseudo-terminal, as a console has it, until stop(): the line is
// raw, so the bytes arrive as written; a thread drains the master meanwhile, so a long output
// never fills the terminal, and stops at a mark written after the captured output.
class terminal_capture {
public:
    terminal_capture() {
        fflush(stdout);
        if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) != 0)
            return;
        struct termios t;
        tcgetattr(slave_, &t);
        cfmakeraw(&t);
        tcsetattr(slave_, TCSANOW, &t);
        saved_ = dup(1);
        dup2(slave_, 1);
        reader_ = std::thread([this] {
            char buf[512];
            for (;;) {
                ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0)
                    return;
                std::lock_guard<std::mutex> hold(lock_);
                got_.append(buf, static_cast<size_t>(n));
                if (got_.size() >= END.size() &&
                    got_.compare(got_.size() - END.size(), END.size(), END) == 0) {
                    got_.resize(got_.size() - END.size());
                    return;
                }
            }
        });
    }
    ~terminal_capture() { stop(); }
    std::string stop() {
        if (saved_ >= 0) {
            fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
            if (::write(slave_, END.data(), END.size()) != static_cast<ssize_t>(END.size()))
                ADD_FAILURE() << "terminal capture: end mark not written";
            reader_.join();
            close(slave_);
            close(master_);
        }
        std::lock_guard<std::mutex> hold(lock_);
        return got_;
    }

private:
    inline static const std::string END = "\x02end of capture\x03";
    int master_ = -1, slave_ = -1, saved_ = -1;
    std::thread reader_;
    std::mutex lock_;
    std::string got_;
};

// The shared surroundings without debug_init, for the tests of what happens before it.
class LogEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        if (const char *d = getenv("ZEB_TEST_DIR")) {
            dir = d;
        } else {
            char tmpl[] = "/tmp/zebtest.XXXXXX";
            ASSERT_NE(mkdtemp(tmpl), nullptr);
            dir = tmpl;
            owner = true;
            setenv("ZEB_TEST_DIR", dir.c_str(), 1);
        }
        setenv("ZEB_ROOT", dir.c_str(), 1);
        setenv("TZ", "UTC0", 1);
        tzset();
        std::filesystem::create_directories(dir + "/home/ZEBLOG");
        std::filesystem::create_directories(dir + "/bin");
        // The recording core-dump tool notes its argument count, its arguments and whether the
        // program still has the debug file open.
        std::string tool = dir + "/bin/zebcoredump";
        write_file(tool, "#!/bin/sh\n"
                         "open=$(ls -l /proc/$PPID/fd 2>/dev/null | grep -c debug.txt)\n"
                         "echo \"$# $* open=$open\" >> \"$ZEB_TEST_DIR/coredump.log\"\n");
        chmod(tool.c_str(), 0755);
        std::string path = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
        if (path.rfind(dir + "/bin:", 0) != 0)
            setenv("PATH", (dir + "/bin:" + path).c_str(), 1);
        setvbuf(stdout, nullptr, _IONBF, 0);

        use_fake_clock();
        set_tick(0);
        read_timer_tick_init();
        set_tick(812);
        wallclock_hook = [](struct timespec *now) { *now = fake_wallclock; };
        fake_wallclock = {1551794607, 450000000}; // 2019-03-05 14:03:27.45 UTC
        Win32Function_init();
        main_thread_init();
        thread = static_cast<int>(GetCurrentThreadId());
        // Tables of cases repeat one report on purpose: every one is written. The tests of
        // the repeat summary turn it on.
        error_repeat_interval = 0;
    }
    void TearDown() override {
        if (owner) {
            std::filesystem::remove_all(dir);
            unsetenv("ZEB_TEST_DIR");
        }
    }

    std::string debug_txt() const { return dir + "/home/ZEBLOG/debug.txt"; }
    std::string out_path() const { return dir + "/stdout.txt"; }
    std::string coredump_log() const { return read_file(dir + "/coredump.log"); }
    // For a death-test child: standard output goes to out_path() for good.
    void stdout_to_file() const {
        fflush(stdout);
        int fd = open(out_path().c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        dup2(fd, 1);
        close(fd);
    }
    std::string tid3() const {
        char buf[16];
        snprintf(buf, sizeof buf, "%03d", thread);
        return buf;
    }

    std::string dir;
    bool owner = false;
    int thread = 0;
};

class LogTest : public LogEnv {
protected:
    void SetUp() override {
        LogEnv::SetUp();
        debug_init();
    }
};

// Counts the non-overlapping occurrences of needle in text.
inline int count_of(const std::string &text, const std::string &needle) {
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        n++;
    return n;
}

// Whole-text match of a simple pattern: '#' is one digit, '~' any run of characters (the
// shortest that lets the rest match), everything else itself.
inline bool like(const char *text, const char *pattern) {
    for (; *pattern; pattern++, text++) {
        if (*pattern == '~') {
            for (const char *t = text;; t++) {
                if (like(t, pattern + 1))
                    return true;
                if (!*t)
                    return false;
            }
        }
        if (!*text)
            return false;
        if (*pattern == '#' ? !isdigit(static_cast<unsigned char>(*text)) : *pattern != *text)
            return false;
    }
    return *text == 0;
}
inline bool like(const std::string &text, const std::string &pattern) {
    return like(text.c_str(), pattern.c_str());
}

} // namespace zeb_test

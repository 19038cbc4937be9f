// The fake SW-P-08 router (fake_swp08.cpp) run as a child of a test: its standard input is a
// pipe the test writes command lines to, its standard output a file the test reads (a file, so
// that a test busy elsewhere never stalls the router on a full pipe). Closing the input ends it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace zeb_test {

class FakeSwp08 {
public:
    pid_t pid = -1;
    int port = 0;
    std::string seen; // everything it printed so far

    // Starts binary on a free loopback port with the arguments after the port (a source map),
    // its output to the file log.
    FakeSwp08(const std::string &binary, std::vector<std::string> args, const std::string &log)
        : log_(log) {
        int in_pipe[2];
        if (pipe(in_pipe) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        std::string zero = "0";
        std::vector<char *> argv{const_cast<char *>(binary.c_str()), zero.data()};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in_pipe[0]);
        to_ = in_pipe[1];
        if (wait_for("\n", 1, 5000))
            port = atoi(seen.c_str() + 5); // "port N"
    }
    ~FakeSwp08() {
        if (to_ >= 0)
            close(to_);
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    FakeSwp08(const FakeSwp08 &) = delete;
    FakeSwp08 &operator=(const FakeSwp08 &) = delete;

    void say(const std::string &line) const {
        std::string l = line + "\n";
        if (to_ >= 0 && write(to_, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            perror("fake router input");
    }
    // How much it has printed by now, to look at what it prints from here on.
    size_t mark() {
        read_more();
        return seen.size();
    }
    // Times what occurs in what it printed, after the first from characters.
    size_t count(const std::string &what, size_t from = 0) {
        read_more();
        size_t n = 0;
        for (size_t at = seen.find(what, from); at != std::string::npos;
             at = seen.find(what, at + 1))
            n++;
        return n;
    }
    // Reads until what occurs n times after the first from characters; false after ms.
    bool wait_for(const std::string &what, size_t n, int ms, size_t from = 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (count(what, from) >= n)
                return true;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::string log_;
    int to_ = -1;
    void read_more() {
        std::ifstream f(log_, std::ios::binary);
        seen.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

} // namespace zeb_test

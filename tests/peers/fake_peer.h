// Fake devices of tests/peers/ run as children of a test, and the few lines every fake shares.
// A fake's first line on standard output says where the test reaches it ("port N" for TCP or
// UDP, "pty PATH" for a serial line); then it prints "rx HEX..." for what it received and
// "tx HEX..." for what it sent, and takes command lines on standard input ("set ...", "raw
// HEX...", and its own). Its standard output goes to a file the test reads (a file, so that a
// test busy elsewhere never stalls a fake on a full pipe); closing its input ends it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <source_location>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/pipe_write.h"

namespace zeb_peer {

// The bytes of a text of hex numbers separated by spaces ("10 02 FE"); parsing stops at the
// first thing that is not one.
inline std::vector<unsigned char> parse_hex(const char *text) {
    std::vector<unsigned char> bytes;
    for (const char *p = text; *p;) {
        char *end = nullptr;
        unsigned long v = strtoul(p, &end, 16);
        if (end == p || v > 0xFF)
            break;
        bytes.push_back(static_cast<unsigned char>(v));
        p = end;
    }
    return bytes;
}

// One output line: the tag ("rx", "tx") and the bytes in hex.
inline void print_bytes(const char *tag, const unsigned char *bytes, size_t n) {
    printf("%s", tag);
    for (size_t i = 0; i < n; i++)
        printf(" %02X", bytes[i]);
    printf("\n");
    fflush(stdout);
}

// Reads what the test wrote on standard input and hands each whole line to command, the rest
// kept in line for the next read; false once the test closed it.
template <typename Command> inline bool read_commands(std::string &line, Command &&command) {
    char buf[512];
    ssize_t n = read(0, buf, sizeof buf);
    if (n <= 0)
        return false;
    for (ssize_t i = 0; i < n; i++) {
        if (buf[i] == '\n') {
            command(line);
            line.clear();
        } else {
            line += buf[i];
        }
    }
    return true;
}

// Where a fake's line is, from its arguments "pty LINK" or "tcp ADDRESS PORT": the index of
// the first argument after them (where the fake's own begin), or -1, the usage printed with
// more (the text of the fake's own arguments), when they are neither.
inline int line_args(int argc, char **argv, const char *more) {
    bool tcp = argc >= 4 && strcmp(argv[1], "tcp") == 0;
    if (!(argc >= 3 && strcmp(argv[1], "pty") == 0) && !tcp) {
        fprintf(stderr, "usage: %s pty LINK | tcp ADDRESS PORT %s\n", argv[0], more);
        return -1;
    }
    return tcp ? 4 : 3;
}

// Reads a router's first crosspoints, "LEVEL:DEST=SRC,..." (up to the first that is not one),
// into sources.
inline void parse_crosspoints(const char *text, std::map<std::pair<int, int>, int> &sources) {
    for (const char *p = text; *p;) {
        int l = 0, d = 0, s = 0, n = 0;
        if (sscanf(p, "%d:%d=%d%n", &l, &d, &s, &n) != 3)
            break;
        sources[{l, d}] = s;
        p += n;
        if (*p == ',')
            p++;
    }
}

// Serves the line of arguments line_args took: a pty linked at LINK, or a TCP listener on
// ADDRESS and PORT (0 for any) where each new connection replaces the last and calls restart,
// and one that closes leaves no line until the next. Prints "pty NAME" or "port N" first; then
// hands each whole command line on standard input to command and what the line brings to
// received(bytes, n), with line_fd the line to answer on (-1 while there is none). Gives the
// fake's exit status: 0 once the test closed its input, 1 when the line could not be opened.
template <typename Received, typename Restart, typename Command>
inline int serve_line(int argc, char **argv, int &line_fd, Received &&received, Restart &&restart,
                      Command &&command) {
    bool tcp = argc >= 4 && strcmp(argv[1], "tcp") == 0;
    int listener = -1;
    if (!tcp) {
        int slave = -1;
        char name[128] = "";
        if (openpty(&line_fd, &slave, name, nullptr, nullptr) != 0) {
            perror("openpty");
            return 1;
        }
        // The slave stays open here, raw, so the line never hangs up between the unit's opens.
        termios t = {};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        std::string path = argv[2];
        for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
            mkdir(path.substr(0, at).c_str(), 0755);
        unlink(argv[2]);
        if (symlink(name, argv[2]) != 0) {
            perror("symlink");
            return 1;
        }
        printf("pty %s\n", name);
    } else {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(atoi(argv[3])));
        if (inet_pton(AF_INET, argv[2], &a.sin_addr) != 1 ||
            bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
            listen(listener, 4) != 0) {
            perror("listen");
            return 1;
        }
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        printf("port %d\n", ntohs(a.sin_port));
    }
    fflush(stdout);
    std::string line;
    for (;;) {
        pollfd p[3] = {{0, POLLIN, 0}, {line_fd, POLLIN, 0}, {listener, POLLIN, 0}};
        if (poll(p, listener >= 0 ? 3 : 2, -1) < 0)
            return 1;
        if (listener >= 0 && (p[2].revents & POLLIN)) {
            int c = accept(listener, nullptr, nullptr);
            if (c >= 0) {
                if (line_fd >= 0)
                    close(line_fd);
                line_fd = c;
                restart();
            }
        }
        if (p[0].revents & (POLLIN | POLLHUP)) {
            if (!read_commands(line, command))
                return 0; // the test closed our input: end
        }
        if (line_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            unsigned char buf[512];
            ssize_t n = read(line_fd, buf, sizeof buf);
            if (n <= 0) {
                if (listener >= 0) {
                    close(line_fd);
                    line_fd = -1;
                }
                continue;
            }
            received(buf, static_cast<size_t>(n));
        }
    }
}

} // namespace zeb_peer

namespace zeb_test {

// Fails the running test at file:line with why. The tests' main (support/main.cpp) gives it, so
// that the fakes, which share this header, do without the test framework.
void fail_running_test(const char *file, int line, const std::string &why);

class FakePeer {
public:
    pid_t pid = -1;
    int port = 0;     // from a first line "port N"
    std::string pty;  // from a first line "pty PATH"
    std::string seen; // everything it printed so far

    // Starts binary with args, its output to the file log, and waits for its first line.
    FakePeer(const std::string &binary, std::vector<std::string> args, const std::string &log)
        : args_(args), log_(log), name_(binary.substr(binary.rfind('/') + 1)) {
        for (const std::string &a : args)
            if (a.size() > 3 && a.compare(a.size() - 3, 3, ".py") == 0) {
                name_ = a.substr(a.rfind('/') + 1);
                break;
            }
        // Both ends close on exec (the child's end is its standard input by then): a child that
        // another thread starts meanwhile holds neither, so a fake that ends is the end of its
        // input's reader.
        int in_pipe[2];
        if (pipe2(in_pipe, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in_pipe[0], 0);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addclose(&fa, in_pipe[1]);
        std::vector<char *> argv{const_cast<char *>(binary.c_str())};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, binary.c_str(), &fa, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(in_pipe[0]);
        to_ = in_pipe[1];
        // A fake (a Python one above all) may take seconds to print its first line on a loaded
        // machine; one that ended without it is not waited for.
        if (pid > 0 && first_line(30000)) {
            if (seen.compare(0, 5, "port ") == 0)
                port = atoi(seen.c_str() + 5);
            else if (seen.compare(0, 4, "pty ") == 0)
                pty = seen.substr(4, seen.find('\n') - 4);
        }
    }
    ~FakePeer() {
        if (to_ >= 0)
            close(to_);
        // A line peer's device link goes before the peer ends, as a test's own pseudo-terminal
        // link does (support/pty.h): a freed terminal's number soon belongs to another test.
        for (const std::string &a : args_) {
            std::error_code ec;
            if (!pty.empty() && std::filesystem::read_symlink(a, ec) == pty)
                std::filesystem::remove(a, ec);
        }
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    FakePeer(const FakePeer &) = delete;
    FakePeer &operator=(const FakePeer &) = delete;

    // Whether it started and said where it is.
    bool ready() const { return port > 0 || !pty.empty(); }

    // Gives the fake one input line. A fake that has ended takes none: the test fails there,
    // naming the fake and how it ended, where the write to its gone input would have ended the
    // whole test by SIGPIPE.
    void say(const std::string &line,
             std::source_location at = std::source_location::current()) const {
        if (to_ >= 0 && write_all_held(to_, line + "\n"))
            return;
        std::string how = "its input is closed";
        siginfo_t info = {};
        if (pid <= 0)
            how = "it never started";
        else if (ended(&info))
            how = info.si_code == CLD_EXITED
                      ? "it exited with status " + std::to_string(info.si_status)
                      : "it was killed by signal " + std::to_string(info.si_status);
        fail_running_test(at.file_name(), static_cast<int>(at.line()),
                          "the fake " + name_ + " (pid " + std::to_string(pid) + ", output in " +
                              log_ + ") cannot be told \"" + line + "\": " + how);
    }
    // Whether the fake has ended (it stays to be reaped by the destructor); info says how.
    bool ended(siginfo_t *info = nullptr) const {
        siginfo_t got = {};
        bool gone = pid > 0 &&
                    waitid(P_PID, static_cast<id_t>(pid), &got, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                    got.si_pid == pid;
        if (info)
            *info = got;
        return gone;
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
    bool first_line(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (count("\n") >= 1)
                return true;
            if (ended())
                return count("\n") >= 1;
            if (std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::vector<std::string> args_; // its arguments: a line peer's device link is one of them
    std::string log_;
    std::string name_; // its script (a Python fake's) or program, for the test's messages
    int to_ = -1;
    // The log only grows: what is new is read on to what was seen, so a long log costs each
    // look only its new lines.
    void read_more() {
        std::ifstream f(log_, std::ios::binary);
        if (!f.seekg(static_cast<std::streamoff>(seen.size())))
            return;
        seen.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
};

} // namespace zeb_test

// What a running process is doing, for the report of a test whose unit stopped answering: each
// thread's name, state, kernel wait channel and system call, the TCP sockets of its network
// namespace with their queues, and every thread's stack when gdb is on PATH. Taken while the
// process still runs, before the test stops it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/shell.h"

namespace zeb_test {

// A file of /proc whole, its last newline taken off; "" when it cannot be read.
inline std::string proc_text(const std::string &path) {
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

// One line a thread: its id, name, state (R, S, D, ...), wait channel and the system call it is
// in ("running" when none), sorted by id.
inline std::string thread_states(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::vector<long> tids;
    std::error_code error; // a thread may end while the folder is read
    for (std::filesystem::directory_iterator it(task, error), end; !error && it != end;
         it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit))
            tids.push_back(std::stol(name));
    }
    std::sort(tids.begin(), tids.end());
    std::string out;
    for (long tid : tids) {
        const std::string at = task + "/" + std::to_string(tid);
        std::string stat = proc_text(at + "/stat");
        size_t close = stat.rfind(')');
        std::string state =
            close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
        char line[256];
        snprintf(line, sizeof line, "%6ld %-16s %s %-24s %s\n", tid,
                 proc_text(at + "/comm").c_str(), state.c_str(), proc_text(at + "/wchan").c_str(),
                 proc_text(at + "/syscall").substr(0, 120).c_str());
        out += line;
    }
    return out.empty() ? "no threads: the process has ended\n" : out;
}

// The TCP sockets of the process's network namespace, with their queues and owners.
inline std::string tcp_sockets(pid_t pid) {
    return command_output("nsenter --net=/proc/" + std::to_string(pid) + "/ns/net ss -tanp 2>&1");
}

// Every thread's stack from gdb, when it is on PATH; a few seconds on a loaded machine.
inline std::string thread_stacks(pid_t pid) {
    if (command_output("command -v gdb").empty())
        return "no gdb on PATH\n";
    return command_output(
        "timeout 120 gdb -p " + std::to_string(pid) +
        " -batch -nx -ex 'set pagination off' -ex 'set print frame-arguments "
        "none' -ex 'thread apply all bt 12' </dev/null 2>&1 | grep -v '^\\[New LWP'");
}

// All of the above, headed.
inline std::string process_snapshot(pid_t pid) {
    return "---- threads (tid name state wchan syscall) of " + std::to_string(pid) + "\n" +
           thread_states(pid) + "---- TCP sockets\n" + tcp_sockets(pid) + "---- stacks\n" +
           thread_stacks(pid);
}

} // namespace zeb_test

// The processes a test's unit left behind, found by the root their environment names, and how
// one that will not end is told (the test main makes it a test failure).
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

namespace zeb_test {

// The processes (other than this one) whose environment names root as their ZEB_ROOT: the
// unit and whatever it started.
inline std::vector<pid_t> processes_under_root(const std::string &root) {
    const std::string mark = "ZEB_ROOT=" + root;
    std::vector<pid_t> found;
    std::error_code error; // a process may end while the folder is read
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end;
         it.increment(error)) {
        const std::filesystem::directory_entry &entry = *it;
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        pid_t p = static_cast<pid_t>(std::stol(name));
        if (p == getpid())
            continue;
        std::ifstream f(entry.path() / "environ");
        for (std::string var; std::getline(f, var, '\0');)
            if (var == mark) {
                found.push_back(p);
                break;
            }
    }
    return found;
}

// How a process left behind is told: the test main makes it a test failure; a benchmark's
// unit writes it out.
inline void (*left_process_report)(const std::string &what) = [](const std::string &what) {
    fprintf(stderr, "%s\n", what.c_str());
};

inline std::string command_line(pid_t p) {
    std::ifstream f("/proc/" + std::to_string(p) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

} // namespace zeb_test

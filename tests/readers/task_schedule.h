// What the kernel accounts to a unit task's thread, for a test that must know whether a task
// waits or runs: the thread is found by the name the port layer gives it ("<first six
// characters of the creating file>-<line>-<handle>"), its account read from its schedstat.
#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

namespace zeb_test {

struct TaskSchedule {
    long long on_cpu_ns = 0;  // time it ran
    long long waiting_ns = 0; // time it was ready to run and waited for a CPU
    long long runs = 0;       // times it was put on a CPU
    bool sleeping = false;    // it waits for something (a socket, a time), not for a CPU
};

// The account of the first thread of this process whose name begins with prefix; false when
// there is none.
inline bool task_schedule(const std::string &prefix, TaskSchedule *out) {
    DIR *tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (dirent *e = readdir(tasks)) {
        if (e->d_name[0] == '.')
            continue;
        std::string dir = std::string("/proc/self/task/") + e->d_name;
        std::string name;
        std::getline(std::ifstream(dir + "/comm"), name);
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::ifstream sched(dir + "/schedstat");
        found = static_cast<bool>(sched >> out->on_cpu_ns >> out->waiting_ns >> out->runs);
        // The state follows the name in parentheses, which may hold spaces.
        std::string stat;
        std::getline(std::ifstream(dir + "/stat"), stat);
        size_t close = stat.rfind(')');
        out->sleeping = close != std::string::npos && close + 2 < stat.size() &&
                        (stat[close + 2] == 'S' || stat[close + 2] == 'D');
        break;
    }
    closedir(tasks);
    return found;
}

// Milliseconds the thread was running or ready to run: a task that spins has about as many as
// have passed, however loaded the machine; one that waits on its socket next to none.
inline long long task_busy_ms(const TaskSchedule &s) {
    return (s.on_cpu_ns + s.waiting_ns) / 1000000;
}

} // namespace zeb_test

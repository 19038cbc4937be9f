// The real binary started headless on a temporary ZEB_ROOT: standard input /dev/null, standard
// output (and error, unless split) to stdout.txt in the root, the working folder root/cwd and
// root/bin first on PATH, so a test can put recording stand-ins of outside tools there. Waits
// are bounded polls of what the unit writes, so a slow start on a loaded machine only waits
// longer.
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/left_processes.h"
#include "support/shell.h"

namespace zeb_test {

// Times of occurrences of what in text.
inline size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

// How long a unit may take to reach a state it reaches by itself (start-up, load, exit),
// with room for a loaded machine and the sanitizers.
constexpr int UNIT_STATE_MS = 30000;

// The text the unit writes when its configuration has loaded: its start-up is then done.
inline const std::string LOAD_DONE = "Configuration file load done";

class Unit {
public:
    // The unit's fixed folders and its configuration folder made before the start, or a root
    // with nothing in it but the working folder, for the unit to make them itself.
    enum class Root { with_folders, empty };

    std::string root;
    pid_t pid = -1;
    std::string argv0 = "ZEB88V1";
    std::string binary = ZEB_BINARY; // the program started
    bool split_stderr = false;       // standard error to stderr.txt in the root
    bool refuse_realtime = false;    // no real-time priority and no memory lock for the unit

    explicit Unit(Root made = Root::with_folders) {
        char tmpl[] = "/tmp/zeb-e2e-XXXXXX";
        root = mkdtemp(tmpl);
        std::filesystem::create_directories(root + "/cwd");
        if (made == Root::with_folders)
            for (const char *d :
                 {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG", "/home/ZEBROOT"})
                std::filesystem::create_directories(root + d);
        if (made == Root::with_folders)
            put_browser_application();
    }
    ~Unit() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        end_left_processes();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // What the unit started and left behind (a bridge may outlive it, a tool its unit) must
    // end on a stop signal like any process: each is sent SIGTERM, and one still there after
    // 3 s fails the test before it is killed.
    void end_left_processes() {
        std::vector<pid_t> left = processes_under_root(root);
        for (pid_t p : left)
            kill(p, SIGTERM);
        auto alive = [](pid_t p) {
            std::ifstream f("/proc/" + std::to_string(p) + "/stat");
            std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            size_t paren = text.rfind(')');
            return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
        };
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::any_of(left.begin(), left.end(), alive) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (pid_t p : left)
            if (alive(p)) {
                left_process_report("process " + std::to_string(p) + " (" + command_line(p) +
                                    ") of the unit's root did not end on SIGTERM");
                kill(p, SIGKILL);
            }
    }
    // The browser application's files in the system folder, as an installed unit has them, so
    // that a login through the main page reaches its start-up values.
    void put_browser_application() {
        std::error_code ignored;
        std::filesystem::copy(ZEB_TEST_SOURCE_DIR "/../www", root + "/root/ZEBSYS",
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing,
                              ignored);
        if (!std::filesystem::exists(root + "/root/ZEBSYS/windex.html"))
            std::ofstream(root + "/root/ZEBSYS/windex.html") << "<div id=\"app\"></div>\n";
    }
    Unit(const Unit &) = delete;
    Unit &operator=(const Unit &) = delete;

    // Starts the unit with the arguments after its name; the output of an earlier run in the
    // same root is removed first, so none of it is read as this run's. Everything the child needs
    // is made before the fork: the test's own threads (relays, fakes' readers) may hold the
    // allocator's lock at that moment, and a child that allocates before its exec would wait on
    // it for ever. A terminal's side given as `input` is the unit's standard input.
    void start(std::vector<std::string> args = {}, int input = -1) {
        std::filesystem::remove(root + "/stdout.txt");
        std::filesystem::remove(root + "/stderr.txt");
        const std::string out_path = root + "/stdout.txt";
        const std::string err_path = root + "/stderr.txt";
        const std::string cwd = root + "/cwd";
        std::vector<std::string> env_text{
            "ZEB_ROOT=" + root, "PATH=" + root + "/bin:" + (getenv("PATH") ? getenv("PATH") : "")};
        for (char **e = environ; *e; e++)
            if (strncmp(*e, "ZEB_ROOT=", 9) != 0 && strncmp(*e, "PATH=", 5) != 0)
                env_text.emplace_back(*e);
        std::vector<char *> envp;
        for (std::string &e : env_text)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char *> argv{argv0.data()};
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const bool split = split_stderr, no_realtime = refuse_realtime;
        pid = fork();
        if (pid != 0)
            return;
        // Only calls that take no lock from here to the exec.
        int in = input >= 0 ? input : open("/dev/null", O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = split ? open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644) : out;
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (no_realtime) {
            // Root keeps both through its capabilities: take them out of what exec gives.
            prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
            prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_RTPRIO, &none);
            setrlimit(RLIMIT_MEMLOCK, &none);
        }
        execve(binary.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    // A file in the root, whole; empty when it is not there.
    std::string output(const std::string &name = "/stdout.txt") const {
        std::ifstream f(root + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string debug_txt() const { return output("/home/ZEBLOG/debug.txt"); }
    // The configuration folder's file of a bare name.
    std::string record_path(const std::string &name) const {
        return root + "/home/ZEBROOT/" + name;
    }

    // Polls the file (the output unless named) until it holds text n times; false when it
    // still does not after ms, or when the unit has ended without writing it.
    bool wait_for(const std::string &text, size_t n, int ms,
                  const std::string &name = "/stdout.txt") const {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            bool ended = !alive(); // before the read: what it wrote before ending is then seen
            if (count(output(name), text) >= n)
                return true;
            if (ended || std::chrono::steady_clock::now() >= until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // Waits for the process to end; its wait status, or -1 when it still runs after ms.
    int wait_exit(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            int status;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= until)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // TRUE while the process runs; an ended one is reaped, leaving nothing to stop.
    bool running() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }

    // Milliseconds of CPU the process has used (user + system).
    long cpu_ms() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; i++) {
            if (i == 14)
                utime = std::stol(field);
            if (i == 15)
                stime = std::stol(field);
        }
        return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
    }
    // A field of /proc/<pid>/status, as it stands after the colon.
    std::string status_field(const std::string &name) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(name.size() + 1);
        return "";
    }

    // A core-dump tool first on PATH that records its arguments in the root.
    void record_core_dumps() const {
        std::filesystem::create_directories(root + "/bin");
        std::string tool = root + "/bin/zebcoredump";
        std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> \"$ZEB_ROOT/coredump.txt\"\n";
        chmod(tool.c_str(), 0755);
    }

private:
    // Whether the process has not ended, without reaping it.
    bool alive() const {
        if (pid <= 0)
            return false;
        siginfo_t info = {};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
               info.si_pid == 0;
    }
};

// Polls done every 50 ms until it holds; false when ms passed first.
inline bool poll_until(const std::function<bool()> &done, int ms) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms); !done();) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The software reports every start writes by design: the kernel's own FTP server does not
// exist here, and its start and stop say so.
inline const std::vector<std::string> &prescribed_software_reports() {
    static const std::vector<std::string> lines = {"SOFTWARE: FtpStartServer-",
                                                   "SOFTWARE: FtpStopServer-"};
    return lines;
}

// Fatal reports, software reports other than the prescribed ones, and sanitizer reports in
// what a unit wrote.
inline size_t faults(const std::string &out) {
    size_t software = count(out, "SOFTWARE:");
    for (const std::string &line : prescribed_software_reports())
        software -= std::min(software, count(out, line));
    return count(out, "FATAL") + software + count(out, "runtime error") + count(out, "Sanitizer");
}

// What a shell command writes on its standard output (redirections are the command's own).
inline std::string shell_output(const std::string &command) {
    return command_output(command);
}

// The command lines (blanks between the words) of the processes whose command line holds text.
// Any process of the machine may end while the list is read: one gone meanwhile is left out.
inline std::vector<std::string> processes_naming(const std::string &text) {
    std::vector<std::string> found;
    std::error_code error;
    for (std::filesystem::directory_iterator e("/proc", error), end; !error && e != end;
         e.increment(error)) {
        int fd = open((e->path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        std::string cmdline;
        char buffer[4096];
        ssize_t n;
        while ((n = read(fd, buffer, sizeof buffer)) > 0)
            cmdline.append(buffer, static_cast<size_t>(n));
        close(fd);
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (n == 0 && cmdline.find(text) != std::string::npos)
            found.push_back(cmdline);
    }
    return found;
}

// Runs the record-file tool (tests/cfg/cfgtool.py) with args; its output.
inline std::string cfgtool(const std::string &args) {
    return shell_output(ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/cfg/cfgtool.py' " + args + " 2>&1");
}

// A record's text (without its code) as a slot argument of cfgtool: every byte but letters and
// digits escaped.
inline std::string slot_argument(const std::string &text) {
    std::string out = "'u:";
    for (unsigned char c : text) {
        if (isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        }
    }
    return out + "'";
}

} // namespace zeb_test

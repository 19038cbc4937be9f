// Starts the real binary on a temporary root and checks how it runs and stops.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

struct Unit {
    std::string root;
    pid_t pid = -1;
    std::string argv0 = "ZEB88V1";
    bool split_stderr = false;    // standard error to its own file
    bool refuse_realtime = false; // no real-time priority and no memory lock for the unit

    Unit() {
        char tmpl[] = "/tmp/zeb-e2e-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char *d :
             {"/root", "/root/ZEBSYS", "/root/ZEBRUN", "/home", "/home/ZEBLOG", "/home/ZEBCFG"})
            mkdir((root + d).c_str(), 0755);
    }
    ~Unit() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }
    // Headless start: standard input /dev/null, output to a file in the root.
    void start() {
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            int err = split_stderr
                          ? open((root + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644)
                          : out;
            dup2(out, 1);
            dup2(err, 2);
            if (refuse_realtime) {
                // Root keeps both through its capabilities: take them out of what exec gives.
                prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
                prctl(PR_CAPBSET_DROP, CAP_IPC_LOCK, 0, 0, 0);
                struct rlimit none = {0, 0};
                setrlimit(RLIMIT_RTPRIO, &none);
                setrlimit(RLIMIT_MEMLOCK, &none);
            }
            setenv("ZEB_ROOT", root.c_str(), 1);
            std::string path = root + "/bin:" + (getenv("PATH") ? getenv("PATH") : "");
            setenv("PATH", path.c_str(), 1);
            execl(ZEB_BINARY, argv0.c_str(), (char *)nullptr);
            _exit(127);
        }
    }
    std::string output(const char *name = "/stdout.txt") const {
        std::ifstream f(root + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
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
    // Waits for the process to end; its wait status, or -1 when it still runs after ms.
    int wait_exit(int ms) {
        for (int waited = 0; waited <= ms; waited += 20) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // A core-dump tool first on PATH that records its arguments in the root.
    void record_core_dumps() const {
        mkdir((root + "/bin").c_str(), 0755);
        std::string tool = root + "/bin/zebcoredump";
        std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> \"$ZEB_ROOT/coredump.txt\"\n";
        chmod(tool.c_str(), 0755);
    }
    std::string status_field(const std::string &name) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(name.size() + 1);
        return "";
    }
};

size_t count(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

TEST(Startup, IdlesHeadlessAndStopsOnSigterm) {
    Unit unit;
    unit.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    long before = unit.cpu_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    long used = unit.cpu_ms() - before;
    EXPECT_LT(used, 300) << "idle unit used " << used << " ms of CPU in 1.5 s";

    ASSERT_EQ(waitpid(unit.pid, nullptr, WNOHANG), 0) << unit.output();
    kill(unit.pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(unit.pid, &status, 0), unit.pid);
    unit.pid = -1;
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGTERM : WIFEXITED(status));
}

TEST(Startup, RealTimePriorityAndLockedMemoryOrOneWarning) {
    Unit unit;
    unit.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::string out = unit.output();
    size_t warnings = count(out, "real-time priority refused");
    EXPECT_LE(warnings, 1u) << out;
    if (warnings == 0) {
        EXPECT_EQ(sched_getscheduler(unit.pid), SCHED_RR);
        struct sched_param param;
        ASSERT_EQ(sched_getparam(unit.pid, &param), 0);
        EXPECT_EQ(param.sched_priority, sched_get_priority_max(SCHED_RR) - 51);
    }
#ifndef ZEB_SANITIZE
    if (out.find("memory lock refused") == std::string::npos) {
        EXPECT_NE(std::stol(unit.status_field("VmLck")), 0) << unit.status_field("VmLck");
    }
#endif
}

TEST(Startup, RefusedRealTimeGivesOneWarningEachAndRunsOn) {
    Unit unit;
    unit.refuse_realtime = true;
    unit.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_EQ(waitpid(unit.pid, nullptr, WNOHANG), 0) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(count(out, "real-time priority refused"), 1u) << out;
    EXPECT_EQ(sched_getscheduler(unit.pid), SCHED_OTHER);
#ifndef ZEB_SANITIZE
    EXPECT_EQ(count(out, "memory lock refused"), 1u) << out;
#endif
}

// A segmentation fault is reported once on standard error and ends the unit with status 1
// after the core-dump tool has run with the program's name: the path it was started by when
// that has at most 63 characters, else "ZEB88V1".
TEST(Startup, SegmentationFaultReportsOnceAndExitsWithOne) {
    const std::string short_name = "/usr/local/bin/" + std::string(48, 'z'); // 63 characters
    const std::string long_name = "/usr/local/bin/" + std::string(49, 'z');  // 64 characters
    const struct {
        std::string argv0;
        std::string dumped_as;
    } cases[] = {{short_name, std::string(48, 'z')}, {long_name, "ZEB88V1"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.argv0.size());
        Unit unit;
        unit.argv0 = c.argv0;
        unit.split_stderr = true;
        unit.record_core_dumps();
        unit.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        ASSERT_EQ(waitpid(unit.pid, nullptr, WNOHANG), 0) << unit.output();
        kill(unit.pid, SIGSEGV);
        int status = unit.wait_exit(10000);
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(unit.output("/stderr.txt"),
                  "\ndebug_segment_fault: Segment fault found (backtrace will be logged)\n");
        std::string dump = unit.output("/coredump.txt");
        EXPECT_NE(dump.find("-e " + c.dumped_as + " "), std::string::npos) << dump;
    }
}

// The supervisor's first scan only records the watched files; a file made after it counts as
// changed at the next scan, and the global network file is acted on without a restart.
TEST(Startup, SupervisorSeesAFileMadeAfterStart) {
    Unit unit;
    unit.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    std::ofstream(unit.root + "/root/ZEBSYS/GNDF.TXT") << ";\n";
    const std::string seen = "Autoreboot change detected on file GNDF.TXT (";
    for (int waited = 0; waited < 6000 && unit.output().find(seen) == std::string::npos;
         waited += 100)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(unit.output().find(seen), std::string::npos) << unit.output();
    EXPECT_EQ(waitpid(unit.pid, nullptr, WNOHANG), 0);
}

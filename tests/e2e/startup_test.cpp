// Starts the real binary on a temporary root and checks how it runs and stops.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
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

    Unit() {
        char tmpl[] = "/tmp/zeb-e2e-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char *d : {"/root", "/root/ZEBSYS", "/root/ZEBRUN", "/home", "/home/ZEBLOG",
                              "/home/ZEBCFG"})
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
            dup2(out, 1);
            dup2(out, 2);
            setenv("ZEB_ROOT", root.c_str(), 1);
            execl(ZEB_BINARY, "ZEB88V1", (char *)nullptr);
            _exit(127);
        }
    }
    std::string output() const {
        std::ifstream f(root + "/stdout.txt");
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
    std::string status_field(const std::string &name) const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(f, line);)
            if (line.rfind(name + ":", 0) == 0)
                return line.substr(name.size() + 1);
        return "";
    }
};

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
    if (out.find("real-time priority refused") == std::string::npos) {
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

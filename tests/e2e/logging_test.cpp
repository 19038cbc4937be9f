// The real binary's debug file: what the unit logged is on disk while it runs, so a kill
// leaves the lines written before it.
#include <fcntl.h>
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

// The unit on a temporary root, headless, with one start-up argument.
struct Unit {
    std::string root;
    pid_t pid = -1;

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
    void start(const char *argument) {
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            setenv("ZEB_ROOT", root.c_str(), 1);
            execl(ZEB_BINARY, "ZEB88V1", argument, (char *)nullptr);
            _exit(127);
        }
    }
    std::string output(const std::string &name) const {
        std::ifstream f(root + name);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::string debug_txt() const { return output("/home/ZEBLOG/debug.txt"); }
    // Polls until the debug file holds text, for at most ms.
    bool debug_txt_has(const std::string &text, int ms = 10000) const {
        for (int waited = 0; waited <= ms; waited += 20) {
            if (debug_txt().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST(Logging, DebugFileHoldsTheStartUpLinesAfterAKill) {
    Unit unit;
    std::ofstream(unit.root + "/home/ZEBLOG/debug.txt") << "previous run";
    unit.start("debug_file=append");
    // A line the start-up chain writes after the debug file was opened from the argument.
    ASSERT_TRUE(unit.debug_txt_has("task_create"))
        << unit.debug_txt() << unit.output("/stdout.txt");

    kill(unit.pid, SIGKILL);
    ASSERT_EQ(waitpid(unit.pid, nullptr, 0), unit.pid);
    unit.pid = -1;
    std::string file = unit.debug_txt();
    EXPECT_EQ(file.rfind("previous run\ndebug file opened (a) from argument file ", 0), 0u) << file;
    EXPECT_NE(file.find("task_create"), std::string::npos) << file;
}

} // namespace

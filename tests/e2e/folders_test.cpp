// Starts the real binary on roots without the unit's folders and checks that it makes them,
// keeps its configuration folder under ZEB_ROOT and sets up the TCP/IP layer.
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
#include <vector>

#include <gtest/gtest.h>

namespace {

// The unit on an empty temporary root, started headless from a working folder inside it.
struct Unit {
    std::string root;
    pid_t pid = -1;
    std::vector<std::string> args;

    Unit() {
        char tmpl[] = "/tmp/zeb-e2e-XXXXXX";
        root = mkdtemp(tmpl);
        mkdir((root + "/cwd").c_str(), 0755);
    }
    ~Unit() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        std::string cmd = "rm -rf '" + root + "'";
        (void)!system(cmd.c_str());
    }
    void start() {
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (chdir((root + "/cwd").c_str()) != 0)
                _exit(126);
            setenv("ZEB_ROOT", root.c_str(), 1);
            std::vector<char *> argv{const_cast<char *>("ZEB88V1")};
            for (std::string &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ZEB_BINARY, argv.data());
            _exit(127);
        }
    }
    std::string output() const {
        std::ifstream f(root + "/stdout.txt");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    bool running() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid)
            pid = -1; // reaped: nothing left to stop
        return pid > 0;
    }
};

long file_size(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Waits until the file has the size (any size for -1); false after ms.
bool wait_for_file(const std::string &path, long size, int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
        long now = file_size(path);
        if (now >= 0 && (size < 0 || now == size))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

bool wait_for_output(const Unit &unit, const std::string &text, int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
        if (unit.output().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

constexpr long DR_CFG_SIZE = 176; // an empty file of the DR type

} // namespace

// With none of its folders, the unit makes them and its configuration and identity files
// have somewhere to go.
TEST(Folders, EmptyRootGetsTheFixedFoldersAndItsFiles) {
    Unit unit;
    unit.start();
    EXPECT_TRUE(wait_for_file(unit.root + "/home/ZEBROOT/DR.CFG", DR_CFG_SIZE, 20000))
        << unit.output();
    EXPECT_TRUE(wait_for_file(unit.root + "/root/ZEBSYS/ZEB.ID", -1, 20000)) << unit.output();
    for (const char *folder : {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG"}) {
        struct stat st;
        EXPECT_TRUE(stat((unit.root + folder).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << folder;
    }
    EXPECT_TRUE(unit.running()) << unit.output();
}

// A configuration folder from "root_file=" lies under ZEB_ROOT whether it is given relative or
// absolute, and is made with the folders above it; a ".." is refused and the default used.
TEST(Folders, RootFileFolderIsMadeUnderTheRoot) {
    const struct {
        const char *arg;
        const char *folder; // under the root
    } cases[] = {
        {"root_file=cfgA", "/cfgA"},
        {"root_file=/data/cfgB", "/data/cfgB"},
        {"root_file=cfgC/../../escape", "/home/ZEBROOT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        Unit unit;
        unit.args = {c.arg};
        unit.start();
        EXPECT_TRUE(wait_for_file(unit.root + c.folder + "/DR.CFG", DR_CFG_SIZE, 20000))
            << unit.output();
        EXPECT_EQ(file_size(unit.root + "/cwd/cfgA"), -1);
        EXPECT_EQ(file_size(unit.root + "/cwd/cfgC"), -1);
        EXPECT_EQ(file_size(unit.root + "/escape"), -1);
        if (std::string(c.arg).find("..") != std::string::npos) {
            EXPECT_NE(unit.output().find("\"..\" refused"), std::string::npos) << unit.output();
        }
    }
}

// The FTP server's start sets up the TCP/IP layer, so TCP drivers find it installed.
TEST(Folders, TcpIpLayerIsSetUpAtStart) {
    Unit unit;
    unit.start();
    EXPECT_TRUE(wait_for_output(unit, "comtcpip_init done", 20000)) << unit.output();
    EXPECT_TRUE(unit.running()) << unit.output();
}

// A restart time that is not a positive number of milliseconds is refused, not taken as "at
// once": the unit stays up after its configuration has loaded.
TEST(Folders, BadRebootTimeDoesNotRestartTheUnit) {
    for (const char *arg : {"reboot_time=-1", "reboot_time=4294967296"}) {
        SCOPED_TRACE(arg);
        Unit unit;
        unit.args = {arg};
        unit.start();
        // The restart check runs right after the load; the unit state file is written at the
        // first quiet second after it. A restart at once ends the unit before that.
        const std::string state = unit.root + "/root/ZEBSYS/ZEBSTATE.BIN";
        for (int waited = 0; waited < 20000 && file_size(state) < 0 && unit.running(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string out = unit.output();
        EXPECT_NE(out.find("reboot_time: number refused"), std::string::npos) << out;
        EXPECT_EQ(out.find("core/restart.cpp-"), std::string::npos) << out; // no restart task
        EXPECT_EQ(out.find("rebooting ZEB2200"), std::string::npos) << out;
        EXPECT_TRUE(unit.running()) << out;
    }
}

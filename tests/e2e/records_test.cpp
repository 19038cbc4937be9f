// The real binary on a temporary root with record files written from outside (cfgtool.py):
// records a store appended past its header's counts load at the next start, a stop signal ends
// the unit with its files in order, and saved "#" values are read back after the load.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

struct Unit {
    std::string root;
    pid_t pid = -1;

    Unit() {
        char tmpl[] = "/tmp/zeb-e2e-XXXXXX";
        root = mkdtemp(tmpl);
        for (const char *d :
             {"/root/ZEBSYS", "/root/ZEBRUN", "/home/ZEBLOG", "/home/ZEBCFG", "/home/ZEBROOT"})
            fs::create_directories(root + d);
    }
    ~Unit() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
    }
    // The configuration folder's file of a bare name.
    std::string cfg(const std::string &name) const { return root + "/home/ZEBROOT/" + name; }
    // Headless start with the given arguments; output to stdout.txt in the root.
    void start(std::vector<std::string> args = {}) {
        fs::remove(root + "/stdout.txt"); // no word of an earlier run is read as this one's
        pid = fork();
        if (pid == 0) {
            int in = open("/dev/null", O_RDONLY);
            int out = open((root + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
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
    // Waits up to ms for the output to hold what, n times; TRUE when it does.
    bool wait_for(const std::string &what, size_t n, int ms) const {
        for (int waited = 0; waited <= ms; waited += 100) {
            if (count(output(), what) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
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
    static size_t count(const std::string &text, const std::string &what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }
};

// Runs cfgtool.py with args; its output.
std::string cfgtool(const std::string &args) {
    std::string command = "python3 '" ZEB_TEST_SOURCE_DIR "/cfg/cfgtool.py' " + args + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    for (size_t n; p && (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

std::string header_line(const std::string &path, const char *code) {
    std::string dump = cfgtool("dump '" + path + "' " + code);
    return dump.substr(0, dump.find('\n'));
}

const std::string loaded = "stand-in router_create DR len=";

} // namespace

// A router file whose header counts 2 of its 3 records, as a store leaves it when the process
// ends before the files are closed: all three load, once recounted; a stop signal then ends
// the unit with status 0, and the next start loads all three without a word.
TEST(Records, SlotsPastTheHeaderLoadAndAStopSignalEndsWithTheFilesInOrder) {
    Unit unit;
    cfgtool("write '" + unit.cfg("DR.CFG") + "' DR 'u:R1\\0x' 'u:R2\\0x' 'u:R3\\0x' --counts 2,0");
    unit.start();
    ASSERT_TRUE(unit.wait_for("Configuration file load done", 1, 20000)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(Unit::count(out, loaded), 3u) << out;
    EXPECT_EQ(Unit::count(out, "recounted used 3, unused 0"), 1u) << out;
    EXPECT_FALSE(fs::exists(unit.cfg("DR.CFG.bad")));
    EXPECT_EQ(header_line(unit.cfg("DR.CFG"), "DR"),
              "header name=QRDR version=3 used=3 unused=0 crc=ok size=256 expected=256");

    kill(unit.pid, SIGTERM);
    int status = unit.wait_exit(10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    unit.start();
    ASSERT_TRUE(unit.wait_for("Configuration file load done", 1, 20000)) << unit.output();
    out = unit.output();
    EXPECT_EQ(Unit::count(out, loaded), 3u) << out;
    EXPECT_EQ(Unit::count(out, "recounted"), 0u) << out;
}

// Saved "#" values are read back once the load has been quiet for 10 s.
TEST(Records, SavedNonVolatileValuesAreReadBackAfterTheLoad) {
    Unit unit;
    cfgtool("write '" + unit.cfg("VC.CFG") + "' VC 'u:#NVA\\0kept\\0' 'u:PLAIN\\0v\\0'");
    unit.start({"debug_flag=8,on"});
    ASSERT_TRUE(unit.wait_for("Configuration file load done", 1, 20000)) << unit.output();
    EXPECT_TRUE(unit.wait_for("non-volatile variable read done", 1, 25000)) << unit.output();
    std::string out = unit.output();
    EXPECT_EQ(Unit::count(out, "nvv #NVA updated (kept)"), 1u) << out;
    EXPECT_EQ(Unit::count(out, "nvv PLAIN"), 0u) << out;
}

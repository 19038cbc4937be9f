// The real binary's periphery at start-up: the folders it makes on bare roots, the replaced
// start-up rows, the local keyboard with standard input on a pseudo-terminal (keys echoed under
// debug flag 0x6D, the terminal's modes restored at the end) and the headless unit at rest.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::count;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

const std::string STARTUP_DONE = "cfgbuf_startup done";

bool is_folder(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A bare root: the unit makes its folders, runs none of the replaced stand-ins, and at rest
// without a terminal uses almost no processor.
TEST(Periphery, BareRootStartsHeadlessWithoutStandIns) {
    Unit unit(Unit::Root::empty);
    unit.start();
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    for (const char *name :
         {"scr_init", "scr_clear_screen", "kbd_init", "clocktime_event_init", "process_timer_event",
          "clocktime_cancel", "clocktime_refresh", "cfg_file_format_check"})
        EXPECT_EQ(out.find(std::string("\nstand-in ") + name + " "), std::string::npos) << name;
    EXPECT_TRUE(is_folder(unit.root + "/home/ZEBROOT"));
    EXPECT_EQ(out.find(".CFG create"), std::string::npos) << out;
    // Standard input at /dev/null: one keyboard task (the command task), no local one.
    EXPECT_EQ(count(out, "src/log/keys.cpp"), 1u) << out;
    long before = unit.cpu_ms();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    long used = unit.cpu_ms() - before;
    EXPECT_LT(used, 4000 * 5 / 100) << used << " ms of CPU in 4 s";
    EXPECT_TRUE(unit.running());
}

TEST(Periphery, ConfigurationFolderOfEachLayout) {
    struct {
        const char *what;
        const char *arg;
        bool home_is_file;
        const char *made;     // a folder under the root made, or ""
        const char *not_made; // a folder under the root not made, or ""
    } cases[] = {
        {"multi-partition", "use_multi_partition=on", false, "/home/ZEBCFG/ZEBROOT", ""},
        {"override", "root_file_override=/cfgX", false, "", "/home/ZEBROOT"},
        {"home a file", "", true, "", "/home/ZEBROOT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit(Unit::Root::empty);
        if (c.home_is_file)
            std::ofstream(unit.root + "/home") << "x";
        std::vector<std::string> args;
        if (c.arg[0])
            args.push_back(c.arg);
        unit.start(args);
        ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
        std::string out = unit.output();
        if (c.made[0]) {
            EXPECT_TRUE(is_folder(unit.root + c.made));
        }
        if (c.not_made[0]) {
            EXPECT_FALSE(is_folder(unit.root + c.not_made));
        }
        if (c.home_is_file) {
            std::string error = "folder " + unit.root +
                                "/home/ZEBROOT/ cannot be made: Not a "
                                "directory";
            EXPECT_EQ(count(out, error), 1u) << out;
        }
        EXPECT_TRUE(unit.running());
    }
}

// Standard input on a pseudo-terminal: keys are decoded and echoed, and the terminal gets its
// own modes back when the unit ends.
TEST(Periphery, LocalKeyboardOnATerminal) {
    Unit unit(Unit::Root::empty);
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    unit.start({"debug_flag=0x6D,on"}, slave);
    ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
    // The local keyboard task has put the terminal into character mode without echo.
    for (int i = 0; i < 100; i++) {
        struct termios now;
        tcgetattr(slave, &now);
        if (!(now.c_lflag & ICANON))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    struct termios running;
    tcgetattr(slave, &running);
    EXPECT_FALSE(running.c_lflag & (ICANON | ECHO));
    for (const char *key : {"\x1b[A", "\r", "a"}) {
        ASSERT_GT(write(master, key, strlen(key)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(unit.wait_for("\n0x61 <a> ", 1, UNIT_STATE_MS)) << unit.output();
    std::string out = unit.output();
    size_t up = out.find("\n0x430 "), enter = out.find("\n0x0d "), a = out.find("\n0x61 <a> ");
    EXPECT_TRUE(up < enter && enter < a) << out;

    kill(unit.pid, SIGTERM);
    EXPECT_GE(unit.wait_exit(UNIT_STATE_MS), 0);
    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), before.c_lflag & (ICANON | ECHO));
    close(master);
    close(slave);
}

} // namespace

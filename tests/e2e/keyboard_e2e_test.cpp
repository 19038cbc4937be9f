// The keyboard and the system commands on the real binary: keys typed on a pseudo-terminal as
// standard input (restart and exit sequences with their boot command files, the changeover
// simulation timer, the identity file dump, the firmware switch through a recording tool), and
// the earlier model's system variables as records on the console port (new files, a reboot
// that a record file kept never repeating at the next start).
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/console_client.h"
#include "e2e/unit.h"

using zeb_test::ConsoleClient;
using zeb_test::count;
using zeb_test::faults;
using zeb_test::LOAD_DONE;
using zeb_test::poll_until;
using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;
namespace fs = std::filesystem;

namespace {

const std::string STARTUP_DONE = "cfgbuf_startup done";

// The unit with standard input on a pseudo-terminal; the terminal's master side, where the test
// types. The unit's keyboard task has taken the terminal into character mode on return.
class TerminalUnit {
public:
    Unit unit;
    int master = -1, slave = -1;

    void start() {
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        unit.start({}, slave);
        ASSERT_TRUE(unit.wait_for(STARTUP_DONE, 1, UNIT_STATE_MS)) << unit.output();
        ASSERT_TRUE(poll_until(
            [this] {
                struct termios now;
                return tcgetattr(slave, &now) == 0 && !(now.c_lflag & ICANON);
            },
            UNIT_STATE_MS));
    }
    void type(const std::vector<std::string> &keys) const {
        for (const std::string &key : keys) {
            ASSERT_EQ(write(master, key.data(), key.size()), static_cast<ssize_t>(key.size()));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~TerminalUnit() {
        if (master >= 0)
            close(master);
        if (slave >= 0)
            close(slave);
    }
};

const std::string CTRL_A = "\x01", CTRL_R = "\x12", CTRL_N = "\x0e",
                  ALT_1 = "\x1b"
                          "1",
                  ALT_2 = "\x1b"
                          "2",
                  ALT_X = "\x1bx", ALT_F8 = "\x1b[19;3~", F11 = "\x1b[23~";

bool exited_zero(int status) {
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ctrl+A Ctrl+R and Alt+1 Alt+2 Alt+X: after 2 s of quiet the notice, the boot command file of
// its kind, and a restart (exit status 0).
TEST(KeyboardE2E, RestartAndExitSequences) {
    struct {
        const char *what;
        std::vector<std::string> keys;
        const char *notice;
        const char *boot_file;
    } cases[] = {
        {"restart", {CTRL_A, CTRL_R}, "Restarting ZEB-8800...", "boot"},
        {"exit",
         {ALT_1, ALT_2, ALT_X},
         "Exiting ZEB-8800...",
         "\n@echo off\necho copy autoexec.sav to autoexec.bat when done"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TerminalUnit t;
        t.start();
        t.type(c.keys);
        EXPECT_TRUE(t.unit.wait_for(c.notice, 1, UNIT_STATE_MS)) << t.unit.output();
        EXPECT_TRUE(exited_zero(t.unit.wait_exit(UNIT_STATE_MS))) << t.unit.output();
        EXPECT_EQ(t.unit.output("/root/ZEBSYS/autoexec.bat"), c.boot_file);
        EXPECT_EQ(faults(t.unit.output()), 0u) << t.unit.output();
    }
}

// Service keys on one running unit: the changeover simulation timer, the dump of the identity
// files with their records, and the firmware switch with its arguments kept apart.
TEST(KeyboardE2E, ServiceKeysAndTheFirmwareSwitch) {
    TerminalUnit t;
    const std::string &root = t.unit.root;
    fs::create_directories(root + "/bin");
    std::string tool = root + "/bin/zebfirmwareswitch";
    std::ofstream(tool)
        << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > \"$ZEB_ROOT/fw.txt\"\n";
    chmod(tool.c_str(), 0755);
    zeb_test::cfgtool("write '" + root + "/root/ZEBSYS/ZEB.ID' AI 'u:ID5'");
    zeb_test::cfgtool("write '" + root + "/root/ZEBSYS/IP.ID' DI 'u:57f00000100000000'");
    t.start();

    t.type({ALT_F8});
    EXPECT_TRUE(t.unit.wait_for("xover simulation timer started ", 1, UNIT_STATE_MS))
        << t.unit.output();
    t.type({ALT_F8});
    EXPECT_TRUE(t.unit.wait_for("xover simulation timer stopped ", 1, UNIT_STATE_MS));

    t.type({F11});
    ASSERT_TRUE(t.unit.wait_for("dumping cfg_file IP.ID", 1, UNIT_STATE_MS)) << t.unit.output();
    // The record lines follow the heading, and another task may write between them.
    std::string out;
    size_t zeb = std::string::npos, ip = std::string::npos;
    EXPECT_TRUE(poll_until(
        [&] {
            out = t.unit.output();
            zeb = out.find("dumping cfg_file ZEB.ID");
            ip = out.find("dumping cfg_file IP.ID");
            return ip != std::string::npos && out.find("7f000001", ip) != std::string::npos;
        },
        UNIT_STATE_MS))
        << out.substr(ip);
    ASSERT_NE(zeb, std::string::npos) << out;
    EXPECT_NE(out.find("ID5", zeb), std::string::npos) << out.substr(zeb);

    t.type({CTRL_A, CTRL_N});
    EXPECT_TRUE(poll_until([&] { return fs::exists(root + "/fw.txt"); }, UNIT_STATE_MS));
    EXPECT_TRUE(poll_until([&] { return t.unit.output("/fw.txt") == "LTTNG\n-e\nZEB88V1\n"; },
                           UNIT_STATE_MS))
        << t.unit.output("/fw.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(t.unit.running());
    EXPECT_EQ(faults(t.unit.output()), 0u) << t.unit.output();
}

std::string vc(const std::string &name, const std::string &value) {
    return "VC" + name + '\0' + value + '\0';
}

// "newfiles cfg" from the console port deletes the record files, keeps the identity files and
// restarts.
TEST(KeyboardE2E, NewfilesFromTheConsoleDeletesTheRecordFilesAndRestarts) {
    Unit unit;
    zeb_test::cfgtool("write '" + unit.root + "/root/ZEBSYS/ZEB.ID' AI 'u:ID5'");
    zeb_test::cfgtool("write '" + unit.root + "/root/ZEBSYS/IP.ID' DI 'u:57f00000100000000'");
    zeb_test::cfgtool("write '" + unit.record_path("TA.CFG") + "' TA 'u:0010101PAIR::PGM\\x00'");
    unit.start();
    ASSERT_TRUE(unit.wait_for(zeb_test::EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    {
        ConsoleClient client;
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.send(vc("_SYSVAR_ZEB2200_BOOT", "newfiles cfg")));
    }
    EXPECT_TRUE(exited_zero(unit.wait_exit(UNIT_STATE_MS))) << unit.output();
    EXPECT_FALSE(fs::exists(unit.record_path("TA.CFG")));
    EXPECT_TRUE(fs::exists(unit.root + "/root/ZEBSYS/ZEB.ID"));
    EXPECT_TRUE(fs::exists(unit.root + "/root/ZEBSYS/IP.ID"));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

// "reboot" from the console port restarts; the unit started again on that root runs on, also
// when VC.CFG kept the command (as an older build could store it): a record file's command
// never runs at load, and the refusal names its source.
TEST(KeyboardE2E, RebootRunsOnceAndARecordFileNeverRepeatsIt) {
    Unit unit;
    unit.start();
    ASSERT_TRUE(unit.wait_for(zeb_test::EXTPORT_STARTED, 1, UNIT_STATE_MS)) << unit.output();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    {
        ConsoleClient client;
        ASSERT_TRUE(client.ok());
        ASSERT_TRUE(client.send(vc("_SYSVAR_ZEB2200_BOOT", "reboot")));
    }
    EXPECT_TRUE(exited_zero(unit.wait_exit(UNIT_STATE_MS))) << unit.output();
    EXPECT_EQ(unit.output("/root/ZEBSYS/AUTOEXEC.BAT"), "boot");

    fs::remove(unit.root + "/root/ZEBSYS/AUTOEXEC.BAT");
    zeb_test::cfgtool("write '" + unit.record_path("VC.CFG") +
                      "' VC 'u:_SYSVAR_ZEB2200_BOOT\\x00reboot\\x00'");
    unit.start();
    ASSERT_TRUE(unit.wait_for(LOAD_DONE, 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(
        unit.wait_for("_SYSVAR_ZEB2200_BOOT command from a record file refused", 1, UNIT_STATE_MS))
        << unit.output();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(unit.running()) << unit.output();
    EXPECT_FALSE(fs::exists(unit.root + "/root/ZEBSYS/AUTOEXEC.BAT"));
    EXPECT_EQ(faults(unit.output()), 0u) << unit.output();
}

} // namespace

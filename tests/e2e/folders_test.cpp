// Starts the real binary on roots without the unit's folders and checks that it makes them,
// keeps its configuration folder under ZEB_ROOT and sets up the TCP/IP layer.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "e2e/unit.h"

using zeb_test::Unit;
using zeb_test::UNIT_STATE_MS;

namespace {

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

constexpr long DR_CFG_SIZE = 176; // an empty file of the DR type

} // namespace

// With none of its folders, the unit makes them and its configuration and identity files
// have somewhere to go.
TEST(Folders, EmptyRootGetsTheFixedFoldersAndItsFiles) {
    Unit unit(Unit::Root::empty);
    unit.start();
    EXPECT_TRUE(wait_for_file(unit.root + "/home/ZEBROOT/DR.CFG", DR_CFG_SIZE, UNIT_STATE_MS))
        << unit.output();
    EXPECT_TRUE(wait_for_file(unit.root + "/root/ZEBSYS/ZEB.ID", -1, UNIT_STATE_MS))
        << unit.output();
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
        Unit unit(Unit::Root::empty);
        unit.start({c.arg});
        EXPECT_TRUE(wait_for_file(unit.root + c.folder + "/DR.CFG", DR_CFG_SIZE, UNIT_STATE_MS))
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
    Unit unit(Unit::Root::empty);
    unit.start();
    EXPECT_TRUE(unit.wait_for("comtcpip_init done", 1, UNIT_STATE_MS)) << unit.output();
    EXPECT_TRUE(unit.running()) << unit.output();
}

// A restart time that is not a positive number of milliseconds is refused, not taken as "at
// once": the unit stays up after its configuration has loaded.
TEST(Folders, BadRebootTimeDoesNotRestartTheUnit) {
    for (const char *arg : {"reboot_time=-1", "reboot_time=4294967296"}) {
        SCOPED_TRACE(arg);
        Unit unit(Unit::Root::empty);
        unit.start({arg});
        // The restart check runs right after the load; the unit state file is written at the
        // first quiet second after it. A restart at once ends the unit before that.
        const std::string state = unit.root + "/root/ZEBSYS/ZEBSTATE.BIN";
        for (int waited = 0; waited < UNIT_STATE_MS && file_size(state) < 0 && unit.running();
             waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::string out = unit.output();
        EXPECT_NE(out.find("reboot_time: number refused"), std::string::npos) << out;
        EXPECT_EQ(out.find("core/restart.cpp-"), std::string::npos) << out; // no restart task
        EXPECT_EQ(out.find("rebooting ZEB2200"), std::string::npos) << out;
        EXPECT_TRUE(unit.running()) << out;
    }
}

// System commands: the earlier model's variables as "VC" records of each source (destructive
// commands only from the console and the external port), one accepted command per run, the
// file locks given back when the restart is suppressed, the published values, the debug file
// switch and the network-rules script run without a shell.
#include "core/syscmd.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cfg/cfg_env.h"
#include "cfg/cfgbuf.h"
#include "cfg/cfgsave.h"
#include "core/folders.h"
#include "core/kbdcmd.h"
#include "core/settings.h"
#include "exec/rws.h"
#include "exec/watchdog.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "support/fake_tick.h"
#include "var/named.h"
#include "var/sysvar.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

template <class Pred> bool wait_for(Pred pred) {
    for (int i = 0; i < 500; i++) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

class SysCmd : public ::testing::Test {
protected:
    std::string root;
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_moving_clock(); // the commands' waits pass at once
        rws_module_init();
        root = start_cfg();
        ASSERT_TRUE(variable_record_size_register());
        start_store_modules();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        cfgbuf_init();
        key_records_by_first_field();
        capture();
        cfg_setup();
        captured();
        debug_flag[1] = TRUE; // "VC" records act
        syscmd_register();
        ZEB8800_exit_enabled = FALSE;
    }

    // A "VC" record setting name to value, run as the record handler runs it for that source.
    static void vc(const std::string &name, const std::string &value, WORD source) {
        std::string body = name + '\0' + value + '\0';
        WORD length = static_cast<WORD>(body.size());
        vc_create(body.data(), &length, length, source, 0);
    }

    std::string boot_file() const { return get_file(root + "/root/ZEBSYS/AUTOEXEC.BAT"); }
    bool boot_file_exists() const { return fs::exists(root + "/root/ZEBSYS/AUTOEXEC.BAT"); }
};

// Whether another thread can open a file within a bounded wait; the block is lifted when it
// cannot, so that the thread ends.
bool files_usable_by_others() {
    std::atomic<bool> opened{false};
    std::thread other([&] {
        FILE *fp = file_open(0, "OTHER.TXT", "w");
        if (fp)
            file_close(0, fp);
        opened = true;
    });
    bool ok = wait_for([&] { return opened.load(); });
    if (!ok)
        fileuser_close_w();
    other.join();
    return ok;
}

TEST_F(SysCmd, DestructiveCommandsRunOnlyFromTheConsoleAndTheExternalPort) {
    struct {
        WORD source;
        const char *named; // in the refusal, or null when the command runs
    } cases[] = {
        {MSRC_CONSOLE, nullptr},           {MSRC_EXTERNAL, nullptr},
        {MSRC_FILE, "a record file"},      {MSRC_WEBSOCK, "the web channel"},
        {MSRC_ZEBNET, "the unit network"}, {MSRC_UNKNOWN, "an unknown source"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.source);
        syscmd_reset();
        fs::remove(root + "/root/ZEBSYS/AUTOEXEC.BAT");
        capture();
        vc("_SYSVAR_ZEB2200_BOOT", "reboot", c.source);
        std::string out = captured();
        if (c.named) {
            EXPECT_NE(
                out.find(std::string("_SYSVAR_ZEB2200_BOOT command from ") + c.named + " refused"),
                std::string::npos)
                << out;
            EXPECT_FALSE(boot_file_exists());
            EXPECT_EQ(out.find("restart suppressed"), std::string::npos) << out;
        } else {
            EXPECT_EQ(boot_file(), "boot");
            EXPECT_NE(out.find("restart suppressed"), std::string::npos) << out;
        }
    }
    // The watchdog and new-files commands are refused the same way.
    for (const char *name : {"_SYSVAR_ZEB2200_WATCHDOG", "_SYSVAR_ZEB2200_NEWFILES"}) {
        capture();
        vc(name, "delete", MSRC_WEBSOCK);
        EXPECT_NE(captured().find(std::string(name) + " command from the web channel refused"),
                  std::string::npos);
    }
}

// A suppressed restart gives every file lock back: records are stored after it.
TEST_F(SysCmd, SuppressedRestartGivesTheFileLocksBack) {
    capture();
    vc("_SYSVAR_ZEB2200_BOOT", "reboot", MSRC_CONSOLE);
    std::string out = captured();
    ASSERT_NE(out.find("restart suppressed"), std::string::npos) << out;
    EXPECT_TRUE(files_usable_by_others());
    std::string dr = std::string("R1") + '\0';
    EXPECT_TRUE(cfg_store(MSGTYPE_DR, dr.data(), static_cast<WORD>(dr.size()), MSRC_CONSOLE));
    while (cfgbuf_storage_execute()) {
    }
    EXPECT_NE(cfg_dump("DR.CFG", "DR").find("R1"), std::string::npos);
}

TEST_F(SysCmd, UnknownNewfilesOptionChangesNothingAndALaterCommandIsAccepted) {
    std::string id = root + "/home/ZEBROOT/ZEB.ID";
    put_file(cfg_path("DR.CFG") + ".keep", "");
    capture();
    vc("_SYSVAR_ZEB2200_BOOT", "newfiles bogus", MSRC_CONSOLE);
    std::string out = captured();
    EXPECT_NE(out.find("\nunknown NEWFILES option"), std::string::npos) << out;
    EXPECT_EQ(out.find("restart suppressed"), std::string::npos) << out;
    EXPECT_FALSE(boot_file_exists()); // nothing happened before the option was checked
    EXPECT_TRUE(fs::exists(cfg_path("DR.CFG")));
    EXPECT_TRUE(files_usable_by_others());

    // The next command is accepted, and a second one in the same run is ignored.
    capture();
    vc("_SYSVAR_ZEB2200_BOOT", "newfiles cfg", MSRC_EXTERNAL);
    out = captured();
    EXPECT_NE(out.find("restart suppressed"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(cfg_path("DR.CFG")));
    EXPECT_EQ(boot_file(), "boot");
    capture();
    vc("_SYSVAR_ZEB2200_BOOT", "reboot", MSRC_CONSOLE);
    EXPECT_EQ(captured().find("restart suppressed"), std::string::npos);
}

TEST_F(SysCmd, PublishedValues) {
    vc("_SYSVAR_ZEB2200_DA_DEV", "%s%s", MSRC_FILE);
    char text[128] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_ZEB2200_DA_DEV", text, sizeof text);
    EXPECT_STREQ(text, "%s%s");
    vc("_SYSVAR_ZEB2200_RDT", "enable", MSRC_FILE);
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_ZEB2200_RDT", text, sizeof text);
    EXPECT_STREQ(text, "RsrcDevType messages ON");
    EXPECT_TRUE(zebcona_rdt_enable);
}

TEST_F(SysCmd, DebugFileToggleClosesThenReopensEmpty) {
    std::string file = root + "/home/ZEBLOG/debug.txt";
    vc("_SYSVAR_DEBUG_FILE", "on", MSRC_CONSOLE);
    dbg_printf("\nline of the first opening ");
    capture();
    vc("_SYSVAR_DEBUG_FILE", "toggle", MSRC_CONSOLE);
    EXPECT_NE(captured().find("debug file closed (F10 to dump)"), std::string::npos);
    EXPECT_NE(get_file(file).find("line of the first opening"), std::string::npos);
    vc("_SYSVAR_DEBUG_FILE", "toggle", MSRC_CONSOLE);
    EXPECT_EQ(get_file(file).find("line of the first opening"), std::string::npos);
    debug_file_lock();
    EXPECT_NE(debug_file_writeable(), nullptr);
    debug_file_unlock();
    vc("_SYSVAR_DEBUG_FILE", "off", MSRC_CONSOLE);
}

// The network-rules script runs once, with no argument, started by the unit itself (no shell
// between), and the unit then restarts.
TEST_F(SysCmd, NetworkRulesScriptRunsWithoutAShell) {
    std::string sbin = root + "/usr/sbin";
    fs::create_directories(sbin);
    std::string record = root + "/rules.txt";
    put_file(sbin + "/zeb_modify_rules.sh",
             "#!/bin/sh\necho \"$# $(cat /proc/$PPID/comm)\" >> '" + record + "'\n");
    chmod((sbin + "/zeb_modify_rules.sh").c_str(), 0755);
    snprintf(fileuser_script_path, sizeof fileuser_script_path, "%s", sbin.c_str());
    fileuser_script_path_setup();
    cfgbuf_net_rules_restart = TRUE;
    capture();
    cfgbuf_step_run("cfgbuf_net_rules_modify");
    std::string out = captured();
    char comm[64] = "";
    FILE *self = fopen("/proc/self/comm", "r");
    ASSERT_TRUE(self && fgets(comm, sizeof comm, self));
    fclose(self);
    EXPECT_EQ(get_file(record), std::string("0 ") + comm);
    EXPECT_NE(out.find("restart suppressed"), std::string::npos) << out;
}

} // namespace

namespace {

// With Redis in use the clear selects the blank console session and restarts; when the session
// root file cannot be written the clear warns and does not restart.
TEST_F(SysCmd, RedisClearRestartsOnlyWhenTheBlankSessionIsSelected) {
    cfgbuf_hooks.redis_allowed = []() -> BOOL { return TRUE; };
    put_file(root + "/in-the-way", "a file, not a folder");
    struct {
        std::string root_file;
        bool restarts;
    } cases[] = {
        {root + "/sessions/current.txt", true},
        {root + "/in-the-way/current.txt", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.root_file);
        fs::create_directories(root + "/sessions");
        snprintf(fileuser_default_jb2_file[use_multi_partition ? 1 : 0], FOLDER_MAX, "%s",
                 c.root_file.c_str());
        capture();
        cfgbuf_step_run("delete_configuration_files2");
        std::string out = captured();
        EXPECT_EQ(out.find("restart suppressed") != std::string::npos, c.restarts) << out;
        EXPECT_EQ(out.find("configuration not cleared, no restart") != std::string::npos,
                  !c.restarts)
            << out;
        EXPECT_EQ(get_file(c.root_file), c.restarts ? ":reboot\r\n_Empty.jb2\r\n" : "");
    }
}

// A configuration clear that fails leaves the watchdog on, writes no boot command file, tells
// no peer unit to clear its own and does not restart; a later clear that works does all of it.
TEST_F(SysCmd, AFailedClearLeavesTheWatchdogOnAndTheUnitRunning) {
    cfgbuf_hooks.redis_allowed = []() -> BOOL { return TRUE; };
    static int peers_told;
    kbd_commands.zebnet_newfiles = [] { peers_told++; };
    put_file(root + "/in-the-way", "a file, not a folder");
    fs::create_directories(root + "/sessions");
    struct {
        const char *what;
        void (*clear)();
    } entries[] = {
        {"_SYSVAR_ZEB2200_NEWFILES delete",
         [] { vc("_SYSVAR_ZEB2200_NEWFILES", "delete", MSRC_CONSOLE); }},
        {"front-panel clear", [] { cfgbuf_step_run("delete_configuration_files2"); }},
    };
    for (const auto &e : entries) {
        SCOPED_TRACE(e.what);
        for (bool works : {false, true}) {
            SCOPED_TRACE(works ? "clear works" : "clear fails");
            syscmd_reset();
            watchdog_enabled = WDTON;
            peers_told = 0;
            fs::remove(root + "/root/ZEBSYS/AUTOEXEC.BAT");
            snprintf(
                fileuser_default_jb2_file[use_multi_partition ? 1 : 0], FOLDER_MAX, "%s",
                (root + (works ? "/sessions/current.txt" : "/in-the-way/current.txt")).c_str());
            capture();
            e.clear();
            std::string out = captured();
            EXPECT_EQ(out.find("restart suppressed") != std::string::npos, works) << out;
            EXPECT_EQ(watchdog_enabled == WDTOFF, works);
            EXPECT_EQ(boot_file_exists(), works);
            if (e.clear == entries[0].clear) {
                EXPECT_EQ(peers_told, works ? 1 : 0);
            }
            EXPECT_TRUE(files_usable_by_others());
        }
    }
}

} // namespace

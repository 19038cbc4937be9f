// Machine checks: installed memory through the test hook, disk figures against the system's
// own tool, the web server marker in the system folder, and the console backup check on
// information files written by an independent script (tests/core/fixtures/con2bkp.py).
#include "core/syscheck.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "core/core_env.h"
#include "core/leds.h"
#include "core/settings.h"
#include "log/debugflags.h"
#include "util/uipcrc.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

uint64_t memory_now;
uint64_t memory_hook() {
    return memory_now;
}

TEST(Memory, InsufficientBelowFiftyMillionBytesCountedInSixtyFourBits) {
    start_core();
    cpuled_state_init();
    syschk_memory_hook = memory_hook;
    struct {
        uint64_t bytes;
        bool enough;
    } cases[] = {
        {49999999, false},
        {50000000, true},
        {8ull * 1024 * 1024 * 1024 + 20 * 1000 * 1000, true}, // reads 20 MB when cut to 32 bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        memory_now = c.bytes;
        capture();
        EXPECT_EQ(syschk_get_memory(FALSE), c.enough);
        std::string out = captured();
        EXPECT_EQ(out.find("Insufficient installed memory") != std::string::npos, !c.enough);
    }
    memory_now = 49999999;
    capture();
    syschk_get_memory(FALSE);
    EXPECT_NE(captured().find(
                  "\n********* Insufficient installed memory (49999999 bytes) **************"),
              std::string::npos);
    // CPU-LED user 1 is registered and bad: its amber and red alternate.
    cpuled_pass(0);
    EXPECT_EQ(led_state(LED_CPU), LED_AMBER);
    cpuled_pass(5);
    EXPECT_EQ(led_state(LED_CPU), LED_RED);

    memory_now = 8ull * 1024 * 1024 * 1024 + 20 * 1000 * 1000;
    capture();
    EXPECT_TRUE(syschk_get_memory(TRUE));
    EXPECT_NE(captured().find("\ninstalled memory 8609934592 bytes "), std::string::npos);
}

TEST(Memory, NoHookReadsTheMachine) {
    start_core();
    EXPECT_TRUE(syschk_get_memory(FALSE)); // any test machine has more than 50 MB
}

std::string run(const std::string &command) {
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    if (p)
        pclose(p);
    return out;
}

TEST(DiskSpace, ConfigurationFolderAgreesWithStat) {
    start_core();
    fileuser_cfg_path_setup(TRUE);
    DWORD free_clusters = 1, total = 1, bsize = 1;
    syschk_get_disk_space2(&free_clusters, &total, &bsize);
    unsigned long long s_bsize = 0, s_free = 0, s_total = 0;
    std::string out = run(std::string("stat -f -c '%S %f %b' '") + fileuser_cfg_path + "'");
    ASSERT_EQ(sscanf(out.c_str(), "%llu %llu %llu", &s_bsize, &s_free, &s_total), 3) << out;
    EXPECT_EQ(bsize, s_bsize);
    EXPECT_EQ(total, s_total);
    // Other processes write to the same file system meanwhile.
    EXPECT_NEAR(static_cast<double>(free_clusters), static_cast<double>(s_free), s_total / 100.0);

    debug_flag[0x3E] = TRUE;
    capture();
    syschk_get_disk_space2(&free_clusters, &total, &bsize);
    syschk_get_disk_space();
    out = captured();
    EXPECT_NE(out.find("\nFree disk space reported: SectPerClust "), std::string::npos);
    EXPECT_NE(out.find("\nFree disk space: "), std::string::npos) << out;

    fileuser_cfg_path[0] = 0; // a failed query gives zeros
    syschk_get_disk_space2(&free_clusters, &total, &bsize);
    EXPECT_EQ(free_clusters + total + bsize, 0u);
}

TEST(WebServerMarker, SystemFolderFileEnablesVersionTwo) {
    std::string T = start_core();
    struct {
        bool marker;
        DWORD transfer_before, transfer_after;
        const char *line;
    } cases[] = {
        {false, 0, 0, nullptr},
        {true, 0, 4, "\nConfig share from Webserver enabled "},
        {true, 8, 8, "\nConfig share from Webserver disabled "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.transfer_before);
        if (c.marker)
            put_file(T + "/root/ZEBSYS/WINDEX.HTML", "");
        webserver_enable = FALSE;
        webserver_version = 0;
        cfg_transfer_enable = c.transfer_before;
        capture();
        EXPECT_TRUE(syschk_get_webserver_enable(TRUE));
        std::string out = captured();
        EXPECT_EQ(webserver_enable, c.marker);
        EXPECT_EQ(webserver_version, c.marker ? 201 : 0);
        EXPECT_EQ(cfg_transfer_enable, c.transfer_after);
        if (c.line) {
            EXPECT_NE(out.find("\nVersion 2 Webserver is enabled "), std::string::npos);
            EXPECT_NE(out.find(c.line), std::string::npos);
        }
    }
}

// ---- Backup check ----

// True when one line of text holds a and then b.
bool has_line(const std::string &text, const std::string &a, const std::string &b) {
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        size_t at = line.find(a);
        if (at != std::string::npos && line.find(b, at + a.size()) != std::string::npos)
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

std::string backup_folder() {
    return std::string(fileuser_system_path) + "/ZEBBCKUP";
}

void make_info(const std::string &items) {
    std::string command = ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/core/fixtures/con2bkp.py' '" +
                          backup_folder() + "' " + items + " 2>&1";
    int rc = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
}

std::string pattern(size_t n, int seed) {
    std::string data(n, 0);
    for (size_t i = 0; i < n; i++)
        data[i] = static_cast<char>((i * 131 + seed) % 251);
    return data;
}

WORD check(char *session = nullptr, size_t size = 0) {
    char name[64];
    return syschk_backup_check(session ? session : name, session ? size : sizeof name);
}

TEST(BackupCheck, ScriptAgreesOnTheCrc) {
    EXPECT_EQ(run(ZEB_PYTHON " '" ZEB_TEST_SOURCE_DIR "/core/fixtures/con2bkp.py' selftest"), "4b7a\n");
    EXPECT_EQ(UIP_CalculateCRC(reinterpret_cast<const BYTE *>("123456789"), 9, 0), 0x4B7A);
}

TEST(BackupCheck, ResultsByCase) {
    start_core();
    fs::create_directories(backup_folder());
    put_file(backup_folder() + "/a.jb2", pattern(1000, 1));
    put_file(backup_folder() + "/big.jb2", pattern(100000, 2)); // over the 32768-byte buffer
    struct {
        const char *items;
        WORD result;
    } cases[] = {
        {"'text:; comment' 'text:;another'", CON2BKP_OK},
        {"'text:; comment' --wrong-check", CON2BKP_CRC},
        {"'text:; comment' file:a.jb2 file:big.jb2 'text:session_filename=s.jb2'", CON2BKP_OK},
        {"badsize:a.jb2", CON2BKP_SIZE},
        {"badcrc:a.jb2", CON2BKP_CRC},
        {"badcrc:big.jb2", CON2BKP_CRC},
        {"badcrc:a.jb2 file:gone.jb2", CON2BKP_NOTFOUND},
        {"file:gone.jb2 file:a.jb2", CON2BKP_NOTFOUND}, // a good file clears nothing
        {"file4:a.jb2", CON2BKP_OK},
        {"file:a.jb2 'text:free text line'", CON2BKP_OK},
        {"file:a.jb2 --no-check", CON2BKP_CRC},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.items);
        make_info(c.items);
        EXPECT_EQ(check(), c.result);
    }
    fs::remove(backup_folder() + "/CON2BKP.TXT");
    EXPECT_EQ(check(), CON2BKP_NOTFOUND);
}

TEST(BackupCheck, BigFileIsCheckedOverItsWholeLength) {
    start_core();
    fs::create_directories(backup_folder());
    std::string data = pattern(100000, 3);
    put_file(backup_folder() + "/big.jb2", data);
    make_info("file:big.jb2");
    EXPECT_EQ(check(), CON2BKP_OK);
    data[99999] ^= 1; // only the last byte changes
    put_file(backup_folder() + "/big.jb2", data);
    EXPECT_EQ(check(), CON2BKP_CRC);
}

TEST(BackupCheck, NamesOutsideTheBackupFolderAreRefused) {
    std::string T = start_core();
    fs::create_directories(backup_folder());
    put_file(T + "/root/ZEBSYS/x", "secret");
    put_file(backup_folder() + "/sub/y", "secret");
    const char *names[] = {"../x", "sub/y", "sub\\\\y", ".."};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // The listed size and check value are right for the file the name would reach.
        make_info(std::string("'text:BkpFile1=") + name + ",6,0'");
        capture();
        EXPECT_EQ(check(), CON2BKP_NOTFOUND);
        std::string out = captured();
        EXPECT_TRUE(has_line(out, "WARNING", "line 1")) << out;
    }
    make_info("$'text:BkpFile1=a\\tb,6,0'");
    capture();
    EXPECT_EQ(check(), CON2BKP_NOTFOUND);
    EXPECT_NE(captured().find("WARNING"), std::string::npos);
}

TEST(BackupCheck, SessionNameAndFourFieldReport) {
    start_core();
    fs::create_directories(backup_folder());
    put_file(backup_folder() + "/a.jb2", "abc");
    make_info("'text:; c' 'text:session_filename=unit_session.jb2' file4:a.jb2");
    char session[64] = "old";
    debug_flag[0x3E] = TRUE;
    capture();
    EXPECT_EQ(check(session, sizeof session), CON2BKP_OK);
    std::string out = captured();
    EXPECT_STREQ(session, "unit_session.jb2");
    EXPECT_NE(out.find("\nConsole backup error (1): scanret=4 evt=0,1,1 <BkpFile1=a.jb2,3"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\nConsole backup status OK "), std::string::npos);

    char small[8];
    EXPECT_EQ(check(small, sizeof small), CON2BKP_OK); // the name is cut, not the check
    EXPECT_STREQ(small, "unit_se");
    make_info("'text:; c'");
    EXPECT_EQ(check(session, sizeof session), CON2BKP_OK);
    EXPECT_STREQ(session, "");
}

} // namespace

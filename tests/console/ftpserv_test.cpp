// The start-up maintenance wait with TCP/IP off and keys fed to the local key reader: no key
// goes on after a second, "q" stops start-up, Alt+1, Alt+2, Alt+C clear the user configuration
// and a pause starts the sequence over; a headless unit never reads a key.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "cfg/cfg_env.h"
#include "cfg/zebstate.h"
#include "comm/ip/tcpip.h"
#include "console/ftpserv.h"
#include "console/remterm_env.h"
#include "core/folders.h"
#include "core/syscheck.h"
#include "core/version.h"
#include "log/keys.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

class MaintenanceWait : public ::testing::Test {
protected:
    void SetUp() override {
        start_cfg();
        fileuser_jb2_path_setup();
        zebstate_init();
        wapi_debug_buffer_put = [](int ch, PAGETYPE) {
            std::lock_guard<std::mutex> hold(screen_text_lock);
            screen_text += static_cast<char>(ch);
        };
        vga_output = FALSE;
        scr_init(0);
        TCPIP_installed = FALSE;
        ftpserv_local_keyboard = [] { return TRUE; };
        while (localkbd_kbhit())
            localkbd_getch();
    }
    void TearDown() override {
        ftpserv_maintenance_end = TRUE;
        if (wait.joinable())
            wait.join();
        syschk_fatal = FALSE;
    }
    void run() {
        returned = false;
        wait = std::thread([this] {
            FTPserv_setup();
            returned = true;
        });
    }
    static void alt(int code) {
        localkbd_putch(224);
        localkbd_putch(code);
    }
    static size_t times(const std::string &what) {
        std::string text = screen_shown();
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            n++;
        return n;
    }

    std::thread wait;
    std::atomic<bool> returned{false};
};

const char PROMPT[] = "Press Alt:1,2,C to clear user config>";

} // namespace

TEST_F(MaintenanceWait, NoKeyGoesOnAfterASecond) {
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(FTPserv_setup());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(s, 0.95);
    EXPECT_EQ(screen_shown().find("stopped"), std::string::npos);
}

TEST_F(MaintenanceWait, QStopsStartUpAndTheSequenceClearsTheConfiguration) {
    for (const char *name : {"DR.CFG", "SD.CFG"})
        std::ofstream(cfg_path(name)) << "x";
    const std::string root_file = fileuser_default_jb2_file[use_multi_partition ? 1 : 0];
    fs::create_directories(fs::path(root_file).parent_path());
    fs::remove(root_file);
    localkbd_putch('q');
    run();
    ASSERT_TRUE(screen_said(std::string(ZEB_2200_version) + " stopped "));
    ASSERT_TRUE(screen_said(PROMPT));
    EXPECT_FALSE(returned);

    // A wrong key in the middle: "?" and the sequence starts over.
    alt(120);
    localkbd_putch('x');
    alt(121);
    ASSERT_TRUE(screen_said(".??"));
    EXPECT_TRUE(fs::exists(cfg_path("DR.CFG")));

    alt(120);
    alt(121);
    alt(46);
    ASSERT_TRUE(screen_said("...", 5000));
    ASSERT_TRUE(screen_said("Deleting .cfg files"));
    EXPECT_TRUE(wait_until(
        [&] { return !fs::exists(cfg_path("DR.CFG")) && !fs::exists(cfg_path("SD.CFG")); }));
    std::ifstream root(root_file);
    std::string first;
    std::getline(root, first);
    EXPECT_EQ(first, ":reboot\r"); // the blank configuration set is chosen at the next start

    // Alt+1, a pause longer than half a second, Alt+2: "?". Once the prompt after the clearing
    // is out, the next prompt comes only from the pass that read Alt+1.
    ASSERT_TRUE(wait_until([] {
        std::string text = screen_shown();
        return text.rfind(PROMPT) > text.rfind("Deleting .cfg files");
    }));
    size_t prompts = times(PROMPT);
    size_t marks = times("?");
    alt(120);
    ASSERT_TRUE(wait_until([&] { return times(PROMPT) > prompts; }, 10000));
    alt(121);
    EXPECT_TRUE(wait_until([&] { return times("?") > marks; }));
    EXPECT_FALSE(returned);
}

TEST_F(MaintenanceWait, HeadlessNeverReadsAKey) {
    ftpserv_local_keyboard = [] { return FALSE; };
    syschk_fatal = TRUE; // would enter maintenance and wait there for good
    localkbd_putch('q');
    run();
    EXPECT_TRUE(wait_until([&] { return returned.load(); }, 3000));
    EXPECT_TRUE(localkbd_kbhit()); // the key is still there
    EXPECT_TRUE(screen_said("Start-up maintenance wait: no local keyboard"));
    EXPECT_EQ(screen_shown().find("stopped"), std::string::npos);
}

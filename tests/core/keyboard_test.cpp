// The keyboard commands in process: test sequences acting after their quiet time on a clock
// the test places, keys of the web terminal kept from every command that restarts, exits,
// clears or injects a fault, keys read with the keyboard they came from, and the memory test
// when an allocation fails.
#include "core/keyboard.h"

#include <deque>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/core_env.h"
#include "core/settings.h"
#include "core/version.h"
#include "exec/rws.h"
#include "log/keys.h"
#include "memory/pgmmem.h"
#include "support/fake_tick.h"

using namespace zeb_test;
namespace fs = std::filesystem;

namespace {

constexpr int K = 1000;
constexpr int CTRL_A = 1, CTRL_D = 4, CTRL_R = 18, ALT_1 = K + 120, ALT_2 = K + 121, ALT_X = K + 45,
              ALT_F8 = K + 111;

class Keyboard : public ::testing::Test {
protected:
    std::string root;
    uint64_t now = 1000;
    void SetUp() override {
        use_fake_clock();
        set_tick(now);
        rws_module_init();
        root = start_core();
        ASSERT_TRUE(pgm_memory_init()); // the queue dumps walk the queue pool
        snprintf(ZEB_2200_model, sizeof ZEB_2200_model, "ZEB-8800");
        ZEB8800_exit_enabled = FALSE;
        pc_kbd_reset();
    }
    // Keys 100 ms apart, then the quiet time; what the commands printed.
    std::string type(const std::vector<std::pair<int, KBD_SOURCE>> &keys) {
        capture();
        for (const auto &[key, source] : keys) {
            set_tick(now += 100);
            pc_kbd_sequence_check();
            pc_kbd_key(key, source);
        }
        set_tick(now += KBD_SEQUENCE_QUIET_MS);
        pc_kbd_sequence_check();
        return captured();
    }
    std::string boot_file() const { return get_file(root + "/root/ZEBSYS/autoexec.bat"); }
};

TEST_F(Keyboard, SequencesActAfterQuietAndWebKeysNeverRestartExitOrClear) {
    constexpr KBD_SOURCE L = KBD_LOCAL, W = KBD_WEB;
    const std::string exit_file = "\n@echo off\necho copy autoexec.sav to autoexec.bat when done";
    struct {
        const char *what;
        std::vector<std::pair<int, KBD_SOURCE>> keys;
        const char *printed; // "" when the sequence must print nothing of its own
        std::string boot;    // the boot command file, "" when none is left
        bool refused;        // the web terminal's key was refused
    } cases[] = {
        {"restart", {{CTRL_A, L}, {CTRL_R, L}}, "\nRestarting ZEB-8800...", "boot", false},
        {"third key cancels", {{CTRL_A, L}, {CTRL_R, L}, {'x', L}}, "", "", false},
        {"exit", {{ALT_1, L}, {ALT_2, L}, {ALT_X, L}}, "\nExiting ZEB-8800...", exit_file, false},
        {"Alt+1 then another key", {{ALT_1, L}, {ALT_X, L}}, "", "", false},
        {"web restart", {{CTRL_A, W}, {CTRL_R, W}}, "", "", true},
        {"web key ends a local restart", {{CTRL_A, L}, {CTRL_R, W}}, "", "", true},
        {"web exit", {{ALT_1, W}, {ALT_2, W}, {ALT_X, W}}, "", "", true},
        {"web clear", {{CTRL_A, W}, {CTRL_D, W}}, "", "", true},
        {"web queue dump", {{CTRL_A, W}, {'q', W}}, "\ndumping queues ", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root + "/root/ZEBSYS/autoexec.bat");
        std::string out = type(c.keys);
        if (c.printed[0]) {
            EXPECT_NE(out.find(c.printed), std::string::npos) << out;
        }
        EXPECT_EQ(boot_file(), c.boot);
        bool restarted = out.find("restart suppressed") != std::string::npos;
        EXPECT_EQ(restarted, !c.boot.empty()) << out;
        EXPECT_EQ(out.find("Clearing"), std::string::npos) << out;
        EXPECT_EQ(out.find("from the web terminal refused") != std::string::npos, c.refused) << out;
        EXPECT_EQ(debug_test_state, 0);
    }
}

TEST_F(Keyboard, WebKeysReachNoChangeoverOrMemoryTest) {
    xover_sim_timer = 0;
    std::string out = type({{ALT_F8, KBD_WEB}, {14, KBD_WEB}});
    EXPECT_EQ(xover_sim_timer, 0);
    EXPECT_EQ(out.find("xover simulation timer"), std::string::npos) << out;
    EXPECT_NE(out.find("keyboard command 0x457 from the web terminal refused"), std::string::npos);
    EXPECT_NE(out.find("keyboard command 0xe from the web terminal refused"), std::string::npos);
    out = type({{ALT_F8, KBD_LOCAL}});
    EXPECT_NE(out.find("\nxover simulation timer started "), std::string::npos) << out;
    EXPECT_EQ(xover_sim_timer, 1);
    out = type({{ALT_F8, KBD_LOCAL}});
    EXPECT_NE(out.find("\nxover simulation timer stopped "), std::string::npos) << out;
    EXPECT_EQ(xover_sim_timer, 0);
}

// A failed allocation of the memory test is a warning; the unit goes on.
TEST_F(Keyboard, MemoryTestWarnsWhenTheAllocationFails) {
    kbd_memory_test_realloc = [](void *, size_t) -> void * { return nullptr; };
    std::string out = type({{14, KBD_LOCAL}});
    kbd_memory_test_realloc = realloc;
    EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
    EXPECT_NE(out.find("memory test: allocation failed"), std::string::npos) << out;
}

// Keys are read with their keyboard; a two-code key takes both codes from one keyboard.
TEST_F(Keyboard, KeysAreReadWithTheirKeyboard) {
    static std::deque<int> web;
    web = {224, 72, 'w'};
    kbd_hooks.webterm_kbhit = []() -> BOOL { return !web.empty(); };
    kbd_hooks.webterm_getch = [] {
        int key = web.front();
        web.pop_front();
        return key;
    };
    localkbd_putch(0);
    localkbd_putch(59);
    std::vector<std::pair<int, KBD_SOURCE>> read;
    while (lr_kbhit()) {
        int key = pc_kbd_read_key();
        read.emplace_back(key, pc_kbd_key_source());
    }
    kbd_hooks.webterm_kbhit = nullptr;
    kbd_hooks.webterm_getch = nullptr;
    std::vector<std::pair<int, KBD_SOURCE>> expected = {
        {K + 59, KBD_LOCAL}, {K + 72, KBD_WEB}, {'w', KBD_WEB}};
    EXPECT_EQ(read, expected);
}

} // namespace

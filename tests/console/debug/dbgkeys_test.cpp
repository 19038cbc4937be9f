// The debug page keys that act on other subsystems (the Barco test events, the GPI output test
// keys, the front panel's buttons and knob, a control panel's buttons, knob and commands, the
// console link's stop-acknowledge test), each through the keyboard task's key entry into the
// page's key handler and out through the slot its owner fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/debug/dbgpage.h"
#include "console/links/zebcona.h"
#include "console/zebcona_env.h"
#include "core/kbdcmd.h"
#include "core/keyboard.h"
#include "exec/task.h"
#include "log/screen.h"
#include "support/runtime.h"

using namespace zeb_test;
namespace cc = zeb_test::console;

namespace {

constexpr int K = 1000;
constexpr int ENTER = 13, HOME = K + 71, UP = K + 72, LEFT = K + 75, RIGHT = K + 77, DOWN = K + 80,
              ALT_Y = K + 21;

std::vector<std::string> calls;

void note(const std::string &text) {
    calls.push_back(text);
}

void record_every_slot() {
    dbg_key_hooks.barco_test_event = [](int e) { note("barco " + std::to_string(e)); };
    dbg_key_hooks.dio5910_page_test = [](WORD port, int key) {
        note("5910 " + std::to_string(port) + " " + std::to_string(key));
    };
    dbg_key_hooks.dio5911_test = [](WORD port, int key) {
        note("5911 " + std::to_string(port) + " " + std::to_string(key));
    };
    dbg_key_hooks.uip_button_change = [](int button, int rotary) {
        note("uip " + std::to_string(button) + " " + std::to_string(rotary));
    };
    dbg_key_hooks.qem_button_change = [](WORD panel, int button, int rotary) {
        note("qem " + std::to_string(panel) + " " + std::to_string(button) + " " +
             std::to_string(rotary));
    };
    dbg_key_hooks.qem_send_command = [](WORD panel, int command) {
        note("qemcmd " + std::to_string(panel) + " " + std::to_string(command));
    };
}

class DebugKeys : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        exec_init1();
        exec_init2();
        vga_output = FALSE;
        scr_init(13);
        dbgpage_bind();
        calls.clear();
    }
};

struct KeyCase {
    PAGETYPE type;
    int page;
    WORD mode; // display mode the page is in when the key comes
    int key;
    const char *want; // the slot call, "" for none
};

TEST_F(DebugKeys, KeysReachTheSlotsOfTheirSubsystems) {
    record_every_slot();
    const KeyCase cases[] = {
        // Home page: the Barco driver's test events.
        {0, 0, 0, 'q', "barco 1"},
        {0, 0, 0, 'w', "barco 2"},
        {0, 0, 0, 'e', "barco 3"},
        {0, 0, 0, 'r', "barco 4"},
        {0, 0, 0, ALT_Y, "barco 6"},
        {0, 0, 0, 'Q', ""},
        // 5910 data: page n + 1 is port record n; page 0 (the assignments) has no test.
        {7, 0, 0, 'b', ""},
        {7, 3, 0, 'b', "5910 2 98"},
        {7, 1, 0, RIGHT, "5910 0 1077"},
        // 5911 data likewise.
        {8, 0, 0, 't', ""},
        {8, 2, 0, 't', "5911 1 116"},
        // UIP Info: the front panel only in its "Remote Control" mode.
        {37, 0, 0, ENTER, ""},
        {37, 0, 1, 'a', ""},
        {37, 0, 2, ENTER, "uip 5 0"},
        {37, 0, 2, 'a', "uip 2 0"},
        {37, 0, 2, 'A', "uip 2 0"},
        {37, 0, 2, 'b', "uip 1 0"},
        {37, 0, 2, HOME, "uip 1 0"},
        {37, 0, 2, 'M', "uip 3 0"},
        {37, 0, 2, 'w', "uip 4 0"},
        {37, 0, 2, UP, "uip 0 -1"},
        {37, 0, 2, LEFT, "uip 0 -1"},
        {37, 0, 2, RIGHT, "uip 0 1"},
        {37, 0, 2, DOWN, "uip 0 1"},
        {37, 0, 2, 'q', ""},
        // QEM Info: the page is the panel (port * 5 + panel).
        {38, 7, 0, '0', "qem 7 -1 2"},
        {38, 7, 0, '1', "qem 7 0 -1"},
        {38, 7, 0, '9', "qem 7 8 -1"},
        {38, 7, 0, 'A', "qem 7 9 -1"},
        {38, 7, 0, 'g', "qem 7 15 -1"},
        {38, 7, 0, UP, "qem 7 -1 0"},
        {38, 12, 0, DOWN, "qem 12 -1 1"},
        {38, 7, 0, 'M', "qemcmd 7 15"},
        {38, 7, 0, 's', "qemcmd 7 3"},
        {38, 7, 0, 'X', "qemcmd 7 4"},
        {38, 7, 0, 'z', "qemcmd 7 8"},
        {38, 7, 0, 'h', ""},
    };
    for (const KeyCase &c : cases) {
        page_type = c.type;
        page_no = static_cast<int16_t>(c.page);
        display_mode = c.mode;
        calls.clear();
        pc_kbd_key(c.key, KBD_LOCAL);
        std::vector<std::string> want;
        if (*c.want)
            want.push_back(c.want);
        EXPECT_EQ(calls, want) << "page type " << c.type << " key " << c.key;
    }
    // A page key of the front panel page still moves its modes: Space leaves "Remote Control".
    page_type = DBG_SCREEN_DUMP_UIP_PPORT;
    display_mode = 2;
    pc_kbd_key(' ', KBD_LOCAL);
    EXPECT_EQ(display_mode, 0);
}

// Key N of the console debug page drops the next acknowledgement the console link receives,
// and only that one.
TEST_F(ZebconaEnv, StopAckKeyTossesOneAcknowledgement) {
    // The key slot only: the link's tasks already read the other slots dbgpage_bind sets.
    kbd_commands.debug_key_handler = debug_key_handler;
    send("\r");
    ASSERT_TRUE(within(2000, [] { return ZEBcona_online(); }));
    send_console_message("SRxx", 4);
    auto sent = frames(1);
    ASSERT_EQ(sent.size(), 1u);
    char ack[8];
    snprintf(ack, sizeof ack, "@%04x", sent[0].crc);
    page_type = DBG_SCREEN_DISPLAY_CONSOLE_EVENT;
    said("");
    pc_kbd_key('n', KBD_LOCAL);
    EXPECT_TRUE(said("Stopack request")) << captured_;
    EXPECT_TRUE(zeb_console_stopack);
    WORD in_use = static_cast<WORD>(ZEBCONA_TXBUFS - ZEBcona_tx_free_count());
    ASSERT_GT(in_use, 0);
    BYTE read_acks = ZEBcona_event[65]; // acknowledgements read for a buffer
    send(cc::frame(ack));
    // Taken by the receive pass, which reports it tossed and reads nothing of it.
    EXPECT_TRUE(within(5000, [] { return !zeb_console_stopack; }));
    EXPECT_EQ(ZEBcona_event[65], read_acks);
    EXPECT_EQ(ZEBCONA_TXBUFS - ZEBcona_tx_free_count(), in_use);
    send(cc::frame(ack));
    EXPECT_TRUE(within(2000, [&] { return ZEBcona_tx_free_count() == ZEBCONA_TXBUFS; }));
}

} // namespace

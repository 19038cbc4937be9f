// The front-panel debug page plays the panel: in its "Remote Control" mode the page's keys go
// through the keyboard task's key entry and the slot the front panel binds to the panel's
// injected buttons and knob.
#include <gtest/gtest.h>

#include "console/debug/dbgpage.h"
#include "core/keyboard.h"
#include "frontpanel/bind.h"
#include "frontpanel/uiplink.h"
#include "frontpanel/uiptask.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

TEST(UipDebugKeys, RemoteControlModePressesButtonsAndTurnsTheKnob) {
    start_runtime();
    frontpanel_bind();
    dbgpage_bind();
    page_type = DBG_SCREEN_DUMP_UIP_PPORT;
    std::atomic<WORD> &buttons = uip_control[UIP_STD_PORT]._panel_remote_button;
    buttons = 0;
    display_mode = 0;
    pc_kbd_key(13, KBD_LOCAL); // "IP Ports": the keys are the page's own
    EXPECT_EQ(buttons.load(), 0);
    display_mode = 2;
    pc_kbd_key(13, KBD_LOCAL);   // button 5
    pc_kbd_key('w', KBD_LOCAL);  // button 4
    pc_kbd_key(1077, KBD_LOCAL); // Right: the knob one step on
    EXPECT_EQ(buttons.load(), 0x10 | 0x08 | 0x20);
    EXPECT_NE(uip_control[UIP_STD_PORT]._tx_request_bitmap & TXQ_PNL_RB, 0u);
}

} // namespace

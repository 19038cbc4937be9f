// The control panel debug page plays a panel: the page's keys go through the keyboard task's
// key entry and the slots the panels bind to the injected button, knob and command of the
// panel the page shows (page number = port * 5 + panel).
#include "panels/qem_env.h"

#include "console/debug/dbgpage.h"
#include "core/keyboard.h"
#include "panels/bind.h"

namespace zeb_test {
namespace {

TEST_F(QemPortEnv, DebugPageKeysReachThePanelOfThePage) {
    panels_bind();
    dbgpage_bind();
    page_type = DBG_SCREEN_DUMP_QEM;
    page_no = 7; // port 1, panel 2
    auto injected = [] {
        qem_lock(1);
        const QEM_PORT &p = qem_port_ctrl[1];
        std::vector<int> v = {p.debug_button, p.debug_rotary, p.debug_command};
        qem_unlock(1);
        return v;
    };
    pc_kbd_key('3', KBD_LOCAL);  // button 2 of the panel
    pc_kbd_key(1072, KBD_LOCAL); // Up: knob event 0
    pc_kbd_key('X', KBD_LOCAL);  // command 4, exit
    EXPECT_EQ(injected(), (std::vector<int>{2 * 16 + 2, 2 * 4 + 0, 2 * 16 + 4}));
    pc_kbd_key('0', KBD_LOCAL); // the knob pressed: event 2
    pc_kbd_key('g', KBD_LOCAL); // button 15
    EXPECT_EQ(injected(), (std::vector<int>{2 * 16 + 15, 2 * 4 + 2, 2 * 16 + 4}));
}

} // namespace
} // namespace zeb_test

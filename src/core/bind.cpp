// Binds the core subsystem into the slots of the lower layers, one slot at a time.
#include "core/bind.h"

#include "cfg/cfgbuf.h"
#include "core/keyboard.h"
#include "core/restart.h"
#include "core/syscmd.h"
#include "core/tcrled.h"
#include "core/version.h"
#include "log/keys.h"
#include "util/tcr.h"
#include "var/named.h"

namespace {

void version_variable_set(const char *name, const char *text) {
    glbvar_printf(name, "%s", text);
}

} // namespace

void core_bind() {
    version_variables.glbvar_printf = version_variable_set;
    tcr_clock_led_update = tcr_clock_led_show;
    kbd_hooks.pc_kbd = pc_kbd;
    cfgbuf_step_register("watchdog_reboot_check", watchdog_reboot_check);
    cfgbuf_step_register("pswd_output_serial_number", [] { pswd_output_serial_number(); });
    // Keyboard and system commands: their variables and the buffer task's clearing steps.
    syscmd_register();
}

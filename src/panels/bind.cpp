// Binds the networked control panels into the slots of the lower layers that ask them: the
// tally engine's port updates and names, the front panel's list of panels, the variables'
// go-ahead for the configuration, and this folder's own hooks to the unit network. Each slot
// is set on its own, so the other owners of a table keep theirs.
#include "panels/bind.h"

#include "console/debug/dbgpage.h"
#include "core/kbdcmd.h"
#include "frontpanel/uippanels.h"
#include "net/queues.h"
#include "panels/qem.h"
#include "panels/qemdeleg.h"
#include "panels/qemfiles.h"
#include "panels/qemmenus.h"
#include "panels/qemroute.h"
#include "panels/qemusers.h"
#include "tally/tally.h"
#include "var/varhooks.h"

void panels_bind() {
    tally_hooks.qem_port_update = [](WORD port) { qem_port_update(port); };
    tally_hooks.qem_get_name = [](char *buffer, WORD size, WORD port) {
        return qem_ports_get_name(buffer, size, port);
    };
    var_hooks.qem_proceed = qem_proceed;
    UIP_PANEL_HOOKS panels = {};
    panels.qem_get_name = [](char *buffer, WORD size, WORD port) {
        return qem_ports_get_name(buffer, size, port);
    };
    panels.qem_max_device = [] { return static_cast<WORD>(qem_ports_max_device()); };
    panels.qem_next_device = qem_ports_next_device;
    panels.qem_device_status = [](int socket, BYTE *record) {
        return static_cast<WORD>(qem_ports_device_status(socket, record));
    };
    panels.qem_device_change = [](int device, BOOL set) {
        return qem_ports_device_change(device, set);
    };
    uip_panel_hooks_register(&panels);
    kbd_commands.qem_tree_dump = qem_tree_dump;
    // The panel debug page presses a panel's buttons and knob and sends it commands.
    dbg_key_hooks.qem_button_change = qem_button_change;
    dbg_key_hooks.qem_send_command = qem_send_command;
    qem_hooks.variable_update_request = [](const char *name) {
        zebnet_variable_update_request(name);
    };
    qemroute_bind();
    qemmenus_bind();
    qemusers_bind();
    qemfiles_bind();
    qemdisplay_login_bind();
    qemdeleg_bind();
}

// The control panels' slots of the front panel, with their "no panel" defaults.
#include "frontpanel/uippanels.h"

#include "util/hooktable.h"

namespace {

const UIP_PANEL_HOOKS no_panel = {
    [](char *, WORD, WORD) -> WORD { return 0; },
    []() -> WORD { return 0; },
    [](int, int) { return -1; },
    [](int, BYTE *) -> WORD { return 0; },
    [](int, BOOL) { return 0; },
};

UIP_PANEL_HOOKS panel_hooks = no_panel;

} // namespace

void uip_panel_hooks_register(const UIP_PANEL_HOOKS *hooks) {
    if (!hooks) {
        panel_hooks = no_panel;
        return;
    }
    hook_table_take(panel_hooks, *hooks);
}

WORD qem_get_name(char *buffer, WORD size, WORD port) {
    if (port > 9)
        return 0;
    return panel_hooks.qem_get_name(buffer, size, port);
}

WORD qem_max_device() {
    return panel_hooks.qem_max_device();
}

int qem_next_device(int socket, int threshold) {
    return panel_hooks.qem_next_device(socket, threshold);
}

WORD qem_device_status(int socket, BYTE *record) {
    return panel_hooks.qem_device_status(socket, record);
}

int qem_device_change(int device, BOOL set) {
    if (device > 0)
        return 0;
    return panel_hooks.qem_device_change(device, set);
}

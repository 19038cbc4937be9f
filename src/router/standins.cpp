// Stand-ins for router output control: each does the least its callers rely on.
#include "router/standins.h"

#include "log/logger.h"

DWORD roc_forced_update_ms = 0;
void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed) = nullptr;

void router_control_init() {}

void router_control_delete(MEMIDX) {}

void router_control_status_update(MEMIDX router, MEMIDX output, BOOL changed) {
    if (roc_status_update_observer)
        roc_status_update_observer(router, output, changed);
}

BOOL roc_output_change_flag(MEMIDX, BOOL, BOOL) {
    return FALSE;
}

void roc_forced_update_set(DWORD ms) {
    roc_forced_update_ms = ms;
}

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL router_init() {
    standin("router_init");
    return TRUE;
}

void router_destroy(WORD) {
    standin("router_destroy");
}

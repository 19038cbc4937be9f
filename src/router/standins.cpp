// Stand-ins for router output control: each does the least its callers rely on.
#include "router/standins.h"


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

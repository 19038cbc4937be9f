// Stand-ins for the take side of router output control: each does the least its callers rely
// on.
#include "router/standins.h"

void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed) = nullptr;

void router_control_status_update(MEMIDX router, MEMIDX output, BOOL changed) {
    if (roc_status_update_observer)
        roc_status_update_observer(router, output, changed);
}

void router_control_request_update(MEMIDX, MEMIDX, WORD, const MEMIDX *) {}
void router_control_task_setup() {}
BOOL router_control_startup_task_start() {
    return FALSE;
}
void roc_take_bind() {}

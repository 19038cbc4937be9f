// Stand-ins for router output control: each does the least its callers rely on.
#include "router/standins.h"

#include <mutex>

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

void (*roc_evaluate_single_observer)(MEMIDX control_index) = nullptr;

void roc_evaluate_single(MEMIDX control_index) {
    if (roc_evaluate_single_observer)
        roc_evaluate_single_observer(control_index);
}

void roc_single_update(MEMIDX) {}

void router_control_update(BOOL) {}

WORD roc_get_name(char *buffer, WORD length, MEMIDX) {
    if (buffer && length)
        buffer[0] = 0;
    return 0;
}

BOOL roc_update_refresh_next(MEMIDX *index) {
    if (index)
        *index = 0;
    return TRUE;
}

BOOL roc_evaluation_refresh_next(MEMIDX *index) {
    if (index)
        *index = 0;
    return TRUE;
}

namespace {
std::recursive_mutex roc_write_lock;
}

void router_control_lock2() {
    roc_write_lock.lock();
}

void router_control_unlock2() {
    roc_write_lock.unlock();
}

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

MEMIDX roc_standin_count = 0;
void (*roc_standin_observer)(char kind, DWORD control_index) = nullptr;

namespace {

std::mutex roc_lock2;

void roc_seen(char kind, DWORD index) {
    if (roc_standin_observer)
        roc_standin_observer(kind, index);
}

// One step of a scan over records 1..roc_standin_count; index 0 is the start of a pass.
BOOL roc_refresh_step(MEMIDX *scan_index, char kind) {
    MEMIDX next = static_cast<MEMIDX>(*scan_index + 1);
    if (next > roc_standin_count) {
        *scan_index = 0;
        return TRUE;
    }
    roc_seen(kind, next);
    *scan_index = next;
    return FALSE;
}

} // namespace

void roc_evaluate_single(WORD control_index) {
    roc_seen('S', control_index);
}

void roc_single_update(DWORD control_index) {
    roc_seen('U', control_index);
}

void router_control_update(BOOL all) {
    if (all)
        roc_seen('A', 0);
}

BOOL roc_update_refresh_next(MEMIDX *scan_index) {
    return roc_refresh_step(scan_index, 'u');
}

BOOL roc_evaluation_refresh_next(MEMIDX *scan_index) {
    return roc_refresh_step(scan_index, 'e');
}

void router_control_lock2() {
    roc_lock2.lock();
}

void router_control_unlock2() {
    roc_lock2.unlock();
}

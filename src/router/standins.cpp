// Stand-ins for router output control: each does the least its callers rely on.
#include "router/standins.h"

#include "router/roc.h"

#include <mutex>

DWORD roc_forced_update_ms = 0;

void router_control_init() {}

void router_control_delete(MEMIDX) {}

BOOL roc_output_change_flag(MEMIDX, BOOL, BOOL) {
    return FALSE;
}

void roc_forced_update_set(DWORD ms) {
    roc_forced_update_ms = ms;
}

MEMIDX roc_standin_count = 0;
void (*roc_standin_observer)(char kind, DWORD control_index) = nullptr;
void (*roc_evaluate_single_observer)(MEMIDX control_index) = nullptr;

namespace {

std::recursive_mutex roc_write_lock;

void roc_seen(char kind, DWORD index) {
    if (roc_standin_observer)
        roc_standin_observer(kind, index);
}

// One step of a scan over records 1..roc_standin_count; index 0 is the start of a pass.
BOOL roc_refresh_step(MEMIDX *index, char kind) {
    if (!index)
        return TRUE;
    MEMIDX next = static_cast<MEMIDX>(*index + 1);
    if (next > roc_standin_count) {
        *index = 0;
        return TRUE;
    }
    roc_seen(kind, next);
    *index = next;
    return FALSE;
}

} // namespace

void roc_evaluate_single(MEMIDX control_index) {
    if (roc_evaluate_single_observer)
        roc_evaluate_single_observer(control_index);
    roc_seen('S', control_index);
}

void roc_single_update(MEMIDX control_index) {
    roc_seen('U', control_index);
}

void router_control_update(BOOL all) {
    if (all)
        roc_seen('A', 0);
}

WORD roc_get_name(char *buffer, WORD length, MEMIDX) {
    if (buffer && length)
        buffer[0] = 0;
    return 0;
}

BOOL roc_update_refresh_next(MEMIDX *index) {
    return roc_refresh_step(index, 'u');
}

BOOL roc_evaluation_refresh_next(MEMIDX *index) {
    return roc_refresh_step(index, 'e');
}

void router_control_lock2() {
    roc_write_lock.lock();
}

void router_control_unlock2() {
    roc_write_lock.unlock();
}

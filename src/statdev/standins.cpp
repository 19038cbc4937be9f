// Stand-ins for the status-device framework and its clocks: each logs "stand-in" and its name and
// answers "done".
#include "statdev/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL statdev_init() {
    standin("statdev_init");
    return TRUE;
}

BOOL clock_init() {
    standin("clock_init");
    return TRUE;
}

WORD statdev_standin_count = 0;
void (*statdev_standin_observer)(char kind, SDVIDX statdev_index) = nullptr;

namespace {

constexpr SDVIDX STANDIN_SDV_BASE = 0x10000000;

void statdev_seen(char kind, SDVIDX index) {
    if (statdev_standin_observer)
        statdev_standin_observer(kind, index);
}

BOOL statdev_scan_step(STATDEV_SCAN_CTRL *ctrl, BOOL start, char kind) {
    if (start) {
        ctrl->sdvalloc_port_objidx = 0xFFFF;
        ctrl->done = FALSE;
    }
    OBJIDX next = ctrl->sdvalloc_port_objidx == 0xFFFF
                      ? 0
                      : static_cast<OBJIDX>(ctrl->sdvalloc_port_objidx + 1);
    if (next >= statdev_standin_count) {
        ctrl->sdvalloc_port_objidx = 0xFFFF;
        ctrl->done = TRUE;
        return TRUE;
    }
    ctrl->sdvalloc_port_objidx = next;
    ctrl->statdev_index = STANDIN_SDV_BASE + next;
    statdev_seen(kind, ctrl->statdev_index);
    return FALSE;
}

} // namespace

BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start) {
    return statdev_scan_step(ctrl, start, 'u');
}

BOOL statdev_evaluation_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start) {
    return statdev_scan_step(ctrl, start, 'e');
}

void statdev_single_update(SDVIDX statdev_index) {
    statdev_seen('U', statdev_index);
}

void __tally_single(SDVIDX statdev_index) {
    statdev_seen('T', statdev_index);
}

BOOL (*statdev_evaluation_observer)(DEVIDX) = nullptr;

BOOL statdev_evaluation_info(SDVIDX, DWORD *type, PPORT *pport, WORD *port_idx) {
    *type = 0;
    *pport = 0;
    *port_idx = 0xFFFF;
    return FALSE;
}

BOOL _statdev_evaluation_request(UNIT_TYPE, DWORD, PPORT, WORD, DEVIDX device_index, const char *,
                                 int) {
    return statdev_evaluation_observer ? statdev_evaluation_observer(device_index) : TRUE;
}
WORD set_stdcolour(DWORD, const char *) {
    return 0;
}

// Stand-ins for the status-device framework and its clocks, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "statdev/names.h"

BOOL statdev_init();
BOOL clock_init();

#include "memory/object.h"
#include "memory/sdvalloc.h"

// A position in a scan over all status devices, owned by its caller.
struct STATDEV_SCAN_CTRL {
    SDVIDX statdev_index;        // the device reached by the last step
    OBJIDX sdvalloc_port_objidx; // 0xFFFF: the next step starts from the first device
    BOOL done;                   // set when a pass ended
};
constexpr STATDEV_SCAN_CTRL STATDEV_SCAN_CTRL_INIT = {0xFFFFFFFF, 0xFFFF, FALSE};

// One step of a scan: start TRUE restarts the pass (position and done). FALSE when a device
// was handled, TRUE (done set, position back to the start) when the pass has ended. The update
// step evaluates the device for its dependencies only; the evaluation step requests its full
// evaluation.
BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start);
BOOL statdev_evaluation_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start);
// Evaluates the device again for its dependencies only.
void statdev_single_update(SDVIDX statdev_index);
// The tally task's own evaluation of one device.
void __tally_single(SDVIDX statdev_index);

// For tests: the devices the scans walk (none unless a test sets it), with the indexes
// 0x10000000 + 0, 1, ..., and an observer of every device handled (kind 'u' update step, 'e'
// evaluation step, 'U' single update, 'T' the tally task's evaluation).
extern WORD statdev_standin_count;
extern void (*statdev_standin_observer)(char kind, SDVIDX statdev_index);

// Least stand-ins of the status-device dispatch the tally engine uses, until the framework is
// built: an evaluation request is placed (TRUE) unless statdev_evaluation_observer answers
// otherwise.
// The type, physical port and driver port index of a device; FALSE when it has none.
BOOL statdev_evaluation_info(SDVIDX statdev_index, DWORD *type, PPORT *pport, WORD *port_idx);
BOOL _statdev_evaluation_request(UNIT_TYPE unit_type, DWORD type, PPORT pport, WORD port_idx,
                                 DEVIDX device_index, const char *file, int line);
#define statdev_evaluation_request(u, t, p, i, d)                                                  \
    _statdev_evaluation_request(u, t, p, i, d, __FILE__, __LINE__)
// Told of every evaluation request; its answer is the request's (null: placed).
extern BOOL (*statdev_evaluation_observer)(DEVIDX device_index);
// The colour code a status device's type gives a colour token; 0 until colours exist.
WORD set_stdcolour(DWORD statdev_index, const char *str);

// Refresh scans over every status device, one device per step, so that the tally task can
// interleave a full pass with its own work; and the port text refreshes multiviewer drivers
// ask for when the layout they show changes.
#pragma once

#include "memory/object.h"
#include "statdev/statdev.h"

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
// evaluation (from the tally task itself with "tally_refresh_mode=tally_task").
BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start);
// As statdev_update_refresh_next, but start resets only the position, and the position is
// kept at the end of the pass.
BOOL statdev_update_refresh_next_2(STATDEV_SCAN_CTRL *ctrl, BOOL start);
// Advances over the GPI devices (gpi TRUE) or the others only, doing nothing to them; the
// caller works on ctrl->statdev_index.
BOOL statdev_update_refresh_next_4(STATDEV_SCAN_CTRL *ctrl, BOOL start, BOOL gpi);
BOOL statdev_evaluation_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start);

// Posts a change for every device on the physical port that shows the layout, or the default
// layout whatever its layout index.
void statdev_text_layout_refresh_request(PPORT pport, WORD layout_index);
// Posts a change for every device on the physical port.
void statdev_text_refresh_request(PPORT pport);

// Refresh scans: background walks over every status device in store order, one device per
// step, that rebuild its dependencies or ask for its evaluation; and the port text refreshes.
// A scan control belongs to one task; the store's scan locks per step.
#include "statdev/refresh.h"

#include "core/settings.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"
#include "tally/tally.h"
#include "tally/task.h"

namespace {

BOOL refresh_debug() {
    return debug_flag[DEBUG_TALLY_QUEUE] && (debug_output_verbosity & 4);
}

enum class Walk { all, all_keep_position, one_kind };

// Moves the control to the next device of the pass; FALSE at the end of the pass.
BOOL scan_step(STATDEV_SCAN_CTRL *ctrl, BOOL start, Walk walk, BOOL gpi) {
    if (start) {
        ctrl->sdvalloc_port_objidx = NULL_OBJIDX;
        if (walk != Walk::all_keep_position)
            ctrl->done = FALSE;
    }
    BOOL found = walk == Walk::one_kind
                     ? sdvalloc_scan_all_2(&ctrl->statdev_index, &ctrl->sdvalloc_port_objidx, gpi)
                     : sdvalloc_scan_all(&ctrl->statdev_index, &ctrl->sdvalloc_port_objidx);
    if (found)
        return TRUE;
    if (walk != Walk::all_keep_position)
        ctrl->sdvalloc_port_objidx = NULL_OBJIDX;
    ctrl->done = TRUE;
    return FALSE;
}

BOOL update_step(STATDEV_SCAN_CTRL *ctrl, BOOL start, Walk walk) {
    if (!scan_step(ctrl, start, walk, FALSE)) {
        if (refresh_debug())
            dbg_printf("\nstatdev_update_refresh_next: sdv=%x (restart) %d ",
                       static_cast<unsigned>(ctrl->statdev_index), ctrl->sdvalloc_port_objidx);
        return TRUE;
    }
    if (refresh_debug())
        dbg_printf("\nstatdev_update_refresh_next: sdv=%x (%d) ",
                   static_cast<unsigned>(ctrl->statdev_index), ctrl->sdvalloc_port_objidx);
    statdev_single_update(ctrl->statdev_index);
    return FALSE;
}

// Posts a change for every device on the port that passes the test.
template <class Shows> void port_text_refresh(PPORT pport, Shows shows) {
    SDVIDX index = 0;
    OBJIDX slot = NULL_OBJIDX;
    while (sdvalloc_scan_all(&index, &slot)) {
        BOOL post;
        {
            statdev_lockr sdv(index);
            if (!sdv)
                continue;
            post = sdv->physical_port == pport && shows(*sdv.get());
        }
        if (post) {
            statdev_change_post(index, TRUE);
            tally_sdr_update_request(index);
        }
    }
}

} // namespace

BOOL statdev_update_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start) {
    return update_step(ctrl, start, Walk::all);
}

BOOL statdev_update_refresh_next_2(STATDEV_SCAN_CTRL *ctrl, BOOL start) {
    return update_step(ctrl, start, Walk::all_keep_position);
}

BOOL statdev_update_refresh_next_4(STATDEV_SCAN_CTRL *ctrl, BOOL start, BOOL gpi) {
    return !scan_step(ctrl, start, Walk::one_kind, gpi);
}

BOOL statdev_evaluation_refresh_next(STATDEV_SCAN_CTRL *ctrl, BOOL start) {
    if (!scan_step(ctrl, start, Walk::all, FALSE))
        return TRUE;
    SDVIDX index = ctrl->statdev_index;
    if (tally_refresh_in_tally_task)
        tally_queue_evaluation_request(TOOBJ_UMD, index);
    else
        tally_queue_output_object_request_evaluate(index,
                                                   tally_queue_status_device_object_type(index));
    return FALSE;
}

void statdev_text_layout_refresh_request(PPORT pport, WORD layout_index) {
    port_text_refresh(pport, [layout_index](const STATUS_DEVICE &sdv) {
        return sdv.layout_index == layout_index || (sdv.flags & SDF_DEFAULT_LAYOUT);
    });
}

void statdev_text_refresh_request(PPORT pport) {
    port_text_refresh(pport, [](const STATUS_DEVICE &) { return true; });
}

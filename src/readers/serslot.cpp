// The serial router readers' link monitor release and router lists.
#include "readers/serslot.h"

#include "router/lists.h"

void serslot_comled_release(COMLEDH *handle) {
    if (*handle == NULL_COMLED_HANDLE)
        return;
    comled_callback_register(*handle, nullptr);
    comled_unregister(*handle);
    *handle = NULL_COMLED_HANDLE;
}

BOOL serslot_lists_register(MEMIDX router, WORD *oplist, WORD *ctrl_oplist, WORD none) {
    BOOL all = TRUE;
    if (oplist) {
        *oplist = router_output_list_register(router);
        all = all && *oplist != none;
    }
    if (ctrl_oplist) {
        *ctrl_oplist = router_ctrl_output_list_register(router);
        all = all && *ctrl_oplist != none;
    }
    return all;
}

void serslot_lists_unregister(MEMIDX router, const WORD *oplist, const WORD *ctrl_oplist,
                              WORD none) {
    if (ctrl_oplist && *ctrl_oplist != none)
        router_ctrl_output_list_unregister(*ctrl_oplist, router);
    if (oplist && *oplist != none)
        router_output_list_unregister(*oplist, router);
}

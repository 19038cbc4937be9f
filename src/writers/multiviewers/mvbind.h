// The status-device type entries of a networked multiviewer whose own task evaluates its
// devices: an evaluation request goes to the driver's EVALUATE with the device alone, and a
// change posts nothing.
#pragma once

#include <initializer_list>

#include "statdev/dispatch.h"

// Registers those entries for each of the driver's device types.
template <BOOL (*EVALUATE)(SDVIDX)>
void mv_task_entries_register(std::initializer_list<SDTYPE> types) {
    STATDEV_TYPE_ENTRIES e = {};
    e.evaluation_request = [](UNIT_TYPE, SDTYPE, PPORT, WORD, SDVIDX statdev_index, const char *,
                              int) -> BOOL { return EVALUATE(statdev_index); };
    e.change_post = [](SDVIDX, WORD, const char *, int) {};
    for (SDTYPE type : types)
        statdev_type_entries_register(type, &e);
}

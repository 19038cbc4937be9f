// Walking a writer port's device list: the displays bound to the port, in the list's order.
// The list is read as it stands; the caller holds the port's lock that guards it.
#pragma once

#include "exec/report.h"
#include "statdev/sdvqueue.h"

// Calls fn(statdev_index) for every display on the list until fn returns FALSE. A list that
// runs into itself ends the walk, reported FATAL at the caller's file and line.
template <typename F>
void _devlist_walk(const char *file, int line, WORD user, const QUEUE_START &list, F fn) {
    for (MEMIDX e = list.start; e != NULL_QINDEX;) {
        SDVIDX statdev_index = NULL_SDVIDX;
        MEMIDX next = queueSDV_forward(user, &statdev_index, e);
        if (!fn(statdev_index))
            return;
        if (next == e) {
            _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
            return;
        }
        e = next;
    }
}
#define devlist_walk(...) _devlist_walk(__FILE__, __LINE__, __VA_ARGS__)

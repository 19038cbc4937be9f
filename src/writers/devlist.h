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

// Moves the head of the list to its tail (the element keeps its number); the head display,
// NULL_SDVIDX when the list is empty. Turning the list round one display a pass lets a port
// that sends one display at a time reach all of them.
inline SDVIDX devlist_rotate(WORD user, QUEUE_START &list) {
    MEMIDX head = list.start;
    if (head == NULL_QINDEX)
        return NULL_SDVIDX;
    SDVIDX statdev_index = NULL_SDVIDX;
    queueSDV_forward(user, &statdev_index, head);
    if (list.end != head && queueSDV_unlink(user, nullptr, head, &list))
        queueSDV_link_after(user, head, list.end, &list);
    return statdev_index;
}

// The same turn made whole under the device queues' lock, for the ports that turn their list
// under it.
inline SDVIDX devlist_rotate_locked(WORD user, QUEUE_START &list) {
    queueSDV_lockw(user);
    SDVIDX statdev_index = devlist_rotate(user, list);
    queueSDV_unlockw(user);
    return statdev_index;
}

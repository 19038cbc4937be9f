// The evaluation list of a logger port (the TCP loggers' and the log server's): displays whose
// evaluation was asked for, kept under the port's cs_evaluate for its task to work off.
#pragma once

#include "port/win32.h"
#include "statdev/sdvqueue.h"

// Appends the display to the port's list, nothing while the list's queue user is not taken.
// The caller holds cs_evaluate.
template <typename PORT> void koqlog_evaluation_append(PORT &p, SDVIDX statdev_index) {
    WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    if (user != 0xFFFF)
        queueSDV_after(user, statdev_index, p.evaluation_list.end, &p.evaluation_list);
}

// Takes the head display off the port's list under cs_evaluate; FALSE when the list is empty
// or its queue user is not taken.
template <typename PORT> BOOL koqlog_evaluation_take(PORT &p, SDVIDX *statdev_index) {
    EnterCriticalSection(&p.cs_evaluate);
    WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    BOOL taken = user != 0xFFFF && queueSDV_take_first(user, statdev_index, &p.evaluation_list);
    LeaveCriticalSection(&p.cs_evaluate);
    return taken;
}

// Appends every device of the port to its list: at an activation, so that each is evaluated
// again before the port's first line. The caller holds the port lock.
template <typename PORT> void koqlog_evaluation_all(PORT &p) {
    WORD devices = p.sdv_queue_user[SDVQ_USER_DEVL];
    EnterCriticalSection(&p.cs_evaluate);
    for (MEMIDX at = p.device_list.start; devices != 0xFFFF && at != 0xFFFF;) {
        SDVIDX device = 0;
        MEMIDX next = queueSDV_forward(devices, &device, at);
        koqlog_evaluation_append(p, device);
        if (next == at)
            break;
        at = next;
    }
    LeaveCriticalSection(&p.cs_evaluate);
}

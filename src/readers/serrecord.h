// What every serial reader's port record clears alike when it is made free.
#pragma once

#include "core/comled.h"
#include "exec/task.h"
#include "port/wintypes.h"

// No task and not running (both read by other tasks), no logical port, no router and no link
// monitor entry. The record has these members by these names; the reader clears the rest.
template <typename PORT> void serial_record_clear(PORT *p) {
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->logical_port = 0xFFFF;
    p->router_index = NULL_MEMIDX;
    p->comled_handle = NULL_COMLED_HANDLE;
}

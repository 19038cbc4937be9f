// The end of a serial reader's port task.
#pragma once

#include "exec/task.h"

// Gives the task's number in its record back (the remover waits for it to be none), then ends
// the task, labelled with the caller's file and line. Nothing of the record may be touched
// after the number is given back.
[[noreturn]] inline void _serial_task_end(TASKHDL *task_no, const char *cfile, int line) {
    TASKHDL task = __atomic_load_n(task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(task_no, NULL_TASK, __ATOMIC_RELEASE);
    _exec_task_terminate(task, cfile, line);
}
#define serial_task_end(task_no) _serial_task_end(task_no, __FILE__, __LINE__)

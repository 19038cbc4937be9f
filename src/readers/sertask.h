// The port task of a serial reader: its loop over the port's messages, and its end.
#pragma once

#include "exec/mailbox.h"
#include "exec/task.h"
#include "readers/readtask.h"

// Runs the task's loop after its set-up wait. Each pass waits on p->rx_rdy for a message or
// poll_ms() ms (read again each pass), and then, while the record still runs, hands
// step(waited) the time waited (none when the wait says less). The loop ends when the record
// no longer runs or the task is told to return; the task is named with the caller's file and
// line. The record has run and rx_rdy by these names, and its task number in *task_no
// (serial_task_loop: its member task_no); poll_ms and step are functions or lambdas.
template <typename PORT, typename POLL_MS, typename STEP>
void _serial_task_loop(const char *cfile, int line, PORT *p, const TASKHDL *task_no,
                       POLL_MS poll_ms, STEP step) {
    while (__atomic_load_n(&p->run, __ATOMIC_ACQUIRE)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &p->rx_rdy, poll_ms(), &waited);
        if (!__atomic_load_n(&p->run, __ATOMIC_ACQUIRE))
            break;
        step(waited > 0 ? waited : 0);
        if (_exec_task_return(__atomic_load_n(task_no, __ATOMIC_ACQUIRE), cfile, line))
            break;
    }
}
// step goes last as a variadic argument: a lambda's body may hold commas.
#define serial_task_loop(p, poll_ms, ...)                                                          \
    _serial_task_loop(__FILE__, __LINE__, p, &(p)->task_no, poll_ms, __VA_ARGS__)
#define serial_task_loop_of(p, task_no, poll_ms, ...)                                              \
    _serial_task_loop(__FILE__, __LINE__, p, task_no, poll_ms, __VA_ARGS__)

// Counts the time waited towards the next reading of the port's parameters: TRUE (and the
// count afresh) once it passes period_ms.
inline BOOL serial_param_due(int32_t *elapsed, int32_t waited, int32_t period_ms) {
    *elapsed += waited;
    if (*elapsed <= period_ms)
        return FALSE;
    *elapsed = 0;
    return TRUE;
}

// Gives the task's number in its record back (the remover waits for it to be none), then ends
// the task, labelled with the caller's file and line. Nothing of the record may be touched
// after the number is given back.
#define serial_task_end(task_no) reader_task_finish(task_no)

// The start of a port task the networked display and multiviewer drivers share: a task that
// takes messages, its handle kept in the port's record before it runs; and the steps on a port
// record their tests and debug pages share (a record with cs_startup, startup and sockets).
#pragma once

#include <atomic>

#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"

// Starts body on arg with a message queue; FALSE, warning no_free or not_started, when no task
// is free or it would not start (task_no is NULL_TASK again then).
BOOL porttask_start(std::atomic<WORD> &task_no, TASK_FUNCTION body, USER_PTR arg,
                    const char *no_free, const char *not_started);

// The port's start-up delay ends at once (tests and debug pages): its time left := 0 under the
// port's cs_startup, then its task is woken on its startup mailbox.
template <class CTRL, class TIME> void porttask_startup_skip(CTRL &p, TIME CTRL::*time_left) {
    EnterCriticalSection(&p.cs_startup);
    p.*time_left = 0;
    LeaveCriticalSection(&p.cs_startup);
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, &p.startup);
}

// The sockets in use in the port's table.
template <class CTRL> WORD porttask_socket_count(const CTRL &p) {
    WORD n = 0;
    for (const auto &s : p.sockets)
        n = static_cast<WORD>(n + (s.inuse ? 1 : 0));
    return n;
}

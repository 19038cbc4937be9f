// The start of a port task the networked display and multiviewer drivers share: a task that
// takes messages, its handle kept in the port's record before it runs; the start-up hold-off
// every display and multiviewer port task runs down on the tick; and the steps on a port record
// they share: its first state, finding a port and a socket by name, the transmit buffer's
// append, the socket count; the walk of a port's device list; and what a connection has left
// unsent.
#pragma once

#include <atomic>
#include <cstring>

#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "net/changeover/changeover.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/sdvqueue.h"

// Bytes written to the TCP connection handle that the peer's window has not let out yet: they
// grow while the device reads nothing. 0 for a handle not in use.
DWORD porttask_unsent(WORD handle);

// Connects a TCP client to ip_address (four bytes, the first the highest) at ip_port, giving the
// connect 250 ms: the TCP layer's handle, or no_handle (the driver's own) when it failed.
WORD porttask_connect(DWORD ip_address, WORD ip_port, WORD no_handle);

// Starts body on arg with a message queue; FALSE, warning no_free or not_started, when no task
// is free or it would not start (task_no is NULL_TASK again then).
BOOL porttask_start(std::atomic<WORD> &task_no, TASK_FUNCTION body, USER_PTR arg,
                    const char *no_free, const char *not_started);

// Makes a port record ready for the steps below, as the driver's init does once for each record
// of its table: its new-display, start-up and transmit locks and its port lock (named name, at
// level), no task, not in use, no new or listed displays, an empty transmit buffer, no watchdog,
// and its ready and start-up mailboxes. The rest of the record (its name, task state, start-up
// time, the driver's own locks and queues) is the driver's to set.
template <class PORT_REC> void porttask_record_init(PORT_REC &p, const char *name, BYTE level) {
    InitializeCriticalSection(&p.cs_new_koq, 0);
    InitializeCriticalSection(&p.cs_startup, 0);
    InitializeCriticalSection(&p.cs_tx, 0);
    rws_init(&p.port_rws, name, level);
    p.task_no = NULL_TASK;
    p.inuse = FALSE;
    p.new_koq = p.device_list = {0xFFFF, 0xFFFF};
    p.tx_put = 0;
    p.watchdog_handle = 0xFFFF;
    exec_mailbox_setup(&p.rdy);
    exec_mailbox_setup(&p.startup);
}

// The record in use whose port_name is that name; N when none.
template <class PORT_REC, size_t N>
WORD porttask_port_find(const PORT_REC (&ctrl)[N], const char *name) {
    for (WORD port = 0; port < N; port++)
        if (ctrl[port].inuse &&
            strncmp(ctrl[port].port_name, name, sizeof ctrl[port].port_name) == 0)
            return port;
    return static_cast<WORD>(N);
}

// The socket in use of the port's table whose name is that name; the table's size when none.
template <class PORT_REC> WORD porttask_socket_find(const PORT_REC &p, const char *name) {
    constexpr WORD COUNT = sizeof p.sockets / sizeof p.sockets[0];
    for (WORD i = 0; i < COUNT; i++) {
        const auto &s = p.sockets[i];
        if (s.inuse && strncmp(s.name, name, sizeof s.name) == 0)
            return i;
    }
    return COUNT;
}

// A port's start-up hold-off: the ms left and the tick they were last set at. Every store, a
// set-up's as the task's own, takes the tick of that moment, so the part of a pass before a
// set-up never counts against the start-up it sets again, however late the task takes its next
// pass. Stored and read under the port's cs_startup.
template <class T> struct porttask_startup_left {
    T ms;
    int32_t stamp;
    operator T() const { return ms; }
    porttask_startup_left &operator=(T value) {
        ms = value;
        exec_elapsed_time(&stamp);
        return *this;
    }
};

// Runs a port's start-up hold-off down on the tick from *stamp, the tick of the last pass or of
// the set-up that set the time left. Each pass waits on the port's startup mailbox for at most
// step ms (a set-up posts it), asks must_end() whether the task is to end, calls pass() (the
// link monitor's feed), then takes the time passed since *stamp, at most cap, off the time left,
// both under the port's cs_startup. TRUE once none is left and the unit has taken its first
// changeover decision (a task that starts before it, standby or not, learns from it whether it
// may send); FALSE when must_end() answered true first.
template <class PORT_REC, class LEFT, class MUST_END, class PASS>
BOOL porttask_startup_count(PORT_REC &p, LEFT &left, int32_t *stamp, MAILBOX *startup, DWORD step,
                            LONG cap, MUST_END must_end, PASS pass) {
    for (;;) {
        exec_mailbox_pend(nullptr, startup, step);
        if (must_end())
            return FALSE;
        pass();
        CsHold hold(&p.cs_startup);
        LONG passed = exec_elapsed_time(stamp);
        if (left > 0)
            left = static_cast<LEFT>(left - (passed > cap ? cap : passed));
        if (left <= 0 && !xover_first_decision_pending())
            return TRUE;
    }
}

// The same on a record's time left and stamp.
template <class PORT_REC, class LEFT, class MUST_END, class PASS>
BOOL porttask_startup_run_from(PORT_REC &p, LEFT PORT_REC::*left, int32_t *stamp, MAILBOX *startup,
                               DWORD step, LONG cap, MUST_END must_end, PASS pass) {
    return porttask_startup_count(p, p.*left, stamp, startup, step, cap, must_end, pass);
}

// The same counted from the task's start: the time before it (the configuration's set-up the
// task waits out first) never counts; a set-up meanwhile sets the time left again from then.
template <class PORT_REC, class T, class MUST_END, class PASS>
BOOL porttask_startup_run(PORT_REC &p, porttask_startup_left<T> PORT_REC::*left, MAILBOX *startup,
                          DWORD step, LONG cap, MUST_END must_end, PASS pass) {
    porttask_startup_left<T> &l = p.*left;
    {
        CsHold hold(&p.cs_startup);
        exec_elapsed_time(&l.stamp);
    }
    return porttask_startup_count(p, l.ms, &l.stamp, startup, step, cap, must_end, pass);
}

// The sockets in use in the port's table.
template <class PORT_REC> WORD porttask_socket_count(const PORT_REC &p) {
    WORD n = 0;
    for (const auto &s : p.sockets)
        n = static_cast<WORD>(n + (s.inuse ? 1 : 0));
    return n;
}

// Appends length bytes to the port's transmit buffer (txbuffer, tx_put) under its cs_tx; bytes
// that would fill it are refused whole and reported as overflow, naming the caller's file and
// line (porttask_buffer_append). The bytes appended: length or 0.
template <class PORT_REC>
WORD _porttask_buffer_append(PORT_REC &p, const BYTE *bytes, WORD length, const char *overflow,
                             const char *file, int line) {
    EnterCriticalSection(&p.cs_tx);
    if (static_cast<size_t>(p.tx_put) + length >= sizeof p.txbuffer) {
        LeaveCriticalSection(&p.cs_tx);
        _report_error(ERR_SOFTWARE, overflow, file, line, FALSE, FALSE);
        return 0;
    }
    memcpy(p.txbuffer + p.tx_put, bytes, length);
    p.tx_put += length;
    LeaveCriticalSection(&p.cs_tx);
    return length;
}
#define porttask_buffer_append(p, bytes, length, overflow)                                         \
    _porttask_buffer_append(p, bytes, length, overflow, __FILE__, __LINE__)

// Calls fn(device) for every display on the port's device list until fn returns false, each
// step read under the queue user's lock. A list that runs into itself ends the walk before that
// display, reported FATAL at the caller's file and line.
template <class F>
void _porttask_devlist_walk(const char *file, int line, WORD user, const QUEUE_START &list, F fn) {
    for (MEMIDX at = list.start; at != 0xFFFF;) {
        SDVIDX device = NULL_SDVIDX;
        queueSDV_lockw(user);
        MEMIDX next = queueSDV_forward(user, &device, at);
        queueSDV_unlockw(user);
        if (next == at) {
            _report_error(ERR_FATAL, "", file, line, FALSE, FALSE);
            return;
        }
        if (!fn(device))
            return;
        at = next;
    }
}
#define porttask_devlist_walk(...) _porttask_devlist_walk(__FILE__, __LINE__, __VA_ARGS__)

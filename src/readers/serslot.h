// What the serial router readers' port records share: a table of records with a free list, the
// record of each logical port found through its lookup word (the record's number, the table's
// count none); the opening of a port's set-up (one router a port, a free record, the port's
// write lock then held), a record taken, bound to its port, unbound and freed; the router
// lists a record keeps and its link monitor entry given back. A reader describes its table
// once in a SERSLOT_TABLE.
#pragma once

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/report.h"
#include "memory/array.h"
#include "port/wintypes.h"
#include "readers/readatomic.h"
#include "readers/readtask.h"

// One reader's port records.
template <typename PORT> struct SERSLOT_TABLE {
    PORT *ports; // the table of count records
    WORD count;
    WORD *freelist, *top; // free records, top of the list
    WORD *lookup;         // a word a logical port: its record, count none (atomic)
    WORD lports;
    WORD model;             // the reader's model: the logical ports' locks
    MEMIDX PORT::*router;   // the router a record reads
    void (*clear)(PORT *p); // a record as free
    const char *tag;        // opens the reader's warnings
    const char *multiple;   // the warning of a second router on one port
    const char *no_free;    // what the warning of a router beyond the records says
    BOOL port_in_text;      // that warning names the port as well
};

// Gives back a link monitor entry and its callback; the handle is none afterwards.
void serslot_comled_release(COMLEDH *handle);

// Registers the router's output list and its control output list (a null pointer: a list the
// reader does not keep). FALSE when a list refused (its handle is none).
BOOL serslot_lists_register(MEMIDX router, WORD *oplist, WORD *ctrl_oplist, WORD none);
// Gives back the lists whose handle is not none; the handles keep their values.
void serslot_lists_unregister(MEMIDX router, const WORD *oplist, const WORD *ctrl_oplist,
                              WORD none);

// The table at start: every record cleared and free, no port with a record.
template <typename PORT> void serslot_start(const SERSLOT_TABLE<PORT> &t) {
    *t.top = t.count;
    for (WORD i = 0; i < t.count; i++) {
        t.freelist[i] = static_cast<WORD>(t.count - 1 - i);
        t.clear(&t.ports[i]);
    }
    for (WORD i = 0; i < t.lports; i++)
        __atomic_store_n(&t.lookup[i], t.count, __ATOMIC_RELEASE);
}

// The record of the logical port, or nullptr.
template <typename PORT> PORT *serslot_of(const SERSLOT_TABLE<PORT> &t, LPORT lport) {
    if (lport >= t.lports)
        return nullptr;
    WORD record = __atomic_load_n(&t.lookup[lport], __ATOMIC_ACQUIRE);
    return record < t.count ? &t.ports[record] : nullptr;
}

// The opening of a port's set-up: a second router on the port is warned of (multiple), and so
// is a router beyond the records (refused, not deleted: the stored record stays and the port is
// left alone). TRUE when a record is free: the port's write lock is then held.
template <typename PORT>
BOOL serslot_claim(const SERSLOT_TABLE<PORT> &t, LPORT lport, MEMIDX router, BOOL first_device) {
    if (!first_device) {
        report_error(ERR_WARNING, t.multiple);
        return FALSE;
    }
    lockw_logical_port(t.model, lport);
    if (serslot_of(t, lport)) {
        unlockw_logical_port(t.model, lport);
        report_error(ERR_WARNING, t.multiple);
        return FALSE;
    }
    if (*t.top == 0) {
        unlockw_logical_port(t.model, lport);
        reader_refusal_report(t.tag, t.no_free, router, t.port_in_text ? lport : -1);
        return FALSE;
    }
    return TRUE;
}

// A free record off the list, cleared (after serslot_claim: one is free).
template <typename PORT> PORT *serslot_take(const SERSLOT_TABLE<PORT> &t) {
    PORT *p = &t.ports[t.freelist[--*t.top]];
    t.clear(p);
    return p;
}

// The set-up's opening where the port's line is installed before a record is taken: after
// serslot_claim, the line (style PS_STD) with the reader's interrupt, then a record taken and
// set to read router. nullptr when refused or the line did not install (the lock let go);
// otherwise the port's write lock is held.
template <typename PORT>
PORT *serslot_open(const SERSLOT_TABLE<PORT> &t, LPORT lport, MEMIDX router, BOOL first_device,
                   const char *line, SERIAL_INTPT_HDLR interrupt) {
    if (!serslot_claim(t, lport, router, first_device))
        return nullptr;
    if (!AsyncInstallWaiting(lport, PS_STD, line, interrupt, nullptr)) {
        unlockw_logical_port(t.model, lport);
        return nullptr;
    }
    PORT *p = serslot_take(t);
    p->*t.router = router;
    return p;
}

// The port's record from now on (the byte handler finds it).
template <typename PORT> void serslot_bind(const SERSLOT_TABLE<PORT> &t, LPORT lport, PORT *p) {
    __atomic_store_n(&t.lookup[lport], static_cast<WORD>(p - t.ports), __ATOMIC_RELEASE);
}

// The port without a record from now on.
template <typename PORT> void serslot_unbind(const SERSLOT_TABLE<PORT> &t, LPORT lport) {
    __atomic_store_n(&t.lookup[lport], t.count, __ATOMIC_RELEASE);
}

// The removal's opening: the port's write lock taken and the record of the port when it reads
// router; a router refused on this port (a second one, or beyond the records) owns nothing:
// nullptr, the lock let go.
template <typename PORT>
PORT *serslot_lock_router(const SERSLOT_TABLE<PORT> &t, LPORT lport, MEMIDX router) {
    lockw_logical_port(t.model, lport);
    PORT *p = serslot_of(t, lport);
    if (!p || p->*t.router != router) {
        unlockw_logical_port(t.model, lport);
        return nullptr;
    }
    return p;
}

// The set-up's end: the port's task started (function, the port its user and info, the
// expression stack and 4000), reception on and transmit-ready off, the port's write lock let go.
// FALSE when no task was free. The task is labelled with the caller's file and line.
template <typename PORT>
BOOL _serslot_run(const SERSLOT_TABLE<PORT> &t, LPORT lport, TASKHDL *task_no, BOOL *run,
                  TASK_FUNCTION function, const char *cfile, int line) {
    BOOL started = _reader_task_start(task_no, run, function, reader_task_stack(4000), lport, lport,
                                      cfile, line);
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(t.model, lport);
    return started;
}
#define serslot_run(t, lport, task_no, run, function)                                              \
    _serslot_run(t, lport, task_no, run, function, __FILE__, __LINE__)

// The removal's end: the port without a record, its line closed, the record cleared and free,
// the port's write lock let go.
template <typename PORT> void serslot_close(const SERSLOT_TABLE<PORT> &t, LPORT lport, PORT *p) {
    serslot_unbind(t, lport);
    AsyncUninstall(lport);
    serslot_free(t, p);
    unlockw_logical_port(t.model, lport);
}

// The record cleared and back on the free list.
template <typename PORT> void serslot_free(const SERSLOT_TABLE<PORT> &t, PORT *p) {
    WORD record = static_cast<WORD>(p - t.ports);
    t.clear(p);
    if (*t.top < t.count)
        t.freelist[(*t.top)++] = record;
}

// The end of a removal once the record's task has ended: its LED gone, what the task left unread
// in the receive ring not kept for the record's next router, the port's options and the
// router's lists given back, and the record closed.
template <typename PORT>
void serslot_remove_end(const SERSLOT_TABLE<PORT> &t, LPORT lport, PORT *p, WORD null_user) {
    serslot_comled_release(&p->comled_handle);
    store_release(&p->_rx_get, load_acquire(&p->_rx_put2));
    comm_paramset_unregister(lport);
    serslot_lists_unregister(p->router_index, &p->oplist_handle, &p->ctrl_oplist_handle, null_user);
    serslot_close(t, lport, p);
}

// What the TCP router readers' slot tables share: one slot per configured router, found through
// the router's info word (slot + 1, 0 none); the per-pass registrations of a slot's port task
// (the link monitor's entry for the link's two addresses, the router's control output, output
// and input lists) and their release; the table's start, a row's removal and a slot's return
// to its free list, and the start and end of a slot's task. A reader describes its table once in a
// TCPSLOT_TABLE and its slot's lists in a TCPSLOT_LISTS.
#pragma once

#include <cstring>

#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "memory/array.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/lists.h"

// One reader's slot table.
template <typename PORT> struct TCPSLOT_TABLE {
    PORT *ctrl; // the table of count slots
    WORD count;
    WORD *freelist, *top; // free slots, top of the list
    CRITICAL_SECTION *cs; // guards the free list and the router words
    WORD rinfo_port;      // router word: slot + 1, 0 none
    void (*clear)(PORT *p, WORD slot);
};

// Every slot cleared and free (a reader that makes its locks itself).
template <typename PORT> void tcpslot_start(const TCPSLOT_TABLE<PORT> &t) {
    *t.top = t.count;
    for (WORD i = 0; i < t.count; i++) {
        t.freelist[i] = static_cast<WORD>(t.count - 1 - i);
        t.clear(&t.ctrl[i], i);
    }
}

// The table at start: on the first call its locks made (the table's, and each slot's link and
// new-bus locks; locks_made is the reader's flag of that); every slot cleared and free.
template <typename PORT> void tcpslot_init(const TCPSLOT_TABLE<PORT> &t, BOOL *locks_made) {
    if (!*locks_made) {
        InitializeCriticalSection(t.cs, 0);
        for (WORD i = 0; i < t.count; i++) {
            tcplink_init(&t.ctrl[i].link);
            InitializeCriticalSection(&t.ctrl[i].cs_new_bus, 0);
        }
        *locks_made = TRUE;
    }
    tcpslot_start(t);
}

// A slot cleared for its table: its link cleared (label, the ring of size bytes, default_port),
// labelled install_label (null: none) on its installs and handing its bytes to byte and its
// restarts to restart with the slot as their context; the router's name, the run flag, the task
// and the removal mark cleared. The task reads run and the remover task_no while the other side
// writes them.
template <typename PORT>
void tcpslot_clear(PORT *p, WORD slot, const char *label, BYTE *ring, WORD size, WORD default_port,
                   const char *install_label, TCPLINK_BYTE_FNC byte, TCPLINK_RESTART_FNC restart) {
    tcplink_clear(&p->link, label, ring, size, default_port);
    p->link.install_label = install_label;
    p->link.byte_fnc = byte;
    p->link.restart_fnc = restart;
    p->link.context = p;
    p->link.port = slot;
    memset(p->router_name, 0, sizeof p->router_name);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->remove_requested = FALSE;
}

// The slot of the router, or nullptr.
template <typename PORT> PORT *tcpslot_of_router(const TCPSLOT_TABLE<PORT> &t, MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, t.rinfo_port, nullptr);
    if (word == 0 || word > t.count)
        return nullptr;
    return &t.ctrl[word - 1];
}

// A row's set-up, under the table's lock: the router's slot is the one that reads it and is not
// being removed, else a free one taken for it (its link's router and slot, the router's word
// set; ready(p) readies the rest of a slot taken). The link is handed the row's two addresses
// and start(p) starts the slot's task where it has none. With no slot free the router is
// refused, not deleted: the stored record stays, the routers already served go on, and
// "tag: what for router NAME" is warned.
template <typename PORT, typename READY, typename START>
void tcpslot_setup(const TCPSLOT_TABLE<PORT> &t, MEMIDX router, DWORD address1, DWORD address2,
                   const char *tag, const char *what, READY ready, START start) {
    EnterCriticalSection(t.cs);
    PORT *p = nullptr;
    for (WORD i = 0; i < t.count; i++)
        if (t.ctrl[i].link.router_index == router && !t.ctrl[i].remove_requested)
            p = &t.ctrl[i];
    if (!p) {
        if (*t.top == 0) {
            reader_refusal_report(tag, what, router);
            LeaveCriticalSection(t.cs);
            return;
        }
        WORD slot = t.freelist[--*t.top];
        p = &t.ctrl[slot];
        p->link.router_index = router;
        p->link.port = slot;
        ready(p);
        router_info_set(router, t.rinfo_port, static_cast<WORD>(slot + 1));
    }
    tcplink_hand_over(&p->link, address1, address2);
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK)
        start(p);
    LeaveCriticalSection(t.cs);
}

// The router lists a slot keeps: handles whose value none means not registered. A null pointer
// is a list the reader does not keep.
struct TCPSLOT_LISTS {
    WORD none;
    WORD *ctrl_oplist;
    WORD *oplist;
    WORD *iplist;
    WORD *iplist2; // a second input list
};

// The per-pass registrations, each while still missing: the link monitor's entry of model's
// row (6 s, the link's two addresses) and the router's lists. The link monitor labels the entry
// with the caller's file and line.
void _tcpslot_register(TCPLINK *link, WORD model, const TCPSLOT_LISTS &lists, const char *cfile,
                       int line);
#define tcpslot_register(link, model, lists)                                                       \
    _tcpslot_register(link, model, lists, __FILE__, __LINE__)
// Gives back the router lists and the link monitor's entry that were registered, and the
// link's sockets. The handles keep their values; clearing the slot resets them.
void tcpslot_unregister(TCPLINK *link, const TCPSLOT_LISTS &lists);

// Returns the slot to its table after tcpslot_unregister: the router's word cleared while it
// still names this slot, the record cleared under its new-bus lock, the slot on the free list.
// record_lock: the slot's lock its record is cleared under (a reader whose router events wait
// under another lock than the new-bus one).
template <typename PORT>
void tcpslot_free(const TCPSLOT_TABLE<PORT> &t, PORT *p, CRITICAL_SECTION *record_lock) {
    MEMIDX router = p->link.router_index;
    WORD slot = p->link.port;
    EnterCriticalSection(t.cs);
    if (router != NULL_MEMIDX && router_info_get(router, t.rinfo_port, nullptr) == slot + 1)
        router_info_set(router, t.rinfo_port, 0);
    EnterCriticalSection(record_lock);
    t.clear(p, slot);
    LeaveCriticalSection(record_lock);
    if (*t.top < t.count)
        t.freelist[(*t.top)++] = slot;
    LeaveCriticalSection(t.cs);
}
template <typename PORT> void tcpslot_free(const TCPSLOT_TABLE<PORT> &t, PORT *p) {
    tcpslot_free(t, p, &p->cs_new_bus);
}

// A link's ports from a row's format text when it holds a digit; otherwise each of the two from
// the public variable variables[i] (a format of the router's name) where it holds a port
// 1-65535, nothing from them when unnamed_none and the router has no name.
void tcpslot_ports_of(TCPLINK *link, const char *format, const char *router_name,
                      const char *const variables[2], BOOL unnamed_none);

// Warns that a call of what came for a router that has no slot; tag opens the text.
void tcpslot_no_slot_report(const char *tag, MEMIDX router, const char *what);

// A router's I/O event queued under its slot's new-bus lock on the slot's ring (ring names it in
// the slot) for the slot's task: FALSE when the router has no slot (warned as for "an I/O event",
// tag opening the text) or when the ring is full (warned with full).
template <typename PORT, typename RING>
BOOL tcpslot_event_put(const TCPSLOT_TABLE<PORT> &t, const char *tag, MEMIDX router,
                       RING PORT::*ring, const READER_EVENT &event, const char *full) {
    PORT *p = tcpslot_of_router(t, router);
    if (!p) {
        tcpslot_no_slot_report(tag, router, "an I/O event");
        return FALSE;
    }
    return reader_event_put(&p->cs_new_bus, &(p->*ring), event, full);
}

// The removal of slot p, entered with its table's lock cs held (which it leaves): p marked as
// being removed and its task asked to end, then waited for until it has; a slot that never had
// a task is given back by remove here.
template <typename PORT, typename REMOVE>
void tcpslot_remove_slot(PORT *p, CRITICAL_SECTION *cs, REMOVE remove) {
    p->remove_requested = TRUE;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    BOOL no_task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK;
    LeaveCriticalSection(cs);
    if (no_task) {
        remove(p);
        return;
    }
    while (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        Sleep(20);
}

// The row's removal: the router's slot marked as being removed and its task asked to end, then
// waited for until it has; a slot that never had a task is given back by remove (the reader's
// own: its registrations, then tcpslot_free) here. A router without a slot is warned of (tag
// opens the text) unless tag is null: a reader that refused it owns nothing of it.
template <typename PORT, typename REMOVE>
void tcpslot_remove(const TCPSLOT_TABLE<PORT> &t, MEMIDX router, const char *tag, REMOVE remove) {
    EnterCriticalSection(t.cs);
    PORT *p = tcpslot_of_router(t, router);
    if (!p) {
        LeaveCriticalSection(t.cs);
        if (tag)
            tcpslot_no_slot_report(tag, router, "removal");
        return;
    }
    tcpslot_remove_slot(p, t.cs, remove);
}

// The slot of table (count slots) that a port task's argument names, or nullptr when arg is out
// of the table's range: then text is reported at level, labelled with the caller's file and line.
template <typename PORT>
PORT *_tcpslot_task_slot(PORT *table, WORD count, USER_PTR arg, WORD level, const char *text,
                         const char *cfile, int line) {
    if (arg < 0 || arg >= count) {
        _report_error(level, text, cfile, line, FALSE, FALSE);
        return nullptr;
    }
    return &table[arg];
}
#define tcpslot_task_slot(table, count, arg, level, text)                                          \
    _tcpslot_task_slot(table, count, arg, level, text, __FILE__, __LINE__)

// A slot's task before its first pass: its link idle and the router's take event made.
template <typename PORT> void tcpslot_task_ready(PORT *p) {
    p->link.task_state = TSKS_IDLE;
    p->link.take_event = router_take_event(p->link.router_index, FALSE);
}

// A slot's task passes while its record runs: the record's set-up, new addresses taken, then
// the step of the link's state (the idle step; reset or normal, the reader's own) and the task's
// leave to end, labelled with the caller's file and line.
template <typename PORT, typename SETUP, typename RESET, typename NORMAL>
void _tcpslot_task_passes(PORT *p, SETUP setup, RESET reset, NORMAL normal, const char *cfile,
                          int line) {
    while (__atomic_load_n(&p->run, __ATOMIC_ACQUIRE)) {
        setup(p);
        tcplink_new_socket_check(&p->link);
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            reset(p);
            break;
        default:
            normal(p);
            break;
        }
        _exec_task_return(p->task_no, cfile, line);
    }
}
#define tcpslot_task_passes(p, setup, reset, normal)                                               \
    _tcpslot_task_passes(p, setup, reset, normal, __FILE__, __LINE__)

// The end of a slot's port task: "tag task exiting NAME-SLOT" on the debug line, the slot given
// back by remove (the reader's own: its registrations, then tcpslot_free), and the task ended.
// Giving the slot back sets its task to none, which the remover waits for; from then on the slot
// may serve a new set-up, so nothing of it is touched afterwards. The task's end is labelled with
// the caller's file and line.
template <typename PORT, typename REMOVE>
[[noreturn]] void _tcpslot_task_end(PORT *p, const char *tag, REMOVE remove, const char *cfile,
                                    int line) {
    TASKHDL task = p->task_no;
    dbg_printf("\n%s task exiting %s-%d ", tag, p->router_name, p->link.port);
    remove(p);
    _exec_task_terminate(task, cfile, line);
}
#define tcpslot_task_end(p, tag, remove) _tcpslot_task_end(p, tag, remove, __FILE__, __LINE__)

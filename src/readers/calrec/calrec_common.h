// What the two Calrec console readers share: the bounded queue of router indexes their tasks
// work through, and the life of a reader's slot table (the free list, set-up, removal, the task
// start and the release of a slot's lists). The slot functions are templates over the reader's
// own port struct, which both readers build on the same slot fields (CALREC_RECORD).
#pragma once

#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "port/win32.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "readers/tcpslot.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "tally/exp.h"
#include "util/snprintf.h"

constexpr WORD CALREC_QUEUE_SIZE = 2048;
constexpr WORD CALREC_NULL_USER = 8;  // a list handle with no user
constexpr WORD CALREC_THIS_UNIT = 56; // this unit, in the changeover's node numbers

// A bounded ring of router indexes (or level numbers).
struct CALREC_QUEUE {
    WORD item[CALREC_QUEUE_SIZE];
    WORD head, count;
};

// The fields of a slot both readers hold alike, in this order; a reader's slot adds its own
// after them.
struct CALREC_RECORD {
    TCPLINK link;
    char router_name[21];
    WORD iplist_handle1, iplist_handle2, oplist_handle, ctrl_oplist_handle;
    BOOL run;                    // atomic access
    TASKHDL task_no;             // atomic access
    BOOL remove_requested;       // removal asked the task to end; set-up must not reuse the slot
    CRITICAL_SECTION cs_new_bus; // the request queues (and what else a reader keeps under it)
    CALREC_QUEUE new_bus_queue, new_inp_queue1, new_inp_queue2;
};

// Adds an item; FALSE when the queue is full. The caller holds the queue's lock.
BOOL calrec_queue_put(CALREC_QUEUE *q, WORD item);
// Takes the oldest item under cs; FALSE when there is none.
BOOL calrec_queue_get(CRITICAL_SECTION *cs, CALREC_QUEUE *q, WORD *item);

// One reader's slot table and the parts of it that differ between the readers.
template <typename PORT> struct CALREC_SLOTS {
    PORT *ctrl; // the table of count slots
    WORD count;
    WORD *freelist, *top;  // free slots, top of the list
    CRITICAL_SECTION *cs;  // guards the free list and the router words
    BOOL *locks_made;      // the locks are made once, on the first initialisation
    WORD rinfo_port;       // router word: slot + 1, 0 none
    WORD model;            // device-model row, for the link LED
    const char *tag;       // opens warnings ("CALRECE")
    const char *debug_tag; // opens debug lines ("calrece")
    DWORD (*task)(USER_PTR slot);
    void (*clear)(PORT *p, WORD slot);
    BOOL (*debugging)();
};

// The slot table as the TCP readers' slot helpers see it.
template <typename PORT> TCPSLOT_TABLE<PORT> calrec_table(const CALREC_SLOTS<PORT> &s) {
    return {s.ctrl, s.count, s.freelist, s.top, s.cs, s.rinfo_port, s.clear};
}

// The slot of the router, or nullptr.
template <typename PORT> PORT *calrec_record_of_router(const CALREC_SLOTS<PORT> &s, MEMIDX router) {
    return tcpslot_of_router(calrec_table(s), router);
}

// The slot's lists.
template <typename PORT> TCPSLOT_LISTS calrec_lists(PORT *p) {
    return {CALREC_NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, &p->iplist_handle1,
            &p->iplist_handle2};
}

// Registers the link LED and the slot's output and input lists still missing.
template <typename PORT> void calrec_port_setup(const CALREC_SLOTS<PORT> &s, PORT *p) {
    tcpslot_register(&p->link, s.model, calrec_lists(p));
}

// Lets go of the slot's lists, LED and link and returns the slot to the free list. Run by the
// task as it ends (or by removal when there never was a task).
template <typename PORT> void calrec_port_remove(const CALREC_SLOTS<PORT> &s, PORT *p) {
    tcpslot_unregister(&p->link, calrec_lists(p));
    tcpslot_free(calrec_table(s), p);
}

// Starts the slot's task; without a task left the slot stays without one.
template <typename PORT> void calrec_start_task(const CALREC_SLOTS<PORT> &s, PORT *p) {
    reader_task_start(&p->task_no, &p->run, s.task, reader_task_stack(10000), p->link.port, 0);
}

// Makes the locks once and frees every slot.
template <typename PORT> BOOL calrec_slots_init(const CALREC_SLOTS<PORT> &s) {
    tcpslot_init(calrec_table(s), s.locks_made);
    return TRUE;
}

// The row's set-up: the router's slot (a free one on its first set-up), the addresses handed to
// its link and its task started.
template <typename PORT>
BOOL calrec_slots_setup(const CALREC_SLOTS<PORT> &s, DWORD address1, DWORD address2,
                        const char *format, MEMIDX router) {
    tcpslot_setup(
        calrec_table(s), router, address1, address2, s.tag, "no slot free",
        [&](PORT *p) {
            if (!get_router_name(p->router_name, sizeof p->router_name, router) && s.debugging())
                dbg_printf("\n%s router name not found ", s.debug_tag);
            BOOL digits = FALSE;
            for (const char *c = format ? format : ""; *c; c++)
                digits |= *c >= '0' && *c <= '9';
            if (digits)
                tcplink_format_ports(&p->link, format);
        },
        [&s](PORT *p) { calrec_start_task(s, p); });
    return TRUE;
}

// The start of a slot's task, once the unit is active and the configuration loaded (or the
// removal came): its link idle, its start-up time running, the router's take event made.
template <typename PORT> void calrec_task_begin(PORT *p, int32_t startup_ms) {
    reader_setup_wait(&p->run);
    p->link.task_state = TSKS_IDLE;
    p->startup_timer = startup_ms;
    exec_elapsed_time(&p->startup_timer_gtick);
    p->link.take_event = router_take_event(p->link.router_index, FALSE);
}

// A pass's link state: idle when the link's socket went; inactive while this unit is the
// standby one, which asks nothing of the console.
template <typename PORT> void calrec_pass_state(PORT *p) {
    if (!tcplink_new_socket_check(&p->link))
        p->link.task_state = TSKS_IDLE;
    if (!xover_local_active(CALREC_THIS_UNIT))
        p->link.task_state = TSKS_INACTIVE;
}

// The inactive state's pass: TRUE after a wait while this unit is the standby one; otherwise the
// start-up time runs again and the link is idle.
template <typename PORT> BOOL calrec_standby_wait(PORT *p, int32_t startup_ms) {
    if (!xover_local_active(CALREC_THIS_UNIT)) {
        Sleep(TCPLINK_IDLE_SLEEP_MS);
        return TRUE;
    }
    p->startup_timer = startup_ms;
    exec_elapsed_time(&p->startup_timer_gtick);
    p->link.task_state = TSKS_IDLE;
    return FALSE;
}

// The row's removal: asks the router's task to end and waits until it has.
template <typename PORT> BOOL calrec_slots_remove(const CALREC_SLOTS<PORT> &s, MEMIDX router) {
    tcpslot_remove(calrec_table(s), router, s.tag, [&s](PORT *p) { calrec_port_remove(s, p); });
    return TRUE;
}

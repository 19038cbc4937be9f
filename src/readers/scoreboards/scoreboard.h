// What the Daktronics and OES scoreboard readers share: the life of a port record (the table's
// first state, its set-up on a serial or virtual UDP port, the lookup and the interrupt handler
// the received bytes go through, the task that works through the frames handed over, its release
// and removal). The functions are templates over the reader's own port struct, which both
// readers build on the same record fields (SCOREBOARD_RECORD).
#pragma once

#include <strings.h>

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serline.h"
#include "readers/serring.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"
#include "var/named.h"

// The fields of a port record both readers hold alike, in this order; a reader's record adds its
// own after them. RXBUFFER is the reader's frame slot, RX_STATE and ONLINE its receive and
// online states.
template <typename RX_STATE, typename RXBUFFER, WORD RX_SLOTS, typename ONLINE>
struct SCOREBOARD_RECORD {
    // Receive ring: the byte handler owns the put side, the task _rx_get; _rx_get and _rx_put2
    // are the hand-over points and are accessed atomically.
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old;
    DWORD _rx_count;
    RX_STATE _rx_state;
    RXBUFFER _rx_buf[RX_SLOTS];
    BOOL rx_restart; // set at set-up: the byte handler starts its side afresh; atomic

    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    WORD model;
    LPORT logical_port;
    // The byte handler's copy of the port, set before the record is published and never
    // cleared: a removal may clear the record while a byte is still being handled.
    LPORT rx_logical_port;
    WORD port_idx;
    MEMIDX router_index;
    COMLEDH comled_handle;
    MAILBOX rx_rdy;
    WORD ctrl_oplist_handle, oplist_handle, iplist_handle;
    ONLINE online_state;
    CRITICAL_SECTION cs_online_state;
    // The layout and the mode: written by the task and set-up, read by the byte handler.
    WORD feed_type; // atomic access
    BOOL automatic; // atomic access
    char router_name[21];
};

// One reader's port records and the parts of their life that differ between the readers.
template <typename PORT> struct SCOREBOARD_SLOTS {
    PORT *ctrl;           // the table of count records, one a logical port at most
    WORD count;           // also the lookup's "no record"
    WORD *lookup;         // logical port to record; atomic access
    WORD *freelist, *top; // free records, top of the list
    WORD null_user;       // a list handle with no user
    BOOL *made;           // the records' locks and mailboxes are made once
    WORD first_feed_type; // the layout of a record before one is configured or detected
    WORD serial_ports;    // serial ports 0 to serial_ports - 1, virtual ports above
    WORD serial_model;    // the serial row
    WORD virtual_model;   // the row on a virtual UDP port
    const char *file;     // names the records' locks for the lock checks
    const char *line;     // the serial line's format
    int32_t link_ms;      // the link LED's time-out
    const char *tag;      // opens warnings ("DAKINP")
    const char *multiple; // the warning of a second router on one port
    void (*interrupt)(WORD logical_port, WORD type, void *user_data);
    void (*comled_callback)(WORD logical_port, WORD event);
    void (*paramset)(LPORT logical_port, const char *text);
    DWORD (*task)(USER_PTR logical_port);
    void (*clear)(PORT *p, WORD slot);
    void (*attribute_check)(PORT *p);
    const char *task_refused;         // the warning of a task started on a port without a record
    void (*online_step)(PORT *p);     // the link LED's news taken into the online state
    void (*message_process)(PORT *p); // the frames handed over
    void (*after_messages)(PORT *p);  // null, or run after each pass over the frames
    BYTE *events;                     // the reader's event counters
    WORD rx_error_event;              // the counter of bytes the port could not give
    const char *interrupt_name;       // names the byte handler in debug lines
    BOOL (*rx_byte)(PORT *p, BYTE b); // TRUE when the byte handed a frame to the task
};

// The port the byte handler goes by: its own copy, as the debug channel is chosen from the
// debug pages while the handler runs.
template <typename PORT> LPORT scoreboard_rx_port(const PORT *p) {
    return __atomic_load_n(&p->rx_logical_port, __ATOMIC_RELAXED);
}

// TRUE when the debug channel is the byte handler's port.
template <typename PORT> BOOL scoreboard_rx_debug_on(const PORT *p) {
    return __atomic_load_n(&debug_channel, __ATOMIC_RELAXED) == scoreboard_rx_port(p);
}

// TRUE when the debug channel is the record's port.
template <typename PORT> BOOL scoreboard_debug_on(const PORT *p) {
    return __atomic_load_n(&debug_channel, __ATOMIC_RELAXED) == p->logical_port;
}

// Clears what every record holds alike: no task, port, router, LED, lists or name, the online
// state idle (0 in both readers) and no automatic detection. The reader clears its own fields.
template <typename PORT> void scoreboard_record_clear(PORT *p, WORD slot, WORD null_user) {
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->model = 0;
    p->logical_port = 0xFFFF;
    p->port_idx = slot;
    p->router_index = NULL_MEMIDX;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->ctrl_oplist_handle = p->oplist_handle = p->iplist_handle = null_user;
    p->online_state = decltype(p->online_state)(0);
    __atomic_store_n(&p->automatic, FALSE, __ATOMIC_RELEASE);
    memset(p->router_name, 0, sizeof p->router_name);
}

// The byte handler's side of the ring started afresh once a set-up asked for it: no frame under
// way (receive state 0 in both readers) and the put side where the task last was handed frames.
template <typename PORT> void scoreboard_rx_restart(PORT *p) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = decltype(p->_rx_state)(0);
        p->_rx_count = 0;
        p->_rx_put1 = p->_rx_put_old = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    }
}

// Every input of the router labelled ".": a new layout's fields start from nothing.
template <typename PORT> void scoreboard_field_reset(PORT *p, WORD null_user) {
    if (p->iplist_handle == null_user)
        return;
    for (BOOL first = TRUE;; first = FALSE) {
        // Each input kept as the list gave it, in the hold that read it.
        ROUTER_KEPT input;
        {
            router_lock lock;
            input =
                router_input_kept(router_input_list_scan(p->iplist_handle, p->router_index, first));
        }
        if (input.index == NULL_MEMIDX)
            break;
        set_router_input_label_kept(input, ".", 1, ".", 1);
    }
}

// The record of a logical port; null when none is bound to it.
template <typename PORT>
PORT *scoreboard_port_of(const SCOREBOARD_SLOTS<PORT> &s, LPORT logical_port) {
    if (logical_port >= s.count)
        return nullptr;
    WORD slot = __atomic_load_n(&s.lookup[logical_port], __ATOMIC_ACQUIRE);
    return slot < s.count ? &s.ctrl[slot] : nullptr;
}

// Warns that what went wrong for the router; the set-up goes on or stops as its caller says.
template <typename PORT>
void scoreboard_refuse(const SCOREBOARD_SLOTS<PORT> &s, const char *what, MEMIDX router) {
    reader_refusal_report_here(s.tag, what, router);
}

// Gives back what a set-up took of the record; the port stays open.
template <typename PORT> void scoreboard_record_release(const SCOREBOARD_SLOTS<PORT> &s, PORT *p) {
    if (p->comled_handle != NULL_COMLED_HANDLE) {
        comled_callback_register(p->comled_handle, nullptr);
        comled_unregister(p->comled_handle);
    }
    // What the task left unhandled is not for the record's next router.
    __atomic_store_n(&p->_rx_get, __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE),
                     __ATOMIC_RELEASE);
    comm_paramset_unregister(p->logical_port);
    if (p->iplist_handle != s.null_user)
        router_input_list_unregister(p->iplist_handle, p->router_index);
    if (p->ctrl_oplist_handle != s.null_user)
        router_ctrl_output_list_unregister(p->ctrl_oplist_handle, p->router_index);
    if (p->oplist_handle != s.null_user)
        router_output_list_unregister(p->oplist_handle, p->router_index);
    __atomic_store_n(&s.lookup[p->logical_port], s.count, __ATOMIC_RELEASE);
    WORD slot = p->port_idx;
    s.clear(p, slot);
    if (*s.top < s.count)
        s.freelist[(*s.top)++] = slot;
}

// Sets up a record for the router on the logical port: the port installed, the record published
// to the byte handler, its lists, LED and task. FALSE when the router is refused.
template <typename PORT>
BOOL scoreboard_setup(const SCOREBOARD_SLOTS<PORT> &s, WORD model, LPORT logical_port,
                      DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                      DEVIDX device_index, BOOL first_device) {
    if (logical_port >= s.count) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!first_device || scoreboard_port_of(s, logical_port)) {
        report_error(ERR_WARNING, s.multiple);
        return FALSE;
    }
    lockw_logical_port(model, logical_port);
    if (*s.top == 0) {
        unlockw_logical_port(model, logical_port);
        scoreboard_refuse(s, "no port record free", router);
        return FALSE;
    }
    BOOL installed = model == s.serial_model
                         ? AsyncInstallWaiting(logical_port, PS_STD, s.line, s.interrupt, nullptr)
                         : AsyncInstallVirtualUDP(logical_port, address1, address2, ip_port1,
                                                  ip_port2, TRUE, FALSE, 22, s.interrupt);
    if (!installed) {
        unlockw_logical_port(model, logical_port);
        return FALSE;
    }
    WORD slot = s.freelist[--*s.top];
    PORT *p = &s.ctrl[slot];
    s.clear(p, slot);
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    p->model = model;
    p->logical_port = logical_port;
    __atomic_store_n(&p->rx_logical_port, logical_port, __ATOMIC_RELAXED);
    p->router_index = router;
    __atomic_store_n(&s.lookup[logical_port], slot, __ATOMIC_RELEASE);
    if (!get_router_name(p->router_name, sizeof p->router_name, router)) {
        // A set-up that fails holds nothing: the port and the record are free again.
        __atomic_store_n(&s.lookup[logical_port], s.count, __ATOMIC_RELEASE);
        AsyncUninstall(logical_port);
        scoreboard_record_release(s, p);
        unlockw_logical_port(model, logical_port);
        return FALSE;
    }
    s.attribute_check(p);
    p->comled_handle = comled_register4(model, logical_port, s.link_ms, 0, 0, router);
    comled_callback_register(p->comled_handle, s.comled_callback);
    p->iplist_handle = router_input_list_register(router);
    p->oplist_handle = router_output_list_register(router);
    p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (p->iplist_handle == s.null_user || p->oplist_handle == s.null_user ||
        p->ctrl_oplist_handle == s.null_user)
        scoreboard_refuse(s, "router list refused a user", router);
    comm_paramset_register(logical_port, s.paramset);
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK) {
        scoreboard_refuse(s, "no task free", router);
    } else {
        __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
        __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
        DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000;
        if (exec_task_create_ex(task, s.task, stack, 1, 0, 0, logical_port, logical_port) !=
            RET_OK) {
            exec_task_unassign(task);
            __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
        }
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(model, logical_port);
    return TRUE;
}

// Ends the task of the router's record on the logical port and releases the record and the port.
template <typename PORT>
BOOL scoreboard_remove(const SCOREBOARD_SLOTS<PORT> &s, WORD model, LPORT logical_port,
                       DEVIDX device_index) {
    if (logical_port >= s.count) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    lockw_logical_port(model, logical_port);
    PORT *p = scoreboard_port_of(s, logical_port);
    // A router refused on this port owns nothing here.
    if (!p || p->router_index != static_cast<MEMIDX>(device_index) || p->model != model) {
        unlockw_logical_port(model, logical_port);
        return TRUE;
    }
    serial_reader_task_stop(model, logical_port, &p->task_no, &p->run, &p->rx_rdy);
    // The byte handler is done with the record before it is cleared.
    __atomic_store_n(&s.lookup[logical_port], s.count, __ATOMIC_RELEASE);
    AsyncUninstall(logical_port);
    scoreboard_record_release(s, p);
    unlockw_logical_port(model, logical_port);
    return TRUE;
}

// Makes the records' locks and mailboxes once and frees every record.
template <typename PORT> BOOL scoreboard_init(const SCOREBOARD_SLOTS<PORT> &s) {
    if (!*s.made) {
        for (WORD i = 0; i < s.count; i++) {
            exec_mailbox_setup(&s.ctrl[i].rx_rdy);
            InitializeCriticalSection(&s.ctrl[i].cs_online_state, 0);
            exec_set_cs_debug_name(&s.ctrl[i].cs_online_state, s.file, __LINE__);
        }
        *s.made = TRUE;
    }
    *s.top = s.count;
    for (WORD i = 0; i < s.count; i++) {
        s.freelist[i] = static_cast<WORD>(s.count - 1 - i);
        s.clear(&s.ctrl[i], i);
        __atomic_store_n(&s.ctrl[i].feed_type, s.first_feed_type, __ATOMIC_RELEASE);
    }
    for (WORD i = 0; i < s.count; i++)
        __atomic_store_n(&s.lookup[i], s.count, __ATOMIC_RELEASE);
    return TRUE;
}

// The serial row's set-up: the port's line format is published as "_READVAR_COMM<n>_FORMAT".
template <typename PORT>
BOOL scoreboard_serial_setup(const SCOREBOARD_SLOTS<PORT> &s, LPORT logical_port, DWORD address1,
                             DWORD address2, WORD ip_port1, WORD ip_port2, DEVIDX device_index,
                             BOOL first_device) {
    if (logical_port >= s.serial_ports) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    reader_own_line(logical_port, reader_line_set);
    return scoreboard_setup(s, s.serial_model, logical_port, address1, address2, ip_port1, ip_port2,
                            device_index, first_device);
}

// The virtual row's set-up, on the virtual port named after the router.
template <typename PORT>
BOOL scoreboard_virtual_setup(const SCOREBOARD_SLOTS<PORT> &s, DWORD address1, DWORD address2,
                              WORD ip_port1, WORD ip_port2, DEVIDX device_index,
                              BOOL first_device) {
    char name[21] = "";
    if (!get_router_name(name, sizeof name, static_cast<MEMIDX>(device_index)))
        return FALSE;
    LPORT logical_port = AsyncAssignVirtual(name);
    if (logical_port >= s.count)
        return FALSE;
    return scoreboard_setup(s, s.virtual_model, logical_port, address1, address2, ip_port1,
                            ip_port2, device_index, first_device);
}

// The virtual row's removal; the virtual port is the one set-up gave this router.
template <typename PORT>
BOOL scoreboard_virtual_remove(const SCOREBOARD_SLOTS<PORT> &s, DEVIDX device_index) {
    for (LPORT port = s.serial_ports; port < s.count; port++) {
        const PORT *p = scoreboard_port_of(s, port);
        if (p && p->model == s.virtual_model &&
            p->router_index == static_cast<MEMIDX>(device_index))
            return scoreboard_remove(s, s.virtual_model, port, device_index);
    }
    return TRUE;
}

// The record's task: once the unit is active and the configuration loaded (or the record is being
// removed), it waits for frames or the poll time, works through what was handed over and reads the
// record's variables again every few seconds, until it is told to end.
template <typename PORT> DWORD scoreboard_task(const SCOREBOARD_SLOTS<PORT> &s, USER_PTR arg) {
    constexpr int32_t CHECK_MS = 5000;
    constexpr DWORD POLL_MS = 100;
    PORT *p = arg >= 0 && arg < s.count ? scoreboard_port_of(s, static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, s.task_refused);
        return 0;
    }
    auto running = [p] { return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE); };
    BOOL started = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (started && running() && WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            started = running();
    int32_t check_timer = 0;
    while (running()) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &p->rx_rdy, POLL_MS, &waited);
        if (!running())
            break;
        if (waited < 0)
            waited = 0;
        s.online_step(p);
        s.message_process(p);
        if (s.after_messages)
            s.after_messages(p);
        check_timer += waited;
        if (check_timer > CHECK_MS) {
            s.attribute_check(p);
            s.paramset(p->logical_port, nullptr);
            check_timer = 0;
        }
        if (exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    // The remover waits for this; nothing of the record is touched afterwards.
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
    return 0;
}

// The port's interrupt handler: each received byte goes through the reader's frame receiver, and
// the task is woken when a frame is handed over.
template <typename PORT>
void scoreboard_interrupt(const SCOREBOARD_SLOTS<PORT> &s, WORD logical_port, WORD type) {
    serial_rx_interrupt(
        logical_port, type, [&s](LPORT port) { return scoreboard_port_of(s, port); }, s.rx_byte,
        [&s](WORD port) {
            dbg_printf("\n%s: interrupt on unused port %d ", s.interrupt_name, port);
        },
        [&s](WORD) { __atomic_fetch_add(&s.events[s.rx_error_event], 1, __ATOMIC_RELAXED); });
}

// A variable named after the router ("<head><router_name>"): the whole name first, then the
// name cut to 25 characters as older configurations wrote it. TRUE with the value (size bytes at
// most) when either exists.
inline BOOL scoreboard_router_variable(const char *head, const char *router_name, char *value,
                                       WORD size) {
    constexpr size_t CUT_NAME = 25;
    char name[48];
    MySnprintf(name, sizeof name, "%s%s", head, router_name);
    if (get_variable(0, VARTYPE_PUBLIC, name, value, size) & 0xFFFF)
        return TRUE;
    if (strlen(name) <= CUT_NAME)
        return FALSE;
    name[CUT_NAME] = 0;
    return (get_variable(0, VARTYPE_PUBLIC, name, value, size) & 0xFFFF) != 0;
}

// The automatic layout detection of the router's reader: "Auto_<router>" set to "off" or "on"
// (any case) decides it; without it, or with another value, automatic stands.
inline BOOL scoreboard_auto_mode(const char *router_name, BOOL automatic) {
    char value[512] = "";
    if (scoreboard_router_variable("Auto_", router_name, value, sizeof value)) {
        if (strcasecmp(value, "off") == 0)
            return FALSE;
        if (strcasecmp(value, "on") == 0)
            return TRUE;
    }
    return automatic;
}

// The readers define no options; the text is read so that a change of it is taken.
template <typename PORT>
void scoreboard_paramset(const SCOREBOARD_SLOTS<PORT> &s, LPORT logical_port, const char *text) {
    if (!scoreboard_port_of(s, logical_port))
        return;
    if (!text || !text[0])
        comm_paramset_request(logical_port);
}

// The link LED's news taken into a record's online state, under the state's lock: a first
// message (event 0) puts an idle record online and marks a known one as gone online again, a
// time-out (event 3) marks a known one as gone offline. Both readers number their online states
// alike: idle, went offline, went online, online.
template <typename PORT> void scoreboard_link_event(PORT *p, WORD event) {
    using STATE = decltype(p->online_state);
    constexpr STATE idle = STATE(0), went_offline = STATE(1), went_online = STATE(2),
                    online = STATE(3);
    EnterCriticalSection(&p->cs_online_state);
    if (event == 0)
        p->online_state = p->online_state == idle ? online : went_online;
    else if (event == 3 && p->online_state != idle)
        p->online_state = went_offline;
    LeaveCriticalSection(&p->cs_online_state);
}

// The task's step of the online state: a record marked as gone online again counts as online.
template <typename PORT> void scoreboard_online_step(PORT *p) {
    using STATE = decltype(p->online_state);
    EnterCriticalSection(&p->cs_online_state);
    if (p->online_state == STATE(2))
        p->online_state = STATE(3);
    LeaveCriticalSection(&p->cs_online_state);
}

// The handlers of one of a reader's rows that differ between its serial and virtual rows.
struct SCOREBOARD_ROW {
    COMM_INIT_HDLR init;
    COMM_SETUP_HDLR setup;
    COMM_REMOVE_HDLR remove;
};

// Registers the reader's serial row and its virtual UDP row, alike but for serial and virtual.
template <typename PORT>
BOOL scoreboard_register(const SCOREBOARD_SLOTS<PORT> &s, const SCOREBOARD_ROW &serial,
                         const SCOREBOARD_ROW &virtual_row, COMM_INIT_FNC init_fnc) {
    COMM_HANDLERS h = reader_handlers(serial.init, serial.setup, serial.remove, init_fnc);
    COMM_HANDLERS e = h;
    e.init = virtual_row.init;
    e.setup = virtual_row.setup;
    e.remove = virtual_row.remove;
    return comm_model_driver_register(s.serial_model, h) &&
           comm_model_driver_register(s.virtual_model, e);
}

// The steps the serial drivers of the maker's display units share on a port record: the port
// a display stands on, its device list (leaving it, turning it round) and the end of a removed
// display's queued work. Each driver keeps its own record type and its locks; a record holds
// sdv_queue_user, device_list, changed_koq, new_koq and koq_direct_text with their locks.
#pragma once

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/clock.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "tally/tally.h"
#include "writers/devlist.h"
#include "writers/directtext.h"
#include "writers/serwalk.h"

namespace serport {

// The info words a display unit's driver keeps on each of its devices.
constexpr WORD INFO_VALID = 0; // the driver's mark while the device stands on a port
constexpr WORD INFO_QLOC = 1;  // its element on the port's device list
constexpr WORD INFO_LPORT = 2; // the port

// The logical port of the device's physical port on the driver's row; none when it maps to
// none of the driver's count ports.
inline LPORT device_lport(SDVIDX statdev_index, WORD model, LPORT count, LPORT none) {
    PPORT pport;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return none;
        pport = sd->physical_port;
    }
    LPORT lport = _get_logical_port(model, pport, FALSE);
    return lport < count ? lport : none;
}

// The device still stands on this port's device list (a device taken from a queue may have
// been removed since).
inline bool device_on_port(SDVIDX statdev_index, LPORT lport, WORD valid_mark) {
    if (!sdvalloc_device_in_use(statdev_index))
        return false;
    WORD valid = 0, at = 0xFFFF;
    statdev_info_get(statdev_index, INFO_VALID, &valid);
    statdev_info_get(statdev_index, INFO_LPORT, &at);
    return valid == valid_mark && at == lport;
}

// Takes the driver's mark off a device that carries it: its element on the port's device list
// and its port into *qloc and *lport; false, nothing changed, when the device carries no
// valid_mark.
inline bool device_mark_take(SDVIDX statdev_index, WORD valid_mark, WORD *qloc, WORD *lport) {
    WORD valid = 0;
    statdev_info_get(statdev_index, INFO_VALID, &valid);
    if (valid != valid_mark)
        return false;
    statdev_info_get(statdev_index, INFO_QLOC, qloc);
    statdev_info_get(statdev_index, INFO_LPORT, lport);
    statdev_info_set(statdev_index, INFO_VALID, 0);
    return true;
}

// A serial event of a port whose units never answer, other than a transmit: a received byte is
// read and dropped, modem and error events are read off.
inline void line_event_read(LPORT lport, WORD type) {
    switch (type) {
    case ASYNC_INT_RX: {
        BYTE byte;
        AsyncReceiveChar(lport, &byte);
        break;
    }
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(lport, PSR_FLOW);
        break;
    default:
        AsyncGetPortStatus(lport, PSR_ERROR);
        break;
    }
}

template <typename PORT> BOOL users_taken(const PORT *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

// Takes the device off the port's device list, at its element qloc when it stands there still,
// else wherever it stands. The caller holds what guards the list.
template <typename PORT> void device_unqueue(PORT *p, MEMIDX qloc, SDVIDX statdev_index) {
    if (!users_taken(p))
        return;
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    SDVIDX held = NULL_SDVIDX;
    queueSDV_forward(user, &held, qloc);
    if (held == statdev_index)
        unqueueSDV(user, nullptr, qloc, &p->device_list);
    else
        serwalk_queue_purge(user, &p->device_list, statdev_index);
}

// The port's ring in its driver's removal pool.
template <typename PORT> SERWALK_REMOVE_RING removed_ring(PORT *p) {
    return {p->removed_koq, &p->removed_get, &p->removed_count};
}

// Takes the port's oldest queued removal off the driver's pool, under the port's read lock on
// the driver's row and then the pool's lock; false when none waits. The port lock names the
// caller's file and line (serport_removal_take).
template <typename PORT>
bool _removal_take(PORT *p, WORD model, LPORT lport, CRITICAL_SECTION *pool_lock,
                   SERWALK_REMOVE_POOL *pool, char (&address)[SERWALK_REMOVE_SIZE],
                   const char *file, int line) {
    bool got;
    _lock_logical_port_checked(model, lport, file, line);
    {
        CsHold hold(pool_lock);
        got = serwalk_remove_take(pool, removed_ring(p), address);
    }
    _unlock_logical_port_checked(model, lport, file, line);
    return got;
}

// Moves the head of the device list to its tail; the head device, NULL_SDVIDX when empty. The
// caller holds what guards the list.
template <typename PORT> SDVIDX device_list_rotate(PORT *p) {
    if (!users_taken(p))
        return NULL_SDVIDX;
    return devlist_rotate(p->sdv_queue_user[SDVQ_USER_DEVL], p->device_list);
}

// A direct text holds the port.
template <typename PORT> bool direct_text_active(PORT *p) {
    CsHold hold(&p->cs_direct_text);
    return p->koq_direct_text.start || !direct_text_idle(p->koq_direct_text);
}

// A removed device waits in none of the port's queues any more (its evaluation list too, where
// the port has one), and a direct text it owned ends with it: the port's other units would
// otherwise stay silent for good. Under the port's direct text, then each queue's lock.
template <typename PORT> void removed_purge(PORT *p, SDVIDX statdev_index) {
    if (!users_taken(p))
        return;
    CsHold direct(&p->cs_direct_text);
    {
        CsHold changed(&p->cs_changed_koq);
        serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq, statdev_index);
    }
    {
        CsHold fresh(&p->cs_new_koq);
        serwalk_queue_purge(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq, statdev_index);
    }
    if constexpr (requires { p->evaluation_list; }) {
        CsHold evaluate(&p->cs_evaluate);
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        queueSDV_lockw(user);
        serwalk_queue_purge(user, &p->evaluation_list, statdev_index);
        queueSDV_unlockw(user);
    }
    if (p->koq_direct_text.device == statdev_index)
        direct_text_end(p->koq_direct_text);
}

// Changed units wait on the port's changed list (under its lock).
template <typename PORT> bool changed_waiting(PORT *p) {
    return queueSDV_waiting(&p->cs_changed_koq, p->changed_koq);
}

// Queues the device on the port's changed list, under its direct text and then that list's
// lock, where then() runs too; false when the port has no queues.
template <typename PORT, typename THEN>
bool change_queue(PORT *p, SDVIDX statdev_index, THEN then) {
    CsHold direct(&p->cs_direct_text);
    CsHold changed(&p->cs_changed_koq);
    if (!users_taken(p))
        return false;
    serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], statdev_index, &p->changed_koq);
    then();
    return true;
}

// Queues a new device on the port's new list under that list's lock; false when the port has no
// queues.
template <typename PORT> bool new_queue(PORT *p, SDVIDX statdev_index) {
    CsHold hold(&p->cs_new_koq);
    if (!users_taken(p))
        return false;
    serwalk_queue_append(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], statdev_index, &p->new_koq);
    return true;
}

// Takes the head of the port's new list under that list's lock; false when the list is empty or
// the port has no queues.
template <typename PORT> bool new_take(PORT *p, SDVIDX *statdev_index) {
    CsHold hold(&p->cs_new_koq);
    return users_taken(p) &&
           serwalk_queue_take(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq, statdev_index);
}

// Queues the device on the port's evaluation list under that list's lock and its queue user's,
// then() running under the list's lock; false when the port has no queues.
template <typename PORT, typename THEN>
bool evaluation_queue(PORT *p, SDVIDX statdev_index, THEN then) {
    CsHold hold(&p->cs_evaluate);
    if (!users_taken(p))
        return false;
    WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    queueSDV_lockw(user);
    serwalk_queue_append(user, statdev_index, &p->evaluation_list);
    queueSDV_unlockw(user);
    then();
    return true;
}

// Empties the port's changed and new lists and its evaluation list, where it has one (under
// that list's queue user). The caller holds the lists' locks and has checked users_taken.
template <typename PORT> void queues_empty(PORT *p) {
    serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_CHGD_KOQ], &p->changed_koq);
    serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_NEW_KOQ], &p->new_koq);
    if constexpr (requires { p->evaluation_list; }) {
        WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        queueSDV_lockw(user);
        serwalk_queue_empty(user, &p->evaluation_list);
        queueSDV_unlockw(user);
    }
}

// Works off the port's evaluation list, then (when the tally engine's queue logic is off) its
// whole device list: evaluate(dev) runs for each device taken from the list that still stands
// on the port, then for every device of the list, outside the port's lock while taking, under
// its read lock while walking. A list that runs into itself is reported FATAL as loops. The
// locks and the report name the caller's file and line (serport_evaluation_run).
template <typename PORT, typename EVALUATE>
void _evaluation_run(PORT *p, LPORT lport, WORD model, WORD valid_mark, const char *loops,
                     EVALUATE evaluate, const char *file, int line) {
    for (;;) {
        SDVIDX dev = NULL_SDVIDX;
        BOOL got = FALSE;
        _lock_logical_port_checked(model, lport, file, line);
        {
            CsHold hold(&p->cs_evaluate);
            if (users_taken(p)) {
                WORD user = p->sdv_queue_user[SDVQ_USER_EVAL_KOQ];
                queueSDV_lockw(user);
                got = serwalk_queue_take(user, &p->evaluation_list, &dev);
                queueSDV_unlockw(user);
            }
        }
        _unlock_logical_port_checked(model, lport, file, line);
        if (!got)
            break;
        if (device_on_port(dev, lport, valid_mark))
            evaluate(dev);
    }
    if (tally_queue_logic_enable)
        return;
    _lock_logical_port_checked(model, lport, file, line);
    if (users_taken(p)) {
        WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
        for (MEMIDX at = p->device_list.start; at != 0xFFFF;) {
            SDVIDX dev = NULL_SDVIDX;
            MEMIDX next = queueSDV_forward(user, &dev, at);
            if (next == at) {
                _report_error(ERR_FATAL, loops, file, line, FALSE, FALSE);
                break;
            }
            evaluate(dev);
            at = next;
        }
    }
    _unlock_logical_port_checked(model, lport, file, line);
}

// Sends the port's every clock once, as at the end of a start-up: clock_refresh's messages of
// at most SIZE characters, each to send(text, length) (length 0 for one that did not fit), until
// none is left or a pass neither wrote nor moved on; 1024 passes at most.
template <WORD SIZE, typename SEND> void clocks_send_all(LPORT lport, RTIME *time, SEND send) {
    WORD n = get_clock_assignment_count(lport);
    for (int guard = 0; n != 0 && guard < 1024; guard++) {
        char clock[SIZE];
        WORD before = n;
        WORD length = clock_refresh(lport, clock, sizeof clock, &n, time);
        send(clock, length < sizeof clock ? length : 0);
        if (length == 0 && n == before)
            break;
    }
}

// The loop of a port's transmit task: each post of the record's tx_task_rdy, or two seconds
// without one, runs step under the record's cs_tx, until the task tx_task_no is told to end
// (its exit line names the caller's file and line).
template <typename PORT, typename STEP>
DWORD _tx_task_run(PORT *p, STEP step, const char *file, int line) {
    const TASKHDL me = p->tx_task_no;
    for (;;) {
        if (_exec_task_return(me, file, line))
            return 0;
        if (exec_mailbox_pend(nullptr, &p->tx_task_rdy, 2000) != RET_OK)
            continue;
        CsHold hold(&p->cs_tx);
        step();
    }
}

} // namespace serport

#define serport_tx_task_run(...) serport::_tx_task_run(__VA_ARGS__, __FILE__, __LINE__)
#define serport_evaluation_run(...) serport::_evaluation_run(__VA_ARGS__, __FILE__, __LINE__)
#define serport_removal_take(...) serport::_removal_take(__VA_ARGS__, __FILE__, __LINE__)

// The For-A port task: one per port, it waits out the start-up delay, follows the unit's active
// or standby state, opens and reopens the port's connections, sends the probe and every device
// on a reset, then changed and new devices as they come and a slow background refresh, and
// removes the port once it has no device and no socket left.
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "tally/sdvtally.h"
#include "writers/devlist.h"
#include "writers/displays/fora_output_port.h"
#include "writers/koqnet_param.h"
#include "writers/porttask.h"
#include "writers/serwalk.h"
#include "writers/xoverhold.h"

namespace {

constexpr int32_t OFFLINE_TIME = 15000;

// What the task keeps for itself between passes.
struct TaskState {
    WORD slot;
    TASKHDL self;
    BOOL active = TRUE;
    int32_t wait = 250;
    int32_t elapsed = 0;
    int32_t refresh_gtick = 0;
    DWORD refresh_counter = 0;
    WORD keepalive_cursor = 0;
};

WORD socket_count(const KOQFOURAE_CTRL &p) {
    WORD n = 0;
    for (const KOQFOURAE_SOCKET &s : p.sockets)
        n += s.inuse ? 1 : 0;
    return n;
}

BOOL ip_valid(DWORD ip) {
    return ip != 0 && ip != 0xFFFFFFFF;
}

void port_setup(WORD slot) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    koqfourae_port_lockw(slot);
    for (KOQFOURAE_SOCKET &s : p.sockets)
        if (s.inuse)
            koqfourae_install(slot, &s);
    if (p.watchdog_handle == 0xFFFF)
        p.watchdog_handle = xover_watchdog_register("KOQFOURAE");
    koqfourae_port_unlockw(slot);
}

// Under the port lock: the slot goes back to the free list with its name, socket table and
// queue users, so that the name and the slot are free for any port again.
void port_remove(WORD slot) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    for (int q = 0; q < 3; q++) {
        QUEUE_START *queue = q == 0 ? &p.changed_koq : q == 1 ? &p.new_koq : &p.evaluate_koq;
        WORD user = KOQFOURAE_QUEUE_USER;
        queueSDV_lockw(user);
        while (queue->start != 0xFFFF && unqueueSDV(user, nullptr, queue->start, queue)) {
        }
        queueSDV_unlockw(user);
    }
    for (KOQFOURAE_SOCKET &s : p.sockets) {
        if (!s.inuse)
            continue;
        s.usage = 0;
        koqfourae_uninstall(slot, &s);
        s = {};
    }
    if (p.watchdog_handle != 0xFFFF)
        xover_watchdog_unregister(p.watchdog_handle);
    p.watchdog_handle = 0xFFFF;
    SDVQ_USER_REMOVE(p.sdv_queue_user);
    p.changed_koq = p.new_koq = p.evaluate_koq = p.device_list = {0xFFFF, 0xFFFF};
    p.inuse = FALSE;
    p.name[0] = 0;
}

void pause(WORD ms) {
    Sleep(ms);
}

// Waits for a task message or a post on rdy, at most the wait time: the message's type, 22
// for the mailbox, 3 on time-out.
WORD task_pend(TaskState &t, SDVIDX *device) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    WORD type = 0;
    DWORD body = 0;
    HANDLE events[2] = {p.rdy.handle, 0};
    RET_CODE rc = exec_message_pend2(t.self, &type, &body, sizeof body, t.wait, nullptr, 1, events);
    if (rc == EXEC_RET_MAILBOX_FULL) {
        *device = body;
        return type;
    }
    if (rc == EXEC_RET_EVENT_0)
        return 22;
    return 3;
}

void state_inactive(TaskState &t, BOOL now_active) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    if (!now_active) {
        koqfourae_port_lockw(t.slot);
        for (KOQFOURAE_SOCKET &s : p.sockets) {
            if (!s.inuse || s.usage <= 0)
                continue;
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            s.comled_handle = NULL_COMLED_HANDLE;
            if (s.socket != KOQFOURAE_NO_HANDLE) {
                koqfourae_uninstall(t.slot, &s);
                pause(500);
            }
        }
        t.active = FALSE;
        koqfourae_port_unlockw(t.slot);
        pause(250);
        return;
    }
    BOOL all = TRUE;
    koqfourae_port_lockw(t.slot);
    for (KOQFOURAE_SOCKET &s : p.sockets) {
        if (!s.inuse)
            continue;
        if (s.socket != KOQFOURAE_NO_HANDLE) {
            koqfourae_uninstall(t.slot, &s);
            pause(500);
        }
        if (!koqfourae_install(t.slot, &s)) {
            all = FALSE;
            continue;
        }
        if (s.comled_handle == NULL_COMLED_HANDLE)
            s.comled_handle =
                _comled_register4(RM_KOQ_FOURAE, 0, p.comled_timeout ? p.comled_timeout : 3000,
                                  s.ip_address, 0, s.device_index, __FILE__, __LINE__);
    }
    t.active = TRUE;
    // Changes were only queued while standby: every device is evaluated again before the reset's
    // full send, which then holds each one that reads a router still silent.
    EnterCriticalSection(&p.cs_evaluate);
    porttask_devlist_walk(KOQFOURAE_QUEUE_USER, p.device_list, [&](SDVIDX device) {
        koqfourae_queue_once(&p.evaluate_koq, device);
        return true;
    });
    LeaveCriticalSection(&p.cs_evaluate);
    koqfourae_port_unlockw(t.slot);
    if (all)
        p.task_state = TASK_RESET;
}

void state_restart(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    p.comled_timeout = koqfourae_background_refresh + 2000;
    BOOL ok = TRUE;
    koqfourae_port_lockw(t.slot);
    for (KOQFOURAE_SOCKET &s : p.sockets) {
        if (!s.inuse || !s.change)
            continue;
        if (s.socket != KOQFOURAE_NO_HANDLE) {
            koqfourae_close(t.slot, &s);
            pause(500);
        }
        if (s.usage > 0) {
            if (koqfourae_install(t.slot, &s))
                s.change = FALSE;
            else
                ok = FALSE;
        } else {
            // A peer no device uses any more leaves the table, so an emptied port can go.
            if (koqfourae_debug(0))
                dbg_printf("\nKOQFOURAE(%d,%d): unused socket removed ", t.slot,
                           static_cast<int>(&s - p.sockets));
            koqfourae_uninstall(t.slot, &s);
            s = {};
        }
    }
    koqfourae_port_unlockw(t.slot);
    if (!ok) {
        pause(1000);
        return;
    }
    p.task_state = TASK_RESET;
}

// Empties a queue without sending: a full send supersedes whatever it held.
void queue_clear(QUEUE_START *queue, CRITICAL_SECTION *cs) {
    WORD user = KOQFOURAE_QUEUE_USER;
    EnterCriticalSection(cs);
    queueSDV_lockw(user);
    while (queue->start != 0xFFFF && unqueueSDV(user, nullptr, queue->start, queue)) {
    }
    queueSDV_unlockw(user);
    LeaveCriticalSection(cs);
}

// Evaluation requests sent to the task while it still sent normally wait in its message
// queue: they join the evaluation list, so that the reset's full send carries their texts.
void messages_to_evaluation_list(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    for (;;) {
        WORD type = 0;
        DWORD body = 0;
        if (exec_message_pend2(t.self, &type, &body, sizeof body, -1, nullptr, 0, nullptr) !=
            EXEC_RET_MAILBOX_FULL)
            return;
        if (type != EXECMSG_DEVICE_UPDATE)
            continue;
        EnterCriticalSection(&p.cs_evaluate);
        koqfourae_queue_once(&p.evaluate_koq, static_cast<SDVIDX>(body));
        LeaveCriticalSection(&p.cs_evaluate);
    }
}

void state_reset(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    p.comled_timeout = 10000;
    if (koqfourae_debug(0))
        dbg_printf("\nkoqfourae reset TCPIP port %d !", t.slot);
    if (p.device_list.start == 0xFFFF) {
        pause(1000);
        return;
    }
    koqfourae_port_lockw(t.slot);
    for (KOQFOURAE_SOCKET &s : p.sockets) {
        if (!s.inuse)
            continue;
        if (s.change) {
            p.task_state = TASK_RESTART;
            break;
        }
        if (s.usage > 0 && s.socket == KOQFOURAE_NO_HANDLE && ip_valid(s.ip_address)) {
            p.task_state = TASK_RESTART;
            s.change = TRUE;
        }
        s.offline = FALSE;
    }
    if (p.task_state != TASK_RESET) {
        koqfourae_port_unlockw(t.slot);
        pause(100);
        return;
    }
    for (KOQFOURAE_SOCKET &s : p.sockets)
        if (s.inuse && s.socket != KOQFOURAE_NO_HANDLE && !debug_flag[47])
            TCPIPReset(s.socket);
    koqfourae_port_unlockw(t.slot);

    BYTE probe[KOQFOURAE_PACKET_SIZE];
    koqfourae_probe_form(probe);
    for (WORD timeout : {WORD(500), WORD(1000)}) {
        koqfourae_port_lockw(t.slot);
        if (koqfourae_buffer_write(t.slot, probe, sizeof probe) || debug_flag[47])
            koqfourae_send(t.slot, NULL_SDVIDX, timeout, FALSE);
        koqfourae_port_unlockw(t.slot);
    }

    // What was asked while the port could not send is evaluated now, before every device is
    // sent; the queues of single sends are superseded by the full send.
    messages_to_evaluation_list(t);
    koqfourae_evaluation_list_run(t.slot);
    queue_clear(&p.changed_koq, &p.cs_changed_koq);
    queue_clear(&p.new_koq, &p.cs_new_koq);

    BOOL any = FALSE;
    koqfourae_port_lockw(t.slot);
    WORD user = KOQFOURAE_QUEUE_USER;
    porttask_devlist_walk(user, p.device_list, [&](SDVIDX device) {
        koqfourae_message_output(t.slot, device);
        any = TRUE;
        return true;
    });
    koqfourae_port_unlockw(t.slot);
    if (!any) {
        pause(100);
        return;
    }
    std_printf("\nkoqfourae init done ");
    t.elapsed = 0;
    exec_elapsed_time(&t.refresh_gtick);
    t.wait = 250;
    p.task_state = TASK_NORMAL;
}

// The offline timer: a failed peer is closed at one expiry and reopened at the next. FALSE
// when no socket of the port is online at an expiry (the port is reset).
BOOL offline_check(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    BOOL keep = TRUE;
    koqfourae_port_lockw(t.slot);
    if (p.offline > 0) {
        p.offline -= exec_elapsed_time(&p.offline_gtick);
        if (p.offline <= 0) {
            p.offline = 0;
            BOOL online = FALSE;
            for (KOQFOURAE_SOCKET &s : p.sockets) {
                if (!s.inuse)
                    continue;
                if (!s.offline) {
                    online = TRUE;
                } else if (s.socket != KOQFOURAE_NO_HANDLE) {
                    koqfourae_close(t.slot, &s);
                    p.offline = OFFLINE_TIME;
                    exec_elapsed_time(&p.offline_gtick);
                } else if (s.usage > 0) {
                    if (koqfourae_install(t.slot, &s)) {
                        s.offline = FALSE;
                    } else {
                        p.offline = OFFLINE_TIME;
                        exec_elapsed_time(&p.offline_gtick);
                    }
                }
            }
            if (!online) {
                p.task_state = TASK_RESET;
                keep = FALSE;
            }
        }
    }
    koqfourae_port_unlockw(t.slot);
    return keep;
}

// The first device of the list goes out and moves to the end of the list.
void refresh_device(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    SDVIDX device = devlist_rotate_locked(KOQFOURAE_QUEUE_USER, p.device_list);
    if (device != NULL_SDVIDX)
        koqfourae_message_output(t.slot, device);
}

// The next socket of the port in turn gets a keep-alive for the device sent last.
void refresh_keepalive(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    for (WORD tries = 0; tries < KOQFOURAE_MAX_SOCKET; tries++) {
        t.keepalive_cursor = static_cast<WORD>((t.keepalive_cursor + 1) % KOQFOURAE_MAX_SOCKET);
        if (!p.sockets[t.keepalive_cursor].inuse)
            continue;
        SDVIDX last = p.last_sent;
        WORD id = last != NULL_SDVIDX ? statdev_get_id(last) : 0;
        BYTE packet[KOQFOURAE_PACKET_SIZE];
        WORD length = koqfourae_keepalive_form(id, packet);
        if (koqfourae_buffer_write(t.slot, packet, length) || debug_flag[47])
            koqfourae_send4(t.slot, t.keepalive_cursor, 100);
        return;
    }
}

// One pass in TASK_NORMAL; FALSE once the port is removed and the task must end.
BOOL state_normal(TaskState &t) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    p.comled_timeout = 3 * koqfourae_background_refresh * socket_count(p);
    exec_task_return(t.self);

    koqfourae_port_lockw(t.slot);
    for (KOQFOURAE_SOCKET &s : p.sockets) {
        if (s.inuse && s.change && p.task_state == TASK_NORMAL) {
            p.task_state = TASK_RESTART;
            s.change = FALSE;
        }
    }
    koqfourae_port_unlockw(t.slot);
    if (p.task_state == TASK_RESTART)
        return TRUE;

    if (!offline_check(t))
        return TRUE;

    SDVIDX device = NULL_SDVIDX;
    if (task_pend(t, &device) == EXECMSG_DEVICE_UPDATE)
        koqfourae_single_evaluate(t.slot, device);
    // A request that came between the reset's evaluations and TASK_NORMAL waits in the list.
    koqfourae_evaluation_list_run(t.slot);

    EnterCriticalSection(&p.cs_changed_koq);
    if (p.holdoff > 0)
        p.holdoff = static_cast<int16_t>(p.holdoff > t.wait ? p.holdoff - t.wait : 0);
    LeaveCriticalSection(&p.cs_changed_koq);

    koqfourae_evaluate(t.slot);

    BOOL sent = FALSE;
    koqfourae_port_lockw(t.slot);
    EnterCriticalSection(&p.cs_changed_koq);
    t.elapsed += exec_elapsed_time(&t.refresh_gtick);
    if (t.elapsed < koqfourae_background_refresh) {
        WORD user = KOQFOURAE_QUEUE_USER;
        for (;;) {
            SDVIDX changed = NULL_SDVIDX;
            queueSDV_lockw(user);
            BOOL taken = p.changed_koq.start != 0xFFFF &&
                         unqueueSDV(user, &changed, p.changed_koq.start, &p.changed_koq);
            queueSDV_unlockw(user);
            if (!taken)
                break;
            if (koqfourae_debug(4))
                dbg_printf("\nfound changed KOQFOURAE (index=%d) ", changed);
            koqfourae_message_output(t.slot, changed);
            sent = TRUE;
        }
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    koqfourae_port_unlockw(t.slot);
    SDRwait_release();
    if (sent)
        return TRUE;

    // A new device goes out evaluated. Its first evaluation reports a change whatever its
    // text (its command variable is new), and run after the send it would send the same
    // packet again; run while the device still waits here, its change post is not needed.
    // So only the device evaluated here is taken: one posted after the look (the queue was
    // empty then) or standing first since (the one looked at was removed) waits for the next
    // pass, which evaluates it first.
    SDVIDX fresh = NULL_SDVIDX;
    WORD nuser = KOQFOURAE_QUEUE_USER;
    EnterCriticalSection(&p.cs_new_koq);
    queueSDV_lockw(nuser);
    if (p.new_koq.start != 0xFFFF)
        queueSDV_forward(nuser, &fresh, p.new_koq.start);
    queueSDV_unlockw(nuser);
    LeaveCriticalSection(&p.cs_new_koq);
    if (fresh != NULL_SDVIDX && koqfourae_get_pport(fresh) == t.slot)
        koqfourae_single_evaluate(t.slot, fresh);

    koqfourae_port_lockw(t.slot);
    EnterCriticalSection(&p.cs_new_koq);
    SDVIDX first = NULL_SDVIDX;
    queueSDV_lockw(nuser);
    if (p.new_koq.start != 0xFFFF)
        queueSDV_forward(nuser, &first, p.new_koq.start);
    BOOL unevaluated = first != NULL_SDVIDX && first != fresh;
    BOOL taken = first != NULL_SDVIDX && !unevaluated &&
                 unqueueSDV(nuser, &first, p.new_koq.start, &p.new_koq);
    queueSDV_unlockw(nuser);
    if (taken) {
        if (koqfourae_debug(1))
            dbg_printf("\nfound new KOQFOURAE ");
        koqfourae_message_output(t.slot, first);
    }
    LeaveCriticalSection(&p.cs_new_koq);
    koqfourae_port_unlockw(t.slot);
    if (taken || unevaluated) {
        t.wait = 20;
        return TRUE;
    }

    t.wait = 250;
    koqfourae_port_lockw(t.slot);
    if (p.holdoff == 0 && t.elapsed >= koqfourae_background_refresh) {
        t.elapsed = 0;
        exec_elapsed_time(&t.refresh_gtick);
        if (koq3590e_null_refresh)
            t.refresh_counter = 1;
        DWORD counter = t.refresh_counter++;
        if (counter % 2 == 0)
            refresh_device(t);
        else
            refresh_keepalive(t);
    }
    koqfourae_port_unlockw(t.slot);

    if (queueSDV_waiting(&p.cs_changed_koq, p.changed_koq)) {
        MAILBOX_DATA d = {};
        exec_mailbox_post(&d, &p.rdy);
    }

    // An empty port goes away: its name and slot are free for any port again.
    statdev_port_prelock(TRUE);
    koqfourae_lockw();
    koqfourae_port_lockw(t.slot);
    BOOL gone = p.device_list.start == 0xFFFF && socket_count(p) == 0;
    if (gone) {
        port_remove(t.slot);
        p.task_no = NULL_TASK;
        p.task_state = TASK_RESET;
        koqfourae_port_unlockw(t.slot);
        // The slot goes back last, once nothing of the old port is left in it.
        koqfourae_slot_free(t.slot);
    } else {
        koqfourae_port_unlockw(t.slot);
    }
    koqfourae_unlockw();
    statdev_port_prelock(FALSE);
    return !gone;
}

DWORD koqfourae_task(USER_PTR user_ptr) {
    TaskState t;
    t.slot = static_cast<WORD>(user_ptr);
    KOQFOURAE_CTRL &p = koqfourae_ctrl[t.slot];
    t.self = p.task_no;
    // The configuration, not the unit's activation: a standby opens its connections and counts
    // its start-up down as well, so that a takeover costs no start-up; its state holds the sends.
    cfg_setup_wait_ex(1);
    comm_wait(-1);
    port_setup(t.slot);
    p.task_state = TASK_RESET;
    if (!porttask_startup_run(
            p, &KOQFOURAE_CTRL::startup_time, &p.startup, 1000, 10000,
            [&t] { return exec_task_return(t.self); }, [] {}))
        return 0;
    std_printf("\nkoqfourae startup done ! ");
    for (;;) {
        BOOL now_active = writer_port_active();
        if (now_active != t.active)
            p.task_state = TASK_INACTIVE;
        switch (p.task_state) {
        case TASK_INACTIVE:
            state_inactive(t, now_active);
            break;
        case TASK_RESTART:
            state_restart(t);
            if (p.task_state == TASK_RESET)
                state_reset(t);
            break;
        case TASK_RESET:
            state_reset(t);
            break;
        case TASK_NORMAL:
        default:
            if (!state_normal(t)) {
                exec_message_queue_clear(t.self);
                exec_task_terminate(t.self);
            }
            break;
        }
    }
}

} // namespace

BOOL koqfourae_task_start(WORD slot) {
    KOQFOURAE_CTRL &p = koqfourae_ctrl[slot];
    if (koqfourae_debug(1))
        dbg_printf("(new task)");
    p.watchdog_handle = 0xFFFF;
    // Both mailboxes start empty: a post left from an earlier port must not wake this one.
    serwalk_mailbox_drain(&p.rdy);
    serwalk_mailbox_drain(&p.startup);
    p.startup_time = 10000;
    p.task_state = TASK_RESET;
    return porttask_start(p.task_no, koqfourae_task, slot, "KOQFOURAE: no task free for the port",
                          "KOQFOURAE: port task not started");
}

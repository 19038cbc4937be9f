// The networked display units' port task: one per port, it waits out the start-up delay,
// opens the port's connections, sends the null message and every frame, then changed and new
// frames, direct texts, heartbeats and a slow background refresh; it gives a unit that left a
// backlog unread every frame again once it has read it; it follows the unit's changeover state
// and frees the port once it has no frame and no unit left.
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "statdev/portreg.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/snprintf.h"
#include "writers/devlist.h"
#include "writers/porttask.h"
#include "writers/serwalk.h"
#include "writers/units/koq_net2_port.h"
#include "writers/xoverhold.h"

namespace {

// What the task keeps between passes.
struct TaskState {
    WORD port;
    TASKHDL self;
    int32_t pend = 250;
    int32_t refresh = 0; // background refresh timer, ms
    int32_t refresh_gtick = 0;
    int32_t heartbeat = 0; // heartbeat transmit timer, ms
    int32_t heartbeat_gtick = 0;
    BOOL sync_request = FALSE;
    COMERR last = COMERR_OK;
};

BOOL ip_valid(DWORD ip) {
    return ip != 0 && ip != 0xFFFFFFFF;
}

// The pause after each frame of a burst.
void burst_pause() {
    if (koq_startup_refresh_delay_enable && koq_startup_refresh_delay)
        Sleep(koq_startup_refresh_delay);
}

void port_setup(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    statdev_port_prelock(TRUE);
    koq3590e_port_lockw(port);
    for (KOQNET_SOCKET &s : p.sockets) {
        if (!s.inuse)
            continue;
        if (!koq3590e_install(port, &s))
            report_error(ERR_SOFTWARE, "socket install error");
    }
    if (p.watchdog_handle == 0xFFFF)
        p.watchdog_handle = xover_watchdog_register("KOQ3590E");
    koq3590e_port_unlockw(port);
    statdev_port_prelock(FALSE);
}

// Marks every socket without a handle offline and every installed one online, and gives each
// its link monitor. Under the port lock.
void socket_list_rebuild(WORD port) {
    for (KOQNET_SOCKET &s : koqnet_ctrl[port].sockets) {
        if (!s.inuse)
            continue;
        koqnet_comled_register(port, &s);
        s.offline = s.socket == KOQNET_NO_HANDLE;
        s.heartbeat_timer = 0;
    }
}

// The task's message or the rdy mailbox, at most the pend period: the message's type, 22 for
// the mailbox, 28 on time-out.
WORD task_pend(TaskState &t, BYTE *body, WORD body_size) {
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    WORD type = 0;
    HANDLE events[2] = {p.rdy.handle, 0};
    RET_CODE rc = exec_message_pend2(t.self, &type, body, body_size, t.pend, nullptr, 1, events);
    if (rc == EXEC_RET_MAILBOX_FULL)
        return type;
    if (rc == EXEC_RET_EVENT_0)
        return 22;
    return 28;
}

// Under the prelock and the port lock: an empty port goes, with its name and number. The name
// leaves under the port-name table's lock too, which a frame's admission holds as it looks a
// port up by name; the last send is made before it is taken. The prelock keeps every set-up out
// meanwhile, so the port stays empty.
BOOL empty_port_check(TaskState &t) {
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    statdev_port_prelock(TRUE);
    koq3590e_port_lockw(t.port);
    BOOL gone =
        p.device_list.start == 0xFFFF && p.koq_count == 0 && koq3590e_socket_count(t.port) == 0;
    if (gone)
        koq3590e_null_send(t.port, 1000);
    koq3590e_port_unlockw(t.port);
    if (gone)
        koqnet_port_release(t.port);
    statdev_port_prelock(FALSE);
    if (gone) {
        p.task_no = NULL_TASK;
        // The number goes back last, once nothing of the old port is left in the record.
        koqnet_port_free(t.port);
    }
    return gone;
}

void state_restart(TaskState &t) {
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    koqnet_busy_clear(t.port);
    BOOL failed = FALSE;
    koq3590e_port_lockw(t.port);
    for (KOQNET_SOCKET &s : p.sockets) {
        if (!s.inuse || !s.change)
            continue;
        if (s.socket != KOQNET_NO_HANDLE) {
            koq3590e_uninstall(t.port, &s);
            Sleep(500);
        }
        if (koq3590e_install(t.port, &s))
            s.change = FALSE;
        else
            failed = TRUE;
    }
    koq3590e_port_unlockw(t.port);
    if (failed) {
        Sleep(1000);
        return;
    }
    p.task_state = KOQNET_TASK_RESET;
}

// The null message and the start-up refresh; TRUE when the port may send normally.
BOOL state_reset(TaskState &t) {
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    for (int attempt = 0;; attempt++) {
        koq3590e_port_lockw(t.port);
        for (int i = 0; i < 10 && p.device_list.start != 0xFFFF; i++) {
            SDVIDX device = devlist_rotate_locked(KOQNET_QUEUE_USER, p.device_list);
            __tally_single(device, &koq3590e_unit, __FILE__, __LINE__);
        }
        if (!writer_port_active())
            p.task_state = KOQNET_TASK_INACTIVE;
        koqnet_busy_clear(t.port);
        socket_list_rebuild(t.port);
        for (KOQNET_SOCKET &s : p.sockets) {
            if (!s.inuse)
                continue;
            if (s.change) {
                p.task_state = KOQNET_TASK_RESTART;
                break;
            }
            if (s.socket == KOQNET_NO_HANDLE && ip_valid(s.ip_address)) {
                p.task_state = KOQNET_TASK_RESTART;
                s.change = TRUE;
            }
        }
        if (p.task_state != KOQNET_TASK_RESET) {
            koq3590e_port_unlockw(t.port);
            Sleep(100);
            return FALSE;
        }
        if (attempt % 10 == 9 && !debug_flag[47])
            for (KOQNET_SOCKET &s : p.sockets)
                if (s.inuse && s.socket != KOQNET_NO_HANDLE)
                    TCPIPReset(s.socket);
        COMERR err = koq3590e_null_send(t.port, 500);
        koq3590e_port_unlockw(t.port);
        if (err == COMERR_OK)
            break;
        if (attempt % 15 == 14)
            Sleep(500);
        if (empty_port_check(t))
            return FALSE;
        exec_task_return(t.self);
    }

    koq3590e_port_lockw(t.port);
    if (koq3590e_null_send(t.port, 1000) != COMERR_OK) {
        koq3590e_port_unlockw(t.port);
        return FALSE;
    }
    // A full send supersedes what waited to go out singly; a change posted from here on is
    // queued again.
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    koqnet_queue_clear(&p.changed_koq);
    p.changed_koq_count = 0;
    koqnet_busy_clear(t.port);
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_new_koq);
    koqnet_queue_clear(&p.new_koq);
    LeaveCriticalSection(&p.cs_new_koq);
    BOOL ok = TRUE;
    if (koq_startup_refresh) {
        porttask_devlist_walk(KOQNET_QUEUE_USER, p.device_list, [&](SDVIDX device) {
            if (koq3590e_message_output(t.port, device, FALSE, FALSE) != COMERR_OK) {
                ok = FALSE;
                return false;
            }
            burst_pause();
            return true;
        });
    }
    koq3590e_port_unlockw(t.port);
    if (!ok)
        return FALSE;
    std_printf("\nKoq3590e init done ");
    t.refresh = 0;
    exec_elapsed_time(&t.refresh_gtick);
    exec_elapsed_time(&p.koq_evaluation_gtick);
    p.koq_evaluation_time = 0;
    t.pend = 250;
    if (!writer_port_active()) {
        p.task_state = KOQNET_TASK_INACTIVE;
        return FALSE;
    }
    koq3590e_port_lockw(t.port);
    for (KOQNET_SOCKET &s : p.sockets)
        if (s.inuse && s.socket != KOQNET_NO_HANDLE)
            s.offline = FALSE;
    p.offline_timer = 0;
    p.task_state = KOQNET_TASK_NORMAL;
    koq3590e_port_unlockw(t.port);
    // Evaluations refused while the port started are asked again now, not at the next
    // change somewhere else.
    tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    t.sync_request = FALSE;
    t.heartbeat = 0;
    exec_elapsed_time(&t.heartbeat_gtick);
    koq3590_send_heartbeat(t.port);
    return TRUE;
}

void state_inactive(TaskState &t) {
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    koqnet_busy_clear(t.port);
    koq3590e_port_lockw(t.port);
    if (writer_port_active()) {
        BOOL failed = FALSE;
        for (KOQNET_SOCKET &s : p.sockets) {
            if (!s.inuse)
                continue;
            if (s.socket != KOQNET_NO_HANDLE) {
                koq3590e_uninstall(t.port, &s);
                Sleep(500);
            }
            if (koq3590e_install(t.port, &s))
                koqnet_comled_register(t.port, &s);
            else
                failed = TRUE;
        }
        if (!failed)
            p.task_state = KOQNET_TASK_RESET;
        // Changes were dropped while standby: every frame is evaluated again before the reset's
        // sends, which then hold each one that reads a router still silent.
        porttask_devlist_walk(KOQNET_QUEUE_USER, p.device_list, [](SDVIDX device) {
            __tally_single(device, &koq3590e_unit, __FILE__, __LINE__);
            return true;
        });
    } else {
        for (KOQNET_SOCKET &s : p.sockets) {
            if (!s.inuse || s.socket == KOQNET_NO_HANDLE)
                continue;
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            s.comled_handle = NULL_COMLED_HANDLE;
            koq3590e_uninstall(t.port, &s);
            Sleep(500);
        }
    }
    koq3590e_port_unlockw(t.port);
    Sleep(250);
}

// One pass of the normal state; FALSE when the state is left (or the task must end, *end).
BOOL normal_pass(TaskState &t, BOOL *end) {
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    exec_task_return(t.self);
    koq3590e_port_lockw(t.port);
    for (KOQNET_SOCKET &s : p.sockets)
        if (s.inuse && s.change)
            p.task_state = KOQNET_TASK_RESTART;
    koq3590e_port_unlockw(t.port);
    if (p.task_state != KOQNET_TASK_NORMAL)
        return FALSE;
    koq3590e_offline_step(t.port);
    if (p.task_state != KOQNET_TASK_NORMAL)
        return FALSE;
    koqnet_catch_up(t.port);
    if (!writer_port_active()) {
        p.task_state = KOQNET_TASK_INACTIVE;
        return FALSE;
    }

    BYTE body[32] = {};
    switch (task_pend(t, body, sizeof body)) {
    case KOQNET_MSG_UPDATE: {
        SDVIDX device = NULL_SDVIDX;
        if (koq3590e_evaluation_queue_extract(t.port, &device))
            koq3590e_msg_single_evaluate(t.port, device);
        break;
    }
    case 28:
        koq3590e_receive_heartbeat(t.port);
        break;
    default:
        break;
    }

    BOOL busy = FALSE;
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    if (p.koq_holdoff_time > 0)
        p.koq_holdoff_time = p.koq_holdoff_time > t.pend ? p.koq_holdoff_time - t.pend : 0;
    if (p.eval_queueSDV.start == 0xFFFF || p.koq_evaluation_time < 1) {
        exec_elapsed_time(&p.koq_evaluation_gtick);
        p.koq_evaluation_time = 0;
    } else {
        p.koq_evaluation_time -= exec_elapsed_time(&p.koq_evaluation_gtick);
        if (p.koq_evaluation_time < 0)
            p.koq_evaluation_time = 0;
        else
            busy = TRUE;
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);

    if (koqnet_heartbeat_port(p)) {
        t.heartbeat += exec_elapsed_time(&t.heartbeat_gtick);
        if (t.heartbeat > 999) {
            t.heartbeat = 0;
            t.sync_request = TRUE;
        }
    } else {
        t.heartbeat = 0;
        exec_elapsed_time(&t.heartbeat_gtick);
    }
    if (busy)
        return TRUE;

    koq3590e_msg_evaluate(t.port);

    // Changes: every frame queued before or during the pass goes out in it.
    koq3590e_port_lockw(t.port);
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    if (!direct_text_idle(p.koq_direct_text) || p.koq_direct_text.start)
        t.refresh = 0;
    if (p.koq_holdoff_time > 0)
        p.koq_holdoff_time = p.koq_holdoff_time > t.pend ? p.koq_holdoff_time - t.pend : 0;
    t.refresh += exec_elapsed_time(&t.refresh_gtick);
    if (t.refresh < koq_background_refresh) {
        SDVIDX device = NULL_SDVIDX;
        while (koqnet_queue_take(&p.changed_koq, &device)) {
            if (p.changed_koq_count > 0)
                p.changed_koq_count--;
            if (p.changed_koq.start == 0xFFFF)
                koqnet_busy_clear(t.port);
            // The direct-text lock is the message builder's; the queue's section stays free
            // for posts while the frame is sent.
            LeaveCriticalSection(&p.cs_changed_koq);
            t.last = koq3590e_message_output(t.port, device, FALSE, FALSE);
            BOOL pause = p.changed_koq_count >= koq_startup_refresh_delay_threshold;
            LeaveCriticalSection(&p.cs_direct_text);
            if (pause)
                burst_pause();
            EnterCriticalSection(&p.cs_direct_text);
            EnterCriticalSection(&p.cs_changed_koq);
            if (t.last != COMERR_OK)
                break;
            busy = TRUE;
        }
        if (p.changed_koq.start == 0xFFFF)
            p.changed_koq_count = 0;
    }
    if (p.changed_koq.start == 0xFFFF || t.refresh >= koq_background_refresh)
        koqnet_busy_clear(t.port);
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    koq3590e_port_unlockw(t.port);
    SDRwait_release();
    if (t.last != COMERR_OK)
        return FALSE;

    if (!busy) {
        koq3590e_port_lockw(t.port);
        EnterCriticalSection(&p.cs_new_koq);
        SDVIDX device = NULL_SDVIDX;
        BOOL taken = koqnet_queue_take(&p.new_koq, &device);
        LeaveCriticalSection(&p.cs_new_koq);
        if (taken) {
            tally_sdr_update_request(device);
            t.last = koq3590e_message_output(t.port, device, FALSE, FALSE);
            burst_pause();
        }
        koq3590e_port_unlockw(t.port);
        if (t.last != COMERR_OK)
            return FALSE;
        if (taken) {
            t.pend = 20;
            busy = TRUE;
        }
    }

    if (!busy && direct_text_idle(p.koq_direct_text) && !p.koq_direct_text.start) {
        if (p.heartbeat_request) {
            p.heartbeat_request = FALSE;
            koq3590_send_heartbeat(t.port);
        } else {
            t.pend = 250;
            koq3590e_port_lockw(t.port);
            if (p.koq_holdoff_time == 0 && t.refresh >= koq_background_refresh) {
                t.refresh = 0;
                exec_elapsed_time(&t.refresh_gtick);
                if (koq3590e_null_refresh) {
                    t.last = koq3590e_null_send(t.port, 1000);
                } else if (p.device_list.start != 0xFFFF) {
                    SDVIDX device = devlist_rotate_locked(KOQNET_QUEUE_USER, p.device_list);
                    BOOL sync = t.sync_request;
                    t.last = koq3590e_message_output(t.port, device, FALSE, sync);
                    if (t.last == COMERR_OK && sync) {
                        t.sync_request = FALSE;
                        t.heartbeat = 0;
                        exec_elapsed_time(&t.heartbeat_gtick);
                    }
                }
            }
            koq3590e_port_unlockw(t.port);
            if (t.last != COMERR_OK)
                return FALSE;
            if (queueSDV_waiting(&p.cs_changed_koq, p.changed_koq))
                koqnet_mailbox_post(&p.rdy);
            if (empty_port_check(t)) {
                *end = TRUE;
                return FALSE;
            }
        }
    }
    return TRUE;
}

DWORD koq3590e_msg_task(USER_PTR user_ptr) {
    TaskState t;
    t.port = static_cast<WORD>(user_ptr);
    if (t.port >= MAX_KOQ3590E) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    KOQNET_CTRL &p = koqnet_ctrl[t.port];
    t.self = p.task_no;
    // The configuration, not the unit's activation: a standby opens its connections and counts
    // its start-up down as well, so that a takeover costs no start-up; its state holds the sends.
    cfg_setup_wait_ex(1);
    comm_wait(-1);
    port_setup(t.port);
    p.task_state = KOQNET_TASK_RESET;
    if (!porttask_startup_run(
            p, &KOQNET_CTRL::koq_startup_time, &p.startup, 1000, 10000,
            [&t] { return exec_task_return(t.self); }, [] {}))
        return 0;
    std_printf("\nKoq3590e port %d startup done ! ", t.port);
    for (;;) {
        if (!writer_port_active())
            p.task_state = KOQNET_TASK_INACTIVE;
        switch (p.task_state) {
        case KOQNET_TASK_RESTART:
            state_restart(t);
            break;
        case KOQNET_TASK_RESET:
            state_reset(t);
            if (p.task_no == NULL_TASK) {
                exec_message_queue_clear(t.self);
                exec_task_terminate(t.self);
            }
            break;
        case KOQNET_TASK_NORMAL: {
            BOOL end = FALSE;
            t.last = COMERR_OK;
            while (normal_pass(t, &end)) {
            }
            if (end) {
                exec_message_queue_clear(t.self);
                exec_task_terminate(t.self);
            }
            if (p.task_state != KOQNET_TASK_INACTIVE && t.last != COMERR_OK)
                p.task_state = KOQNET_TASK_RESET;
            break;
        }
        case KOQNET_TASK_INACTIVE:
        default:
            state_inactive(t);
            break;
        }
    }
}

} // namespace

// A unit whose backlog is read gets the port's frames as they are now, its neighbours nothing.
void koqnet_catch_up(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    if (debug_flag[47])
        return;
    koq3590e_port_lockw(port);
    for (WORD i = 0; i < KOQNET_MAX_SOCKET; i++) {
        KOQNET_SOCKET &s = p.sockets[i];
        if (!s.inuse || !s.behind || s.socket == KOQNET_NO_HANDLE || porttask_unsent(s.socket) > 0)
            continue;
        s.behind = FALSE;
        p.tx_only = i;
        // A unit that reads slower than the port sends falls behind again within a catch-up:
        // the next one goes on at the frame this one stopped at, round the list, or the frames
        // at its end would never reach that unit.
        const SDVIDX resume = s.catch_up_at;
        s.catch_up_at = NULL_SDVIDX;
        BOOL cut = FALSE;
        auto send = [&](SDVIDX device) {
            if (koq3590e_message_output(port, device, FALSE, FALSE) != COMERR_OK || s.behind) {
                if (s.behind)
                    s.catch_up_at = device;
                cut = TRUE;
                return false;
            }
            burst_pause();
            return true;
        };
        BOOL reached = resume == NULL_SDVIDX;
        porttask_devlist_walk(KOQNET_QUEUE_USER, p.device_list, [&](SDVIDX device) {
            reached = reached || device == resume;
            return !reached || send(device);
        });
        // Round to where it began; a frame gone from the list meanwhile begins at the head.
        if (!cut && resume != NULL_SDVIDX)
            porttask_devlist_walk(KOQNET_QUEUE_USER, p.device_list, [&](SDVIDX device) {
                return (reached && device == resume) ? false : send(device);
            });
        p.tx_only = KOQNET_MAX_SOCKET;
    }
    koq3590e_port_unlockw(port);
}

BOOL koqnet_task_start(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    p.watchdog_handle = 0xFFFF;
    koqnet_busy_clear(port);
    // Both mailboxes start empty: a post left from an earlier port must not wake this one.
    serwalk_mailbox_drain(&p.rdy);
    serwalk_mailbox_drain(&p.startup);
    EnterCriticalSection(&p.cs_startup);
    p.koq_startup_time = 10000;
    LeaveCriticalSection(&p.cs_startup);
    p.task_state = KOQNET_TASK_RESET;
    return porttask_start(p.task_no, koq3590e_msg_task, port, "KOQNET: no task free for the port",
                          "KOQNET: port task not started");
}

void koq3590e_port_remove(WORD port) {
    KOQNET_CTRL &p = koqnet_ctrl[port];
    EnterCriticalSection(&p.cs_changed_koq);
    koqnet_queue_clear(&p.changed_koq);
    koqnet_queue_clear(&p.eval_queueSDV);
    p.changed_koq_count = 0;
    LeaveCriticalSection(&p.cs_changed_koq);
    koqnet_busy_clear(port);
    EnterCriticalSection(&p.cs_new_koq);
    koqnet_queue_clear(&p.new_koq);
    LeaveCriticalSection(&p.cs_new_koq);
    for (KOQNET_SOCKET &s : p.sockets) {
        if (!s.inuse)
            continue;
        if (s.comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(s.comled_handle);
        koq3590e_uninstall(port, &s);
        s = {};
    }
    if (p.watchdog_handle != 0xFFFF)
        xover_watchdog_unregister(p.watchdog_handle);
    p.watchdog_handle = 0xFFFF;
    comled_uip_data_event(0, UIPDEVT_DEL_IPPORT, __LINE__, p.port_name, nullptr, 0, nullptr);
    if (p.screen_device_model)
        comm_change_unregister3(p.screen_device_model, 0, koq3590e_msg_change_fnc);
    p.interface_no = KOQNET_NO_INTERFACE;
    p.screen_device_model = 0;
    // The name goes with the port, so that a later set-up of it makes a port of its own.
    p.inuse = FALSE;
    p.port_name[0] = 0;
}

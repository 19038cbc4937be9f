// The multiviewer windows' port task and refresh manager. A port task waits out the start-up,
// opens the port's connections, sends every window after each (re)connection, then new and
// changed windows and a background refresh paced by the manager; it reconnects failed
// sockets, follows the changeover state and frees the port once it is empty.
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
#include "writers/devlist.h"
#include "writers/multiviewers/vipnet_port.h"
#include "writers/porttask.h"
#include "writers/serwalk.h"
#include "writers/xoverhold.h"

namespace {

struct TaskState {
    WORD port;
    TASKHDL self;
    BOOL active = TRUE;
    int32_t task_time = 250;
    WORD tx_cycle = 0;
    WORD next_socket = 0xFFFF;
};

BOOL ip_valid(DWORD ip) {
    return ip != 0 && ip != 0xFFFFFFFF;
}

void refresh_pace() {
    vipnet_background_refresh =
        static_cast<WORD>(500 * (vipnet_port_count ? vipnet_port_count : 1));
}

void console_monitor() {
    while (tally_hooks.ExtPortTrafficBusy && tally_hooks.ExtPortTrafficBusy(2))
        Sleep(1000);
}

// The head of the port's device list, the next to refresh, turned to its tail.
SDVIDX device_list_turn(VIPNET_CTRL &p) {
    return devlist_rotate_locked(VIPNET_QUEUE_USER, p.device_list);
}

WORD task_pend(TaskState &t, DWORD *body) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    WORD type = 0;
    HANDLE events[2] = {p.rdy.handle, 0};
    RET_CODE rc =
        exec_message_pend2(t.self, &type, body, sizeof *body, t.task_time, nullptr, 1, events);
    if (rc == EXEC_RET_MAILBOX_FULL)
        return type;
    if (rc == EXEC_RET_EVENT_0)
        return 22;
    if (rc == EXEC_RET_TIMEOUT)
        return 28;
    return static_cast<WORD>(rc);
}

// The port is empty: it goes with its name, and the task ends. Both ends of the task come
// here, so every end gives the port back and lowers the count of running ports.
BOOL exit_check(TaskState &t) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    statdev_port_prelock(TRUE);
    vipnet_lockw();
    vipnet_port_lockw(t.port);
    BOOL gone = p.device_list.start == 0xFFFF && porttask_socket_count(p) == 0;
    if (gone) {
        vipnet_port_remove(t.port);
        p.task_no = NULL_TASK;
        if (vipnet_port_count)
            vipnet_port_count--;
        refresh_pace();
    }
    vipnet_port_unlockw(t.port);
    vipnet_unlockw();
    statdev_port_prelock(FALSE);
    if (gone)
        vipnet_port_free(t.port);
    return gone;
}

void state_inactive(TaskState &t, BOOL now_active) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    vipnet_port_lockw(t.port);
    if (now_active) {
        BOOL ok = TRUE;
        for (VIPNET_SOCKET &s : p.sockets) {
            if (!s.inuse)
                continue;
            if (s.socket != VIPNET_NO_HANDLE) {
                _vipnet_uninstall(t.port, &s);
                Sleep(500);
            }
            if (!_vipnet_install(t.port, &s)) {
                ok = FALSE;
                continue;
            }
            if (s.comled_handle == NULL_COMLED_HANDLE)
                s.comled_handle = _comled_register4(RM_VIPNET, 0, p.comled_timeout, s.ip_address, 0,
                                                    s.device_index, __FILE__, __LINE__);
        }
        if (ok)
            p.task_state = VIPNET_TASK_RESET;
    } else {
        for (VIPNET_SOCKET &s : p.sockets) {
            if (!s.inuse || s.usage <= 0)
                continue;
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            s.comled_handle = NULL_COMLED_HANDLE;
            if (s.socket != VIPNET_NO_HANDLE)
                _vipnet_uninstall(t.port, &s);
            Sleep(500);
        }
    }
    t.active = now_active;
    vipnet_port_unlockw(t.port);
    if (!now_active)
        Sleep(250);
}

void state_restart(TaskState &t) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    vipnet_comled_timeout_set(t.port, 80000);
    BOOL ok = TRUE;
    vipnet_port_lockw(t.port);
    for (VIPNET_SOCKET &s : p.sockets) {
        if (!s.inuse || !s.change)
            continue;
        if (s.socket != VIPNET_NO_HANDLE) {
            _vipnet_uninstall(t.port, &s);
            Sleep(500);
        }
        if (s.usage > 0) {
            if (_vipnet_install(t.port, &s))
                s.change = FALSE;
            else
                ok = FALSE;
        } else {
            // An endpoint no window uses any more leaves the table, so an emptied port can go.
            if (vipnet_debug())
                dbg_printf("\nVIPNET(%02d,%02d): unused socket removed ", t.port, s.socket);
            if (s.comled_handle != NULL_COMLED_HANDLE)
                comled_unregister(s.comled_handle);
            s = {};
        }
    }
    vipnet_port_unlockw(t.port);
    if (!ok) {
        Sleep(1000);
        return;
    }
    p.task_state = VIPNET_TASK_RESET;
}

// FALSE when the task must end.
BOOL state_reset(TaskState &t) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    vipnet_comled_timeout_set(t.port, 10000);
    if (vipnet_debug())
        dbg_printf("\nvipnet reset TCPIP port %02d !", t.port);
    if (p.device_list.start == 0xFFFF) {
        Sleep(1000);
        return !exit_check(t);
    }
    for (int i = 0; p.task_state == VIPNET_TASK_RESET; i++) {
        statdev_port_prelock(TRUE);
        vipnet_port_lockw(t.port);
        for (int k = 0; k < 10 && p.device_list.start != 0xFFFF; k++)
            vipnet_single_evaluate(t.port, device_list_turn(p));
        vipnet_port_unlockw(t.port);
        statdev_port_prelock(FALSE);
        console_monitor();

        vipnet_port_lockw(t.port);
        for (VIPNET_SOCKET &s : p.sockets) {
            if (!s.inuse)
                continue;
            if (s.change) {
                p.task_state = VIPNET_TASK_RESTART;
                break;
            }
            if (s.usage > 0 && s.socket == VIPNET_NO_HANDLE && ip_valid(s.ip_address)) {
                p.task_state = VIPNET_TASK_RESTART;
                s.change = TRUE;
            }
            s.offline = FALSE;
        }
        vipnet_port_unlockw(t.port);
        if (p.task_state != VIPNET_TASK_RESET) {
            Sleep(100);
            return TRUE;
        }
        if (i % 10 == 0 && !debug_flag[47]) {
            vipnet_port_lockw(t.port);
            for (VIPNET_SOCKET &s : p.sockets)
                if (s.inuse && s.socket != VIPNET_NO_HANDLE)
                    TCPIPReset(s.socket);
            vipnet_port_unlockw(t.port);
        }
        if (vipnet_null_send(t.port, TRUE, 500) == COMERR_OK)
            break;
        if ((i + 1) % 15 == 0)
            Sleep(500);
        if (exit_check(t))
            return FALSE;
        exec_task_return(t.self);
    }
    if (p.task_state != VIPNET_TASK_RESET)
        return TRUE;
    if (vipnet_null_send(t.port, TRUE, 1000) != COMERR_OK)
        return TRUE;
    // Every window goes out now: what waited to go out singly is superseded.
    vipnet_port_lockw(t.port);
    EnterCriticalSection(&p.cs_new_koq);
    vipnet_queue_clear(&p.new_koq);
    LeaveCriticalSection(&p.cs_new_koq);
    BOOL any = FALSE;
    porttask_devlist_walk(VIPNET_QUEUE_USER, p.device_list, [&](SDVIDX device) {
        vipnet_single_evaluate(t.port, device);
        if (vipnet_message_output(t.port, device, FALSE, FALSE) == COMERR_OK)
            any = TRUE;
        Sleep(20);
        return true;
    });
    vipnet_port_unlockw(t.port);
    if (!any) {
        Sleep(100);
        return TRUE;
    }
    if (vipnet_debug())
        dbg_printf("\nvipnet init done ");
    t.next_socket = 0xFFFF;
    t.task_time = 250;
    p.task_state = VIPNET_TASK_NORMAL;
    // Evaluations refused while the port started are asked again now, not at the next
    // change somewhere else.
    tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    return TRUE;
}

// The offline recovery: a failed socket is closed at one expiry and reopened at the next. A
// reopened multiviewer has lost its windows, so the port sends them all again; so it does
// when no socket is left that takes data.
void offline_recovery(TaskState &t) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    vipnet_port_lockw(t.port);
    if (p.offline > 0) {
        p.offline -= exec_elapsed_time(&p.offline_gtick);
        if (p.offline <= 0) {
            p.offline = 0;
            BOOL good = FALSE, reopened = FALSE;
            for (VIPNET_SOCKET &s : p.sockets) {
                if (!s.inuse)
                    continue;
                if (!s.offline) {
                    good = TRUE;
                } else if (s.socket != VIPNET_NO_HANDLE) {
                    _vipnet_uninstall(t.port, &s);
                    p.offline = 15000;
                } else if (s.usage > 0) {
                    if (_vipnet_install(t.port, &s)) {
                        s.offline = FALSE;
                        reopened = TRUE;
                    } else {
                        p.offline = 15000;
                    }
                }
            }
            exec_elapsed_time(&p.offline_gtick);
            if (!good || reopened)
                p.task_state = VIPNET_TASK_RESET;
        }
    }
    vipnet_port_unlockw(t.port);
}

// One pass of the normal state; FALSE when the task must end.
BOOL state_normal(TaskState &t) {
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    // A window's removal deletes its socket under the port's lock.
    vipnet_port_lockw(t.port);
    WORD sockets = porttask_socket_count(p);
    vipnet_port_unlockw(t.port);
    vipnet_comled_timeout_set(t.port, 3 * vipnet_background_refresh.load() * sockets);
    exec_task_return(t.self);

    vipnet_port_lockw(t.port);
    for (VIPNET_SOCKET &s : p.sockets) {
        if (s.inuse && s.change) {
            p.task_state = VIPNET_TASK_RESTART;
            s.change = s.usage > 0 ? FALSE : TRUE;
            break;
        }
    }
    vipnet_port_unlockw(t.port);
    if (p.task_state != VIPNET_TASK_NORMAL)
        return TRUE;
    offline_recovery(t);
    if (p.task_state != VIPNET_TASK_NORMAL)
        return TRUE;

    BOOL refresh = FALSE;
    DWORD body = 0;
    WORD what;
    do {
        what = task_pend(t, &body);
    } while (what == 28 && t.task_time == 250 && writer_port_active() &&
             p.task_state == VIPNET_TASK_NORMAL && p.offline == 0);
    if (what == VIPNET_MSG_UPDATE) {
        SDVIDX device = body;
        if (vipnet_get_local_port(device) == t.port && vipnet_single_evaluate(t.port, device)) {
            vipnet_port_lockw(t.port);
            vipnet_message_output(t.port, device, FALSE, FALSE);
            vipnet_port_unlockw(t.port);
        }
        console_monitor();
    } else if (what == VIPNET_MSG_REFRESH) {
        refresh = TRUE;
        if (vipnet_debug())
            dbg_printf("\nvipnet managed refresh: port=%02d ", t.port);
    }

    vipnet_port_lockw(t.port);
    EnterCriticalSection(&p.cs_new_koq);
    SDVIDX fresh = NULL_SDVIDX;
    BOOL taken = vipnet_queue_take(&p.new_koq, &fresh);
    LeaveCriticalSection(&p.cs_new_koq);
    if (taken) {
        if (vipnet_debug())
            dbg_printf("\nfound new VIPNET ");
        tally_sdr_update_request(fresh);
        vipnet_message_output(t.port, fresh, FALSE, FALSE);
        t.task_time = 20;
    }
    vipnet_port_unlockw(t.port);
    if (taken)
        return TRUE;
    t.task_time = 250;

    if (refresh) {
        vipnet_port_lockw(t.port);
        if (koq3590e_null_refresh)
            t.tx_cycle = 1;
        if (t.tx_cycle % 2) {
            for (WORD k = 1; k <= VIPNET_MAX_SOCKET; k++) {
                WORD i = static_cast<WORD>(
                    ((t.next_socket == 0xFFFF ? VIPNET_MAX_SOCKET - 1 : t.next_socket) + k) %
                    VIPNET_MAX_SOCKET);
                if (!p.sockets[i].inuse)
                    continue;
                t.next_socket = i;
                char msg[40];
                WORD n = vipnet_null_message(FALSE, p.sections, p.multilined, msg, sizeof msg);
                vipnet_buffer_write(t.port, reinterpret_cast<const BYTE *>(msg), n);
                vipnet_send4(t.port, i, 100);
                break;
            }
        } else if (p.device_list.start != 0xFFFF) {
            vipnet_message_output(t.port, device_list_turn(p), FALSE, FALSE);
        }
        t.tx_cycle++;
        vipnet_port_unlockw(t.port);
    }
    return !exit_check(t);
}

DWORD vipnet_task(USER_PTR user_ptr) {
    TaskState t;
    t.port = static_cast<WORD>(user_ptr);
    if (t.port >= MAX_VIPNET) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    VIPNET_CTRL &p = vipnet_ctrl[t.port];
    t.self = p.task_no;
    vipnet_lockw();
    vipnet_port_count++;
    refresh_pace();
    vipnet_unlockw();
    // The configuration, not the unit's activation: a standby opens its connections and counts
    // its start-up down as well, so that a takeover costs no start-up; its state holds the sends.
    cfg_setup_wait_ex(1);
    comm_wait(-1);
    vipnet_port_lockw(t.port);
    for (VIPNET_SOCKET &s : p.sockets)
        if (s.inuse && !_vipnet_install(t.port, &s))
            report_error(ERR_SOFTWARE, "socket install error");
    if (p.watchdog_handle == 0xFFFF)
        p.watchdog_handle = xover_watchdog_register("VIPNET");
    vipnet_port_unlockw(t.port);
    p.task_state = VIPNET_TASK_RESET;
    if (!porttask_startup_run(
            p, &VIPNET_CTRL::vip_startup_time, &p.startup, 500, 30000,
            [&t] { return exec_task_return(t.self); }, [] {}))
        return 0;
    if (vipnet_debug())
        dbg_printf("\nvipnet startup done ! ");
    for (;;) {
        BOOL now_active = writer_port_active();
        if (now_active != t.active)
            p.task_state = VIPNET_TASK_INACTIVE;
        console_monitor();
        BOOL keep = TRUE;
        switch (p.task_state) {
        case VIPNET_TASK_INACTIVE:
            state_inactive(t, now_active);
            break;
        case VIPNET_TASK_RESTART:
            state_restart(t);
            if (p.task_state == VIPNET_TASK_RESET)
                keep = state_reset(t);
            break;
        case VIPNET_TASK_RESET:
            keep = state_reset(t);
            break;
        case VIPNET_TASK_NORMAL:
            keep = state_normal(t);
            break;
        default:
            break;
        }
        if (!keep) {
            exec_message_queue_clear(t.self);
            exec_task_terminate(t.self);
        }
    }
}

DWORD vipnet_mgr_task(USER_PTR) {
    TASKHDL self = vipnet_mgr;
    cfg_setup_wait();
    comm_wait(-1);
    for (;;) {
        exec_task_return(self);
        if (!writer_port_active()) {
            Sleep(1000);
            continue;
        }
        BOOL any = FALSE;
        for (WORD port = 0; port < MAX_VIPNET; port++) {
            VIPNET_CTRL &p = vipnet_ctrl[port];
            if (p.task_no == NULL_TASK)
                continue;
            vipnet_port_lockw(port);
            WORD task = p.task_no;
            if (task != NULL_TASK && p.task_state == VIPNET_TASK_NORMAL) {
                if (vipnet_debug())
                    dbg_printf("\nvipnet_mgr port=%02d ", port);
                DWORD zero = 0;
                exec_message_send(task, VIPNET_MSG_REFRESH, &zero, sizeof zero);
            }
            vipnet_port_unlockw(port);
            if (task != NULL_TASK) {
                any = TRUE;
                Sleep(500);
            }
        }
        // With no port running a pass has nothing to wait on: it idles instead of spinning.
        if (!any)
            Sleep(500);
    }
}

} // namespace

BOOL vipnet_task_start(WORD port) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    p.watchdog_handle = 0xFFFF;
    serwalk_mailbox_drain(&p.rdy);
    serwalk_mailbox_drain(&p.startup);
    EnterCriticalSection(&p.cs_startup);
    p.vip_startup_time = 30000;
    LeaveCriticalSection(&p.cs_startup);
    p.task_state = VIPNET_TASK_RESET;
    return porttask_start(p.task_no, vipnet_task, port, "VIPNET: no task free for the port",
                          "VIPNET: port task not started");
}

void vipnet_mgr_setup() {
    if (vipnet_mgr != NULL_TASK)
        return;
    TASKHDL no = exec_task_assign();
    if (no == NULL_TASK)
        return;
    exec_message_setup_ex(no, TRUE, FALSE);
    vipnet_mgr = no;
    if (exec_task_create_ex(no, vipnet_mgr_task, EXPRESSION_TASK_STACK, 1, 0, 0, 0, 0) != RET_OK) {
        vipnet_mgr = NULL_TASK;
        exec_message_setup(no, FALSE);
        exec_task_unassign(no);
    }
}

void vipnet_port_remove(WORD port) {
    VIPNET_CTRL &p = vipnet_ctrl[port];
    if (vipnet_debug())
        dbg_printf("\nVIPNET port %02d remove ", port);
    EnterCriticalSection(&p.cs_new_koq);
    vipnet_queue_clear(&p.new_koq);
    LeaveCriticalSection(&p.cs_new_koq);
    for (VIPNET_SOCKET &s : p.sockets) {
        if (!s.inuse)
            continue;
        if (s.comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(s.comled_handle);
        _vipnet_uninstall(port, &s);
        s = {};
    }
    if (p.watchdog_handle != 0xFFFF)
        xover_watchdog_unregister(p.watchdog_handle);
    p.watchdog_handle = 0xFFFF;
    // One registration serves every port: it goes with the last port that runs.
    BOOL others = FALSE;
    for (WORD other = 0; other < MAX_VIPNET; other++)
        others = others || (other != port && vipnet_ctrl[other].task_no != NULL_TASK);
    if (!others)
        comm_change_unregister3(RM_VIPNET, 0, vipnet_change_fnc);
    // The name goes with the port, so that a later set-up of it makes a port of its own.
    p.inuse = FALSE;
    p.port_name[0] = 0;
}

// The Zandar driver's ports: devices set up on and removed from serial ports, one port task per
// port that sends changed windows, blanks removed ones, follows the layout router, polls the
// multiviewer while idle and refreshes the default windows in turn; the tally task's walk over
// the ports, and the console report line of a window. The tally task evaluates the devices.
#include "writers/multiviewers/zandar.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "writers/mv_layout.h"
#include "writers/serwalk.h"

ZNDR_CTRL zndr_ctrl[MAX_ZNDRPORT];

namespace {

constexpr TASKHDL ZNDR_NO_TASK = 512;
constexpr int16_t ZNDR_INITIAL_STARTUP_TIME = 20000;
constexpr int16_t ZNDR_STARTUP_TIME = 1000;
constexpr LONG ZNDR_HOLDOFF_TIME = 2000;
constexpr DWORD ZNDR_REFRESH_TIME = 250;
constexpr WORD MAX_ZNDR_REMOVE = 64;
const char *const ZNDR_FORMAT = "9600/8/n/1";
const char ECHO_OFF[] = "ECHO_OFF\r";

struct ZNDR_PORT {
    std::atomic<WORD> port_index{MAX_ZNDRPORT};
    std::atomic<TASKHDL> task_no{ZNDR_NO_TASK};
    std::atomic<BOOL> task_exit{FALSE};
    COMLEDH comled_handle = NULL_COMLED_HANDLE;
    int16_t startup_time = ZNDR_INITIAL_STARTUP_TIME;
    LONG holdoff_time = 0;
    QUEUE_START changed_dspy{0xFFFF, 0xFFFF};
    WORD removed[MAX_ZNDR_REMOVE];
    WORD removed_get = 0, removed_count = 0;
    BOOL installed = FALSE;
    BOOL listed = FALSE;
    std::atomic<int32_t> answered{0};
    MAILBOX zndr_rdy, zndr_startup;
    CRITICAL_SECTION cs_online_state, cs_changed_dspy, cs_startup, cs_direct_text;
};

ZNDR_PORT ports[ZNDR_LPORTS];
WORD zndrportfreelist[MAX_ZNDRPORT];
WORD zndrporttop = 0;
std::atomic<DWORD> changed_dspy_port{0};
WORD zndr_cpl_hdl = 0xFFFF;
char dspy_remove_request_list[MAX_ZNDR_REMOVE][ZNDR_TXBUF_SIZE];
WORD dspyremfreelist[MAX_ZNDR_REMOVE];
WORD dspyremtop = 0;
CRITICAL_SECTION cs_removed_dspy;
bool init_done = false;

class PortRead {
public:
    explicit PortRead(LPORT lport) : lport_(lport) { lock_logical_port(RM_ZANDHDLR, lport_); }
    ~PortRead() { unlock_logical_port(RM_ZANDHDLR, lport_); }

private:
    LPORT lport_;
};

BOOL users_taken(const ZNDR_CTRL *p) {
    return p->sdv_queue_user[0] != MAX_SDV_QUEUE;
}

bool task_must_end(LPORT lport) {
    TASKHDL me = ports[lport].task_no;
    return ports[lport].task_exit || (me != ZNDR_NO_TASK && exec_task_return(me));
}

DWORD echo_off(LPORT lport) {
    return zndr_buffer_write(lport, ECHO_OFF, sizeof ECHO_OFF - 1, ZNDR_TX_TIMEOUT, ZTXS_SEND_EO);
}

void link_timeout_check(LPORT lport, WORD idx) {
    WORD state = zndr_ctrl[idx].online_state;
    if (state != ZNDR_OLS_ONLINE && state != ZNDR_OLS_WENT_ONLINE)
        return;
    if (exec_elapsed_check(ports[lport].answered.load()) > static_cast<LONG>(ZNDR_RX_TIMEOUT))
        zandar_comled_callback(lport, COMLED_EVENT_OFFLINE_RED);
}

BOOL dspy_remove_execute(LPORT lport) {
    ZNDR_PORT &z = ports[lport];
    char text[ZNDR_TXBUF_SIZE];
    {
        CsHold hold(&cs_removed_dspy);
        if (z.removed_count == 0)
            return FALSE;
        WORD entry = z.removed[z.removed_get];
        z.removed_get = static_cast<WORD>((z.removed_get + 1) % MAX_ZNDR_REMOVE);
        z.removed_count--;
        memcpy(text, dspy_remove_request_list[entry], sizeof text);
        if (dspyremtop < MAX_ZNDR_REMOVE)
            dspyremfreelist[dspyremtop++] = entry;
    }
    zndr_buffer_write(lport, text, static_cast<WORD>(strnlen(text, sizeof text - 1)),
                      ZNDR_TX_TIMEOUT, ZTXS_SEND_UD);
    return TRUE;
}

void removed_drop(LPORT lport) {
    mv_layout::line_removed_drop(ports[lport], dspyremfreelist, dspyremtop, &cs_removed_dspy);
}

BOOL dspy_remove_request(LPORT lport, SDVIDX statdev_index) {
    WORD idx = zndr_port_record(lport);
    if (idx >= MAX_ZNDRPORT) {
        report_error(ERR_WARNING, "ZNDR port invalid ");
        return FALSE;
    }
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    if (p->current_layout >= ZNDR_NO_LAYOUT && p->default_layout >= ZNDR_NO_LAYOUT)
        return FALSE;
    WORD id, size, layout;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return FALSE;
        id = sd->id;
        size = sd->size;
        layout = sd->layout_index;
    }
    if (size > 112) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    if (id >= ZNDR_INVALID_ID || (layout != p->current_layout && layout != p->default_layout))
        return FALSE;
    ZNDR_PORT &z = ports[lport];
    {
        CsHold hold(&cs_removed_dspy);
        if (dspyremtop == 0 || z.removed_count >= MAX_ZNDR_REMOVE) {
            report_error(ERR_WARNING, "Too many ZNDRs removed");
            return FALSE;
        }
        WORD entry = dspyremfreelist[--dspyremtop];
        MySnprintf(dspy_remove_request_list[entry], ZNDR_TXBUF_SIZE, "PL_NAME %d %*s\r",
                   id % 16 + 1, 15, "");
        z.removed[(z.removed_get + z.removed_count) % MAX_ZNDR_REMOVE] = entry;
        z.removed_count++;
    }
    serwalk_mailbox_post(&z.zndr_rdy);
    return TRUE;
}

void changes_send(LPORT lport, WORD idx, bool *sent) {
    ZNDR_PORT &z = ports[lport];
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    PortRead hold(lport);
    CsHold direct(&z.cs_direct_text);
    CsHold changed(&z.cs_changed_dspy);
    while (z.changed_dspy.start != 0xFFFF && p->online_state == ZNDR_OLS_ONLINE) {
        SDVIDX dev = NULL_SDVIDX;
        if (!serwalk_queue_take(MAX_SDV_QUEUE, &z.changed_dspy, &dev))
            break;
        if (z.changed_dspy.start == 0xFFFF)
            changed_dspy_port &= ~(1u << lport);
        *sent = true;
        if (sdvalloc_device_in_use(dev) && !zndr_dspy_message_output(lport, dev, 3))
            break;
    }
    if (z.changed_dspy.start == 0xFFFF)
        changed_dspy_port &= ~(1u << lport);
}

// One window of the default layout, the head moved to the end.
void default_window_refresh(LPORT lport, WORD idx) {
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    PortRead hold(lport);
    WORD slot = p->default_layout;
    if (slot >= ZNDR_NO_LAYOUT)
        return;
    WORD user = p->sdv_queue_user[SDVQ_USER_DEVL];
    QUEUE_START &q = p->layout[slot].queue;
    if (q.start == 0xFFFF)
        return;
    MEMIDX head = q.start;
    SDVIDX dev = NULL_SDVIDX;
    queueSDV_forward(user, &dev, head);
    zndr_dspy_message_output(lport, dev, 1);
    if (q.start == head && q.end != head && queueSDV_unlink(user, nullptr, head, &q))
        queueSDV_link_after(user, head, q.end, &q);
}

DWORD zndr_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    WORD idx = zndr_port_record(lport);
    if (lport >= ZNDR_LPORTS || idx >= MAX_ZNDRPORT) {
        report_error(ERR_FATAL, "ZNDR port task without record ");
        return 0;
    }
    ZNDR_PORT &z = ports[lport];
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    cfg_setup_wait();
    comled_update(z.comled_handle, 10000);
    int32_t stamp = 0;
    exec_elapsed_time(&stamp);
    for (;;) {
        exec_mailbox_pend(nullptr, &z.zndr_startup, ZNDR_REFRESH_TIME);
        if (task_must_end(lport))
            goto out;
        comled_update(z.comled_handle, ZNDR_RX_TIMEOUT);
        LONG passed = exec_elapsed_time(&stamp);
        CsHold hold(&z.cs_startup);
        if (z.startup_time > 0)
            z.startup_time = static_cast<int16_t>(
                z.startup_time -
                (passed > ZNDR_INITIAL_STARTUP_TIME ? ZNDR_INITIAL_STARTUP_TIME : passed));
        if (z.startup_time <= 0)
            break;
    }
    // The start-up kept the link monitor fed: the port counts as answering from here.
    zndr_link_answered(lport);
    {
        int32_t holdoff_tick = 0;
        exec_elapsed_time(&holdoff_tick);
        DWORD idle_passes = 0;
        for (;;) {
            if (task_must_end(lport))
                goto out;
            exec_mailbox_pend(nullptr, &z.zndr_rdy, ZNDR_REFRESH_TIME);
            if (task_must_end(lport))
                goto out;
            link_timeout_check(lport, idx);
            if (p->online_state == ZNDR_OLS_WENT_OFFLINE) {
                zndr_change_cancel(lport);
                echo_off(lport);
                continue;
            }
            LONG holdoff;
            {
                CsHold direct(&z.cs_direct_text);
                CsHold changed(&z.cs_changed_dspy);
                LONG passed = exec_elapsed_time(&holdoff_tick);
                if (z.holdoff_time > 0) {
                    z.holdoff_time -= passed;
                    if (z.holdoff_time < 0)
                        z.holdoff_time = 0;
                }
                holdoff = z.holdoff_time;
            }
            zandar_current_layout_check(lport);
            if (zandar_layout_switch_check(lport))
                continue;
            bool sent = false;
            changes_send(lport, idx, &sent);
            if (sent || dspy_remove_execute(lport))
                continue;
            if (holdoff != 0)
                continue;
            char flag[40] = "";
            get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_ZANDAR_MSGFLAG", flag,
                         sizeof flag - 1);
            bool eo = strstr(flag, "EO") != nullptr;
            if (idle_passes++ % 4 == 3)
                default_window_refresh(lport, idx);
            else if (!eo)
                echo_off(lport);
            SDRwait_release();
        }
    }
out:
    // The last device's window is blanked before the port closes.
    if (z.task_exit)
        while (dspy_remove_execute(lport)) {
        }
    z.task_no = ZNDR_NO_TASK;
    return 0;
}

void task_stop(LPORT lport) {
    ZNDR_PORT &z = ports[lport];
    TASKHDL t = z.task_no;
    if (t == ZNDR_NO_TASK)
        return;
    z.task_exit = TRUE;
    serwalk_mailbox_post(&z.zndr_rdy);
    serwalk_mailbox_post(&z.zndr_startup);
    unlockw_logical_port(RM_ZANDHDLR, lport);
    for (int i = 0; i < 500 && z.task_no != ZNDR_NO_TASK; i++)
        exec_task_delay(0, 10);
    if (z.task_no != ZNDR_NO_TASK) {
        exec_task_delete(t);
        z.task_no = ZNDR_NO_TASK;
    }
    lockw_logical_port(RM_ZANDHDLR, lport);
    z.task_exit = FALSE;
}

void port_release(LPORT lport) {
    ZNDR_PORT &z = ports[lport];
    WORD idx = z.port_index;
    if (idx < MAX_ZNDRPORT) {
        ZNDR_CTRL *p = &zndr_ctrl[idx];
        zndr_change_cancel(lport);
        removed_drop(lport);
        for (WORD slot = 0; slot < MAX_ZANDAR_LAYOUT; slot++)
            zndr_layout_name_delete(idx, slot);
        if (p->default_layout < ZNDR_NO_LAYOUT)
            serwalk_queue_empty(p->sdv_queue_user[SDVQ_USER_DEVL],
                                &p->layout[p->default_layout].queue);
        if (users_taken(p))
            SDVQ_USER_REMOVE(p->sdv_queue_user);
        zndr_layout_reset(idx);
        z.port_index = MAX_ZNDRPORT;
        if (zndrporttop < MAX_ZNDRPORT)
            zndrportfreelist[zndrporttop++] = idx;
    }
    if (z.comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(z.comled_handle);
        z.comled_handle = NULL_COMLED_HANDLE;
    }
    z.listed = FALSE;
    if (z.installed) {
        AsyncUninstall(lport);
        z.installed = FALSE;
    }
}

} // namespace

void zndr_link_answered(LPORT lport) {
    if (lport >= ZNDR_LPORTS)
        return;
    ZNDR_PORT &z = ports[lport];
    comled_update(z.comled_handle, ZNDR_RX_TIMEOUT);
    int32_t now = 0;
    exec_elapsed_time(&now);
    z.answered = now == 0 ? 1 : now;
    WORD idx = z.port_index;
    if (idx < MAX_ZNDRPORT) {
        WORD state = zndr_ctrl[idx].online_state;
        if (state == ZNDR_OLS_IDLE || state == ZNDR_OLS_WENT_OFFLINE)
            zandar_comled_callback(lport, COMLED_EVENT_ONLINE_GREEN);
    }
}

void zandar_comled_callback(WORD lport, WORD status) {
    WORD idx = zndr_port_record(lport);
    if (idx >= MAX_ZNDRPORT) {
        report_error(ERR_WARNING, "ZNDR port invalid ");
        return;
    }
    CsHold hold(&ports[lport].cs_online_state);
    std::atomic<WORD> &state = zndr_ctrl[idx].online_state;
    if (status == COMLED_EVENT_ONLINE_GREEN)
        state = state == ZNDR_OLS_IDLE ? ZNDR_OLS_ONLINE : ZNDR_OLS_WENT_ONLINE;
    else if (status == COMLED_EVENT_OFFLINE_RED && state != ZNDR_OLS_IDLE)
        state = ZNDR_OLS_WENT_OFFLINE;
}

WORD zndr_port_record(LPORT lport) {
    return lport < ZNDR_LPORTS ? ports[lport].port_index.load() : MAX_ZNDRPORT;
}

int16_t zndr_startup_left(LPORT lport) {
    if (lport >= ZNDR_LPORTS)
        return 0;
    CsHold hold(&ports[lport].cs_startup);
    return ports[lport].startup_time;
}

void zndr_startup_set(LPORT lport, int16_t ms) {
    if (lport >= ZNDR_LPORTS)
        return;
    {
        CsHold hold(&ports[lport].cs_startup);
        ports[lport].startup_time = ms;
    }
    serwalk_mailbox_post(&ports[lport].zndr_startup);
}

BOOL zndr_init() {
    if (!init_done) {
        zndr_cpl_hdl = comm_port_list_register();
        InitializeCriticalSection(&cs_removed_dspy, 0);
        for (LPORT lport = 0; lport < ZNDR_LPORTS; lport++) {
            ZNDR_PORT &z = ports[lport];
            InitializeCriticalSection(&z.cs_online_state, 0);
            InitializeCriticalSection(&z.cs_changed_dspy, 0);
            InitializeCriticalSection(&z.cs_startup, 0);
            InitializeCriticalSection(&z.cs_direct_text, 0);
            InitializeCriticalSection(&zndr_link[lport].cs_tx, 0);
            exec_mailbox_setup(&z.zndr_rdy);
            exec_mailbox_setup(&z.zndr_startup);
            exec_mailbox_setup(&zndr_link[lport].zndr_tx_ack);
        }
        init_done = true;
    }
    zndrporttop = 0;
    for (WORD i = MAX_ZNDRPORT; i > 0; i--)
        zndrportfreelist[zndrporttop++] = static_cast<WORD>(i - 1);
    dspyremtop = 0;
    for (WORD i = MAX_ZNDR_REMOVE; i > 0; i--)
        dspyremfreelist[dspyremtop++] = static_cast<WORD>(i - 1);
    changed_dspy_port = 0;
    zndr_router_index = 0xFFFF;
    for (LPORT lport = 0; lport < ZNDR_LPORTS; lport++) {
        mv_layout::line_reset(ports[lport], MAX_ZNDRPORT, ZNDR_NO_TASK, ZNDR_INITIAL_STARTUP_TIME);
        zndr_link_reset(lport);
    }
    for (WORD i = 0; i < MAX_ZNDRPORT; i++) {
        zndr_layout_reset(i);
        zndr_ctrl[i].online_state = ZNDR_OLS_IDLE;
        for (WORD &u : zndr_ctrl[i].sdv_queue_user)
            u = MAX_SDV_QUEUE;
    }
    return TRUE;
}

BOOL zndr_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *, WORD model,
                DEVIDX statdev_index, BOOL) {
    if (lport >= ZNDR_LPORTS) {
        report_error(ERR_WARNING, "ZNDR set-up on a port beyond 12 ");
        return FALSE;
    }
    if (comm_device_conflict(HDW_SERIAL, model, lport)) {
        report_error(ERR_WARNING, "Port conflict");
        return FALSE;
    }
    ZNDR_PORT &z = ports[lport];
    statdev_port_register(get_physical_port(RM_ZANDHDLR, lport), HDW_SERIAL);
    lockw_logical_port(RM_ZANDHDLR, lport);
    if (zndr_router_index == 0xFFFF)
        zandar_router_create();
    BOOL ok = TRUE;
    if (z.port_index >= MAX_ZNDRPORT) {
        // A Zandar port always runs at 9600/8/n/1, whatever the record's format says.
        if (!z.installed)
            z.installed = AsyncInstall(lport, PS_STD, ZNDR_FORMAT, zndr_intpt, nullptr);
        if (!z.installed) {
            report_error(ERR_WARNING, "ZNDR port cannot be installed");
            ok = FALSE;
        } else if (zndrporttop == 0) {
            // Refused whole, so the framework reports the device: nothing is kept.
            report_error(ERR_WARNING, "Too many different ZNDR ports assigned");
            port_release(lport);
            ok = FALSE;
        } else {
            WORD idx = zndrportfreelist[--zndrporttop];
            ZNDR_CTRL *p = &zndr_ctrl[idx];
            zndr_layout_reset(idx);
            SDVQ_USER_SETUP(p->sdv_queue_user);
            z.listed = TRUE;
            zndr_link_reset(lport);
            z.port_index = idx;
            zandar_router_output_create(lport);
            p->online_state = ZNDR_OLS_IDLE;
            if (z.comled_handle == NULL_COMLED_HANDLE && comm_led_no(RM_ZANDHDLR, lport) != 0xFFFF)
                z.comled_handle =
                    comled_register3(RM_ZANDHDLR, lport, ZNDR_RX_TIMEOUT, 0, 0, "ZANDAR");
            serwalk_mailbox_drain(&z.zndr_rdy);
            serwalk_mailbox_drain(&z.zndr_startup);
            serwalk_mailbox_drain(&zndr_link[lport].zndr_tx_ack);
        }
    }
    changed_dspy_port &= ~(1u << lport);
    {
        CsHold hold(&z.cs_startup);
        z.startup_time = ZNDR_INITIAL_STARTUP_TIME;
    }
    WORD idx = z.port_index;
    if (ok && idx < MAX_ZNDRPORT) {
        statdev_zandar_layout_assign(idx, statdev_index);
        if (z.task_no == ZNDR_NO_TASK) {
            TASKHDL task = exec_task_assign();
            if (task != NULL_TASK) {
                z.task_no = task;
                exec_task_create_ex(task, zndr_task, 8000, 1, 0, 0, lport, 0);
            }
        }
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    unlockw_logical_port(RM_ZANDHDLR, lport);
    if (ok)
        zndr_change_post(statdev_index);
    else if (z.port_index >= MAX_ZNDRPORT)
        statdev_port_unregister2(get_physical_port(RM_ZANDHDLR, lport), HDW_SERIAL);
    return ok;
}

BOOL zndr_remove(LPORT lport, DEVIDX statdev_index, BOOL last_device) {
    if (lport >= ZNDR_LPORTS)
        return TRUE;
    lockw_logical_port(RM_ZANDHDLR, lport);
    WORD idx = ports[lport].port_index;
    if (idx < MAX_ZNDRPORT) {
        dspy_remove_request(lport, statdev_index);
        statdev_zandar_layout_deassign(idx, statdev_index);
    }
    if (last_device) {
        task_stop(lport);
        port_release(lport);
    }
    unlockw_logical_port(RM_ZANDHDLR, lport);
    if (last_device && idx < MAX_ZNDRPORT)
        statdev_port_unregister2(get_physical_port(RM_ZANDHDLR, lport), HDW_SERIAL);
    return TRUE;
}

void zndr_change_post(SDVIDX statdev_index) {
    PPORT pport;
    WORD layout;
    {
        statdev_lockr sd(statdev_index);
        if (!sd)
            return;
        pport = sd->physical_port;
        layout = sd->layout_index;
    }
    LPORT lport = _get_logical_port(RM_ZANDHDLR, pport, FALSE);
    WORD idx = zndr_port_record(lport);
    // A device on no layout is no window: its "no layout" must not match a port that has none.
    if (idx >= MAX_ZNDRPORT || layout == 0xFFFF || layout >= ZNDR_NO_LAYOUT)
        return;
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    if (layout != p->current_layout && layout != p->default_layout)
        return;
    ZNDR_PORT &z = ports[lport];
    {
        CsHold direct(&z.cs_direct_text);
        CsHold changed(&z.cs_changed_dspy);
        queueSDV_after(MAX_SDV_QUEUE, statdev_index, z.changed_dspy.end, &z.changed_dspy);
        changed_dspy_port |= 1u << lport;
        z.holdoff_time = ZNDR_HOLDOFF_TIME;
    }
    serwalk_mailbox_post(&z.zndr_rdy);
}

void zndr_change_cancel(LPORT lport) {
    if (lport >= ZNDR_LPORTS)
        return;
    mv_layout::line_changes_drop(ports[lport], changed_dspy_port, lport);
}

BOOL zndr_busy() {
    return changed_dspy_port != 0;
}

void zndr_new_device() {
    mv_layout::lines_startup_shorten(ports, ZNDR_STARTUP_TIME);
}

BOOL zndr_port_lock(WORD *lport, WORD *current, WORD *next) {
    if (*lport == 0xFFFF) {
        lock_comm_port_list(zndr_cpl_hdl);
        *current = 0;
    }
    *current = mv_layout::line_listed_from(ports, *current);
    if (*current == 0xFFFF) {
        unlock_comm_port_list(zndr_cpl_hdl);
        return FALSE;
    }
    *lport = *current;
    *next = mv_layout::line_listed_from(ports, static_cast<WORD>(*current + 1));
    lock_logical_port(RM_ZANDHDLR, *lport);
    return TRUE;
}

BOOL zndr_port_unlock(WORD lport, WORD *current, WORD *next) {
    unlock_logical_port(RM_ZANDHDLR, lport);
    if (*next == 0xFFFF || *next == *current) {
        unlock_comm_port_list(zndr_cpl_hdl);
        return FALSE;
    }
    *current = *next;
    return TRUE;
}

WORD set_console_text_colour(char *buffer, WORD length, BYTE foreground, BYTE background) {
    if (length <= 9)
        return 0;
    auto token = [](BYTE c) -> const char * {
        switch (c) {
        case 27:
        case 119:
            return "AC(3)";
        case 69:
        case 84:
            return "AC(1)";
        case 41:
        case 55:
        case 98:
            return "AC(2)";
        default:
            return nullptr;
        }
    };
    const char *t = token(foreground);
    if (!t)
        t = token(background);
    if (!t)
        t = "AC(2)";
    memcpy(buffer, t, 5);
    return 5;
}

WORD zandar_text_copy(PPORT, char *dst, const char *src, WORD dst_length, SDVIDX statdev_index) {
    if (dst_length == 0)
        return 0;
    BYTE fg = ZNDR_FG_DEFAULT, bg = ZNDR_BG_DEFAULT;
    if (statdev_index != NULL_SDVIDX && (statdev_cmdvar_status(statdev_index) & 2)) {
        char cmdvar[120] = "";
        statdev_cmdvar_copy(statdev_index, cmdvar, sizeof cmdvar);
        zandar_colours(cmdvar, &fg, &bg);
    }
    // The token leaves room for at least a few characters of text and the terminator.
    WORD w = set_console_text_colour(dst, static_cast<WORD>(dst_length - 1), fg, bg);
    enum { IDLE, FINDLP, FINDPARAM, GETPARAM, FINDRP } state = IDLE;
    bool colour_kw = false;
    const char *token = nullptr;
    WORD value = 0;
    const char *s = src ? src : "";
    auto room = [&]() { return static_cast<WORD>(dst_length - w); };
    auto literal = [&]() {
        WORD n = static_cast<WORD>(s - token);
        if (n > room())
            n = room();
        memcpy(dst + w, token, n);
        w = static_cast<WORD>(w + n);
        state = IDLE;
    };
    auto colour = [&]() {
        char t[8];
        WORD n = set_console_text_colour(t, room(), static_cast<BYTE>(value), 255);
        memcpy(dst + w, t, n);
        w = static_cast<WORD>(w + n);
        state = IDLE;
    };
    auto keep = [](char c) {
        return isalnum(static_cast<unsigned char>(c)) || c == ' ' || strchr("+,-./", c);
    };
    while (*s && w < dst_length) {
        char c = *s;
        char u0 = static_cast<char>(toupper(static_cast<unsigned char>(s[0])));
        char u1 = static_cast<char>(toupper(static_cast<unsigned char>(s[1])));
        char u2 = s[1] ? static_cast<char>(toupper(static_cast<unsigned char>(s[2]))) : '\0';
        bool digit = c >= '0' && c <= '9';
        switch (state) {
        case IDLE:
            token = s;
            if (u0 == 'A' && u1 == 'C') {
                colour_kw = true;
                s += 2;
                state = FINDLP;
            } else if ((u0 == 'A' && u1 && strchr("JGFT", u1)) || (u0 == 'G' && u1 == 'C') ||
                       (u0 == 'S' && u1 == 'P')) {
                colour_kw = false;
                s += 2;
                state = FINDLP;
            } else if ((u0 == 'D' && u1 == 'U' && u2 == 'R') ||
                       (u0 == 'L' && u1 == 'I' && u2 == 'N')) {
                colour_kw = false;
                s += 3;
                state = FINDLP;
            } else {
                if (keep(c))
                    dst[w++] = c;
                s++;
            }
            break;
        case FINDLP:
            if (c == '(') {
                state = FINDPARAM;
                s++;
            } else if (c == ' ') {
                s++;
            } else {
                literal();
            }
            break;
        case FINDPARAM:
            if (!colour_kw) {
                if (c == ')')
                    state = IDLE;
                s++;
            } else if (digit) {
                value = static_cast<WORD>(c - '0');
                state = GETPARAM;
                s++;
            } else if (c == ' ') {
                dst[w++] = c;
                s++;
            } else {
                literal();
            }
            break;
        case GETPARAM:
            if (digit) {
                value = static_cast<WORD>((value * 10 + (c - '0')) % 256);
                s++;
            } else if (c == ')') {
                s++;
                colour();
            } else if (c == ' ') {
                state = FINDRP;
                s++;
            } else {
                dst[w++] = c;
                s++;
            }
            break;
        case FINDRP:
            if (c == ')') {
                s++;
                colour();
            } else if (c == ' ') {
                dst[w++] = c;
                s++;
            } else {
                literal();
            }
            break;
        }
    }
    if (state != IDLE && !*s && w < dst_length)
        literal();
    if (w >= dst_length)
        w = static_cast<WORD>(dst_length - 1);
    dst[w] = '\0';
    return w;
}

void zandar_bind() {
    COMM_HANDLERS row = {};
    row.init = zndr_init;
    row.setup = zndr_setup;
    row.remove = zndr_remove;
    row.register_port = [](PPORT, WORD, BOOL, COMM_INIT_FNC) {};
    row.lock = [](BOOL) {};
    comm_model_driver_register(RM_ZANDHDLR, row);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        zndr_change_post(statdev_index);
    };
    statdev_type_entries_register(SD_KOQ_ZANDAR, &entries);
    // A record's "6" makes a window of type 9 on this row: its changes come here too. The
    // display-unit driver keeps that type's direct-text entry.
    STATDEV_TYPE_ENTRIES from_record = statdev_type_entries(SD_KOQ_6603);
    from_record.change_post = entries.change_post;
    statdev_type_entries_register(SD_KOQ_6603, &from_record);
    STATDEV_LAYOUT_HOOKS hooks = {};
    hooks.zandar = {zndr_layout_name_insert,
                    zndr_layout_queue,
                    zndr_default_display_insert,
                    zndr_layout_unqueue,
                    zndr_layout_name_delete,
                    zndr_default_display_delete,
                    [](WORD) {},
                    [](WORD) {}};
    statdev_layout_hooks_register(&hooks);
    tally_hooks.zndr_busy = zndr_busy;
    tally_hooks.zndr_ports.lock = zndr_port_lock;
    tally_hooks.zndr_ports.unlock = zndr_port_unlock;
    for (WORD type : {SD_KOQ_ZANDAR, SD_KOQ_6603})
        conrpt_text_copy_register(
            type, [](WORD port, char *out, WORD room, const char *text, DWORD statdev_index) {
                return zandar_text_copy(port, out, text, static_cast<WORD>(room + 1),
                                        static_cast<SDVIDX>(statdev_index));
            });
}

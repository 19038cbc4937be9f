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
    int32_t startup_stamp = 0; // the tick the time left counts from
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
MV_REMOVE_POOL<MAX_ZNDR_REMOVE, ZNDR_TXBUF_SIZE> removals;
bool init_done = false;

struct PortRead : mv_layout::PortRead {
    explicit PortRead(LPORT lport) : mv_layout::PortRead(RM_ZANDHDLR, lport) {}
};

static_assert(ZNDR_OLS_IDLE == MV_OLS_IDLE && ZNDR_OLS_WENT_OFFLINE == MV_OLS_WENT_OFFLINE &&
                  ZNDR_OLS_WENT_ONLINE == MV_OLS_WENT_ONLINE && ZNDR_OLS_ONLINE == MV_OLS_ONLINE,
              "the shared line steps know the online states");

bool task_must_end(LPORT lport) {
    return mv_layout::line_task_must_end(ports[lport], ZNDR_NO_TASK);
}

DWORD echo_off(LPORT lport) {
    return zndr_buffer_write(lport, ECHO_OFF, sizeof ECHO_OFF - 1, ZNDR_TX_TIMEOUT, ZTXS_SEND_EO);
}

void link_timeout_check(LPORT lport, WORD idx) {
    if (mv_layout::line_silent(ports[lport], zndr_ctrl[idx].online_state, ZNDR_RX_TIMEOUT))
        zandar_comled_callback(lport, COMLED_EVENT_OFFLINE_RED);
}

BOOL dspy_remove_execute(LPORT lport) {
    char text[ZNDR_TXBUF_SIZE];
    if (!mv_layout::line_removed_take(ports[lport], removals, text))
        return FALSE;
    zndr_buffer_write(lport, text, static_cast<WORD>(strnlen(text, sizeof text - 1)),
                      ZNDR_TX_TIMEOUT, ZTXS_SEND_UD);
    return TRUE;
}

BOOL dspy_remove_request(LPORT lport, SDVIDX statdev_index) {
    WORD idx = mv_record_checked(zndr_port_record(lport), MAX_ZNDRPORT, "ZNDR port invalid ");
    if (idx >= MAX_ZNDRPORT)
        return FALSE;
    ZNDR_CTRL *p = &zndr_ctrl[idx];
    if (p->current_layout >= ZNDR_NO_LAYOUT && p->default_layout >= ZNDR_NO_LAYOUT)
        return FALSE;
    WORD id = 0;
    if (!mv_layout::removal_window(p, statdev_index, ZNDR_INVALID_ID, &id))
        return FALSE;
    if (!mv_layout::line_removed_put(
            ports[lport], removals, "Too many ZNDRs removed", [id](char(&text)[ZNDR_TXBUF_SIZE]) {
                MySnprintf(text, ZNDR_TXBUF_SIZE, "PL_NAME %d %*s\r", id % 16 + 1, 15, "");
            }))
        return FALSE;
    serwalk_mailbox_post(&ports[lport].zndr_rdy);
    return TRUE;
}

void changes_send(LPORT lport, WORD idx, bool *sent) {
    mv_layout::line_changes_send(
        ports[lport], &zndr_ctrl[idx], changed_dspy_port, RM_ZANDHDLR, lport, sent,
        [lport](SDVIDX dev) { return zndr_dspy_message_output(lport, dev, 3); });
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
    if (!mv_layout::line_startup_run(z, &z.zndr_startup, ZNDR_REFRESH_TIME,
                                     ZNDR_INITIAL_STARTUP_TIME, ZNDR_RX_TIMEOUT,
                                     [lport] { return task_must_end(lport); }))
        goto out;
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
            LONG holdoff = mv_layout::line_holdoff_left(z, &holdoff_tick);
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
    return mv_layout::line_task_done(z, ZNDR_NO_TASK,
                                     [lport] { return dspy_remove_execute(lport); });
}

void task_stop(LPORT lport) {
    mv_layout::line_task_stop(ports[lport], RM_ZANDHDLR, lport, ZNDR_NO_TASK,
                              &ports[lport].zndr_rdy, &ports[lport].zndr_startup);
}

void port_release(LPORT lport) {
    mv_layout::line_release(ports[lport], lport, zndr_ctrl, zndrportfreelist, zndrporttop,
                            changed_dspy_port, removals, ZNDR_NO_LAYOUT, zndr_layout_reset);
}

} // namespace

void zndr_link_answered(LPORT lport) {
    if (lport >= ZNDR_LPORTS)
        return;
    if (mv_layout::line_answered(ports[lport], zndr_ctrl, ZNDR_RX_TIMEOUT))
        zandar_comled_callback(lport, COMLED_EVENT_ONLINE_GREEN);
}

void zandar_comled_callback(WORD lport, WORD status) {
    WORD idx = mv_record_checked(zndr_port_record(lport), MAX_ZNDRPORT, "ZNDR port invalid ");
    if (idx >= MAX_ZNDRPORT)
        return;
    mv_layout::line_online_event(ports[lport], zndr_ctrl[idx].online_state, status);
}

WORD zndr_port_record(LPORT lport) {
    return lport < ZNDR_LPORTS ? ports[lport].port_index.load() : MAX_ZNDRPORT;
}

BOOL zndr_init() {
    if (!init_done) {
        zndr_cpl_hdl = comm_port_list_register();
        InitializeCriticalSection(&removals.cs, 0);
        for (LPORT lport = 0; lport < ZNDR_LPORTS; lport++) {
            ZNDR_PORT &z = ports[lport];
            mv_layout::line_locks_init(z, &z.zndr_startup);
            InitializeCriticalSection(&zndr_link[lport].cs_tx, 0);
            exec_mailbox_setup(&z.zndr_rdy);
            exec_mailbox_setup(&zndr_link[lport].zndr_tx_ack);
        }
        init_done = true;
    }
    free_list_reset(zndrportfreelist, zndrporttop);
    free_list_reset(removals.freelist, removals.top);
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
    mv_layout::line_startup_restart(z, ZNDR_INITIAL_STARTUP_TIME);
    WORD idx = z.port_index;
    if (ok && idx < MAX_ZNDRPORT) {
        statdev_zandar_layout_assign(idx, statdev_index);
        mv_layout::line_task_start(z, zndr_task, lport, ZNDR_NO_TASK);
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
    mv_layout::line_change_queue(ports[lport], changed_dspy_port, lport, statdev_index,
                                 ZNDR_HOLDOFF_TIME);
    serwalk_mailbox_post(&ports[lport].zndr_rdy);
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
    return mv_layout::lines_lock(ports, zndr_cpl_hdl, RM_ZANDHDLR, lport, current, next);
}

BOOL zndr_port_unlock(WORD lport, WORD *current, WORD *next) {
    return mv_layout::lines_unlock(zndr_cpl_hdl, RM_ZANDHDLR, lport, current, next, false);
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
    // Only the characters a window shows are rendered; a keyword that does not fit is cut.
    struct Sink {
        char *dst;
        WORD dst_length;
        WORD &w;
        WORD room() const { return static_cast<WORD>(dst_length - w); }
        bool full() const { return w >= dst_length; }
        void put(char c) { dst[w++] = c; }
        void plain(char c) {
            if (isalnum(static_cast<unsigned char>(c)) || c == ' ' || strchr("+,-./", c))
                put(c);
        }
        void literal(const char *token, WORD n) {
            if (n > room())
                n = room();
            memcpy(dst + w, token, n);
            w = static_cast<WORD>(w + n);
        }
        WORD step(WORD value, char c) const {
            return static_cast<WORD>((value * 10 + (c - '0')) % 256);
        }
        void colour(WORD value, WORD) {
            char t[8];
            WORD n = set_console_text_colour(t, room(), static_cast<BYTE>(value), 255);
            memcpy(dst + w, t, n);
            w = static_cast<WORD>(w + n);
        }
        void end(const char *token, WORD n) {
            if (w < dst_length)
                literal(token, n);
        }
    } sink{dst, dst_length, w};
    mv_layout::console_scan(src, sink);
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

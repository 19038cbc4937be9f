// The task of one KMX service node: it closes and reopens the connections of the node's
// screens, proves each with <openID>, and while at least one is proven sends UMD texts and
// heartbeats to every screen on line, watches the replies, starts over on <nack/>, on silence
// or when a screen comes or goes, and goes quiet and closed on the standby unit.
#include <cstring>
#include <memory>
#include <new>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "comm/tcpip.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/xover.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "writers/kldkmx_node.h"
#include "writers/kldxml.h"

namespace {

constexpr int32_t PEND_TIME = 150;
constexpr WORD SEND_TIMEOUT = 250;
constexpr WORD OFFLINE_TIMEOUT = 100;
constexpr int DRAIN_READS = 20;
constexpr LONG COMLED_TIME = 30000;

// The task's log lines appear under the driver's debug flags.
template <typename... Args> void debug_line(const char *format, Args... args) {
    if (debug_flag[19] || debug_flag[67])
        dbg_printf(format, args...);
}

struct Task {
    WORD srvnode;
    TASKHDL self;
    KLDXML_OPTIONS o;
    KLDXML_RXCTL rx;
    LONG heartbeat_clock = 0;
    DWORD heartbeat_tick = 0;
    BOOL startup = TRUE;
    char tx[KLDXML_TXBUF_SIZE + 1];
};

KMXSERVICENODE &node(const Task &t) {
    return kldkmx_servicenode[t.srvnode];
}

LONG lap(DWORD *tick) {
    DWORD now = read_timer_tick();
    LONG d = static_cast<LONG>(now - *tick);
    *tick = now;
    return d;
}

const char *node_term(const Task &t) {
    CsHold hold(&kldkmx_lock);
    return node(t).msg_term != nullptr ? node(t).msg_term : kldxml_default_term;
}

void going_to_startup(Task &t, int cause) {
    {
        CsHold hold(&kldkmx_lock);
        node(t).task_state = TSKS_STARTUP;
    }
    debug_line("\nKLDKMX(%x) going to TSKS_STARTUP (%d) ", t.srvnode, cause);
}

void supervision_restart(Task &t) {
    CsHold hold(&kldkmx_lock);
    node(t).online_timer = t.o.rxtimeout;
    node(t).gtick2 = read_timer_tick();
    if (node(t).comled_handle != KMX_NO_COMLED)
        comled_update(node(t).comled_handle, COMLED_TIME);
}

WORD socket_of(const Task &t, WORD i, BOOL *offline = nullptr) {
    CsHold hold(&kldkmx_lock);
    const KLDKMX_SOCKET &s = node(t).sock[i];
    if (offline != nullptr)
        *offline = s.offline;
    return s.ip_address != 0 ? s.socket : KMX_NO_SOCKET;
}

BOOL receive_on(Task &t, WORD socket, WORD timeout) {
    if (kldkmx_simulate_network())
        return TRUE;
    if (socket == KMX_NO_SOCKET)
        return FALSE;
    return kldxml_receive(socket, &t.rx, timeout, 0);
}

COMERR send_on(Task &t, WORD i, const char *message, WORD length) {
    if (kldkmx_simulate_network())
        return COMERR_OK;
    BOOL offline;
    WORD socket = socket_of(t, i, &offline);
    COMERR e = kldxml_send(socket, message, length, offline ? OFFLINE_TIMEOUT : SEND_TIMEOUT);
    if (e != COMERR_OK) {
        CsHold hold(&kldkmx_lock);
        node(t).sock[i].offline = TRUE;
    }
    return e;
}

// Sends to every screen on line; TRUE when one took it.
BOOL send_all(Task &t, const char *message, WORD length) {
    BOOL any = FALSE;
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        BOOL offline;
        if (socket_of(t, i, &offline) == KMX_NO_SOCKET || offline)
            continue;
        if (send_on(t, i, message, length) == COMERR_OK)
            any = TRUE;
    }
    return any;
}

// Closes the connections, with <closeID> first on each open one when graceful.
void close_all(Task &t, BOOL graceful) {
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        WORD socket;
        char id[80];
        {
            CsHold hold(&kldkmx_lock);
            socket = node(t).sock[i].socket;
            strcpy(id, node(t).sock[i].id);
        }
        if (socket == KMX_NO_SOCKET)
            continue;
        if (graceful && !kldkmx_simulate_network()) {
            KLDXML_TX tx = {t.tx, 80, 0};
            if (kldxml_put_close(&tx, id, node_term(t)) &&
                kldxml_send(socket, t.tx, tx.length, SEND_TIMEOUT) == COMERR_OK)
                receive_on(t, socket, static_cast<WORD>(t.o.rxtimeout_immediate));
        }
        if (!kldkmx_simulate_network())
            TCPIPUninstall(socket);
        CsHold hold(&kldkmx_lock);
        KLDKMX_SOCKET &s = node(t).sock[i];
        s.socket = KMX_NO_SOCKET;
        s.id[0] = '\0';
        s.id_valid = FALSE;
        s.offline = TRUE;
        if (s.name[0] == '\0') // its screen was removed
            s = {}, s.socket = KMX_NO_SOCKET, s.device_index = NULL_SDVIDX;
    }
}

void open_all(Task &t) {
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        DWORD address;
        {
            CsHold hold(&kldkmx_lock);
            const KLDKMX_SOCKET &s = node(t).sock[i];
            if (s.name[0] == '\0' || s.ip_address == 0 || s.socket != KMX_NO_SOCKET)
                continue;
            address = s.ip_address;
        }
        WORD socket = 1;
        if (!kldkmx_simulate_network()) {
            char text[32];
            kldxml_connection_address(text, sizeof text, address);
            if (TCPIPInstall(0, text, nullptr, 0, 0, &socket) != COMERR_OK)
                socket = KMX_NO_SOCKET;
        }
        CsHold hold(&kldkmx_lock);
        KLDKMX_SOCKET &s = node(t).sock[i];
        s.socket = socket;
        if (socket != KMX_NO_SOCKET)
            kldxml_connection_id(s.id, sizeof s.id, address);
    }
}

void state_startup(Task &t) {
    debug_line("\nKLDKMX(%x): startup ", t.srvnode);
    {
        CsHold hold(&kldkmx_lock);
        node(t).restart_requested = FALSE;
    }
    close_all(t, TRUE);
    open_all(t);
    {
        CsHold hold(&kldkmx_lock);
        node(t).task_state = TSKS_GETSERVICENODES;
    }
    Sleep(1000);
    t.startup = TRUE;
}

void state_getservicenodes(Task &t) {
    BOOL ready = FALSE;
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        WORD socket;
        BOOL offline, used;
        WORD frames;
        char id[80];
        {
            CsHold hold(&kldkmx_lock);
            const KLDKMX_SOCKET &s = node(t).sock[i];
            used = s.name[0] != '\0';
            socket = s.socket;
            offline = s.offline;
            frames = node(t).frame_count;
            strcpy(id, s.id);
            if (used && s.id_valid && s.socket != KMX_NO_SOCKET && frames > 0)
                ready = TRUE;
        }
        if (!used)
            continue;
        if (offline && socket == KMX_NO_SOCKET) {
            going_to_startup(t, 2);
            continue;
        }
        if (!offline)
            continue;
        if (frames == 0) {
            debug_line("\nKLDKMX(%x) no frames assigned ", t.srvnode);
            Sleep(250);
            continue;
        }
        KLDXML_TX tx = {t.tx, 80, 0};
        if (!kldxml_put_open(&tx, id, node_term(t)) || send_on(t, i, t.tx, tx.length) != COMERR_OK)
            continue;
        if (!receive_on(t, socket, static_cast<WORD>(t.o.open_id_wait))) {
            debug_line("\nKLDKMX(%x) timeout on <openID> request", t.srvnode);
            continue;
        }
        BOOL ack = kldkmx_simulate_network();
        for (WORD m = 0; m < t.rx.put && !ack; ++m)
            ack = kldxml_reply_kind(t.rx.select[m].ptr, t.rx.select[m].length) == KLDXML_REPLY::ACK;
        debug_line("\nkldkmx(%d,%02d) servicenode %s %svalidated ", t.srvnode, i, id,
                   ack ? "" : "not ");
        if (ack) {
            CsHold hold(&kldkmx_lock);
            node(t).sock[i].offline = FALSE;
            node(t).sock[i].id_valid = TRUE;
            ready = TRUE;
        }
    }
    if (ready) {
        {
            CsHold hold(&kldkmx_lock);
            node(t).task_state = TSKS_RUNNING;
        }
        supervision_restart(t);
        t.heartbeat_clock = 0;
        t.heartbeat_tick = read_timer_tick();
        return;
    }
    close_all(t, TRUE);
    Sleep(250);
}

BOOL output_send(void *user, const char *buffer, WORD length, BOOL) {
    return send_all(*static_cast<Task *>(user), buffer, length);
}

// The frame's messages to every screen on line; TRUE when they went out.
BOOL frame_output(Task &t, SDVIDX device) {
    char name[64];
    // The public name: the stored one may carry its section after a ".", which would end the
    // UMD name in another number.
    if (statdev_get_name3(name, sizeof name, device) == 0)
        return FALSE;
    const char *sep = strstr(name, "::");
    if (sep == nullptr || sep[2] == '\0')
        return FALSE;
    char text[STATDEV_TEXT_SIZE] = "";
    statdev_get_text(1, text, sizeof text, device);
    char cmdvar[120] = "";
    BOOL has_cmdvar = statdev_cmdvar_copy(device, cmdvar, sizeof cmdvar) > 0;
    KLDXML_UMD umd = {};
    umd.umd_name = sep + 2;
    umd.evaluated = text;
    umd.size = statdev_get_size(device);
    umd.device_id = statdev_get_id(device);
    umd.cmdvar = has_cmdvar ? cmdvar : nullptr;
    umd.term = node_term(t);
    return kldxml_umd_output(&umd, &t.o, output_send, &t) > 0;
}

BOOL frame_of_node(const Task &t, SDVIDX device) {
    CsHold hold(&kldkmx_lock);
    WORD frame_no = statdev_info_get(device, KMXINFO_FRAME, nullptr);
    return statdev_info_get(device, KMXINFO_VALID, nullptr) == KMXINFO_MARK &&
           statdev_info_get(device, KMXINFO_SRVNODE, nullptr) == t.srvnode &&
           node(t).frame != nullptr && frame_no < KMX_MAX_FRAME &&
           node(t).frame[frame_no].device_index == device;
}

void evaluate(Task &t, SDVIDX device, BOOL startup) {
    if (!frame_of_node(t, device))
        return;
    DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
    if (((change & (1 | 2 | 4 | 16)) == 0 && !startup) || !xover_local_active(t.srvnode))
        return;
    if (frame_output(t, device)) {
        t.heartbeat_clock = 0;
        t.heartbeat_tick = read_timer_tick();
    }
}

void heartbeat(Task &t) {
    KLDXML_TX tx = {t.tx, sizeof t.tx, 0};
    if (t.o.tx_background == KXTXB_OFF)
        return;
    if (t.o.tx_background == KXTXB_K2STYLE) {
        SDVIDX device = NULL_SDVIDX;
        {
            CsHold hold(&kldkmx_lock);
            KMXSERVICENODE &n = node(t);
            if (n.frame_count > 0) {
                n.next_frame = n.next_frame + 1u < n.frame_count ? n.next_frame + 1 : 0;
                device = n.frame[n.order[n.next_frame]].device_index;
            }
        }
        if (device != NULL_SDVIDX) {
            frame_output(t, device);
            return;
        }
        kldxml_put_status_request(&tx, node_term(t));
    } else if (t.o.tx_background == TXKXB_LAYOUT) {
        kldxml_put_layout_list_request(&tx, node_term(t));
    } else {
        kldxml_put_status_request(&tx, node_term(t));
    }
    send_all(t, t.tx, tx.length);
}

void idle_work(Task &t) {
    t.heartbeat_clock += lap(&t.heartbeat_tick);
    if (t.heartbeat_clock >= t.o.txtime) {
        {
            CsHold hold(&kldkmx_lock);
            node(t).msg_term = kldxml_msg_term_read(node(t).name, node(t).msg_term);
        }
        if (xover_local_active(t.srvnode))
            heartbeat(t);
        t.heartbeat_clock = 0;
    }
    if (kldkmx_simulate_network()) {
        supervision_restart(t);
        return;
    }
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        WORD socket = socket_of(t, i);
        if (socket == KMX_NO_SOCKET)
            continue;
        int reads = 0;
        while (reads < DRAIN_READS &&
               receive_on(t, socket, static_cast<WORD>(t.o.rxtimeout_immediate))) {
            ++reads;
            supervision_restart(t);
            for (WORD m = 0; m < t.rx.put; ++m)
                if (strncmp(t.rx.select[m].ptr, "<nack/>", 7) == 0)
                    going_to_startup(t, 7);
        }
        if (reads == DRAIN_READS && (debug_flag[19] || debug_flag[67]))
            debug_line("\nKLDKMX(%x): discarded more than %d messages ", t.srvnode, DRAIN_READS);
    }
}

void state_running(Task &t) {
    WORD type = 0;
    DWORD body[10] = {};
    RET_CODE r = exec_message_pend(t.self, &type, body, sizeof body, PEND_TIME, nullptr);
    if (r != EXEC_RET_MAILBOX_FULL) {
        idle_work(t);
    } else if (type == KMXMSG_SINGLE_EVALUATION) {
        evaluate(t, body[1], FALSE);
    } else if (type == KMXMSG_GENERAL_EVALUATION) {
        if (!tally_queue_logic_enable) {
            for (WORD i = 0;; ++i) {
                SDVIDX device;
                {
                    CsHold hold(&kldkmx_lock);
                    if (i >= node(t).frame_count)
                        break;
                    device = node(t).frame[node(t).order[i]].device_index;
                }
                evaluate(t, device, t.startup);
            }
            t.startup = FALSE;
        }
    } else if (type == KMXMSG_DEVICE_INIT) {
        debug_line("\nKLDKMX(%x) RESTART %d ", t.srvnode, type);
        going_to_startup(t, 5);
    } else {
        idle_work(t);
    }
    CsHold hold(&kldkmx_lock);
    KMXSERVICENODE &n = node(t);
    if (n.restart_requested && n.task_state == TSKS_RUNNING) {
        n.task_state = TSKS_STARTUP;
        debug_line("\nKLDKMX(%x) going to TSKS_STARTUP (5) ", t.srvnode);
    }
    if (n.online_timer > 0) {
        LONG elapsed = lap(&n.gtick2);
        n.online_timer -= elapsed;
        if (n.online_timer <= 0) {
            debug_line("\nKLDKMX(%x) servicenode %d offline elapsed %ld ", t.srvnode, t.srvnode,
                       static_cast<long>(elapsed));
            n.online_timer = 0;
            n.task_state = TSKS_STARTUP;
            debug_line("\nKLDKMX(%x) going to TSKS_STARTUP (9) ", t.srvnode);
        }
    }
}

} // namespace

DWORD kldkmx_main_task(USER_PTR ptr) {
    WORD srvnode = static_cast<WORD>(ptr);
    if (srvnode >= KMX_MAX_SERVICENODE) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    // The receive control is large: it lives on the heap, not on the task's stack.
    std::unique_ptr<Task> tp(new (std::nothrow) Task());
    if (!tp) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    Task &t = *tp;
    t.srvnode = srvnode;
    t.o = kldk2_options_read();
    kldxml_rx_init(&t.rx, KLDXML_KMX_SLOTS, "KLDKMX");
    t.heartbeat_tick = read_timer_tick();
    {
        CsHold hold(&kldkmx_lock);
        t.self = node(t).task_no;
        node(t).task_state = TSKS_STARTUP;
        node(t).online_timer = t.o.rxtimeout;
        node(t).gtick2 = read_timer_tick();
    }
    for (;;) {
        if (exec_task_return(t.self))
            break;
        int32_t state;
        {
            CsHold hold(&kldkmx_lock);
            if (node(t).remove_requested)
                break;
            if (!xover_local_active(t.srvnode))
                node(t).task_state = TSKS_INACTIVE;
            state = node(t).task_state;
        }
        switch (state) {
        case TSKS_STARTUP:
            state_startup(t);
            break;
        case TSKS_GETSERVICENODES:
            state_getservicenodes(t);
            break;
        case TSKS_RUNNING:
            state_running(t);
            break;
        case TSKS_INACTIVE:
            if (xover_local_active(t.srvnode)) {
                going_to_startup(t, 1);
            } else {
                close_all(t, TRUE);
                Sleep(1000);
            }
            break;
        default:
            Sleep(1000);
            break;
        }
    }
    close_all(t, TRUE);
    WORD sockets[KMX_MAX_SOCKET];
    COMLEDH comled;
    TASKHDL self = t.self;
    {
        CsHold hold(&kldkmx_lock);
        kldkmx_node_release(srvnode, sockets, &comled);
    }
    kldkmx_release_outside(sockets, comled);
    tp.reset();
    exec_message_setup_ex(self, FALSE, TRUE);
    exec_task_terminate(self);
    return 0;
}

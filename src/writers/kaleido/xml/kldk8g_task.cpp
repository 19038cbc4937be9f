// The Kaleido K2/Alto XML driver's records and tasks: the gateway table, 256 service nodes of
// 4096 UMD frames, the set-up and removal of gateways, Alto modules and UMD frames (rows 112,
// 113, 117, 118, types 16, 17, 21, 22), and one task per Alto module's node that opens the
// node's connection, proves it with <openID>, sends UMD texts, layouts and heartbeats, watches
// the replies and goes quiet on the standby unit. Only a node's task uses its connection.
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "comm/comerr.h"
#include "comm/commvar.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "writers/kaleido/xml/kldk8g.h"
#include "writers/kaleido/xml/kldnode.h"
#include "writers/kaleido/xml/kldxml.h"
#include "writers/rowhandlers.h"
#include "writers/ticklap.h"

namespace {

constexpr WORD KLD_NO_SOCKET = 0xFFFF;
constexpr WORD KLD_NAME_READ = 64;
constexpr COMLEDH NO_COMLED = 0xFFFF;
constexpr WORD INFO_VALID = 0, INFO_SRVNODE = 1, INFO_IP = 2, INFO_IP2 = 3, INFO_GATEWAYIDX = 4,
               INFO_FRAME = 5;
constexpr WORD INFO_MARK = 0x55;
constexpr LONG COMLED_SRVNODE_UPDATE_TIME = 30000;
constexpr LONG KLDK2_STARTUP_TIME = 2000;
constexpr LONG KLDK2_STARTUP_INCREMENT = 4000;
constexpr int32_t PEND_TIME = 150;
constexpr WORD SEND_TIMEOUT = 250;
constexpr WORD MORE_WAIT = 20;
constexpr int DRAIN_READS = 20;
constexpr WORD REFRESH_STEP = 10;

enum : WORD {
    MSG_GENERAL_EVALUATION = 1,
    MSG_SINGLE_EVALUATION = 2,
    MSG_PORT_REMOVE = 15,
    MSG_DEVICE_INIT = 20,
    MSG_DEVICE_DELETE = 21,
    MSG_RXEVENT = 25,
};

enum class EVT { GENERAL, TIMEOUT, EVALUATE, PERIODIC, REMOVE, EXIT, EVALSNG, RESTART };

struct KLDK2FRAME {
    SDVIDX device_index; // NULL_SDVIDX when free
    BOOL startup;        // its first transmission is still pending
};

struct KLDSERVICENODE {
    char id[80];
    char name[40]; // empty while the node is free
    DWORD ipaddress;
    WORD socket;
    BOOL id_valid;
    COMLEDH comled_handle;
    KLDK2FRAME *frame; // MAX_K2FRAME records while the node is in use
    WORD *order;       // frame numbers in set-up order
    WORD frame_count;
    WORD next_frame;     // the background refresh position in order, frame_count for none
    SDVIDX device_index; // the Alto module's own device
    TASKHDL task_no;
    BOOL remove_requested; // the module was removed: the task ends at its next pass
    BOOL alto;
    BOOL kx;
    int32_t task_state;
    LONG online_timer;
    DWORD gtick2;
    const char *msg_term;
    LONG startup_time;
};

struct GATEWAY {
    DWORD ipaddress;
    SDVIDX device_index;
    char name[40];
};

KLDSERVICENODE kldk2_servicenode[MAX_SERVICENODE];
WORD k2snidxfreelist[MAX_SERVICENODE];
WORD k2snidxtop;
GATEWAY kldk2_gateway[MAX_GATEWAY];
WORD kldk2_gateway_count;
// Guards the node stack and the gateway table; taken before a node's locks, never after them.
CRITICAL_SECTION kldk2_lock;

// A node's locks, apart from its record so that clearing the record leaves them. The node lock
// guards the record's frames, connection, timers and name; cs_task[0] the task's number, state
// and removal request, against senders; cs_task[1] the task's pend; cs_msg_term the terminator;
// cs_startup the start-up wait. A node lock is taken before cs_task, never after it. None is
// held across a send, a receive or a connection change.
struct KLDK2NODELOCK {
    RW_SEMAPHORE rws_servicenode;
    CRITICAL_SECTION cs_task[2];
    CRITICAL_SECTION cs_msg_term;
    CRITICAL_SECTION cs_startup;
};
KLDK2NODELOCK kldk2_node_lock[MAX_SERVICENODE];

struct NodeHold : KldNodeHold {
    explicit NodeHold(WORD srvnode) : KldNodeHold(&kldk2_node_lock[srvnode].rws_servicenode) {}
};

CRITICAL_SECTION *task_cs(WORD srvnode, int which = 0) {
    return &kldk2_node_lock[srvnode].cs_task[which];
}
bool module_ready = false;
// Set by the stop request, read by every node's task: atomic, not a plain word.
std::atomic<BOOL> kldk2_stop_flag{FALSE};

BOOL simulate_network() {
    return debug_flag[47];
}
BOOL debugging() {
    return debug_flag[19] || debug_flag[67];
}

// The task's log lines appear under the driver's debug flags.
template <typename... Args> void debug_line(const char *format, Args... args) {
    if (debugging())
        dbg_printf(format, args...);
}

void servicenode_clear(KLDSERVICENODE &n) {
    n.socket = KLD_NO_SOCKET;
    n.id[0] = '\0';
    n.id_valid = FALSE;
    if (!n.alto)
        n.ipaddress = 0;
}

void servicenode_reset(KLDSERVICENODE &n) {
    free(n.frame);
    free(n.order);
    memset(&n, 0, sizeof n);
    n.socket = KLD_NO_SOCKET;
    n.comled_handle = NO_COMLED;
    n.device_index = NULL_SDVIDX;
    n.task_no = NULL_TASK;
    n.task_state = TSKS_STARTUP;
}

// Under kldk2_lock.
WORD node_find(const char *name) {
    for (WORD i = 0; i < MAX_SERVICENODE; ++i) {
        NodeHold hold(i);
        if (kldk2_servicenode[i].name[0] != '\0' && strcmp(kldk2_servicenode[i].name, name) == 0)
            return i;
    }
    return MAX_SERVICENODE;
}

// Sends a message to a node's task. Without ignore_connection only a running node takes it: a
// node runs only while its connection is proven.
BOOL task_message_send(WORD srvnode, BOOL ignore_connection, WORD type, DWORD index1,
                       DWORD index2 = 0) {
    if (srvnode >= MAX_SERVICENODE)
        return FALSE;
    KLDSERVICENODE &n = kldk2_servicenode[srvnode];
    CsHold hold(task_cs(srvnode));
    if (n.task_no == NULL_TASK || (!ignore_connection && n.task_state != TSKS_RUNNING)) {
        if (debugging() && (debug_output_verbosity & 1))
            debug_line("\nKLDK2(%x) message %d dropped ", srvnode, type);
        return FALSE;
    }
    DWORD body[2] = {index1, index2};
    exec_message_send(n.task_no, type, body, sizeof body);
    return TRUE;
}

// Takes a frame off its node; under its node lock.
void frame_remove(KLDSERVICENODE &n, WORD frame_no) {
    if (n.frame == nullptr || frame_no >= MAX_K2FRAME ||
        n.frame[frame_no].device_index == NULL_SDVIDX)
        return;
    for (WORD i = 0; i < n.frame_count; ++i) {
        if (n.order[i] != frame_no)
            continue;
        memmove(&n.order[i], &n.order[i + 1], (n.frame_count - i - 1u) * sizeof n.order[0]);
        --n.frame_count;
        // The refresh goes on with the frame that followed the removed one.
        if (n.next_frame > i && n.next_frame <= n.frame_count)
            --n.next_frame;
        if (n.next_frame >= n.frame_count)
            n.next_frame = n.frame_count;
        break;
    }
    n.frame[frame_no].device_index = NULL_SDVIDX;
    n.frame[frame_no].startup = FALSE;
}

// Frees a node whole: its frames, its connection, its link monitor and its number. Under
// kldk2_lock; the socket and link monitor to give back are handed to the caller.
void node_release(WORD srvnode, WORD *socket, COMLEDH *comled) {
    KLDSERVICENODE &n = kldk2_servicenode[srvnode];
    NodeHold hold(srvnode);
    CsHold task0(task_cs(srvnode, 0));
    CsHold task1(task_cs(srvnode, 1));
    *socket = simulate_network() ? KLD_NO_SOCKET : n.socket;
    *comled = n.comled_handle;
    for (WORD i = 0; n.frame != nullptr && i < MAX_K2FRAME; ++i)
        if (n.frame[i].device_index != NULL_SDVIDX)
            statdev_info_set(n.frame[i].device_index, INFO_VALID, 0);
    if (n.device_index != NULL_SDVIDX)
        statdev_info_set(n.device_index, INFO_VALID, 0);
    servicenode_reset(n);
    if (k2snidxtop < MAX_SERVICENODE)
        k2snidxfreelist[k2snidxtop++] = srvnode;
}

void release_outside(WORD srvnode, WORD socket, COMLEDH comled) {
    comm_change_unregister2(RM_KLDALTONET, srvnode, kldk2_change_fnc);
    if (socket != KLD_NO_SOCKET)
        TCPIPUninstall(socket);
    if (comled != NO_COMLED)
        comled_unregister(comled);
}

// ---- The node's task ----

struct Task {
    WORD srvnode;
    TASKHDL self;
    KLDXML_OPTIONS o;
    KLDXML_RXCTL rx;
    LONG heartbeat_clock = 0;
    DWORD heartbeat_tick = 0;
    LONG periodic_timer = 5000;
    DWORD periodic_tick = 0;
    BOOL startup = TRUE;
    WORD refresh_pos = 0xFFFF;
    char tx[KLDXML_TXBUF_SIZE + 1];
};

KLDSERVICENODE &node(const Task &t) {
    return kldk2_servicenode[t.srvnode];
}

WORD node_socket(const Task &t) {
    NodeHold hold(t.srvnode);
    return node(t).socket;
}

const char *node_term(const Task &t) {
    CsHold hold(&kldk2_node_lock[t.srvnode].cs_msg_term);
    const char *term = node(t).msg_term;
    return term != nullptr ? term : kldxml_default_term;
}

void log_line(const Task &t, const char *text) {
    debug_line("\nKLDK2(%x)%s", t.srvnode, text);
}

void set_task_state(const Task &t, int32_t state) {
    CsHold hold(task_cs(t.srvnode));
    node(t).task_state = state;
}

void going_to_startup(Task &t, int cause) {
    set_task_state(t, TSKS_STARTUP);
    debug_line("\nKLDK2(%x) going to TSKS_STARTUP (%d) ", t.srvnode, cause);
}

void supervision_restart(Task &t) {
    NodeHold hold(t.srvnode);
    node(t).online_timer = t.o.rxtimeout;
    node(t).gtick2 = read_timer_tick();
}

void link_refresh(Task &t) {
    COMLEDH h;
    WORD socket;
    {
        NodeHold hold(t.srvnode);
        h = node(t).comled_handle;
        socket = node(t).socket;
    }
    if (h == NO_COMLED)
        return;
    if (socket != KLD_NO_SOCKET)
        comled_update_uip(h, COMLED_SRVNODE_UPDATE_TIME, socket);
    else
        comled_update(h, COMLED_SRVNODE_UPDATE_TIME);
}

BOOL receive(Task &t, WORD timeout) {
    if (simulate_network())
        return TRUE;
    WORD socket = node_socket(t);
    if (socket == KLD_NO_SOCKET)
        return FALSE;
    return kldxml_receive(socket, &t.rx, timeout, MORE_WAIT);
}

COMERR send(Task &t, const char *message, WORD length) {
    if (simulate_network())
        return COMERR_OK;
    return kldxml_send(node_socket(t), message, length, SEND_TIMEOUT);
}

// Closes the node's connection, with <closeID> first when graceful and open.
void servicenode_close(Task &t, BOOL graceful) {
    char id[80];
    WORD socket;
    {
        NodeHold hold(t.srvnode);
        strcpy(id, node(t).id);
        socket = node(t).socket;
    }
    if (socket == KLD_NO_SOCKET)
        return;
    if (graceful) {
        KLDXML_TX tx = {t.tx, sizeof t.tx, 0};
        if (kldxml_put_close(&tx, id, node_term(t)) && send(t, t.tx, tx.length) == COMERR_OK)
            receive(t, static_cast<WORD>(t.o.rxtimeout_ack));
    }
    if (!simulate_network())
        TCPIPUninstall(socket);
    NodeHold hold(t.srvnode);
    node(t).socket = KLD_NO_SOCKET;
}

void restart(Task &t) {
    char id[80];
    WORD socket;
    {
        NodeHold hold(t.srvnode);
        strcpy(id, node(t).id);
        socket = node(t).socket;
    }
    if (socket != KLD_NO_SOCKET) {
        KLDXML_TX tx = {t.tx, 80, 0};
        if (kldxml_put_close(&tx, id, node_term(t)))
            send(t, t.tx, tx.length);
        receive(t, static_cast<WORD>(t.o.rxtimeout_immediate));
        if (!simulate_network())
            TCPIPUninstall(socket);
    }
    NodeHold hold(t.srvnode);
    servicenode_clear(node(t));
}

// Opens (or reopens) the node's connection to its module's address.
void setup_alto_servicenode(Task &t) {
    DWORD address;
    DWORD old_address;
    WORD old_socket;
    SDVIDX device;
    COMLEDH old_comled;
    {
        NodeHold hold(t.srvnode);
        KLDSERVICENODE &n = node(t);
        device = n.device_index;
        if (device == NULL_SDVIDX || statdev_info_get(device, INFO_VALID, nullptr) != INFO_MARK)
            return;
        address = (static_cast<DWORD>(statdev_info_get(device, INFO_IP2, nullptr)) << 16) |
                  statdev_info_get(device, INFO_IP, nullptr);
        old_address = n.ipaddress;
        old_socket = n.socket;
        old_comled = n.comled_handle;
        n.comled_handle = NO_COMLED;
    }
    BOOL failed = FALSE;
    WORD socket = old_socket;
    if (old_address == 0 || old_socket == KLD_NO_SOCKET || old_address != address) {
        if (old_socket != KLD_NO_SOCKET && !simulate_network())
            TCPIPUninstall(old_socket);
        socket = KLD_NO_SOCKET;
        if (simulate_network()) {
            socket = 1;
        } else {
            char text[32];
            kldxml_connection_address(text, sizeof text, address);
            if (TCPIPInstall(0, text, nullptr, 0, 0, &socket) != COMERR_OK) {
                socket = KLD_NO_SOCKET;
                failed = TRUE;
                if (debugging() && (debug_output_verbosity & 2))
                    debug_line("\nKLDK2(%x) install of %s failed ", t.srvnode, text);
            }
        }
    }
    if (old_comled != NO_COMLED)
        comled_unregister(old_comled);
    COMLEDH comled = comled_register2(RM_KLDK2NET, 0, t.srvnode, 1, address, 0, nullptr, device,
                                      FALSE, KLD_NO_SOCKET);
    NodeHold hold(t.srvnode);
    KLDSERVICENODE &n = node(t);
    n.socket = socket;
    n.comled_handle = comled;
    if (!failed && address != 0) {
        n.ipaddress = address;
        kldxml_connection_id(n.id, sizeof n.id, address);
    }
}

BOOL check_servicenode(Task &t) {
    NodeHold hold(t.srvnode);
    const KLDSERVICENODE &n = node(t);
    return n.ipaddress != 0 && n.frame_count > 0 && n.id_valid;
}

// One UMD's messages on the node's connection; wait: read the reply after it.
struct OutputCtx {
    Task *t;
    WORD *retcode;
};

BOOL output_send(void *user, const char *buffer, WORD length, BOOL wait) {
    OutputCtx *c = static_cast<OutputCtx *>(user);
    if (send(*c->t, buffer, length) != COMERR_OK)
        return FALSE;
    if (wait) {
        if (receive(*c->t, static_cast<WORD>(c->t->o.rxtimeout_ack))) {
            supervision_restart(*c->t);
            link_refresh(*c->t);
            *c->retcode |= 2;
        } else if (debugging() && (debug_output_verbosity & 1)) {
            log_line(*c->t, " no Ack for text change message");
        }
    }
    return TRUE;
}

BOOL frame_message_output(Task &t, SDVIDX device, WORD *retcode) {
    char name[KLD_NAME_READ];
    // The public name: the stored one may carry its section after a ".", which would end the
    // UMD name in another number.
    if (statdev_get_name3(name, sizeof name, device) == 0) {
        report_error(ERR_WARNING, "Illegal frame name (should be svrnode::frame)");
        return FALSE;
    }
    const char *sep = strstr(name, "::");
    if (sep == nullptr || sep == name || sep[2] == '\0')
        return FALSE;
    KLDUMD_READ fields = {};
    kld_umd_read(device, sep + 2, &fields);
    fields.umd.term = node_term(t);
    OutputCtx c = {&t, retcode};
    kldxml_umd_output(&fields.umd, &t.o, output_send, &c);
    NodeHold hold(t.srvnode);
    WORD frame_no = statdev_info_get(device, INFO_FRAME, nullptr);
    if (statdev_info_get(device, INFO_VALID, nullptr) == INFO_MARK && node(t).frame != nullptr &&
        frame_no < MAX_K2FRAME)
        node(t).frame[frame_no].startup = FALSE;
    return TRUE;
}

// TRUE while the device is a frame of this task's node.
BOOL frame_of_node(const Task &t, SDVIDX device) {
    NodeHold hold(t.srvnode);
    WORD frame_no = statdev_info_get(device, INFO_FRAME, nullptr);
    return statdev_info_get(device, INFO_VALID, nullptr) == INFO_MARK &&
           statdev_info_get(device, INFO_SRVNODE, nullptr) == t.srvnode &&
           node(t).frame != nullptr && frame_no < MAX_K2FRAME &&
           node(t).frame[frame_no].device_index == device;
}

WORD evaluate(Task &t, SDVIDX device, BOOL startup) {
    if (!frame_of_node(t, device))
        return 0;
    DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
    if ((change & (1 | 2 | 4 | 16)) == 0 && !startup)
        return 0;
    if (!xover_local_active(t.srvnode))
        return 0;
    WORD flags = 0;
    BOOL has_address;
    {
        NodeHold hold(t.srvnode);
        has_address = node(t).ipaddress != 0;
    }
    if (has_address && frame_message_output(t, device, &flags))
        flags |= 1;
    return flags;
}

WORD layout_evaluate(Task &t) {
    char name[40];
    BOOL kx;
    {
        NodeHold hold(t.srvnode);
        strcpy(name, node(t).name);
        kx = node(t).kx;
        if (node(t).socket == KLD_NO_SOCKET || node(t).ipaddress == 0)
            return 0;
    }
    SDVIDX device;
    if (!sname_get_index(name, &device))
        return 0;
    DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
    if (change == 0)
        return 0;
    WORD flags = 0;
    if (change & (1 | 4)) {
        char text[STATDEV_TEXT_SIZE] = "";
        statdev_get_text(1, text, sizeof text, device);
        KLDXML_TX tx = {t.tx, sizeof t.tx, 0};
        if ((!kx || text[0] != '\0') && kldxml_put_layout(&tx, name, text, node_term(t)) &&
            send(t, t.tx, tx.length) == COMERR_OK)
            flags |= 1;
    }
    // An answer is awaited only for a layout sent: waiting for one to nothing would hold the
    // node's task (and every change of its UMDs) for the whole answer time.
    if ((flags & 1) && receive(t, static_cast<WORD>(t.o.rxtimeout_ack)))
        flags |= 2;
    return flags;
}

void apply_flags(Task &t, WORD flags) {
    if (flags & 1) {
        t.heartbeat_clock = 0;
        t.heartbeat_tick = read_timer_tick();
    }
    if (flags & 2) {
        supervision_restart(t);
        link_refresh(t);
    }
}

// The next frame after the refresh position, from the head again after the last one.
SDVIDX next_refresh_frame(Task &t) {
    NodeHold hold(t.srvnode);
    KLDSERVICENODE &n = node(t);
    if (n.frame_count == 0)
        return NULL_SDVIDX;
    n.next_frame = n.next_frame + 1u < n.frame_count ? n.next_frame + 1 : 0;
    return n.frame[n.order[n.next_frame]].device_index;
}

void heartbeat(Task &t) {
    KLDXML_TX tx = {t.tx, sizeof t.tx, 0};
    switch (t.o.tx_background) {
    case KXTXB_OFF:
        return;
    case KXTXB_K2STYLE: {
        SDVIDX device = next_refresh_frame(t);
        if (device != NULL_SDVIDX) {
            WORD flags = 0;
            if (xover_local_active(t.srvnode))
                frame_message_output(t, device, &flags);
            apply_flags(t, flags);
            return;
        }
        kldxml_put_status_request(&tx, node_term(t));
        break;
    }
    case TXKXB_LAYOUT:
        kldxml_put_layout_list_request(&tx, node_term(t));
        break;
    default:
        kldxml_put_status_request(&tx, node_term(t));
        break;
    }
    send(t, t.tx, tx.length);
}

// The frames' evaluated texts stay current while the node is off line, ten per pass, from the
// head again once the end is reached.
void refresh_step(Task &t) {
    for (WORD i = 0; i < REFRESH_STEP; ++i) {
        SDVIDX device;
        {
            NodeHold hold(t.srvnode);
            KLDSERVICENODE &n = node(t);
            if (n.frame_count == 0)
                return;
            if (t.refresh_pos >= n.frame_count)
                t.refresh_pos = 0;
            device = n.frame[n.order[t.refresh_pos]].device_index;
            ++t.refresh_pos;
        }
        __tally_single(device, nullptr, __FILE__, __LINE__);
        if (t.refresh_pos >= REFRESH_STEP && i + 1u >= REFRESH_STEP)
            break;
    }
}

EVT pend(Task &t, SDVIDX *index) {
    WORD type = 0;
    DWORD body[10] = {};
    RET_CODE r;
    {
        CsHold hold(task_cs(t.srvnode, 1));
        r = exec_message_pend(t.self, &type, body, sizeof body, PEND_TIME, nullptr);
    }
    if (r != EXEC_RET_MAILBOX_FULL)
        return r == EXEC_RET_MAILBOX_FLAGGED ? EVT::GENERAL : EVT::TIMEOUT;
    switch (type) {
    case MSG_GENERAL_EVALUATION:
        return EVT::EVALUATE;
    case MSG_RXEVENT:
        return EVT::PERIODIC;
    case MSG_DEVICE_DELETE:
        *index = body[0];
        return EVT::REMOVE;
    case MSG_PORT_REMOVE:
        return EVT::EXIT;
    case MSG_SINGLE_EVALUATION:
        *index = body[1];
        return EVT::EVALSNG;
    case MSG_DEVICE_INIT:
        debug_line("\nKLDK2(%x) RESTART %d ", t.srvnode, type);
        return EVT::RESTART;
    default:
        return EVT::GENERAL;
    }
}

void state_startup(Task &t) {
    log_line(t, ": startup ");
    restart(t);
    setup_alto_servicenode(t);
    set_task_state(t, TSKS_GETSERVICENODES);
    Sleep(1000);
    t.startup = TRUE;
}

void state_getservicenodes(Task &t) {
    WORD socket;
    DWORD ipaddress;
    WORD frames;
    char id[80];
    {
        NodeHold hold(t.srvnode);
        socket = node(t).socket;
        ipaddress = node(t).ipaddress;
        frames = node(t).frame_count;
        strcpy(id, node(t).id);
    }
    if (socket == KLD_NO_SOCKET) {
        going_to_startup(t, 2);
    } else if (ipaddress == 0) {
        log_line(t, " no IP address assigned ");
        Sleep(250);
    } else if (frames == 0) {
        log_line(t, " no frames assigned ");
        Sleep(250);
    } else {
        KLDXML_TX tx = {t.tx, 80, 0};
        if (kldxml_put_open(&tx, id, node_term(t)) && send(t, t.tx, tx.length) == COMERR_OK) {
            if (!receive(t, static_cast<WORD>(t.o.open_id_wait))) {
                log_line(t, " timeout on <openID> request");
            } else if (simulate_network()) {
                NodeHold hold(t.srvnode);
                node(t).id_valid = TRUE;
            } else {
                for (WORD i = 0; i < t.rx.put; ++i) {
                    const KLDXML_RXBUF &m = t.rx.select[i];
                    if (m.length == 0 || m.ptr[0] == '\r' || m.ptr[0] == '\n')
                        continue;
                    BOOL ack = kldxml_reply_kind(m.ptr, m.length) == KLDXML_REPLY::ACK;
                    if (ack) {
                        NodeHold hold(t.srvnode);
                        node(t).id_valid = TRUE;
                    }
                    debug_line("\nkldk2(%d,%02d) servicenode %s %svalidated ", t.srvnode, i, id,
                               ack ? "" : "not ");
                }
            }
        }
    }
    // A simulated network proves nothing: the node runs after its first pass.
    if (simulate_network() || check_servicenode(t)) {
        // The timers start before the node shows as running: whoever sees it running may
        // count from them at once.
        supervision_restart(t);
        t.periodic_timer = 5000;
        t.periodic_tick = read_timer_tick();
        t.heartbeat_clock = 0;
        t.heartbeat_tick = read_timer_tick();
        set_task_state(t, TSKS_RUNNING);
        // The frames' evaluations were refused while the node was not running: the tally
        // engine asks for them again now, not at the next change somewhere else.
        tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    } else {
        servicenode_close(t, TRUE);
        {
            NodeHold hold(t.srvnode);
            servicenode_clear(node(t));
        }
        refresh_step(t);
    }
}

void idle_work(Task &t) {
    t.periodic_timer = 60000;
    DWORD ipaddress;
    {
        NodeHold hold(t.srvnode);
        ipaddress = node(t).ipaddress;
    }
    // The settings as they are now, not as the pass began: the pend took up to 150 ms.
    t.o = kldk2_options_read();
    t.heartbeat_clock += tick_lap(&t.heartbeat_tick);
    if (t.heartbeat_clock >= t.o.txtime) {
        char name[40];
        {
            NodeHold hold(t.srvnode);
            strcpy(name, node(t).name);
        }
        {
            CsHold hold(&kldk2_node_lock[t.srvnode].cs_msg_term);
            node(t).msg_term = kldxml_msg_term_read(name, node(t).msg_term);
        }
        if (ipaddress != 0 && xover_local_active(t.srvnode)) {
            heartbeat(t);
            if (simulate_network()) {
                supervision_restart(t);
                link_refresh(t);
            } else if (receive(t, static_cast<WORD>(t.o.rxtimeout_immediate)) && t.rx.put > 0) {
                supervision_restart(t);
                link_refresh(t);
            }
        }
        t.heartbeat_clock = 0;
    }
    if (ipaddress == 0 || simulate_network())
        return;
    int reads = 0;
    while (reads < DRAIN_READS && receive(t, static_cast<WORD>(t.o.rxtimeout_immediate))) {
        ++reads;
        supervision_restart(t);
        link_refresh(t);
        for (WORD i = 0; i < t.rx.put; ++i) {
            if (strncmp(t.rx.select[i].ptr, "<nack/>", 7) == 0) {
                {
                    NodeHold hold(t.srvnode);
                    node(t).online_timer = 0;
                    node(t).gtick2 = read_timer_tick();
                }
                going_to_startup(t, 7);
            } else if (debugging() && (debug_output_verbosity & 0x100)) {
                debug_line("\nKLDK2(%x) message %s len=%d routinely discarded ", t.srvnode,
                           t.rx.select[i].ptr, t.rx.select[i].length);
            }
        }
    }
    if (reads == DRAIN_READS)
        dbg_printf("\nKLDK2(%x): discarded more than %d messages ", t.srvnode, DRAIN_READS);
}

void general_pass(Task &t) {
    for (WORD i = 0;; ++i) {
        SDVIDX device;
        {
            NodeHold hold(t.srvnode);
            if (i >= node(t).frame_count)
                break;
            device = node(t).frame[node(t).order[i]].device_index;
        }
        apply_flags(t, evaluate(t, device, t.startup));
        if (t.startup)
            Sleep(static_cast<DWORD>(t.o.tx_startup_delay));
    }
    t.startup = FALSE;
    apply_flags(t, layout_evaluate(t));
}

LONG online_timer(const Task &t) {
    NodeHold hold(t.srvnode);
    return node(t).online_timer;
}

// One pass of the running state; FALSE when the node was removed.
BOOL state_running(Task &t) {
    if (kldk2_stop_flag) {
        dbg_printf("\nKLDK2(%x) stopped", t.srvnode);
        servicenode_close(t, TRUE);
        {
            NodeHold hold(t.srvnode);
            servicenode_clear(node(t));
        }
        set_task_state(t, TSKS_STOP);
        return TRUE;
    }
    SDVIDX index = NULL_SDVIDX;
    switch (pend(t, &index)) {
    case EVT::GENERAL:
    case EVT::TIMEOUT:
    case EVT::PERIODIC:
        idle_work(t);
        break;
    case EVT::EVALUATE:
        if (!tally_queue_logic_enable && online_timer(t) > 0)
            general_pass(t);
        break;
    case EVT::EVALSNG:
        if (online_timer(t) > 0)
            apply_flags(t, evaluate(t, index, FALSE));
        break;
    case EVT::REMOVE: {
        NodeHold hold(t.srvnode);
        frame_remove(node(t), static_cast<WORD>(index));
        break;
    }
    case EVT::EXIT:
        return FALSE;
    case EVT::RESTART: {
        log_line(t, " restart event");
        {
            NodeHold hold(t.srvnode);
            node(t).online_timer = 0;
            node(t).gtick2 = read_timer_tick();
        }
        going_to_startup(t, 5);
        t.refresh_pos = 0xFFFF;
        break;
    }
    }
    {
        NodeHold hold(t.srvnode);
        KLDSERVICENODE &n = node(t);
        if (n.online_timer > 0) {
            LONG elapsed = tick_lap(&n.gtick2);
            n.online_timer -= elapsed;
            if (n.online_timer <= 0) {
                debug_line("\nKLDK2(%x) (%d) servicenode %d offline elapsed %ld rxtmo=%d txtmo=%d ",
                           t.srvnode, n.socket, t.srvnode, static_cast<long>(elapsed),
                           static_cast<int>(t.o.rxtimeout), static_cast<int>(t.o.txtime));
                n.online_timer = 0;
                set_task_state(t, TSKS_STARTUP);
                debug_line("\nKLDK2(%x) going to TSKS_STARTUP (9) ", t.srvnode);
                t.refresh_pos = 0xFFFF;
            }
        }
    }
    if (t.periodic_timer > 0) {
        t.periodic_timer -= tick_lap(&t.periodic_tick);
        if (t.periodic_timer <= 0) {
            t.periodic_timer = 60000;
            t.heartbeat_clock = 0;
            t.heartbeat_tick = read_timer_tick();
            supervision_restart(t);
            task_message_send(t.srvnode, TRUE, MSG_RXEVENT, 0);
        }
    }
    return TRUE;
}

void state_inactive(Task &t) {
    t.refresh_pos = 0xFFFF;
    if (xover_local_active(t.srvnode)) {
        going_to_startup(t, 1);
        return;
    }
    COMLEDH h;
    {
        NodeHold hold(t.srvnode);
        h = node(t).comled_handle;
        node(t).comled_handle = NO_COMLED;
    }
    if (h != NO_COMLED)
        comled_unregister(h);
    servicenode_close(t, TRUE);
    Sleep(1000);
}

DWORD kldk2_main_task(USER_PTR ptr) {
    WORD srvnode = static_cast<WORD>(ptr);
    if (srvnode >= MAX_SERVICENODE) {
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
    kldxml_rx_init(&t.rx, KLDXML_K2_SLOTS, "KLDK2");
    t.heartbeat_tick = t.periodic_tick = read_timer_tick();
    {
        NodeHold hold(t.srvnode);
        node(t).gtick2 = read_timer_tick();
        node(t).online_timer = t.o.rxtimeout;
    }
    t.self = kld_task_begin(node(t), task_cs(srvnode));
    if (debugging() && (debug_output_verbosity & 0x20))
        debug_line("\nKLDK2(%x) main task: rxtimeout=%ld rx-ack-timeout=%ld rx-immed-timeout=%ld "
                   "rx-textchg-timeout=%ld openIDwait=%ld txtime=%ld ",
                   srvnode, static_cast<long>(t.o.rxtimeout), static_cast<long>(t.o.rxtimeout_ack),
                   static_cast<long>(t.o.rxtimeout_immediate),
                   static_cast<long>(t.o.rxtimeout_textchg), static_cast<long>(t.o.open_id_wait),
                   static_cast<long>(t.o.txtime));
    BOOL removed = FALSE;
    // The start-up wait: frames set up meanwhile push it back.
    for (;;) {
        LONG left;
        COMLEDH h;
        {
            CsHold hold(&kldk2_node_lock[srvnode].cs_startup);
            left = node(t).startup_time;
        }
        {
            NodeHold hold(t.srvnode);
            h = node(t).comled_handle;
        }
        if (left <= 0 || exec_task_return(t.self))
            break;
        {
            CsHold hold(task_cs(srvnode));
            if (node(t).remove_requested)
                break;
        }
        Sleep(static_cast<DWORD>(left < 1000 ? left : 1000));
        {
            CsHold hold(&kldk2_node_lock[srvnode].cs_startup);
            LONG &s = node(t).startup_time;
            s = s > 1000 ? s - 1000 : 0;
            left = s;
        }
        if (debugging())
            debug_line("\nkldl2 waiting for devices ready %d ", static_cast<int>(left));
        if (h != NO_COMLED)
            comled_update(h, 4000);
    }
    while (!removed) {
        if (exec_task_return(t.self))
            break;
        t.o = kldk2_options_read();
        int32_t state = kld_task_state_next(node(t), task_cs(srvnode), t.srvnode);
        if (state < 0)
            break;
        switch (state) {
        case TSKS_STARTUP:
            state_startup(t);
            break;
        case TSKS_GETSERVICENODES:
            state_getservicenodes(t);
            break;
        case TSKS_RUNNING:
            removed = !state_running(t);
            break;
        case TSKS_STOP:
            Sleep(1000);
            break;
        case TSKS_INACTIVE:
            state_inactive(t);
            break;
        default:
            break;
        }
    }
    // The node was removed (or the task is being deleted): give everything of it back.
    WORD socket;
    COMLEDH comled;
    TASKHDL self = t.self;
    {
        CsHold hold(&kldk2_lock);
        node_release(srvnode, &socket, &comled);
    }
    release_outside(srvnode, socket, comled);
    tp.reset();
    exec_message_setup_ex(self, FALSE, TRUE);
    exec_task_terminate(self);
    return 0;
}

void change_post(SDVIDX statdev_index, WORD port_idx, const char *, int) {
    kldk2_evaluation_request(EXP_STATDEV, port_idx, statdev_index);
}

} // namespace

// ---- Set-up and removal ----

BOOL kldk2_init() {
    if (module_ready)
        return TRUE;
    InitializeCriticalSection(&kldk2_lock, 0);
    for (WORD i = 0; i < MAX_SERVICENODE; ++i) {
        kld_node_lock_init(kldk2_node_lock[i], "KLDK2NODE", i);
        InitializeCriticalSection(&kldk2_node_lock[i].cs_startup, 0);
    }
    CsHold hold(&kldk2_lock);
    kld_nodes_clear(kldk2_servicenode, kldk2_node_lock, k2snidxfreelist, &k2snidxtop,
                    servicenode_reset);
    for (GATEWAY &g : kldk2_gateway) {
        g = {};
        g.device_index = NULL_SDVIDX;
    }
    kldk2_gateway_count = 0;
    kldk2_stop_flag = FALSE;
    module_ready = true;
    return TRUE;
}

BOOL kldk2net_setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX status_device_index, BOOL) {
    dbg_printf("\n******************************************************"
               "\n* NOTE! Kaleido K2: It is recommended that the K2 "
               "\n* be placed in internal gateway mode and the "
               "\n* \"Miranda Alto\" type of UMDs be selected in the "
               "\n* Vexo rather than \"Kaleido-K2\" "
               "\n* Contact Quorvel for further info. "
               "\n******************************************************");
    if (!TCPIP_installed)
        return TRUE;
    char name[40];
    if (statdev_get_name(name, sizeof name, status_device_index) == 0) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    CsHold hold(&kldk2_lock);
    for (WORD i = 0; i < kldk2_gateway_count; ++i)
        if (kldk2_gateway[i].ipaddress == device_address1)
            return TRUE;
    if (kldk2_gateway_count >= MAX_GATEWAY) {
        report_error(ERR_WARNING, "Too many gateways defined");
        return FALSE;
    }
    GATEWAY &g = kldk2_gateway[kldk2_gateway_count];
    statdev_info_set(status_device_index, INFO_VALID, INFO_MARK);
    statdev_info_set(status_device_index, INFO_IP, static_cast<WORD>(device_address1 & 0xFFFF));
    statdev_info_set(status_device_index, INFO_IP2, static_cast<WORD>(device_address1 >> 16));
    statdev_info_set(status_device_index, INFO_GATEWAYIDX, kldk2_gateway_count);
    g.ipaddress = device_address1;
    g.device_index = status_device_index;
    strcpy(g.name, name);
    ++kldk2_gateway_count;
    return TRUE;
}

BOOL ruvAltoNet_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD, const char *,
                      WORD, DEVIDX status_device_index, BOOL) {
    if (!TCPIP_installed)
        return TRUE;
    char name[KLD_NAME_READ];
    if (statdev_get_name(name, sizeof name, status_device_index) == 0 ||
        strlen(name) >= sizeof kldk2_servicenode[0].name) {
        report_error(ERR_WARNING, "Alto module name not readable - setup ignored");
        return FALSE;
    }
    // 0.0.0.0 would make the port layer listen on 13000 at every restart of the node.
    if (device_address1 == 0) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    WORD srvnode;
    TASKHDL task = NULL_TASK;
    {
        CsHold hold(&kldk2_lock);
        srvnode = node_find(name);
        if (srvnode < MAX_SERVICENODE) {
            // Set up again: a changed address reaches the task at its next restart.
            KLDSERVICENODE &n = kldk2_servicenode[srvnode];
            {
                NodeHold node(srvnode);
                if (n.device_index == status_device_index) {
                    statdev_info_set(status_device_index, INFO_IP,
                                     static_cast<WORD>(device_address1 & 0xFFFF));
                    statdev_info_set(status_device_index, INFO_IP2,
                                     static_cast<WORD>(device_address1 >> 16));
                }
            }
            CsHold term(&kldk2_node_lock[srvnode].cs_msg_term);
            n.msg_term = kldxml_msg_term_read(name, n.msg_term);
            return TRUE;
        }
        if (k2snidxtop == 0) {
            report_error(ERR_WARNING, "Too many Alto modules defined");
            return TRUE;
        }
        srvnode = k2snidxfreelist[--k2snidxtop];
        KLDSERVICENODE &n = kldk2_servicenode[srvnode];
        statdev_port_idx_register(status_device_index, srvnode);
        NodeHold node(srvnode);
        CsHold task0(task_cs(srvnode, 0));
        CsHold task1(task_cs(srvnode, 1));
        CsHold term(&kldk2_node_lock[srvnode].cs_msg_term);
        CsHold startup(&kldk2_node_lock[srvnode].cs_startup);
        servicenode_reset(n);
        n.frame = static_cast<KLDK2FRAME *>(calloc(MAX_K2FRAME, sizeof(KLDK2FRAME)));
        n.order = static_cast<WORD *>(calloc(MAX_K2FRAME, sizeof(WORD)));
        if (n.frame == nullptr || n.order == nullptr) {
            servicenode_reset(n);
            k2snidxfreelist[k2snidxtop++] = srvnode;
            report_error(ERR_WARNING, "Alto module: no memory - setup ignored");
            return FALSE;
        }
        for (WORD i = 0; i < MAX_K2FRAME; ++i)
            n.frame[i].device_index = NULL_SDVIDX;
        n.alto = TRUE;
        n.kx = name[0] == '$';
        n.startup_time = kldk2_options_read().device_wait_delay;
        strcpy(n.name, name);
        n.device_index = status_device_index;
        n.msg_term = kldxml_msg_term_read(n.name, nullptr);
        statdev_info_set(status_device_index, INFO_VALID, INFO_MARK);
        statdev_info_set(status_device_index, INFO_SRVNODE, srvnode);
        statdev_info_set(status_device_index, INFO_IP, static_cast<WORD>(device_address1 & 0xFFFF));
        statdev_info_set(status_device_index, INFO_IP2, static_cast<WORD>(device_address1 >> 16));
        task = exec_task_assign();
        if (task != NULL_TASK) {
            exec_message_setup_ex(task, TRUE, FALSE);
            n.task_no = task;
        }
    }
    comm_change_register2(RM_KLDALTONET, srvnode, kldk2_change_fnc);
    COMLEDH comled =
        comled_register2(RM_KLDK2NET, 0, srvnode, COMLED_SRVNODE_UPDATE_TIME, device_address1,
                         device_address2, nullptr, status_device_index, FALSE, KLD_NO_SOCKET);
    {
        NodeHold hold(srvnode);
        kldk2_servicenode[srvnode].comled_handle = comled;
    }
    if (task != NULL_TASK &&
        exec_task_create_ex(task, kldk2_main_task, EXPRESSION_TASK_STACK + 4096, 1, 0, 0, srvnode,
                            0) != RET_OK) {
        CsHold hold(task_cs(srvnode));
        kldk2_servicenode[srvnode].task_no = NULL_TASK;
        exec_message_setup(task, FALSE);
        exec_task_unassign(task);
    }
    return TRUE;
}

BOOL kldk2frm_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX status_device_index,
                    BOOL) {
    char name[KLD_NAME_READ];
    // The public name: the stored one may carry its section after a ".", which would end the
    // UMD name in another number.
    if (statdev_get_name3(name, sizeof name, status_device_index) == 0) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    const char *sep = strstr(name, "::");
    size_t node_length = sep != nullptr ? static_cast<size_t>(sep - name) : 0;
    if (sep == nullptr || node_length == 0 || node_length >= 40 || sep[2] == '\0' ||
        strlen(sep + 2) >= 40) {
        char text[96];
        MySnprintf(text, sizeof text, "Kaleido UMD %.40s: name not NODE::UMD - setup ignored",
                   name);
        for (char *c = text; *c; c++)
            if (!isprint(static_cast<unsigned char>(*c)))
                *c = '?';
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    char node_name[40];
    memcpy(node_name, name, node_length);
    node_name[node_length] = '\0';
    SDVIDX node_device;
    if (!sname_get_index(node_name, &node_device))
        report_error(ERR_INFO, "Assuming K2 TYPE");
    CsHold hold(&kldk2_lock);
    WORD srvnode = node_find(node_name);
    if (srvnode >= MAX_SERVICENODE) {
        report_error(ERR_WARNING, "Service nod not found ");
        return FALSE;
    }
    KLDSERVICENODE &n = kldk2_servicenode[srvnode];
    // The port index first: its list lock comes before the node lock.
    statdev_port_idx_register(status_device_index, srvnode);
    NodeHold node(srvnode);
    WORD frame_no = MAX_K2FRAME;
    for (WORD i = 0; i < MAX_K2FRAME; ++i) {
        if (n.frame[i].device_index == status_device_index) {
            return TRUE; // set up again: it keeps its number
        }
        if (frame_no == MAX_K2FRAME && n.frame[i].device_index == NULL_SDVIDX)
            frame_no = i;
    }
    if (frame_no == MAX_K2FRAME) {
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    n.frame[frame_no].device_index = status_device_index;
    n.frame[frame_no].startup = TRUE;
    statdev_info_set(status_device_index, INFO_VALID, INFO_MARK);
    statdev_info_set(status_device_index, INFO_SRVNODE, srvnode);
    statdev_info_set(status_device_index, INFO_FRAME, frame_no);
    {
        CsHold startup(&kldk2_node_lock[srvnode].cs_startup);
        n.startup_time = kldk2_options_read().device_wait_delay;
    }
    BOOL first = n.frame_count == 0;
    n.order[n.frame_count++] = frame_no;
    if (n.next_frame >= n.frame_count - 1u)
        n.next_frame = n.frame_count;
    if (first)
        task_message_send(srvnode, TRUE, MSG_DEVICE_INIT, 0);
    return TRUE;
}

BOOL kldk2frm_remove(LPORT, DEVIDX status_device_index, BOOL) {
    // A UMD its node no longer holds has nothing to give back.
    if (statdev_info_get(status_device_index, INFO_VALID, nullptr) != INFO_MARK)
        return TRUE;
    WORD srvnode = statdev_info_get(status_device_index, INFO_SRVNODE, nullptr);
    WORD frame_no = statdev_info_get(status_device_index, INFO_FRAME, nullptr);
    if (srvnode >= MAX_SERVICENODE)
        return TRUE;
    KLDSERVICENODE &n = kldk2_servicenode[srvnode];
    // The frame table says whether the device is still this node's frame.
    NodeHold node(srvnode);
    if (n.frame == nullptr || frame_no >= MAX_K2FRAME ||
        n.frame[frame_no].device_index != status_device_index)
        return TRUE;
    // The number is freed at once, so a frame set up again finds it; the task is told so that
    // its refresh position follows.
    frame_remove(n, frame_no);
    statdev_info_set(status_device_index, INFO_VALID, 0);
    return TRUE;
}

// A gateway gives back its own entry; an Alto module ends only its own node.
BOOL kldk2net_remove(LPORT, DEVIDX status_device_index, BOOL) {
    WORD socket = KLD_NO_SOCKET;
    COMLEDH comled = NO_COMLED;
    WORD released;
    {
        CsHold hold(&kldk2_lock);
        for (WORD i = 0; i < kldk2_gateway_count; ++i) {
            if (kldk2_gateway[i].device_index != status_device_index)
                continue;
            memmove(&kldk2_gateway[i], &kldk2_gateway[i + 1],
                    (kldk2_gateway_count - i - 1u) * sizeof kldk2_gateway[0]);
            --kldk2_gateway_count;
            kldk2_gateway[kldk2_gateway_count] = {};
            kldk2_gateway[kldk2_gateway_count].device_index = NULL_SDVIDX;
            statdev_info_set(status_device_index, INFO_VALID, 0);
            return TRUE;
        }
        if (statdev_info_get(status_device_index, INFO_VALID, nullptr) != INFO_MARK)
            return TRUE;
        WORD srvnode = statdev_info_get(status_device_index, INFO_SRVNODE, nullptr);
        if (srvnode >= MAX_SERVICENODE)
            return TRUE;
        KLDSERVICENODE &n = kldk2_servicenode[srvnode];
        NodeHold node(srvnode);
        if (n.device_index != status_device_index)
            return TRUE;
        BOOL has_task;
        {
            CsHold task0(task_cs(srvnode));
            has_task = n.task_no != NULL_TASK;
            // A node that never reaches the running state must end too: the task looks at the
            // request at every pass, in every state, and the message wakes a running one.
            if (has_task)
                n.remove_requested = TRUE;
        }
        if (has_task) {
            // Later requests through the device's stale words must not reach the node.
            statdev_info_set(status_device_index, INFO_VALID, 0);
            n.device_index = NULL_SDVIDX;
            n.name[0] = '\0';
            task_message_send(srvnode, TRUE, MSG_PORT_REMOVE, 0);
            return TRUE;
        }
        node_release(srvnode, &socket, &comled);
        released = srvnode;
    }
    release_outside(released, socket, comled);
    return TRUE;
}

// Reaches only the node's task lock: the tally engine may hold status-device locks here.
BOOL kldk2_evaluation_request(UNIT_TYPE, WORD port_idx, SDVIDX statdev_index) {
    // A UMD no node holds (its module's record deleted, or not come yet) has nothing to show
    // on: its request is dropped, as a request through stale words is.
    if (statdev_info_get(statdev_index, INFO_VALID, nullptr) != INFO_MARK)
        return FALSE;
    WORD srvnode = statdev_info_get(statdev_index, INFO_SRVNODE, nullptr);
    if (srvnode >= MAX_SERVICENODE || port_idx != srvnode)
        return FALSE;
    KLDSERVICENODE &n = kldk2_servicenode[srvnode];
    CsHold hold(task_cs(srvnode));
    if (n.task_no == NULL_TASK || n.task_state != TSKS_RUNNING || n.remove_requested)
        return FALSE;
    DWORD body[2] = {static_cast<DWORD>(EXP_STATDEV), statdev_index};
    exec_message_send(n.task_no, MSG_SINGLE_EVALUATION, body, sizeof body);
    return TRUE;
}

void kldk2_change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    if (module_ready)
        task_message_send(logical_port, FALSE, MSG_GENERAL_EVALUATION, 0);
}

void kldk2_new_device() {
    if (!module_ready)
        return;
    for (WORD i = 0; i < MAX_SERVICENODE; ++i) {
        KLDSERVICENODE &n = kldk2_servicenode[i];
        CsHold task0(task_cs(i));
        CsHold startup(&kldk2_node_lock[i].cs_startup);
        if (n.task_no != NULL_TASK && n.startup_time > 0 && n.startup_time < KLDK2_STARTUP_TIME)
            n.startup_time = KLDK2_STARTUP_INCREMENT;
    }
}

void kldk2_stop() {
    kldk2_stop_flag = TRUE;
}

WORD kldk2_node_number(const char *name) {
    if (!module_ready)
        return MAX_SERVICENODE;
    CsHold hold(&kldk2_lock);
    return node_find(name);
}

int32_t kldk2_task_state(WORD srvnode) {
    if (!module_ready || srvnode >= MAX_SERVICENODE)
        return -1;
    CsHold hold(task_cs(srvnode));
    return kldk2_servicenode[srvnode].task_state;
}

BOOL kldk2_node_has_task(WORD srvnode) {
    if (!module_ready || srvnode >= MAX_SERVICENODE)
        return FALSE;
    CsHold hold(task_cs(srvnode));
    return kldk2_servicenode[srvnode].task_no != NULL_TASK;
}

WORD kldk2_gateways() {
    CsHold hold(&kldk2_lock);
    return kldk2_gateway_count;
}

void kldk2_driver_bind() {
    COMM_HANDLERS net =
        net_row_handlers(kldk2_init, kldk2net_setup, kldk2net_remove, whole_name_port);
    net.change = kldk2_change_fnc;
    comm_model_driver_register(RM_KLDK2NET, net);
    COMM_HANDLERS alto = net;
    alto.setup = ruvAltoNet_setup;
    alto.change = nullptr;
    comm_model_driver_register(RM_KLDALTONET, alto);
    COMM_HANDLERS frm = net;
    frm.setup = kldk2frm_setup;
    frm.remove = kldk2frm_remove;
    frm.portname = statdev_name_extract;
    comm_model_driver_register(RM_KLDK2FRM, frm);
    frm.init = null_init;
    frm.change = nullptr;
    comm_model_driver_register(RM_KLDALTOFRM, frm);
    STATDEV_TYPE_ENTRIES e = {};
    e.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE, PPORT, WORD port_idx,
                              SDVIDX statdev_index, const char *, int) -> BOOL {
        return kldk2_evaluation_request(unit_type, port_idx, statdev_index);
    };
    e.change_post = change_post;
    for (SDTYPE type : {SD_KOQ_KLDK2NET, SD_KOQ_KLDK2FRM, SD_KOQ_KLDALTONET, SD_KOQ_KLDALTOFRM})
        statdev_type_entries_register(type, &e);
}

// The task of one KMX service node: it closes and reopens the connections of the node's
// screens, proves each with <openID>, and while at least one is proven sends UMD texts (all of
// them at once after a proof) and heartbeats to every screen, collects the screens' replies
// 500 ms after the last text, watches the replies, proves a given-up screen again when it
// speaks, starts over on <nack/>, on silence or when a screen comes or goes, and goes quiet and
// closed on the standby unit. The screens share the task, so no screen's answer is waited for
// with the task held: the node's screens are asked to prove themselves all at once, and a
// heartbeat's reply and a proof's <ack/> are looked for at every pass until their wait runs
// out, while the other screens are proven or get their texts.
#include <cstring>
#include <memory>
#include <new>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "comm/ip/tcpip.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/statdev.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "writers/kaleido/xml/kldkmx_node.h"
#include "writers/kaleido/xml/kldxml.h"
#include "writers/porttask.h"
#include "writers/ticklap.h"

namespace {

constexpr int32_t PEND_TIME = 150;
constexpr WORD SEND_TIMEOUT = 250;
constexpr WORD OFFLINE_TIMEOUT = 100;
constexpr WORD ACK_COLLECT_TIMEOUT = 10;
constexpr LONG ACK_COLLECT_DELAY = 500;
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
    // One receive control per screen: an unfinished reply waits for its own connection's rest.
    KLDXML_RXCTL rx[KMX_MAX_SOCKET];
    LONG heartbeat_clock = 0;
    DWORD heartbeat_tick = 0;
    // The replies to text output are collected when this runs out (0: nothing pending).
    LONG ack_timer = 0;
    DWORD ack_tick = 0;
    BOOL startup = TRUE;
    // The screens asked to prove themselves since the node started: each is asked once a start,
    // so a screen that refused or did not answer is not asked again while another's answer is
    // awaited.
    BOOL asked[KMX_MAX_SOCKET] = {};
    char tx[KLDXML_TXBUF_SIZE + 1];
    // Per screen, an answer looked for at every pass: the heartbeat's reply (a screen without
    // one within the acknowledgement wait is given up) or the <ack/> to a proof's <openID>.
    struct Awaited {
        BOOL reply = FALSE;
        BOOL proof = FALSE;
        LONG left = 0; // ms the answer may still take
        DWORD tick = 0;
    } awaited[KMX_MAX_SOCKET];
};

KMXSERVICENODE &node(const Task &t) {
    return kldkmx_servicenode[t.srvnode];
}

const char *node_term(const Task &t) {
    CsHold hold(&kldkmx_node_lock[t.srvnode].cs_msg_term);
    return node(t).msg_term != nullptr ? node(t).msg_term : kldxml_default_term;
}

void set_task_state(const Task &t, int32_t state) {
    CsHold hold(kldkmx_task_cs(t.srvnode));
    node(t).task_state = state;
}

void going_to_startup(Task &t, int cause) {
    set_task_state(t, TSKS_STARTUP);
    debug_line("\nKLDKMX(%x) going to TSKS_STARTUP (%d) ", t.srvnode, cause);
}

void supervision_restart(Task &t) {
    KmxNodeHold hold(t.srvnode);
    node(t).online_timer = t.o.rxtimeout;
    node(t).gtick2 = read_timer_tick();
    if (node(t).comled_handle != KMX_NO_COMLED)
        comled_update(node(t).comled_handle, COMLED_TIME);
}

WORD socket_of(const Task &t, WORD i, BOOL *offline = nullptr) {
    KmxNodeHold hold(t.srvnode);
    const KLDKMX_SOCKET &s = node(t).sock[i];
    if (offline != nullptr)
        *offline = s.offline;
    return s.ip_address != 0 ? s.socket : KMX_NO_SOCKET;
}

void send_close_id(Task &t, WORD socket, const char *id) {
    char buffer[80];
    KLDXML_TX tx = {buffer, sizeof buffer, 0};
    if (kldxml_put_close(&tx, id, node_term(t)))
        kldxml_send(socket, buffer, tx.length, SEND_TIMEOUT);
}

// Screen i, on line, is to answer within the acknowledgement wait; a wait already running
// stands (the screen has had that long).
void reply_await(Task &t, WORD i) {
    BOOL offline;
    if (socket_of(t, i, &offline) == KMX_NO_SOCKET || offline || t.awaited[i].reply)
        return;
    t.awaited[i].reply = TRUE;
    t.awaited[i].left = t.o.rxtimeout_ack;
    t.awaited[i].tick = read_timer_tick();
}

COMERR send_on(Task &t, WORD i, const char *message, WORD length);

// Proves screen i on its open connection: <openID> now, its answer looked for at every pass
// within the open-id wait, while the node's other screens are proven or run on.
void proof_begin(Task &t, WORD i) {
    char id[80];
    {
        KmxNodeHold hold(t.srvnode);
        KLDKMX_SOCKET &s = node(t).sock[i];
        strcpy(id, s.id);
        s.id_valid = FALSE;
    }
    t.awaited[i] = {};
    char buffer[120];
    KLDXML_TX tx = {buffer, sizeof buffer, 0};
    if (!kldxml_put_open(&tx, id, node_term(t)) || send_on(t, i, buffer, tx.length) != COMERR_OK)
        return;
    t.awaited[i].proof = TRUE;
    t.awaited[i].left = t.o.open_id_wait;
    t.awaited[i].tick = read_timer_tick();
}

// One receive call on screen i's connection. With watch, a screen that was given up (off line)
// gets only 100 ms, and one that speaks again while its id still stands is closed with
// <closeID> and proven again (proof_begin). Any data ends a wait for the screen's reply. The
// proof and the close read without watch.
BOOL receive_on(Task &t, WORD i, WORD timeout, BOOL watch) {
    if (kldkmx_simulate_network())
        return TRUE;
    WORD socket;
    BOOL offline, id_valid;
    char id[80];
    {
        KmxNodeHold hold(t.srvnode);
        const KLDKMX_SOCKET &s = node(t).sock[i];
        socket = s.ip_address != 0 ? s.socket : KMX_NO_SOCKET;
        offline = s.offline;
        id_valid = s.id_valid;
        strcpy(id, s.id);
    }
    if (socket == KMX_NO_SOCKET)
        return FALSE;
    KLDXML_RXCTL &rx = t.rx[i];
    kldxml_rx_begin(&rx);
    BOOL arrived = FALSE;
    WORD wait = watch && offline ? OFFLINE_TIMEOUT : timeout;
    for (;;) {
        BYTE chunk[KLDXML_RXCHUNK_SIZE];
        WORD size = sizeof chunk;
        if (TCPIPReceiveBuffer(socket, chunk, &size, wait) != COMERR_OK)
            break;
        arrived = TRUE;
        t.awaited[i].reply = FALSE;
        if (watch && offline && id_valid) {
            send_close_id(t, socket, id);
            debug_line("\nKLDKMX(%x) screen %s speaks again: proving it again ", t.srvnode, id);
            kldxml_rx_init(&rx, KLDXML_KMX_SLOTS, "KLDKMX");
            proof_begin(t, i);
            return FALSE;
        }
        if (size == 0)
            break;
        KLDXML_RX r = kldxml_rx_chunk(&rx, reinterpret_cast<const char *>(chunk), size);
        if (r == KLDXML_RX::OVERRUN)
            return FALSE;
        if (r == KLDXML_RX::FULL)
            break;
        wait = rx.put > 0 ? 0 : timeout;
    }
    return kldxml_rx_end(&rx, arrived);
}

// A screen that reads nothing still takes bytes until its window closes; past a backlog it is
// written nothing more, so what it reads on its return is not the history of its outage. It is
// given up as on a failed send, and proven again once it has read what waits and answers.
COMERR send_on(Task &t, WORD i, const char *message, WORD length) {
    if (kldkmx_simulate_network())
        return COMERR_OK;
    BOOL offline;
    WORD socket = socket_of(t, i, &offline);
    DWORD unsent = socket != KMX_NO_SOCKET ? porttask_unsent(socket) : 0;
    COMERR e = unsent >= KMX_TX_BACKLOG
                   ? COMERR_SNDTIMEOUT
                   : kldxml_send(socket, message, length, offline ? OFFLINE_TIMEOUT : SEND_TIMEOUT);
    if (unsent >= KMX_TX_BACKLOG && !offline)
        debug_line("\nKLDKMX(%x) screen %d given up: %lu bytes unread ", t.srvnode, i,
                   static_cast<unsigned long>(unsent));
    if (e != COMERR_OK) {
        KmxNodeHold hold(t.srvnode);
        node(t).sock[i].offline = TRUE;
    }
    return e;
}

// Sends to every screen with a connection, one that was given up with a short time-out; TRUE
// when one took it. The screens on line are written first: what a screen given up costs (its
// time-out, its connection being made again) comes after their message, not before it. With
// wait, each screen on line that took it is to answer within the acknowledgement wait
// (reply_await).
BOOL send_all(Task &t, const char *message, WORD length, BOOL wait = FALSE) {
    BOOL any = FALSE, sent[KMX_MAX_SOCKET] = {};
    for (BOOL given_up : {FALSE, TRUE})
        for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
            BOOL offline;
            if (sent[i] || socket_of(t, i, &offline) == KMX_NO_SOCKET || offline != given_up)
                continue;
            sent[i] = TRUE;
            if (send_on(t, i, message, length) != COMERR_OK)
                continue;
            any = TRUE;
            if (wait)
                reply_await(t, i);
        }
    return any;
}

// Closes the connections, with <closeID> first on each open one when graceful.
void close_all(Task &t, BOOL graceful) {
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        WORD socket;
        char id[80];
        {
            KmxNodeHold hold(t.srvnode);
            socket = node(t).sock[i].socket;
            strcpy(id, node(t).sock[i].id);
        }
        if (socket == KMX_NO_SOCKET)
            continue;
        if (graceful && !kldkmx_simulate_network()) {
            send_close_id(t, socket, id);
            receive_on(t, i, static_cast<WORD>(t.o.rxtimeout_immediate), FALSE);
        }
        if (!kldkmx_simulate_network())
            TCPIPUninstall(socket);
        kldxml_rx_init(&t.rx[i], KLDXML_KMX_SLOTS, "KLDKMX");
        t.awaited[i] = {};
        KmxNodeHold hold(t.srvnode);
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
            KmxNodeHold hold(t.srvnode);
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
        KmxNodeHold hold(t.srvnode);
        KLDKMX_SOCKET &s = node(t).sock[i];
        s.socket = socket;
        if (socket != KMX_NO_SOCKET)
            kldxml_connection_id(s.id, sizeof s.id, address);
    }
}

void state_startup(Task &t) {
    debug_line("\nKLDKMX(%x): startup ", t.srvnode);
    {
        CsHold hold(kldkmx_task_cs(t.srvnode));
        node(t).restart_requested = FALSE;
    }
    close_all(t, TRUE);
    for (BOOL &a : t.asked)
        a = FALSE;
    open_all(t);
    set_task_state(t, TSKS_GETSERVICENODES);
    Sleep(1000);
    t.startup = TRUE;
}

void frames_pass(Task &t, BOOL startup);
void frames_resend(Task &t);
BOOL proofs_collect(Task &t);

// Every screen off line on an open connection is asked to prove itself, all of them at once,
// and the node runs as soon as one has: a screen slow to answer its <openID>, or silent, holds
// up none of the others, and its answer is still looked for, within its wait, while the node
// runs. A screen set up since the node started, or whose connection could not be made then, is
// connected here, so that it is asked beside the others instead of after their waits. Without a
// screen proven and none still to answer, the node starts over.
void state_getservicenodes(Task &t) {
    open_all(t);
    BOOL ready = FALSE;
    WORD awaiting[KMX_MAX_SOCKET];
    WORD awaiting_count = 0;
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        WORD socket;
        BOOL offline, used;
        WORD frames;
        {
            KmxNodeHold hold(t.srvnode);
            const KLDKMX_SOCKET &s = node(t).sock[i];
            used = s.name[0] != '\0';
            socket = s.socket;
            offline = s.offline;
            frames = node(t).frame_count;
            if (used && s.id_valid && s.socket != KMX_NO_SOCKET && frames > 0)
                ready = TRUE;
        }
        if (!used || !offline)
            continue;
        if (socket == KMX_NO_SOCKET)
            continue;
        if (frames == 0) {
            debug_line("\nKLDKMX(%x) no frames assigned ", t.srvnode);
            Sleep(250);
            continue;
        }
        if (!t.asked[i]) {
            t.asked[i] = TRUE;
            proof_begin(t, i);
        }
        if (t.awaited[i].proof)
            awaiting[awaiting_count++] = socket;
    }
    if (!ready && awaiting_count > 0 && !kldkmx_simulate_network()) {
        // Until the first answer of any of them, within one pass's time; a connection that
        // wakes the wait with no answer (closed, a reply cut in two) waits the pass out, so the
        // passes do not spin.
        DWORD begun = read_timer_tick();
        TCPReceiveWaitMultiple(awaiting, awaiting_count, nullptr, 0, PEND_TIME);
        ready = proofs_collect(t);
        LONG spent = tick_lap(&begun);
        if (!ready && spent >= 0 && spent < PEND_TIME)
            Sleep(static_cast<DWORD>(PEND_TIME - spent));
    } else if (!ready && awaiting_count > 0) {
        ready = proofs_collect(t);
    }
    if (ready) {
        // The timers start before the node shows as running: whoever sees it running may
        // count from them at once.
        supervision_restart(t);
        t.heartbeat_clock = 0;
        t.heartbeat_tick = read_timer_tick();
        set_task_state(t, TSKS_RUNNING);
        // The frames' evaluations were refused while the node was not running: the tally
        // engine asks for them again now, not at the next change somewhere else.
        tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
        // A screen just proven shows nothing yet, and a text that did not change while the
        // node was down is no change to the engine: every frame goes out now, not one by one
        // with the heartbeat. One that cannot go yet goes at its next evaluation.
        frames_resend(t);
        return;
    }
    for (const Task::Awaited &a : t.awaited)
        if (a.proof)
            return;
    close_all(t, TRUE);
    going_to_startup(t, 2);
    Sleep(250);
}

struct OutputCtx {
    Task *t;
    BOOL wait_each; // read each screen's reply after a transmission that asks for it
    WORD flags;
};

BOOL output_send(void *user, const char *buffer, WORD length, BOOL wait) {
    OutputCtx *c = static_cast<OutputCtx *>(user);
    return send_all(*c->t, buffer, length, wait && c->wait_each);
}

// The frame's messages to every screen: 1 when they went out. With wait_each the screens'
// answers are awaited (reply_await).
WORD frame_output(Task &t, SDVIDX device, BOOL wait_each) {
    char name[64];
    // The public name: the stored one may carry its section after a ".", which would end the
    // UMD name in another number.
    if (statdev_get_name3(name, sizeof name, device) == 0)
        return 0;
    const char *sep = strstr(name, "::");
    if (sep == nullptr || sep[2] == '\0')
        return 0;
    KLDUMD_READ fields = {};
    kld_umd_read(device, sep + 2, &fields);
    fields.umd.term = node_term(t);
    OutputCtx c = {&t, wait_each, 0};
    if (kldxml_umd_output(&fields.umd, &t.o, output_send, &c) > 0)
        c.flags |= 1;
    return c.flags;
}

// The device's frame number on this task's node; KMX_MAX_FRAME when it is none of its frames.
WORD frame_of_node(const Task &t, SDVIDX device) {
    KmxNodeHold hold(t.srvnode);
    WORD frame_no = statdev_info_get(device, KMXINFO_FRAME, nullptr);
    if (statdev_info_get(device, KMXINFO_VALID, nullptr) == KMXINFO_MARK &&
        statdev_info_get(device, KMXINFO_SRVNODE, nullptr) == t.srvnode &&
        node(t).frame != nullptr && frame_no < KMX_MAX_FRAME &&
        node(t).frame[frame_no].device_index == device)
        return frame_no;
    return KMX_MAX_FRAME;
}

// Whether the frame's text is still to go out since the last proof; with clear, it is no more.
BOOL frame_unsent(const Task &t, WORD frame_no, SDVIDX device, BOOL clear = FALSE) {
    KmxNodeHold hold(t.srvnode);
    if (node(t).frame == nullptr || node(t).frame[frame_no].device_index != device)
        return FALSE;
    BOOL unsent = node(t).frame[frame_no].unsent;
    if (clear)
        node(t).frame[frame_no].unsent = FALSE;
    return unsent;
}

BOOL immediate_ack_rx(const Task &t) {
    KmxNodeHold hold(t.srvnode);
    return node(t).immediate_ack_rx;
}

void apply_flags(Task &t, WORD flags) {
    if (flags & 1) {
        t.heartbeat_clock = 0;
        t.heartbeat_tick = read_timer_tick();
    }
}

WORD evaluate(Task &t, SDVIDX device, BOOL startup) {
    WORD frame_no = frame_of_node(t, device);
    if (frame_no == KMX_MAX_FRAME)
        return 0;
    DWORD change = __tally_single(device, nullptr, __FILE__, __LINE__);
    if (((change & (1 | 2 | 4 | 16)) == 0 && !startup && !frame_unsent(t, frame_no, device)) ||
        !xover_local_active(t.srvnode))
        return 0;
    WORD flags = frame_output(t, device, immediate_ack_rx(t));
    if (flags & 1)
        frame_unsent(t, frame_no, device, TRUE);
    apply_flags(t, flags);
    return flags;
}

// Evaluates every frame of the node in its order; with startup each goes out changed or not.
void frames_pass(Task &t, BOOL startup) {
    for (WORD i = 0;; ++i) {
        SDVIDX device;
        {
            KmxNodeHold hold(t.srvnode);
            if (i >= node(t).frame_count)
                break;
            device = node(t).frame[node(t).order[i]].device_index;
        }
        evaluate(t, device, startup);
    }
}

// The heartbeat: 1 when a request went out (its replies still to be awaited); a refreshed
// frame awaits its screens' replies itself.
WORD heartbeat(Task &t) {
    KLDXML_TX tx = {t.tx, sizeof t.tx, 0};
    if (t.o.tx_background == KXTXB_OFF)
        return 0;
    if (t.o.tx_background == KXTXB_K2STYLE) {
        SDVIDX device = NULL_SDVIDX;
        {
            KmxNodeHold hold(t.srvnode);
            KMXSERVICENODE &n = node(t);
            if (n.frame_count > 0) {
                n.next_frame = n.next_frame + 1u < n.frame_count ? n.next_frame + 1 : 0;
                device = n.frame[n.order[n.next_frame]].device_index;
            }
        }
        if (device != NULL_SDVIDX) {
            frame_output(t, device, TRUE);
            return 0;
        }
        kldxml_put_status_request(&tx, node_term(t));
    } else if (t.o.tx_background == TXKXB_LAYOUT) {
        kldxml_put_layout_list_request(&tx, node_term(t));
    } else {
        kldxml_put_status_request(&tx, node_term(t));
    }
    return send_all(t, t.tx, tx.length) ? 1 : 0;
}

void idle_work(Task &t) {
    t.heartbeat_clock += tick_lap(&t.heartbeat_tick);
    if (t.heartbeat_clock >= t.o.txtime) {
        char name[KMX_NAME_SIZE];
        {
            KmxNodeHold hold(t.srvnode);
            strcpy(name, node(t).name);
        }
        {
            CsHold hold(&kldkmx_node_lock[t.srvnode].cs_msg_term);
            node(t).msg_term = kldxml_msg_term_read(name, node(t).msg_term);
        }
        WORD flags = xover_local_active(t.srvnode) ? heartbeat(t) : 0;
        // The answers to a request; a screen that gives none within the wait is given up.
        for (WORD i = 0; (flags & 1) && i < KMX_MAX_SOCKET; ++i)
            if (kldkmx_simulate_network())
                supervision_restart(t);
            else
                reply_await(t, i);
        t.heartbeat_clock = 0;
    }
    // The replies to text output are the collection's, not the drain's.
    if (kldkmx_simulate_network() || t.ack_timer > 0)
        return;
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        // A screen being proven gives its answer to the proof.
        if (socket_of(t, i) == KMX_NO_SOCKET || t.awaited[i].proof)
            continue;
        int reads = 0;
        while (reads < DRAIN_READS &&
               receive_on(t, i, static_cast<WORD>(t.o.rxtimeout_immediate), TRUE)) {
            ++reads;
            supervision_restart(t);
            for (WORD m = 0; m < t.rx[i].put; ++m)
                if (strncmp(t.rx[i].select[m].ptr, "<nack/>", 7) == 0)
                    going_to_startup(t, 7);
        }
        if (reads == DRAIN_READS)
            debug_line("\nKLDKMX(%x): discarded more than %d messages ", t.srvnode, DRAIN_READS);
    }
}

// Reads what every screen answered to the text output, 10 ms each; TRUE when one did. The
// answers themselves are not looked at.
BOOL receive_acks(Task &t) {
    BOOL any = FALSE;
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        if (socket_of(t, i) == KMX_NO_SOCKET || t.awaited[i].proof)
            continue;
        if (receive_on(t, i, ACK_COLLECT_TIMEOUT, TRUE) && t.rx[i].put > 0)
            any = TRUE;
        else if (debug_output_verbosity & 1)
            debug_line("\nKLDKMX(%x) no acks from screen %d ", t.srvnode, i);
    }
    return any;
}

// Whether screen i's answer to <openID> accepts it; its proof's debug line.
BOOL proof_accepted(Task &t, WORD i) {
    BOOL ack = kldkmx_simulate_network();
    for (WORD m = 0; m < t.rx[i].put && !ack; ++m)
        ack =
            kldxml_reply_kind(t.rx[i].select[m].ptr, t.rx[i].select[m].length) == KLDXML_REPLY::ACK;
    char id[80];
    {
        KmxNodeHold hold(t.srvnode);
        strcpy(id, node(t).sock[i].id);
    }
    debug_line("\nkldkmx(%d,%02d) servicenode %s %svalidated ", t.srvnode, i, id,
               ack ? "" : "not ");
    return ack;
}

// Every frame goes out at its next evaluation, changed or not, and every one is evaluated now.
void frames_resend(Task &t) {
    {
        KmxNodeHold hold(t.srvnode);
        for (WORD i = 0; node(t).frame != nullptr && i < KMX_MAX_FRAME; ++i)
            node(t).frame[i].unsent = node(t).frame[i].device_index != NULL_SDVIDX;
    }
    frames_pass(t, FALSE);
}

// Looks once at every screen being proven: an <ack/> to its <openID> puts it on line (TRUE when
// one went on line); any other answer, or none within the open-id wait, leaves it off line.
BOOL proofs_collect(Task &t) {
    BOOL proven = FALSE;
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        Task::Awaited &a = t.awaited[i];
        if (!a.proof)
            continue;
        if (socket_of(t, i) == KMX_NO_SOCKET) {
            a = {};
            continue;
        }
        if (receive_on(t, i, 0, FALSE)) {
            a = {};
            if (proof_accepted(t, i)) {
                KmxNodeHold hold(t.srvnode);
                node(t).sock[i].offline = FALSE;
                node(t).sock[i].id_valid = TRUE;
                proven = TRUE;
            }
            continue;
        }
        a.left -= tick_lap(&a.tick);
        if (a.left > 0)
            continue;
        debug_line("\nKLDKMX(%x) timeout on <openID> request", t.srvnode);
        a = {};
    }
    return proven;
}

// Looks once at every screen whose answer is awaited: a reply restarts the reply supervision;
// a proof's <ack/> puts its screen on line, and every text goes out again. A screen whose
// reply does not come within its wait is given up; one whose proof does not stays off line.
void awaited_pass(Task &t) {
    for (WORD i = 0; i < KMX_MAX_SOCKET; ++i) {
        Task::Awaited &a = t.awaited[i];
        if (!a.reply)
            continue;
        if (socket_of(t, i) == KMX_NO_SOCKET) {
            a = {};
            continue;
        }
        if (receive_on(t, i, 0, TRUE) && t.rx[i].put > 0)
            supervision_restart(t);
        if (!a.reply)
            continue;
        a.left -= tick_lap(&a.tick);
        if (a.left > 0)
            continue;
        KmxNodeHold hold(t.srvnode);
        node(t).sock[i].offline = TRUE;
        debug_line("\nKLDKMX(%x) screen %s given up: no answer ", t.srvnode, node(t).sock[i].id);
        a = {};
    }
    if (proofs_collect(t)) {
        supervision_restart(t);
        frames_resend(t);
    }
}

void state_running(Task &t) {
    WORD type = 0;
    DWORD body[10] = {};
    RET_CODE r;
    {
        CsHold hold(kldkmx_task_cs(t.srvnode, 1));
        r = exec_message_pend(t.self, &type, body, sizeof body, PEND_TIME, nullptr);
    }
    if (r != EXEC_RET_MAILBOX_FULL) {
        idle_work(t);
    } else if (type == KMXMSG_SINGLE_EVALUATION) {
        WORD flags = evaluate(t, body[1], FALSE);
        if ((flags & 1) && !immediate_ack_rx(t)) {
            t.ack_timer = ACK_COLLECT_DELAY;
            t.ack_tick = read_timer_tick();
            if (debug_output_verbosity & 0x20)
                debug_line("\nKLDKMX(%x) ackrxtmr updated ", t.srvnode);
        }
    } else if (type == KMXMSG_GENERAL_EVALUATION) {
        if (!tally_queue_logic_enable) {
            frames_pass(t, t.startup);
            t.startup = FALSE;
        }
    } else if (type == KMXMSG_DEVICE_INIT) {
        debug_line("\nKLDKMX(%x) RESTART %d ", t.srvnode, type);
        going_to_startup(t, 5);
    } else {
        idle_work(t);
    }
    {
        KmxNodeHold hold(t.srvnode);
        KMXSERVICENODE &n = node(t);
        {
            CsHold task0(kldkmx_task_cs(t.srvnode));
            if (n.restart_requested && n.task_state == TSKS_RUNNING) {
                n.task_state = TSKS_STARTUP;
                debug_line("\nKLDKMX(%x) going to TSKS_STARTUP (5) ", t.srvnode);
            }
        }
        if (n.online_timer > 0) {
            LONG elapsed = tick_lap(&n.gtick2);
            n.online_timer -= elapsed;
            if (n.online_timer <= 0) {
                debug_line("\nKLDKMX(%x) servicenode %d offline elapsed %ld ", t.srvnode, t.srvnode,
                           static_cast<long>(elapsed));
                n.online_timer = 0;
                set_task_state(t, TSKS_STARTUP);
                debug_line("\nKLDKMX(%x) going to TSKS_STARTUP (9) ", t.srvnode);
            }
        }
    }
    if (t.ack_timer > 0) {
        t.ack_timer -= tick_lap(&t.ack_tick);
        if (t.ack_timer <= 0) {
            t.ack_timer = 0;
            if (receive_acks(t))
                supervision_restart(t);
        }
    }
    awaited_pass(t);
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
    for (KLDXML_RXCTL &rx : t.rx)
        kldxml_rx_init(&rx, KLDXML_KMX_SLOTS, "KLDKMX");
    t.heartbeat_tick = read_timer_tick();
    t.self = kld_task_begin(node(t), kldkmx_task_cs(srvnode));
    {
        KmxNodeHold hold(srvnode);
        node(t).online_timer = t.o.rxtimeout;
        node(t).gtick2 = read_timer_tick();
    }
    for (;;) {
        if (exec_task_return(t.self))
            break;
        int32_t state = kld_task_state_next(node(t), kldkmx_task_cs(srvnode), t.srvnode);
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

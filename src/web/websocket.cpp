// The websocket server: the listener on port 3000 and its accept callback, the slot table, the
// task that reads, handshakes, decodes, dispatches, sends the status message and drains the
// web API's rings, each slot's transmit queue, and the send paths other tasks use to reach one
// slot or all of them. The task never waits on one client: every send is queued and leaves as
// the socket takes it, and each slot is worked off a share a round.
#include "web/websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi.h"
#include "web/api/wapi_console.h"
#include "web/api/wapi_debug.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_ft.h"
#include "web/api/wapi_handlers.h"
#include "web/api/wapi_ir.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_tx.h"
#include "web/waccount.h"
#include "web/wcredential.h"
#include "web/wsession.h"

WEBPORT WebsocketCtrl[MAX_WEBSOCKET];
CRITICAL_SECTION cs_WebClient;
WORD WebsocketClientCount;
WORD WebsocketLiveClientCount;

namespace {

constexpr int DEBUG_WAPI = 0x59;
constexpr int DEBUG_WEBC_REQ = 0x7E;
constexpr WORD PROTOCOL_PART = 23; // user name and session id, each at most this long

CRITICAL_SECTION cs_WebSocketPrintf;
CRITICAL_SECTION cs_slot_tx[MAX_WEBSOCKET]; // a slot's transmit queue and its socket's sends
std::once_flag websocket_made;
std::atomic<bool> websocket_ready{false}; // the locks exist
std::mutex install_lock;                  // one install at a time: HTTP workers may retry together
WORD websocket_server_handle = NULL_SOCKET;
std::atomic<TASKHDL> websocket_task_no{NULL_TASK};
std::atomic<WORD> client_count{0};
std::atomic<WORD> live_client_count{0};
char tx_label[] = "TX";
BYTE global_frame[WEBSOCKET_BUFFER_SIZE]; // under cs_WebClient
// Wakes the task's wait: a new connection, or bytes queued by another task.
int wake_fd = -1;
thread_local bool in_task = false; // the calling thread is the websocket task

// A slot's bytes that its socket has not taken yet, from head on.
struct WS_TXQUEUE {
    BYTE bytes[WEBSOCKET_TX_QUEUE];
    DWORD head;
    DWORD length;
    bool failed; // a message did not fit, or the socket is gone: the slot closes
    DWORD moved; // tick its socket last took bytes
};
WS_TXQUEUE tx_queue[MAX_WEBSOCKET]; // under the slot's cs_slot_tx
BYTE busy_rounds[MAX_WEBSOCKET];    // the websocket task's own

// A connection still in its opening handshake. It holds no slot and no transmit channel, so
// clients that connect and never finish their handshake cannot keep a page from opening.
struct WS_PENDING {
    WORD socket; // WEBSOCKET_FREE when the entry is free
    DWORD address;
    int32_t tick;
    int32_t timer; // ms since the connection came
    DWORD order;   // arrival, for pushing out the longest waiting
    BYTE rx[WEBSOCKET_BUFFER_SIZE + 1];
    WORD rxlen;
};
WS_PENDING pending[WEBSOCKET_PENDING]; // under cs_ws_pending
CRITICAL_SECTION cs_ws_pending;
DWORD pending_order;
// A line that outside connections can cause, written at most once a second, the ones held back
// counted in the next: anyone may send handshakes, as many as it likes.
struct line_throttle {
    DWORD shown; // tick of the last line, 0 before the first
    DWORD held;
};
line_throttle validation_lines; // "Validation Error", from the websocket task
line_throttle full_lines;       // "Reached to Max Concurrent Clients", from the accept callback

// Whether the throttle's line is due now; *held gets how many were held back before it.
bool line_due(line_throttle &t, DWORD *held) {
    DWORD now = read_timer_tick();
    if (t.shown != 0 && now - t.shown < 1000) {
        t.held++;
        return false;
    }
    *held = t.held;
    t.shown = now ? now : 1;
    t.held = 0;
    return true;
}

bool debug_on() {
    return debug_flag[DEBUG_WAPI] || debug_flag[DEBUG_WEBC_REQ];
}

void print_bytes(const BYTE *bytes, WORD length) {
    for (WORD i = 0; i < length; i++) {
        BYTE c = bytes[i];
        if (c >= 0x20 && c < 0x7F)
            dbg_printf("%c", c);
        else
            dbg_printf("<%02x>", c);
    }
}

void _PrintMessage(WORD slot, const char *label, const BYTE *bytes, WORD length, int line) {
    if (!debug_on())
        return;
    EnterCriticalSection(&cs_WebSocketPrintf);
    dbg_printf("\nWS(%d): %04d: %s(len=%d): ", slot, line, label, length);
    print_bytes(bytes, length);
    LeaveCriticalSection(&cs_WebSocketPrintf);
}

void _PrintMessage2(const char *label, const BYTE *bytes, WORD length) {
    if (!debug_on())
        return;
    EnterCriticalSection(&cs_WebSocketPrintf);
    dbg_printf("\nWSTX: %s(len=%d): ", label, length);
    print_bytes(bytes, length >= 2 && bytes[0] == 0x81 && bytes[1] == 0 ? 2 : length);
    LeaveCriticalSection(&cs_WebSocketPrintf);
}

bool slot_valid(WORD slot) {
    return slot < MAX_WEBSOCKET;
}

// Everything of a slot but its lock-guarded handle and channel, which the caller clears.
void clear_fields(WEBPORT &w) {
    w.id = 0;
    w.txerr = w.rxerr = w.errcode = 0;
    w.restart = 0;
    w.timer = w.tick = w.req_timer = w.req_tick = 0;
    w.path[0] = w.proto[0] = w.appname[0] = '\0';
    w.state = WS_IDLE;
    w.dbgh_getptr = -1;
    w.term_getptr = w.term2_getptr = 0;
    w.dbgh_enable = w.live_enable = FALSE;
    w.service = FALSE;
    w.rxlen = 0;
    w.fragment_length = 0;
    w.fragmenting = FALSE;
}

// The web API user index a name stands for; 0xFFFF for a name no user or administrator has.
WORD user_index_of(const char *name) {
    WAPI_USER u{};
    if (wapi_user_find(name, &u))
        return u.index;
    return wapi_builtin_admin(name) ? 0 : 0xFFFF;
}

// Whether the name a page gives is the identity its session's login proved: the web API user of
// the session's index, or, for an account of the page records ("NP") that is no web API user,
// that very account under the name it logged in with. Such an account holds no web API
// privilege and no record permission, so its page gets no more than any user who was
// permitted nothing.
bool same_identity(const char *name, const WEB_SESSION_OBJECT_TAG &s) {
    WORD index = user_index_of(name);
    if (index != 0xFFFF)
        return index == s.user_index;
    if (s.user_index != WAPI_NO_USER_INDEX || strncmp(s.name, name, sizeof s.name) != 0)
        return false;
    WEB_ACCOUNT_OBJECT_TAG account{};
    WORD slot = web_check_user_name(name);
    return slot != WEB_NO_ACCOUNT && slot == s.account_index && web_account_get(slot, &account) &&
           account.level >= '0' && account.level <= '2';
}

// The session id part of a protocol "user.session[,...]" into id (size bytes).
void protocol_session(const char *proto, char *id, size_t size) {
    id[0] = '\0';
    const char *dot = strchr(proto, '.');
    if (!dot)
        return;
    size_t n = strcspn(dot + 1, ".,");
    if (n >= size)
        return;
    memcpy(id, dot + 1, n);
    id[n] = '\0';
}

bool sent_or_buffered(COMERR r) {
    return r == COMERR_OK || r == COMERR_BUFFERING;
}

void wake_task() {
    uint64_t one = 1;
    // A counter already at its top wakes the task all the same.
    if (wake_fd >= 0 && write(wake_fd, &one, sizeof one) < 0 && debug_on())
        dbg_printf("\nWS: wake not written");
}

// Whether the handle still holds a connection. A gone one is not read or sent on again: the TCP
// layer pauses on every call to a closed accepted handle.
bool handle_connected(WORD handle) {
    return handle != WEBSOCKET_FREE && (TCPIPgetState(handle) & 1) != 0;
}

// Hands the slot's socket what it takes of the queue now; under the slot's cs_slot_tx.
void queue_move(WORD slot) {
    WS_TXQUEUE &q = tx_queue[slot];
    WORD handle = WebsocketCtrl[slot].socket;
    while (q.length && !q.failed) {
        if (!handle_connected(handle)) {
            q.failed = true;
            break;
        }
        WORD n = static_cast<WORD>(q.length < 0x8000 ? q.length : 0x8000);
        WORD asked = n;
        COMERR r = TCPIPSendBuffer2(handle, q.bytes + q.head, &n, 0);
        if (r != COMERR_OK && r != COMERR_SNDTIMEOUT) {
            q.failed = true;
            break;
        }
        if (r == COMERR_OK)
            n = asked;
        q.head += n;
        q.length -= n;
        if (n)
            q.moved = read_timer_tick();
        if (r != COMERR_OK)
            break; // the socket takes no more now
    }
    if (q.length == 0)
        q.head = 0;
}

// Appends the bytes to the slot's queue; false, and the slot to be closed, when they do not fit.
// Under the slot's cs_slot_tx.
bool queue_put(WORD slot, const BYTE *bytes, WORD length) {
    WS_TXQUEUE &q = tx_queue[slot];
    if (q.failed)
        return false;
    if (q.length + length > WEBSOCKET_TX_QUEUE) {
        q.failed = true;
        report_error(ERR_WARNING, "WebSocket: a page took in too little of what it was sent, "
                                  "closed");
        return false;
    }
    if (q.head + q.length + length > WEBSOCKET_TX_QUEUE) {
        memmove(q.bytes, q.bytes + q.head, q.length);
        q.head = 0;
    }
    memcpy(q.bytes + q.head + q.length, bytes, length);
    q.length += length;
    return true;
}

void queue_clear(WORD slot) {
    WS_TXQUEUE &q = tx_queue[slot];
    q.head = q.length = 0;
    q.failed = false;
    q.moved = read_timer_tick();
    busy_rounds[slot] = 0;
}

// A page behind with its replies that still takes them in: above the high-water mark, its socket
// having taken bytes within WEBSOCKET_BEHIND_MS.
bool slot_behind(WORD slot) {
    EnterCriticalSection(&cs_slot_tx[slot]);
    const WS_TXQUEUE &q = tx_queue[slot];
    bool behind = WebsocketCtrl[slot].socket != WEBSOCKET_FREE && !q.failed &&
                  q.length > WEBSOCKET_TX_HIGH_WATER &&
                  read_timer_tick() - q.moved < WEBSOCKET_BEHIND_MS;
    LeaveCriticalSection(&cs_slot_tx[slot]);
    return behind;
}

// Whether a page is behind, so that the busy pages' requests are held.
bool any_behind() {
    for (WORD s = 0; s < MAX_WEBSOCKET; s++)
        if (slot_behind(s))
            return true;
    return false;
}

// Reads what a pending connection holds, without waiting, up to a buffer's length; false when it
// is gone. Under cs_ws_pending.
bool pending_read(WS_PENDING &p) {
    if (!handle_connected(p.socket))
        return false;
    while (p.rxlen < WEBSOCKET_BUFFER_SIZE) {
        WORD size = static_cast<WORD>(WEBSOCKET_BUFFER_SIZE - p.rxlen);
        if (TCPIPReadBuffer(p.socket, p.rx + p.rxlen, &size, 0) != COMERR_OK)
            return false;
        if (size == 0)
            break;
        p.rxlen = static_cast<WORD>(p.rxlen + size);
    }
    return true;
}

WS_PENDING_HELD pending_held(const WS_PENDING &p) {
    if (p.rxlen == 0)
        return WS_PENDING_HELD::silent;
    // A request too long for the buffer is done with as well: it is refused, never waited for.
    if (p.rxlen >= WEBSOCKET_BUFFER_SIZE ||
        websocket_request_length(reinterpret_cast<const char *>(p.rx), p.rxlen) != 0)
        return WS_PENDING_HELD::whole;
    return WS_PENDING_HELD::partial;
}

// Whether the slot's queue could not take a message or its socket is gone.
bool queue_failed(WORD slot) {
    EnterCriticalSection(&cs_slot_tx[slot]);
    bool failed = tx_queue[slot].failed;
    LeaveCriticalSection(&cs_slot_tx[slot]);
    return failed;
}

// Sends bytes on the slot now; counts a failure.
void send_now(WORD slot, const BYTE *bytes, WORD length, WORD timeout) {
    _PrintMessage(slot, "Tx", bytes, length, __LINE__);
    COMERR r = _WebSocket_Send(slot, bytes, length, timeout, TRUE, __LINE__);
    if (r != COMERR_OK && r != COMERR_BUFFERING) {
        WebsocketCtrl[slot].txerr++;
        if (debug_on())
            dbg_printf("\nWS(%d):failed to transmit!", slot);
    }
}

void send_close(WORD slot, WORD code) {
    BYTE payload[2] = {static_cast<BYTE>(code >> 8), static_cast<BYTE>(code)};
    BYTE frame[8];
    WORD n = enframe(frame, sizeof frame, OP_CLOSE, payload, code ? 2 : 0);
    send_now(slot, frame, n, 0);
    WebsocketCtrl[slot].state = WS_CLOSE;
}

// A frame longer than the unit takes closes its connection. Its address is warned of once a
// minute at most, with the number of such frames it sent since the last warning, so a page
// that keeps sending one is seen without a line for each.
constexpr DWORD TOO_BIG_WARNING_MS = 60000;
struct too_big_mark {
    bool used;
    DWORD address; // network order
    DWORD count;   // frames closed since the last warning
    DWORD warned;  // tick of the last warning
};
too_big_mark too_big_marks[MAX_WEBSOCKET];
std::mutex too_big_lock;

void close_too_big(WORD slot) {
    WORD handle = WebsocketCtrl[slot].socket;
    DWORD address = handle < NUM_SOCKETS ? sock[handle].remote_address.load() : 0;
    DWORD now = read_timer_tick();
    DWORD count = 0;
    {
        std::lock_guard<std::mutex> hold(too_big_lock);
        too_big_mark *mark = nullptr;
        for (too_big_mark &m : too_big_marks)
            if (m.used && m.address == address)
                mark = &m;
        if (!mark) {
            // A free mark, else the one warned of longest ago; a new address is warned of at
            // once.
            mark = &too_big_marks[0];
            for (too_big_mark &m : too_big_marks)
                if (!m.used || (mark->used && now - m.warned > now - mark->warned))
                    mark = &m;
            *mark = too_big_mark{true, address, 0, now - TOO_BIG_WARNING_MS};
        }
        mark->count++;
        if (now - mark->warned >= TOO_BIG_WARNING_MS) {
            count = mark->count;
            mark->count = 0;
            mark->warned = now;
        }
    }
    if (count) {
        char shown[INET_ADDRSTRLEN] = "?";
        in_addr a{};
        a.s_addr = address;
        inet_ntop(AF_INET, &a, shown, sizeof shown);
        char text[160];
        MySnprintf(text, sizeof text,
                   "Web: %u websocket frame%s from %s longer than the unit takes (%u bytes) "
                   "closed %s connection",
                   static_cast<unsigned>(count), count == 1 ? "" : "s", shown,
                   static_cast<unsigned>(WEBSOCKET_BUFFER_SIZE - 1), count == 1 ? "its" : "their");
        report_error(ERR_WARNING, text);
    }
    send_close(slot, WS_CLOSE_TOO_BIG);
}

// The text of a request split into web API requests, each handed to the dispatcher.
void WebSocket_rx_buffer_process(WORD slot, const BYTE *text, WORD length) {
    WORD at = 0;
    bool header = true;
    while (at < length) {
        if (header) {
            if (length - at >= 3 && (text[at] | 0x20) == 'w' && (text[at + 1] | 0x20) == 'e' &&
                text[at + 2] == 0)
                at = static_cast<WORD>(at + 3);
            at = static_cast<WORD>(at + websocket_control_fields(text + at, length - at));
            header = false;
            continue;
        }
        WORD used = wapi_event_receive(slot, text + at, static_cast<WORD>(length - at), FALSE);
        if (used == 0 || used > length - at) {
            report_error(ERR_WARNING, "parse error");
            if (debug_on())
                dbg_printf("parsed len=%d ", at);
            _PrintMessage(slot, "er", text + at, static_cast<WORD>(length - at), __LINE__);
            break;
        }
        at = static_cast<WORD>(at + used);
        if (at < length && text[at] == WAPI_ETX) {
            at++;
            header = true;
        } else if (length - at >= 3 && (text[at] | 0x20) == 'w' && (text[at + 1] | 0x20) == 'e' &&
                   text[at + 2] == 0) {
            header = true;
        }
    }
    _WebSocket_Flush(slot, 1000, __LINE__);
}

// One decoded frame of an open slot.
void frame_process(WORD slot, BYTE *payload, const WS_FRAME &f) {
    WEBPORT &w = WebsocketCtrl[slot];
    BYTE op = f.opcode;
    if (op >= OP_CLOSE) {
        // Control frames are whole and short; they may come between a message's fragments.
        if (!f.fin || f.payload_length > 125) {
            send_close(slot, WS_CLOSE_PROTOCOL);
            return;
        }
        if (op == OP_CLOSE) {
            if (f.payload_length >= 2)
                w.errcode = static_cast<WORD>(payload[0] << 8 | payload[1]);
            if (debug_on())
                dbg_printf("\nWS(socket=%d): RX-CLOSE(len=%d) code=%d", w.socket, f.payload_length,
                           w.errcode);
            send_close(slot, 0);
        } else if (op == OP_PING) {
            BYTE frame[WEBSOCKET_BUFFER_SIZE];
            WORD n = enframe(frame, sizeof frame, OP_PONG, payload, f.payload_length);
            send_now(slot, frame, n, 0);
        } else if (op != OP_PONG) {
            send_close(slot, WS_CLOSE_PROTOCOL);
        }
        return;
    }
    if (op != OP_CONT && op != OP_TEXT && op != OP_BINARY) {
        send_close(slot, WS_CLOSE_PROTOCOL);
        return;
    }
    if ((op == OP_CONT) != (w.fragmenting == TRUE)) {
        // A continuation with nothing begun, or a new message inside another.
        send_close(slot, WS_CLOSE_PROTOCOL);
        return;
    }
    if (op != OP_CONT && f.fin) {
        if (op == OP_TEXT) {
            _PrintMessage(slot, "RX", payload, f.payload_length, __LINE__);
            WebSocket_rx_buffer_process(slot, payload, f.payload_length);
        }
        return;
    }
    if (op != OP_CONT) {
        if (debug_on())
            dbg_printf("\nWEBSOCKET RX: recieved fragmented message!");
        w.fragmenting = TRUE;
        w.fragment_length = 0;
        w.restart = op; // the message's opcode while its fragments are joined
    }
    if (static_cast<DWORD>(w.fragment_length) + f.payload_length >= sizeof w.fragment) {
        if (debug_on())
            dbg_printf("\nWEBSOCKET RX: recieved too long message!(len=%d)",
                       w.fragment_length + f.payload_length);
        close_too_big(slot);
        return;
    }
    memcpy(w.fragment + w.fragment_length, payload, f.payload_length);
    w.fragment_length = static_cast<WORD>(w.fragment_length + f.payload_length);
    if (!f.fin)
        return;
    w.fragmenting = FALSE;
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    memcpy(message, w.fragment, w.fragment_length);
    message[w.fragment_length] = 0;
    WORD n = w.fragment_length;
    w.fragment_length = 0;
    if (w.restart == OP_TEXT) {
        _PrintMessage(slot, "RX", message, n, __LINE__);
        WebSocket_rx_buffer_process(slot, message, n);
    }
    w.restart = 0;
}

void handshake_process(WORD slot) {
    WEBPORT &w = WebsocketCtrl[slot];
    const char *text = reinterpret_cast<const char *>(w.rx);
    size_t whole = websocket_request_length(text, w.rxlen);
    char reply[WEBSOCKET_BUFFER_SIZE];
    if (whole == 0) {
        if (w.rxlen >= WEBSOCKET_BUFFER_SIZE) {
            // No end of the request within a buffer's length: refused.
            WORD n = websocket_handshake_refuse(reply, sizeof reply, "");
            send_now(slot, reinterpret_cast<BYTE *>(reply), n, 0);
            w.state = WS_CLOSE;
            w.rxlen = 0;
        }
        return;
    }
    char request[WEBSOCKET_BUFFER_SIZE + 1];
    size_t kept = whole < WEBSOCKET_BUFFER_SIZE ? whole : WEBSOCKET_BUFFER_SIZE;
    memcpy(request, text, kept);
    request[kept] = '\0';
    // Bytes after the request stay for the frame decoder.
    memmove(w.rx, w.rx + whole, w.rxlen - whole);
    w.rxlen = static_cast<WORD>(w.rxlen - whole);
    if (debug_on())
        dbg_printf("\nWS Handshake Process:");
    WS_HANDSHAKE hs;
    BOOL complete = websocket_handshake_parse(request, &hs);
    if (complete && Websocket_validation(slot, hs.protocol)) {
        WORD n = websocket_handshake_accept(reply, sizeof reply, &hs);
        send_now(slot, reinterpret_cast<BYTE *>(reply), n, 0);
        w.timer = 0;
        EnterCriticalSection(&cs_WebClient);
        MySnprintf(w.path, sizeof w.path, "%s", hs.path);
        MySnprintf(w.proto, sizeof w.proto, "%s", hs.protocol);
        w.state = WS_OPEN;
        LeaveCriticalSection(&cs_WebClient);
        return;
    }
    WORD n = websocket_handshake_refuse(reply, sizeof reply, hs.protocol);
    send_now(slot, reinterpret_cast<BYTE *>(reply), n, 0);
    w.state = WS_CLOSE;
    w.rxlen = 0;
}

// Decodes and dispatches the slot's whole frames: all of them when share is 0, else until share
// bytes are worked off or the slot's queue is above its high-water mark, the rest left for the
// slot's next turn. TRUE when a frame was used.
bool frames_process(WORD slot, WORD share) {
    WEBPORT &w = WebsocketCtrl[slot];
    WORD at = 0;
    bool incomplete = false;
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    while (at < w.rxlen && w.state == WS_OPEN) {
        if (share && (at >= share || websocket_tx_waiting(slot) > WEBSOCKET_TX_HIGH_WATER))
            break;
        WS_FRAME f;
        WS_DEFRAME r =
            deframe(message, sizeof message, w.rx + at, static_cast<WORD>(w.rxlen - at), &f);
        if (r == WS_DEFRAME::incomplete) {
            incomplete = true;
            break;
        }
        if (r == WS_DEFRAME::refused) {
            if (debug_on())
                dbg_printf("\nWEBSOCKET RX: frame refused (close %d)", f.close_code);
            if (f.close_code == WS_CLOSE_TOO_BIG)
                close_too_big(slot);
            else
                send_close(slot, f.close_code);
            at = w.rxlen;
            break;
        }
        if (debug_output_verbosity & 2)
            _PrintMessage(slot, "rx", w.rx + at, f.used, __LINE__);
        at = static_cast<WORD>(at + f.used);
        if (at < w.rxlen && debug_on())
            dbg_printf("\nWEBSOCKET RX: more messages!(len1=%d len2=%d)", f.used, w.rxlen - at);
        frame_process(slot, message, f);
    }
    bool used = at != 0 || w.state != WS_OPEN;
    if (w.state != WS_OPEN)
        at = w.rxlen;
    memmove(w.rx, w.rx + at, w.rxlen - at);
    w.rxlen = static_cast<WORD>(w.rxlen - at);
    if (incomplete && w.rxlen >= WEBSOCKET_BUFFER_SIZE + 8 && w.state == WS_OPEN) {
        // A frame larger than any this server takes: its header was not refused earlier only
        // because it had not arrived whole.
        close_too_big(slot);
        w.rxlen = 0;
        used = true;
    }
    return used;
}

void close_slot(WORD slot) {
    WEBPORT &w = WebsocketCtrl[slot];
    if (debug_on())
        dbg_printf("\nWS(%d):Closing Client!", slot);
    EnterCriticalSection(&cs_WebClient);
    EnterCriticalSection(&cs_slot_tx[slot]);
    WORD handle = w.socket;
    // What the page did not take in goes with it, as do its requests read and not worked off.
    queue_clear(slot);
    w.socket = WEBSOCKET_FREE;
    clear_fields(w);
    LeaveCriticalSection(&cs_slot_tx[slot]);
    LeaveCriticalSection(&cs_WebClient);
    if (handle != WEBSOCKET_FREE)
        TCPIPUninstall(handle);
    wapi_console_message_reply_queue_clear(slot);
    wapi_info_request_queue_clear(slot);
    wapi_ft_slot_closed(slot);
}

// Reads what the slot's connection holds, without waiting; FALSE when the connection is gone.
bool read_slot(WORD slot, WORD handle, bool *got) {
    WEBPORT &w = WebsocketCtrl[slot];
    *got = false;
    if (!handle_connected(handle))
        return false;
    while (w.rxlen < sizeof w.rx - 1) {
        WORD size = static_cast<WORD>(sizeof w.rx - 1 - w.rxlen);
        COMERR r = TCPIPReadBuffer(handle, w.rx + w.rxlen, &size, 0);
        if (r != COMERR_OK)
            return false;
        if (size == 0)
            break;
        w.rxlen = static_cast<WORD>(w.rxlen + size);
        *got = true;
    }
    w.rx[w.rxlen] = 0;
    return true;
}

BOOL status_send(WORD slot) {
    BYTE flags = 0;
    if (xover_local_active(0))
        flags |= 1;
    if (cfgbuf_full_upload_status())
        flags |= 2;
    char text[8];
    MySnprintf(text, sizeof text, "WS%c%02x%c", 0, flags, 3);
    BYTE frame[16];
    WORD n = enframe(frame, sizeof frame, OP_TEXT, reinterpret_cast<BYTE *>(text), 6);
    COMERR r = _WebSocket_Send(slot, frame, n, 0, TRUE, __LINE__);
    return r == COMERR_OK || r == COMERR_BUFFERING;
}

// Waits until a slot or a pending connection has bytes for the task, a slot's socket takes bytes
// that wait for it, a new connection or a send from another task wakes it, or WEBSOCKET_POLL ms
// pass. A slot above its high-water mark is not watched for reading: its requests wait.
// Nor is a busy page's while a page is behind: its requests are held, and watching them would
// turn the wait into a spin that works off the held page a share every few rounds.
void task_wait() {
    pollfd fds[1 + MAX_WEBSOCKET + WEBSOCKET_PENDING];
    nfds_t n = 0;
    fds[n++] = {wake_fd, POLLIN, 0};
    bool hold = any_behind();
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        EnterCriticalSection(&cs_slot_tx[s]);
        WORD handle = WebsocketCtrl[s].socket;
        DWORD waiting = tx_queue[s].length;
        bool failed = tx_queue[s].failed;
        LeaveCriticalSection(&cs_slot_tx[s]);
        if (handle == WEBSOCKET_FREE)
            continue;
        DWORD fd = TCPIPgetSocket(handle);
        if (failed || fd == 0xFFFFFFFF || !handle_connected(handle))
            return; // the round closes it now
        short events = waiting > WEBSOCKET_TX_HIGH_WATER || (hold && busy_rounds[s]) ? 0 : POLLIN;
        if (waiting)
            events |= POLLOUT;
        fds[n++] = {static_cast<int>(fd), events, 0};
    }
    EnterCriticalSection(&cs_ws_pending);
    for (const WS_PENDING &p : pending) {
        DWORD fd = p.socket != WEBSOCKET_FREE ? TCPIPgetSocket(p.socket) : 0xFFFFFFFF;
        if (fd != 0xFFFFFFFF)
            fds[n++] = {static_cast<int>(fd), POLLIN, 0};
    }
    LeaveCriticalSection(&cs_ws_pending);
    {
        exec_task_wait_mark idle(WEBSOCKET_POLL);
        poll(fds, n, static_cast<int>(WEBSOCKET_POLL));
    }
    if (fds[0].revents & POLLIN) {
        uint64_t count;
        if (read(wake_fd, &count, sizeof count) < 0 && debug_on())
            dbg_printf("\nWS: wake not read");
    }
}

DWORD Websocket_task(USER_PTR) {
    std_printf("\nWS:Server Task Started!\n");
    in_task = true;
    BOOL worked = FALSE;
    for (;;) {
        if (!worked)
            task_wait();
        worked = websocket_round();
        exec_task_return(websocket_task_no.load());
    }
}

} // namespace

void WebsocketClear() {
    EnterCriticalSection(&cs_WebClient);
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        EnterCriticalSection(&cs_slot_tx[s]);
        WebsocketCtrl[s].socket = WEBSOCKET_FREE;
        queue_clear(s);
        clear_fields(WebsocketCtrl[s]);
        LeaveCriticalSection(&cs_slot_tx[s]);
    }
    WebsocketClientCount = WebsocketLiveClientCount = 0;
    client_count = live_client_count = 0;
    LeaveCriticalSection(&cs_WebClient);
    EnterCriticalSection(&cs_ws_pending);
    for (WS_PENDING &p : pending) {
        p.socket = WEBSOCKET_FREE;
        p.rxlen = 0;
    }
    LeaveCriticalSection(&cs_ws_pending);
}

void WebsocketInit() {
    std::call_once(websocket_made, [] {
        wapi_init();
        wapi_init_handlers();
        InitializeCriticalSection(&cs_WebClient, 0);
        InitializeCriticalSection(&cs_WebSocketPrintf, 0);
        for (CRITICAL_SECTION &cs : cs_slot_tx)
            InitializeCriticalSection(&cs, 0);
        InitializeCriticalSection(&cs_ws_pending, 0);
        for (WS_PENDING &p : pending)
            p.socket = WEBSOCKET_FREE;
        wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd < 0)
            report_error(ERR_WARNING, "WebSocket: no wake event, the server answers within its "
                                      "poll period");
        websocket_ready = true;
    });
    WebsocketClear();
}

BOOL WebsocketInstall(WORD *handle) {
    wapi_install(_WebSocket_Send_Text_Message);
    char address[32];
    MySnprintf(address, sizeof address, "0.0.0.0:%d", WEBSOCKET_TCPIP_PORT);
    *handle = NULL_SOCKET;
    COMERR r = TCPIPInstall(0, address, Websocket_Callback, 0, SERVER_MODE, handle);
    if (r != COMERR_OK) {
        if (*handle < NUM_SOCKETS && r != COMERR_OK)
            *handle = NULL_SOCKET;
        if (debug_on())
            dbg_printf("\nERROR:Quorvel Websocket Installation failed! (socket=%d)", *handle);
        return FALSE;
    }
    if (debug_on())
        dbg_printf("\nWS(%d):Server Installed!", *handle);
    if (websocket_task_no.load() != NULL_TASK)
        return FALSE;
    TASKHDL t = exec_task_assign();
    if (t == NULL_TASK) {
        report_error(ERR_SYSTEM, "WebSocket: no task for the server");
        return FALSE;
    }
    websocket_task_no = t;
    if (exec_task_create_ex(t, Websocket_task, 0x40000, websocket_task_priority, 0, 0, 0, 0) != 0) {
        websocket_task_no = NULL_TASK;
        exec_task_unassign(t);
        return FALSE;
    }
    return TRUE;
}

BOOL WebsocketStart() {
    WebsocketInit();
    std::lock_guard<std::mutex> hold(install_lock);
    if (websocket_server_handle != NULL_SOCKET)
        return FALSE;
    WORD handle = NULL_SOCKET;
    BOOL ok = WebsocketInstall(&handle);
    if (handle != NULL_SOCKET)
        websocket_server_handle = handle;
    return ok;
}

BOOL websocket_start_retry() {
    {
        std::lock_guard<std::mutex> hold(install_lock);
        if (websocket_server_handle != NULL_SOCKET)
            return TRUE;
    }
    WebsocketStart();
    std::lock_guard<std::mutex> hold(install_lock);
    return websocket_server_handle != NULL_SOCKET;
}

WORD websocket_pending_choose(const WS_PENDING_VIEW *pool, WORD count, DWORD address, DWORD now,
                              BOOL *push_out) {
    *push_out = FALSE;
    auto age = [&](WORD i) { return now - pool[i].order; };
    auto holding = [&](DWORD from) {
        WORD n = 0;
        for (WORD i = 0; i < count; i++)
            n += pool[i].used && pool[i].address == from;
        return n;
    };
    // The longest waiting entry that the test keeps; count when none.
    auto oldest = [&](auto keep) {
        WORD best = count;
        for (WORD i = 0; i < count; i++)
            if (pool[i].used && keep(pool[i]) && (best == count || age(i) > age(best)))
                best = i;
        return best;
    };
    WORD at = count;
    if (holding(address) >= WEBSOCKET_PENDING_PER_ADDRESS) {
        at = oldest([&](const WS_PENDING_VIEW &v) {
            return v.address == address && v.held == WS_PENDING_HELD::silent;
        });
        if (at == count)
            at = oldest([&](const WS_PENDING_VIEW &v) {
                return v.address == address && v.held == WS_PENDING_HELD::partial;
            });
        *push_out = at != count;
        return at;
    }
    for (WORD i = 0; i < count; i++)
        if (!pool[i].used)
            return i;
    at = oldest([](const WS_PENDING_VIEW &v) { return v.held == WS_PENDING_HELD::silent; });
    if (at == count) {
        WORD most = 0;
        for (WORD i = 0; i < count; i++) {
            if (!pool[i].used || pool[i].held != WS_PENDING_HELD::partial)
                continue;
            WORD n = holding(pool[i].address);
            if (at == count || n > most || (n == most && age(i) > age(at))) {
                at = i;
                most = n;
            }
        }
    }
    *push_out = at != count;
    return at;
}

void Websocket_Callback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ) {
        if (debug_on())
            dbg_printf("\nWS:Websocket_PortCallback code %d ", event);
        return;
    }
    if (!websocket_ready) {
        TCPIPUninstall(handle);
        return;
    }
    DWORD address = TCPIPgetIPaddr(handle);
    WORD gone[WEBSOCKET_PENDING];
    WORD gone_count = 0;
    WORD pushed_out = WEBSOCKET_FREE;
    EnterCriticalSection(&cs_ws_pending);
    // What the pool's connections sent up to now decides which one may go: a browser's request
    // that came since the task's last look is never taken for a silent connection.
    WS_PENDING_VIEW view[WEBSOCKET_PENDING];
    for (WORD i = 0; i < WEBSOCKET_PENDING; i++) {
        WS_PENDING &p = pending[i];
        if (p.socket != WEBSOCKET_FREE && !pending_read(p)) {
            gone[gone_count++] = p.socket;
            p.socket = WEBSOCKET_FREE;
            p.rxlen = 0;
        }
        view[i] = {p.socket != WEBSOCKET_FREE, p.address, p.order, pending_held(p)};
    }
    BOOL push = FALSE;
    WORD at = websocket_pending_choose(view, WEBSOCKET_PENDING, address, pending_order, &push);
    if (at < WEBSOCKET_PENDING) {
        WS_PENDING &entry = pending[at];
        if (push)
            pushed_out = entry.socket;
        entry.socket = handle;
        entry.address = address;
        entry.order = ++pending_order;
        entry.rxlen = 0;
        entry.timer = 0;
        // The handshake's time limit runs from the connection.
        exec_elapsed_time(&entry.tick);
    } else {
        pushed_out = handle; // every place holds a request come whole
    }
    LeaveCriticalSection(&cs_ws_pending);
    for (WORD i = 0; i < gone_count; i++)
        TCPIPUninstall(gone[i]);
    if (pushed_out != WEBSOCKET_FREE) {
        if (debug_on())
            dbg_printf("\nWS(%d):handshake not finished, closed for a new client", pushed_out);
        TCPIPUninstall(pushed_out);
    }
    wake_task();
}

namespace {

// The "Validation Error" line, throttled.
void validation_error_line(const char *user) {
    DWORD held = 0;
    if (!line_due(validation_lines, &held))
        return;
    if (held)
        std_printf("\nWS: Validation Error!: %s (%u more)", user, static_cast<unsigned>(held));
    else
        std_printf("\nWS: Validation Error!: %s", user);
}

// The sub-protocol check for a connection that is to take a slot (except: a slot it already
// holds, or MAX_WEBSOCKET); the service flag and application tag through the pointers.
BOOL validate(WORD except, const char *protocol, BOOL *service, char *appname, size_t size) {
    *service = FALSE;
    appname[0] = '\0';
    char user[PROTOCOL_PART + 1] = {}, session[PROTOCOL_PART + 1] = {};
    const char *dot = strchr(protocol, '.');
    size_t user_length = dot ? static_cast<size_t>(dot - protocol) : 0;
    size_t session_length = dot ? strcspn(dot + 1, ".") : 0;
    if (!dot || user_length == 0 || user_length > PROTOCOL_PART || session_length == 0 ||
        session_length > PROTOCOL_PART) {
        if (debug_on())
            dbg_printf("\nWS: Bad protocol!");
        return FALSE;
    }
    memcpy(user, protocol, user_length);
    memcpy(session, dot + 1, session_length);
    session[strcspn(session, ",")] = '\0';
    // The session id ends the protocol (a list of protocols may follow a comma): text after it
    // would make another protocol of the same session, and another slot.
    const char *after = dot + 1 + strlen(session);
    if (*after != '\0' && *after != ',') {
        if (debug_on())
            dbg_printf("\nWS: Bad protocol!");
        return FALSE;
    }
    bool service_id = websocket_service_session_id[0] &&
                      equal_constant_time(session, websocket_service_session_id);
    // One slot a session: a page's session (a login) holds one slot, whatever name it gives;
    // the service's connections are told apart by their application's name.
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        if (s == except || WebsocketCtrl[s].state != WS_OPEN)
            continue;
        char held[PROTOCOL_PART + 1];
        protocol_session(WebsocketCtrl[s].proto, held, sizeof held);
        if (service_id ? strcmp(WebsocketCtrl[s].proto, protocol) == 0
                       : strcmp(held, session) == 0) {
            if (debug_on())
                dbg_printf("\nWS: Exisiting session id!");
            return FALSE;
        }
    }
    if (service_id) {
        *service = TRUE;
        if (user_length > 4)
            MySnprintf(appname, size, "%.4s", user);
        if (debug_on())
            dbg_printf("\nWS: Validation OK: %s (service)", user);
        return TRUE;
    }
    WEB_SESSION_OBJECT_TAG found{};
    if (!web_session_find(session, &found)) {
        if (debug_on())
            dbg_printf("\nWS: Session id not found!");
        validation_error_line(user);
        return FALSE;
    }
    if (!same_identity(user, found)) {
        if (debug_on())
            dbg_printf("\nWS: Wrong user for this session!");
        validation_error_line(user);
        return FALSE;
    }
    web_session_use(session);
    if (debug_on())
        dbg_printf("\nWS: Validation OK: %s", user);
    return TRUE;
}

// Sends bytes on a connection that has no slot (a handshake's refusal).
void send_raw(WORD handle, const char *bytes, WORD length) {
    WORD n = length;
    TCPIPSendBuffer(handle, reinterpret_cast<const BYTE *>(bytes), &n, 0);
}

// A pending connection whose request came whole: refused (the 400 reply, then closed), or
// given a slot with its handshake's answer; bytes after the request go to the frame decoder.
void pending_handshake(WORD handle, const BYTE *rx, WORD rxlen, size_t whole) {
    char request[WEBSOCKET_BUFFER_SIZE + 1];
    size_t kept = whole < WEBSOCKET_BUFFER_SIZE ? whole : WEBSOCKET_BUFFER_SIZE;
    memcpy(request, rx, kept);
    request[kept] = '\0';
    if (debug_on())
        dbg_printf("\nWS Handshake Process:");
    WS_HANDSHAKE hs;
    BOOL complete = websocket_handshake_parse(request, &hs);
    BOOL service = FALSE;
    char appname[WEBSOCKET_HEADER_VALUE] = {};
    char reply[WEBSOCKET_BUFFER_SIZE];
    if (!complete || !validate(MAX_WEBSOCKET, hs.protocol, &service, appname, sizeof appname)) {
        WORD n = websocket_handshake_refuse(reply, sizeof reply, hs.protocol);
        send_raw(handle, reply, n);
        TCPIPUninstall(handle);
        return;
    }
    WORD taken = MAX_WEBSOCKET;
    EnterCriticalSection(&cs_WebClient);
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        if (WebsocketCtrl[s].socket != WEBSOCKET_FREE)
            continue;
        EnterCriticalSection(&cs_slot_tx[s]);
        WEBPORT &w = WebsocketCtrl[s];
        clear_fields(w);
        queue_clear(s);
        w.socket = handle;
        w.service = service;
        MySnprintf(w.appname, sizeof w.appname, "%s", appname);
        MySnprintf(w.path, sizeof w.path, "%s", hs.path);
        MySnprintf(w.proto, sizeof w.proto, "%s", hs.protocol);
        w.state = WS_OPEN;
        exec_elapsed_time(&w.tick);
        LeaveCriticalSection(&cs_slot_tx[s]);
        taken = s;
        break;
    }
    LeaveCriticalSection(&cs_WebClient);
    if (taken == MAX_WEBSOCKET) {
        DWORD held = 0;
        if (line_due(full_lines, &held))
            std_printf(
                "\nWS(%d):Reached to Max Concurrent Clients numbers of %d (limit=%d) (%u more)",
                handle, MAX_WEBSOCKET, MAX_WEBSOCKET, static_cast<unsigned>(held));
        TCPIPUninstall(handle);
        return;
    }
    if (debug_on())
        dbg_printf("\nWS(%d):New Client!", handle);
    WORD n = websocket_handshake_accept(reply, sizeof reply, &hs);
    send_now(taken, reinterpret_cast<BYTE *>(reply), n, 0);
    WEBPORT &w = WebsocketCtrl[taken];
    if (rxlen > whole) {
        WORD rest = static_cast<WORD>(rxlen - whole);
        memcpy(w.rx, rx + whole, rest);
        w.rxlen = rest;
        w.rx[rest] = 0;
        frames_process(taken, WEBSOCKET_ROUND_SHARE);
    }
}

// Reads what the pending connections hold, without waiting, and takes out every one that is
// done: its request whole, too long, its period over, or gone. TRUE when any was handled.
BOOL pending_round() {
    BOOL worked = FALSE;
    for (WS_PENDING &p : pending) {
        enum class next { wait, handshake, refuse, drop } what = next::wait;
        WORD handle = WEBSOCKET_FREE;
        BYTE rx[WEBSOCKET_BUFFER_SIZE + 1];
        WORD rxlen = 0;
        size_t whole = 0;
        {
            EnterCriticalSection(&cs_ws_pending);
            if (p.socket != WEBSOCKET_FREE) {
                bool gone = !pending_read(p);
                p.timer += exec_elapsed_time(&p.tick);
                whole = websocket_request_length(reinterpret_cast<const char *>(p.rx), p.rxlen);
                if (gone)
                    what = next::drop;
                else if (whole)
                    what = next::handshake;
                else if (p.rxlen >= WEBSOCKET_BUFFER_SIZE)
                    what = next::refuse; // no end of the request within a buffer's length
                else if (p.timer >= static_cast<int32_t>(WEBSOCKET_STATUS_PERIOD))
                    what = next::drop; // the handshake must be whole within one period
                if (what != next::wait) {
                    handle = p.socket;
                    rxlen = p.rxlen;
                    memcpy(rx, p.rx, rxlen);
                    p.socket = WEBSOCKET_FREE;
                    p.rxlen = 0;
                }
            }
            LeaveCriticalSection(&cs_ws_pending);
        }
        if (what == next::wait)
            continue;
        worked = TRUE;
        if (what == next::handshake) {
            pending_handshake(handle, rx, rxlen, whole);
        } else if (what == next::refuse) {
            char reply[WEBSOCKET_BUFFER_SIZE];
            WORD n = websocket_handshake_refuse(reply, sizeof reply, "");
            send_raw(handle, reply, n);
            TCPIPUninstall(handle);
        } else {
            if (debug_on())
                dbg_printf("\nWS(%d):Closing Client!", handle);
            TCPIPUninstall(handle);
        }
    }
    return worked;
}

} // namespace

BOOL Websocket_validation(WORD slot, const char *protocol) {
    if (!slot_valid(slot))
        return FALSE;
    WEBPORT &w = WebsocketCtrl[slot];
    BOOL service = FALSE;
    char appname[WEBSOCKET_HEADER_VALUE] = {};
    if (!validate(slot, protocol, &service, appname, sizeof appname))
        return FALSE;
    w.service = service;
    MySnprintf(w.appname, sizeof w.appname, "%s", appname);
    return TRUE;
}

void WebSocket_rxprocess(WORD slot, const BYTE *bytes, WORD length) {
    if (!slot_valid(slot) || !websocket_ready)
        return;
    WEBPORT &w = WebsocketCtrl[slot];
    WORD room = static_cast<WORD>(sizeof w.rx - 1 - w.rxlen);
    WORD n = length < room ? length : room;
    memcpy(w.rx + w.rxlen, bytes, n);
    w.rxlen = static_cast<WORD>(w.rxlen + n);
    w.rx[w.rxlen] = 0;
    switch (w.state.load()) {
    case WS_IDLE:
        handshake_process(slot);
        if (w.state == WS_OPEN && w.rxlen)
            frames_process(slot, 0);
        break;
    case WS_OPEN:
        frames_process(slot, 0);
        break;
    default:
        w.rxlen = 0;
        send_close(slot, 0);
        break;
    }
}

namespace {

// One slot's turn in a round: its share of the bytes it sent, its status message when due and
// its debug pages. A slot whose queue is above its high-water mark reads and works nothing: its
// requests wait in its socket until it has taken in its replies. While hold, neither does a slot
// that worked in one of its last eight rounds: a page sending now and then is served at once,
// one sending all the time waits for the page that is behind. The rounds a page is held do not
// count among its eight, so it waits until the hold ends, not eight rounds. TRUE when it did
// work; *gone when its connection is gone.
bool slot_turn(WORD s, WORD handle, bool hold, bool *gone) {
    WEBPORT &w = WebsocketCtrl[s];
    bool worked = false;
    // The rounds in which the slot worked off frames, the latest in the low bit.
    BYTE &busy = busy_rounds[s];
    bool held = hold && busy;
    bool throttled = held || websocket_tx_waiting(s) > WEBSOCKET_TX_HIGH_WATER;
    if (!held)
        busy = static_cast<BYTE>(busy << 1);
    if (!throttled) {
        bool got = false;
        *gone = !read_slot(s, handle, &got);
        if (got) {
            worked = true;
            if (w.state == WS_OPEN)
                w.timer = 0;
        }
        if (w.rxlen) {
            switch (w.state.load()) {
            case WS_IDLE:
                handshake_process(s);
                if (w.state == WS_OPEN && w.rxlen)
                    frames_process(s, WEBSOCKET_ROUND_SHARE);
                break;
            case WS_OPEN:
                if (frames_process(s, WEBSOCKET_ROUND_SHARE)) {
                    worked = true;
                    busy |= 1;
                }
                break;
            default:
                w.rxlen = 0;
                break;
            }
        }
    }
    // The handshake must be whole within one status period of the connection.
    w.timer += exec_elapsed_time(&w.tick);
    if (w.state == WS_IDLE && w.timer >= static_cast<int32_t>(WEBSOCKET_STATUS_PERIOD))
        w.rxerr++;
    if (w.state != WS_OPEN)
        return worked;
    if (!throttled && wapi_console_message_reply_queue_get(s, TRUE))
        worked = true;
    if (w.timer >= static_cast<int32_t>(WEBSOCKET_STATUS_PERIOD)) {
        if (status_send(s)) {
            w.timer = 0;
            worked = true;
            // An open page keeps its session alive; a session gone closes the page.
            char session[WEB_SESSION_ID_SIZE + 8];
            protocol_session(w.proto, session, sizeof session);
            if (!w.service && !web_session_use(session))
                w.state = WS_CLOSE;
        } else {
            w.txerr++;
            if (debug_on())
                dbg_printf("\nWS(%d):failed to transmit alive message!", s);
        }
    }
    EnterCriticalSection(&cs_WebClient);
    BOOL pages = w.dbgh_enable;
    LeaveCriticalSection(&cs_WebClient);
    if (pages && !worked && !throttled) {
        if (wapi_zebdbgh_send(s))
            worked = true;
        else if (!wapi_term_send(s))
            wapi_term2_send(s);
    }
    return worked;
}

// Messages of the shared rings taken in one round at most: a ring holds 64 KiB, and its senders
// add to it while the round takes.
constexpr int RING_TAKES = 1024;

} // namespace

BOOL websocket_round() {
    BOOL worked = pending_round();
    WORD count = 0, live = 0;
    bool gone[MAX_WEBSOCKET] = {};
    WORD handles[MAX_WEBSOCKET];
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        WEBPORT &w = WebsocketCtrl[s];
        EnterCriticalSection(&cs_WebClient);
        handles[s] = w.socket;
        BOOL live_on = w.live_enable;
        LeaveCriticalSection(&cs_WebClient);
        if (handles[s] == WEBSOCKET_FREE)
            continue;
        count++;
        if (live_on)
            live++;
        // What waits from earlier rounds goes first, so that the high-water mark and the hold
        // see what each page has taken in since, not how long the task was away.
        if (websocket_tx_waiting(s) &&
            _WebSocket_Send(s, nullptr, 0, 0, TRUE, __LINE__) == COMERR_OK)
            worked = TRUE;
    }
    // A page that reads, but is behind with what every page is sent (one page's requests can
    // make relays for all), holds the busy pages' requests until it has caught up: otherwise one
    // page sending as fast as it can would fill a slower reader's queue and close it. A page
    // that has taken nothing for a while is not waited for; its queue fills and closes it.
    bool hold = any_behind();
    for (WORD s = 0; s < MAX_WEBSOCKET; s++)
        if (handles[s] != WEBSOCKET_FREE && slot_turn(s, handles[s], hold, &gone[s]))
            worked = TRUE;
    EnterCriticalSection(&cs_WebClient);
    WebsocketClientCount = count;
    WebsocketLiveClientCount = live;
    client_count = count;
    live_client_count = live;
    LeaveCriticalSection(&cs_WebClient);
    if (count && wapi_record_permission_save_execute())
        worked = TRUE;
    // The shared rings every round, whatever the slots brought: every page's echoes and relays
    // reach the others while one page floods.
    for (int i = 0;
         i < RING_TAKES && wapi_ringbuffer_data_get(WAPI_RBUSER_TX, Websocket_global_tx, FALSE);
         i++)
        worked = TRUE;
    for (int i = 0; live && i < RING_TAKES &&
                    wapi_ringbuffer_data_get(WAPI_RBUSER_LV, Websocket_global_tx, FALSE);
         i++)
        worked = TRUE;
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        WEBPORT &w = WebsocketCtrl[s];
        if (w.socket == WEBSOCKET_FREE)
            continue;
        if (!sent_or_buffered(_WebSocket_Send(s, nullptr, 0, 0, TRUE, __LINE__)))
            w.txerr++;
        if (gone[s] || w.state == WS_CLOSE || w.txerr || w.rxerr || queue_failed(s))
            close_slot(s);
    }
    return worked;
}

int32_t websocket_getptr(WORD slot) {
    if (!slot_valid(slot) || !websocket_ready)
        return -1;
    EnterCriticalSection(&cs_WebClient);
    int32_t v = WebsocketCtrl[slot].dbgh_getptr;
    LeaveCriticalSection(&cs_WebClient);
    return v;
}

void websocket_setptr(WORD slot, int32_t value) {
    if (!slot_valid(slot) || !websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    WebsocketCtrl[slot].dbgh_getptr = value;
    LeaveCriticalSection(&cs_WebClient);
}

int32_t websocket_term_getptr(WORD slot) {
    if (!slot_valid(slot) || !websocket_ready)
        return 0;
    EnterCriticalSection(&cs_WebClient);
    int32_t v = WebsocketCtrl[slot].term_getptr;
    LeaveCriticalSection(&cs_WebClient);
    return v;
}

void websocket_term_setptr(WORD slot, int32_t value) {
    if (!slot_valid(slot) || !websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    WebsocketCtrl[slot].term_getptr = value;
    LeaveCriticalSection(&cs_WebClient);
}

int32_t websocket_term2_getptr(WORD slot) {
    if (!slot_valid(slot) || !websocket_ready)
        return 0;
    EnterCriticalSection(&cs_WebClient);
    int32_t v = WebsocketCtrl[slot].term2_getptr;
    LeaveCriticalSection(&cs_WebClient);
    return v;
}

void websocket_term2_setptr(WORD slot, int32_t value) {
    if (!slot_valid(slot) || !websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    WebsocketCtrl[slot].term2_getptr = value;
    LeaveCriticalSection(&cs_WebClient);
}

void websocket_newtermpage() {
    if (!websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    for (WEBPORT &w : WebsocketCtrl)
        w.term_getptr = w.term2_getptr = 0;
    LeaveCriticalSection(&cs_WebClient);
}

void websocket_dbgh_setstatus(WORD slot, BOOL flag) {
    if (!slot_valid(slot) || !websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    WebsocketCtrl[slot].dbgh_enable = flag;
    LeaveCriticalSection(&cs_WebClient);
}

BOOL websocket_dbgh_status(WORD slot) {
    if (!slot_valid(slot) || !websocket_ready)
        return FALSE;
    EnterCriticalSection(&cs_WebClient);
    BOOL v = WebsocketCtrl[slot].dbgh_enable;
    LeaveCriticalSection(&cs_WebClient);
    return v;
}

void websocket_live_enable(WORD slot, BOOL flag) {
    if (!slot_valid(slot) || !websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    WebsocketCtrl[slot].live_enable = flag;
    LeaveCriticalSection(&cs_WebClient);
}

BOOL websocket_online() {
    return websocket_task_no.load() != NULL_TASK && client_count.load() != 0;
}

BOOL websocket_liveenable() {
    return websocket_task_no.load() != NULL_TASK && live_client_count.load() != 0;
}

WSREQ_STATE Websocket_event(WORD, WS_EVENT) {
    return WSRS_IDLE;
}

WORD Websocket_global_event_state(WS_EVENT, WSREQ_STATE state) {
    if (state != WSRS_IDLE || !websocket_ready)
        return 0;
    WORD n = 0;
    EnterCriticalSection(&cs_WebClient);
    for (const WEBPORT &w : WebsocketCtrl)
        if (w.socket != WEBSOCKET_FREE)
            n++;
    LeaveCriticalSection(&cs_WebClient);
    return n;
}

void WebsocketPost() {}

BOOL websocket_slot_user(WORD slot, char *user, size_t size, BOOL *service) {
    if (!slot_valid(slot) || size == 0)
        return FALSE;
    const WEBPORT &w = WebsocketCtrl[slot];
    if (w.state != WS_OPEN || w.proto[0] == '\0')
        return FALSE;
    size_t n = strcspn(w.proto, ".");
    if (n >= size)
        return FALSE;
    memcpy(user, w.proto, n);
    user[n] = '\0';
    if (service)
        *service = w.service;
    return TRUE;
}

BOOL websocket_slot_session(WORD slot, char *id, size_t size) {
    if (!slot_valid(slot) || size == 0)
        return FALSE;
    id[0] = '\0';
    const WEBPORT &w = WebsocketCtrl[slot];
    if (w.state != WS_OPEN || w.service)
        return FALSE;
    protocol_session(w.proto, id, size);
    return id[0] != '\0';
}

DWORD websocket_slot_local_address(WORD slot) {
    if (!slot_valid(slot) || !websocket_ready)
        return 0;
    EnterCriticalSection(&cs_slot_tx[slot]);
    WORD handle = WebsocketCtrl[slot].socket;
    DWORD fd = handle != WEBSOCKET_FREE ? TCPIPgetSocket(handle) : 0xFFFFFFFF;
    sockaddr_in a = {};
    socklen_t n = sizeof a;
    bool got = fd != 0xFFFFFFFF &&
               getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr *>(&a), &n) == 0 &&
               a.sin_family == AF_INET;
    LeaveCriticalSection(&cs_slot_tx[slot]);
    return got ? ntohl(a.sin_addr.s_addr) : 0;
}

COMERR _WebSocket_Send(WORD slot, const BYTE *bytes, WORD length, WORD, BOOL immediate, int) {
    if (!slot_valid(slot) || !websocket_ready)
        return COMERR_CONNFAILED;
    EnterCriticalSection(&cs_slot_tx[slot]);
    COMERR r = COMERR_CONNFAILED;
    if (WebsocketCtrl[slot].socket != WEBSOCKET_FREE && !tx_queue[slot].failed) {
        if (bytes && length) {
            _PrintMessage2(tx_label, bytes, length);
            if (!queue_put(slot, bytes, length))
                r = COMERR_OVERRUN;
        }
        if (r != COMERR_OVERRUN) {
            if (immediate || !bytes)
                queue_move(slot);
            r = tx_queue[slot].failed   ? COMERR_CONNFAILED
                : tx_queue[slot].length ? COMERR_BUFFERING
                                        : COMERR_OK;
        }
    }
    // Bytes another task queued go on in the websocket task's next round.
    bool wake = r == COMERR_BUFFERING && !in_task;
    LeaveCriticalSection(&cs_slot_tx[slot]);
    if (wake)
        wake_task();
    return r;
}

DWORD websocket_tx_waiting(WORD slot) {
    if (!slot_valid(slot) || !websocket_ready)
        return 0;
    EnterCriticalSection(&cs_slot_tx[slot]);
    DWORD n = tx_queue[slot].length;
    LeaveCriticalSection(&cs_slot_tx[slot]);
    return n;
}

COMERR _WebSocket_Send_Text_Message(WORD slot, const BYTE *message, WORD length, WORD timeout,
                                    BOOL immediate, int line) {
    if (length > WEBSOCKET_PAYLOAD_MAX) {
        report_error(ERR_WARNING, "WebSocket: message too long for one frame, not sent");
        return COMERR_OVERRUN;
    }
    BYTE frame[WEBSOCKET_BUFFER_SIZE];
    WORD n = enframe(frame, sizeof frame, OP_TEXT, message, length);
    return _WebSocket_Send(slot, frame, n, timeout, immediate, line);
}

void _WebSocket_Flush(WORD slot, WORD timeout, int line) {
    _WebSocket_Send(slot, nullptr, 0, timeout, FALSE, line);
}

void Websocket_global_flush() {
    if (!websocket_ready)
        return;
    EnterCriticalSection(&cs_WebClient);
    for (WORD s = 0; s < MAX_WEBSOCKET; s++)
        if (WebsocketCtrl[s].socket != WEBSOCKET_FREE &&
            !sent_or_buffered(_WebSocket_Send(s, nullptr, 0, 0, FALSE, __LINE__)))
            WebsocketCtrl[s].txerr++;
    LeaveCriticalSection(&cs_WebClient);
}

BOOL Websocket_global_tx(WORD rbuser, const BYTE *ring, int length, int *position, int size,
                         BOOL immediate) {
    BOOL live_only = wapi_ringbuffer_get_type(rbuser) == 1;
    EnterCriticalSection(&cs_WebClient);
    WORD n = rb_enframe(global_frame, sizeof global_frame, OP_TEXT, ring, length, position, size);
    if (n == 0 && length > 0)
        report_error(ERR_WARNING, "WebSocket: message too long for one frame, not sent");
    for (WORD s = 0; n && s < MAX_WEBSOCKET; s++) {
        const WEBPORT &w = WebsocketCtrl[s];
        if (w.socket == WEBSOCKET_FREE || w.state != WS_OPEN || (live_only && !w.live_enable))
            continue;
        // A page whose queue cannot take the message is closed at the end of the round.
        if (!sent_or_buffered(_WebSocket_Send(s, global_frame, n, 0, immediate, __LINE__)))
            WebsocketCtrl[s].txerr++;
    }
    LeaveCriticalSection(&cs_WebClient);
    return n != 0;
}

BOOL websocket_session_closed(const char *session_id) {
    if (!session_id || !*session_id || !websocket_ready)
        return FALSE;
    BOOL found = FALSE;
    EnterCriticalSection(&cs_WebClient);
    for (WEBPORT &w : WebsocketCtrl) {
        if (w.state != WS_OPEN)
            continue;
        char id[WEB_SESSION_ID_SIZE + 8];
        protocol_session(w.proto, id, sizeof id);
        if (strcmp(id, session_id) == 0) {
            w.state = WS_CLOSE;
            found = TRUE;
        }
    }
    LeaveCriticalSection(&cs_WebClient);
    return found;
}

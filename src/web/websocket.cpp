// The websocket server: the listener on port 3000 and its accept callback, the slot table, the
// task that reads, handshakes, decodes, dispatches, sends the status message and drains the
// web API's rings, and the send paths other tasks use to reach one slot or all of them.
#include "web/websocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/txchan.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/standins.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi.h"
#include "web/api/wapi_console.h"
#include "web/api/wapi_debug.h"
#include "web/api/wapi_dispatch.h"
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
CRITICAL_SECTION cs_slot_tx[MAX_WEBSOCKET]; // a slot's transmit channel
MAILBOX Websocket_event_mailbox;
std::once_flag websocket_made;
std::atomic<bool> websocket_ready{false}; // the locks exist
std::mutex install_lock;                  // one install at a time: HTTP workers may retry together
WORD websocket_server_handle = NULL_SOCKET;
std::atomic<TASKHDL> websocket_task_no{NULL_TASK};
std::atomic<WORD> client_count{0};
std::atomic<WORD> live_client_count{0};
char tx_label[] = "TX";
BYTE global_frame[WEBSOCKET_BUFFER_SIZE]; // under cs_WebClient

// A connection still in its opening handshake. It holds no slot and no transmit channel, so
// clients that connect and never finish their handshake cannot keep a page from opening.
struct WS_PENDING {
    WORD socket; // WEBSOCKET_FREE when the entry is free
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

void _PrintMessage2(char *label, BYTE *bytes, WORD length) {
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
        send_close(slot, WS_CLOSE_TOO_BIG);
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

void frames_process(WORD slot) {
    WEBPORT &w = WebsocketCtrl[slot];
    WORD at = 0;
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    while (at < w.rxlen && w.state == WS_OPEN) {
        WS_FRAME f;
        WS_DEFRAME r =
            deframe(message, sizeof message, w.rx + at, static_cast<WORD>(w.rxlen - at), &f);
        if (r == WS_DEFRAME::incomplete)
            break;
        if (r == WS_DEFRAME::refused) {
            if (debug_on())
                dbg_printf("\nWEBSOCKET RX: frame refused (close %d)", f.close_code);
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
    if (w.state != WS_OPEN)
        at = w.rxlen;
    memmove(w.rx, w.rx + at, w.rxlen - at);
    w.rxlen = static_cast<WORD>(w.rxlen - at);
    if (w.rxlen >= WEBSOCKET_BUFFER_SIZE + 8 && w.state == WS_OPEN) {
        // A frame larger than any this server takes: its header was not refused earlier only
        // because it had not arrived whole.
        send_close(slot, WS_CLOSE_TOO_BIG);
        w.rxlen = 0;
    }
}

void close_slot(WORD slot) {
    WEBPORT &w = WebsocketCtrl[slot];
    if (debug_on())
        dbg_printf("\nWS(%d):Closing Client!", slot);
    EnterCriticalSection(&cs_WebClient);
    EnterCriticalSection(&cs_slot_tx[slot]);
    WORD handle = w.socket;
    if (w.txuser < MAX_TCPTX_USER)
        tcptx_unregister(w.txuser);
    w.txuser = MAX_TCPTX_USER;
    w.socket = WEBSOCKET_FREE;
    clear_fields(w);
    LeaveCriticalSection(&cs_slot_tx[slot]);
    LeaveCriticalSection(&cs_WebClient);
    if (handle != WEBSOCKET_FREE)
        TCPIPUninstall(handle);
    wapi_console_message_reply_queue_clear(slot);
    wapi_info_request_queue_clear(slot);
}

// Reads what the slot's connection holds, without waiting; FALSE when the connection is gone.
bool read_slot(WORD slot, WORD handle, bool *got) {
    WEBPORT &w = WebsocketCtrl[slot];
    *got = false;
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

DWORD Websocket_task(USER_PTR) {
    std_printf("\nWS:Server Task Started!\n");
    BOOL worked = FALSE;
    for (;;) {
        if (!worked) {
            MAILBOX_DATA data{};
            exec_mailbox_pend(&data, &Websocket_event_mailbox, WEBSOCKET_POLL);
        }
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
        WebsocketCtrl[s].txuser = MAX_TCPTX_USER;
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
        exec_mailbox_setup(&Websocket_event_mailbox);
        exec_mailbox_set_name(&Websocket_event_mailbox, "wsevent");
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

void Websocket_Callback(WORD handle, WORD event) {
    if (event != SERVER_CONNECT_REQ) {
        if (debug_on())
            dbg_printf("\nWS:Websocket_PortCallback code %d ", event);
        return;
    }
    // Into the pending pool; when it is full the connection that has waited longest goes.
    WORD pushed_out = WEBSOCKET_FREE;
    EnterCriticalSection(&cs_ws_pending);
    WS_PENDING *entry = nullptr;
    for (WS_PENDING &p : pending)
        if (p.socket == WEBSOCKET_FREE) {
            entry = &p;
            break;
        }
    if (!entry) {
        entry = &pending[0];
        for (WS_PENDING &p : pending)
            if (pending_order - p.order > pending_order - entry->order)
                entry = &p;
        pushed_out = entry->socket;
    }
    entry->socket = handle;
    entry->order = ++pending_order;
    entry->rxlen = 0;
    entry->timer = 0;
    // The handshake's time limit runs from the connection.
    exec_elapsed_time(&entry->tick);
    LeaveCriticalSection(&cs_ws_pending);
    if (pushed_out != WEBSOCKET_FREE) {
        if (debug_on())
            dbg_printf("\nWS(%d):handshake not finished, closed for a new client", pushed_out);
        TCPIPUninstall(pushed_out);
    }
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
        WORD channel = tcptx_register(_PrintMessage2, tx_label);
        if (channel >= MAX_TCPTX_USER) {
            report_error(ERR_SYSTEM, "WebSocket: no free transmit channel");
            break;
        }
        EnterCriticalSection(&cs_slot_tx[s]);
        WEBPORT &w = WebsocketCtrl[s];
        clear_fields(w);
        w.socket = handle;
        w.txuser = channel;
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
        frames_process(taken);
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
                bool gone = false;
                while (p.rxlen < WEBSOCKET_BUFFER_SIZE) {
                    WORD size = static_cast<WORD>(WEBSOCKET_BUFFER_SIZE - p.rxlen);
                    if (TCPIPReadBuffer(p.socket, p.rx + p.rxlen, &size, 0) != COMERR_OK) {
                        gone = true;
                        break;
                    }
                    if (size == 0)
                        break;
                    p.rxlen = static_cast<WORD>(p.rxlen + size);
                }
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

WORD websocket_pending_count() {
    if (!websocket_ready)
        return 0;
    WORD n = 0;
    EnterCriticalSection(&cs_ws_pending);
    for (const WS_PENDING &p : pending)
        n += p.socket != WEBSOCKET_FREE;
    LeaveCriticalSection(&cs_ws_pending);
    return n;
}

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
            frames_process(slot);
        break;
    case WS_OPEN:
        frames_process(slot);
        break;
    default:
        w.rxlen = 0;
        send_close(slot, 0);
        break;
    }
}

BOOL websocket_round() {
    BOOL worked = pending_round();
    WORD count = 0, live = 0;
    for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
        WEBPORT &w = WebsocketCtrl[s];
        EnterCriticalSection(&cs_WebClient);
        WORD handle = w.socket;
        BOOL live_on = w.live_enable;
        LeaveCriticalSection(&cs_WebClient);
        if (handle == WEBSOCKET_FREE)
            continue;
        count++;
        if (live_on)
            live++;
        bool got = false;
        bool gone = !read_slot(s, handle, &got);
        bool handled = false;
        if (got) {
            worked = TRUE;
            handled = true;
            if (w.state == WS_OPEN)
                w.timer = 0;
            WORD before = w.rxlen;
            w.rxlen = 0; // WebSocket_rxprocess joins the bytes again
            BYTE bytes[sizeof w.rx];
            memcpy(bytes, w.rx, before);
            WebSocket_rxprocess(s, bytes, before);
        }
        // The handshake must be whole within one status period of the connection.
        w.timer += exec_elapsed_time(&w.tick);
        if (w.state == WS_IDLE && w.timer >= static_cast<int32_t>(WEBSOCKET_STATUS_PERIOD))
            w.rxerr++;
        if (!handled && w.state == WS_OPEN) {
            if (wapi_console_message_reply_queue_get(s, TRUE))
                worked = TRUE;
            if (wapi_record_permission_save_execute())
                worked = TRUE;
            if (!worked && w.timer >= static_cast<int32_t>(WEBSOCKET_STATUS_PERIOD)) {
                if (status_send(s)) {
                    w.timer = 0;
                    worked = TRUE;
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
            if (pages && !worked) {
                if (wapi_zebdbgh_send(s))
                    worked = TRUE;
                else if (!wapi_term_send(s))
                    wapi_term2_send(s);
            }
        }
        if (!sent_or_buffered(_WebSocket_Send(s, nullptr, 0, 1000, FALSE, __LINE__)))
            w.txerr++;
        if (gone || w.state == WS_CLOSE || w.txerr || w.rxerr)
            close_slot(s);
    }
    EnterCriticalSection(&cs_WebClient);
    WebsocketClientCount = count;
    WebsocketLiveClientCount = live;
    client_count = count;
    live_client_count = live;
    LeaveCriticalSection(&cs_WebClient);
    if (!worked) {
        if (wapi_ringbuffer_data_get(WAPI_RBUSER_TX, Websocket_global_tx, FALSE))
            worked = TRUE;
        if (live && wapi_ringbuffer_data_get(WAPI_RBUSER_LV, Websocket_global_tx, FALSE))
            worked = TRUE;
    }
    if (worked)
        Websocket_global_flush();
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

COMERR _WebSocket_Send(WORD slot, const BYTE *bytes, WORD length, WORD timeout, BOOL immediate,
                       int) {
    if (!slot_valid(slot) || !websocket_ready)
        return COMERR_CONNFAILED;
    EnterCriticalSection(&cs_slot_tx[slot]);
    const WEBPORT &w = WebsocketCtrl[slot];
    COMERR r = COMERR_CONNFAILED;
    if (w.socket != WEBSOCKET_FREE && w.txuser < MAX_TCPTX_USER)
        r = tcptx_send_message(w.txuser, w.socket, bytes, length, timeout, immediate);
    LeaveCriticalSection(&cs_slot_tx[slot]);
    return r;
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
            !sent_or_buffered(_WebSocket_Send(s, nullptr, 0, 1000, FALSE, __LINE__)))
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
        // A page that takes nothing in is closed at the end of the round, rather than holding
        // every later message for all the others for its whole time-out again.
        if (!sent_or_buffered(_WebSocket_Send(s, global_frame, n, 1000, immediate, __LINE__)))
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

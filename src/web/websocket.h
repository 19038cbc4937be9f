// The websocket server on TCP port 3000: eight client slots, each with its own bounded transmit
// queue, a pool of connections still in their opening handshake (they take no slot until it is
// accepted), the opening handshake checked against the web sessions, frame decoding with
// reassembly, the split of text messages into web API requests, the status message once a second
// and the draining of the web API's transmit rings. Owns the slot table and its lock cs_WebClient.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comerr.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "web/websocket_frame.h"

constexpr WORD MAX_WEBSOCKET = 8;
constexpr WORD WEBSOCKET_TCPIP_PORT = 3000;
constexpr WORD WEBSOCKET_FREE = 0xFFFF; // socket of a free slot
constexpr DWORD WEBSOCKET_STATUS_PERIOD = 1000;
constexpr DWORD WEBSOCKET_POLL = 100;
// Connections whose opening handshake has not come whole yet; each has one status period for
// it. A new connection when all are taken pushes out one that has sent nothing (the longest
// waiting first), else one of the address that holds most; one address holds at most
// WEBSOCKET_PENDING_PER_ADDRESS of them, and a request come whole is never pushed out.
constexpr WORD WEBSOCKET_PENDING = 16;
constexpr WORD WEBSOCKET_PENDING_PER_ADDRESS = 4;
// Bytes for one slot that its socket has not taken yet. A message that would not fit closes the
// slot; above the high-water mark the slot's own requests wait unread until the page has taken
// its replies. The queue holds a whole debug history page (about 64 KiB) on top of the mark.
constexpr DWORD WEBSOCKET_TX_QUEUE = 256 * 1024;
constexpr DWORD WEBSOCKET_TX_HIGH_WATER = 32 * 1024;
// A slot above its high-water mark whose socket took bytes this recently is catching up: every
// slot's requests wait for it. One that has taken nothing for longer is not waited for.
constexpr DWORD WEBSOCKET_BEHIND_MS = 500;
// Frame bytes one slot has worked off in a round before the others have their turn.
constexpr WORD WEBSOCKET_ROUND_SHARE = 1024;

enum WS_STATE : int32_t {
    WS_IDLE = 0,  // connected, no handshake yet
    WS_OPEN = 1,  // handshake accepted
    WS_CLOSE = 2, // to be closed at the end of the round
};

enum WS_EVENT : WORD {
    WSE_NULL = 0,
    WSE_TICK = 1,
    WSE_CFG_REQ_START = 2,
    WSE_CFG_REQ_RUN = 3,
    WSE_CFG_REQ_DONE = 4,
    WSE_CFG_REQ_STATE = 5,
};
enum WSREQ_STATE : WORD { WSRS_IDLE = 0, WSRS_RUN = 1, WSRS_DONE = 2 };

// One client slot. socket changes only under cs_WebClient and the slot's transmit lock
// together; the switches and read positions under cs_WebClient; the rest belongs to the
// websocket task once the slot is taken.
struct WEBPORT {
    DWORD id;
    WORD socket; // the connection's handle, WEBSOCKET_FREE when free
    WORD txerr;
    WORD rxerr;
    WORD errcode; // status code of the client's close frame
    WORD restart;
    int32_t timer; // ms collected towards the next status message (or the handshake limit)
    int32_t tick;
    int32_t req_timer, req_tick;
    char path[WEBSOCKET_HEADER_VALUE];
    char proto[WEBSOCKET_HEADER_VALUE]; // user "." session id, once accepted
    char appname[WEBSOCKET_HEADER_VALUE];
    std::atomic<int32_t> state; // WS_STATE; the task and Websocket_terminate set it
    int32_t dbgh_getptr;
    int32_t term_getptr, term2_getptr;
    BOOL dbgh_enable;
    BOOL live_enable;
    BOOL service; // admitted through the service session id: no user's rights
    // Bytes read and not yet used: a handshake or frame that arrives in pieces is joined here.
    BYTE rx[2 * WEBSOCKET_BUFFER_SIZE + 1];
    WORD rxlen;
    // A fragmented message being joined.
    BYTE fragment[WEBSOCKET_BUFFER_SIZE];
    WORD fragment_length;
    BOOL fragmenting;
};

extern WEBPORT WebsocketCtrl[MAX_WEBSOCKET];
extern CRITICAL_SECTION cs_WebClient;
extern WORD WebsocketClientCount;
extern WORD WebsocketLiveClientCount;

// Once at start-up: the web API, the locks and the cleared slots.
void WebsocketInit();
// Installs the listener and starts the task; TRUE only when both happened in this call.
BOOL WebsocketStart();
BOOL WebsocketInstall(WORD *handle);
// The HTTP front's call on a GET while the server is not running: installs it. TRUE when it
// runs; FALSE (a busy port) leaves the report to the caller, who tries again at the next GET.
BOOL websocket_start_retry();
// The listener's callback on the accept thread: the connection joins the pending pool.
void Websocket_Callback(WORD handle, WORD event);

// What a pending connection has sent, for the choice of the one a newcomer pushes out.
enum class WS_PENDING_HELD : BYTE { silent, partial, whole };
struct WS_PENDING_VIEW {
    BOOL used;
    DWORD address; // the peer's IPv4 address
    DWORD order;   // arrival: a larger order came later (compared as a difference)
    WS_PENDING_HELD held;
};
// The entry a newcomer from address takes in a pool of count entries: a free one, else the one
// it pushes out (*push_out TRUE); count when the newcomer itself is to go (every candidate holds
// a whole request). An address at the cap gives up its own oldest silent entry, else its oldest
// partial one; a full pool gives up its oldest silent entry, else the oldest partial one of the
// address that holds most.
WORD websocket_pending_choose(const WS_PENDING_VIEW *pool, WORD count, DWORD address, DWORD now,
                              BOOL *push_out);

// Per-slot state for the web API (slot 0 to 7).
int32_t websocket_getptr(WORD slot);
void websocket_setptr(WORD slot, int32_t value);
int32_t websocket_term_getptr(WORD slot);
void websocket_term_setptr(WORD slot, int32_t value);
int32_t websocket_term2_getptr(WORD slot);
void websocket_term2_setptr(WORD slot, int32_t value);
void websocket_newtermpage();
void websocket_dbgh_setstatus(WORD slot, BOOL flag);
BOOL websocket_dbgh_status(WORD slot);
void websocket_live_enable(WORD slot, BOOL flag);

BOOL websocket_online();
BOOL websocket_liveenable();
WSREQ_STATE Websocket_event(WORD slot, WS_EVENT event);
WORD Websocket_global_event_state(WS_EVENT event, WSREQ_STATE state);
void WebsocketPost();

// The user a slot was admitted as (the name before the first "." of its protocol) into user;
// *service tells whether it came in through the service session id. FALSE for a slot that is
// not open.
BOOL websocket_slot_user(WORD slot, char *user, size_t size, BOOL *service);

// The web session id an open slot was admitted with into id (size bytes); FALSE for a slot
// that is not open or was admitted through the service session id.
BOOL websocket_slot_session(WORD slot, char *id, size_t size);
// The unit's own IPv4 address on the slot's connection (the one the browser reached), host
// order; 0 when the slot has no IPv4 connection.
DWORD websocket_slot_local_address(WORD slot);

// Frames the message as one text frame and queues it for the slot. A message longer than one
// frame holds is refused with a warning and nothing is sent (COMERR_OVERRUN).
COMERR _WebSocket_Send_Text_Message(WORD slot, const BYTE *message, WORD length, WORD timeout,
                                    BOOL immediate, int line);
// Queues the bytes for the slot (null bytes queue nothing) and, when immediate or null, hands the
// socket what it takes now; never waits (the time-out is not used). COMERR_OK when nothing is
// left waiting, COMERR_BUFFERING when bytes wait for the next round, COMERR_OVERRUN when the
// queue could not take them and COMERR_CONNFAILED when the slot is free or its socket is gone:
// both close the slot at the end of the task's round.
COMERR _WebSocket_Send(WORD slot, const BYTE *bytes, WORD length, WORD timeout, BOOL immediate,
                       int line);
// Bytes queued for the slot and not yet taken by its socket.
DWORD websocket_tx_waiting(WORD slot);
void _WebSocket_Flush(WORD slot, WORD timeout, int line);
void Websocket_global_flush();
// The ring take's transmit function: one element as a text frame to every open slot (to live
// slots only for a ring of type 1).
BOOL Websocket_global_tx(WORD rbuser, const BYTE *ring, int length, int *position, int size,
                         BOOL immediate);
// Marks for closing every slot that carries the session id; TRUE when one did.
BOOL websocket_session_closed(const char *session_id);

// The task's handling of bytes read on a slot (also for the fuzz targets): joins them to what
// the slot holds, answers the handshake or decodes frames and dispatches their requests.
void WebSocket_rxprocess(WORD slot, const BYTE *bytes, WORD length);
// The sub-protocol check of a handshake (protocol without "qr.zeb."); sets the slot's service
// flag and application tag when it passes.
BOOL Websocket_validation(WORD slot, const char *protocol);
// One round of the task over every slot; TRUE when it did work.
BOOL websocket_round();
// Clears every slot (closing nothing); for start-up and the fuzz targets.
void WebsocketClear();

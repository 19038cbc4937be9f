// The TCP port layer: a table of 512 handle records, client handles that connect lazily and
// reconnect inside whichever call comes first, server handles with an accept task each, and
// the receive, read, send and wait operations every TCP driver talks through. Every result is
// a COMERR. Waits use poll, so descriptors of any number work.
#pragma once

#include <netinet/in.h>

#include <atomic>

#include "comm/comerr.h"
#include "comm/ip/sockwait.h"
#include "core/settings.h"
#include "port/win32.h"
#include "port/wintypes.h"

typedef int SOCKET;

// The TCP handle records. A TSL server router holds a listener and the connection its switcher
// makes: 256 of them take 512 records, so the table is twice that, for the unit's own consoles,
// peers, web and device links beside them.
constexpr WORD NUM_SOCKETS = 1024;
constexpr WORD NULL_SOCKET = 0xFFFF;
constexpr SOCKET NO_SOCKET = -1; // hSock of a record whose socket was closed

constexpr WORD CLIENT_MODE = 0;
constexpr WORD SERVER_MODE = 1;

enum TCPIP_STATE : int32_t {
    TCPIP_NOSOCKET = 0,
    TCPIP_CONNECTING = 1,
    TCPIP_CONNECTED = 2,
    TCPIP_LISTENING = 3,
    TCPIP_UNCONNECTABLE = 4,
};

enum SERVER_STATE : int32_t {
    NOT_SERVER = 0,
    SERVER_START_DELAY = 1,
    SERVER_STARTING = 2,
    SERVER_RUNNING_DELAY = 3,
    SERVER_RUNNING = 4,
    SERVER_STOPPING = 5,
    SERVER_STOPPED = 6,
};

// Events of a server's callback; the first argument is the handle concerned.
constexpr WORD SERVER_CONNECT_REQ = 0; // a new accepted handle
constexpr WORD TCPIPCALLBACK_CLIENT_CONNECTED = 0;
constexpr WORD SERVER_STARTUP_ERR = 1; // the listening handle
constexpr WORD TCPIPCALLBACK_CLIENT_DISCONNECTED = 1;
constexpr WORD SERVER_RUNNING_ERR = 2;  // the listening handle: a connection was refused
constexpr WORD SERVER_SHUTDOWN_ERR = 3; // never raised
constexpr WORD SERVER_CLIENT_CLOSE = 4; // an accepted handle whose peer closed

enum TCPERRMSG : int32_t { TCPERRMSG_NONE = 0, TCPERRMSG_WAITCONNOTSOCK = 1 };

// Front-panel data events of the router model (a networked router's IP ports) and of the TCP
// layer.
constexpr WORD UIPDEVT_NEW_IPPORT = 5;
constexpr WORD UIPDEVT_DEL_IPPORT = 6;
constexpr WORD UIPDEVT_NEW_SRVPORT = 7; // a server port's client added (carries the port name)
constexpr WORD UIPDEVT_DEL_SRVPORT = 8;
constexpr WORD UIPDEVT_NEW_SOCKET = 9;
constexpr WORD UIPDEVT_DEL_SOCKET = 10;
constexpr WORD UIPDEVT_IPTX = 11;
constexpr WORD UIPDEVT_IPRX = 12;

typedef void (*TCPIP_CALLBACK)(WORD handle, WORD event);

// One handle record. Fields the accept task shares with other threads without the record's
// lock, and those the getters below read while another task releases or installs the record
// (the front panel's reports of a handle), are atomic.
struct SOCKET_CTRL {
    std::atomic<BOOL> inuse;    // under cs_socket_search when set; read by the getters without it
    std::atomic<int32_t> state; // TCPIP_STATE
    CRITICAL_SECTION active;    // per-handle lock, level 0
    std::atomic<SOCKET> hSock;  // 0 in a record never used, NO_SOCKET once closed
    struct in_addr inetaddr;    // address of the last connect
    WORD port;                  // remote or listening port, network order
    WORD ServerPort;            // the address text's port, host order
    char hostname[65];
    BYTE *rxBufCheck;
    BYTE *rxBuf;
    DWORD rxBufsize;
    DWORD rxBuflen;
    const BYTE *txBuf;
    WORD txBufsize;
    WORD txBuflen;
    std::atomic<BOOL> acceptedConnection;
    std::atomic<BOOL> shutDown;        // asks the accept task to end
    std::atomic<int32_t> server_state; // SERVER_STATE
    TCPIP_CALLBACK CallBackFunction;
    std::atomic<DWORD> remote_address; // network order
    WORD abort;                        // bit 0 aborts a receive, bit 1 a connect wait
    WORD task_no;
    std::atomic<int32_t> error_message_done; // TCPERRMSG; the send and the receive side both set it
    const char *cfile;
    int line;
    std::atomic<THREAD_HANDLE> hsrvtask; // accept task's thread, 0 when none
    WORD ConnectDelay;                   // ms after a failed connect, 0: the global pause
    WORD index;
    int errval;
    DWORD event_flag;           // activity bits, under cs_event_flag
    std::atomic<DWORD> timeout; // largest connect-check timeout since install
    // Connections a client handle has made: a reader that compares it knows its far end's
    // state is lost even when the connection was replaced within one send or receive call.
    std::atomic<DWORD> connections;
    DWORD uip_tx_report_gtick;
    DWORD uip_rx_report_gtick;
    int wake_fd; // server records: an eventfd that wakes the accept task; kept for reuse
    // Server records: how the accept task's latest open of the listening socket ended: -1 not
    // tried since the install, 0 listening, else the errno of the call that failed.
    std::atomic<int32_t> open_errno;
};

// The throttle times of a socket's link reports: the sending task reads and sets them while a
// set-up or removal may clear them, so they are read and written whole.
inline void tcpip_report_ticks_clear(SOCKET_CTRL *rec) {
    __atomic_store_n(&rec->uip_tx_report_gtick, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&rec->uip_rx_report_gtick, 0, __ATOMIC_RELAXED);
}

// Event bits of event_flag.
constexpr DWORD TCPIP_EVT_CONNECTED = 0x01;
constexpr DWORD TCPIP_EVT_CONNECTING = 0x02;
constexpr DWORD TCPIP_EVT_NOTSOCK = 0x04;
constexpr DWORD TCPIP_EVT_RX = 0x08;
constexpr DWORD TCPIP_EVT_TX = 0x10;

extern SOCKET_CTRL sock[NUM_SOCKETS];
extern BOOL TCPIP_installed;
extern WORD comtcpip_used_socket;
extern CRITICAL_SECTION cs_socket_search;
extern CRITICAL_SECTION cs_event_flag;
// [0] server installs, [1] accept task starts, [2] accept failures, [3] last accept error;
// bumped by every server thread at once, hence atomic.
extern std::atomic<long> TCPIPevent[16];

// Connect settings: the pause after a failed connect when the handle has none of its own.
extern BOOL NoDNSavailable; // TRUE: host names are never resolved
// The value of "connect_delay=": "on", "off" or 1 to 1799 ms. FALSE (nothing changed, warned)
// for any other text.
BOOL comtcpip_connect_delay_set(const char *value);

// What the layer needs of the unit's network settings and the UDP layer, registered by their
// owner at start-up. Left empty: nothing is initialised and no network device is found.
struct comtcpip_net_hooks_t {
    void (*init)();         // UDP layer and interface read, before the arguments file
    BOOL (*find_devices)(); // TRUE when devices were found and the local tables set
};
extern comtcpip_net_hooks_t comtcpip_net_hooks;

// The front panel's data event (port 0, no names, count values); none there by default.
extern BOOL (*tcpip_uip_event_hook)(WORD event, int line, int count, const DWORD *values);
// The front panel's data event for events that carry names (a server port's clients added and
// dropped), with the arguments of the link monitor's uip_data_event; none there by default.
extern void (*tcpip_uip_data_event_hook)(WORD port, WORD type, int line, const char *text1,
                                         const char *text2, WORD count, const DWORD *values);

// Start-up: UDP layer and interfaces; then, once, the layer itself. Setup installs the layer
// also with no network device found (a warning: loopback only) and returns TRUE.
void comm_tcpip_init();
BOOL comm_tcpip_setup();

// Install: hardware port must be 0; address text "host:port". *handle is written as soon as a
// record is taken, also when the install then fails (the record is released again).
COMERR _TCPIPInstall(WORD hardware_port, const char *IPaddress, TCPIP_CALLBACK callback,
                     WORD timeout, WORD connect_mode, WORD *handle, WORD connect_delay, BOOL uipset,
                     const char *cfile, int line);
#define TCPIPInstall(hw, addr, cb, tmo, mode, hdl)                                                 \
    _TCPIPInstall(hw, addr, cb, tmo, mode, hdl, 0, TRUE, __FILE__, __LINE__)
#define TCPIPInstall3(hw, addr, cb, tmo, mode, hdl, delay)                                         \
    _TCPIPInstall(hw, addr, cb, tmo, mode, hdl, delay, TRUE, __FILE__, __LINE__)
#define TCPIPInstall4(hw, addr, cb, tmo, mode, hdl, delay)                                         \
    _TCPIPInstall(hw, addr, cb, tmo, mode, hdl, delay, FALSE, __FILE__, __LINE__)

// Waits up to ms for a server handle's accept task to open its listening socket: COMERR_OK when
// it listens, COMERR_SOCKETBIND when the open failed (port in use, no socket; *err is the errno),
// COMERR_CONNTIMEOUT when the task has not tried yet. The task goes on trying every second.
COMERR TCPIPServerOpened(WORD handle, DWORD ms, int *err);

// Release; a server handle's release returns after its accept task ended.
void TCPIPUninstall_ex(WORD handle, const char *cfile, int line, WORD event);
void _TCPIPUninstall(WORD handle, const char *cfile, int line);
void _TCPIPUninstall2(WORD handle, const char *cfile, int line);
#define TCPIPUninstall(h) _TCPIPUninstall(h, __FILE__, __LINE__)
#define TCPIPUninstall2(h) _TCPIPUninstall2(h, __FILE__, __LINE__)
// Release after setting the socket's linger to zero; no front-panel report.
void TCPIPAbort(WORD handle);
// Drops a connection (a client reconnects on next use, an accepted one stays dead) or makes
// the accept task open a new listening socket.
void TCPIPReset(WORD handle);

// The first free record (marked in use), or NUM_SOCKETS with a warning when none is free.
WORD getLocalHandle(const char *label);
void TCPIPSocketCount(BOOL change, BOOL inc, int line);
// Closes the record's socket: UNCONNECTABLE for an accepted record, NOSOCKET otherwise.
void _setToNoSocket(SOCKET_CTRL *record, const char *cfile, int line);

SOCKET_CTRL *TCPIPgetHandle(WORD handle); // in use or not; none above 511
const char *TCPIPgetHostname(WORD handle);
WORD TCPIPgetIPport(WORD handle);   // host order, 0 when not in use
WORD TCPIPgetHostPort(WORD handle); // 0xFFFF when not in use
DWORD TCPIPgetIPaddr(WORD handle);  // host order, 0xFFFFFFFF when not in use
DWORD TCPIPgetSocket(WORD handle);  // 0xFFFFFFFF when not in use
WORD TCPIPgetState(WORD handle);    // bit 0 connected, bit 1 accepted
DWORD TCPIPgetTimeout(WORD handle);
// The connections the handle has made, 0 when not in use.
DWORD TCPIPgetConnections(WORD handle);
void comtcpip_dump();
const char *comtcpip_state_name(int32_t state);

// "Invalid handle " at ERR_SOFTWARE with the caller's place; returns COMERR_SOFTWARE.
COMERR tcpip_invalid_handle(WORD handle, const char *cfile, int line);
// A front-panel data event with count values (through the hook).
void tcpip_uip_event(WORD event, int line, int count, const DWORD *values);

// Socket calls with the caller's place for the open/close trace.
SOCKET _socket(int af, int type, int protocol, const char *cfile, int line);
int _closesocket(SOCKET s, const char *cfile, int line);
int get_last_error(WORD n, int line);

// ---- Transfers and waits ----

// Connect check: opens and connects a client's socket when it has none, waits for a pending
// connect within timeout ms and pauses after a failed attempt. TRUE when connected; on FALSE
// *retcode holds the reason where one was found.
BOOL _connected(SOCKET_CTRL *record, COMERR *retcode, WORD timeout, const char *cfile, int line);
enum WAITCONN_RET : int32_t {
    WAITCONN_CONNECTED = 0,
    WAITCONN_TIMEOUT = 1,
    WAITCONN_FAILED = 2,
    WAITCONN_OTHER = 3,
};
WAITCONN_RET wait_connected(SOCKET_CTRL *record, COMERR *retcode, WORD timeout);

// Receives whatever arrives first within timeout ms into the free room of the buffer. A
// buffer starts a new transfer of *size bytes; null continues the last one. On success *size
// is every byte gathered by the transfer. A full buffer with data waiting gives COMERR_BUFFER.
COMERR _TCPIPReceiveBuffer2(WORD handle, BYTE *buffer, DWORD *size, WORD timeout, BOOL raw,
                            const char *cfile, int line);
COMERR _TCPIPReceiveBuffer(WORD handle, BYTE *buffer, WORD *size, WORD timeout, BOOL raw,
                           const char *cfile, int line);
// One read without waiting for data (the timeout bounds only the connect check).
COMERR _TCPIPReadBuffer(WORD handle, BYTE *buffer, WORD *size, WORD timeout, BOOL raw,
                        const char *cfile, int line);
// Sends the whole buffer within timeout ms; *size returns the bytes sent. A null buffer goes
// on with what remains of the last one.
COMERR _TCPIPSendBuffer(WORD handle, const BYTE *buffer, WORD *size, WORD timeout, BOOL raw,
                        const char *cfile, int line);
// As the send, but nothing leaves (COMERR_OK) while "Simulate network" is on.
COMERR _TCPIPSendBuffer2(WORD handle, const BYTE *buffer, WORD *size, WORD timeout,
                         const char *cfile, int line);
// Connects if needed and waits until the handle is readable.
COMERR _TCPReceiveWait(WORD handle, DWORD timeout, const char *cfile, int line);
// Waits until any handle or event descriptor is readable (at most 1024 entries, handles
// first); a handle that is not connected is left out. 0 when something is ready. The bitmaps,
// when given, get bit i for handle or descriptor i (below 32) found ready.
COMERR __TCPReceiveWaitMultiple(const WORD *sock_handle, WORD num_sock_handle,
                                const int *event_handle, WORD num_event_handle, DWORD timeout,
                                DWORD *event_bitmap, DWORD *socket_bitmap, const char *cfile,
                                int line);
COMERR _TCPReceiveWaitMultiple(const WORD *sock_handle, WORD num_sock_handle,
                               const int *event_handle, WORD num_event_handle, DWORD timeout,
                               const char *cfile, int line);

#define TCPIPReceiveBuffer(h, b, s, t) _TCPIPReceiveBuffer(h, b, s, t, FALSE, __FILE__, __LINE__)
#define TCPIPReceiveBuffer_raw(h, b, s, t) _TCPIPReceiveBuffer(h, b, s, t, TRUE, __FILE__, __LINE__)
#define TCPIPReceiveBuffer2(h, b, s, t) _TCPIPReceiveBuffer2(h, b, s, t, FALSE, __FILE__, __LINE__)
#define TCPIPReadBuffer(h, b, s, t) _TCPIPReadBuffer(h, b, s, t, FALSE, __FILE__, __LINE__)
#define TCPIPSendBuffer(h, b, s, t) _TCPIPSendBuffer(h, b, s, t, FALSE, __FILE__, __LINE__)
#define TCPIPSendBuffer_raw(h, b, s, t) _TCPIPSendBuffer(h, b, s, t, TRUE, __FILE__, __LINE__)
#define TCPIPSendBuffer2(h, b, s, t) _TCPIPSendBuffer2(h, b, s, t, __FILE__, __LINE__)
#define TCPReceiveWait(h, t) _TCPReceiveWait(h, t, __FILE__, __LINE__)
#define TCPReceiveWaitMultiple(h, nh, e, ne, t)                                                    \
    _TCPReceiveWaitMultiple(h, nh, e, ne, t, __FILE__, __LINE__)

// Has no effect.
void TCPIPReceiveAbort(WORD handle);
// The connect check without the handle's lock; *hsock gets the socket when connected.
BOOL TCPIPConnected(WORD handle, SOCKET *hsock, COMERR *retcode, WORD timeout);
// Registers TCP handle with its port, device and receive function on a socket event-wait user;
// a handle above 511 is ignored.
void TCPIPSocketEventRegister(WORD com_event_user, WORD port_idx, WORD device_no, WORD handle,
                              COMEVENT_RXFNC rxfnc);
DWORD TCPIPSocketHandle(WORD handle); // 0x00040000 after "Invalid handle " above 511
WORD comtcpip_get_raw_socket(WORD handle);
BOOL comtcpip_socket_connected(WORD socket);
// Steps through handles in use with a remote address; FALSE and *socket 512 at the end.
BOOL comtcpip_socket_scan(WORD *socket, char **hostname, BOOL first);
// Reads and clears the handle's activity bits.
DWORD comtcpip_event_flag(WORD handle);
// Transmit or receive activity to the front panel, at most once a second per direction.
void comtcpip_uip_report(WORD handle, WORD event, int line);

// The TSL drivers over TCP: the TCP server (tsl_tcp_server.cpp, row 131), which listens per named
// port and sends every frame to every connected client, and the TCP clients (tsl_tcp_client.cpp,
// rows 130 and 140 with TSL 3.1/4.0 frames, row 155 with TSL 5.0 packets), which keep one
// connection per peer address and run their own connection state machine over the engine's
// round steps. Their port tables, driver tables and transmit paths.
#pragma once

#include "writers/tsl/tsl.h"

// ---- TCP server ----
constexpr WORD KOQTSLS_TCPIP_PORT = 9800;
constexpr WORD KOQTSLS_SEND_TIMEOUT = 250;
constexpr LONG KOQTSLS_CLIENT_FIRST_TIME = 15000; // first client check after the identity phase
constexpr LONG KOQTSLS_CLIENT_TIME = 5000;        // then every 5 s
constexpr LONG KOQTSLS_BLOCKIPTIMEOUT = 8000;
constexpr WORD NULL_KOQTSLS_PORT = MAX_KOQTSLSPORT;

extern TSL_PORT koqtsls_ctrl[MAX_KOQTSLSPORT];
extern const TSL_DRIVER koqtsls_driver;
extern const char koqtsls_default_port_name[];

BOOL koqtsls_init();
// Binds a display to the server port its name gives (FALSE, with a warning, when refused).
BOOL koqtsls_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL koqtsls_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void koqtsls_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koqtsls_change_post(SDVIDX statdev_index);
void koqtsls_new_post(SDVIDX statdev_index);
BOOL koqtsls_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                SDVIDX statdev_index);
WORD koqtsls_get_port(SDVIDX statdev_index); // 8 when unbound
// Opens the port's listening socket and registers its change function.
BOOL koqtsls_port_setup(WORD port);
// Drops the port's queues, closes its clients, waiting connections and listening socket, and
// gives the slot back.
BOOL koqtsls_port_remove(WORD port);
COMERR koqtsls_install(WORD port, WORD ip_port, WORD *handle);
BOOL koqtsls_uninstall(WORD *socket); // TRUE; the handle becomes 0xFFFF
void koqtsls_PortCallback(WORD handle, WORD event);
BOOL koqtsls_checkIP(WORD port, WORD socket, DWORD address, WORD ip_port); // TRUE refuses
void koqtsls_options_init();
void koqtsls_lockw();
void koqtsls_unlockw();
void koqtsls_port_lock(WORD port);
void koqtsls_port_unlock(WORD port);
void koqtsls_port_lockw(WORD port);
void koqtsls_port_unlockw(WORD port);
// Transmit: appends a frame to the port's buffer (length, 0 when refused or empty); the send
// offers it to every client in turn, never waiting on one (a client whose socket does not take
// the whole frame at once is closed; the time-outs are not used), and always leaves the buffer
// empty. 0 when a client got it (or none is connected), else the last client's result.
WORD koqtsls_buffer_write(WORD port, const char *buffer, WORD length);
COMERR koqtsls_send(WORD port, SDVIDX statdev_index, WORD timeout);
COMERR koqtsls_send1(WORD port, WORD socket, SDVIDX statdev_index, WORD timeout);
COMM_HANDLERS koqtsls_handlers();

// ---- TCP clients ----
constexpr WORD KOQTSLC_TCPIP_PORT = 9800;
constexpr WORD KOQTSL5C_TCPIP_PORT = 9800;
constexpr WORD KOQPRD2_TCPIP_PORT = 4003;
constexpr WORD NULL_KOQTSLC_PORT = MAX_KOQTSLCPORT; // 256
constexpr LONG TSLC_DEFAULT_REFRESH_TIME = 1000;
constexpr LONG TSLC_OFFLINE_TIME = 15000;
constexpr WORD TSLC_STARTUP_STEP = 1000;
constexpr WORD TSLC_ROUND_WAIT = 250;
constexpr int TSLC_MAX_SOCKET_USAGE = 8192;

// Info words of a display bound to a TCP client port.
constexpr WORD KOQTSLCINFO_VALID = 0;
constexpr WORD KOQTSLCINFO_PORT = 1;
constexpr WORD KOQTSLCINFO_DQLOC = 2;
constexpr WORD KOQTSLCINFO_SOCK = 3;
constexpr WORD KOQTSLCINFO_DW_BUDDY = 4; // 32-bit word

// One peer of a port: a named object in the port's socket store.
struct KOQTSLC_SOCKET {
    WORD socket;      // TCP handle, 0xFFFF closed
    BOOL change;      // open again, or drop when unused
    DWORD ip_address; // first octet in the top byte
    int usage;        // displays bound to it
    BOOL offline;     // a send failed and it has not been reopened since
    COMLEDH comled_handle;
    DEVIDX device_index; // the display that created it
};

extern TSL_PORT koqtslc_ctrl[MAX_KOQTSLCPORT];
extern TSL_PORT koqtsl5c_ctrl[MAX_KOQTSL5CPORT];
extern const TSL_DRIVER koqtslc_driver;
extern const TSL_DRIVER koqtsl5c_driver;
extern WORD koqtslc_port_count;      // ports created since start (never decreased)
extern WORD koqtslc_global_tx_count; // the QRTL refresh group counter
extern LONG koqtslc_background_refresh;

// ---- The clients' operations, one routine each for both clients (drv: koqtslc_driver or
// koqtsl5c_driver); the rows and the framework reach them through tslc_entries below ----
BOOL tslc_init(const TSL_DRIVER &drv);
// Binds a display to the port its name gives and to the socket of its address. FALSE for an
// address of 0 or 255.255.255.255 and, with a warning, when the display is refused.
BOOL tslc_setup(const TSL_DRIVER &drv, DWORD device_address1, WORD device_model,
                DEVIDX device_index);
// Unbinds at once; a display that is not bound to a port of the driver is ignored (warning).
BOOL tslc_remove(const TSL_DRIVER &drv, DEVIDX device_index);
// TRUE. While the port is not in TASK_NORMAL the display waits on the port's evaluation list and
// is evaluated at the end of the port's next reset, before the reset sends every display.
BOOL tslc_evaluation_request(const TSL_DRIVER &drv, SDVIDX statdev_index);
BOOL tslc_install(const TSL_DRIVER &drv, WORD port, KOQTSLC_SOCKET *socket);
BOOL tslc_uninstall(const TSL_DRIVER &drv, WORD port, KOQTSLC_SOCKET *socket);
// The driver lock and a port's lock.
void tslc_lockw(const TSL_DRIVER &drv);
void tslc_unlockw(const TSL_DRIVER &drv);
void tslc_port_lockw(const TSL_DRIVER &drv, WORD port);
void tslc_port_unlockw(const TSL_DRIVER &drv, WORD port);
// Transmit: a frame into the port's buffer (length, 0 when refused or empty), then sent to the
// display's socket, or with statdev_index -1 to every socket of the port. A failed socket is
// marked offline and the port's 15 s offline countdown starts. Always 0; send4 gives 0x20000
// when the socket is offline or closed. Every send leaves the buffer empty.
WORD tslc_buffer_write(const TSL_DRIVER &drv, WORD port, const char *buffer, WORD length);
COMERR tslc_send(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index, WORD timeout,
                 BOOL check_offline);
COMERR tslc_send4(const TSL_DRIVER &drv, WORD port, OBJIDX object_index, WORD timeout);
// The rows' handlers of a client (its init, setup, remove and change slots given).
COMM_HANDLERS tslc_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove,
                            COMM_CHANGE_HDLR change);

// QRTL ports refresh one group of five ports per interval: the number of groups (at least 1),
// and whether the port is the lowest-numbered running QRTL port, which turns the group counter.
WORD koqtslc_refresh_groups();
BOOL koqtslc_qrtl_leader(WORD port);
// Reads "SubType_<port>" into the port's subtype and publishes "_READVAR_TSLCT_<port>".
BOOL koqtslc_subtype(WORD port, const char *port_name);

// The entries of a TCP client, for the slots that call without a driver argument: the engine's
// and the client's, each with the driver's table drv.
template <const TSL_DRIVER &drv> struct tslc_entries : tsl_entries<drv> {
    using engine = tsl_entries<drv>;
    static BOOL init() { return tslc_init(drv); }
    static BOOL setup(LPORT, DWORD device_address1, DWORD, WORD, WORD, const char *,
                      WORD device_model, DEVIDX device_index, BOOL) {
        return tslc_setup(drv, device_address1, device_model, device_index);
    }
    static BOOL remove(LPORT, DEVIDX device_index, BOOL) { return tslc_remove(drv, device_index); }
    static BOOL evaluation_request(UNIT_TYPE, WORD, WORD, SDVIDX statdev_index) {
        return tslc_evaluation_request(drv, statdev_index);
    }
    // The display's port, 256 when unbound.
    static WORD get_pport(SDVIDX statdev_index) { return engine::get_port(statdev_index); }
    static BOOL install(WORD port, KOQTSLC_SOCKET *socket) {
        return tslc_install(drv, port, socket);
    }
    static BOOL uninstall(WORD port, KOQTSLC_SOCKET *socket) {
        return tslc_uninstall(drv, port, socket);
    }
    static void lockw() { tslc_lockw(drv); }
    static void unlockw() { tslc_unlockw(drv); }
    static void port_lockw(WORD port) { tslc_port_lockw(drv, port); }
    static void port_unlockw(WORD port) { tslc_port_unlockw(drv, port); }
    static WORD buffer_write(WORD port, const char *buffer, WORD length) {
        return tslc_buffer_write(drv, port, buffer, length);
    }
    static COMERR send(WORD port, SDVIDX statdev_index, WORD timeout, BOOL check_offline) {
        return tslc_send(drv, port, statdev_index, timeout, check_offline);
    }
    static COMERR send4(WORD port, OBJIDX object_index, SDVIDX, WORD timeout) {
        return tslc_send4(drv, port, object_index, timeout);
    }
    static COMM_HANDLERS handlers() {
        return tslc_handlers(init, setup, remove, engine::change_fnc);
    }
};

using koqtslc = tslc_entries<koqtslc_driver>;
using koqtsl5c = tslc_entries<koqtsl5c_driver>;

// Registers the TCP drivers' rows (130, 131, 140, 155), their status-device entries, their
// renderers, transmit paths and the server's option reader.
void tsltcp_bind();

// The TSL drivers over TCP: the TCP server (koq_tsls.cpp, row 131), which listens per named
// port and sends every frame to every connected client, and the TCP clients (koq_tslc.cpp,
// rows 130 and 140 with TSL 3.1/4.0 frames, row 155 with TSL 5.0 packets), which keep one
// connection per peer address and run their own connection state machine over the engine's
// round steps. Their port tables, driver tables and transmit paths.
#pragma once

#include "writers/tsl.h"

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
// offers it to every client in turn and always leaves the buffer empty. 0 when a client got it
// (or none is connected), else the last client's result.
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

BOOL koqtslc_init();
BOOL koqtsl5c_init();
// Binds a display to the port its name gives and to the socket of its address. FALSE for an
// address of 0 or 255.255.255.255 and, with a warning, when the display is refused.
BOOL koqtslc_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL koqtsl5c_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
// Unbinds at once; a display that is not bound to a port of the driver is ignored (warning).
BOOL koqtslc_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL koqtsl5c_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void koqtslc_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koqtsl5c_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koqtslc_change_post(SDVIDX statdev_index);
void koqtsl5c_change_post(SDVIDX statdev_index);
void koqtslc_new_post(SDVIDX statdev_index);
void koqtsl5c_new_post(SDVIDX statdev_index);
// TRUE. While the port is not in TASK_NORMAL the display waits on the port's evaluation list and
// is evaluated at the end of the port's next reset, before the reset sends every display.
BOOL koqtslc_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                SDVIDX statdev_index);
BOOL koqtsl5c_evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                 SDVIDX statdev_index);
WORD koqtslc_get_pport(SDVIDX statdev_index); // 256 when unbound
WORD koqtsl5c_get_pport(SDVIDX statdev_index);
// QRTL ports refresh one group of five ports per interval: the number of groups (at least 1),
// and whether the port is the lowest-numbered running QRTL port, which turns the group counter.
WORD koqtslc_refresh_groups();
BOOL koqtslc_qrtl_leader(WORD port);
// Reads "SubType_<port>" into the port's subtype and publishes "_READVAR_TSLCT_<port>".
BOOL koqtslc_subtype(WORD port, const char *port_name);
BOOL koqtslc_install(WORD port, KOQTSLC_SOCKET *socket);
BOOL koqtslc_uninstall(WORD port, KOQTSLC_SOCKET *socket);
BOOL koqtsl5c_install(WORD port, KOQTSLC_SOCKET *socket);
BOOL koqtsl5c_uninstall(WORD port, KOQTSLC_SOCKET *socket);
void koqtslc_lockw();
void koqtslc_unlockw();
void koqtslc_port_lockw(WORD port);
void koqtslc_port_unlockw(WORD port);
// Transmit: a frame into the port's buffer (length, 0 when refused or empty), then sent to the
// display's socket, or with statdev_index -1 to every socket of the port. A failed socket is
// marked offline and the port's 15 s offline countdown starts. Always 0; send4 gives 0x20000
// when the socket is offline or closed. Every send leaves the buffer empty.
WORD koqtslc_buffer_write(WORD port, const char *buffer, WORD length);
WORD koqtsl5c_buffer_write(WORD port, const char *buffer, WORD length);
COMERR koqtslc_send(WORD port, SDVIDX statdev_index, WORD timeout, BOOL check_offline);
COMERR koqtsl5c_send(WORD port, SDVIDX statdev_index, WORD timeout, BOOL check_offline);
COMERR koqtslc_send4(WORD port, OBJIDX object_index, SDVIDX statdev_index, WORD timeout);
COMERR koqtsl5c_send4(WORD port, OBJIDX object_index, SDVIDX statdev_index, WORD timeout);
COMM_HANDLERS koqtslc_handlers();
COMM_HANDLERS koqtsl5c_handlers();

// Registers the TCP drivers' rows (130, 131, 140, 155), their status-device entries, their
// renderers, transmit paths and the server's option reader.
void tsltcp_bind();

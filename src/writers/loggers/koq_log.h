// The tally loggers: one time-stamped text line per change of a logger device's evaluated text,
// written to logging hosts. One engine (koq_log.cpp) runs the TCP-client loggers from a constant
// table per row: the tally logger over TCP (row 143, type 50), the EVS control output (row 152,
// no type selects it) and the logger over websocket (row 156, type 59, koq_log_wsc.cpp). The log
// server (row 146, koq_logs.cpp) owns the line option word and its system variable.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "comm/ip/srvplaces.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "port/win32.h"
#include "queue/queue.h"
#include "statdev/statdev.h"
#include "tally/exp.h"
#include "writers/directtext.h"
#include "writers/tsl/tsl.h"

// ---- The line option word (shared by every logger; set through "_SYSVAR_KOQLOGS_PARAMETER") ----
constexpr DWORD KOQLOG_TIMESTAMP = 0x01;
constexpr DWORD KOQLOG_CR = 0x02;
constexpr DWORD KOQLOG_LF = 0x04;
constexpr DWORD KOQLOG_TRAILING_CR = 0x08;
constexpr DWORD KOQLOG_TAB = 0x10;
constexpr DWORD KOQLOG_INTERVAL_MARK = 0x20;
constexpr DWORD KOQLOG_DEFAULT_FORMAT = 0x27;
extern std::atomic<DWORD> koq_logger_s_output_format;

// Applies an option text ("timestamp=off;newline=lf;") to format: keywords ended by ";", blanks
// before each skipped, compared without case; a last keyword without ";" and unknown ones change
// nothing. The new word.
DWORD koqlogs_options_apply(DWORD format, const char *text);
// The handler of "_SYSVAR_KOQLOGS_PARAMETER": applies a non-empty value to the option word.
void koq_logger_s_variable_hdlr(int32_t type, const char *text);

// ---- Lines (pure) ----
constexpr WORD KOQ_LOGGER_LINE_SIZE = 512;
constexpr WORD KOQ_LOGGER_TEXT_MAX = 299;
// A logger line into out (at most size - 1 bytes and a NUL): with mark, twenty "=" and the line
// end; with KOQLOG_TIMESTAMP, "yyyy-mm-dd hh:mm:ss.hh" and a TAB (TAB between date and time with
// KOQLOG_TAB); the text (at most 299 bytes, ending at a NUL, its control characters shown
// escaped: "\r", "\n", "\x1b"); the line end (CR, LF, CR by the bits). The length. The line end
// is always there: a line that would not fit loses the end of its text, at a whole escape.
WORD koq_logger_line_build(DWORD format, BOOL mark, const STATDEV_TIMESTAMP &stamp,
                           const char *text, char *out, WORD size);
// The EVS control line: "yyyy-mm-dd" TAB "hh:mm:ss.hh" TAB text CR LF, whatever the options.
WORD evs_ctrl_line_build(const STATDEV_TIMESTAMP &stamp, const char *text, char *out, WORD size);

// ---- The start-up wait of a port task (the clients' and the server's) ----

// Runs the port's start-up time down in steps of step ms, each begun by a wait on its startup
// mailbox (a post cuts the step short) and then every(); the task's executive check follows
// each step. Under the port's start-up lock.
template <typename PORT, typename EVERY>
void koqlog_startup_wait(PORT &p, DWORD step, TASKHDL task, EVERY every) {
    for (;;) {
        tsl_wait(&p.startup, step);
        every();
        EnterCriticalSection(&p.cs_startup);
        BOOL done = p.startup_time < 1;
        if (!done) {
            p.startup_time = static_cast<int16_t>(p.startup_time - static_cast<int16_t>(step));
            done = p.startup_time < 1;
        }
        LeaveCriticalSection(&p.cs_startup);
        exec_task_return(task);
        if (done)
            break;
    }
}

// ---- The engine of the TCP-client loggers ----
// The port states are the TCP-client drivers' TASK_INACTIVE, TASK_RESTART, TASK_RESET and
// TASK_NORMAL (writers/tsl/tsl.h).

constexpr WORD KOQ_LOGGER_SIGNATURE = 0xABCD;
constexpr WORD KOQ_LOGGERINFO_VALID = 4;
constexpr WORD KOQ_LOGGERINFO_PORT = 5;
constexpr WORD KOQ_LOGGERINFO_DQLOC = 6;
constexpr WORD KOQ_LOGGERINFO_SOCK = 7;
constexpr WORD KOQ_LOGGER_TCPIP_PORT = 9800;
constexpr WORD EVS_CTRL_TCPIP_PORT = 10030;
constexpr WORD MAX_KOQ_LOGGER = 1;
constexpr WORD MAX_EVS_CTRL = 6;
constexpr WORD MAX_KOQ_LOGGER_WSC = 1;
constexpr WORD KOQLOG_MAX_PORTS = 6;
constexpr WORD KOQLOG_NAME_SIZE = 28;
constexpr int KOQLOG_MAX_USAGE = 8192;
constexpr int32_t KOQLOG_OFFLINE_TIME = 15000;
constexpr int16_t KOQ_LOGGER_INITIAL_STARTUP_TIME = 10000;
constexpr int16_t KOQ_LOGGER_STARTUP_INCREMENT = 4000;

// One logging host of a port: a named object "<port name>::<address as 8 hex digits>".
struct KOQ_LOGGER_SOCKET {
    WORD socket;      // TCP handle or adapter slot; 0xFFFF when not installed
    BOOL change;      // the task must (re)install it or let it go
    DWORD ip_address; // first octet in the top byte
    WORD ip_port;     // the host's TCP port
    int usage;        // logger devices bound to it
    BOOL offline;     // the last send on it failed
    BOOL refused;     // no transport slot was free: tried again when one is
    COMLEDH comled_handle;
    DEVIDX device_index; // the device that created it
};

struct KOQLOG_DRIVER;

struct KOQLOG_PORT {
    std::atomic<WORD> task_state{TASK_INACTIVE};
    TASKHDL task_no;
    MAILBOX rdy;
    MAILBOX startup;
    QUEUE_START changed_koq;     // queue user 1, posting order
    QUEUE_START new_koq;         // queue user 0, never filled
    QUEUE_START evaluation_list; // queue user 2: requests kept for TASK_NORMAL
    QUEUE_START device_list;     // queue user 3
    int16_t holdoff_time;
    int16_t startup_time;
    CRITICAL_SECTION cs_changed_koq, cs_startup, cs_tx, cs_evaluate, cs_direct_text;
    RW_SEMAPHORE port_rws;       // the port's own lock: the socket store, the device list
    DIRECT_TEXT_CTL direct_text; // an XD record's characters for one device (cs_direct_text)
    BOOL evaluation_request;
    WORD obt_socket_name; // 0xFFFF before the port is used
    DWORD comled_timeout;
    DWORD watchdog_handle;
    int32_t offline;
    int32_t offline_gtick;
    WORD ip_port;
    WORD sdv_queue_user[4];
    int32_t interval_timer;
    int32_t interval_gtick;
    OBJIDX port_objidx;               // the port-name object; deleted with the port
    OBJIDX last_socket;               // the socket the normal state renews next
    std::atomic<DWORD> install_epoch; // raised by every uninstall, under cs_tx
};

// How a row differs: a constant table per row.
struct KOQLOG_DRIVER {
    const char *tag;   // "KOQ_LOGGER": messages and debug lines
    const char *lower; // "koq_logger"
    WORD model;
    const char *default_port_name;
    const char *greeting; // sent with its NUL
    WORD port_count;
    KOQLOG_PORT *ports;
    BOOL fixed_format;      // EVS control: date TAB time TAB text CR LF
    WORD fixed_ip_base;     // EVS control: port p connects to base + 1 + p; 0: the device's port
    BOOL new_socket_change; // a new socket is marked for the restart state
    BOOL (*install)(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s);
    void (*uninstall)(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s);
    COMERR(*send_one)
    (const KOQLOG_DRIVER &drv, WORD port, WORD socket, const char *text, WORD length);
    void (*reset_connection)(const KOQLOG_DRIVER &drv, WORD port, KOQ_LOGGER_SOCKET *s);
    const char *(*hostname)(WORD socket);
    TASK_FUNCTION task;       // the port task: koqlog_task with this table
    WORD (*slots_free)();     // a transport of few slots: how many are free; null for TCP
    void (*transport_init)(); // the row's init readies its transport; null for TCP
    struct KOQLOG_STATE *state;
};

struct KOQLOG_STATE {
    RW_SEMAPHORE rws;         // setup and remove
    CRITICAL_SECTION cs_free; // the free stack and the port names
    WORD portfreelist[KOQLOG_MAX_PORTS];
    WORD porttop;
    WORD obt_port_name;
    std::atomic<DWORD> changed_port; // bit p: port p has devices queued
    WORD intensity_seen;             // the global intensity the ports were last posted for
    BOOL initialised;
};

extern const KOQLOG_DRIVER koq_logger_driver; // row 143
extern const KOQLOG_DRIVER evs_ctrl_driver;   // row 152
extern KOQLOG_PORT koq_logger_ctrl[MAX_KOQ_LOGGER];
extern KOQLOG_PORT evs_ctrl[MAX_EVS_CTRL];

BOOL koqlog_init(const KOQLOG_DRIVER &drv);
// The body of a port task of the row.
void koqlog_task(const KOQLOG_DRIVER &drv, WORD port);
BOOL koqlog_setup(const KOQLOG_DRIVER &drv, DWORD address, WORD device_model, DEVIDX device);
BOOL koqlog_remove(const KOQLOG_DRIVER &drv, DEVIDX device);
void koqlog_change_post(const KOQLOG_DRIVER &drv, SDVIDX device);
BOOL koqlog_evaluation_request(const KOQLOG_DRIVER &drv, SDVIDX device);
void koqlog_change_fnc(const KOQLOG_DRIVER &drv);
WORD koqlog_get_pport(const KOQLOG_DRIVER &drv, SDVIDX device); // 256 when unbound
BOOL koqlog_busy(const KOQLOG_DRIVER &drv);
// The common driver interface's extras, which no status-device type routes to a logger row:
// A direct text for a bound device (XD record): an empty text ends the active one,
// "***SSN1"/"***SSN0" set or clear flag 0x20 of every device and refresh every text, any other
// text is collected for the device (at most 49 characters); then the device is posted changed.
void koqlog_direct_text_setup(const KOQLOG_DRIVER &drv, SDVIDX device, const char *text);
// A router reported a new device: a start-up delay of 1 to 1999 ms left becomes 4000 ms.
void koqlog_new_device(const KOQLOG_DRIVER &drv);
// The global intensity changed since the last call: the first device of every port is posted.
void koqlog_intensity_update(const KOQLOG_DRIVER &drv);
void koqlog_global_port_change(const KOQLOG_DRIVER &drv);
// The driver's own form of the port-name slot: the device name's part before "::" as port name
// and "<port name>::<address as 8 hex digits>" as socket name; without "::" the default port
// name (FALSE). FALSE with a warning "<TAG> name not found !" when the device has no name.
BOOL koqlog_name_extract(const KOQLOG_DRIVER &drv, SDVIDX device, char *socket_name,
                         WORD socket_size, char *port_name, WORD port_size);
// A port's lock (tests read the state and the socket store under it).
void koqlog_port_lockw(const KOQLOG_DRIVER &drv, WORD port);
void koqlog_port_unlockw(const KOQLOG_DRIVER &drv, WORD port);
// The device-model handlers of a row.
COMM_HANDLERS koqlog_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove,
                              COMM_CHANGE_HDLR change);

// The entry names of a row, thin functions over the engine with the row's table.
template <const KOQLOG_DRIVER &drv> struct koqlog_entries {
    static BOOL init() { return koqlog_init(drv); }
    static BOOL setup(LPORT, DWORD address, DWORD, WORD, WORD, const char *, WORD model,
                      DEVIDX device, BOOL) {
        return koqlog_setup(drv, address, model, device);
    }
    static BOOL remove(LPORT, DEVIDX device, BOOL) { return koqlog_remove(drv, device); }
    static void change_fnc(LPORT, UNIT_TYPE, MEMIDX) { koqlog_change_fnc(drv); }
    static void change_post(SDVIDX device) { koqlog_change_post(drv, device); }
    static BOOL evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX device) {
        return koqlog_evaluation_request(drv, device);
    }
    static WORD get_pport(SDVIDX device) { return koqlog_get_pport(drv, device); }
    static BOOL busy() { return koqlog_busy(drv); }
    static void direct_text_setup(SDVIDX device, WORD, const char *text) {
        koqlog_direct_text_setup(drv, device, text);
    }
    static void new_device() { koqlog_new_device(drv); }
    static void intensity_update() { koqlog_intensity_update(drv); }
    static void global_port_change() { koqlog_global_port_change(drv); }
    static BOOL port_used() { return FALSE; } // a logger port is never asked for by number
    static BOOL name_extract(SDVIDX device, char *socket_name, WORD socket_size, char *port_name,
                             WORD port_size) {
        return koqlog_name_extract(drv, device, socket_name, socket_size, port_name, port_size);
    }
    static COMM_HANDLERS handlers() { return koqlog_handlers(init, setup, remove, change_fnc); }
};

using koq_logger = koqlog_entries<koq_logger_driver>;
using evs_ctrl_entries = koqlog_entries<evs_ctrl_driver>;

// The device-model handlers of row 146.
COMM_HANDLERS koq_logger_s_handlers();
// Registers rows 143, 146 and 152, the logger types' entries and the option variable.
void koq_log_bind();

// ---- The log server (row 146, type 52): up to four listening ports, every line to every client
// ----
constexpr WORD MAX_KOQ_LOGSRV = 4;
constexpr WORD MAX_KOQ_LOGSRV_CLIENTS = SERVER_PLACES; // kept by address (comm/ip/srvplaces.h)
constexpr WORD KOQ_LOGSRV_SIGNATURE = 0xABCE;
constexpr WORD KOQ_LOGGER_INFO_VALID = 4;
constexpr WORD KOQ_LOGGER_INFO_QLOC = 6;
constexpr WORD KOQ_LOGGER_INFO_IPPORT = 7;
constexpr WORD KOQ_LOGGER_INFO_PORT = 8;
constexpr int32_t KOQ_LOGSRV_FIRST_REFRESH = 15000; // the first client refresh after the start
constexpr int32_t KOQ_LOGSRV_REFRESH = 5000;        // then every 5 s
constexpr int32_t KOQ_LOGSRV_LINK_TIMEOUT = 30000;  // the server port's link monitor
constexpr WORD MAX_KOQ_LOGGER_REMOVE = 256;         // removal entries shared by the ports
constexpr WORD KOQ_LOGGER_REMOVE_SIZE = 29;         // a removed device's address text

struct KOQLOGS_PORT {
    std::atomic<TASKHDL> task_no{NULL_TASK};
    MAILBOX rdy;
    MAILBOX startup;
    QUEUE_START changed_koq;     // queue user 1
    QUEUE_START evaluation_list; // queue user 2
    QUEUE_START device_list;     // queue user 3
    int16_t startup_time;
    CRITICAL_SECTION cs_changed_koq, cs_startup, cs_evaluate, cs_new_client, cs_direct_text;
    RW_SEMAPHORE port_rws;       // the port's own lock: the device list, the server and the clients
    DIRECT_TEXT_CTL direct_text; // cs_direct_text
    BOOL evaluation_request;
    WORD server_handle; // 0xFFFF while not listening
    WORD ip_port;
    WORD clients[MAX_KOQ_LOGSRV_CLIENTS]; // connected clients (the task's alone)
    WORD clients_no;
    WORD new_clients[MAX_KOQ_LOGSRV_CLIENTS]; // accepted, not yet greeted (cs_new_client)
    WORD new_clients_no;
    BOOL accepting; // the accept callback may hand connections to this port
    WORD sdv_queue_user[4];
    int32_t interval_timer, interval_gtick;
    int32_t client_timer, client_gtick;
    BOOL client_added;
    OBJIDX port_objidx;
    char port_name[KOQLOG_NAME_SIZE + 1];
    SDVIDX sdvalloc_port;  // the device that opened the port
    COMLEDH comled_handle; // the listening port's link monitor while it listens
    // Removal entries waiting for the task, oldest first (cs_removed_koq).
    WORD removed_koq[MAX_KOQ_LOGGER_REMOVE];
    WORD removed_get, removed_count;
};

extern KOQLOGS_PORT koq_logger_s_ctrl[MAX_KOQ_LOGSRV];

BOOL koq_logger_s_init();
BOOL koq_logger_s_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                        WORD ipport1, WORD ipport2, const char *format, WORD device_model,
                        DEVIDX status_device_index, BOOL first_device);
// Unbinds the device at once; the port task closes the port when its last device is gone.
BOOL koq_logger_s_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void koq_logger_s_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koq_logger_s_change_post(SDVIDX statdev_index);
BOOL koq_logger_s_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD pport,
                                     SDVIDX statdev_index);
WORD koq_logger_s_get_port(SDVIDX statdev_index); // 4 when unbound
// The common driver interface's extras of the log server, routed by no status-device type:
// a direct text as the TCP logger's (an ordinary text also waits 100 ms after its post), the
// new-device shortening of every port's start-up delay, the changed-port test, the intensity
// change that posts the first device of every port, and whether a port is open with devices.
void koq_logger_s_direct_text_setup(SDVIDX statdev_index, WORD port_idx, const char *text);
void koq_logger_s_new_device();
BOOL koq_logger_s_busy();
void koq_logger_s_intensity_update();
void koq_logger_s_global_port_change();
BOOL koq_logger_s_port_used(WORD port_idx);
// The accept thread's hand-over of a new connection to the port listening on its port.
void koq_logger_s_PortCallback(WORD handle, WORD event);
void koq_logger_s_port_lockw(WORD port);
void koq_logger_s_port_unlockw(WORD port);

// ---- The logger over websocket (row 156, type 59, koq_log_wsc.cpp) ----
extern const KOQLOG_DRIVER koq_logger_wsc_driver;
extern KOQLOG_PORT koq_logger_wsc_ctrl[MAX_KOQ_LOGGER_WSC];
using koq_logger_wsc = koqlog_entries<koq_logger_wsc_driver>;

// Family folder writers/tsl/: the TSL UMD display drivers, 3.1 and 4.0 serial, over UDP and as
// TCP server and client, 5.0 over UDP and as TCP client, on the one port engine of this contract.
//
// The TSL UMD display drivers' shared contract: the port record every TSL driver keeps per port,
// the constant table that tells the one port engine (tsleng.cpp) how a driver differs, the
// engine's entry points, and the thin per-driver entry names the rows and the status-device
// framework are given. Each driver file owns its port table, its driver table and its transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "exec/task.h"
#include "memory/object.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "tally/exp.h"
#include "writers/directtext.h"

// ---- Sizes ----
constexpr WORD MAX_KOQ_SERIAL_PORT = 13; // koq_tsl and koq_tsla: one per logical serial port
constexpr WORD MAX_KOQTSLSPORT = 8;
constexpr WORD MAX_KOQTSLUPORT = 64;
constexpr WORD MAX_KOQTSL5UPORT = 64;
constexpr WORD MAX_KOQTSLCPORT = 256;
constexpr WORD MAX_KOQTSL5CPORT = 256;
constexpr WORD MAX_TSL_PORT = 256;        // the largest port table of any driver
constexpr WORD MAX_KOQTSL5U_REMOVE = 256; // removal request slots per driver
constexpr WORD TSL_REMOVE_NAME_SIZE = 29; // a slot holds an address text of at most 28
constexpr WORD TSL_PORT_NAME_SIZE = 28;
constexpr WORD TSL_TXBUFFER_SIZE = 1024;
constexpr WORD TSL_DIRECT_TEXT_SIZE = DIRECT_TEXT_SIZE;
constexpr WORD TSL_EVENT_COUNTERS = 128;

// ---- Signatures in info word 0 while a display is bound ----
constexpr WORD DEVICE_SIGNATURE = 0xAAAA; // TSL 3.1 serial
constexpr WORD TSLA_SIGNATURE = 0xABCF;   // TSL 3.1/4.0 serial
constexpr WORD TSLS_SIGNATURE = 0xABCE;   // TCP server
constexpr WORD TSLU_SIGNATURE = 0xAAAB;   // TSL 3.1/4.0 UDP
constexpr WORD TSL5U_SIGNATURE = 0xAAAB;  // TSL 5.0 UDP
constexpr WORD TSLC_SIGNATURE = 0xABCD;   // both TCP clients

// Info words of a display (network layout; the serial drivers swap words 1 and 2).
constexpr WORD TSLINFO_VALID = 0;
constexpr WORD TSLINFO_PORT = 1;
constexpr WORD TSLINFO_DQLOC = 2;
constexpr WORD TSLINFO_DW_BUDDY = 3; // 32-bit word: the pairing partner, 0xFFFFFFFF none

// ---- Times (ms) ----
constexpr int16_t KOQ_INITIAL_STARTUP_TIME = 10000;
constexpr int16_t KOQTSL5U_INITIAL_STARTUP_TIME = 10000;
constexpr int16_t KOQ_STARTUP_TIME = 2000; // a countdown below this is raised by a new device
constexpr int16_t KOQTSL5U_STARTUP_TIME = 2000;
constexpr int16_t KOQ_STARTUP_INCREMENT = 4000;
constexpr int16_t KOQTSL5U_STARTUP_INCREMENT = 4000;
constexpr int16_t KOQ_HOLDOFF_TIME = 1000;
constexpr int16_t KOQTSL5U_HOLDOFF_TIME = 1000;
constexpr WORD KOQ_REFRESH_TIME = 250;
constexpr WORD KOQTSLS_REFRESH_TIME = 500;
constexpr WORD KOQTSLU_REFRESH_TIME = 500;
constexpr WORD KOQTSL5U_REFRESH_TIME = 1200;
constexpr WORD TSL_NEW_DEVICE_WAIT = 20; // round wait while new displays wait
constexpr LONG TSL_WINDOW_TIME = 999;    // the change window is open up to this elapsed time
constexpr WORD TSL_DEFAULT_INTENSITY = 0x30;
constexpr WORD koqtsla_DEFAULT_INTENSITY = 0x30;

// Outcomes of a port task's wait.
constexpr WORD EXECMSG_DEVICE_CHANGE = 22;
constexpr WORD EXECMSG_TIMEOUT = 28;
constexpr WORD EXECMSG_DEVICE_UPDATE = 32;

// The TCP clients' connection states and subtypes.
enum TSLC_TASK_STATE : WORD {
    TASK_INACTIVE = 0,
    TASK_RESTART = 1,
    TASK_RESET = 2,
    TASK_NORMAL = 3
};
enum TSLC_SUBTYPE : WORD { TSLCST_NONE = 0, TSLCST_TSL = 1, TSLCST_QRTL = 2 };

// The state of a port's rounds, kept in the record so that the transports' round hooks and the
// TCP clients' own task can share the engine's round steps.
struct TSL_ROUND {
    WORD wait;             // the round wait in ms (the nominal one)
    int32_t window_gtick;  // time base of the change window
    LONG window_elapsed;   // ms since the window opened
    BOOL active;           // the remembered changeover state
    BOOL busy;             // the round sent changed or new displays
    SDVIDX last_device;    // the display the task handled last
    LONG client_timer;     // TCP server: client timer (ms)
    int32_t client_gtick;  // and its time base
    BOOL found_new_client; // TCP server
    BOOL update_clients;   // TCP server
    WORD last_group;       // TCP client QRTL: the group counter seen last (0xFFFF at start)
    WORD refresh_cycle;    // TCP client: blank-refresh cycle counter
};

struct TSL_DRIVER;
constexpr WORD TSL_NO_QUEUE_USER = 0xFFFF; // a queue-user slot not allocated
constexpr SDVIDX TSL_NO_DEVICE = 0xFFFFFFFF;

// One port of any TSL driver. Fields a driver does not use keep their initial values.
struct TSL_PORT {
    // Engine (every driver)
    const TSL_DRIVER *driver; // set at init with index, for the port task's argument
    WORD index;
    MAILBOX rdy;                 // wakes the port task
    MAILBOX startup;             // paces the start-up countdown; nothing posts it
    TASKHDL task_no;             // NULL_TASK: no task
    QUEUE_START new_koq;         // queue user 0
    QUEUE_START changed_koq;     // queue user 1
    QUEUE_START evaluation_list; // queue user 2
    QUEUE_START device_list;     // queue user 3, round-robin order
    QUEUE_START removed_koq;     // removal request slots, oldest first (plain queue)
    COMLEDH comled_handle;
    char port_format[20];
    int16_t holdoff_time; // hold-off of the background refresh
    int16_t startup_time; // start-up countdown
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_evaluate;
    // Held by the port task from its start to its end except while it waits for work between
    // rounds (round_waiting, set under it): another thread that takes it there may run the
    // port's evaluations in the task's place.
    std::mutex round_mutex;
    BOOL round_waiting;
    DIRECT_TEXT_CTL direct_text;
    BOOL evaluation_request;
    SDVIDX sdvalloc_port;   // the store port of the port's displays; SDVALLOC_SET_NULL at init
    WORD sdv_queue_user[4]; // new, changed, evaluation, device; TSL_NO_QUEUE_USER: none
    WORD port_intensity;    // serial: 0x30 at init
    WORD port_intensity1, port_intensity2;
    WORD txbuf_index, comm_port_lookup;
    TSL_ROUND round;

    // Network transmit buffer
    CRITICAL_SECTION cs_tx;
    RW_SEMAPHORE port_rws; // network drivers' port lock
    BYTE txbuffer[TSL_TXBUFFER_SIZE];
    int _tx_put;

    // Serial transmit state, shared with the serial layer's callback thread
    MAILBOX koq_tx_rdy; // transmitter ready
    std::atomic<int> _tx_get, _tx_state, _tx_bytecount;
    int _tx_count;

    // UDP
    WORD udp_handle;    // 0xFFFF: no socket
    OBJIDX port_objidx; // port-name object, 0xFFFF none (UDP and TCP server)
    DWORD ipaddress;    // 0xFFFFFFFF at init
    WORD ipport;

    // TCP server
    QUEUE_START socket_list;
    CRITICAL_SECTION cs_socket_list;
    WORD server_handle, ip_port; // ip_port: also the TCP clients' peer port
    int clients_no;
    LONG koqtsls_socket_timeout;
    int32_t gtick;

    // Per-port options (koq_tsla, koq_tsls, koq_tslu, TCP clients)
    BOOL buddy_logic_enable;
    WORD version; // 3 or 4; 4 at init
    char port_name[TSL_PORT_NAME_SIZE];

    // TCP clients
    std::atomic<TSLC_TASK_STATE> _task_state; // the port task's; others may watch it
    OBTHDL obt_socket_name;                   // 0xFFFF: none
    DWORD comled_timeout;
    DWORD _watchdog_handle;
    LONG offline;
    int32_t offline_gtick;
    WORD device_model;
    TSLC_SUBTYPE subtype;
    BOOL wrapper;
    WORD option; // 5.0 client: bit 0 frames in the DLE/STX wrapper
};

// Which of the seven drivers a table describes; the renderers choose their frames by it.
enum class tsl_kind : WORD { serial31, serial, tcp_server, udp, udp5, tcp_client, tcp5_client };
enum class tsl_identity : WORD {
    none,      // TCP server: a console line and nothing sent
    mark,      // TSL 3.1 serial: blocks of 4 setting the identity flag
    mark_send, // TSL 3.1/4.0 serial: the same, outputting each new one
    five,      // UDP: one pass of five outputs from the head
};
enum class tsl_evaluation : WORD {
    list_in_lock,   // TSL 3.1 serial: the list pass inside the changed section
    flag_then_list, // TSL 3.1/4.0 serial: the flag pass, then the list pass in the open window
    flag,           // network: the flag pass
};

typedef BOOL (*TSL_OUTPUT_FNC)(WORD port, SDVIDX statdev_index, BOOL clear);
typedef BOOL (*TSL_PORT_FNC)(WORD port);
typedef void (*TSL_PORT_LOCK_FNC)(WORD port);
typedef WORD (*TSL_WRITE_FNC)(WORD port, const char *buffer, WORD length);
typedef void (*TSL_OPTION_FNC)(TSL_PORT *port, const char *port_name);
typedef WORD (*TSL_LOGICAL_PORT_FNC)(PPORT physical_port); // port_count when none

// The mutable driver-wide state the engine keeps per driver (owned by the driver's file).
struct TSL_DRIVER_STATE {
    std::atomic<uint64_t> changed_port; // bit n: port n has unhandled changed displays
    char remove_request_list[MAX_KOQTSL5U_REMOVE][TSL_REMOVE_NAME_SIZE];
    WORD remfreelist[MAX_KOQTSL5U_REMOVE];
    WORD remtop;
    CRITICAL_SECTION cs_removed_koq; // the table, its free list and every removed_koq
    WORD portfreelist[MAX_TSL_PORT]; // named ports: free slots, the top one handed out next
    WORD porttop;
    CRITICAL_SECTION cs_portfree; // the free stack and the port-name objects
    OBTHDL obt_port_name;         // named ports: name -> slot (2-byte datum)
    BYTE event[TSL_EVENT_COUNTERS];
    // Registered by writers_bind (or a test): the renderer and the option reader.
    TSL_OUTPUT_FNC message_output;
    TSL_OPTION_FNC option_check;
};

// The constant table of one driver: every difference the engine follows.
struct TSL_DRIVER {
    tsl_kind kind = tsl_kind::udp;
    const char *prefix = nullptr; // "koqtsl5u": console and debug lines
    const char *name = nullptr;   // "KOQTSL5U": messages
    WORD model = 0;               // device-model row
    SDTYPE sdtype = 0;            // status-device type
    WORD signature = 0;           // info word 0 while bound
    WORD port_count = 0;          // records in ports
    TSL_PORT *ports = nullptr;
    TSL_DRIVER_STATE *state = nullptr;
    const char *default_port_name = nullptr; // named ports: "KOQTSL5U~"; serial: null
    const char *port_lock_name = nullptr;    // "tsl5uprt": port_rws name, the port number appended
    BYTE port_lock_level = 0;                // 16 UDP, 37 TCP server and clients
    const char *remove_full_text = "";       // "Too many KOQs removed" or the serial forms
    const char *ports_full_text = ""; // "Too many KOQTSLS ports Installed " ...; null: silent
    WORD idle_wait = 0;               // idle round wait, also the start-up step
    WORD startup_step = 0;            // the start-up step (the idle wait but on the TCP clients)
    tsl_identity identity = tsl_identity::none;
    BOOL options_each_round = FALSE; // option_check at the head of every round
    BOOL follows_changeover = FALSE; // network drivers
    tsl_evaluation evaluation = tsl_evaluation::flag;
    BOOL direct_text_holds_window =
        FALSE; // an active direct text holds the window and skips refresh
    BOOL refresh_on_window_alone = FALSE; // TSL 3.1 serial: refresh when the window is over,
                                          // whatever the hold-off
    BOOL serial = FALSE;           // serial info layout, port lock and prelock at the end check
    BOOL check_store_port = FALSE; // evaluation requests check the display's store port
    WORD blank_frame_spaces = 0;   // serial removal blanking frame: 16 (3.1) or 20 (3.1/4.0)
    // Transport hooks (null: nothing to do)
    TSL_PORT_FNC port_setup = nullptr;    // opens the port at task start (and back to active, UDP)
    TSL_PORT_FNC port_standby = nullptr;  // UDP: closes the port on standby
    TSL_PORT_FNC port_remove = nullptr;   // releases the port once its last display is gone
    TSL_WRITE_FNC buffer_write = nullptr; // serial: the removal blanking frame
    // Serial: waits (a bounded time) until the line has taken the frame in flight. The engine
    // calls it holding no lock before each output it makes under its locks, so that a line
    // that stops taking output never holds the port lock or the change sections.
    TSL_PORT_FNC tx_wait = nullptr;
    TSL_PORT_LOCK_FNC port_lock = nullptr; // serial: the comm-port lock (null: port_rws)
    TSL_PORT_LOCK_FNC port_unlock = nullptr;
    TSL_LOGICAL_PORT_FNC logical_port = nullptr; // serial: the port of a physical port
    TSL_PORT_LOCK_FNC admit_clients = nullptr;   // TCP server: round step 12
    TSL_PORT_LOCK_FNC client_timer = nullptr;    // TCP server: round step 14
    TSL_PORT_LOCK_FNC identity_hook = nullptr;   // TCP server: its identity line and name check
    // TSL 5.0 UDP: the displays output between round_open and round_close leave as one packet
    // per destination (round_close sends them); null: every output is sent as it is made.
    TSL_PORT_LOCK_FNC round_open = nullptr;
    TSL_PORT_LOCK_FNC round_close = nullptr;
};

// ---- Waits of the port tasks ----
// Waits at most ms of the tick for a post of mailbox: TRUE when posted (the post taken), FALSE
// when the time ran out. tsl_sleep pauses ms of the tick. Both follow a test's clock when one
// drives the tick (tick_clock_hook), so that no test waits the host's time for them.
BOOL tsl_wait(MAILBOX *mailbox, DWORD ms);
void tsl_sleep(DWORD ms);

// ---- Engine: driver-wide ----
// Creates the driver's locks, removal table, free stack and (named ports) name type, and
// every port's sections, locks and mailboxes with their initial values. TRUE.
BOOL tsl_engine_init(const TSL_DRIVER &drv);
// Registers the renderer / option reader of a driver (writers_bind, tests).
void tsl_message_output_register(const TSL_DRIVER &drv, TSL_OUTPUT_FNC output);
void tsl_option_check_register(const TSL_DRIVER &drv, TSL_OPTION_FNC option_check);
// Outputs one display through the registered renderer; FALSE when none is registered.
BOOL tsl_output(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index);

// ---- Engine: displays ----
// The port of a display (network: info word 1 while bound; serial: from its physical port),
// port_count when it has none.
WORD tsl_get_port(const TSL_DRIVER &drv, SDVIDX statdev_index);
void tsl_change_post(const TSL_DRIVER &drv, SDVIDX statdev_index);
void tsl_new_post(const TSL_DRIVER &drv, SDVIDX statdev_index);
BOOL tsl_evaluation_request(const TSL_DRIVER &drv, UNIT_TYPE display_type, SDTYPE sd_type,
                            PPORT pport, SDVIDX statdev_index);
// The change slot: network drivers every port with a task, serial the one given.
void tsl_change_fnc(const TSL_DRIVER &drv, LPORT logical_port);
// A router reported a new device: short countdowns are raised to 4000 ms.
void tsl_new_device(const TSL_DRIVER &drv);
// TRUE while a bit of the changed-port mask is set.
BOOL tsl_busy(const TSL_DRIVER &drv);
// Takes a display off its port's changed queue (it stands there at most once); the port's mask
// bit is cleared when the queue is left empty. Port lock held or not: the queue's sections are
// taken here.
void tsl_changed_drop(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index);
// Evaluates a display whose output follows at once, so that no display is ever sent with a text
// it was never evaluated to; the change the evaluation posts is taken back, as that output
// carries it, and a display whose record is gone is left alone. The caller holds the port lock
// and outputs the display next.
void tsl_evaluate_before_output(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index);
// Removal request of a display (row remove slot); FALSE when refused (reported).
BOOL tsl_remove_request(const TSL_DRIVER &drv, SDVIDX statdev_index);
// Executes the oldest removal request of the port; TRUE when one was executed.
BOOL tsl_remove_execute(const TSL_DRIVER &drv, WORD port);
// Direct text of a serial display (XD records), "***SSN1"/"***SSN0" included.
void tsl_direct_text_write(const TSL_DRIVER &drv, SDVIDX statdev_index, WORD port,
                           const char *text);
void tsl_direct_text_reset(DIRECT_TEXT_CTL *direct_text);

// ---- Engine: named ports (UDP, TCP server, TCP clients) ----
// The slot of a port name, port_count when unknown.
WORD tsl_port_find(const TSL_DRIVER &drv, const char *port_name);
// The slot of a port name, taking a free slot and creating its name object when the name is
// new (*created TRUE); port_count when every slot is taken. One lock with tsl_port_release.
WORD tsl_port_take(const TSL_DRIVER &drv, const char *port_name, BOOL *created);
// Gives a released port's slot back and deletes its name object, so the slot is handed out once.
void tsl_port_release(const TSL_DRIVER &drv, WORD port);
// Takes / gives back the port's four queue users (a user never taken is reported and skipped).
void tsl_queue_users_alloc(const TSL_DRIVER &drv, WORD port);
void tsl_queue_users_free(const TSL_DRIVER &drv, WORD port);
// Empties evaluation list, changed queue (and mask bit), new queue and removal requests.
void tsl_port_queues_drop(const TSL_DRIVER &drv, WORD port);
// Binds a display to a network port (under the port's write lock): store port check (FALSE
// with a warning when it differs), unbind from its old port, append to device_list, info
// words, pairing when buddy_logic_enable, countdown 10000 ms, task started when none runs.
BOOL tsl_display_bind(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index);
// Empties rdy and startup (and koq_tx_rdy), takes a task number and starts the port task.
BOOL tsl_task_start(const TSL_DRIVER &drv, WORD port);

// ---- Engine: the port task and its round steps ----
void tsl_port_lock(const TSL_DRIVER &drv, WORD port);
void tsl_port_unlock(const TSL_DRIVER &drv, WORD port);
// The port task body (the engine's own drivers); ends the thread when the port is released.
void tsl_task(const TSL_DRIVER &drv, WORD port);
// The flag pass / list pass of evaluation.
void tsl_evaluate(const TSL_DRIVER &drv, WORD port);
void tsl_single_evaluate(const TSL_DRIVER &drv, WORD port);
// Round steps, for the TCP clients' own task: hold-off (step 5), changed displays (step 8,
// TRUE when busy), new displays (step 9, TRUE when busy), window restart.
void tsl_round_holdoff(const TSL_DRIVER &drv, WORD port);
BOOL tsl_round_changed(const TSL_DRIVER &drv, WORD port);
BOOL tsl_round_new(const TSL_DRIVER &drv, WORD port);
void tsl_window_restart(TSL_PORT *p);
LONG tsl_window_update(TSL_PORT *p); // adds the time since the base, returns the elapsed time
// Registers a TSL driver's thin entries as the status-device framework's entries of its type
// (the framework's argument lists are adapted here); direct_text may be null.
void tsl_statdev_entries_register(SDTYPE type,
                                  BOOL (*evaluation_request)(UNIT_TYPE display_type, WORD sd_type,
                                                             WORD pport, SDVIDX statdev_index),
                                  void (*change_post)(SDVIDX statdev_index),
                                  void (*direct_text)(SDVIDX statdev_index, WORD port,
                                                      const char *text));

// Token check: text starts with str (1-3 characters) and "(", a ")" within 30 characters;
// numeric: only digits between.
BOOL check_function_text(const char *buffer, const char *str, BOOL numeric);

// ---- The thin entries of one engine driver ----
// The device-model row's slots and the status-device framework's entries call without a driver
// argument. tsl_entries<drv> is the one set of them for every driver on the engine: each slot
// calls the engine's operation with the driver's table drv. A driver's entries type derives
// from it, adds its transport's, and is named by the driver's prefix (tsludp.h: koqtsl5u, so
// that the row's change slot is koqtsl5u::change_fnc).
template <const TSL_DRIVER &drv> struct tsl_entries {
    // The change slot: an evaluation pass for the driver's ports.
    static void change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
        tsl_change_fnc(drv, logical_port);
    }
    static void change_post(SDVIDX statdev_index) { tsl_change_post(drv, statdev_index); }
    static void new_post(SDVIDX statdev_index) { tsl_new_post(drv, statdev_index); }
    static BOOL evaluation_request(UNIT_TYPE display_type, WORD sd_type, WORD pport,
                                   SDVIDX statdev_index) {
        return tsl_evaluation_request(drv, display_type, sd_type, pport, statdev_index);
    }
    static void new_device() { tsl_new_device(drv); }
    // The display's port, drv.port_count when it has none.
    static WORD get_port(SDVIDX statdev_index) { return tsl_get_port(drv, statdev_index); }
    // The row's remove slot: a removal request (a refusal is reported); TRUE.
    static BOOL remove(LPORT, DEVIDX device_index, BOOL) {
        tsl_remove_request(drv, device_index);
        return TRUE;
    }
};

// ---- The UDP drivers (koq_tslu.cpp, tsl5_udp.cpp; their entries in tsludp.h) ----
extern TSL_PORT koqtslu_ctrl[MAX_KOQTSLUPORT];
extern TSL_PORT koqtsl5u_ctrl[MAX_KOQTSL5UPORT];
extern const TSL_DRIVER koqtslu_driver;
extern const TSL_DRIVER koqtsl5u_driver;
extern const char koqtslu_default_port_name[];
extern const char koqtsl5u_default_port_name[];
// The UDP port "DefaultPort_<port name>" names, 0 when unset.
WORD koqtsl5u_get_ipport(const char *port_name);

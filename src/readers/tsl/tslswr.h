// The switcher tally readers' framework: one port slot and one task per configured router, the
// slot table with its free list, set-up and removal, the queue of router creation events, and
// the two TCP connections a protocol plugs into: the unit as client of a main and a backup
// switcher address (with the silence switch), or as server adopting one client at a time.
// A protocol gives a constant TSLSWR_PROTOCOL row (its framing, its processing, its texts) and
// its per-slot state; everything about connections, tasks and slots lives here.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD TSLSWR_NULL = 0xFFFF;        // socket, link monitor, router: none
constexpr WORD TSLSWR_NULL_USER = 8;        // list user not registered
constexpr WORD TSLSWR_RINFO_PORT = 0;       // router information word: slot + 1, 0 none
constexpr WORD TSLSWR_RXBUF_SIZE = 4096;    // one read
constexpr WORD TSLSWR_RECEIVE_MS = 250;     // one receive step
constexpr WORD TSLSWR_IDLE_MS = 500;        // an idle pass
constexpr int32_t TSLSWR_SILENCE_MS = 5000; // client: silence before the other address
constexpr int32_t TSLSWR_LINK_MS = 4000;    // link monitor restart per frame or pass
constexpr int32_t TSLSWR_LINK_REGISTER_MS = 6000;
constexpr DWORD TSLSWR_LISTEN_WAIT_MS = 10000; // server: longest wait for the listener to open
constexpr WORD TSLSWR_EVENT_QUEUE_SIZE = 256;  // queued creation events per slot
constexpr WORD TSLSWR_XOVER_THIS_UNIT = 56;
constexpr int TSLSWR_DEBUG_FLAG = 9 * 16 + 1;            // "1 - tslswr debug"
constexpr int TSLSWR_IGNORE_CHECKSUM_FLAG = 3 * 16 + 15; // "F - Ignore Checksums"

// Receive step result bits.
constexpr DWORD TSLSWR_RX_READ = 0x01;
constexpr DWORD TSLSWR_RX_TIMEOUT = 0x100;

// CUSTOM: the slot table, set-up (with the client's address check and hand-over), removal,
// creation events and the task's start-up wait are the framework's; every pass after the
// per-pass set-up is the protocol's own custom_pass (a UDP reader, for instance).
enum class TSLSWR_CONNECTION : WORD { TCP_CLIENT = 0, TCP_SERVER = 1, CUSTOM = 2 };

struct TSLSWR_SLOT;

// What a protocol plugs in. Hooks marked "may be null" are skipped when empty. Every hook but
// the init and accept hooks runs on the slot's own task.
struct TSLSWR_PROTOCOL {
    const char *prefix; // log-line prefix and row name, such as "TSLSWRC"
    WORD model;         // the device-model row
    TSLSWR_CONNECTION connection;
    WORD slot_count;   // slots of the row's table (the table's storage holds as many)
    WORD default_port; // both ports of a new or reused slot
    // Frames reach the router model on a standby unit too (the server connection only; the
    // client's task runs on the active unit alone).
    BOOL apply_on_standby;
    // The link monitor is restarted after every applied frame (tslswr_frame_applied), not only
    // by the server task's passes.
    BOOL link_per_frame;
    // The protocol state of slot i; called once per slot at init.
    void *(*state)(WORD slot);
    // Once at init for every slot, and whenever a slot is released: the state as new.
    void (*state_clear)(TSLSWR_SLOT *slot);
    // A set-up of the slot's router: the per-router tables (labels) cleared. Run by the task at
    // its next pass, never by the configuration thread, so it never races the task's reads.
    void (*setup_clear)(TSLSWR_SLOT *slot);
    // The bytes of one read, in order. apply: completed frames may be applied to the router
    // model (the protocol applies them whenever its ring fills, so none of a read is lost);
    // FALSE: frame only, frames wait in the ring.
    void (*receive)(TSLSWR_SLOT *slot, const BYTE *bytes, WORD count, BOOL apply);
    // Applies every completed frame the ring holds.
    void (*process)(TSLSWR_SLOT *slot);
    // Empties the ring (the client's idle and reset passes); may be null.
    void (*ring_reset)(TSLSWR_SLOT *slot);
    // The connection the bytes come from changed or closed: a stream parser forgets what it
    // held of an unfinished frame; may be null.
    void (*connection_restart)(TSLSWR_SLOT *slot);
    // Each normal pass, before the creation event and the receive step (option polls); may be
    // null.
    void (*normal_pass)(TSLSWR_SLOT *slot);
    // When the task begins its passes (timers); may be null.
    void (*task_start)(TSLSWR_SLOT *slot);
    // The server's accept callback: a thin function that calls tslswr_server_callback with its
    // reader (the TCP layer's callback carries no context). Null for a client row.
    void (*accept_callback)(WORD socket, WORD event);
    // CUSTOM rows: one pass of the task (it must return within about 250 ms, waiting through
    // tslswr_wait_stop), and the release of what the pass installed when the slot is given
    // back (run by the ending task). Null for the TCP rows.
    void (*custom_pass)(TSLSWR_SLOT *slot);
    void (*custom_release)(TSLSWR_SLOT *slot);
};

// A queued router creation event: physical port, router, input or output index, event code.
struct TSLSWR_EVENT {
    DWORD word[4];
};

struct TSLSWR_READER;

struct TSLSWR_SLOT {
    const TSLSWR_READER *reader;
    // The client connection: address hand-over, main and backup sockets, reset and switch; also
    // the task state, the router, the ports, the slot number and the link monitor of both.
    TCPLINK link;
    // The server connection (0xFFFF none): listening, adopted, accepted not yet adopted, and
    // reported closed not yet dropped.
    WORD server_socket, current_socket, new_socket, closed_socket;
    // The peers and accept times of the adopted and the waiting connection (under the table
    // lock); when the adopted one last brought a whole frame (0 none) and whether it has brought
    // bytes (both written by the task, read by the accept thread: atomic access).
    DWORD current_address, new_address;
    long current_since, new_since;
    long frame_ms;
    BOOL current_bytes;
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    BOOL run;                         // the task goes on; removal clears it (atomic access)
    TASKHDL task_no;                  // NULL_TASK none (atomic access)
    BOOL clear_requested;             // set-up asked for setup_clear (atomic access)
    BOOL queue_full_said;             // the event queue's overflow was reported
    int32_t rx_timer, rx_timer_gtick; // client silence timer
    char router_name[21];
    char install_label[16];      // "<prefix>:" for the client link's install lines
    CRITICAL_SECTION cs_new_bus; // the event queue; held while an event is carried out
    TSLSWR_EVENT init_fnc_queue[TSLSWR_EVENT_QUEUE_SIZE];
    WORD queue_head, queue_count;
    int stop_event;    // eventfd: removal wakes the task's waits
    BYTE link_ring[2]; // the client link's own ring, unused: reads go to rx_ctrl
    BYTE rx_ctrl[TSLSWR_RXBUF_SIZE];
    void *proto; // the protocol's state of this slot
};

// One row's reader: its protocol row, its slot table and free list, its table lock.
struct TSLSWR_READER {
    const TSLSWR_PROTOCOL *protocol;
    TSLSWR_SLOT *slots; // protocol->slot_count
    WORD *free_list;    // protocol->slot_count
    WORD free_top;
    CRITICAL_SECTION cs_table;
    BYTE *events; // diagnostic byte counters, wrapping; may be null
    WORD event_count;
    BOOL made;               // locks and events made (once per process)
    WORD id;                 // index in the framework's reader list
    BOOL event_refused_said; // a router event without slot was reported (atomic access)
};

// Diagnostic counters (tslswrc_event, tslswrs_event): one byte each, wrapping.
constexpr WORD TSLSWR_EVT_PASS = 0, TSLSWR_EVT_RESET = 1, TSLSWR_EVT_SWITCH = 2,
               TSLSWR_EVT_RECEIVE = 3, TSLSWR_EVT_READ = 4, TSLSWR_EVT_BYTES = 5,
               TSLSWR_EVT_FRAME = 6, TSLSWR_EVT_PROTOCOL = 16; // the protocol's from here
void tslswr_count(const TSLSWR_SLOT *slot, WORD counter);

// ---- Row slots: thin entry functions of a row call these with their reader ----

// Once at start: free list (the first set-up gets slot 0), every slot free with the row's
// default ports, locks made once. TRUE.
BOOL tslswr_reader_init(TSLSWR_READER *reader);
// Binds router to a slot (a new one, or its own on a second set-up), installs a server row's
// listener and starts the slot's task. Refused (FALSE, the record refused naming the router,
// nothing kept): a client's address1 0 or 0xFFFFFFFF ("Invalid IP address - setup ignored"), no
// slot free, and a listener, task or thread that cannot start. The ports come from format
// (":main[:backup]") or the "_TSLSWRP1:<router>"/"_TSLSWRP2:<router>" variables, never from
// the call's port arguments.
BOOL tslswr_reader_setup(TSLSWR_READER *reader, DWORD address1, DWORD address2, const char *format,
                         DEVIDX router);
// Stops the router's task and returns once it has released the slot (within about 250 ms of
// the request, whatever the task was waiting for). A router without slot: ERR_SOFTWARE, TRUE.
BOOL tslswr_reader_remove(TSLSWR_READER *reader, DEVIDX router);
// The router's driver callback: queues OUTEVT_CREATE and INPEVT_CREATE (TRUE); FALSE for any
// other event and, with a warning, for a router without slot.
BOOL tslswr_reader_init_fnc(TSLSWR_READER *reader, PPORT physical_port, MEMIDX router,
                            MEMIDX io_index, WORD event);
// The server's accept callback body (event 0 accepted, 4 closed by the peer).
void tslswr_server_callback(TSLSWR_READER *reader, WORD socket, WORD event);

// ---- For the protocols ----

// The slot of a router, or null.
TSLSWR_SLOT *tslswr_slot_of_router(const TSLSWR_READER *reader, MEMIDX router);
// The slot's number in its table.
inline WORD tslswr_slot_number(const TSLSWR_SLOT *slot) {
    return slot->link.port;
}
inline MEMIDX tslswr_router(const TSLSWR_SLOT *slot) {
    return slot->link.router_index;
}
// Whether the slot's task is to go on (removal clears it).
BOOL tslswr_running(const TSLSWR_SLOT *slot);
// Waits up to ms for the slot's stop request; TRUE when the task is to end.
BOOL tslswr_wait_stop(TSLSWR_SLOT *slot, int ms);
// Takes one queued creation event off and carries it out (a custom pass calls it).
void tslswr_init_fnc_check(TSLSWR_SLOT *slot);
// What a server reader knows of one of its connections when another comes: the peer's address,
// when it was accepted, when it last brought a whole frame (0 none), whether it has brought
// bytes (read or waiting).
struct TSLSWR_HELD {
    WORD socket; // TSLSWR_NULL: no connection
    DWORD address;
    long since_ms, frame_ms;
    BOOL bytes;
};
// A switcher's connection keeps its place this long after its last whole frame.
constexpr long TSLSWR_SERVER_KEEP_MS = 30000;
// A connection that has brought bytes has this long from its accept to make a frame whole.
constexpr long TSLSWR_SERVER_WHOLE_MS = 3000;
// TRUE when held keeps its place against a newcomer from address at now_ms: a newcomer from
// the same address (the switcher connecting again) always takes over; one from another address
// never while held is the switcher's (a whole frame within the keep time) or is bringing its
// first frame (bytes within the whole-frame time). Otherwise the newer connection replaces it.
BOOL tslswr_server_keeps(const TSLSWR_HELD &held, DWORD address, long now_ms);
// A frame was applied: restarts the link monitor when the row does so per frame.
void tslswr_frame_applied(TSLSWR_SLOT *slot);
// The "1 - tslswr debug" flag.
BOOL tslswr_debug();
// Debug dump of received bytes: "\n<prefix>[%02d]<str>:" then each byte, printable as itself,
// otherwise "[%02X]".
void print_ring_buffer(const TSLSWR_SLOT *slot, const char *str, const BYTE *buffer, WORD length);

// Registers a switcher reader's row: its own init, setup, remove and driver callback; the router
// registration, no pre-lock, and the empty remote set-up, take, change and update handlers.
BOOL tslswr_register_row(WORD model, COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                         COMM_REMOVE_HDLR remove, COMM_INIT_FNC init_fnc);

// The port task of every slot (argument: reader id * 1024 + slot number).
DWORD tslswr_slot_task(USER_PTR arg);

// ---- TSL UMD 3.1/4.0 (rows 70 serial, 71 TCP client, 72 TCP server) ----

constexpr WORD MAX_TSLSWRC_PORT = 4;
constexpr WORD MAX_TSLSWRS_PORT = 256;
constexpr WORD MAX_TSLSWR_PORT = 4; // serial
constexpr WORD TSLSWR_SERIAL_LPORTS = 13;
constexpr WORD TSLSWRC_TCPIP_PORT = 9800, TSLSWRS_TCPIP_PORT = 9800;
constexpr WORD MAX_TSLSWRC_EVENT = 128, MAX_TSLSWRS_EVENT = 64, MAX_TSLSWR_EVENT = 64;
constexpr WORD TSL31_TCP_RING = 16;
// The serial ring holds what a 100 ms task wake-up at 38400 baud can bring (about 21 frames)
// with room to spare.
constexpr WORD TSL31_SERIAL_RING = 64;
constexpr WORD TSL31_RING_MAX = 64;
constexpr WORD TSL31_ADDRESSES = 128;
constexpr int32_t TSLSWR_SERIAL_LINK_MS = 120000;
constexpr const char *TSLSWR_SERIAL_FORMAT = "38400/8/e/1";

// Framing states (in a namespace of their own: other readers name their states alike).
namespace tsl31 {
constexpr DWORD RXS_ADDR = 0, RXS_CTRL = 1, RXS_DATA = 2, RXS_CS = 3, RXS_VBC = 4, RXS_XDATA = 5;
}

// One frame slot of the ring.
struct TSL31_RXBUFFER {
    BYTE addr, ctrl;
    BYTE data[16];
    BYTE cs, vbc;
    BYTE xdata[16];
    WORD bytecount;
};

// Counters of the framing (indexes into the reader's event bytes, from TSLSWR_EVT_PROTOCOL).
enum TSL31_COUNTER : WORD {
    TSL31_EVT_CUT = 0,      // frame cut short by an address byte
    TSL31_EVT_FULL = 1,     // ring full: frame dropped
    TSL31_EVT_CHECKSUM = 2, // checksum mismatch
    TSL31_EVT_COUNT = 3,    // byte count above 16
    TSL31_EVT_XDATA = 4,    // byte after the extra data
    TSL31_EVT_DONE = 5,     // frame completed
    TSL31_EVT_NUM = 6
};

// The framing state, ring and text table of one slot. The serial reader's byte callback fills
// the ring while its task empties it: _rx_put2 is published with release and read with
// acquire; each side moves only its own positions.
struct TSL31_STATE {
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old, _rx_count, _rx_state;
    TSL31_RXBUFFER _rx_buf[TSL31_RING_MAX];
    WORD ring_size; // 16 TCP, TSL31_SERIAL_RING serial; at most TSL31_RING_MAX
    BOOL serial;    // checksum always compared; the bus search skips the bus display
    DWORD counters[TSL31_EVT_NUM];
    char umd_name[TSL31_ADDRESSES][17];
    // Where processing goes: the router, and the prefix and number of the debug lines.
    MEMIDX router;
    const char *prefix;
    WORD number;
    void (*applied)(void *owner); // after each frame (link monitor); may be null
    void *owner;
};

// A state as new, with its ring size (clamped to 2..TSL31_RING_MAX) and form.
void tsl31_state_init(TSL31_STATE *st, WORD ring_size, BOOL serial);
// Frames one byte; TRUE when it completed a frame. ignore_checksum: every checksum matches.
BOOL tsl31_frame_byte(TSL31_STATE *st, BYTE b, BOOL ignore_checksum);
// Whether the ring has no room for one more frame.
BOOL tsl31_ring_full(const TSL31_STATE *st);
// Applies every completed frame in the ring to st->router.
void tsl31_process(TSL31_STATE *st);
// Empties the ring.
void tsl31_reset_port(TSL31_STATE *st);
// Clears the text table (a set-up).
void tsl31_names_clear(TSL31_STATE *st);

// Row 71, TCP client.
BOOL tslswrc_init();
BOOL tslswrc_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL tslswrc_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tslswrc_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Row 72, TCP server.
BOOL tslswrs_init();
BOOL tslswrs_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL tslswrs_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tslswrs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void tslswrs_Callback(WORD socket, WORD event_code);
// Row 70, serial.
BOOL tslswr_init();
BOOL tslswr_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                  WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL tslswr_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL tslswr_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void tslswr_paramset_fnc(LPORT logical_port, const char *text);

// The readers' tables, for tests and diagnostics.
extern TSLSWR_READER tslswrc_reader, tslswrs_reader;
extern BYTE tslswrc_event[MAX_TSLSWRC_EVENT], tslswrs_event[MAX_TSLSWRS_EVENT],
    tslswr_event[MAX_TSLSWR_EVENT];
// The 3.1/4.0 state of a client or server slot.
TSL31_STATE *tslswrc_state(WORD slot);
TSL31_STATE *tslswrs_state(WORD slot);
// The serial slot of a logical port, or null; its state.
TSL31_STATE *tslswr_state_of_port(LPORT logical_port);

// Fills rows 70, 71 and 72; before comm_hdlr_init.
BOOL tslswr_register();

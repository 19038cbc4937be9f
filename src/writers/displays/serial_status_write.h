// The serial status-write engine: one port record per logical serial port, one task per port
// that evaluates its displays and writes their frames byte by byte through the serial driver's
// transmit callback, pending removals, and a per-port direct-text channel. A display family
// (TDC, Thomson) is a constant SERSTW_DRIVER table plus its frame builder; the engine owns
// every port record and the removal pool of each family.
#pragma once

#include <atomic>
#include <mutex>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/dispatch.h"
#include "statdev/statdev.h"

constexpr WORD SERSTW_PORTS = 13;         // logical serial ports 0-12
constexpr WORD SERSTW_TXBUF_SIZE = 1024;  // each port's own transmit buffer
constexpr WORD SERSTW_REMOVE_SLOTS = 256; // pending removals of one family
constexpr WORD SERSTW_REMOVE_SIZE = 29;   // one removal's blank update
constexpr WORD SERSTW_DIRECT_TEXT = 49;   // characters a direct-text channel holds
constexpr WORD SERSTW_FRAME_MAX = 64;     // largest update of one display
constexpr WORD SERSTW_NO_TASK = 512;
constexpr SDVIDX SERSTW_NO_DEVICE = 0xFFFFFFFF;

// The driver's info words of a device.
constexpr WORD KOQMSGINFO_VALID = 0;
constexpr WORD KOQMSGINFO_QLOC = 1;
constexpr WORD KOQMSGINFO_LPORT = 2;

// A display's evaluated text reduced to what the display shows: the text (tokens removed, at
// most `max` characters kept by the family's rule) and the tally value.
struct SERSTW_UPDATE {
    char text[STATDEV_TEXT_SIZE];
    WORD length;
    WORD tally;
};

// What makes one display family.
struct SERSTW_DRIVER {
    WORD model;             // row of comm_models
    SDTYPE type;            // status-device type
    WORD signature;         // KOQMSGINFO_VALID while the device is on a port's list
    const char *tag;        // start of the port messages ("TDC:")
    const char *remove_tag; // start of the removal-pool message ("TDCA:")
    const char *default_format;
    const char *comled_name;
    DWORD pace_ms;        // pause after every frame sent by the task (0: none)
    BOOL change_window;   // changes go out only inside a 1000-ms window after the last idle step
    BOOL id_pass_outputs; // the start-up id pass sends each device (else it only marks them)
    BOOL idle_refresh;    // the idle step re-sends the head device of the list
    TASK_FUNCTION task;   // the port task (logical port as argument)
    void (*intpt)(WORD logical_port, WORD type, void *); // the serial callback
    // The evaluated text read into an update.
    void (*parse)(const char *text, SERSTW_UPDATE *update);
    // Builds the device's frame with the text (every byte outside 0x20-0x7E sent as "?") and
    // tally value; its length, 0 when the device gets no frame.
    WORD (*form)(SDVIDX statdev_index, const char *text, WORD tally, BYTE *out, WORD size);
};

// The direct-text channel of a port.
struct SERSTW_DIRECT_TEXT_CTL {
    char text[SERSTW_DIRECT_TEXT + 1];
    WORD put, get;
    BOOL start, stop;
    SDVIDX device; // SERSTW_NO_DEVICE: the channel is free
};

struct SERSTW_PORT {
    MAILBOX tx_rdy;  // the transmitter has sent the last byte of a frame
    MAILBOX rdy;     // wakes the task
    MAILBOX startup; // the task's start-up wait
    SERSTW_DIRECT_TEXT_CTL direct;
    std::atomic<TASKHDL> task_no;
    QUEUE_START evaluation_list, changed_koq, new_koq, device_list;
    // Removal slots of this port, oldest first.
    WORD removed[SERSTW_REMOVE_SLOTS];
    WORD removed_get, removed_count;
    COMLEDH comled_handle; // 0xFFFF none
    BOOL registered;       // in the status-device port registry
    BOOL installed;        // the serial port is open
    BOOL install_warned;   // the failed install was reported (once until it opens)
    int32_t install_stamp; // the last install attempt
    char port_format[20];
    int16_t holdoff_time, startup_time;
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_evaluate;
    // The transmit buffer belongs to the callback thread while tx_bytecount is above 0; the task
    // takes it back only under tx_lock with the transmitter-ready callback switched off.
    std::mutex tx_lock;
    BYTE txbuf[SERSTW_TXBUF_SIZE];
    std::atomic<int> tx_put, tx_get, tx_bytecount; // tx_put 0: no frame in flight
    DWORD tx_breaks; // the line's break count when the frame in flight began (under tx_lock)
    std::atomic<DWORD> tx_sent; // bytes the callback has sent, ever: a line taking output
    // The line's transmit time-out is reported (by the task), until a frame leaves whole again
    // (seen by the callback).
    std::atomic<BOOL> tx_stalled;
    // A frame was dropped by a break in the line (set by the callback): the task sends every
    // display its latest text again.
    std::atomic<BOOL> tx_cut;
    BOOL evaluation_request;
    WORD sdv_queue_user[4];
};

// One family's port records and removal pool.
struct SERSTW_STATE {
    const SERSTW_DRIVER *driver;
    SERSTW_PORT port[SERSTW_PORTS];
    CRITICAL_SECTION cs_removed_koq;
    BYTE remove_slot[SERSTW_REMOVE_SLOTS][SERSTW_REMOVE_SIZE];
    BYTE remove_length[SERSTW_REMOVE_SLOTS];
    WORD remove_free[SERSTW_REMOVE_SLOTS];
    WORD remove_top;
};

// Row slots and entries, each family passing its own state.
BOOL serstw_init(SERSTW_STATE *s, const SERSTW_DRIVER *driver);
BOOL serstw_setup(SERSTW_STATE *s, LPORT logical_port, DEVIDX statdev_index);
BOOL serstw_remove(SERSTW_STATE *s, LPORT logical_port, DEVIDX statdev_index);
void serstw_change_fnc(SERSTW_STATE *s, LPORT logical_port);
void serstw_change_post(SERSTW_STATE *s, SDVIDX statdev_index);
void serstw_new_post(SERSTW_STATE *s, SDVIDX statdev_index);
// Queues the device once on its port's evaluation list and wakes the task; requests of another
// unit kind or model, or for a port without task, are ignored. TRUE.
BOOL serstw_evaluation_request(SERSTW_STATE *s, UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                               SDVIDX statdev_index);
void serstw_direct_text_setup(SERSTW_STATE *s, SDVIDX statdev_index, LPORT logical_port,
                              const char *text);
// The serial callback of a port.
void serstw_intpt(SERSTW_STATE *s, LPORT logical_port, WORD type);

// The port's task body; user_ptr carries the state and the logical port.
DWORD serstw_task(SERSTW_STATE *s, LPORT logical_port);

// Reads a token "NAME(digits)" at text: TRUE with its number (saturating at 2^31-1) and the
// characters it takes when the name matches exactly (case sensitive) and 1 to 29 digits are
// closed by ")".
BOOL serstw_token(const char *text, const char *name, int32_t *number, WORD *length);
// A text byte as it may go on the line: 0x20-0x7E unchanged, anything else "?".
inline BYTE serstw_text_byte(char c) {
    BYTE b = static_cast<BYTE>(c);
    return b >= 0x20 && b <= 0x7E ? b : '?';
}

// The thin entries of one display family on the engine: the slots of its device-model row,
// the status-device framework's entries of its type, its port task and its serial callback,
// each calling the engine with the family's state and table. A family names its entries type
// by its prefix (koqtdca.h: koqtdca, so that its row's setup slot is koqtdca::setup).
template <SERSTW_STATE &state, const SERSTW_DRIVER &driver> struct serstw_entries {
    static BOOL init() { return serstw_init(&state, &driver); }
    static BOOL setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                      DEVIDX statdev_index, BOOL) {
        return serstw_setup(&state, logical_port, statdev_index);
    }
    static BOOL remove(LPORT logical_port, DEVIDX statdev_index, BOOL) {
        return serstw_remove(&state, logical_port, statdev_index);
    }
    // The register and lock slots have nothing to do.
    static void register_port(PPORT, WORD, BOOL, COMM_INIT_FNC) {}
    static void prelock(BOOL) {}
    static void change_fnc(LPORT logical_port, UNIT_TYPE, MEMIDX) {
        serstw_change_fnc(&state, logical_port);
    }
    static void change_post(SDVIDX statdev_index) { serstw_change_post(&state, statdev_index); }
    static void new_post(SDVIDX statdev_index) { serstw_new_post(&state, statdev_index); }
    static BOOL evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                                   SDVIDX statdev_index) {
        return serstw_evaluation_request(&state, unit_type, type, pport, statdev_index);
    }
    static void direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char *text) {
        serstw_direct_text_setup(&state, statdev_index, logical_port, text);
    }
    static DWORD task(USER_PTR logical_port) {
        return serstw_task(&state, static_cast<LPORT>(logical_port));
    }
    static void intpt(WORD logical_port, WORD type, void *) {
        serstw_intpt(&state, logical_port, type);
    }
    // Registers the family's row (driver.model) and its type's entries (driver.type).
    static void bind() {
        COMM_HANDLERS row = {};
        row.init = init;
        row.setup = setup;
        row.remove = remove;
        row.register_port = register_port;
        row.lock = prelock;
        row.change = change_fnc;
        comm_model_driver_register(driver.model, row);
        STATDEV_TYPE_ENTRIES entries = {};
        entries.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                                        SDVIDX statdev_index, const char *, int) -> BOOL {
            return evaluation_request(unit_type, type, pport, statdev_index);
        };
        entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
            change_post(statdev_index);
        };
        entries.direct_text = direct_text_setup;
        statdev_type_entries_register(driver.type, &entries);
    }
};

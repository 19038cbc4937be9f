// The Snell & Wilcox Kahuna switcher reader (rows 39 and 94): the Kalypso-style tally tables of
// a Kahuna on a serial port or over TCP through a virtual COM port, with the learning window in
// which the reader finds the status tables the switcher sends, the line and table time-outs
// that send it back to learning, and the decoding of each set into the router that models the
// switcher (buses as outputs, sources and re-entries as inputs, key-store lookups).
#pragma once

#include "readers/gv/kalypso/kalypso.h"

constexpr WORD KAHUNA_MAX_PORT = 4; // port records (serial and IP together)
constexpr WORD KAHUNA_LPORTS = 21;  // logical ports 0-20
constexpr WORD KAHUNA_NO_RECORD = KAHUNA_MAX_PORT;
constexpr WORD NUM_KAHUNA_TABLE = 15;
constexpr WORD NUM_KAHUNA_STATUS_TABLE = 11; // ME0-ME3, EX0, EX1, SS0, OP0-OP3
constexpr WORD KAHUNA_NUM_BUS = 182;
constexpr WORD KAHUNA_NUM_INPUT = 233;
constexpr WORD KAHUNA_RX_SIZE = 512;
constexpr WORD KAHUNA_SILENCE_MS = 1000;      // a receive's time-out
constexpr int32_t KAHUNA_STARTUP_MS = 15000;  // STARTUP_TIMEOUT: the learning window
constexpr int32_t KAHUNA_COMM_MS = 10000;     // COMM_TIMEOUT: silence before learning again
constexpr int32_t KAHUNA_RX_TABLE_MS = 60000; // RX_TABLE_TIMEOUT: a learned table is lost
constexpr int32_t KAHUNA_LINK_MS = 4000;
constexpr WORD KAHUNA_SS_TABLE = 6;

// The Kahuna receiver adds two states to the Kalypso ones: a table that is received and skipped.
enum KAHUNA_RX_STATE : BYTE {
    KHS_IDLE = KTS_IDLE,
    KHS_CC2 = KTS_CC2,
    KHS_UPD2 = KTS_UPD2,
    KHS_GET_TABLE = KTS_GET_TABLE,
    KHS_CC2_IGNORE = 4,
    KHS_TABLE_IGNORE = 5
};

struct KAHUNA_BUS {
    MEMIDX output_index; // the router output; NULL_MEMIDX: none
    WORD inp_limit;
};

struct KAHUNA_INP {
    MEMIDX input_index; // the router input; NULL_MEMIDX: not created yet
    BOOL startup;       // the next name is applied even if unchanged
    char short_name[6];
    char long_name[12]; // 11 characters
};

struct KAHUNA_PORT {
    BOOL run; // the task runs on while set
    WORD task_no;
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    BOOL timer_startup;      // learning pending: the next "DC" opens a window
    int32_t startup_timeout; // ms left in the window; 0: over
    int32_t comm_timeout;    // ms of silence left before learning again
    WORD expected_table;     // bit n: status table n was learned
    WORD no_status_table;    // tables learned
    WORD table_count_sts;
    WORD table_count_name;
    BOOL table_startup;
    GVSW_TABLE table_ctrl[NUM_KAHUNA_TABLE];
    int32_t rx_timeout[NUM_KAHUNA_TABLE]; // ms until a learned table counts as lost
    // Router inputs whose name changed, appended by the router model's tasks and drained by the
    // port task: guarded by cs_input_list alone. A full list asks for every input instead.
    CRITICAL_SECTION cs_input_list;
    MEMIDX input_list[KALYPSO_PENDING_MAX];
    WORD input_count;
    BOOL input_overflow;
    const char *const *bus_names;
    const char *const *input_names;
    WORD router_type;
    char router_name[21];
    KAHUNA_BUS bus[KAHUNA_NUM_BUS];
    KAHUNA_INP input[KAHUNA_NUM_INPUT];
    // The receiver's state, kept from one chunk to the next.
    BYTE rx_state;
    BYTE rx_previous;
    WORD rx_table;
    WORD rx_kind;
    WORD rx_instance;
    WORD rx_put;
    DWORD rx_stamp; // tick of the last look at the time-outs
};

extern KAHUNA_PORT kahuna_port[KAHUNA_MAX_PORT];

// ---- Catalogues, the router model and the decoders (kahuna_tables.cpp) ----
const char *const *kahuna_bus_name_table();
const char *const *kahuna_inp_name_table();
// Every bus and input entry of the record back to "none", names empty, startup set.
void kahuna_port_entries_clear(KAHUNA_PORT *p);
// Builds the switcher's outputs, re-entry inputs and signals; p null: a peer unit's switcher.
void kahuna_router_setup(WORD row, MEMIDX router, KAHUNA_PORT *p);
// The router input of an input number, made on first use; NULL_MEMIDX when it cannot be.
MEMIDX kahuna_inp_index(KAHUNA_PORT *p, WORD input_number);
// Decoders: TRUE when anything was written; *error asks for invalidation.
BOOL kahuna_tblproc_me(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kahuna_tblproc_ex(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kahuna_tblproc_ss(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kahuna_tblproc_op(KAHUNA_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
void kahuna_tblproc_sn(KAHUNA_PORT *p, const BYTE *image, BOOL *error);
// Applies again the labels of the inputs queued by the input-name callback.
void kahuna_inp_name_check(KAHUNA_PORT *p);
// The decoding pass over the learned status tables; TRUE when anything changed.
BOOL kahuna_router_update(KAHUNA_PORT *p, BOOL startup);
BYTE *kahuna_table_image(WORD record, WORD table, WORD slot);
WORD kahuna_table_size(WORD table);

// ---- The protocol and the reader (kahuna.cpp) ----
KAHUNA_PORT *kahuna_port_of(LPORT logical_port);
WORD kahuna_record_of(const KAHUNA_PORT *p);
void kahuna_table_ctrl_clear(KAHUNA_PORT *p);
// One received byte through the state machine; TRUE when it ended a frame.
BOOL kahuna_rx_byte(KAHUNA_PORT *p, BYTE b);
// A receive's chunk under the port lock: the time-outs aged, the pending names, then every
// byte. TRUE when the last byte ended a frame.
BOOL kahuna_rx_chunk(KAHUNA_PORT *p, const BYTE *bytes, WORD length);
// A receive that waited its time-out without a byte: the time-outs aged, the tables
// invalidated; long silence asks for learning again.
void kahuna_rx_silence(KAHUNA_PORT *p);
void _kahuna_invalidate_tables(KAHUNA_PORT *p, int line);
// The time-outs aged by elapsed ms.
void update_startup_timeouot(KAHUNA_PORT *p, int32_t elapsed);
void update_rx_table_timeouot(KAHUNA_PORT *p, int32_t elapsed);

BOOL kahuna_init();
BOOL kahunae_init();
BOOL kahuna_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                  const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL kahunae_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL kahuna_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kahunae_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kahuna_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL kahunae_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL kahuna_remote_setup(MEMIDX router);
BOOL kahunae_remote_setup(MEMIDX router);
// Rows 39 and 94 into the device-model table.
BOOL kahuna_register();

// The Grass Valley Kayenne switcher reader (row 56): the tally tables a Kayenne broadcasts on a
// serial line, framed by a sync pair, collected with the table-set handling of the Kalypso
// reader and decoded into the router that models the switcher (its buses, layers, DPM
// channels, still stores, outputs, on-air bus and suite assignments).
#pragma once

#include "readers/gv/kalypso/kalypso.h"

constexpr WORD KAYENNE_MAX_PORT = 4; // port records
constexpr WORD KAYENNE_LPORTS = 13;  // serial logical ports 0-12
constexpr WORD KAYENNE_NO_RECORD = KAYENNE_MAX_PORT;
constexpr WORD NUM_KAYENNE_TABLE = 15;
constexpr WORD NUM_KAYENNE_STATUS_TABLE = 13;
constexpr WORD KAYENNE_NUM_BUS = 300;   // NUM_BUS_TYPE
constexpr WORD KAYENNE_NUM_INPUT = 312; // NUM_INPUT_TYPE
constexpr WORD KAYENNE_MAX_INPUT = 146; // the highest source a table may carry
constexpr WORD KAYENNE_RX_SIZE = 512;
constexpr int32_t KAYENNE_CALC_DELAY_MS = 500;

enum KAYENNE_RX_STATE : BYTE { KYS_HUNTING = 0, KYS_RECEIVING = 1 };

struct KAYENNE_PORT {
    BOOL run; // the task runs on while set
    WORD task_no;
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    WORD table_count_sts;
    WORD table_count_name;
    BOOL table_startup;
    GVSW_TABLE table_ctrl[NUM_KAYENNE_TABLE];
    // Router inputs whose name changed: appended by the router model's tasks, drained by the
    // port task, guarded by cs_input_list alone; a full list asks for every input instead.
    CRITICAL_SECTION cs_input_list;
    MEMIDX input_list[KALYPSO_PENDING_MAX];
    WORD input_count;
    BOOL input_overflow;
    const char *const *bus_names;
    const char *const *input_names;
    DWORD calc_gtick;
    int32_t calc_timer; // ms to the delayed tally calculation; 0 = off
    char router_name[21];
    MEMIDX bus[KAYENNE_NUM_BUS]; // the router output of each bus
    KALYPSO_INPUT input[KAYENNE_NUM_INPUT];
    // The receiver's state, kept from one receive to the next.
    BYTE rx_state;
    BYTE sync_previous, sync_current;
    WORD sync_count;
    WORD rx_table;
    WORD rx_type;
    WORD rx_instance;
    WORD rx_put;
};

extern KAYENNE_PORT kayenne_port[KAYENNE_MAX_PORT];

// ---- Catalogues, model and decoders (kayenne_tables.cpp) ----
const char *const *kayenne_bus_name_table();
const char *const *kayenne_input_name_table();
void kayenne_port_entries_clear(KAYENNE_PORT *p);
// Builds the outputs, re-entry inputs and signals; p null: a peer unit's switcher.
void kayenne_router_setup(MEMIDX router, KAYENNE_PORT *p);
MEMIDX kayenne_input_index(KAYENNE_PORT *p, WORD input_number);
BOOL kayenne_router_update(KAYENNE_PORT *p, BOOL startup);
BOOL kayenne_tblproc_me(KAYENNE_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kayenne_tblproc_ex(KAYENNE_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kayenne_tblproc_ss(KAYENNE_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kayenne_tblproc_op(KAYENNE_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BYTE *kayenne_table_image(WORD record, WORD table, WORD slot);
WORD kayenne_table_size(WORD table);

// ---- The reader (kayenne.cpp) ----
KAYENNE_PORT *kayenne_port_of(LPORT logical_port);
WORD kayenne_record_of(const KAYENNE_PORT *p);
void kayenne_table_ctrl_clear(KAYENNE_PORT *p);
// One received byte through the state machine; TRUE when it ended a table.
BOOL kayenne_rx_byte(KAYENNE_PORT *p, BYTE b);
// A receive's chunk under the port lock, on the active unit only; TRUE when the last byte
// ended a table.
BOOL kayenne_rx_chunk(KAYENNE_PORT *p, const BYTE *bytes, WORD length);
// A receive that brought nothing: COMERR_TIMEOUT alone (or a silence inside a frame)
// invalidates; a silent line keeps the state.
void kayenne_rx_silence(KAYENNE_PORT *p, COMERR result, BOOL pending);
// Counts the delayed tally calculation down by elapsed ms; TRUE when it was posted.
BOOL kayenne_calc_tick(KAYENNE_PORT *p, int32_t elapsed);
void _kayenne_invalidate_tables(KAYENNE_PORT *p, int line);
void kayenne_tblproc_sn(KAYENNE_PORT *p, WORD instance, const BYTE *image, BOOL *error);
void kayenne_input_name_check(KAYENNE_PORT *p);

BOOL kayenne_init();
BOOL kayenne_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL kayenne_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kayenne_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL kayenne_remote_setup(MEMIDX router);
BOOL kayenne_register();

// The Grass Valley Kalypso switcher reader (rows 23 and 93): the tally-table stream of a
// Kalypso, Zodiak or Ross-labelled switcher on a serial port or over TCP through a virtual COM
// port, assembled into table images with change detection and decoded set by set into the
// router that models the switcher (buses as outputs, sources and re-entries as inputs).
#pragma once

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "core/comled.h"
#include "port/win32.h"
#include "readers/gv/gvtable.h"
#include "router/router.h"

constexpr WORD KALYPSO_MAX_PORT = 8; // port records (serial and IP together)
constexpr WORD KALYPSO_LPORTS = 21;  // logical ports 0-20
constexpr WORD KALYPSO_NO_RECORD = KALYPSO_MAX_PORT;
constexpr WORD NUM_KALYPSO_TABLE = 15;
constexpr WORD NUM_KALYPSO_STATUS_TABLE = 13;
constexpr WORD NUM_KALYPSO_NAME_TABLE = 2;
constexpr WORD KALYPSO_NUM_BUS = 182;   // NUM_BUS_TYPE
constexpr WORD KALYPSO_NUM_INPUT = 305; // NUM_INPUT_TYPE
constexpr WORD KALYPSO_RX_SIZE = 1024;  // one receive
constexpr int32_t KALYPSO_LINK_MS = 4000;
constexpr WORD KALYPSO_SILENCE_MS = 3000; // a receive's time-out
constexpr WORD KALYPSO_PENDING_MAX = 64;  // router inputs whose label waits to be applied again
constexpr const char *KALYPSO_LINE = "115200/8/n/1";

// Table numbers.
constexpr WORD KLPTBL_ME0 = 0, KLPTBL_EX0 = 4, KLPTBL_SS0 = 6, KLPTBL_OP0 = 7, KLPTBL_SN0 = 13;
// Table kinds (bits 6-4 of a command byte).
enum KALYPSO_KIND : WORD {
    KTBL_ME = 0,
    KTBL_EX = 1,
    KTBL_SS = 2,
    KTBL_OP = 3,
    KTBL_SN = 4,
    KTBL_CTRL = 5
};
enum KALYPSO_RX_STATE : BYTE {
    KTS_IDLE = 0,
    KTS_CC2 = 1,
    KTS_UPD2 = 2,
    KTS_GET_TABLE = 3,
    KTS_GET_RELAYS = 4
};
enum KST : WORD { KST_IDLE = 0, KST_GVK = 1, KST_GVZ = 2, KST_ROSS = 3 };

struct BUS_CTRL {
    MEMIDX output_index; // NULL_MEMIDX: none
    WORD input_limit;
};

struct KALYPSO_INPUT {
    MEMIDX input_index; // NULL_MEMIDX: not created yet
    BOOL key_signal;
    BOOL startup; // the next name is applied even if unchanged
    char short_name[7];
    char long_name[13];
};

struct KALYPSO_PORT {
    WORD task_no; // NULL_TASK: none
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    WORD table_count_sts;
    WORD table_count_name;
    BOOL table_startup;
    GVSW_TABLE table_ctrl[NUM_KALYPSO_TABLE];
    // Router inputs whose name changed, appended by the router model's tasks and drained by the
    // port task: guarded by cs_input_list alone. A full list asks for every input instead.
    CRITICAL_SECTION cs_input_list;
    MEMIDX input_list[KALYPSO_PENDING_MAX];
    WORD input_count;
    BOOL input_overflow;
    const char *const *bus_names;
    const char *const *input_names;
    WORD router_type;
    KST subtype;
    char router_name[21];
    BUS_CTRL bus[KALYPSO_NUM_BUS];
    KALYPSO_INPUT input[KALYPSO_NUM_INPUT];
    // The receiver's state, kept from one chunk to the next.
    BYTE rx_state;
    BYTE rx_previous;
    WORD rx_table;
    WORD rx_kind;
    WORD rx_instance;
    WORD rx_put; // write position in the receiving slot
    WORD relay_count;
    BOOL run; // the task runs on while set
};

extern KALYPSO_PORT kalypso_port[KALYPSO_MAX_PORT];
extern BYTE kalypso_event[128];

// ---- Catalogues and the router model (kalypso_tables.cpp) ----
// Every bus and input entry of the record back to "none", names empty, startup set.
void kalypso_port_entries_clear(KALYPSO_PORT *p);
// The name tables of a row and sub-type.
const char *const *kalypso_bus_name_table(WORD row, KST subtype);
const char *const *kalypso_input_name_table(WORD row, KST subtype);
// Builds the switcher's outputs, re-entry inputs and signals; p null: a peer unit's switcher.
void kalypso_router_setup(WORD row, MEMIDX router, KALYPSO_PORT *p);
// The router input of an input number, made on first use; NULL_MEMIDX when it cannot be.
MEMIDX kalypso_input_index(KALYPSO_PORT *p, WORD input_number);
// Decoders: TRUE when anything was written; *error asks for invalidation.
BOOL kalypso_tblproc_me(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kalypso_tblproc_ex(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kalypso_tblproc_ss(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
BOOL kalypso_tblproc_op(KALYPSO_PORT *p, WORD instance, WORD table, BOOL startup, BOOL *error);
void kalypso_tblproc_sn(KALYPSO_PORT *p, WORD instance, const BYTE *image, BOOL *error);
// Applies again the labels of the inputs queued by the input-name callback.
void kalypso_input_name_check(KALYPSO_PORT *p);
// The byte image of a table's slot in a record.
BYTE *kalypso_table_image(WORD record, WORD table, WORD slot);
WORD kalypso_table_size(WORD table);
const char *kalypso_table_name(WORD table);
WORD kalypso_table_instance(WORD table);

// ---- The protocol and the reader (kalypso.cpp) ----
KALYPSO_PORT *kalypso_port_of(LPORT logical_port);
WORD kalypso_record_of(const KALYPSO_PORT *p);
// One received byte through the state machine; TRUE when it ended a frame or block.
BOOL kalypso_rx_byte(KALYPSO_PORT *p, BYTE b);
// A receive's chunk: names, then every byte (on the active unit only); the port lock is taken.
// TRUE when the last byte ended a frame.
BOOL kalypso_rx_chunk(KALYPSO_PORT *p, const BYTE *bytes, WORD length);
// What a receive that brought nothing does: result COMERR_TIMEOUT alone, or a silence while a
// frame was cut short (pending), invalidates; a silent line keeps the state.
void kalypso_rx_silence(KALYPSO_PORT *p, COMERR result, BOOL pending);
void _invalidate_tables(KALYPSO_PORT *p, int line);
BOOL kalypso_router_update(KALYPSO_PORT *p, BOOL startup);
void kalypso_table_ctrl_clear(KALYPSO_PORT *p);
KST kalypso_device_attribute_check(KALYPSO_PORT *p);
// Every byte of the newest copy of the first record's status tables: kind, instance, position.
void kalypso_table_dump(void (*callback)(WORD kind, WORD instance, WORD position, BYTE value));

BOOL kalypso_init();
BOOL kalypsoe_init();
BOOL kalypso_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL kalypsoe_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1,
                    WORD ip_port2, const char *format, WORD model, DEVIDX device_index,
                    BOOL first_device);
BOOL kalypso_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kalypsoe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL kalypso_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL kalypsoe_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event);
BOOL kalypso_remote_setup(MEMIDX router);
BOOL kalypsoe_remote_setup(MEMIDX router);
// Rows 23 and 93 into the device-model table.
BOOL kalypso_register();

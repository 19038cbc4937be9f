// The BCS Z-command router reader on a serial port: the BTS BCS-3000/Jupiter (row 6) and the
// Philips Mars (row 21), one source with a constant table per row. ASCII commands sent a byte at
// a time under the router's XON/XOFF, buses announced and polled one request at a time, status
// replies into router output control, takes sent as "ZS" commands.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_BCS3000_PORT = 13;  // serial logical ports 0-12
constexpr WORD MAX_BCS3000_BUS = 4096; // bus table entries (000-999 reachable by name)
constexpr WORD BCS_BUS_NAMES = 1000;   // buses a three-digit name reaches
constexpr BYTE BCS_WHOLE_BUS = 0x80;   // a held output names the bus as a whole
constexpr WORD BCS_RX_BUF_LEN = 300;
constexpr WORD BCS_TX_BUF_LEN = 30;
constexpr WORD BCS_MSG_BUF_LEN = 30;
constexpr int16_t BCS_LIST_END = -1;   // end of a list, empty list, no bus
constexpr int16_t BCS_NOT_LISTED = -2; // links of a bus on no list
constexpr WORD BCS_NULL_INP = 0xFFFF;
constexpr WORD BCS_NO_LEVEL = 0xFFFF;
constexpr WORD BCS_NULL_USER = 8; // router list user not registered

// Times in GetTickCount ticks (two per millisecond).
constexpr DWORD ZA_RESPONSE_TIME = 1000;
constexpr DWORD ZX_RESPONSE_TIME = 2000;
constexpr DWORD ZR_RESPONSE_TIME = 3000;
constexpr DWORD BCS_XOFF_TIMEOUT = 1000;
constexpr DWORD BCS_POLL_PAUSE = 1000;
constexpr int32_t BCS_LINK_MS = 4000;

enum BCS_RX_STATE : int { BCS_WAIT_CR = 0, BCS_WAIT_Z = 1, BCS_RCV_MSG = 2 };
enum BCS_TX_STATE : int {
    BCS_TX_RESET = 0,
    BCS_TX_WAIT_ZA = 1,
    BCS_TX_WAIT_ZX = 2,
    BCS_TX_SEND_ZW = 3,
    BCS_TX_WAIT_ZYZN = 4,
    BCS_TX_WAIT_ZR = 5,
    BCS_TX_WAIT_TEST_ZA = 6,
    BCS_TX_WAIT_TEST_ZA2 = 7,
    BCS_TX_DELAY = 8
};

struct BCS_BUS_CTRL {
    BYTE level_def; // bit L-1: an output NNN[L] exists
    BOOL specified_level, any_level, in_new_list, in_def_list;
    int16_t prev, next;         // new-bus or defined-bus list
    int16_t swt_prev, swt_next; // switched-bus list
    WORD input_no, input_level; // the take waiting for this bus (switched-bus lock)
    BYTE level_mask;            // levels seen in status replies
    WORD offline;               // consecutive status time-outs, 0-3
};

struct BCS_RX_CTRL {
    WORD get, put; // atomic: get written by the task, put by the byte handler
    WORD cmi;      // the byte handler's write position
    int bcs_rx_state;
    BYTE buf[BCS_RX_BUF_LEN];
};

struct BCS_TX_CTRL {
    WORD bcount1, bcount2, get; // atomic: the task starts a message, the byte handler sends it
    BYTE buf[BCS_TX_BUF_LEN];
    BOOL xoff_rcvd, paused; // atomic
    DWORD xoff_time;        // atomic
};

// The task's protocol state.
struct BCS_TASK_STATE {
    int bcs_tx_state;
    DWORD tx_time, bcs_tx_wait, BCS_TX_WAIT_end;
    WORD bcs_tx_retry;
    BOOL ZA_rcvd, ZX_rcvd, ZY_rcvd, ZN_rcvd, ZR_rcvd;
    char specified_bus[6];
    BOOL specified_bus_rcvd;
    int16_t next_def_bus;
    BOOL xoff_timeout;
};

// One port record. The bus table, the receive ring and the transmit control live here for the
// life of the process: the task clears them when it starts and publishes them (tables_ready);
// every other user looks at that flag first, so a byte or a callback that comes after the task
// has withdrawn them touches nothing of a later task's.
struct BCS_SWR_CTRL {
    LPORT logical_port;
    BOOL task_running; // atomic
    BOOL run;          // atomic: cleared by removal, the task ends at the end of its pass
    MEMIDX device_index;
    HANDLE hSignal;
    TASKHDL msg_proc_task_id; // atomic
    BOOL tables_ready;        // atomic
    CRITICAL_SECTION new_bus_access, def_bus_access, swt_bus_access, cs_atomic;
    int16_t new_bus_first, new_bus_last, def_bus_first, def_bus_last, swt_bus_first, swt_bus_last;
    COMLEDH comled_handle;
    WORD ctrl_oplist_handle;
    BYTE report_mask;
    int16_t take_bus, take_input;
    WORD take_level;
    int16_t specified_bus_no;
    BOOL xon_note, xoff_note; // cs_atomic
    // Outputs the router offered after set-up but before the task published its tables, in
    // the order they came: made buses when the task starts (held_access).
    CRITICAL_SECTION held_access;
    WORD held_bus[BCS_BUS_NAMES];
    BYTE held_levels[BCS_BUS_NAMES]; // bit L-1 level L, BCS_WHOLE_BUS the bus as a whole
    WORD held_count;
    BCS_TASK_STATE task;
    BCS_RX_CTRL rx;
    BCS_TX_CTRL tx;
    BCS_BUS_CTRL bus[MAX_BCS3000_BUS];
};

// What differs between the two rows.
struct BCS_MODEL {
    WORD model;          // device model: port lock, link LED, logical-port look-up
    const char *name;    // for reports
    BOOL send_zz;        // the start sequence asks for a re-announcement with "ZZ"
    BCS_SWR_CTRL *ports; // MAX_BCS3000_PORT records
};

extern BCS_SWR_CTRL bcs3000a_swr_ctrl[MAX_BCS3000_PORT];
extern BCS_SWR_CTRL bcsmars_swr_ctrl[MAX_BCS3000_PORT];
extern const BCS_MODEL bcs3000a_model, bcsmars_model;

// Fills both rows' slots.
BOOL bcs_register();

BOOL bcs3000a_init();
BOOL bcs3000a_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                    WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL bcs3000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL bcs3000a_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void bcs3000a_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void bcs3000a_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                         const MEMIDX *inputs, const char *file, int line);
void bcs3000a_dump_def_bus_list();

BOOL bcsmars_init();
BOOL bcsmars_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL bcsmars_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL bcsmars_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void bcsmars_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void bcsmars_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
void bcsmars_dump_def_bus_list();

// The serial byte handler of either row (the row's table chosen by the handler installed).
void bcs3000a_interrupt(WORD logical_port, WORD type, void *user_data);
void bcsmars_interrupt(WORD logical_port, WORD type, void *user_data);

// The task's tables as it starts: every bus on no list, no take, the ring and the transmitter
// idle (not published: tables_ready is left as it is).
void bcs_tables_clear(BCS_SWR_CTRL *p);
// One received byte (not a space) into the port's ring: the byte handler's receive side.
void bcs3000ServiceReceiver(BCS_SWR_CTRL *p, BYTE b, WORD error);
// A status reply: msg is the text after "ZR", length its bytes up to and including the CR.
// FALSE when it is not one (cut short, no CR, a non-digit bus or level).
BOOL bcs_process_ZR(const BCS_MODEL &m, BCS_SWR_CTRL *p, const char *msg, WORD length);
// Every defined bus back to the end of the new-bus list, in order.
void bcs_process_ZX(BCS_SWR_CTRL *p);
// Takes the messages waiting in the ring and dispatches them.
void bcs_rx_messages(const BCS_MODEL &m, BCS_SWR_CTRL *p);

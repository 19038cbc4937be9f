// The Snell & Wilcox HD1000 production switcher reader on a serial port (row 35 "SNLWILC"): the
// switcher's state tables (0xF0 ... 0xFF plus a checksum) become the sources of its 30 buses,
// the buses of its 8 mixer outputs and its fade to black, on one router whose re-entered buses
// are tied to inputs by internal signals. It never transmits.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "router/router.h"

constexpr WORD MAX_SNELLWILCOX = 2;
constexpr WORD SNELLWILCOX_LPORTS = 13;
constexpr WORD RXBUFSIZE_SNELLWILCOX = 53; // 0xF0 through 0xFF
constexpr WORD MAX_SNELLWILCOX_EVENT = 64;
constexpr WORD SNELLWILCOX_NUM_OUTPUT = 38;
constexpr WORD SNELLWILCOX_NUM_SOURCE = 161;
constexpr WORD SNELLWILCOX_NUM_REENTRY = 28;
constexpr const char *SNELLWILCOX_LINE = "38400/8/o/1";

enum SNELLWILCOX_RX_STATE : DWORD {
    SWRX_IDLE = 0,
    SWRX_TABLE = 1,
    SWRX_CHECKSUM = 2,
    SWRX_DONE = 3
};

// Counters of snellwilcox_event (diagnostics; they wrap at 256).
enum SNELLWILCOX_EVENT : WORD {
    SWE_RXBYTE = 0,
    SWE_START,
    SWE_END,
    SWE_CHECKSUM_BAD,
    SWE_OVERRUN,
    SWE_ERROR_BITS,
    SWE_PEND_TIMEOUT,
    SWE_TABLE_CHANGED,
    SWE_RX_RESET,
};

struct SNELLWILCOX_SLOT {
    // Receiver: the byte handler owns these while the state is 0 to 2; in state 3 the task
    // takes the buffer and returns the state to idle. rx_state is accessed atomically.
    SNELLWILCOX_RX_STATE rx_state;
    WORD rx_count;
    WORD rx_sum;
    BOOL rx_reset; // the task asks the byte handler to start afresh; atomic
    BYTE rx_buffer[RXBUFSIZE_SNELLWILCOX];
    BYTE chksum, len; // of the last complete frame
    // The task's tables.
    BYTE received[RXBUFSIZE_SNELLWILCOX];
    BYTE last[RXBUFSIZE_SNELLWILCOX];
    BYTE normalised[RXBUFSIZE_SNELLWILCOX];
    BOOL last_valid;
    int32_t rx_timer;

    MAILBOX mailbox;
    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    LPORT logical_port;
    MEMIDX router_index;
    DWORD watchdog_handle;
    COMLEDH comled_handle;
};

extern SNELLWILCOX_SLOT snellwilcox_slot[MAX_SNELLWILCOX];
extern BYTE snellwilcox_event[MAX_SNELLWILCOX_EVENT];
extern const char *const snellwilcox_names[SNELLWILCOX_NUM_OUTPUT];
extern const char *const snellwilcox_in_names[SNELLWILCOX_NUM_SOURCE];

BOOL snellwilcox_register();
BOOL snellwilcox_init();
BOOL snellwilcox_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                       WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                       DEVIDX device_index, BOOL first_device);
BOOL snellwilcox_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// Creates the router's outputs, inputs and re-entry signals; FALSE at the first refusal.
BOOL snellwilcox_router_setup(MEMIDX router_index);
// Deletes the router's 28 re-entry signals.
void snellwilcox_router_signal_delete(MEMIDX router_index);
void snellwilcox_interrupt(WORD logical_port, WORD type, void *user_data);

// The slot of a logical port; null when none is bound to it.
SNELLWILCOX_SLOT *snellwilcox_slot_of(LPORT logical_port);
// One received byte through the receiver; TRUE when the task should look (a frame ended).
BOOL snellwilcox_rx_byte(SNELLWILCOX_SLOT *s, BYTE b);
// One pass of the task after a wait: posted TRUE when the mailbox was posted.
void snellwilcox_task_pass(SNELLWILCOX_SLOT *s, BOOL posted);
// The received table into the router; FALSE (nothing updated) for a bad checksum or block.
BOOL snellwilcox_table_process(SNELLWILCOX_SLOT *s, MEMIDX router_index, BYTE chksum, BYTE len);

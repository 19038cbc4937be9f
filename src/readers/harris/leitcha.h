// The Leitch terminal protocol reader on a serial port, for Leitch routers (row 8 "LEITCH32") and
// Harris routers that answer the same commands (row 47 "HARRIS"): one port record and one port
// task per serial port, outputs polled one at a time ("@ X?" or "@ X^"), "S:" status lines
// entered through router output control, and the takes it asks for sent as "@ X:" commands.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_LEITCH_PORT = 8; // both rows together
constexpr WORD LEITCH_LPORTS = 13;  // serial logical ports 0-12
constexpr WORD NULL_LEITCH_ID = 0xFFFF;
constexpr WORD MAX_RX_BUFFER = 8;
constexpr WORD MAX_RX_BYTE = 512;
constexpr WORD MAX_TX_BUFFER = 8;
constexpr WORD MAX_TX_BYTE = 512;
constexpr int32_t LEITCHA_TASK_TIME = 250;
constexpr int32_t LEITCHA_TAKE_TIMEOUT = 500;
constexpr int32_t LEITCHA_LINK_MS = 4000;
constexpr int32_t LEITCHA_TXTIME_MIN = 250;
constexpr int32_t LEITCHA_TXTIME_MAX = 10000;
constexpr const char *LEITCHA_LINE = "9600/8/n/1";

enum LEITCH_RX_STATE : int32_t { LTC_RXS_IDLE = 0, LTC_RXS_ERROR = 1, LTC_RXS_RECEIVING = 2 };
enum LEITCH_PROTOCOL : int32_t { PRT_MODEL = 0, PRT_LEITCH = 1, PRT_HARRIS = 2 };

struct LEITCH_BUFFER {
    BYTE buffer[MAX_RX_BYTE];
    WORD bytecount; // CR included for a line
};

struct LEITCH_PORT {
    // Received lines: the serial callback writes _rx_put1, _rx_put2, _rx_old_put, _rx_upcount,
    // _rx_state and the slot it fills; the task writes _rx_get. The two hand-over points are
    // accessed atomically.
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_old_put, _rx_upcount;
    int32_t _rx_timeout; // response timer (ms); the callback re-arms and clears it; atomic
    LEITCH_RX_STATE _rx_state;
    // Queued commands, under cs_tx: the task queues, the callback sends byte by byte. The
    // callback also receives under it, so that a set-up never meets a callback still running.
    int32_t _tx_get, _tx_put, _tx_upcount, _tx_dncount;
    CRITICAL_SECTION cs_tx;
    MEMIDX device_index;
    LPORT logical_port;
    MAILBOX rx_rdy;
    LEITCH_BUFFER rx_buf[MAX_RX_BUFFER];
    LEITCH_BUFFER tx_buf[MAX_TX_BUFFER];
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    WORD oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    COMLEDH comled_handle;
    BOOL ready; // the mailbox exists
    int32_t tx_timeout, tx_timer_gtick, tx_timer;
    WORD tx_nul_freq, tx_req_freq, tx_cycle;
    BOOL tx_echo_off;
    LEITCH_PROTOCOL protocol;
    WORD model;
};

extern LEITCH_PORT leitch_port_ctrl[MAX_LEITCH_PORT];
extern BOOL leitcha_echo_nospace; // "TF\r" instead of "T F\r" on every port

// Device-model row slots of both rows.
BOOL leitcha_init();
BOOL harrisa_init();
BOOL leitcha_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL harrisa_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL leitcha_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL harrisa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL leitcha_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
BOOL harrisa_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void leitcha_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void harrisa_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
// Fills the slots of rows 8 and 47; before comm_hdlr_init.
BOOL leitcha_register();

void leitcha_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);
void leitcha_paramset_fnc(LPORT logical_port, const char *text);
void leitcha_take_event(WORD event, WORD logical_port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);

// The record serving a logical port; null when none.
LEITCH_PORT *leitcha_port_of(LPORT logical_port);
// Queues one command; FALSE when it was dropped (no record, no free slot).
BOOL leitcha_tx_write(LPORT logical_port, const char *text, WORD count);
// One received byte, as the serial callback handles it (cs_tx held); TRUE when it completed a
// line.
BOOL leitcha_rx_byte(LEITCH_PORT *p, BYTE ch);
// One status line through the parser (CR included); TRUE when it was a complete status, with
// the output, input (999 for none) and level (1-16).
BOOL leitcha_status_parse(const BYTE *line, WORD length, DWORD *output, DWORD *input, WORD *level);
// The request check as the task runs it: one poll or null command when the interval is up.
void leitcha_request_check(LEITCH_PORT *p);

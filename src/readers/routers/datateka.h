// The Datatek D-2800 router reader on a serial port (row 66 "DATATEKA"): one router per port,
// short ASCII commands sent one byte per echo, "T" destination requests during the start-up
// refresh and in rotation, "C" change requests, "Q" takes, and "\nR...\r\n" replies parsed by
// the state list the outstanding command chooses. Options come from the port's "DTK:" string.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_DATATEK_PORT = 4;
constexpr WORD DATATEK_LPORTS = 13;        // serial logical ports 0-12
constexpr WORD DATATEK_MAX_RX_BUFFER = 4;  // line ring
constexpr WORD DATATEK_MAX_RX_BYTE = 8192; // a line of 8191 bytes without LF is dropped
constexpr WORD DATATEK_MAX_TX_BYTE = 512;  // commands are at most 511 bytes
constexpr WORD DATATEK_MAX_LEVEL = 8;
constexpr WORD DATATEK_PARSE_STEPS = 100; // a line needing more is dropped
constexpr int32_t DATATEK_RXTIMEOUT = 5000;
constexpr int32_t DATATEK_STARTUP_WAIT = 10000;
constexpr WORD DATATEK_QUEUE_SIZE = 1024; // outputs waiting for their first request
constexpr const char *DATATEK_LINE = "9600/8/n/2";

enum DATATEK_RX_STATE : int32_t { DTK_RXS_IDLE = 0, DTK_RXS_DATA = 1 };
enum DATATEK_STARTUP : int32_t {
    DTK_STARTUP_IDLE = 0,
    DTK_STARTUP_IN_PROGRESS = 1,
    DTK_STARTUP_DONE = 2
};
// Which reply the next line is parsed as.
enum DATATEK_TX_STATE : int32_t {
    DTK_TXS_IDLE = 0,
    DTK_TXS_DEL = 1,
    DTK_TXS_QTRQ = 2,  // take
    DTK_TXS_CHRQ = 3,  // change request
    DTK_TXS_FDSRQ = 4, // destination request of a new or start-up output
    DTK_TXS_BDSRQ = 5  // background destination request
};

struct DATATEK_RXBUF {
    BYTE buffer[DATATEK_MAX_RX_BYTE];
    WORD bytecount;
};

struct DATATEK_TXBUF {
    BYTE buffer[DATATEK_MAX_TX_BYTE];
    WORD bytecount;
};

// What a reply line said: the fields found, -1 where none came.
struct DATATEK_REPLY {
    int32_t flag; // change reply: -1 empty flag field
    int32_t dest; // change reply's DEST field
    int32_t source[DATATEK_MAX_LEVEL];
};

struct DATATEK_PORT {
    // Receive ring: the byte callback writes _rx_put1/_rx_put2, the task _rx_get; the hand-over
    // indexes are accessed atomically (release after the bytes, acquire before them).
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_old_put, _rx_upcount;
    int32_t _rx_timeout;
    DATATEK_RX_STATE _rx_state;
    BOOL rx_restart;       // set-up: the callback starts its side of the ring afresh; atomic
    DWORD rx_dropped_long; // lines dropped for length, until the task reports them; atomic
    DWORD rx_dropped_full; // lines dropped with every buffer unread; atomic
    DATATEK_STARTUP startup_state;
    DATATEK_TX_STATE _tx_state; // written by the task only; atomic for those who look in
    int32_t _tx_cycle;
    // Transmission: tx_buf, _tx_upcount and _tx_dncount under cs_tx; _tx_dncount also read
    // atomically without it.
    int32_t _tx_upcount, _tx_dncount;
    DWORD _tx_echo_gtick; // when the byte now waiting for its echo went out; under cs_tx
    int32_t _tx_take_timeout;
    DWORD _tx_gtick;
    int32_t _tx_timer;
    int32_t _wait_timer;
    MEMIDX device_index;
    LPORT logical_port;
    MAILBOX rx_rdy;
    DATATEK_RXBUF rx_buf[DATATEK_MAX_RX_BUFFER];
    DATATEK_TXBUF tx_buf;
    int16_t requested_dest, requested_level;
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    WORD oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    COMLEDH comled_handle;
    BOOL reset; // atomic access
    RAW_CRITICAL_SECTION cs_tx;
    // Outputs waiting for their first destination request, and router events for the task.
    CRITICAL_SECTION cs_new_bus;
    MEMIDX new_bus_queue[DATATEK_QUEUE_SIZE];
    WORD new_bus_head, new_bus_count;
    MEMIDX init_fnc_queue[DATATEK_QUEUE_SIZE];
    WORD init_fnc_head, init_fnc_count;
};

extern DATATEK_PORT datatek_port[MAX_DATATEK_PORT];
// Settings shared by every Datatek port (ms or BOOL); atomic access.
extern int32_t datateka_tx_time, datateka_str_tx_time, datateka_nocomm_tx_time;
extern int32_t datateka_take_timeout, datateka_take_mode;
extern BOOL datateka_rsp_wait, datateka_fast_req;

BOOL datateka_register();
BOOL datateka_init();
BOOL datateka_setup(LPORT port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                    const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL datateka_remove(LPORT port, DEVIDX device_index, BOOL last_device);
BOOL datateka_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void datateka_take_event(WORD event, WORD port, MEMIDX router_index, MEMIDX output_index,
                         WORD num_input, const MEMIDX *input_list, const char *file, int line);
// The port's parameter text ("DTK:" pairs); null reads the port's current one.
void datateka_paramset_fnc(LPORT port, const char *options);
void datateka_interrupt(WORD port, WORD event, void *user_data);

// The record of a logical port; null when none is bound to it.
DATATEK_PORT *datateka_port_of(LPORT port);
// One received byte (echo check, then line assembly); TRUE when it completed a line.
BOOL datateka_rx_byte(DATATEK_PORT *p, BYTE b);
// One line through the state list of state; TRUE when the list ran to its end.
BOOL datateka_parse_line(const BYTE *line, WORD count, DATATEK_TX_STATE state,
                         int16_t requested_level, DATATEK_REPLY *reply);
// The task's line check for elapsed ms: the completed lines, then the no-line time-out.
void datateka_message_check(DATATEK_PORT *p, int32_t elapsed);
// Clears the record's protocol state (its locks stay).
void datateka_port_clear(DATATEK_PORT *p);

// The Quartz ASCII router reader on a serial port (row 25): one router per port, its source
// names learnt, its configured outputs interrogated in turn, every status report applied
// through router output control, and the takes output control asks for sent as ".S" lines.
#pragma once

#include <cstddef>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD QUARTZ_MAX_PORT = 4;  // port records
constexpr WORD QUARTZ_LPORTS = 13;   // serial logical ports 0-12
constexpr WORD QUARTZ_MAX_BYTE = 20; // longest message each way, '.' and CR included
// Receive slots. A router answers a poll or sends a salvo with many messages at once, and the
// task may be held up for a while on a loaded unit: eight slots overran and lost updates.
constexpr WORD QUARTZ_RX_SLOTS = 64;
constexpr WORD QUARTZ_NUM_LEVEL = 8;    // V and A-G
constexpr WORD QUARTZ_NUM_BUS = 2048;   // destinations 0-2047 are polled; also "none"
constexpr WORD QUARTZ_NUM_INPUT = 2048; // sources named
constexpr BYTE QUARTZ_NO_LEVEL = 8;
constexpr WORD QUARTZ_NULL_USER = 8; // router list user not registered
constexpr DWORD QUARTZ_TAKE_HOLD_MS = 1000;
constexpr int32_t QUARTZ_LINK_MS = 4000;
constexpr const char *QUARTZ_LINE = "38400/8/n/1";

enum QUARTZ_RX_STATE : DWORD { QRXS_IDLE = 0, QRXS_GETMSG = 3 };
enum QUARTZ_ONLINE : DWORD {
    QOLS_IDLE = 0,
    QOLS_WENT_OFFLINE = 1,
    QOLS_WENT_ONLINE = 2,
    QOLS_ONLINE = 3
};
enum QUARTZ_INPFMT : DWORD { QIPFMT_3D = 0, QIPFMT_1D = 1 };

struct QUARTZ_RXBUFFER {
    BYTE buffer[QUARTZ_MAX_BYTE];
    WORD bytecount;
};

struct QUARTZ_PORT {
    // Receive ring: written by the byte handler (put side), read by the task (_rx_get);
    // _rx_get and _rx_put2 are the hand-over points and are accessed atomically.
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old, _rx_upcount;
    QUARTZ_RX_STATE _rx_state;
    QUARTZ_RXBUFFER _rx_buf[QUARTZ_RX_SLOTS];
    DWORD _tx_cycle;   // parity alternates interrogates and source-name refreshes
    BOOL rx_restart;   // set at set-up: the byte handler starts its side afresh; atomic
    DWORD rx_overruns; // messages dropped with every slot unread, until the task reports them

    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    MAILBOX rx_rdy;
    BYTE level_request[2]; // level letter of the interrogate; QUARTZ_NO_LEVEL none
    BYTE level_report;
    WORD bus_request, bus_report; // QUARTZ_NUM_BUS none
    WORD input_request, input_report;
    // Options: set by the options text on whichever thread sets it, read by the task; atomic.
    WORD num_bus, num_input;
    DWORD inpname_format; // QUARTZ_INPFMT
    // Level masks (bit = level number); request and report change from router events and the
    // link callback as well as from the task, so they are accessed atomically.
    WORD ipnlevel_request, ipnlevel_report, ipnlevel_inprogress;
    WORD ctrl_oplist_handle, oplist_handle;
    BOOL take_event, error_return;
    int32_t request_timer;
    QUARTZ_ONLINE online_state;
    CRITICAL_SECTION cs_online_state;
};

extern QUARTZ_PORT quartz_port[QUARTZ_MAX_PORT];
extern DWORD quartz_poll_time;    // longest wait of a reader task for a message (ms)
extern DWORD quartz_request_time; // interval between requests (ms)

BOOL quartz_register();
BOOL quartz_init();
BOOL quartz_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                  WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL quartz_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL quartz_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void quartz_interrupt(WORD logical_port, WORD type, void *user_data);
void quartz_comled_callback(WORD logical_port, WORD event);
void quartz_paramset_fnc(LPORT logical_port, const char *text);
void quartz_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *file, int line);

// The take of output to input as the router's ".S" line, for the serial and the IP reader alike:
// the output's level letter (upper case), its number and the input's number, from their
// secondary names. FALSE (nothing written) when either has no such name.
BOOL quartz_take_text(MEMIDX router, MEMIDX output, MEMIDX input, char *text, size_t size);

// The record of a logical port; null when none is bound to it.
QUARTZ_PORT *quartz_port_of(LPORT logical_port);
// One received byte into the receive ring; TRUE when it completed a message.
BOOL quartz_rx_byte(QUARTZ_PORT *p, BYTE b);
// Handles the complete messages waiting in the ring.
void quartz_rx_message_process(QUARTZ_PORT *p);
// One request step after waited ms: takes, then at most one request. FALSE when none was due.
BOOL quartz_tx_request_check(QUARTZ_PORT *p, int32_t waited);
// Clears the record's protocol state (the ring positions and request counter stay).
void quartz_port_clear(QUARTZ_PORT *p);

// The Network Electronics VD6464 router reader (row 36 "VD6464"): one router per serial port,
// fixed 3-byte crosspoint messages both ways, the status of each level in use asked for with a
// 2-byte request at start and then once a minute, every crosspoint handed to router output
// control, and the takes it asks for sent in the crosspoint message's layout.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD NCP_MAX_PORT = 4;    // port records
constexpr WORD NCP_LPORTS = 13;     // serial logical ports 0-12
constexpr WORD MAX_NCP_LEVEL = 16;  // levels 1-16, audio and video sharing a number
constexpr WORD MAX_NCP_BUS = 128;   // destinations 1-128
constexpr WORD MAX_NCP_INPUT = 128; // sources 1-128
constexpr WORD NCP_RX_SLOTS = 256;  // receive ring of 3-byte messages
constexpr WORD NCP_MSG_BYTES = 3;
constexpr int32_t NCP_STARTUP_REQUEST_DELAY = 5000;
constexpr int32_t NCP_BACKGROUND_REQUEST_DELAY = 60000;
constexpr int32_t NCP_RX_TIMEOUT = 3000; // silence after a request before polling starts again
constexpr int32_t NCP_TAKE_TIMEOUT = 1000;
constexpr int32_t NCP_LINK_MS = 4000;
constexpr int32_t NCP_LINK_XPT_MS = 62000; // a crosspoint keeps the link up past a minute's poll
constexpr const char *NCP_LINE = "19200/8/n/1";

enum NCP_RX_STATE : DWORD { NCP_RXS_IDLE = 0, NCP_RXS_GETMSG = 1 };

// Event counters (diagnosis, and what the tests read).
enum NCP_EVENT : BYTE {
    NCP_EV_XPT = 1,     // crosspoint messages taken, applied or not
    NCP_EV_OTHER,       // messages of another type, dropped
    NCP_EV_RX_FULL,     // message starts dropped on a full receive ring
    NCP_EV_LINE_ERROR,  // bytes the line flagged
    NCP_EV_SILENCE,     // start-up polling begun again after a silent request
    NCP_EV_TAKE_REFUSED // takes whose names or numbers the router cannot carry
};
constexpr WORD NCP_EVENTS = 16;

struct NCP_RXBUFFER {
    BYTE buffer[NCP_MSG_BYTES];
};

struct NCP_PORT {
    // Receive ring: the byte handler writes the put side and publishes _rx_put2; the task
    // moves _rx_get. _rx_get and _rx_put2 are accessed atomically.
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old, _rx_upcount;
    NCP_RX_STATE _rx_state;
    BOOL rx_restart; // set at set-up: the byte handler starts its side afresh; atomic
    NCP_RXBUFFER _rx_buf[NCP_RX_SLOTS];

    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    WORD ctrl_oplist_handle;
    MAILBOX rx_rdy;
    // Level masks (bit n-1: level n) and the prompt queue, under cs_set_level: the router model
    // registers levels from whichever task creates an output.
    WORD level_request, level_report;
    WORD level_inprogress; // the task's own
    WORD next_level;
    BYTE new_bus_queue[MAX_NCP_LEVEL]; // level indexes to ask for before the next cyclic request
    WORD new_bus_count;
    BOOL rx_msg_flag; // set by the byte handler on any byte, cleared at a request; atomic
    int32_t request_timer;
    BOOL startup_request;
    BOOL update_request_time_flag;
    int32_t rx_timer;
    CRITICAL_SECTION cs_set_level;
};

extern NCP_PORT ncp_port[NCP_MAX_PORT];
extern BOOL ncp_background_request; // poll once a minute after start-up; atomic
extern BYTE ncp_event[NCP_EVENTS];

BOOL ncp_register();
BOOL ncp_init();
BOOL ncp_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
               WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
               BOOL first_device);
BOOL ncp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL ncp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void ncp_interrupt(WORD logical_port, WORD type, void *user_data);
void ncp_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                    const MEMIDX *inputs, const char *file, int line);
// "_SYSVAR_NCP_PARAMETER": "BackgroundRequest=on|off" (also enable/disable, any case).
void ncp_variable_hdlr(int32_t type, const char *text);

// The record of a logical port; null when none is bound to it.
NCP_PORT *ncp_port_of(LPORT logical_port);
// One received byte into the receive ring; TRUE when it completed a message.
BOOL ncp_rx_byte(NCP_PORT *p, BYTE b);
// Handles the complete messages waiting in the ring.
void ncp_rx_message_process(NCP_PORT *p);
// One request step after waited ms: takes, the prompt queue, the silence watch, a request.
void ncp_tx_request_check(NCP_PORT *p, int32_t waited);
// The record as set-up finds it: no task, no router, polling from the start.
void ncp_port_clear(NCP_PORT *p);

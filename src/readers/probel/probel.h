// Family folder readers/probel/: Pro-Bel routers, GRP and GSP on serial lines (probel) and
// SW-P-08 over TCP (swp08e).
//
// The Pro-Bel serial router readers: one source, two link dialects. GRP (rows 11, 49, 50, 51,
// 52) frames its messages DLE STX ... DLE ETX with a byte count and a checksum and acknowledges
// every frame; GSP (row 27) sends a 0xFF start byte, a command whose code fixes the length and a
// 7-bit checksum, unacknowledged. Each configured output is interrogated in turn, every tally or
// connected report is written into the router model, and the takes output control asks for go
// out as connect messages, one at a time per port.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_PROBEL_PORT = 4;  // port records of each dialect
constexpr WORD PROBEL_LPORTS = 13;   // serial logical ports 0-12
constexpr int MAX_RX = 512;          // receive ring bytes
constexpr int MAX_TX = 512;          // transmit ring bytes
constexpr int MAX_PROBEL_BUS = 1024; // destinations and sources 0-1023
constexpr int32_t TX_TIME = 1000;    // ms before an unacknowledged message goes again
constexpr int32_t PROBEL_TIMER = 100;
constexpr WORD PROBEL_TAKES = 4; // pending takes a port keeps (one is normally in flight)
constexpr WORD PROBEL_EVENTS = 100;

// Event counters (diagnosis only).
enum PROBEL_EVENT : BYTE {
    EV_LINE_ERROR = 1,
    EV_RX_FULL,
    EV_BAD_COUNT,
    EV_BAD_CHECKSUM,
    EV_RX_GOOD,
    EV_MISPLACED,
    EV_BAD_COMMAND,
    EV_TX_FULL,
    EV_RETRY,
    EV_ABANDONED,
    EV_ACK,
    EV_NAK,
    EV_RANGE,
    EV_TAKE_ENDED,
};

enum PROBEL_DIALECT : BYTE { PROBEL_GRP = 0, PROBEL_GSP = 1 };

// A take waiting for the router's report of its output: the output's level tag and number.
struct PROBEL_TAKE {
    int8_t level;
    int32_t output;
    int64_t made_ms; // when it was sent, on the steady clock
};

struct PROBEL_PORT {
    // Receive ring: the byte handler writes rx_put1/rx_old_put/rx_bcpos and publishes rx_put2;
    // the main task moves rx_get. rx_get and rx_put2 are accessed atomically.
    int rx_get, rx_put1, rx_put2, rx_old_put;
    BYTE rx_checksum;
    int rx_state, rx_prev, rx_upcount, rx_dncount, rx_bcpos;
    BOOL rx_restart; // set at set-up: the byte handler starts its side afresh; atomic
    // Transmitter: changed by the byte handler, the main task and the timer task, all under cs.
    int8_t tx_ack;
    int tx_get1, tx_put2, tx_put1, tx_retry;
    int32_t tx_timer, tx_period, tx_take_timer, tx_bgnd, refresh_timer;
    int32_t request_count;
    int refresh_bus; // -1 none
    int8_t refresh_matrix, refresh_level;
    DEVIDX device_index;
    MAILBOX rx_rdy, tm_rdy;
    BYTE rx_buf[MAX_RX];
    BYTE tx_buf[MAX_TX];
    TASKHDL tx_task_no, main_task_no; // atomic access
    BOOL run;                         // atomic access
    WORD oplist_handle, ctrl_oplist_handle;
    BOOL ready, offset_override;
    COMLEDH comled_handle;
    int32_t io_offset;
    int8_t lvl_offset, mtx_offset;
    PROBEL_TAKE takes[PROBEL_TAKES];
    WORD take_count;
    BOOL take_abandoned; // the last connect was sent five times unanswered; under cs
    LPORT logical_port;
    CRITICAL_SECTION cs;
};

// One dialect's driver: its records, their lookup by logical port and its counters.
struct PROBEL_DRIVER {
    PROBEL_DIALECT dialect;
    const char *name; // in reports
    PROBEL_PORT probel_port_ctrl[MAX_PROBEL_PORT];
    WORD probelprtfreelist[MAX_PROBEL_PORT];
    WORD probelprttop;
    WORD probel_port_by_logical_port[PROBEL_LPORTS]; // atomic access
    BYTE probela_event[PROBEL_EVENTS];
    BOOL made;
};

extern PROBEL_DRIVER probelGRP_driver;
extern PROBEL_DRIVER probelGSP_driver;

BOOL probelGRP_register();
BOOL probelGSP_register();

BOOL probelGRP_init();
BOOL probelGSP_init();
BOOL probelGRP_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                     WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                     DEVIDX device_index, BOOL first_device);
BOOL probel_system2_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                          WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                          DEVIDX device_index, BOOL first_device);
BOOL probel_aurora_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                         WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                         DEVIDX device_index, BOOL first_device);
BOOL probel_freeway_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                          WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                          DEVIDX device_index, BOOL first_device);
BOOL probel_miranda_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                          WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                          DEVIDX device_index, BOOL first_device);
BOOL probelGSP_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2,
                     WORD ip_port1, WORD ip_port2, const char *format, WORD device_model,
                     DEVIDX device_index, BOOL first_device);
BOOL probelGRP_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL probelGSP_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
void probelGRP_paramset_fnc(LPORT logical_port, const char *text);
void probelGSP_paramset_fnc(LPORT logical_port, const char *text);
void probelGRP_interrupt(WORD logical_port, WORD type, void *user_data);
void probelGSP_interrupt(WORD logical_port, WORD type, void *user_data);
void probelGRP_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *file, int line);
void probelGSP_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *file, int line);

// The record of a logical port in a driver; null when none is bound to it.
PROBEL_PORT *probel_port_of(PROBEL_DRIVER *d, LPORT logical_port);
// One received byte through the dialect's receiver (the byte handler's type 2 without the
// port read); TRUE when it committed a frame.
BOOL probel_rx_byte(PROBEL_DRIVER *d, PROBEL_PORT *p, BYTE b);
// The receive service: the committed frames into the router model.
void probel_rx_service(PROBEL_DRIVER *d, PROBEL_PORT *p);
// Empties the rings and resets both state machines, as set-up does.
void probel_link_reset(PROBEL_DRIVER *d, PROBEL_PORT *p);

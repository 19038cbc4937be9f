// Family folder readers/nvision/: NVISION routers, serial (nvision), the compact router over UDP
// with the ATEM switcher row (nvudp), the NV9000 and its Logical I/O copy (nv9000/).
//
// The NVISION serial router reader (row 26 "NVISION"): up to four routers per serial port, told
// apart by the device id of their model, read level by level over byte frames with a checksum;
// each destination's status asked once, then status-change polls of every level, single
// destination polls where the router refuses those, and takes through router output control.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr BYTE NVISION_STX = 0xFF;
constexpr BYTE NVISION_ACK = 4;
constexpr BYTE NVISION_NAK = 5;
constexpr BYTE NVISION_STD_SSID = 0xF0;
constexpr BYTE NVISION_STD_SSAD = 1;
constexpr WORD NVISION_MAX_PORT = 4;
constexpr WORD MAX_ROUTER_PER_PORT = 4;
constexpr WORD MAX_LEVEL_PER_ROUTER = 16;
constexpr WORD NVISION_NUM_RXBUFFER = 16;
constexpr WORD NVISION_NUM_TXBUFFER = 40;
constexpr WORD NVISION_MAX_RETRY = 3;
constexpr int32_t NVISION_RESET_TIMEOUT = 1000;
constexpr DWORD NVISION_MAINLOOP_TIME = 100;
constexpr int32_t TXINTERVAL_IMMEDIATE = 1;
constexpr int32_t TXINTERVAL_SHORT = 100;
constexpr int32_t TXINTERVAL_LONG = 250;
constexpr WORD NVISION_LPORTS = 13;
constexpr WORD MAX_NVISION_EVENT = 0xA0;
constexpr WORD NVISION_NULL_USER = 8;
constexpr WORD NVISION_NO_ROUTER = 4;
constexpr WORD NVISION_NO_LEVEL = 16;
constexpr BYTE NVISION_GLOBAL_DDID = 0xFE;
constexpr BYTE NVISION_NO_DDID = 0x80;
constexpr const char *NVISION_LINE = "38400/8/n/1";
constexpr WORD NVISION_STATUS_INFO = 2; // output info slot: a status came in

enum class NVISION_RX_STATE : int32_t {
    RXS_IDLE = 0,
    RXS_DDID = 1,
    RXS_DDAD = 2,
    RXS_SSID = 3,
    RXS_SSAD = 4,
    RXS_COUNT = 5,
    RXS_DATA = 6,
    RXS_CHECKSUM = 7,
};
enum class NVISION_STATE : int32_t {
    PST_RESET = 0,
    PST_RESYNC = 1,
    PST_TEST = 2,
    PST_DEST_INIT = 3,
    PST_DEST_REQ = 4,
    PST_STSPOLL = 5,
    PST_TAKE = 6,
};

struct NVISION_RXBUFFER {
    BYTE ddid, ddad, ssid, ssad;
    BYTE buffer[260];
    WORD bytecount;
};
struct NVISION_TXBUFFER {
    BYTE buffer[260];
    WORD bytecount;
};
struct NVISION_LEVEL {
    BOOL used;
    BYTE level_number;
};

struct NVISION_ROUTER {
    NVISION_LEVEL level[MAX_LEVEL_PER_ROUTER];
    WORD nvlevelfreelist[MAX_LEVEL_PER_ROUTER];
    WORD nvleveltop;
    WORD level_lookup[128];
    WORD level_high_index;
    MEMIDX router_index;
    WORD oplist_takchk_handle, oplist_dstreq_handle;
    BYTE ddid, ssid, ssad;
    WORD reqd_dst, reqd_lvl;
    int32_t tx_timer, tx_gtick, rx_gtick, rx_timer, take_gtick, take_timer;
    NVISION_TXBUFFER _tx_buffer[NVISION_NUM_TXBUFFER];
    WORD _tx_get, _tx_put; // _tx_get by the transmit callback, _tx_put by the task; atomic
    NVISION_STATE state;
    WORD rx_retry;
    DWORD poll_count;
    WORD stschg_level;
    BOOL oplist_firstcall, stspoll_supported;
};

struct NVISION_PORT {
    LPORT logical_port;
    MAILBOX rx_rdy;
    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    NVISION_RXBUFFER _rx_buffer[NVISION_NUM_RXBUFFER];
    WORD _rx_dncount, _rx_upcount;
    BYTE _rx_checksum;
    WORD _rx_get, _rx_put1, _rx_put2, _rx_old_put; // _rx_get and _rx_put2 atomic
    int16_t _tx_dncount, _tx_upcount;              // under cs_tx
    NVISION_RX_STATE _rx_state;
    COMLEDH comled_handle;
    NVISION_ROUTER router[MAX_ROUTER_PER_PORT];
    WORD nvrouterfreelist[MAX_ROUTER_PER_PORT];
    WORD nvroutertop;
    WORD router_lookup[256];
    WORD router_high_index;
    WORD txrtr;
    BOOL global;
    CRITICAL_SECTION cs_tx;
    BOOL rx_restart; // set at set-up: the byte handler starts its side afresh; atomic
};

// What the message check hands the task: the code of the last frame that gave one.
struct NVISION_CHECK {
    WORD code; // 0xFFFF none
    WORD router;
    WORD destination, level, sequence;
    BYTE error;
};

extern NVISION_PORT nvision_port[NVISION_MAX_PORT];
extern BYTE nvision_event[MAX_NVISION_EVENT];

BOOL nvision_register();
BOOL nvision_init();
BOOL nvision_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL nvision_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL nvision_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void nvision_interrupt(WORD logical_port, WORD reason, void *user_data);
void nvision_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);

// The record of a logical port; null when none.
NVISION_PORT *nvision_port_of(LPORT logical_port);
// The serial format the reader uses for a configured one.
void nvision_line_format(const char *format, char *line, WORD size);
// One received byte; TRUE when it completed a frame (the task is then woken).
BOOL nvision_rx_byte(NVISION_PORT *p, BYTE b);
// A byte the line flagged: the frame being received is abandoned.
void nvision_rx_error(NVISION_PORT *p);
// Drains the receive ring into the router model; the code of the last frame that gave one.
NVISION_CHECK nvision_message_check(NVISION_PORT *p);
// One pass of the port task after the mailbox wait (logical port read-locked by the caller).
void nvision_task_pass(NVISION_PORT *p, const NVISION_CHECK &check);
// Queues one frame on a router's ring; FALSE when it is full.
BOOL nvision_tx_write(NVISION_PORT *p, WORD router, BYTE level, BYTE n, const BYTE *data);

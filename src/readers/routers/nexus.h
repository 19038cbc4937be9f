// The Stage Tec Nexus router reader (row 38 "NEXUS"): one port task per serial port, which may
// carry several routers, each naming the Nexus nodes it covers in a 32-bit bitmap. Frames carry
// a 16-bit command, source and destination addresses, data and a CRC-16, escaped so that 0xFF
// only ends a frame, each answered by a two-byte ACK or NAK. After the router's node list the
// reader asks each node of its routers for its crosspoints, one command at a time, takes going
// before the queries that remain; crosspoint reports go through router output control.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_NEXUS_PORT = 4;  // port records
constexpr WORD NEXUS_LPORTS = 13;   // serial logical ports 0-12
constexpr WORD NEXUS_RX_SLOTS = 4;  // receive ring of frames
constexpr WORD NEXUS_TX_SLOTS = 4;  // transmit ring of frames
constexpr WORD NEXUS_MAX_DATA = 60; // data bytes of a frame
constexpr WORD NEXUS_MAX_RX_BYTE = 4 + 60 + 2 + 1 + 1;
constexpr WORD NEXUS_MAX_TX_BYTE = 2 * (4 + 60 + 2) + 1 + 1;
constexpr WORD MAX_OUT_NO_PER_ROUTER = 4000;   // outputs under the reader, per port
constexpr WORD NEXUS_MAX_ROUTERS = 16;         // routers sharing one port
constexpr WORD NEXUS_TAKE_QUEUE = 64;          // takes waiting to go out
constexpr WORD NEXUS_NAME_MAX = 5;             // digits of an output or input number name
constexpr int32_t NEXUS_RX_TIMEOUT = 10000;    // no frame end for this long: offline
constexpr int32_t NEXUS_RX_ACK_TIMEOUT = 3000; // answer to a command
constexpr int32_t NEXUS_TASK_TIMEOUT = 100;    // the task's longest wait
constexpr int32_t NEXUS_TX_WAIT_LIMIT = 1000;  // a transmitter busy this long drops the frame
constexpr WORD NEXUS_TAKE_TIMEOUT = 5000;      // handed to router output control
constexpr int32_t NEXUS_LINK_MS = 4000;
constexpr int NEXUS_TX_RETRY_COUNT = 3;

constexpr WORD CMD_COMM_THE_NODES = 0x0004;
constexpr WORD CMD_COMM_SWITCH_PIONT = 0x0028;
constexpr WORD CMD_COMM_REQ_PIONTS = 0x0032;
constexpr WORD CMD_COMM_ERROR_OCCURED = 0x0048;
constexpr WORD NEXUS_CMD_NULL = 0xFFFF;

// Answers: what the receiver saw of the router's acknowledgement, and what the task owes.
constexpr WORD NEXUS_RESPONSE_NONE = 0, NEXUS_RESPONSE_ACK = 1, NEXUS_RESPONSE_NAK = 2,
               NEXUS_RESPONSE_AWAITED = 0xFFFF;
constexpr WORD NEXUS_ACK_NONE = 0, NEXUS_ACK = 1, NEXUS_NAK = 2;

enum NEXUS_RX_STATE : int32_t { NEXUS_RXS_IDLE = 0, NEXUS_RXS_ERROR = 1, NEXUS_RXS_DATA = 2 };
enum NEXUS_TASK_STATUS : int32_t { NEXUS_TASK_IDLE = 0, NEXUS_TASK_QUERY = 1 };

constexpr WORD MAX_NEXUS_EVENT = 128;
// Event counters (diagnosis, and what the tests read).
enum NEXUS_EVENT : BYTE {
    NEXUS_EV_RX_GOOD = 1, // frames committed
    NEXUS_EV_RX_SHORT,    // good frames too short to use
    NEXUS_EV_CRC,         // frames refused for their CRC
    NEXUS_EV_ESCAPE,      // frames refused for a bad escape pair
    NEXUS_EV_OVERFLOW,    // frames refused as too long
    NEXUS_EV_RX_FULL,     // frames refused on a full ring
    NEXUS_EV_LINE_ERROR,  // bytes the line flagged
    NEXUS_EV_ACK,         // acknowledgements received
    NEXUS_EV_NAK,
    NEXUS_EV_TX_DROPPED, // frames dropped on a transmitter that stayed busy
    NEXUS_EV_RETRY,      // commands sent again
    NEXUS_EV_LENGTH,     // frames whose data length does not fit their command
    NEXUS_EV_OFFLINE,    // 10 s without a frame end
    NEXUS_EV_TAKE_FULL,  // takes dropped on a full take queue
};

struct NEXUS_RXBUFFER {
    BYTE buffer[NEXUS_MAX_RX_BYTE];
    WORD bytecount;
};
struct NEXUS_TXBUFFER {
    BYTE buffer[NEXUS_MAX_TX_BYTE];
    WORD bytecount;
};

// An output under the reader: its number name as configured and the router that has it.
struct NEXUS_OUTPUT {
    char name[NEXUS_NAME_MAX + 1];
    MEMIDX router;
};
// A router of the port and its node bitmap (its first device address).
struct NEXUS_ROUTER {
    DEVIDX device_index;
    DWORD bitmap;
};

struct NEXUS_PORT {
    // Receive side: the byte handler owns the put positions and the state, publishes frames
    // through _rx_put2 and sets _rx_response, _tx_ack and _rx_timeout; the task moves _rx_get.
    // Those crossing fields are accessed atomically.
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_old_put, _rx_upcount;
    BOOL _rx_pre_decode;
    WORD _rx_response;
    int32_t _rx_response_timeout;
    NEXUS_RX_STATE _rx_state;
    int32_t _rx_timeout;
    BOOL rx_restart; // set at set-up: the byte handler starts its side afresh; atomic
    // Transmit side, under cs_tx: the task writes frames, the byte handler sends their bytes.
    int32_t _tx_get, _tx_put2, _tx_upcount, _tx_dncount;
    BOOL _tx_end_flag;
    int32_t _tx_retry;
    WORD _tx_ack; // atomic
    LPORT logical_port;
    MAILBOX rx_rdy;
    NEXUS_RXBUFFER rx_buf[NEXUS_RX_SLOTS];
    NEXUS_TXBUFFER tx_buf[NEXUS_TX_SLOTS];
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    DWORD watchdog_handle;
    COMLEDH comled_handle;
    BOOL ready;
    // The task's state, under the port lock.
    BOOL _online;
    DWORD _query_flag;
    WORD _current_query;
    DWORD _take_queue[NEXUS_TAKE_QUEUE];
    WORD take_count;
    WORD current_take_out, current_take_in;
    WORD _current_cmd;
    int32_t no_answer;
    DWORD config_base, available_base, bitmap_router;
    BOOL _new_dest;
    DWORD new_nodes; // nodes of routers with a new output, for the task to ask; atomic
    // The outputs and routers, under cs_outputs: the router model tells of outputs while it
    // holds its own lock, so this lock is never held while the router model is called.
    NEXUS_OUTPUT outputs[MAX_OUT_NO_PER_ROUTER]; // in the order they were made
    WORD output_count;
    NEXUS_ROUTER routers[NEXUS_MAX_ROUTERS]; // in the order they were set up
    WORD router_count;
    CRITICAL_SECTION cs_outputs;
    BYTE source_addr, dest_addr;
    char port_format[30];
    NEXUS_TASK_STATUS _task_status;
    CRITICAL_SECTION cs_tx;
};

extern NEXUS_PORT nexus_port_ctrl[MAX_NEXUS_PORT];
extern BYTE nexus_event[MAX_NEXUS_EVENT];

BOOL nexus_register();
BOOL nexus_init();
BOOL nexus_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                 WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device);
BOOL nexus_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL nexus_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void nexus_interrupt(WORD logical_port, WORD type, void *user_data);
void nexus_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);

// The record of a logical port; null when none is bound to it.
NEXUS_PORT *nexus_port_of(LPORT logical_port);
// CRC-16/CCITT-FALSE (polynomial 0x1021, from 0xFFFF, not reflected, no final XOR).
WORD nexus_crc16(const BYTE *bytes, size_t n);
// One received byte through the receiver; TRUE when the task should be woken.
BOOL nexus_rx_byte(NEXUS_PORT *p, BYTE b);
// A byte the line flagged: a frame being received is dropped and refused.
void nexus_rx_error(NEXUS_PORT *p);
// Queues bytes as they go on the wire once the transmitter is idle, waiting for it at most
// NEXUS_TX_WAIT_LIMIT ms; FALSE (with a warning) when the frame was dropped. kind 1: a command
// (its answer is then awaited), 0: an acknowledgement. Port lock held.
BOOL nexus_tx_write(NEXUS_PORT *p, int kind, const BYTE *bytes, WORD n);
// The committed frames into the port's state and the router model. Port lock held.
void nexus_frames_process(NEXUS_PORT *p);
// One pass of the port task after waited ms, taking the port lock: the link time-out, the
// command in flight, the take check, the received frames and the acknowledgement owed.
void nexus_task_pass(NEXUS_PORT *p, int32_t waited);
// The task's state as its start leaves it: offline, idle, nothing queued. Port lock held.
void nexus_task_reset(NEXUS_PORT *p);

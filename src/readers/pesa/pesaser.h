// The serial line-driver core the PESA (rows 7 and 18) and Sierra Ponderosa (row 73) router
// readers share: the port record with its ring of four receive buffers, the port task loop,
// the router-event and new-output queues, the round-robin refresh, the take check, the
// transmit path and the options parser. Each family keeps its own four records, its own
// logical-port map and free list, and gives its receiver, decoder and requests through a
// PESA_FAMILY table.
#pragma once

#include "comm/commvar.h"
#include "comm/devmodel.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "readers/readatomic.h"
#include "readers/readtask.h"
#include "router/router.h"
#include "router/take.h"

constexpr WORD PESA_MAX_PORT = 4;
constexpr WORD PESA_LPORTS = 13;
constexpr WORD PESA_NULL_ID = 0xFFFF;
constexpr WORD PESA_NULL_USER = 8;
constexpr DWORD PESA_NULL_WATCHDOG = 0xFFFF;
constexpr WORD PESA_RX_SLOTS = 4;
constexpr WORD PESA_MAX_RX_BYTE = 8192;
constexpr WORD PESA_MAX_TX_BYTE = 512; // a message's text before its checksum, at most 511
constexpr WORD PESA_QUEUE_SIZE = 2048; // router events, and outputs waiting for a first request
constexpr int32_t PESA_TAKE_MS = 1000;
constexpr int32_t PESA_LINK_MS = 4000;
constexpr int32_t PESA_PARAM_POLL_MS = 5000;

// Output info words.
constexpr WORD PESA_INFO_PARSED = 0; // 1: words 1 and 2 hold the number and level
constexpr WORD PESA_INFO_NUMBER = 1;
constexpr WORD PESA_INFO_LEVEL = 2;
constexpr WORD PESA_INFO_LEVELS = 3; // level count last reported
constexpr WORD PESA_INFO_QUEUED = 4; // non-zero while waiting in the new-output queue

enum PESA_MSG_KIND : WORD { MSG_UNKNOWN = 0, P1ESTATUS = 1, UD1STATUS = 2, UD1NOSTATUS = 3 };

struct PESA_RXBUFFER {
    BYTE buffer[PESA_MAX_RX_BYTE];
    int16_t bytecount;
    WORD kind; // PESA_MSG_KIND
};

// Settings shared by every port of a family; written by the options text on whichever thread
// sets it, read by the tasks: each word is accessed atomically.
struct PESA_SETTINGS {
    WORD take_mode, take_timeout, tx_time, ud1_time, str_tx_time;
    BOOL rsp_wait, fast_req;
    WORD levels;
    BOOL create_all_outputs;
};

struct PESA_PORT;

struct PESA_FAMILY {
    const char *name;            // "PESA", "SIERRA": log lines and reports
    const char *option_prefix;   // "PESA:"
    const char *variable_prefix; // "PESA-"
    const char *watchdog_name;
    const char *multiple_text;
    const char *format_error;
    const char *no_dest;
    const char *version_line;
    BOOL outputs_create; // the OUTPUTS-CREATE option is known
    BOOL framed;         // messages carry the checksum pair and CR LF
    PESA_SETTINGS *settings;
    PESA_PORT *ports;
    WORD *by_lport; // PESA_LPORTS entries
    WORD *freelist;
    WORD *top;
    TASK_FUNCTION task;
    SERIAL_INTPT_HDLR interrupt;
    COMM_PARAMSET_FNC paramset;
    // One received byte; returns the mailbox value to post, or -1.
    int (*rx_byte)(PESA_PORT *p, BYTE b);
    // One frame taken from the ring.
    void (*decode)(PESA_PORT *p, const PESA_RXBUFFER &frame);
    // After the frames of a pass (elapsed ms of the pass's wait).
    void (*after_frames)(PESA_PORT *p, int32_t elapsed);
    // At most one request, the pacing done by the family.
    void (*request_check)(PESA_PORT *p);
    // Before the loop, once the start-up wait is over.
    void (*task_start)(PESA_PORT *p);
    // The wait of a pass (ms).
    DWORD (*wait_ms)(const PESA_PORT *p);
};

struct PESA_PORT {
    const PESA_FAMILY *family;
    // Receive ring: the byte callback owns _rx_put1, _rx_old_put, _rx_upcount, _rx_checksum,
    // _rx_state and the buffer being filled; the task owns _rx_get. _rx_get and _rx_put2 are the
    // hand-over points, accessed atomically.
    int _rx_get, _rx_put1, _rx_put2, _rx_old_put, _rx_upcount;
    BYTE _rx_checksum;
    int _rx_state;
    BOOL rx_restart;    // set at set-up: the byte callback starts its side afresh; atomic
    DWORD rx_overlong;  // frames too long for their buffer, until the task reports them; atomic
    int32_t rx_timeout; // ms since the last frame
    int _tx_cycle;
    int32_t _tx_take_timeout; // atomic: the byte callback ends a take
    int32_t _tx_holdoff;
    int32_t _tx_gtick;
    int32_t _tx_timer;
    int32_t _rsp_timer;
    MEMIDX device_index;
    LPORT logical_port;
    MAILBOX rx_rdy;
    PESA_RXBUFFER rx_buf[PESA_RX_SLOTS];
    TASKHDL main_task_no; // atomic
    BOOL run;             // atomic
    WORD oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    COMLEDH comled_handle;
    BOOL ready;
    BOOL reset;
    WORD startup;
    BOOL use_ud1; // atomic
    WORD router_type;
    ROC_TAKE_EVENT_PARAM take_event;
    CRITICAL_SECTION cs_new_bus; // the new-output queue and the outputs' info word 4
    READER_KEPT new_bus[PESA_QUEUE_SIZE];
    WORD new_bus_head, new_bus_count;
    CRITICAL_SECTION cs_events; // router events handed over by the router model
    MEMIDX events[PESA_QUEUE_SIZE];
    WORD event_head, event_count;
};

// Time the task waits, after the start-up events, before its first request (ms); lowered by
// tests.
extern DWORD pesaser_startup_wait_ms;
// The port status the CTS rule on logical port 0 reads; tests put their own in.
extern WORD (*pesaser_port_status)(LPORT logical_port, WORD request);

// Start-up: the family's records, map and free list.
BOOL pesaser_init(const PESA_FAMILY *f);
// A router on a logical port of the family; TRUE unless the router's lists are full.
BOOL pesaser_setup(const PESA_FAMILY *f, LPORT logical_port, const char *format, MEMIDX router,
                   BOOL first_device, WORD model, ROC_TAKE_EVENT_PARAM take_event);
// FALSE only for a logical port above 12.
BOOL pesaser_remove(const PESA_FAMILY *f, LPORT logical_port, MEMIDX router, WORD model);
// The router model's output event; 1 when handled.
BOOL pesaser_init_fnc(const PESA_FAMILY *f, PPORT physical_port, MEMIDX router, MEMIDX output,
                      WORD event, WORD model);
// The record of a logical port of the family; null when none.
PESA_PORT *pesaser_port_of(const PESA_FAMILY *f, LPORT logical_port);
// The byte callback's body for a family.
void pesaser_interrupt(const PESA_FAMILY *f, WORD logical_port, WORD type);
// The port task's body.
DWORD pesaser_task(const PESA_FAMILY *f, USER_PTR arg);
// The options text (null: the port's stored text).
void pesaser_paramset(const PESA_FAMILY *f, LPORT logical_port, const char *text);

// Claims the next receive buffer for a frame of kind; FALSE when the ring is full.
BOOL pesaser_rx_claim(PESA_PORT *p, WORD kind);
// Gives a claimed buffer back.
void pesaser_rx_drop(PESA_PORT *p);
// Ends the frame being filled with count bytes.
void pesaser_rx_finish(PESA_PORT *p, int16_t count);
// Takes the complete frames of the ring to the family's decoder.
void pesaser_message_check(PESA_PORT *p, int32_t elapsed);
// One queued router event into the new-output queue.
void pesaser_init_fnc_check(PESA_PORT *p);
// Counts the take timers down; with no take in flight, walks the controlled outputs.
void pesaser_take_check(PESA_PORT *p, int32_t elapsed);
// Frames a message (1-511 bytes) and sends it; FALSE when nothing went out.
BOOL pesaser_tx_write(PESA_PORT *p, const char *text, WORD length);
// The output's number, level and level count (0 unknown); FALSE when its name is not a number
// with a level.
BOOL pesaser_output_number(PESA_PORT *p, MEMIDX output, WORD *number, WORD *level, WORD *levels);
// The next output in round-robin order; FALSE when the router has none.
BOOL pesaser_next_refresh_bus(PESA_PORT *p, WORD *number, WORD *level);
// The first output waiting for its first request (it leaves the queue); NULL_MEMIDX when none.
MEMIDX pesaser_new_bus_take(PESA_PORT *p);
// An output answered, as the record found, leaves the new-output queue (when it waits there).
void pesaser_new_bus_forget(PESA_PORT *p, const ROUTER_KEPT &output);
BOOL pesaser_new_bus_waiting(PESA_PORT *p);
// The elapsed ms since the pacing tick, the tick restarted.
int32_t pesaser_pacing(PESA_PORT *p);
// Debug lines of a port go out only when the debug channel is its logical port.
BOOL pesaser_debug_on(const PESA_PORT *p, WORD verbosity_bit);
// Record state after init and remove.
void pesaser_port_clear(PESA_PORT *p);

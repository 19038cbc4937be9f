// The Harris LRC router reader over TCP (row 59 "hlrce", port 52116 unless configured): one port
// record and one port task per router on the shared TCP client link, a four-step poll cycle
// (mode, crosspoint, source name, destination name), first queries of new router I/O, takes as
// "~XPOINT:" messages, and the router's "~KEYWORD op fields\" messages read back into the
// router model. hlrce.cpp holds the records, options, task, requests and takes; hlrce_rx.cpp
// the parser and what reports do.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"
#include "router/xpt.h"

constexpr WORD MAX_HLRC_PORT = 8;
constexpr WORD HLRC_TCPIP_PORT = 52116;
constexpr WORD HLRCE_RINFO_PORT = 0;    // router word: record number + 1, 0 none
constexpr WORD HLRCE_IOINFO_QUEUED = 4; // I/O word: non-zero while waiting for its first query
constexpr WORD HLRC_NUM_LEVEL = 8;
constexpr WORD HLRC_LEVEL_CHARS = 15;
constexpr WORD HLRCE_RXBUFLEN = 4096;
constexpr WORD HLRCE_QUEUE_SIZE = 1024;
constexpr int32_t HLRCE_STARTUP_MS = 240000;
constexpr int32_t HLRCE_NEWIO_MS = 15000;
constexpr int32_t HLRCE_TXTIME_FAST = 40;
constexpr int32_t HLRCE_TXTIME = 1000;
constexpr int32_t HLRCE_RXTIME = 250;
constexpr int32_t HLRCE_TAKETIME = 500;
constexpr int32_t HLRCE_SILENCE_MS = 5000; // unanswered requests and no message: reconnect
constexpr BYTE HLRC_TERMINATOR = 0x5C;

// Receive result bits.
constexpr DWORD HLRC_RXR_MSGRCVD = 0x0001;
constexpr DWORD HLRC_RXR_STS = 0x0002;
constexpr DWORD HLRC_RXR_DNAME = 0x0004;
constexpr DWORD HLRC_RXR_SNAME = 0x0008;
constexpr DWORD HLRC_RXR_HBEAT = 0x0010;
constexpr DWORD HLRC_RXR_ERRRXD = 0x0020;
constexpr DWORD HLRC_RXR_BADMSG = 0x0040;
constexpr DWORD HLRC_RXR_MORE = 0x0080;
constexpr DWORD HLRC_RXR_TIMEOUT = 0x0100;
constexpr DWORD HLRC_RXR_SOM = 0x0200;
constexpr DWORD HLRC_RXR_EOM = 0x0400;
constexpr DWORD HLRC_RXR_ANYMSG = 0x003E;

enum IONLVL : int32_t { IONLVL_DEFAULT = 0, IONLVL_INCLUDE = 1, IONLVL_EXCLUDE = 2 };

// The options, shared by all records; plain words read at their next use.
struct HLRC_OPTIONS {
    int32_t rx_timeout; // ms, 20..250
    BOOL take_direct, xpt_req_uses_level, named_take_uses_level, numeric_take_uses_level;
    BOOL name_req_uses_level, apply_level_offset, create_extra_outputs;
    int32_t io_name_uses_level; // IONLVL
};
extern HLRC_OPTIONS hlrc_options;

struct HLRC_PORT {
    TCPLINK link; // its router_index is the router served; NULL_MEMIDX for a free record
    char router_name[21];
    WORD iplist_handle[2], oplist_handle[2], ctrl_oplist_handle;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the record
    int32_t request_timer, request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    int32_t startup_timer, startup_timer_gtick;
    int32_t silence_gtick; // last complete message
    BOOL unanswered;       // a request was sent since the last complete message
    CRITICAL_SECTION cs_newdv;
    WORD new_device_counter;
    // First-query queues under cs_new_bus; the router's I/O events under cs_newdv.
    CRITICAL_SECTION cs_new_bus;
    READER_KEPT new_bus_queue[HLRCE_QUEUE_SIZE];
    WORD new_bus_head, new_bus_count;
    READER_KEPT new_inp_queue[HLRCE_QUEUE_SIZE];
    WORD new_inp_head, new_inp_count;
    READER_KEPT_EVENT init_fnc_queue[HLRCE_QUEUE_SIZE];
    WORD init_fnc_head, init_fnc_count;
    char level_pool[HLRC_NUM_LEVEL][HLRC_LEVEL_CHARS + 1];
    WORD level_put;
    WORD tx_cycle;
    BOOL take_event, change_event;
    char queried_level[32];
    // The message being received (terminator included) and the parser's bits since the pass
    // began.
    BYTE message[HLRCE_RXBUFLEN];
    WORD message_length;
    DWORD rx_bits;
    BYTE ring[HLRCE_RXBUFLEN];
};

extern HLRC_PORT hlrce_port_ctrl[MAX_HLRC_PORT];

// Device-model row slots.
BOOL hlrce_init();
BOOL hlrce_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                 WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device);
BOOL hlrce_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL hlrce_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Fills row 59's slots; before comm_hdlr_init.
BOOL hlrce_register();
// Handler of _SYSVAR_HLRC_PARAMETER.
void hlrc_variable_hdlr(int32_t type, const char *str);

DWORD hlrce_task(USER_PTR index);
void hlrce_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);

// The request step; FALSE when a reply time-out has just run out.
BOOL hlrce_tx_request_check(HLRC_PORT *p);
// One queued router I/O event.
void hlrce_init_fnc_check(HLRC_PORT *p);
// A reported crosspoint through router output control.
// The output as kept at its look-up: the take leaves a record made at its index alone.
void hlrce_router_update(HLRC_PORT *p, ROUTER_KEPT output, const char *iname);
// Initial state of a record (its locks stay).
void hlrce_port_clear(HLRC_PORT *p, WORD index);

// hlrce_rx.cpp: one message, "~" to the terminator, parsed and applied; the RXR_ bits.
DWORD hlrce_rx_message_process(HLRC_PORT *p, const BYTE *message, WORD length);
// One received byte; TRUE when it ended a message (which was then parsed) or dropped held bytes.
BOOL hlrce_rx_byte(HLRC_PORT *p, BYTE ch);
// The level text used for a received numeric level (one higher with "ApplyLevelOffset").
const char *hlrce_adjust_levelname(char *buffer, WORD size, const char *level);

// The Leitch terminal protocol over Telnet, for Harris routers (row 48 "HARRISIP", polls
// "@ X^") and Harris legacy routers (row 63 "HARRIS2E", polls "@ X?"): one port record and one
// port task per router on the shared TCP client link, the login dialogue, polls once a second,
// "S:" status lines entered through router output control, and its takes.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_HARRISE_PORT = 8;
constexpr WORD HARRISE_TCPIP_PORT = 23;
constexpr WORD HARRISE_RINFO_PORT = 0; // router word: record number + 1, 0 none
constexpr WORD HARRISE_RXBUFLEN = 8192;
constexpr WORD HARRISE_LINE_MAX = 8192;
constexpr WORD HARRISE_QUEUE_SIZE = 1024;
constexpr int32_t HARRISE_RXTIMEOUT = 250;
constexpr int32_t HARRISE_CYCLE_MS = 1000;
constexpr int32_t HARRISE_RESPONSE_MS = 5000;
constexpr int32_t HARRISE_LOGIN_MS = 10000; // without the prompt: the other connection
constexpr int32_t HARRISE_TAKE_TIMEOUT = 1000;

// Receive flags.
constexpr DWORD HRS_RXR_MSGRCVD = 0x0001;
constexpr DWORD HRS_RXR_GREET = 0x0002;
constexpr DWORD HRS_RXR_LOGIN = 0x0004;
constexpr DWORD HRS_RXR_PSWD = 0x0008;
constexpr DWORD HRS_RXR_PROMPT = 0x0040;
constexpr DWORD HRS_RXR_MORE = 0x0080;
constexpr DWORD HRS_RXR_STS = 0x0100;

struct HARRISE_PORT {
    TCPLINK link; // its router_index is the router served; NULL_MEMIDX for a free record
    char router_name[21];
    WORD model; // 48 or 63
    WORD oplist_handle, ctrl_oplist_handle;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the record
    BOOL prompt_found;     // the first prompt since the last reset has been seen
    int32_t request_response_timer, request_response_timer_gtick;
    int32_t transmit_timer, transmit_timer_gtick;
    WORD tx_cycle;
    // The outputs of the router's creation events and those waiting for their first poll, each
    // kept as the record it was made: the model gives a destroyed record's index to the next
    // record made, of any router.
    CRITICAL_SECTION cs_events; // init_fnc_queue, filled by the router model
    READER_KEPT init_fnc_queue[HARRISE_QUEUE_SIZE];
    WORD init_fnc_head, init_fnc_count;
    READER_KEPT new_bus_queue[HARRISE_QUEUE_SIZE]; // the task's alone
    WORD new_bus_head, new_bus_count;
    // The text being scanned since the last item, and the flags since the call began.
    char line[HARRISE_LINE_MAX];
    WORD line_length;
    BOOL line_skip;
    DWORD rx_flags;
    BYTE ring[HARRISE_RXBUFLEN];
};

extern HARRISE_PORT harrise_port_ctrl[MAX_HARRISE_PORT];

// Device-model row slots of both rows.
BOOL harrise_init();
BOOL harrise_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                   WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL harrise_setup2(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL harrise_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL harrise_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
// Fills the slots of rows 48 and 63; before comm_hdlr_init.
BOOL harrise_register();

DWORD harrise_task(USER_PTR index);
void harrise_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);

// One received byte through the scan; TRUE when it ended an item or a line.
BOOL harrise_rx_byte(HARRISE_PORT *p, BYTE ch);
// Initial state of a record (its locks stay).
void harrise_port_clear(HARRISE_PORT *p, WORD index);
// A sent text as the traces show it: the password, wherever it stands, masked.
void harrise_trace_text(char *out, WORD size, const char *text, WORD length);

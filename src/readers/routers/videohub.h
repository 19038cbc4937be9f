// The Blackmagic Videohub router reader (row 68 "BMVHE"): four slots, each a port task on the
// shared TCP client link, reading the Videohub's text blocks (routing, input and output labels)
// into the router model and sending takes as routing blocks.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"
#include "router/take.h"

constexpr WORD MAX_BMVH_PORT = 4;
constexpr WORD BMVHE_TCPIP_PORT = 9990;
constexpr WORD BMVHE_RINFO_PORT = 0; // router word: slot + 1, 0 none
constexpr WORD BMVHE_RXBUFLEN = 4096;
// The longest line: the ring must keep room for one more read beside it.
constexpr WORD BMVHE_LINE_MAX = BMVHE_RXBUFLEN - TCPLINK_MESSAGE_MAX;
constexpr WORD BMVHE_LABEL_MAX = 19;
constexpr int32_t BMVHE_TXTIME = 1000;
constexpr int32_t BMVHE_RESPONSE_MS = 250;
constexpr LONG BMVHE_TAKETIME = 500;
constexpr DWORD BMVHE_PASS_RX_MS = 1000; // receive time of one normal pass at most
constexpr WORD BMVH_QUEUE_SIZE = 2048;

// Result bits of the line parser.
constexpr DWORD BMVHE_RX_ROUTING = 0x02;
constexpr DWORD BMVHE_RX_OUTPUT_LABEL = 0x04;
constexpr DWORD BMVHE_RX_INPUT_LABEL = 0x08;
constexpr DWORD BMVHE_RX_STATUS = 0x3E; // a line that answers a request
constexpr DWORD BMVHE_RX_NO_CHANGE = 0x40;

enum BMVHE_REQUEST : int32_t { BMVHE_RQT_NULL = 0, BMVHE_RQT_OUTPUT = 1, BMVHE_RQT_INPUT = 2 };
enum BMVHE_RXSTATE : int32_t {
    BMVHE_RXS_SOM = 0,      // between blocks
    BMVHE_RXS_VOR_LINE = 1, // in a routing block
    BMVHE_RXS_IL_LINE = 2,  // in an input-label block
    BMVHE_RXS_OL_LINE = 3,  // in an output-label block
    BMVHE_RXS_EOM = 4,      // in any other block, passed over to its empty line
};

// A bounded ring of router indexes, each with its event.
using BMVH_WQUEUE = READER_EVENT_RING<BMVH_QUEUE_SIZE>;

struct BMVH_PORT {
    TCPLINK link;
    char router_name[21];
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the slot
    CRITICAL_SECTION cs_new_bus;
    BMVH_WQUEUE new_bus_queue, new_inp_queue, init_fnc_queue;
    int32_t request_timer, request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    WORD tx_cycle;
    BMVHE_REQUEST request_type;
    WORD request_io;
    BOOL take_event;
    BMVHE_RXSTATE rx_state;
    BOOL line_skip; // an over-long line is passed over up to its end
    BYTE ring[BMVHE_RXBUFLEN];
};

extern BMVH_PORT bmvhe_port_ctrl[MAX_BMVH_PORT];

// Device-model row slots.
BOOL bmvhe_init();
BOOL bmvhe_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                 const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL bmvhe_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL bmvhe_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 68; before comm_hdlr_init.
BOOL bmvhe_register();

DWORD bmvhe_task(USER_PTR slot);
// Router output control's take function.
void bmvhe_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *file, int line);

// One received byte; TRUE when it ended a line (which was then parsed in the ring).
BOOL bmvhe_rx_byte(BMVH_PORT *p, BYTE ch);
// One whole line in the ring, its terminator included: the parser's result bits.
DWORD bmvhe_rx_message_process(BMVH_PORT *p, DWORD start, WORD length);
// The request step of a normal pass; FALSE only when the Videohub's answer was overdue.
BOOL bmvhe_tx_request_check(BMVH_PORT *p);
// Initial state of a slot (its locks stay).
void bmvhe_port_clear(BMVH_PORT *p, WORD slot);

// The Evertz Symphony router reader (row 54 "EVTZSYM"): four slots, each a port task on the
// shared TCP client link to port 23, polling each output's source with DI, taking notifications
// of routing changes, and sending takes as RT, every output and input addressed by its name.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"
#include "router/take.h"

constexpr WORD MAX_EVTZSYM_PORT = 4;
constexpr WORD EVTZSYM_TCPIP_PORT = 23;
constexpr WORD EVTZSYM_RINFO_PORT = 0; // router word: slot + 1, 0 none
constexpr WORD EVTZSYM_RXBUFLEN = 512;
constexpr WORD EVTZSYM_MESSAGE_MAX = 256; // bytes of one message, its ETX included
constexpr WORD EVTZSYM_STRINGS = 8;
constexpr WORD EVTZSYM_STRING_MAX = 80; // the longest name of an output or input
constexpr BYTE EVTZSYM_ETX = 0x03;
constexpr int32_t EVTZSYM_TXTIME = 1000;
constexpr int32_t EVTZSYM_RESPONSE_MS = 250;
constexpr LONG EVTZSYM_TAKETIME = 500;
constexpr DWORD EVTZSYM_PASS_RX_MS = 1000;

// A bounded ring of router indexes, each with its event: new outputs and router events.
constexpr WORD EVTZSYM_QUEUE_SIZE = 2048;
using EVTZSYM_WQUEUE = READER_EVENT_RING<EVTZSYM_QUEUE_SIZE>;

// Result bits of a handled message.
constexpr DWORD EVTZSYM_RX_STATUS = 0x02;
constexpr DWORD EVTZSYM_RX_NOTIFY = 0x04;
constexpr DWORD EVTZSYM_RX_TAKE_ACK = 0x08;
constexpr DWORD EVTZSYM_RX_ERROR = 0x40;

enum EVTZSYM_REQUEST : int32_t {
    EVTZSYM_RQT_NULL = 0,
    EVTZSYM_RQT_TAKE = 1,
    EVTZSYM_RQT_STATUS = 2
};
enum EVTZSYM_MTYPE : int32_t {
    EVTZSYM_MTUNK = 0,
    EVTZSYM_MTOK = 1,
    EVTZSYM_MTNTF = 2,
    EVTZSYM_MTERR = 3
};
enum EVTZSYM_PSTATE : int32_t {
    EVTZSYM_PS_IDLE = 0,
    EVTZSYM_PS_PRM = 1,
    EVTZSYM_PS_BODY = 2,
    EVTZSYM_PS_TEXT = 3
};

// The message being received, read as its bytes arrive.
struct EVTZSYM_MESSAGE {
    BYTE head[3];
    WORD head_count;
    BOOL typed; // the type is known
    EVTZSYM_MTYPE type;
    EVTZSYM_PSTATE state;
    WORD error_code;
    WORD string_number; // strings closed so far
    BOOL in_string;
    BOOL too_long; // a string longer than a name: the message is refused
    BOOL skip;     // of unknown type: passed over up to its ETX
    BOOL overflow; // too long: let go, the rest passed over up to its ETX
    WORD bytes;
    char strings[EVTZSYM_STRINGS][EVTZSYM_STRING_MAX + 1];
    WORD string_length[EVTZSYM_STRINGS];
};

struct EVTZSYM_PORT {
    TCPLINK link;
    char router_name[21];
    WORD oplist_handle, ctrl_oplist_handle;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the slot
    CRITICAL_SECTION cs_new_bus;
    EVTZSYM_WQUEUE new_bus_queue, init_fnc_queue;
    int32_t transmit_timer, transmit_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    WORD tx_cycle;
    EVTZSYM_REQUEST request_type; // the request outstanding
    MEMIDX request_io_index;
    BOOL take_event;
    EVTZSYM_MESSAGE rx;
    DWORD rx_bits; // of the last message handled
    BYTE ring[EVTZSYM_RXBUFLEN];
};

extern EVTZSYM_PORT evtzsym_port_ctrl[MAX_EVTZSYM_PORT];

// Device-model row slots.
BOOL evtzsym_init();
BOOL evtzsym_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                   const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL evtzsym_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL evtzsym_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 54; before comm_hdlr_init.
BOOL evtzsym_register();

DWORD evtzsym_task(USER_PTR slot);
// Router output control's take function.
void evtzsym_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);

// One received byte; TRUE when it ended a message (which was then acted on, its result bits
// left in rx_bits) or the bytes held were let go.
BOOL evtzsym_rx_byte(EVTZSYM_PORT *p, BYTE ch);
// The request step of a normal pass; FALSE only when the router's answer was overdue.
BOOL evtzsym_tx_request_check(EVTZSYM_PORT *p);
// Initial state of a slot (its locks stay).
void evtzsym_port_clear(EVTZSYM_PORT *p, WORD slot);

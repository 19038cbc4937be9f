// The EVS DYVI switcher reader (row 77 "EVSSWRC"): four slots, each a port task on the shared TCP
// client link, reading the switcher's tally lines (a 32-bit map of outputs "PGM01"-"PGM32" per
// named source) into mixer crosspoints, and sending takes as "I;" lines.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_EVSSWRC_PORT = 4;
constexpr WORD EVSSWRC_TCPIP_PORT = 6669;
constexpr WORD EVSSWRC_RINFO_PORT = 0; // router word: slot + 1, 0 none
constexpr WORD EVSSWRC_RXBUFLEN = 16384;
// The longest run of bytes without a line end: the ring keeps room for one more read beside it.
constexpr WORD EVSSWRC_LINE_MAX = EVSSWRC_RXBUFLEN - TCPLINK_MESSAGE_MAX;
constexpr WORD EVSSWRC_NAME_MAX = 80; // longest name or value of an entry
constexpr WORD EVSSWRC_OUTPUTS = 32;
constexpr WORD EVSSWRC_RXTIME = 250;
constexpr WORD EVSSWRC_QUEUE_SIZE = 256;

enum EVSSWRC_RXSTATE : int32_t {
    EVS_RXS_ERROR = 0,
    EVS_RXS_CMD_START = 1,
    EVS_RXS_CMD_END = 2,
    EVS_RXS_NAME_START = 3,
    EVS_RXS_NAME_BODY = 4,
    EVS_RXS_VALUE_START = 5,
    EVS_RXS_VALUE_BODY = 6,
    EVS_RXS_EOM = 7,
};
enum EVSSWRC_RSTREQ : int32_t { EVSRST_IDLE = 0, EVSRST_REQ = 1, EVSRST_DONE = 2 };

struct EVSSWRC_PORT {
    TCPLINK link;
    char router_name[21];
    WORD iplist_handle, oplist_handle, ctrl_oplist_handle;
    BOOL run;              // atomic access
    TASKHDL task_no;       // atomic access
    BOOL remove_requested; // removal asked the task to end; set-up must not reuse the slot
    CRITICAL_SECTION cs_new_bus;
    READER_EVENT events[EVSSWRC_QUEUE_SIZE];
    WORD event_head, event_count;
    // The line parser: the line's command, its reset request and the entry being read.
    EVSSWRC_RXSTATE rx_state;
    BYTE cmd; // 0xFF none
    EVSSWRC_RSTREQ reset_request;
    char name[EVSSWRC_NAME_MAX + 1];
    WORD name_length;
    WORD value_length;
    int64_t value; // saturates at the largest signed 64-bit number
    BYTE ring[EVSSWRC_RXBUFLEN];
};

extern EVSSWRC_PORT evsswrc_port_ctrl[MAX_EVSSWRC_PORT];
extern BYTE evsswrc_event[128];

// Device-model row slots.
BOOL evsswrc_init();
BOOL evsswrc_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                   const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL evsswrc_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL evsswrc_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 77; before comm_hdlr_init.
BOOL evsswrc_register();

DWORD evsswrc_task(USER_PTR slot);
// Router output control's take function.
void evsswrc_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
// One received byte through the line parser; a completed entry is applied at once. TRUE when the
// byte ended a line (or an over-long run of bytes without one).
BOOL evsswrc_rx_byte(EVSSWRC_PORT *p, BYTE ch);
// The parser back to the start of a line.
void evsswrc_rx_reset(EVSSWRC_PORT *p);
// Initial state of a slot (its locks stay).
void evsswrc_port_clear(EVSSWRC_PORT *p, WORD slot);

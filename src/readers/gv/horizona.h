// The Grass Valley Horizon router reader through its HX-GPI serial interface (row 3
// "HORIZONA"): one router per serial port on at most four ports, each output asked in turn with
// "DIN", the echoed command and its reply line entered with _router_update2 and a tally post,
// "SOS 0" every 32nd idle pass, and single-source takes sent as "TIN".
#pragma once

#include "comm/devmodel.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"
#include "router/xpt.h"

constexpr WORD MAX_HORIZON_PORT = 4;
constexpr WORD HORIZON_LPORTS = 13; // serial logical ports 0-12
constexpr WORD HORIZON_BUFFER = 512;
constexpr WORD HORIZON_TAKES = 16; // takes waiting for the port task
constexpr int32_t HORIZON_TASK_MS = 1000;
constexpr WORD HORIZON_WATCHDOG_MS = 2000;
constexpr const char *HORIZON_LINE = "9600/7/e/1";

// Exchange states: the command kind, then +2 ... +6 as the reply comes in after the echo.
enum COM_STATE : int32_t {
    COMS_IDLE = 0,
    COMS_DIN = 1,
    COMS_TIN = 16,
    COMS_SOS = 32,
};
constexpr int32_t COMS_LF1 = 2, COMS_LINE = 3, COMS_LF2 = 4, COMS_PROMPT = 5, COMS_DONE = 6;

// A take waiting for the port task: the output and input as the records output control checked
// (their serials read in its hold), so that a record made at one of their indexes meanwhile is
// never switched.
struct HORIZON_TAKE {
    ROUTER_KEPT output, input;
};

struct HORIZON_PORT {
    // The reply line: the callback fills rx_buf while rx_put2 is 0 and hands it over by setting
    // rx_put2 and the complete state; the task reads it only then. Both are atomic.
    int32_t rx_get, rx_put1, rx_put2;
    int32_t comm_state; // COM_STATE plus the reply step; atomic
    int32_t base_state;
    int32_t tx_get, tx_put1, tx_echo;
    MEMIDX device_index;
    MEMIDX requested_output; // the output of the command under way
    LPORT logical_port;
    MAILBOX rx_rdy;
    BYTE rx_buf[HORIZON_BUFFER];
    BYTE tx_buf[HORIZON_BUFFER];
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    WORD oplist_handle;
    BOOL ready; // the mailbox exists
    DWORD watchdog_handle;
    WORD refresh_count; // idle passes since start-up
    // The exchange state between the callback and the task starting a command: a late echo of
    // the last command must not meet the next one half written.
    CRITICAL_SECTION cs_line;
    CRITICAL_SECTION cs_takes;
    HORIZON_TAKE takes[HORIZON_TAKES];
    WORD take_head, take_count;
};

extern HORIZON_PORT horizon_port_ctrl[MAX_HORIZON_PORT];

// Device-model row slots.
BOOL horizona_init();
BOOL horizona_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                    WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL horizona_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL horizona_take_request(COMTAKE_EVENT event, MEMIDX router_index, MEMIDX output_index,
                           WORD list_length, const MEMIDX *input_list);
// Fills row 3's slots; before comm_hdlr_init.
BOOL horizona_register();

void horizon_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);

// The record serving a logical port; null when none.
HORIZON_PORT *horizona_port_of(LPORT logical_port);
// One received byte as the callback handles it; TRUE when it completed a reply.
BOOL horizon_rx_byte(HORIZON_PORT *p, BYTE ch);
// The reply scanners: the output number (0x10000 beyond 16 bits) and the input name of a status
// reply (take FALSE) or a take reply (take TRUE); FALSE when the line gives none.
BOOL horizon_reply_scan(const BYTE *line, WORD length, BOOL take, DWORD *output, char *input,
                        WORD input_size);

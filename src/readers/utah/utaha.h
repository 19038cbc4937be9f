// The Utah Scientific serial router reader for the AVS-2 (row 10), SC-1/SC-2 (44), AVS-1 (45)
// and RCP-1 (46) routers: escape-letter commands sent one byte at a time under the router's
// XON/XOFF, STX status lines back, buses polled one command at a time with queued takes first.
// One port record per serial logical port, shared by the four rows.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_UTAH_RCP1_PORT = 13;
constexpr WORD MAX_UTAH_RCP1_BUS = 4096;
constexpr WORD UTAH_RX_BUF_LEN = 300;
constexpr WORD UTAH_TX_BUF_LEN = 30;
constexpr WORD UTAH_MSG_BUF_LEN = 30;
constexpr WORD UTAH_NO_BUS = 4096;
constexpr int16_t UTAH_LIST_END = -1;
constexpr int16_t UTAH_NOT_LISTED = -2;

enum UTAH_RX_STATE : int { WAIT_CR = 0, WAIT_START_MSG = 1, RCV_MSG = 2 };
enum UTAH_TX_STATE : int {
    TX_RESET = 0,
    UTAH_TX_WAIT_RFSH_EN = 1,
    TX_SEND_RFSH_REQ = 2,
    TX_SEND_TAKE = 3,
    UTAH_TX_WAIT_STATUS = 4,
    TX_DELAY = 5
};

struct UTAH_BUS_CTRL {
    BYTE level_def; // bit n: level n + 1 named for this bus
    BOOL specified_level, any_level, in_new_list, in_def_list, system_2, system_x;
    int16_t prev, next;
};

struct UTAH_TAKE_CTRL {
    WORD prev, next; // UTAH_NO_BUS none
    WORD input, level;
};

struct UTAH_SWR_CTRL {
    LPORT logical_port;
    BOOL task_running; // atomic
    BOOL run;          // atomic
    MEMIDX device_index;
    HANDLE hSignal;
    TASKHDL msg_proc_task_id; // atomic
    WORD take_queue_start, take_queue_end;
    CRITICAL_SECTION new_bus_access, cs_take_queue, def_bus_access;
    int16_t new_bus_first, new_bus_last, def_bus_first, def_bus_last;
    COMLEDH comled_handle;
    WORD ctrl_oplist_handle;
    DWORD _utah_tx_next_delay, _tx_interval; // atomic: the options text may set the interval
    int32_t _tx_gtick;
    int32_t _tx_startup; // atomic
    WORD model;
    // Receive ring: the byte handler owns put's side and the state, the task get.
    WORD rx_get, rx_put, rx_cmi; // rx_get and rx_put atomic
    int rx_state;
    BOOL rx_restart; // atomic: set by the task when it starts, the byte handler starts afresh
    BYTE rx_buf[UTAH_RX_BUF_LEN];
    // Transmit: the task starts a command, the byte handler sends the rest.
    WORD tx_bcount, tx_get; // atomic
    BYTE tx_buf[UTAH_TX_BUF_LEN];
    BOOL xoff_rcvd, paused; // atomic
    DWORD xoff_time;        // atomic
    BOOL xoff_note, xon_note;
    UTAH_BUS_CTRL bus[MAX_UTAH_RCP1_BUS];
    UTAH_TAKE_CTRL take[MAX_UTAH_RCP1_BUS];
    WORD next_bus; // round robin of the default list
    int tx_state;
};

extern UTAH_SWR_CTRL utaha_swr_ctrl[MAX_UTAH_RCP1_PORT];

// Fills the four rows' slots.
BOOL utaha_register();
BOOL _utaha_init(WORD model);
BOOL _utaha_setup(LPORT logical_port, const char *format, DEVIDX router, WORD model);
BOOL _utaha_remove(LPORT logical_port, WORD model);
BOOL _utaha_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX output, WORD event, WORD model);
void utaha_interrupt(WORD logical_port, WORD type, void *user_data);
void utah_paramset_fnc(LPORT logical_port, const char *text);
void utah_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                     const MEMIDX *inputs, const char *file, int line);
DWORD utaha_msg_task(USER_PTR arg);

// One received byte into the port's ring (the byte handler's receive side).
void utah_rcp1ServiceReceiver(UTAH_SWR_CTRL *p, BYTE b, int error);
// The next line of the ring, up to its CR or UTAH_MSG_BUF_LEN bytes, into line; its length, 0
// when none is complete.
WORD utah_rx_line(UTAH_SWR_CTRL *p, BYTE *line);
// One status line (STX first, CR last); FALSE when it is not one.
BOOL utah_process_status(UTAH_SWR_CTRL *p, const BYTE *line, WORD length);

// The Calrec console reader over SW-P-08 (row 83 "CALRECS"): sixteen slots, each a port task on
// the shared TCP client link, reading the console's SW-P-08 messages (crosspoints, tally dumps,
// source names) into router outputs and inputs named "%03d[%d]" (number, matrix * 16 + level),
// and sending takes as SW-P-08 connects.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/calrec/calrec_common.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_CALRECS_PORT = 16;
constexpr WORD CALRECS_TCPIP_PORT = 4843;
constexpr WORD CALRECS_RINFO_PORT = 0; // router word: slot + 1, 0 none
constexpr WORD CALRECS_RXBUFLEN = 4096;
constexpr WORD CALRECS_MAX_RX = 512; // one message, its escapes removed
constexpr int32_t CALRECS_RXTIME = 250;
constexpr LONG CALRECS_TAKETIME = 500;
constexpr WORD CALRECS_QUEUE_SIZE = CALREC_QUEUE_SIZE;

enum CALRECS_RXSTATE : int32_t {
    CALRECS_RXS_IDLE = 0,
    CALRECS_RXS_SOM = 1,
    CALRECS_RXS_DATA = 2,
    CALRECS_RXS_EOM = 3
};
enum CALRECS_ASN_SRC : int32_t { CALRECS_NNAME = 0, CALRECS_SNAME = 1, CALRECS_LNAME = 2 };

struct CALRECS_OPTIONS {
    BOOL stXptList, stSrcNameList, bgSrcName4, bgSrcName8, ioBits16;
    CALRECS_ASN_SRC asnSrcName4, asnSrcName8, asnSrcName12;
};

using CALRECS_QUEUE = CALREC_QUEUE;

struct CALRECS_PORT : CALREC_RECORD {
    // The level queues and the level store are under cs_new_bus as well.
    CALRECS_QUEUE new_level_queue1, new_level_queue2; // level numbers matrix * 16 + level
    CALRECS_QUEUE init_fnc_item, init_fnc_event;
    BOOL level_known[256];
    int32_t request_timer, request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    int32_t startup_timer, startup_timer_gtick;
    WORD tx_cycle;
    BOOL take_event;
    // Framing and the message of the last good frame (command first, then its data).
    CALRECS_RXSTATE rx_state;
    BOOL rx_escape; // the previous byte was a DLE that opens an escape
    BYTE rx_checksum;
    WORD rx_upcount;
    BYTE rx_buf[CALRECS_MAX_RX];
    // Parse state of the message being decoded (0xFFFF = not given).
    WORD current_destination, current_source, current_matrix, current_multiplier, current_level,
        current_list_count, current_name_length, current_command;
    char current_source_name[13];
    WORD current_source_name_end;
    CALRECS_OPTIONS tx_option;
    BYTE ring[CALRECS_RXBUFLEN];
};

extern CALRECS_PORT calrecs_port_ctrl[MAX_CALRECS_PORT];

// Device-model row slots.
BOOL calrecs_init();
BOOL calrecs_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                   const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL calrecs_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL calrecs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 83; before comm_hdlr_init.
BOOL calrecs_register();

DWORD calrecs_task(USER_PTR slot);
// Router output control's take function.
void calrecs_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *file, int line);
// One received byte through the SW-P-08 framing; a good message is answered and decoded at once.
// TRUE when the byte ended a message (good or bad) or an acknowledgement.
BOOL calrecs_framing_process(CALRECS_PORT *p, BYTE ch);
// One decoded message: the command byte and its data.
void calrecs_rx_service(CALRECS_PORT *p, const BYTE *message, WORD length);
// Reads the "TxOpt_<router>" variable into the options and echoes them.
void calrecs_option_check(CALRECS_PORT *p);
// The request step of a normal pass; FALSE only when the console's answer was overdue.
BOOL calrecs_tx_request_check(CALRECS_PORT *p);
// Initial state of a slot (its locks stay).
void calrecs_port_clear(CALRECS_PORT *p, WORD slot);

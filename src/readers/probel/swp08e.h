// The Pro-Bel SW-P-08 router reader over TCP (device model 81 "SWP08E"): one port record and
// one port task per router, DLE/STX framing with DLE doubling, byte count, checksum and
// ACK/NAK, the decoding table of the message set, polling, name requests, and crosspoints into
// router output control with takes sent as connect messages.
#pragma once

#include "comm/devmodel.h"
#include "exec/task.h"
#include "readers/readtask.h"
#include "readers/tcplink.h"
#include "router/router.h"

constexpr WORD MAX_SWP08_PORT = 16;
constexpr WORD SWP08E_TCPIP_PORT = 4843;
constexpr WORD SWP08E_RINFO_PORT = 0; // router word: port record index + 1, 0 none
constexpr WORD SWP08E_RING_SIZE = 4096;
constexpr WORD SWP08E_STORE_SIZE = 512; // accepted-message store of the framer
constexpr int32_t SWP08E_STARTUP_TIMEOUT = 15000;
constexpr int32_t SWP08E_POLL_MS = 1000;
constexpr int32_t SWP08E_STARTUP_POLL_MS = 40;
constexpr WORD SWP08E_TAKE_TIMEOUT = 500;
constexpr WORD SWP08E_QUEUE_SIZE = 2048;     // new outputs, inputs and router events per record
constexpr int SWP08E_MESSAGES_PER_PASS = 64; // received messages handled in one task pass

extern int32_t swp08e_response_timeout; // ms allowed for the router's answer, 250

// Framing control bytes.
constexpr BYTE SWP_DLE = 0x10, SWP_STX = 0x02, SWP_ETX = 0x03, SWP_ACK = 0x06, SWP_NAK = 0x15;

enum SWP8_RX_STATE : int32_t { RXS_IDLE = 0, RXS_SOM = 1, RXS_DATA = 2, RXS_EOM = 3 };
enum SWP8_MSG_TYPE : int32_t {
    SWP8MT_NULL = 0,
    SWP8MT_XPT = 1,
    SWP8MT_NAME = 2,
    SWP8MT_NAMELIST = 3
};
enum SWP08E_ASN_SRC : int32_t { NNAME = 0, SNAME = 1, LNAME = 2 };

struct tag_tx_option {
    BOOL stXptList, stSrcNameList, bgSrcName4, bgSrcName8, ioBits16;
    SWP08E_ASN_SRC asnSrcName4, asnSrcName8, asnSrcName12;
};

// A bounded ring of 16-bit items (new outputs, inputs, matrix/level pairs).
struct SWP08E_WQUEUE {
    WORD item[SWP08E_QUEUE_SIZE];
    WORD head, count;
};
struct SWP08_PORT {
    TCPLINK link;
    char router_name[21];
    WORD iplist_handle1, iplist_handle2, oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle;
    BOOL run;
    TASKHDL task_no;
    int32_t request_timer, request_timer_gtick;
    int32_t response_timer, response_timer_gtick;
    int32_t startup_timer, startup_timer_gtick;
    WORD tx_cycle, tx_cycle_max;
    BOOL take_event;
    BOOL remove_requested;       // removal asked the task to end; set-up must not reuse the record
    CRITICAL_SECTION cs_new_bus; // the queues and the level store
    SWP08E_WQUEUE new_bus_queue, new_inp_queue1, new_inp_queue2;
    SWP08E_WQUEUE new_level_queue1, new_level_queue2; // matrix * 16 + level
    READER_EVENT init_fnc_queue[SWP08E_QUEUE_SIZE];
    WORD init_fnc_head, init_fnc_count;
    BYTE level_seen[32]; // bit matrix * 16 + level
    // framer
    SWP8_RX_STATE rx_state;
    WORD rx_prev, rx_checksum, rx_bcpos, rx_upcount, rx_put1, rx_put2, rx_get;
    WORD rx_frame_start; // rx_put1 before the frame's DLE STX, to abandon it
    BYTE rx_buf[SWP08E_STORE_SIZE];
    // decoder
    WORD current_destination, current_source, current_matrix, current_multiplier, current_level;
    WORD current_list_count, current_name_length, current_command, current_command_hash;
    char current_source_name[13];
    WORD current_source_name_end;
    tag_tx_option tx_option;
    BYTE ring[SWP08E_RING_SIZE];
};

extern SWP08_PORT swp08e_port_ctrl[MAX_SWP08_PORT];

// Device-model row slots.
BOOL swp08e_init();
BOOL swp08e_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                  const char *format, WORD model, DEVIDX router_index, BOOL first_device);
BOOL swp08e_remove(LPORT logical_port, DEVIDX router_index, BOOL last_device);
BOOL swp08e_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX index, WORD event);
// Fills row 81's slots; before comm_hdlr_init.
BOOL swp08e_register();

// The port task (argument: the record index).
DWORD swp08e_task(USER_PTR index);

// Framing: the byte handler (TRUE when the byte ended a frame, an ACK or a NAK), and the
// building of one frame from count message bytes into out (at least 4 * count + 8 bytes);
// returns the frame length.
BOOL swp08e_framing_process(SWP08_PORT *p, BYTE ch);
// The connection is gone: the frame in progress is dropped and the framer waits for DLE STX.
void swp08e_framing_restart(SWP08_PORT *p);
WORD swp08e_frame_build(const BYTE *message, WORD count, BYTE *out, WORD out_size);
// Builds and sends one frame on the current socket.
WORD tx_write(SWP08_PORT *p, const BYTE *message, WORD count);

// Decodes one message byte; position 0 is the command byte.
void swp08e_rx_process(SWP08_PORT *p, BYTE ch, WORD position);
// The table row of a command byte; 0xFFFF for a byte without a row.
WORD swp08e_command_row(BYTE command);
// One crosspoint reported by the router.
void swp08e_status_update(SWP08_PORT *p, WORD destination, WORD source, int8_t matrix,
                          int8_t level);
// Router output control's take function.
void swp08e_take_event(WORD event, WORD port, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *file, int line);
// Reads "TxOpt_<router>" into the record's options and publishes what was accepted.
void swp08e_option_check(SWP08_PORT *p);
// The transmit step of a normal pass; FALSE when the router's answer is overdue.
BOOL swp08e_tx_request_check(SWP08_PORT *p);

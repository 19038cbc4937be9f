// The Talia EOS-2000 router reader on a serial port (row 17 "TALIA"): binary "EOS" frames with
// a CRC-16/MODBUS, the mnemonic, label and crosspoint tables loaded into three generations of
// table buffers, router outputs matched to virtual outputs by their long names, inputs named
// after the labels, and pushed crosspoint reports followed. One router per port; no takes.
#pragma once

#include <atomic>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD MAX_EOS2000_PORT = 4;
constexpr WORD EOS_LPORTS = 13;
constexpr WORD EOS_NUM_VOUTPUT = 255; // virtual outputs 0-254
constexpr WORD EOS_NUM_LEVEL = 8;
constexpr WORD EOS_NUM_MNEMONIC = 200;
constexpr WORD EOS_MNEMONIC_CHARS = 8;
constexpr WORD EOS_NUM_LABEL = 510;
constexpr BYTE EOS_NO_SOURCE = 255;
constexpr DWORD EOS_TABLE_SIZE = 74028;
constexpr DWORD EOS_MNEMONIC_AREA = 0, EOS_MNEMONIC_SIZE = 1602;
constexpr DWORD EOS_LABEL_AREA = 1602, EOS_LABEL_SIZE = 2044;
constexpr DWORD EOS_MXPOINT_AREA = 3646, EOS_MXPOINT_SIZE = 70380;
constexpr WORD EOS_XPT_SLOTS = 32;
constexpr WORD EOS_XPT_SIZE = 278;
constexpr WORD EOS_TX_SLOTS = 4;
constexpr WORD EOS_TX_SIZE = 42;
constexpr WORD EOS_MAP_SIZE = EOS_NUM_VOUTPUT * EOS_NUM_LEVEL; // router outputs mapped
constexpr WORD EOS_QUEUE_SIZE = 1024;                          // outputs waiting for a bus setup
constexpr WORD EOS_TX_QUIET_TIME = 15;        // s after a frame for another station
constexpr WORD EOS_TBL_REQUEST_TIMEOUT = 300; // s before the names are asked again
constexpr BYTE EOS_DEFAULT_SLAVE_ID = 1, EOS_DEFAULT_EOS2000_ID = 1, EOS_BROADCAST_ID = 0;
constexpr const char *EOS_LINE = "57600/8/n/1";

// Table bits.
constexpr WORD TBS_MNEMONICS = 1, TBS_LABELS = 2, TBS_MXPOINTS = 4, TBS_XPOINTS = 8;
constexpr WORD TBS_READY = 7;

// Setup record bits.
constexpr BYTE PSETUP_HS = 1, PSETUP_ADDR = 2;

// Router output information words.
constexpr WORD EOS_OPINFO_QLOC = 0;
constexpr WORD EOS_OPINFO_VOUTPUT = 1;

enum EOS_RX_STATE : WORD {
    EOS_RXS_IDLE = 0,
    EOS_RXS_GET_HEADER = 1,
    EOS_RXS_GET_DATA = 2,
    EOS_RXS_GET_CRC1 = 3,
    EOS_RXS_GET_CRC2 = 4
};
enum EOS_TX_STATE : WORD { EOS_TXS_IDLE = 0, EOS_TXS_SEND = 1 };

struct EOS2000_TXBUFFER {
    BYTE frame[EOS_TX_SIZE];
    WORD bytecount; // bytes not yet handed over
    WORD sent;      // next byte
};

// One router output on a (virtual output, level) list, with the name it was mapped under: the
// output is routed only while it still has that name on the port's router (NULL_MEMIDX: no more).
struct EOS2000_MAPPED {
    MEMIDX output;
    WORD next; // EOS_MAP_SIZE: the end
    char name[IO_NAME_SIZE];
};

// Per logical port, kept across removal: the options set for it.
struct EOS2000_PORT_SETUP {
    BYTE init; // PSETUP_ bits
    BOOL use_handshake;
    BYTE eos_id;
};

struct EOS2000_PORT {
    BOOL ready;
    TASKHDL main_task_no, tx_task_no; // atomic access
    BOOL run;                         // atomic access
    LPORT logical_port;
    MEMIDX device_index;
    MAILBOX rx_rdy, tx_rdy, rts_rdy;
    BYTE slv_id, eos_id; // eos_id: atomic access (the option handler sets it)
    BOOL use_handshake;  // as configured; atomic access
    BYTE *table[3];
    // Table state. The byte callback sets bits of _tbl_present, _tbl_written and _tbl_change and
    // reads _tbl_buffer1 and _tbl_write_req; all of them are accessed atomically.
    WORD _tbl_new, _tbl_old, _tbl_buffer1;
    WORD _tbl_present, _tbl_written, _tbl_write_req, _tbl_bufalloc;
    WORD _tbl_timeout, _tbl_req_timeout, _tbl_change;
    WORD tbl_requested;     // table bit last asked for, 0xFFFF none since the set began
    DWORD tbl_request_tick; // when
    // Receiver (the byte callback only, but _rx_state is read by the task).
    BYTE _rx_header[10];
    BYTE *_rx_data;  // where the frame's data goes, null: not stored
    DWORD _rx_limit; // bytes that place holds
    WORD _rx_slot;   // the crosspoint-report slot being filled
    LONG _rx_bytecount;
    WORD _rx_crc;
    WORD _rx_state;
    DWORD _rx_put;
    BOOL rx_restart;   // the task reset the port: the callback starts afresh; atomic
    BOOL rx_byte_seen; // a byte arrived since the task last looked; atomic
    WORD _rx_timeout, _rx_dst_timeout, _dst_timeout;
    // Transmitter: _tx_put by the task, _tx_get1 and the slots' counters by the byte callback,
    // _tx_get2 and _tx_state by whichever ends the frame; all atomic.
    EOS2000_TXBUFFER _tx_buffer[EOS_TX_SLOTS];
    WORD _tx_get1, _tx_get2, _tx_put, _tx_state;
    LONG _tx_quiet_timer; // atomic access
    DWORD _tx_rts_timer;  // atomic access
    WORD voutput_lookup[EOS_NUM_VOUTPUT];
    WORD output_head[EOS_NUM_VOUTPUT][EOS_NUM_LEVEL];
    EOS2000_MAPPED mapped[EOS_MAP_SIZE];
    WORD mapped_count;
    WORD mnemonic_length[EOS_NUM_MNEMONIC];
    WORD mxpoint_lookup[EOS_NUM_VOUTPUT];
    WORD oplist_handle;
    CRITICAL_SECTION cs_new_bus;
    MEMIDX new_bus_list[EOS_QUEUE_SIZE];
    WORD new_bus_head, new_bus_count;
    BYTE _rx_xpt_buffer[EOS_XPT_SLOTS][EOS_XPT_SIZE];
    WORD _rx_xpt_put2, _rx_xpt_get; // atomic access
    COMLEDH _comled_handle;
};

extern EOS2000_PORT eos2000_port[MAX_EOS2000_PORT];
extern EOS2000_PORT_SETUP eos2000_port_setup[EOS_LPORTS];
// The port's modem status (PSB_ bits) where the serial line reports one; null (as on this
// unit's serial layer, which reports none) leaves the RTS/CTS handshake off on every port.
using EOS2000_MODEM_STATUS = WORD (*)(LPORT port);
extern std::atomic<EOS2000_MODEM_STATUS> eos2000_modem_status;

BOOL eos2000a_register();
BOOL eos2000a_init();
BOOL eos2000a_setup(LPORT port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                    const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL eos2000a_remove(LPORT port, DEVIDX device_index, BOOL last_device);
BOOL eos2000a_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void eos2000a_variable_hdlr(int32_t type, const char *value);
void eos2000_interrupt(WORD port, WORD event, void *user_data);

// The record of a logical port; null when none is bound to it.
EOS2000_PORT *eos2000_port_of(LPORT port);
// One received byte through the frame receiver; TRUE when the task is to be woken.
BOOL eos2000_rx_byte(EOS2000_PORT *p, BYTE b);
// One pass of the main task's work after a wait: idle whole seconds passed (0 when something
// was posted), then the table, report and polling steps.
void eos2000_main_pass(EOS2000_PORT *p, WORD idle_seconds);
// The table process of table _tbl_new; FALSE (with a warning) when the table is refused.
BOOL eos2000_table_process(EOS2000_PORT *p);
// Matches one router output by its long name to the virtual outputs of table _tbl_new.
void eos2000_bus_setup(EOS2000_PORT *p, const char *name, MEMIDX output);
// The router input name of a mnemonic, number and level (0-based) into buffer.
void eos2000_input_name(char *buffer, WORD size, const BYTE *mnemonic, WORD number, WORD level);
// Clears the record's protocol state and tables' roles (its locks and buffers stay).
void eos2000_port_reset(EOS2000_PORT *p);

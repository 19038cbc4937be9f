// The Telex ADAM intercom name transmitter (row 31): keeps the intercom's four-character source
// texts in step with the labels of a router's inputs over a serial line of printable ASCII
// lines, ended by CR or by two checksum digits and LF. One router per port, four ports.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "queue/queuebm.h"
#include "router/router.h"

constexpr WORD ADAM_MAX_PORT = 4;
constexpr WORD ADAM_LPORTS = 13; // serial logical ports 0-12
constexpr WORD ADAM_MAX_TXBUFSIZE = 128;
constexpr WORD ADAM_MAX_RXBUFFER = 4; // received lines in the ring
constexpr WORD ADAM_RX_SIZE = 128;    // longest received line
constexpr WORD ADAM_NUM_PFX = 23;     // prefixes of the sizes line
constexpr WORD ADAM_NULL_USER = 8;    // no input-list user
constexpr WORD ADAM_TEXT_WIDTH = 4;   // characters the intercom shows
constexpr WORD ADAM_ID_MAX = 7;       // longest source identifier
constexpr DWORD ADAM_TX_TIME = 5000;  // wait for the reply to a line
constexpr DWORD ADAM_RX_GAP = 20;     // a longer pause inside a line abandons it
constexpr int32_t ADAM_COMLED_FIRST = 4000;
constexpr int32_t ADAM_COMLED_TIMEOUT = 6000;
constexpr WORD ADAM_DELETE_SKIPS = 100; // deleted inputs skipped in a row by the query
constexpr const char *ADAM_DEFAULT_FORMAT = "9600/8/n/1";

// Router input info word 1: the input's name state.
constexpr WORD ADAM_INFO_STATE = 1;
constexpr WORD ADAM_NAME_CURRENT = 0;
constexpr WORD ADAM_NAME_DELETED = 1; // deleted, the blank text still to be sent
constexpr WORD ADAM_NAME_CLEARED = 2; // deleted and sent

enum ADAM_RX_STATE : DWORD { ADAM_RXS_IDLE = 0, ADAM_RXS_DATA = 2 };
enum ADAM_ONLINE : DWORD {
    ADAM_OLS_IDLE = 0,
    ADAM_OLS_WENT_OFFLINE = 1,
    ADAM_OLS_WENT_ONLINE = 2,
    ADAM_OLS_ONLINE = 3
};
enum ADAM_CSM : DWORD { ADAM_CSM_UNKNOWN = 0, ADAM_CSM_OFF = 1, ADAM_CSM_ON = 2 };

struct ADAM_RXBUFFER {
    BYTE buffer[ADAM_RX_SIZE];
    WORD bytecount;
    BOOL cs; // the line ended in LF and carried a good checksum
};

struct ADAM_PORT {
    // Receive ring: the byte handler fills it up to _rx_put2, the task takes lines up to there
    // (_rx_get). _rx_get and _rx_put2 are the hand-over points, accessed atomically; a full
    // ring or a link reset asks the task to drop every unread line (rx_flush).
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old;
    BYTE _rx_checksum, _rx_cs1, _rx_cs2;
    ADAM_RX_STATE _rx_state;
    ADAM_RXBUFFER rxbuffer[ADAM_MAX_RXBUFFER];
    DWORD rx_gtick;  // tick of the previous received byte
    BOOL rx_restart; // the byte handler starts its side afresh (atomic)
    BOOL rx_flush;   // the task drops every unread line (atomic)

    BYTE txbuffer[ADAM_MAX_TXBUFSIZE];
    WORD _tx_put;
    WORD _tx_cycle;

    TASKHDL task_no;    // atomic access
    BOOL run;           // atomic access
    LPORT logical_port; // 0xFFFF while the record is free
    MEMIDX router_index;
    COMLEDH comled_handle;
    MAILBOX rx_rdy; // wakes the task early
    MAILBOX tx_rdy; // a complete line arrived
    WORD iplist_handle;
    QUEUEBM_START changed_queueBM; // under cs_changed: router events add, the task takes
    CRITICAL_SECTION cs_changed;
    ADAM_ONLINE online_state;
    CRITICAL_SECTION cs_online_state;
    DWORD sizes[ADAM_NUM_PFX];
    BOOL size_found;
    ADAM_CSM checksum_mode; // atomic access
    WORD delete_count;
};

extern ADAM_PORT adam_port[ADAM_MAX_PORT];

BOOL adam_init();
// Attaches the router (device index) on the logical port; a second router on the port, a fifth
// port, a router without a free input-list user or an unusable port are refused with a warning.
// FALSE only when the serial port cannot be opened.
BOOL adam_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ipport1, WORD ipport2,
                const char *format, WORD model, DEVIDX device_index, BOOL first_device);
BOOL adam_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
// The router model's input events: a set or deleted input name is queued for sending.
BOOL adam_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX input, WORD event);
void adam_interrupt(WORD logical_port, WORD type, void *);
void adam_comled_callback(WORD logical_port, WORD event);
// Registers row 31's slots.
BOOL adam_register();

// The record of a logical port, nullptr when none.
ADAM_PORT *adam_port_of(LPORT logical_port);
// One received byte at the tick now (the byte handler's work): TRUE when it completed a line.
BOOL adam_rx_byte(ADAM_PORT *p, BYTE b, DWORD now);
// Takes every completed line and acts on it (the task's work).
void adam_rx_message_check(ADAM_PORT *p);
// The line for a payload as it goes on the wire (checksum and LF, or CR) into out; its length,
// 0 when it does not fit.
WORD adam_frame(ADAM_CSM mode, const char *payload, WORD length, BYTE *out, WORD size);
// The text the intercom shows for a label: the first four characters, a control byte as a
// space, blank-padded; written into out (5 bytes).
void adam_source_text(const char *label, char *out);
// Parses the counts of an "SZ:" line into the record; FALSE when the line is rejected.
BOOL adam_process_size_message(ADAM_PORT *p, const char *line, WORD length);

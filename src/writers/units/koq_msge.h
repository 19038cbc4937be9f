// The serial display-unit driver's shared state: the port records of rows 100 "KOQHDLR" and 127
// "CNTRO" (logical ports 0-12), the transmit buffers the escape-protocol builder writes one
// message at a time into, and the settings that cross the two serial display families.
#pragma once

#include <atomic>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "writers/directtext.h"
#include "writers/porttask.h"
#include "writers/units/koq_start.h"
#include "writers/units/koqesc.h"

constexpr WORD KOQ_MSG_PORTS = 13;
constexpr WORD KOQ_TXBUF_SIZE = 1024;
constexpr WORD KOQ_MESSAGE_MAX = KOQ_TXBUF_SIZE - 1; // bytes one message may hold
constexpr WORD KOQ_NO_TASK = 512;
constexpr WORD KOQ_NO_MODEL = 157;
constexpr WORD DEFAULT_TX_MAXCHAR_TIMEOUT = 60; // ms between paced bursts
constexpr WORD DEFAULY_TX_MAXCHAR = 40;         // bytes of one paced burst
constexpr WORD KOQ_REMOVE_SLOTS = 256;          // removals waiting to be sent, all ports
constexpr WORD KOQ_REMOVE_SIZE = 29;            // one removal's status-device address
constexpr WORD KOQ_VALID_MARK = 0xAAAA;         // info word 0 while a device is on a port

enum KOQ_TX_STATE : int {
    TXS_IDLE = 0,
    TXS_OPEN = 1,
    TXS_RDY = 2,
    TXS_SENDING = 3,
    TXS_ADDR_DELAY1 = 4,
    TXS_ADDR_DELAY2 = 5,
    TXS_DONE = 6,
};

struct KOQ_MSG_CTRL {
    MAILBOX tx_task_rdy; // wakes the transmit task
    MAILBOX tx_open;     // the buffer token: posted while the transmit buffer is free
    MAILBOX tx_delay;    // waited on for timed holds only
    std::atomic<TASKHDL> tx_task_no;
    WORD txmaxchar_time;
    WORD txmaxchar_count;
    WORD clock_refresh_count;
    BOOL clock_refresh_update;
    std::atomic<WORD> port_intensity1; // the port intensity ("KOQ:intensity=")
    WORD port_intensity2;              // the port intensity last sent
    WORD centrio_count;
    WORD koq_3590_count; // true 3590 units (type 5 without SDF_EVERTZ)
    DIRECT_TEXT_CTL koq_direct_text;
    MAILBOX rdy;     // wakes the port task
    MAILBOX startup; // waited on during the start-up delay
    std::atomic<TASKHDL> task_no;
    QUEUE_START changed_koq;
    QUEUE_START new_koq;
    QUEUE_START device_list;
    QUEUE_START evaluation_list;
    // Removal requests of the port (slots of the removal pool), oldest first.
    WORD removed_koq[KOQ_REMOVE_SLOTS];
    WORD removed_get, removed_count;
    COMLEDH comled_handle;
    char port_format[20];
    porttask_startup_left<int16_t> koq_startup_time;
    CRITICAL_SECTION cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_tx, cs_evaluate;
    int _tx_put, _tx_get;
    int _tx_state; // KOQ_TX_STATE
    int _tx_bytecount;
    int _tx_count;
    BOOL tx_cut;                       // the message in the buffer was dropped, not sent whole
    std::atomic<BOOL> tx_timeout_said; // a transmit time-out was said, no message whole since
    WORD model;
    WORD sdv_queue_user[4];
    BOOL evaluation_request;
    std::atomic<BOOL> installed; // the serial port is open
    BOOL registered;             // the physical port is in the framework's port list
};

extern KOQ_MSG_CTRL koq_msg_ctrl[KOQ_MSG_PORTS];
// One transmit buffer per logical port, so every port that has units can send.
extern BYTE koq_msg_txbuffer[KOQ_MSG_PORTS][KOQ_TXBUF_SIZE];

// Driver-wide settings: set from the system variables and the second family's set-up, read by
// every port's tasks.
extern std::atomic<BOOL> koq_msg_pace;
extern std::atomic<WORD> koq_msg_delay;   // ms held at a 0xFD marker
extern std::atomic<WORD> koq_msg_maxchar; // only its being non-zero matters: the end marker
extern std::atomic<BOOL> koq_msg_testmode_delete;

// ---- Transmit buffer: one message at a time per port ----
// Every port's transmit state, direct text, intensities and unit counts fresh, its buffer token
// posted once; the settings at their start values. The locks and mailboxes are made once.
void koq_msg_tx_init();
// Waits up to 500 ms for the buffer token; a message still leaving after that is abandoned
// (reported) so the new one never interleaves with it. The buffer is then empty and open.
void koq_msg_buffer_open(LPORT logical_port);
// Appends n bytes; a write that would take the message past 1023 bytes is refused whole and
// reported. The bytes written (n or 0).
WORD koq_msg_buffer_write(LPORT logical_port, const void *bytes, WORD n);
// Hands the message to the transmit task; a port without one (its serial port never opened)
// drops it and frees the buffer again.
void koq_msg_buffer_close(LPORT logical_port);
// Sends n bytes after an open at once, without pacing (clock messages): the first byte here,
// the rest from the byte callback.
void koq_msg_buffer_write_direct(LPORT logical_port, const void *bytes, WORD n);
// The serial byte callback of the driver's ports; always under the port's cs_tx.
void koq_msg_intpt(WORD logical_port, WORD type, void *);
// The transmit task of a port (logical port as argument).
DWORD koq_msg_tx_task(USER_PTR logical_port);

// ---- The driver (rows 100 and 127) ----
BOOL koq_msg_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                   DEVIDX statdev_index, BOOL first_device);
BOOL koq_msg_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void koq_msg_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koq_msg_change_post(SDVIDX statdev_index);
void koq_msg_new_post(SDVIDX statdev_index);
BOOL koq_msg_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport,
                                SDVIDX statdev_index);
void koq_direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char *text);
// TRUE while any port has changed units waiting to be sent.
BOOL koq_msg_busy();
// A router reported a new device: a start-up delay about to end is lengthened to 4 s.
void koq_msg_new_device();
// After a change of the global display intensity, every port's first unit is sent again.
void koq_msg_intensity_update();
// Every port's clock refresh count := its clock assignment count.
void koq_msg_clock_update_request();
BOOL koq_msg_port_used(LPORT logical_port);
void koq_msg_variable_hdlr(int32_t type, const char *value);
void koq_msg_paramset_fnc(LPORT logical_port, const char *text);
// The port task of a port (logical port as argument).
DWORD koq_msg_task(USER_PTR logical_port);
// Rows 100 and 127, the types' entries, the tally and clock hooks, the system variables.
void koq_msg_bind();

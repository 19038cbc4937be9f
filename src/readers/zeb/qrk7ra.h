// The K7R reader of the 36 Series routers on the coax bus (row 20 "QRK7R"): the router's
// four-level status messages go to router output control, and the takes output control asks for
// wait in a transmit ring until the router's poller sends the unit's poll byte. Owns the four
// port records and the take monitor flag.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "router/router.h"

constexpr WORD MAX_QRK7R_PORT = 4;
constexpr WORD QRK7R_LPORTS = 13; // serial logical ports 0-12
constexpr WORD NULL_QRK7R_ID = 0xFFFF;
constexpr WORD MAX_QRK7RA_EVENT = 80;
constexpr WORD QRK7R_RX_BUFFERS = 8;
constexpr WORD QRK7R_TX_BUFFERS = 8;
constexpr WORD QRK7R_MAX_BYTE = 64;
constexpr WORD QRK7R_NULL_USER = 8; // router list user not registered
constexpr int32_t QRK7R_LINK_MS = 4000;
constexpr int32_t QRK7R_TASK_TIME = 250;
constexpr int32_t QRK7R_TAKE_TIMEOUT = 5000;
constexpr BYTE QRK7R_EOM = 0xFE;

enum QRK7R_RX_STATE : int32_t { QRK7R_RXS_IDLE = 0, QRK7R_RXS_RECEIVING = 2 };

struct QRK7R_RXBUFFER {
    BYTE buffer[QRK7R_MAX_BYTE];
    WORD bytecount;
};
struct QRK7R_TXBUFFER {
    BYTE buffer[QRK7R_MAX_BYTE];
    WORD bytecount;
};

struct QRK7R_PORT {
    // Receive ring: the byte handler writes _rx_put1, _rx_old_put and _rx_put2, the task
    // _rx_get; transmit ring: the task writes _tx_put, the byte handler _tx_get and the counts.
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_old_put, _rx_upcount, _rx_dncount;
    int32_t _rx_state;
    // Bytes still to pass over of a message that found every buffer waiting (not stored, so
    // its data bytes are not taken for polls or codes).
    int32_t _rx_skip;
    int32_t _tx_get, _tx_put, _tx_upcount, _tx_dncount;
    MEMIDX device_index;
    LPORT logical_port;
    MAILBOX rx_rdy;
    QRK7R_RXBUFFER rx_buf[QRK7R_RX_BUFFERS];
    QRK7R_TXBUFFER tx_buf[QRK7R_TX_BUFFERS];
    WORD poll_no;         // the poll byte answered, 0xA0-0xBF; 0 while not set (atomic)
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    WORD oplist_handle, ctrl_oplist_handle;
    DWORD watchdog_handle; // 0xFFFF none
    COMLEDH comled_handle;
    BOOL ready; // the mailbox exists
};

extern QRK7R_PORT qrk7ra_port_ctrl[MAX_QRK7R_PORT];
extern BYTE qrk7ra_event[MAX_QRK7RA_EVENT];
extern BOOL qrk7ra_take_monitor;

BOOL qrk7ra_register();
BOOL qrk7ra_init();
BOOL qrk7ra_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                  WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL qrk7ra_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL qrk7ra_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void qrk7ra_interrupt(WORD logical_port, WORD type, void *user_data);
void qrk7ra_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *file, int line);
// The poll number from "QRK7R:pollno=<hex>"; with no text, the port's parameter text while no
// poll number is set.
void qrk7ra_paramset_fnc(LPORT logical_port, const char *text);

// The record bound to a logical port; null when none.
QRK7R_PORT *qrk7ra_port_of(LPORT logical_port);
// One received byte; TRUE when it completed a message.
BOOL qrk7ra_rx_byte(QRK7R_PORT *p, BYTE b);
// Decodes one received message on the port task.
void qrk7ra_message_decode(QRK7R_PORT *p, const BYTE *bytes, WORD count);
// The line the port runs: its own format setting, else by the device's format.
void qrk7ra_line_format(LPORT logical_port, const char *device_format, char *line, size_t size);

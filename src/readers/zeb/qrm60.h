// The M60 router reader on the coax bus (row 29 "QRM60"): the unit is a slave of the bus master,
// takes crosspoint statuses and preset groups (load, take, clear) from it, keeps the presets per
// port in a store saved to "<router>.M60", and with "TxEnable" acknowledges, answers its polls
// and announces its bus ranges. Owns the four port records and their preset stores.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "router/router.h"

constexpr LPORT COAX_COMPORT = 9; // the unit's one coax bus: every coax row's ports map here
constexpr WORD MAX_QRM60_PORT = 4;
constexpr WORD QRM60_LPORTS = 13; // serial logical ports 0-12
constexpr WORD NULL_QRM60_ID = 0xFFFF;
constexpr WORD MAX_QRM60_EVENT = 96;
constexpr WORD QRM60_RX_BUFFERS = 8;
constexpr WORD QRM60_TX_BUFFERS = 8;
constexpr WORD QRM60_MAX_BYTE = 512;
constexpr WORD QRM60_MAXCHN = 6;   // channels 0-5, router levels 1-6
constexpr WORD QRM60_MAXPST = 600; // presets of a port; also "none" in a group's list
constexpr WORD QRM60_MAXGRP = 128; // groups 0-127
constexpr WORD QRM60_MAXBUS = 250; // buses 0-249 of a group; also "none" in its lookup
constexpr WORD QRM60_MAXINP = 250; // an input of 250 or more leaves its channel alone
constexpr int32_t QRM60_LINK_MS = 4000;
constexpr int32_t QRM60_TASK_TIME = 250;
constexpr int32_t QRM60_SAVE_LOAD_MS = 10000;  // save delay after a preset load
constexpr int32_t QRM60_SAVE_CLEAR_MS = 30000; // save delay after a clear
constexpr const char *QRM60_LINE = "9600/8/e/2";

// Bytes of the coax bus.
constexpr BYTE QRM60_MPL = 0xF8; // poll list
constexpr BYTE QRM60_SOM = 0xFA;
constexpr BYTE QRM60_ACK = 0xFB;
constexpr BYTE QRM60_NAK = 0xFC;
constexpr BYTE QRM60_NTS = 0xFD; // nothing to send
constexpr BYTE QRM60_EOM = 0xFE;
constexpr BYTE QRM60_EXT = 0xCF;  // escape: the next byte with bit 7 set
constexpr BYTE QRM60_POLL = 0xD0; // poll of slave n is 0xD0 + n

enum QRM60_RX_STATE : int32_t {
    QRM60_RXS_IDLE = 0,
    QRM60_RXS_BCT = 1,
    QRM60_RXS_SLV = 2,
    QRM60_RXS_MSG = 3,
    QRM60_RXS_CS1 = 4,
    QRM60_RXS_CS2 = 5,
    QRM60_RXS_EOM = 6,
    QRM60_RXS_POL = 7
};
enum QRM60_TX_STATE : int32_t {
    QRM60_TXS_IDLE = 0,
    QRM60_TXS_BCT = 1,
    QRM60_TXS_SLV = 2,
    QRM60_TXS_MSG = 3,
    QRM60_TXS_CS1 = 4,
    QRM60_TXS_CS2 = 5,
    QRM60_TXS_EOM = 6
};

struct QRM60_RXBUFFER {
    BYTE buffer[QRM60_MAX_BYTE];
    WORD bytecount;
    WORD checksum; // as received with the frame
};
struct QRM60_TXBUFFER {
    BYTE buffer[QRM60_MAX_BYTE];
    WORD bytecount;
};

// One preset: the input of each channel of a bus in a group.
struct QRM60_PRESET {
    BYTE group;
    BYTE fill;
    WORD bus;
    WORD input[QRM60_MAXCHN];
};
// A group: its presets' indexes in load order, and each bus's position in that list.
struct QRM60_GROUP {
    WORD list[QRM60_MAXBUS];
    WORD put;
    WORD lookup[QRM60_MAXBUS];
};

struct QRM60_BUSRANGE {
    WORD start, length;
};

struct QRM60_PORT {
    // Receive ring: the byte handler writes _rx_put1, _rx_old_put and _rx_put2, the task
    // _rx_get; the hand-over indexes are accessed atomically.
    int32_t _rx_get, _rx_put1, _rx_put2, _rx_old_put;
    int32_t _rx_upcount, _rx_dncount, _rx_checksum, _rx_decode;
    int32_t _rx_state;
    int32_t _rx_gtick, _rx_timer; // link timer, set by every poll-list byte (atomic)
    // Transmit ring: the task writes _tx_put (tx_write), the byte handler _tx_get and the rest.
    int32_t _tx_get, _tx_put;
    int32_t _tx_upcount, _tx_dncount, _tx_checksum, _tx_state;
    int32_t _tx_enable; // preference "TxEnable" (atomic)
    MEMIDX device_index;
    LPORT logical_port;
    MAILBOX rx_rdy;
    QRM60_RXBUFFER _rx_buf[QRM60_RX_BUFFERS];
    QRM60_TXBUFFER _tx_buf[QRM60_TX_BUFFERS];
    TASKHDL main_task_no; // atomic access
    BOOL run;             // atomic access
    BOOL rx_restart;      // set at set-up: the byte handler starts its side afresh (atomic)
    COMLEDH comled_handle;
    // The preset store (qrm60pst.cpp).
    WORD presetfreelist[QRM60_MAXPST];
    WORD presettop;
    QRM60_PRESET preset_pool[QRM60_MAXPST];
    QRM60_GROUP preset_list[QRM60_MAXGRP];
    QRM60_BUSRANGE bus_range[QRM60_MAXCHN]; // under cs_prefs: preference changes come from
                                            // the router model's thread
    CRITICAL_SECTION cs_prefs;
    BYTE my_poll_no;                      // slave number 0-31 (atomic)
    int32_t pstsave_gtick, pstsave_timer; // delayed save; the timer is 0 while stopped
};

extern QRM60_PORT qrm60_port_ctrl[MAX_QRM60_PORT];
extern BYTE qrm60_event[MAX_QRM60_EVENT];

BOOL qrm60_register();
BOOL qrm60_init();
BOOL qrm60_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                 WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device);
BOOL qrm60_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL qrm60_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void qrm60_interrupt(WORD logical_port, WORD type, void *user_data);

// The record bound to a logical port; null when none.
QRM60_PORT *qrm60_port_of(LPORT logical_port);
// One received byte through the receive state machine; TRUE when it completed a good frame.
BOOL qrm60_rx_byte(QRM60_PORT *p, BYTE b);
// Walks the items of one received frame's message bytes (the port lock held by the caller).
void qrm60_message_decode(QRM60_PORT *p, const BYTE *bytes, WORD count);
// Reads the router's preference text: bus ranges, slave number and transmission.
void qrm60_prefs_process(QRM60_PORT *p, MEMIDX router_index);
// Queues the power-up message with the announced bus ranges (nothing while transmission is off).
void qrm60_send_powerup(QRM60_PORT *p);
// Queues a frame's message bytes for the unit's next poll; FALSE when it is not queued.
BOOL qrm60_tx_write(QRM60_PORT *p, WORD bytecount, const BYTE *bytes);
// Enters crosspoint (bus, input) on level into the router model, by the "%03d[%d]" names.
void qrm60_status_update(QRM60_PORT *p, WORD output_number, WORD input_number, WORD level_number);

// ---- The preset store (qrm60pst.cpp) ----
void qrm60_preset_init(QRM60_PORT *p);
void qrm60_preset_load(QRM60_PORT *p, BYTE group, WORD bus, const WORD input_list[QRM60_MAXCHN]);
void qrm60_preset_clear(QRM60_PORT *p, BYTE group, WORD bus);
void qrm60_preset_clear_group(QRM60_PORT *p, BYTE group);
void qrm60_preset_clear_all(QRM60_PORT *p);
void qrm60_preset_take(QRM60_PORT *p, BYTE group);
// Writes the store whole to "<router>.M60" through a temporary file; FALSE, reported, when the
// router's name is missing or unusable as a file name, or the file cannot be written.
BOOL qrm60_preset_store(QRM60_PORT *p);
// Empties the store and loads "<router>.M60"; FALSE (the store empty) when it is missing,
// unusable or fails its CRC.
BOOL qrm60_preset_retrieve(QRM60_PORT *p);
// Deletes the preset file of every slot that has a router with a name.
void qrm60_files_delete();
// One line of the "QRM60 presets" debug page (mode 0 preset index, 1 list position, 2 bus).
void qrm60_dump_preset(char *dst, int dst_length, WORD port, WORD group, WORD index, WORD mode);
// Whether a router name can become part of a file name: no '/', no "..", no control characters.
BOOL qrm60_file_name_usable(const char *name);

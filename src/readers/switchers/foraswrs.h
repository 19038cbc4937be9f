// The For-A production switcher tally reader on a serial port (row 75 "FORASWS"): the switcher's
// frames carry, as bit maps, which of its first 16 sources are on its "PGM" and "PST" buses,
// and each frame becomes the inputs of the router outputs of those names. It never transmits.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "router/router.h"

constexpr WORD FORASWRS_MAX_PORT = 4;  // switchers in the unit
constexpr WORD FORASWRS_LPORTS = 13;   // serial logical ports 0-12
constexpr WORD FORASWRS_RX_SLOTS = 8;  // frame ring
constexpr WORD FORASWRS_MAX_DATA = 10; // data bytes of a frame
constexpr WORD FORASWRS_SOURCES = 16;  // sources of each bus map
constexpr WORD FORASWRS_NULL_USER = 8; // router list user not registered
constexpr int32_t FORASWRS_LINK_MS = 4000;
constexpr const char *FORASWRS_LINE = "38400/8/e/1";

enum FORASWRS_RX_STATE : DWORD { FRXS_SOM = 0, FRXS_BC = 1, FRXS_ADDR = 2, FRXS_DATA = 3 };

struct FORASWRS_RXBUFFER {
    BYTE bc; // data bytes, 0 to 10
    BYTE addr;
    BYTE data[FORASWRS_MAX_DATA];
};

struct FORASWRS_PORT {
    // Frame ring: the byte handler owns the put side, the task _rx_get; _rx_get and _rx_put2
    // are the hand-over points and are accessed atomically.
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old;
    DWORD _rx_count;
    FORASWRS_RX_STATE _rx_state;
    FORASWRS_RXBUFFER _rx_buf[FORASWRS_RX_SLOTS];
    BOOL rx_restart; // set at set-up: the byte handler starts its side afresh; atomic

    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    MAILBOX rx_rdy;
    WORD ctrl_oplist_handle, oplist_handle;
};

extern FORASWRS_PORT foraswrs_port[FORASWRS_MAX_PORT];

BOOL foraswrs_register();
BOOL foraswrs_init();
BOOL foraswrs_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                    WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                    BOOL first_device);
BOOL foraswrs_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL foraswrs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void foraswrs_interrupt(WORD logical_port, WORD type, void *user_data);
void foraswrs_paramset_fnc(LPORT logical_port, const char *text);

// The record of a logical port; null when none is bound to it.
FORASWRS_PORT *foraswrs_port_of(LPORT logical_port);
// One received byte through the frame parser; TRUE when it completed a frame.
BOOL foraswrs_rx_byte(FORASWRS_PORT *p, BYTE b);
// Applies the complete frames waiting in the ring to the router's "PGM" and "PST".
void foraswrs_rx_message_process(FORASWRS_PORT *p);
// Clears the record's protocol state (the ring positions stay).
void foraswrs_port_clear(FORASWRS_PORT *p);

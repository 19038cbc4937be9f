// The resource panel reader (row 42): a panel on a serial line announces, per destination, the
// resources assigned to it ("%12D%CCAM 1%CVTR 2%Z"); each field f of destination d makes output
// "%03d[f]" select input "<text>[f]" of the panel's router. Nothing is sent to the panel.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "router/router.h"

constexpr WORD MAX_QRKB50_PORT = 4;
constexpr WORD QRKB50_LPORTS = 13;
constexpr WORD QRKB50_RING = 8;
constexpr WORD MAX_FIELD = 8;
constexpr WORD MAX_FIELD_LENGTH = 32;
constexpr WORD QRKB50_NAME_MAX = 19; // router input and output names
constexpr WORD MAX_QRKB50_EVENT = 128;
constexpr const char *QRKB50_FORMAT = "9600/7/e/2";

namespace qrkb50 {
constexpr DWORD RXS_IDLE = 0, RXS_FIND_FIELD = 1, RXS_GET_FIELD = 2, RXS_GET_COMMAND = 3,
                RXS_SKIP = 4; // a message without a slot, passed over up to its end
}

// One message slot. Only the fields the message carried are driven: carried counts them, and
// a field flagged too_long lost characters and is refused.
struct QRKB50_RXBUFFER {
    char field[MAX_FIELD][MAX_FIELD_LENGTH];
    WORD dest;
    WORD line;
    BYTE carried;
    BYTE too_long; // bit f: field f overran its 31 characters
    BOOL has_dest; // a 'D' gave the destination
    BOOL bad_dest; // the destination has more digits than a destination can
};

struct QRKB50_PORT {
    QRKB50_RXBUFFER _rx_buf[QRKB50_RING];
    // Slot numbers modulo 8: _rx_get by the task, _rx_put1 and _rx_put2 by the byte callback
    // (atomic access across the two).
    DWORD _rx_get, _rx_put1, _rx_put2, _rx_put_old;
    int32_t _rx_upcount, _rx_field, _rx_dest, _rx_lastspace;
    BYTE _prev_chr;
    DWORD _rx_state;
    BOOL skip_command; // RXS_SKIP: the last bytes were a '%' and digits
    TASKHDL task_no;   // atomic access
    BOOL run;          // atomic access
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    MAILBOX rx_rdy;
};

BOOL qrkb50_init();
BOOL qrkb50_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                  WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL qrkb50_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL qrkb50_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void qrkb50_interrupt(WORD logical_port, WORD interrupt_type, void *user_data);

// Frames one received byte into the port's ring; TRUE when it completed a message.
BOOL qrkb50_rx_byte(QRKB50_PORT *p, BYTE c);
// Applies every completed message of the ring to the port's router.
void qrkb50_rx_message_process(QRKB50_PORT *p);
// A record as new (ring positions and framing state included).
void qrkb50_port_clear(QRKB50_PORT *p);

// The port record of a logical port, or null.
QRKB50_PORT *qrkb50_port_of(LPORT logical_port);
extern BYTE qrkb50_event[MAX_QRKB50_EVENT];

// Fills row 42; before comm_hdlr_init.
BOOL qrkb50_register();

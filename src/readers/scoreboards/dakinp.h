// The Daktronics scoreboard reader (rows 74 "DAKINP" on a serial port and 96 "DAKINPE" on UDP
// through a virtual COM port): SOH, fixed-width text fields of one of seven sport layouts, two
// hexadecimal checksum digits, EOT. Every field becomes the label of a router input named
// after it; the layout is configured by "SubType_<router>" or detected from the length.
#pragma once

#include <span>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "readers/scoreboards/scoreboard.h"
#include "router/router.h"

constexpr WORD DAKINP_MAX_PORT = 21; // serial ports 0-12 and virtual COM ports 13-20
constexpr WORD DAKINP_SERIAL_PORTS = 13;
constexpr WORD DAKINP_RX_SLOTS = 8;
constexpr WORD DAKINP_RX_DATA = 256;
constexpr WORD MAX_DAKINP_EVENT = 128;
constexpr WORD DAKINP_NULL_USER = 8;
constexpr int32_t DAKINP_LINK_MS = 4000;
constexpr const char *DAKINP_LINE = "9600/8/n/1";

enum DAKINP_FEED_TYPE : WORD {
    DKFT_FOOTBALL = 0,
    DKFT_HOCKEY,
    DKFT_BASKETBALL,
    DKFT_BASKETBALL_V0,
    DKFT_SOCCER,
    DKFT_VOLLEYBALL,
    DKFT_BASEBALL,
    NUM_FEED_TYPE,
};

enum DAKINP_RX_STATE : DWORD {
    DRXS_SOH = 0,
    DRXS_DATA1,
    DRXS_DATA2,
    DRXS_CS1,
    DRXS_CS2,
    DRXS_EOT,
};

enum DAKINP_ONLINE : DWORD { DOLS_IDLE = 0, DOLS_WENT_OFFLINE, DOLS_WENT_ONLINE, DOLS_ONLINE };

// One field of a layout: its width and the two input names that receive its text.
struct DAKINP_FIELD {
    BYTE width;
    const char *number_name; // "F_2"
    const char *short_name;  // "F_GCT"
};
struct DAKINP_LAYOUT {
    const char *name; // "Football", also the "SPORT" label
    WORD length;      // message data bytes
    std::span<const DAKINP_FIELD> fields;
};
extern const DAKINP_LAYOUT dakinp_layouts[NUM_FEED_TYPE];

struct DAKINP_RXBUFFER {
    BYTE data[DAKINP_RX_DATA];
    BYTE length; // detected data length; 0 for a frame of the configured fixed length
    BYTE cs;
};

struct DAKINP_PORT
    : SCOREBOARD_RECORD<DAKINP_RX_STATE, DAKINP_RXBUFFER, DAKINP_RX_SLOTS, DAKINP_ONLINE> {};

extern DAKINP_PORT dakinp_port[DAKINP_MAX_PORT];
extern BYTE dakinp_event[MAX_DAKINP_EVENT];

BOOL dakinp_register();
BOOL dakinp_init();
BOOL dakinpe_init();
BOOL dakinp_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                  WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL dakinpe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL dakinp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL dakinpe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL dakinp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void dakinp_interrupt(WORD logical_port, WORD type, void *user_data);
void dakinp_comled_callback(WORD logical_port, WORD event);
void dakinp_paramset_fnc(LPORT logical_port, const char *text);

// The record of a logical port; null when none is bound to it.
DAKINP_PORT *dakinp_port_of(LPORT logical_port);
// One received byte through the frame receiver; TRUE when it handed a frame to the task.
BOOL dakinp_rx_byte(DAKINP_PORT *p, BYTE b);
// Labels the fields of the frames handed over.
void dakinp_rx_message_process(DAKINP_PORT *p);
// Reads "SubType_<router>" and "Auto_<router>" into the layout and the mode.
void dakinp_device_attribute_check(DAKINP_PORT *p);
// Clears a record (the layout and the ring indexes stay).
void dakinp_port_clear(DAKINP_PORT *p, WORD slot);

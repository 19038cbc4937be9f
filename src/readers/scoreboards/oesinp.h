// The OES scoreboard reader (rows 78 "OESINP" on a serial port and 95 "OESINPE" on UDP through
// a virtual COM port): STX, a message id, fixed-width fields whose bit 7 carries separators,
// flags and a hundreds digit, a 7-bit checksum, CR. Every field becomes the label of a router
// input named after it; ten sport layouts, a test layout, player statistics and team names.
#pragma once

#include <span>

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/task.h"
#include "port/win32.h"
#include "readers/scoreboards/scoreboard.h"
#include "router/router.h"

constexpr WORD OESINP_MAX_PORT = 21; // serial ports 0-12 and virtual COM ports 13-20
constexpr WORD OESINP_SERIAL_PORTS = 13;
constexpr WORD OESINP_RX_SLOTS = 8;
constexpr WORD OESINP_RX_DATA = 128;
constexpr WORD OESINP_FRAME_MAX = 120; // message id, data and checksum
constexpr WORD MAX_OESINP_EVENT = 256;
constexpr WORD OESINP_NULL_USER = 8;
constexpr int32_t OESINP_LINK_MS = 4000;
constexpr const char *OESINP_LINE = "9600/8/n/1";

enum OESINP_FEED_TYPE : WORD {
    OESFT_BASKETBALL = 0,
    OESFT_HOCKEY,
    OESFT_LACROSSE,
    OESFT_FOOTBALL,
    OESFT_VOLLEYBALL,
    OESFT_SOCCER,
    OESFT_WRESTLING,
    OESFT_TRACK,
    OESFT_RUGBY,
    OESFT_TENNIS,
    OESFT_PLAYERSTATS,
    OESFT_TEAMNAME,
    OESFT_TEST,
    OESINP_NUM_FEED_TYPE,
};

// Field attributes: how a field's bytes become text.
constexpr DWORD FT_MINUTES = 0x1;
constexpr DWORD FT_SECONDS = 0x2;
constexpr DWORD FT_OUTPUTS = 0x4;
constexpr DWORD FT_SCORE = 0x8;
constexpr DWORD FT_SHOTS_H = 0x10;
constexpr DWORD FT_SHOTS_G = 0x20;
constexpr DWORD FT_STOPPAGE = 0x40;
constexpr DWORD FT_TOL = 0x80;
constexpr DWORD FT_POSSESSION_H = 0x100;
constexpr DWORD FT_POSSESSION_G = 0x200;
constexpr DWORD FT_VALUES_BSK = 0x400;
constexpr DWORD FT_VALUES_HOC = 0x800;
constexpr DWORD FT_VALUES_LOC = 0x1000;
constexpr DWORD FT_VALUES_TEN = 0x2000;
constexpr DWORD FT_VALUES_VOL = 0x4000;
constexpr DWORD FT_VALUES_WRE = 0x8000;
constexpr DWORD FT_PMINUTES = 0x10000;
constexpr DWORD FT_PSECONDS = 0x20000;
constexpr DWORD FT_SHOTCLOCK = 0x40000;

struct OESINP_FIELD {
    BYTE width;
    const char *number_name; // "B_2"
    const char *short_name;  // "B_GTM"
    DWORD attributes;
};
struct OESINP_TABLE {
    WORD length; // the sum of the widths
    std::span<const OESINP_FIELD> fields;
};
struct OESINP_FEED {
    const char *name;       // "Basketball", also the "SPORT" label
    const char *short_name; // "Bsk", in trace lines
    const OESINP_TABLE *table;
};
extern const OESINP_FEED oesinp_feeds[OESINP_NUM_FEED_TYPE];
extern const OESINP_TABLE oesinp_player_stats_basketball, oesinp_player_stats_volleyball,
    oesinp_team_name;

// The table of a message (by its id, the previous id and its kind) under a layout; null when
// the message does not belong to the layout.
const OESINP_TABLE *oesinp_message_table(WORD feed_type, BYTE msgid, BYTE msgid_pro, BYTE mstn);
BYTE get_field_width(WORD feed_type, BYTE msgid, BYTE msgid_pro, BYTE mstn, WORD field);
// Name kind 0 the numbered name, 2 the abbreviated one; null when there is none.
const char *get_field_name(WORD feed_type, BYTE msgid, BYTE msgid_pro, BYTE mstn, WORD field,
                           WORD name_kind);
// The attributes of a field of the layout's own table (0 beyond it).
DWORD get_field_attributes(WORD feed_type, WORD field);
const char *oesinp_feed_name(WORD feed_type);

enum OESINP_RX_STATE : DWORD {
    ORXS_SOH = 0,
    ORXS_MSGID,
    ORXS_OESDATA,
};
enum OESINP_ONLINE : DWORD { OOLS_IDLE = 0, OOLS_WENT_OFFLINE, OOLS_WENT_ONLINE, OOLS_ONLINE };
enum OESINP_CLOCK_STATUS : DWORD { CS_IDLE = 0, CS_NORMAL, CS_0100, CS_LAST_MINUTE };

struct OESINP_RXBUFFER {
    BYTE data[OESINP_RX_DATA]; // the message id is byte 0
    BYTE length;               // message id and data
    BYTE cs;
    BYTE msgid, msgid_pro, mstn;
};

struct OESINP_PORT
    : SCOREBOARD_RECORD<OESINP_RX_STATE, OESINP_RXBUFFER, OESINP_RX_SLOTS, OESINP_ONLINE> {
    OESINP_CLOCK_STATUS clock_status;
    // Decoding state of one message.
    WORD shots_period_h, shots_period_g;
    BOOL colon_upper, colon_lower;
    BOOL msd_flag, lsd_flag;
};

extern OESINP_PORT oesinp_port[OESINP_MAX_PORT];
extern BYTE oesinp_event[MAX_OESINP_EVENT];

BOOL oesinp_register();
BOOL oesinp_init();
BOOL oesinpe_init();
BOOL oesinp_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                  WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                  BOOL first_device);
BOOL oesinpe_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ip_port1,
                   WORD ip_port2, const char *format, WORD device_model, DEVIDX device_index,
                   BOOL first_device);
BOOL oesinp_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL oesinpe_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL oesinp_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event);
void oesinp_interrupt(WORD logical_port, WORD type, void *user_data);
void oesinp_comled_callback(WORD logical_port, WORD event);
void oesinp_paramset_fnc(LPORT logical_port, const char *text);

OESINP_PORT *oesinp_port_of(LPORT logical_port);
// One received byte; TRUE when it handed a frame to the task.
BOOL oesinp_rx_byte(OESINP_PORT *p, BYTE b);
void oesinp_rx_message_process(OESINP_PORT *p);
// The "SPORT" label of the current layout, sent to the peer units.
void oesinp_sport_label(OESINP_PORT *p);
void oesinp_device_attribute_check(OESINP_PORT *p);
// One field's bytes as text (at most 19 bytes read); the text's length.
WORD oesinp_field_decode(OESINP_PORT *p, DWORD attributes, const BYTE *bytes, WORD width,
                         char *text, WORD size);
void oesinp_port_clear(OESINP_PORT *p, WORD slot);
// The checksum byte of the message id and data bytes.
BYTE oesinp_checksum(const BYTE *bytes, WORD n);

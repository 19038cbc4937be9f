// The Zandar driver (row 107 "ZANDHDLR", type 8): windows of Zandar multiviewers on up to four
// serial ports at 9600/8/n/1. zandar_link.cpp holds the commands, ended by CR and answered by a
// line break and ">" or refused by a line beginning "F", the reply parser and the colour names;
// zandar_layout.cpp the layouts of each port and the layout router; zandar.cpp the ports, their
// tasks and the console report of a window.
#pragma once

#include <atomic>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "exec/mailbox.h"
#include "hashtbl/hashtbl.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/layout.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"

constexpr WORD ZNDR_LPORTS = 13;
constexpr WORD MAX_ZNDRPORT = 4;
constexpr WORD ZNDR_TXBUF_SIZE = 128;
constexpr WORD ZNDR_NO_LAYOUT = 64;
constexpr MEMIDX ZNDR_NO_ELEMENT = 0xFFFF;
constexpr DWORD ZNDR_TX_TIMEOUT = 1000;
constexpr DWORD ZNDR_LAYOUT_TIMEOUT = 3000;
constexpr int32_t ZNDR_RX_TIMEOUT = 4000;
constexpr BYTE ZNDR_FG_DEFAULT = 15;
constexpr BYTE ZNDR_BG_DEFAULT = 248;
constexpr WORD ZNDR_COLOUR_NONE = 0x100; // a name that is no colour

enum : WORD {
    ZTXS_IDLE = 0,
    ZTXS_SEND_EO = 1,
    ZTXS_SEND_UD = 2,
    ZTXS_SEND_LO = 3,
    ZTXS_ACKD = 4,
    ZTXS_NAKD = 5
};
enum : WORD { ZRXS_IDLE = 0, ZRXS_ERRCODE = 1, ZRXS_PROMPT = 3, ZRXS_ERRPROMPT = 4 };
enum : WORD {
    ZNDR_OLS_IDLE = 0,
    ZNDR_OLS_WENT_OFFLINE = 1,
    ZNDR_OLS_WENT_ONLINE = 2,
    ZNDR_OLS_ONLINE = 3
};

// The handshake words of one port, shared by the port task and the serial callback.
struct ZNDR_LINK {
    std::atomic<WORD> _tx_get, _tx_put, _tx_state, _rx_state;
    std::atomic<DWORD> tx_breaks; // the line's break count at the command's first byte
    MAILBOX zndr_tx_ack;
    CRITICAL_SECTION cs_tx;
    BYTE txbuffer[ZNDR_TXBUF_SIZE];
};
extern ZNDR_LINK zndr_link[ZNDR_LPORTS];

struct ZNDR_LAYOUT {
    QUEUE_START queue;
    bool named;
    char name[LAYOUT_NAME_SIZE];
};

struct ZNDR_CTRL {
    ZNDR_LAYOUT layout[MAX_ZANDAR_LAYOUT];
    WORD layoutfreelist[MAX_ZANDAR_LAYOUT];
    WORD layouttop;
    // Read by the change post without the port's lock.
    std::atomic<WORD> default_layout, current_layout;
    WORD switched_layout;
    MEMIDX router_output;
    std::atomic<WORD> online_state;
    char layout_status[40];
    WORD sdv_queue_user[4];
    bool back_online; // the layout check saw the port come back
};
extern ZNDR_CTRL zndr_ctrl[MAX_ZNDRPORT];
extern MEMIDX zndr_router_index;

// ---- Commands and replies ----

// The colour byte of a colour name, ZNDR_COLOUR_NONE when it names none.
WORD zandar_colour_lookup(const char *name);
// Colours from a command variable "fore;back" (unchanged for a missing or unknown name).
void zandar_colours(const char *cmdvar, BYTE *foreground, BYTE *background);
// The window command of a window (id 0 to 15) from its evaluated text; its length, 0 on a parse
// error ("Parse error" reported, nothing to send).
WORD zandar_window_command(const char *evaluated, WORD id, WORD size, BYTE foreground,
                           BYTE background, char *out, WORD out_size);
// Keeps letters, digits, space and "+,-./" of text, in place; TRUE when a space is kept.
BOOL zandar_text_filter(char *text);
// The reply parser: one received byte.
void zndr_rx_byte(LPORT lport, BYTE byte);
void zndr_intpt(WORD lport, WORD type, void *);
void zndr_link_reset(LPORT lport);
// An answer came: the link monitor is fed and a silent port comes back.
void zndr_link_answered(LPORT lport);
// Sends one command in the given transmit state and waits for its answer: COMERR_OK accepted,
// COMERR_TIMEOUT refused or unanswered, COMERR_GENERAL empty or too long.
DWORD _zndr_buffer_write(LPORT lport, const char *text, WORD length, DWORD timeout, WORD state,
                         int line, const char *file);
#define zndr_buffer_write(lp, t, n, ms, st) _zndr_buffer_write(lp, t, n, ms, st, __LINE__, __FILE__)
BOOL zndr_dspy_message_output(LPORT lport, SDVIDX statdev_index, WORD attempts);

// ---- Layouts ----

BOOL zndr_layout_name_insert(WORD port, const char *name, WORD *slot);
void zndr_layout_name_delete(WORD port, WORD slot);
WORD zndr_layout_queue(WORD port, WORD slot, SDVIDX statdev_index);
WORD zndr_layout_unqueue(WORD port, WORD slot, WORD element);
BOOL zndr_default_display_insert(WORD port, SDVIDX statdev_index, WORD *slot, WORD *element);
void zndr_default_display_delete(WORD port, WORD element);
void zndr_layout_reset(WORD port);
void zndr_layout_name(WORD port, WORD slot, char *name, WORD size);
void zandar_router_create();
void zandar_router_output_create(LPORT lport);
BOOL zandar_current_layout_check(LPORT lport);
BOOL zandar_layout_switch_check(LPORT lport);
void zandar_display_refresh(LPORT lport);

// ---- Ports and tasks ----

BOOL zndr_init();
BOOL zndr_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                DEVIDX statdev_index, BOOL first_device);
BOOL zndr_remove(LPORT lport, DEVIDX statdev_index, BOOL last_device);
void zndr_change_post(SDVIDX statdev_index);
void zndr_change_cancel(LPORT lport);
BOOL zndr_busy();
void zndr_new_device();
BOOL zndr_port_lock(WORD *lport, WORD *current, WORD *next);
BOOL zndr_port_unlock(WORD lport, WORD *current, WORD *next);
void zandar_comled_callback(WORD lport, WORD status);
WORD zndr_port_record(LPORT lport);
// The console colour token of a colour pair, 5 characters, or 0 when length is 10 or less.
WORD set_console_text_colour(char *buffer, WORD length, BYTE foreground, BYTE background);
WORD zandar_text_copy(PPORT port, char *dst, const char *src, WORD dst_length,
                      SDVIDX statdev_index);

void zandar_bind();

// Family folder writers/kaleido/: Kaleido multiviewers, on serial lines (kaleido) and over
// Kaleido XML, the K2/Alto (kldk8g) and the KMX (kldkmx), sharing kldxml, in xml/.
//
// The Kaleido serial driver (row 106 "KLDOHDLR", type 6): text windows of Kaleido multiviewers
// on up to four serial lines. kaleido_link.cpp frames commands and hands ACK and NAK between the
// port task and the serial callback; kaleido_layout.cpp keeps each line's layouts and follows
// the layout router; kaleido.cpp sends the windows, runs the lines and their tasks, and renders
// a window's text for the console report.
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

constexpr WORD KLDO_LPORTS = 13;
constexpr WORD MAX_KLDOPORT = 4;
constexpr WORD MAX_KLDORXBUF = 16;
constexpr WORD KLDO_TXBUF_SIZE = 128;
constexpr WORD KLDO_TEXT_MAX = 124; // the longest command text a frame carries
constexpr WORD KLDO_NO_LAYOUT = 64;
constexpr MEMIDX KLDO_NO_ELEMENT = 0xFFFF;
constexpr BYTE KLDO_STX = 0x02;
constexpr BYTE KLDO_ETX = 0x04; // the frame's end byte
constexpr BYTE KLDO_ACK = 0x06;
constexpr BYTE KLDO_NAK = 0x15;
constexpr BYTE KLDO_SYN = 0x16;
constexpr DWORD KLDO_TX_TIMEOUT = 1000;
constexpr int32_t KLDO_RX_TIMEOUT = 4000;

enum : WORD { KTXS_IDLE = 0, KTXS_SENDING, KTXS_WAITING, KTXS_ACKD, KTXS_NAKD, KTXS_RXERR };
enum : WORD { KTXSS_IDLE = 0, KTXSS_ACK_REQD, KTXSS_NAK_REQD };
enum : WORD { KLDO_RXS_IDLE = 0, KLDO_RXS_GET_DATA = 1 };
enum : WORD {
    KLDO_OLS_IDLE = 0,
    KLDO_OLS_WENT_OFFLINE = 1,
    KLDO_OLS_WENT_ONLINE = 2,
    KLDO_OLS_ONLINE = 3
};

// The link words of one line, shared by the port task and the serial callback; each is written
// whole and handed over with release and acquire.
struct KLDO_LINK {
    std::atomic<WORD> _tx_get, _tx_put, _tx_state, _tx_substate;
    std::atomic<WORD> _rx_state, _rx_put, _rx_handle, _rx_put2, _rx_get, _rx_bytecount;
    std::atomic<WORD> _rx_accum, _rx_checksum;
    std::atomic<DWORD> tx_breaks; // the line's break count at the frame's first byte
    MAILBOX kldo_tx_ack, kldo_rdy;
    CRITICAL_SECTION cs_tx;
    BYTE txbuffer[KLDO_TXBUF_SIZE];
    BYTE rxbuffer[MAX_KLDORXBUF][KLDO_TXBUF_SIZE];
};
extern KLDO_LINK kldo_link[KLDO_LPORTS];

// One layout of a line: its devices in queue order, and its name ("" for the default layout and
// free slots).
struct KLDO_LAYOUT {
    QUEUE_START queue;
    bool named;
    char name[LAYOUT_NAME_SIZE];
};

// A line's record: its layouts and link state.
struct KLDO_CTRL {
    KLDO_LAYOUT layout[MAX_KALEIDO_LAYOUT];
    WORD layoutfreelist[MAX_KALEIDO_LAYOUT];
    WORD layouttop;
    // Read by the change post without the line's lock.
    std::atomic<WORD> default_layout, current_layout;
    WORD previous_layout;
    MEMIDX router_output;
    std::atomic<WORD> online_state;
    WORD sdv_queue_user[4];
    LPORT lport;
};
extern KLDO_CTRL kldo_ctrl[MAX_KLDOPORT];
extern MEMIDX kldo_router_index;

// ---- The link ----

// The frame of a text: STX, the text, two checksum characters, 0x04. Its length, 0 for an empty
// text or one longer than 124 bytes.
WORD kldo_frame_build(const BYTE *text, WORD length, BYTE *out);
// The receive side of one byte on a line.
void kldo_rx_byte(LPORT lport, BYTE byte);
void kldo_intpt(WORD lport, WORD type, void *);
// Back to idle: transmit words and receive ring (installation and tests).
void kldo_link_reset(LPORT lport);
// Frames the text, sends it and waits for the answer: 0 on ACK, COMERR_TIMEOUT on NAK or
// silence, COMERR_GENERAL for an empty or too long text.
DWORD _kldo_buffer_write(LPORT lport, const char *buffer, WORD length, int line, const char *file);
#define kldo_buffer_write(lp, b, n) _kldo_buffer_write(lp, b, n, __LINE__, __FILE__)
DWORD kldo_sync_write(LPORT lport);
// Takes the next received frame's text (without STX, checksum and end byte); FALSE when none.
BOOL kldo_rx_take(LPORT lport, char *text, WORD size, WORD *length);

// ---- Windows ----

// The commands of one window, built from the evaluated text: count of command texts, each a
// NUL-terminated string in commands; FALSE on a parse error (nothing to send).
struct KLDO_COMMANDS {
    WORD count;
    char text[6][KLDO_TXBUF_SIZE];
    WORD length[6];
};
BOOL kaleido_window_commands(const char *evaluated, WORD id, WORD size, BOOL background,
                             KLDO_COMMANDS *out);
BOOL kldo_dspy_message_output(LPORT lport, SDVIDX statdev_index, WORD retry, BOOL background);
WORD kaleido_text_copy(PPORT port, char *dst, const char *src, WORD dst_length);

// ---- Layouts ----

BOOL kldo_layout_name_insert(WORD port, const char *name, WORD *slot);
void kldo_layout_name_delete(WORD port, WORD slot);
WORD kldo_layout_queue(WORD port, WORD slot, SDVIDX statdev_index);
WORD kldo_layout_unqueue(WORD port, WORD slot, WORD element);
BOOL kldo_default_display_insert(WORD port, SDVIDX statdev_index, WORD *slot, WORD *element);
void kldo_default_display_delete(WORD port, WORD element);
void kldo_layout_reset(WORD port); // every slot free, no name, nothing queued
void kaleido_router_create();
void kaleido_router_output_create(LPORT lport);
BOOL kaleido_current_layout_check(LPORT lport);
void kaleido_layout_switch_check(LPORT lport);
DWORD kaleido_sync_check(LPORT lport);
// The name a layout slot carries ("" for none).
void kldo_layout_name(WORD port, WORD slot, char *name, WORD size);

// ---- Lines and tasks ----

BOOL kldo_init();
BOOL kldo_setup(LPORT lport, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                DEVIDX statdev_index, BOOL first_device);
BOOL kldo_remove(LPORT lport, DEVIDX statdev_index, BOOL last_device);
void kldo_change_post(SDVIDX statdev_index);
void kldo_change_cancel(LPORT lport);
BOOL kldo_busy();
void kldo_new_device();
BOOL kldo_port_lock(WORD *lport, WORD *current, WORD *next);
BOOL kldo_port_unlock(WORD lport, WORD *current, WORD *next);
void kaleido_comled_callback(WORD lport, WORD status);
// The record of a line, MAX_KLDOPORT for none.
WORD kldo_port_record(LPORT lport);

// Row 106, type 6's entries, the layout services, the busy slot and the port walk.
void kaleido_bind();

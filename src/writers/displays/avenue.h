// The Ensemble Avenue driver (row 108 "AVNUHDLR", type 7): display channels of modules in
// chassis on serial lines. avenue_model.cpp keeps each port's picture of the chassis, modules
// and channels; avenue_link.cpp the framed master-slave link; avenue3.cpp the output of one
// device, the ports and their tasks, and the console copy.
#pragma once

#include <atomic>

#include "comm/comerr.h"
#include "comm/devmodel.h"
#include "exec/mailbox.h"
#include "exec/rws.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"

constexpr WORD AVENUE_LPORTS = 13;
constexpr WORD MAX_AVENUE_PORT = 4;
constexpr WORD MAX_CHASSIS = 100;
constexpr WORD MAX_MODULE_PER_CHASSIS = 10;
constexpr WORD MAX_CHANNEL_PER_MODULE = 5;
constexpr WORD MAX_CHASSIS_COMERR = 3;
constexpr WORD AVENUE_TEXT_SIZE = 97; // the longest text a channel is sent, whole, and more
constexpr WORD AVENUE_NOT_SET = 255;
constexpr MEMIDX AVENUE_NO_ELEMENT = 0xFFFF;
constexpr WORD MAX_AVNURXBUF = 32;
constexpr WORD AVENUE_PAYLOAD_MAX = 127;
constexpr WORD AVENUE_FRAME_MAX = AVENUE_PAYLOAD_MAX + 6;

// Commands of type 2 frames (type 1: sync 0x01, its answer 0x02).
enum : WORD {
    AVCMD_SYN = 0x01,
    AVRSP_SYN = 0x02,
    AVCMD_CHH = 0x0001,
    AVRSP_CHH = 0x0002,
    AVRSP_CNT = 0x0003,
    AVCMD_MDH = 0x0004,
    AVRSP_MDH = 0x0005,
    AVRSP_MNT = 0x0006,
    AVREQ_SCV = 0x0014,
    AVRSP_SCV = 0x0015,
    AVCMD_SCV = 0x0016,
    AVREQ_STR = 0x0026,
    AVRPL_STR = 0x0027,
    AVCMD_STR = 0x0028,
    AVRSP_STR = 0x0029,
    AVRPL_SCV = 0x0115, // expected for a control-value read: AVRSP_SCV as its reply
};

// Control-value parameters.
enum : BYTE {
    AVPAR_SELECT = 0,
    AVPAR_TALLYA_COLOUR = 7,
    AVPAR_TALLYA = 10,
    AVPAR_TALLYB_COLOUR = 12,
    AVPAR_TALLYB = 13,
    AVPAR_TEXT_COLOUR = 17,
};

enum : WORD { AVTXS_IDLE = 0, AVTXS_SENDING, AVTXS_WAITING, AVTXS_ACKD, AVTXS_NAKD };
enum : WORD {
    RXS_BCH = 0,
    RXS_BCL,
    RXS_TYPE,
    RXS_IDH,
    RXS_IDL,
    RXS_CMD,
    RXS_CMDH,
    RXS_CMDL,
    RXS_DATA,
    RXS_CS,
};

// ---- The model of one port ----

struct CHANNEL {
    SDVIDX statdev_index;
    MEMIDX qloc;
    WORD tallyA_status, tallyA_colour, tallyB_status, tallyB_colour, text_colour;
    char text[AVENUE_TEXT_SIZE];
};
struct MODULE {
    CHANNEL channel[MAX_CHANNEL_PER_MODULE];
    DWORD use_bitmap;
    MEMIDX qloc;
};
struct CHASSIS {
    MODULE module[MAX_MODULE_PER_CHASSIS];
    WORD module_count;
    DWORD use_bitmap;
    MEMIDX qloc;
    WORD commerr_count;
};

// A rotating queue of 32-bit keys in fixed elements; an element index names a member.
template <WORD N> struct AVENUE_QUEUE {
    DWORD key[N];
    MEMIDX prev[N], next[N];
    MEMIDX head = AVENUE_NO_ELEMENT, tail = AVENUE_NO_ELEMENT, free = 0;
    WORD count = 0;
    void reset();
    MEMIDX append(DWORD k); // AVENUE_NO_ELEMENT when full
    void unlink(MEMIDX e);  // takes the member out
    void remove(MEMIDX e);  // takes it out and frees it
    void to_tail(MEMIDX e);
    void to_head(MEMIDX e);
};

// The model of one port record: guarded by the record's "AVNU" lock.
struct AVENUE_MODEL {
    CHASSIS *chassis = nullptr; // absent until the port's first device; lives past the exit
    BYTE chassis_bitmap[(MAX_CHASSIS + 7) / 8];
    BYTE statdev_bitmap[4096 / 8];
    AVENUE_QUEUE<MAX_CHASSIS> chassis_queue;
    AVENUE_QUEUE<MAX_CHASSIS * MAX_MODULE_PER_CHASSIS> module_queue;
    AVENUE_QUEUE<MAX_CHASSIS * MAX_MODULE_PER_CHASSIS * MAX_CHANNEL_PER_MODULE> channel_queue;
};

// A channel's place: chassis address, slot and channel, all counted from 0.
struct AVNUSELECT {
    WORD address;
    BYTE slot;
    BYTE channel;
};

// The model's operations take the port record index (0 to 3) and addresses resolved by the
// caller, and never read a status device: the caller holds the record's lock around them.
AVENUE_MODEL *avenue_model(WORD port_idx);
void avenue_model_reset(WORD port_idx);
BOOL avenue_channel_setup(WORD port_idx, SDVIDX statdev_index, AVNUSELECT at);
void avenue_channel_remove(WORD port_idx, AVNUSELECT at);
void avenue_device_register(WORD port_idx, SDVIDX statdev_index, AVNUSELECT at);
void avenue_device_unregister(WORD port_idx, SDVIDX statdev_index, AVNUSELECT at);
BOOL is_device_online(WORD port_idx, AVNUSELECT at);
void chassis_comm_ok(WORD port_idx, WORD address);
void chassis_online(WORD port_idx, WORD address);
void chassis_offline(WORD port_idx, WORD address, WORD upcount);
void module_online(WORD port_idx, WORD address, BYTE slot);
void module_offline(WORD port_idx, WORD address, BYTE slot);
BOOL get_next_chassis(WORD port_idx, WORD *address);
BOOL get_next_module(WORD port_idx, WORD *address, BYTE *slot);
BOOL get_next_channel(WORD port_idx, SDVIDX *statdev_index);
void requeue_channel(WORD port_idx, AVNUSELECT at);
SDVIDX avenue_tally_change(WORD port_idx, AVNUSELECT at, BOOL tallyA, WORD code);
SDVIDX avenue_tally_colour_change(WORD port_idx, AVNUSELECT at, BOOL tallyA, WORD code);
SDVIDX avenue_text_colour_change(WORD port_idx, AVNUSELECT at, WORD code);
SDVIDX avenue_text_change(WORD port_idx, AVNUSELECT at, const char *text);
// Forgets what the channel is known to show, so that its next read-back rewrites it.
void avenue_channel_forget(WORD port_idx, AVNUSELECT at);
// The chassis's error count (tests and the debug pages); 0xFFFF when it has no record.
WORD avenue_chassis_errors(WORD port_idx, WORD address);
// The diagnostic bits of a channel (chassis 0 to 19).
void avenue_device_debug_set(WORD port_idx, AVNUSELECT at, BYTE bits);
void avenue_device_debug_clr(WORD port_idx, AVNUSELECT at, BYTE bits);
extern BYTE avenue_device_status[MAX_CHASSIS][MAX_MODULE_PER_CHASSIS][MAX_CHANNEL_PER_MODULE];

// ---- The link ----

struct AVENUE_RXBUFFER {
    BYTE buffer[128];
    WORD type, cmd, id, bytecount;
    BOOL reply;
    BYTE channel;
};

// The words both the serial callback and the port task use, handed over with release and
// acquire.
struct AVENUE_COMM_CTRL {
    std::atomic<WORD> _tx_get, _tx_put, _tx_state, _rx_get, _rx_put, _rx_put2;
    std::atomic<int16_t> _rx_dncount;
    std::atomic<WORD> _rx_checksum, _rx_state, rx_put_old, tx_channel;
    std::atomic<WORD> tx_type, tx_cmd;
    std::atomic<int32_t> rx_gtick;
    std::atomic<DWORD> tx_breaks; // the line's break count at the frame's first byte
    MAILBOX avenue_tx_rdy;
    std::atomic<WORD> avenue_port_index; // 4 for none
    BYTE txbuffer[AVENUE_FRAME_MAX];
    AVENUE_RXBUFFER rxbuffer[MAX_AVNURXBUF];
    AVNUSELECT select;
};
extern AVENUE_COMM_CTRL avenue_comm[AVENUE_LPORTS];
extern std::atomic<SDVIDX> avenue_disable; // the STOP holder, NULL_SDVIDX for none

// The frame of one payload (1 to 127 bytes): type 1 without id, type 2 with chassis + 1. Its
// length, 0 for a payload that is empty or too long.
WORD avenue_frame_build(WORD type, WORD address, const BYTE *payload, WORD length, BYTE *out);
// The receive side of one byte; code is the serial layer's receive code (0 for a good byte).
void avenue_rx_byte(LPORT lport, BYTE byte, WORD code);
void avenue_link_reset_state(LPORT lport); // the words and ring back to empty, nothing else
// One exchange; wait TRUE for every request but the chassis request.
DWORD _avenue_buffer_write(LPORT lport, WORD address, WORD type, const BYTE *payload, WORD length,
                           BOOL wait, int line, const char *file);
#define avenue_buffer_write(lp, a, t, p, n, w)                                                     \
    _avenue_buffer_write(lp, a, t, p, n, w, __LINE__, __FILE__)
void avenue_intpt(WORD lport, WORD code, void *);
void comm_reset(LPORT lport);
DWORD avenue_write_sync(LPORT lport);
DWORD avenue_write_chassis_request(LPORT lport, WORD address);
DWORD avenue_write_module_request(LPORT lport, WORD address, BYTE slot);
DWORD avenue_channel_select(LPORT lport, AVNUSELECT at, BOOL select);
DWORD avenue_send_control(LPORT lport, AVNUSELECT at, BYTE parameter, WORD value);
DWORD avenue_send_text(LPORT lport, AVNUSELECT at, const char *text);
DWORD avenue_read_text(LPORT lport, AVNUSELECT at);
DWORD avenue_read_control(LPORT lport, AVNUSELECT at, BYTE parameter, BOOL select);
// An answer was accepted on the port: the link is alive, the task wakes.
void avenue_link_answered(LPORT lport);
// Takes the next published frame off the ring; FALSE when none waits.
BOOL avenue_rx_take(LPORT lport, AVENUE_RXBUFFER *frame);

// ---- Output, ports and tasks ----

// The values of one output, read from the command variable and the evaluated text.
struct AVENUE_OUTPUT {
    WORD tallyA, tallyB, text_colour;
    char text[300];
    BOOL parse_error;
};
// Reads the command variable's text (may be null) and the evaluated text into the output.
void avenue_output_parse(const char *cmdvar, const char *evaluated, AVENUE_OUTPUT *out);
BOOL dspy_message_output(LPORT lport, SDVIDX statdev_index, WORD retry, BOOL background);
// The handling of one received frame by the port task.
void avenue_frame_handle(LPORT lport, const AVENUE_RXBUFFER &frame);

BOOL avenue_init();
BOOL avenue_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                  DEVIDX statdev_index, BOOL first_device);
BOOL avenue_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void avenue_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void avenue_change_post(SDVIDX statdev_index);
BOOL avenue_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, PPORT pport,
                               SDVIDX statdev_index);
BOOL avenue_busy();
// Under the port's write lock: sends a sync when the port has no chassis, module or channel to
// find or read back, and gives its result; COMERR_OK (with a warning) for a port without record.
// The line has one sender: call it where the port task does not send (its start-up phase).
COMERR avenue_sync_check(LPORT logical_port);
// A router reported a new device: a start-up phase with less than 1000 ms left runs 1000 ms again.
void avenue_new_device();
BOOL avenue_port_lock(WORD *lport, WORD *current, WORD *next);
BOOL avenue_port_unlock(WORD lport, WORD *current, WORD *next);
WORD avenue_text_copy(PPORT port, char *dst, const char *src, WORD dst_length,
                      SDVIDX statdev_index);
// The port record serving a logical port, MAX_AVENUE_PORT for none.
WORD avenue_port_record(LPORT lport);
// The record's lock around the model.
void avenue_model_lock(WORD port_idx);
void avenue_model_unlock(WORD port_idx);

// Row 108, type 7's entries, the busy slot, the debug page walk and the console copy.
void avenue_bind();

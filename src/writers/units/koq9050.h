// The second serial display family's driver (row 116 "KOQ9050", type 20): port records of its
// own with a transmit buffer each, the port task (start-up delay, ids, changed and new
// displays, removals, clocks, background refresh), the paced transmit task and byte callback,
// removals, direct texts and the port walk with which the tally task evaluates its displays.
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

constexpr WORD KOQ9050_PORTS = 13;
constexpr WORD KOQ9050_TXBUF_SIZE = 1024;
constexpr WORD KOQ9050_REMOVE_SLOTS = 256;
constexpr WORD KOQ9050_REMOVE_SIZE = 29;
constexpr WORD KOQ9050_NO_TASK = 512;

struct KOQ9050_PORT {
    std::atomic<TASKHDL> task_no, tx_task_no;
    COMLEDH comled_handle;
    WORD sdv_queue_user[4];
    QUEUE_START device_list, changed_koq, new_koq;
    WORD removed_koq[KOQ9050_REMOVE_SLOTS]; // removal slots, oldest first
    WORD removed_get, removed_count;
    porttask_startup_left<int16_t> koq_startup_time;
    int16_t koq_holdoff_time;
    int32_t koq_holdoff_tick; // when the hold-off was last counted down
    WORD port_intensity;      // the global intensity last sent on the port
    WORD clock_refresh_count;
    BOOL clock_refresh_update;
    DIRECT_TEXT_CTL koq_direct_text;
    MAILBOX rdy, startup, tx_task_rdy, tx_open, tx_delay;
    CRITICAL_SECTION cs_tx, cs_new_koq, cs_changed_koq, cs_startup, cs_direct_text, cs_device_list;
    int _tx_put, _tx_get, _tx_bytecount, _tx_state, tx_count;
    BOOL tx_cut;                       // the message in the buffer was dropped, not sent whole
    std::atomic<BOOL> tx_timeout_said; // a transmit time-out was said, no message whole since
    BOOL installed;                    // the serial port is open
    std::atomic<BOOL> listed;          // on the driver's port list (the tally task's walk)
};

extern KOQ9050_PORT koq9050_ctrl[KOQ9050_PORTS];
extern BYTE koq9050_txbuffer[KOQ9050_PORTS][KOQ9050_TXBUF_SIZE];

// Port records, removal pool, port list and timer task; TRUE.
BOOL koq9050_init();
BOOL koq9050_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD model,
                   DEVIDX statdev_index, BOOL first_device);
BOOL koq9050_remove(LPORT logical_port, DEVIDX statdev_index, BOOL last_device);
void koq9050_change_post(SDVIDX statdev_index);
void koq9050_new_post(SDVIDX statdev_index);
void koq9050_direct_text_setup(SDVIDX statdev_index, LPORT logical_port, const char *text);
// The port walk of the tally task's general evaluation: lock starts (*lport 0xFFFF) or goes on
// and answers TRUE with the port read-locked; unlock releases it, FALSE after the last port.
BOOL koq9050_port_lock(WORD *lport, WORD *current, WORD *next);
BOOL koq9050_port_unlock(WORD lport, WORD *current, WORD *next);

// The transmit buffer of a port, one message at a time.
void koq9050_buffer_open(LPORT logical_port);
WORD koq9050_buffer_write(LPORT logical_port, const void *bytes, WORD n);
void koq9050_buffer_close(LPORT logical_port);
void koq9050_buffer_write_direct(LPORT logical_port, const void *bytes, WORD n);
void koq9050_intpt(WORD logical_port, WORD type, void *);

// Row 116, type 20's change post and direct text, the tally task's port walk.
void koq9050_bind();

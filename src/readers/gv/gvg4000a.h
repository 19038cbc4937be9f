// The Grass Valley Model 4000-3 and 3000 switcher reader (rows 4 and 5): the checksummed tally
// table that the switcher sends at 76800 baud, framed by the idle gap before it, compared with
// the last one and decoded byte by changed byte into the router that models the switcher.
#pragma once

#include "comm/devmodel.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "port/win32.h"
#include "router/router.h"

constexpr WORD GVG4000A_MAX_SLOT = 2;
constexpr WORD GVG4000A_LPORTS = 13;
constexpr WORD GVG4000A_TABLE = 256;
constexpr DWORD GVG4000A_GAP_MS = 10; // more than this since the previous byte starts a frame
constexpr WORD GVG4000A_NUM_NAME = 97;
constexpr WORD GVG4000A_TABLE4_SIZE = 12;
constexpr const char *GVG4000A_LINE = "76800/8/n/1";
constexpr DWORD GVG4000A_NO_WATCHDOG = 0xFFFF;

enum GVG4000A_RX_STATE : BYTE {
    RS_IDLE = 0,
    RS_GET_BYTECOUNT = 1,
    RS_GET_MESSAGE = 2,
    RS_GET_CHECKSUM = 3,
    RS_DONE = 4
};

struct GVG4000A_SLOT {
    BYTE rx_buffer[GVG4000A_TABLE];
    BYTE old_table[GVG4000A_TABLE];
    BYTE new_table[GVG4000A_TABLE];
    BOOL old_table_valid;
    BYTE btc, cks, len;                // the frame record
    BYTE copy_btc, copy_cks, copy_len; // the record of the table the task copied
    MAILBOX rx_data_rdy;
    WORD task_no;
    BOOL run;
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    DWORD watchdog_handle; // the changeover watchdog "GVG4000"; GVG4000A_NO_WATCHDOG: none
    // The receiver, written by the byte handler only (RS_DONE hands the buffer to the task).
    BYTE rx_state; // atomic access
    WORD rx_put;
    WORD rx_bytecount;
    BYTE rx_checksum;
    DWORD rx_last_ms;
    int32_t rx_timer;
};

extern GVG4000A_SLOT gvg4000a_slot[GVG4000A_MAX_SLOT];
extern WORD table4_selection[GVG4000A_TABLE4_SIZE];
extern const char *const gvg4000a_names[GVG4000A_NUM_NAME];

GVG4000A_SLOT *gvg4000a_slot_of(LPORT logical_port);
// One received byte; gap: the line was idle before it. TRUE when a frame ended (good or bad).
BOOL gvg4000a_rx_byte(GVG4000A_SLOT *s, BYTE b, BOOL gap);
// The task's step after a frame or a wait: the table taken, compared and decoded when it
// changed; TRUE when it was decoded.
BOOL gvg4000a_table_take(GVG4000A_SLOT *s, BOOL posted, int32_t waited);
// Decodes the slot's new table against its old one; FALSE on a checksum mismatch.
BOOL gvg4000a_table_process(GVG4000A_SLOT *s);
BOOL gvg4000a_router_setup(MEMIDX router);
// Takes the source from every re-entry signal of the switcher's model; FALSE when the router is
// unknown or a signal record is refused (the rest are left).
BOOL gvg4000a_router_signal_delete(MEMIDX router);
void gvg4000a_variable_hdlr(int32_t type, const char *text);

BOOL gvg4000a_init();
BOOL gvg4000a_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1,
                    WORD ip_port2, const char *format, WORD model, DEVIDX device_index,
                    BOOL first_device);
BOOL gvg4000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device);
BOOL gvg4000a_register();

// The transmit process of a unit network link: one pass per call of the peer's transmit task
// decides what this unit sends that peer next (hello reply, queued updates, refreshes after a
// link comes up, keep-alives and console status) and, between redundancy partners, transfers
// the active unit's stored configuration. Owns nothing shared: the workspace and the transfer
// hook live in the transmit task's frame.
#pragma once

#include "cfg/cfgxfer.h"
#include "memory/array.h"
#include "port/wintypes.h"

// The transmit task's own state of the refresh walks, the configuration transfer and the
// keep-alive and console status timers.
struct TX_WORKSPACE {
    MEMIDX output_index; // next output of the crosspoint and background refreshes
    DWORD statdev_index; // next status device of the status-device refresh
    MEMIDX signal_index; // next signal of the signal refresh
    WORD cfg_record_no;  // next record of the current type of the transfer
    WORD cfg_mtype;      // current record type of the transfer; 0xFFFF: the first type
    LONG console_wait, console_wait_gtick;
    LONG transfer_delay; // ms the transfer still waits; 20000 after every restart
    LONG gtick;
    LONG null_message_delay, null_message_gtick;
    LONG console_message_check, console_message_gtick;
};

// One pass for the peer: sends at most one message (and "ZXFERD" after the last transferred
// record). *period (ms) is how long the task may wait before the next pass. FALSE when the
// peer has no transmit connection.
BOOL zebnet_transmit_process(WORD node, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace, LONG *period);
// Before the task's loop and whenever the link has come up: every refresh again, the transfer
// not yet permitted and 20 s away.
void _zebnet_transmit_process_restart(WORD node, CFGTFR_HOOK *hook, TX_WORKSPACE *workspace,
                                      int line);
#define zebnet_transmit_process_restart(n, h, w) _zebnet_transmit_process_restart(n, h, w, __LINE__)
// The refresh walks start again from their first element (after a console download ended).
void zebnet_transmit_refresh_restart(WORD node, TX_WORKSPACE *workspace);
// The configuration console was heard: every peer gets the console status three times at once.
void zebnet_console_online_detect();
// The configuration store calls it for every empty record slot it passes during a transfer:
// a "ZNULL" goes to the peer once a second, so a long search keeps the link alive.
void zebmsg_dummy_hook(void *hook);

// The global network's start-up hold-off: after a restart the links stay closed until the local
// devices that asked for it have finished their set-up, or until a fixed time has passed. Owns
// the hold-off state, its two timers, the table of devices waited for and the wait event.
#pragma once

#include "port/wintypes.h"

enum GBLST_STATE : WORD {
    GLBST_IDLE = 0x10,
    GLBST_DR = 0x20,
    GLBST_DRS = 0x30,
    GLBST_DRSTART = 0x40,
    GLBST_READY = 0x50,
};

enum GBLST_EVENT : WORD {
    GLBEV_INIT = 1,
    GLBEV_POLL = 2,
    GLBEV_DR = 3,
    GLBEV_DRS = 4,     // a device to wait for registers (model, port index)
    GLBEV_DRSTART = 5, // a registered device shows progress
    GLBEV_DRSDONE = 6, // a registered device has finished (model, port index)
};

constexpr LONG GBLNET_HOLDOFF_TIME = 90000;  // without a device
constexpr LONG GBLNET_PROGRESS_TIME = 15000; // after each sign of progress
constexpr LONG GBLNET_STARTUP_TIME = 240000; // the overall limit
constexpr WORD GBLNET_HOLDOFF_DEVICES = 8;

// Start: the lock and the wait event (made once), the limit stopped, GLBEV_INIT applied and the
// device table emptied. Called again by tests for a fresh hold-off. TRUE.
BOOL gblnet_wait_init();
// Applies one event; TRUE while the hold-off is not over. An event code above 15 is the
// caller's bug (fatal).
BOOL gblnet_startup_event(GBLST_EVENT event, WORD model, WORD port_idx);
GBLST_STATE gblnet_startup_state();
// Blocks the calling task until the hold-off is over.
void gblnet_wait();
void gblnet_wait_start();
void gblnet_wait_end();
void gblnet_holdoff_device_init();
// Registers a device to wait for (once per model and port index; at most 8).
void gblnet_holdoff_device_setup(WORD model, WORD port_idx);
// Marks the device done; TRUE when every registered device is done.
BOOL gblnet_holdoff_device_check(WORD model, WORD port_idx);

// Changeover watchdogs. Driver watchdogs: a driver that reads a router or switcher registers a
// named slot and restarts it each time its device answers; a slot that lapses withdraws the
// watchdog permission, so this unit stops reporting itself ready. Activation watch: an
// activation or backup sequence that hangs for a minute stops the program.
#pragma once

#include <atomic>
#include <cstdint>

#include "exec/task.h"
#include "port/wintypes.h"

constexpr DWORD MAX_XOVER_WATCHDOG = 256;
constexpr LONG XOVER_WATCH_TIME = 60000; // the activation watch, ms

struct tag_xover_watchdog_ctrl {
    BOOL timed_out; // the slot has lapsed
    int32_t timer;  // ms left; 0 not running
    char name[58];  // the owner's name, at most 57 characters kept
};

// At start: every slot free and clear, the watchdogs disabled.
void xover_watchdog_init();
// A handle 0-255; with none left a warning and MAX_XOVER_WATCHDOG, whose updates and
// unregister do nothing.
DWORD xover_watchdog_register(const char *name);
void xover_watchdog_unregister(DWORD handle);
// Restarts the slot's timer with timeout ms (only while the watchdogs are enabled).
void xover_watchdog_update(DWORD handle, WORD timeout);
// Ages the running slots by elapsed ms, reports lapses and sets the watchdog permission.
void xover_watchdog_check(int32_t elapsed);
// The unit goes backup: every slot cleared, the permission granted.
void xover_watchdog_stop();
// After the configuration load and each activation; changes nothing.
void xover_watchdog_start();
// Whether any slot in use carries the lapsed flag.
BOOL xover_watchdog_lapsed();
// The handler of "_SYSVAR_XOVER_WATCHDOG": "enable" (any case) enables, anything else disables.
void xover_variable_hdlr(int32_t type, const char *info);
extern std::atomic<BOOL> xover_watchdog_enabled;

// The activation watch: armed for XOVER_WATCH_TIME by start, disarmed by stop (only while the
// arguments flag "xover_watch_enable" is on); the watch task ages it every 250 ms.
void xover_watch_start();
void xover_watch_stop();
DWORD xover_watch_task(USER_PTR);
// One pass of the watch task after elapsed ms: at zero the thread dump goes to the debug file
// and the program stops with a fatal report.
void xover_watch_pass(int32_t elapsed);

// The A/B changeover: decides whether this unit of a redundant pair is the active one or the
// backup, from the mode, the changeover unit's report, the detection pins, the partner on the
// unit network and the saved state; owns the check task, the ready report with its three
// permissions, the master events, the saved "~DUZURED" records and the simulation.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "exec/task.h"
#include "net/changeover/xover.h"
#include "port/wintypes.h"

enum XOVER_MASTER_EVENT : int {
    XME_IDLE = 0,
    XME_MASTER_FROM_FILE = 1,
    XME_SLAVE_FROM_FILE = 2,
    XME_LOCAL_CONSOLE_ONLINE = 3,
    XME_REMOTE_CONSOLE_ONLINE = 4
};

constexpr BYTE XOVER_TERMINATE = 0xAA;    // posted to the check task's mailbox: end
constexpr DWORD XOVER_CHECK_TIME = 250;   // the check task's wait, ms
constexpr LONG XOVER_MASTER_TIME = 59999; // console-online time beyond which the master flips
constexpr WORD XOVER_PIN_PORT = 12;       // the serial port whose card carries the pins
constexpr WORD XOVER_PIN_SIGNATURE_REG = 141, XOVER_PIN_STATE_REG = 144;
constexpr BYTE XOVER_PIN_SIGNATURE = 136; // register 141 reads this where the pins are wired

// Start and set-up. xover_init once at start-up; the set-up check every 4000 ms from the
// supervisor and after each DI record: with a partner (or simulation) it starts the check and
// watch tasks, without one it ends the check task.
void xover_init();
void _xover_setup_check(int line);
BOOL xover_setup();
BOOL xover_setup2();
BOOL xover_remove();
// The configuration is loaded: the check task may decide.
void xover_check_activate();
extern std::atomic<BOOL> xover_check_permission;

// The changeover unit's report, from the front-panel link.
void xover_update(BOOL fault, BOOL manual, BOOL active, BOOL local_b, BOOL local_ready,
                  BOOL remote_ready);
// The changeover unit has not answered for 30 s (the front-panel link's loss of contact): the
// detection pins decide where they can be read; without them it counts as absent (Off), so the
// mode's rule for a missing changeover unit applies.
void xover_unit_absent();
// The detection pins' register read (logical port, register) -> value; the serial card's
// register read by default, which answers 0xFF where no card is. Tests set their own.
extern BYTE (*xover_register_read)(WORD logical_port, WORD reg);
// Postpones decisions by delay_time ms; refresh only renews a delay already running.
void xover_delay(int16_t delay_time, BOOL refresh);
// Grants (enable) or withdraws the permission bits of user; the ready bit follows all three.
void xover_toggle_enable(BYTE user, BOOL enable);
// A master event (XOVER_MASTER_EVENT); TRUE when the master flag changed.
BOOL xover_master_event(int event);
// A saved "~DUZURED" record read back ("STATE" or "MST"); FALSE in XOM_DISABLE.
BOOL xover_saved_status_read(const char *device_name, const char *record_name, const char *info);
// The partner's configuration is still awaited: a transfer is enabled and the unit has been up
// for five minutes or less. The configuration permission then comes from the transfer's end
// (or an activation), not from the set-up check.
BOOL xover_config_wait_pending();
// A changeover mode other than legacy is set.
BOOL xover_configured();

// Simulation: TRUE flips the simulated selection, FALSE ends it.
void xover_simulate2(BOOL test);
void xover_simulate3(int test);
void xover_active_simulate();
void xover_backup_simulate();

// Whether the check task runs.
BOOL xover_check_task_running();
// The unit knows its partner and has not yet taken its first decision: a device task that did
// its start-up meanwhile holds its first sends until the unit knows whether it is active.
BOOL xover_first_decision_pending();
// The check task and its pieces, which run in it (tests call the pieces themselves).
DWORD xover_check_task(USER_PTR);
// The first decision on the current status pair, remembered.
void xover_check_begin();
// One pass after a wait of elapsed ms (the Redis flush, the network check, the delay, the
// change check and the watchdog check, the detection override, the publication, the config
// wait).
void xover_check_pass(int32_t elapsed);
// The change check: a decision when Error, On, Selected or Off changed.
void xover_check();
// The decision on a status pair; site numbers the caller in the log.
void xover_execute(BYTE data1, BYTE data2, int site);
// The status the decision table gives for a pair, set without any action.
void xover_status_setup(BYTE data1, BYTE data2);
// The carrier of the watched interfaces decides the network permission.
void netcheck_status();
// Saves "STATE" (the active status) and "MST" (the master flag) as PD records.
void xover_state_save();
void xover_master_status_save();
// Where the saved records go: the configuration store (PD records, console source) by
// default; a test keeps its own.
extern BOOL (*xover_pd_store)(const char *record, WORD length);
// The carrier files read by the network check, "%d" the interface number (tests move them).
extern const char *xover_carrier_path;
// Whether a decision has been taken since start; the set-up check sets the status from the
// bytes only before.
extern std::atomic<BOOL> xover_decided;

// A test hook, unset in the product: told of each call the unit network makes into the
// changeover, as "toggle <user> <enable>", "delay <ms> <refresh>" or "master <event>".
extern std::atomic<void (*)(const char *call)> xover_call_observer;

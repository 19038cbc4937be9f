// Restarts of the unit and the watchdog state. Every restart, whoever asks for it, ends in
// watchdog_reboot: the process ends with status 0 so that the service manager starts it
// again, or, with restarts switched off ("ZEB8800_exit=off"), the suppressed restart is
// reported and the caller goes on. Timed restarts wait on the program tick.
#pragma once

#include "exec/task.h"
#include "port/wintypes.h"

extern int32_t reboot_timeout;   // delay (ms) of the last timed restart; "reboot_time"
extern std::atomic<TASKHDL> reboot_task_no; // the restart task, NULL_TASK when none runs
extern TASKHDL watchdog_task_no; // the watchdog task, NULL_TASK when none runs
extern const char *const watchog_enable_codes[4];

// Ends the process with status 0 while restarts are enabled, after the headers of the
// configuration files left open are written; otherwise reports the suppressed restart
// (ERR_WARNING) and returns.
void watchdog_reboot();
// Records ms as the restart delay, waits it in the calling task, then watchdog_reboot.
void watchdog_timed_reboot(int32_t ms);
// Records ms and starts the restart task, which waits it and restarts; returns at once.
void watchdog_timed_reboot2(int32_t ms);
DWORD reboot_task(USER_PTR user_ptr);
// The restart time of "reboot_time" (0: none).
void watchdog_reboot_set(int32_t ms);
// After each configuration load: arms the restart task when a restart time is set.
void watchdog_reboot_check();
// The watchdog request: enabling restarts the unit first; with restarts off it runs the
// watchdog state machine instead.
void _watchdog_enable(BOOL enable, int line);
#define watchdog_enable(enable) _watchdog_enable(enable, __LINE__)
// The name of a watchdog state; a code above 3 is a fatal report (and "?").
const char *watchdog_enable_code(int code);
DWORD watchdog_task(USER_PTR user_ptr);
// An empty hook of the start-up chain.
void watchdog_scheduled_check();

// Waits ms of program tick in short sleeps, so a test clock can run it out fast.
void restart_delay(int32_t ms);

// The front panel's own watchdog (uip_set_watchdog_update); null: no front panel.
extern void (*watchdog_panel_update_hook)(WORD port, int32_t timeout_ms);

// Restarts of the unit: the restart itself, timed restarts in the caller or in a task of their
// own, the restart time of the arguments file, and the watchdog state machine. There is no
// hardware watchdog on this platform: its control port writes go to outp, which does nothing.
#include "core/restart.h"

#include <algorithm>

#include "cfg/cfgsave.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "exec/watchdog.h"
#include "log/logger.h"
#include "port/dos.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "var/tvar.h"

int32_t reboot_timeout;
std::atomic<TASKHDL> reboot_task_no = NULL_TASK;
TASKHDL watchdog_task_no = NULL_TASK;
const char *const watchog_enable_codes[4] = {"WDTINIT", "WDTREQ", "WDTOFF", "WDTON"};
void (*watchdog_panel_update_hook)(WORD port, int32_t timeout_ms);

constexpr WORD WATCHDOG_PORT = 0x30A;
constexpr int32_t PANEL_WATCHDOG_MS = 10000;
constexpr int32_t RESTART_DELAY_STEP_MS = 100;
constexpr DWORD RESTART_CLOSE_WAIT_MS = 2000;

void watchdog_reboot() {
    if (ZEB8800_exit_enabled) {
        report_repeats_flush(TRUE);
        // Stores still queued and the headers that fast save keeps in memory go to disk first,
        // within a bound: a caller that holds every file lock does not wait on it for ever.
        cfg_files_close_at_exit(RESTART_CLOSE_WAIT_MS);
        exec_program_exit(0);
    }
    report_error(ERR_WARNING, "restart suppressed (ZEB8800_exit=off)");
}

void restart_delay(int32_t ms) {
    DWORD start = read_timer_tick();
    for (;;) {
        int32_t left = ms - static_cast<int32_t>(read_timer_tick() - start);
        if (left <= 0)
            return;
        exec_task_delay(0, static_cast<DWORD>(std::min(left, RESTART_DELAY_STEP_MS)));
    }
}

void watchdog_timed_reboot(int32_t ms) {
    reboot_timeout = ms;
    restart_delay(ms);
    watchdog_reboot();
}

DWORD reboot_task(USER_PTR user_ptr) {
    TASKHDL self = static_cast<TASKHDL>(user_ptr);
    int32_t ms = reboot_timeout;
    dbg_printf("\nrebooting ZEB2200 in %ld seconds...", static_cast<long>(ms / 1000));
    restart_delay(ms);
    watchdog_reboot();
    if (reboot_task_no == self)
        reboot_task_no = NULL_TASK;
    exec_task_terminate(self);
}

void watchdog_timed_reboot2(int32_t ms) {
    reboot_timeout = ms;
    TASKHDL task_no = exec_task_assign();
    if (task_no == NULL_TASK)
        return;
    reboot_task_no = task_no;
    exec_task_create_ex(task_no, reboot_task, 4000, 0, 0, 0, task_no, 0xFFFF);
}

void watchdog_reboot_set(int32_t ms) {
    reboot_timeout = ms;
}

void watchdog_reboot_check() {
    if (reboot_timeout != 0)
        watchdog_timed_reboot2(reboot_timeout);
}

void watchdog_scheduled_check() {}

const char *watchdog_enable_code(int code) {
    if (code < 0 || code > 3) {
        report_error(ERR_FATAL, "watchdog state unknown");
        return "?";
    }
    return watchog_enable_codes[code];
}

static void watchdog_port_write(int second) {
    outp(WATCHDOG_PORT, 0x50);
    outp(WATCHDOG_PORT, second);
}

static void watchdog_panel_update() {
    if (watchdog_panel_update_hook)
        watchdog_panel_update_hook(0, PANEL_WATCHDOG_MS);
}

static void watchdog_task_start() {
    TASKHDL task_no = exec_task_assign();
    if (task_no == NULL_TASK)
        return;
    watchdog_task_no = task_no;
    exec_task_create_ex(task_no, watchdog_task, 4000, 0, 0, 0, task_no, 0xFFFF);
}

void _watchdog_enable(BOOL enable, int line) {
    if (enable)
        watchdog_reboot();
    dbg_printf("\nwatchdog_enable() %s (%d) ", watchdog_enable_code(watchdog_enabled), line);
    if (!enable) {
        dbg_printf("\nWatchdog disabled ");
        watchdog_enabled = WDTOFF;
        watchdog_port_write(0xA0);
        return;
    }
    switch (watchdog_enabled) {
    case WDTINIT:
        watchdog_enabled = WDTREQ;
        watchdog_task_start();
        dbg_printf("\nWatchdog task created (1,%d) ", line);
        break;
    case WDTREQ:
        if (watchdog_task_no != NULL_TASK) {
            dbg_printf("\nWatchdog task already running - waiting for task timeout and WD enable "
                       "(%d) ",
                       line);
            break;
        }
        watchdog_port_write(0xA0);
        watchdog_enabled = WDTREQ;
        watchdog_task_start();
        dbg_printf("\nWatchdog task created (2,%d) ", line);
        break;
    default:
        watchdog_enabled = WDTON;
        watchdog_port_write(0xB0);
        dbg_printf("\nWatchdog enabled (3,%d) ", line);
        watchdog_panel_update();
        break;
    }
}

DWORD watchdog_task(USER_PTR user_ptr) {
    TASKHDL self = static_cast<TASKHDL>(user_ptr);
    dbg_printf("\nwatch task started");
    if (watchdog_schedule_time) {
        dbg_printf("\nwatchdog scheduled to turn on at %d mS ", watchdog_schedule_time);
        // The task check would see this wait as a silent task: hold its counter meanwhile.
        while (watchdog_enabled == WDTREQ && exec_tick_compare(watchdog_schedule_time) < 0) {
            if (TaskCheckCounter)
                TaskCheckCounter = 1;
            restart_delay(1000);
        }
    } else {
        restart_delay(30000);
    }
    dbg_printf("\nwatch task timeout ");
    // Only a request still standing turns it on: a switch-off meanwhile wins.
    int requested = WDTREQ;
    if (watchdog_enabled.compare_exchange_strong(requested, WDTON)) {
        TaskCheckCounter = exec_task_check_enable ? 1 : 0;
        watchdog_port_write(0xB0);
        dbg_printf("\nWatchdog enabled");
        watchdog_panel_update();
    } else if (watchdog_enabled >= 0 && watchdog_enabled <= 3) {
        dbg_printf("\nWatchdog status %s (%d) ", watchdog_enable_code(watchdog_enabled), __LINE__);
    } else {
        dbg_printf("\nWatchdog state %d unknown", watchdog_enabled.load());
    }
    if (watchdog_enabled >= 0 && watchdog_enabled <= 3)
        sysvar_printf(SV_ZEB2200_WATCHDOG, "Watchdog %s", watchdog_enable_code(watchdog_enabled));
    watchdog_task_no = NULL_TASK;
    exec_task_terminate(self);
}

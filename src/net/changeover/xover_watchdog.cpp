// Changeover watchdogs: the slot table of the driver watchdogs with its free list, their check
// in the changeover check task, and the activation watch with its task. One lock guards the
// slots, the free list and the watch timer.
#include "net/changeover/watchdog.h"

#include <cstdio>
#include <mutex>
#include <strings.h>

#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/taskcheck.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "net/changeover/changeover.h"
#include "util/snprintf.h"
#include "var/sysvar.h"

std::atomic<BOOL> xover_watchdog_enabled{FALSE};

namespace {

std::recursive_mutex watchdog_lock;
tag_xover_watchdog_ctrl slots[MAX_XOVER_WATCHDOG];
DWORD free_list[MAX_XOVER_WATCHDOG];
DWORD free_count; // xover_watchdogtop
DWORD high_handle;
int32_t high_elapsed;
int32_t watch_timer;
int32_t watch_gtick;

// The watchdog permission after a look at every slot in use (lock held).
void permission_from_slots() {
    for (DWORD h = 0; h <= high_handle; h++)
        if (slots[h].timed_out) {
            xover_toggle_enable(XOVER_TF_WATCHDOG, FALSE);
            return;
        }
    xover_toggle_enable(XOVER_TF_WATCHDOG, TRUE);
}

} // namespace

void xover_watchdog_init() {
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    // Handles come out 0, 1, 2, ...: the stack's top is its last entry.
    for (DWORD i = 0; i < MAX_XOVER_WATCHDOG; i++) {
        free_list[i] = MAX_XOVER_WATCHDOG - 1 - i;
        slots[i] = tag_xover_watchdog_ctrl{};
    }
    free_count = MAX_XOVER_WATCHDOG;
    high_handle = 0;
    high_elapsed = 0;
    watch_timer = 0;
    xover_watchdog_enabled = FALSE;
}

DWORD xover_watchdog_register(const char *name) {
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    // The count follows the configured ports: running out is a configuration's doing, not a
    // broken program. The driver runs on without a watchdog.
    if (free_count == 0) {
        report_error(ERR_WARNING, "No changeover watchdog left");
        return MAX_XOVER_WATCHDOG;
    }
    DWORD h = free_list[--free_count];
    if (h > high_handle)
        high_handle = h;
    MySnprintf(slots[h].name, sizeof slots[h].name, "%s", name ? name : "");
    return h;
}

void xover_watchdog_unregister(DWORD handle) {
    if (handle >= MAX_XOVER_WATCHDOG)
        return; // the handle of a refused registration
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    slots[handle].timer = 0;
    if (free_count < MAX_XOVER_WATCHDOG)
        free_list[free_count++] = handle;
}

void xover_watchdog_update(DWORD handle, WORD timeout) {
    if (handle >= MAX_XOVER_WATCHDOG || !xover_watchdog_enabled)
        return;
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    slots[handle].timer = timeout;
}

void xover_watchdog_check(int32_t elapsed) {
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    if (elapsed > high_elapsed)
        high_elapsed = elapsed;
    if (!xover_watchdog_enabled || free_count == MAX_XOVER_WATCHDOG)
        return;
    int16_t step = static_cast<int16_t>(elapsed);
    for (DWORD h = 0; h <= high_handle; h++) {
        tag_xover_watchdog_ctrl &s = slots[h];
        if (s.timer == 0)
            continue;
        s.timer -= step;
        if (s.timer > 0) {
            s.timed_out = FALSE;
            continue;
        }
        s.timer = 0;
        s.timed_out = TRUE;
        char text[80];
        MySnprintf(text, sizeof text, "xover_watchdog timeout on %s", s.name);
        report_error(ERR_WARNING, text);
    }
    permission_from_slots();
}

BOOL xover_watchdog_lapsed() {
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    if (!xover_watchdog_enabled)
        return FALSE;
    for (DWORD h = 0; h <= high_handle; h++)
        if (slots[h].timed_out)
            return TRUE;
    return FALSE;
}

void xover_watchdog_stop() {
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    for (auto &s : slots) {
        s.timer = 0;
        s.timed_out = FALSE;
    }
    xover_toggle_enable(XOVER_TF_WATCHDOG, TRUE);
}

void xover_watchdog_start() {
    dbg_printf("\nxover_watchdog_start ");
}

void xover_variable_hdlr(int32_t type, const char *info) {
    if (type != SV_XOVER_WATCHDOG) {
        report_error(ERR_FATAL, "");
        return;
    }
    if (info && strcasecmp(info, "enable") == 0) {
        xover_watchdog_enabled = TRUE;
        dbg_printf("\nxover watchdog enabled");
        return;
    }
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    for (DWORD h = 0; h <= high_handle; h++) {
        slots[h].timer = 0;
        slots[h].timed_out = FALSE;
    }
    xover_toggle_enable(XOVER_TF_WATCHDOG, TRUE);
    xover_watchdog_enabled = FALSE;
    dbg_printf("\nxover watchdog disabled");
}

void xover_watch_start() {
    if (!xover_watch_timer_enable)
        return;
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    watch_timer = XOVER_WATCH_TIME;
    exec_elapsed_time(&watch_gtick);
}

void xover_watch_stop() {
    if (!xover_watch_timer_enable)
        return;
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    watch_timer = 0;
    exec_elapsed_time(&watch_gtick);
}

void xover_watch_pass(int32_t elapsed) {
    std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
    if (watch_timer <= 0)
        return;
    watch_timer -= elapsed;
    if (watch_timer > 0)
        return;
    // A sequence hung: what every thread was doing goes to the debug file, then the program
    // stops so that the service starts it again.
    debug_file_lock();
    bool open = debug_file_writeable() != nullptr;
    debug_file_unlock();
    if (!open)
        debug_file_open_auto();
    dbg_printf("\nxover activation watch expired ");
    dump_threads();
    exec_thread_dump();
    if (!open)
        debug_file_close();
    report_error(ERR_FATAL, "");
}

DWORD xover_watch_task(USER_PTR task) {
    TASKHDL me = static_cast<TASKHDL>(task);
    while (!exec_task_return(me)) {
        exec_task_delay(0, XOVER_CHECK_TIME);
        // Aged from the moment the watch was armed.
        std::lock_guard<std::recursive_mutex> hold(watchdog_lock);
        if (watch_timer > 0)
            xover_watch_pass(exec_elapsed_time(&watch_gtick));
    }
    return 0;
}

// Crash handling and the engineer's tools: the core-dump and firmware-switch tools, looked up on
// PATH and run with fixed argument vectors (no shell, so nothing in the program name can become
// a command); the burst detector of repeated errors; the system snapshot.
#include "log/crash.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/logger.h"
#include "port/spawn.h"
#include "util/parse.h"
#include "util/snprintf.h"

BOOL coredump_create = TRUE;
BOOL coredump_backtrace = TRUE;
BOOL restart_log_enable = FALSE;

WORD debug_system_event_log[2048][NUM_SYSTEM_EVENTS];
WORD debug_system_serial_log[13][NUM_SYSTEM_EVENTS];

static const char *no_port_name(WORD) {
    return "";
}
static void nothing() {}
crash_hooks_t crash_hooks = {no_port_name, nothing, nothing, nothing, nothing};

BOOL tool_run(const char *const argv[]) {
    pid_t pid = port_spawn(argv, TRUE, SPAWN_FILES::inherit);
    if (pid == 0)
        return FALSE;
    port_spawn_wait(pid);
    return TRUE;
}

// The command as one line of text for the log (256 characters at most).
static void command_text(char *command, size_t size, const char *const argv[]) {
    size_t used = 0;
    command[0] = 0;
    for (int i = 0; argv[i] != nullptr && used < size; i++) {
        int n = snprintf(command + used, size - used, "%s%s", i ? " " : "", argv[i]);
        if (n < 0)
            break;
        used += static_cast<size_t>(n);
    }
}

void system_coredump(int withoption) {
    if (!coredump_create && !coredump_backtrace && (withoption == 0 || withoption == 1))
        withoption = 0;

    const char *name = extract_filename(zeb_progname);
    char flags[4] = {'-'};
    const char *reason = "FATAL";
    const char *argv[10];
    int argc = 0;
    argv[argc++] = "zebcoredump";
    if (withoption == 1) {
        int f = 1;
        if (coredump_create)
            flags[f++] = 'c';
        if (coredump_backtrace)
            flags[f++] = 'b';
        argv[argc++] = flags;
    } else if (withoption != 0) {
        argv[argc++] = "-b";
        reason = withoption == 2 ? "TEST" : withoption == 3 ? "UIP" : "UNKNOWN";
    }
    argv[argc++] = "-e";
    argv[argc++] = name;
    argv[argc++] = "-v";
    argv[argc++] = ZEB_short_version;
    argv[argc++] = "-d";
    argv[argc++] = reason;
    argv[argc] = nullptr;

    char command[256];
    command_text(command, sizeof command, argv);
    std_printf("\n%s\n", command);
    std_printf("\nCoredump Started! option=%d", withoption);
    tool_run(argv);
    std_printf("\nCoredump Finished!");
}

void zebfirmware_switch(const char *type) {
    std_printf("\nFirmware Switch Started! type=%s", type);
    const char *argv[] = {"zebfirmwareswitch", type, "-e", zeb_progname, nullptr};
    char command[256];
    command_text(command, sizeof command, argv);
    std_printf("\n%s\n", command);
    tool_run(argv);
    std_printf("\nFirmware Switch Finished!");
}

namespace {
struct timed_fatal_entry {
    WORD count;
    int32_t timer;
    int32_t gtick;
};
timed_fatal_entry timed_fatal_ctrl[32];
} // namespace

BOOL timed_fatal_error(WORD user, WORD event, WORD maxcount, int32_t mintime, const char *cfile,
                       int line) {
    if (user >= 32)
        return FALSE;
    timed_fatal_entry &e = timed_fatal_ctrl[user];
    if (event != 0) {
        e.timer += exec_elapsed_time(&e.gtick);
        if (e.timer < mintime) {
            e.count++;
            if (e.count > maxcount) {
                // Overruns are line noise from outside: worth a report and a reopened port,
                // never a stop of the unit.
                _report_error(ERR_SYSTEM, "Timed fatal error", cfile, line, FALSE, FALSE);
                e.count = 0;
                e.timer = 0;
                exec_elapsed_time(&e.gtick);
                return TRUE;
            }
            return FALSE;
        }
    }
    e.count = 0;
    e.timer = 0;
    exec_elapsed_time(&e.gtick);
    return FALSE;
}

static const char *const debug_system_event_name[5] = {"TCP_TX", "TCP_RX", "SER_TX", "SER_RX",
                                                       "THD_REP"};

static void event_counts(const WORD *row) {
    for (int i = 0; i < 5; i++)
        dbg_printf("%s=%05d ", debug_system_event_name[i], row[i]);
}

void debug_system_dump(BOOL wait) {
    memset(debug_system_event_log, 0, sizeof debug_system_event_log);
    memset(debug_system_serial_log, 0, sizeof debug_system_serial_log);
    crash_hooks.kframe_event_clear();
    if (wait) {
        for (int i = 15; i >= 1; i--) {
            exec_task_delay(0, 1000);
            dbg_printf("\naccumulating system snapshot %02d ", i);
        }
    }
    for (WORD n = 0; n < NUM_TASKS; n++) {
        THREAD_HANDLE handle = tcb[n].handle;
        if (handle == 0 || static_cast<DWORD>(handle) >= 2048)
            continue;
        char name[100] = {};
        EtsGetDebugName(handle, name, sizeof name);
        dbg_printf("\n%-32s:", name);
        event_counts(debug_system_event_log[static_cast<DWORD>(handle)]);
    }
    for (WORD port = 0; port < 13; port++) {
        dbg_printf("\n%s:", crash_hooks.serial_port_name(port));
        event_counts(debug_system_serial_log[port]);
    }
    crash_hooks.kframe_event_dump();
    crash_hooks.kframe_info_dump();
    crash_hooks.vipnet_socket_dump();
}

void debug_simulate_stack_smash() {
    dbg_printf("\ndebug_simulate_stack_smash: not simulated ");
}

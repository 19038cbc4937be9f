// Stand-ins for the logger's screen, keyboard, remote logger and debug read-backs: each logs
// "stand-in" and its name and answers "done".
#include "log/standins_startup.h"

#include <unistd.h>

#include <atomic>

#include "exec/report.h"
#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

// For calls made every few seconds: the first call only.
static void standin_once(BOOL *said, const char *name) {
    if (!*said)
        standin(name);
    *said = TRUE;
}

void rmtlog_init() {
    standin("rmtlog_init");
}

void rmtlog_setup() {
    standin("rmtlog_setup");
}

void debug_retrieve_fatal_error() {
    standin("debug_retrieve_fatal_error");
}

void debug_retrieve_version() {
    standin("debug_retrieve_version");
}

void debug_retrieve_zeb_address() {
    standin("debug_retrieve_zeb_address");
}

void dbl_dump_execute() {
    static BOOL said;
    standin_once(&said, "dbl_dump_execute");
}

void debug_segment_fault(int) {
    // Only what is safe in a signal handler before the dump: a second fault (another thread,
    // or the dump itself) leaves at once.
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        _exit(1);
    static const char text[] =
        "\ndebug_segment_fault: Segment fault found (backtrace will be logged)\n";
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    exec_program_exit(1);
}

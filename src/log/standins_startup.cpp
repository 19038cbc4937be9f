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

void scr_init(int) {
    standin("scr_init");
}

void scr_clear_screen() {
    standin("scr_clear_screen");
}

void kbd_init() {
    standin("kbd_init");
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

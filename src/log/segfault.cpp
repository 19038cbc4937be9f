// The segmentation-fault report of the unit's signal handler.
#include "log/segfault.h"

#include <unistd.h>

#include <atomic>

#include "exec/report.h"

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

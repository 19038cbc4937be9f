// The start-up of the process: preparation for real-time work, then the fixed chain of
// initialisations as a table. Rows of this tier and below run their operations directly; rows
// of later subsystems are bound by main (a test may bind its own). A tested row that answers
// FALSE ends the process with status 2 before any queued task has run.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

// One row of the chain.
struct startup_step {
    const char *name; // its first operation
    BOOL (*run)();    // null until bound: the row is skipped with a warning
    BOOL tested;      // FALSE from run ends the start-up
    int line;         // its line here: the location a failed test reports
};
extern startup_step startup_chain[];
extern const size_t startup_chain_count;

// Binds run to the row of that name. FALSE (reported) when there is no such row.
BOOL startup_step_bind(const char *name, BOOL (*run)());

// Real-time round-robin priority (the maximum less 51) and locked memory; a machine that
// refuses either gets one warning for it and the unit runs on.
void startup_realtime_setup();
// Keeps the command line for the chain and takes its first word as the program's name when it
// has at most 63 characters; standard output becomes unbuffered. SIGTERM and SIGINT are
// blocked in every thread and taken by a thread of their own, which writes the configuration
// files' headers and ends the process with status 0.
void startup_prepare(int argc, char **argv);
// Runs the chain in order. A failed tested row prints "\nTest failure at %s-%d" (this file and
// the row's line) and ends the process with status 2.
void startup_chain_run();
[[noreturn]] void startup_step_failed(const char *cfile, int line);

// The segmentation-fault handler: reports through debug_segment_fault (status 1).
void handler(int signal_number);
// An empty hook of the chain.
void test_sd();

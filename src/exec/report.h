// Error reports by level with the caller's file and line, and the fatal stop.
#pragma once

#include "port/wintypes.h"

constexpr WORD ERR_INFO = 0;
constexpr WORD ERR_DEBUG = 1;
constexpr WORD ERR_WARNING = 2;
constexpr WORD ERR_SYSTEM = 3;
constexpr WORD ERR_SOFTWARE = 4;
constexpr WORD ERR_FATAL = 5;

// Writes the report to the screen and the debug file; ERR_FATAL stops the program.
// Always returns FALSE so that callers can `return report_error(...)`.
BOOL _report_error(WORD level, const char *comment, const char *file, int line, BOOL logfile,
                   BOOL raw);

#define report_error(level, comment) _report_error(level, comment, __FILE__, __LINE__, FALSE, FALSE)
// Takes no lock: for the lock, pool and debug-file machinery.
#define report_error_raw(level, comment)                                                           \
    _report_error(level, comment, __FILE__, __LINE__, FALSE, TRUE)
#define log_error(level, comment) _report_error(level, comment, __FILE__, __LINE__, TRUE, FALSE)

// The bare fatal stop of the port layer: prints the banner and exits with status 1.
[[noreturn]] void throw_a_fatal(const char *cfile, int line);
// Ends the process; a non-zero code runs the core-dump tool first.
[[noreturn]] void exec_program_exit(int errcode);

// Error reports by level with the caller's file and line, the fatal stop and the common exit;
// also the program's short version and start name that every report and core dump carries.
#pragma once

#include <atomic>

#include "port/wintypes.h"

constexpr WORD ERR_INFO = 0;
constexpr WORD ERR_DEBUG = 1;
constexpr WORD ERR_WARNING = 2;
constexpr WORD ERR_SYSTEM = 3;
constexpr WORD ERR_SOFTWARE = 4;
constexpr WORD ERR_FATAL = 5;

// The build's short version, a "V" and dotted numbers; a literal so that the start-up version
// text can be joined from it.
#define ZEB_SHORT_VERSION "V2.0.2.130.45"
extern const char ZEB_short_version[]; // ZEB_SHORT_VERSION
// The program's start name (path included); main replaces it with argv[0] when that fits.
extern char zeb_progname[64];
void zeb_progname_set(const char *argv0);

extern WORD error_report_level;    // reports below this level are not written (1)
extern BOOL error_fatal;           // a fatal report stops the program (TRUE)
extern BOOL error_coredump_always; // with error_fatal FALSE, a fatal report still dumps core
// Identical reports of one source within this many ms are counted, not written, and summed
// up as "... repeated N times" at most once per interval (1000); 0 writes every report.
extern DWORD error_repeat_interval;
// Set once by the first fatal report; every later report returns at once without output.
extern std::atomic<BOOL> fatal_in_progress;

// Optional dumps of the fatal stop while debug flag 0x83 is set; later subsystems install
// them, and a hook left empty does nothing.
extern void (*queue_dump_all_hook)();
extern BOOL (*dump_pgm_memory_usage_hook)(BOOL first); // TRUE while there is more to dump
extern void (*dump_memory_size_hook)();
// Run by the fatal stop before the core dump, so files whose headers a later layer keeps in
// memory reach the disk; it must not block for long. Empty: nothing to do.
extern void (*fatal_files_close_hook)();

// Writes the report to the screen and the debug file; ERR_FATAL stops the program with exit
// status 2 after running the core-dump tool once. Always returns FALSE so that callers can
// `return report_error(...)`.
BOOL _report_error(WORD level, const char *comment, const char *file, int line, BOOL logfile,
                   BOOL raw);

#define report_error(level, comment) _report_error(level, comment, __FILE__, __LINE__, FALSE, FALSE)
// Takes no lock: for the lock, pool and debug-file machinery.
#define report_error_raw(level, comment)                                                           \
    _report_error(level, comment, __FILE__, __LINE__, FALSE, TRUE)
// Also opens the debug file to write the report there when it is not open.
#define log_error(level, comment) _report_error(level, comment, __FILE__, __LINE__, TRUE, FALSE)

// The reports of ERR_WARNING and above that the calling thread has made so far, written or
// counted as repeats: a caller tells from two readings whether a call it made reported anything.
DWORD report_error_count_thread();

// While a capture lives on a thread, the warnings (ERR_WARNING) that thread reports are held by
// it, not written: a caller that refuses what they are about gives the first as its reason, so
// that one line says what went wrong and why. What is still held when the capture ends is
// written then, as it came. Captures nest, the innermost holding; other threads are not
// affected. Held warnings are counted by report_error_count_thread as written ones are.
class report_capture {
public:
    report_capture();
    ~report_capture();
    report_capture(const report_capture &) = delete;
    report_capture &operator=(const report_capture &) = delete;

    // How many warnings are held; one that comes when HELD are is written at once.
    DWORD count() const { return count_; }
    // The first warning held, trailing blanks dropped; "" when none.
    const char *first() const { return count_ ? held_[0].text : ""; }
    // Drops what is held: it has gone into a refusal's reason.
    void drop() { count_ = 0; }

private:
    friend BOOL _report_error(WORD, const char *, const char *, int, BOOL, BOOL);
    static constexpr int HELD = 4;
    struct held {
        char text[120];
        const char *file;
        int line;
        BOOL logfile;
    };
    held held_[HELD];
    DWORD count_ = 0;
    report_capture *outer_;
};

// As _report_error, written even while a capture holds the thread's warnings: for the one line
// that says what became of the held ones.
BOOL _report_error_uncaptured(WORD level, const char *comment, const char *file, int line);

// Writes the "... repeated N times" lines of held-back reports whose interval is over; with all
// TRUE every pending one (for a program that is about to end). Called on every supervisor pass,
// so that a count is written even when no further report comes.
void report_repeats_flush(BOOL all);

// The bare fatal stop of the port layer: prints the banner and exits with status 1.
[[noreturn]] void throw_a_fatal(const char *cfile, int line);
// Run once just before the process ends (a terminal to give its modes back); default none.
extern void (*exec_exit_hook)();
// Ends the process; a non-zero code runs the core-dump tool first.
[[noreturn]] void exec_program_exit(int errcode);

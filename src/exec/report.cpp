// Error reports and the fatal stop: every module reports through _report_error, which writes
// one line to the screen (or the debug page) and one to the debug file. A fatal report runs
// the stop sequence once, whichever threads report, and ends the process with status 2.
#include "exec/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "exec/ets.h"
#include "exec/tick.h"
#include "log/crash.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "log/screen.h"
#include "port/dos.h"
#include "port/win32.h"

const char ZEB_short_version[] = "V2.0.2.130.45";
char zeb_progname[64] = "ZEB88V1";

WORD error_report_level = ERR_DEBUG;
BOOL error_fatal = TRUE;
BOOL error_coredump_always = FALSE;
std::atomic<BOOL> fatal_in_progress{FALSE};

void (*queue_dump_all_hook)();
BOOL (*dump_pgm_memory_usage_hook)(BOOL first);
void (*dump_memory_size_hook)();
void (*fatal_files_close_hook)();

static const char *const levels[] = {"INFO", "DEBUG", "WARNING", "SYSTEM", "SOFTWARE", "FATAL"};

// Flag whose fatal stop also dumps the queues and the memory usage into the debug file.
constexpr int DEBUG_FLAG_FATAL_DUMPS = 0x83;

void zeb_progname_set(const char *argv0) {
    size_t len = strlen(argv0);
    if (len < sizeof zeb_progname) {
        memcpy(zeb_progname, argv0, len);
        zeb_progname[len] = 0;
    }
}

// Leaves the process at once: other threads may still run, so no global teardown.
[[noreturn]] static void exec_exit_now(int errcode) {
    fflush(nullptr);
    _exit(errcode);
}

void exec_program_exit(int errcode) {
    if (errcode != 0)
        system_coredump(1);
    exec_exit_now(errcode);
}

static const char *base_name(const char *file) {
    const char *base = file;
    for (const char *p = file; *p; p++)
        if (*p == '/' || *p == ':')
            base = p + 1;
    return base;
}

void throw_a_fatal(const char *cfile, int line) {
    plain_printf("\n\nFATAL ERROR !!!!! STOPPING ZEB2200 PROGRAM \n%s-%d\n\n", base_name(cfile),
                 line);
    exec_program_exit(1);
}

// The local date as "YYYY-MM-DD".
static void report_date(char *buf, size_t size) {
    char date[16] = {};
    _strdate(date);
    MySnprintf(buf, size, "%s", date);
}

static void fatal_stop(BOOL raw) {
    if (debug_flag[DEBUG_FLAG_FATAL_DUMPS]) {
        if (debug_file_idle())
            raw ? debug_file_open_raw(debug_file_open_mode) : debug_file_open(debug_file_open_mode);
        if (queue_dump_all_hook)
            queue_dump_all_hook();
        if (dump_pgm_memory_usage_hook && dump_pgm_memory_usage_hook(TRUE))
            while (dump_pgm_memory_usage_hook(FALSE)) {
            }
        if (dump_memory_size_hook)
            dump_memory_size_hook();
        if (!debug_file_idle())
            raw ? debug_file_close_raw() : debug_file_close();
    }
    if (!debug_file_idle()) {
        raw ? debug_file_close_raw() : debug_file_close();
        Sleep(100);
    }
    if (fatal_files_close_hook)
        fatal_files_close_hook();
    system_coredump(1);
    fputs("\n\nFATAL ERROR !!!!! STOPPING ZEB-8800 PROGRAM\n", stdout);
    exec_exit_now(2);
}

BOOL _report_error(WORD level, const char *comment, const char *file, int line, BOOL logfile,
                   BOOL raw) {
    if (fatal_in_progress.load())
        return FALSE;
    bool fatal = level == ERR_FATAL;
    // Only the first fatal report, from whichever thread, runs the stop sequence.
    if (fatal && fatal_in_progress.exchange(TRUE))
        return FALSE;

    const char *base = base_name(file);
    const char *level_name = level < sizeof levels / sizeof levels[0] ? levels[level] : "?";
    DWORD thread = FindCurrentThreadId();
    char thread_name[81] = {};
    if (thread < MAX_THREAD_ID) {
        EtsGetDebugName_ex(thread, thread_name, sizeof thread_name);
        thread_name[sizeof thread_name - 1] = 0;
    } else {
        snprintf(thread_name, sizeof thread_name, "(THREAD NAME UNKNOWN)");
    }
    int tid = static_cast<int>(thread);

    if (level >= error_report_level) {
        BOOL saved_screen = screen_enable;
        screen_enable = debug_output_enable || page_type != STDOUT_PAGE;
        // The file line may open the debug file, which takes cs_debug_file_logic: it is taken
        // here, before the remote terminal's lock, so that the levels stay in order.
        if (!raw) {
            debug_file_lock();
            debug_file_logic_lock();
            remterm.lock();
        }
        char date[32], clock[16] = {}, stamp[100];
        report_date(date, sizeof date);
        _strtime(clock);
        snprintf(stamp, sizeof stamp, "%s %s ", date, clock);

        if (page_type != STDOUT_PAGE) {
            if (raw)
                dbg_printf_raw2(25, 1, "%c%s: %s: %s-%d %-20s", '\n', stamp, level_name, base, line,
                                comment);
            else
                scr_printf_at(25, 1, "%c%s: %s: %s-%d %-20s", ' ', stamp, level_name, base, line,
                              comment);
        } else if (fatal) {
            const char *fmt = "\n%s: %s-%d thread-%d-%s %s";
            raw ? dbg_printf_raw(fmt, level_name, base, line, tid, thread_name, comment)
                : scr_printf(fmt, level_name, base, line, tid, thread_name, comment);
        } else if (dbg_printf_timestamp) {
            long tick = static_cast<long>(read_timer_tick() & 0x7FFFFFFFu);
            const char *fmt = "\n%ld %03d %s: %s-%d %s";
            raw ? dbg_printf_raw(fmt, tick, tid, level_name, base, line, comment)
                : scr_printf(fmt, tick, tid, level_name, base, line, comment);
        } else {
            const char *fmt = "\n%03d %s: %s-%d %s";
            raw ? dbg_printf_raw(fmt, tid, level_name, base, line, comment)
                : scr_printf(fmt, tid, level_name, base, line, comment);
        }

        const char *file_fmt = "\n%s: %s: %s %s-%d thread-%d-%s %s";
        if (fatal) {
            if (raw)
                dbfile_printf_raw(file_fmt, level_name, date, ZEB_short_version, base, line, tid,
                                  thread_name, comment);
            else
                dbfile_printf2(file_fmt, level_name, date, ZEB_short_version, base, line, tid,
                               thread_name, comment);
        } else if (raw) {
            plain_printf(file_fmt, level_name, stamp, ZEB_short_version, base, line, tid,
                         thread_name, comment);
        } else if (logfile) {
            dbfile_printf2(file_fmt, level_name, stamp, ZEB_short_version, base, line, tid,
                           thread_name, comment);
        } else {
            dbf_printf(file_fmt, level_name, stamp, ZEB_short_version, base, line, tid, thread_name,
                       comment);
        }

        if (!raw) {
            remterm.unlock();
            debug_file_logic_unlock();
            debug_file_unlock();
        }
        screen_enable = saved_screen;
    }

    if (fatal) {
        if (error_fatal)
            fatal_stop(raw);
        if (error_coredump_always)
            system_coredump(1);
    }
    return FALSE;
}

// Error reports and the fatal stop: every module reports through _report_error, which writes
// one line to the screen (or the debug page) and one to the debug file. A fatal report runs
// the stop sequence once, whichever threads report, and ends the process with status 2.
#include "exec/report.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "exec/ets.h"
#include "exec/tick.h"
#include "log/crash.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "log/screen.h"
#include "port/dos.h"
#include "port/win32.h"
#include "util/parse.h"
#include "util/snprintf.h"

const char ZEB_short_version[] = ZEB_SHORT_VERSION;
char zeb_progname[64] = "ZEB88V1";

WORD error_report_level = ERR_DEBUG;
BOOL error_fatal = TRUE;
BOOL error_coredump_always = FALSE;
std::atomic<BOOL> fatal_in_progress{FALSE};
DWORD error_repeat_interval = 1000;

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
void (*exec_exit_hook)();

[[noreturn]] static void exec_exit_now(int errcode) {
    if (exec_exit_hook)
        exec_exit_hook();
    fflush(nullptr);
    _exit(errcode);
}

void exec_program_exit(int errcode) {
    if (errcode != 0)
        system_coredump(1);
    exec_exit_now(errcode);
}

void throw_a_fatal(const char *cfile, int line) {
    plain_printf("\n\nFATAL ERROR !!!!! STOPPING ZEB2200 PROGRAM \n%s-%d\n\n",
                 extract_filename(cfile), line);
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
            raw ? debug_file_open_auto_raw() : debug_file_open_auto();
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

// Writes one report's screen line and file line; the caller has checked the level.
static void report_write(WORD level, const char *text, const char *file, int line, DWORD thread,
                         BOOL logfile, BOOL raw) {
    bool fatal = level == ERR_FATAL;
    // A report is one line: a text that carries outside input (a peer's name, a file name)
    // shows its control characters escaped, a newline too, so it can never forge a line. A
    // line end the text itself closes with is the report's own and is left off.
    char comment[600];
    size_t length = text ? strlen(text) : 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r'))
        length--;
    log_text_escape(comment, sizeof comment, text ? text : "", length, FALSE);
    const char *base = extract_filename(file);
    const char *level_name = level < sizeof levels / sizeof levels[0] ? levels[level] : "?";
    char thread_name[81] = {};
    if (thread < MAX_THREAD_ID) {
        EtsGetDebugName_ex(thread, thread_name, sizeof thread_name);
        thread_name[sizeof thread_name - 1] = 0;
    } else {
        snprintf(thread_name, sizeof thread_name, "(THREAD NAME UNKNOWN)");
    }
    int tid = static_cast<int>(thread);

    int saved_screen = screen_enable_thread;
    screen_enable_thread = debug_output_enable || page_type != STDOUT_PAGE;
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
        plain_printf(file_fmt, level_name, stamp, ZEB_short_version, base, line, tid, thread_name,
                     comment);
    } else if (logfile) {
        dbfile_printf2(file_fmt, level_name, stamp, ZEB_short_version, base, line, tid, thread_name,
                       comment);
    } else {
        dbf_printf(file_fmt, level_name, stamp, ZEB_short_version, base, line, tid, thread_name,
                   comment);
    }

    if (!raw) {
        remterm.unlock();
        debug_file_logic_unlock();
        debug_file_unlock();
    }
    screen_enable_thread = saved_screen;
}

// Repeated reports. Outside input can make one place report the same fault thousands of times
// a second (a peer that fills a receive buffer, a client that keeps connecting to a full
// table). A run is one source (file, line, thread) reporting one text at one level: its first
// report is written, later ones within a second are counted, and "... repeated N times" is
// written at most once a second while they go on, and at the latest on the first pass of
// report_repeats_flush after the second is over. A few runs are tracked at once, so that
// floods from two sources that alternate are both held back, and a report of any other source
// or text is written as usual: a distinct fault is never hidden. Fatal reports are never held.
namespace {

constexpr int REPEAT_RUNS = 8;

struct repeat_run {
    bool used;
    WORD level;
    int line;
    DWORD thread;
    BOOL logfile;
    char file[128];
    char comment[256];
    DWORD last_written; // tick of the run's last line, report or summary
    DWORD repeats;      // reports since then that were counted, not written
};

// A leaf lock around the table only: nothing is written while it is held, so raw reports from
// inside the lock machinery can take it too.
std::mutex repeat_mutex;
repeat_run repeat_runs[REPEAT_RUNS];

// Copies a text that fits whole; FALSE when it does not (such reports are written, untracked).
bool copy_whole(char *dst, size_t size, const char *src) {
    size_t len = strnlen(src, size);
    if (len == size)
        return false;
    memcpy(dst, src, len + 1);
    return true;
}

bool same_run(const repeat_run &r, WORD level, const char *comment, const char *file, int line,
              DWORD thread) {
    return r.used && r.level == level && r.line == line && r.thread == thread &&
           strcmp(r.file, file) == 0 && strcmp(r.comment, comment) == 0;
}

// Takes the run's count for its summary line and starts a new second.
repeat_run take_summary(repeat_run &r, DWORD now) {
    repeat_run summary = r;
    r.repeats = 0;
    r.last_written = now;
    return summary;
}

// The summary line of a run, as a report of the run's level, source and thread.
void write_summary(const repeat_run &r, BOOL raw) {
    size_t len = strlen(r.comment);
    while (len > 0 && r.comment[len - 1] == ' ')
        len--;
    char text[sizeof r.comment + 48];
    snprintf(text, sizeof text, "%.*s%s... repeated %lu times", static_cast<int>(len), r.comment,
             len ? " " : "", static_cast<unsigned long>(r.repeats));
    report_write(r.level, text, r.file, r.line, r.thread, r.logfile, raw);
}

// Writes the summaries that are due: those of runs whose second is over, or every pending one.
void repeats_write(bool all, BOOL raw) {
    repeat_run due[REPEAT_RUNS];
    int n = 0;
    {
        std::lock_guard<std::mutex> guard(repeat_mutex);
        DWORD now = read_timer_tick();
        for (repeat_run &r : repeat_runs)
            if (r.used && r.repeats > 0 && (all || now - r.last_written >= error_repeat_interval))
                due[n++] = take_summary(r, now);
    }
    for (int i = 0; i < n; i++)
        write_summary(due[i], raw);
}

// Decides whether a non-fatal report is written (TRUE) or counted into its run, and writes a
// summary that is due first: the run's own when its second is over, or that of a run given up
// to make room.
bool repeat_admits(WORD level, const char *comment, const char *file, int line, DWORD thread,
                   BOOL logfile, BOOL raw) {
    repeat_run fresh = {};
    if (error_repeat_interval == 0 || !copy_whole(fresh.file, sizeof fresh.file, file) ||
        !copy_whole(fresh.comment, sizeof fresh.comment, comment))
        return true;
    repeat_run summary = {};
    bool write = true, summarise = false;
    {
        std::lock_guard<std::mutex> guard(repeat_mutex);
        DWORD now = read_timer_tick();
        repeat_run *run = nullptr;
        for (repeat_run &r : repeat_runs)
            if (same_run(r, level, comment, file, line, thread))
                run = &r;
        if (run != nullptr) {
            bool second_over = now - run->last_written >= error_repeat_interval;
            if (run->repeats == 0 && second_over) {
                run->last_written = now; // quiet for a second: a new burst starts with a report
            } else {
                write = false;
                run->repeats++;
                if (second_over) {
                    summary = take_summary(*run, now);
                    summarise = true;
                }
            }
        } else {
            // A free entry, else the one that has counted nothing for longest, else the oldest.
            repeat_run *slot = &repeat_runs[0];
            auto rank = [now](const repeat_run &r) {
                return std::pair{r.used ? r.repeats > 0 ? 2 : 1 : 0,
                                 -static_cast<int64_t>(now - r.last_written)};
            };
            for (repeat_run &r : repeat_runs)
                if (rank(r) < rank(*slot))
                    slot = &r;
            if (slot->used && slot->repeats > 0) {
                summary = take_summary(*slot, now);
                summarise = true;
            }
            fresh.used = true;
            fresh.level = level;
            fresh.line = line;
            fresh.thread = thread;
            fresh.logfile = logfile;
            fresh.last_written = now;
            *slot = fresh;
        }
    }
    if (summarise)
        write_summary(summary, raw);
    return write;
}

} // namespace

void report_repeats_flush(BOOL all) {
    repeats_write(all, FALSE);
}

namespace {
// Kept small: every thread's stack carries the program's thread-local data.
thread_local DWORD reports_warning_up;
} // namespace

DWORD report_error_count_thread() {
    return reports_warning_up;
}

namespace {
thread_local report_capture *current_capture = nullptr;
} // namespace

report_capture::report_capture() : outer_(current_capture) {
    current_capture = this;
}

report_capture::~report_capture() {
    current_capture = outer_;
    for (DWORD i = 0; i < count_; i++) {
        const held &h = held_[i];
        reports_warning_up--; // counted when it was held
        _report_error(ERR_WARNING, h.text, h.file, h.line, h.logfile, FALSE);
    }
}

BOOL _report_error_uncaptured(WORD level, const char *comment, const char *file, int line) {
    report_capture *held = current_capture;
    current_capture = nullptr;
    _report_error(level, comment, file, line, FALSE, FALSE);
    current_capture = held;
    return FALSE;
}

BOOL _report_error(WORD level, const char *comment, const char *file, int line, BOOL logfile,
                   BOOL raw) {
    if (level >= ERR_WARNING)
        reports_warning_up++;
    // A capture that is full lets the further ones through: none is lost.
    if (report_capture *c = current_capture;
        c && level == ERR_WARNING && !raw && c->count_ < report_capture::HELD) {
        report_capture::held &h = c->held_[c->count_++];
        MySnprintf(h.text, sizeof h.text, "%s", comment ? comment : "");
        for (size_t n = strlen(h.text); n > 0 && h.text[n - 1] == ' '; n--)
            h.text[n - 1] = 0;
        h.file = file;
        h.line = line;
        h.logfile = logfile;
        return FALSE;
    }
    if (fatal_in_progress.load())
        return FALSE;
    bool fatal = level == ERR_FATAL;
    // Only the first fatal report, from whichever thread, runs the stop sequence.
    if (fatal && fatal_in_progress.exchange(TRUE))
        return FALSE;
    DWORD thread = FindCurrentThreadId();

    // The counts of held-back reports are written before the stop's own line.
    if (fatal)
        repeats_write(true, raw);
    if (level >= error_report_level &&
        (fatal || repeat_admits(level, comment, file, line, thread, logfile, raw)))
        report_write(level, comment, file, line, thread, logfile, raw);

    if (fatal) {
        if (error_fatal)
            fatal_stop(raw);
        if (error_coredump_always)
            system_coredump(1);
    }
    return FALSE;
}

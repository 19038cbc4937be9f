// The debug-log ring and its dumps, the thread registry, the string-copy log and the empty
// hooks where a debugger or a trace can be attached.
#include <cstring>

#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "util/parse.h"

LOGWORD debug_log[MAX_DEBUG_LOG];
std::atomic<DWORD> dbl_put{0};
std::atomic<DWORD> dbl_get{0};
WORD dbl_dump_record_length = 4;
WORD memory_columns = 16;
DWORD thread_list[MAX_THREAD_LIST];
WORD thread_list_put = 0;

namespace {

constexpr int STRCPY_LOG_LINES = 20000;
struct strcpy_log_entry {
    BOOL found;
    const char *cfile;
};
strcpy_log_entry dbg_strcpy_log_lines[STRCPY_LOG_LINES];

pthread_mutex_t dbl_write_cs = PTHREAD_MUTEX_INITIALIZER;
BOOL dbg_rscLock = FALSE;
BOOL dbl_full_message_displayed = FALSE;
int32_t dbl_dump_request_timer = 0;
int32_t dbl_dump_request_gtick = 0;

} // namespace

void dbl_write_lock() {
    rws_lock_check(RLL_CS_DBL_WRITE);
    pthread_mutex_lock(&dbl_write_cs);
}

void dbl_write_unlock() {
    pthread_mutex_unlock(&dbl_write_cs);
    rws_lock_uncheck(RLL_CS_DBL_WRITE);
}

void dbg_lock() {
    dbl_write_lock();
}

void dbg_unlock() {
    dbl_write_unlock();
}

void dbl_append(LOGWORD word) {
    dbl_write_lock();
    dbl_append_locked(word);
    dbl_write_unlock();
}

void dbl_dump(int col, int, LOGWORD breakchar) {
    DWORD n = dbl_put.load();
    dbg_printf("\nDumping debug log %s ", n == MAX_DEBUG_LOG ? "(full)" : "(!full)");
    dbg_printf("\n");
    BOOL saved = dbg_printf_timestamp;
    dbg_printf_timestamp = FALSE;
    dbl_dump_in_progress = TRUE;
    int width = col != 0 ? col : memory_columns;
    debug_file_lock();
    if (FILE *fp = debug_file_open("a+")) {
        for (DWORD i = 0; i < n; i++) {
            LOGWORD word = debug_log[i];
            if (breakchar != 0 && breakchar == word)
                fputc('\n', fp);
            else if (width > 0 && i % static_cast<DWORD>(width) == 0)
                fputc('\n', fp);
            fprintf(fp, "%08x%c", word, i == dbl_put.load() ? '<' : '\t');
        }
        debug_file_close();
    }
    debug_file_unlock();
    dbl_dump_in_progress = FALSE;
    dbg_printf_timestamp = saved;
    dbfile_printf("\n%d debug log records dumped - see DEBUG.TXT ", static_cast<int>(n));
}

void dbl_dump2() {
    debug_file_lock();
    if (FILE *fp = debug_file_writeable()) {
        dbf_printf("\nDumping debug log");
        dbf_printf("\n");
        DWORD at = dbl_put.load();
        for (DWORD i = 0; i < MAX_DEBUG_LOG; i++)
            fprintf(fp, "%02x%c", debug_log[i], i == at ? '<' : ' ');
        fputs("\nDump done", fp);
    }
    debug_file_unlock();
}

void dbl_dump_request() {
    dbl_dump_request_timer = 1000;
}

void dbl_dump_execute() {
    if (dbl_dump_request_timer <= 0)
        return;
    dbl_dump_request_timer -= exec_elapsed_time(&dbl_dump_request_gtick);
    if (dbl_dump_request_timer > 0)
        return;
    dbl_dump(dbl_dump_record_length, 0, 0);
    dbl_dump_request_timer = 0;
    dbl_put = 0;
}

void dbl_clear() {
    dbl_write_lock();
    dbl_put = 0;
    dbl_get = 0;
    memset(debug_log, 0, sizeof debug_log);
    dbl_full_message_displayed = FALSE;
    dbl_write_unlock();
}

void dbl_check() {
    if (dbl_put.load() >= MAX_DEBUG_LOG && !dbl_full_message_displayed) {
        dbl_full_message_displayed = TRUE;
        report_error(ERR_DEBUG, "Debug log full");
    }
}

void debug_rsclock_set(BOOL code) {
    dbl_write_lock();
    dbg_rscLock = code;
    dbl_write_unlock();
}

BOOL debug_rsclock_active() {
    dbl_write_lock();
    BOOL active = dbg_rscLock;
    dbl_write_unlock();
    return active;
}

void dbg_thread_register1(DWORD thid) {
    dbl_write_lock();
    if (thread_list_put < MAX_THREAD_LIST)
        thread_list[thread_list_put++] = thid;
    dbl_write_unlock();
}

void dbg_strcpy_log(const char *cfile, int line) {
    if (line < 0 || line >= STRCPY_LOG_LINES)
        return;
    dbg_strcpy_log_lines[line] = {TRUE, cfile};
}

void dbg_strcpy_log_dump() {
    bool any = false;
    for (int line = 0; line < STRCPY_LOG_LINES; line++) {
        const strcpy_log_entry &e = dbg_strcpy_log_lines[line];
        if (!e.found)
            continue;
        any = true;
        dbg_printf("\nstrcpy error found at %s-%d ", e.cfile ? extract_filename(e.cfile) : "",
                   line);
    }
    if (!any)
        dbg_printf("\nno strcpy errors found ");
}

// Kept out of line so that a debugger can stop in it.
__attribute__((noinline)) static void breakpoint_stop(int brknum) {
    asm volatile("" : : "r"(brknum) : "memory");
}

int breakpoint(int brknum) {
    switch (brknum) {
    case 1:
    case 2:
    case 30:
    case 123:
    case 255:
        breakpoint_stop(brknum);
        break;
    default:
        break;
    }
    return brknum;
}

void dbg_timer_init() {}
void debug_evaluation_log(int, DWORD, DWORD) {}
void system_log(const char *) {}

// Critical sections (recursive mutexes in the handle table that carry a lock level), the
// per-thread lock-level registry that stops the program when a thread takes locks out of
// order, and raw critical sections (bare mutexes without handle or level).
// Owns the registry: one row per thread, written only by that thread.
#include <string.h>

#include <cstdio>

#include "exec/report.h"
#include "log/logger.h"
#include "port/win32.h"

LOCK_LEVEL rws_thread_lock_level[MAX_RWLOCK_THREADS];
BYTE rws_lock_level_count[MAX_RWLOCK_THREADS][MAX_LOCK_LEVEL];
BOOL lock_level_error_detect = TRUE;

namespace {

constexpr BYTE oneof8[8] = {1, 2, 4, 8, 16, 32, 64, 128};
const char *const lock_level_errors[3] = {"null level", "bad level count",
                                          "lock level decrement error"};

bool level_held(DWORD thread, WORD level) {
    return rws_lock_level_count[thread][level] != 0 ||
           (rws_thread_lock_level[thread].lock_order_bitmap[level / 8] & oneof8[level % 8]) != 0;
}

// Registry failures report raw: the logger takes checked locks of its own, and a report
// through it would come back here.
void registry_fatal(const char *text, const char *cfile, int line) {
    _report_error(ERR_FATAL, text, cfile, line, FALSE, TRUE);
}

} // namespace

void rws_thread_lock_clear(DWORD thread) {
    // Only the owning thread writes its row, and the thread giving its handle back owns no
    // locks any more, so the row is emptied without the registry mutex (which may not be
    // taken under the handle-table lock).
    if (thread >= MAX_RWLOCK_THREADS)
        return;
    memset(&rws_thread_lock_level[thread], 0, sizeof(rws_thread_lock_level[thread]));
    memset(rws_lock_level_count[thread], 0, sizeof(rws_lock_level_count[thread]));
}

BOOL rws_thread_holds_checked_lock() {
    if (!lock_level_error_detect)
        return TRUE;
    DWORD thread = GetCurrentThreadId();
    return thread >= MAX_RWLOCK_THREADS || rws_thread_lock_level[thread].put > 0;
}

void _rws_lock_check(WORD level, const char *cfile, int line) {
    _rws_lock_check_ex(level, nullptr, cfile, line);
}

void _rws_lock_check_ex(WORD level, const char *violation_format, const char *cfile, int line) {
    if (!lock_level_error_detect)
        return;
    if (level == NULL_LOCK_LEVEL || level >= MAX_LOCK_LEVEL)
        return registry_fatal("", cfile, line);
    // The handle first: its lookup takes the handle-table lock, which comes before ours.
    DWORD thread = _GetCurrentThreadId(cfile, line);
    if (thread >= MAX_RWLOCK_THREADS)
        return registry_fatal("", cfile, line);

    // A row is the calling thread's own: no other thread writes it while the thread runs.
    LOCK_LEVEL *row = &rws_thread_lock_level[thread];
    WORD top = row->put > 0 ? row->lock_level[row->put - 1] : 0;
    bool violation = row->put > 0 && !level_held(thread, level) && level < top;
    bool too_deep = row->put >= MAX_LOCK_DEPTH;
    if (!violation && !too_deep) {
        row->lock_level[row->put++] = level;
        row->lock_order_bitmap[level / 8] |= oneof8[level % 8];
        rws_lock_level_count[thread][level]++;
    }

    if (violation && violation_format != nullptr) {
        char text[140];
        snprintf(text, sizeof text, violation_format, top, level);
        _report_error(ERR_FATAL, text, cfile, line, FALSE, FALSE);
    } else if (violation) {
        dbg_printf_raw("\nfatal: locklevels current=0x%02x new=0x%02x", top, level);
        registry_fatal("", cfile, line);
    } else if (too_deep) {
        registry_fatal("Thread lock level", cfile, line);
    }
}

void _rws_lock_uncheck(WORD level, const char *cfile, int line) {
    if (!lock_level_error_detect)
        return;
    if (level == NULL_LOCK_LEVEL || level >= MAX_LOCK_LEVEL)
        return registry_fatal("", cfile, line);
    DWORD thread = _GetCurrentThreadId(cfile, line);
    if (thread >= MAX_RWLOCK_THREADS)
        return;

    // Releases need not come last in, first out: the most recent hold of the named level is
    // the one that ends, so the order check keeps seeing the locks that are really held.
    const char *error = nullptr;
    LOCK_LEVEL *row = &rws_thread_lock_level[thread];
    int at = row->put - 1;
    while (at >= 0 && row->lock_level[at] != level)
        at--;
    if (at < 0) {
        error = lock_level_errors[2];
    } else if (rws_lock_level_count[thread][level] == 0) {
        error = lock_level_errors[1];
    } else {
        memmove(&row->lock_level[at], &row->lock_level[at + 1],
                (row->put - 1 - at) * sizeof(row->lock_level[0]));
        row->put--;
        row->lock_level[row->put] = 0;
        if (--rws_lock_level_count[thread][level] == 0)
            row->lock_order_bitmap[level / 8] &= static_cast<BYTE>(~oneof8[level % 8]);
    }
    if (error != nullptr)
        registry_fatal(error, cfile, line);
}

void _InitializeCriticalSection(CRITICAL_SECTION *section, WORD lock_order, const char *cfile,
                                int line) {
    HANDLE handle = _make_handle(FALSE, cfile, line);
    *section = handle;
    WIN32_HANDLE *rec = get_handle_info(handle);
    rec->object_handle = handle;
    rec->lock_order = lock_order;
    rec->object_type = W32OT_CRITICAL_SECTION;
    rec->cfile = cfile;
    rec->line = line;
    pthread_mutexattr_init(&rec->cs_attr);
    pthread_mutexattr_settype(&rec->cs_attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&rec->cs, &rec->cs_attr);
}

void _EnterCriticalSection(CRITICAL_SECTION *section, const char *cfile, int line) {
    WIN32_HANDLE *rec = get_handle_info(*section);
    if (rec->lock_order != NULL_LOCK_LEVEL)
        _rws_lock_check(rec->lock_order, cfile, line);
    if (pthread_mutex_lock(&rec->cs) != 0)
        _report_error(ERR_FATAL, "", cfile, line, FALSE, TRUE);
}

void _LeaveCriticalSection(CRITICAL_SECTION *section, const char *cfile, int line) {
    WIN32_HANDLE *rec = get_handle_info(*section);
    if (pthread_mutex_unlock(&rec->cs) != 0)
        _report_error(ERR_FATAL, "", cfile, line, FALSE, TRUE);
    if (rec->lock_order != NULL_LOCK_LEVEL)
        _rws_lock_uncheck(rec->lock_order, cfile, line);
}

void DeleteCriticalSection(CRITICAL_SECTION *section) {
    WIN32_HANDLE *rec = get_handle_info(*section);
    pthread_mutex_destroy(&rec->cs);
    pthread_mutexattr_destroy(&rec->cs_attr);
    destroy_handle(*section);
}

void InitializeRawCriticalSection(RAW_CRITICAL_SECTION *section, WORD, BOOL recursive) {
    pthread_mutexattr_init(&section->cs_attr);
    pthread_mutexattr_settype(&section->cs_attr,
                              recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    pthread_mutex_init(&section->cs, &section->cs_attr);
}

void EnterRawCriticalSection(RAW_CRITICAL_SECTION *section) {
    pthread_mutex_lock(&section->cs);
}

void LeaveRawCriticalSection(RAW_CRITICAL_SECTION *section) {
    pthread_mutex_unlock(&section->cs);
}

void DeleteRawCriticalSection(RAW_CRITICAL_SECTION *section) {
    pthread_mutex_destroy(&section->cs);
    pthread_mutexattr_destroy(&section->cs_attr);
}

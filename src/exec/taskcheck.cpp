// The task activity check: per-thread bit maps and counters kept by every wait, the periodic
// look of the device supervisor, the hold of a thread, the thread-activity page lines, the
// profile marker task and the time-interval test.
#include "exec/taskcheck.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/crash.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "util/snprintf.h"

BOOL exec_task_check_enable = FALSE;
BOOL exec_task_check_fatal = TRUE;
BOOL lttng_report_enable = FALSE;
DWORD exec_current_thread = 0;

static BOOL answer_false() {
    return FALSE;
}
taskcheck_hooks_t taskcheck_hooks = {answer_false, answer_false, answer_false};

std::atomic<BYTE> exec_task_debug[MAX_THREAD_ID][16];
WORD exec_task_report_error = 0;
WORD exec_task_report_error_copy = 0;
WORD crash_test_task_no[4] = {NULL_TASK, NULL_TASK, NULL_TASK, NULL_TASK};
WORD lttng_profile_task_no = NULL_TASK;

namespace {

constexpr int FLAG_TASK_CHECK = 0x2C;
constexpr int FLAG_TASK_TRACE = 0x2D;
constexpr size_t MAP_BYTES = MAX_THREAD_ID / 8;

// The bit maps and per-thread counters, under cs_task_check.
BYTE registry_flag[MAP_BYTES]; // entered in the check
BYTE except_flag[MAP_BYTES];   // excluded from it
BYTE found_flag[MAP_BYTES];    // has reported since it was entered
BYTE report_flag[MAP_BYTES];   // has reported since the last look
BYTE disable_flag[MAP_BYTES];  // held at its next report
BYTE activity_counter[MAX_THREAD_ID];
int32_t activity_timer[MAX_THREAD_ID];
WORD no_lookup[MAX_THREAD_ID];
// Executive waits of at least a period that each thread is in now (nested waits count each).
std::atomic<BYTE> long_wait[MAX_THREAD_ID];
// Counters by thread; row 0 holds the totals 8 (all), 9 (check off), 10 (check on).
std::atomic<BYTE> report_event[MAX_THREAD_ID][16];
BYTE report_log[MAX_THREAD_ID];

CRITICAL_SECTION cs_task_check;
std::atomic<bool> cs_ready{false};
int32_t check_timer = 0;
int32_t check_gtick = 0;

// Profile marker and time test.
std::atomic<BOOL> lttng_profile_trigger{FALSE};
int32_t lttng_crash_gtick = 0;
constexpr DWORD event_interval_list[9] = {10, 50, 100, 500, 1000, 5000, 10000, 50000, 100000};
DWORD event_interval_log[32];
DWORD test_timer_tick = 0;
bool test_timer_started = false;

bool bit(const BYTE *map, DWORD id) {
    return (map[id / 8] >> (id % 8)) & 1;
}
void bit_set(BYTE *map, DWORD id, bool on) {
    if (on)
        map[id / 8] |= static_cast<BYTE>(1u << (id % 8));
    else
        map[id / 8] &= static_cast<BYTE>(~(1u << (id % 8)));
}
void count(DWORD id, int event) {
    report_event[id][event].fetch_add(1, std::memory_order_relaxed);
}

// Every thread's waits ask these while the debug keys may toggle the flags: atomic reads.
bool check_on() {
    return exec_task_check_enable ||
           __atomic_load_n(&debug_flag[FLAG_TASK_CHECK], __ATOMIC_RELAXED);
}
bool traced() {
    return __atomic_load_n(&debug_flag[FLAG_TASK_TRACE], __ATOMIC_RELAXED);
}

struct check_lock {
    check_lock() { EnterCriticalSection(&cs_task_check); }
    ~check_lock() { LeaveCriticalSection(&cs_task_check); }
};

// An id beyond the table is the program's own broken invariant.
bool id_valid(DWORD id, const char *cfile, int line) {
    if (id < MAX_THREAD_ID)
        return true;
    _report_error(ERR_FATAL, "", cfile, line, FALSE, FALSE);
    return false;
}

void enter_locked(DWORD id) {
    bit_set(registry_flag, id, true);
    bit_set(except_flag, id, false);
    bit_set(found_flag, id, false);
    bit_set(report_flag, id, false);
}

// Waits ms on the tick, so a test's clock decides how long it lasts.
void wait_on_tick(DWORD ms) {
    DWORD start = read_timer_tick();
    while (read_timer_tick() - start < ms)
        Sleep(10);
}

int printf_adapter(const char *format, ...) {
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dbg_printf("%s", text);
    return 0;
}

// Runs the tracer's "start" or "stop"; the tracer is the host's matter.
void lttng(const char *command) {
    const char *argv[] = {"lttng", command, nullptr};
    tool_run(argv);
}

void fatal_miss_stop() {
    if (lttng_report_enable) {
        zeb_printf("\nLTTNG trace will now run for 5 seconds");
        lttng("start");
        wait_on_tick(5000);
        lttng("stop");
        zeb_printf("\nLTTNG trace finished");
    }
    EtsDumpThreads(printf_adapter);
    if (debug_file_state == DFS_OPEN && debug_file_mode == DFM_WRITE)
        debug_file_close();
    report_error(ERR_FATAL, "");
}

void look_at(WORD task_no) {
    THREAD_HANDLE handle = tcb[task_no].handle;
    if (handle == 0)
        return;
    DWORD id = static_cast<DWORD>(handle);
    if (check_on() && !id_valid(id, __FILE__, __LINE__))
        return;
    if (id >= MAX_THREAD_ID)
        return;
    char name[100] = {};
    EtsGetDebugName(handle, name, sizeof name);
    bool registered, excepted, found, reported;
    {
        check_lock lock;
        registered = bit(registry_flag, id);
        excepted = bit(except_flag, id);
        found = bit(found_flag, id);
        reported = bit(report_flag, id);
        bit_set(report_flag, id, false);
    }
    count(id, 1);
    if (!registered || excepted || !found || reported || long_wait[id].load() != 0)
        return;
    count(id, 2);
    report_log[id]++;
    if (exec_task_check_fatal && exec_task_report_error == 0) {
        count(id, 3);
        debug_file_lock();
        bool open = debug_file_writeable() != nullptr;
        debug_file_unlock();
        if (!open) {
            count(id, 4);
            debug_file_open_auto();
        }
    }
    if (exec_task_check_timeout < 1000)
        dbfile_printf("\nexec_task_check task %d,%s has not reported for more than %d ms ",
                      static_cast<int>(id), name, static_cast<int>(exec_task_check_timeout));
    else
        dbfile_printf("\nexec_task_check task %d,%s has not reported for more than %d sec ",
                      static_cast<int>(id), name, static_cast<int>(exec_task_check_timeout / 1000));
    exec_task_report_error++;
}

void step_trace(int step) {
    if ((debug_output_verbosity & 1) && traced())
        dbg_printf("\n%s-%d ", "exec_task_check", step);
}

} // namespace

exec_task_wait_mark::exec_task_wait_mark(DWORD ms) : id_(MAX_THREAD_ID) {
    if (ms != INFINITE && ms < static_cast<DWORD>(exec_task_check_timeout))
        return;
    DWORD id = FindCurrentThreadId();
    if (id >= MAX_THREAD_ID)
        return;
    id_ = id;
    long_wait[id].fetch_add(1);
}

exec_task_wait_mark::~exec_task_wait_mark() {
    if (id_ < MAX_THREAD_ID)
        long_wait[id_].fetch_sub(1);
}

void exec_task_debug_count(int counter) {
    DWORD id = FindCurrentThreadId();
    if (id < MAX_THREAD_ID && counter >= 0 && counter < 16)
        exec_task_debug[id][counter].fetch_add(1, std::memory_order_relaxed);
}

void exec_task_report_init() {
    if (!cs_ready.load()) {
        InitializeCriticalSection(&cs_task_check, 0);
        EtsSetCritSecDebugName(&cs_task_check, "cs_task_check");
        cs_ready.store(true);
    }
    if (check_on()) {
        TaskCheckCounter = 1;
        std::fill(std::begin(no_lookup), std::end(no_lookup), NULL_TASK);
    }
}

void cpu_crash_test_init() {
    for (WORD &task_no : crash_test_task_no)
        task_no = NULL_TASK;
    lttng_profile_task_no = NULL_TASK;
}

void _exec_task_report(const char *, int) {
    if (!cs_ready.load(std::memory_order_acquire) || taskcheck_hooks.cfgbuf_intial_wait())
        return;
    count(0, 8);
    if (!check_on() && !taskcheck_hooks.debug_page_type_thread_activity()) {
        count(0, 9);
        return;
    }
    count(0, 10);
    DWORD id = GetCurrentThreadId();
    if (!id_valid(id, __FILE__, __LINE__))
        return;
    bool held;
    {
        check_lock lock;
        activity_counter[id]++;
        activity_timer[id] = 0;
        exec_elapsed_time(&activity_timer[id]);
        held = bit(disable_flag, id);
    }
    while (held) {
        count(id, 11);
        Sleep(1000);
        check_lock lock;
        held = bit(disable_flag, id);
    }
    count(id, 12);
    if (!check_on())
        return;
    count(id, 0);
    if ((debug_output_verbosity & 2) && traced())
        dbg_printf("\nexec_task_report %d ", static_cast<int>(id));
    count(id, 14);
    {
        check_lock lock;
        bit_set(found_flag, id, true);
        bit_set(report_flag, id, true);
    }
    count(id, 15);
}

void _exec_task_report_setup(HANDLE handle, const char *cfile, int line) {
    if (!check_on() || !cs_ready.load())
        return;
    DWORD id = static_cast<DWORD>(handle);
    if ((debug_output_verbosity & 4) && debug_flag[FLAG_TASK_CHECK] && traced())
        dbg_printf("\nexec_task_report_setup %d ", static_cast<int>(id));
    if (!id_valid(id, cfile, line))
        return;
    WORD task_no = NULL_TASK;
    for (WORD n = 0; n < NUM_TASKS; n++) {
        if (tcb[n].handle == handle) {
            task_no = n;
            break;
        }
    }
    check_lock lock;
    no_lookup[id] = task_no;
    enter_locked(id);
}

void _exec_task_report_setup2(WORD task_no, const char *cfile, int line) {
    if (!check_on() || !cs_ready.load())
        return;
    if (task_no >= NUM_TASKS) {
        _report_error(ERR_FATAL, "taskno out of range", cfile, line, FALSE, FALSE);
        return;
    }
    THREAD_HANDLE handle = tcb[task_no].handle;
    if (handle == 0) {
        _report_error(ERR_FATAL, "null handle", cfile, line, FALSE, FALSE);
        return;
    }
    DWORD id = static_cast<DWORD>(handle);
    if (!id_valid(id, cfile, line))
        return;
    check_lock lock;
    no_lookup[id] = task_no;
    enter_locked(id);
}

void exec_task_report_remove(HANDLE handle) {
    if (!cs_ready.load())
        return;
    DWORD id = static_cast<DWORD>(handle);
    if (debug_flag[FLAG_TASK_CHECK] && traced())
        dbg_printf("\nexec_task_report_remove %d ", static_cast<int>(id));
    if (!id_valid(id, __FILE__, __LINE__))
        return;
    check_lock lock;
    bit_set(found_flag, id, false);
    bit_set(report_flag, id, false);
    bit_set(registry_flag, id, false);
    bit_set(except_flag, id, false);
}

void _exec_task_report_except(HANDLE handle, const char *cfile, int line) {
    if (!check_on() || !cs_ready.load())
        return;
    DWORD id = static_cast<DWORD>(handle);
    if (debug_flag[FLAG_TASK_CHECK] && traced())
        dbg_printf("\nexec_task_report_except %d ", static_cast<int>(id));
    if (!id_valid(id, cfile, line))
        return;
    check_lock lock;
    bit_set(except_flag, id, true);
}

void _exec_task_report_except2(WORD task_no, const char *cfile, int line) {
    if (!check_on())
        return;
    if (task_no >= NUM_TASKS) {
        _report_error(ERR_FATAL, "taskno out of range", cfile, line, FALSE, FALSE);
        return;
    }
    tcb[task_no].check_allowed = FALSE;
}

void exec_task_check() {
    // While the check is off there is nothing to time: the clock is not even read.
    if (taskcheck_hooks.cfgbuf_intial_wait() || !check_on())
        return;
    check_timer += exec_elapsed_time(&check_gtick);
    if (check_timer < exec_task_check_timeout)
        return;
    check_timer = 0;
    if (read_timer_tick() < EXEC_TASK_CHECK_TIME ||
        taskcheck_hooks.gpiport_setup_wait_in_progress())
        return;
    step_trace(1);
    if (!((debug_output_verbosity & 0x40) && traced()) && cs_ready.load()) {
        check_lock lock;
        if (TaskCheckCounter != 0)
            TaskCheckCounter = 1;
    }
    if ((debug_output_verbosity & 1) && traced())
        dbg_printf("\nexec_task_check OK ");
    for (WORD n = 0; n < NUM_TASKS; n++)
        look_at(n);
    step_trace(2);
    if (exec_task_report_error != 0) {
        if (exec_task_check_fatal) {
            fatal_miss_stop();
        } else if (exec_task_report_error != exec_task_report_error_copy) {
            exec_task_report_error_copy = exec_task_report_error;
            report_error(ERR_SOFTWARE, "Some tasks have not reported: (non-fatal report)");
        }
    }
    if ((debug_output_verbosity & 4) && check_on() && traced())
        dbg_printf("\nexec_task_report_time %d ", static_cast<int>(check_timer));
}

void exec_thread_enable_toggle(WORD task_no) {
    if (task_no >= NUM_TASKS || tcb[task_no].handle == 0)
        return;
    DWORD id = static_cast<DWORD>(tcb[task_no].handle);
    if (!id_valid(id, __FILE__, __LINE__))
        return;
    bool held;
    {
        check_lock lock;
        held = !bit(disable_flag, id);
        bit_set(disable_flag, id, held);
        tcb[task_no].enable = held ? FALSE : TRUE;
    }
}

// A thread's four bits, its report count and the time of its last report, as one consistent
// reading: the reporting threads change them under the check's lock.
struct thread_bits {
    int registered, excepted, found, reported;
    BYTE reports;
    int32_t last_report;
};
static thread_bits bits_of(DWORD id) {
    auto read = [id] {
        return thread_bits{bit(registry_flag, id), bit(except_flag, id), bit(found_flag, id),
                           bit(report_flag, id),   activity_counter[id], activity_timer[id]};
    };
    if (!cs_ready.load())
        return read();
    check_lock lock;
    return read();
}

void dump_threads() {
    for (WORD n = 0; n < NUM_TASKS; n++) {
        THREAD_HANDLE handle = tcb[n].handle;
        DWORD id = static_cast<DWORD>(handle);
        if (handle == 0 || id >= MAX_THREAD_ID)
            continue;
        char name[100] = {};
        EtsGetDebugName(handle, name, sizeof name);
        thread_bits b = bits_of(id);
        dbg_printf("\n%02d: %-30s: ID=%02d reprt=%d,%d,%d,%d", n, name, static_cast<int>(id),
                   b.registered, b.excepted, b.found, b.reported);
    }
}

// The part every page line shares: task number, debug name and thread id. FALSE when the task
// has no thread (the line is then complete).
static bool activity_head(char *buffer, int buflen, WORD task_no, DWORD *id, int *used) {
    THREAD_HANDLE handle = tcb[task_no].handle;
    if (handle == 0 || static_cast<DWORD>(handle) >= MAX_THREAD_ID) {
        MySnprintf(buffer, static_cast<size_t>(buflen), "%02d: %-23.23s ", task_no, "null task");
        return false;
    }
    char name[100] = {};
    EtsGetDebugName(handle, name, sizeof name);
    *id = static_cast<DWORD>(handle);
    *used = MySnprintf(buffer, static_cast<size_t>(buflen), "%02d: %-23.23s ID=%02d ", task_no,
                       name, static_cast<int>(*id));
    *used = std::clamp(*used, 0, std::max(buflen - 1, 0));
    return true;
}

// One page line: the shared head, then what tail writes for the thread id into the rest of the
// buffer. TRUE past the last task.
template <typename Tail>
static BOOL activity_line(char *buffer, int buflen, WORD task_no, Tail tail) {
    if (task_no >= NUM_TASKS)
        return TRUE;
    DWORD id = 0;
    int used = 0;
    if (activity_head(buffer, buflen, task_no, &id, &used))
        tail(buffer + used, static_cast<size_t>(buflen - used), id);
    return FALSE;
}

BOOL dump_thread_activity1(char *buffer, int buflen, WORD task_no) {
    return activity_line(buffer, buflen, task_no, [task_no](char *rest, size_t size, DWORD id) {
        thread_bits b = bits_of(id);
        int seconds = exec_elapsed_check(b.last_report) / 1000;
        MySnprintf(rest, size, "enb=%d reprt=%d,%d,%d,%d %03d %-8d", tcb[task_no].enable ? 1 : 0,
                   b.registered, b.excepted, b.found, b.reported, b.reports, seconds);
    });
}

BOOL dump_thread_activity2(char *buffer, int buflen, WORD task_no) {
    return activity_line(buffer, buflen, task_no, [task_no](char *rest, size_t size, DWORD) {
        MySnprintf(rest, size, "msgcnt=%d ", static_cast<int>(tcb[task_no].message_count));
    });
}

// Eight of a thread's report event counters from first on, as the pages show them.
static void report_events(char *text, size_t size, DWORD id, int first) {
    auto e = [&](int i) { return static_cast<int>(report_event[id][first + i].load()); };
    MySnprintf(text, size, "%03d %03d %03d %03d %03d %03d %03d %03d ", e(0), e(1), e(2), e(3),
               e(4), e(5), e(6), e(7));
}

BOOL dump_thread_activity3(char *buffer, int buflen, WORD task_no) {
    return activity_line(buffer, buflen, task_no, [](char *rest, size_t size, DWORD id) {
        char events[40];
        report_events(events, sizeof events, id, 0);
        MySnprintf(rest, size, "err=%03d evts=%s", report_log[id], events);
    });
}

BOOL dump_thread_activity4(char *buffer, int buflen, WORD task_no) {
    return activity_line(buffer, buflen, task_no, [](char *rest, size_t size, DWORD id) {
        char events[40];
        report_events(events, sizeof events, id, 8);
        MySnprintf(rest, size, "evts=%s", events);
    });
}

void exec_thread_dump() {
    DWORD id = exec_current_thread;
    dbg_printf("\nThread %d events: ", static_cast<int>(id));
    if (id >= MAX_THREAD_ID)
        return;
    for (int i = 0; i < 16; i++)
        dbg_printf("%02x ", exec_task_debug[id][i].load());
}

void lttng_profile_event() {
    lttng_profile_trigger = TRUE;
}

DWORD lttng_profile_task(int64_t) {
    dbg_printf("\nlttng profile thread started ");
    bool window = false;
    for (;;) {
        if (exec_task_return(lttng_profile_task_no))
            return 0;
        exec_task_delay(0, 500);
        if (lttng_profile_trigger.exchange(FALSE)) {
            dbg_printf("\nlttng profile event triggered ");
            exec_elapsed_time(&lttng_crash_gtick);
            window = true;
        } else if (window && exec_elapsed_check(lttng_crash_gtick) > 5000) {
            window = false;
            dbg_printf("\nlttng profile event done ");
        }
    }
}

void time_test_event() {
    DWORD now = read_timer_tick();
    if (!test_timer_started) {
        test_timer_started = true;
        test_timer_tick = now;
        return;
    }
    DWORD interval = now - test_timer_tick;
    test_timer_tick = now;
    for (int i = 0; i < 9; i++) {
        if (interval < event_interval_list[i]) {
            event_interval_log[i]++;
            break;
        }
    }
}

void time_test_reset() {
    std::fill(std::begin(event_interval_log), std::end(event_interval_log), 0);
}

void time_test_dump() {
    dbg_printf("\nTime test event interval log:");
    for (int i = 0; i < 9; i++)
        dbg_printf("\n#events < %d: %d ", static_cast<int>(event_interval_list[i]),
                   static_cast<int>(event_interval_log[i]));
}

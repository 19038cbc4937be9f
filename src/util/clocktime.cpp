// Clock-time events: the queue of dated events of output objects, their next occurrences, the
// one-shot timer and its expiry scan. Every walk of the queue holds cs_clocktime; requests to
// the tally engine are made after it is released, since they take locks of lower levels.
#include "util/clocktime.h"

#include <errno.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/dos.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "util/parse.h"
#include "util/strings.h"

constexpr int64_t USEC = 1000000;
constexpr int DEBUG_FLAG_CLOCKTIME = 0xA0;

static BOOL no_request(DWORD, BYTE, const char *, int) {
    return FALSE;
}
static BOOL not_tally_task() {
    return FALSE;
}
static const char *no_type_name(int) {
    return "";
}
CLOCKTIME_HOOKS clocktime_hooks = {no_request, not_tally_task, no_type_name};

int32_t clocktimer_startup_time = 30;
int64_t scheduled_clock_time;
DWORD clock_set_event;

static std::vector<CLOCKTIME_EVENT> clocktime_queue;
static CRITICAL_SECTION cs_clocktime;
static bool clocktime_ready;
// The one-shot timer is a timer descriptor whose expiries a thread of the port layer reads: a
// notification thread of the C library's own would run the scan on a thread the port layer
// (and the thread checker) never learns of.
static int clocktime_timer_fd = -1;
static bool clocktime_timer_made;
static int64_t timer_default_start_time;
static BOOL clocktime_event_executed;

static const WORD start_time_format[] = {63, 7, 6, 4, 3, 1};
static const WORD repeat_time_format[] = {0, 63, 7, 6, 4, 3, 1};

static bool mask_in(WORD mask, const WORD *table, size_t n) {
    return std::find(table, table + n, mask) != table + n;
}

struct clocktime_guard {
    clocktime_guard() { EnterCriticalSection(&cs_clocktime); }
    ~clocktime_guard() { LeaveCriticalSection(&cs_clocktime); }
};

static struct timespec real_now() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    if (wallclock_hook)
        wallclock_hook(&now);
    return now;
}

// One reading of the clock on both scales.
struct clock_reading {
    int64_t local; // local seconds
    int64_t real;  // since the epoch, UTC
};

static clock_reading clock_read() {
    struct timespec now = real_now();
    struct tm local;
    localtime_r(&now.tv_sec, &local);
    int64_t usec = now.tv_nsec / 1000;
    return {(static_cast<int64_t>(now.tv_sec) + local.tm_gmtoff) * USEC + usec,
            static_cast<int64_t>(now.tv_sec) * USEC + usec};
}

int64_t clocktime_now() {
    return clock_read().local;
}

// The real instant (microseconds since the epoch, UTC) of a local time: mktime of its fields,
// so the offset is the one in effect at that time, not now.
static int64_t local_to_real(int64_t local_us) {
    time_t secs = static_cast<time_t>(local_us / USEC);
    struct tm fields;
    gmtime_r(&secs, &fields);
    fields.tm_isdst = -1;
    time_t real = mktime(&fields);
    return static_cast<int64_t>(real) * USEC + local_us % USEC;
}

static unsigned clocktime_timer_task(void *) {
    for (;;) {
        uint64_t expiries = 0;
        ssize_t n = read(clocktime_timer_fd, &expiries, sizeof expiries);
        if (n == static_cast<ssize_t>(sizeof expiries)) {
            clocktime_event();
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            report_error(ERR_SYSTEM, "clock-time timer unreadable: clock-time events stop");
            return 0;
        }
    }
}

void clocktime_event_init() {
    clocktime_queue.clear();
    if (!clocktime_ready) {
        InitializeCriticalSection(&cs_clocktime, RLL_CS_CLOCKTIME);
        clocktime_ready = true;
    }
    if (!clocktime_timer_made) {
        clocktime_timer_fd = timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC);
        clocktime_timer_made =
            clocktime_timer_fd >= 0 &&
            _beginthreadex(nullptr, 262144, clocktime_timer_task, nullptr, 0, nullptr) != 0;
        if (!clocktime_timer_made && debug_flag[DEBUG_FLAG_CLOCKTIME])
            dbg_printf("\n%s timer failed ", __FILE__);
    }
    tzset();
    timer_default_start_time = 0;
    clocktime_event_executed = FALSE;
}

int64_t clocktimer_remaining() {
    if (!clocktime_timer_made)
        return 0;
    struct itimerspec left;
    if (timerfd_gettime(clocktime_timer_fd, &left) != 0)
        return 0;
    return static_cast<int64_t>(left.it_value.tv_sec) * USEC + left.it_value.tv_nsec / 1000;
}

BOOL clocktimer_set(int64_t start_sec, int64_t start_usec, int64_t, int64_t) {
    if (!clocktime_timer_made) {
        report_error(ERR_FATAL, "clock-time timer missing");
        return FALSE;
    }
    struct itimerspec setting = {};
    setting.it_value.tv_sec = static_cast<time_t>(start_sec);
    setting.it_value.tv_nsec = static_cast<long>(start_usec * 1000);
    if (setting.it_value.tv_sec <= 0 && setting.it_value.tv_nsec < 1000) {
        setting.it_value.tv_sec = 0;
        setting.it_value.tv_nsec = 1000;
    }
    struct itimerspec left;
    if (timerfd_gettime(clocktime_timer_fd, &left) != 0) {
        if (debug_flag[DEBUG_FLAG_CLOCKTIME])
            dbg_printf("\n%12s-%04d clock read failed ", __FILE__, __LINE__);
        left = {};
    }
    bool idle = left.it_value.tv_sec == 0 && left.it_value.tv_nsec == 0;
    bool shorter = setting.it_value.tv_sec < left.it_value.tv_sec ||
                   (setting.it_value.tv_sec == left.it_value.tv_sec &&
                    setting.it_value.tv_nsec < left.it_value.tv_nsec);
    if (!idle && !shorter)
        return FALSE; // an armed timer is never moved later
    if (timerfd_settime(clocktime_timer_fd, 0, &setting, nullptr) != 0) {
        scheduled_clock_time = 0;
        return FALSE;
    }
    scheduled_clock_time =
        static_cast<int64_t>(setting.it_value.tv_sec) * USEC + setting.it_value.tv_nsec / 1000;
    clock_set_event++;
    return TRUE;
}

static void clocktimer_disarm() {
    if (!clocktime_timer_made)
        return;
    struct itimerspec off = {};
    timerfd_settime(clocktime_timer_fd, 0, &off, nullptr);
}

// The period of a start mask, in seconds; 0 for mask 63 (a single date).
static int64_t start_period(WORD mask) {
    switch (mask) {
    case 7:
    case 6:
    case 4:
        return 86400;
    case 3:
        return 3600;
    case 1:
        return 60;
    default:
        return 0;
    }
}

// The next occurrence strictly after the current second of a start time e under mask m.
static int64_t create_absolute_time(int64_t e, WORD mask, int64_t n) {
    if (mask == 63)
        return e;
    int64_t p = start_period(mask);
    if (p == 0) {
        report_error(ERR_FATAL, "clock-time start mask");
        return 0;
    }
    int64_t nsec = n / USEC;
    int64_t q = nsec % p;
    int64_t b = (nsec - q) * USEC;
    return e / USEC <= q ? b + p * USEC + e : b + e;
}

static int64_t calculate_next_repeat_time(const CLOCKTIME_EVENT &e, int64_t n) {
    int64_t s = e.start_absolute_time > n ? e.start_absolute_time : timer_default_start_time;
    int64_t r = e.repeat_time;
    int64_t d = n > s ? n - s : s - n;
    int64_t next = s + (d / r + 1) * r;
    if (next <= n)
        report_error(ERR_FATAL, "clock-time repeat not in the future");
    return next;
}

static void put_flag(char *retflag, WORD rflen, const char *text) {
    if (retflag && rflen > 0)
        strncopy2(retflag, text, rflen - 1);
}

static bool same_object(const CLOCKTIME_EVENT &e, DWORD index, BYTE type) {
    return e.object.index == index && e.object.type == type;
}

// Re-arms the start of every event that has fired and recurs.
static void clocktime_refresh_locked(int64_t n) {
    for (CLOCKTIME_EVENT &e : clocktime_queue) {
        if (e.start_time_armed || e.start_time_bitmap == 0)
            continue;
        e.start_absolute_time = create_absolute_time(e.start_time, e.start_time_bitmap, n);
        e.start_time_armed = e.start_absolute_time > n;
    }
}

// Chooses the event that comes first (fallback when none qualifies) and arms the timer for it.
static void clocktime_arm_next(const clock_reading &now, const CLOCKTIME_EVENT *fallback) {
    int64_t n = now.local;
    const CLOCKTIME_EVENT *choice = nullptr;
    int64_t best = 0;
    for (const CLOCKTIME_EVENT &e : clocktime_queue) {
        if (e.start_time_bitmap == 0)
            continue;
        int64_t candidate = 0;
        if (e.start_time_armed)
            candidate = e.start_absolute_time;
        else if (e.repeat_time_bitmap)
            candidate = e.repeat_absolute_time;
        if (candidate > n && (!choice || candidate < best)) {
            choice = &e;
            best = candidate;
        }
    }
    if (!choice)
        choice = fallback;
    if (!choice)
        return;
    int64_t at = choice->start_absolute_time > n ? choice->start_absolute_time : 0;
    if (!at && choice->repeat_time && choice->repeat_absolute_time > n)
        at = choice->repeat_absolute_time;
    if (at == 0)
        return;
    if (choice->object.type == 0)
        report_error(ERR_SOFTWARE, "null next evt");
    int64_t delay = local_to_real(at) - now.real;
    clocktimer_set(delay / USEC, delay % USEC, 0, 0);
}

static void print_event(const char *label, const CLOCKTIME_EVENT &e, int line) {
    if (!debug_flag[DEBUG_FLAG_CLOCKTIME])
        return;
    dbg_printf("\n%12s-%04d %-25sstrabs %lld armed=%d rpt %lld rptabs %lld idx=%x type=%u,%s ",
               __FILE__, line, label, static_cast<long long>(e.start_absolute_time / USEC),
               e.start_time_armed, static_cast<long long>(e.repeat_time / USEC),
               static_cast<long long>(e.repeat_absolute_time / USEC), e.object.index, e.object.type,
               clocktime_hooks.type_name(e.object.type));
}

// Parses one text into its value (microseconds) and mask; FALSE when it is malformed.
static bool parse_event_text(const char *text, const WORD *formats, size_t nformats, int64_t *value,
                             WORD *mask) {
    time_t seconds = 0;
    if (!parse_date(text, &seconds, mask) || !mask_in(*mask, formats, nformats))
        return false;
    *value = static_cast<int64_t>(seconds) * USEC;
    return true;
}

BOOL process_timer_event(const char *start_time_string, const char *repeat_time_string,
                         char *retflag, WORD rflen, DWORD tooindex, BYTE tootype) {
    BOOL tally = clocktime_hooks.is_tally_task();
    clock_reading now = clock_read();
    int64_t n = now.local;
    put_flag(retflag, rflen, "*");

    CLOCKTIME_EVENT g = {};
    g.object = {tootype, tooindex, 0xFFFF, 0};
    bool good = start_time_string &&
                parse_event_text(start_time_string, start_time_format, std::size(start_time_format),
                                 &g.start_time, &g.start_time_bitmap);
    if (good && repeat_time_string && repeat_time_string[0]) {
        good =
            parse_event_text(repeat_time_string, repeat_time_format, std::size(repeat_time_format),
                             &g.repeat_time, &g.repeat_time_bitmap);
        // A zero interval would divide by zero in every repeat computation.
        if (good && g.repeat_time_bitmap != 0 && g.repeat_time == 0)
            good = false;
        if (g.repeat_time_bitmap == 0)
            g.repeat_time = 0;
    }
    if (!good) {
        if (debug_flag[DEBUG_FLAG_CLOCKTIME])
            dbg_printf("\n%12s-%04d event date format error ", __FILE__, __LINE__);
        return FALSE;
    }
    if (!clocktime_ready)
        return FALSE;

    bool fired = false;
    {
        clocktime_guard hold;
        if (clocktime_queue.empty() && timer_default_start_time == 0)
            timer_default_start_time = (n / USEC + clocktimer_startup_time) * USEC;
        auto q = std::find_if(
            clocktime_queue.begin(), clocktime_queue.end(),
            [&](const CLOCKTIME_EVENT &e) { return same_object(e, tooindex, tootype); });
        if (q == clocktime_queue.end()) {
            g.start_absolute_time = create_absolute_time(g.start_time, g.start_time_bitmap, n);
            if (g.repeat_time)
                g.repeat_absolute_time = timer_default_start_time + g.repeat_time;
            g.start_time_armed = g.start_absolute_time > n;
            g.repeat_time_armed = g.repeat_time && g.repeat_absolute_time > n;
            g.init_state = CES_CALCD;
            if (g.start_time_armed || g.repeat_time_armed)
                clocktime_queue.push_back(g);
            else
                print_event("dropped", g, __LINE__);
        } else {
            if (g.repeat_time && n < timer_default_start_time) {
                g.start_absolute_time = q->start_absolute_time;
                g.repeat_absolute_time = q->repeat_absolute_time;
            } else if (!tally) {
                g.start_absolute_time = create_absolute_time(g.start_time, g.start_time_bitmap, n);
                if (g.repeat_time)
                    g.repeat_absolute_time = calculate_next_repeat_time(g, n);
            }
            if (!tally) {
                bool future1 = q->start_absolute_time > n;
                bool future2 = q->repeat_absolute_time > n;
                if (!future2 && q->repeat_time && !q->start_time_armed) {
                    q->repeat_absolute_time = calculate_next_repeat_time(*q, n);
                    q->log[0]++;
                    q->init_state = CES_EXECUTED;
                    fired = true;
                } else if (!future1 && q->start_time_armed) {
                    // A start fires once; a recurring start is re-armed for its next occurrence
                    // below, so a passed start never fires again on every evaluation.
                    q->start_time_armed = FALSE;
                    q->log[0]++;
                    q->init_state = CES_EXECUTED;
                    fired = true;
                } else if (!future1 && q->start_time_bitmap == 63 && !q->repeat_time) {
                    clocktime_queue.erase(q); // a one-time event is finished
                } else {
                    bool same = q->start_time == g.start_time &&
                                q->start_time_bitmap == g.start_time_bitmap &&
                                q->repeat_time == g.repeat_time &&
                                q->repeat_time_bitmap == g.repeat_time_bitmap;
                    if (same) {
                        g.start_time_armed = q->start_time_armed;
                        g.repeat_time_armed = q->repeat_time_armed;
                    } else if (g.start_absolute_time > n) {
                        if (g.repeat_time)
                            g.repeat_absolute_time = calculate_next_repeat_time(g, n);
                        g.start_time_armed = TRUE;
                        g.repeat_time_armed = g.repeat_time != 0;
                    } else if (g.repeat_time) {
                        g.repeat_absolute_time = calculate_next_repeat_time(g, n);
                        g.repeat_time_armed = TRUE;
                    }
                    memcpy(g.log, q->log, sizeof g.log);
                    g.init_state = CES_CALCD;
                    *q = g;
                }
            }
        }
        clocktime_refresh_locked(n);
        clocktime_arm_next(now, &g);
    }
    put_flag(retflag, rflen, fired ? "1" : "0");
    return fired && clocktime_event_executed;
}

void clocktime_event() {
    if (!clocktime_ready)
        return;
    std::vector<TALLY_OBJECT> due;
    clock_reading now = clock_read();
    {
        clocktime_guard hold;
        clocktime_event_executed = TRUE;
        for (const CLOCKTIME_EVENT &e : clocktime_queue) {
            bool start_due = e.start_time_armed && now.local > e.start_absolute_time;
            bool repeat_due = e.repeat_time && now.local > e.repeat_absolute_time;
            if (start_due || repeat_due)
                due.push_back(e.object);
        }
        // The timer has run out: when nothing was due (it expired early, as when the clocks
        // went back), arm it again for the next event instead of waiting for an evaluation.
        if (due.empty()) {
            clocktimer_disarm();
            clocktime_arm_next(now, nullptr);
        }
    }
    for (const TALLY_OBJECT &o : due)
        clocktime_hooks.request_evaluate(o.index, o.type, __FILE__, __LINE__);
}

void clocktime_refresh() {
    if (!clocktime_ready)
        return;
    clocktime_guard hold;
    clocktime_refresh_locked(clocktime_now());
}

void clocktime_cancel(DWORD tooindex, BYTE tootype) {
    if (!clocktime_ready)
        return;
    clocktime_guard hold;
    auto q =
        std::find_if(clocktime_queue.begin(), clocktime_queue.end(), [&](const CLOCKTIME_EVENT &e) {
            return e.object.index == tooindex && (e.object.type & 0xFF) == (tootype & 0xFF);
        });
    if (q != clocktime_queue.end())
        clocktime_queue.erase(q);
}

BOOL clocktime_event_find(DWORD tooindex, BYTE tootype, CLOCKTIME_EVENT *copy) {
    if (!clocktime_ready)
        return FALSE;
    clocktime_guard hold;
    for (const CLOCKTIME_EVENT &e : clocktime_queue)
        if (same_object(e, tooindex, tootype)) {
            *copy = e;
            return TRUE;
        }
    return FALSE;
}

WORD dbg_get_queue_length() {
    if (!clocktime_ready)
        return 0;
    clocktime_guard hold;
    return static_cast<WORD>(clocktime_queue.size());
}

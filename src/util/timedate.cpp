// Time and date services over the port layer's local-time calls, and the time-of-day and
// timespec arithmetic that logs, clocks and the tick share.
#include "util/timedate.h"

#include "exec/report.h"
#include "port/dos.h"

namespace {

constexpr int64_t NS_PER_SECOND = 1000000000;

// field + amount kept within 0 to limit - 1; returns the whole units carried (negative
// amounts borrow).
int32_t carry_into(BYTE &field, int64_t amount, int64_t limit) {
    int64_t total = field + amount;
    int64_t carry = total / limit;
    total %= limit;
    if (total < 0) {
        total += limit;
        carry--;
    }
    field = static_cast<BYTE>(total);
    return static_cast<int32_t>(carry);
}

} // namespace

void get_time(dostime_t *pt) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    pt->hour = static_cast<BYTE>(st.wHour);
    pt->minute = static_cast<BYTE>(st.wMinute);
    pt->second = static_cast<BYTE>(st.wSecond);
    pt->hsecond = static_cast<BYTE>(st.wMilliseconds / 10);
}

void get_date(dosdate_t *pd) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    pd->year = st.wYear + 1900u;
    pd->month = static_cast<BYTE>(st.wMonth + 1);
    pd->day = static_cast<BYTE>(st.wDay);
    pd->dayofweek = static_cast<BYTE>(st.wDayOfWeek);
}

int cmp_time(const dostime_t *pt1, const dostime_t *pt2) {
    if (pt1->hour != pt2->hour)
        return pt1->hour - pt2->hour;
    if (pt1->minute != pt2->minute)
        return pt1->minute - pt2->minute;
    if (pt1->second != pt2->second)
        return pt1->second - pt2->second;
    return pt1->hsecond - pt2->hsecond;
}

int add_time(dostime_t *pt, int32_t hrs, int32_t min, int32_t sec, int32_t hsec) {
    // Carried in wide arithmetic, so amounts beyond one unit of the next field still come
    // out right instead of wrapping in the byte.
    int32_t carry = carry_into(pt->hsecond, hsec, 100);
    carry = carry_into(pt->second, int64_t{sec} + carry, 60);
    carry = carry_into(pt->minute, int64_t{min} + carry, 60);
    carry = carry_into(pt->hour, int64_t{hrs} + carry, 24);
    return carry != 0 ? 1 : 0;
}

int64_t diff_n(const struct timespec *t1, const struct timespec *t2) {
    return (static_cast<int64_t>(t1->tv_sec) - t2->tv_sec) * NS_PER_SECOND +
           (static_cast<int64_t>(t1->tv_nsec) - t2->tv_nsec);
}

void diff_timespec(const struct timespec *t1, const struct timespec *t2, struct timespec *dst) {
    int64_t diff = diff_n(t1, t2);
    dst->tv_sec = static_cast<time_t>(diff / NS_PER_SECOND);
    dst->tv_nsec = static_cast<long>(diff % NS_PER_SECOND);
}

struct tm *_gmtime_r(const time_t *secs, struct tm *tp) {
    if (!gmtime_r(secs, tp))
        return nullptr;
    tp->tm_year -= 70;
    return tp;
}

void get_current_date(RDATE *appdate) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    appdate->wYear = st.wYear;
    appdate->wMonth = st.wMonth;
    appdate->wDay = st.wDay;
    appdate->wDayOfWeek = st.wDayOfWeek;
}

void get_current_time(RTIME *apptime, WORD fps) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    apptime->wHour = st.wHour;
    apptime->wMinute = st.wMinute;
    apptime->wSecond = st.wSecond;
    apptime->wFraction = static_cast<WORD>(uint32_t{st.wMilliseconds} * fps / 1000u);
}

BOOL set_current_time(const RTIME *apptime, WORD fps) {
    if (fps == 0)
        return report_error(ERR_WARNING, "set_current_time: frame rate 0, clock not set");
    SYSTEMTIME st;
    GetLocalTime(&st);
    st.wHour = apptime->wHour;
    st.wMinute = apptime->wMinute;
    st.wSecond = apptime->wSecond;
    st.wMilliseconds = static_cast<WORD>(uint32_t{apptime->wFraction} * 1000u / fps);
    return SetLocalTime(&st);
}

BOOL set_current_date(const RDATE *appdate) {
    SYSTEMTIME st;
    GetLocalTime(&st);
    st.wYear = appdate->wYear;
    st.wMonth = appdate->wMonth;
    st.wDay = appdate->wDay;
    st.wDayOfWeek = appdate->wDayOfWeek;
    return SetLocalTime(&st);
}

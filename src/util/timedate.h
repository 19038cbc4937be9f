// Time and date services: the time of day and date in DOS and frame-rate forms, setting
// the unit's clock, short time-of-day arithmetic and nanosecond intervals. All of them read
// the wall clock through the port layer (GetLocalTime, SetLocalTime) and are reentrant.
#pragma once

#include <time.h>

#include "port/wintypes.h"

// A time of day to hundredths.
struct dostime_t {
    BYTE hour;
    BYTE minute;
    BYTE second;
    BYTE hsecond;
};

// A calendar date: month 1 to 12, the full year, day of week 0 = Sunday.
struct dosdate_t {
    BYTE day;
    BYTE month;
    DWORD year;
    BYTE dayofweek;
};

// A time of day whose fraction counts frames within the second at the caller's frame rate.
typedef struct _RTIME {
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wFraction;
} RTIME;

// A date as SYSTEMTIME holds it: years since 1900, months 0 to 11.
typedef struct _RDATE {
    WORD wYear;
    WORD wMonth;
    WORD wDay;
    WORD wDayOfWeek;
} RDATE;

void get_time(dostime_t *pt);
void get_date(dosdate_t *pd);
// pt1 - pt2 in the first of hour, minute, second, hundredths that differs; 0 when equal.
int cmp_time(const dostime_t *pt1, const dostime_t *pt2);
// Adds the amounts with carries; returns 1 when the result passed midnight, else 0.
int add_time(dostime_t *pt, int32_t hrs, int32_t min, int32_t sec, int32_t hsec);
// t1 - t2 in nanoseconds.
int64_t diff_n(const struct timespec *t1, const struct timespec *t2);
// dst = t1 - t2, both fields truncated toward zero (both negative for a negative difference).
void diff_timespec(const struct timespec *t1, const struct timespec *t2, struct timespec *dst);
// The UTC broken-down time of *secs with tm_year counted from 1970; tp, or null when the
// time cannot be broken down.
struct tm *_gmtime_r(const time_t *secs, struct tm *tp);

void get_current_date(RDATE *appdate);
// wFraction = milliseconds * fps / 1000.
void get_current_time(RTIME *apptime, WORD fps);
// Sets hour, minute and second of the clock and its milliseconds from the frame fraction,
// keeping the date. FALSE when fps is 0 (reported, clock unchanged) or the clock refuses.
BOOL set_current_time(const RTIME *apptime, WORD fps);
// Sets the date of the clock, keeping the time of day. FALSE when the clock refuses.
BOOL set_current_date(const RDATE *appdate);

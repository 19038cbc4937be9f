// The boot guard's window and count, kept in "bootctrl.bin". Times are UTC fields turned
// into 64-bit seconds, so an old record or a clock set back never folds into the window.
#include "core/bootctrl.h"

#include <time.h>

#include <cstring>

#include "cfg/identity.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"

const char bootctrl_file[] = "bootctrl.bin";

namespace {

// Milliseconds since 1970 of a UTC time in SYSTEMTIME form (years since 1900, months 0-11).
int64_t systemtime_utc_ms(const SYSTEMTIME *st) {
    struct tm tm = {};
    tm.tm_year = st->wYear;
    tm.tm_mon = st->wMonth;
    tm.tm_mday = st->wDay;
    tm.tm_hour = st->wHour;
    tm.tm_min = st->wMinute;
    tm.tm_sec = st->wSecond;
    return static_cast<int64_t>(timegm(&tm)) * 1000 + st->wMilliseconds;
}

// Whether a stored time is one the clock could have given: a damaged record's fields would
// make a time no calendar holds and overflow the 100-nanosecond count.
bool systemtime_valid(const SYSTEMTIME *st) {
    return st->wYear <= 8099 && st->wMonth <= 11 && st->wDay >= 1 && st->wDay <= 31 &&
           st->wHour <= 23 && st->wMinute <= 59 && st->wSecond <= 60 && st->wMilliseconds <= 999;
}

void print_halves(const char *format, int64_t units) {
    uint64_t u = static_cast<uint64_t>(units);
    dbg_printf(format, static_cast<unsigned>(u >> 32), static_cast<unsigned>(u));
}

void print_time(const char *label, const SYSTEMTIME *t) {
    dbg_printf("\n%s: %d:%d:%d:%d %d:%d:%d:%d", label, t->wYear, t->wMonth, t->wDayOfWeek, t->wDay,
               t->wHour, t->wMinute, t->wSecond, t->wMilliseconds);
}

BOOL bootctrl_write(const tag_bootctrl *record, const char *error_text) {
    if (cfg_file_replace(bootctrl_file, record, sizeof *record))
        return TRUE;
    report_error(ERR_WARNING, error_text);
    return FALSE;
}

} // namespace

int64_t system_time_compare(const SYSTEMTIME *st1, SYSTEMTIME *st2) {
    dbg_printf("\nSysTimeCompare: ");
    GetSystemTime(st2);
    int64_t t1 = systemtime_utc_ms(st1) * 10000;
    int64_t t2 = systemtime_utc_ms(st2) * 10000;
    print_halves("t1=%08x:%08x ", t1);
    print_halves("t2=%08x:%08x ", t2);
    int64_t diff = t2 - t1;
    print_halves("t2=%08x:%08x ", diff);
    int64_t seconds = diff / 10000000; // toward zero
    print_halves("t2=%08x:%08x ", seconds);
    dbg_printf("\nSysTimeCompare: %lld ", static_cast<long long>(seconds));
    return seconds;
}

void system_time_display() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    print_halves("t1=%08x:%08x ", systemtime_utc_ms(&now) * 10000);
}

BOOL bootctrl_check() {
    if (bootctrl_time <= 0 || bootctrl_retry <= 0)
        return FALSE;
    dbg_printf("\nbootctrl_check ");
    tag_bootctrl record = {};
    FILE *fp = file_open(0, bootctrl_file, "rb");
    if (!fp) {
        struct stat st;
        if (fileuser_stat(bootctrl_file, &st) == 0)
            return FALSE; // there but unreadable: no guard this start
        GetSystemTime(&record.time);
        bootctrl_write(&record, "Boot Ctrl file write error (1)");
        return FALSE;
    }
    size_t got = fread(&record, 1, sizeof record, fp);
    file_close(0, fp);
    if (got != sizeof record)
        report_error(ERR_WARNING, "Boot Ctrl file read error");

    SYSTEMTIME now;
    GetSystemTime(&now);
    dbg_printf("\nCurrent count:%d retry limit:%d ", record.boot_count,
               static_cast<int>(bootctrl_retry));
    print_time("File", &record.time);
    print_time("Curr", &now);

    int64_t elapsed = -1;
    if (systemtime_valid(&record.time))
        elapsed = system_time_compare(&record.time, &now);
    else
        report_error(ERR_WARNING, "Boot Ctrl file record damaged: a new window starts");
    BOOL stop = FALSE;
    // A record from the future (the clock was set back) opens a new window like an old one.
    if (elapsed >= 0 && elapsed < bootctrl_time) {
        dbg_printf("(%lldS<%dS since last reboot) ", static_cast<long long>(elapsed),
                   static_cast<int>(bootctrl_time));
        record.boot_count++;
        if (record.boot_count > bootctrl_retry) {
            dbg_printf("(bootCnt %d>%d: stopping system) ", record.boot_count,
                       static_cast<int>(bootctrl_retry));
            record.boot_count = 0;
            record.time = now;
            stop = TRUE;
        }
    } else {
        dbg_printf("(%lldS>%dS since last reboot: clear bootCnt) ", static_cast<long long>(elapsed),
                   static_cast<int>(bootctrl_time));
        record.boot_count = 0;
        record.time = now;
    }
    bootctrl_write(&record, "Boot Ctrl file write error (2)");
    return stop;
}

void bootctrl_wait() {
    if (!bootctrl_check())
        return;
    std_printf("\nBoot control has been triggered - waiting for user intervention ");
    for (;;)
        exec_task_delay(0, 1000);
}

void bootctrl_init() {}

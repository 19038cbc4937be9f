// Time and date report texts, read from the local clock and the clock settings.
#include "console/reports.h"

#include <cstring>

#include "exec/report.h"
#include "statdev/clock.h"
#include "util/snprintf.h"
#include "util/timedate.h"

WORD build_time_report(char *buffer, WORD buffersize) {
    if (!buffer || buffersize < TIME_REPORT_LENGTH)
        return 0;
    RTIME t;
    get_current_time(&t, 30);
    char text[TIME_REPORT_LENGTH + 1];
    MySnprintf(text, sizeof text, "TR%c%c%02u%02u%02u%02u%02u", clock_time_synched(),
               clock_reference_present() ? '0' : '1', t.wHour % 100u, t.wMinute % 100u,
               t.wSecond % 100u, t.wFraction % 100u, 29u);
    memcpy(buffer, text, TIME_REPORT_LENGTH);
    return TIME_REPORT_LENGTH;
}

WORD build_date_report(char *buffer, WORD buffersize) {
    if (!buffer || buffersize < DATE_REPORT_LENGTH)
        return 0;
    CLKDS source = clock_date_synched();
    if (source != CDS_INT && source != CDS_LEITCH && source != CDS_SMPTE) {
        // A damaged stored setting: report the internal date clock.
        report_error(ERR_WARNING, "date report: unknown date source, internal taken");
        source = CDS_INT;
    }
    RDATE d; // years since 1900, months from 0
    get_current_date(&d);
    char text[DATE_REPORT_LENGTH + 1];
    MySnprintf(text, sizeof text, "YR%c%04u%02u%02u%01u", '0' + static_cast<int>(source),
               (d.wYear + 1900u) % 10000u, (d.wMonth + 1u) % 100u, d.wDay % 100u,
               d.wDayOfWeek % 10u);
    memcpy(buffer, text, DATE_REPORT_LENGTH);
    return DATE_REPORT_LENGTH;
}

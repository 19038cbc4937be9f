// Console report texts of the unit's clock: time ("TR") and date ("YR") reports, shared by the
// console links and the external interface port.
#pragma once

#include <atomic>

#include "port/wintypes.h"

constexpr WORD TIME_REPORT_LENGTH = 14;
constexpr WORD DATE_REPORT_LENGTH = 12;

// "TR", time mode, reference ('0' present, '1' not), then hours, minutes, seconds, frames at
// 30 per second and 29, two digits each; no NUL. The length, 0 when the buffer is too small.
WORD build_time_report(char *buffer, WORD buffersize);
// "YR", date source ('0' internal, '1' Leitch, '2' SMPTE), year (4 digits), month, day and
// day of the week (0 Sunday); no NUL. The length, 0 when the buffer is too small.
WORD build_date_report(char *buffer, WORD buffersize);

#include "console/links/zebcona.h" // ZEBcona_online

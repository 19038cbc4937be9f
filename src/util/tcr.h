// The time-code reader's control block: the state a reader would fill (none does here, so it
// keeps "no time code present"), the settings the clocks give it (clock synchronisation, date
// format, frame advance) and the registry of events the display drivers wait on. The clock LED
// and the front panel follow the synchronisation setting through a hook that core installs.
#pragma once

#include "port/wintypes.h"

enum TCR_STATUS : DWORD {
    TCR_HARDWARE_UNDETERMINED = 0,
    TCR_NO_HARDWARE = 1,
    TCR_NO_READER = 2,
    TCR_READER_OKAY = 3,
};
enum TCR_TC_STATUS : WORD {
    TCR_TC_NOT_PRESENT = 0,
    TCR_TC_NOT_CHANGING = 1,
    TCR_TC_NOT_STABLE = 2,
    TCR_TC_PRESENT = 3, // a stable time code is read
};
enum TCR_TC_TYPE : WORD {
    TCR_TC_TYPE_NONE = 0,
    TCR_TC_TYPE_UNKNOWN = 1,
    TCR_TC_TYPE_SMPTE = 2,
    TCR_TC_TYPE_SMPTEDF = 3, // drop frame
    TCR_TC_TYPE_EBU = 4,
    TCR_TC_TYPE_ERROR = 5,
};
enum TCR_DATE_FORMAT : int { TCR_DATE_NONE = 0, TCR_DATE_LEITCH = 1, TCR_DATE_SMPTE = 2 };
enum TCR_REPORT : int {
    TCR_RPT_STATUS = 0,
    TCR_RPT_TCSTATUS = 1,
    TCR_RPT_TCTYPE = 2,
    TCR_RPT_TIME = 3,
    TCR_RPT_USERBIT = 4,
    TCR_RPT_BITSTREAMERROR = 5,
    TCR_RPT_TIMEDISCONTINUITY = 6,
};
constexpr int TCR_REPORT_KINDS = 7;
constexpr int TCR_FRAME_REPORT_USERS = 16;
constexpr int TCR_FRAME_REPORT_FRAMES = 30;

struct TCTIME {
    TCR_TC_TYPE type;
    BYTE time[8]; // frames, seconds, minutes, hours, day, month, year in century, century
};

struct TCR_CB {
    TCR_STATUS status;
    const char *hardware_id; // null while no reader is known
    const char *reader_id;
    TCR_TC_STATUS tcStatus;
    TCR_TC_TYPE type;
    TCTIME tctime;  // the last time code read
    TCTIME ofsTime; // the same with the frame advance applied
    BYTE user_bits[5];
    BOOL tcrNeeded; // nothing sets it
    BOOL clockSync;
    TCR_DATE_FORMAT dateFormat;
    int32_t frameOffset;
    BYTE counter[16];
};

// The one control block; all zero at start.
extern TCR_CB tcrCB;

// Copies the whole block under its lock.
void tcrGetCB(TCR_CB *copy);
// Sets whether the unit's clock follows the time code; on a change the clock LED and the
// front panel are told. Returns the previous setting.
BOOL tcrClockSync(BOOL enable);
// Stores the date format (a value other than 0, 1, 2 as TCR_DATE_NONE); the previous one.
TCR_DATE_FORMAT tcrSetDateFormat(int format);
// Stores the frame advance; the previous one.
int32_t tcrSetClockOffset(int32_t frameOffset);
// Replaces the event handle of one report kind; the previous handle, or 0 (nothing stored) for
// a kind outside 0-6.
HANDLE tcrSetReportHandle(int kind, HANDLE handle);
// Takes the next frame-report user slot and stores handle for frame (below 30; a larger frame
// stores nothing but uses the slot). A seventeenth user is a fatal error. The previous handle.
HANDLE tcrSetFrameReportHandle(int32_t frame, HANDLE handle);

// The clock LED and front-panel update, run when clockSync changes; core installs it, the
// default shows nothing.
extern void (*tcr_clock_led_update)(const TCR_CB *cb);

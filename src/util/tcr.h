// The time-code reader as the clocks use it: its control block, the clock synchronisation, the
// frame advance offset and the date format. Until a reader is built these are least stand-ins
// that read no code: the status stays 0 and the type TCR_TC_TYPE_NONE, and the settings are
// only kept.
#pragma once

#include "port/wintypes.h"

enum : WORD {
    TCR_TC_TYPE_NONE = 0,
    TCR_TC_TYPE_UNKNOWN = 1,
    TCR_TC_TYPE_SMPTE = 2,
    TCR_TC_TYPE_SMPTEDF = 3,
    TCR_TC_TYPE_EBU = 4,
    TCR_TC_TYPE_ERROR = 5,
};
constexpr WORD TCR_TC_PRESENT = 3; // a stable time code is read
enum : int { TCR_DATE_NONE = 0, TCR_DATE_LEITCH = 1, TCR_DATE_SMPTE = 2 };

struct TCR_CB {
    WORD tcStatus;
    WORD type;
};

// A copy of the reader's control block.
void tcrGetCB(TCR_CB *cb);
// Turns the synchronisation of the unit's clock to the time code on or off; the old setting.
BOOL tcrClockSync(BOOL on);
// The frame offset applied to the time code; the old offset.
int tcrSetClockOffset(int frames);
// How the date is taken from the time code; another value is taken as TCR_DATE_NONE.
void tcrSetDateFormat(int format);

// The stand-in's state, for tests: the block tcrGetCB copies and the settings last given.
extern TCR_CB tcr_standin_cb;
extern BOOL tcr_standin_sync;
extern int tcr_standin_offset;
extern int tcr_standin_date_format;

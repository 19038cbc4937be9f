// Least stand-in of the time-code reader: no code is ever read; the settings are kept.
#include "util/tcr.h"

TCR_CB tcr_standin_cb = {0, TCR_TC_TYPE_NONE};
BOOL tcr_standin_sync = FALSE;
int tcr_standin_offset = 0;
int tcr_standin_date_format = TCR_DATE_NONE;

void tcrGetCB(TCR_CB *cb) {
    if (cb)
        *cb = tcr_standin_cb;
}

BOOL tcrClockSync(BOOL on) {
    BOOL old = tcr_standin_sync;
    tcr_standin_sync = on;
    return old;
}

int tcrSetClockOffset(int frames) {
    int old = tcr_standin_offset;
    tcr_standin_offset = frames;
    return old;
}

void tcrSetDateFormat(int format) {
    tcr_standin_date_format =
        format == TCR_DATE_LEITCH || format == TCR_DATE_SMPTE ? format : TCR_DATE_NONE;
}

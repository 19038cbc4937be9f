// The time-code reader's control block and its settings. No reader fills the block: it keeps
// its initial state, so the clocks follow the internal clock and the registered report events
// are never set (their waiters run on their own time-outs).
#include "util/tcr.h"

#include <mutex>

#include "exec/report.h"

TCR_CB tcrCB;

// Guards copies of the block and the frame-report registry.
static std::mutex tcrCB_access;
static HANDLE report_handle[TCR_REPORT_KINDS];
static HANDLE hFrameReport[TCR_FRAME_REPORT_USERS][TCR_FRAME_REPORT_FRAMES];
static int tcrFrameReportUser;

static void tcr_clock_led_none(const TCR_CB *) {}
void (*tcr_clock_led_update)(const TCR_CB *cb) = tcr_clock_led_none;

void tcrGetCB(TCR_CB *copy) {
    if (!copy)
        return;
    std::lock_guard<std::mutex> hold(tcrCB_access);
    *copy = tcrCB;
}

BOOL tcrClockSync(BOOL enable) {
    BOOL old = tcrCB.clockSync;
    tcrCB.clockSync = enable ? 1 : 0;
    if (tcrCB.clockSync != old) {
        TCR_CB copy;
        tcrGetCB(&copy);
        tcr_clock_led_update(&copy);
    }
    return old;
}

TCR_DATE_FORMAT tcrSetDateFormat(int format) {
    TCR_DATE_FORMAT old = tcrCB.dateFormat;
    tcrCB.dateFormat = format == TCR_DATE_LEITCH || format == TCR_DATE_SMPTE
                           ? static_cast<TCR_DATE_FORMAT>(format)
                           : TCR_DATE_NONE;
    return old;
}

int32_t tcrSetClockOffset(int32_t frameOffset) {
    int32_t old = tcrCB.frameOffset;
    tcrCB.frameOffset = frameOffset;
    return old;
}

HANDLE tcrSetReportHandle(int kind, HANDLE handle) {
    if (kind < 0 || kind >= TCR_REPORT_KINDS)
        return 0;
    HANDLE old = report_handle[kind];
    report_handle[kind] = handle;
    return old;
}

HANDLE tcrSetFrameReportHandle(int32_t frame, HANDLE handle) {
    std::unique_lock<std::mutex> hold(tcrCB_access);
    if (tcrFrameReportUser >= TCR_FRAME_REPORT_USERS) {
        hold.unlock();
        report_error(ERR_FATAL, "too many time-code frame report users");
        return 0;
    }
    int user = tcrFrameReportUser++;
    if (frame < 0 || frame >= TCR_FRAME_REPORT_FRAMES)
        return 0;
    HANDLE old = hFrameReport[user][frame];
    hFrameReport[user][frame] = handle;
    return old;
}

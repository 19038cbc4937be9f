// The global network's start-up hold-off: a small state machine fed by the manager's polls and
// by the devices that register to be waited for, with a hold-off timer that each sign of
// progress restarts and an overall limit, so a device that never finishes cannot hold the global
// network closed for ever.
#include "net/global/gblholdoff.h"

#include "comm/devmodel.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"

namespace {

struct holdoff_device {
    WORD model;
    WORD port_idx;
    BOOL done;
};

CRITICAL_SECTION cs_gblnet_wait;
HANDLE gblnet_wait_ctrl;
bool made;

GBLST_STATE state = GLBST_IDLE;
LONG gblnet_startup_timer, gblnet_startup_gtick;
LONG gblnet_startup_error_timer, gblnet_startup_error_gtick;
holdoff_device gblnet_holdoff_device[GBLNET_HOLDOFF_DEVICES];
WORD gblnet_holdoff_device_put;

constexpr int DEBUG_GBLNET = 0x22;

bool traced() {
    return debug_flag[DEBUG_GBLNET];
}

LONG now() {
    return static_cast<LONG>(read_timer_tick());
}

// Subtracts the time since *gtick from *timer and restarts the tick.
void count_down(LONG *timer, LONG *gtick) {
    LONG t = now();
    *timer -= t - *gtick;
    *gtick = t;
}

void holdoff(LONG ms) {
    gblnet_startup_timer = ms;
    gblnet_startup_gtick = now();
}

// The hold-off is over for good: the limit stops too, so a finished hold-off never reports a
// time-out later.
void ready() {
    gblnet_startup_timer = 0;
    gblnet_startup_error_timer = 0;
    state = GLBST_READY;
    gblnet_wait_end();
}

void start() {
    if (traced())
        dbg_printf("\ngblnetStEvent(1):state=0x%x evt=0x%x ", state, GLBEV_INIT);
    gblnet_wait_start();
    holdoff(GBLNET_HOLDOFF_TIME);
    gblnet_startup_error_timer = GBLNET_STARTUP_TIME;
    gblnet_startup_error_gtick = now();
    state = GLBST_DR;
}

void poll() {
    if (gblnet_startup_timer <= 0)
        return;
    count_down(&gblnet_startup_timer, &gblnet_startup_gtick);
    if (gblnet_startup_timer > 0)
        return;
    gblnet_startup_timer = 0;
    dbg_printf("\ngblnetStEvent:**** GBLNET READY ****");
    // A registered device that never showed progress is waited for until the limit.
    if (state != GLBST_DRS)
        ready();
}

void done_check(WORD model, WORD port_idx) {
    if (!gblnet_holdoff_device_check(model, port_idx))
        return;
    if (traced())
        dbg_printf("(all gblnet holdoff complete ");
    ready();
}

void not_handled(GBLST_EVENT event) {
    if (traced())
        dbg_printf("\ngblnetStEvent: unknown event code combination 0x%x|0x%x=0x%x ", state, event,
                   static_cast<unsigned>(state) | static_cast<unsigned>(event));
}

} // namespace

BOOL gblnet_wait_init() {
    if (!made) {
        InitializeCriticalSection(&cs_gblnet_wait, 0);
        gblnet_wait_ctrl = CreateEvent(nullptr, TRUE, TRUE, "gblnet_wait2");
        made = true;
    }
    EnterCriticalSection(&cs_gblnet_wait);
    state = GLBST_IDLE;
    gblnet_startup_timer = 0;
    gblnet_startup_error_timer = 0;
    LeaveCriticalSection(&cs_gblnet_wait);
    gblnet_startup_event(GLBEV_INIT, 0, 0);
    gblnet_holdoff_device_init();
    return TRUE;
}

BOOL gblnet_startup_event(GBLST_EVENT event, WORD model, WORD port_idx) {
    if (event > 15) {
        report_error(ERR_FATAL, "");
        return FALSE;
    }
    EnterCriticalSection(&cs_gblnet_wait);
    if (gblnet_startup_error_timer > 0) {
        count_down(&gblnet_startup_error_timer, &gblnet_startup_error_gtick);
        if (gblnet_startup_error_timer <= 0) {
            dbg_printf("\ngblnetStEvent(exit):gblnet holdoff timed out ");
            gblnet_startup_gtick = now();
            ready();
        }
    }
    if (event == GLBEV_POLL && traced())
        dbg_printf("\ngblnetStEvent(poll):state=0x%x evt=0x%x tmr=%d ", state, event,
                   static_cast<int>(gblnet_startup_timer));
    if (state == GLBST_READY) {
        if (event != GLBEV_POLL && traced())
            dbg_printf("\ngblnetStEvent(7):state=0x%x evt=0x%x ", state, event);
        else if (event == GLBEV_POLL)
            not_handled(event);
    } else if (event == GLBEV_INIT) {
        start();
    } else if (event == GLBEV_POLL) {
        poll();
    } else if (event == GLBEV_DR && (state == GLBST_IDLE || state == GLBST_DR)) {
        state = GLBST_DR;
        holdoff(GBLNET_PROGRESS_TIME);
    } else if (event == GLBEV_DRS && (state == GLBST_DR || state == GLBST_DRS)) {
        gblnet_holdoff_device_setup(model, port_idx);
        state = GLBST_DRS;
        holdoff(GBLNET_PROGRESS_TIME);
    } else if (event == GLBEV_DRSTART && (state == GLBST_DRS || state == GLBST_DRSTART)) {
        state = GLBST_DRSTART;
        holdoff(GBLNET_PROGRESS_TIME);
    } else if (event == GLBEV_DRSDONE && (state == GLBST_DRS || state == GLBST_DRSTART)) {
        done_check(model, port_idx);
    } else {
        not_handled(event);
    }
    GBLST_STATE after = state;
    LeaveCriticalSection(&cs_gblnet_wait);
    if (after <= 15)
        report_error(ERR_FATAL, "");
    return after != GLBST_READY;
}

GBLST_STATE gblnet_startup_state() {
    EnterCriticalSection(&cs_gblnet_wait);
    GBLST_STATE s = state;
    LeaveCriticalSection(&cs_gblnet_wait);
    return s;
}

void gblnet_wait() {
    dbg_printf("\nGblnet waiting for local devices setup ");
    WaitForSingleObject(gblnet_wait_ctrl, INFINITE);
    dbg_printf("\nGblnet wait for local devices setuP DONE ");
}

void gblnet_wait_start() {
    ResetEvent(gblnet_wait_ctrl);
}

void gblnet_wait_end() {
    SetEvent(gblnet_wait_ctrl);
}

void gblnet_holdoff_device_init() {
    EnterCriticalSection(&cs_gblnet_wait);
    for (holdoff_device &d : gblnet_holdoff_device)
        d = {NUM_DEVICE_MODEL, 0, FALSE};
    gblnet_holdoff_device_put = 0;
    LeaveCriticalSection(&cs_gblnet_wait);
}

void gblnet_holdoff_device_setup(WORD model, WORD port_idx) {
    if (model >= NUM_DEVICE_MODEL)
        return;
    EnterCriticalSection(&cs_gblnet_wait);
    bool known = false;
    for (WORD i = 0; i < gblnet_holdoff_device_put; i++)
        known = known || (gblnet_holdoff_device[i].model == model &&
                          gblnet_holdoff_device[i].port_idx == port_idx);
    if (!known) {
        if (gblnet_holdoff_device_put >= GBLNET_HOLDOFF_DEVICES)
            report_error(ERR_WARNING, "Too many GLBLNET holdoff devices defined");
        else
            gblnet_holdoff_device[gblnet_holdoff_device_put++] = {model, port_idx, FALSE};
    }
    LeaveCriticalSection(&cs_gblnet_wait);
}

BOOL gblnet_holdoff_device_check(WORD model, WORD port_idx) {
    EnterCriticalSection(&cs_gblnet_wait);
    bool all = true;
    for (WORD i = 0; i < gblnet_holdoff_device_put; i++) {
        holdoff_device &d = gblnet_holdoff_device[i];
        if (!d.done && d.model == model && d.port_idx == port_idx)
            d.done = TRUE;
        all = all && d.done;
    }
    LeaveCriticalSection(&cs_gblnet_wait);
    return all ? TRUE : FALSE;
}

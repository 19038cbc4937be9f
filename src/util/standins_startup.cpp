// Stand-ins for the clock-time events: each logs "stand-in" and its name and answers "done"
// (no event registered).
#include "util/standins_startup.h"

#include <atomic>

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void clocktime_event_init() {
    standin("clocktime_event_init");
}

// Called on every evaluation of an expression that uses dated events: logged once only.
static void standin_once(const char *name, std::atomic<bool> &logged) {
    if (!logged.exchange(true))
        standin(name);
}

BOOL process_timer_event(const char *, const char *, char *retflag, WORD rflen, DWORD, BYTE) {
    static std::atomic<bool> logged{false};
    standin_once("process_timer_event", logged);
    if (retflag && rflen > 1) {
        retflag[0] = '*';
        retflag[1] = 0;
    } else if (retflag && rflen == 1) {
        retflag[0] = 0;
    }
    return FALSE;
}

void clocktime_cancel(DWORD, BYTE) {
    static std::atomic<bool> logged{false};
    standin_once("clocktime_cancel", logged);
}

// Stand-ins for the clock-time events: each logs "stand-in" and its name and answers "done".
#include "util/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void clocktime_event_init() {
    standin("clocktime_event_init");
}

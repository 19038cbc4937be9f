// Stand-ins for the status-device framework and its clocks: each logs "stand-in" and its name and
// answers "done".
#include "statdev/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL statdev_init() {
    standin("statdev_init");
    return TRUE;
}

BOOL clock_init() {
    standin("clock_init");
    return TRUE;
}

int set_stdcolour(DWORD, const char *) {
    return 0;
}

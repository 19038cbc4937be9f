// Stand-ins for the tally engine: each logs "stand-in" and its name and answers "done".
#include "tally/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL signal_init() {
    standin("signal_init");
    return TRUE;
}

BOOL tally_init() {
    standin("tally_init");
    return TRUE;
}

BOOL trace_init() {
    standin("trace_init");
    return TRUE;
}

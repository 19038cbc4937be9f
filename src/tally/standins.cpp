// Stand-ins for the tally engine: each logs "stand-in" and its name and answers "done".
#include "tally/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void ExpInit() {
    standin("ExpInit");
}

BOOL tally_init() {
    standin("tally_init");
    return TRUE;
}

BOOL trace_init() {
    standin("trace_init");
    return TRUE;
}

BOOL onair_output_assign(WORD, WORD *, WORD) {
    return FALSE;
}

BOOL onair_output_delete(WORD, WORD, MEMIDX) {
    return TRUE;
}

// Stand-ins for the tally engine: each logs "stand-in" and its name and answers "done".
#include "tally/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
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

void (*tally_standin_observer)(const char *name) = nullptr;

static void seen(const char *name) {
    if (tally_standin_observer)
        tally_standin_observer(name);
}

void trace_all_onair() {
    seen("trace_all_onair");
}

void trace_and_migrate_names() {
    seen("trace_and_migrate_names");
}

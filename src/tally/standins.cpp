// Stand-ins for the tally engine: each logs "stand-in" and its name and answers "done".
#include "tally/standins.h"

#include "log/logger.h"
#include "tally/tally.h"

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

// The tally task's posts, until the task is built: weak, so that the task's own definitions
// take their place when it is linked in.
__attribute__((weak)) void _tally_calc_post(WORD, const char *, int) {}
__attribute__((weak)) void tally_pending_set() {}
__attribute__((weak)) void tally_evaluate_request(int, int, BOOL) {}
__attribute__((weak)) void _tally_single_evaluation_request(WORD, DWORD, const char *, int) {}

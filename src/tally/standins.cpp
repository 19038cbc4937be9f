// Stand-ins for the tally engine: each logs "stand-in" and its name and answers "done".
#include "tally/standins.h"

#include "tally/task.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void ExpInit() {
    standin("ExpInit");
}

BOOL signal_init() {
    standin("signal_init");
    return TRUE;
}

BOOL tally_init() {
    standin("tally_init");
    return tally_task_init();
}

BOOL trace_init() {
    standin("trace_init");
    return TRUE;
}

void (*tally_standin_observer)(const char *name, DWORD a, DWORD b) = nullptr;

static void seen(const char *name, DWORD a = 0, DWORD b = 0) {
    if (tally_standin_observer)
        tally_standin_observer(name, a, b);
}

void _tally_queue_change_list_execute(const char *, int) {
    seen("change_list_execute");
}

BYTE tally_queue_output_object_type(WORD unit_type, DWORD) {
    if (unit_type == 1)
        return 5; // TOOBJ_UMD
    if (unit_type == 2)
        return 7; // TOOBJ_ROC
    return 0;
}

BOOL _tally_queue_output_object_request_evaluate(DWORD tooidx, BYTE tootype, const char *, int) {
    seen("request_evaluate", tooidx, tootype);
    return TRUE;
}

void tally_queue_roc_debug_lock(BOOL) {}

void tally_queue_roc_debug_unlock(BOOL) {}

void trace_all_onair() {
    seen("trace_all_onair");
}

void trace_all_tally_areas() {
    seen("trace_all_tally_areas");
}

void trace_and_migrate_names() {
    seen("trace_and_migrate_names");
}

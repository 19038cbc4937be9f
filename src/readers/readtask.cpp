// The start of a reader's port task, the warning of a router a reader refuses and the driver
// words of outputs and inputs.
#include "readers/readtask.h"

#include "cfg/cfgstore.h"
#include "exec/report.h"
#include "port/win32.h"
#include "router/forms.h"
#include "router/router.h"
#include "router/take.h"
#include "tally/exp.h"
#include "util/snprintf.h"

void reader_refusal_report(const char *tag, const char *what, MEMIDX router, int port) {
    _reader_refusal_report(tag, what, router, port, __FILE__, __LINE__);
}

void _reader_refusal_report(const char *tag, const char *what, MEMIDX router, int port,
                            const char *cfile, int line) {
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[120];
    if (port >= 0)
        MySnprintf(text, sizeof text, "%s: %s for router %s on port %d", tag, what, name, port);
    else
        MySnprintf(text, sizeof text, "%s: %s for router %s", tag, what, name);
    _report_error(ERR_WARNING, text, cfile, line, FALSE, FALSE);
}

DWORD reader_task_stack(DWORD extra) {
    return static_cast<DWORD>(expression_handler_stack) * expression_complexity + extra;
}

BOOL _reader_task_start(TASKHDL *task_no, BOOL *run, TASK_FUNCTION function, DWORD stack,
                        USER_PTR user, WORD info, const char *cfile, int line) {
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return FALSE;
    __atomic_store_n(task_no, task, __ATOMIC_RELEASE);
    if (run)
        __atomic_store_n(run, TRUE, __ATOMIC_RELEASE);
    if (_exec_task_create_ex(task, function, stack, 1, 0, 0, user, info, TRUE, cfile, line) !=
        RET_OK) {
        exec_task_unassign(task);
        __atomic_store_n(task_no, NULL_TASK, __ATOMIC_RELEASE);
        if (run)
            __atomic_store_n(run, FALSE, __ATOMIC_RELEASE);
    }
    return TRUE;
}

// A running take event neither reads nor writes the words of a record made at its output's or
// input's index since it was checked.
WORD reader_output_word(MEMIDX output, WORD slot) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    return o && slot < NUM_IO_INFO && router_take_record_kept(TRUE, output, o->serial)
               ? o->info[slot]
               : 0;
}
void reader_output_word_set(MEMIDX output, WORD slot, WORD value) {
    router_lock lock;
    if (ROUTER_OUTPUT *o = router_output_record(output);
        o && slot < NUM_IO_INFO && router_take_record_kept(TRUE, output, o->serial))
        o->info[slot] = value;
}
WORD reader_input_word(MEMIDX input, WORD slot) {
    router_lock lock;
    ROUTER_INPUT *i = router_input_record(input);
    return i && slot < NUM_IO_INFO && router_take_record_kept(FALSE, input, i->serial)
               ? i->info[slot]
               : 0;
}
void reader_input_word_set(MEMIDX input, WORD slot, WORD value) {
    router_lock lock;
    if (ROUTER_INPUT *i = router_input_record(input);
        i && slot < NUM_IO_INFO && router_take_record_kept(FALSE, input, i->serial))
        i->info[slot] = value;
}

namespace {
// The record kept, while it still is the one it was kept for.
template <typename RECORD> RECORD *kept_record(RECORD *x, const READER_KEPT &kept) {
    return x && kept.serial != 0 && x->serial == kept.serial ? x : nullptr;
}
template <typename RECORD> READER_KEPT keep(RECORD *x, MEMIDX router, MEMIDX index) {
    return {index, x && router != NULL_MEMIDX && x->router == router ? x->serial : 0};
}
template <typename RECORD> BOOL word_set(RECORD *x, WORD slot, WORD value) {
    if (!x || slot >= NUM_IO_INFO)
        return FALSE;
    x->info[slot] = value;
    return TRUE;
}
template <typename RECORD> BOOL word_take(RECORD *x, WORD slot, WORD *value) {
    if (!x || slot >= NUM_IO_INFO)
        return FALSE;
    *value = x->info[slot];
    x->info[slot] = 0;
    return TRUE;
}
} // namespace

READER_KEPT reader_output_keep(MEMIDX router, MEMIDX output) {
    router_lock lock;
    return keep(router_output_record(output), router, output);
}
READER_KEPT reader_input_keep(MEMIDX router, MEMIDX input) {
    router_lock lock;
    return keep(router_input_record(input), router, input);
}
BOOL reader_output_kept_word_set(const READER_KEPT &kept, WORD slot, WORD value) {
    router_lock lock;
    return word_set(kept_record(router_output_record(kept.index), kept), slot, value);
}
BOOL reader_input_kept_word_set(const READER_KEPT &kept, WORD slot, WORD value) {
    router_lock lock;
    return word_set(kept_record(router_input_record(kept.index), kept), slot, value);
}
BOOL reader_output_kept_word_take(const READER_KEPT &kept, WORD slot, WORD *value) {
    router_lock lock;
    return word_take(kept_record(router_output_record(kept.index), kept), slot, value);
}
BOOL reader_input_kept_word_take(const READER_KEPT &kept, WORD slot, WORD *value) {
    router_lock lock;
    return word_take(kept_record(router_input_record(kept.index), kept), slot, value);
}

BOOL reader_output_kept_name(MEMIDX router, const READER_KEPT &kept, char *name, WORD size,
                             char *level, WORD level_size, WORD name_type, WORD *kind) {
    *kind = 0;
    router_lock lock;
    if (!kept_record(router_output_record(kept.index), kept)) {
        if (size)
            name[0] = 0;
        if (level_size)
            level[0] = 0;
        return FALSE;
    }
    *kind = get_router_output_name_and_level(router, kept.index, name, size, level, level_size,
                                             name_type);
    return TRUE;
}

BOOL reader_output_kept_number(MEMIDX router, const READER_KEPT &kept, WORD name_type, WORD *number,
                               WORD *level, BOOL *named) {
    *named = FALSE;
    router_lock lock;
    if (!kept_record(router_output_record(kept.index), kept))
        return FALSE;
    *named = get_router_numeric_output_and_level(router, kept.index, name_type, number, level);
    return TRUE;
}

BOOL reader_setup_wait(const BOOL *run) {
    BOOL started = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (started && __atomic_load_n(run, __ATOMIC_ACQUIRE) &&
               WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            started = __atomic_load_n(run, __ATOMIC_ACQUIRE);
    return started && __atomic_load_n(run, __ATOMIC_ACQUIRE);
}

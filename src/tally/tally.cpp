// The engine's slot tables to later subsystems, the default web dispatch of new dependencies,
// and the engine's start-up step.
#include "tally/tally.h"

#include "exec/report.h"
#include "log/debugflags.h"
#include "tally/sdvtally.h"
#include "tally/task.h"
#include "util/hooktable.h"

BOOL tally_queue_logic_enable = TRUE;
int32_t tally_start_time = -1;

namespace {

// Handlers of the default web dispatch, by output type.
TALLY_REFERENCE_HANDLER reference_handlers[NUM_TALLY_OBJECT_TYPE] = {};

void no_qem_port_update(WORD) {}
WORD no_qem_get_name(char *buffer, WORD size, WORD) {
    if (buffer && size)
        buffer[0] = 0;
    return 0;
}

BOOL no_traffic(WORD) {
    return FALSE;
}
BOOL no_console() {
    return FALSE;
}
BOOL always_active(WORD) {
    return TRUE;
}
void no_variable_update(const char *) {}
BOOL no_web_request(WORD, BOOL) {
    return TRUE;
}
void nothing() {}
BOOL no_port(WORD *, WORD *, WORD *) {
    return FALSE;
}
BOOL no_next_port(WORD, WORD *, WORD *) {
    return FALSE;
}
constexpr TALLY_PORT_WALK no_ports = {no_port, no_next_port};
void no_report(SDVIDX) {}

constexpr TALLY_HOOKS default_hooks = {
    tally_reference_update_dispatch,
    no_qem_port_update,
    no_qem_get_name,
    no_traffic,
    no_console,
    always_active,
    no_variable_update,
    no_web_request,
    nothing,
    nothing,
    nothing,
    nothing,
    nothing,
    no_ports,
    no_ports,
    no_ports,
    no_report,
    no_report,
    no_report,
    no_report,
    no_report,
    no_console,
    no_console,
    no_console,
    no_console,
    no_console,
    no_console,
    no_console,
    no_console,
    [] { return FALSE; },
    [](char *buffer, WORD size, const char *, const char *, const char *, const char *,
       const char *, const char *, const char *, const char *, const char *, BOOL,
       UNIT_TYPE) -> WORD {
        if (buffer && size)
            buffer[0] = 0;
        return 0;
    },
    [](char *buffer, WORD size, const char *, const char *, const char *, const char *,
       const char *, BOOL, UNIT_TYPE) -> WORD {
        if (buffer && size)
            buffer[0] = 0;
        return 0;
    },
    [](const char *) {},
};

MEMIDX no_gpi_queue(WORD, DWORD, BYTE) {
    return NULL_MEMIDX;
}
BOOL no_gpi_queued(WORD, DWORD, BYTE) {
    return FALSE;
}
void no_gpi_shift(WORD) {}
BOOL no_gpi_next(WORD, MEMIDX, MEMIDX *next, DWORD *tooindex, BYTE *tootype) {
    if (next)
        *next = NULL_MEMIDX;
    if (tooindex)
        *tooindex = NULL_TOOBJ_INDEX;
    if (tootype)
        *tootype = TOOBJ_NULL;
    return FALSE;
}
BOOL no_gpi_read(WORD, DWORD, BYTE) {
    return FALSE;
}

constexpr TALLY_GPI_HOOKS default_gpi_hooks = {
    no_gpi_queue,
    no_gpi_queued,
    no_gpi_shift,
    no_gpi_next,
    no_gpi_next,
    no_gpi_read,
    [](WORD, WORD, WORD, DWORD, BYTE) -> WORD { return 0; },
    [](WORD, WORD, WORD, WORD, DWORD, BYTE) -> uint64_t { return 0; },
    [](WORD, WORD, DWORD, BYTE) {},
    [](char *dst, WORD size, WORD, WORD, WORD, WORD, WORD, const char *, DWORD, BYTE) -> WORD {
        if (dst && size)
            dst[0] = 0;
        return 0;
    },
    [](char *dst, WORD size, WORD, WORD, WORD, WORD, const char *, DWORD, BYTE) -> WORD {
        if (dst && size)
            dst[0] = 0;
        return 0;
    },
};

// Null slots of a table being installed keep the defaults.
template <typename T> void install(T &table, const T &defaults, const T *hooks) {
    table = defaults;
    if (hooks)
        hook_table_take(table, *hooks);
}

void evaluation_refresh() {
    tally_evaluate_request(EXP_NULL, static_cast<int>(NULL_TOOBJ_INDEX), TRUE);
}

} // namespace

TALLY_HOOKS tally_hooks = default_hooks;
TALLY_GPI_HOOKS tally_gpi_hooks = default_gpi_hooks;
TALLY_TASK_CALLS tally_task_calls = {_tally_calc_post, tally_pending_set, evaluation_refresh,
                                     _tally_single_evaluation_request};

BOOL tally_debug() {
    return debug_flag[DEBUG_TALLY_QUEUE] || debug_flag[DEBUG_TALLY_QUEUE2];
}

void tally_hooks_register(const TALLY_HOOKS *hooks) {
    if (hooks)
        hook_table_take(tally_hooks, *hooks);
}

void tally_hooks_defaults() {
    tally_hooks = default_hooks;
}

void tally_gpi_hooks_register(const TALLY_GPI_HOOKS *hooks) {
    install(tally_gpi_hooks, default_gpi_hooks, hooks);
}

BOOL tally_reference_update_register(BYTE tootype, TALLY_REFERENCE_HANDLER handler) {
    switch (tootype) {
    case TOOBJ_ROC:
        reference_handlers[TOOBJ_ROC] = handler;
        return TRUE;
    case TOOBJ_UMD:
    case TOOBJ_GPO:
        reference_handlers[TOOBJ_UMD] = handler;
        reference_handlers[TOOBJ_GPO] = handler;
        return TRUE;
    default:
        report_error(ERR_SOFTWARE, "tally output object error");
        return FALSE;
    }
}

void tally_reference_update_dispatch(DWORD tooindex, BYTE tootype, DWORD tioindex, BYTE tiotype,
                                     WORD tally_area, WORD tally_type) {
    TALLY_REFERENCE_HANDLER handler = nullptr;
    switch (tootype) {
    case TOOBJ_ROC:
        if ((tiotype >= TIOBJ_RIN && tiotype <= TIOBJ_VAR) || tiotype == TIOBJ_TA)
            handler = reference_handlers[TOOBJ_ROC];
        break;
    case TOOBJ_UMD:
    case TOOBJ_GPO:
        handler = reference_handlers[tootype];
        break;
    default:
        break;
    }
    if (handler)
        handler(tooindex, tootype, tioindex, tiotype, tally_area, tally_type);
}

BOOL tally_init() {
    tally_queue_init();
    return SDRwait_init() && tally_task_init();
}

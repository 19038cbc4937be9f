// Evaluation entries, the workspace pool, the auto-variable spaces and the variable access
// functions of the keywords.
#include <cstring>
#include <mutex>
#include <pthread.h>

#include "core/settings.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "memory/pgmmem.h"
#include "port/locklevel.h"
#include "port/win32.h"
#include "router/take.h"
#include "tally/exp.h"
#include "tally/expeval.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"

// ---- workspaces ------------------------------------------------------------------------------

static EXP exp_workspace[MAX_EXP_USER];
static DWORD expwkspfreelist[MAX_EXP_USER];
static DWORD expwksptop;
static std::mutex cs_exp_wksp;

void exp_wksp_init() {
    std::lock_guard<std::mutex> lock(cs_exp_wksp);
    for (int i = 0; i < MAX_EXP_USER; i++)
        expwkspfreelist[i] = static_cast<DWORD>(MAX_EXP_USER - 1 - i);
    expwksptop = MAX_EXP_USER;
}

EXP *exp_wksp_alloc() {
    std::lock_guard<std::mutex> lock(cs_exp_wksp);
    if (expwksptop == 0)
        return nullptr;
    return &exp_workspace[expwkspfreelist[--expwksptop]];
}

void exp_wksp_free(EXP *ptr) {
    if (!ptr || ptr < exp_workspace || ptr >= exp_workspace + MAX_EXP_USER)
        return;
    std::lock_guard<std::mutex> lock(cs_exp_wksp);
    if (expwksptop < MAX_EXP_USER)
        expwkspfreelist[expwksptop++] = static_cast<DWORD>(ptr - exp_workspace);
}

int exp_wksp_free_count() {
    std::lock_guard<std::mutex> lock(cs_exp_wksp);
    return static_cast<int>(expwksptop);
}

EXP *exp_wksp_take(EXP_LEVEL *lv) {
    EXP *frame = exp_wksp_alloc();
    if (!frame) {
        exp_warn_once(lv, "Expression workspaces exhausted");
        return nullptr;
    }
    exp_frame_init(lv, frame);
    return frame;
}

// ---- auto-variable spaces --------------------------------------------------------------------

static HASH_HDL exp_avh_list[MAX_AUTO_VARIABLE_HANDLE];
static DWORD expavhnullfreelist[MAX_AUTO_VARIABLE_HANDLE];
static DWORD expavhnulltop;
static DWORD expavhreadyfreelist[MAX_AUTO_VARIABLE_HANDLE];
static DWORD expavhreadytop;
static std::mutex cs_exp_avh;

void exp_auto_variable_init() {
    std::lock_guard<std::mutex> lock(cs_exp_avh);
    for (int i = 0; i < MAX_AUTO_VARIABLE_HANDLE; i++) {
        expavhnullfreelist[i] = static_cast<DWORD>(MAX_AUTO_VARIABLE_HANDLE - 1 - i);
        exp_avh_list[i] = NULL_HASH_HDL;
    }
    expavhnulltop = MAX_AUTO_VARIABLE_HANDLE;
    expavhreadytop = 0;
}

DWORD exp_auto_variable_alloc() {
    std::lock_guard<std::mutex> lock(cs_exp_avh);
    if (expavhreadytop == 0) {
        // Name spaces are made on demand and kept for reuse; with the name-index store's type
        // table full there is none to make, and the expression runs without one.
        if (expavhnulltop == 0)
            return EXP_AVH_NONE;
        DWORD n = expavhnullfreelist[expavhnulltop - 1];
        HASH_HDL h =
            exp_avh_list[n] == NULL_HASH_HDL ? variable_name_space_create() : exp_avh_list[n];
        if (h == NULL_HASH_HDL)
            return EXP_AVH_NONE;
        expavhnulltop--;
        exp_avh_list[n] = h;
        expavhreadyfreelist[expavhreadytop++] = n;
    }
    return expavhreadyfreelist[--expavhreadytop];
}

void exp_auto_variable_free(DWORD avh_index) {
    if (avh_index >= MAX_AUTO_VARIABLE_HANDLE)
        return;
    std::lock_guard<std::mutex> lock(cs_exp_avh);
    if (exp_avh_list[avh_index] == NULL_HASH_HDL)
        return;
    destroy_variables_in_namespace(exp_avh_list[avh_index], VARTYPE_STATIC);
    if (expavhreadytop < MAX_AUTO_VARIABLE_HANDLE)
        expavhreadyfreelist[expavhreadytop++] = avh_index;
}

HASH_HDL exp_auto_variable_handle(DWORD avh_index) {
    if (avh_index >= MAX_AUTO_VARIABLE_HANDLE)
        return NULL_HASH_HDL;
    std::lock_guard<std::mutex> lock(cs_exp_avh);
    return exp_avh_list[avh_index];
}

WORD exp_auto_variable_get(DWORD avh_index, const char *pszName, char *pszDest, WORD nMaxLength,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (nMaxLength)
        pszDest[0] = 0;
    HASH_HDL h = exp_auto_variable_handle(avh_index);
    if (h == NULL_HASH_HDL)
        return 0; // no space: '!' names read empty
    return GetVar(h, pszName, pszDest, nMaxLength, tooindex, tootype);
}

WORD exp_auto_variable_set(DWORD avh_index, const char *pszName, const char *pszSource,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    HASH_HDL h = exp_auto_variable_handle(avh_index);
    if (h == NULL_HASH_HDL)
        return 0; // no space: the write is dropped
    return SetVar(h, pszName, pszSource, tooindex, tootype);
}

// ---- variables -------------------------------------------------------------------------------

// The kind of a name and the name the variable store sees.
static WORD name_kind(const char *name, const char **stored) {
    if (name[0] == '!') {
        *stored = name;
        return VARTYPE_AUTO;
    }
    if (name[0] == '*') {
        *stored = name + 1;
        return VARTYPE_STATIC;
    }
    *stored = name;
    return VARTYPE_PUBLIC;
}

static bool tallies_on_change(const char *name) {
    return name[0] == '$' || (name[0] == '#' && name[1] == '$');
}

WORD _GetVar(HASH_HDL handle, const char *pszName, char *pszDest, WORD nMaxLength, SDVIDX tooindex,
             TALLY_OBJECT_TYPE tootype, const char *cfile, int line) {
    if (nMaxLength)
        pszDest[0] = 0;
    if (!pszName || !pszName[0])
        return 0;
    const char *name = nullptr;
    WORD kind = name_kind(pszName, &name);
    if (kind != VARTYPE_PUBLIC && handle == NULL_HASH_HDL)
        return 0;
    // A tally-on-change global read before anything wrote it is made empty now, so that the
    // read records the object as its dependant and its first value reaches the object.
    // Nothing is stored or posted; a full store warns and reads empty.
    if (kind == VARTYPE_PUBLIC && tootype != TOOBJ_NULL && tallies_on_change(name) &&
        variable_global_handle() != NULL_HASH_HDL &&
        find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, nullptr) != RETVAL_FOUND) {
        if (get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, name, nullptr) == RETVAL_FAIL)
            return 0;
    }
    return _get_variable3(handle, kind, name, pszDest, nMaxLength, tooindex, tootype, cfile, line);
}

WORD SetVar(HASH_HDL handle, const char *pszName, const char *pszSource, SDVIDX tooindex,
            TALLY_OBJECT_TYPE tootype) {
    if (!pszName || !pszName[0])
        return 0;
    const char *name = nullptr;
    WORD kind = name_kind(pszName, &name);
    if (kind != VARTYPE_PUBLIC) {
        if (handle == NULL_HASH_HDL)
            return 0;
        return set_variable2(handle, kind, name, pszSource, nullptr, tooindex, tootype);
    }
    WORD changed = 0;
    WORD n = set_variable2(handle, kind, name, pszSource, &changed, tooindex, tootype);
    if (changed && tally_hooks.xover_local_active(56))
        tally_hooks.zebnet_variable_update_request(name);
    return n;
}

BOOL SetIntVar(HASH_HDL handle, const char *pszName, const char *pszSource, SDVIDX tooindex,
               TALLY_OBJECT_TYPE tootype) {
    if (!pszName || !pszName[0])
        return FALSE;
    constexpr int SHADOW = 25;
    char shadow[SHADOW + 1];
    const char *rest = pszName + 1;
    if (pszName[0] == '*')
        rest = pszName[1] ? pszName + 2 : pszName + 1;
    const char *prefix = pszName[0] == '!' ? "!~~" : "~~";
    MySnprintf(shadow, sizeof shadow, "%s%s", prefix, rest);
    // The shadow keeps the kind of the name: "*..." shadows live in the object's space.
    char named[SHADOW + 2];
    if (pszName[0] == '*')
        MySnprintf(named, sizeof named, "*%s", shadow);
    else
        MySnprintf(named, sizeof named, "%s", shadow);
    char old[SHADOW + 1];
    GetVar(handle, named, old, sizeof old, tooindex, tootype);
    const char *value = pszSource ? pszSource : "";
    BOOL differs = strncmp(old, value, SHADOW) != 0;
    SetVar(handle, named, value, tooindex, tootype);
    return differs;
}

WORD exp_var_get(EXP_LEVEL *lv, const char *name, char *dest, WORD size) {
    if (size)
        dest[0] = 0;
    if (name[0] == '!' && exp_auto_variable_enable)
        return exp_auto_variable_get(lv->avh_index, name, dest, size, lv->tooindex, lv->tootype);
    HASH_HDL h = name[0] == '*' ? exp_unit_variable_handle(lv->calling_exp) : NULL_HASH_HDL;
    return _GetVar(h, name[0] == '!' ? name + 1 : name, dest, size, lv->tooindex, lv->tootype,
                   lv->cfile, lv->line);
}

WORD exp_var_set(EXP_LEVEL *lv, const char *name, const char *value) {
    if (name[0] == '!' && exp_auto_variable_enable)
        return exp_auto_variable_set(lv->avh_index, name, value, lv->tooindex, lv->tootype);
    HASH_HDL h = name[0] == '*' ? exp_unit_variable_handle(lv->calling_exp) : NULL_HASH_HDL;
    return SetVar(h, name[0] == '!' ? name + 1 : name, value, lv->tooindex, lv->tootype);
}

// ---- entries ---------------------------------------------------------------------------------

namespace {

// The expression evaluation locks, taken in order and released in reverse; the two settings
// are read once so that take and release agree. level is the lock-order level the evaluation
// registers.
struct eval_hold {
    WORD level = 0;
    bool expcode = false;
    bool eval_read = false;
};

// Read holds of the two reader-writer locks this thread has open. Holds nest (a controlled
// output's debug hold around its own evaluation): a thread read-locks each lock once, so that a
// nested hold never waits behind a writer queued for the outer one.
thread_local int dbgpage_reads;
thread_local int eval_reads;

void eval_hold_take(eval_hold *h, WORD level, TALLY_OBJECT_TYPE tootype) {
    h->level = level;
    if (dbgpage_reads++ == 0)
        pthread_rwlock_rdlock(&dbgpage_rwlock);
    // The evaluation's level is registered before expcode_rws (level 48) is taken: the
    // other way round the lock-order check stops the program whenever
    // expression_evaluation_lock is set.
    rws_lock_check(level);
    h->expcode = expression_evaluation_lock != FALSE;
    if (h->expcode)
        rws_lock(&expcode_rws);
    h->eval_read = false;
    if (gpi_prioritization_lock) {
        if (tootype == TOOBJ_UMD) {
            // A display waits until no other kind of output is being evaluated.
            pthread_rwlock_wrlock(&eval_rwlock);
            pthread_rwlock_unlock(&eval_rwlock);
        } else {
            if (eval_reads++ == 0)
                pthread_rwlock_rdlock(&eval_rwlock);
            h->eval_read = true;
        }
    }
}

void eval_hold_release(const eval_hold *h) {
    if (h->eval_read && --eval_reads == 0)
        pthread_rwlock_unlock(&eval_rwlock);
    if (h->expcode)
        rws_unlock(&expcode_rws);
    rws_lock_uncheck(h->level);
    if (--dbgpage_reads == 0)
        pthread_rwlock_unlock(&dbgpage_rwlock);
}

// The locks of the status-device and button entries.
struct eval_locks {
    eval_hold hold;
    explicit eval_locks(TALLY_OBJECT_TYPE tootype) {
        eval_hold_take(&hold, RLL_SDV_EXPCODE, tootype);
    }
    ~eval_locks() { eval_hold_release(&hold); }
    eval_locks(const eval_locks &) = delete;
    eval_locks &operator=(const eval_locks &) = delete;
};

// The debug locks are taken and released by separate calls, possibly nested: each thread keeps
// what every open call took, so that its release gives back exactly that.
struct debug_hold {
    eval_hold eval;
    bool evaluated = false;
    bool control = false;
    bool router = false;
};
constexpr int DEBUG_HOLD_DEPTH = 8;
thread_local debug_hold debug_holds[DEBUG_HOLD_DEPTH];
thread_local int debug_hold_depth = 0;

const char *entry_name(const EXP &top) {
    return top.unit_sdv   ? "GetResultTextSdv"
           : top.unit_roc ? "GetResultTextRoc"
                          : "GetResultTextBtn";
}

int run(EXP &top, char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
        WORD *parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char *cfile,
        int line) {
    EXP_EVAL eval{};
    top.eval = &eval;
    top.length = 0;
    top.igs_level = 0;
    top.option = EXPOP_NONE;
    top.szResult[0] = 0;
    if (ResultTextLength)
        pszResultText[0] = 0;
    if (!pszSourceText)
        pszSourceText = "";
    // Texts come from configuration and variables: a longer one than 299 characters is
    // refused with a warning and evaluates to nothing.
    if (strnlen(pszSourceText, EXP_TEXT_SIZE) >= EXP_TEXT_SIZE) {
        report_error(ERR_WARNING, "Expression text too long");
        return 1;
    }
    exp_unit_cmdvar_event(&top, CMDVAR_OPEN);
    exp_unit_clocktimer_event(&top, TMR_OPEN);

    DWORD avh = exp_auto_variable_alloc();
    if (avh == EXP_AVH_NONE) {
        eval.warned = TRUE;
        report_error(ERR_WARNING, "Expression auto variables exhausted");
    }
    int tluser = exp_tracelog_take();
    trace_log_reset(tluser, &top);
    int16_t consumed =
        _EvaluateExpression(0, &top, pszSourceText, pszSourceText, parse_all, create, avh,
                            static_cast<SDVIDX>(top.index), tootype, tluser, cfile, line);
    if (tluser < MAX_TRACELOG_USER)
        exp_tracelog_give(tluser);
    if (avh != EXP_AVH_NONE)
        exp_auto_variable_free(avh);

    exp_unit_clocktimer_event(&top, TMR_CLOSE);
    exp_unit_cmdvar_event(&top, CMDVAR_CLOSE);
    if (parsed)
        *parsed = static_cast<WORD>(consumed);
    if (ResultTextLength) {
        int n = top.length < ResultTextLength - 1 ? top.length : ResultTextLength - 1;
        memcpy(pszResultText, top.szResult, static_cast<size_t>(n));
        pszResultText[n] = 0;
    }
    if ((debug_flag[0x46] && (debug_output_verbosity & 1)) ||
        (debug_flag[0x47] && (debug_output_verbosity & 0x10))) {
        dbg_printf("\nGetResultText(%d): ", static_cast<int>(top.index));
        dbg_printf("\nGetResultText3(%-10s:%04d): %d#0x%x:%s RETURNED <%s> ", cfile, line, tootype,
                   static_cast<unsigned>(top.index), pszSourceText, top.szResult);
    }
    if (debug_flag[0x47] && (debug_output_verbosity & 8))
        dbg_printf("\nXPEV:%04d:%-15s:%d#0x%x:%s RETURNED <%s> ", line, cfile, tootype,
                   static_cast<unsigned>(top.index), pszSourceText, top.szResult);
    if (debug_flag[0x46] && (debug_output_verbosity & 2) && pszSourceText[0] && !top.szResult[0])
        dbg_printf("\n%s(%x): <%s>=<>", entry_name(top), static_cast<unsigned>(top.index),
                   pszSourceText);
    return top.length + 1;
}

} // namespace

int _GetResultTextSdv(char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
                      SDVIDX index, const UNIT_SDV *unit, WORD *parsed, BOOL parse_all, BOOL create,
                      TALLY_OBJECT_TYPE tootype, const char *cfile, int line) {
    EXP top{};
    top.unit_sdv = unit;
    top.index = index;
    eval_locks locks(tootype);
    return run(top, pszResultText, ResultTextLength, pszSourceText, parsed, parse_all, create,
               tootype, cfile, line);
}

int _GetResultTextRoc(char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
                      MEMIDX index, const UNIT_ROC *unit, WORD *parsed, BOOL parse_all, BOOL create,
                      TALLY_OBJECT_TYPE tootype, const char *cfile, int line) {
    // The controlled-output callers hold the evaluation locks themselves.
    EXP top{};
    top.unit_roc = unit;
    top.index = index;
    return run(top, pszResultText, ResultTextLength, pszSourceText, parsed, parse_all, create,
               tootype, cfile, line);
}

int _GetResultTextBtn(char *pszResultText, WORD ResultTextLength, const char *pszSourceText,
                      MEMIDX index, const UNIT_BTN *unit, WORD *parsed, BOOL parse_all, BOOL create,
                      TALLY_OBJECT_TYPE tootype, const char *cfile, int line) {
    EXP top{};
    top.unit_btn = unit;
    top.index = index;
    eval_locks locks(tootype);
    return run(top, pszResultText, ResultTextLength, pszSourceText, parsed, parse_all, create,
               tootype, cfile, line);
}

// ---- debug locks around the evaluations of the callers ----------------------------------------

static void debug_lock(BOOL expcode_lock, WORD level, TALLY_OBJECT_TYPE tootype) {
    if (debug_hold_depth >= DEBUG_HOLD_DEPTH) {
        report_error(ERR_FATAL, "tally debug lock nesting");
        return;
    }
    debug_hold *h = &debug_holds[debug_hold_depth++];
    *h = debug_hold{};
    // With a tally-queue debug switch on, the whole model stands still while the caller
    // evaluates, so that the debug output of the queues is consistent.
    bool whole = tally_debug() != FALSE;
    if (whole) {
        router_control_lock2();
        h->control = true;
    }
    if (whole || expcode_lock) {
        eval_hold_take(&h->eval, level, tootype);
        h->evaluated = true;
    }
    if (whole) {
        rws_lockw(&gate_router);
        h->router = true;
    }
}

static void debug_unlock() {
    if (debug_hold_depth <= 0) {
        report_error(ERR_FATAL, "tally debug unlock without lock");
        return;
    }
    const debug_hold *h = &debug_holds[--debug_hold_depth];
    if (h->router)
        rws_unlockw(&gate_router);
    if (h->evaluated)
        eval_hold_release(&h->eval);
    if (h->control)
        router_control_unlock2();
}

void tally_queue_roc_debug_lock(BOOL expcode_lock) {
    debug_lock(expcode_lock, RLL_ROC_EXPCODE, TOOBJ_ROC);
}

void tally_queue_roc_debug_unlock(BOOL) {
    debug_unlock();
}

void tally_queue_debug_lock(BOOL expcode_lock) {
    debug_lock(expcode_lock, RLL_SDV_EXPCODE, TOOBJ_NULL);
}

void tally_queue_debug_unlock(BOOL) {
    debug_unlock();
}

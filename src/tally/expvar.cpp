// Expression keywords that reach outside the expression: variables (the evaluation's own '!'
// names, the object's '*' names with its command variable "*DE" and timed variable "*T", and
// the global ones), properties of the evaluated object (name, id, size, section), the clock
// and dated timer events. Owns their handlers and registers them in the keyword table.
#include "tally/expvar.h"

#include <strings.h>

#include "exec/report.h"
#include "memory/pgmmem.h"
#include "tally/exp.h"
#include "util/clocktime.h"
#include "util/strings.h"
#include "util/timedate.h"
#include "var/tvar.h"

namespace {

// The object's own names with a meaning of their own are recognised in any letter case.
bool is_command_variable(const char *name) {
    return strcasecmp(name, "*DE") == 0;
}
bool is_timed_variable(const char *name) {
    return strcasecmp(name, "*T") == 0;
}

// The timed variable's countdown is started by the variable store, which takes its own pool
// lock: the evaluation must not hold it then.
void check_variable_pool_unlocked() {
    if (atp_var != NULL_ARRAY_TYPE)
        check_lock_count(atp_var, 0, __FILE__, __LINE__);
}

// The command variable is the object's "DE" however the expression spells it.
constexpr char COMMAND_VARIABLE[] = "*DE";

void kw_v(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    const char *name = lv->Exp1.szResult;
    if (is_command_variable(name)) {
        exp_unit_cmdvar_event(lv->calling_exp, CMDVAR_READ);
        name = COMMAND_VARIABLE;
    }
    char value[EXP_TEXT_SIZE];
    value[0] = 0;
    if (is_timed_variable(name)) {
        HASH_HDL handle = exp_unit_variable_handle(lv->calling_exp);
        if (handle != NULL_HASH_HDL) // an object without a name space has none
            tvar_read(handle, value, sizeof value);
    } else {
        exp_var_get(lv, name, value, sizeof value);
    }
    exp_append(lv, value);
}

void set_timed_variable(EXP_LEVEL *lv, const char *value) {
    const EXP *exp = lv->calling_exp;
    HASH_HDL handle = exp_unit_variable_handle(exp);
    if (handle == NULL_HASH_HDL)
        return; // an object without a name space keeps no variables
    if (!str_numeric(value)) {
        tvar_string_write(handle, value);
        return;
    }
    // The countdown names the object's port so that its end can ask for an evaluation.
    if (!exp_unit_has_port(exp)) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    check_variable_pool_unlocked();
    tvar_write(handle, value, exp_unit_type(exp), exp_unit_get_model(exp), exp_unit_get_pport(exp),
               exp_unit_get_port_idx(exp), exp->index);
    check_variable_pool_unlocked();
}

// SV(name, value): anything but a closing ')' behind the value (a third argument) sets nothing.
void kw_sv(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    if (lv->calling_exp->option & EXPOP_NAME)
        return; // a name shown on a display sets nothing
    while (*exp_pos(lv) == ' ')
        lv->nsrc++;
    if (*exp_pos(lv) != ')')
        return;
    const char *name = lv->Exp1.szResult;
    const char *value = lv->Exp2.szResult;
    if (is_command_variable(name)) {
        exp_unit_cmdvar_event(lv->calling_exp, CMDVAR_WRITE);
        name = COMMAND_VARIABLE;
    }
    if (is_timed_variable(name))
        set_timed_variable(lv, value);
    else
        exp_var_set(lv, name, value);
}

// FN(name): the variable's value evaluated as an expression one level deeper. Every name is
// read from the object's name space by its kind; '!', "*DE" and "*T" have no special meaning.
void kw_fn(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    char source[EXP_TEXT_SIZE];
    _GetVar(exp_unit_variable_handle(lv->calling_exp), lv->Exp1.szResult, source, sizeof source,
            lv->tooindex, lv->tootype, lv->cfile, lv->line);
    exp_frame_init(lv, &lv->Exp2);
    _EvaluateExpression(lv->nLevel + 1, &lv->Exp2, lv->original, source, lv->parse_all, lv->create,
                        lv->avh_index, lv->tooindex, lv->tootype, lv->tluser, lv->cfile, lv->line);
    exp_append_frame(lv, &lv->Exp2);
}

// NAME, ID and US say nothing about an object without a name.
constexpr WORD OBJECT_NAME_SIZE = 28;

void kw_name(EXP_LEVEL *lv) {
    char name[OBJECT_NAME_SIZE];
    if (exp_unit_get_name(lv->calling_exp, name, sizeof name) == 0)
        return;
    name[sizeof name - 1] = 0;
    exp_append(lv, name);
}

void kw_id(EXP_LEVEL *lv) {
    char name[OBJECT_NAME_SIZE];
    if (exp_unit_get_name(lv->calling_exp, name, sizeof name) == 0)
        return;
    exp_printf(lv, "%u", static_cast<unsigned>(exp_unit_get_id(lv->calling_exp)));
}

void kw_us(EXP_LEVEL *lv) {
    char name[OBJECT_NAME_SIZE];
    if (exp_unit_get_name(lv->calling_exp, name, sizeof name) == 0)
        return;
    exp_printf(lv, "%u", static_cast<unsigned>(exp_unit_get_size(lv->calling_exp)));
}

// Only status devices have sections.
void kw_sec(EXP_LEVEL *lv) {
    if (lv->calling_exp->unit_sdv)
        exp_printf(lv, "%u", static_cast<unsigned>(exp_unit_get_section(lv->calling_exp)));
}

void kw_time(EXP_LEVEL *lv) {
    dostime_t t;
    get_time(&t);
    exp_printf(lv, "%02u%02u%02u%02u", static_cast<unsigned>(t.hour),
               static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second),
               static_cast<unsigned>(t.hsecond));
}

void kw_date(EXP_LEVEL *lv) {
    dosdate_t d;
    get_date(&d);
    exp_printf(lv, "%04u%02u%02u%u", static_cast<unsigned>(d.year), static_cast<unsigned>(d.month),
               static_cast<unsigned>(d.day), static_cast<unsigned>(d.dayofweek));
}

// TMR(start, repeat): registers or re-arms the object's dated event and yields its flag.
void kw_tmr(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    int16_t before = lv->nsrc;
    exp_arg(lv, &lv->Exp2);
    if (lv->nsrc == before)
        lv->Exp2.szResult[0] = 0;
    char flag[EXP_TEXT_SIZE];
    flag[0] = 0;
    process_timer_event(lv->Exp1.szResult, lv->Exp2.szResult, flag, sizeof flag, lv->tooindex,
                        lv->tootype);
    flag[sizeof flag - 1] = 0;
    exp_append(lv, flag);
    exp_unit_clocktimer_event(lv->calling_exp, TMR_FOUND);
}

} // namespace

void exp_var_keywords_register() {
    exp_keyword_register(EC_V, kw_v);
    exp_keyword_register(EC_SV, kw_sv);
    exp_keyword_register(EC_FN, kw_fn);
    exp_keyword_register(EC_NAME, kw_name);
    exp_keyword_register(EC_ID, kw_id);
    exp_keyword_register(EC_US, kw_us);
    exp_keyword_register(EC_SEC, kw_sec);
    exp_keyword_register(EC_TICK, exp_keyword_default); // reads nothing, yields nothing
    exp_keyword_register(EC_TIME, kw_time);
    exp_keyword_register(EC_DATE, kw_date);
    exp_keyword_register(EC_TMR, kw_tmr);
}

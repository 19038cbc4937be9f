// Router output control records: the control record of a controlled output in the vrouter_info
// pool, the "OC" record that creates and changes it, set-up by output index, deletion, start-up,
// the system variable that allows takes, the record's variables, the interpreter's table of a
// record, the locks, and the request queue the take side fills.
#include "router/roc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devsetup.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "queue/queuevalue.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/tallyq.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/sysvar.h"

const char roc_take_prefix[] = "sv(*RE,ROC_TAKE)";
const char roc_take_prefix_unit[] = "sv(*RE,ROC_TAKE;%d)%n";

std::atomic<BOOL> router_control_takes_enabled = TRUE;
std::atomic<DWORD> router_control_startup_delay = ROC_STARTUP_DELAY;
std::atomic<DWORD> router_control_takes_startup = ROC_STARTUP_DELAY;
RW_SEMAPHORE router_control_rws;
RW_SEMAPHORE router_control_task_rws;
QUEUE_START roc_queue = {NULL_QINDEX, NULL_QINDEX};

namespace {

constexpr int FLAG_MESSAGE_PROCESS = 1;
constexpr int FLAG_ROC_DEBUG = 15;         // "F - ROC debug"
constexpr WORD VERBOSITY_ROC_SETUP = 0x08; // its set-up trace
constexpr WORD PREFIX_LENGTH = 16;         // strlen(roc_take_prefix)
constexpr WORD VARIABLE_VALUE_SIZE = 513;

bool locks_made = false;

// The output of a router found by its secondary, then its primary name; NULL_MEMIDX when none.
MEMIDX output_by_name(MEMIDX router, const char *name) {
    MEMIDX o = get_router_output_index(router, name, NT_SECONDARY);
    if (o == NULL_MEMIDX)
        o = get_router_output_index(router, name, NT_PRIMARY);
    return o;
}

// Whether a router may carry control records: local and not implicit, or static.
bool control_allowed(MEMIDX router) {
    return (router_is_local(router) && !router_is_implicit(router)) || router_is_static(router);
}

// Names the output a take was refused on, for whoever debugs output control; the reports say
// what was refused often enough.
void refused_on(const char *rname, const char *oname) {
    if (debug_flag[FLAG_ROC_DEBUG])
        dbg_printf("\non %s::%s", rname, oname);
}

// How a real router's text was allowed to take: the numbered prefix and its unit, or not.
struct take_prefix {
    BOOL numbered = FALSE;
    DWORD unit = 0;
};

// The take prefix of a real router's text: where the expression starts, or null when the text
// is refused (reported as the rules say, *why saying it to the record's sender; *elsewhere
// when it names another unit, which takes the output, without a report); *form tells which
// prefix it had.
const char *take_prefix_check(MEMIDX router, const char *rname, const char *oname, const char *text,
                              take_prefix *form, BOOL *elsewhere, const char **why) {
    *elsewhere = FALSE;
    BOOL network = router_on_network(router);
    if (!network) {
        if (strncmp(text, roc_take_prefix, PREFIX_LENGTH) != 0) {
            report_error(ERR_WARNING, "ROC take disallowed (2) ");
            refused_on(rname, oname);
            *why = "ROC take disallowed: a local router's expression begins sv(*RE,ROC_TAKE)";
            return nullptr;
        }
        if (!router_control_takes_enabled) {
            report_error(ERR_WARNING, "ROC take disallowed (1) ");
            refused_on(rname, oname);
            *why = "ROC take disallowed: takes are disabled (_SYSVAR_ROUTEROC_TAKE)";
            return nullptr;
        }
        return text + PREFIX_LENGTH;
    }
    DWORD unit = 0, consumed = 0;
    if (my_sscanf(text, roc_take_prefix_unit, &unit, &consumed) == 2) {
        if (unit != my_interface_no || consumed > strlen(text)) {
            *elsewhere = TRUE;
            return nullptr;
        }
        form->numbered = TRUE;
        form->unit = unit;
        return text + consumed;
    }
    if (strncasecmp(text, roc_take_prefix, PREFIX_LENGTH) == 0)
        return text + PREFIX_LENGTH;
    report_error(ERR_WARNING, "ROC take disallowed (4) ");
    dbg_printf("\nROC take disallowed: %s::%s,id=%d,%d enable=[%s,%s]", rname, oname,
               my_interface_no, static_cast<int>(unit), text, roc_take_prefix);
    *why = "ROC take disallowed: a shared router's expression begins sv(*RE,ROC_TAKE[;unit])";
    return nullptr;
}

// Gives the output a new control record with the expression; its index, or NULL_MEMIDX when
// the pool or the name-index store has no room (*why, when given, says which). Under
// gate_router.
MEMIDX record_create(MEMIDX router, MEMIDX output, const char *text, take_prefix form = {},
                     const char **why = nullptr) {
    const char *reason = nullptr;
    if (!why)
        why = &reason;
    if (array_info[atp_vrouter_info].element_size < sizeof(VROUTER_INFO)) {
        report_error(ERR_SOFTWARE, "Output control record size not registered");
        *why = "the output control pool is not set up";
        return NULL_MEMIDX;
    }
    MEMIDX index = array_element_assign(atp_vrouter_info);
    if (index == NULL_MEMIDX) {
        *why = "no output control record left";
        return NULL_MEMIDX;
    }
    // A record whose variables could not be written would be a record that silently ignores
    // its "VS" records: refused whole instead.
    HASH_HDL handle = variable_name_space_create();
    if (handle == NULL_HASH_HDL) {
        *why = "no variable name space left for output control";
        array_element_delete(atp_vrouter_info, index);
        return NULL_MEMIDX;
    }
    DWORD retry_time = ROC_RETRY_TIME, retry_count = ROC_RETRY_COUNT, restart = 0;
    comm_routeroc_param_setup(router, &retry_time, &retry_count, &restart);
    bool bitmaps = router_switcher(router);
    const ROUTER *r = router_record(router);
    VROUTER_INFO *v = vrouter_info_record(index);
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!v || !r || !o) {
        array_element_delete(atp_vrouter_info, index);
        variable_name_space_remove(handle);
        *why = "the output was deleted meanwhile";
        return NULL_MEMIDX;
    }
    memset(v, 0, sizeof *v);
    v->vrouter_info = index;
    v->router = router;
    v->output = output;
    v->variable_handle = handle;
    v->state = text[0] ? ROCS_LOADED : ROCS_IDLE;
    strncopy_d2(v->text, text, ROC_TEXT_SIZE - 1, 0);
    if (bitmaps) {
        v->inputs = static_cast<BYTE *>(calloc(1, XPT_MAP_SIZE));
        v->inputs2 = static_cast<BYTE *>(calloc(1, XPT_MAP_SIZE));
    }
    v->input_index = NULL_MEMIDX;
    v->input_index2 = NULL_MEMIDX;
    v->control.retry = {0, retry_time};
    v->control.restart = {0, restart};
    v->control.failure = {0, retry_count};
    v->control.request_loc = NULL_MEMIDX;
    v->control.mode = NVC_DISABLE;
    v->_tally_queue = {NULL_QINDEX, NULL_QINDEX};
    v->roc_take_event = r->roc_take_event;
    v->indexed_take_event = r->indexed_take_event;
    v->take_numbered = form.numbered;
    v->take_unit = form.unit;
    // Never 0, the serial of no record; it comes round again only after 65535 records.
    static std::atomic<WORD> serials{0};
    do
        v->serial = ++serials;
    while (v->serial == 0);
    o->vrouter_info = index;
    router_hooks.tally_refresh_request(index, TOOBJ_ROC, __FILE__, __LINE__);
    return index;
}

// What set-up made of an "OC" record.
enum class oc_setup {
    changed,    // a new control record or a new expression
    unchanged,  // the output's control already is the record's
    taken_away, // a text its router may not take (reported): the output's control goes
    not_taken,  // a text its router may not take (reported), for an output it did not control
    waits,      // the router is only named so far: its record makes it local
    elsewhere,  // the router or the expression is another unit's: this unit's control goes
    refused,    // *why says why; nothing changed
};

// The body of set-up under router_control_rws; *evaluate receives the record to evaluate
// once the locks are released.
oc_setup setup_locked(const char *rname, const char *oname, const char *text, MEMIDX *evaluate,
                      const char **why) {
    MEMIDX router = NULL_MEMIDX;
    router_lock lock;
    if (router_index_get(rname, &router, why) == RETVAL_FAIL)
        return oc_setup::refused;
    take_prefix form;
    if (!router_is_virtual(router) && (router_is_local(router) || router_on_network(router))) {
        BOOL elsewhere = FALSE;
        const char *taken = take_prefix_check(router, rname, oname, text, &form, &elsewhere, why);
        if (!taken) {
            MEMIDX o = output_by_name(router, oname);
            const ROUTER_OUTPUT *controlled = router_output_record(o);
            bool control = controlled && controlled->vrouter_info != NULL_MEMIDX;
            if (control)
                router_control_delete(o);
            if (elsewhere)
                return oc_setup::elsewhere;
            return control ? oc_setup::taken_away : oc_setup::not_taken;
        }
        text = taken;
    }
    // An expression cut short would be another expression: refused whole.
    if (strlen(text) > ROC_TEXT_SIZE - 1) {
        *why = "ROC expression too long";
        return oc_setup::refused;
    }
    MEMIDX output = output_by_name(router, oname);
    if (output == NULL_MEMIDX) {
        output = create_router_output(router, oname, NT_SECONDARY, OPT_MIXER, CT_DISCRETE,
                                      CM_CREATE_NEW, NULL_MEMIDX);
        if (output == NULL_MEMIDX) {
            *why = "the output could not be made";
            return oc_setup::refused;
        }
        report_error(ERR_INFO, "ROC created");
    }
    if (!control_allowed(router))
        return router_is_implicit(router) ? oc_setup::waits : oc_setup::elsewhere;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        *why = "the output was deleted meanwhile";
        return oc_setup::refused;
    }
    if (o->vrouter_info != NULL_MEMIDX) {
        VROUTER_INFO *v = vrouter_info_record(o->vrouter_info);
        if (!v) {
            *why = "the output control record was deleted meanwhile";
            return oc_setup::refused;
        }
        // A new prefix alone is a change too: the record kept must be the one that came.
        bool same_prefix = v->take_numbered == form.numbered && v->take_unit == form.unit;
        v->take_numbered = form.numbered;
        v->take_unit = form.unit;
        char previous[ROC_TEXT_SIZE];
        strncopy_d2(previous, v->text, ROC_TEXT_SIZE - 1, 0);
        strncopy_d2(v->text, text, ROC_TEXT_SIZE - 1, 0);
        if (strcmp(previous, v->text) == 0)
            return same_prefix ? oc_setup::unchanged : oc_setup::changed;
        v->chain = {}; // a new expression owes nothing to the chains of the old one
        *evaluate = v->vrouter_info;
        return oc_setup::changed;
    }
    MEMIDX index = record_create(router, output, text, form, why);
    router_ctrl_output_insert(router, output);
    if (index == NULL_MEMIDX)
        return oc_setup::refused;
    *evaluate = index;
    return oc_setup::changed;
}

void evaluation_request(MEMIDX index);

oc_setup control_setup(const char *rname, const char *oname, const char *text, const char **why) {
    *why = "";
    MEMIDX evaluate = NULL_MEMIDX;
    rws_lockw(&router_control_rws);
    oc_setup result = setup_locked(rname, oname, text, &evaluate, why);
    rws_unlockw(&router_control_rws);
    if (debug_flag[FLAG_ROC_DEBUG] && (debug_output_verbosity & VERBOSITY_ROC_SETUP))
        dbg_printf("\nROC setup %s::%s [%s] %s record %d", rname, oname, text,
                   result == oc_setup::changed ? "changed" : "unchanged", evaluate);
    evaluation_request(evaluate);
    return result;
}

void evaluation_request(MEMIDX index) {
    if (index != NULL_MEMIDX)
        router_hooks.tally_output_object_request_evaluate(index, TOOBJ_ROC, __FILE__, __LINE__);
}

// Walks the three NUL-ended strings of an "OC" body within its content length; FALSE when the
// body ends before the third terminator.
bool body_split(const char *buffer, WORD content_length, const char *field[3], WORD *length) {
    WORD at = 0;
    for (int i = 0; i < 3; i++) {
        if (!buffer || at >= content_length)
            return false;
        WORD n = strlen_d(buffer + at, 0, content_length - at);
        if (at + n >= content_length)
            return false;
        field[i] = buffer + at;
        at = static_cast<WORD>(at + n + 1);
    }
    *length = at;
    return true;
}

void info_list_release(VROUTER_INFO *v) {
    while (v->_tally_queue.start != NULL_QINDEX) {
        TALLY_QUEUE entry;
        if (!unqueueTally(&entry, v->_tally_queue.start, &v->_tally_queue.start,
                          &v->_tally_queue.end))
            break;
    }
}

} // namespace

// ---- Records and locks ----

BOOL roc_record_size_register() {
    return pgm_mem_record_size_register("vrouter_info", sizeof(VROUTER_INFO));
}

VROUTER_INFO *vrouter_info_record(MEMIDX index) {
    if (atp_vrouter_info >= MAX_ARRAY_TYPES || index == NULL_MEMIDX)
        return nullptr;
    const ARRAY &a = array_info[atp_vrouter_info];
    if (index >= a.num_element || !a.status || a.status[index] || !a.memory ||
        a.element_size < sizeof(VROUTER_INFO))
        return nullptr;
    return reinterpret_cast<VROUTER_INFO *>(static_cast<BYTE *>(a.memory) +
                                            static_cast<size_t>(index) * a.element_size);
}

MEMIDX router_output_vrouter_info(MEMIDX output_index) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output_index);
    return o ? o->vrouter_info : NULL_MEMIDX;
}

void router_control_lock() {}
void router_control_unlock() {}

void router_control_lock2() {
    rws_lockw(&router_control_rws);
}

void router_control_unlock2() {
    rws_unlockw(&router_control_rws);
}

void router_control_queue_lock() {
    rws_lockw(&gate_router);
}

void router_control_queue_unlock() {
    rws_unlockw(&gate_router);
}

void roc_queue_unlink(VROUTER_INFO *info) {
    if (!info || info->control.request_loc == NULL_MEMIDX)
        return;
    WORD object = 0;
    unqueue(&object, info->control.request_loc, &roc_queue.start, &roc_queue.end);
    info->control.request_loc = NULL_MEMIDX;
}

// ---- The "OC" record and set-up ----

BOOL router_control(char *buffer, WORD *length, WORD content_length, WORD source, WORD) {
    const char *field[3] = {};
    WORD record_length = 0;
    if (!body_split(buffer, content_length, field, &record_length))
        return cfg_record_refuse("OC record ends early");
    if (length)
        *length = record_length;
    if (!debug_flag[FLAG_MESSAGE_PROCESS])
        return TRUE;
    const char *rname = field[0], *oname = field[1], *text = field[2];
    size_t rlen = strlen(rname);
    if (rlen == 0)
        return cfg_record_refuse("OC record without a router name");
    if (rlen > ROUTER_NAME_SIZE - 1) {
        dbg_printf("\nrouter name size %d", static_cast<int>(rlen));
        return cfg_record_refuse("OC router name too long: more than 20 characters");
    }
    size_t olen = strlen(oname);
    if (olen == 0)
        return cfg_record_refuse("OC record without an output name");
    if (olen > IO_NAME_SIZE - 1)
        return cfg_record_refuse("OC output name too long: more than 80 characters");

    const char *why = "";
    oc_setup result;
    {
        // A text refused for an output it controlled nowhere changes nothing: the record is
        // refused, its one line saying why in place of the take's own warning, so that its
        // sender is not told it was taken. A control it takes away is that record's effect.
        report_capture said;
        result = control_setup(rname, oname, text, &why);
        if (result == oc_setup::not_taken) {
            said.drop();
            return cfg_record_refuse(why);
        }
    }
    if (result == oc_setup::refused)
        return cfg_record_refuse(why);
    // What is stored is what the next start makes of it: another unit's control and one
    // waiting for its router's record are kept; a control taken away is forgot, or the one
    // stored before would come back (a load never changes its own files).
    if (result == oc_setup::taken_away) {
        if (length && source != MSRC_FILE)
            cfg_delete(MSGTYPE_OC, buffer, record_length);
    } else if (result != oc_setup::unchanged && length) {
        cfg_store(MSGTYPE_OC, buffer, record_length, source);
    }
    if (result == oc_setup::changed)
        router_hooks.tally_calc_post(2, __FILE__, __LINE__);
    router_control_gpiport_setup(rname, oname, text, TRUE);
    if (result == oc_setup::waits)
        cfg_record_waits();
    if (result == oc_setup::elsewhere)
        return cfg_record_elsewhere();
    return TRUE;
}

BOOL router_control_setup(const char *rname, const char *oname, const char *text) {
    if (!rname || !oname || !text)
        return FALSE;
    const char *why = "";
    oc_setup result = control_setup(rname, oname, text, &why);
    if (result == oc_setup::refused)
        report_error(ERR_WARNING, why);
    return result == oc_setup::changed;
}

BOOL router_control_setup_indexed(MEMIDX router, MEMIDX output) {
    MEMIDX index = NULL_MEMIDX;
    rws_lockw(&router_control_rws);
    {
        router_lock lock;
        const ROUTER_OUTPUT *o = router_output_record(output);
        if (router_record(router) && control_allowed(router) && o && o->router == router &&
            o->vrouter_info == NULL_MEMIDX) {
            index = record_create(router, output, "");
            router_ctrl_output_insert(router, output);
        }
    }
    rws_unlockw(&router_control_rws);
    evaluation_request(index);
    return index != NULL_MEMIDX;
}

void router_control_delete(MEMIDX output) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o || o->vrouter_info == NULL_MEMIDX)
        return;
    MEMIDX index = o->vrouter_info;
    // Unlinked first: nothing reached from the take handler finds the record half gone.
    o->vrouter_info = NULL_MEMIDX;
    VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return;
    roc_queue_unlink(v);
    if (v->cteflg) {
        v->cteflg = FALSE;
        MEMIDX router = v->router;
        comm_take(router_model(router), CTE_END, router, output, 0, nullptr);
        v = vrouter_info_record(index);
        if (!v)
            return;
    }
    free(v->inputs);
    free(v->inputs2);
    v->inputs = v->inputs2 = nullptr;
    info_list_release(v);
    HASH_HDL handle = v->variable_handle;
    v->variable_handle = NULL_HASH_HDL;
    array_element_delete(atp_vrouter_info, index);
    // Its name space goes with it: the store has a fixed number of them, and every record made
    // and deleted would otherwise keep one for good.
    variable_name_space_remove(handle);
}

void router_control_input_forget(MEMIDX output, MEMIDX input, WORD input_no) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    VROUTER_INFO *v = o ? vrouter_info_record(o->vrouter_info) : nullptr;
    if (!v)
        return;
    if (v->input_index2 == input)
        v->input_index2 = NULL_MEMIDX;
    if (v->inputs2 && input_no < XPT_MAP_SIZE * 8)
        v->inputs2[input_no / 8] &= static_cast<BYTE>(~(1u << (input_no % 8)));
}

void router_control_gpiport_setup(const char *rname, const char *oname, const char *text,
                                  BOOL create) {
    MEMIDX router = NULL_MEMIDX;
    if (!rname || !oname || !text || !find_router_index(rname, &router))
        return;
    if (!router_is_local(router) || router_is_implicit(router) || router_model(router) != RM_QRRPP)
        return;
    PPORT port = router_physical_port(router);
    if (port > 12)
        return;
    DWORD serial = 0, base = 0;
    if (!parse_number_as<DWORD>(oname, 10, 0, UINT32_MAX, &serial, "OC serial number") ||
        !parse_number_as<DWORD>(text, 10, 0, UINT32_MAX, &base, "OC base address"))
        return;
    router_hooks.gpiport_event(GPIPEVT_OC, create, port, base, serial, RM_QRRPP);
}

void router_control_init() {
    if (!locks_made) {
        rws_init(&router_control_rws, "RouterOC", RLL_RWS_ROUTER_CONTROL);
        rws_init(&router_control_task_rws, "RouterOCtask", RLL_RWS_ROUTER_CONTROL_TASK);
        locks_made = true;
    }
    router_control_takes_enabled = TRUE;
    router_control_takes_startup = router_control_startup_delay.load();
    roc_queue = {NULL_QINDEX, NULL_QINDEX};
    roc_tallyque_init();
    if (router_control_startup_task_start())
        report_error(ERR_WARNING, "router_control_startup_task created.");
    // Every model with a take handler needs the timer task, not only the one reader that
    // used to ask for it; the task waits out the hold-off itself.
    router_control_task_setup();
}

void router_control_variable_hdlr(int32_t type, const char *value) {
    if (type == SV_ROUTEROC_TAKE && value) {
        if (strcasecmp(value, "enable") == 0) {
            router_control_takes_enabled = TRUE;
            dbg_printf("\nrouter o/p takes enabled");
        } else if (strcasecmp(value, "disable") == 0) {
            router_control_takes_enabled = FALSE;
            dbg_printf("\nrouter o/p takes disabled");
        } else if (strcasecmp(value, "immediate") == 0) {
            router_control_takes_enabled = TRUE;
            router_control_startup_delay = 0;
        } else if (strcasecmp(value, "later") == 0) {
            router_control_takes_enabled = TRUE;
            router_control_startup_delay = ROC_STARTUP_DELAY_LATER;
        }
    }
    sysvar_printf(type, "ROUTEROC takes %s", router_control_takes_enabled ? "ENABLED" : "DISABLED");
}

BOOL roc_variable_write(const char *full_name, const char *variable, const char *value) {
    if (!full_name || !variable || !value)
        return FALSE;
    const char *separator = strstr(full_name, "::");
    if (!separator)
        return FALSE;
    size_t rlen = static_cast<size_t>(separator - full_name);
    const char *oname = separator + 2;
    if (rlen == 0 || rlen > ROUTER_NAME_SIZE - 1 || strlen(oname) > IO_NAME_SIZE - 1)
        return FALSE;
    char rname[ROUTER_NAME_SIZE];
    memcpy(rname, full_name, rlen);
    rname[rlen] = 0;
    MEMIDX router = NULL_MEMIDX;
    if (!find_router_index(rname, &router))
        return FALSE;
    // Found, never created: a variable written for an output nobody controls changes nothing.
    MEMIDX output = find_router_output(router, oname, FALSE, FALSE);
    // Held throughout: a record deleted meanwhile takes its name space with it.
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    const VROUTER_INFO *v = o ? vrouter_info_record(o->vrouter_info) : nullptr;
    HASH_HDL handle = v ? v->variable_handle : NULL_HASH_HDL;
    if (handle == NULL_HASH_HDL)
        return FALSE;
    char old[VARIABLE_VALUE_SIZE] = "";
    WORD n = get_variable(handle, VARTYPE_STATIC, variable, old, sizeof old);
    BOOL changed = n == 0 || strcmp(old, value) != 0;
    set_variable(handle, VARTYPE_STATIC, variable, value);
    return changed;
}

// ---- What the interpreter and the rest of the system ask of a record ----

WORD roc_get_name(char *buffer, WORD length, MEMIDX index) {
    if (!buffer || length == 0)
        return 0;
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return 0;
    char rname[ROUTER_NAME_SIZE] = "", oname[IO_NAME_SIZE] = "";
    if (!get_router_name(rname, sizeof rname, v->router) || !rname[0])
        return 0;
    if (!get_router_output_name(v->router, oname, sizeof oname, NT_PRIMARY, v->output) &&
        !get_router_output_name(v->router, oname, sizeof oname, NT_SECONDARY, v->output))
        return 0;
    int n = MySnprintf(buffer, length, "%s::%s", rname, oname);
    return n < 0 ? 0 : static_cast<WORD>(strlen(buffer));
}

WORD roc_get_pport(MEMIDX index) {
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    return v ? router_physical_port(v->router) : static_cast<WORD>(NO_ROUTER_PORT);
}

HASH_HDL roc_get_variable_handle(MEMIDX index) {
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    return v ? v->variable_handle : NULL_HASH_HDL;
}

WORD router_full_roc_name2(MEMIDX index, char *buffer, WORD length, BOOL best) {
    if (!buffer || length == 0)
        return 0;
    buffer[0] = 0;
    MEMIDX output = NULL_MEMIDX;
    {
        router_lock lock;
        if (const VROUTER_INFO *v = vrouter_info_record(index))
            output = v->output;
    }
    if (output == NULL_MEMIDX)
        return 0;
    router_full_output_name2(output, buffer, length, best);
    return static_cast<WORD>(strlen(buffer));
}

BOOL roc_is_tally_area_destination(MEMIDX index) {
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    const ROUTER_OUTPUT *o = v ? router_output_record(v->output) : nullptr;
    return o && (o->flags & RO_FLAG_TLYA_DEST) ? TRUE : FALSE;
}

BOOL roc_is_programmed(MEMIDX index) {
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    return v && v->text[0] ? TRUE : FALSE;
}

namespace {
WORD roc_null_get_routine(MEMIDX) {
    return 0;
}
SDTYPE roc_null_type_routine(MEMIDX) {
    return 0;
}
WORD null_roc_get_port_idx(MEMIDX) {
    return 0xFFFF;
}
void roc_null_clock_assignment(MEMIDX) {}
void roc_null_event(MEMIDX, WORD) {}
} // namespace

const UNIT_ROC roc_unit = {
    EXP_ROPC,
    roc_get_name,
    roc_null_get_routine,
    roc_null_get_routine,
    roc_null_type_routine,
    roc_get_pport,
    null_roc_get_port_idx,
    roc_get_variable_handle,
    roc_null_clock_assignment,
    roc_null_clock_assignment,
    roc_null_event,
    roc_null_event,
};

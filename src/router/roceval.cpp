// Output control evaluation: each control record's expression is evaluated and its result acted
// on. Virtual routers get the crosspoint at once (repeated passes settle outputs that read each
// other; chains of changes from record to record are bounded the same way); routers with a take
// handler get an optimistic crosspoint and a queued take; routers marked for direct requests get
// the take straight away; every other router's driver is woken through the record's change flag
// and collects the output itself. Also the forced-update window and the refresh evaluation that
// only records dependencies.
#include <cstring>
#include <mutex>

#include "cfg/cfgstore.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "queue/queuevalue.h"
#include "router/lists.h"
#include "router/roc.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "router/xptstore.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "util/strings.h"

ROC_EVALUATOR roc_evaluator = _GetResultTextRoc;
WORD router_control_passcount = 0;
DWORD roc_forced_update_timer = 0;

namespace {

constexpr WORD REFRESH_RESULT_SIZE = 600;

std::mutex roc_forced_update_mutex; // the window is shared with the driver tasks
DWORD roc_forced_update_gtick = 0;

// The take list of one evaluation; used under gate_router only, so one serves every caller.
MEMIDX take_list[ROC_TAKE_LIST_SIZE];

// Appends n characters to a control-string text, keeping at most 299.
void control_append(char *text, const char *from, size_t n) {
    size_t at = strlen(text);
    size_t room = ROC_TEXT_SIZE - 1 - at;
    if (n > room)
        n = room;
    memcpy(text + at, from, n);
    text[at + n] = 0;
}

// The input a result name stands for: by secondary, then primary name, else created under the
// secondary name. NULL_MEMIDX (reported) when none can be had.
MEMIDX input_for(MEMIDX router, const char *name) {
    MEMIDX input = get_router_input_index(router, name, NT_SECONDARY);
    if (input == NULL_MEMIDX)
        input = get_router_input_index(router, name, NT_PRIMARY);
    if (input == NULL_MEMIDX)
        input = create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (input == NULL_MEMIDX)
        report_error(ERR_SYSTEM, "");
    return input;
}

// Chains of changes (ROC_CHAIN): the clock counts evaluations, so that a change can be told
// from one a record has already seen; the ids tell chains apart (0 is none); the last chain
// reported as a loop is not reported again. Under gate_router.
uint64_t chain_clock = 0;
DWORD chain_last_id = 0;
DWORD chain_reported = 0;

DWORD chain_new() {
    if (++chain_last_id == 0)
        chain_last_id = 1;
    return chain_last_id;
}

// The chain the record's evaluation continues: that of the latest change, since the record was
// last evaluated, of an output its expression has been seen to read; 0 when there is none.
DWORD chain_followed(const VROUTER_INFO *v) {
    if (v->chain.seen == 0)
        return 0; // a record's first evaluation follows nothing
    uint64_t latest = 0;
    DWORD id = 0;
    TALLY_QUEUE entry{};
    for (WORD q = v->_tally_queue.start; q != NULL_QINDEX;) {
        q = queueTally_forward(&entry, q);
        if (entry.type != TIOBJ_ROP)
            continue;
        const ROUTER_OUTPUT *o = router_output_record(static_cast<MEMIDX>(entry.index));
        const VROUTER_INFO *a = o ? vrouter_info_record(o->vrouter_info) : nullptr;
        if (a && a->chain.stamp_id && a->chain.stamp > v->chain.seen && a->chain.stamp > latest) {
            latest = a->chain.stamp;
            id = a->chain.stamp_id;
        }
    }
    return id;
}

// Marks every record that changed in the chain as part of a reported loop.
void chain_told(DWORD id) {
    for (MEMIDX i = 0; i < array_info[atp_vrouter_info].num_element; i++) {
        VROUTER_INFO *v = vrouter_info_record(i);
        if (v && v->chain.id == id && v->chain.changes)
            v->chain.told = TRUE;
    }
    chain_reported = id;
}

WORD version_of(MEMIDX router, bool *is_virtual) {
    *is_virtual = router_is_virtual(router);
    WORD model = router_model(router);
    if (*is_virtual || model >= NUM_DEVICE_MODEL)
        return 0;
    return comm_routeroc_version(model);
}

} // namespace

WORD roc_expression_evaluate(MEMIDX index, BOOL virtual_xpt, MEMIDX *list, WORD size,
                             char *control_text, BYTE event_slot, BOOL *first_ever) {
    router_lock lock;
    VROUTER_INFO *v = vrouter_info_record(index);
    if (control_text)
        control_text[0] = 0;
    if (first_ever)
        *first_ever = FALSE;
    if (!v)
        return 0;
    const MEMIDX router = v->router, output = v->output;
    char source[ROC_TEXT_SIZE];
    strncopy_d2(source, v->text, ROC_TEXT_SIZE - 1, 0);
    char control[ROC_TEXT_SIZE] = "";
    WORD count = 0;
    const char *p = source;
    while (*p) {
        char result[ROC_TEXT_SIZE] = "";
        WORD parsed = 0;
        roc_evaluator(result, sizeof result, p, index, &roc_unit, &parsed, FALSE, TRUE, TOOBJ_ROC,
                      __FILE__, __LINE__);
        result[ROC_TEXT_SIZE - 1] = 0;
        if ((v = vrouter_info_record(index)) != nullptr) {
            v->event[event_slot & 3]++;
            if (event_slot == 0)
                v->eval_count++;
        }
        // Every piece's names join the text, so that a later piece's change is seen too.
        if (control[0] && result[0])
            control_append(control, ",", 1);
        for (const char *name = result;;) {
            const char *comma = strchr(name, ',');
            size_t len = comma ? static_cast<size_t>(comma - name) : strlen(name);
            control_append(control, name, len + (comma ? 1 : 0));
            size_t cut = len;
            while (cut && name[cut - 1] == ' ')
                cut--;
            if (cut) {
                char lookup[ROC_TEXT_SIZE];
                memcpy(lookup, name, cut);
                lookup[cut] = 0;
                MEMIDX input = input_for(router, lookup);
                if (input != NULL_MEMIDX && virtual_xpt) {
                    BOOL first = router_xpt_update(router, output, input, SX_MIXER, SX_ON, FALSE);
                    if (first_ever)
                        *first_ever = first;
                    tally_hooks.wapi_ir_tally_reference_update(index, TOOBJ_ROC, input, TIOBJ_RIN,
                                                               0, 0);
                } else if (input != NULL_MEMIDX && list && count < size) {
                    list[count++] = input;
                }
            }
            if (!comma)
                break;
            name = comma + 1;
        }
        if (parsed == 0)
            break;
        p += parsed < strlen(p) ? parsed : strlen(p);
        while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
    }
    if (control_text)
        strncopy_d2(control_text, control, ROC_TEXT_SIZE - 1, 0);
    return count;
}

namespace {

// router_control_update_single; *acted (may be null) tells whether the output was put on the
// tally change list, that is whether the records that read it are to evaluate again.
BOOL update_single(MEMIDX index, BOOL all, bool *acted) {
    router_lock lock;
    VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return FALSE;
    const MEMIDX router = v->router, output = v->output;
    bool is_virtual = false;
    WORD version = version_of(router, &is_virtual);
    if ((!is_virtual && version == 2) || !router_oc_ready(router))
        return FALSE;
    if (router_is_static(router)) {
        if (!all)
            return FALSE;
    } else if (!router_is_local(router) || router_is_implicit(router)) {
        router_control_delete(output);
        return FALSE;
    }
    BYTE saved[XPT_MAP_SIZE];
    if (is_virtual)
        router_xpt_clear(output, saved, sizeof saved);
    else
        router_xpt_copy(output, saved, sizeof saved);
    char control[ROC_TEXT_SIZE];
    BOOL first = FALSE;
    WORD count = roc_expression_evaluate(index, is_virtual, take_list,
                                         is_virtual ? 0 : ROC_TAKE_LIST_SIZE, control, 0, &first);
    BOOL result = FALSE;
    if (is_virtual) {
        if (router_xpt_changed(output, saved, sizeof saved)) {
            router_hooks.zebnet_xpt_update_request(output);
            router_hooks.gblnet_status_update(router, output, TRUE, __FILE__, __LINE__);
            // The control expression set the virtual output's crosspoints and nothing else.
            if (router_hooks.tally_selection_change_list_update)
                router_hooks.tally_selection_change_list_update(output, __FILE__, __LINE__);
            else
                router_change_list_update(output, TIOBJ_ROP);
            if (acted)
                *acted = true;
            if (router_is_nonvolatile(router))
                router_xpt_store(output);
            result = first ? FALSE : TRUE;
        }
    } else if (count && (v = vrouter_info_record(index)) != nullptr) {
        BOOL forced = roc_forced_update_in_progress();
        bool changed = count != v->input_count || strcmp(control, v->old_text) != 0 || forced;
        WORD model = router_model(router);
        if (changed && version == 1) {
            if (router_control_takes_startup) {
                report_error(ERR_WARNING, "Non-virtual take aborted on startup");
            } else {
                if (!v->cteflg) {
                    v->cteflg = TRUE;
                    comm_take(model, CTE_START, router, output, 0, nullptr);
                }
                router_xpt_clear(output, nullptr, 0);
                if ((v = vrouter_info_record(index)) != nullptr)
                    v->input_index = NULL_MEMIDX;
                for (WORD i = 0; i < count; i++)
                    router_xpt_update(router, output, take_list[i], SX_MIXER, SX_ON, FALSE);
                if ((v = vrouter_info_record(index)) != nullptr) {
                    if (v->inputs)
                        router_xpt_copy(output, v->inputs, XPT_MAP_SIZE);
                    else
                        router_xpt_copy2(output, &v->input_index);
                }
                router_control_request_update(router, output, count, take_list);
                router_hooks.zebnet_xpt_update_request(output);
                router_hooks.gblnet_status_update(router, output, TRUE, __FILE__, __LINE__);
            }
            if (!forced && (v = vrouter_info_record(index)) != nullptr)
                strncopy_d2(v->old_text, control, ROC_TEXT_SIZE - 1, 0);
            router_change_list_update(output, TIOBJ_ROP);
            if (acted)
                *acted = true;
        } else if (changed && version == 3) {
            BOOL accepted = comm_take(model, CTE_REQUEST, router, output, count, take_list);
            if (accepted && !forced && (v = vrouter_info_record(index)) != nullptr)
                strncopy_d2(v->old_text, control, ROC_TEXT_SIZE - 1, 0);
            router_change_list_update(output, TIOBJ_ROP);
            if (acted)
                *acted = true;
        }
    }
    if ((v = vrouter_info_record(index)) != nullptr)
        v->input_count = is_virtual ? 0 : count;
    if (router_control_passcount > 8 && result && (v = vrouter_info_record(index)) != nullptr)
        dbg_printf("\nROC: cnt=%d opidx=%d: %s ", router_control_passcount, output, v->text);
    return result;
}

// One evaluation of a record as a step of chain id. A record that has already changed
// ROC_MAX_PASSES times in the chain keeps its last state: its expression is read again only
// for its dependencies, so that what it reads still brings it back later. *looped tells that.
BOOL chain_step(MEMIDX index, BOOL all, DWORD id, bool *looped) {
    router_lock lock;
    VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return FALSE;
    if (v->chain.id != id) {
        v->chain.id = id;
        v->chain.changes = 0;
    }
    if (v->chain.changes >= ROC_MAX_PASSES) {
        *looped = true;
        roc_single_update(index);
        if ((v = vrouter_info_record(index)) != nullptr)
            v->chain.seen = ++chain_clock;
        return FALSE;
    }
    bool acted = false;
    BOOL result = update_single(index, all, &acted);
    if ((v = vrouter_info_record(index)) != nullptr) {
        v->chain.seen = ++chain_clock;
        if (acted) {
            v->chain.changes++;
            v->chain.stamp = v->chain.seen;
            v->chain.stamp_id = id;
        }
    }
    return result;
}

// A change-driven evaluation: a step of the chain of the change that brought it, or of a new
// one. TRUE when it found the chain looping and the loop is to be reported.
bool chain_evaluate(MEMIDX index) {
    router_lock lock;
    const VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return false;
    DWORD id = chain_followed(v);
    if (id == 0)
        id = chain_new();
    bool looped = false;
    chain_step(index, TRUE, id, &looped);
    // Reported once a chain, and not again for records a report has already named; while the
    // files load a loop may be one that a later record ends, as the full pass holds.
    if (!looped || chain_reported == id || cfg_file_startup)
        return false;
    v = vrouter_info_record(index);
    bool told = v && v->chain.told;
    chain_told(id);
    return !told;
}

} // namespace

BOOL router_control_update_single(MEMIDX index, BOOL all) {
    return update_single(index, all, nullptr);
}

void router_control_update(BOOL all) {
    BOOL changed = TRUE;
    DWORD id = 0;
    for (WORD pass = 0; pass < ROC_MAX_PASSES && changed; pass++) {
        router_control_passcount = pass;
        changed = FALSE;
        rws_lockw(&router_control_rws);
        tally_queue_roc_debug_lock(TRUE);
        router_control_queue_lock();
        if (id == 0)
            id = chain_new();
        bool looped = false;
        for (MEMIDX i = 0; i < array_info[atp_vrouter_info].num_element; i++)
            if (vrouter_info_record(i) && chain_step(i, all, id, &looped))
                changed = TRUE;
        router_control_queue_unlock();
        tally_queue_roc_debug_unlock(TRUE);
        rws_unlockw(&router_control_rws);
    }
    router_control_passcount = 0;
    if (changed && !cfg_file_startup) {
        router_control_queue_lock();
        chain_told(id);
        router_control_queue_unlock();
        report_error(ERR_WARNING, "ROC infinite loop");
    }
}

void roc_evaluate_single(MEMIDX index) {
    MEMIDX router = NULL_MEMIDX;
    {
        router_lock lock;
        const VROUTER_INFO *v = vrouter_info_record(index);
        if (!v)
            return;
        router = v->router;
    }
    bool is_virtual = false;
    WORD version = version_of(router, &is_virtual);
    bool loop = false;
    tally_queue_roc_debug_lock(TRUE);
    if (is_virtual || version == 1 || version == 3)
        loop = chain_evaluate(index);
    else if (version == 2)
        roc_non_virtual_change_request(index, TRUE, TRUE);
    tally_queue_roc_debug_unlock(TRUE);
    if (loop)
        report_error(ERR_WARNING, "ROC infinite loop");
    if (roc_is_tally_area_destination(index))
        router_hooks.tally_onair_trace_request(FALSE);
}

BOOL roc_non_virtual_change_request(MEMIDX index, BOOL update, BOOL value) {
    router_lock lock;
    VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return FALSE;
    BOOL before = v->change;
    if (update) {
        MEMIDX router = v->router;
        v->change = value;
        router_take_event(router, TRUE);
        router_indexed_take_event(router, TRUE);
    }
    return before;
}

BOOL roc_output_change_flag(MEMIDX output, BOOL update, BOOL value) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o || o->vrouter_info == NULL_MEMIDX)
        return FALSE;
    return roc_non_virtual_change_request(o->vrouter_info, update, value);
}

void roc_forced_update_set(DWORD ms) {
    std::lock_guard<std::mutex> hold(roc_forced_update_mutex);
    roc_forced_update_timer = ms;
    roc_forced_update_gtick = read_timer_tick();
}

BOOL roc_forced_update_in_progress() {
    std::lock_guard<std::mutex> hold(roc_forced_update_mutex);
    if (roc_forced_update_timer == 0)
        return FALSE;
    // Counted down first: the window ends when its time is up, not at the first look after.
    DWORD now = read_timer_tick();
    DWORD elapsed = now - roc_forced_update_gtick;
    roc_forced_update_gtick = now;
    roc_forced_update_timer =
        elapsed >= roc_forced_update_timer ? 0 : roc_forced_update_timer - elapsed;
    if (roc_forced_update_timer)
        dbg_printf("\nRoc forced update in progress ");
    return roc_forced_update_timer ? TRUE : FALSE;
}

void roc_single_update(MEMIDX index) {
    router_lock lock;
    VROUTER_INFO *v = vrouter_info_record(index);
    if (!v)
        return;
    char source[ROC_TEXT_SIZE];
    strncopy_d2(source, v->text, ROC_TEXT_SIZE - 1, 0);
    char result[REFRESH_RESULT_SIZE] = "";
    int n = roc_evaluator(result, sizeof result, source, index, &roc_unit, nullptr, TRUE, TRUE,
                          TOOBJ_ROC, __FILE__, __LINE__);
    if (n >= REFRESH_RESULT_SIZE - 1 && (v = vrouter_info_record(index)) != nullptr)
        v->event[2]++;
}

void roc_tally_all_update() {
    tally_queue_roc_debug_lock(TRUE);
    router_control_queue_lock();
    for (MEMIDX i = 0; i < array_info[atp_vrouter_info].num_element; i++)
        if (vrouter_info_record(i))
            roc_single_update(i);
    router_control_queue_unlock();
    tally_queue_roc_debug_unlock(TRUE);
}

void roc_tally_all_evaluate() {
    router_control_queue_lock();
    for (MEMIDX i = 0; i < array_info[atp_vrouter_info].num_element; i++)
        if (vrouter_info_record(i))
            router_hooks.tally_output_object_request_evaluate(i, TOOBJ_ROC, __FILE__, __LINE__);
    router_control_queue_unlock();
}

// The take protocol of readers whose model has no take handler: one call per reported
// crosspoint or per check for work applies what the router reports, reads what the control
// wants (a pending panel take first, else the expression) and drives the output's take timer,
// calling the reader's take-event function whenever it should act. Also the panel take.
#include "router/take.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "exec/report.h"
#include "router/lists.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"

namespace {

// The output a reader's call acts on, and the serial of the record the reader looked up at its
// index (0: looked up fresh, not checked). The model gives a destroyed output's index to the next
// record made, so each step that reads or changes the output asks, under its own hold, whether the
// index is still that record; the first time it is not, the call is refused with one warning and
// nothing more is done for the record found there.
struct call_output {
    ROUTER_KEPT kept;
    const char *file;
    int line;
    bool refused = false;

    // The caller holds the model's lock.
    bool held() {
        if (refused)
            return false;
        if (kept.serial == 0 || router_output_serial(kept.index) == kept.serial)
            return true;
        refused = true;
        char text[80];
        MySnprintf(text, sizeof text, "Router output %u not the record kept: deleted meanwhile",
                   static_cast<unsigned>(kept.index));
        _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
        return false;
    }
    bool still() {
        if (kept.serial == 0)
            return !refused;
        router_lock lock;
        return held();
    }
    // The output's take timer (router_output_timer), left alone once refused.
    LONG timer(LONG tvalue) {
        router_lock lock;
        return held() ? router_output_timer(kept.index, tvalue) : 0;
    }
};

// The records a running take event was handed: the output (serial 0: not checked) and the
// inputs, each with the serial it had in the hold that found it. The event's reads of names and
// words ask router_take_record_kept under their own hold, so a record made at one of these
// indexes since is never read as the one the take was for. One for each running event of the
// thread, the innermost current.
struct take_scope {
    ROUTER_KEPT output;
    WORD count;
    const MEMIDX *inputs;
    const DWORD *serials;
    take_scope *outer;
    bool refused = false;
    bool refused_output = false;
    MEMIDX refused_index = NULL_MEMIDX;
};
thread_local take_scope *running_take = nullptr;

// Runs the take event with its records kept; FALSE (and one warning) when a read in it found
// another record at the output's or an input's index.
bool take_event_run(ROC_TAKE_EVENT_PARAM take_event, WORD event, LPORT lport, MEMIDX router,
                    ROUTER_KEPT output, WORD count, const MEMIDX *inputs, const DWORD *serials,
                    const char *file, int line) {
    take_scope scope{output, count, inputs, serials, running_take};
    running_take = &scope;
    take_event(event, lport, router, output.index, count, inputs, file, line);
    running_take = scope.outer;
    if (!scope.refused)
        return true;
    char text[80];
    MySnprintf(text, sizeof text, "Router %s %u not the record kept: deleted meanwhile",
               scope.refused_output ? "output" : "input",
               static_cast<unsigned>(scope.refused_index));
    _report_error(ERR_WARNING, text, file, line, FALSE, FALSE);
    return false;
}

// Applies the reported inputs to the model; TRUE when the crosspoint changed. A change posts a
// tally calculation unless the driver posts it itself. The update checks the kept output and
// inputs under its own hold; its refusal of the output is its warning, and the call goes no
// further. An update that changed nothing (or refused an input) found the record kept, which may
// have gone since that hold: asked again in a hold of its own, so that a refusal then is the
// call's one warning.
BOOL apply_reported(MEMIDX router, call_output &out, WORD count, const ROUTER_KEPT *inputs, BOOL on,
                    BOOL mixer, WORD ctrlbits) {
    if (count == 0 || out.refused)
        return FALSE;
    BOOL output_refused = FALSE;
    if (!_router_update3(router, out.kept, on, mixer, count, inputs, out.file, out.line,
                         &output_refused)) {
        if (output_refused)
            out.refused = true;
        else
            out.still();
        return FALSE;
    }
    if (!(ctrlbits & ROCC_HOLDPOST))
        router_hooks.tally_calc_post(1, out.file, out.line);
    return TRUE;
}

// The bitmap of what was evaluated: one bit per listed input.
void inputs_map(BYTE *map, const MEMIDX *list, WORD count) {
    memset(map, 0, XPT_MAP_SIZE);
    router_xpt_map(map, XPT_MAP_SIZE, list, count);
}

// What the control wants of an output (router_control_nonvirtual_status). With out given, the
// control record is read only while the output is still the record kept, checked under the hold
// that reads it: a pending panel take of the record made at the index is not taken for the
// caller.
// With serials given, each listed input's serial is read in that hold too.
WORD control_status(MEMIDX output, MEMIDX *list, WORD size, BOOL *changed, call_output *out,
                    DWORD *serials = nullptr) {
    MEMIDX vrouter_info = router_output_vrouter_info(output);
    if (vrouter_info == NULL_MEMIDX)
        return 0;
    BOOL ignored = FALSE;
    if (!changed)
        changed = &ignored;
    tally_queue_roc_debug_lock(TRUE);
    router_control_queue_lock();
    WORD n = 0;
    if (!out || (out->held() && router_output_vrouter_info(output) == vrouter_info)) {
        n = router_control_nonvirtual_status_from_indices(vrouter_info, list, size, changed);
        if (n) {
            // The panel's inputs are the answer; the record still follows its expression.
            BOOL unused = FALSE;
            router_control_nonvirtual_status_from_string(vrouter_info, nullptr, 0, &unused);
        } else {
            n = router_control_nonvirtual_status_from_string(vrouter_info, list, size, changed);
        }
        for (WORD i = 0; serials && i < n; i++)
            serials[i] = router_input_serial(list[i]);
    }
    router_control_queue_unlock();
    tally_queue_roc_debug_unlock(TRUE);
    return n;
}

} // namespace

DWORD _router_control_output_update(LPORT lport, MEMIDX router, MEMIDX output, WORD count,
                                    const char *names, WORD ctrlbits, LONG timeout,
                                    ROC_TAKE_EVENT_PARAM take_event, const char *file, int line) {
    return _router_control_output_update(lport, router, ROUTER_KEPT{output, 0}, count, names,
                                         ctrlbits, timeout, take_event, file, line);
}

DWORD _router_control_output_update(LPORT lport, MEMIDX router, ROUTER_KEPT kept, WORD count,
                                    const char *names, WORD ctrlbits, LONG timeout,
                                    ROC_TAKE_EVENT_PARAM take_event, const char *file, int line) {
    MEMIDX output = kept.index;
    if (count > ROC_REPORTED_MAX || output == NULL_MEMIDX || (count && !names)) {
        _report_error(ERR_SOFTWARE, "", file, line, FALSE, FALSE);
        return 0;
    }
    // The first step that touches the output checks it: the apply when inputs are reported,
    // else the read of the control's status.
    call_output out{kept, file, line};
    BOOL on = !(ctrlbits & ROCC_OFF);
    BOOL mixer = (ctrlbits & ROCC_MIXER) != 0;

    // Each reported input is kept as the record made or found for its name, so that the apply
    // selects none made at its index since.
    MEMIDX reported[ROC_REPORTED_MAX];
    ROUTER_KEPT reported_kept[ROC_REPORTED_MAX];
    const char *name = names;
    for (WORD i = 0; i < count; i++) {
        router_lock lock;
        reported[i] = create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        if (reported[i] == NULL_MEMIDX)
            return 0;
        reported_kept[i] = router_input_kept(reported[i]);
        name += strlen(name) + 1;
    }

    BOOL enabled =
        router_control_takes_enabled && router_control_takes_startup == 0 && !cfg_file_startup;
    DWORD result = 0;
    auto apply = [&] {
        if (apply_reported(router, out, count, reported_kept, on, mixer, ctrlbits))
            result |= ROC_RESULT_APPLIED;
        return !out.refused;
    };
    if (!apply())
        return 0;
    if (count && (ctrlbits & ROCC_CLRTIMER))
        out.timer(-1);
    if (out.refused)
        return 0;

    if (!router_oc_ready(router))
        return 0;

    MEMIDX wanted[ROC_REPORTED_MAX];
    DWORD wanted_serials[ROC_REPORTED_MAX];
    BOOL changed = FALSE;
    WORD n = control_status(output, wanted, ROC_REPORTED_MAX, &changed, &out, wanted_serials);
    if (out.refused)
        return 0;
    if (n == 0) {
        out.timer(-1);
        return out.refused ? 0 : result;
    }

    BYTE reported_map[XPT_MAP_SIZE];
    BYTE wanted_map[XPT_MAP_SIZE];
    inputs_map(reported_map, reported, count);
    inputs_map(wanted_map, wanted, n);
    BOOL differ = FALSE;
    {
        router_lock lock;
        if (!out.held())
            return 0;
        differ = router_xpt_status_bitmap_compare(output, reported_map, wanted_map);
    }

    if (changed && (ctrlbits & ROCC_NO_TIMER))
        out.timer(-1);

    // The take event goes to the port: it is sent without the model's lock, once the output
    // was found still the record kept, and reads only the output and inputs the call checked.
    DWORD reported_serials[ROC_REPORTED_MAX];
    for (WORD i = 0; i < count; i++)
        reported_serials[i] = reported_kept[i].serial;
    auto send = [&](WORD event, WORD number, const MEMIDX *list) {
        const DWORD *serials = list == reported ? reported_serials : wanted_serials;
        if (take_event && out.still() &&
            !take_event_run(take_event, event, lport, router, out.kept, number, list, serials, file,
                            line))
            out.refused = true;
        return !out.refused;
    };
    LONG timer = out.timer(0);
    if (out.refused)
        return 0;
    if (timer == 0) {
        if (changed) {
            result |= ROC_RESULT_TAKE;
            if (enabled) {
                if (!send(CTE_REQUEST, n, wanted))
                    return 0;
                router_lock lock;
                if (!out.held())
                    return 0;
                if ((ctrlbits & ROCC_NO_TIMER) || router_output_is_salvo(output))
                    router_output_timer(output, -1);
                else
                    router_output_timer(output, timeout);
            }
        } else if (count) {
            if (!apply())
                return 0;
            out.timer(-1);
            // Without a take timer nothing waits for the router to confirm a take: while what
            // it reports still differs from what control wants, the take is asked for again.
            if ((ctrlbits & ROCC_NO_TIMER) && (differ || count != n)) {
                result |= ROC_RESULT_TAKE;
                if (enabled && !send(CTE_REQUEST, n, wanted))
                    return 0;
            }
        }
    } else if (timer < 0) {
        if (!apply())
            return 0;
        if (ctrlbits != 0 && enabled) {
            if (changed && !send(CTE_TIMEOUT, n, wanted))
                return 0;
            if ((ctrlbits & ROCC_RETRY) && !send(CTE_RETRY, n, wanted))
                return 0;
        }
        out.timer(-1);
    } else if (count) {
        if (differ || count != n) {
            if (enabled && !send(CTE_RETRY, n, wanted))
                return 0;
        } else {
            if (!apply())
                return 0;
            if ((ctrlbits & ROCC_USE_EVENT) && enabled && !send(CTE_END, count, reported))
                return 0;
            out.timer(-1);
        }
        if (changed)
            out.timer(timeout);
    } else if (changed && (ctrlbits & ROCC_RETAKE)) {
        result |= ROC_RESULT_TAKE;
        if (enabled && !send(CTE_REQUEST, n, wanted))
            return 0;
        out.timer(timeout);
    }
    return out.refused ? 0 : result;
}

BOOL router_take_record_kept(BOOL output, MEMIDX index, DWORD serial) {
    take_scope *scope = running_take;
    if (!scope)
        return TRUE;
    bool kept = true;
    if (output) {
        kept = index != scope->output.index || scope->output.serial == 0 ||
               serial == scope->output.serial;
    } else {
        for (WORD i = 0; kept && i < scope->count; i++)
            kept = index != scope->inputs[i] || serial == scope->serials[i];
    }
    if (!kept && !scope->refused) {
        // The first refusal is the one the warning names.
        scope->refused = true;
        scope->refused_output = output != FALSE;
        scope->refused_index = index;
    }
    return kept;
}

BOOL router_take_refused() {
    return running_take && running_take->refused;
}

WORD router_control_nonvirtual_status(MEMIDX, MEMIDX output, MEMIDX *list, WORD size,
                                      BOOL *changed) {
    return control_status(output, list, size, changed, nullptr);
}

WORD router_control_nonvirtual_status_from_indices(MEMIDX vrouter_info, MEMIDX *list, WORD size,
                                                   BOOL *changed) {
    router_control_queue_lock();
    VROUTER_INFO *info = vrouter_info_record(vrouter_info);
    WORD n = 0;
    if (!info) {
        // Nothing pending on a record that is gone.
    } else if (info->inputs2) {
        n = router_xpt_map_extract(info->router, info->inputs2, list, size);
        info = vrouter_info_record(vrouter_info);
        if (n && info) {
            *changed = memcmp(info->inputs, info->inputs2, XPT_MAP_SIZE) != 0;
            if (!roc_forced_update_in_progress())
                memcpy(info->inputs, info->inputs2, XPT_MAP_SIZE);
            // Taken once: later calls follow the expression again.
            memset(info->inputs2, 0, XPT_MAP_SIZE);
        } else {
            *changed = FALSE;
        }
    } else {
        *changed = info->input_index2 != NULL_MEMIDX;
        if (*changed && list && size) {
            list[0] = info->input_index2;
            info->input_index2 = NULL_MEMIDX;
            n = 1;
        }
    }
    router_control_queue_unlock();
    return n;
}

WORD router_control_nonvirtual_status_from_string(MEMIDX vrouter_info, MEMIDX *list, WORD size,
                                                  BOOL *changed) {
    router_control_queue_lock();
    VROUTER_INFO *info = vrouter_info_record(vrouter_info);
    if (!info) {
        router_control_queue_unlock();
        return 0;
    }
    MEMIDX router = info->router;
    if (!router_is_local(router) || router_is_implicit(router)) {
        router_control_delete(info->output);
        router_control_queue_unlock();
        return 0;
    }
    if (info->state == ROCS_IDLE && info->text[0])
        info->state = ROCS_LOADED;

    // Without a list of the caller's the record's state still follows the expression.
    MEMIDX own[ROC_REPORTED_MAX];
    if (!list || size == 0) {
        list = own;
        size = ROC_REPORTED_MAX;
    }
    char control_text[ROC_TEXT_SIZE] = "";
    WORD found = roc_expression_evaluate(vrouter_info, FALSE, list, size, control_text, 1, nullptr);
    WORD n = found < size ? found : size;

    info = vrouter_info_record(vrouter_info);
    if (!info) {
        router_control_queue_unlock();
        return 0;
    }
    if (info->inputs) {
        BYTE map[XPT_MAP_SIZE];
        inputs_map(map, list, n);
        info = vrouter_info_record(vrouter_info);
        *changed = info->state == ROCS_EVALUATED && memcmp(map, info->inputs, XPT_MAP_SIZE) != 0;
        if (!roc_forced_update_in_progress())
            memcpy(info->inputs, map, XPT_MAP_SIZE);
    } else if (n) {
        *changed = info->state == ROCS_EVALUATED && list[0] != info->input_index;
        info->input_index = list[0];
    }
    if (info->state == ROCS_LOADED && info->text[0])
        info->state = ROCS_EVALUATED;
    router_control_queue_unlock();
    return list == own ? 0 : n;
}

void router_control_nonvirtual_take(MEMIDX, MEMIDX output, const MEMIDX *list, WORD count) {
    MEMIDX vrouter_info = router_output_vrouter_info(output);
    if (vrouter_info == NULL_MEMIDX)
        return;
    router_control_queue_lock();
    VROUTER_INFO *info = vrouter_info_record(vrouter_info);
    if (info && !roc_forced_update_in_progress()) {
        if (info->inputs2) {
            BYTE map[XPT_MAP_SIZE];
            inputs_map(map, list, count);
            info = vrouter_info_record(vrouter_info);
            memcpy(info->inputs2, map, XPT_MAP_SIZE);
        } else if (count && list) {
            if (info->input_index2 != NULL_MEMIDX)
                report_error(ERR_SOFTWARE, "unexpected re-take");
            info->input_index2 = list[0];
        }
    }
    router_control_queue_unlock();
    roc_non_virtual_change_request(vrouter_info, TRUE, TRUE);
}

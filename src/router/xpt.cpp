// Crosspoints: the selected inputs of every router output, kept as a queue of input pool
// indexes in selection order and, once the output has carried two inputs, a bitmap by input
// number. Owns the single-crosspoint operations, the update family the readers report through,
// the notices of a change (unit network, global network, output control, tally change list,
// crosspoint store) and the split of "router::name" resources.
#include "router/xpt.h"

#include <cstdlib>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xptstore.h"
#include "util/snprintf.h"

namespace {

constexpr WORD NONE = 0xFFFF;
constexpr WORD MAX_IO_NAME = IO_NAME_SIZE - 1; // 80 characters
// Debug flag of the "crosspoint changed" log line of the index-list updates.
constexpr int DEBUG_FLAG_XPT_CHANGED = 95;

bool bit_get(const BYTE *map, WORD n) {
    return (map[n >> 3] & (1u << (n & 7))) != 0;
}
void bit_set(BYTE *map, WORD n) {
    map[n >> 3] = static_cast<BYTE>(map[n >> 3] | (1u << (n & 7)));
}
void bit_clear(BYTE *map, WORD n) {
    map[n >> 3] = static_cast<BYTE>(map[n >> 3] & ~(1u << (n & 7)));
}

// The input number of an input in use, NONE when it is missing or has no number: such an input
// has no bit in any bitmap.
WORD input_number(MEMIDX input) {
    const ROUTER_INPUT *in = router_input_record(input);
    return in && in->input_no < MAX_ROUTER_INPUTS ? in->input_no : NONE;
}

// The input at the head of the output's queue (a switch's one selection), NONE when empty.
WORD first_selected(const ROUTER_OUTPUT *o) {
    WORD selected = NONE;
    if (o->status.start != NONE)
        queue_forward(&selected, o->status.start);
    return selected;
}

// Entries of an output's queue, counted up to limit.
WORD queue_entries(WORD start, WORD limit) {
    WORD count = 0;
    for (WORD node = start; node != NONE && count < limit; count++) {
        WORD next = queue_forward(nullptr, node);
        if (next == node)
            report_error(ERR_FATAL, "Crosspoint queue entry linked to itself");
        node = next;
    }
    return count;
}

// The status bitmap: the output's bitmap, or one bit for its single selected input.
void status_bitmap(const ROUTER_OUTPUT *o, BYTE *map) {
    if (o->inputs) {
        memcpy(map, o->inputs, XPT_MAP_SIZE);
        return;
    }
    memset(map, 0, XPT_MAP_SIZE);
    WORD input = NONE;
    for (WORD node = o->status.start; node != NONE;) {
        WORD next = queue_forward(&input, node);
        if (WORD n = input_number(input); n != NONE)
            bit_set(map, n);
        if (next == node)
            report_error(ERR_FATAL, "Crosspoint queue entry linked to itself");
        node = next;
    }
}

// Removes every queue entry that holds input (its bit is the caller's). One walk under one
// hold of the node pool: a switcher's programme output selects hundreds of inputs, and each
// input that leaves it would otherwise take the pool's lock once a node.
void queue_remove_input(ROUTER_OUTPUT *o, MEMIDX input) {
    queue_filter(
        &o->status.start, &o->status.end,
        [](WORD object, const void *leaving) {
            return object != *static_cast<const MEMIDX *>(leaving);
        },
        &input, nullptr, 0);
}

void report_at(WORD level, const char *text, const char *file, int line) {
    _report_error(level, text, file, line, FALSE, FALSE);
}

// An output index a writer kept may since have been destroyed and given to a record of another
// router: what it writes for its own router is not written there. The caller holds the model's
// lock, so nothing can take the index between this check and the write.
bool output_of_router(const ROUTER_OUTPUT *o, MEMIDX router, MEMIDX output, const char *file,
                      int line) {
    if (router == NULL_MEMIDX || o->router == router)
        return true;
    char text[80];
    MySnprintf(text, sizeof text, "Router output %u of another router: deleted meanwhile",
               static_cast<unsigned>(output));
    report_at(ERR_WARNING, text, file, line);
    return false;
}

// A writer that kept an index names the record it meant by its serial: a record made at the
// index since, of this router or another, is not that record and gets none of its write. 0 is not
// checked. The caller holds the model's lock across this check and the write.
bool still_kept(bool output, const ROUTER_KEPT &kept, const char *file, int line) {
    if (kept.serial == 0)
        return true;
    DWORD now = 0;
    if (output) {
        if (const ROUTER_OUTPUT *o = router_output_record(kept.index))
            now = o->serial;
    } else if (const ROUTER_INPUT *in = router_input_record(kept.index)) {
        now = in->serial;
    }
    if (now == kept.serial)
        return true;
    char text[80];
    MySnprintf(text, sizeof text, "Router %s %u not the record kept: deleted meanwhile",
               output ? "output" : "input", static_cast<unsigned>(kept.index));
    report_at(ERR_WARNING, text, file, line);
    return false;
}

// The inputs an update applies by index: plain indexes, or kept records whose serials are
// checked before anything is written.
struct input_list {
    const MEMIDX *index;
    const ROUTER_KEPT *kept;
    WORD count;

    bool given() const { return index || kept; }
    MEMIDX at(WORD i) const { return kept ? kept[i].index : index[i]; }
    // Every kept input still the record it was kept for; the caller holds the model's lock.
    bool all_kept(const char *file, int line) const {
        for (WORD i = 0; kept && i < count; i++)
            if (!still_kept(false, kept[i], file, line))
                return false;
        return true;
    }
};

// One crosspoint; the caller holds the model's lock. TRUE when it was the output's first.
BOOL xpt_update(MEMIDX router, MEMIDX output, MEMIDX input, BOOL mixer, BOOL on, const char *file,
                int line) {
    if (input >= MAX_INPUT_INDEX) {
        report_at(ERR_SOFTWARE, "Too many inputs def'd ", file, line);
        dbg_printf("rtr=%d opx=%d ipx=%d mxr=%d on=%d ", router, output, input, mixer, on);
        return FALSE;
    }
    ROUTER_OUTPUT *o = router_output_record(output);
    ROUTER_INPUT *in = router_input_record(input);
    if (!o || !in) {
        _router_report_gone(o ? "Router input" : "Router output", o ? input : output, file, line);
        return FALSE;
    }
    if (!output_of_router(o, router, output, file, line))
        return FALSE;
    // A bit means an input number of the output's own router: an input of another router, or
    // one without a number, would mark an unrelated source.
    if (in->router != o->router || in->input_no >= MAX_ROUTER_INPUTS) {
        report_at(ERR_SOFTWARE, "Crosspoint input not of the output's router", file, line);
        return FALSE;
    }
    const WORD number = in->input_no;
    BOOL result = FALSE;
    if (!(o->flags & RO_FLAG_INITIALIZED)) {
        o->flags |= RO_FLAG_INITIALIZED;
        result = TRUE;
    }
    QUEUE_START &q = o->status;

    // A second, different input turned on as a mixer member makes the output a mixer.
    if (mixer && !o->inputs && q.start != NONE) {
        if (queue_entries(q.start, 2) > 1)
            report_at(ERR_SOFTWARE, "", file, line);
        WORD selected = first_selected(o);
        if (on && selected != input) {
            o->inputs = static_cast<BYTE *>(calloc(XPT_MAP_SIZE, 1));
            if (!o->inputs) {
                report_at(ERR_SOFTWARE, "Crosspoint bitmap not allocated", file, line);
                return result;
            }
            if (WORD n = input_number(selected); n != NONE)
                bit_set(o->inputs, n);
        }
    }

    if (mixer && on) {
        if (!o->inputs) {
            if (q.start == NONE) {
                queue_after(input, q.end, &q.start, &q.end);
            } else {
                if (first_selected(o) != input)
                    report_at(ERR_SOFTWARE, "", file, line);
            }
        } else if (!bit_get(o->inputs, number)) {
            queue_after(input, q.end, &q.start, &q.end);
            bit_set(o->inputs, number);
        }
    } else if (mixer) {
        if (q.start == NONE && q.end == NONE) {
            if (o->inputs)
                bit_clear(o->inputs, number);
        } else if (q.start == NONE || q.end == NONE) {
            report_at(ERR_SOFTWARE, "Crosspoint queue half linked", file, line);
        } else if (!o->inputs) {
            if (queue_entries(q.start, 2) > 1)
                report_at(ERR_SOFTWARE, "", file, line);
            if (first_selected(o) == input)
                unqueue(nullptr, q.start, &q.start, &q.end);
        } else {
            bit_clear(o->inputs, number);
            queue_remove_input(o, input);
        }
    } else {
        // A switch replaces the whole selection: every entry and every bit goes, also a bit
        // that had lost its entry, so that the bitmap and the queue agree afterwards.
        while (q.start != NONE)
            if (!unqueue(nullptr, q.start, &q.start, &q.end))
                break;
        if (o->inputs)
            memset(o->inputs, 0, XPT_MAP_SIZE);
        if (on) {
            queue_after(input, q.end, &q.start, &q.end);
            if (o->inputs)
                bit_set(o->inputs, number);
        }
    }
    if (!o->inputs && queue_entries(q.start, 2) > 1)
        report_at(ERR_SOFTWARE, "", file, line);
    return result;
}

// The status bitmap of an output the caller found under the model's lock, and whether it
// differs from a snapshot taken so.
void snapshot_take(MEMIDX output, BYTE *snapshot) {
    status_bitmap(router_output_record(output), snapshot);
}
BOOL snapshot_changed(MEMIDX output, const BYTE *snapshot) {
    BYTE now[XPT_MAP_SIZE];
    status_bitmap(router_output_record(output), now);
    return memcmp(now, snapshot, XPT_MAP_SIZE) != 0;
}

// Tells the tally change list that the output's selection changed.
void selection_changed(MEMIDX output, const char *file, int line) {
    if (router_hooks.tally_selection_change_list_update)
        router_hooks.tally_selection_change_list_update(output, file, line);
    else
        router_hooks.tally_change_list_update(output, TIOBJ_ROP, file, line);
}

// What one update owes the rest of the system once the model's lock is released: the
// new-device notice goes to display drivers, whose locks lie below the model's.
struct update_run {
    MEMIDX router;
    MEMIDX output;
    DWORD serial = 0; // of the output the writer kept; 0 when not checked
    BOOL first = FALSE;

    void apply(MEMIDX input, BOOL mixer, BOOL on, const char *file, int line) {
        if (xpt_update(router, output, input, mixer, on, file, line))
            first = TRUE;
    }
    void finish() const {
        if (first)
            comm_new_device(router, output, TRUE);
    }
};

// The notices of one update, in the order every update but the index-list replacement uses.
void notify(MEMIDX router, MEMIDX output, BOOL changed, const char *file, int line) {
    if (changed) {
        router_hooks.zebnet_xpt_update_request(output);
        router_hooks.gblnet_status_update(router, output, TRUE, file, line);
        router_control_status_update(router, output, TRUE);
        selection_changed(output, file, line);
        router_xpt_store(output);
    } else {
        router_hooks.gblnet_status_update(router, output, FALSE, file, line);
        router_control_status_update(router, output, FALSE);
    }
}

// The index-list replacement tells the tally change list and the store first.
void notify_replacement(MEMIDX router, MEMIDX output, BOOL changed, const char *file, int line) {
    if (changed) {
        selection_changed(output, file, line);
        router_xpt_store(output);
        router_hooks.zebnet_xpt_update_request(output);
        router_hooks.gblnet_status_update(router, output, TRUE, file, line);
        router_control_status_update(router, output, TRUE);
    } else {
        router_hooks.gblnet_status_update(router, output, FALSE, file, line);
        router_control_status_update(router, output, FALSE);
    }
}

void log_xpt_changed(MEMIDX router, MEMIDX output, BOOL changed) {
    if (changed && debug_flag[DEBUG_FLAG_XPT_CHANGED])
        dbg_printf("\nRtr Xpt Changed: %d::%d", router, output);
}

// TRUE, reported, when the output is gone, another router's, or (serial not 0) no longer the
// record a writer kept. The caller holds the model's lock.
BOOL output_missing(MEMIDX router, MEMIDX output, DWORD serial, const char *file, int line) {
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        _router_report_gone("Router output", output, file, line);
        return TRUE;
    }
    return !output_of_router(o, router, output, file, line) ||
           !still_kept(true, {output, serial}, file, line);
}

// The name after this one in a list of NUL-terminated names.
const char *next_name(const char *name) {
    return name + strlen(name) + 1;
}

// Looks an output up by its secondary name, then its primary name; never creates.
MEMIDX output_by_any_name(MEMIDX router, const char *name) {
    MEMIDX output = get_router_output_index(router, name, NT_SECONDARY);
    if (output == NULL_MEMIDX)
        output = get_router_output_index(router, name, NT_PRIMARY);
    return output;
}

// The walk every update of an output's selection makes under the model's lock, which the
// caller holds: the selection before (cleared first when clear_first), select() applying the
// inputs, and whether the status changed. FALSE, with no notices, when the output is gone, or
// one of the kept inputs given is no longer its record.
template <class Select>
bool select_and_compare(update_run &run, bool clear_first, const char *file, int line,
                        BOOL *changed, Select select, const input_list *kept = nullptr) {
    if (output_missing(run.router, run.output, run.serial, file, line) ||
        (kept && !kept->all_kept(file, line)))
        return false;
    BYTE snapshot[XPT_MAP_SIZE];
    if (clear_first)
        router_xpt_clear(run.output, snapshot, sizeof snapshot);
    else
        snapshot_take(run.output, snapshot);
    select();
    *changed = snapshot_changed(run.output, snapshot);
    return true;
}

// Applies the inputs of an index list to the run's output; whether its status changed. A kept
// input that is no longer its record refuses the whole list, before the output is touched.
bool update_by_indexes(update_run &run, bool clear_first, BOOL mixer, BOOL on,
                       const input_list &inputs, const char *file, int line, BOOL *changed) {
    return select_and_compare(
        run, clear_first, file, line, changed,
        [&] {
            for (WORD i = 0; inputs.given() && i < inputs.count; i++)
                run.apply(inputs.at(i), mixer, on, file, line);
        },
        &inputs);
}

// The name-list updates share this walk: snapshot, apply count names, compare and notify,
// all under the model's lock, which the caller holds.
BOOL update_by_names(update_run &run, WORD name_type, BOOL on, BOOL mixer, WORD count,
                     const char *names, const char *file, int line) {
    auto select = [&] {
        const char *name = names;
        for (WORD i = 0; names && i < count; i++, name = next_name(name)) {
            MEMIDX input = get_router_input_index(run.router, name, name_type);
            if (input != NULL_MEMIDX)
                run.apply(input, mixer, on, file, line);
        }
    };
    BOOL changed = FALSE;
    if (!select_and_compare(run, false, file, line, &changed, select))
        return FALSE;
    notify(run.router, run.output, changed, file, line);
    return changed;
}

} // namespace

// ---- Single crosspoints ----

ROUTER_KEPT router_output_kept(MEMIDX output) {
    return {output, router_output_serial(output)};
}

ROUTER_KEPT router_input_kept(MEMIDX input) {
    return {input, router_input_serial(input)};
}

BOOL _router_xpt_update(MEMIDX router, MEMIDX output, MEMIDX input, BOOL mixer, BOOL on, BOOL,
                        const char *file, int line) {
    router_lock lock;
    return xpt_update(router, output, input, mixer, on, file, line);
}

BOOL _router_xpt_update(MEMIDX router, ROUTER_KEPT output, ROUTER_KEPT input, BOOL mixer, BOOL on,
                        BOOL, const char *file, int line) {
    router_lock lock;
    // A record that is gone is left to the write to report, as for an index looked up fresh.
    if ((router_output_record(output.index) &&
         output_missing(router, output.index, output.serial, file, line)) ||
        (router_input_record(input.index) && !still_kept(false, input, file, line)))
        return FALSE;
    return xpt_update(router, output.index, input.index, mixer, on, file, line);
}

BOOL _router_xpt_clear(ROUTER_KEPT output, BYTE *status, WORD size, const char *file, int line) {
    router_lock lock;
    if (output_missing(NULL_MEMIDX, output.index, output.serial, file, line))
        return FALSE;
    return _router_xpt_clear(output.index, status, size, file, line);
}

BOOL _router_xpt_clear(MEMIDX output, BYTE *status, WORD size, const char *file, int line) {
    router_lock lock;
    if (output_missing(NULL_MEMIDX, output, 0, file, line))
        return FALSE;
    ROUTER_OUTPUT *o = router_output_record(output);
    BYTE before[XPT_MAP_SIZE];
    status_bitmap(o, before);
    if (status && size >= XPT_MAP_SIZE)
        memcpy(status, before, XPT_MAP_SIZE);
    BOOL selected = FALSE;
    WORD removed = NONE;
    while (o->status.start != NONE) {
        if (!unqueue(&removed, o->status.start, &o->status.start, &o->status.end))
            break;
        if (removed >= MAX_INPUT_INDEX) {
            const ROUTER *r = router_record(o->router);
            if (!r) {
                report_at(ERR_SOFTWARE, "Invalid rtrop structure", file, line);
            } else {
                report_error(ERR_SOFTWARE, "");
                char thread[32];
                dbfile_printf("rtridx=%d,%s oldinp=%d thread=%s ", o->router, r->name, removed,
                              get_current_thread_name(thread, sizeof thread));
            }
            continue;
        }
        if (!o->inputs)
            selected = TRUE; // a single selected input counts even when it has no bit
    }
    if (o->inputs) {
        for (WORD i = 0; i < XPT_MAP_SIZE && !selected; i++)
            selected = before[i] != 0;
        memset(o->inputs, 0, XPT_MAP_SIZE);
    }
    return selected;
}

void router_output_clear(MEMIDX router, const char *output_name) {
    if (!output_name || !*output_name)
        return;
    router_lock lock;
    MEMIDX output = output_by_any_name(router, output_name);
    if (output != NULL_MEMIDX)
        router_xpt_clear(output, nullptr, 0);
}

void router_xpt_copy(MEMIDX output, BYTE *buffer, WORD size) {
    if (!buffer)
        return;
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o || size < XPT_MAP_SIZE) {
        memset(buffer, 0, size);
        if (!o)
            router_report_gone("Router output", output);
        else
            report_error(ERR_SOFTWARE, "");
        return;
    }
    status_bitmap(o, buffer);
}

BOOL router_xpt_changed(MEMIDX output, const BYTE *snapshot, WORD size) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        router_report_gone("Router output", output);
        return FALSE;
    }
    if (!snapshot || size < XPT_MAP_SIZE)
        return FALSE;
    BYTE now[XPT_MAP_SIZE];
    status_bitmap(o, now);
    return memcmp(now, snapshot, XPT_MAP_SIZE) != 0;
}

BOOL router_xpt_status_bitmap_compare(MEMIDX output, const BYTE *a, const BYTE *b) {
    router_lock lock;
    if (!router_output_record(output)) {
        router_report_gone("Router output", output);
        return FALSE;
    }
    if (!a || !b) {
        report_error(ERR_SOFTWARE, "Array access failed");
        return FALSE;
    }
    return memcmp(a, b, XPT_MAP_SIZE) != 0;
}

BOOL router_xpt_selected(MEMIDX output, MEMIDX input) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o || input == NULL_MEMIDX)
        return FALSE;
    if (o->inputs) {
        WORD n = input_number(input);
        return n != NONE && bit_get(o->inputs, n);
    }
    return first_selected(o) == input;
}

BOOL router_xpt_update_is_idle(MEMIDX output, MEMIDX input, BOOL on) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o || input == NULL_MEMIDX || !(o->flags & RO_FLAG_INITIALIZED) ||
        o->vrouter_info != NULL_MEMIDX)
        return FALSE;
    return router_xpt_selected(output, input) == (on ? TRUE : FALSE);
}

void router_xpt_updates_idle(const MEMIDX *outputs, WORD count, MEMIDX input, const BOOL *on,
                             BOOL *idle) {
    router_lock lock;
    router_xpt_updates_idle_held(outputs, count, input, on, idle);
}

void router_xpt_updates_idle_held(const MEMIDX *outputs, WORD count, MEMIDX input, const BOOL *on,
                                  BOOL *idle) {
    const WORD n = input == NULL_MEMIDX ? NONE : input_number(input);
    for (WORD i = 0; i < count; i++) {
        const ROUTER_OUTPUT *o = router_output_record(outputs[i]);
        if (!o || input == NULL_MEMIDX || !(o->flags & RO_FLAG_INITIALIZED) ||
            o->vrouter_info != NULL_MEMIDX) {
            idle[i] = FALSE;
            continue;
        }
        bool selected = o->inputs ? n != NONE && bit_get(o->inputs, n) : first_selected(o) == input;
        idle[i] = selected == (on[i] != FALSE);
    }
}

void router_xpt_copy2(MEMIDX output, MEMIDX *input) {
    if (!input)
        return;
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        router_report_gone("Router output", output);
        return;
    }
    if (o->inputs) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    *input = first_selected(o);
}

BOOL router_xpt_changed2(MEMIDX output, MEMIDX input) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        router_report_gone("Router output", output);
        return FALSE;
    }
    if (o->inputs) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    return first_selected(o) != input;
}

MEMIDX router_xpt_scan(MEMIDX, MEMIDX output, MEMIDX *input, MEMIDX position) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    WORD node = position == NULL_MEMIDX && o ? o->status.start : position;
    if (input)
        *input = NULL_MEMIDX;
    if (!o || node == NONE)
        return NULL_MEMIDX;
    WORD object = NONE;
    WORD next = queue_forward(&object, node);
    if (input)
        *input = object;
    return next;
}

void router_xpt_map(BYTE *map, WORD map_size, const MEMIDX *inputs, WORD count) {
    if (!map || !inputs)
        return;
    router_lock lock;
    for (WORD i = 0; i < count; i++) {
        WORD n = input_number(inputs[i]);
        // The bit lies at the input number, so that is what must fit the map.
        if (n == NONE || n / 8 >= map_size) {
            report_error(ERR_SOFTWARE, "");
            continue;
        }
        bit_set(map, n);
    }
}

WORD router_xpt_map_extract(MEMIDX router, const BYTE *map, MEMIDX *inputs, WORD capacity) {
    if (!map || !inputs)
        return 0;
    router_lock lock;
    const ROUTER *r = router_record(router);
    if (!r)
        return 0;
    WORD count = 0;
    WORD input = NONE;
    for (WORD node = r->input_list.start; node != NONE && count < capacity;) {
        WORD next = queue_forward(&input, node);
        if (WORD n = input_number(input); n != NONE && bit_get(map, n))
            inputs[count++] = input;
        if (next == node)
            report_error(ERR_FATAL, "Router input list entry linked to itself");
        node = next;
    }
    return count;
}

// ---- Updates for readers ----

BOOL _router_update(MEMIDX router, const char *output_name, WORD name_type, BOOL on, BOOL mixer,
                    WORD count, const char *names, const char *file, int line) {
    if (!output_name || name_type > NT_SECONDARY)
        return FALSE;
    update_run run{router, NULL_MEMIDX};
    BOOL changed;
    {
        router_lock lock;
        run.output = get_router_output_index(router, output_name, name_type);
        if (run.output == NULL_MEMIDX)
            return FALSE;
        changed = update_by_names(run, name_type, on, mixer, count, names, file, line);
    }
    run.finish();
    return changed;
}

BOOL _router_update2(MEMIDX router, MEMIDX output, WORD name_type, BOOL on, BOOL mixer, WORD count,
                     const char *names, const char *file, int line) {
    return _router_update2(router, ROUTER_KEPT{output, 0}, name_type, on, mixer, count, names, file,
                           line);
}

BOOL _router_update2(MEMIDX router, ROUTER_KEPT output, WORD name_type, BOOL on, BOOL mixer,
                     WORD count, const char *names, const char *file, int line) {
    if (name_type > NT_SECONDARY)
        return FALSE;
    update_run run{router, output.index, output.serial};
    BOOL changed;
    {
        router_lock lock;
        changed = update_by_names(run, name_type, on, mixer, count, names, file, line);
    }
    run.finish();
    return changed;
}

namespace {

BOOL update3(update_run run, BOOL on, BOOL mixer, const input_list &inputs, const char *file,
             int line, BOOL *output_refused = nullptr) {
    BOOL changed;
    {
        router_lock lock;
        if (!update_by_indexes(run, false, mixer, on, inputs, file, line, &changed)) {
            if (output_refused && run.serial) {
                const ROUTER_OUTPUT *o = router_output_record(run.output);
                *output_refused = !o || o->serial != run.serial;
            }
            return FALSE;
        }
    }
    notify(run.router, run.output, changed, file, line);
    log_xpt_changed(run.router, run.output, changed);
    run.finish();
    return changed;
}

} // namespace

BOOL _router_update3(MEMIDX router, MEMIDX output, BOOL on, BOOL mixer, WORD count,
                     const MEMIDX *inputs, const char *file, int line) {
    return update3({router, output}, on, mixer, {inputs, nullptr, count}, file, line);
}

BOOL _router_update3(MEMIDX router, ROUTER_KEPT output, BOOL on, BOOL mixer, WORD count,
                     const ROUTER_KEPT *inputs, const char *file, int line, BOOL *output_refused) {
    if (output_refused)
        *output_refused = FALSE;
    return update3({router, output.index, output.serial}, on, mixer, {nullptr, inputs, count}, file,
                   line, output_refused);
}

BOOL _router_update4(const char *router_name, const char *output_name, BOOL on, BOOL mixer,
                     WORD count, const char *names, const char *file, int line) {
    if (!router_name || !output_name)
        return FALSE;
    MEMIDX router = NULL_MEMIDX;
    if (!router_name_ok(router_name, TRUE))
        return FALSE;
    update_run run{NULL_MEMIDX, NULL_MEMIDX};
    BOOL changed;
    {
        router_lock lock;
        if (!find_router_index(router_name, &router))
            return FALSE;
        run.router = router;
        run.output = output_by_any_name(router, output_name);
        if (run.output == NULL_MEMIDX)
            return FALSE;
        changed = update_by_names(run, NT_SECONDARY, on, mixer, count, names, file, line);
    }
    run.finish();
    return changed;
}

BOOL router_update5(MEMIDX router, const char *output_name, const char *list, BOOL create) {
    if (!output_name || !*output_name)
        return FALSE;
    MEMIDX output = find_router_output(router, output_name, create, FALSE);
    if (output == NULL_MEMIDX)
        return FALSE;
    return router_update7(router, output, list);
}

BOOL router_update7(MEMIDX router, MEMIDX output, const char *list) {
    return router_update7(router, ROUTER_KEPT{output, 0}, list);
}

BOOL router_update7(MEMIDX router, ROUTER_KEPT kept, const char *list) {
    const MEMIDX output = kept.index;
    update_run run{router, output, kept.serial};
    BOOL changed;
    {
        router_lock lock;
        auto select = [&] {
            for (const char *p = list; p && *p;) {
                size_t length = strcspn(p, ",");
                // A name that cannot be a name ends the list: the rest of it cannot be trusted.
                if (length > MAX_IO_NAME)
                    break;
                if (length) {
                    char name[IO_NAME_SIZE];
                    memcpy(name, p, length);
                    name[length] = 0;
                    MEMIDX input = find_router_input(router, name, TRUE, FALSE);
                    if (input == NULL_MEMIDX) {
                        report_error(ERR_INFO, "Router input not created ");
                        dbg_printf("(opidx=%d )", output);
                    } else {
                        run.apply(input, SX_MIXER, SX_ON, __FILE__, __LINE__);
                    }
                }
                p += length;
                if (*p == ',')
                    p++;
            }
        };
        if (!select_and_compare(run, true, __FILE__, __LINE__, &changed, select))
            return FALSE;
        notify(router, output, changed, __FILE__, __LINE__);
    }
    run.finish();
    return changed;
}

namespace {

BOOL update10(update_run run, const input_list &inputs, BOOL reset) {
    BOOL changed;
    {
        router_lock lock;
        if (!update_by_indexes(run, reset, SX_MIXER, SX_ON, inputs, __FILE__, __LINE__, &changed))
            return FALSE;
        notify(run.router, run.output, changed, __FILE__, __LINE__);
    }
    run.finish();
    return changed;
}

BOOL updateA(update_run run, const input_list &inputs) {
    BOOL changed;
    {
        router_lock lock;
        if (!update_by_indexes(run, true, SX_MIXER, SX_ON, inputs, __FILE__, __LINE__, &changed))
            return FALSE;
    }
    notify(run.router, run.output, changed, __FILE__, __LINE__);
    log_xpt_changed(run.router, run.output, changed);
    run.finish();
    return changed;
}

} // namespace

BOOL router_update10(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs, BOOL reset) {
    return update10({router, output}, {inputs, nullptr, count}, reset);
}

BOOL router_update10(MEMIDX router, ROUTER_KEPT output, WORD count, const ROUTER_KEPT *inputs,
                     BOOL reset) {
    return update10({router, output.index, output.serial}, {nullptr, inputs, count}, reset);
}

BOOL router_updateA(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs) {
    return updateA({router, output}, {inputs, nullptr, count});
}

BOOL router_updateA(MEMIDX router, ROUTER_KEPT output, WORD count, const ROUTER_KEPT *inputs) {
    return updateA({router, output.index, output.serial}, {nullptr, inputs, count});
}

namespace {

// The index-list replacement: the check, the clear or the replacement, under one hold, so that a
// record made at the output's index meanwhile is never the one written.
BOOL update8(MEMIDX router, MEMIDX output, DWORD serial, const input_list &inputs) {
    const WORD count = inputs.count;
    if (count && !inputs.given())
        return FALSE;
    BOOL changed;
    {
        // Under the lock: a configuration change may be deleting the output's router meanwhile.
        router_lock lock;
        if (output_missing(router, output, serial, __FILE__, __LINE__) ||
            !inputs.all_kept(__FILE__, __LINE__))
            return FALSE;
        if (count == 0) {
            changed = router_xpt_clear(output, nullptr, 0);
        } else {
            const MEMIDX output_router = router_output_record(output)->router;
            MEMIDX added[MAX_INPUT_PER_OUTPUT];
            MEMIDX dropped[MAX_INPUT_PER_OUTPUT];
            WORD num_added = 0, num_dropped = 0;
            for (WORD i = 0; i < count; i++) {
                // An input deleted meanwhile, or its slot already another router's.
                const MEMIDX input = inputs.at(i);
                const ROUTER_INPUT *in = router_input_record(input);
                if (!in || in->router != output_router || input >= MAX_INPUT_INDEX) {
                    router_report_gone("Router input", input);
                    continue;
                }
                if (router_xpt_selected(output, input))
                    continue;
                if (num_added == MAX_INPUT_PER_OUTPUT) {
                    report_error(ERR_SOFTWARE, "Too many inputs selected on one output (1) ");
                    break;
                }
                added[num_added++] = input;
            }
            MEMIDX selected = NULL_MEMIDX;
            MEMIDX position = router_xpt_scan(router, output, &selected, NULL_MEMIDX);
            while (selected != NULL_MEMIDX) {
                bool listed = false;
                for (WORD i = 0; i < count && !listed; i++)
                    listed = inputs.at(i) == selected;
                if (!listed) {
                    if (num_dropped == MAX_INPUT_PER_OUTPUT) {
                        report_error(ERR_SOFTWARE, "Too many inputs selected on one output (2) ");
                        break;
                    }
                    dropped[num_dropped++] = selected;
                }
                if (position == NULL_MEMIDX)
                    break;
                position = router_xpt_scan(router, output, &selected, position);
            }
            for (WORD i = 0; i < num_dropped; i++)
                xpt_update(router, output, dropped[i], SX_MIXER, SX_OFF, __FILE__, __LINE__);
            for (WORD i = 0; i < num_added; i++)
                xpt_update(router, output, added[i], SX_MIXER, SX_ON, __FILE__, __LINE__);
            changed = num_added || num_dropped;
        }
    }
    notify_replacement(router, output, changed, __FILE__, __LINE__);
    return changed;
}

} // namespace

BOOL router_update8(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs) {
    return update8(router, output, 0, {inputs, nullptr, count});
}

BOOL router_update8(MEMIDX router, ROUTER_KEPT output, WORD count, const ROUTER_KEPT *inputs) {
    return update8(router, output.index, output.serial, {nullptr, inputs, count});
}

BOOL router_update9(const char *resource, const char *input_name, BOOL create, BOOL clear, BOOL set,
                    BOOL toggle, BOOL process, MEMIDX *router, MEMIDX *output, BYTE *snapshot,
                    WORD size) {
    if (!router || !output)
        return FALSE;
    // A caller that gives no room for the snapshot still gets a sound comparison in one call.
    BYTE own[XPT_MAP_SIZE];
    if (!snapshot || size < XPT_MAP_SIZE) {
        snapshot = own;
        size = sizeof own;
    }
    update_run run{NULL_MEMIDX, NULL_MEMIDX};
    BOOL changed = FALSE;
    {
        router_lock lock;
        if (resource && *resource) {
            char router_name[ROUTER_NAME_SIZE];
            char output_name[IO_NAME_SIZE];
            if (!router_resource_split(resource, router_name, sizeof router_name, output_name,
                                       sizeof output_name))
                return FALSE;
            if (!find_router_index(router_name, router))
                return FALSE;
            *output = find_router_output(*router, output_name, create, FALSE);
            if (*output == NULL_MEMIDX) {
                if (create)
                    report_error(ERR_SOFTWARE, "");
                return FALSE;
            }
            // The crosspoints of a real router come from its device alone: test before the
            // clear, so that a refused request leaves them as they are.
            if (!router_is_virtual(*router))
                return FALSE;
            if (clear)
                router_xpt_clear(*output, snapshot, size);
            else
                router_xpt_copy(*output, snapshot, size);
        } else if (!router_is_virtual(*router)) {
            return FALSE;
        }
        if (!router_output_record(*output)) {
            router_report_gone("Router output", *output);
            return FALSE;
        }
        run = update_run{*router, *output};
        if (input_name && *input_name) {
            MEMIDX input = find_router_input(*router, input_name, TRUE, FALSE);
            if (input == NULL_MEMIDX) {
                report_error(ERR_SOFTWARE, "Router input not created ");
                dbg_printf("(opidx=%d ip=%s)", *output, input_name);
            } else {
                BOOL on = toggle ? !router_xpt_selected(*output, input) : set;
                run.apply(input, SX_MIXER, on, __FILE__, __LINE__);
            }
        }
        if (process)
            changed = router_xpt_changed(*output, snapshot, size);
    }
    // Without process the caller makes further calls with the same snapshot and processes at
    // the end.
    if (process)
        notify(run.router, run.output, changed, __FILE__, __LINE__);
    run.finish();
    return TRUE;
}

// ---- The crosspoint store's notice ----

void router_xpt_store(MEMIDX output) {
    WORD message = output;
    {
        router_lock lock;
        const ROUTER_OUTPUT *o = router_output_record(output);
        const ROUTER *r = o ? router_record(o->router) : nullptr;
        // Non-volatile, and local or static: a remote router's unit stores its own.
        if (!r || !(r->flags & RF_STORE_XPT) || ((r->flags & RF_REMOTE) && !(r->flags & RF_STATIC)))
            return;
    }
    cfgbuf_task_messge_send(CFGBUF_MSG_XPT_STORE, 1, &message);
}

// ---- Resources ----

BOOL router_resource_split(const char *resource, char *router_name, WORD router_size, char *io_name,
                           WORD io_size) {
    if (router_name && router_size)
        router_name[0] = 0;
    if (io_name && io_size)
        io_name[0] = 0;
    if (!resource || !router_name || !io_name || !router_size || !io_size)
        return FALSE;
    const char *separator = strstr(resource, "::");
    if (!separator || separator == resource || !separator[2])
        return FALSE;
    size_t router_length = static_cast<size_t>(separator - resource);
    const char *io = separator + 2;
    size_t io_length = strnlen(io, IO_NAME_SIZE);
    // Parts compare whole: one that does not fit is refused, never cut into another name.
    if (router_length > ROUTER_NAME_SIZE - 1 || router_length >= router_size) {
        report_error(ERR_WARNING, "Router name too long in resource");
        return FALSE;
    }
    if (io_length > MAX_IO_NAME || io_length >= io_size) {
        report_error(ERR_WARNING, "Router input or output name too long in resource");
        return FALSE;
    }
    memcpy(router_name, resource, router_length);
    router_name[router_length] = 0;
    memcpy(io_name, io, io_length);
    io_name[io_length] = 0;
    return TRUE;
}

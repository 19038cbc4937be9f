// Source tracing: the inputs that feed one router output, back through crosspoints and tie
// lines to the origins, listed in a trace workspace by name priority. Every output passed (and,
// as the mode asks, every input met) records the evaluating output object as its dependant, so
// a crosspoint change anywhere on the path evaluates that object again.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "router/lists.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/trace.h"

namespace {

std::mutex cs_tl_wksp;
WORD tlwkspfreelist[NUM_TRACE_WKSP];
WORD tlwksptop = 0;
bool wksp_free[NUM_TRACE_WKSP];

// A workspace's list belongs to the task that holds its handle, so it lives with the handle
// and is read and written without a lock: the inputs in list order from front, the name
// priority each had when it was listed (the order's key), and a bit per input index that
// answers "already listed" at once. A walk over a mixer of many inputs thus costs one step per
// input, not one locked list walk per input.
struct TraceList {
    std::vector<MEMIDX> inputs;
    std::vector<WORD> priorities;
    size_t front = 0;
    std::vector<uint64_t> listed; // one bit per input index, made at first use
    TRACE_PATH path;              // the walk's path marks, clear between walks
    // The selected inputs of the outputs being walked, one stretch a level from the bottom.
    std::unique_ptr<MEMIDX[]> selected;
    size_t selected_size = 0;
    size_t selected_top = 0;
    // A walk that only asks whether one input is met lists nothing: it notes meeting it.
    bool listing = true;
    MEMIDX target = NULL_MEMIDX;
    bool met = false;
};
TraceList trace_list[NUM_TRACE_WKSP];
// Set by tl_wksp_init: until then no workspace is handed out.
bool wksp_ready = false;

bool valid(WORD hdl) {
    return wksp_ready && hdl < NUM_TRACE_WKSP;
}

bool listed(const TraceList &l, MEMIDX input) {
    return !l.listed.empty() && (l.listed[input >> 6] >> (input & 63) & 1);
}

void mark(TraceList &l, MEMIDX input, bool on) {
    if (l.listed.empty())
        l.listed.assign(size_t{1} << (16 - 6), 0);
    uint64_t bit = uint64_t{1} << (input & 63);
    if (on)
        l.listed[input >> 6] |= bit;
    else
        l.listed[input >> 6] &= ~bit;
}

void list_clear(TraceList &l) {
    for (size_t i = l.front; i < l.inputs.size(); i++)
        mark(l, l.inputs[i], false);
    l.inputs.clear();
    l.priorities.clear();
    l.front = 0;
}

// Lists the input unless it is listed: before the first entry of equal or greater priority,
// else at the end. The caller holds the router model's lock (the input's record is read).
void list_insert(TraceList &l, MEMIDX input) {
    if (!l.listing) {
        l.met = l.met || (input != NULL_MEMIDX && input == l.target);
        return;
    }
    if (input == NULL_MEMIDX || listed(l, input))
        return;
    const ROUTER_INPUT *in = router_input_record(input);
    WORD priority = in ? in->priority : 0;
    auto at = std::lower_bound(l.priorities.begin() + static_cast<std::ptrdiff_t>(l.front),
                               l.priorities.end(), priority);
    auto offset = at - l.priorities.begin();
    l.priorities.insert(at, priority);
    l.inputs.insert(l.inputs.begin() + offset, input);
    mark(l, input, true);
}

bool is_fed(MEMIDX input) {
    const ROUTER_INPUT *in = router_input_record(input);
    return in && in->source != NULL_MEMIDX;
}

// The output of the signal feeding the input; the caller holds the router model's lock.
MEMIDX feeding_output(MEMIDX input) {
    const ROUTER_INPUT *in = router_input_record(input);
    const SIGNAL *s = in ? signal_record(in->source) : nullptr;
    return s ? s->output : NULL_MEMIDX;
}

void depend(MEMIDX object, BYTE type, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (tooindex == NULL_SDVIDX || tootype == TOOBJ_NULL)
        return;
    _tally_queue_object_insert(1, object, type, tooindex, tootype, __FILE__, __LINE__);
}

// Steps 1-3 of both walks; false when the branch ends here.
bool walk_enter(MEMIDX initial, MEMIDX output, WORD level, TRACE_PATH *path, BOOL subscribe,
                SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (output == NULL_MEMIDX || !path)
        return false;
    if (path->test(output) || (level != 0 && output == initial)) {
        trace_wrapped++;
        return false;
    }
    if (level >= trace_level_maximum) {
        trace_overflow++;
        return false;
    }
    path->set(output);
    router_output_set_status_required(output, subscribe);
    router_output_event_set(output);
    depend(output, TIOBJ_ROP, tooindex, tootype);
    return true;
}

WORD walk(bool all_inputs, WORD hdl, MEMIDX initial, MEMIDX output, BOOL create_x, BOOL subscribe,
          TQC_MODE mode, DWORD option, WORD level, TRACE_PATH *path, SDVIDX tooindex,
          TALLY_OBJECT_TYPE tootype) {
    // Held for the whole output, its upstream walks included: the steps below read the model
    // without taking the lock again for every input.
    router_lock lock;
    if (!walk_enter(initial, output, level, path, subscribe, tooindex, tootype))
        return 0;
    TraceList &list = trace_list[hdl];
    WORD next_level = static_cast<WORD>(level + 1);
    WORD count = 0;
    // This level's stretch of the workspace's stack of selections: the upstream walks below
    // take theirs above it, so it holds while they run (the stack may move as it grows).
    size_t base = list.selected_top;
    if (list.selected_size < base + MAX_ROUTER_INPUTS) {
        size_t size = base + 2 * static_cast<size_t>(MAX_ROUTER_INPUTS);
        auto grown = std::make_unique<MEMIDX[]>(size);
        std::copy(list.selected.get(), list.selected.get() + base, grown.get());
        list.selected = std::move(grown);
        list.selected_size = size;
    }
    WORD selected = router_status_inputs(router_output_record(output), list.selected.get() + base,
                                         MAX_ROUTER_INPUTS);
    list.selected_top = base + selected;
    for (WORD at = 0; at < selected; at++) {
        MEMIDX input = list.selected[base + at];
        if (TQC_INTERMEDIATE(mode))
            depend(input, TIOBJ_RIN, tooindex, tootype);
        if (all_inputs) {
            list_insert(list, input);
            count++;
            MEMIDX upstream = feeding_output(input);
            if (upstream != NULL_MEMIDX)
                count += walk(true, hdl, initial, upstream, create_x, subscribe, mode, option,
                              next_level, path, tooindex, tootype);
            else if (TQC_ORIGIN(mode))
                depend(input, TIOBJ_RIN, tooindex, tootype);
            continue;
        }
        bool origin = !is_fed(input);
        if (!origin && (option & TRACE_OPTION_REENTRY) &&
            router_input_reentry(input, FALSE, 0, nullptr))
            origin = true;
        MEMIDX upstream = origin ? NULL_MEMIDX : feeding_output(input);
        WORD found = 0;
        if (upstream != NULL_MEMIDX)
            found = walk(false, hdl, initial, upstream, create_x, subscribe, mode, option,
                         next_level, path, tooindex, tootype);
        if (found) {
            count += found;
            continue;
        }
        // An origin, or a tie line whose far side gave nothing: the input is the source.
        list_insert(list, input);
        if (origin && TQC_ORIGIN(mode))
            depend(input, TIOBJ_RIN, tooindex, tootype);
        count++;
    }
    list.selected_top = base;
    path->reset(output);
    return count;
}

} // namespace

std::vector<MEMIDX> trace_selected_inputs(MEMIDX output) {
    std::vector<MEMIDX> inputs;
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o)
        return inputs;
    MEMIDX position = router_status_start(o);
    MEMIDX input = NULL_MEMIDX;
    while (inputs.size() < MAX_ROUTER_INPUTS && router_status(o, &input, &position))
        inputs.push_back(input);
    return inputs;
}

BOOL trace_selection_direct(MEMIDX output, BYTE *selected) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o)
        return FALSE;
    // A router no signal feeds has no fed input to look for among the selected ones: a
    // switcher's programme output selects hundreds, and this is asked at each of its changes.
    if (!trace_router_unfed(o->router)) {
        thread_local std::vector<MEMIDX> inputs;
        inputs.resize(MAX_ROUTER_INPUTS);
        inputs.resize(router_status_inputs(o, inputs.data(), MAX_ROUTER_INPUTS));
        for (MEMIDX input : inputs)
            if (is_fed(input))
                return FALSE;
    }
    if (selected)
        router_xpt_copy(output, selected, XPT_MAP_SIZE);
    return TRUE;
}

namespace {
// Inputs fed by a signal, per router. A count may stay above the truth (an input record made
// again without its signal let go first), which costs only the walk it would have saved.
std::array<std::atomic<int>, 0x10000> fed_inputs;
} // namespace

void trace_router_feed_counted(MEMIDX router, int delta) {
    if (router == NULL_MEMIDX)
        return;
    std::atomic<int> &n = fed_inputs[router];
    if (delta > 0) {
        if (n.fetch_add(1) == 0)
            tally_task_calls.evaluation_refresh();
    } else {
        int was = n.load();
        while (was > 0 && !n.compare_exchange_weak(was, was - 1)) {
        }
    }
}

BOOL trace_router_unfed(MEMIDX router) {
    return router != NULL_MEMIDX && fed_inputs[router].load() == 0;
}

BOOL trace_output_selects(MEMIDX output, MEMIDX input, BOOL subscribe, SDVIDX tooindex,
                          TALLY_OBJECT_TYPE tootype) {
    router_lock lock;
    const ROUTER_OUTPUT *o = router_output_record(output);
    const ROUTER_INPUT *in = router_input_record(input);
    if (!o)
        return FALSE;
    router_output_set_status_required(output, subscribe);
    router_output_event_set(output);
    depend(output, TIOBJ_ROP, tooindex, tootype);
    // An input number is its own router's: another router's input is never on the output.
    return in && in->router == o->router && router_xpt_selected(output, input);
}

MEMIDX trace_feeding_output(MEMIDX input) {
    router_lock lock;
    return feeding_output(input);
}

void tl_wksp_init() {
    std::lock_guard<std::mutex> lock(cs_tl_wksp);
    for (WORD i = 0; i < NUM_TRACE_WKSP; i++) {
        tlwkspfreelist[i] = static_cast<WORD>(NUM_TRACE_WKSP - 1 - i);
        wksp_free[i] = true;
    }
    tlwksptop = NUM_TRACE_WKSP;
    for (TraceList &l : trace_list) {
        l.inputs.clear();
        l.priorities.clear();
        l.front = 0;
        l.listed.clear();
        l.path.clear();
    }
    wksp_ready = true;
}

WORD tl_wksp_alloc() {
    WORD hdl = NULL_TRACE_WKSP;
    {
        std::lock_guard<std::mutex> lock(cs_tl_wksp);
        if (tlwksptop > 0) {
            hdl = tlwkspfreelist[--tlwksptop];
            wksp_free[hdl] = false;
        }
    }
    if (hdl == NULL_TRACE_WKSP) {
        // Many evaluating tasks at once may hold them all: this evaluation shows nothing.
        report_error(ERR_WARNING, "No free trace workspace");
        return NULL_TRACE_WKSP;
    }
    tl_wksp_clear(hdl);
    return hdl;
}

void tl_wksp_free(WORD hdl) {
    if (!valid(hdl))
        return;
    tl_wksp_clear(hdl);
    std::lock_guard<std::mutex> lock(cs_tl_wksp);
    if (wksp_free[hdl] || tlwksptop >= NUM_TRACE_WKSP) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    wksp_free[hdl] = true;
    tlwkspfreelist[tlwksptop++] = hdl;
}

void tl_wksp_clear(WORD hdl) {
    if (!valid(hdl))
        return;
    list_clear(trace_list[hdl]);
}

BOOL tl_wksp_next(WORD hdl, MEMIDX *input_index) {
    if (!valid(hdl))
        return FALSE;
    TraceList &l = trace_list[hdl];
    if (l.front >= l.inputs.size())
        return FALSE;
    MEMIDX taken = l.inputs[l.front++];
    mark(l, taken, false);
    if (l.front == l.inputs.size())
        list_clear(l);
    if (input_index)
        *input_index = taken;
    return TRUE;
}

WORD tl_wksp_entries(WORD hdl, MEMIDX *inputs, WORD capacity) {
    if (!valid(hdl) || !inputs)
        return 0;
    const TraceList &l = trace_list[hdl];
    WORD count = 0;
    for (size_t i = l.front; i < l.inputs.size() && count < capacity; i++)
        inputs[count++] = l.inputs[i];
    return count;
}

WORD trace_all_sources(WORD hdl, MEMIDX initial_output_index, MEMIDX output_index, BOOL create_x,
                       BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                       TRACE_PATH *outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (!valid(hdl))
        return 0;
    return walk(false, hdl, initial_output_index, output_index, create_x, subscribe, tqc_mode,
                option, trace_level, outputs_traced, tooindex, tootype);
}

WORD trace_all_inputs(WORD hdl, MEMIDX initial_output_index, MEMIDX output_index, BOOL create_x,
                      BOOL subscribe, TQC_MODE tqc_mode, DWORD option, WORD trace_level,
                      TRACE_PATH *outputs_traced, SDVIDX tooindex, TALLY_OBJECT_TYPE tootype) {
    if (!valid(hdl))
        return 0;
    return walk(true, hdl, initial_output_index, output_index, create_x, subscribe, tqc_mode,
                option, trace_level, outputs_traced, tooindex, tootype);
}

WORD trace_output_sources(WORD hdl, MEMIDX output_index, BOOL all_inputs, BOOL create,
                          BOOL subscribe, TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex,
                          TALLY_OBJECT_TYPE tootype) {
    if (!valid(hdl))
        return 0;
    tl_wksp_clear(hdl);
    // The workspace's own path, clear from the start: every walk clears the marks it set
    // before it returns, so no pass needs to clear its 8 KB.
    TRACE_PATH *path = &trace_list[hdl].path;
    return walk(all_inputs, hdl, output_index, output_index, create, subscribe, tqc_mode, option, 0,
                path, tooindex, tootype);
}

BOOL trace_output_holds(MEMIDX output_index, MEMIDX input_index, BOOL all_inputs, BOOL create,
                        BOOL subscribe, TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE tootype, BOOL *held) {
    trace_workspace wksp;
    if (!wksp.ok())
        return FALSE;
    TraceList &l = trace_list[wksp.handle()];
    l.listing = false;
    l.target = input_index;
    l.met = false;
    trace_output_sources(wksp.handle(), output_index, all_inputs, create, subscribe, tqc_mode,
                         option, tooindex, tootype);
    if (held)
        *held = l.met ? TRUE : FALSE;
    l.listing = true;
    l.target = NULL_MEMIDX;
    l.met = false;
    return TRUE;
}

int trace_output_compare(const void *a, const void *b) {
    const ROUTER_INPUT *first = router_input_record(*static_cast<const WORD *>(a));
    const ROUTER_INPUT *second = router_input_record(*static_cast<const WORD *>(b));
    int pa = first ? first->priority : 0;
    int pb = second ? second->priority : 0;
    return pa - pb;
}

void insert_traced_input(WORD hdl, MEMIDX input_index) {
    if (!valid(hdl))
        return;
    router_lock lock;
    list_insert(trace_list[hdl], input_index);
}

BOOL trace_output(MEMIDX output_index, int request_no, MEMIDX *input_index, BOOL create,
                  BOOL subscribe, TQC_MODE tqc_mode, DWORD option, SDVIDX tooindex,
                  TALLY_OBJECT_TYPE totype) {
    if (output_index == NULL_MEMIDX || request_no < 0)
        return FALSE;
    trace_workspace wksp;
    if (!wksp.ok())
        return FALSE;
    trace_output_sources(wksp.handle(), output_index, FALSE, create, subscribe, tqc_mode, option,
                         tooindex, totype);
    MEMIDX taken = NULL_MEMIDX;
    for (int i = 0; i <= request_no; i++)
        if (!tl_wksp_next(wksp.handle(), &taken))
            return FALSE;
    if (input_index)
        *input_index = taken;
    return TRUE;
}

BOOL trace_input(MEMIDX input1_index, TRACE_INPUT_FNC fnc, SDVIDX tooindex,
                 TALLY_OBJECT_TYPE tootype) {
    MEMIDX router = NULL_MEMIDX, upstream = NULL_MEMIDX;
    {
        router_lock lock;
        const ROUTER_INPUT *in = router_input_record(input1_index);
        if (!in || in->source == NULL_MEMIDX)
            return FALSE;
        router = in->router;
        upstream = trace_feeding_output(input1_index);
    }
    trace_workspace wksp;
    if (!wksp.ok())
        return FALSE;
    WORD count = 0;
    if (upstream != NULL_MEMIDX)
        count = trace_output_sources(wksp.handle(), upstream, FALSE, FALSE, FALSE, TQC_OP_AND_ORG,
                                     0, tooindex, tootype);
    if (count == 0) {
        if (fnc)
            fnc(router, input1_index, input1_index);
        return FALSE;
    }
    MEMIDX origin = NULL_MEMIDX;
    while (tl_wksp_next(wksp.handle(), &origin))
        if (fnc)
            fnc(router, input1_index, origin);
    return TRUE;
}

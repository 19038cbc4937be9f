// The on-air trace: the 32 on-air bits of the program and preset signals, the walk from each
// signal's router output back through crosspoints and tie lines that marks every input met, the
// compare with the previous trace that puts changed inputs on the tally change list, and the
// legacy PGM and PST tests.
#include <strings.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "queue/queue.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/sysvar.h"

WORD trace_overflow = 0;
WORD trace_wrapped = 0;
WORD fnc_vers_xpt = 2;

namespace {

// Free bits per pool; the stacks themselves are the program_stack and preset_stack pools.
WORD unused[2] = {0, 0};
// Nesting depth of the running on-air trace.
WORD onair_trace_level = 0;
// The marks of the previous trace, one DWORD per router input index.
DWORD onair_old[MAX_DEVICE_INPUT];
// Per bit: [0] the inputs the previous trace visited, [1] those the current one visits.
QUEUE_START source_list[NUM_ONAIR_BITS][2];
// Set by trace_init: until then no bit is handed out and nothing is traced.
bool onair_ready = false;
// Inputs already put on the change list by the running trace: each goes on at most once.
std::bitset<MAX_DEVICE_INPUT> appended;
// Every input whose marks are not 0 is listed here (an input goes on when its first bit is
// set), and the marks from marks_clean on have never been cleared: the pass after each change
// list clears and compares those alone, not every input of every router, so that it costs
// what is on air rather than the size of the facility. The pool grows without clearing.
std::vector<MEMIDX> marked;
WORD marks_clean = 0;

// The pools are read afresh at every access: they move when their group grows.
WORD *stack_of(WORD type) {
    return static_cast<WORD *>(array_info[type ? atp_preset_stack : atp_program_stack].memory);
}
WORD *owners() {
    return static_cast<WORD *>(array_info[atp_onair_signals].memory);
}
BYTE *lookup_entry(MEMIDX signal_index) {
    const ARRAY &a = array_info[atp_onair_lookup];
    if (!a.memory || signal_index >= array_used(atp_onair_lookup))
        return nullptr;
    return static_cast<BYTE *>(a.memory) + signal_index;
}
// The router inputs the current marks cover.
WORD marks_count() {
    WORD n = array_used(atp_onair_array) / 4;
    return n < MAX_DEVICE_INPUT ? n : MAX_DEVICE_INPUT;
}
DWORD mark_get(MEMIDX input) {
    DWORD v = 0;
    if (input < marks_count())
        memcpy(&v, static_cast<BYTE *>(array_info[atp_onair_array].memory) + 4u * input, 4);
    return v;
}
void mark_set(MEMIDX input, DWORD v) {
    if (input < marks_count())
        memcpy(static_cast<BYTE *>(array_info[atp_onair_array].memory) + 4u * input, &v, 4);
}

void change_list_append(MEMIDX input) {
    if (input < MAX_DEVICE_INPUT && appended.test(input))
        return;
    if (input < MAX_DEVICE_INPUT)
        appended.set(input);
    _tally_queue_change_list_update(input, TIOBJ_RIN, __FILE__, __LINE__);
}

void trace_onair(MEMIDX output, WORD bit, BOOL subscribe, TRACE_PATH *path) {
    if (output == NULL_MEMIDX)
        return;
    if (onair_trace_level >= trace_level_maximum) {
        trace_overflow++;
        return;
    }
    if (path->test(output)) {
        trace_wrapped++;
        return;
    }
    path->set(output);
    onair_trace_level++;
    router_lock lock;
    router_output_set_status_required(output, subscribe);
    router_output_event_set(output);
    const DWORD mask = 1u << bit;
    for (MEMIDX input : trace_selected_inputs(output)) {
        if (input >= marks_count()) {
            report_error(ERR_SOFTWARE, "");
            continue;
        }
        trace_source_list_update(bit, input);
        DWORD marks = mark_get(input);
        if (marks & mask) {
            // Reached before through another path, whose walk went on from here: this input
            // alone is skipped, the output's other sources still get the bit.
            report_error(ERR_INFO, "Input onair through multiple paths");
            continue;
        }
        mark_set(input, marks | mask);
        if (marks == 0)
            marked.push_back(input);
        if (!(onair_old[input] & mask))
            change_list_append(input);
        const ROUTER_INPUT *in = router_input_record(input);
        MEMIDX signal_index = in ? in->source : NULL_MEMIDX;
        const SIGNAL *s = signal_record(signal_index);
        if (s)
            trace_onair(s->output, bit, subscribe, path);
    }
    if (onair_trace_level == 0)
        report_error(ERR_SOFTWARE, "xpt trace level error ");
    else
        onair_trace_level--;
    path->reset(output);
}

// "router::name" of the input or output, by its primary name, else its secondary one.
template <bool OUTPUT> void full_name(MEMIDX router, MEMIDX index, char *buffer, WORD size) {
    for (WORD type : {NT_PRIMARY, NT_SECONDARY})
        if ((OUTPUT ? get_router_dest_name(router, buffer, size, type, index)
                    : get_router_source_name(router, buffer, size, type, index)) != 0)
            return;
}

BOOL check_input(const char *rname, const char *iname, BOOL create, BOOL subscribe, SDVIDX tooindex,
                 TALLY_OBJECT_TYPE totype, DWORD mask) {
    if (!rname || !iname)
        return FALSE;
    MEMIDX router = NULL_MEMIDX;
    if (create ? get_router_index(rname, &router) == RETVAL_FAIL
               : !find_router_index(rname, &router))
        return FALSE;
    MEMIDX input = find_router_input2(router, iname, create, subscribe, tooindex, totype);
    if (input == NULL_MEMIDX)
        return FALSE;
    return (onair_input_bits(input) & mask) ? TRUE : FALSE;
}

BOOL check_resource(const char *device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                    TALLY_OBJECT_TYPE totype, DWORD mask) {
    char rname[ROUTER_NAME_SIZE + 1] = "", iname[IO_NAME_SIZE + 1] = "";
    if (!device_input ||
        !router_resource_split(device_input, rname, sizeof rname, iname, sizeof iname))
        return FALSE;
    return check_input(rname, iname, create, subscribe, tooindex, totype, mask);
}

} // namespace

BOOL trace_init() {
    trace2_init();
    trace_and_migrate_init();
    {
        router_lock lock;
        for (WORD type = 0; type < 2; type++) {
            WORD *stack = stack_of(type);
            for (WORD i = 0; i < MAX_ONAIR; i++)
                stack[i] = static_cast<WORD>(type * MAX_ONAIR + MAX_ONAIR - 1 - i);
            unused[type] = MAX_ONAIR;
        }
        for (WORD b = 0; b < NUM_ONAIR_BITS; b++)
            owners()[b] = NULL_ONAIR;
        const ARRAY &a = array_info[atp_onair_lookup];
        if (a.memory)
            memset(a.memory, NULL_ONAIR_BIT, array_used(atp_onair_lookup));
        // At start-up the lists hold nothing: their heads are set, not walked.
        for (WORD b = 0; b < NUM_ONAIR_BITS; b++)
            for (QUEUE_START &q : source_list[b])
                q.start = q.end = NULL_MEMIDX;
        memset(onair_old, 0, sizeof onair_old);
        WORD n = marks_count();
        for (MEMIDX i = 0; i < n; i++)
            mark_set(i, 0);
        marked.clear();
        marks_clean = n;
        onair_trace_level = 0;
        trace_overflow = trace_wrapped = 0;
        onair_ready = true;
    }
    tl_wksp_init();
    return TRUE;
}

BOOL onair_output_assign(WORD type, WORD *bit, WORD signal_index) {
    if (signal_index == NULL_MEMIDX || !bit || type > 1) {
        report_error(ERR_INFO, "onair output assign: no signal ");
        return FALSE;
    }
    router_lock lock;
    if (!onair_ready)
        return FALSE;
    BYTE *entry = lookup_entry(signal_index);
    if (entry && *entry != NULL_ONAIR_BIT) {
        *bit = *entry;
        return FALSE;
    }
    if (unused[type] == 0) {
        report_error(ERR_SOFTWARE, "");
        report_error(ERR_WARNING, "Onair outputs exhausted");
        return FALSE;
    }
    if (!entry) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    WORD b = stack_of(type)[--unused[type]];
    if (b >= NUM_ONAIR_BITS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    owners()[b] = signal_index;
    *lookup_entry(signal_index) = static_cast<BYTE>(b);
    *bit = b;
    return TRUE;
}

BOOL onair_output_delete(WORD type, WORD bit, MEMIDX signal_index) {
    if (type > 1 || bit >= NUM_ONAIR_BITS || bit / MAX_ONAIR != type) {
        report_error(ERR_SOFTWARE, "onair_output_delete");
        return FALSE;
    }
    router_lock lock;
    if (!onair_ready)
        return TRUE;
    if (unused[type] >= MAX_ONAIR) {
        log_error(ERR_SOFTWARE, "onair output delete ");
        dbg_printf("type=%d bit=%d sigidx=%d ", type, bit, signal_index);
        return FALSE;
    }
    if (owners()[bit] == NULL_ONAIR)
        report_error(ERR_SOFTWARE, "onair_output_delete");
    BYTE *entry = lookup_entry(signal_index);
    if (!entry || *entry == NULL_ONAIR_BIT)
        report_error(ERR_SOFTWARE, "onair_output_delete");
    owners()[bit] = NULL_ONAIR;
    stack_of(type)[unused[type]++] = bit;
    if (entry)
        *entry = NULL_ONAIR_BIT;
    return TRUE;
}

BYTE onair_signal_bit(MEMIDX signal_index) {
    router_lock lock;
    const BYTE *entry = lookup_entry(signal_index);
    return entry ? *entry : NULL_ONAIR_BIT;
}

void trace_all_onair() {
    if (!trace_onair_enable || !onair_ready)
        return;
    static TRACE_PATH path;
    BOOL changed = FALSE;
    {
        router_lock lock;
        path.clear();
        appended.reset();
        static std::vector<MEMIDX> before;
        before.swap(marked);
        marked.clear();
        WORD n = marks_count();
        // Marks the pool gained since the last pass are cleared once, and compared below as
        // every listed input is: an input used before may have an old answer there.
        WORD grown = marks_clean < n ? marks_clean : n;
        for (MEMIDX i = grown; i < n; i++)
            mark_set(i, 0);
        marks_clean = n;
        for (MEMIDX i : before) {
            if (i < n)
                mark_set(i, 0);
            else
                marked.push_back(i); // past a pool grown smaller: left as the whole walk left it
        }
        onair_trace_level = 0;
        for (WORD b = 0; b < NUM_ONAIR_BITS; b++) {
            const SIGNAL *s = signal_record(owners()[b]);
            if (s)
                trace_onair(s->output, b, TRUE, &path);
        }
        trace_source_list_clear();
        n = marks_count();
        auto compare = [&](MEMIDX i) {
            if (i >= n)
                return;
            DWORD v = mark_get(i);
            if (v != onair_old[i]) {
                onair_old[i] = v;
                changed = TRUE;
            }
        };
        for (MEMIDX i = grown; i < n && i < marks_clean; i++)
            compare(i);
        for (MEMIDX i : before)
            compare(i);
        for (MEMIDX i : marked)
            compare(i);
        if (changed)
            tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    }
    if (changed)
        _tally_queue_change_list_execute(__FILE__, __LINE__);
}

void trace_source_list_update(WORD onair_bit, MEMIDX router_input) {
    if (onair_bit >= NUM_ONAIR_BITS || !onair_ready)
        return;
    router_lock lock;
    QUEUE_START &q = source_list[onair_bit][1];
    _queue_after(router_input, q.end, &q.start, &q.end, __FILE__, __LINE__);
}

void trace_source_list_clear() {
    router_lock lock;
    if (!onair_ready)
        return;
    for (WORD b = 0; b < NUM_ONAIR_BITS; b++) {
        QUEUE_START &q = source_list[b][0];
        WORD input = 0;
        while (q.start != NULL_MEMIDX &&
               _unqueue(&input, q.start, &q.start, &q.end, __FILE__, __LINE__)) {
            if (input > 0x3FFF) {
                char text[64];
                MySnprintf(text, sizeof text, "trace_source_list_clear: invalid rtr inp %u ",
                           input);
                log_error(ERR_SOFTWARE, text);
                continue;
            }
            if (mark_get(input) & (1u << b))
                continue;
            change_list_append(input);
        }
        // A bit whose trace met no input has nothing to move: the queue pool's lock, which every
        // reader and display task takes for its own queues, is not taken for it. This runs
        // after every change list, and most of the 32 bits stand unused.
        if (q.start == NULL_MEMIDX && source_list[b][1].start == NULL_MEMIDX) {
            q.end = source_list[b][1].end = NULL_MEMIDX;
            continue;
        }
        queue_lockw();
        source_list[b][0] = source_list[b][1];
        source_list[b][1].start = source_list[b][1].end = NULL_MEMIDX;
        queue_unlockw();
    }
}

DWORD onair_input_bits(MEMIDX input_index) {
    router_lock lock;
    return mark_get(input_index);
}

BOOL program_input(MEMIDX input_index) {
    return (onair_input_bits(input_index) & ONAIR_PROGRAM_MASK) ? TRUE : FALSE;
}

BOOL preset_input(MEMIDX input_index) {
    return (onair_input_bits(input_index) & ONAIR_PRESET_MASK) ? TRUE : FALSE;
}

BOOL check_program_input(const char *device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                         TALLY_OBJECT_TYPE totype) {
    return check_resource(device_input, create, subscribe, tooindex, totype, ONAIR_PROGRAM_MASK);
}

BOOL check_preset_input(const char *device_input, BOOL create, BOOL subscribe, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE totype) {
    return check_resource(device_input, create, subscribe, tooindex, totype, ONAIR_PRESET_MASK);
}

BOOL check_program_input_ex(const char *rname, const char *iname, BOOL create, BOOL subscribe,
                            SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
    return check_input(rname, iname, create, subscribe, tooindex, totype, ONAIR_PROGRAM_MASK);
}

BOOL check_preset_input_ex(const char *rname, const char *iname, BOOL create, BOOL subscribe,
                           SDVIDX tooindex, TALLY_OBJECT_TYPE totype) {
    return check_input(rname, iname, create, subscribe, tooindex, totype, ONAIR_PRESET_MASK);
}

void trace_variable_hdlr(int32_t type, const char *info) {
    if (type != SV_CTLFNC_VERSION || !info) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    char fnc[2][21] = {}, flag[2][21] = {};
    int n = sscanf(info, "%20[^=]=%20[^,],%20[^=]=%20[^,]", fnc[0], flag[0], fnc[1], flag[1]);
    if (n != 2 && n != 4)
        return;
    int pairs = n / 2;
    long value[2] = {0, 0};
    for (int i = 0; i < pairs; i++) {
        if (!parse_number_as<long>(flag[i], 10, 0, 0xFFFF, &value[i], nullptr)) {
            report_error(ERR_WARNING, "Crosspoint trace version: bad number ");
            return;
        }
    }
    // Last to first, so that the first pair naming a function decides.
    for (int i = pairs - 1; i >= 0; i--)
        if (strcasecmp(fnc[i], "xpt") == 0)
            fnc_vers_xpt = static_cast<WORD>(value[i]);
    sysvar_printf(SV_CTLFNC_VERSION, "XPT=V%d", fnc_vers_xpt);
}

WORD dump_onair_traces_text(char *buffer, DWORD size) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    DWORD at = 0;
    router_lock lock;
    WORD n = marks_count();
    for (MEMIDX i = 0; i < n && at + 1 < size; i++) {
        DWORD marks = mark_get(i);
        if (!marks)
            continue;
        const ROUTER_INPUT *in = router_input_record(i);
        if (!in)
            continue;
        MEMIDX router = in->router;
        MEMIDX signal_index = in->source;
        char iname[ROUTER_NAME_SIZE + IO_NAME_SIZE + 4] = "";
        full_name<false>(router, i, iname, sizeof iname);
        char source[ROUTER_NAME_SIZE + IO_NAME_SIZE + 4] = "ORIGIN";
        if (const SIGNAL *s = signal_record(signal_index))
            if (s->router != NULL_MEMIDX && s->output != NULL_MEMIDX)
                full_name<true>(s->router, s->output, source, sizeof source);
        for (WORD b = 0; b < NUM_ONAIR_BITS && at + 1 < size; b++) {
            if (!(marks & (1u << b)))
                continue;
            int w = MySnprintf(buffer + at, size - at, "\n%2u %s Source: %s ", b, iname, source);
            if (w < 0)
                break;
            at += static_cast<DWORD>(w);
            if (at >= size)
                at = size - 1;
        }
    }
    return static_cast<WORD>(at > 0xFFFF ? 0xFFFF : at);
}

void dump_onair_traces() {
    static char text[32768];
    dump_onair_traces_text(text, sizeof text);
    dbg_printf("%s", text);
}

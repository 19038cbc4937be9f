// Tally areas: the destination lists of the 48 areas' 8 types (the "TA" record), the trace that
// marks the inputs reaching them, the source lists of each type, the TLYA read and the debug
// lines. The lists, marks and source lists sit under gate_router (router_lock), as the router
// pools the trace walks do.
#include "tally/tarea.h"

#include <cstring>

#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "queue/queue.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/tallyq.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "tally/trace.h"
#include "util/snprintf.h"
#include "util/strings.h"

void (*tally_area_trace_request)(BOOL force) = tally_onair_trace_request;

namespace {

constexpr WORD NO_POSITION = 0xFFFF;
constexpr WORD DEST_MAX = 99;     // a longer destination text is skipped
constexpr WORD TA_HEADER = 7;     // interface digit, area, type, count
constexpr WORD DUMP_INPUTS = 256; // the status dump looks at the first input indexes

struct TALLY_TYPE {
    QUEUE_START dest_list;
};

struct TALLY_AREA {
    TALLY_TYPE tally_type[NUM_TALLY_TYPE_PER_AREA];
    TLYIDX max_used_tally_type;
};

TALLY_AREA tally_area_ctrl[NUM_TALLY_AREA];
TLYIDX max_used_tally_area = -1;
// [area][type][0: previous trace, 1: current trace]
QUEUE_START2 source_list[NUM_TALLY_AREA][NUM_TALLY_TYPE_PER_AREA][2];
// The marks of the latest and of the previous trace, one byte per area and input index.
BM_TALLY_TYPE onair_array_new[NUM_TALLY_AREA][TALLY_AREA_INPUTS];
BM_TALLY_TYPE onair_array_old[NUM_TALLY_AREA][TALLY_AREA_INPUTS];

void empty_queue(WORD *start, WORD *end) {
    while (*start != NULL_QINDEX)
        if (!unqueue(nullptr, *start, start, end))
            break;
}

void source_lists_reset() {
    WORD limit = source_list_queue_limit > 0 && source_list_queue_limit <= 0xFFFF
                     ? static_cast<WORD>(source_list_queue_limit)
                     : 0;
    for (auto &area : source_list)
        for (auto &type : area)
            for (QUEUE_START2 &q : type) {
                empty_queue(&q.start, &q.end);
                q.count = 0;
                q.limit = limit;
                q.timeout = 0;
            }
}

bool area_ok(int area) {
    return area >= 0 && area < NUM_TALLY_AREA;
}
bool type_ok(int type) {
    return type >= 0 && type < NUM_TALLY_TYPE_PER_AREA;
}

// Input indexes the on-air array pool holds marks for (one DWORD each), at most the array's.
WORD traced_input_limit() {
    WORD held = static_cast<WORD>(array_used(atp_onair_array) / 4);
    return held < TALLY_AREA_INPUTS ? held : TALLY_AREA_INPUTS;
}

// Splits a resource text and finds (or creates) its router; FALSE when either fails.
bool resource_router(const char *resource, char *router_name, char *io_name, BOOL create,
                     MEMIDX *router) {
    if (!resource ||
        !router_resource_split(resource, router_name, ROUTER_NAME_SIZE, io_name, IO_NAME_SIZE))
        return false;
    if (create)
        return get_router_index(router_name, router) != RETVAL_FAIL && *router != NULL_MEMIDX;
    return find_router_index(router_name, router) && *router != NULL_MEMIDX;
}

// Reads a hexadecimal field of the record: the digits before the first other character.
DWORD hex_field(const char *field, WORD length) {
    DWORD value = 0;
    ascii_hex_to_long2(field, length, &value);
    return value;
}

} // namespace

// ---- Start-up ----

BOOL trace2_init() {
    router_lock lock;
    memset(onair_array_new, 0, sizeof onair_array_new);
    memset(onair_array_old, 0, sizeof onair_array_old);
    for (TALLY_AREA &area : tally_area_ctrl) {
        for (TALLY_TYPE &type : area.tally_type) {
            if (type.dest_list.start == 0 && type.dest_list.end == 0)
                type.dest_list.start = type.dest_list.end = NULL_QINDEX; // never used yet
            empty_queue(&type.dest_list.start, &type.dest_list.end);
        }
        area.max_used_tally_type = -1;
    }
    for (auto &area : source_list)
        for (auto &type : area)
            for (QUEUE_START2 &q : type)
                if (q.start == 0 && q.end == 0)
                    q.start = q.end = NULL_QINDEX;
    source_lists_reset();
    max_used_tally_area = -1;
    return TRUE;
}

// ---- Destinations ----

TLYIDX tally_area_max_used_type(WORD tally_area) {
    router_lock lock;
    return area_ok(tally_area) ? tally_area_ctrl[tally_area].max_used_tally_type : TLYIDX(-1);
}

TLYIDX tally_area_max_used_area() {
    router_lock lock;
    return max_used_tally_area;
}

void tally_output_assign2(TLYIDX tally_area, TLYIDX tally_type, MEMIDX, MEMIDX router_output) {
    if (!area_ok(tally_area) || !type_ok(tally_type) || router_output == NULL_MEMIDX)
        return;
    {
        router_lock lock;
        if (!router_output_record(router_output) ||
            router_output_tally_area_get(router_output, tally_area, tally_type))
            return;
        QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
        if (!queue_after(router_output, list.end, &list.start, &list.end))
            return;
        router_output_tally_area_set(router_output, tally_area, tally_type);
        if (max_used_tally_area < tally_area)
            max_used_tally_area = tally_area;
        TLYIDX &max_type = tally_area_ctrl[tally_area].max_used_tally_type;
        if (max_type < tally_type)
            max_type = tally_type;
    }
    tally_area_trace_request(TRUE);
}

void tally_output_assign(TLYIDX tally_area, TLYIDX tally_type, const char *tally_destination,
                         BOOL create, BOOL subscribe, DWORD tooindex, WORD tootype) {
    char router_name[ROUTER_NAME_SIZE], output_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    if (!resource_router(tally_destination, router_name, output_name, create, &router))
        return;
    MEMIDX output = find_router_output2(router, output_name, create, subscribe, tooindex, tootype);
    if (output == NULL_MEMIDX)
        return;
    tally_output_assign2(tally_area, tally_type, router, output);
}

WORD tally_area_destination_find(MEMIDX output_index1, WORD tally_area, WORD tally_type) {
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return NO_POSITION;
    router_lock lock;
    const QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
    WORD position = 0;
    for (WORD node = list.start; node != NULL_QINDEX; position++) {
        WORD output = NULL_QINDEX;
        node = queue_forward(&output, node);
        if (output == output_index1)
            return position;
    }
    return NO_POSITION;
}

WORD tally_area_destination_count(WORD tally_area, WORD tally_type) {
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return 0;
    router_lock lock;
    const QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
    WORD count = 0;
    for (WORD node = list.start; node != NULL_QINDEX; count++) {
        WORD output = NULL_QINDEX;
        node = queue_forward(&output, node);
    }
    return count;
}

MEMIDX tally_area_destination_at(WORD tally_area, WORD tally_type, WORD position) {
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return NULL_MEMIDX;
    router_lock lock;
    const QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
    WORD at = 0;
    for (WORD node = list.start; node != NULL_QINDEX; at++) {
        WORD output = NULL_QINDEX;
        node = queue_forward(&output, node);
        if (at == position)
            return output;
    }
    return NULL_MEMIDX;
}

void tally_type_delete(TLYIDX tally_area, TLYIDX tally_type) {
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return;
    bool removed = false;
    {
        router_lock lock;
        QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
        while (list.start != NULL_QINDEX) {
            WORD output = NULL_QINDEX;
            if (!unqueue(&output, list.start, &list.start, &list.end))
                break;
            router_output_tally_area_clear(output, tally_area, tally_type);
            removed = true;
        }
    }
    if (removed)
        tally_area_trace_request(TRUE);
}

void tally_area_delete(TLYIDX tally_area) {
    if (!area_ok(tally_area))
        return;
    TLYIDX max_type = tally_area_max_used_type(tally_area);
    for (TLYIDX type = 0; type <= max_type; type++)
        tally_type_delete(tally_area, type);
}

void tally_output_delete(TLYIDX tally_area, TLYIDX tally_type, const char *tally_destination) {
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return;
    char router_name[ROUTER_NAME_SIZE], output_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    if (!resource_router(tally_destination, router_name, output_name, FALSE, &router))
        return;
    MEMIDX output = find_router_output(router, output_name, FALSE, FALSE);
    if (output == NULL_MEMIDX)
        return;
    {
        router_lock lock;
        QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
        WORD node = list.start;
        while (node != NULL_QINDEX) {
            WORD listed = NULL_QINDEX;
            WORD next = queue_forward(&listed, node);
            if (listed == output)
                break;
            node = next;
        }
        if (node == NULL_QINDEX)
            return;
        unqueue(nullptr, node, &list.start, &list.end);
        if (!router_output_tally_area_clear(output, tally_area, tally_type))
            report_error(ERR_SOFTWARE, "");
    }
    tally_area_trace_request(TRUE);
}

void onair_destination_init(ROUTER_OUTPUT *opt) {
    if (!opt)
        return;
    memset(opt->tally_type_assignment, 0, sizeof opt->tally_type_assignment);
    opt->tally_type_count = 0;
    opt->flags &= ~RO_FLAG_TLYA_DEST;
}

// ---- The "TA" record ----

BOOL tally_type_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
                       WORD message_source, WORD) {
    if (message_length)
        *message_length = TA_HEADER;
    const WORD size = message_buffer ? messsage_content_length : WORD(0);
    if (size < TA_HEADER)
        return cfg_record_refuse("the record ends before its area, type and count");
    if (!debug_flag[1])
        return TRUE;
    const DWORD area = hex_field(message_buffer + 1, 2);
    const DWORD type = hex_field(message_buffer + 3, 2);
    if (area == 0 || area > NUM_TALLY_AREA || type > NUM_TALLY_TYPE_PER_AREA)
        return cfg_record_refuse("no such tally area or type");
    const TLYIDX tarea = static_cast<TLYIDX>(area - 1);
    const DWORD count = type == 0 ? 0 : hex_field(message_buffer + 5, 2);

    // Every destination must end inside the body before anything changes.
    WORD at = TA_HEADER;
    for (DWORD i = 0; i < count; i++) {
        if (at >= size)
            return cfg_record_refuse("the record ends before its destinations");
        WORD n = strlen_d(message_buffer + at, 0, static_cast<size_t>(size - at));
        if (at + n >= size)
            return cfg_record_refuse("the record ends before its destinations");
        at = static_cast<WORD>(at + n + 1);
    }

    if (webserver_enable && tally_hooks.wapi_tally_area_retrieve)
        tally_hooks.wapi_tally_area_retrieve(message_buffer);
    if (type == 0) {
        tally_area_delete(tarea);
        return TRUE;
    }
    const TLYIDX ttype = static_cast<TLYIDX>(type - 1);
    tally_type_delete(tarea, ttype);
    at = TA_HEADER;
    for (DWORD i = 0; i < count; i++) {
        const char *destination = message_buffer + at;
        WORD n = strlen_d(destination, 0, static_cast<size_t>(size - at));
        at = static_cast<WORD>(at + n + 1);
        if (n > DEST_MAX)
            continue;
        tally_output_assign(tarea, ttype, destination, TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    }
    if (message_length) {
        *message_length = at;
        cfg_store(MSGTYPE_TA, message_buffer, at, message_source);
    }
    return TRUE;
}

// ---- Source lists ----

WORD tally_source_list_count(WORD tally_area, WORD tally_type, WORD queue) {
    if (!area_ok(tally_area) || !type_ok(tally_type) || queue > 1)
        return 0;
    router_lock lock;
    return source_list[tally_area][tally_type][queue].count;
}

void tally_source_list_update(int16_t tally_area, int16_t tally_type, MEMIDX router_input) {
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return;
    router_lock lock;
    QUEUE_START2 *lists = source_list[tally_area][tally_type];
    if (!queue_after(router_input, lists[1].end, &lists[1].start, &lists[1].end))
        return;
    lists[1].count++;
    for (WORD q = 0; q < 2; q++) {
        QUEUE_START2 &list = lists[q];
        if (list.limit != 0 && list.count > list.limit && list.start != NULL_QINDEX) {
            unqueue(nullptr, list.start, &list.start, &list.end);
            list.count--;
            if (debug_flag[DEBUG_TALLY_QUEUE])
                dbg_printf("\nTlySrcListUPD:ta=%d tt=%d rip=%d source trace event dropped from "
                           "queue (quecnt=%d) ",
                           tally_area, tally_type, router_input, list.count);
        }
    }
}

// The lists of the current trace become those of the previous one. Inputs going off tally are
// found from the marks (tally_area_trace_run), so that those the limit dropped are not missed.
void tally_source_list_clear() {
    router_lock lock;
    for (TLYIDX area = 0; area <= max_used_tally_area; area++)
        for (TLYIDX type = 0; type <= tally_area_ctrl[area].max_used_tally_type; type++) {
            QUEUE_START2 *lists = source_list[area][type];
            empty_queue(&lists[0].start, &lists[0].end);
            lists[0].count = 0;
            queue_lockw();
            lists[0].start = lists[1].start;
            lists[0].end = lists[1].end;
            lists[0].count = lists[1].count;
            lists[1].start = lists[1].end = NULL_QINDEX;
            lists[1].count = 0;
            queue_unlockw();
        }
}

// ---- The trace ----

void trace_tally_type(MEMIDX initial_router_output, MEMIDX router_output, TLYIDX tally_area,
                      TLYIDX tally_type, WORD trace_level, TRACE_PATH *outputs_traced,
                      BOOL subscribe) {
    if (!outputs_traced || router_output == NULL_MEMIDX)
        return;
    if (outputs_traced->test(router_output)) {
        trace_wrapped++;
        return;
    }
    if (trace_level >= trace_level_maximum) {
        trace_overflow++;
        return;
    }
    if (!area_ok(tally_area)) {
        report_error(ERR_SOFTWARE, "Tally area out of range");
        return;
    }
    if (!type_ok(tally_type)) {
        report_error(ERR_SOFTWARE, "Tally type out of range");
        return;
    }
    outputs_traced->set(router_output);
    const WORD level = static_cast<WORD>(trace_level + 1);
    const BM_TALLY_TYPE bit = static_cast<BM_TALLY_TYPE>(1u << tally_type);
    {
        router_lock lock;
        router_output_set_status_required(router_output, subscribe);
        router_output_event_set(router_output);
        const WORD limit = traced_input_limit();
        MEMIDX position = router_status_start(router_output_record(router_output));
        MEMIDX input = NULL_MEMIDX;
        // The record is fetched again at every step: a deeper walk may move the pool.
        while (router_status(router_output_record(router_output), &input, &position)) {
            if (input >= limit) {
                report_error(ERR_SOFTWARE, "");
                continue;
            }
            BM_TALLY_TYPE &mark = onair_array_new[tally_area][input];
            if (!(mark & bit))
                tally_source_list_update(tally_area, tally_type, input);
            mark = static_cast<BM_TALLY_TYPE>(mark | bit);
            const ROUTER_INPUT *in = router_input_record(input);
            MEMIDX signal_index = in ? in->source : NULL_MEMIDX;
            if (signal_index == NULL_MEMIDX)
                continue;
            const SIGNAL *signal = signal_record(signal_index);
            if (!signal || signal->output == NULL_MEMIDX) {
                report_error(ERR_SOFTWARE, "Unexpected null signal ");
                dbg_printf("sigidx=%d ", signal_index);
                continue;
            }
            trace_tally_type(initial_router_output, signal->output, tally_area, tally_type, level,
                             outputs_traced, subscribe);
        }
    }
    outputs_traced->reset(router_output);
}

BOOL tally_area_trace_run() {
    if (!trace_tally_area_enable)
        return FALSE;
    BOOL changed = FALSE;
    router_lock lock;
    // Areas above the highest ever assigned were never marked: both arrays stay 0 there.
    const WORD areas = static_cast<WORD>(max_used_tally_area + 1);
    memset(onair_array_new, 0, areas * sizeof onair_array_new[0]);
    static TRACE_PATH path; // the tally task's own; too big for its stack
    path.clear();
    for (TLYIDX area = 0; area <= max_used_tally_area; area++)
        for (TLYIDX type = 0; type <= tally_area_ctrl[area].max_used_tally_type; type++) {
            const QUEUE_START &list = tally_area_ctrl[area].tally_type[type].dest_list;
            for (WORD node = list.start; node != NULL_QINDEX;) {
                WORD output = NULL_QINDEX;
                node = queue_forward(&output, node);
                // An output destroyed since it was listed (its element perhaps reused) no
                // longer carries the assignment: it is no destination.
                if (router_output_record(output) &&
                    router_output_tally_area_get(output, area, type))
                    trace_tally_type(output, output, area, type, 0, &path, TRUE);
            }
        }
    tally_source_list_clear();
    // Every input whose marks differ in any area, gained or lost, goes on the change list once.
    static BYTE differs[TALLY_AREA_INPUTS / 8];
    memset(differs, 0, sizeof differs);
    for (WORD area = 0; area < areas; area++) {
        if (memcmp(onair_array_new[area], onair_array_old[area], TALLY_AREA_INPUTS) == 0)
            continue;
        for (WORD input = 0; input < TALLY_AREA_INPUTS; input++)
            if (onair_array_new[area][input] != onair_array_old[area][input])
                differs[input >> 3] = static_cast<BYTE>(differs[input >> 3] | (1u << (input & 7)));
        changed = TRUE;
    }
    if (!changed)
        return FALSE;
    for (WORD input = 0; input < TALLY_AREA_INPUTS; input++)
        if (differs[input >> 3] & (1u << (input & 7)))
            tally_queue_change_list_update(input, TIOBJ_RIN);
    memcpy(onair_array_old, onair_array_new, areas * sizeof onair_array_old[0]);
    tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
    return TRUE;
}

void trace_all_tally_areas() {
    if (tally_area_trace_run())
        tally_queue_change_list_execute();
}

// ---- Reads ----

BOOL tally_input(MEMIDX input_index, WORD tally_area, WORD tally_type) {
    if (!area_ok(tally_area) || !type_ok(tally_type) || input_index >= TALLY_AREA_INPUTS)
        return FALSE;
    router_lock lock;
    return (onair_array_new[tally_area][input_index] & (1u << tally_type)) != 0;
}

BM_TALLY_TYPE tally_input_bitmap(MEMIDX input_index, WORD tally_area) {
    if (!area_ok(tally_area) || input_index >= TALLY_AREA_INPUTS)
        return 0;
    router_lock lock;
    return onair_array_new[tally_area][input_index];
}

BOOL check_tally_input_ex(const char *rname, const char *iname, int tally_area, int tally_type,
                          BOOL create, BOOL subscribe, DWORD, DWORD tooindex, WORD tootype) {
    if (!area_ok(tally_area) || !type_ok(tally_type) || !rname || !iname)
        return FALSE;
    MEMIDX router = NULL_MEMIDX;
    if (create ? get_router_index(rname, &router) == RETVAL_FAIL
               : !find_router_index(rname, &router))
        return FALSE;
    if (router == NULL_MEMIDX)
        return FALSE;
    MEMIDX input = find_router_input2(router, iname, create, subscribe, tooindex, tootype);
    if (input == NULL_MEMIDX)
        return FALSE;
    if (tootype != TOOBJ_NULL && tally_hooks.wapi_ir_tally_reference_update)
        tally_hooks.wapi_ir_tally_reference_update(
            tooindex, static_cast<BYTE>(tootype), static_cast<DWORD>(tally_area + 1), TIOBJ_TA,
            static_cast<WORD>(tally_area + 1), static_cast<WORD>(tally_type + 1));
    return tally_input(input, static_cast<WORD>(tally_area), static_cast<WORD>(tally_type));
}

BOOL check_tally_input(const char *device_input, int tally_area, int tally_type, BOOL create,
                       BOOL subscribe, DWORD option, DWORD tooindex, WORD tootype) {
    if (tally_area < 1 || tally_area > NUM_TALLY_AREA || tally_type < 1 ||
        tally_type > NUM_TALLY_TYPE_PER_AREA || !device_input)
        return FALSE;
    char router_name[ROUTER_NAME_SIZE], input_name[IO_NAME_SIZE];
    if (!router_resource_split(device_input, router_name, sizeof router_name, input_name,
                               sizeof input_name))
        return FALSE;
    return check_tally_input_ex(router_name, input_name, tally_area - 1, tally_type - 1, create,
                                subscribe, option, tooindex, tootype);
}

// ---- Debug page lines ----

BOOL tally_area_dump(char *buffer, WORD bufsize, WORD tally_area, WORD tally_type) {
    if (!buffer || bufsize == 0)
        return FALSE;
    buffer[0] = 0;
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return FALSE;
    int used = MySnprintf(buffer, bufsize, "area=%02d type=%02d op=", tally_area, tally_type);
    router_lock lock;
    const QUEUE_START &list = tally_area_ctrl[tally_area].tally_type[tally_type].dest_list;
    for (WORD node = list.start; node != NULL_QINDEX;) {
        WORD output = NULL_QINDEX;
        node = queue_forward(&output, node);
        const ROUTER_OUTPUT *op = router_output_record(output);
        if (!op)
            continue;
        char rname[ROUTER_NAME_SIZE] = "", oname[IO_NAME_SIZE] = "";
        get_router_name(rname, sizeof rname, op->router);
        get_router_output_name(op->router, oname, sizeof oname, NT_SECONDARY, output);
        if (used >= 0 && used < bufsize)
            used += MySnprintf(buffer + used, static_cast<size_t>(bufsize - used), "%s::%s ", rname,
                               oname);
    }
    return list.start != NULL_QINDEX;
}

BOOL tally_status_dump(char *buffer, WORD bufsize, WORD tally_area, WORD tally_type) {
    if (!buffer || bufsize == 0)
        return FALSE;
    buffer[0] = 0;
    if (!area_ok(tally_area) || !type_ok(tally_type))
        return FALSE;
    int used = MySnprintf(buffer, bufsize, "area=%02d tlytyp=%d: ", tally_area, tally_type);
    router_lock lock;
    MEMIDX last_router = NULL_MEMIDX;
    bool any = false;
    for (WORD input = 0; input < DUMP_INPUTS; input++) {
        if (!(onair_array_new[tally_area][input] & (1u << tally_type)))
            continue;
        const ROUTER_INPUT *in = router_input_record(input);
        if (!in)
            continue;
        char name[IO_NAME_SIZE] = "";
        get_router_input_name(in->router, name, sizeof name, NT_SECONDARY, input);
        const char *format = ",%s";
        if (in->router != last_router) {
            char rname[ROUTER_NAME_SIZE] = "";
            get_router_name(rname, sizeof rname, in->router);
            if (used >= 0 && used < bufsize)
                used += MySnprintf(buffer + used, static_cast<size_t>(bufsize - used),
                                   any ? " %s:" : "%s:", rname);
            last_router = in->router;
            format = "%s";
        }
        if (used >= 0 && used < bufsize)
            used += MySnprintf(buffer + used, static_cast<size_t>(bufsize - used), format, name);
        any = true;
    }
    return any;
}

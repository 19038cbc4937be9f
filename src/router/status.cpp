// Router status scans and router events: the one iterator over an output's selected inputs,
// the status texts built from it for expressions, debug pages and drivers, and the events the
// model raises on drivers' router callbacks (every output offered, signal definitions).
#include <cstring>

#include "exec/report.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

namespace {

constexpr WORD NONE = 0xFFFF;
constexpr WORD STATUS_TYPE_RESOURCE = 1; // "router::input" entries separated by ' '

// Appends whole entries to a text: an entry that does not fit ends the text, so that no cut
// name is ever taken for another source.
struct status_text {
    char *buffer;
    WORD size; // room for the text and its terminator
    WORD length = 0;
    WORD entries = 0;

    bool append(const char *separator, const char *prefix, const char *name) {
        size_t need = strlen(prefix) + strlen(name) + (entries ? strlen(separator) : 0);
        if (length + need > static_cast<size_t>(size - 1))
            return false;
        char *p = buffer + length;
        for (const char *part : {entries ? separator : "", prefix, name}) {
            size_t n = strlen(part);
            memcpy(p, part, n);
            p += n;
        }
        *p = 0;
        length = static_cast<WORD>(length + need);
        entries++;
        return true;
    }
};

// Calls visit(name, length) with the identity name of every input selected on the output, in
// the order of the selection, until it answers false; an input without a name ends the walk.
// The caller holds the model's lock.
template <class Visit> void each_selected_name(MEMIDX output, Visit visit) {
    ROUTER_OUTPUT *o = router_output_record(output);
    MEMIDX position = router_status_start(o);
    MEMIDX input = NULL_MEMIDX;
    char name[IO_NAME_SIZE];
    while (router_status(o, &input, &position)) {
        WORD length = router_input_ident_name(input, name, sizeof name);
        if (!length || !visit(name, length))
            return;
    }
}

// The status names of the inputs selected on the output, each after prefix and separated by
// separator, as whole entries that fit the buffer; the length of the text.
WORD status_names(MEMIDX output, char *buffer, WORD size, const char *separator,
                  const char *prefix) {
    status_text text{buffer, size};
    each_selected_name(
        output, [&](const char *name, WORD) { return text.append(separator, prefix, name); });
    return text.length;
}

// Calls every router that has an event callback, in pool order, with item and code.
void router_signal_process_event(WORD code, MEMIDX item) {
    router_lock lock;
    for (WORD router = 0; array_scan2(atp_router, &router); router++)
        router_event(router, item, code);
}

} // namespace

// ---- The iterator ----

MEMIDX router_status_start(ROUTER_OUTPUT *output) {
    if (!output)
        return NULL_MEMIDX;
    if (output->inputs) {
        // Entries whose bit was cleared behind the queue (or whose input is gone) leave now.
        WORD input = NONE;
        for (WORD node = output->status.start; node != NONE;) {
            WORD next = queue_forward(&input, node);
            if (next == node)
                report_error(ERR_FATAL, "Crosspoint queue entry linked to itself");
            const ROUTER_INPUT *in = input == NONE ? nullptr : router_input_record(input);
            if (input == NONE)
                report_error(ERR_SOFTWARE, "");
            if (!in || in->input_no >= MAX_ROUTER_INPUTS ||
                !(output->inputs[in->input_no >> 3] & (1u << (in->input_no & 7))))
                unqueue(nullptr, node, &output->status.start, &output->status.end);
            node = next;
        }
    }
    return output->status.start;
}

namespace {

// A mixer's queue entry stays while its input is in use and its bit is set.
bool selection_live(WORD input, const void *context) {
    const ROUTER_OUTPUT *output = static_cast<const ROUTER_OUTPUT *>(context);
    const ROUTER_INPUT *in = input == NONE ? nullptr : router_input_record(input);
    if (input == NONE)
        report_error(ERR_SOFTWARE, "");
    return in && in->input_no < MAX_ROUTER_INPUTS &&
           (output->inputs[in->input_no >> 3] & (1u << (in->input_no & 7)));
}

} // namespace

WORD router_status_inputs(ROUTER_OUTPUT *output, MEMIDX *inputs, WORD capacity) {
    if (!output)
        return 0;
    switch (output->output_type) {
    case OPT_NULL:
        router_status_start(output);
        return 0;
    case OPT_SIGPROC:
    case OPT_SWITCH:
    case OPT_MIXER:
        return queue_filter(&output->status.start, &output->status.end,
                            output->inputs ? selection_live : nullptr, output, inputs, capacity);
    default: {
        // Only a corrupt record gets here: the iterator reports it.
        MEMIDX position = router_status_start(output), input = NULL_MEMIDX;
        router_status(output, &input, &position);
        return 0;
    }
    }
}

BOOL router_status(ROUTER_OUTPUT *output, MEMIDX *input, MEMIDX *position) {
    if (!output || !input || !position || *position == NULL_MEMIDX)
        return FALSE;
    switch (output->output_type) {
    case OPT_NULL:
        return FALSE;
    case OPT_SIGPROC:
    case OPT_SWITCH:
    case OPT_MIXER: {
        WORD object = NONE;
        *position = queue_forward(&object, *position);
        *input = object;
        return object != NONE;
    }
    default:
        // Only a corrupt record gets here: the record handlers refuse unknown types.
        dbfile_printf("\nopt=%08lx,opmem=%08lx,type=%d",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(output)),
                      static_cast<unsigned long>(
                          reinterpret_cast<uintptr_t>(array_info[atp_router_output].memory)),
                      output->output_type);
        report_error(ERR_FATAL, "Corrupt router output type");
        return FALSE;
    }
}

// ---- Status texts ----

WORD get_router_status(const char *resource, char *buffer, WORD size, BOOL create, BOOL subscribe,
                       WORD type, DWORD tooidx, WORD tootype) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    char router_name[ROUTER_NAME_SIZE];
    char output_name[IO_NAME_SIZE];
    if (!router_resource_split(resource, router_name, sizeof router_name, output_name,
                               sizeof output_name))
        return 0;
    // Finding (or creating) the router and output and reading the selection form one step.
    router_lock lock;
    MEMIDX router = NULL_MEMIDX;
    if (create) {
        if (get_router_index(router_name, &router) == RETVAL_FAIL)
            return 0;
    } else if (!find_router_index(router_name, &router)) {
        return 0;
    }
    MEMIDX output = find_router_output2(router, output_name, create, FALSE, tooidx, tootype);
    if (output == NULL_MEMIDX)
        return 0;
    router_output_event_set(output);
    router_output_set_status_required(output, subscribe);

    char prefix[ROUTER_NAME_SIZE + 2] = "";
    const char *separator = ",";
    if (type == STATUS_TYPE_RESOURCE) {
        MySnprintf(prefix, sizeof prefix, "%s::", router_name);
        separator = " ";
    }
    return status_names(output, buffer, size, separator, prefix);
}

WORD get_router_status2(const char *resource, char *buffer, WORD size, const char *delimiter) {
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    char router_name[ROUTER_NAME_SIZE];
    char output_name[IO_NAME_SIZE];
    MEMIDX router = NULL_MEMIDX;
    if (!router_resource_split(resource, router_name, sizeof router_name, output_name,
                               sizeof output_name) ||
        !find_router_index(router_name, &router))
        return 0;
    router_lock lock;
    MEMIDX output = get_router_output_index(router, output_name, NT_SECONDARY);
    if (output == NULL_MEMIDX)
        output = get_router_output_index(router, output_name, NT_PRIMARY);
    if (output == NULL_MEMIDX)
        return 0;
    router_output_event_set(output);

    char prefix[ROUTER_NAME_SIZE + 2];
    MySnprintf(prefix, sizeof prefix, "%s::", router_name);
    return status_names(output, buffer, size, delimiter ? delimiter : "", prefix);
}

WORD get_router_status4(MEMIDX, MEMIDX output, WORD *count, char *buffer, WORD size) {
    if (count)
        *count = 0;
    if (!buffer || size == 0)
        return 0;
    buffer[0] = 0;
    if (output == NULL_MEMIDX)
        return 0;
    router_lock lock;
    if (!router_output_record(output))
        return 0;
    router_output_event_set(output);
    // One byte stays for the NUL that ends the list.
    WORD total = 0;
    WORD names = 0;
    each_selected_name(output, [&](const char *name, WORD length) {
        if (total + length + 1 > size - 1)
            return false;
        memcpy(buffer + total, name, length + 1);
        total = static_cast<WORD>(total + length + 1);
        names++;
        return true;
    });
    buffer[total] = 0;
    if (count)
        *count = names;
    return total;
}

WORD get_router_status5(MEMIDX output, MEMIDX *inputs, WORD capacity) {
    if (output == NULL_MEMIDX || !inputs)
        return 0;
    router_lock lock;
    if (!router_output_record(output))
        return 0;
    router_output_event_set(output);
    ROUTER_OUTPUT *o = router_output_record(output);
    WORD count = 0;
    MEMIDX position = router_status_start(o);
    MEMIDX input = NULL_MEMIDX;
    while (count < capacity && router_status(o, &input, &position))
        inputs[count++] = input;
    return count;
}

// ---- Router events ----

void router_output_init(MEMIDX router) {
    router_lock lock;
    const ROUTER *r = router_record(router);
    if (!r || !r->init_fnc)
        return;
    // The callback may create elements: the pools are looked at afresh for every output.
    for (WORD output = 0; array_scan2(atp_router_output, &output); output++) {
        const ROUTER_OUTPUT *o = router_output_record(output);
        if (o && o->router == router)
            router_event(router, output, OUTEVT_CREATE);
    }
}

void router_signal_process_start() {
    router_signal_process_event(SIGEVT_OPEN, NULL_MEMIDX);
}

void router_signal_process_end() {
    router_signal_process_event(SIGEVT_CLOSE_OK, NULL_MEMIDX);
}

void router_signal_process_error() {
    router_signal_process_event(SIGEVT_CLOSE_ERR, NULL_MEMIDX);
}

void router_signal_process_delete(MEMIDX signal) {
    router_signal_process_event(SIGEVT_DELETE, signal);
}

void router_signal_process_create(MEMIDX router, MEMIDX input) {
    router_lock lock;
    if (router_record(router))
        router_event(router, input, SIGEVT_CREATE);
}

// Input and output numbers (each router's two free lists) and the destruction of one input or
// output: taken off the router's lists and names, its number given back, its selection
// released. An input that goes is taken off every output that selects it, so that a record
// reusing its pool index is selected nowhere.
#include <cstdlib>
#include <cstring>

#include "exec/report.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "router/lists.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"

namespace {

constexpr WORD WALK_LIMIT = 0xFFFF; // more steps than a list can have

void queue_empty(QUEUE_START &q) {
    for (WORD guard = 0; q.start != NULL_MEMIDX && guard < WALK_LIMIT; guard++)
        unqueue(nullptr, q.start, &q.start, &q.end);
}

// Takes the input off one output's selection: its queue entries and its bitmap bit. TRUE when
// the output selected it.
bool selection_drop(ROUTER_OUTPUT *o, MEMIDX input, WORD input_no) {
    bool dropped = false;
    WORD pos = o->status.start;
    for (WORD guard = 0; pos != NULL_MEMIDX && guard < WALK_LIMIT; guard++) {
        WORD selected = NULL_MEMIDX;
        WORD next = queue_forward(&selected, pos);
        if (selected == input) {
            unqueue(nullptr, pos, &o->status.start, &o->status.end);
            dropped = true;
        }
        pos = next;
    }
    if (o->inputs && input_no < MAX_ROUTER_INPUTS) {
        BYTE bit = static_cast<BYTE>(1u << (input_no % 8));
        if (o->inputs[input_no / 8] & bit) {
            o->inputs[input_no / 8] &= static_cast<BYTE>(~bit);
            dropped = true;
        }
    }
    return dropped;
}

// Takes the element at loc off the list, moving the cursors that stand on it on.
void list_leave(QUEUE_START &list, MEMIDX &loc) {
    unqueue(nullptr, loc, &list.start, &list.end);
    loc = NULL_MEMIDX;
}

} // namespace

WORD router_input_assign(MEMIDX router) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return MAX_ROUTER_INPUTS;
    if (r->input_freelist_top == 0) {
        // Numbers are always given back and inputs over all routers stay below the number
        // count, so an empty list means the list was damaged: refuse the input, keep running.
        char name[ROUTER_NAME_SIZE];
        char thread[81];
        dbfile_printf("\nrtrinpasn: rtridx=%d,%s inpidx=%d thread=%s ", router,
                      get_router_name(name, sizeof name, router) ? name : "<?>", MAX_ROUTER_INPUTS,
                      get_current_thread_name(thread, sizeof thread));
        report_error(ERR_SOFTWARE, "Router input numbers exhausted");
        return MAX_ROUTER_INPUTS;
    }
    return r->input_freelist[--r->input_freelist_top];
}

void router_input_delete(MEMIDX router, WORD input_no) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r || input_no >= MAX_ROUTER_INPUTS || r->input_freelist_top >= MAX_ROUTER_INPUTS)
        return;
    r->input_freelist[r->input_freelist_top++] = input_no;
}

WORD router_output_assign(MEMIDX router) {
    router_lock lock;
    ROUTER *r = router_record(router);
    // Numbers from 4096 up lie under the lower ones and are never handed out.
    if (!r || r->output_freelist_top == 0 ||
        r->output_freelist[r->output_freelist_top - 1] >= MAX_ROUTER_OUTPUTS)
        return MAX_ROUTER_OUTPUTS;
    return r->output_freelist[--r->output_freelist_top];
}

void router_output_delete(MEMIDX router, WORD output_no) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r || output_no >= MAX_ROUTER_OUTPUTS || r->output_freelist_top >= OUTPUT_FREELIST_SIZE)
        return;
    r->output_freelist[r->output_freelist_top++] = output_no;
}

void router_output_selection_release(ROUTER_OUTPUT *output) {
    if (!output)
        return;
    router_lock lock;
    queue_empty(output->status);
    free(output->inputs);
    output->inputs = nullptr;
}

void router_input_destroy(MEMIDX router, MEMIDX input) {
    router_lock lock;
    ROUTER_INPUT *i = router_input_record(input);
    if (!router_record(router) || !i || i->router != router) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    if (i->source != NULL_MEMIDX)
        router_hooks.signal_destination_disconnect(i->source, input);
    if (!(i = router_input_record(input)))
        return;
    ROUTER *r = router_record(router);
    if (i->input_list_loc != NULL_MEMIDX) {
        router_input_list_update(router, input);
        list_leave(r->input_list, i->input_list_loc);
    } else {
        report_error(ERR_SOFTWARE, "");
    }
    WORD input_no = i->input_no;
    // Every output of the router that selects it forgets it; the tally hears of each.
    WORD pos = r->output_list.start;
    for (WORD guard = 0; pos != NULL_MEMIDX && guard < WALK_LIMIT; guard++) {
        WORD output = NULL_MEMIDX;
        WORD next = queue_forward(&output, pos);
        ROUTER_OUTPUT *o = router_output_record(output);
        if (o && selection_drop(o, input, input_no))
            router_change_list_update(output, TIOBJ_ROP);
        // A panel take waiting for the driver would otherwise name whatever input is made next.
        if ((o = router_output_record(output)) != nullptr && o->vrouter_info != NULL_MEMIDX)
            router_control_input_forget(output, input, input_no);
        pos = next;
    }
    router_input_delete(router, input_no);
    delete_router_input_name(router, input, NT_PRIMARY);
    delete_router_input_name(router, input, NT_SECONDARY);
    router_input_record_release(router_input_record(input));
    array_element_delete(atp_router_input, input);
}

void router_output_destroy(MEMIDX router, MEMIDX output) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!router_record(router) || !o || o->router != router) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    router_hooks.signal_output_delete(output);
    if (router_hooks.gpi_output_destroy)
        router_hooks.gpi_output_destroy(router, output);
    delete_router_output_name(router, output, NT_PRIMARY);
    delete_router_output_name(router, output, NT_SECONDARY);
    router_control_delete(output);
    if (!(o = router_output_record(output)))
        return;
    ROUTER *r = router_record(router);
    if (o->output_list_loc != NULL_MEMIDX) {
        router_output_list_update(router, output);
        list_leave(r->output_list, o->output_list_loc);
    } else {
        report_error(ERR_SOFTWARE, "");
    }
    if (o->ctrl_output_list_loc != NULL_MEMIDX) {
        router_ctrl_output_list_update(router, output);
        list_leave(r->ctrl_output_list, o->ctrl_output_list_loc);
    }
    router_output_selection_release(o);
    router_output_delete(router, o->output_no);
    router_output_record_release(o);
    array_element_delete(atp_router_output, output);
}

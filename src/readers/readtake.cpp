// What a reader's pass hands to the router's take: its walk's steps, a crosspoint that a
// level-numbered router reported, and the outputs kept for the take as the records found.
#include "readers/readtake.h"

#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/snprintf.h"

ROUTER_KEPT reader_output_kept(MEMIDX router, const char *name, WORD name_type) {
    router_lock lock;
    return router_output_kept(get_router_output_index(router, name, name_type));
}

// The look-ups and the make below run inside the hold that reads the serial: the model's lock
// is taken again by them, and the input-create event the make raises runs under it, so nothing
// can take the index between the record found and the serial read.
ROUTER_KEPT reader_input_kept(MEMIDX router, const char *name, WORD name_type) {
    router_lock lock;
    return router_input_kept(get_router_input_index(router, name, name_type));
}

ROUTER_KEPT reader_input_made(MEMIDX router, const char *name, WORD name_type) {
    router_lock lock;
    return router_input_kept(
        create_router_input(router, name, name_type, CM_CREATE_NEW, NULL_MEMIDX));
}

ROUTER_KEPT reader_output_found(MEMIDX router, const char *name, BOOL create, BOOL subscribe) {
    router_lock lock;
    return router_output_kept(find_router_output(router, name, create, subscribe));
}

ROUTER_KEPT reader_input_found(MEMIDX router, const char *name, BOOL create, BOOL subscribe) {
    router_lock lock;
    return router_input_kept(find_router_input(router, name, create, subscribe));
}

ROUTER_KEPT reader_ctrl_output_next(WORD user, MEMIDX router, BOOL first) {
    router_lock lock;
    return router_output_kept(router_ctrl_output_next(user, router, first));
}

ROUTER_KEPT reader_ctrl_output_next2(WORD user, MEMIDX router, BOOL first, BOOL check_all) {
    router_lock lock;
    return router_output_kept(router_ctrl_output_next2(user, router, first, check_all));
}

MEMIDX _reader_take_next(LPORT port, MEMIDX router, WORD ctrl_oplist, BOOL first, WORD ctrlbits,
                         LONG timeout, ROC_TAKE_EVENT_PARAM take_event, const char *cfile,
                         int line) {
    ROUTER_KEPT output = reader_ctrl_output_next(ctrl_oplist, router, first);
    if (output.index != NULL_MEMIDX)
        _router_control_output_update(port, router, output, 0, nullptr, ctrlbits, timeout,
                                      take_event, cfile, line);
    return output.index;
}

BOOL _reader_crosspoint_update(LPORT port, MEMIDX router, DWORD output_number, DWORD input_number,
                               DWORD level, WORD ctrlbits, LONG timeout,
                               ROC_TAKE_EVENT_PARAM take_event, char *output_name, char *input_name,
                               const char *cfile, int line) {
    char own_output[READER_XPOINT_NAME_SIZE], own_input[READER_XPOINT_NAME_SIZE];
    if (!output_name)
        output_name = own_output;
    if (!input_name)
        input_name = own_input;
    MySnprintf(output_name, READER_XPOINT_NAME_SIZE, "%03u[%u]",
               static_cast<unsigned>(output_number), static_cast<unsigned>(level));
    MySnprintf(input_name, READER_XPOINT_NAME_SIZE, "%03u[%u]", static_cast<unsigned>(input_number),
               static_cast<unsigned>(level));
    // The output is kept as the record found: making the input raises the router's events, and
    // the take acts on no record made at the output's index meanwhile.
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return FALSE;
    if (get_router_input_index(router, input_name, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    _router_control_output_update(port, router, output, 1, input_name, ctrlbits, timeout,
                                  take_event, cfile, line);
    return TRUE;
}

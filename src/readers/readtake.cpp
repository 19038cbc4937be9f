// What a reader's pass hands to the router's take: its walk's steps, a crosspoint that a
// level-numbered router reported, and the outputs kept for the take as the records found.
#include "readers/readtake.h"

#include "net/queues.h"
#include "router/names.h"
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

namespace {

// One hold across the check, the write and the tell: only the write's own events (the driver's
// callback) can destroy the record in between, and the second check sees it.
template <bool OUTPUT>
BOOL io_label(MEMIDX router, ROUTER_KEPT io, const char *short_label, WORD short_length,
              const char *long_label, WORD long_length, reader_tell tell, const char *file,
              int line) {
    router_lock lock;
    auto kept = [&] {
        return OUTPUT ? _router_output_kept_held(io, file, line)
                      : _router_input_kept_held(io, file, line);
    };
    if (!kept())
        return FALSE;
    BOOL changed = OUTPUT
                       ? _set_router_output_label_conditionally(io, short_label, short_length,
                                                                long_label, long_length, file, line)
                       : _set_router_input_label_conditionally(io, short_label, short_length,
                                                               long_label, long_length, file, line);
    if ((changed || tell == reader_tell::written) && kept())
        _zebnet_IO_name_update(OUTPUT, router, io.index, short_label, short_length, long_label,
                               long_length, file, line);
    return changed;
}

} // namespace

BOOL _reader_input_label(MEMIDX router, ROUTER_KEPT input, const char *short_label,
                         WORD short_length, const char *long_label, WORD long_length,
                         reader_tell tell, const char *file, int line) {
    return io_label<false>(router, input, short_label, short_length, long_label, long_length, tell,
                           file, line);
}

BOOL _reader_output_label(MEMIDX router, ROUTER_KEPT output, const char *short_label,
                          WORD short_length, const char *long_label, WORD long_length,
                          reader_tell tell, const char *file, int line) {
    return io_label<true>(router, output, short_label, short_length, long_label, long_length, tell,
                          file, line);
}

// The walk of a router's changed controlled outputs that a reader's pass makes: each output, in
// the control list's order, is handed to the router's take with the reader's port, control bits,
// take time-out and take-event function.
#pragma once

#include "comm/devmodel.h"
#include "memory/array.h"
#include "router/lists.h"
#include "router/take.h"

// Walks the list of user ctrl_oplist until it ends or, after an output was handed over, done()
// is TRUE (a take now waits: the rest keep their change for the next pass). The router's take
// sees the caller's file and line.
template <typename DONE>
void _reader_take_walk(LPORT port, MEMIDX router, WORD ctrl_oplist, WORD ctrlbits, LONG timeout,
                       ROC_TAKE_EVENT_PARAM take_event, DONE done, const char *cfile, int line) {
    for (MEMIDX output = router_ctrl_output_next(ctrl_oplist, router, TRUE); output != NULL_MEMIDX;
         output = router_ctrl_output_next(ctrl_oplist, router, FALSE)) {
        _router_control_output_update(port, router, output, 0, nullptr, ctrlbits, timeout,
                                      take_event, cfile, line);
        if (done())
            break;
    }
}
// done goes last: a lambda's captures hold commas.
#define reader_take_walk(port, router, ctrl_oplist, ctrlbits, timeout, take_event, ...)            \
    _reader_take_walk(port, router, ctrl_oplist, ctrlbits, timeout, take_event, __VA_ARGS__,       \
                      __FILE__, __LINE__)

// What a reader's pass hands to the router's take, with the reader's port, control bits, take
// time-out and take-event function: its walk of the router's changed controlled outputs, each in
// the control list's order, and a crosspoint a level-numbered router reported.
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

// A crosspoint that a router reported by its output's and input's numbers at a level, for a
// reader whose outputs and inputs are named "NNN[L]": both names made (into output_name and
// input_name, each READER_XPOINT_NAME_SIZE, where not null), the output looked up (the router has
// none: FALSE, nothing done), the input made where the router has none, and the crosspoint handed
// to the router's take, which sees the caller's file and line.
constexpr WORD READER_XPOINT_NAME_SIZE = 24;
BOOL _reader_crosspoint_update(LPORT port, MEMIDX router, DWORD output_number, DWORD input_number,
                               DWORD level, WORD ctrlbits, LONG timeout,
                               ROC_TAKE_EVENT_PARAM take_event, char *output_name, char *input_name,
                               const char *cfile, int line);
#define reader_crosspoint_update(port, router, output_number, input_number, level, ctrlbits,       \
                                 timeout, take_event, output_name, input_name)                     \
    _reader_crosspoint_update(port, router, output_number, input_number, level, ctrlbits, timeout, \
                              take_event, output_name, input_name, __FILE__, __LINE__)

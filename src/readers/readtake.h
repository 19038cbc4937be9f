// What a reader's pass hands to the router's take, with the reader's port, control bits, take
// time-out and take-event function: its walk of the router's changed controlled outputs, each in
// the control list's order, and a crosspoint a level-numbered router reported.
#pragma once

#include "comm/devmodel.h"
#include "memory/array.h"
#include "router/lists.h"
#include "router/take.h"

// One step of the walk below: the next output of the list (the first when first is TRUE), kept
// as the record found in the hold that found it and handed to the router's take; the output, or
// NULL_MEMIDX at the list's end.
MEMIDX _reader_take_next(LPORT port, MEMIDX router, WORD ctrl_oplist, BOOL first, WORD ctrlbits,
                         LONG timeout, ROC_TAKE_EVENT_PARAM take_event, const char *cfile,
                         int line);

// Walks the list of user ctrl_oplist until it ends or, after an output was handed over, done()
// is TRUE (a take now waits: the rest keep their change for the next pass). The router's take
// sees the caller's file and line.
template <typename DONE>
void _reader_take_walk(LPORT port, MEMIDX router, WORD ctrl_oplist, WORD ctrlbits, LONG timeout,
                       ROC_TAKE_EVENT_PARAM take_event, DONE done, const char *cfile, int line) {
    for (BOOL first = TRUE; _reader_take_next(port, router, ctrl_oplist, first, ctrlbits, timeout,
                                              take_event, cfile, line) != NULL_MEMIDX;
         first = FALSE)
        if (done())
            break;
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

// The output of a name on the router, kept with the serial of the record found, read in the hold
// that found it ({NULL_MEMIDX, 0} when none): for a reader that makes the reported input, or
// does more, before the router's take.
ROUTER_KEPT reader_output_kept(MEMIDX router, const char *name, WORD name_type);
// The same of an input, and of an input made where the router has none of the name (the
// router's input-create event raised as by create_router_input): for a reader that hands the
// input to an update after it has made another input, or has looked the output up.
ROUTER_KEPT reader_input_kept(MEMIDX router, const char *name, WORD name_type);
ROUTER_KEPT reader_input_made(MEMIDX router, const char *name, WORD name_type);
// find_router_output and find_router_input (by either name, made under the secondary one when
// create is TRUE) kept the same way.
ROUTER_KEPT reader_output_found(MEMIDX router, const char *name, BOOL create, BOOL subscribe);
ROUTER_KEPT reader_input_found(MEMIDX router, const char *name, BOOL create, BOOL subscribe);
// The next output of the user's list of changed controlled outputs (router_ctrl_output_next),
// kept the same way.
ROUTER_KEPT reader_ctrl_output_next(WORD user, MEMIDX router, BOOL first);
// The same of router_ctrl_output_next2 (with check_all every controlled output).
ROUTER_KEPT reader_ctrl_output_next2(WORD user, MEMIDX router, BOOL first, BOOL check_all);

// Labels a reader writes to an input (output) it kept, and tells the peer units: the labels
// written as set_router_input_label_kept writes them (refused with one warning, nothing written
// or told, when the index is no longer the record kept), then told to the peers whenever written
// (reader_tell::written) or only when they changed (reader_tell::changed), while the index is still
// that record: the write's own events may have destroyed it. Whether the labels changed.
enum class reader_tell { written, changed };
BOOL _reader_input_label(MEMIDX router, ROUTER_KEPT input, const char *short_label,
                         WORD short_length, const char *long_label, WORD long_length,
                         reader_tell tell, const char *file, int line);
BOOL _reader_output_label(MEMIDX router, ROUTER_KEPT output, const char *short_label,
                          WORD short_length, const char *long_label, WORD long_length,
                          reader_tell tell, const char *file, int line);
#define reader_input_label(r, i, s, sl, l, ll, t)                                                  \
    _reader_input_label(r, i, s, sl, l, ll, t, __FILE__, __LINE__)
#define reader_output_label(r, o, s, sl, l, ll, t)                                                 \
    _reader_output_label(r, o, s, sl, l, ll, t, __FILE__, __LINE__)

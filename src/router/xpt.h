// Crosspoints: the selected inputs of every output (a queue in selection order, and a bitmap by
// input number once the output has carried two inputs), the update family the readers report
// through, who is told of a change, input and output numbers and single destruction; and the
// status scans and router events.
#pragma once

#include "router/router.h"

// A record a writer kept for a later write: its pool index and the serial the record had then
// (router_output_serial, router_input_serial). The model gives a destroyed record's index to the
// next record made, of any router, so an update given a kept record writes only while the index
// is still that record, checked under the hold the write takes: otherwise it is refused with a
// warning before anything is cleared, selected or told. A serial of 0 is not checked (an index
// looked up fresh).
struct ROUTER_KEPT {
    MEMIDX index;
    DWORD serial;
};
// The record at the index now, kept: serial 0 when the index is not in use.
ROUTER_KEPT router_output_kept(MEMIDX output);
ROUTER_KEPT router_input_kept(MEMIDX input);

// Single crosspoints.
BOOL _router_xpt_update(MEMIDX router, MEMIDX output, MEMIDX input, BOOL mixer, BOOL on,
                        BOOL remote_update, const char *file, int line);
BOOL _router_xpt_update(MEMIDX router, ROUTER_KEPT output, ROUTER_KEPT input, BOOL mixer, BOOL on,
                        BOOL remote_update, const char *file, int line);
#define router_xpt_update(r, o, i, m, on, ru)                                                      \
    _router_xpt_update(r, o, i, m, on, ru, __FILE__, __LINE__)
BOOL _router_xpt_clear(MEMIDX output, BYTE *status, WORD size, const char *file, int line);
// The same for a kept output: refused with a warning, nothing cleared, when the index is no
// longer the record kept.
BOOL _router_xpt_clear(ROUTER_KEPT output, BYTE *status, WORD size, const char *file, int line);
#define router_xpt_clear(o, s, n) _router_xpt_clear(o, s, n, __FILE__, __LINE__)
void router_output_clear(MEMIDX router, const char *output_name);
void router_xpt_copy(MEMIDX output, BYTE *buffer, WORD size);
BOOL router_xpt_changed(MEMIDX output, const BYTE *snapshot, WORD size);
BOOL router_xpt_status_bitmap_compare(MEMIDX output, const BYTE *a, const BYTE *b);
BOOL router_xpt_selected(MEMIDX output, MEMIDX input);
// TRUE when a mixer update turning input on (or off) would leave the output as it stands and
// tell nothing: the output has had its first status, is under no control (whose takes wait
// for every status report) and input is already on (or off) it.
BOOL router_xpt_update_is_idle(MEMIDX output, MEMIDX input, BOOL on);
// The same for input on each of count outputs (a null one is never idle), on[i] for outputs[i],
// under one lock: a reader telling one input's state on many outputs at once.
void router_xpt_updates_idle(const MEMIDX *outputs, WORD count, MEMIDX input, const BOOL *on,
                             BOOL *idle);
// The same for code that already holds gate_router (router_lock): the answer without a second
// take of the gate, so a reader holding it for a run of messages pays for it once.
void router_xpt_updates_idle_held(const MEMIDX *outputs, WORD count, MEMIDX input, const BOOL *on,
                                  BOOL *idle);
void router_xpt_copy2(MEMIDX output, MEMIDX *input);
BOOL router_xpt_changed2(MEMIDX output, MEMIDX input);
MEMIDX router_xpt_scan(MEMIDX router, MEMIDX output, MEMIDX *input, MEMIDX position);
void router_xpt_map(BYTE *map, WORD map_size, const MEMIDX *inputs, WORD count);
// The inputs of one output's router whose bits are set in a 2048-byte map; the count written.
WORD router_xpt_map_extract(MEMIDX router, const BYTE *map, MEMIDX *inputs, WORD capacity);

// Updates for readers: TRUE when the output's status bitmap changed.
BOOL _router_update(MEMIDX router, const char *output_name, WORD name_type, BOOL on, BOOL mixer,
                    WORD count, const char *names, const char *file, int line);
BOOL _router_update2(MEMIDX router, MEMIDX output, WORD name_type, BOOL on, BOOL mixer, WORD count,
                     const char *names, const char *file, int line);
BOOL _router_update3(MEMIDX router, MEMIDX output, BOOL on, BOOL mixer, WORD count,
                     const MEMIDX *inputs, const char *file, int line);
BOOL _router_update4(const char *router_name, const char *output_name, BOOL on, BOOL mixer,
                     WORD count, const char *names, const char *file, int line);
// The same for a kept output (and kept inputs): each is checked, under the update's own hold,
// to be still the record it was kept for; the update is refused whole when one is not.
// output_refused, when given, tells the refusal of the output from a refused input or no change:
// TRUE when, in the update's hold, the output was no longer the record kept.
BOOL _router_update2(MEMIDX router, ROUTER_KEPT output, WORD name_type, BOOL on, BOOL mixer,
                     WORD count, const char *names, const char *file, int line);
BOOL _router_update3(MEMIDX router, ROUTER_KEPT output, BOOL on, BOOL mixer, WORD count,
                     const ROUTER_KEPT *inputs, const char *file, int line,
                     BOOL *output_refused = nullptr);
#define router_update(r, o, t, on, m, c, n) _router_update(r, o, t, on, m, c, n, __FILE__, __LINE__)
#define router_update2(r, o, t, on, m, c, n)                                                       \
    _router_update2(r, o, t, on, m, c, n, __FILE__, __LINE__)
#define router_update3(r, o, on, m, c, i) _router_update3(r, o, on, m, c, i, __FILE__, __LINE__)
#define router_update4(r, o, on, m, c, n) _router_update4(r, o, on, m, c, n, __FILE__, __LINE__)
BOOL router_update5(MEMIDX router, const char *output_name, const char *list, BOOL create);
BOOL router_update7(MEMIDX router, MEMIDX output, const char *list);
BOOL router_update8(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs);
BOOL router_update9(const char *resource, const char *input_name, BOOL create, BOOL clear, BOOL set,
                    BOOL toggle, BOOL process, MEMIDX *router, MEMIDX *output, BYTE *snapshot,
                    WORD size);
BOOL router_update10(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs, BOOL reset);
BOOL router_updateA(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs);
BOOL router_update7(MEMIDX router, ROUTER_KEPT output, const char *list);
BOOL router_update8(MEMIDX router, ROUTER_KEPT output, WORD count, const ROUTER_KEPT *inputs);
BOOL router_update10(MEMIDX router, ROUTER_KEPT output, WORD count, const ROUTER_KEPT *inputs,
                     BOOL reset);
BOOL router_updateA(MEMIDX router, ROUTER_KEPT output, WORD count, const ROUTER_KEPT *inputs);

// Numbers and single destruction.
WORD router_input_assign(MEMIDX router);
void router_input_delete(MEMIDX router, WORD input_no);
WORD router_output_assign(MEMIDX router);
void router_output_delete(MEMIDX router, WORD output_no);
void router_input_destroy(MEMIDX router, MEMIDX input);
void router_output_destroy(MEMIDX router, MEMIDX output);
// Releases an output's selection (queue entries and bitmap) when it is destroyed.
void router_output_selection_release(ROUTER_OUTPUT *output);

// Status scans: the caller holds the model's lock from start to the last step.
MEMIDX router_status_start(ROUTER_OUTPUT *output);
BOOL router_status(ROUTER_OUTPUT *output, MEMIDX *input, MEMIDX *position);
// The inputs selected on the output, in selection order, as router_status_start and then
// router_status give them, read under one hold of the queue pool instead of one a node: at
// most capacity copied to inputs, their count returned. The caller holds the model's lock.
WORD router_status_inputs(ROUTER_OUTPUT *output, MEMIDX *inputs, WORD capacity);
WORD get_router_status(const char *resource, char *buffer, WORD size, BOOL create, BOOL subscribe,
                       WORD type, DWORD tooidx, WORD tootype);
WORD get_router_status2(const char *resource, char *buffer, WORD size, const char *delimiter);
WORD get_router_status4(MEMIDX router, MEMIDX output, WORD *count, char *buffer, WORD size);
WORD get_router_status5(MEMIDX output, MEMIDX *inputs, WORD capacity);
// Splits "router::name" at its first "::"; FALSE when a part is empty or too long.
BOOL router_resource_split(const char *resource, char *router_name, WORD router_size, char *io_name,
                           WORD io_size);

// Router events.
void router_output_init(MEMIDX router);
void router_signal_process_start();
void router_signal_process_end();
void router_signal_process_error();
void router_signal_process_delete(MEMIDX signal);
void router_signal_process_create(MEMIDX router, MEMIDX input);
// Calls the router's event callback, when it has one, with its port; the caller holds the lock.
BOOL router_event(MEMIDX router, MEMIDX index, WORD event);

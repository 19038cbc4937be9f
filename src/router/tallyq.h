// Tally dependency lists of router inputs and outputs (the current list the engine walks after
// a change, and the update list that collects dependencies meanwhile) and the tally-area
// assignments of router outputs.
#pragma once

#include <vector>

#include "router/router.h"

MEMIDX router_input_tally_queue(MEMIDX input, DWORD index, BYTE type);
MEMIDX router_output_tally_queue(MEMIDX output, DWORD index, BYTE type);
BOOL router_input_tally_object_queued(MEMIDX input, DWORD index, BYTE type);
BOOL router_output_tally_object_queued(MEMIDX output, DWORD index, BYTE type);
MEMIDX router_input_tally_queue_shift(MEMIDX input);
MEMIDX router_output_tally_queue_shift(MEMIDX output);
// The same shift, with the old current list handed back in retired, unlinked and not yet
// freed: the caller frees it with router_tally_list_release, holding no lock, once the
// change's dependants were asked.
void router_input_tally_queue_shift_out(MEMIDX input, QUEUE_START *retired);
void router_output_tally_queue_shift_out(MEMIDX output, QUEUE_START *retired);
// Frees every node of a list that shift_out handed back; it is empty afterwards.
void router_tally_list_release(QUEUE_START *list);
// Every entry of the current list, in order, read under one hold of the model's lock (a walk
// entry by entry takes it once an entry); FALSE, entries empty, for an input or output not in
// use.
BOOL router_input_tally_current_read(MEMIDX input, std::vector<TALLY_QUEUE> *entries);
BOOL router_output_tally_current_read(MEMIDX output, std::vector<TALLY_QUEUE> *entries);
BOOL router_input_tally_next(WORD list, MEMIDX input, MEMIDX position, MEMIDX *next, DWORD *index,
                             BYTE *type);
BOOL router_IO_tally_next(WORD list, MEMIDX output, MEMIDX position, MEMIDX *next, DWORD *index,
                          BYTE *type);
BOOL router_input_tally_iterate_next(MEMIDX input, MEMIDX position, MEMIDX *next, DWORD *index,
                                     BYTE *type);
BOOL router_output_tally_iterate_next(MEMIDX output, MEMIDX position, MEMIDX *next, DWORD *index,
                                      BYTE *type);
BOOL router_input_tally_update_next(MEMIDX input, MEMIDX position, MEMIDX *next, DWORD *index,
                                    BYTE *type);
BOOL router_output_tally_update_next(MEMIDX output, MEMIDX position, MEMIDX *next, DWORD *index,
                                     BYTE *type);
void router_input_tally_unqueue(MEMIDX input, MEMIDX position);
void router_output_tally_unqueue(MEMIDX output, MEMIDX position);
MEMIDX router_IO_tally_dump(WORD list, MEMIDX input, MEMIDX position, char *buffer, WORD size);
MEMIDX router_output_tally_dump(WORD list, MEMIDX output, MEMIDX position, char *buffer, WORD size);
MEMIDX router_input_tally_iterate_dump(MEMIDX input, MEMIDX position, char *buffer, WORD size);
MEMIDX router_input_tally_update_dump(MEMIDX input, MEMIDX position, char *buffer, WORD size);
MEMIDX router_output_tally_iterate_dump(MEMIDX output, MEMIDX position, char *buffer, WORD size);
MEMIDX router_output_tally_update_dump(MEMIDX output, MEMIDX position, char *buffer, WORD size);
void router_input_tally_queue_button_evaluate(MEMIDX input);
// Frees both lists of a destroyed input or output.
void router_io_tally_queues_release(QUEUE_START *lists);

// Tally area 0 to 47, tally type 0 to 7: set and clear answer TRUE when they changed the bit.
// An area, type or output outside these is refused with a warning: FALSE, nothing written.
BOOL router_output_tally_area_set(MEMIDX output, WORD tally_area, WORD tally_type);
BOOL router_output_tally_area_get(MEMIDX output, WORD tally_area, WORD tally_type);
BOOL router_output_tally_area_clear(MEMIDX output, WORD tally_area, WORD tally_type);
BOOL router_output_tally_area_check(MEMIDX output);

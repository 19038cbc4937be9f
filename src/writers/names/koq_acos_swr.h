// What the ACOS link to a GV Kayak (koq_acos) offers the Kayak names receiver
// (readers/bts/swracos) on the port they share: the four slots the receiver fills to take the
// switcher's names and crosspoints and to say what to ask for next, the set-up and removal of
// the switcher side, and the requests it queues for the link to send.
#pragma once

#include "comm/devmodel.h"
#include "memory/array.h"
#include "port/wintypes.h"

// The names receiver's four calls; until it sets them they give nothing and apply nothing.
struct KOQ_ACOS_SWR_SLOTS {
    void (*crosspoint_status_update)(LPORT logical_port, WORD level, WORD output, WORD input);
    void (*get_next_input)(LPORT logical_port, BOOL next, BOOL *longname, WORD *input);
    void (*get_next_output)(LPORT logical_port, int16_t *level, int16_t *output, WORD *position);
    void (*input_name_update)(LPORT logical_port, WORD kind, WORD input, const BYTE *name);
};
extern KOQ_ACOS_SWR_SLOTS koq_acos_swr_slots;

BOOL koq_acos_swr_setup(LPORT logical_port, const char *format, MEMIDX router);
BOOL koq_acos_swr_remove(LPORT logical_port, MEMIDX router);
void koq_acos_input_name_request_queue(LPORT logical_port, BOOL longname, WORD input);
void koq_acos_output_request_queue(LPORT logical_port, WORD level, WORD output);

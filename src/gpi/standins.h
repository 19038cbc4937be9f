// Stand-ins for the GPI ports and boards, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include "memory/array.h"
#include "port/wintypes.h"

BOOL gpiport_init();
void dio5910_init();
void gpiport_setup();

// GPI input channels as the tally engine sees them, until the GPI ports are built: 10240
// channels, each with a state a test or caller sets and its pair of dependency queues.
BOOL gpi_channel_state_set(WORD channel, BOOL state); // a change goes on the change list
BOOL gpiport_input_read(WORD channel, DWORD tooidx, BYTE tootype);
MEMIDX gpiport_gpi_input_tally_queue(WORD channel, DWORD tooindex, BYTE tootype);
BOOL gpiport_gpi_input_tally_object_queued(WORD channel, DWORD tooindex, BYTE tootype);
void gpiport_gpi_input_tally_queue_shift(WORD channel);
BOOL gpiport_gpi_input_tally_iterate_next(WORD channel, MEMIDX qindex, MEMIDX *next,
                                          DWORD *tooindex, BYTE *tootype);
BOOL gpiport_gpi_input_tally_update_next(WORD channel, MEMIDX qindex, MEMIDX *next, DWORD *tooindex,
                                         BYTE *tootype);
// Installs the channels into the tally engine's GPI slots.
void gpiport_tally_bind();

// Stand-ins for the GPI ports and boards, until they are built:
// each logs its name (once for those polled every few seconds) and answers "done".
#pragma once

#include <cstdint>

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
// The keyword reads, until the boards are built: toggle counts 0, change flags 0, a status
// reset does nothing, select and mixer groups read empty.
WORD gpiport_input_toggle_read(WORD channel, WORD hi_to_low, WORD modulus, DWORD tooidx,
                               BYTE tootype);
uint64_t gpiport_input_change_flag_read(WORD channel, WORD length, WORD hi_to_low, WORD user_bit,
                                        DWORD tooidx, BYTE tootype);
void gpiport_input_status_reset(WORD channel, WORD length, DWORD tooidx, BYTE tootype);
WORD gpiport_input_select_group_read(char *dst, WORD size, WORD channel, WORD length,
                                     WORD hi_to_low, WORD offset, WORD user_bit,
                                     const char *cascade, DWORD tooidx, BYTE tootype);
WORD gpiport_input_mixer_group_read(char *dst, WORD size, WORD channel, WORD length, WORD hi_to_low,
                                    WORD offset, const char *cascade, DWORD tooidx, BYTE tootype);
// Installs the channels into the tally engine's GPI slots.
void gpiport_tally_bind();

// ---- What the web API asks of the GPI inputs, until the GPI ports are built ----

// The state of a GPI channel (0 to 10239) without recording a tally dependency: 0 until the
// boards are read; above 10239 "Value out of range" and 0.
BOOL gpiport_input_read2(WORD channel);
// The channel of a port's GPI address. Port bases come with the GPI ports; until then every
// port starts at channel 0.
WORD gpiport_input_channel(WORD port, WORD address);
// The "GN" series of one connection: one reply per GPI input name, or, with no names kept
// (there are none until the GPI ports are built), one empty reply.
void wapi_gpi_input_name_transmit(BYTE slot, WORD mtype);

// The port LEDs of the 5910 GPI boards and of the remote panel bus, which the changeover takes
// away on going backup and registers again on going active; logged until the boards are built.
void dio5910_shutdown();
void dio5910_restart();
void qrrpp_restart();

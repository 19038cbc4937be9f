// Console renderings of the maker's display texts for the status report: the lamp form (tally
// lamps left and right of the centred text) of serial Evertz/3590 units, networked 3590 units
// and multiviewer windows, and the two-colour form (tally blocks) of two-colour units. Each
// returns the characters written to dst (at most dst_length, a terminator after them); 0 and an
// empty text when the text is empty or the pieces do not fit.
#pragma once

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

WORD evertz_text_copy(PPORT port, char *dst, const char *src, WORD dst_length);
// Networked members: an empty text unless their driver has bound the device to a port.
WORD koq3590e_text_copy(PPORT port, char *dst, const char *src, WORD dst_length,
                        SDVIDX statdev_index);
WORD vipnet_text_copy(PPORT port, char *dst, const char *src, WORD dst_length,
                      SDVIDX statdev_index);
// As vipnet_text_copy, for a caller that holds the device's record already.
WORD _vipnet_text_copy(PPORT port, char *dst, const char *src, WORD dst_length,
                       SDVIDX statdev_index);
// dual: a unit of more than one section, whose tally blocks belong to sections 1 and 2.
WORD koq8378_text_copy(PPORT port, char *dst, const char *src, WORD dst_length, BOOL dual,
                       WORD section);
WORD koq8378_single_text_copy(PPORT port, char *dst, const char *src, WORD dst_length, BOOL,
                              WORD section);
WORD koq8378_dual_text_copy(PPORT port, char *dst, const char *src, WORD dst_length, BOOL,
                            WORD section);

// Registers the renderers with the console reports by status-device type.
void koqtext_bind();

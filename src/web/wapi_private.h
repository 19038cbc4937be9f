// The pages' private records kept in the unit (user definitions, editor and column
// permissions, tally area names), user options, copies of tally areas and GPI port lists for
// the pages.
#pragma once

#include "port/wintypes.h"

// The dispatcher's handler of "UD", "TN", "PC", "PE" with their private records.
void wapi_private_request(WORD slot, const char *user, const BYTE *request, WORD length);

// Series for a "CR" of these record types: one queued reply per kept object, or one empty one.
void wapi_private_info_transmit(WORD slot, WORD mtype);
void wapi_user_option_transmit(WORD slot, WORD mtype);
void wapi_tally_area_transmit(WORD slot, WORD mtype);
void wapi_gpiport_transmit(WORD slot, WORD mtype, BOOL type_list);

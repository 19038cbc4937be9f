// The SW-P-08 connect message a reader sends for a take, shared by every reader that speaks
// SW-P-08 to its router or console, so that each one refuses the same takes the message cannot
// carry instead of switching another output.
#pragma once

#include "port/wintypes.h"

constexpr WORD SWP08_CONNECT_SIZE = 7; // the extended connect's command and data bytes

// The connect of destination to source at matrix and level into m: the extended form (command
// 0x82: byte-wide matrix and level, 16-bit numbers) or the short one (0x02: 4-bit matrix and
// level, 10-bit numbers). A take whose numbers do not fit its form is refused with a warning
// naming who through the error report: 0, nothing in m. Otherwise the message's length.
WORD swp08_connect_build(const char *who, BOOL extended, WORD matrix, WORD level, WORD destination,
                         WORD source, BYTE (&m)[SWP08_CONNECT_SIZE]);

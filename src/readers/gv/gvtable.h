// A Grass Valley switcher's tally table as the Kalypso, Kahuna and Kayenne readers assemble it:
// the slots its copies sit in, how much of it came, and whether it changed.
#pragma once

#include "port/wintypes.h"

struct GVSW_TABLE {
    WORD buffer;   // slot that receives copies
    WORD new_slot; // the copy the next decode works from
    WORD old_slot; // the copy the decoder last worked from
    BOOL table_counted;
    WORD bytes_received; // the two command bytes included
    WORD bytes_expected;
    BOOL table_changed;
};

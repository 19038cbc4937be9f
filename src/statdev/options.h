// Status-device options, set through the status-device parameter system variable.
#pragma once

#include "statdev/statdev.h"

extern WORD sdvalloc_count;        // MaxUmdsPerPort: records a new store port gets
extern BOOL statdev_dup_id_allowed; // allowdupid
extern BOOL Console1MvpAddress;     // the console addresses devices of any unit
void statdev_variable_hdlr(int32_t code, const char *text);

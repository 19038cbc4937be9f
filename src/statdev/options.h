// Status-device options, set through the status-device parameter system variable. Owns the
// option settings but the console's multiviewer addressing, which the start-up arguments set
// too and which lives with the other settings (core/settings.h).
#pragma once

#include "statdev/statdev.h"

constexpr WORD SDVALLOC_COUNT_DEFAULT = 1024;
extern WORD sdvalloc_count;              // MaxUmdsPerPort: records a new store port gets
extern BOOL statdev_auxvar_enable;       // AuxVariable: kept only
extern BOOL statdev_dup_id_allowed;      // AllowDupID: kept and reported only
extern BOOL statdev_vip_section_allowed; // AllowVipSection: every VIPNET display sectioned
extern BOOL &Console1MvpAddress;         // the console addresses devices of any unit
// The handler of the variable: one "name=value" option per call, for SV_STATDEV_PARAMETER.
void statdev_variable_hdlr(int32_t code, const char *text);

// The Kaleido K2/Alto XML driver: its settings and the system variables that change them, the
// UMD id services it gives the status-device framework, and its console text copy.
#pragma once

#include <cstdint>

#include "port/wintypes.h"
#include "writers/kldxml.h"

// The driver's settings. The receive time, the open-id wait, the keep-alive time and the id
// mode live in core/settings (the arguments file sets them too); this reads them all at once.
KLDXML_OPTIONS kldk2_options_read();

// The handler of "_SYSVAR_KALEIDO_PARAMETER" (option list), "_SYSVAR_ALTO_VERSION" (id mode)
// and the retired list variables "_SYSVAR_KALEIDO_LIST", "_SYSVAR_ALTO_LIST" and
// "_SYSVAR_GATEWAY_LIST", which warn once each and change nothing.
void kldk2_variable_hdlr(int32_t type, const char *info);

// TRUE while UMD ids come from serial numbers.
BOOL kldk2_alto_mode2();
// The address an Alto UMD's name gives (its length, 0 for none): its whole ending number.
WORD kldk2_alto_address(const char *name, char *text, WORD size);

// The driver's registrations in writers_bind().
void kldk2_bind();

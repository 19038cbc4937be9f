// The real-time-kernel service layer: debug names of handles, the user-signal callback,
// network-interface and memory calls; the rest answer inertly.
#pragma once

#include "port/wintypes.h"

DWORD EtsSetDebugName(HANDLE hObject, const char *pName);
DWORD EtsGetDebugName_ex(HANDLE hObject, char *pNameBuf, DWORD lenNameBuf);
#define EtsGetDebugName EtsGetDebugName_ex

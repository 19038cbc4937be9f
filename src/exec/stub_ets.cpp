// Temporary minimal kernel service layer; replaced by the real one.
#include <cstring>

#include "exec/ets.h"

DWORD EtsSetDebugName(HANDLE, const char *) { return TRUE; }
DWORD EtsGetDebugName_ex(HANDLE, char *buf, DWORD len) {
    if (len)
        buf[0] = 0;
    return 0;
}

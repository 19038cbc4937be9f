// The least form of what the router-control files of the panels use from the colour-file part
// of this folder, until it lands: weak, so the real one replaces it.
#include "panels/qemroute.h"

__attribute__((weak)) DWORD userColor(const DWORD *user_entries, DWORD c, DWORD d) {
    DWORD n = c >> 24;
    if (n >= 1 && n <= 10)
        return user_entries[n - 1] == 0xFF000000 ? d : user_entries[n - 1];
    return c & 0xFFFFFF;
}

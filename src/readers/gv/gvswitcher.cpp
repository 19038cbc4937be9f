// The helpers of the Grass Valley switcher and router readers that are not templates.
#include "readers/gv/gvswitcher.h"

#include <cctype>

BOOL gv_name_field(const BYTE *bytes, WORD length, char *text) {
    for (WORD i = 0; i < length && bytes[i]; i++) {
        if (!isprint(bytes[i]) || bytes[i] > 0x7E)
            return FALSE;
        text[i] = static_cast<char>(bytes[i]);
    }
    return TRUE;
}

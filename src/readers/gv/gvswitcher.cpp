// The helpers of the Grass Valley switcher and router readers that are not templates.
#include "readers/gv/gvswitcher.h"

#include <cctype>

#include "tally/task.h"

// The tally task's header is kept out of the template header: its post macro would take the
// router model's post slot of the same name there.
gvsw_batch::gvsw_batch() {
    tally_post_hold_begin(TRUE);
}

gvsw_batch::~gvsw_batch() {
    tally_post_hold_end();
}

BOOL gv_name_field(const BYTE *bytes, WORD length, char *text) {
    for (WORD i = 0; i < length && bytes[i]; i++) {
        if (!isprint(bytes[i]) || bytes[i] > 0x7E)
            return FALSE;
        text[i] = static_cast<char>(bytes[i]);
    }
    return TRUE;
}

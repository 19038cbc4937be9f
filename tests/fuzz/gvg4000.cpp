// The Model 4000/3000 reader's receive side: every byte through the byte handler's frame state
// machine, a byte 0xFF standing for an idle gap on the line (the next byte starts a frame), and
// after each frame the task's take: the copy, the compare with the last table and the decoding
// of what changed into the switcher's router "FZG". Each input starts from a slot whose tables
// and receiver are cleared; the model's crosspoints are cleared after.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/gv/gvg4000a.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

MEMIDX model = NULL_MEMIDX;

GVG4000A_SLOT &start() {
    static bool made = [] {
        zeb_fuzz::start_unit();
        gvg4000a_init();
        if (get_router_index("FZG", &model) == RETVAL_FAIL || !gvg4000a_router_setup(model))
            abort();
        return true;
    }();
    (void)made;
    GVG4000A_SLOT &s = gvg4000a_slot[0];
    memset(s.old_table, 0, sizeof s.old_table);
    memset(s.new_table, 0, sizeof s.new_table);
    memset(s.rx_buffer, 0, sizeof s.rx_buffer);
    s.old_table_valid = FALSE;
    s.rx_state = RS_IDLE;
    s.rx_put = 0;
    s.rx_timer = 0;
    s.logical_port = 3;
    s.router_index = model;
    s.comled_handle = NULL_COMLED_HANDLE;
    return s;
}

void router_reset() {
    for (const char *name : gvg4000a_names) {
        MEMIDX output = get_router_output_index(model, name, NT_SECONDARY);
        if (output != NULL_MEMIDX)
            router_xpt_clear(output, nullptr, 0);
    }
}

} // namespace

int fuzz_gvg4000(const uint8_t *data, size_t size) {
    GVG4000A_SLOT &s = start();
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    BOOL gap = TRUE;
    while (in.size) {
        BYTE b = in.byte();
        if (b == 0xFF) {
            gap = TRUE;
            continue;
        }
        BOOL ended = gvg4000a_rx_byte(&s, b, gap);
        gap = FALSE;
        if (ended)
            gvg4000a_table_take(&s, TRUE, 0);
    }
    gvg4000a_table_take(&s, FALSE, 250);
    zeb_fuzz::input_end();
    router_reset();
    return 0;
}

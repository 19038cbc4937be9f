// The Snell & Wilcox HD1000 reader's receive side: the byte handler's table receiver (0xF0 to
// 0xFF, the checksum, the 53-byte limit) and the task's passes over router "FZH", which carries
// the switcher's buses, mixer outputs and sources: block normalising, bus sources, mixer masks
// and fade to black. The first byte picks how often a pass times out instead of finding the
// table. Each input starts from a cleared slot and a router with no crosspoints.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/switchers/snellwilcox.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

MEMIDX hd1000_router() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZH", &router) == RETVAL_FAIL)
        abort();
    for (WORD o = 0; o < SNELLWILCOX_NUM_OUTPUT; o++)
        if (create_router_output(router, snellwilcox_names[o], NT_SECONDARY,
                                 o < 8 ? OPT_MIXER : OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    for (const char *name : snellwilcox_in_names)
        if (name[0])
            create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    for (WORD o = 0; o < SNELLWILCOX_NUM_OUTPUT; o++)
        create_router_input(router, snellwilcox_names[o], NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    create_router_input(router, "IFTB", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    return router;
}

} // namespace

int fuzz_hd1000(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        snellwilcox_init();
        return hd1000_router();
    }();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    SNELLWILCOX_SLOT &s = snellwilcox_slot[0];
    s.rx_state = SWRX_IDLE;
    s.rx_count = s.rx_sum = 0;
    s.rx_reset = FALSE;
    s.rx_timer = 0;
    memset(s.last, 0, sizeof s.last);
    s.logical_port = 3;
    s.router_index = router;
    s.watchdog_handle = 0xFFFF;
    s.comled_handle = NULL_COMLED_HANDLE;
    zeb_fuzz::input_begin();
    for (size_t i = 0; in.size; i++) {
        BOOL posted = snellwilcox_rx_byte(&s, in.byte());
        // A time-out pass now and then, so that the receiver reset is reached.
        if (posted || (seed && i % (seed | 1) == 0))
            snellwilcox_task_pass(&s, posted);
    }
    snellwilcox_task_pass(&s, TRUE);
    zeb_fuzz::input_end();
    for (WORD o = 0; o < SNELLWILCOX_NUM_OUTPUT; o++)
        router_xpt_clear(get_router_output_index(router, snellwilcox_names[o], NT_SECONDARY),
                         nullptr, 0);
    return 0;
}

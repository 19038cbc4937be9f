// The BCS Z-command reader's receive side as a router's bytes reach it: the byte handler's ring
// (XON and XOFF taken out, messages abandoned on an error or when the ring fills, nothing kept
// before the first CR), the task's cut of the ring into messages (over-long ones dropped to
// their CR) and the status replies into router "FZB". The first byte picks which buses have
// per-level outputs, whole-bus outputs or both, and the second marks receive errors on bytes.
// Each input starts from cleared tables with no task, so takes go nowhere.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/bts/bcs.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"005", "005[1]", "005[3]", "006[2]", "007", "999[7]"};

} // namespace

int fuzz_bcs_z(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        bcsmars_init();
        MEMIDX r = NULL_MEMIDX;
        if (get_router_index("FZB", &r) == RETVAL_FAIL)
            abort();
        for (const char *o : OUTPUTS)
            create_router_output(r, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        return r;
    }();
    BCS_SWR_CTRL *p = &bcsmars_swr_ctrl[0];
    bcs_tables_clear(p);
    p->device_index = router;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    BYTE errors = in.byte();
    for (WORD bus : {5, 6, 7, 999}) {
        BCS_BUS_CTRL &b = p->bus[bus];
        b.specified_level = (seed & 1) || bus == 6 || bus == 999;
        b.any_level = (seed & 2) || bus == 7;
        b.level_def = static_cast<BYTE>(0x05 | 0x42 | (seed >> 2));
    }
    // A take in progress for bus 5 collects the levels reported.
    if (seed & 0x80)
        p->take_bus = 5;
    __atomic_store_n(&p->tables_ready, TRUE, __ATOMIC_RELEASE);
    zeb_fuzz::input_begin();
    for (size_t n = 0; in.size; n++) {
        BYTE b = in.byte();
        bcs3000ServiceReceiver(p, b, errors && n % 8 == errors % 8 ? 1 : 0);
        bcs_rx_messages(bcsmars_model, p);
    }
    zeb_fuzz::input_end();
    __atomic_store_n(&p->tables_ready, FALSE, __ATOMIC_RELEASE);
    for (const char *o : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, o, NT_SECONDARY), nullptr, 0);
    return 0;
}

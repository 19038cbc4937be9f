// The Utah Scientific serial reader's receive side as a router's bytes reach it: the byte
// handler's ring of lines (XON and XOFF taken out, lines abandoned when the ring fills) and the
// status lines into router "FZU". The first byte picks which buses are registered with levels,
// without levels, or with the "#" and "$" prefixes, and the row. Each input starts from a
// cleared record with no task, so takes queue and go nowhere.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/utah/utaha.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"005[1]", "005[3]", "006", "#007[2]", "$008[8]"};

} // namespace

int fuzz_utah_serial(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        _utaha_init(RM_USRCP1);
        MEMIDX r = NULL_MEMIDX;
        if (get_router_index("FZU", &r) == RETVAL_FAIL)
            abort();
        for (const char *o : OUTPUTS)
            create_router_output(r, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        return r;
    }();
    static UTAH_SWR_CTRL p;
    p = UTAH_SWR_CTRL{};
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    p.device_index = router;
    p.model = (seed & 0x80) ? RM_USSC12 : (seed & 0x40) ? RM_USAVS1 : RM_USRCP1;
    for (int b = 0; b < 5; b++) {
        UTAH_BUS_CTRL &bus = p.bus[5 + b];
        bus.specified_level = (seed >> b) & 1;
        bus.any_level = !bus.specified_level;
        bus.level_def = static_cast<BYTE>(0x05 | (1u << b));
        bus.system_2 = b == 2;
        bus.system_x = b == 3;
    }
    p.rx_state = WAIT_CR;
    BYTE line[UTAH_MSG_BUF_LEN];
    zeb_fuzz::input_begin();
    while (in.size) {
        utah_rcp1ServiceReceiver(&p, in.byte(), 0);
        for (WORD n; (n = utah_rx_line(&p, line)) != 0;)
            utah_process_status(&p, line, n);
    }
    zeb_fuzz::input_end();
    for (const char *o : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, o, NT_SECONDARY), nullptr, 0);
    return 0;
}

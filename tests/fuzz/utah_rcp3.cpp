// The Utah RCP-3 reader's receive side as a router's bytes reach it: the header parser (long
// messages kept to 256 bytes and read past to the next header) and the handling of status
// blocks, notifications, names and heartbeat answers into router "FZR". The first byte picks the
// levels in use and whether a status query is outstanding. Each input starts from a cleared
// record bound to no socket, so takes are reported and send nothing.
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/utah/utahe.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"005[1]", "005[3]", "1024[12]", "006[2]"};

} // namespace

int fuzz_utah_rcp3(const uint8_t *data, size_t size) {
    static MEMIDX router = [] {
        zeb_fuzz::start_unit();
        utahe_init();
        MEMIDX r = NULL_MEMIDX;
        if (get_router_index("FZR", &r) == RETVAL_FAIL)
            abort();
        for (const char *o : OUTPUTS)
            create_router_output(r, o, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                 NULL_MEMIDX);
        return r;
    }();
    UTAHE_PORT &p = utahe_port_ctrl[0];
    utahe_port_clear(&p, 0);
    p.link.router_index = router;
    router_info_set(router, UTAHE_RINFO_PORT, 1);
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    p.level_defined = 0x805u | (seed & 0x7F);
    if (seed & 0x80) {
        p.request_type = UTAHE_RQT_OUTPUT;
        p.request_io = 5;
    }
    zeb_fuzz::input_begin();
    while (in.size)
        utahe_rx_byte(&p, in.byte());
    zeb_fuzz::input_end();
    router_info_set(router, UTAHE_RINFO_PORT, 0);
    for (const char *o : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, o, NT_SECONDARY), nullptr, 0);
    return 0;
}

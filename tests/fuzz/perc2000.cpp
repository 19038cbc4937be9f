// The PESA PERC2000 readers' receive side as a controller's bytes reach them: the link's ring
// (bytes stored as reads would store them, wrapping), the message extraction at each end byte
// and the parse with its status and name data into router "FZE" or "FZN". The first byte picks
// the named or the Numeric reader and how many bytes each read stores. Each input starts from a
// cleared record bound to no socket, so takes are reported and send nothing.
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/pesa/pesae.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const NAMED[] = {"OUT1[1]", "OUT1[2]", "CAM[1]", "X[3]"};
const char *const NUMERIC[] = {"005[1]", "005[2]", "1234[1]", "012[3]"};

MEMIDX router_make(const char *name, const char *const *outputs, const char *const *inputs) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    for (int i = 0; i < 4; i++) {
        create_router_output(router, outputs[i], NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                             CM_CREATE_NEW, NULL_MEMIDX);
        create_router_input(router, inputs[i], NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    }
    return router;
}

void router_reset(MEMIDX router, const char *const *outputs) {
    for (int i = 0; i < 4; i++)
        router_xpt_clear(get_router_output_index(router, outputs[i], NT_SECONDARY), nullptr, 0);
}

} // namespace

int fuzz_perc2000(const uint8_t *data, size_t size) {
    static MEMIDX routers[2] = {NULL_MEMIDX, NULL_MEMIDX};
    static bool made = [] {
        zeb_fuzz::start_unit();
        pesae_init();
        pesane_init();
        routers[0] = router_make("FZE", NAMED, NAMED);
        routers[1] = router_make("FZN", NUMERIC, NUMERIC);
        return true;
    }();
    (void)made;
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    // Bit 0: the Numeric reader; bits 1-7: bytes per read (0: all at once).
    BOOL numeric = seed & 1;
    const PESAE_DIALECT *d = numeric ? &pesane_dialect : &pesae_dialect;
    MEMIDX router = routers[numeric ? 1 : 0];
    PESAE_PORT &p = d->ports[0];
    pesaelink_port_clear(&p, d, 0);
    p.link.router_index = router;
    router_info_set(router, PESAE_RINFO_PORT, 1);
    size_t chunk = seed >> 1;
    zeb_fuzz::input_begin();
    while (in.size) {
        size_t n = chunk && chunk < in.size ? chunk : in.size;
        WORD stored =
            tcplink_ring_store(&p.link, in.data, static_cast<WORD>(n > 0xFFFF ? 0xFFFF : n));
        in.data += n;
        in.size -= n;
        for (int passes = 0; passes < 4096; passes++)
            if (!(tcplink_examine(&p.link, __LINE__) & TCPLINK_RX_REMAINING))
                break;
        if (stored < n || p.overflow)
            tcplink_reset_ring(&p.link);
        p.overflow = FALSE;
    }
    zeb_fuzz::input_end();
    router_info_set(router, PESAE_RINFO_PORT, 0);
    router_reset(router, numeric ? NUMERIC : NAMED);
    return 0;
}

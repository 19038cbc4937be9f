// The Encore reader's receive side as a router's bytes reach it: the receiver over the byte
// stream (framing, checksums, the ring of 256 slots and its answers), each stored message split
// into header and kind, and the task's handling of destination status (replies and
// notifications) into router "FZE" of device 0's default area, whose outputs carry what the
// entries give. The first byte sets the options that change the handling (unique sources).
// Each input starts from an empty ring and a router with no crosspoints; the device has no
// port, so nothing is sent.
#include <cstring>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "readers/gv/encore/encore.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"MON1", "MON1[1]", "MON1[3]", "MON2[32]", "SEVENTEEN_CHARS_X"};

MEMIDX start() {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        encorea_init();
        MEMIDX router = NULL_MEMIDX;
        if (get_router_index("FZE", &router) == RETVAL_FAIL)
            abort();
        for (const char *name : OUTPUTS)
            if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
                abort();
        ENCORE_DEVICE &d = encore_device[0];
        d.build = &encorea_build;
        d.pc.type = 0;
        d.pc.logical_port = 3;
        ROUTER_AREA &a = d.pc.areas[0];
        strcpy(a.name, ENCORE_DEF_AREA);
        a.router_index = router;
        a.oplist_handle = router_output_list_register(router);
        d.pc.area_num = 1;
        return router;
    }();
    encore_transport_reset(0);
    return made;
}

} // namespace

int fuzz_encore(const uint8_t *data, size_t size) {
    MEMIDX router = start();
    zeb_fuzz::cursor in{data, size};
    BYTE seed = in.byte();
    encore_unique_sources = (seed & 1) != 0;
    zeb_fuzz::input_begin();
    while (in.size) {
        BYTE b = in.byte();
        encore_receive_bytes(0, &b, 1, FALSE);
        ENCORE_RX_MSG_INFO info;
        while (encorea_receive_message(0, &info, 1) == COMERR_OK) {
            if (info.type == MSG_DQ || info.type == MSG_NY)
                encore_destination_status(0, info.data_ptr);
            encore_release_message(0, &info);
        }
    }
    zeb_fuzz::input_end();
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    return 0;
}

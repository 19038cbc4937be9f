// The Indexed Native reader's receive side as a router's bytes reach it: the receiver over the
// byte stream (framing, checksums, the ring and its answers), each stored message typed by its
// prefix, and the poll cycle's handling of destination status by index and by name, names and
// change flags into router "FZ7" of device 0. Each input starts from an empty ring and a router
// with no crosspoints; the device has no port, so nothing is sent.
#include "readers/gv/sms7ndx/sms7ndx.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"005", "005[1]", "005[2]", "005[32]", "#MON1", "#MON1[1]"};

MEMIDX start() {
    static MEMIDX made = [] {
        zeb_fuzz::start_unit();
        sms7ndxa_init();
        MEMIDX router = NULL_MEMIDX;
        if (get_router_index("FZ7", &router) == RETVAL_FAIL)
            abort();
        for (const char *name : OUTPUTS)
            if (create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                     CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
                abort();
        sms7ndx_device[0].router_index = router;
        sms7ndx_device[0].logical_port = 3;
        return router;
    }();
    sms7ndxa_transport_reset(0);
    return made;
}

} // namespace

int fuzz_sms7ndx(const uint8_t *data, size_t size) {
    MEMIDX router = start();
    zeb_fuzz::cursor in{data, size};
    BOOL report_started = FALSE;
    zeb_fuzz::input_begin();
    while (in.size) {
        BYTE b = in.byte();
        sms7ndx_receive_bytes(0, &b, 1);
        SMS7_RX_MSG_INFO info;
        while (sms7ndxa_receive_message(0, &info, 1) == 0) {
            switch (info.type) {
            case MSG7_DQ:
            case MSG7_AQ:
                sms7ndx_destination_status(0, info.data_ptr, info.type == MSG7_AQ, info.seq_flag,
                                           &report_started);
                break;
            case MSG7_NQID:
            case MSG7_NQIS:
                sms7ndx_names(0, info.data_ptr, info.type == MSG7_NQID);
                break;
            case MSG7_KB_F_xxxx:
                sms7ndx_change_flags(0, info.data_ptr);
                break;
            default:
                break;
            }
            sms7ndxa_release_message(0, &info);
        }
    }
    zeb_fuzz::input_end();
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    return 0;
}

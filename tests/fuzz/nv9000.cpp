// The NV9000 readers' receive side as a router's bytes reach it: chunks of sizes the seed picks
// through the transport's receiver of one device (bad length words included), every message it
// completes handed to the NV9000 reader's and the Logical I/O reader's handlers, on routers
// "FZN" (outputs "%03d[level]") and "FZL" (outputs "%03d") bound to that device without a task
// or a connection. Each input starts from a cleared receiver and routers with no crosspoints.
#include <cstring>
#include <vector>

#include "comm/ip/tcpip.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "var/sysvar.h"

namespace {

const char *const LEVEL_OUTPUTS[] = {"005[1]",  "005[2]", "012[m1]",
                                     "005[M1]", "000[0]", "65535[63]"};
const char *const DEVICE_OUTPUTS[] = {"005", "012", "000", "999"};
constexpr WORD DEV = 0;

MEMIDX router_make(const char *name, const char *const *outputs, size_t n) {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(name, &router) == RETVAL_FAIL)
        abort();
    for (size_t i = 0; i < n; i++)
        if (create_router_output(router, outputs[i], NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                 CM_CREATE_NEW, NULL_MEMIDX) == NULL_MEMIDX)
            abort();
    return router;
}

void bind(NV9000_READER &r, MEMIDX router, const char *name) {
    NV9000_PORT_CTRL &p = r.port_ctrl[DEV];
    p.router_index = router;
    strcpy(p.router_name, name);
    p.level_merge_idx = nv9000_level_merge_install(name);
    r.logical_port[DEV] = 0;
}

void routers_reset(MEMIDX routers[2]) {
    for (int k = 0; k < 2; k++) {
        const char *const *outputs = k ? DEVICE_OUTPUTS : LEVEL_OUTPUTS;
        size_t n = k ? std::size(DEVICE_OUTPUTS) : std::size(LEVEL_OUTPUTS);
        for (size_t i = 0; i < n; i++)
            router_xpt_clear(get_router_output_index(routers[k], outputs[i], NT_SECONDARY), nullptr,
                             0);
        std::vector<MEMIDX> made;
        {
            router_lock lock;
            for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
                if (const ROUTER_INPUT *in = router_input_record(i); in && in->router == routers[k])
                    made.push_back(i);
        }
        for (MEMIDX i : made)
            router_input_destroy(routers[k], i);
    }
}

} // namespace

int fuzz_nv9000(const uint8_t *data, size_t size) {
    static MEMIDX routers[2] = {NULL_MEMIDX, NULL_MEMIDX};
    if (routers[0] == NULL_MEMIDX) {
        zeb_fuzz::start_unit();
        nv9000_init();
        nv9000l_init();
        nv9000_variable_hdlr(SV_NV9000_PARM, "LevelMerge=FZN,2;");
        routers[0] = router_make("FZN", LEVEL_OUTPUTS, std::size(LEVEL_OUTPUTS));
        routers[1] = router_make("FZL", DEVICE_OUTPUTS, std::size(DEVICE_OUTPUTS));
    }
    bind(nv9000_reader, routers[0], "FZN");
    bind(nv9000l_reader, routers[1], "FZL");
    nv9000_transport_reset(DEV);
    zeb_fuzz::cursor in{data, size};
    DWORD random = in.byte() | 0x100u;
    auto next = [&random] {
        random = random * 1103515245u + 12345u;
        return (random >> 16) & 0x7FFF;
    };
    zeb_fuzz::input_begin();
    NV9000_CHAN_INFO &c = nv9000_tran_info[DEV];
    while (in.size) {
        size_t chunk = 1 + next() % 64;
        for (size_t i = 0; i < chunk && in.size; i++) {
            int r = NV9000ServiceReceiver(DEV, in.data[0]);
            if (r == -1)
                break; // no free buffer: the byte waits
            in.data++;
            in.size--;
            if (r == -2)
                nv9000_transport_reset(DEV);
        }
        // The reader takes what waits, then the next chunk is read.
        while (c.rx_msg_get != c.rx_msg_put2) {
            RX_MSG_INFO info;
            if (_nv9000_receive_message(DEV, NULL_SOCKET, &info, 10) != COMERR_OK)
                break;
            // Both readers read the same bytes: each converts its own copy.
            std::vector<BYTE> copy(info.data_ptr, info.data_ptr + (info.rx_count - 16));
            nv9000_dispatch(DEV, &info);
            memcpy(info.data_ptr, copy.data(), copy.size());
            nv9000l_dispatch(DEV, &info);
            nv9000_release_message(DEV, &info);
        }
    }
    zeb_fuzz::input_end();
    nv9000_reader.port_ctrl[DEV].router_index = NULL_MEMIDX;
    nv9000l_reader.port_ctrl[DEV].router_index = NULL_MEMIDX;
    routers_reset(routers);
    return 0;
}

// The NVISION compact router reader's datagram processing: each input is cut into datagrams
// (a length byte, then that many bytes) handed to the message processing of a record bound to
// router "FZU" (outputs "%03d[level]"), as the port and broadcast tasks hand them over. No
// socket: takes the router output control asks for send nothing.
#include <cstring>
#include <vector>

#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "readers/nvision/nvudp.h"
#include "router/lists.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"

namespace {

const char *const OUTPUTS[] = {"012[1]", "013[1]", "012[2]", "000[0]", "001[250]", "4294967295[1]"};

MEMIDX router_make() {
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index("FZU", &router) == RETVAL_FAIL)
        abort();
    for (const char *name : OUTPUTS)
        create_router_output(router, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                             NULL_MEMIDX);
    return router;
}

} // namespace

int fuzz_nvudp(const uint8_t *data, size_t size) {
    static MEMIDX router = NULL_MEMIDX;
    if (router == NULL_MEMIDX) {
        zeb_fuzz::start_unit();
        nvudp_init();
        router = router_make();
    }
    NVUDP_PORT *p = &nvudp_reader.port_ctrl[0];
    p->router_index = router;
    router_info_set(router, NVUDP_RINFO_PORT, 1);
    zeb_fuzz::cursor in{data, size};
    zeb_fuzz::input_begin();
    while (in.size) {
        size_t n = in.byte() * 4u;
        if (n > in.size)
            n = in.size;
        std::vector<BYTE> datagram(in.data, in.data + n);
        in.data += n;
        in.size -= n;
        nvudp_message_process(&nvudp_reader, p, datagram.data(),
                              static_cast<WORD>(datagram.size()));
    }
    zeb_fuzz::input_end();
    router_info_set(router, NVUDP_RINFO_PORT, 0);
    p->router_index = NULL_MEMIDX;
    for (const char *name : OUTPUTS)
        router_xpt_clear(get_router_output_index(router, name, NT_SECONDARY), nullptr, 0);
    std::vector<MEMIDX> made;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router_input].num_element; i++)
            if (const ROUTER_INPUT *rec = router_input_record(i); rec && rec->router == router)
                made.push_back(i);
    }
    for (MEMIDX i : made)
        router_input_destroy(router, i);
    return 0;
}

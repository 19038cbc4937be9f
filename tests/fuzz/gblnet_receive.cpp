// Global network link bytes as a peer sends them: the input's first byte picks the node's role
// (client or server link) and each later chunk's length comes from the byte before it, so one
// message meets many splits. The bytes go through the framing into the client or server
// receiver on a node of a fresh table, against router "FZ" (defined here, outputs O1, O2) and
// router "RZ" (only named). Afterwards the node's lists and the routers made are cleared, so
// inputs do not pile up in the pools.
#include <vector>

#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "fuzz/env/fuzz_env.h"
#include "fuzz/env/targets.h"
#include "fuzz/env/unit_env.h"
#include "memory/pgmmem.h"
#include "net/global/gbllinks.h"
#include "net/global/gblnodes.h"
#include "net/global/gblres.h"
#include "router/router.h"
#include "router/routerio.h"

namespace {

std::vector<bool> routers_before;

void make_routers() {
    MEMIDX fz = NULL_MEMIDX, rz = NULL_MEMIDX;
    if (get_router_index("FZ", &fz) == RETVAL_FAIL || get_router_index("RZ", &rz) == RETVAL_FAIL)
        abort();
    router_setup(fz, 8, 8, RM_ENCOREA, my_interface_no, NO_ROUTER_PORT, 0, 0, FALSE, FALSE, FALSE,
                 TRUE, "");
    find_router_output(fz, "O1", TRUE, FALSE);
    find_router_output(fz, "O2", TRUE, FALSE);
    router_output_set_status_required(find_router_output(rz, "R1", TRUE, FALSE), TRUE);
}

void list_empty(QUEUEBM_START *list) {
    while (list->start != NULL_QINDEX) {
        WORD object = 0;
        if (!unqueueBM(list, &object, list->start, &list->start, &list->end))
            abort();
    }
}

void clear_made() {
    GBLNET_NODE &n = gblnet_node[0];
    list_empty(&n.clnt_rsc_list);
    list_empty(&n.clnt_srq_list);
    list_empty(&n.srvr_opu_list);
    list_empty(&n.srvr_urq_list);
    list_empty(&gblnet_pending_resource_list);
    n.rxmsg_put = 0;
    n.txmsg_put = 0;
    std::vector<MEMIDX> routers;
    {
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
            if (router_in_use(i) && (i >= routers_before.size() || !routers_before[i]))
                routers.push_back(i);
    }
    for (MEMIDX r : routers)
        router_destroy(r);
}

} // namespace

int fuzz_gblnet_receive(const uint8_t *data, size_t size) {
    static bool started = [] {
        zeb_fuzz::start_unit();
        gblnet_init();
        router_lock lock;
        for (MEMIDX i = 0; i < array_info[atp_router].num_element; i++)
            routers_before.push_back(router_in_use(i));
        return true;
    }();
    (void)started;
    zeb_fuzz::cursor in{data, size};
    BOOL client = in.byte() & 1;
    zeb_fuzz::input_begin();
    make_routers();
    GBLNET_NODE &n = gblnet_node[0];
    n.client_node = client;
    n.ip_address = 0xC0000201;
    n.flag_startup = n.flag_reset = 0xFFFF;
    bool closed = false;
    while (in.size && !closed) {
        WORD chunk = static_cast<WORD>(1 + in.byte() % 97);
        if (chunk > in.size)
            chunk = static_cast<WORD>(in.size);
        gblnet_receive_bytes(0, in.data, chunk,
                             client ? gblnet_client_receiver : gblnet_server_receiver, &closed);
        in.data += chunk;
        in.size -= chunk;
    }
    clear_made();
    zeb_fuzz::input_end();
    return 0;
}

// The global network's resources and subscriptions. Only the pending list and the receivers'
// entry points exist so far: every message is ignored, so a client has nothing to obtain and
// keeps its link down.
#include "net/gblres.h"

#include "exec/report.h"
#include "net/gblnodes.h"

QUEUEBM_START gblnet_pending_resource_list;

void gblnet_resource_init() {
    queueBM_setup(&gblnet_pending_resource_list);
}

void gblnet_client_receiver(WORD, char *, WORD) {}

void gblnet_server_receiver(WORD, char *, WORD) {}

BOOL gblnet_resources_wanted(WORD node) {
    gblnet_queue_lock(GBLOCK_NODE);
    BOOL wanted = queueBM_count(&gblnet_pending_resource_list) > 0 ||
                  queueBM_count(&gblnet_node[node].clnt_rsc_list) > 0;
    gblnet_queue_unlock(GBLOCK_NODE);
    return wanted;
}

void gblnet_event(WORD event, MEMIDX, MEMIDX output_index) {
    if (event >= 20) {
        report_error(ERR_FATAL, "");
        return;
    }
    if (event > 7)
        return;
    if (event == GBLEVT_ROUTER_STARTUP) {
        WORD m[2] = {2, GBLEVT_ROUTER_STARTUP};
        _gblnet_manager_task_post(2, m);
    } else if (event >= GBLEVT_OUTPUT_CREATE) {
        WORD m[3] = {3, event, static_cast<WORD>(output_index)};
        _gblnet_manager_task_post(3, m);
    }
}

void _gblnet_status_update(MEMIDX, MEMIDX output_index, BOOL change, const char *, int) {
    if (!change)
        return;
    WORD m[3] = {3, GBLEVT_OUTPUT_STATUS, static_cast<WORD>(output_index)};
    _gblnet_manager_task_post(3, m);
}

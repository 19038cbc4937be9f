// The TCP console link's IP report queue: per server a ring of node numbers with a pending flag
// per node, so that every node fits at once and none is queued twice.
#include "console/links/waqipr.h"

#include <atomic>

#include "comm/ip/tcpip.h"
#include "console/links/waqnet.h"
#include "console/links/waqumd.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"

namespace {

struct IPR_QUEUE {
    WORD node[MAX_ZEB_NODE];
    BOOL pending[MAX_ZEB_NODE];
    WORD head, count;
};

CRITICAL_SECTION waqnet_ipr_cs;
std::atomic<BOOL> made{FALSE};
IPR_QUEUE queues[WAQNET_SERVERS];

bool take(int user, WORD *node) {
    if (!made || user < 0 || user >= WAQNET_SERVERS)
        return false;
    EnterCriticalSection(&waqnet_ipr_cs);
    IPR_QUEUE &q = queues[user];
    bool taken = q.count > 0;
    if (taken) {
        *node = q.node[q.head];
        q.head = static_cast<WORD>((q.head + 1) % MAX_ZEB_NODE);
        q.count--;
        q.pending[*node] = FALSE;
    }
    LeaveCriticalSection(&waqnet_ipr_cs);
    return taken;
}

} // namespace

void waqnet_ipr_init() {
    if (!made)
        InitializeCriticalSection(&waqnet_ipr_cs, 0);
    EnterCriticalSection(&waqnet_ipr_cs);
    for (IPR_QUEUE &q : queues)
        q = IPR_QUEUE{};
    LeaveCriticalSection(&waqnet_ipr_cs);
    made = TRUE;
}

void waqnet_ipr_update_request(WORD zebnode) {
    if (!made || !TCPIP_installed || !waqnet_console_active())
        return;
    if (zebnode >= MAX_ZEB_NODE) {
        report_error(ERR_WARNING, "IP report request: node out of range");
        return;
    }
    BOOL wanted[WAQNET_SERVERS];
    for (int u = 0; u < WAQNET_SERVERS; u++)
        wanted[u] = waqnet_server_active(u);
    EnterCriticalSection(&waqnet_ipr_cs);
    for (int u = 0; u < WAQNET_SERVERS; u++) {
        IPR_QUEUE &q = queues[u];
        // A pending flag per node keeps the ring from ever holding more than every node once.
        if (!wanted[u] || q.pending[zebnode])
            continue;
        q.node[(q.head + q.count) % MAX_ZEB_NODE] = zebnode;
        q.count++;
        q.pending[zebnode] = TRUE;
    }
    LeaveCriticalSection(&waqnet_ipr_cs);
}

COMERR _waqnet_ipr_update_transmit(WORD, WORD socket, int user) {
    if (!TCPIP_installed)
        return COMERR_OK;
    WORD node;
    if (!take(user, &node))
        return COMERR_OK;
    char report[WAQNET_REPORT_BUFFER];
    WORD n = zebnet_build_ipr_report(node, report, sizeof report);
    if (n == 0) {
        if (debug_flag[33])
            dbg_printf("\nIPR report not sent for ZEB node %d ", node);
        return COMERR_OK;
    }
    return waqnet_ipr_send(socket, reinterpret_cast<const BYTE *>(report), n, 2000);
}

DWORD waqnet_ipr_queue_length(int user) {
    if (!made || user < 0 || user >= WAQNET_SERVERS)
        return 0;
    EnterCriticalSection(&waqnet_ipr_cs);
    DWORD n = queues[user].count;
    LeaveCriticalSection(&waqnet_ipr_cs);
    return n;
}

void waqnet_ipr_clear_queue(int user) {
    WORD node;
    while (take(user, &node)) {
    }
}

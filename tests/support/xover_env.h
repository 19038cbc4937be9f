// A unit made the active or the backup unit of a redundant pair in-process, through the
// changeover's own inputs: a partner node with this unit's ID in the node table, the changeover
// unit's report through xover_update, and one decision. The device layer the decision would
// restart or stop is left alone (recorded nowhere); the caller's node table and address are used
// as they are when it made them, else a small one is made here.
#pragma once

#include <chrono>
#include <thread>

#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "exec/netif.h"
#include "net/changeover/activation.h"
#include "net/changeover/changeover.h"
#include "net/nodes.h"

namespace zeb_test {

// The partner of this unit (ID 7 unless the unit has one), at 10.77.0.2 beside this unit's
// 10.77.0.1 when the node table has no node of this unit yet.
inline void xover_partner_make() {
    // Nodes are kept only with the TCP layer up; the flag goes back as it was, so that a TCP
    // layer the caller sets up later still runs its set-up.
    // Written only when it is off: a TCP layer already up has tasks that read it.
    BOOL tcp = TCPIP_installed;
    if (!tcp)
        TCPIP_installed = TRUE;
    if (zebnet_local_node >= MAX_ZEB_NODE) {
        zebnet_node_table_init();
        zebnet_node_assign(7, 0x0a4d0001, 0);
        zebnet_local_node = zebnet_node_find(0x0a4d0001);
    }
    WORD id = zebnet_node[zebnet_local_node].id;
    if (zebnet_node_find(0x0a4d0002) >= MAX_ZEB_NODE)
        zebnet_node_assign(id, 0x0a4d0002, 0);
    zebnet_partner_list_refresh();
    xover_partner_refresh();
    if (!tcp)
        TCPIP_installed = FALSE;
}

// The unit decided active (TRUE) or backup (FALSE) by its changeover unit in fail-off mode; a
// second call decides again. The devices' calls are dropped.
inline void xover_make(BOOL active) {
    static bool once = [] {
        xover_device_calls = {
            [](WORD, PPORT, DWORD, DWORD, WORD, WORD, WORD, WORD, const char *, DEVIDX,
               BOOL) -> BOOL { return TRUE; },
            [](DEVIDX, PPORT, WORD) -> BOOL { return TRUE; },
            [] {},
            [] {},
            [] {},
            [] {},
            [] {},
            [] {},
            [] {},
            [] {},
            [](WORD, WORD) {},
            [] {},
            [] {},
            [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); },
            [](DWORD, DWORD) -> BOOL { return FALSE; },
            [](BYTE, DWORD) {},
        };
        xover_pd_store = [](const char *, WORD) -> BOOL { return TRUE; };
        xover_register_read = [](WORD, WORD) -> BYTE { return 0xFF; };
        // No network device: the host's aliases are never touched.
        netif_hooks.get_ethname = [](int, char *, WORD) -> int32_t { return -1; };
        return true;
    }();
    (void)once;
    // The mode is the arguments file's, set before any task reads it: written only when it
    // differs, so that a call while tasks run leaves it alone.
    if (xover_mode != XOM_FAIL_OFF)
        xover_mode = XOM_FAIL_OFF;
    xover_partner_make();
    xover_update(FALSE, FALSE, active, FALSE, TRUE, TRUE);
    // Active on a fresh unit only sets the status, as at start-up; any other decision runs its
    // transition.
    xover_execute(XoverPortData1, XoverPortData2, 0);
}

} // namespace zeb_test

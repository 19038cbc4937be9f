// The binds of the router, comm and network subsystems set their own slots one by one: what another
// owner set before them in the same tables stays.
#include <gtest/gtest.h>

#include "cfg/cfgbuf.h"
#include "comm/bind.h"
#include "comm/ip/netset.h"
#include "console/reports.h"
#include "core/supervisor.h"
#include "net/bind.h"
#include "net/net.h"
#include "net/queues.h"
#include "router/bind.h"
#include "router/router.h"
#include "support/runtime.h"
#include "tally/tally.h"

using namespace zeb_test;

namespace {

BOOL console_busy(WORD) {
    return TRUE;
}
void router_gone(WORD) {}

TEST(Binds, SlotsOfOtherOwnersStay) {
    start_runtime();
    tally_hooks.ExtPortTrafficBusy = console_busy;
    supervisor_services.router_destroy = router_gone;
    comm_bind();
    net_bind();
    EXPECT_EQ(tally_hooks.ExtPortTrafficBusy, console_busy);
    EXPECT_EQ(supervisor_services.router_destroy, router_gone);
    // Theirs are there beside: the changeover's answer, the supervisor's services, and the
    // network settings the buffer task saves.
    EXPECT_NE(tally_hooks.xover_local_B, nullptr);
    EXPECT_NE(supervisor_services.zebnet_partner_list_refresh, nullptr);
    EXPECT_NE(supervisor_services.comm_device_remove, nullptr);
    EXPECT_EQ(cfgbuf_hooks.network_info_save, comtcpip_local_network_info_save);
    EXPECT_EQ(cfgbuf_hooks.network_info_save2, comtcpip_local_network_info_save2);
    // The buffer task's regular calls into the unit network and the changeover.
    EXPECT_EQ(cfgbuf_hooks.zebnet_wapi_user_refresh_execute, zebnet_wapi_user_refresh_execute);
    EXPECT_EQ(cfgbuf_hooks.xover_master_event, xover_master_event);
    EXPECT_EQ(cfgbuf_hooks.console_online, ZEBcona_online);
}

// The supervisor's router services are the router model's own, set by its bind and kept by the
// binds after it.
TEST(Binds, TheSupervisorsRouterServicesComeFromTheRouterBind) {
    start_runtime();
    router_bind();
    comm_bind();
    net_bind();
    EXPECT_EQ(supervisor_services.router_destroy, router_destroy);
    EXPECT_EQ(supervisor_services.get_device_physical_port, get_device_physical_port);
}

} // namespace

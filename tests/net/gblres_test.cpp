// The global network's server side against a fake client unit in a namespace of its own: the
// router list it offers (none while backup), output subscriptions confirmed entry by entry, the
// first status of a subscribed output and the relay of its changes.
#include "net/gblres.h"

#include "comm/devmodel.h"
#include "comm/netset.h"
#include "net/gblnodes.h"
#include "net/link_env.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "support/fake_tick.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class GblRes : public LinkEnv {
protected:
    void SetUp() override {
        use_fake_clock();
        set_tick(1000);
        start("10.77.0.10/24", "10.77.0.2/24",
              [] { return router_record_size_register() != FALSE; });
        ASSERT_TRUE(gpeer.ok());
        queueDB_init();
        queueBMX_init();
        queueBM_init();
        ASSERT_TRUE(router_init());
        ROUTER_HOOKS hooks = {};
        hooks.gblnet_event = gblnet_event;
        hooks.gblnet_status_update = _gblnet_status_update;
        router_hooks_register(&hooks);
        comtcpip_network_device[COMTCPIP_EPORT_GBLNET] = 0;
        gblnet_init();
        set_tick(200000);
        // VID is defined here with two outputs; IMP is only named.
        vid = router("VID");
        ASSERT_TRUE(router_setup(vid, 8, 8, RM_ENCOREA, 1, NO_ROUTER_PORT, 0, 0, FALSE, FALSE,
                                 FALSE, TRUE, ""));
        mon1 = find_router_output(vid, "MON1", TRUE, FALSE);
        mon2 = find_router_output(vid, "MON2", TRUE, FALSE);
        cam1 = find_router_input(vid, "CAM1", TRUE, FALSE);
        cam2 = find_router_input(vid, "CAM2", TRUE, FALSE);
        router("IMP");
        ASSERT_TRUE(gblnet_setup());
        ASSERT_EQ(gpeer.cmd("connect s 10.77.0.10"), "ok");
        ASSERT_TRUE(eventually(
            [] {
                WORD nodes[MAX_GBLNET_NODE];
                if (gblnet_node_list(FALSE, nodes) != 1)
                    return false;
                gblnet_node_lock(nodes[0]);
                bool up = gblnet_node[nodes[0]].socket != GBLNET_NO_SOCKET;
                gblnet_node_unlock(nodes[0]);
                return up;
            },
            10000));
    }
    static MEMIDX router(const char *name) {
        MEMIDX index = NULL_MEMIDX;
        get_router_index(name, &index);
        return index;
    }
    void take(MEMIDX output, MEMIDX input) {
        router_xpt_clear(output, nullptr, 0);
        router_xpt_update(vid, output, input, SX_MIXER, SX_ON, FALSE);
    }
    FakePeer gpeer{net, GBLNET_PORT};
    MEMIDX vid = NULL_MEMIDX, mon1 = NULL_MEMIDX, mon2 = NULL_MEMIDX, cam1 = NULL_MEMIDX,
           cam2 = NULL_MEMIDX;
};

TEST_F(GblRes, RouterListOfferedOnlyWhileActive) {
    gpeer.send("s", "ZQRL" + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRRL01VID\0"s + ETX);
    xover_standin_active = FALSE;
    gpeer.send("s", "ZQRL" + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRRL00" + ETX);
}

TEST_F(GblRes, SubscriptionsConfirmedAndChangesRelayed) {
    take(mon1, cam1);
    // One entry refused (no such router here): the others are still confirmed.
    gpeer.send("s", "ZQSS02NOPE::X\0VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRSS01VID::MON1\0"s + ETX);
    std::string status = gpeer.read("s", 5000);
    EXPECT_EQ(status.substr(0, 2), "DO");
    EXPECT_NE(status.find("CAM1"), std::string::npos);
    // Subscribed twice by the one node: listed once, so one record per change.
    gpeer.send("s", "ZQSS01VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s", 5000), "ZRSS01VID::MON1\0"s + ETX);
    EXPECT_EQ(gpeer.read("s", 5000).substr(0, 2), "DO");
    take(mon1, cam2);
    status = gpeer.read("s", 5000);
    EXPECT_EQ(status.substr(0, 2), "DO");
    EXPECT_NE(status.find("CAM2"), std::string::npos);
    // An output nobody subscribed to sends nothing.
    take(mon2, cam1);
    EXPECT_EQ(gpeer.cmd("silent s 1500", 5000), "ok");
}

} // namespace

// The router table: routers made on demand by name (whole names, their addresses, static and
// fixed-input marks), one router per name under concurrent callers, set-up limits, what
// destroying a router gives back, references, device registration and the hook table.
#include "router/router.h"

#include <thread>

#include "exec/rws.h"
#include "memory/pgmmem.h"

#include "queue/queuevalue.h"
#include "router/lists.h"
#include "router/router_env.h"
#include "router/xpt.h"

using namespace zeb_test;

namespace {

std::string address_of(MEMIDX r) {
    char text[ROUTER_ADDR_SIZE];
    get_router_address(text, sizeof text, r);
    return text;
}

std::string name_of(MEMIDX r) {
    char text[ROUTER_NAME_SIZE];
    get_router_name(text, sizeof text, r);
    return text;
}

// Pools whose counts a router and everything on it take.
const MEMHDL *const counted_pools[] = {
    &atp_router,         &atp_router_input,    &atp_router_output,  &atp_queue,
    &atp_iname_hashnode, &atp_oname_hashnode,  &atp_reference,      &atp_router_hashnode,
    &atp_raddr_hashnode, &atp_iname_hashtable, &atp_oname_hashtable};
std::vector<WORD> pool_counts() {
    std::vector<WORD> counts;
    for (const MEMHDL *p : counted_pools)
        counts.push_back(array_used(*p));
    return counts;
}

class Router : public RouterEnv {};

TEST_F(Router, NameFoundOrCreatedWholeWithItsAddressAndMarks) {
    MEMIDX first = NULL_MEMIDX, again = NULL_MEMIDX;
    EXPECT_EQ(get_router_index("", &first), RETVAL_FAIL);
    EXPECT_EQ(get_router_index("StudioRouterNumber01", &first), RETVAL_CREATED);
    EXPECT_EQ(get_router_index("StudioRouterNumber01", &again), RETVAL_FOUND);
    EXPECT_EQ(first, again);
    EXPECT_EQ(name_of(first), "StudioRouterNumber01");
    EXPECT_EQ(address_of(first), "50StudioRouterNumb");
    EXPECT_TRUE(router_is_implicit(first));
    EXPECT_FALSE(router_is_explicit(first));
    EXPECT_EQ(router_model(first), RM_USERDEF);
    EXPECT_TRUE(router_is_virtual(first));

    // 21 characters: refused, never cut into the 20-character router above.
    MEMIDX refused = 0x1234;
    EXPECT_EQ(get_router_index("StudioRouterNumber01X", &refused), RETVAL_FAIL);
    EXPECT_EQ(refused, 0x1234);
    EXPECT_TRUE(said("Router name too long"));
    EXPECT_EQ(array_used(atp_router), 1);
    EXPECT_FALSE(find_router_index("StudioRouterNumber01X", &refused));

    EXPECT_TRUE(router_is_static(router("*A")));
    EXPECT_FALSE(router_is_fixed_input(router("*A")));
    EXPECT_TRUE(router_is_fixed_input(router("$A")));
}

TEST_F(Router, RoutersSharingAnAddressEachKeepItAfterTheOtherGoes) {
    MEMIDX a = router("SameFirstSixteen-A");
    MEMIDX b = router("SameFirstSixteen-B");
    ASSERT_NE(a, b);
    EXPECT_EQ(address_of(a), "50SameFirstSixteen");
    EXPECT_EQ(address_of(b), "50SameFirstSixteen");
    router_destroy(b);
    EXPECT_EQ(address_of(a), "50SameFirstSixteen");
    WORD owner = NULL_MEMIDX;
    EXPECT_TRUE(hash_raddr_get_index(ht_raddr, "50SameFirstSixteen", &owner));
    EXPECT_EQ(owner, a);
    MEMIDX c = router("SameFirstSixteen-C");
    router_destroy(a);
    EXPECT_EQ(address_of(c), "50SameFirstSixteen");
    EXPECT_TRUE(hash_raddr_get_index(ht_raddr, "50SameFirstSixteen", &owner));
    EXPECT_EQ(owner, c);
}

TEST_F(Router, EightThreadsNamingTheSameNewRoutersMakeEachOnce) {
    std::vector<std::thread> threads;
    std::vector<std::vector<MEMIDX>> seen(8, std::vector<MEMIDX>(200));
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, &seen] {
            for (int n = 0; n < 200; n++) {
                int k = (n + 25 * t) % 200;
                std::string name = "R" + std::to_string(k);
                MEMIDX index = NULL_MEMIDX;
                get_router_index(name.c_str(), &index);
                seen[t][k] = index;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(array_used(atp_router), 200);
    for (int t = 1; t < 8; t++)
        EXPECT_EQ(seen[t], seen[0]);
}

// A hold of the model inside one the thread has already ends without giving the model up: the
// holder counts as holding it (for the lock-level check and rws_locked) and no other thread can
// take it until the outermost hold ends, however the holds nested.
TEST_F(Router, AHoldInsideAHoldKeepsTheModelUntilTheOutermostEnds) {
    // Whether another thread could take the gate at this moment (given back at once if so).
    auto free_elsewhere = [] {
        bool free = false;
        std::thread([&free] {
            free = WaitForSingleObject(gate_router.semaphore, 0) == WAIT_OBJECT_0;
            if (free)
                ReleaseMutex(gate_router.semaphore);
        }).join();
        return free;
    };
    ASSERT_TRUE(free_elsewhere());
    {
        router_lock outer;
        {
            router_lock inner;
            { router_lock innermost; }
            EXPECT_TRUE(rws_locked(&gate_router));
            EXPECT_FALSE(free_elsewhere());
        }
        EXPECT_TRUE(rws_locked(&gate_router));
        EXPECT_FALSE(free_elsewhere());
        // A hold taken on the gate itself inside, as the pools' locks do, nests the same way.
        rws_lockw(&gate_router);
        { router_lock inner; }
        rws_unlockw(&gate_router);
        EXPECT_TRUE(rws_locked(&gate_router));
        EXPECT_FALSE(free_elsewhere());
    }
    EXPECT_FALSE(rws_locked(&gate_router));
    EXPECT_TRUE(free_elsewhere());
}

TEST_F(Router, SetupCutsSizesAndClearedSlotHasItsDefaults) {
    MEMIDX r = router("R1");
    EXPECT_TRUE(router_setup(r, 5000, 20000, RM_ENCOREA, 5, 2, 1, 2, FALSE, FALSE, FALSE, TRUE,
                             "9600,8N1-this-is-long"));
    EXPECT_TRUE(said("Created router size too large - truncated"));
    router_lock lock;
    const ROUTER *rec = router_record(r);
    EXPECT_EQ(rec->num_output, 4096);
    EXPECT_EQ(rec->num_input, 16384);
    EXPECT_STREQ(rec->format, "9600,8N1-this-");
    EXPECT_EQ(rec->flags & (RF_IMPLICIT | RF_EXPLICIT), RF_EXPLICIT);
    EXPECT_EQ(rec->router_class, RC_ROUTER);
    EXPECT_EQ(rec->oc_enable_time, -1);
    EXPECT_EQ(rec->oplisttop, 8);
    EXPECT_EQ(rec->oplistfreelist[7], 0);
    EXPECT_TRUE(router_locally_defined(r));
    my_interface_no = 56;
    EXPECT_FALSE(router_locally_defined(r));
}

TEST_F(Router, DestroyGivesEveryPoolCountBackAndDisconnectsSignals) {
    router("Keep");
    std::vector<WORD> before = pool_counts();
    MEMIDX r = router("Gone");
    MEMIDX i1 = input(r, "I1");
    input(r, "I2");
    MEMIDX o1 = output(r, "O1");
    output(r, "O2");
    EXPECT_TRUE(create_dual_named_input(r, "P3", "S3", NULL_MEMIDX, 0));
    EXPECT_TRUE(router_reference_insert(r, 7, REF_SIGNAL));
    EXPECT_TRUE(router_reference_insert(r, 8, REF_STATDEV));
    EXPECT_TRUE(router_reference_insert(r, 9, REF_SIGNAL));
    input_signals[i1] = 4;
    {
        router_lock lock;
        router_input_record(i1)->source = 4;
    }
    {
        // A subscribed peer node and a dependency entry on the output, one on the input.
        router_lock lock;
        OUTPUT_GBLNET_INFO &g = router_output_record(o1)->gblnet_info;
        queueBMX_after(&g.subscribed_node_list, g.subscribed_node_list_bitmap, 3,
                       g.subscribed_node_list.end, &g.subscribed_node_list.start,
                       &g.subscribed_node_list.end);
        TALLY_QUEUE entry{TOOBJ_UMD, 1, 0, 0};
        QUEUE_START &oq = router_output_record(o1)->tally_queue[0];
        queueTally_after(&entry, oq.end, &oq.start, &oq.end);
        QUEUE_START &iq = router_input_record(i1)->tally_queue[1];
        queueTally_after(&entry, iq.end, &iq.start, &iq.end);
        EXPECT_EQ(array_used(atp_queueTally), 2);
        EXPECT_NE(g.subscribed_node_list.start, NULL_MEMIDX);
    }
    router_destroy(r);
    EXPECT_EQ(pool_counts(), before);
    EXPECT_EQ(calls("signal"), (std::vector<std::string>{
                                   "signal_destination_disconnect 4 " + std::to_string(i1),
                                   "signal_source_disconnect 7", "signal_source_disconnect 9"}));
    EXPECT_FALSE(find_router_index("Gone", &r));
    EXPECT_TRUE(said("Router destroy index"));
}

TEST_F(Router, ReferenceDeleteRemovesEveryMatchingEntry) {
    MEMIDX r = router("R1");
    WORD used = array_used(atp_reference);
    for (REFERENCE_TYPE t : {REF_SIGNAL, REF_STATDEV, REF_SIGNAL, REF_SIGNAL})
        EXPECT_TRUE(router_reference_insert(r, 3, t));
    router_reference_delete(r, 3, REF_SIGNAL);
    EXPECT_EQ(array_used(atp_reference), used + 1);
    router_reference_delete(r, 3, REF_STATDEV);
    EXPECT_EQ(array_used(atp_reference), used);
    router_lock lock;
    EXPECT_EQ(router_record(r)->reference.start, NULL_MEMIDX);
}

TEST_F(Router, RegistrationStoresPortAndCallbackAndRemovalTakesThem) {
    MEMIDX r = router("R1");
    EXPECT_FALSE(router_event(r, 0, OUTEVT_CREATE));
    router_register(3, r, TRUE, env_driver_event);
    EXPECT_EQ(get_device_physical_port(r), 3);
    EXPECT_TRUE(router_event(r, 0, OUTEVT_CREATE));
    EXPECT_EQ(router_events, (std::vector<RouterEvent>{{3, r, 0, OUTEVT_CREATE}}));
    router_register(3, r, FALSE, env_driver_event);
    EXPECT_EQ(get_device_physical_port(r), 0xFFFF);
    EXPECT_FALSE(router_event(r, 0, OUTEVT_CREATE));
    EXPECT_EQ(router_events.size(), 1u);
    comm_device_port_register(r, 6);
    EXPECT_EQ(get_device_logical_port(r), 6);
    EXPECT_EQ(get_device_physical_port(0x777), 0xFFFF);
}

TEST_F(Router, AccessorsOfAMissingRouterReportAndAnswerEmpty) {
    char text[8] = "x";
    EXPECT_EQ(get_router_name(text, sizeof text, NULL_MEMIDX), 0);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(said("SOFTWARE"));
    EXPECT_EQ(get_router_name(text, sizeof text, 40), 0);
    EXPECT_FALSE(router_is_explicit(40));
    EXPECT_EQ(router_model(40), 0xFFFF);
    WORD model = 77;
    router_info(40, &model, nullptr);
    EXPECT_EQ(model, 77);
    EXPECT_FALSE(router_info_by_name("nope", &model, nullptr));
    // A cut copy of a long name.
    MEMIDX r = router("LongerThanEight");
    EXPECT_EQ(get_router_name(text, sizeof text, r), 7);
    EXPECT_STREQ(text, "LongerT");
}

TEST_F(Router, HookTableKeepsSlotsNotGivenAndDefaultOnairClearsAssignments) {
    ROUTER_HOOKS only_one = {};
    only_one.qem_rd_update = [](MEMIDX, WORD) { note("other", {}); };
    router_hooks_register(&only_one);
    router_hooks.gblnet_event(1, 2, 3); // still the recording one
    router_hooks.qem_rd_update(1, 2);
    EXPECT_EQ(router_calls, (std::vector<std::string>{"gblnet_event 1 2 3", "other"}));
    router_hooks_register(nullptr);
    EXPECT_EQ(*router_hooks.tally_start_time, -1);
    ROUTER_OUTPUT o{};
    o.tally_type_assignment[3] = 1;
    o.tally_type_count = 1;
    o.flags = RO_FLAG_TLYA_DEST | RO_FLAG_REGISTERED;
    router_hooks.onair_destination_init(&o);
    EXPECT_EQ(o.tally_type_assignment[3], 0);
    EXPECT_EQ(o.tally_type_count, 0);
    EXPECT_EQ(o.flags, RO_FLAG_REGISTERED);
}

} // namespace

namespace {

TEST_F(Router, DeviceSetupRegistersTheDriverAndOffersTheOutputs) {
    MEMIDX r = router("R1");
    MEMIDX o1 = output(r, "O1");
    MEMIDX o2 = output(r, "O2");
    {
        router_lock lock;
        router_record(r)->model = RM_ENCOREA;
    }
    router_calls.clear();
    EXPECT_TRUE(
        comm_device_setup(my_interface_no, 2, 0, 0, 0, 0, RM_ENCOREA, 0xFFFF, "", r, FALSE));
    EXPECT_EQ(get_device_physical_port(r), 2);
    EXPECT_EQ(calls("register"),
              (std::vector<std::string>{"register 2 " + std::to_string(r) + " 1"}));
    EXPECT_EQ(router_events,
              (std::vector<RouterEvent>{{2, r, o1, OUTEVT_CREATE}, {2, r, o2, OUTEVT_CREATE}}));
    EXPECT_TRUE(comm_device_remove(NULL_SDVIDX, r, 2, RM_ENCOREA));
    EXPECT_EQ(get_device_physical_port(r), 0xFFFF);
    router_events.clear();
    output(r, "O3");
    EXPECT_TRUE(router_events.empty()); // after removal the driver hears nothing
}

} // namespace

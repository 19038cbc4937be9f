// Driver lists of a router with their borrowed cursors, the information words, the flag and
// port-index accessors and the stored device addresses.
#include "router/lists.h"

#include "comm/ports.h"
#include "router/rdef.h"
#include "router_env.h"

namespace zeb_test {
namespace {

class ListsTest : public RouterEnv {
protected:
    // Takes the output off its router's output list as destroying it does: the cursors that
    // stand on it move on first.
    void leave_output_list(MEMIDX r, MEMIDX o) {
        router_lock lock;
        router_output_list_update(r, o);
        ROUTER *rr = router_record(r);
        ROUTER_OUTPUT *oo = router_output_record(o);
        ASSERT_TRUE(
            unqueue(nullptr, oo->output_list_loc, &rr->output_list.start, &rr->output_list.end));
        oo->output_list_loc = NULL_MEMIDX;
    }
};

// The three list families through one table, so each registration rule is checked on all.
struct ListFamily {
    const char *name;
    WORD (*reg)(MEMIDX);
    void (*unreg)(WORD, MEMIDX);
};
const ListFamily families[] = {
    {"output", router_output_list_register, router_output_list_unregister},
    {"input", router_input_list_register, router_input_list_unregister},
    {"ctrl_output", router_ctrl_output_list_register, router_ctrl_output_list_unregister},
};

TEST_F(ListsTest, CircularWalkWrapsAndEveryUserHasItsOwnCursor) {
    MEMIDX r = router("R1");
    MEMIDX o1 = output(r, "O1"), o2 = output(r, "O2"), o3 = output(r, "O3");
    WORD a = router_output_list_register(r);
    WORD b = router_output_list_register(r);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    EXPECT_EQ(router_output_current(a, r), o1);
    std::vector<MEMIDX> walk;
    for (int i = 0; i < 4; i++)
        walk.push_back(router_output_next(a, r));
    EXPECT_EQ(walk, (std::vector<MEMIDX>{o1, o2, o3, o1}));
    EXPECT_EQ(router_output_current(a, r), o2);
    EXPECT_EQ(router_output_next(b, r), o1);
    EXPECT_TRUE(router_output_list_present(a, r));

    MEMIDX i1 = input(r, "I1"), i2 = input(r, "I2");
    WORD c = router_input_list_register(r);
    EXPECT_EQ(router_input_next(c, r), i1);
    EXPECT_EQ(router_input_next(c, r), i2);
    EXPECT_EQ(router_input_next(c, r), i1);
    EXPECT_EQ(router_input_current(c, r), i2);
}

TEST_F(ListsTest, EmptyListsAndUnknownRoutersGiveNothing) {
    MEMIDX r = router("R1");
    WORD u = router_output_list_register(r);
    EXPECT_EQ(router_output_next(u, r), NULL_MEMIDX);
    EXPECT_EQ(router_output_current(u, r), NULL_MEMIDX);
    EXPECT_EQ(router_output_list_scan(u, r, TRUE), NULL_MEMIDX);
    EXPECT_EQ(router_input_next(u, r), NULL_MEMIDX);
    EXPECT_FALSE(router_output_list_present(u, r));
    EXPECT_FALSE(router_input_list_present(u, r));
    EXPECT_EQ(router_output_list_register(NULL_MEMIDX), NUM_LIST_USERS);
    EXPECT_EQ(router_output_next(0, NULL_MEMIDX), NULL_MEMIDX);
}

// A caller that got 8 (no user free) and walks anyway gets no element and a report, never
// output 0 (some other router's).
TEST_F(ListsTest, WalkWithoutAUserNumberGetsNoElement) {
    MEMIDX r = router("R1");
    output(r, "O1");
    for (WORD user : {WORD(8), WORD(200)}) {
        forget_output();
        EXPECT_EQ(router_output_next(user, r), NULL_MEMIDX);
        EXPECT_EQ(router_output_current(user, r), NULL_MEMIDX);
        EXPECT_EQ(router_output_list_scan(user, r, TRUE), NULL_MEMIDX);
        EXPECT_EQ(router_input_next(user, r), NULL_MEMIDX);
        EXPECT_EQ(router_ctrl_output_next2(user, r, TRUE, TRUE), NULL_MEMIDX);
        EXPECT_TRUE(said("SOFTWARE"));
    }
}

TEST_F(ListsTest, RegistrationsHandOutUsersLowestFirstAndTheLastReleasedNext) {
    MEMIDX r = router("R1");
    for (const ListFamily &f : families) {
        SCOPED_TRACE(f.name);
        std::vector<WORD> got;
        for (int i = 0; i < 9; i++)
            got.push_back(f.reg(r));
        EXPECT_EQ(got, (std::vector<WORD>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
        f.unreg(3, r);
        EXPECT_EQ(f.reg(r), 3);
        EXPECT_EQ(f.reg(r), 8);

        // A user released twice is lent out once only; numbers out of range change nothing.
        f.unreg(5, r);
        forget_output();
        f.unreg(5, r);
        EXPECT_TRUE(said("Router list user released twice"));
        forget_output();
        f.unreg(8, r);
        EXPECT_TRUE(said("SOFTWARE"));
        EXPECT_EQ(f.reg(r), 5);
        EXPECT_EQ(f.reg(r), 8);
    }
}

TEST_F(ListsTest, AnOutputLeavingTheListMovesTheCursorsOnIt) {
    MEMIDX r = router("R1");
    MEMIDX o1 = output(r, "O1"), o2 = output(r, "O2"), o3 = output(r, "O3");
    WORD walker = router_output_list_register(r);
    WORD scanner = router_output_list_register(r);
    EXPECT_EQ(router_output_next(walker, r), o1); // walker's cursor now on o2
    EXPECT_EQ(router_output_list_scan(scanner, r, TRUE), o1);
    leave_output_list(r, o2);
    EXPECT_EQ(router_output_next(walker, r), o3);
    EXPECT_EQ(router_output_next(walker, r), o1);
    EXPECT_EQ(router_output_list_scan(scanner, r, FALSE), o3);
    EXPECT_EQ(router_output_list_scan(scanner, r, FALSE), NULL_MEMIDX);

    // The last element leaving under both cursors: the walk starts again at the head, the
    // pass is over.
    EXPECT_EQ(router_output_current(walker, r), o3);
    EXPECT_EQ(router_output_list_scan(scanner, r, TRUE), o1);
    leave_output_list(r, o3);
    EXPECT_EQ(router_output_next(walker, r), o1);
    EXPECT_EQ(router_output_list_scan(scanner, r, FALSE), NULL_MEMIDX);
}

TEST_F(ListsTest, SinglePassEndsForGoodUntilTheNextFirstCall) {
    MEMIDX r = router("R1");
    MEMIDX o1 = output(r, "O1");
    WORD u = router_output_list_register(r);
    EXPECT_EQ(router_output_list_scan(u, r, TRUE), o1);
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(router_output_list_scan(u, r, FALSE), NULL_MEMIDX);
    EXPECT_EQ(router_output_list_scan(u, r, TRUE), o1);

    // A fresh user that never made a first call has nothing to continue.
    WORD v = router_output_list_register(r);
    EXPECT_EQ(router_output_list_scan(v, r, FALSE), NULL_MEMIDX);

    MEMIDX i1 = input(r, "I1"), i2 = input(r, "I2");
    WORD w = router_input_list_register(r);
    EXPECT_EQ(router_input_list_scan(w, r, TRUE), i1);
    EXPECT_EQ(router_input_list_scan(w, r, FALSE), i2);
    EXPECT_EQ(router_input_list_scan(w, r, FALSE), NULL_MEMIDX);
}

TEST_F(ListsTest, ControlledOutputsInInsertionOrderEachOnce) {
    MEMIDX r = router("R1");
    MEMIDX o1 = output(r, "O1"), o2 = output(r, "O2"), o3 = output(r, "O3");
    MEMIDX other = output(router("R2"), "X");
    router_ctrl_output_insert(r, o3);
    router_ctrl_output_insert(r, o1);
    router_ctrl_output_insert(r, o3);
    forget_output();
    // Another router's output (a slot a deletion gave to it meanwhile): a warning, no change.
    router_ctrl_output_insert(r, other);
    EXPECT_TRUE(said("not in use: deleted meanwhile"));
    EXPECT_FALSE(said("SOFTWARE"));
    WORD u = router_ctrl_output_list_register(r);
    EXPECT_EQ(router_ctrl_output_next2(u, r, TRUE, TRUE), o3);
    EXPECT_EQ(router_ctrl_output_next2(u, r, FALSE, TRUE), o1);
    EXPECT_EQ(router_ctrl_output_next2(u, r, FALSE, TRUE), NULL_MEMIDX);
    // Output control reports no change on any output: the changed-only pass finds none.
    EXPECT_EQ(router_ctrl_output_next(u, r, TRUE), NULL_MEMIDX);
    {
        router_lock lock;
        EXPECT_EQ(router_output_record(o2)->ctrl_output_list_loc, NULL_MEMIDX);
        EXPECT_NE(router_output_record(o3)->ctrl_output_list_loc, NULL_MEMIDX);
    }
}

TEST_F(ListsTest, InformationWords) {
    MEMIDX r = router("R1");
    MEMIDX o = output(r, "O1");
    MEMIDX i = input(r, "I1");

    router_info_set(r, 0, 7);
    router_info_set(r, 3, 9);
    router_info_set(r, 4, 11); // beyond the router's four words: ignored
    WORD w = 0x1234;
    EXPECT_EQ(router_info_get(r, 4, &w), 0);
    EXPECT_EQ(w, 0x1234);
    EXPECT_EQ(router_info_get(r, 3, &w), 9);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(router_info_get(r, 0, nullptr), 7);

    router_output_info_set(o, 0, 4);
    router_output_info_bitset(o, 0, 1, 3); // value is not masked
    EXPECT_EQ(router_output_info_get(o, 0, nullptr), 7);
    router_output_info_bitset(o, 0, 0xFFFF, 0x10);
    EXPECT_EQ(router_output_info_get(o, 0, nullptr), 0x10);
    router_input_info_set(i, 7, 0xBEEF);
    router_input_info_bitset(i, 7, 0x00FF, 0x0001);
    EXPECT_EQ(router_input_info_get(i, 7, &w), 0xBE01);
    EXPECT_EQ(w, 0xBE01);

    // Out of range: nothing written, answers 0 (reported where the caller writes).
    w = 0x55;
    EXPECT_EQ(router_output_info_get(o, 8, &w), 0);
    EXPECT_EQ(w, 0x55);
    forget_output();
    router_input_info_bitset(i, 8, 1, 1);
    EXPECT_FALSE(said("SOFTWARE"));
    router_output_info_set(o, 8, 1);
    EXPECT_TRUE(said("SOFTWARE"));
    // An output or router not in use (deleted under a reader's update): a warning naming it.
    forget_output();
    router_output_info_set(NULL_MEMIDX, 0, 1);
    EXPECT_TRUE(said("Router output 65535 not in use: deleted meanwhile"));
    router_info_set(NULL_MEMIDX, 0, 1);
    EXPECT_TRUE(said("Router 65535 not in use: deleted meanwhile"));
    EXPECT_FALSE(said("SOFTWARE"));
    EXPECT_EQ(router_input_info_get(NULL_MEMIDX, 0, &w), 0);
    EXPECT_EQ(w, 0x55);
}

TEST_F(ListsTest, FlagsPortIndexAndSmallAccessors) {
    MEMIDX r = router("R1");
    MEMIDX r2 = router("R2");
    router_flag_set(r, RF_NETROUTER, RF_NETROUTER);
    EXPECT_TRUE(router_flag_get(r, RF_NETROUTER, TRUE));
    EXPECT_TRUE(router_flag_get(r, RF_NETROUTER | RF_STATIC, FALSE));
    EXPECT_FALSE(router_flag_get(r, RF_NETROUTER | RF_STATIC, TRUE));
    router_flag_set(r, RF_NETROUTER, 0);
    EXPECT_FALSE(router_flag_get(r, RF_NETROUTER, FALSE));
    EXPECT_TRUE(router_is_implicit(r)); // bits outside the mask kept
    EXPECT_FALSE(router_flag_get(NULL_MEMIDX, RF_NETROUTER, FALSE));

    EXPECT_EQ(router_port_idx_retrieve(r), NULL_MEMIDX);
    router_port_idx_register(r, 12);
    EXPECT_EQ(router_port_idx_retrieve(r), 12);
    router_port_idx_unregister(r);
    EXPECT_EQ(router_port_idx_retrieve(r), NULL_MEMIDX);

    for (ROUTER_CLASS c : {RC_ROUTER, RC_SWITCHER}) {
        {
            router_lock lock;
            router_record(r)->router_class = c;
        }
        EXPECT_EQ(router_switcher(r), c == RC_SWITCHER ? TRUE : FALSE);
    }

    // An on-demand router belongs to no unit.
    EXPECT_TRUE(router_interface_change(r, 5));
    EXPECT_FALSE(router_interface_change(r, NO_INTERFACE));

    MEMIDX o = output(r, "O1"), i = input(r, "I1");
    EXPECT_TRUE(router_output_valid(r, o));
    EXPECT_FALSE(router_output_valid(r2, o));
    EXPECT_FALSE(router_output_valid(NULL_MEMIDX, o));
    EXPECT_TRUE(router_input_valid(r, i));
    EXPECT_FALSE(router_input_valid(r2, i));
    EXPECT_FALSE(router_input_valid(r, NULL_MEMIDX));
}

TEST_F(ListsTest, DeviceAddressesAreTheStoredOnes) {
    MEMIDX r = router("R1");
    {
        router_lock lock;
        ROUTER *rec = router_record(r);
        rec->model = RM_SWP08E;
        rec->address1 = 0x0a000001;
        rec->address2 = 0x0a000002;
        rec->ipport1 = 5000;
        rec->ipport2 = 5001;
    }
    DWORD a1 = 0, a2 = 0;
    WORD p1 = 0, p2 = 0;
    EXPECT_TRUE(router_get_device_address(r, &a1, &a2));
    EXPECT_EQ(a1, 0x0a000001u);
    EXPECT_EQ(a2, 0x0a000002u);
    EXPECT_TRUE(router_get_device_address2(r, &a1, &a2, &p1, &p2));
    EXPECT_EQ(p1, 5000);
    EXPECT_EQ(p2, 5001);
    a1 = a2 = 7;
    EXPECT_FALSE(router_get_device_address(NULL_MEMIDX, &a1, &a2));
    EXPECT_EQ(a1, 7u);

    // What the port layer answers through the slot.
    COMM_PORT_HOOKS hooks = {};
    hooks.router_get_device_address = router_get_device_address;
    comm_port_hooks_register(&hooks);
    WORD port = 0;
    EXPECT_TRUE(comm_get_device_ipinfo(RM_SWP08E, r, &a1, &a2, &port));
    EXPECT_EQ(a1, 0x0a000001u);
    EXPECT_EQ(port, 4843);
}

} // namespace
} // namespace zeb_test

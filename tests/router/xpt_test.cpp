// Crosspoints and driver updates: what a switch and a mixer update leave selected, who hears of
// a change and in what order (the crosspoint store's message among the hooks), the first-update
// notice, the index-list replacement and the comma list with their limits, the set/clear/toggle
// of virtual routers that leaves real routers alone, and bitmaps by input number.
#include "router/xpt.h"

#include <functional>

#include "exec/message.h"
#include "router/router_env.h"
#include "router/xptstore.h"

using namespace zeb_test;

namespace {

// The configuration buffer task's mailbox, read by the tests: a message posted for the store
// is noted at the next hook call, so it shows in its place among them.
inline TASKHDL store_task = NULL_TASK;
inline int new_device_notices = 0;

void drain_store() {
    WORD type = 0;
    WORD body[MAX_MESSAGE_LENGTH / 2] = {};
    while (store_task != NULL_TASK && exec_message_pend(store_task, &type, body, sizeof body, -1,
                                                        nullptr) == EXEC_RET_MAILBOX_FULL)
        note("xpt_store", {type, body[0]});
}

class Xpt : public RouterEnv {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        store_task = exec_task_assign();
        exec_message_setup(store_task, TRUE);
        cfgbuf_task_no = store_task;
        ROUTER_HOOKS ordered = {};
        ordered.zebnet_xpt_update_request = [](MEMIDX output) {
            drain_store();
            recording_hooks.zebnet_xpt_update_request(output);
        };
        ordered.gblnet_status_update = [](MEMIDX r, MEMIDX o, BOOL change, const char *f, int l) {
            drain_store();
            recording_hooks.gblnet_status_update(r, o, change, f, l);
        };
        ordered.tally_change_list_update = [](MEMIDX index, BYTE type, const char *f, int l) {
            drain_store();
            recording_hooks.tally_change_list_update(index, type, f, l);
        };
        router_hooks_register(&ordered);
        roc_status_update_observer = [](MEMIDX router, MEMIDX output, BOOL changed) {
            drain_store();
            note("roc_status", {router, output, changed});
        };
        // The fixture's slots again (the table is installed whole), and a counting notice.
        COMM_SETUP_HOOKS comm = env_setup_hooks();
        comm.new_device_notice = [] { new_device_notices++; };
        comm_setup_hooks_register(&comm);
        new_device_notices = 0;

        r = router("R1");
        a = input(r, "A");
        b = input(r, "B");
        c = input(r, "C");
        o = output(r, "O");
        router_calls.clear();
    }
    // The calls since the last look, the store's message included; then forgets them.
    std::vector<std::string> told() {
        drain_store();
        std::vector<std::string> seen = router_calls;
        router_calls.clear();
        return seen;
    }
    // Output K of router_index destroyed and output P of taker_router made at its index,
    // selecting selected (what that told is forgotten): the record kept of K, and P.
    struct Taken {
        ROUTER_KEPT kept;
        MEMIDX taker;
    };
    Taken output_taken(MEMIDX router_index, MEMIDX taker_router, MEMIDX selected) {
        MEMIDX kept = output(router_index, "K");
        ROUTER_KEPT record = router_output_kept(kept);
        router_output_destroy(router_index, kept);
        MEMIDX taker = output(taker_router, "P");
        EXPECT_EQ(taker, kept);
        EXPECT_NE(router_output_serial(taker), record.serial);
        router_update3(taker_router, taker, SX_ON, SX_SWITCH, 1, &selected);
        told();
        forget_output();
        return {record, taker};
    }
    void set_flags(MEMIDX router_index, DWORD set, DWORD clear = 0) {
        router_lock lock;
        ROUTER *rec = router_record(router_index);
        rec->flags = (rec->flags & ~clear) | set;
    }
    // The inputs selected on an output, in selection order.
    std::vector<MEMIDX> selection(MEMIDX output_index) {
        std::vector<MEMIDX> list(400);
        list.resize(get_router_status5(output_index, list.data(), 400));
        return list;
    }
    bool has_bitmap(MEMIDX output_index) {
        router_lock lock;
        return router_output_record(output_index)->inputs != nullptr;
    }
    BOOL take(MEMIDX input_index, BOOL mixer = SX_SWITCH, BOOL on = SX_ON) {
        return router_update3(r, o, on, mixer, 1, &input_index);
    }
    std::string line(const char *head, std::initializer_list<long> values) {
        return joined(values, head);
    }

    MEMIDX r = NULL_MEMIDX, a = NULL_MEMIDX, b = NULL_MEMIDX, c = NULL_MEMIDX, o = NULL_MEMIDX;
};

using Calls = std::vector<std::string>;
using Inputs = std::vector<MEMIDX>;

TEST_F(Xpt, SwitchIsToldInOrderOnceAndARepeatOnlyReportsStatus) {
    set_flags(r, RF_STORE_XPT);
    EXPECT_TRUE(take(a));
    EXPECT_EQ(new_device_notices, 1); // the output's very first update
    told();

    EXPECT_TRUE(take(b));
    EXPECT_EQ(selection(o), Inputs{b});
    EXPECT_EQ(told(), (Calls{line("zebnet_xpt", {o}), line("gblnet_status", {r, o, 1}),
                             line("roc_status", {r, o, 1}), line("change_list", {o, TIOBJ_ROP}),
                             line("xpt_store", {CFGBUF_MSG_XPT_STORE, o})}));

    EXPECT_FALSE(take(b));
    EXPECT_EQ(told(), (Calls{line("gblnet_status", {r, o, 0}), line("roc_status", {r, o, 0})}));
    EXPECT_EQ(new_device_notices, 1);
}

TEST_F(Xpt, StoreIsAskedOnlyForNonVolatileRoutersThatAreLocalOrStatic) {
    struct Case {
        DWORD flags;
        bool stored;
    } cases[] = {
        {RF_STORE_XPT, true},
        {RF_STORE_XPT | RF_REMOTE, false},
        {RF_STORE_XPT | RF_REMOTE | RF_STATIC, true},
        {0, false},
        {RF_STATIC, false},
    };
    for (const Case &k : cases) {
        set_flags(r, k.flags, RF_STORE_XPT | RF_REMOTE | RF_STATIC);
        router_xpt_store(o);
        Calls expected;
        if (k.stored)
            expected.push_back(line("xpt_store", {CFGBUF_MSG_XPT_STORE, o}));
        EXPECT_EQ(told(), expected) << std::hex << k.flags;
    }
}

TEST_F(Xpt, MixerMakesTheBitmapKeepsItAndASwitchOffClears) {
    take(a);
    EXPECT_FALSE(has_bitmap(o));
    MEMIDX single = NULL_MEMIDX;
    router_xpt_copy2(o, &single);
    EXPECT_EQ(single, a);
    EXPECT_FALSE(router_xpt_changed2(o, a));
    EXPECT_TRUE(router_xpt_changed2(o, b));
    EXPECT_TRUE(take(b, SX_MIXER));
    EXPECT_TRUE(has_bitmap(o));
    EXPECT_EQ(selection(o), (Inputs{a, b}));
    EXPECT_TRUE(router_xpt_selected(o, a) && router_xpt_selected(o, b));
    // The single-input readers do not answer for a bitmap output.
    single = 77;
    router_xpt_copy2(o, &single);
    EXPECT_EQ(single, 77);
    EXPECT_FALSE(router_xpt_changed2(o, c));

    EXPECT_TRUE(take(b, SX_MIXER, SX_OFF));
    EXPECT_TRUE(has_bitmap(o));
    EXPECT_EQ(selection(o), Inputs{a});
    EXPECT_FALSE(router_xpt_selected(o, b));
    BYTE map[XPT_MAP_SIZE];
    router_xpt_copy(o, map, sizeof map);
    EXPECT_EQ(map[0], 0x01); // A's number is 0, B's 1

    // A switch replaces the whole selection, also a bit that lost its queue entry.
    {
        router_lock lock;
        router_output_record(o)->inputs[0] |= 0x04; // C's number is 2
    }
    EXPECT_TRUE(take(b));
    EXPECT_EQ(selection(o), Inputs{b});
    EXPECT_FALSE(router_xpt_selected(o, c));

    // A switch turned off clears the whole selection, whichever input it names.
    EXPECT_TRUE(take(c, SX_SWITCH, SX_OFF));
    EXPECT_EQ(selection(o), Inputs{});
    EXPECT_FALSE(router_xpt_selected(o, a));
}

TEST_F(Xpt, ClearKeepsThePreviousBitmapAndTellsNoOne) {
    take(a);
    take(b, SX_MIXER);
    told();
    BYTE before[XPT_MAP_SIZE] = {};
    EXPECT_TRUE(router_xpt_clear(o, before, sizeof before));
    EXPECT_EQ(before[0], 0x03);
    EXPECT_EQ(selection(o), Inputs{});
    EXPECT_FALSE(router_xpt_clear(o, before, sizeof before));
    EXPECT_EQ(before[0], 0x00);
    EXPECT_EQ(told(), Calls{});
}

TEST_F(Xpt, ReplacementByIndexListTakesAtMost256AndTellsTallyFirst) {
    set_flags(r, RF_STORE_XPT);
    std::vector<MEMIDX> many;
    for (int i = 0; i < 300; i++)
        many.push_back(input(r, ("N" + std::to_string(i)).c_str()));
    told();
    forget_output();
    EXPECT_TRUE(router_update8(r, o, static_cast<WORD>(many.size()), many.data()));
    EXPECT_EQ(selection(o), Inputs(many.begin(), many.begin() + 256));
    EXPECT_TRUE(said("Too many inputs selected on one output (1) "));
    EXPECT_EQ(told(), (Calls{line("change_list", {o, TIOBJ_ROP}),
                             line("xpt_store", {CFGBUF_MSG_XPT_STORE, o}), line("zebnet_xpt", {o}),
                             line("gblnet_status", {r, o, 1}), line("roc_status", {r, o, 1})}));

    // Inputs not listed are dropped, listed ones kept or added.
    MEMIDX keep[] = {many[0], a};
    EXPECT_TRUE(router_update8(r, o, 2, keep));
    EXPECT_EQ(selection(o), (Inputs{many[0], a}));
    EXPECT_FALSE(router_update8(r, o, 2, keep));

    told();
    EXPECT_TRUE(router_update8(r, o, 0, nullptr));
    EXPECT_EQ(selection(o), Inputs{});
    told();
    EXPECT_FALSE(router_update8(r, o, 0, nullptr));
    EXPECT_EQ(told(), (Calls{line("gblnet_status", {r, o, 0}), line("roc_status", {r, o, 0})}));
}

TEST_F(Xpt, CommaListSkipsEmptyNamesAndEndsAtAnOverlongOne) {
    EXPECT_TRUE(router_update7(r, o, "A,,B"));
    EXPECT_EQ(selection(o), (Inputs{a, b}));

    // Names are made when missing; an 80-character name is a name, 81 end the list there.
    std::string longest(80, 'x');
    EXPECT_TRUE(router_update7(r, o, ("C," + longest + ",A").c_str()));
    MEMIDX x = find_router_input(r, longest.c_str(), FALSE, FALSE);
    ASSERT_NE(x, NULL_MEMIDX);
    EXPECT_EQ(selection(o), (Inputs{c, x, a}));

    EXPECT_TRUE(router_update7(r, o, ("B," + longest + "y,A,New").c_str()));
    EXPECT_EQ(selection(o), Inputs{b});
    EXPECT_EQ(find_router_input(r, "New", FALSE, FALSE), NULL_MEMIDX);
}

TEST_F(Xpt, UpdatesByNameFindTheirInputsAndSkipUnknownOnes) {
    const char names[] = "A\0Nobody\0B";
    EXPECT_TRUE(router_update(r, "O", NT_SECONDARY, SX_ON, SX_MIXER, 3, names));
    EXPECT_EQ(selection(o), (Inputs{a, b}));
    EXPECT_TRUE(router_update4("R1", "O", SX_ON, SX_SWITCH, 1, "C"));
    EXPECT_EQ(selection(o), Inputs{c});
    EXPECT_FALSE(router_update4("R9", "O", SX_ON, SX_SWITCH, 1, "A"));
    EXPECT_FALSE(router_update(r, "Nowhere", NT_SECONDARY, SX_ON, SX_SWITCH, 1, "A"));
    EXPECT_EQ(selection(o), Inputs{c});
    EXPECT_EQ(find_router_input(r, "Nobody", FALSE, FALSE), NULL_MEMIDX);
}

TEST_F(Xpt, SingleCrosspointRefusesInputsThatCannotBeSelectedHere) {
    take(a);
    forget_output();
    EXPECT_FALSE(router_xpt_update(r, o, MAX_INPUT_INDEX, SX_SWITCH, SX_ON, FALSE));
    EXPECT_TRUE(said("Too many inputs def'd "));

    // An input of another router has a number of that router: its bit would mark A here.
    MEMIDX other = input(router("R2"), "Z");
    EXPECT_FALSE(router_xpt_update(r, o, other, SX_SWITCH, SX_ON, FALSE));
    EXPECT_EQ(selection(o), Inputs{a});
}

TEST_F(Xpt, SetClearAndToggleWorkOnVirtualRoutersOnly) {
    set_flags(r, RF_STORE_XPT);
    MEMIDX real = router("R2");
    MEMIDX ra = input(real, "A");
    MEMIDX ro = output(real, "O");
    attach_driver(real);
    ASSERT_TRUE(router_update3(real, ro, SX_ON, SX_SWITCH, 1, &ra));
    told();
    for (BOOL clear : {FALSE, TRUE}) {
        MEMIDX rr = NULL_MEMIDX, oo = NULL_MEMIDX;
        BYTE snapshot[XPT_MAP_SIZE];
        EXPECT_FALSE(router_update9("R2::O", "B", FALSE, clear, TRUE, FALSE, TRUE, &rr, &oo,
                                    snapshot, sizeof snapshot))
            << clear;
        EXPECT_EQ(selection(ro), Inputs{ra}) << clear;
    }
    EXPECT_EQ(told(), Calls{"event 2 " + std::to_string(real) + " " + std::to_string(ro) + " " +
                            std::to_string(OUTEVT_RECREATE)}); // the driver's offer
    new_device_notices = 0;

    // On the virtual router: a set that processes is told like any change.
    MEMIDX rr = NULL_MEMIDX, oo = NULL_MEMIDX;
    BYTE snapshot[XPT_MAP_SIZE];
    EXPECT_TRUE(router_update9("R1::O", "A", FALSE, FALSE, TRUE, FALSE, TRUE, &rr, &oo, snapshot,
                               sizeof snapshot));
    EXPECT_EQ(rr, r);
    EXPECT_EQ(oo, o);
    EXPECT_EQ(selection(o), Inputs{a});
    EXPECT_EQ(told(), (Calls{line("zebnet_xpt", {o}), line("gblnet_status", {r, o, 1}),
                             line("roc_status", {r, o, 1}), line("change_list", {o, TIOBJ_ROP}),
                             line("xpt_store", {CFGBUF_MSG_XPT_STORE, o})}));
    EXPECT_EQ(new_device_notices, 1);

    // Several calls on one snapshot, processed at the end: a clear, a toggle on, a set.
    EXPECT_TRUE(router_update9("R1::O", nullptr, FALSE, TRUE, FALSE, FALSE, FALSE, &rr, &oo,
                               snapshot, sizeof snapshot));
    EXPECT_TRUE(router_update9(nullptr, "B", FALSE, FALSE, FALSE, TRUE, FALSE, &rr, &oo, snapshot,
                               sizeof snapshot));
    EXPECT_TRUE(router_update9(nullptr, "A", FALSE, FALSE, TRUE, FALSE, TRUE, &rr, &oo, snapshot,
                               sizeof snapshot));
    EXPECT_EQ(selection(o), (Inputs{b, a}));
    EXPECT_EQ(told().size(), 5u);
    // Toggled off again: the change is told.
    EXPECT_TRUE(router_update9(nullptr, "B", FALSE, FALSE, FALSE, TRUE, FALSE, &rr, &oo, snapshot,
                               sizeof snapshot));
    EXPECT_EQ(selection(o), Inputs{a});

    // An unknown output is made when asked for, on an unknown router nothing is.
    EXPECT_TRUE(router_update9("R1::New", "A", TRUE, FALSE, TRUE, FALSE, FALSE, &rr, &oo, snapshot,
                               sizeof snapshot));
    EXPECT_NE(oo, NULL_MEMIDX);
    EXPECT_FALSE(router_update9("R7::O", "A", TRUE, FALSE, TRUE, FALSE, FALSE, &rr, &oo, snapshot,
                                sizeof snapshot));
    MEMIDX none = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R7", &none));
}

TEST_F(Xpt, BitmapsAreByInputNumber) {
    // Ten inputs on R1 first: R2's first input has a high pool index and number 0.
    for (int i = 0; i < 10; i++)
        input(r, ("N" + std::to_string(i)).c_str());
    MEMIDX r2 = router("R2");
    MEMIDX first = input(r2, "Z0");
    ASSERT_GE(first, 8);
    std::vector<MEMIDX> more;
    for (int i = 1; i <= 8; i++)
        more.push_back(input(r2, ("Z" + std::to_string(i)).c_str()));

    BYTE map[1] = {};
    forget_output();
    router_xpt_map(map, sizeof map, &first, 1);
    EXPECT_EQ(map[0], 0x01);
    router_xpt_map(map, sizeof map, &more[7], 1); // number 8 lies past a one-byte map
    EXPECT_EQ(map[0], 0x01);
    EXPECT_TRUE(said("SOFTWARE"));

    BYTE full[XPT_MAP_SIZE] = {};
    MEMIDX pick[] = {first, more[7]};
    router_xpt_map(full, sizeof full, pick, 2);
    EXPECT_EQ(full[1], 0x01);
    MEMIDX found[4];
    EXPECT_EQ(router_xpt_map_extract(r2, full, found, 4), 2);
    EXPECT_EQ(Inputs(found, found + 2), (Inputs{first, more[7]}));
    EXPECT_EQ(router_xpt_map_extract(r2, full, found, 1), 1);
}

TEST_F(Xpt, DestroyedInputLeavesEveryOutputAndItsIndexComesBackUnselected) {
    MEMIDX o2 = output(r, "O2");
    take(a);
    MEMIDX both[] = {a, b};
    router_updateA(r, o2, 2, both);
    router_input_destroy(r, a);
    MEMIDX again = input(r, "D");
    ASSERT_EQ(again, a);
    EXPECT_EQ(selection(o), Inputs{});
    EXPECT_EQ(selection(o2), Inputs{b});
    EXPECT_FALSE(router_xpt_selected(o, again));
    EXPECT_FALSE(router_xpt_selected(o2, again));
}

// A writer that kept an output's index writes nothing once that output was destroyed and its
// index given to an output of another router, whichever update it uses: the other router's
// selection stands and no one is told of a change for it.
// Each form of the update family, called plainly and with the records the writer kept. The
// name-list forms look their inputs up by name under their own hold, so only their output can
// be one kept (by_index false).
struct UpdateForm {
    const char *name;
    bool by_index;
    std::function<void(MEMIDX router, MEMIDX output, MEMIDX input)> plain;
    std::function<void(MEMIDX router, ROUTER_KEPT output, ROUTER_KEPT input)> kept;
};

std::vector<UpdateForm> update_forms() {
    return {
        {"single crosspoint", true,
         [](MEMIDX rr, MEMIDX oo, MEMIDX in) {
             router_xpt_update(rr, oo, in, SX_SWITCH, SX_ON, FALSE);
         },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT in) {
             router_xpt_update(rr, oo, in, SX_SWITCH, SX_ON, FALSE);
         }},
        {"index list", true,
         [](MEMIDX rr, MEMIDX oo, MEMIDX in) { router_update3(rr, oo, SX_ON, SX_SWITCH, 1, &in); },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT in) {
             router_update3(rr, oo, SX_ON, SX_SWITCH, 1, &in);
         }},
        {"index replacement", true,
         [](MEMIDX rr, MEMIDX oo, MEMIDX in) { router_update8(rr, oo, 1, &in); },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT in) { router_update8(rr, oo, 1, &in); }},
        {"index list, reset", true,
         [](MEMIDX rr, MEMIDX oo, MEMIDX in) { router_update10(rr, oo, 1, &in, TRUE); },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT in) { router_update10(rr, oo, 1, &in, TRUE); }},
        {"index list, clear first", true,
         [](MEMIDX rr, MEMIDX oo, MEMIDX in) { router_updateA(rr, oo, 1, &in); },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT in) { router_updateA(rr, oo, 1, &in); }},
        {"comma list", false, [](MEMIDX rr, MEMIDX oo, MEMIDX) { router_update7(rr, oo, "A"); },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT) { router_update7(rr, oo, "A"); }},
        {"name list", false,
         [](MEMIDX rr, MEMIDX oo, MEMIDX) {
             router_update2(rr, oo, NT_SECONDARY, SX_ON, SX_SWITCH, 1, "A");
         },
         [](MEMIDX rr, ROUTER_KEPT oo, ROUTER_KEPT) {
             router_update2(rr, oo, NT_SECONDARY, SX_ON, SX_SWITCH, 1, "A");
         }},
    };
}

TEST_F(Xpt, AnOutputIndexKeptPastItsDestroyWritesNothingToTheOtherRoutersOutput) {
    MEMIDX r2 = router("R2");
    MEMIDX z = input(r2, "Z");
    for (const UpdateForm &form : update_forms()) {
        for (bool with_serial : {false, true}) {
            SCOPED_TRACE(std::string(form.name) + (with_serial ? ", kept" : ""));
            auto [record, other] = output_taken(r, r2, z);
            if (with_serial)
                form.kept(r, record, router_input_kept(a));
            else
                form.plain(r, record.index, a);
            EXPECT_EQ(selection(other), Inputs{z});
            EXPECT_EQ(told(), Calls{});
            EXPECT_TRUE(said("of another router: deleted meanwhile"));
            router_output_destroy(r2, other);
        }
    }
}

// The same router's record made at a kept index is not the record kept either: the write that
// names the kept one by its serial leaves it alone, while one that looked the index up fresh
// (serial 0) still writes.
TEST_F(Xpt, AnOutputIndexKeptPastItsDestroyWritesNothingToTheSameRoutersRecordMadeAtIt) {
    for (const UpdateForm &form : update_forms()) {
        SCOPED_TRACE(form.name);
        auto [record, taker] = output_taken(r, r, b);
        form.kept(r, record, router_input_kept(a));
        EXPECT_EQ(selection(taker), Inputs{b});
        EXPECT_EQ(told(), Calls{});
        EXPECT_TRUE(said("Router output " + std::to_string(record.index) +
                         " not the record kept: deleted meanwhile"));

        form.kept(r, ROUTER_KEPT{taker, 0}, router_input_kept(a));
        EXPECT_EQ(selection(taker), Inputs{a});
        router_output_destroy(r, taker);
    }
}

TEST_F(Xpt, AnInputIndexKeptPastItsDestroyIsNotSelectedAsTheSameRoutersRecordMadeAtIt) {
    for (const UpdateForm &form : update_forms()) {
        if (!form.by_index)
            continue; // its inputs are named, and looked up under the update's own hold
        SCOPED_TRACE(form.name);
        MEMIDX kept = input(r, "KI");
        ROUTER_KEPT record = router_input_kept(kept);
        router_input_destroy(r, kept);
        MEMIDX taker = input(r, "Q");
        ASSERT_EQ(taker, kept);
        router_update3(r, o, SX_ON, SX_SWITCH, 1, &b);
        told();
        forget_output();

        form.kept(r, router_output_kept(o), record);
        EXPECT_EQ(selection(o), Inputs{b});
        EXPECT_EQ(told(), Calls{});
        EXPECT_TRUE(said("Router input " + std::to_string(kept) +
                         " not the record kept: deleted meanwhile"));

        form.kept(r, router_output_kept(o), ROUTER_KEPT{taker, 0});
        EXPECT_EQ(selection(o), Inputs{taker});
        router_input_destroy(r, taker);
    }
}

} // namespace

// The change list: its bounds, the cycles of an execution, the owners the evaluation requests
// go to, refused requests asked again, and the refresh after drops.
#include "tally/tally_env.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

class ChangeList : public TallyEnv {
protected:
    void SetUp() override {
        TallyEnv::SetUp();
        tally_store_init();
        make_tally_devices();
    }
    std::vector<DWORD> listed() {
        std::vector<TALLY_QUEUE> entries(4096);
        entries.resize(tally_queue_change_list_entries(entries.data(), 4096));
        std::vector<DWORD> indexes;
        for (const TALLY_QUEUE &e : entries)
            indexes.push_back(e.index);
        return indexes;
    }
    size_t warnings(const std::string &text) {
        size_t n = 0;
        for (const std::string &line : reports())
            if (line.rfind("WARNING " + text, 0) == 0)
                n++;
        return n;
    }
};

// 2001 appends keep the newest 2000; entries aged 31 s, 10 s and 1 s lose only the oldest at
// the next append; switch 86 keeps everything.
TEST_F(ChangeList, CountAndAgeBounds) {
    for (BOOL no_limit : {FALSE, TRUE}) {
        SCOPED_TRACE(no_limit);
        tally_queue_change_list_clear();
        debug_flag[DEBUG_NO_QUEUE_LIMIT] = no_limit;
        for (WORD i = 0; i < 2001; i++)
            tally_queue_change_list_update(i, TIOBJ_GPI);
        std::vector<DWORD> indexes = listed();
        ASSERT_EQ(indexes.size(), no_limit ? 2001u : 2000u);
        EXPECT_EQ(indexes.front(), no_limit ? 0u : 1u);
        EXPECT_EQ(indexes.back(), 2000u);
        EXPECT_EQ(tally_queue_change_list_count_get(), indexes.size());

        tally_queue_change_list_clear();
        uint64_t t = 100000 + (no_limit ? 100000 : 0);
        set_tick(t);
        tally_queue_change_list_update(1, TIOBJ_GPI);
        set_tick(t + 21000);
        tally_queue_change_list_update(2, TIOBJ_GPI);
        set_tick(t + 30000);
        tally_queue_change_list_update(3, TIOBJ_GPI);
        set_tick(t + 31000);
        tally_queue_change_list_update(4, TIOBJ_GPI);
        EXPECT_EQ(listed(),
                  no_limit ? (std::vector<DWORD>{1, 2, 3, 4}) : (std::vector<DWORD>{2, 3, 4}));
    }
    debug_flag[DEBUG_NO_QUEUE_LIMIT] = FALSE;
    EXPECT_EQ(tally_post_count, 2 * (2001 + 4));
}

// Three entries of one input in one cycle are one execution: it walks the dependants once, and
// what registers during it (here device 1's evaluation starts reading through device 2) read
// the input after every change and is not asked.
TEST_F(ChangeList, RepeatedEntriesOfACycleAreOneExecution) {
    static MEMIDX in;
    in = rin();
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(1), TOOBJ_UMD);
    on_statdev_request = [](DEVIDX device) {
        if (device == sdv(1))
            tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(2), TOOBJ_UMD);
    };
    for (int i = 0; i < 3; i++)
        tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), (std::vector<std::string>{"sdv 2415919105"}));
    EXPECT_TRUE(listed().empty());
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
    // Device 2 stands in the queue for the next change.
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), (std::vector<std::string>{"sdv 2415919105", "sdv 2415919106"}));
}

// A burst of two objects' changes, taken in one cycle: each object once, in the order of its
// first change, and each of its dependants asked once, though each evaluation asked for
// registers the device again as a real one does.
TEST_F(ChangeList, ABurstOfInterleavedChangesAsksEachDependantOnce) {
    tally_queue_object_insert(1, 5, TIOBJ_GPI, sdv(1), TOOBJ_UMD);
    tally_queue_object_insert(1, 6, TIOBJ_GPI, sdv(2), TOOBJ_UMD);
    on_statdev_request = [](DEVIDX device) {
        tally_queue_object_insert(1, device == sdv(1) ? 5 : 6, TIOBJ_GPI, device, TOOBJ_UMD);
    };
    for (WORD gpi : {6, 5, 6, 5, 6})
        tally_queue_change_list_update(gpi, TIOBJ_GPI);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), (std::vector<std::string>{"sdv 2415919106", "sdv 2415919105"}));
}

// A change appended while a cycle runs is executed by the next cycle of the same execution.
TEST_F(ChangeList, EntryAppendedDuringACycleRunsInTheSameExecution) {
    tally_queue_object_insert(1, 5, TIOBJ_GPI, sdv(1), TOOBJ_UMD);
    tally_queue_object_insert(1, 6, TIOBJ_GPI, sdv(2), TOOBJ_UMD);
    on_statdev_request = [](DEVIDX device) {
        if (device == sdv(1))
            tally_queue_change_list_update(6, TIOBJ_GPI);
    };
    tally_queue_change_list_update(5, TIOBJ_GPI);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), (std::vector<std::string>{"sdv 2415919105", "sdv 2415919106"}));
    EXPECT_TRUE(listed().empty());
}

TEST_F(ChangeList, EmptyListEndsAtOnce) {
    tally_queue_change_list_execute();
    EXPECT_TRUE(router_calls.empty());
    EXPECT_EQ(pending_sets, 0);
    EXPECT_EQ(evaluation_refreshes, 0);
}

// Each kind of output object goes to its owner.
TEST_F(ChangeList, RequestsGoToTheOwners) {
    tally_queue_object_insert(1, 7, TIOBJ_GPI, sdv(1), TOOBJ_GPO);
    tally_queue_object_insert(1, 7, TIOBJ_GPI, 0x08000003, TOOBJ_ROC);
    tally_queue_object_insert(1, 7, TIOBJ_GPI, 4, TOOBJ_QEM);
    tally_queue_change_list_update(7, TIOBJ_GPI);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919105"});
    // A controlled output is evaluated by the tally task, never in the caller's thread.
    EXPECT_EQ(calls("task"), std::vector<std::string>{"task 2 3"});
    EXPECT_TRUE(calls("roc").empty());
    EXPECT_EQ(calls("qem"), std::vector<std::string>{"qem 4"});
    EXPECT_EXIT(tally_queue_output_object_request_evaluate(0x10003, TOOBJ_ROC),
                testing::ExitedWithCode(2), "");
}

// A refused request is asked again at the next execution (the pending timer brings one) and,
// once placed, not again; the input's queues are not shifted for it.
TEST_F(ChangeList, RefusedRequestIsAskedAgainUntilPlaced) {
    MEMIDX in = rin();
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(1), TOOBJ_UMD);
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(2), TOOBJ_UMD);
    refused_devices = {sdv(1)};
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), (std::vector<std::string>{"sdv 2415919105", "sdv 2415919106"}));
    EXPECT_EQ(tally_queue_retry_count(), 1);
    EXPECT_EQ(pending_sets, 1);
    EXPECT_TRUE(listed().empty());
    // The pending time-out: refused again, kept; then placed, and forgotten.
    router_calls.clear();
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919105"});
    EXPECT_EQ(pending_sets, 2);
    refused_devices.clear();
    router_calls.clear();
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919105"});
    EXPECT_EQ(tally_queue_retry_count(), 0);
    router_calls.clear();
    tally_queue_change_list_execute();
    EXPECT_TRUE(calls("sdv").empty());
    EXPECT_EQ(pending_sets, 2);
    // The walk that refused it did not disturb what registered meanwhile.
    EXPECT_TRUE(queued(in, TIOBJ_RIN).empty());
    EXPECT_EQ(queued(in, TIOBJ_RIN, TQ_ITERATE).size(), 2u);
}

// Dropped changes end in one evaluation refresh with one warning per burst.
TEST_F(ChangeList, DropsEndInOneEvaluationRefresh) {
    for (WORD i = 0; i < 2001; i++)
        tally_queue_change_list_update(i, TIOBJ_GPI);
    forget_output();
    tally_queue_change_list_execute();
    EXPECT_EQ(evaluation_refreshes, 1);
    EXPECT_EQ(warnings("tally change list overflowed"), 1u);
    forget_output();
    tally_queue_change_list_update(1, TIOBJ_GPI);
    tally_queue_change_list_execute();
    EXPECT_EQ(evaluation_refreshes, 1);
    EXPECT_EQ(warnings("tally change list overflowed"), 0u);
}

// Changes that keep arriving during the execution: one warning past 99 cycles, no stop, and
// the execution ends once they stop.
TEST_F(ChangeList, ManyCyclesWarnOnce) {
    static int asked;
    asked = 0;
    tally_queue_object_insert(1, 3, TIOBJ_GPI, sdv(1), TOOBJ_UMD);
    on_statdev_request = [](DEVIDX) {
        if (++asked < 150) {
            tally_queue_object_insert(1, 3, TIOBJ_GPI, sdv(1), TOOBJ_UMD);
            tally_queue_change_list_update(3, TIOBJ_GPI);
        }
    };
    tally_queue_change_list_update(3, TIOBJ_GPI);
    forget_output();
    tally_queue_change_list_execute();
    EXPECT_EQ(asked, 150);
    EXPECT_EQ(warnings("tally changes arrive faster"), 1u);
    EXPECT_TRUE(listed().empty());
}

// The router model reaches the list and the registration through its tally slots.
TEST_F(ChangeList, RouterModelSlots) {
    MEMIDX in = rin();
    router_hooks.tally_object_insert(1, in, TIOBJ_RIN, sdv(9), TOOBJ_UMD, __FILE__, __LINE__);
    router_hooks.tally_change_list_update(in, TIOBJ_RIN, __FILE__, __LINE__);
    EXPECT_EQ(listed(), std::vector<DWORD>{in});
    EXPECT_EQ(calls("post"), std::vector<std::string>{"post 1"});
    EXPECT_EQ(router_hooks.tally_start_time, &tally_start_time);
    EXPECT_STREQ(router_hooks.tally_queue_type_name(TIOBJ_ROP), "TLI:ROP");
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919113"});
}

} // namespace

namespace {

// A tally-on-change variable reaches the engine through the variables' slots.
TEST_F(ChangeList, VariableSlots) {
    ASSERT_TRUE(variable_init());
    tally_slots_bind();
    MEMIDX var = NULL_MEMIDX;
    ASSERT_NE(get_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$cam", &var), RETVAL_FAIL);
    (var_hooks.tally_queue_object_insert)(var, TIOBJ_VAR, sdv(5), TOOBJ_UMD, __FILE__, __LINE__);
    (var_hooks.tally_queue_object_insert)(var, TIOBJ_VAR, sdv(5), TOOBJ_UMD, __FILE__, __LINE__);
    EXPECT_EQ(queued(var, TIOBJ_VAR), std::vector<std::string>{"5 2415919109"});
    EXPECT_EQ(set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "$cam", "on"), 2);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919109"});
}

} // namespace

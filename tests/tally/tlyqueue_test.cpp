// Dependency queues: registration, shift and walk, the GPI channels, names, and the default
// web dispatch of new dependencies.
#include "router/xpt.h"
#include "tally/tally_env.h"

using namespace zeb_test;

namespace {

using TallyQueue = TallyEnv;

TEST_F(TallyQueue, PairRegisteredTwiceIsQueuedOnceUnlessSearchIsOff) {
    struct Case {
        BOOL no_search;
        size_t entries;
    };
    for (Case c : {Case{FALSE, 1}, Case{TRUE, 2}}) {
        SCOPED_TRACE(c.no_search);
        MEMIDX in = rin(c.no_search ? "I2" : "I1");
        debug_flag[DEBUG_NO_TALLY_SEARCH] = c.no_search;
        router_calls.clear();
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
        EXPECT_EQ(queued(in, TIOBJ_RIN).size(), c.entries);
        EXPECT_EQ(calls("web").size(), c.entries);
    }
    debug_flag[DEBUG_NO_TALLY_SEARCH] = FALSE;
}

// An input removed with its queues and made again under the same index starts with empty
// queues: a pair its old self held is registered again, never taken as queued already.
TEST_F(TallyQueue, APairIsRegisteredAgainOnAnInputMadeAgainUnderItsIndex) {
    MEMIDX router_index = router("R1");
    MEMIDX in = input(router_index, "I1");
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(5), TOOBJ_UMD);
    ASSERT_EQ(queued(in, TIOBJ_RIN).size(), 2u);
    router_input_destroy(router_index, in);
    MEMIDX again = input(router_index, "I1");
    ASSERT_EQ(again, in);
    EXPECT_TRUE(queued(again, TIOBJ_RIN).empty());
    tally_queue_object_insert(1, again, TIOBJ_RIN, sdv(5), TOOBJ_UMD);
    tally_queue_object_insert(1, again, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
    tally_queue_object_insert(1, again, TIOBJ_RIN, sdv(5), TOOBJ_UMD);
    EXPECT_EQ(queued(again, TIOBJ_RIN), (std::vector<std::string>{"5 " + std::to_string(sdv(5)),
                                                                  "5 " + std::to_string(sdv(4))}));
}

// Inside one evaluation a pair read twice is registered once; the next evaluation, after the
// input's change took its queue, registers it again, as does a registration outside one.
TEST_F(TallyQueue, EachEvaluationRegistersItsPairsAfresh) {
    MEMIDX in = rin();
    {
        tally_evaluation_registrations once;
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(5), TOOBJ_UMD);
    }
    EXPECT_EQ(queued(in, TIOBJ_RIN).size(), 2u);
    tally_queue_shift(in, TIOBJ_RIN);
    EXPECT_TRUE(queued(in, TIOBJ_RIN).empty());
    {
        tally_evaluation_registrations once;
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
    }
    EXPECT_EQ(queued(in, TIOBJ_RIN), std::vector<std::string>{"5 " + std::to_string(sdv(4))});
    tally_queue_shift(in, TIOBJ_RIN);
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(4), TOOBJ_UMD);
    EXPECT_EQ(queued(in, TIOBJ_RIN).size(), 1u);
}

TEST_F(TallyQueue, GpiRegistrationCoversLengthChannels) {
    tally_queue_object_insert(3, 10, TIOBJ_GPI, sdv(1), TOOBJ_GPO);
    for (WORD channel : {10, 11, 12})
        EXPECT_EQ(queued(channel, TIOBJ_GPI), std::vector<std::string>{"6 2415919105"}) << channel;
    EXPECT_TRUE(queued(9, TIOBJ_GPI).empty());
    EXPECT_TRUE(queued(13, TIOBJ_GPI).empty());
    EXPECT_EQ(calls("web"),
              (std::vector<std::string>{"web 2415919105 6 10 3 0 0", "web 2415919105 6 11 3 0 0",
                                        "web 2415919105 6 12 3 0 0"}));
    // Already queued channels are skipped; a length of 0 registers nothing.
    router_calls.clear();
    tally_queue_object_insert(2, 12, TIOBJ_GPI, sdv(1), TOOBJ_GPO);
    tally_queue_object_insert(0, 20, TIOBJ_GPI, sdv(1), TOOBJ_GPO);
    EXPECT_EQ(calls("web"), std::vector<std::string>{"web 2415919105 6 13 3 0 0"});
    EXPECT_TRUE(queued(20, TIOBJ_GPI).empty());
}

TEST_F(TallyQueue, NullIndexOrTypeZeroRegistersNothing) {
    MEMIDX in = rin();
    struct Case {
        WORD tio;
        BYTE tiotype;
        DWORD too;
        BYTE tootype;
    };
    for (Case c : {Case{in, TIOBJ_RIN, NULL_TOOBJ_INDEX, TOOBJ_UMD},
                   Case{NULL_TIOBJ_INDEX, TIOBJ_RIN, sdv(1), TOOBJ_UMD},
                   Case{in, TIOBJ_NULL, sdv(1), TOOBJ_UMD}, Case{in, TIOBJ_RIN, sdv(1), TOOBJ_NULL},
                   Case{in, TIOBJ_RIN, 0x12345, TOOBJ_NULL}})
        tally_queue_object_insert(1, c.tio, c.tiotype, c.too, c.tootype);
    EXPECT_TRUE(queued(in, TIOBJ_RIN).empty());
    EXPECT_TRUE(calls("web").empty());
}

TEST_F(TallyQueue, ProgramErrorsStopTheProgram) {
    MEMIDX in = rin();
    EXPECT_EXIT(tally_queue_object_insert(2, in, TIOBJ_RIN, sdv(1), TOOBJ_UMD),
                testing::ExitedWithCode(2), "");
    EXPECT_EXIT(tally_queue_object_insert(1, in, 11, sdv(1), TOOBJ_UMD), testing::ExitedWithCode(2),
                "");
    EXPECT_EXIT(tally_queue_object_insert(1, in, TIOBJ_RIN, 4, TOOBJ_UMD),
                testing::ExitedWithCode(2), "");
    EXPECT_EXIT(tally_queue_object_insert(1, 1, TIOBJ_TA, sdv(1), TOOBJ_UMD),
                testing::ExitedWithCode(2), "");
}

TEST_F(TallyQueue, OutputIndexValidity) {
    struct Case {
        DWORD too;
        BYTE tootype;
        BOOL valid;
    };
    for (Case c : {Case{NULL_TOOBJ_INDEX, TOOBJ_UMD, TRUE}, Case{7, TOOBJ_NULL, TRUE},
                   Case{sdv(0xFFF) | 0x07FF0000, TOOBJ_GPO, TRUE},
                   Case{sdv(0x1000), TOOBJ_UMD, FALSE}, Case{sdv(1) | 0x08000000, TOOBJ_UMD, FALSE},
                   Case{0xFFFF, TOOBJ_ROC, TRUE}, Case{0x08000001, TOOBJ_BTN, TRUE},
                   Case{0x10000, TOOBJ_ROC, FALSE}, Case{0xFFFFFFFE, TOOBJ_QEM, TRUE}})
        EXPECT_EQ(tallyqueue_output_object_index_is_valid(c.too, c.tootype, FALSE), c.valid)
            << std::hex << c.too << " " << int(c.tootype);
}

// The dependants seen at a change are those registered since the change before.
TEST_F(TallyQueue, ChangesWalkWhatWasReadSinceThePreviousChange) {
    tally_store_init();
    make_tally_devices();
    MEMIDX in = rin();
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(1), TOOBJ_UMD);
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(2), TOOBJ_UMD);
    // Two changes, no evaluation between: the dependants are walked once.
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), (std::vector<std::string>{"sdv 2415919105", "sdv 2415919106"}));
    // Device 2 stopped reading the input: it was asked once more above, now it is gone.
    router_calls.clear();
    tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(1), TOOBJ_UMD);
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919105"});
    router_calls.clear();
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_execute();
    EXPECT_TRUE(calls("sdv").empty());
}

// A change of a router input or output that many devices read asks each of them once, and
// what it walked is freed by the change after it, whatever its size: the node pool ends where
// it began.
TEST_F(TallyQueue, ChangesFreeTheQueuesTheyWalked) {
    tally_store_init();
    make_tally_devices(64);
    const MEMIDX in = rin();
    const MEMIDX out = output(router("R1"), "O1");
    const size_t before = array_used(atp_queueTally);
    for (WORD d = 0; d < 64; d++) {
        tally_queue_object_insert(1, in, TIOBJ_RIN, sdv(d), TOOBJ_UMD);
        tally_queue_object_insert(1, out, TIOBJ_ROP, sdv(d), TOOBJ_UMD);
    }
    EXPECT_EQ(array_used(atp_queueTally), before + 128);
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_update(out, TIOBJ_ROP);
    tally_queue_change_list_execute();
    std::vector<std::string> each;
    for (WORD d = 0; d < 64; d++)
        each.push_back(sdv_line(d));
    std::vector<std::string> twice = each;
    twice.insert(twice.end(), each.begin(), each.end());
    EXPECT_EQ(calls("sdv"), twice);
    // The walked entries stand in the iteration queues until the next change.
    EXPECT_EQ(queued(in, TIOBJ_RIN, TQ_ITERATE).size(), 64u);
    EXPECT_EQ(queued(out, TIOBJ_ROP, TQ_ITERATE).size(), 64u);
    EXPECT_EQ(array_used(atp_queueTally), before + 128);
    router_calls.clear();
    tally_queue_change_list_update(in, TIOBJ_RIN);
    tally_queue_change_list_update(out, TIOBJ_ROP);
    tally_queue_change_list_execute();
    EXPECT_TRUE(calls("sdv").empty());
    EXPECT_TRUE(queued(in, TIOBJ_RIN, TQ_ITERATE).empty());
    EXPECT_EQ(array_used(atp_queueTally), before);
}

TEST_F(TallyQueue, GpiChannelStandIn) {
    tally_store_init();
    make_tally_devices();
    EXPECT_FALSE(gpiport_input_read(10, sdv(3), TOOBJ_UMD));
    EXPECT_EQ(queued(10, TIOBJ_GPI), std::vector<std::string>{"5 2415919107"});
    EXPECT_TRUE(gpi_channel_state_set(10, TRUE));
    EXPECT_TRUE(gpi_channel_state_set(10, TRUE)); // no change: not listed again
    EXPECT_EQ(tally_queue_change_list_count_get(), 1u);
    tally_queue_change_list_execute();
    EXPECT_EQ(calls("sdv"), std::vector<std::string>{"sdv 2415919107"});
    EXPECT_TRUE(gpiport_input_read(10, sdv(3), TOOBJ_UMD));
    // Outside the 10240 channels: reported, FALSE, nothing registered or listed.
    forget_output();
    EXPECT_FALSE(gpiport_input_read(NUM_GPI_INPUT, sdv(3), TOOBJ_UMD));
    EXPECT_FALSE(gpi_channel_state_set(NUM_GPI_INPUT, TRUE));
    // The read is refused by the GPI model (a software error), the setter by the test seam.
    std::vector<std::string> r = reports();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].rfind("SOFTWARE Value out of range", 0), 0u) << r[0];
    EXPECT_EQ(r[1].rfind("WARNING Value out of range", 0), 0u) << r[1];
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
}

TEST_F(TallyQueue, Names) {
    char name[16];
    memset(name, 'x', sizeof name);
    EXPECT_EQ(tally_input_object_name2(7, TIOBJ_GPI, name, sizeof name, TRUE), 8);
    EXPECT_EQ(std::string(name, 8), std::string("GPI\0"
                                                "007\0",
                                                8));
    EXPECT_EQ(tally_input_object_name2(12, TIOBJ_TA, name, sizeof name, TRUE), 7);
    EXPECT_EQ(std::string(name, 7), std::string("TA\0"
                                                "012\0",
                                                7));
    EXPECT_EQ(tally_input_object_name2(7, TIOBJ_GPI, name, 8, TRUE), 0); // no room for both NULs
    EXPECT_EQ(tally_input_object_name2(7, TIOBJ_VAR, name, sizeof name, TRUE), 0);

    struct Case {
        int type;
        WORD buflen;
        const char *text;
        WORD result;
    };
    for (Case c : {Case{0, 16, "_NULL", 6}, Case{1, 16, "RIN", 4}, Case{9, 16, "TA", 3},
                   Case{10, 16, "QEM", 4}, Case{5, 2, "U", 2}}) {
        memset(name, 'x', sizeof name);
        EXPECT_EQ(tally_queue_type_name2(c.type, name, c.buflen), c.result) << c.type;
        EXPECT_STREQ(name, c.text);
    }
    EXPECT_EQ(tally_queue_type_name2(11, name, sizeof name), 0);
    EXPECT_STREQ(tally_queue_type_name(7), "TLO:ROC");
    EXPECT_STREQ(tally_queue_type_name(11), "");
    EXPECT_STREQ(tally_input_object_name(42, TIOBJ_GPI, name, sizeof name), "042");
}

// The web slot's default hands a new dependency to the handler of its output type.
TEST_F(TallyQueue, DefaultWebDispatchByOutputType) {
    tally_hooks_defaults();
    static std::vector<std::string> told;
    told.clear();
    auto roc = [](DWORD too, BYTE, DWORD tio, BYTE tiotype, WORD, WORD) {
        told.push_back("roc " + std::to_string(too) + " " + std::to_string(tio) + " " +
                       std::to_string(tiotype));
    };
    auto sdvs = [](DWORD too, BYTE tootype, DWORD, BYTE, WORD, WORD) {
        told.push_back("sdv " + std::to_string(too) + " " + std::to_string(tootype));
    };
    // Without handlers nothing happens.
    tally_hooks.wapi_ir_tally_reference_update(3, TOOBJ_ROC, 1, TIOBJ_RIN, 0, 0);
    EXPECT_TRUE(told.empty());
    EXPECT_TRUE(tally_reference_update_register(TOOBJ_ROC, roc));
    EXPECT_TRUE(tally_reference_update_register(TOOBJ_UMD, sdvs));
    EXPECT_FALSE(tally_reference_update_register(TOOBJ_BTN, sdvs));
    for (BYTE tiotype : {TIOBJ_RIN, TIOBJ_ROP, TIOBJ_GPI, TIOBJ_VAR, TIOBJ_TA, TOOBJ_UMD})
        tally_hooks.wapi_ir_tally_reference_update(3, TOOBJ_ROC, 9, tiotype, 0, 0);
    tally_hooks.wapi_ir_tally_reference_update(sdv(1), TOOBJ_UMD, 9, TIOBJ_RIN, 0, 0);
    tally_hooks.wapi_ir_tally_reference_update(sdv(2), TOOBJ_GPO, 9, TIOBJ_GPI, 0, 0);
    tally_hooks.wapi_ir_tally_reference_update(5, TOOBJ_BTN, 9, TIOBJ_RIN, 0, 0);
    tally_hooks.wapi_ir_tally_reference_update(5, TOOBJ_QEM, 9, TIOBJ_RIN, 0, 0);
    EXPECT_EQ(told,
              (std::vector<std::string>{"roc 3 9 1", "roc 3 9 2", "roc 3 9 3", "roc 3 9 4",
                                        "roc 3 9 9", "sdv 2415919105 5", "sdv 2415919106 6"}));
    // A registration reaches it through the slot.
    told.clear();
    tally_queue_object_insert(1, rin(), TIOBJ_RIN, 3, TOOBJ_ROC);
    EXPECT_EQ(told.size(), 1u);
    tally_reference_update_register(TOOBJ_ROC, nullptr);
    tally_reference_update_register(TOOBJ_GPO, nullptr);
}

// A table installed with null slots leaves those slots as they are: an earlier owner's slot
// stays (the fixture's web recorder), the others keep the defaults.
TEST_F(TallyQueue, NullSlotsKeepNothingThere) {
    auto earlier = tally_hooks.wapi_ir_tally_reference_update;
    ASSERT_NE(earlier, tally_reference_update_dispatch);
    TALLY_HOOKS hooks = {};
    hooks.qem_port_update = [](WORD) {};
    tally_hooks_register(&hooks);
    char name[8] = "x";
    EXPECT_EQ(tally_hooks.qem_get_name(name, sizeof name, 1), 0);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(tally_hooks.wapi_ir_tally_reference_update, earlier);
    tally_hooks_defaults();
    EXPECT_EQ(tally_hooks.wapi_ir_tally_reference_update, tally_reference_update_dispatch);
    EXPECT_FALSE(tally_hooks.ExtPortTrafficBusy(0));
    EXPECT_FALSE(tally_hooks.ZEBcona_online());
    EXPECT_TRUE(tally_hooks.xover_local_active(56));
    tally_hooks.zebnet_variable_update_request("g");
    EXPECT_TRUE(tally_hooks.wapi_ir_request_execute(8, TRUE));
    tally_gpi_hooks_register(nullptr);
    MEMIDX next = 0;
    EXPECT_FALSE(tally_gpi_hooks.tally_iterate_next(1, NULL_MEMIDX, &next, nullptr, nullptr));
    EXPECT_EQ(next, NULL_MEMIDX);
    EXPECT_FALSE(tally_gpi_hooks.input_read(1, sdv(1), TOOBJ_UMD));
    tally_queue_object_insert(1, 4, TIOBJ_GPI, sdv(1), TOOBJ_UMD); // nothing there to hold it
    EXPECT_TRUE(queued(4, TIOBJ_GPI).empty());
}

} // namespace

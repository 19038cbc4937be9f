// Router inputs and outputs: the "RI" and "RO" records (stored only when new or changed, bodies
// walked within their length), numbers and their reuse, the pool and number limits, fixed-input
// routers, salvo outputs, names moving between records, the driver's offers, and an input
// destroyed while selected.
#include "router/routerio.h"

#include <thread>

#include "cfg/cfgfile.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/xpt.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class RouterIO : public RouterEnv {
protected:
    std::string name(MEMIDX router, MEMIDX index, WORD type, bool output) {
        char text[IO_NAME_SIZE];
        if (output)
            get_router_output_name(router, text, sizeof text, type, index);
        else
            get_router_input_name(router, text, sizeof text, type, index);
        return text;
    }
};

TEST_F(RouterIO, InputRecordCreatesRouterAndInputAndIsStoredOnce) {
    WORD length = 0;
    EXPECT_TRUE(record(router_input_create, "R1\0I1\0\0"s, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, 7);
    MEMIDX r = NULL_MEMIDX;
    ASSERT_TRUE(find_router_index("R1", &r));
    EXPECT_TRUE(router_is_implicit(r));
    MEMIDX i = get_router_input_index(r, "I1", NT_PRIMARY);
    ASSERT_NE(i, NULL_MEMIDX);
    {
        router_lock lock;
        EXPECT_TRUE(router_input_record(i)->flags & IO_FLAG_CFGD);
        EXPECT_EQ(router_input_record(i)->input_no, 0);
    }
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].mtype, MSGTYPE_RI);
    EXPECT_EQ(stored()[0].body, "R1\0I1\0\0"s);
    EXPECT_TRUE(record(router_input_create, "R1\0I1\0\0"s));
    EXPECT_EQ(stored().size(), 1u);
    // A secondary name goes to the same input.
    EXPECT_TRUE(record(router_input_create, "R1\0I1\0sec\0"s));
    EXPECT_EQ(get_router_input_index(r, "sec", NT_SECONDARY), i);
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(RouterIO, OutputRecordTypesAndWhenItIsStored) {
    EXPECT_TRUE(record(router_output_create, "R1\0O1\0\0"
                                             "21"s));
    MEMIDX r = router("R1");
    MEMIDX o = get_router_output_index(r, "O1", NT_PRIMARY);
    ASSERT_NE(o, NULL_MEMIDX);
    {
        router_lock lock;
        EXPECT_EQ(router_output_record(o)->output_type, OPT_MIXER);
        EXPECT_EQ(router_output_record(o)->control_type, CT_DISCRETE);
    }
    EXPECT_EQ(stored_count(MSGTYPE_RO), 1u);
    EXPECT_TRUE(record(router_output_create, "R1\0O1\0\0"
                                             "21"s));
    EXPECT_EQ(stored_count(MSGTYPE_RO), 1u);
    EXPECT_TRUE(record(router_output_create, "R1\0O1\0\0"
                                             "11"s));
    EXPECT_EQ(stored_count(MSGTYPE_RO), 2u);
    router_lock lock;
    EXPECT_EQ(router_output_record(o)->output_type, OPT_SWITCH);
}

TEST_F(RouterIO, BadBodiesAreRefusedWholeWithAWarning) {
    struct Case {
        BOOL (*handler)(char *, WORD *, WORD, WORD, WORD);
        std::string body;
    };
    const Case cases[] = {
        {router_output_create, "R1\0O1\0\0"
                               "31"s}, // no such output type
        {router_output_create, "R1\0O1\0\0"
                               "19"s}, // no such control type
        {router_output_create, "R1\0O1\0\0"
                               "2"s},          // ends inside the codes
        {router_input_create, "R1\0I1\0sec"s}, // secondary without its NUL
        {router_input_create, "R1"s},          // router name without its NUL
        {router_input_create, "\0I1\0\0"s},    // no router name
        {router_input_create, "R1\0\0\0"s},    // no primary name
        {router_input_create, std::string(21, 'R') + "\0I1\0\0"s},
        {router_input_create, "R1\0"s + std::string(81, 'I') + "\0\0"s},
        {router_output_create, "R1\0O1\0"s + std::string(81, 'S') +
                                   "\0"
                                   "11"s},
        // Identity names are text: a control byte in any of them refuses the record.
        {router_input_create, "R\x01\0I1\0\0"s},
        {router_input_create, "R1\0I\n1\0\0"s},
        {router_output_create, "R1\0O1\0S\x7f\0"
                               "11"s},
    };
    for (const Case &c : cases) {
        refusal_fold_pass();
        WORD length = 0x4321;
        EXPECT_FALSE(record(c.handler, c.body, MSRC_CONSOLE, &length)) << c.body;
        EXPECT_TRUE(said("WARNING")) << c.body;
        EXPECT_EQ(length, 0x4321);
    }
    EXPECT_EQ(array_used(atp_router), 0);
    EXPECT_EQ(array_used(atp_router_output), 0);
    EXPECT_EQ(array_used(atp_router_input), 0);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RouterIO, WithMessageProcessOffRecordsChangeNothing) {
    debug_flag[1] = FALSE;
    WORD length = 0;
    EXPECT_TRUE(record(router_input_create, "R1\0I1\0\0"s, MSRC_CONSOLE, &length));
    EXPECT_TRUE(record(router_output_create, "R1\0O1\0\0"
                                             "11"s));
    EXPECT_EQ(length, 7);
    EXPECT_EQ(array_used(atp_router), 0);
    EXPECT_TRUE(stored().empty());
}

TEST_F(RouterIO, NumbersStartAtZeroAndComeBack) {
    MEMIDX r = router("R1");
    for (int round = 0; round < 10; round++) {
        MEMIDX i = input(r, "only");
        router_lock lock;
        EXPECT_EQ(router_input_record(i)->input_no, 0);
        router_input_destroy(r, i);
    }
    MEMIDX o = output(r, "O1");
    router_lock lock;
    EXPECT_EQ(router_output_record(o)->output_no, 0);
}

TEST_F(RouterIO, TheOutputAfterTheLastNumberIsRefused) {
    MEMIDX r = router("R1");
    char name[16];
    for (int n = 0; n < MAX_ROUTER_OUTPUTS; n++) {
        snprintf(name, sizeof name, "O%d", n);
        ASSERT_NE(create_router_output(r, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                       CM_CREATE_NEW, NULL_MEMIDX),
                  NULL_MEMIDX);
    }
    WORD used = array_used(atp_router_output);
    forget_output();
    EXPECT_EQ(find_router_output(r, "O4096", TRUE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE Router io index overflow"});
    EXPECT_EQ(array_used(atp_router_output), used);
    EXPECT_EQ(get_router_output_index(r, "O4096", NT_SECONDARY), NULL_MEMIDX);
    // One number back: the next output takes it.
    router_output_destroy(r, get_router_output_index(r, "O17", NT_SECONDARY));
    MEMIDX o = output(r, "again");
    router_lock lock;
    EXPECT_EQ(router_output_record(o)->output_no, 17);
}

TEST_F(RouterIO, OutputsOverAllRoutersStopBelowTheirPoolLimit) {
    char name[16];
    for (int k = 0; k < 2; k++) {
        snprintf(name, sizeof name, "R%d", k);
        MEMIDX r = router(name);
        for (int n = 0; n < MAX_ROUTER_OUTPUTS; n++) {
            snprintf(name, sizeof name, "O%d", n);
            ASSERT_NE(create_router_output(r, name, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                           CM_CREATE_NEW, NULL_MEMIDX),
                      NULL_MEMIDX);
        }
    }
    forget_output();
    MEMIDX r = router("R2");
    EXPECT_EQ(find_router_output(r, "O0", TRUE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING Too many router outputs defined"});
    EXPECT_EQ(array_used(atp_router_output), MAX_OUTPUT_INDEX);
}

TEST_F(RouterIO, FixedInputRouterOnlyFindsUnlessTold) {
    MEMIDX r = router("$R");
    EXPECT_EQ(find_router_input(r, "I1", TRUE, FALSE), NULL_MEMIDX);
    BOOL created = FALSE;
    MEMIDX i = find_router_input5(r, "I1", TRUE, TRUE, FALSE, &created, NULL_MEMIDX, 0);
    EXPECT_NE(i, NULL_MEMIDX);
    EXPECT_TRUE(created);
    EXPECT_EQ(find_router_input(r, "I1", TRUE, FALSE), i);
    EXPECT_EQ(find_router_input3(r, "I2", TRUE, TRUE, FALSE), i + 1);
}

TEST_F(RouterIO, FindLooksAtSecondaryThenPrimaryAndCreatesUnderSecondary) {
    MEMIDX r = router("R1");
    MEMIDX p = create_router_input(r, "CAM1", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    EXPECT_EQ(find_router_input(r, "CAM1", FALSE, FALSE), p);
    EXPECT_EQ(find_router_input(r, "CAM2", FALSE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(array_used(atp_router_input), 1);
    MEMIDX s = find_router_input(r, "CAM2", TRUE, FALSE);
    EXPECT_EQ(get_router_input_index(r, "CAM2", NT_SECONDARY), s);
    EXPECT_EQ(create_router_input(r, "", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX), NULL_MEMIDX);
    EXPECT_EQ(create_router_input(r, "CAM1", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX), p);
    EXPECT_EQ(array_used(atp_router_input), 2);
    // A dependency is recorded for a tally object that is given, not for none.
    router_calls.clear();
    find_router_input2(r, "CAM1", FALSE, FALSE, 12, TOOBJ_UMD);
    EXPECT_EQ(router_calls,
              (std::vector<std::string>{"tally_object_insert 1 " + std::to_string(p) + " 1 12 5"}));
    get_router_output_index2(r, "none", NT_PRIMARY, TOOBJ_UMD, 12);
    EXPECT_EQ(router_calls.size(), 1u);
}

TEST_F(RouterIO, SalvoOutputStaysSalvo) {
    MEMIDX r = router("R1");
    MEMIDX salvo = output(r, "~SALVO1");
    MEMIDX plain = output(r, "SALVO2");
    EXPECT_TRUE(router_output_is_salvo(salvo));
    EXPECT_FALSE(router_output_is_salvo(plain));
    EXPECT_TRUE(router_output_rename(r, salvo, "renamed", NT_SECONDARY));
    EXPECT_TRUE(router_output_is_salvo(salvo));
    router_output_rename(r, plain, "~SALVO3", NT_PRIMARY);
    EXPECT_TRUE(router_output_is_salvo(plain));
}

TEST_F(RouterIO, DualAndPrimaryNamedRecords) {
    MEMIDX r = router("R1");
    EXPECT_FALSE(create_dual_named_output(r, "P", "S"));
    EXPECT_EQ(array_used(atp_router_output), 0);
    EXPECT_TRUE(create_dual_named_input(r, "P", "S", NULL_MEMIDX, 0));
    EXPECT_EQ(array_used(atp_router_input), 1);
    MEMIDX i = get_router_input_index(r, "P", NT_PRIMARY);
    EXPECT_EQ(get_router_input_index(r, "S", NT_SECONDARY), i);
    // Two records holding the names become one.
    MEMIDX a = create_router_output(r, "A", NT_PRIMARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                    NULL_MEMIDX);
    MEMIDX b = create_router_output(r, "B", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW,
                                    NULL_MEMIDX);
    EXPECT_TRUE(create_dual_named_output(r, "A", "B"));
    EXPECT_EQ(array_used(atp_router_output), 1);
    EXPECT_FALSE(router_output_in_use(b));
    EXPECT_EQ(get_router_output_index(r, "B", NT_SECONDARY), a);
    EXPECT_EQ(name(r, a, NT_SECONDARY, true), "B");
    EXPECT_TRUE(create_primary_named_output(r, "C", NULL_MEMIDX, 0));
    EXPECT_NE(get_router_output_index(r, "C", NT_PRIMARY), NULL_MEMIDX);
}

TEST_F(RouterIO, ANameTakenOverLeavesItsFormerHolderWithout) {
    MEMIDX r = router("R1");
    MEMIDX a = input(r, "A");
    MEMIDX b = input(r, "B");
    EXPECT_TRUE(router_input_insert(r, b, "A", NT_SECONDARY));
    EXPECT_EQ(get_router_input_index(r, "A", NT_SECONDARY), b);
    EXPECT_EQ(get_router_input_index(r, "B", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(name(r, a, NT_SECONDARY, false), "");
    // Destroying the former holder leaves the name with its new one.
    router_input_destroy(r, a);
    EXPECT_EQ(get_router_input_index(r, "A", NT_SECONDARY), b);
    EXPECT_FALSE(router_input_rename(r, b, "", NT_PRIMARY));
    EXPECT_TRUE(router_input_rename(r, b, "", NT_SECONDARY));
    EXPECT_EQ(get_router_input_index(r, "A", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_FALSE(delete_router_input_name(r, b, NT_SECONDARY));
}

TEST_F(RouterIO, DriverIsOfferedOutputsItHasNotAccepted) {
    MEMIDX r = router("R1");
    attach_driver(r, 4);
    driver_event_answer[OUTEVT_CREATE] = FALSE;
    MEMIDX o = output(r, "O1");
    EXPECT_EQ(router_events, (std::vector<RouterEvent>{{4, r, o, OUTEVT_CREATE}}));
    router_events.clear();
    driver_event_answer[OUTEVT_RECREATE] = FALSE;
    driver_event_answer[OUTEVT_CREATE] = TRUE;
    EXPECT_EQ(find_router_output(r, "O1", FALSE, FALSE), o);
    EXPECT_EQ(router_events,
              (std::vector<RouterEvent>{{4, r, o, OUTEVT_RECREATE}, {4, r, o, OUTEVT_CREATE}}));
    router_events.clear();
    find_router_output(r, "O1", FALSE, FALSE);
    EXPECT_TRUE(router_events.empty());
    MEMIDX o2 = output(r, "O2");
    MEMIDX i = input(r, "I1");
    router_events.clear();
    router_outputs_init(r);
    EXPECT_EQ(router_events,
              (std::vector<RouterEvent>{{4, r, o, OUTEVT_CREATE}, {4, r, o2, OUTEVT_CREATE}}));
    router_events.clear();
    input(r, "I2");
    EXPECT_EQ(router_events.size(), 1u);
    EXPECT_EQ(router_events[0].event, INPEVT_CREATE);
    (void)i;
    // The new output of a router this unit does not define reaches the global network.
    EXPECT_EQ(calls("gblnet_event 4"),
              (std::vector<std::string>{
                  "gblnet_event 4 " + std::to_string(r) + " " + std::to_string(o),
                  "gblnet_event 4 " + std::to_string(r) + " " + std::to_string(o2)}));
    router_outputs_reset(r);
    router_events.clear();
    find_router_output(r, "O2", FALSE, FALSE);
    EXPECT_EQ(router_events,
              (std::vector<RouterEvent>{{4, r, o2, OUTEVT_RECREATE}, {4, r, o2, OUTEVT_CREATE}}));
}

TEST_F(RouterIO, StatusRequiredSendsItsGlobalEventOnce) {
    MEMIDX r = router("R1");
    MEMIDX o = output(r, "O1");
    router_calls.clear();
    EXPECT_EQ(find_router_output(r, "O1", FALSE, TRUE), o);
    find_router_output(r, "O1", FALSE, TRUE);
    EXPECT_TRUE(router_output_status_required(o));
    EXPECT_EQ(calls("gblnet_event"),
              (std::vector<std::string>{"gblnet_event 7 " + std::to_string(r) + " " +
                                        std::to_string(o)}));
}

TEST_F(RouterIO, InputDestroyedWhileSelectedIsSelectedNowhere) {
    MEMIDX r = router("R1");
    MEMIDX a = input(r, "A");
    MEMIDX b = input(r, "B");
    MEMIDX o1 = output(r, "O1");
    MEMIDX o2 = output(r, "O2");
    {
        router_lock lock;
        // O1 carries A alone; O2 carries A and B with its bitmap.
        ROUTER_OUTPUT *out1 = router_output_record(o1);
        queue_after(a, out1->status.end, &out1->status.start, &out1->status.end);
        ROUTER_OUTPUT *out2 = router_output_record(o2);
        queue_after(a, out2->status.end, &out2->status.start, &out2->status.end);
        queue_after(b, out2->status.end, &out2->status.start, &out2->status.end);
        out2->inputs = static_cast<BYTE *>(calloc(XPT_MAP_SIZE, 1));
        out2->inputs[0] = 0x3;
    }
    router_calls.clear();
    router_input_destroy(r, a);
    EXPECT_EQ(calls("change_list"),
              (std::vector<std::string>{"change_list " + std::to_string(o1) + " 2",
                                        "change_list " + std::to_string(o2) + " 2"}));
    MEMIDX again = input(r, "C");
    EXPECT_EQ(again, a);
    router_lock lock;
    EXPECT_EQ(router_output_record(o1)->status.start, NULL_MEMIDX);
    const ROUTER_OUTPUT *out2 = router_output_record(o2);
    WORD selected = NULL_MEMIDX;
    EXPECT_EQ(queue_forward(&selected, out2->status.start), NULL_MEMIDX);
    EXPECT_EQ(selected, b);
    EXPECT_EQ(out2->inputs[0], 0x2);
}

TEST_F(RouterIO, DestroyingUnderACursorMovesItOn) {
    MEMIDX r = router("R1");
    MEMIDX o1 = output(r, "O1");
    MEMIDX o2 = output(r, "O2");
    MEMIDX o3 = output(r, "O3");
    {
        router_lock lock;
        ROUTER *rec = router_record(r);
        rec->next_output[0] = router_output_record(o2)->output_list_loc;
        rec->next_output[5] = router_output_record(o3)->output_list_loc;
    }
    router_output_destroy(r, o2);
    router_output_destroy(r, o3);
    router_lock lock;
    ROUTER *rec = router_record(r);
    WORD at = NULL_MEMIDX;
    queue_forward(&at, rec->next_output[0]);
    EXPECT_EQ(rec->next_output[0], NULL_MEMIDX); // o3 went after it: the end
    EXPECT_EQ(rec->next_output[5], NULL_MEMIDX);
    EXPECT_EQ(rec->output_list.start, router_output_record(o1)->output_list_loc);
    (void)at;
}

TEST_F(RouterIO, EightThreadsNamingTheSameNewInputsMakeEachOnce) {
    MEMIDX r = router("R1");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t, r] {
            for (int n = 0; n < 200; n++) {
                std::string name = "I" + std::to_string((n + 25 * t) % 200);
                find_router_input(r, name.c_str(), TRUE, FALSE);
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(array_used(atp_router_input), 200);
    std::vector<bool> numbers(200);
    for (int n = 0; n < 200; n++) {
        std::string name = "I" + std::to_string(n);
        MEMIDX i = get_router_input_index(r, name.c_str(), NT_SECONDARY);
        ASSERT_NE(i, NULL_MEMIDX);
        router_lock lock;
        WORD no = router_input_record(i)->input_no;
        ASSERT_LT(no, 200);
        EXPECT_FALSE(numbers[no]);
        numbers[no] = true;
    }
}

TEST_F(RouterIO, IdentityNamesOfTheRightRouterOnly) {
    MEMIDX r1 = router("R1");
    MEMIDX r2 = router("R2");
    MEMIDX i = create_router_input(r1, "CAM1", NT_PRIMARY, CM_CREATE_NEW, NULL_MEMIDX);
    router_input_insert(r1, i, "001[1]", NT_SECONDARY);
    char text[IO_NAME_SIZE];
    EXPECT_EQ(get_router_source_name(r1, text, sizeof text, NT_PRIMARY, i), 8);
    EXPECT_STREQ(text, "R1::CAM1");
    EXPECT_EQ(get_router_source_name(r1, text, 5, NT_PRIMARY, i), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(router_input_ident_name(i, text, sizeof text), 4);
    EXPECT_EQ(get_router_input_name(r1, text, 3, NT_SECONDARY, i), 2);
    EXPECT_STREQ(text, "00");
    forget_output();
    EXPECT_EQ(get_router_input_name(r2, text, sizeof text, NT_PRIMARY, i), 0);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(said("rtridx mismatch"));
    MEMIDX o = create_router_output(r1, "MON", NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX);
    set_tick(5000);
    EXPECT_EQ(get_router_dest_name(r1, text, sizeof text, NT_SECONDARY, o), 7);
    EXPECT_EQ(router_output_ident_name(o, text, sizeof text), 3);
    router_lock lock;
    EXPECT_EQ(router_output_record(o)->event_timer, static_cast<int32_t>(read_timer_tick()));
}

} // namespace

namespace {

TEST_F(RouterIO, MarkersOfOneInput) {
    MEMIDX r = router("R1");
    MEMIDX i = input(r, "I1");
    BOOL change = TRUE;
    EXPECT_FALSE(router_input_reentry(i, FALSE, 1, &change));
    EXPECT_FALSE(change);
    EXPECT_FALSE(router_input_reentry(i, TRUE, 1, &change));
    EXPECT_TRUE(change);
    EXPECT_TRUE(router_input_reentry(i, TRUE, 1, &change));
    EXPECT_FALSE(change);
    EXPECT_TRUE(said("router_input_reentry ipidx="));
    EXPECT_EQ(router_keysource(i, 0x3, 0x1), 0);
    EXPECT_EQ(router_keysource(i, 0x1, 0x2), 1);
    EXPECT_EQ(router_keysource(i, 0, 0), 2);
    EXPECT_TRUE(router_input_reentry(i, FALSE, 0, nullptr)); // the key bits left it alone
    EXPECT_EQ(router_input_host(i), r);
    EXPECT_EQ(router_input_host_model(i), RM_USERDEF);
    EXPECT_EQ(router_input_host(NULL_MEMIDX), NULL_MEMIDX);
    EXPECT_FALSE(router_input_status_required(i));
    router_input_set_status_required(i, TRUE);
    EXPECT_TRUE(router_input_status_required(i));
    EXPECT_TRUE(calls("gblnet_event 7").empty());
}

TEST_F(RouterIO, ChangeoverClearsSelectionsAndRegistrations) {
    MEMIDX r = router("R1");
    attach_driver(r);
    MEMIDX a = input(r, "A");
    MEMIDX o = output(r, "O1");
    {
        router_lock lock;
        ROUTER_OUTPUT *out = router_output_record(o);
        queue_after(a, out->status.end, &out->status.start, &out->status.end);
        EXPECT_TRUE(out->flags & RO_FLAG_REGISTERED);
    }
    router_outputs_clear(r);
    router_outputs_reset(r);
    router_lock lock;
    EXPECT_EQ(router_output_record(o)->status.start, NULL_MEMIDX);
    EXPECT_FALSE(router_output_record(o)->flags & RO_FLAG_REGISTERED);
}

TEST_F(RouterIO, DestroyedRecordsGiveBackTheirLocalNames) {
    MEMIDX r = router("R1");
    MEMIDX i = input(r, "I1");
    MEMIDX o = output(r, "O1");
    WORD inames = array_used(atp_local_iname_2), onames = array_used(atp_local_oname_0);
    {
        router_lock lock;
        router_input_record(i)->local_name[2] = array_element_assign(atp_local_iname_2);
        router_output_record(o)->local_name[0] = array_element_assign(atp_local_oname_0);
        EXPECT_EQ(router_output_record(o)->local_name[3], NULL_MEMIDX);
    }
    router_input_destroy(r, i);
    router_output_destroy(r, o);
    EXPECT_EQ(array_used(atp_local_iname_2), inames);
    EXPECT_EQ(array_used(atp_local_oname_0), onames);
}

TEST_F(RouterIO, DestroyOfAnotherRoutersRecordChangesNothing) {
    MEMIDX r1 = router("R1");
    MEMIDX r2 = router("R2");
    MEMIDX i = input(r1, "I1");
    MEMIDX o = output(r1, "O1");
    router_input_destroy(r2, i);
    router_output_destroy(r2, o);
    EXPECT_TRUE(said("SOFTWARE"));
    EXPECT_EQ(get_router_input_index(r1, "I1", NT_SECONDARY), i);
    EXPECT_EQ(get_router_output_index(r1, "O1", NT_SECONDARY), o);
}

} // namespace

namespace {

TEST_F(RouterIO, IoNamesCompareWholeAndLongOnesAreRefused) {
    MEMIDX r = router("R1");
    std::string longest(80, 'n');
    MEMIDX i = input(r, longest.c_str());
    forget_output();
    EXPECT_EQ(find_router_input(r, (longest + "x").c_str(), TRUE, FALSE), NULL_MEMIDX);
    EXPECT_EQ(find_router_output(r, (longest + "x").c_str(), TRUE, FALSE), NULL_MEMIDX);
    EXPECT_TRUE(said("name too long"));
    EXPECT_EQ(array_used(atp_router_input), 1);
    EXPECT_EQ(array_used(atp_router_output), 0);
    EXPECT_FALSE(router_input_insert(r, i, (longest + "x").c_str(), NT_PRIMARY));
    char text[IO_NAME_SIZE];
    EXPECT_EQ(get_router_input_name(r, text, sizeof text, NT_SECONDARY, i), 80);
    EXPECT_EQ(text, longest);
}

} // namespace

namespace {

TEST_F(RouterIO, RenameKeepsTheEntryAndTakesTheNameFromItsHolder) {
    MEMIDX r = router("R1");
    MEMIDX a = input(r, "A");
    MEMIDX b = input(r, "B");
    NAME_LOC before;
    {
        router_lock lock;
        before = router_input_record(a)->name_loc[NT_SECONDARY];
    }
    EXPECT_TRUE(router_input_rename(r, a, "A2", NT_SECONDARY));
    EXPECT_EQ(get_router_input_index(r, "A2", NT_SECONDARY), a);
    EXPECT_EQ(get_router_input_index(r, "A", NT_SECONDARY), NULL_MEMIDX);
    {
        router_lock lock;
        EXPECT_EQ(router_input_record(a)->name_loc[NT_SECONDARY], before);
    }
    EXPECT_TRUE(router_input_rename(r, a, "B", NT_SECONDARY));
    EXPECT_EQ(get_router_input_index(r, "B", NT_SECONDARY), a);
    EXPECT_EQ(get_router_input_index(r, "A2", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(name(r, b, NT_SECONDARY, false), "");
    router_input_destroy(r, b);
    EXPECT_EQ(get_router_input_index(r, "B", NT_SECONDARY), a);
    EXPECT_EQ(name(r, a, NT_SECONDARY, false), "B");
}

} // namespace

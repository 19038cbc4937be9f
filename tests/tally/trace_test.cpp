// Source tracing: the inputs that feed an output, in name-priority order and each once, through
// tie lines to the origins; re-entry inputs, empty tie lines, loops; numbered sources, the
// origins behind a tie-line input, the dependencies recorded and the workspaces.
#include <algorithm>
#include <vector>

#include "router/routerio.h"
#include "tally/trace_env.h"

namespace zeb_test {
namespace {

class SourceTrace : public TraceEnv {
protected:
    // The list of a source walk from the output (all inputs when all).
    std::vector<MEMIDX> sources(MEMIDX output_index, DWORD option = 0, bool all = false) {
        trace_workspace w;
        EXPECT_TRUE(w.ok());
        trace_output_sources(w.handle(), output_index, all, FALSE, FALSE, TQC_OP_AND_ORG, option,
                             NULL_SDVIDX, TOOBJ_NULL);
        MEMIDX list[64];
        WORD n = tl_wksp_entries(w.handle(), list, 64);
        return {list, list + n};
    }
};

TEST_F(SourceTrace, OriginsAreListedByPriorityOnceEachThroughTieLines) {
    MEMIDX r1 = router("R1"), r2 = router("R2");
    MEMIDX pgm = output(r1, "PGM");
    MEMIDX a = input(r1, "A"), b = input(r1, "B");
    set_priority(a, 5);
    set_priority(b, 3);
    xpt(r1, pgm, {a, b});
    EXPECT_EQ(sources(pgm), (std::vector<MEMIDX>{b, a}));

    // A tie line from R2::OUT, which selects R2::X (priority 4) and, through a second tie line
    // from R1::AUX, A again.
    ASSERT_TRUE(ds("TIE", '0', "R2", "OUT", {{"R1", "T"}}));
    ASSERT_TRUE(ds("BACK", '0', "R1", "AUX", {{"R2", "U"}}));
    MEMIDX t = input(r1, "T"), x = input(r2, "X"), u = input(r2, "U");
    set_priority(x, 4);
    xpt(r2, output(r2, "OUT"), {x, u});
    xpt(r1, output(r1, "AUX"), {a});
    xpt(r1, pgm, {a, b, t});
    EXPECT_EQ(sources(pgm), (std::vector<MEMIDX>{b, x, a}));
    // Every input met, tie lines included.
    std::vector<MEMIDX> all = sources(pgm, 0, true);
    EXPECT_EQ(all.size(), 5u);

    // Re-entry: with the option the flagged tie-line input is the source.
    router_input_reentry(t, TRUE, 1, nullptr);
    EXPECT_EQ(sources(pgm, TRACE_OPTION_REENTRY), (std::vector<MEMIDX>{t, b, a}));
    EXPECT_EQ(sources(pgm), (std::vector<MEMIDX>{b, x, a}));

    // A tie line whose far output selects nothing is itself the source.
    xpt(r2, output(r2, "OUT"), {});
    EXPECT_EQ(sources(pgm), (std::vector<MEMIDX>{t, b, a}));
}

// A driver that gives a tie line's source output's name to another output destroys the source
// output: the tie line leads nowhere, and the output that next takes the freed pool index
// feeds nothing through it.
TEST_F(SourceTrace, ATieLineWhoseSourceOutputIsDestroyedLeadsNowhere) {
    MEMIDX r1 = router("R1"), r2 = router("R2");
    MEMIDX pgm = output(r1, "PGM");
    ASSERT_TRUE(ds("TIE", '0', "R2", "OUT", {{"R1", "T"}}));
    MEMIDX t = input(r1, "T"), x = input(r2, "X");
    MEMIDX out = output(r2, "OUT");
    xpt(r2, out, {x});
    xpt(r1, pgm, {t});
    EXPECT_EQ(sources(pgm), std::vector<MEMIDX>{x});

    output(r2, "P");
    tally_queue_change_list_clear();
    ASSERT_TRUE(create_dual_named_output(r2, "P", "OUT"));
    EXPECT_EQ(router_output_record(out), nullptr);
    EXPECT_EQ(signal_source(t), NULL_MEMIDX);
    EXPECT_EQ(sources(pgm), std::vector<MEMIDX>{t});
    // What shows the tie-line input's source hears that it has none now.
    TALLY_QUEUE listed[16];
    WORD n = tally_queue_change_list_entries(listed, 16);
    EXPECT_TRUE(std::any_of(listed, listed + n, [&](const TALLY_QUEUE &e) {
        return e.type == TIOBJ_RIN && e.index == t;
    }));

    MEMIDX reused = output(r2, "NEW");
    ASSERT_EQ(reused, out);
    xpt(r2, reused, {input(r2, "Y")});
    EXPECT_EQ(signal_source(t), NULL_MEMIDX);
    EXPECT_EQ(sources(pgm), std::vector<MEMIDX>{t});
    // The source router keeps no reference to the signal: its removal finds none to undo.
    {
        router_lock lock;
        EXPECT_EQ(router_record(r2)->reference.start, NULL_MEMIDX);
    }
}

TEST_F(SourceTrace, LoopBackToTheStartListsWhatCameBeforeAndCountsOneWrap) {
    MEMIDX r1 = router("R1");
    MEMIDX o1 = output(r1, "O1");
    ASSERT_TRUE(ds("SELF", '0', "R1", "O1", {{"R1", "T"}}));
    MEMIDX a = input(r1, "A"), t = input(r1, "T");
    xpt(r1, o1, {a, t});
    trace_wrapped = 0;
    // Equal priorities: the later insertion goes first.
    EXPECT_EQ(sources(o1), (std::vector<MEMIDX>{t, a}));
    EXPECT_EQ(trace_wrapped, 1);
}

TEST_F(SourceTrace, NumberedSourcesAndOriginsBehindATieLine) {
    MEMIDX r1 = router("R1"), r2 = router("R2");
    MEMIDX pgm = output(r1, "PGM");
    MEMIDX a = input(r1, "A");
    xpt(r1, pgm, {a});
    MEMIDX got = NULL_MEMIDX;
    EXPECT_TRUE(trace_output(pgm, 0, &got, FALSE, FALSE, TQC_OP_ALL, 0, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_EQ(got, a);
    EXPECT_FALSE(trace_output(pgm, 1, &got, FALSE, FALSE, TQC_OP_ALL, 0, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_FALSE(trace_output(pgm, -1, &got, FALSE, FALSE, TQC_OP_ALL, 0, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_FALSE(
        trace_output(NULL_MEMIDX, 0, &got, FALSE, FALSE, TQC_OP_ALL, 0, NULL_SDVIDX, TOOBJ_NULL));

    static std::vector<std::vector<MEMIDX>> calls;
    calls.clear();
    auto note_call = [](MEMIDX router_index, MEMIDX in1, MEMIDX in2) {
        calls.push_back({router_index, in1, in2});
    };
    // Not a tie line: nothing called.
    EXPECT_FALSE(trace_input(a, note_call, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_TRUE(calls.empty());
    ASSERT_TRUE(ds("TIE", '0', "R2", "OUT", {{"R1", "T"}}));
    MEMIDX t = input(r1, "T"), x = input(r2, "X");
    // The far output selects nothing: the input is its own origin.
    EXPECT_FALSE(trace_input(t, note_call, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_EQ(calls, (std::vector<std::vector<MEMIDX>>{{r1, t, t}}));
    calls.clear();
    xpt(r2, output(r2, "OUT"), {x});
    EXPECT_TRUE(trace_input(t, note_call, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_EQ(calls, (std::vector<std::vector<MEMIDX>>{{r1, t, x}}));
}

TEST_F(SourceTrace, EveryOutputPassedAndTheOriginsRecordTheEvaluatingObject) {
    tally_store_init();
    make_tally_devices(2);
    MEMIDX r1 = router("R1"), r2 = router("R2");
    MEMIDX pgm = output(r1, "PGM"), out = output(r2, "OUT");
    ASSERT_TRUE(ds("TIE", '0', "R2", "OUT", {{"R1", "T"}}));
    MEMIDX t = input(r1, "T"), x = input(r2, "X");
    xpt(r1, pgm, {t});
    xpt(r2, out, {x});
    MEMIDX got = NULL_MEMIDX;
    ASSERT_TRUE(trace_output(pgm, 0, &got, FALSE, FALSE, TQC_OP_AND_ORG, 0, sdv(1), TOOBJ_UMD));
    EXPECT_EQ(got, x);
    const std::string dev = std::to_string(TOOBJ_UMD) + " " + std::to_string(sdv(1));
    EXPECT_EQ(queued(pgm, TIOBJ_ROP), std::vector<std::string>{dev});
    EXPECT_EQ(queued(out, TIOBJ_ROP), std::vector<std::string>{dev});
    EXPECT_EQ(queued(x, TIOBJ_RIN), std::vector<std::string>{dev});
    EXPECT_TRUE(queued(t, TIOBJ_RIN).empty()); // an intermediate input: not with this mode
}

TEST_F(SourceTrace, WorkspacesRunOutWithAWarningAndAFreedOneIsNextGivenOut) {
    std::vector<WORD> held;
    for (int i = 0; i < NUM_TRACE_WKSP; i++)
        held.push_back(tl_wksp_alloc());
    EXPECT_EQ(held.front(), 0);
    EXPECT_EQ(held.back(), NUM_TRACE_WKSP - 1);
    forget_output();
    EXPECT_EQ(tl_wksp_alloc(), NULL_TRACE_WKSP);
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING No free trace workspace"});
    // A numbered source with none free: no answer, no stop.
    MEMIDX r1 = router("R1");
    MEMIDX pgm = output(r1, "PGM");
    xpt(r1, pgm, {input(r1, "A")});
    MEMIDX got = NULL_MEMIDX;
    EXPECT_FALSE(trace_output(pgm, 0, &got, FALSE, FALSE, TQC_OP_ALL, 0, NULL_SDVIDX, TOOBJ_NULL));
    tl_wksp_free(held[7]);
    EXPECT_EQ(tl_wksp_alloc(), held[7]);
    // A handle freed twice goes back once.
    tl_wksp_free(held[9]);
    tl_wksp_free(held[9]);
    EXPECT_EQ(tl_wksp_alloc(), held[9]);
    EXPECT_EQ(tl_wksp_alloc(), NULL_TRACE_WKSP);
}

} // namespace
} // namespace zeb_test

// The on-air trace: bits handed to program and preset signals, the walk from each signal's
// output through crosspoints and tie lines, the change list it feeds, the PGM and PST tests,
// the crosspoint trace version variable and the trace dump.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

#include "core/settings.h"
#include "exec/report.h"
#include "memory/array.h"
#include "memory/pgmmem.h"
#include "tally/trace_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {
namespace {

std::set<MEMIDX> as_set(const std::vector<MEMIDX> &v) {
    return {v.begin(), v.end()};
}

class Onair : public TraceEnv {
protected:
    std::vector<MEMIDX> trace_listed;
};

TEST_F(Onair, BitsComeFromTheirPoolAndGoBackToBeHandedOutNext) {
    for (int i = 0; i < 16; i++) {
        std::string n = "P" + std::to_string(i);
        ASSERT_TRUE(ds(n, '1', "R1", ("O" + std::to_string(i)).c_str()));
        EXPECT_EQ(bit_of(n.c_str()), i);
    }
    ASSERT_TRUE(ds("PV", '2', "R1", "PV"));
    EXPECT_EQ(bit_of("PV"), 16);
    ASSERT_TRUE(ds("OFF", '0', "R1", "OFF"));
    EXPECT_EQ(bit_of("OFF"), NULL_ONAIR);

    forget_output();
    ds("P16", '1', "R1", "O16");
    EXPECT_EQ(bit_of("P16"), NULL_ONAIR);
    std::vector<std::string> r = reports();
    auto warn = std::find(r.begin(), r.end(), "WARNING Onair outputs exhausted");
    ASSERT_NE(warn, r.end());
    ASSERT_NE(warn, r.begin());
    EXPECT_EQ((warn - 1)->rfind("SOFTWARE", 0), 0u) << *(warn - 1);

    // Assigning again to a signal that holds a bit: FALSE and that bit.
    WORD bit = NULL_ONAIR;
    EXPECT_FALSE(onair_output_assign(ONAIR_PROGRAM, &bit, signal_index("P5")));
    EXPECT_EQ(bit, 5);

    // The bit of a removed signal is the next one handed out.
    signal_remove(signal_index("P3"));
    ASSERT_TRUE(ds("NEW", '1', "R1", "NEW"));
    EXPECT_EQ(bit_of("NEW"), 3);

    // The same record twice keeps its bit.
    ASSERT_TRUE(ds("PV", '2', "R1", "PV"));
    EXPECT_EQ(bit_of("PV"), 16);
}

TEST_F(Onair, MixerMarksEveryInputAndASecondPathSkipsOnlyTheInputItMeets) {
    MEMIDX r1 = router("R1");
    MEMIDX pgm = output(r1, "PGM"), aux = output(r1, "AUX");
    MEMIDX a = input(r1, "A"), b = input(r1, "B"), c = input(r1, "C");
    ASSERT_TRUE(ds("PGM", '1', "R1", "PGM", {{"MV", "I1"}}));
    xpt(r1, pgm, {a, b, c});
    EXPECT_EQ(as_set(trace()), (std::set<MEMIDX>{a, b, c}));
    for (MEMIDX i : {a, b, c})
        EXPECT_EQ(onair_input_bits(i), 1u);
    EXPECT_TRUE(program_input(a));
    EXPECT_FALSE(preset_input(a));

    // Nothing changed: no post, nothing listed.
    trace_posts = 0;
    EXPECT_TRUE(trace().empty());
    EXPECT_EQ(trace_posts, 0);

    // A tie line from AUX, which selects A, comes first on PGM: A is met twice.
    ASSERT_TRUE(ds("TIE", '0', "R1", "AUX", {{"R1", "T"}}));
    MEMIDX t = input(r1, "T");
    xpt(r1, aux, {a});
    xpt(r1, pgm, {t, a, b, c});
    error_report_level = ERR_INFO;
    forget_output();
    EXPECT_EQ(trace(), std::vector<MEMIDX>{t});
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count(r.begin(), r.end(), "INFO Input onair through multiple paths"), 1);
    for (MEMIDX i : {t, a, b, c})
        EXPECT_EQ(onair_input_bits(i), 1u) << i;
}

TEST_F(Onair, InputsJoiningOrLeavingAPathAreListedOnceAndOffAirMarksNothing) {
    MEMIDX r1 = router("R1");
    MEMIDX pgm = output(r1, "PGM"), off = output(r1, "OFF");
    MEMIDX a = input(r1, "A"), b = input(r1, "B"), c = input(r1, "C");
    ASSERT_TRUE(ds("PGM", '1', "R1", "PGM"));
    ASSERT_TRUE(ds("OFF", '0', "R1", "OFF"));
    xpt(r1, off, {c});
    xpt(r1, pgm, {a, b});
    trace();
    xpt(r1, pgm, {a, c});
    std::vector<MEMIDX> listed = trace();
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<MEMIDX>{std::min(b, c), std::max(b, c)}));
    EXPECT_EQ(onair_input_bits(b), 0u);
    EXPECT_EQ(onair_input_bits(c), 1u);

    // The bit of a removed signal marks nothing at the next trace.
    signal_remove(signal_index("PGM"));
    EXPECT_EQ(as_set(trace()), (std::set<MEMIDX>{a, c}));
    EXPECT_EQ(onair_input_bits(a), 0u);
}

// The pass after every change list clears and compares only the inputs it marked: each pass's
// marks and listed inputs must be those of a walk over every input, and marks the pool gained
// since the last pass (grown memory, never cleared) must read as off air.
TEST_F(Onair, EveryInputsMarksFollowThePathAcrossPassesAndAGrownPoolStartsClear) {
    MEMIDX r1 = router("R1");
    MEMIDX pgm = output(r1, "PGM");
    ASSERT_TRUE(ds("PGM", '1', "R1", "PGM"));
    std::vector<MEMIDX> in;
    for (const char *n : {"A", "B", "C", "D", "E", "F"})
        in.push_back(input(r1, n));
    auto check = [&](const std::set<MEMIDX> &on, const std::set<MEMIDX> &listed,
                     const std::string &step) {
        for (MEMIDX i : in)
            EXPECT_EQ(onair_input_bits(i), on.count(i) ? 1u : 0u) << step << " input " << i;
        EXPECT_EQ(as_set(trace_listed), listed) << step;
    };
    const std::vector<std::vector<int>> steps = {{0, 1, 2}, {1, 2, 3}, {}, {4}, {0, 4, 5},
                                                 {0, 4, 5}, {5},       {}, {}};
    std::set<MEMIDX> was;
    for (size_t n = 0; n < steps.size(); n++) {
        std::vector<MEMIDX> selection;
        for (int k : steps[n])
            selection.push_back(in[static_cast<size_t>(k)]);
        xpt(r1, pgm, selection);
        std::set<MEMIDX> now(selection.begin(), selection.end()), moved;
        std::set_symmetric_difference(was.begin(), was.end(), now.begin(), now.end(),
                                      std::inserter(moved, moved.begin()));
        trace_listed = trace();
        check(now, moved, "step " + std::to_string(n));
        was = now;
    }

    // Inputs enough to grow the marks' pool, their marks left as the heap gave them (here:
    // every bit set); one of them and A go on air.
    WORD before = array_used(atp_onair_array) / 4;
    std::vector<MEMIDX> grown;
    for (int n = 0; array_used(atp_onair_array) / 4 <= before && n < 4096; n++)
        grown.push_back(input(r1, ("G" + std::to_string(n)).c_str()));
    WORD after = array_used(atp_onair_array) / 4;
    ASSERT_GT(after, before);
    {
        router_lock lock;
        memset(static_cast<BYTE *>(array_info[atp_onair_array].memory) + 4u * before, 0xFF,
               4u * (after - before));
    }
    xpt(r1, pgm, {in[0], grown.back()});
    trace_listed = trace();
    in.insert(in.end(), grown.begin(), grown.end());
    check({in[0], grown.back()}, {in[0], grown.back()}, "grown");
}

TEST_F(Onair, LoopsAndLongChainsEndTheirBranchAndAreCounted) {
    // Two routers tied both ways.
    MEMIDX r1 = router("R1"), r2 = router("R2");
    MEMIDX o1 = output(r1, "O1"), o2 = output(r2, "O1");
    ASSERT_TRUE(ds("S12", '0', "R1", "O1", {{"R2", "I1"}}));
    ASSERT_TRUE(ds("S21", '0', "R2", "O1", {{"R1", "I1"}}));
    ASSERT_TRUE(ds("PGM", '1', "R1", "O1"));
    MEMIDX i1 = input(r1, "I1"), i2 = input(r2, "I1");
    xpt(r1, o1, {i1});
    xpt(r2, o2, {i2});
    trace();
    EXPECT_EQ(trace_wrapped, 1);
    EXPECT_EQ(onair_input_bits(i1), 1u);
    EXPECT_EQ(onair_input_bits(i2), 1u);

    // A chain: output k selects input k, fed by output k + 1.
    MEMIDX rc = router("RC");
    std::vector<MEMIDX> ins;
    for (int k = 0; k <= 41; k++) {
        std::string o = "O" + std::to_string(k), i = "I" + std::to_string(k);
        std::string next = "O" + std::to_string(k + 1);
        ASSERT_TRUE(ds("C" + std::to_string(k), '0', "RC", next.c_str(), {{"RC", i.c_str()}}));
        ins.push_back(input(rc, i.c_str()));
        xpt(rc, output(rc, o.c_str()), {ins.back()});
    }
    ASSERT_TRUE(ds("CHAIN", '2', "RC", "O0"));
    struct {
        WORD limit;
        WORD marked;
    } cases[] = {{40, 40}, {5, 5}};
    for (auto c : cases) {
        trace_level_maximum = c.limit;
        trace_overflow = 0;
        trace();
        for (int k = 0; k <= 41; k++)
            EXPECT_EQ(onair_input_bits(ins[k]) != 0, k < c.marked) << c.limit << " " << k;
        EXPECT_EQ(trace_overflow, 1) << c.limit;
    }
    trace_level_maximum = 40;
}

TEST_F(Onair, ProgramAndPresetReachingOneInputMakeBothTestsTrue) {
    MEMIDX r1 = router("R1");
    MEMIDX a = input(r1, "A"), b = input(r1, "B");
    ASSERT_TRUE(ds("PGM", '1', "R1", "PGM"));
    ASSERT_TRUE(ds("PST", '2', "R1", "PST"));
    xpt(r1, output(r1, "PGM"), {a});
    xpt(r1, output(r1, "PST"), {a, b});
    // With the legacy trace off nothing is marked.
    trace_onair_enable = FALSE;
    trace();
    EXPECT_EQ(onair_input_bits(a), 0u);
    trace_onair_enable = TRUE;
    trace();
    EXPECT_EQ(onair_input_bits(a), 0x10001u);
    EXPECT_TRUE(check_program_input("R1::A", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_TRUE(check_preset_input("R1::A", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_FALSE(check_program_input("R1::B", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_TRUE(check_preset_input_ex("R1", "B", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    // Unknown router or input, or no "::": FALSE, nothing made without create.
    EXPECT_FALSE(check_program_input("R9::A", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_FALSE(check_program_input("R1::Z", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    EXPECT_FALSE(check_program_input("R1A", FALSE, FALSE, NULL_SDVIDX, TOOBJ_NULL));
    MEMIDX none = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R9", &none));
}

TEST_F(Onair, DumpNamesTheOriginOrTheFeedingOutput) {
    MEMIDX r1 = router("R1"), r2 = router("R2");
    ASSERT_TRUE(ds("TIE", '0', "R2", "OUT", {{"R1", "T"}}));
    MEMIDX a = input(r1, "A"), t = input(r1, "T"), x = input(r2, "X");
    ASSERT_TRUE(ds("PGM", '1', "R1", "PGM"));
    xpt(r1, output(r1, "PGM"), {a, t});
    xpt(r2, output(r2, "OUT"), {x});
    trace();
    char text[1024];
    dump_onair_traces_text(text, sizeof text);
    std::string s = text;
    EXPECT_NE(s.find(" 0 R1::A Source: ORIGIN"), std::string::npos) << s;
    EXPECT_NE(s.find(" 0 R1::T Source: R2::OUT"), std::string::npos) << s;
    EXPECT_NE(s.find(" 0 R2::X Source: ORIGIN"), std::string::npos) << s;
}

TEST_F(Onair, CrosspointTraceVersionVariable) {
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    auto readback = [] {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_READVAR_CTLFNC_VERSION", buffer,
                     sizeof buffer);
        return std::string(buffer);
    };
    struct {
        const char *text;
        WORD version;
        const char *readback;
    } cases[] = {
        {"xpt=3", 3, "XPT=V3"},         {"xpt=3,xpt=4", 3, "XPT=V3"}, {"abc", 3, "XPT=V3"},
        {"other=1,XPT=5", 5, "XPT=V5"}, {"xpt=x", 5, "XPT=V5"},
    };
    for (auto c : cases) {
        system_variable_execute("_SYSVAR_CTLFNC_VERSION", c.text);
        EXPECT_EQ(fnc_vers_xpt, c.version) << c.text;
        EXPECT_EQ(readback(), c.readback) << c.text;
    }
}

} // namespace
} // namespace zeb_test

// Tally areas: the "TA" record through the dispatcher and its refusals, the trace that marks the
// inputs reaching a type's destinations (tie lines, several paths, the change list), the source
// lists' limit, TLYA, the mode switch and the debug lines.
#include "tally/tarea.h"

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgstore.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "hashtbl/hashcfg.h"
#include "router/routerio.h"
#include "router/tallyq.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "tally/tally_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

inline std::vector<BOOL> trace_requests;

class TallyAreas : public TallyEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        TallyEnv::SetUp();
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(cfg_record_index_build());
        // The record store's locks and key index of "TA", as the configuration load makes them.
        rws_init(&cfg_rws, "cfg_rws", 123);
        rws_init(&cfg_hash_rws, "cfg_rws", 124);
        cfg_message_type[MSGTYPE_TA].ht = hash_cfg_setup(cfg_message_type[MSGTYPE_TA].cfg_file);
        ASSERT_TRUE(ZEBM_register(MSGTYPE_TA, tally_type_create, nullptr));
        ASSERT_TRUE(trace_init());
        trace_requests.clear();
        tally_area_trace_request = [](BOOL force) { trace_requests.push_back(force); };
    }
    void ta(const std::string &body) {
        std::string rec = "TA" + body;
        cfgbuf_message_execute(rec.data(), static_cast<WORD>(rec.size()), MSRC_CONSOLE, 128);
    }
    MEMIDX out(const char *r, const char *o) { return output(router(r), o); }
    MEMIDX in(const char *r, const char *i) { return input(router(r), i); }
    void select(MEMIDX o, std::initializer_list<MEMIDX> inputs) {
        MEMIDX r = NULL_MEMIDX;
        {
            router_lock lock;
            r = router_output_record(o)->router;
        }
        std::vector<MEMIDX> list(inputs);
        router_update10(r, o, static_cast<WORD>(list.size()), list.data(), TRUE);
    }
    // The router inputs on the change list, sorted (the list is emptied).
    std::vector<DWORD> changed() {
        std::vector<TALLY_QUEUE> entries(256);
        entries.resize(tally_queue_change_list_entries(entries.data(), 256));
        std::vector<DWORD> indexes;
        for (const TALLY_QUEUE &e : entries)
            if (e.type == TIOBJ_RIN)
                indexes.push_back(e.index);
        tally_queue_change_list_clear();
        std::sort(indexes.begin(), indexes.end());
        return indexes;
    }
    size_t stored_ta() { return stored_count(MSGTYPE_TA); }
};

TEST_F(TallyAreas, RecordAssignsReplacesAndDeletesDestinations) {
    static std::vector<std::string> web_records;
    webserver_enable = TRUE;
    tally_hooks.wapi_tally_area_retrieve = [](const char *r) { web_records.push_back(r); };
    ta("0"
       "01"
       "02"
       "02"
       "R1::O1\0R1::O2\0"s);
    MEMIDX o1 = out("R1", "O1"), o2 = out("R1", "O2");
    EXPECT_EQ(tally_area_destination_find(o1, 0, 1), 0);
    EXPECT_EQ(tally_area_destination_find(o2, 0, 1), 1);
    EXPECT_TRUE(router_output_tally_area_get(o2, 0, 1));
    EXPECT_EQ(tally_area_max_used_type(0), 1);
    ASSERT_EQ(stored_ta(), 1u);
    EXPECT_EQ(stored().back().body, "TA0010202R1::O1\0R1::O2\0"s.substr(2));
    EXPECT_FALSE(trace_requests.empty());
    EXPECT_TRUE(trace_requests.back());
    EXPECT_EQ(web_records, (std::vector<std::string>{"0010202R1::O1"}));

    // The same type again with one destination: only O1 is left.
    ta("0"
       "01"
       "02"
       "01"
       "R1::O1\0"s);
    EXPECT_EQ(tally_area_destination_find(o1, 0, 1), 0);
    EXPECT_EQ(tally_area_destination_find(o2, 0, 1), 0xFFFF);
    EXPECT_FALSE(router_output_tally_area_get(o2, 0, 1));
    EXPECT_EQ(stored_ta(), 2u);

    // Type 0 deletes every type of the area and is not kept.
    ta("0"
       "01"
       "01"
       "01"
       "R1::O2\0"s);
    ta("0"
       "01"
       "00"
       "00"s);
    EXPECT_EQ(tally_area_destination_find(o1, 0, 1), 0xFFFF);
    EXPECT_EQ(tally_area_destination_find(o2, 0, 0), 0xFFFF);
    EXPECT_FALSE(router_output_tally_area_check(o1));
    EXPECT_EQ(stored_ta(), 3u);
}

TEST_F(TallyAreas, RefusedRecordsAnswerZeroAndChangeNothing) {
    MEMIDX o1 = out("R1", "O1");
    struct Case {
        const char *what;
        std::string body;
    };
    const Case cases[] = {
        {"area 0", "0"
                   "00"
                   "01"
                   "01"
                   "R1::O1\0"s},
        {"area 49", "0"
                    "31"
                    "01"
                    "01"
                    "R1::O1\0"s},
        {"type 9", "0"
                   "01"
                   "09"
                   "01"
                   "R1::O1\0"s},
        {"second destination missing", "0"
                                       "01"
                                       "01"
                                       "02"
                                       "R1::O1\0"s},
        {"destination without its end", "0"
                                        "01"
                                        "01"
                                        "01"
                                        "R1::O1"s},
        {"header cut", "001"s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        forget_output();
        EXPECT_FALSE(run(tally_type_create, c.body));
        EXPECT_EQ(tally_area_destination_find(o1, 0, 0), 0xFFFF);
        EXPECT_EQ(tally_area_max_used_area(), -1);
        EXPECT_EQ(stored_ta(), 0u);
        std::vector<std::string> r = reports();
        ASSERT_EQ(r.size(), 1u);
        EXPECT_EQ(r[0].rfind("WARNING", 0), 0u) << r[0];
    }
    // With record processing off, nothing is done and the record is taken.
    debug_flag[1] = FALSE;
    EXPECT_TRUE(run(tally_type_create, "0"
                                       "01"
                                       "01"
                                       "01"
                                       "R1::O1\0"s));
    EXPECT_EQ(tally_area_destination_find(o1, 0, 0), 0xFFFF);
}

TEST_F(TallyAreas, OverlongDestinationIsSkippedButCounted) {
    std::string longname = "R1::" + std::string(96, 'X');
    ASSERT_EQ(longname.size(), 100u);
    std::string body = "0"
                       "02"
                       "03"
                       "02" +
                       longname + "\0"s + "R1::O1\0"s;
    WORD length = 0;
    EXPECT_TRUE(record(tally_type_create, body, MSRC_CONSOLE, &length));
    EXPECT_EQ(length, body.size());
    EXPECT_EQ(tally_area_destination_count(1, 2), 1);
    EXPECT_EQ(tally_area_destination_at(1, 2, 0), out("R1", "O1"));
    EXPECT_EQ(get_router_output_index(router("R1"), std::string(96, 'X').c_str(), NT_PRIMARY),
              NULL_MEMIDX);
}

// Area 1 type 1 on R1::O1; O1 selects I1, which a tie line feeds from R2::O5 selecting I7.
TEST_F(TallyAreas, TraceMarksInputsThroughTieLinesAndListsChangesOnce) {
    MEMIDX o1 = out("R1", "O1"), o2 = out("R1", "O2"), i1 = in("R1", "I1");
    MEMIDX o5 = out("R2", "O5"), i7 = in("R2", "I7");
    signal_connect_by_index("TIE", router("R2"), o5, i1);
    select(o1, {i1});
    select(o5, {i7});
    tally_output_assign(0, 0, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    // A second destination of the same type reaches I1 too.
    select(o2, {i1});
    tally_output_assign(0, 0, "R1::O2", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_queue_change_list_clear();
    tally_post_count = 0;

    EXPECT_TRUE(tally_area_trace_run());
    EXPECT_TRUE(tally_input(i1, 0, 0));
    EXPECT_TRUE(tally_input(i7, 0, 0));
    EXPECT_FALSE(tally_input(i7, 0, 1));
    EXPECT_EQ(tally_input_bitmap(i7, 0), 1);
    EXPECT_EQ(changed(), (std::vector<DWORD>{i1, i7}));
    EXPECT_GT(tally_post_count, 0);
    // Two paths reach I1: listed once in the type's source list.
    EXPECT_EQ(tally_source_list_count(0, 0, 0), 2);

    // Nothing changed: no entry, no post.
    tally_post_count = 0;
    EXPECT_FALSE(tally_area_trace_run());
    EXPECT_TRUE(changed().empty());
    EXPECT_EQ(tally_post_count, 0);

    // R2::O5 moves to I8: I7 goes off, I8 comes on, each listed once.
    MEMIDX i8 = in("R2", "I8");
    select(o5, {i8});
    tally_queue_change_list_clear();
    EXPECT_TRUE(tally_area_trace_run());
    EXPECT_FALSE(tally_input(i7, 0, 0));
    EXPECT_TRUE(tally_input(i8, 0, 0));
    EXPECT_EQ(changed(), (std::vector<DWORD>{i7, i8}));

    // The full trace executes the list it made.
    select(o5, {i7});
    trace_all_tally_areas();
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
    EXPECT_TRUE(tally_input(i7, 0, 0));
}

// A tie line back into the destination ends with one wrap; a chain longer than the depth
// limit marks the inputs of the outputs within it and counts the cut.
TEST_F(TallyAreas, LoopsAndDepthEndTheWalk) {
    MEMIDX o1 = out("R1", "O1"), i1 = in("R1", "I1");
    signal_connect_by_index("LOOP", router("R1"), o1, i1);
    select(o1, {i1});
    tally_output_assign(0, 0, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    trace_wrapped = trace_overflow = 0;
    EXPECT_TRUE(tally_area_trace_run());
    EXPECT_TRUE(tally_input(i1, 0, 0));
    EXPECT_EQ(trace_wrapped, 1);

    // C1 <- C2 <- C3 through tie lines, each output selecting the next one's tie-line input.
    trace_level_maximum = 2;
    std::vector<MEMIDX> outs, ins;
    for (const char *r : {"C1", "C2", "C3"}) {
        outs.push_back(out(r, "O"));
        ins.push_back(in(r, "I"));
        select(outs.back(), {ins.back()});
    }
    signal_connect_by_index("L12", router("C2"), outs[1], ins[0]);
    signal_connect_by_index("L23", router("C3"), outs[2], ins[1]);
    tally_output_assign(1, 0, "C1::O", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    trace_overflow = 0;
    tally_area_trace_run();
    EXPECT_TRUE(tally_input(ins[0], 1, 0));
    EXPECT_TRUE(tally_input(ins[1], 1, 0));
    EXPECT_FALSE(tally_input(ins[2], 1, 0));
    EXPECT_EQ(trace_overflow, 1);
    trace_level_maximum = 40;
}

// A destination destroyed after it was listed: the output that takes its element is no
// destination and marks nothing.
TEST_F(TallyAreas, DestroyedDestinationIsNotTraced) {
    MEMIDX r1 = router("R1"), o1 = out("R1", "O1"), i1 = in("R1", "I1");
    tally_output_assign(0, 0, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    router_output_destroy(r1, o1);
    MEMIDX o9 = out("R1", "O9");
    ASSERT_EQ(o9, o1); // the element is handed out again
    EXPECT_FALSE(router_output_tally_area_get(o9, 0, 0));
    select(o9, {i1});
    tally_area_trace_run();
    EXPECT_FALSE(tally_input(i1, 0, 0));
}

TEST_F(TallyAreas, InputDroppedFromFullSourceListStillGoesOffTally) {
    source_list_queue_limit = 2;
    ASSERT_TRUE(trace2_init());
    MEMIDX o1 = out("R1", "O1");
    MEMIDX a = in("R1", "A"), b = in("R1", "B"), c = in("R1", "C");
    {
        router_lock lock;
        router_output_record(o1)->output_type = OPT_MIXER;
    }
    select(o1, {a, b, c});
    tally_output_assign(0, 0, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    EXPECT_TRUE(tally_area_trace_run());
    EXPECT_EQ(tally_source_list_count(0, 0, 0), 2);
    changed();

    select(o1, {});
    EXPECT_TRUE(tally_area_trace_run());
    EXPECT_EQ(changed(), (std::vector<DWORD>{a, b, c}));
}

TEST_F(TallyAreas, TallyInputKeywordReadsOnlyValidAreasAndTypes) {
    MEMIDX o1 = out("R1", "O1"), i1 = in("R1", "I1");
    select(o1, {i1});
    tally_output_assign(0, 0, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_area_trace_run();
    router_calls.clear();
    EXPECT_TRUE(check_tally_input("R1::I1", 1, 1, TRUE, TRUE, 0, sdv(3), TOOBJ_UMD));
    // The area is told to the web application beside the input's own dependency.
    ASSERT_FALSE(calls("web").empty());
    EXPECT_EQ(calls("web").back(), "web " + std::to_string(sdv(3)) + " 5 1 9 1 1");
    EXPECT_FALSE(check_tally_input("R1::I1", 1, 2, TRUE, TRUE, 0, sdv(3), TOOBJ_UMD));
    router_calls.clear();
    for (auto [area, type] : {std::pair{0, 1}, {49, 1}, {1, 9}, {1, 0}}) {
        SCOPED_TRACE(std::to_string(area) + "," + std::to_string(type));
        EXPECT_FALSE(check_tally_input("R9::I1", area, type, TRUE, TRUE, 0, sdv(3), TOOBJ_UMD));
    }
    MEMIDX r9 = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("R9", &r9));
    EXPECT_TRUE(calls("web").empty());
    EXPECT_FALSE(check_tally_input("R1I1", 1, 1, TRUE, TRUE, 0, sdv(3), TOOBJ_UMD));

    // The trace switched off: the marks stay empty.
    ASSERT_TRUE(trace2_init());
    trace_tally_area_enable = FALSE;
    tally_output_assign(0, 0, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    EXPECT_FALSE(tally_area_trace_run());
    EXPECT_FALSE(check_tally_input("R1::I1", 1, 1, TRUE, TRUE, 0, sdv(3), TOOBJ_UMD));
    trace_tally_area_enable = TRUE;
}

TEST_F(TallyAreas, DebugLinesListDestinationsAndMarkedInputs) {
    MEMIDX o1 = out("R1", "O1"), a = in("R1", "A"), b = in("R1", "B");
    MEMIDX o2 = out("R2", "O2"), c = in("R2", "C");
    {
        router_lock lock;
        router_output_record(o1)->output_type = OPT_MIXER;
    }
    select(o1, {a, b});
    select(o2, {c});
    tally_output_assign(2, 1, "R1::O1", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_output_assign(2, 1, "R2::O2", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_area_trace_run();
    char line[200];
    EXPECT_TRUE(tally_area_dump(line, sizeof line, 2, 1));
    EXPECT_STREQ(line, "area=02 type=01 op=R1::O1 R2::O2 ");
    EXPECT_FALSE(tally_area_dump(line, sizeof line, 2, 0));
    EXPECT_TRUE(tally_status_dump(line, sizeof line, 2, 1));
    EXPECT_STREQ(line, "area=02 tlytyp=1: R1:A,B R2:C");
    EXPECT_FALSE(tally_status_dump(line, sizeof line, 3, 1));
}

} // namespace

// Display texts over VID: MON1 (a mixer) selects CAM1 to CAM4 (priorities 1 to 4). In area 2, type
// 1 has the destination OA (CAM1, CAM2), type 2 the destination OB (CAM2, CAM3); CAM4 carries
// neither.
class TallyAreaTexts : public TallyAreas {
protected:
    void SetUp() override {
        TallyAreas::SetUp();
        vid = router("VID");
        mon1 = mixer("MON1");
        for (const char *name : {"CAM1", "CAM2", "CAM3", "CAM4"})
            cams.push_back(input(vid, name));
        {
            router_lock lock;
            for (WORD i = 0; i < 4; i++)
                router_input_record(cams[i])->priority = static_cast<WORD>(i + 1);
        }
        MEMIDX oa = mixer("OA"), ob = mixer("OB");
        select(mon1, {cams[0], cams[1], cams[2], cams[3]});
        select(oa, {cams[0], cams[1]});
        select(ob, {cams[1], cams[2]});
        tally_output_assign(1, 0, "VID::OA", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
        tally_output_assign(1, 1, "VID::OB", TRUE, TRUE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
        tally_area_trace_run();
    }
    MEMIDX mixer(const char *name) {
        MEMIDX o = output(vid, name);
        router_lock lock;
        router_output_record(o)->output_type = OPT_MIXER;
        return o;
    }
    static constexpr const char *tly[8] = {"<1>", "<2>", "", "", "", "", "", ""};
    std::string list(const char *area, const char *length, const char *sep = " ",
                     WORD type = EXP_STATDEV) {
        char text[300];
        WORD n = stra_get_source_list(text, sizeof text, "VID::MON1", "1", length, area, "<d>", tly,
                                      sep, TRUE, TRUE, 0, type, sdv(1), TOOBJ_UMD);
        EXPECT_EQ(n, strlen(text));
        return text;
    }
    using display_fn = WORD (*)(char *, WORD, const char *, const char *, const char *,
                                const char *, const char *const[8], BOOL, BOOL, DWORD, DWORD, WORD);
    std::string show(display_fn fn, const char *resource, const char *area = "2") {
        char text[300];
        WORD n = fn(text, sizeof text, resource, "1", area, "<d>", tly, TRUE, TRUE, 0, sdv(1),
                    TOOBJ_UMD);
        EXPECT_EQ(n, strlen(text));
        return text;
    }
    MEMIDX vid = NULL_MEMIDX, mon1 = NULL_MEMIDX;
    std::vector<MEMIDX> cams;
};

TEST_F(TallyAreaTexts, SourceListTakesEachSourcesLowestTypeAttribute) {
    EXPECT_EQ(list("2", "40"), "<1>CAM1 <1>CAM2 <2>CAM3 <d>CAM4");
    // No area: names and separators only.
    for (const char *area : {"0", "49", "", "x"}) {
        SCOPED_TRACE(area);
        EXPECT_EQ(list(area, "40"), "CAM1 CAM2 CAM3 CAM4");
    }
    // Attributes do not count toward the display length: 4 + 1 + 4 + 1 fits, a third does not.
    EXPECT_EQ(list("2", "10"), "<1>CAM1 <1>CAM2");
    EXPECT_EQ(list("2", "9"), "<1>CAM1");
    EXPECT_EQ(list("2", "0"), "");
    // The unit type's separator when none is given, the last one removed.
    EXPECT_EQ(list("0", "40", ""), "CAM1 CAM2 CAM3 CAM4");
    EXPECT_EQ(list("0", "40", "", EXP_ROPC), "CAM1,CAM2,CAM3,CAM4");
    EXPECT_EQ(list("0", "40", "", EXP_ZEBTM), "CAM1CAM2CAM3CAM4");
    EXPECT_EQ(list("0", "40", "--"), "CAM1--CAM2--CAM3--CAM4");
    // A source of priority 255 is never listed.
    {
        router_lock lock;
        router_input_record(cams[0])->priority = 255;
    }
    EXPECT_EQ(list("2", "40"), "<1>CAM2 <2>CAM3 <d>CAM4");
    EXPECT_EQ(list("2", "40"), list("2", "40"));
    char text[8];
    EXPECT_EQ(stra_get_source_list(text, sizeof text, "MON1", "1", "40", "2", "", tly, " ", TRUE,
                                   TRUE, 0, EXP_STATDEV, sdv(1), TOOBJ_UMD),
              0);
}

TEST_F(TallyAreaTexts, DestinationSourceAndStatusTexts) {
    MEMIDX empty = output(vid, "EMPTY");
    (void)empty;
    EXPECT_EQ(show(stra_dst_display, "VID::MON1"), "<1>MON1"); // first source CAM1
    EXPECT_EQ(show(stra_dst_display, "VID::EMPTY"), "EMPTY");  // no source, no default
    EXPECT_EQ(show(stra_dst_display, "VID::MON1", "0"), "MON1");
    EXPECT_EQ(show(stra_src_display, "VID::CAM3"), "<2>CAM3");
    EXPECT_EQ(show(stra_src_display, "VID::CAM4"), "<d>CAM4");
    EXPECT_EQ(show(stra_src_display, "VID::CAM4", "49"), "CAM4");
    EXPECT_EQ(show(stra_status_display, "VID::MON1"), "<1>CAM1");
    EXPECT_EQ(show(stra_status_display, "VID::EMPTY"), "");
    EXPECT_EQ(show(stra_src_display, "VID::"), "");
    EXPECT_EQ(show(stra_src_display, "CAM4"), "");
    // The area is told to the web application for the evaluating object.
    router_calls.clear();
    show(stra_src_display, "VID::CAM4", "7");
    EXPECT_EQ(calls("web " + std::to_string(sdv(1)) + " 5 7 9").size(), 1u);
}

TEST_F(TallyAreaTexts, DestinationOfATypeThatAnInputReaches) {
    char text[100];
    auto dest = [&](const char *input, const char *area, const char *type) {
        WORD n = trace_tally_destination(input, area, type, 0, text, sizeof text, TRUE, TRUE, 0,
                                         sdv(1), TOOBJ_UMD);
        EXPECT_EQ(n, strlen(text));
        return std::string(text);
    };
    EXPECT_EQ(dest("VID::CAM3", "2", "2"), "VID::OB");
    EXPECT_EQ(dest("VID::CAM1", "2", "1"), "VID::OA");
    EXPECT_EQ(dest("VID::CAM3", "2", "1"), "");
    EXPECT_EQ(dest("VID::CAM4", "2", "2"), "");
    EXPECT_EQ(dest("VID::CAM3", "49", "2"), "");
    EXPECT_EQ(dest("VID::CAM3", "2", "9"), "");
    EXPECT_EQ(dest("VID::CAM3", "2x", "2"), "");
    EXPECT_EQ(trace_tally_destination("VID::CAM3", "2", "2", 0, text, 0, TRUE, TRUE, 0, sdv(1),
                                      TOOBJ_UMD),
              0);
}

// Router, trace and display-string keywords evaluated over a small fixture: a virtual router
// VID (MON1 selecting CAM1, a mixer MIX, OUT1, a tie-line input TIE fed by R2::OUT), a status
// device and a controlled output as the evaluating objects. Checks the texts by unit type,
// styled names with the keywords a name must not run, tie lines, traced sources and source
// lists, GPI input numbers, and the crosspoint and signal changes of SETX and SETI.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "hashtbl/hashtbl.h"
#include "memory/pgmmem.h"
#include "router/names.h"
#include "router/tallyq.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/signal.h"
#include "tally/tally_env.h"
#include "tally/tarea.h"
#include "tally/tnames.h"
#include "tally/trace.h"
#include "tally/trace_env.h"
#include "util/snprintf.h"

using namespace zeb_test;

namespace {

HASH_HDL object_space = NULL_HASH_HDL;

template <typename UNIT, typename INDEX> UNIT unit_of(UNIT_TYPE type) {
    return UNIT{type,
                [](char *name, WORD size, INDEX) -> WORD {
                    return static_cast<WORD>(MySnprintf(name, size, "OBJ"));
                },
                [](INDEX) -> WORD { return 0; },
                [](INDEX) -> WORD { return 0; },
                [](INDEX) -> SDTYPE { return 0; },
                nullptr,
                nullptr,
                [](INDEX) { return object_space; },
                [](INDEX) {},
                [](INDEX) {},
                [](INDEX, WORD) {},
                [](INDEX, WORD) {}};
}

const UNIT_SDV sdv_unit = {EXP_STATDEV,
                           [](char *name, WORD size, SDVIDX) -> WORD {
                               return static_cast<WORD>(MySnprintf(name, size, "CAM"));
                           },
                           [](SDVIDX) -> WORD { return 0; },
                           [](SDVIDX) -> WORD { return 0; },
                           [](SDVIDX) -> WORD { return 0; },
                           [](SDVIDX) -> SDTYPE { return 0; },
                           nullptr,
                           nullptr,
                           [](SDVIDX) { return object_space; },
                           [](SDVIDX) {},
                           [](SDVIDX) {},
                           [](SDVIDX, WORD) {},
                           [](SDVIDX, WORD) {}};
const UNIT_ROC roc_unit = unit_of<UNIT_ROC, MEMIDX>(EXP_ROPC);

std::vector<MEMIDX> network_updates;
std::vector<std::string> resets;

class KwRouter : public TallyEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        ASSERT_TRUE(pgm_mem_record_size_register("signal", sizeof(SIGNAL)));
        TallyEnv::SetUp();
        ExpInit();
        ASSERT_TRUE(signal_init());
        ASSERT_TRUE(trace_init());
        tally_store_init();
        make_tally_devices(4);
        object_space = hash_vas_setup();
        vid = router("VID");
        mon1 = output(vid, "MON1");
        mix = output(vid, "MIX");
        out1 = output(vid, "OUT1");
        cam1 = input(vid, "CAM1");
        in1 = input(vid, "IN1");
        in3 = input(vid, "IN3");
        tie = input(vid, "TIE");
        r2 = router("R2");
        r2out = output(r2, "OUT");
        select(vid, mon1, {cam1});
        select(vid, out1, {in1});
        MEMIDX sig = NULL_MEMIDX, sr = NULL_MEMIDX, so = NULL_MEMIDX;
        signal_connect2("T1", "R2", "OUT", "VID", "TIE", TRUE, &sig, &sr, &so);
        network_updates.clear();
        router_hooks.zebnet_xpt_update_request = [](MEMIDX output) {
            network_updates.push_back(output);
        };
        resets.clear();
        tally_gpi_hooks.input_status_reset = [](WORD channel, WORD length, DWORD, BYTE) {
            resets.push_back(std::to_string(channel) + " " + std::to_string(length));
        };
        tally_queue_change_list_clear();
    }

    static void select(MEMIDX router_index, MEMIDX output_index, std::vector<MEMIDX> inputs) {
        router_update8(router_index, output_index, static_cast<WORD>(inputs.size()), inputs.data());
    }
    static std::string eval(const std::string &source) {
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), sdv(0), &sdv_unit, nullptr, FALSE,
                         TRUE, TOOBJ_UMD);
        return result;
    }
    static std::string eval_roc(const std::string &source) {
        char result[600];
        GetResultTextRoc(result, sizeof result, source.c_str(), 3, &roc_unit, nullptr, FALSE, TRUE,
                         TOOBJ_NULL);
        return result;
    }
    static std::vector<MEMIDX> selected(MEMIDX output_index) {
        MEMIDX inputs[16];
        WORD n = get_router_status5(output_index, inputs, 16);
        return std::vector<MEMIDX>(inputs, inputs + n);
    }
    static void set_input(MEMIDX index, WORD priority, const char *long_label = nullptr,
                          STYLE a = DS_PRIMARY, STYLE b = DS_PRIMARY) {
        router_lock lock;
        ROUTER_INPUT *in = router_input_record(index);
        ASSERT_NE(in, nullptr);
        in->priority = priority;
        if (long_label)
            MySnprintf(in->long_name, sizeof in->long_name, "%s", long_label);
        in->styleA = a;
        in->styleB = b;
    }
    size_t listed(MEMIDX index, BYTE type) {
        TALLY_QUEUE entries[256];
        WORD n = tally_queue_change_list_entries(entries, 256);
        size_t found = 0;
        for (WORD i = 0; i < n; i++)
            found += entries[i].index == index && entries[i].type == type;
        return found;
    }

    MEMIDX vid, mon1, mix, out1, cam1, in1, in3, tie, r2, r2out;
};

TEST_F(KwRouter, CrosspointNamesByUnitType) {
    MEMIDX a = input(vid, "A"), b = input(vid, "B");
    select(vid, mix, {a, b});
    EXPECT_EQ(eval("XPT(VID::MON1)"), "VID::CAM1");
    EXPECT_EQ(eval_roc("XPT(VID::MON1)"), "CAM1");
    EXPECT_EQ(eval("XPT(VID::MIX)"), "VID::A VID::B");
    EXPECT_EQ(eval_roc("XPT(VID::MIX)"), "A,B");
    EXPECT_EQ(eval("XPT(VIDMON1)XPT(NONE::MON1)"), "");
}

TEST_F(KwRouter, StyledNames) {
    set_input(cam1, 5, "\"Camera 1\"", DS_STYLEB, DS_LONG);
    struct Case {
        const char *source;
        std::string expected;
    } cases[] = {
        {"S(VID::CAM1,A)", "Camera 1"}, // style A names style B, which is the long label
        {"S(VID::CAM1,b)", "Camera 1"},
        {"S(VID::CAM1,1)", "CAM1"},
        {"S(VID::CAM1,0)", ""},     // made by lookup: it has no primary name
        {"S(VID::IN1,3)", "IN1"},   // no labels: down to the identity name
        {"S(VID::MON1,2)", "MON1"}, // an output
        {"S(VID::CAM1,x)", ""},     // no such style
        {"S(VID::NONE,0)", ""},
        {"S(plain[L2],0)", "plain"}, // not a resource: itself, without its level
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

TEST_F(KwRouter, StyledNameRunsNoKeywordThatChangesState) {
    MEMIDX r2in = input(r2, "I1");
    set_input(r2in, 5, "AC(1)SETX(VID::OUT1,1,1,1,1,1,VID::IN3)SV(*x,9)Cam");
    set_input(input(r2, "I2"), 5, "IVR()SETI(SX,VID::OUT1,1,1,VID::IN3)Cam");
    EXPECT_EQ(eval("S(R2::I1,3)"), "AC(1)Cam");
    EXPECT_EQ(eval("S(R2::I2,3)"), "Cam");
    EXPECT_EQ(selected(out1), std::vector<MEMIDX>{in1});
    EXPECT_EQ(eval("V(*x)"), "");
    EXPECT_TRUE(resets.empty());
    MEMIDX signal = NULL_MEMIDX;
    EXPECT_FALSE(hash_signal_get_index(ht_signal_names, "SX", &signal));
    // The same keywords outside a name do their work.
    EXPECT_EQ(eval("SV(*x,9)V(*x)"), "9");
}

TEST_F(KwRouter, TieLineDestination) {
    EXPECT_EQ(eval("OD(VID::TIE)"), "R2::OUT");
    EXPECT_EQ(eval("OD(VID::CAM1)"), "");
    EXPECT_EQ(eval("OD(VIDTIE)"), "");
}

TEST_F(KwRouter, InputNumbersFromGpiInputs) {
    ASSERT_TRUE(gpi_channel_state_set(11, TRUE));
    ASSERT_TRUE(gpi_channel_state_set(13, TRUE));
    struct Case {
        const char *source;
        std::string expected;
    } cases[] = {
        {"I2N(10,4,1)", "2,4"},   {"I2N(10,4,%31)", "002,004"}, {"I2N(10,4,%21)", "02,04"},
        {"I2N(10,4,998)", "999"}, // 1001 is beyond three digits
        {"I2N(10,0,1)", ""},      {"I2N(x,4,1)", ""},           {"I2N(10,4,)", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

TEST_F(KwRouter, SetCrosspointsOfAVirtualRouter) {
    EXPECT_EQ(eval("SETX(VID::OUT1,1,1,1,1,1,VID::IN3)"), "");
    EXPECT_EQ(selected(out1), std::vector<MEMIDX>{in3});
    EXPECT_EQ(listed(out1, TIOBJ_ROP), 1u);
    EXPECT_EQ(network_updates, std::vector<MEMIDX>{out1});

    eval("SETX(VID::OUT1,1,0,1,2,1,VID::IN3)"); // toggles IN3 off
    EXPECT_TRUE(selected(out1).empty());
    eval("SETX(VID::OUT1,1,0,1,2,1,VID::IN3,VID::IN1)");
    EXPECT_EQ(selected(out1), (std::vector<MEMIDX>{in3, in1}));

    eval("SETX(VID::OUT1,1,1,0,1,1,VID::CAM1)"); // trigger 0
    EXPECT_EQ(selected(out1), (std::vector<MEMIDX>{in3, in1}));

    MEMIDX real = router("REAL");
    MEMIDX real_out = output(real, "O"), real_in = input(real, "I");
    attach_driver(real);
    select(real, real_out, {real_in});
    eval("SETX(REAL::O,1,1,1,1,1,REAL::I2)");
    EXPECT_EQ(selected(real_out), std::vector<MEMIDX>{real_in});
}

TEST_F(KwRouter, ConnectSignals) {
    EXPECT_EQ(eval("SETI(SIG1,VID::OUT1,1,0)"), "");
    MEMIDX signal = NULL_MEMIDX;
    ASSERT_TRUE(hash_signal_get_index(ht_signal_names, "SIG1", &signal));
    {
        router_lock lock;
        const SIGNAL *s = signal_record(signal);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->output, out1);
        EXPECT_EQ(s->reference.start, NULL_MEMIDX); // no destination
    }
    eval("SETI(SIG2,VID::OUT1,1,1,R2::X1,R2::X2)");
    MEMIDX x1 = input(r2, "X1"), x2 = input(r2, "X2");
    ASSERT_TRUE(hash_signal_get_index(ht_signal_names, "SIG2", &signal));
    EXPECT_EQ(signal_source(x1), out1);
    EXPECT_EQ(signal_source(x2), out1);
}

// ---- traced sources --------------------------------------------------------------------------

TEST_F(KwRouter, TracedSourcesAndSourceOnOutput) {
    EXPECT_EQ(eval("SRC(VID::MON1,0)"), "VID::CAM1");
    EXPECT_EQ(eval("SRC(VID::MON1,1)SRC(VID::MON1,-1)SRC(VID::MON1,x)"), "");
    MEMIDX pst = output(vid, "PST");
    select(vid, pst, {in1});
    EXPECT_EQ(eval("SID(VID::CAM1,VID::PST,VID::MON1)"), "2");
    EXPECT_EQ(eval("SID(VID::IN3,VID::PST,VID::MON1)"), "0");
}

// ---- what a display's names find --------------------------------------------------------------

// The status devices in the update queue of a router input or output.
std::set<DWORD> dependants(MEMIDX index, bool output) {
    std::set<DWORD> found;
    MEMIDX at = NULL_MEMIDX;
    for (int step = 0; step < 256; step++) {
        MEMIDX following = NULL_MEMIDX;
        DWORD object = 0;
        BYTE type = 0;
        BOOL read = output ? router_output_tally_update_next(index, at, &following, &object, &type)
                           : router_input_tally_update_next(index, at, &following, &object, &type);
        if (!read)
            break;
        if (type == TOOBJ_UMD)
            found.insert(object);
        if (following == NULL_MEMIDX)
            break;
        at = following;
    }
    return found;
}

// A display reads whether an input of a router is on an output of it, both named two ways
// (input P1 / S1, output PO / SO, the input selected). Each row evaluates the display by the
// secondary names, changes names or records, evaluates it by the row's names, and the display
// must find the record those names lead to now (one made under the secondary name when none
// does), answer for it, and stand as a dependant of the records it read: a change of any of
// them must reach it.
class KwNameKinds : public KwRouter {
protected:
    // The display's own evaluation.
    static std::string shown(const std::string &source, DWORD device = 1) {
        tally_evaluation_registrations once(sdv(device), TOOBJ_UMD);
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), sdv(device), &sdv_unit, nullptr,
                         FALSE, TRUE, TOOBJ_UMD);
        return result;
    }
    MEMIDX nk = NULL_MEMIDX, in = NULL_MEMIDX, out = NULL_MEMIDX;
};

TEST_F(KwNameKinds, EvaluationFindsWhatTheNamesLeadToAndRecordsItsReads) {
    struct Case {
        const char *name;
        std::function<void()> change;
        const char *input, *output; // the names the display reads
        const char *answer;
    };
    auto remake_input = [this] {
        router_input_destroy(nk, in);
        input(nk, "SPARE"); // the next record is another element
        ASSERT_TRUE(create_dual_named_input(nk, "P1", "S1", NULL_MEMIDX, 0));
        select(nk, out, {get_router_input_index(nk, "P1", NT_PRIMARY)});
    };
    auto remake_output = [this] {
        router_output_destroy(nk, out);
        output(nk, "SPARE");
        MEMIDX again = output(nk, "SO");
        ASSERT_TRUE(router_output_insert(nk, again, "PO", NT_PRIMARY));
        select(nk, again, {in});
    };
    const std::vector<Case> cases = {
        {"secondary names", nullptr, "S1", "SO", "1"},
        {"primary names", nullptr, "P1", "PO", "1"},
        {"the input deleted and made again", remake_input, "P1", "SO", "1"},
        {"the output deleted and made again", remake_output, "S1", "PO", "1"},
        {"the input renamed, read by its new name",
         [this] { ASSERT_TRUE(router_input_rename(nk, in, "P9", NT_PRIMARY)); }, "P9", "PO", "1"},
        {"the input renamed, read by its old name",
         [this] { ASSERT_TRUE(router_input_rename(nk, in, "P9", NT_PRIMARY)); }, "P1", "PO", "0"},
        {"the output renamed, read by its new name",
         [this] { ASSERT_TRUE(router_output_rename(nk, out, "S9", NT_SECONDARY)); }, "S1", "S9",
         "1"},
        {"the input's primary name another input's secondary name",
         [this] {
             MEMIDX other = create_router_input(nk, "P1", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
             ASSERT_NE(other, in);
             select(nk, out, {other});
         },
         "P1", "PO", "1"},
        {"an input name that finds nothing", nullptr, "NONE", "PO", "0"},
        {"an output name that finds nothing", nullptr, "P1", "NONE", "0"},
    };
    for (size_t row = 0; row < cases.size(); row++) {
        const Case &c = cases[row];
        SCOPED_TRACE(c.name);
        // Every row on a router of its own, named and selected as the fixture's.
        nk = router(("NK" + std::to_string(row)).c_str());
        ASSERT_TRUE(create_dual_named_input(nk, "P1", "S1", NULL_MEMIDX, 0));
        in = get_router_input_index(nk, "P1", NT_PRIMARY);
        out = output(nk, "SO");
        ASSERT_TRUE(router_output_insert(nk, out, "PO", NT_PRIMARY));
        select(nk, out, {in});
        std::string r = "NK" + std::to_string(row) + "::";
        EXPECT_EQ(shown("SID(" + r + "S1," + r + "SO)"), "1");
        if (c.change)
            c.change();
        EXPECT_EQ(shown("SID(" + r + c.input + "," + r + c.output + ")"), c.answer);
        // A second display shows the output's selection, which is read through the look-up
        // alone: its dependant is the one the look-up records.
        EXPECT_EQ(shown("XPT(" + r + c.output + ")", 2).empty(), strcmp(c.output, "NONE") == 0);

        // What the names lead to now, by either kind: the display found and read these.
        auto led_to = [&](const char *name, bool output_kind) {
            for (WORD kind : {NT_SECONDARY, NT_PRIMARY}) {
                MEMIDX x = output_kind ? get_router_output_index(nk, name, kind)
                                       : get_router_input_index(nk, name, kind);
                if (x != NULL_MEMIDX)
                    return x;
            }
            return static_cast<MEMIDX>(NULL_MEMIDX);
        };
        MEMIDX read_in = led_to(c.input, false), read_out = led_to(c.output, true);
        ASSERT_NE(read_in, NULL_MEMIDX) << "a name that finds nothing is made when read";
        ASSERT_NE(read_out, NULL_MEMIDX);
        EXPECT_EQ(dependants(read_in, false), std::set<DWORD>{sdv(1)});
        EXPECT_EQ(dependants(read_out, true), (std::set<DWORD>{sdv(1), sdv(2)}));
    }
}

// ---- which displays a crosspoint change asks again ----------------------------------------

// Devices 0-3 each show whether their own input is on a mixer, as camera displays read the
// programme bus: evaluated as the device's own evaluation, which keeps what it read.
class KwMemberReads : public KwRouter {
protected:
    void SetUp() override {
        KwRouter::SetUp();
        for (int d = 0; d < 4; d++)
            camera[d] = input(vid, ("C" + std::to_string(d)).c_str());
        select(vid, mix, {camera[0], camera[2]});
        tally_queue_change_list_clear();
    }
    static std::string shown(DWORD device, const std::string &source) {
        tally_evaluation_registrations once(sdv(device), TOOBJ_UMD);
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), sdv(device), &sdv_unit, nullptr,
                         FALSE, TRUE, TOOBJ_UMD);
        return result;
    }
    static std::string camera_source(int device) {
        return "SID(VID::C" + std::to_string(device) + ",VID::MIX)";
    }
    void show_all(const char *extra = "") {
        for (int d = 0; d < 4; d++)
            shown(d, camera_source(d) + extra);
    }
    void turn(int device, BOOL on) { router_update3(vid, mix, on, TRUE, 1, &camera[device]); }
    std::vector<std::string> asked_after_execute() {
        router_calls.clear();
        tally_queue_change_list_execute();
        return calls("sdv");
    }
    MEMIDX camera[4];
};

// A crosspoint change of the mixer asks again only the display whose input went on or off;
// the others keep their registration and are asked at the change that concerns them.
TEST_F(KwMemberReads, ACrosspointChangeAsksOnlyTheDisplaysWhoseAnswerMoved) {
    show_all();
    turn(1, TRUE);
    EXPECT_EQ(asked_after_execute(), std::vector<std::string>{sdv_line(1)});
    EXPECT_EQ(tally_queue_member_count(mix), 3u); // 0, 2 and 3 stay kept; 1 is asked
    EXPECT_EQ(shown(1, camera_source(1)), "1");
    turn(2, FALSE);
    EXPECT_EQ(asked_after_execute(), std::vector<std::string>{sdv_line(2)});
    EXPECT_EQ(shown(2, camera_source(2)), "0");
    // Turned on and off again before the list ran: the answer is the one the display shows.
    turn(3, TRUE);
    turn(3, FALSE);
    EXPECT_TRUE(asked_after_execute().empty());
    turn(0, FALSE);
    EXPECT_EQ(asked_after_execute(), std::vector<std::string>{sdv_line(0)});
}

// The displays' first reads of an output that no change has been executed for yet stand under
// their inputs at once, with the selection the output has then: left to wait, the output's first
// change compared them all one by one, which at thousands of displays reading a switcher's
// programme output was a millisecond and more on that change alone.
TEST_F(KwMemberReads, FirstReadsOfAnOutputStandUnderTheirInputsBeforeItsFirstChange) {
    show_all();
    EXPECT_EQ(tally_queue_member_count(mix), 4u);
    EXPECT_EQ(tally_queue_member_unsettled_count(mix), 0u);
    turn(1, TRUE);
    EXPECT_EQ(asked_after_execute(), std::vector<std::string>{sdv_line(1)});
    EXPECT_EQ(shown(1, camera_source(1)), "1");
    // A display evaluated after a change that is not executed yet read the selection as it is
    // now: the change does not ask it again.
    turn(2, FALSE);
    EXPECT_EQ(shown(2, camera_source(2)), "0");
    EXPECT_TRUE(asked_after_execute().empty());
    turn(3, TRUE);
    EXPECT_EQ(asked_after_execute(), std::vector<std::string>{sdv_line(3)});
}

// Tables of changes of a programme output, run in order on one fixture: each asks the displays
// it names, among them every display whose answer moved (compared with a fresh evaluation of
// every display before the asked ones evaluate), and once those evaluated every display shows
// what a fresh evaluation gives. Where a change may move more than one answer of the output (a
// tie line, a change that is not of the crosspoints alone), every reader is asked; a signal
// that first feeds an input of a router asks everything through one evaluation refresh.
class KwProgramme : public KwMemberReads {
protected:
    struct Step {
        const char *name;
        std::function<void()> change;
        std::set<int> asked;
        bool refresh = false;
    };
    std::string router_name;
    MEMIDX rtr = NULL_MEMIDX, pgm = NULL_MEMIDX;
    MEMIDX cam[4] = {};
    std::string result[4];

    void make(const char *name, bool own_cameras) {
        router_name = name;
        rtr = router(name);
        pgm = output(rtr, "PGM");
        for (int d = 0; d < 4; d++)
            cam[d] = own_cameras ? input(rtr, ("C" + std::to_string(d)).c_str()) : camera[d];
        select(rtr, pgm, {cam[0]});
        for (int d = 0; d < 4; d++)
            result[d] = shown(d, source(d));
        tally_queue_change_list_execute();
    }
    std::string source(int d) const {
        return "SID(" + router_name + "::C" + std::to_string(d) + "," + router_name + "::PGM)";
    }
    std::string fresh(int d) const {
        char text[600];
        GetResultTextSdv(text, sizeof text, source(d).c_str(), sdv(d), &sdv_unit, nullptr, FALSE,
                         TRUE, TOOBJ_NULL);
        return text;
    }
    std::function<void()> set_pgm(std::vector<int> cameras) {
        return [this, cameras] {
            std::vector<MEMIDX> inputs;
            for (int c : cameras)
                inputs.push_back(c < 0 ? tie : cam[c]);
            select(rtr, pgm, inputs);
        };
    }
    std::function<void()> member(int c, BOOL on) {
        return [this, c, on] { router_update3(rtr, pgm, on, TRUE, 1, &cam[c]); };
    }
    // What the unit network's record of a peer's crosspoints does to the output: only its
    // crosspoints moved.
    std::function<void()> from_another_unit(int c) {
        return [this, c] {
            router_xpt_clear(pgm, nullptr, 0);
            router_xpt_update(rtr, pgm, cam[c], SX_MIXER, SX_ON, TRUE);
            _tally_queue_change_list_selection_update(static_cast<WORD>(pgm), __FILE__, __LINE__);
        };
    }
    void run(const std::vector<Step> &steps) {
        for (const Step &step : steps) {
            SCOPED_TRACE(step.name);
            int refreshes = evaluation_refreshes;
            step.change();
            std::set<int> moved;
            for (int d = 0; d < 4; d++)
                if (fresh(d) != result[d])
                    moved.insert(d);
            std::set<int> asked;
            for (const std::string &line : asked_after_execute())
                for (int d = 0; d < 4; d++)
                    if (line == sdv_line(d))
                        asked.insert(d);
            EXPECT_EQ(asked, step.asked);
            EXPECT_EQ(evaluation_refreshes - refreshes, step.refresh ? 1 : 0);
            if (evaluation_refreshes != refreshes)
                asked = {0, 1, 2, 3};
            EXPECT_TRUE(std::includes(asked.begin(), asked.end(), moved.begin(), moved.end()));
            for (int d : asked)
                result[d] = shown(d, source(d));
            for (int d = 0; d < 4; d++)
                EXPECT_EQ(result[d], fresh(d)) << d;
        }
    }
};

// A router with a tie line among its inputs: the displays' reads walk the selection.
TEST_F(KwProgramme, EachChangeOfARouterWithATieLineAsksTheDisplaysWhoseAnswerMoved) {
    MEMIDX r2cam = input(r2, "RC");
    select(r2, r2out, {r2cam});
    make("VID", false);
    run({
        {"a to b", set_pgm({1}), {0, 1}},
        {"b to a", set_pgm({0}), {0, 1}},
        {"a to a tie line", set_pgm({-1}), {0, 1, 2, 3}},
        {"the tie line to b", set_pgm({1}), {0, 1, 2, 3}},
        {"b to a after the tie line", set_pgm({0}), {0, 1}},
        {"a to b and back before the list runs",
         [this] {
             set_pgm({1})();
             set_pgm({0})();
         },
         {}},
        {"a member joins", member(3, TRUE), {3}},
        {"a member leaves", member(3, FALSE), {3}},
        {"a rename of the input on air",
         [this] { set_router_input_name_conditionally(cam[0], "NEW", "NEW NAME"); },
         {0}},
        {"a record from another unit", from_another_unit(2), {0, 2}},
        {"a to b once more after it", set_pgm({3}), {2, 3}},
    });
}

// A router no signal feeds: each display's read is one look at the selection.
TEST_F(KwProgramme, EachChangeOfARouterWithoutTieLinesAsksTheDisplaysWhoseAnswerMoved) {
    make("SW", true);
    MEMIDX r2cam = input(r2, "RC");
    select(r2, r2out, {r2cam});
    run({
        {"a to b", set_pgm({1}), {0, 1}},
        {"b to a", set_pgm({0}), {0, 1}},
        {"a to b and back before the list runs",
         [this] {
             set_pgm({1})();
             set_pgm({0})();
         },
         {}},
        {"a member joins", member(3, TRUE), {3}},
        {"a member leaves", member(3, FALSE), {3}},
        {"a rename of the input on air",
         [this] { set_router_input_name_conditionally(cam[0], "NEW", "NEW NAME"); },
         {0}},
        {"a record from another unit", from_another_unit(2), {0, 2}},
        {"a to b after it", set_pgm({1}), {1, 2}},
        {"a signal comes to the input on air",
         [this] {
             MEMIDX sig = NULL_MEMIDX, sr = NULL_MEMIDX, so = NULL_MEMIDX;
             signal_connect2("T2", "R2", "OUT", "SW", "C1", TRUE, &sig, &sr, &so);
         },
         {},
         true},
        {"b to a with the signal on b", set_pgm({0}), {0, 1, 2, 3}},
    });
}

// A switcher of some hundred inputs, its cameras' numbers in different words of the output's
// bitmap (at both ends of one word, at the start of the next, far behind): each change asks
// exactly the displays whose answer moved, wherever their input stands.
TEST_F(KwProgramme, EachChangeOfAWideSwitcherAsksTheDisplaysWhoseAnswerMoved) {
    router_name = "WIDE";
    rtr = router("WIDE");
    pgm = output(rtr, "PGM");
    const int numbers[4] = {0, 63, 64, 201};
    for (int n = 0, c = 0; n <= numbers[3]; n++) {
        if (n == numbers[c]) {
            cam[c] = input(rtr, ("C" + std::to_string(c)).c_str());
            c++;
        } else {
            input(rtr, ("F" + std::to_string(n)).c_str());
        }
    }
    for (int d = 0; d < 4; d++) {
        router_lock lock;
        ASSERT_EQ(router_input_record(cam[d])->input_no - router_input_record(cam[0])->input_no,
                  numbers[d]);
    }
    select(rtr, pgm, {cam[0]});
    for (int d = 0; d < 4; d++)
        result[d] = shown(d, source(d));
    tally_queue_change_list_execute();
    run({
        {"the first word's first to its last", set_pgm({1}), {0, 1}},
        {"a member of the next word joins", member(2, TRUE), {2}},
        {"one far behind joins", member(3, TRUE), {3}},
        {"the first word's last leaves", member(1, FALSE), {1}},
        {"three words at once", set_pgm({0}), {0, 2, 3}},
        {"on and off again before the list runs",
         [this] {
             member(3, TRUE)();
             member(3, FALSE)();
         },
         {}},
        {"a record from another unit", from_another_unit(3), {0, 3}},
    });
}

// Crosspoints of a router no signal feeds and of one with a tie line turned over on one thread
// while another executes the change list and evaluates what it asks, each display reading one
// answer of each: once the changes stop and the list is empty, every display shows the answer
// of both outputs' last states.
TEST_F(KwProgramme, DisplaysOfBothKindsOfRouterSettleWhileCrosspointsChangeMeanwhile) {
    make("SW", true);
    static std::mutex asked_mutex;
    static std::set<DEVIDX> asked;
    asked.clear();
    on_statdev_request = [](DEVIDX device) {
        std::lock_guard<std::mutex> hold(asked_mutex);
        asked.insert(device);
    };
    auto both = [this](int d) { return source(d) + camera_source(d); };
    auto fresh_both = [&](int d) {
        char text[600];
        GetResultTextSdv(text, sizeof text, both(d).c_str(), sdv(d), &sdv_unit, nullptr, FALSE,
                         TRUE, TOOBJ_NULL);
        return std::string(text);
    };
    std::string shown_now[4];
    for (int d = 0; d < 4; d++)
        shown_now[d] = shown(d, both(d));
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        unsigned seed = 11;
        for (int i = 0; i < 4000; i++) {
            seed = seed * 1103515245u + 12345u;
            int c = static_cast<int>(seed >> 16) % 4;
            BOOL on = (seed >> 8) & 1 ? TRUE : FALSE;
            switch ((seed >> 4) % 3) {
            case 0:
                router_update3(rtr, pgm, on, TRUE, 1, &cam[c]);
                break;
            case 1:
                select(rtr, pgm, {cam[c]});
                break;
            default:
                turn(c, on);
                break;
            }
        }
        done = true;
    });
    auto evaluate_asked = [&] {
        tally_queue_change_list_execute();
        std::set<DEVIDX> now;
        {
            std::lock_guard<std::mutex> hold(asked_mutex);
            now.swap(asked);
        }
        for (DEVIDX device : now)
            shown_now[device & 0xFFFF] = shown(device & 0xFFFF, both(device & 0xFFFF));
        return !now.empty();
    };
    while (!done)
        evaluate_asked();
    switcher.join();
    while (evaluate_asked() || tally_queue_change_list_count_get()) {
    }
    for (int d = 0; d < 4; d++)
        EXPECT_EQ(shown_now[d], fresh_both(d)) << d;
    on_statdev_request = nullptr;
}

// A burst of takes on the programme output, each executed at once as the tally task does, while
// the displays evaluate what they are asked on another thread, as their port tasks do: once the
// burst is over and nothing is asked any more, every display shows the last state.
TEST_F(KwProgramme, EveryDisplayEndsInTheLastStateOfABurstEvaluatedOnAnotherThread) {
    make("SW", true);
    static std::mutex asked_mutex;
    static std::set<DEVIDX> asked;
    asked.clear();
    on_statdev_request = [](DEVIDX device) {
        std::lock_guard<std::mutex> hold(asked_mutex);
        asked.insert(device);
    };
    std::string shown_now[4];
    for (int d = 0; d < 4; d++)
        shown_now[d] = shown(d, source(d));
    std::atomic<bool> done{false}, switched{false};
    std::thread switcher([&] {
        unsigned seed = 5;
        for (int i = 0; i < 4000; i++) {
            seed = seed * 1103515245u + 12345u;
            int c = static_cast<int>(seed >> 16) % 4;
            if ((seed >> 4) & 1)
                set_pgm({c})();
            else
                member(c, (seed >> 8) & 1 ? TRUE : FALSE)();
        }
        switched = true;
    });
    std::thread tally_task([&] {
        while (!switched || tally_queue_change_list_count_get())
            tally_queue_change_list_execute();
        done = true;
    });
    auto evaluate_asked = [&] {
        std::set<DEVIDX> now;
        {
            std::lock_guard<std::mutex> hold(asked_mutex);
            now.swap(asked);
        }
        for (DEVIDX device : now)
            shown_now[device & 0xFFFF] = shown(device & 0xFFFF, source(device & 0xFFFF));
        return !now.empty();
    };
    while (!done)
        evaluate_asked();
    switcher.join();
    tally_task.join();
    while (evaluate_asked()) {
    }
    EXPECT_EQ(tally_queue_change_list_count_get(), 0u);
    for (int d = 0; d < 4; d++)
        EXPECT_EQ(shown_now[d], fresh(d)) << d;
    on_statdev_request = nullptr;
}

// Where a display took more of the output than one answer, or what it took is not known for
// certain, every display that read the output is asked, as before. A case a process, so each
// starts with no read kept.
class KwEveryReader : public KwMemberReads, public testing::WithParamInterface<size_t> {
public:
    struct Case {
        const char *name;
        void (*before)(KwEveryReader &);
        void (*change)(KwEveryReader &);
    };
    static const std::vector<Case> &cases() {
        static const std::vector<Case> table = {
            {"the display also reads the output's sources",
             [](KwEveryReader &t) { t.show_all("SRC(VID::MIX,0)"); }, turn_one},
            {"two inputs tested on the output",
             [](KwEveryReader &t) { t.show_all("SID(VID::C1,VID::MIX)"); }, turn_one},
            {"evaluated by a run that does not name the device",
             [](KwEveryReader &t) {
                 t.show_all();
                 for (int d = 0; d < 4; d++) {
                     char result[600];
                     tally_evaluation_registrations once;
                     GetResultTextSdv(result, sizeof result, camera_source(d).c_str(), sdv(d),
                                      &sdv_unit, nullptr, FALSE, TRUE, TOOBJ_UMD);
                 }
             },
             turn_one},
            {"a tie line comes onto the output", [](KwEveryReader &t) { t.show_all(); },
             [](KwEveryReader &t) { router_update3(t.vid, t.mix, TRUE, TRUE, 1, &t.tie); }},
            {"a change of the output other than its crosspoints",
             [](KwEveryReader &t) { t.show_all(); },
             [](KwEveryReader &t) { tally_queue_change_list_update(t.mix, TIOBJ_ROP); }},
        };
        return table;
    }

private:
    static void turn_one(KwEveryReader &t) { t.turn(1, TRUE); }
};

TEST_P(KwEveryReader, IsAskedWhereOneAnswerIsNotAllItTook) {
    const Case &c = cases()[GetParam()];
    SCOPED_TRACE(c.name);
    c.before(*this);
    c.change(*this);
    std::vector<std::string> asked = asked_after_execute();
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked,
              (std::vector<std::string>{sdv_line(0), sdv_line(1), sdv_line(2), sdv_line(3)}));
}

INSTANTIATE_TEST_SUITE_P(Cases, KwEveryReader,
                         testing::Range<size_t>(0, KwEveryReader::cases().size()),
                         [](const testing::TestParamInfo<size_t> &info) {
                             std::string name;
                             for (const char *c = KwEveryReader::cases()[info.param].name; *c; c++)
                                 if (isalnum(static_cast<unsigned char>(*c)))
                                     name += *c;
                             return name;
                         });

// Crosspoints turned over on one thread while another executes the change list and evaluates
// what it asks, as the display tasks do: once the changes stop and the list is empty, every
// display shows the answer of the mixer's last state.
TEST_F(KwMemberReads, DisplaysSettleOnTheLastStateWhileCrosspointsChangeMeanwhile) {
    static std::mutex asked_mutex;
    static std::set<DEVIDX> asked;
    asked.clear();
    on_statdev_request = [](DEVIDX device) {
        std::lock_guard<std::mutex> hold(asked_mutex);
        asked.insert(device);
    };
    std::string result[4];
    for (int d = 0; d < 4; d++)
        result[d] = shown(d, camera_source(d));
    std::atomic<bool> done{false};
    std::thread switcher([&] {
        unsigned seed = 7;
        for (int i = 0; i < 4000; i++) {
            seed = seed * 1103515245u + 12345u;
            turn(static_cast<int>(seed >> 16) % 4, (seed >> 8) & 1 ? TRUE : FALSE);
        }
        done = true;
    });
    auto evaluate_asked = [&] {
        tally_queue_change_list_execute();
        std::set<DEVIDX> now;
        {
            std::lock_guard<std::mutex> hold(asked_mutex);
            now.swap(asked);
        }
        for (DEVIDX device : now)
            result[device & 0xFFFF] = shown(device & 0xFFFF, camera_source(device & 0xFFFF));
        return !now.empty();
    };
    while (!done)
        evaluate_asked();
    switcher.join();
    while (evaluate_asked() || tally_queue_change_list_count_get()) {
    }
    for (int d = 0; d < 4; d++) {
        char fresh[600];
        GetResultTextSdv(fresh, sizeof fresh, camera_source(d).c_str(), sdv(d), &sdv_unit, nullptr,
                         FALSE, TRUE, TOOBJ_NULL);
        EXPECT_EQ(result[d], fresh) << d;
    }
    on_statdev_request = nullptr;
}

TEST_F(KwRouter, SourceListFitsTheDisplayLength) {
    MEMIDX aaaa = input(vid, "AAAA"), bbbb = input(vid, "BBBB"), cccc = input(vid, "CCCC");
    MEMIDX hidden = input(vid, "DDDD"), twin = input(vid, "TWIN");
    set_input(aaaa, 1);
    set_input(bbbb, 2);
    set_input(cccc, 3);
    set_input(hidden, 255);
    set_input(twin, 2, "AAAA"); // shows as AAAA, like the first
    select(vid, mix, {cccc, hidden, twin, bbbb, aaaa});
    EXPECT_EQ(eval("SL(VID::MIX,3,10,P,S,,' ')"), "AAAA BBBB");
    // Without a separator the unit type's counts too: 3 x (4 + 1) = 15.
    EXPECT_EQ(eval("SL(VID::MIX,3,14,P,S,)"), "AAAA BBBB");
    EXPECT_EQ(eval("SL(VID::MIX,3,15,P,S,)"), "AAAA BBBB CCCC");
    EXPECT_EQ(eval_roc("SL(VID::MIX,3,15,P,S,)"), "AAAA,BBBB,CCCC");
    EXPECT_EQ(eval("SL(VID::MIX,3,0,P,S,,' ')SL(VID::MIX,3,15x,P,S,)"), "");
}

TEST_F(KwRouter, DisplayTextsWithoutSource) {
    MEMIDX empty = output(vid, "EMPTY");
    (void)empty;
    // No source: the output's name with no marker at all.
    EXPECT_EQ(eval("TSD(VID::EMPTY,1,P,S,N)"), "EMPTY");
    EXPECT_EQ(eval("TSX(VID::EMPTY,1,P,S,N)"), "");
    EXPECT_EQ(eval("TSD(VID::MON1,1,P,S,N)"), "NMON1");
    EXPECT_EQ(eval("TSX(VID::MON1,1,P,S,N)"), "NCAM1");
    EXPECT_EQ(eval("TSS(VID::CAM1,1,P,S,N)"), "NCAM1");
    EXPECT_EQ(eval("PGD(VID::CAM1,0)PSD(VID::CAM1,0)"), "");
}

// ---- on-air markers, traced through real signals ---------------------------------------------

class KwOnair : public TraceEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        TraceEnv::SetUp();
        ExpInit();
        tally_store_init();
        make_tally_devices(4);
        object_space = hash_vas_setup();
        onair = trace_onair_enable;
        areas = trace_tally_area_enable;
        vid = router("VID");
        pgm = output(vid, "PGM");
        pst = output(vid, "PST");
        mix = output(vid, "MIX");
        cam1 = input(vid, "CAM1");
        cam2 = input(vid, "CAM2");
        r2 = router("R2");
        r2out = output(r2, "OUT");
        origin = input(r2, "ORIG");
        tie = input(vid, "TIE");
        ASSERT_TRUE(ds("T1", '0', "R2", "OUT", {{"VID", "TIE"}}));
        ASSERT_TRUE(ds("PGM1", '1', "VID", "PGM", {{"MV", "IN1"}}));
        ASSERT_TRUE(ds("PST1", '2', "VID", "PST", {{"MV", "IN2"}}));
        xpt(r2, r2out, {origin});
        xpt(vid, pgm, {tie});
        xpt(vid, pst, {cam1});
        xpt(vid, mix, {cam2, cam1, tie});
        for (MEMIDX in : {cam1, cam2, tie, origin})
            set_priority(in, 5);
    }
    void TearDown() override {
        trace_onair_enable = onair;
        trace_tally_area_enable = areas;
        TraceEnv::TearDown();
    }
    static std::string eval(const std::string &source) {
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), sdv(0), &sdv_unit, nullptr, FALSE,
                         TRUE, TOOBJ_UMD);
        return result;
    }

    BOOL onair, areas;
    MEMIDX vid, pgm, pst, mix, cam1, cam2, r2, r2out, origin, tie;
};

TEST_F(KwOnair, MarkersFollowTheTrace) {
    trace();
    struct Case {
        const char *source;
        std::string expected;
    } cases[] = {
        {"PGM(R2::ORIG)PST(R2::ORIG)PGM(VID::CAM1)PST(VID::CAM1)", "1001"},
        {"SRC(VID::PGM,0)", "R2::ORIG"}, // through the tie line to the origin
        {"OD(VID::TIE)", "R2::OUT"},
        // Markers do not count toward the display length: 4 + 1 + 4 + 1 + 4 + 1 = 15.
        {"SL(VID::MIX,1,15,<P>,<S>,,' ')", "<S>CAM1 CAM2 <P>ORIG"},
        {"TSD(VID::PST,1,<P>,<S>,N)", "<S>PST"},
        {"TSX(VID::PGM,1,<P>,<S>,N)", "<P>ORIG"},
        {"TSS(VID::CAM2,1,<P>,<S>,N)", "NCAM2"},
        {"PGD(R2::ORIG,0)PSD(VID::CAM1,0)", "VID::PGMVID::PST"},
        {"PGD(VID::CAM2,0)", ""},
        {"SID(R2::ORIG,VID::PST,VID::PGM)", "2"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

TEST_F(KwOnair, WithoutTheLegacyTraceTheKeywordsReadTallyAreaOne) {
    trace_onair_enable = FALSE;
    trace_tally_area_enable = TRUE;
    tally_output_assign(0, 0, "VID::PGM", TRUE, FALSE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_output_assign(0, 1, "VID::PST", TRUE, FALSE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_area_trace_run();
    EXPECT_EQ(eval("PGM(R2::ORIG)PST(R2::ORIG)PGM(VID::CAM1)PST(VID::CAM1)"), "1001");
    EXPECT_EQ(eval("TLYA(VID::CAM1,1,2)TLYA(VID::CAM1,0,2)TLYA(VID::CAM1,49,2)"), "100");
    EXPECT_EQ(eval("TSS(VID::CAM1,1,<P>,<S>,N)"), "<S>CAM1");
}

TEST_F(KwOnair, TallyAreaKeywordsPassTheirArgumentsInOrder) {
    trace_tally_area_enable = TRUE;
    tally_output_assign(1, 0, "VID::PGM", TRUE, FALSE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_output_assign(1, 1, "VID::PST", TRUE, FALSE, NULL_TOOBJ_INDEX, TOOBJ_NULL);
    tally_area_trace_run();
    struct Case {
        const char *source;
        std::string expected;
    } cases[] = {
        {"SLA(VID::MIX,1,20,2,d,<1>,<2>,,,,,,,' ')", "<2>CAM1 dCAM2 <1>ORIG"},
        {"SLA(VID::MIX,1,20,0,d,<1>,<2>,,,,,,,' ')", "CAM1 CAM2 ORIG"},
        {"TSDA(VID::PGM,1,2,d,<1>,<2>,,,,,,)", "<1>PGM"},
        {"TSSA(VID::CAM1,1,2,d,<1>,<2>,,,,,,)", "<2>CAM1"},
        {"TSXA(VID::PST,1,2,d,<1>,<2>,,,,,,)", "<2>CAM1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

} // namespace

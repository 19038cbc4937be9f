// Variable, object and time keywords through recording unit tables: the evaluation's own '!'
// names, the object's '*' names with "*DE" and "*T", globals, FN, the object's properties per
// entry, the shadows SetIntVar keeps, and the wall clock.
#include <barrier>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "memory/pgmmem.h"
#include "port/dos.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/expvar.h"
#include "util/snprintf.h"
#include "var/var_env.h"

using namespace zeb_test;

namespace {

// Objects 1 to 3 have their own name spaces, object 4 none; object 3 has no name.
std::map<SDVIDX, HASH_HDL> spaces;
std::vector<std::string> unit_events;
std::barrier<> *name_barrier = nullptr; // both evaluations meet in get_name when set

WORD unit_name(char *name, WORD size, SDVIDX index) {
    if (name_barrier)
        name_barrier->arrive_and_wait();
    if (index == 3)
        return 0;
    return static_cast<WORD>(MySnprintf(name, size, "CAM%u", static_cast<unsigned>(index)));
}

std::mutex unit_events_mutex; // evaluations of two threads report at once

void note_event(const char *what, SDVIDX index, WORD event) {
    std::lock_guard<std::mutex> hold(unit_events_mutex);
    unit_events.push_back(std::string(what) + " " + std::to_string(index) + " " +
                          std::to_string(event));
}

const UNIT_SDV sdv_unit = {
    EXP_STATDEV,
    unit_name,
    [](SDVIDX index) -> WORD { return static_cast<WORD>(100 + index); }, // size
    [](SDVIDX index) -> WORD { return static_cast<WORD>(200 + index); }, // id
    [](SDVIDX index) -> WORD { return static_cast<WORD>(300 + index); }, // section
    [](SDVIDX) -> SDTYPE { return 7; },
    [](SDVIDX) -> WORD { return 2; },
    [](SDVIDX) -> WORD { return 3; },
    [](SDVIDX index) { return std::as_const(spaces).at(index); },
    [](SDVIDX) {},
    [](SDVIDX) {},
    [](SDVIDX index, WORD event) { note_event("cmdvar", index, event); },
    [](SDVIDX index, WORD event) { note_event("timer", index, event); },
};

// As sdv_unit without the port members.
UNIT_SDV portless_unit() {
    UNIT_SDV unit = sdv_unit;
    unit.get_pport = nullptr;
    unit.get_port_idx = nullptr;
    return unit;
}

const UNIT_ROC roc_unit_table = {
    EXP_ROPC,
    [](char *name, WORD size, MEMIDX) -> WORD {
        return static_cast<WORD>(MySnprintf(name, size, "R1::O1"));
    },
    [](MEMIDX) -> WORD { return 0; },
    [](MEMIDX) -> WORD { return 0; },
    [](MEMIDX) -> SDTYPE { return 0; },
    [](MEMIDX) -> WORD { return 0; },
    [](MEMIDX) -> WORD { return 0xFFFF; },
    [](MEMIDX index) { return std::as_const(spaces).at(index); },
    [](MEMIDX) {},
    [](MEMIDX) {},
    [](MEMIDX, WORD) {},
    [](MEMIDX, WORD) {},
};

class ExpVar : public VarEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        VarEnv::SetUp();
        spaces.clear();
        for (SDVIDX index : {1u, 2u, 3u})
            spaces[index] = hash_vas_setup();
        spaces[4] = NULL_HASH_HDL;
        unit_events.clear();
        name_barrier = nullptr;
        ExpInit();
        exp_text_keywords_register();
        exp_var_keywords_register();
    }
    void TearDown() override { wallclock_hook = nullptr; }

    static std::string eval(const std::string &source, SDVIDX index = 1,
                            const UNIT_SDV *unit = &sdv_unit) {
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), index, unit, nullptr, FALSE, TRUE,
                         TOOBJ_UMD);
        return result;
    }
    static std::string eval_roc(const std::string &source, MEMIDX index = 1) {
        char result[600];
        GetResultTextRoc(result, sizeof result, source.c_str(), index, &roc_unit_table, nullptr,
                         FALSE, TRUE, TOOBJ_ROC);
        return result;
    }
    static std::string object_value(SDVIDX index, WORD kind, const char *name) {
        char buffer[VARLENGTH + 1];
        get_variable(spaces[index], kind, name, buffer, sizeof buffer);
        return buffer;
    }
    // The unit's events other than the opening and closing of every evaluation.
    static std::vector<std::string> keyword_events() {
        std::vector<std::string> events;
        for (const std::string &e : unit_events)
            if (e != "cmdvar 1 0" && e != "cmdvar 1 3" && e != "timer 1 1" && e != "timer 1 8")
                events.push_back(e);
        return events;
    }
};

TEST_F(ExpVar, AutoVariablesLastOneEvaluation) {
    EXPECT_EQ(eval("SV(!x,5)V(!x)"), "5");
    EXPECT_EQ(eval("V(!x)"), "");
    EXPECT_EQ(value("!x"), ""); // never a global
}

// Two evaluations at once, each holding its '!' value while the other sets its own.
TEST_F(ExpVar, ConcurrentEvaluationsHaveTheirOwnAutoSpace) {
    std::barrier<> meet(2);
    name_barrier = &meet;
    std::string a, b;
    std::thread first([&] { a = eval("SV(!x,ID())NAME()=V(!x)", 1); });
    std::thread second([&] { b = eval("SV(!x,ID())NAME()=V(!x)", 2); });
    first.join();
    second.join();
    name_barrier = nullptr;
    EXPECT_EQ(a, "CAM1=201");
    EXPECT_EQ(b, "CAM2=202");
}

TEST_F(ExpVar, GlobalAndObjectVariables) {
    EXPECT_EQ(eval("SV(g,7)V(g)"), "7");
    EXPECT_EQ(value("g"), "7");
    EXPECT_EQ(eval("SV(x,1,2)V(x)"), "");
    EXPECT_EQ(value("x"), "");
    EXPECT_EQ(eval("SV(y,1 )V(y)"), "1"); // spaces before the ')' are allowed

    EXPECT_EQ(eval("SV(*Label,CAM1)"), "");
    EXPECT_EQ(object_value(1, VARTYPE_STATIC, "Label"), "CAM1");
    EXPECT_EQ(eval("V(*Label)", 1), "CAM1");
    EXPECT_EQ(eval("V(*Label)", 2), "");
    EXPECT_EQ(value("Label"), "");
}

TEST_F(ExpVar, FnEvaluatesTheValue) {
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "F", "ADD(1,2)");
    EXPECT_EQ(eval("FN(F)"), "3");
    EXPECT_EQ(eval("<FN(none)>"), "<>");
    set_variable(spaces[1], VARTYPE_STATIC, "G", "LEN(abcd)");
    EXPECT_EQ(eval("FN(*G)"), "4");
    // A value that calls itself stops at the deepest level, pausing the evaluation once.
    static int pauses;
    pauses = 0;
    exp_pause_hook = [](DWORD) { pauses++; };
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "R", "xFN(R)");
    std::string result;
    output_of([&] { result = eval("FN(R)"); });
    EXPECT_EQ(result, std::string(MAXLEVEL, 'x'));
    EXPECT_EQ(pauses, 1);
}

TEST_F(ExpVar, CommandVariableSignalsTheUnit) {
    EXPECT_EQ(eval("V(*de)"), "");
    EXPECT_EQ(keyword_events(), std::vector<std::string>{"cmdvar 1 1"});
    unit_events.clear();
    // any spelling names the one command variable "DE"
    EXPECT_EQ(eval("SV(*de,go)V(*De)"), "go");
    EXPECT_EQ(keyword_events(), (std::vector<std::string>{"cmdvar 1 2", "cmdvar 1 1"}));
    EXPECT_EQ(object_value(1, VARTYPE_STATIC, "DE"), "go");
    // every evaluation opens and closes in this order
    EXPECT_EQ(unit_events.front(), "cmdvar 1 0");
    EXPECT_EQ(unit_events.back(), "cmdvar 1 3");
}

TEST_F(ExpVar, TimedVariable) {
    // A countdown needs the object's port to ask for its evaluation when it ends.
    UNIT_SDV portless = portless_unit();
    std::string result;
    std::string out = output_of([&] { result = eval("SV(*T,2000)", 1, &portless); });
    EXPECT_EQ(result, "");
    EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
    EXPECT_EQ(eval("V(*T)", 1), "");

    EXPECT_EQ(eval("SV(*t,2000)V(*T)", 1), "2000");
    EXPECT_EQ(tvar_round(), 2000);
    set_tick(2000);
    tvar_round();
    EXPECT_EQ(eval("V(*T)", 1), "0");
    ASSERT_EQ(evals.size(), 1u);
    EXPECT_EQ(evals[0].display_type, EXP_STATDEV);
    EXPECT_EQ(evals[0].display_model, 7);
    EXPECT_EQ(evals[0].pport, 2);
    EXPECT_EQ(evals[0].port_idx, 3);
    EXPECT_EQ(evals[0].display_index, 1u);

    // Text is kept as it is, without a countdown, on any object.
    EXPECT_EQ(eval("SV(*T,off)V(*T)", 2, &portless), "off");
    // An object without a name space keeps nothing and does not stop the unit.
    EXPECT_EQ(eval("SV(*T,5)SV(*T,x)SV(*y,1)V(*T)V(*y)", 4), "");
}

TEST_F(ExpVar, ObjectProperties) {
    EXPECT_EQ(eval("NAME()|ID()|US()|SEC()"), "CAM1|201|101|301");
    EXPECT_EQ(eval("<NAME()|ID()|US()>", 3), "<||>"); // an object without a name
    EXPECT_EQ(eval_roc("NAME()|ID()|US()|SEC()"), "R1::O1|0|0|");
    EXPECT_EQ(eval("TICK()"), "");
}

TEST_F(ExpVar, ShadowsOfSetIntVar) {
    HASH_HDL object = spaces[1];
    EXPECT_TRUE(SetIntVar(object, "ABC", "1", 1, TOOBJ_UMD));
    EXPECT_EQ(value("~~BC"), "1");
    EXPECT_FALSE(SetIntVar(object, "ABC", "1", 1, TOOBJ_UMD));
    EXPECT_TRUE(SetIntVar(object, "ABC", "2", 1, TOOBJ_UMD));

    EXPECT_TRUE(SetIntVar(object, "!ABC", "x", 1, TOOBJ_UMD));
    EXPECT_EQ(object_value(1, VARTYPE_AUTO, "!~~ABC"), "x");

    EXPECT_TRUE(SetIntVar(object, "*ABC", "y", 1, TOOBJ_UMD));
    EXPECT_EQ(object_value(1, VARTYPE_STATIC, "~~BC"), "y");
    EXPECT_EQ(object_value(2, VARTYPE_STATIC, "~~BC"), "");
    EXPECT_FALSE(SetIntVar(object, "", "z", 1, TOOBJ_UMD));
}

// Sunday 2020-03-01 10:15:30.25, local time.
timespec sunday_morning() {
    tm local = {};
    local.tm_year = 2020 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 1;
    local.tm_hour = 10;
    local.tm_min = 15;
    local.tm_sec = 30;
    local.tm_isdst = -1;
    return {mktime(&local), 250000000};
}

TEST_F(ExpVar, TimeAndDate) {
    wallclock_hook = [](timespec *now) { *now = sunday_morning(); };
    EXPECT_EQ(eval("TIME()"), "10153025");
    EXPECT_EQ(eval("DATE()"), "202003010");
}

// Dated events are not built yet: the flag says none was registered, and the unit is told.
TEST_F(ExpVar, TimerEventFlag) {
    EXPECT_EQ(eval("TMR('2020/03/01 10:00:00',60)"), "*");
    EXPECT_EQ(keyword_events(), std::vector<std::string>{"timer 1 2"});
}

} // namespace

// The interpreter's syntax, limits and mends, the entries, the pools and the variable access
// functions, through recording unit tables.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "log/debugflags.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "port/locklevel.h"
#include "router/roc.h"
#include "support/fake_tick.h"
#include "support/runtime.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/tally.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/varhooks.h"

using namespace zeb_test;

namespace {

std::vector<std::string> unit_events;
HASH_HDL object_space = NULL_HASH_HDL;

WORD sdv_name(char *name, WORD size, SDVIDX) {
    return static_cast<WORD>(MySnprintf(name, size, "%s", "UMD1"));
}
WORD sdv_zero(SDVIDX) {
    return 0;
}
WORD sdv_section(SDVIDX) {
    return 7;
}
SDTYPE sdv_model(SDVIDX) {
    return 0;
}
HASH_HDL sdv_space(SDVIDX) {
    return object_space;
}
void sdv_nothing(SDVIDX) {}
void sdv_cmdvar(SDVIDX i, WORD e) {
    unit_events.push_back("cmdvar " + std::to_string(i) + " " + std::to_string(e));
}
void sdv_timer(SDVIDX i, WORD e) {
    unit_events.push_back("timer " + std::to_string(i) + " " + std::to_string(e));
}
const UNIT_SDV test_sdv = {EXP_STATDEV, sdv_name,   sdv_zero, sdv_zero,  sdv_section,
                           sdv_model,   sdv_zero,   sdv_zero, sdv_space, sdv_nothing,
                           sdv_nothing, sdv_cmdvar, sdv_timer};

WORD roc_name(char *name, WORD size, MEMIDX) {
    return static_cast<WORD>(MySnprintf(name, size, "%s", "R1::O1"));
}
WORD roc_zero(MEMIDX) {
    return 0;
}
SDTYPE roc_model(MEMIDX) {
    return 0;
}
HASH_HDL roc_space(MEMIDX) {
    return object_space;
}
void roc_nothing(MEMIDX) {}
void roc_event(MEMIDX, WORD) {}
const UNIT_ROC test_roc = {EXP_ROPC, roc_name,  roc_zero,    roc_zero,    roc_model, nullptr,
                           nullptr,  roc_space, roc_nothing, roc_nothing, roc_event, roc_event};

int pauses = 0;

// Test keywords standing in for the selection keywords, on their codes: they read their
// arguments exactly as the real ones do, which is what the syntax rows check.
void test_if(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    bool yes = exp_atoll(lv->Exp1.szResult) != 0;
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    exp_append_frame(lv, yes ? &lv->Exp1 : &lv->Exp2);
}
void test_opt(EXP_LEVEL *lv) {
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    if (std::string(lv->Exp1.szResult) == "NSPD")
        lv->calling_exp->option |= EXPOP_NSPD;
}
void test_len(EXP_LEVEL *lv) {
    exp_printf(lv, "%d", exp_arg(lv, &lv->Exp1));
}
// A hundred characters.
void test_hundred(EXP_LEVEL *lv) {
    exp_append(lv, std::string(100, 'x').c_str());
}
// A keyword with a third argument frame from the pool.
void test_three(EXP_LEVEL *lv) {
    EXP *third = exp_wksp_take(lv);
    if (!third)
        return;
    exp_arg(lv, &lv->Exp1);
    exp_arg(lv, &lv->Exp2);
    exp_arg(lv, third);
    exp_append_frame(lv, third);
    exp_wksp_free(third);
}

class ExpEnv : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        use_fake_clock();
        set_tick(1000);
        rws_module_init();
        start_runtime();
        ASSERT_TRUE(variable_record_size_register());
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        ASSERT_TRUE(pgm_memory_init());
        object_init();
        hobject_init();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        object_space = hash_vas_setup();
        pauses = 0;
        exp_pause_hook = [](DWORD ms) {
            EXPECT_EQ(ms, 50u);
            pauses++;
        };
        exp_keyword_register(EC_IF, test_if);
        exp_keyword_register(EC_OPT, test_opt);
        exp_keyword_register(EC_LEN, test_len);
        exp_keyword_register(EC_TMR, test_hundred);
        exp_keyword_register(EC_ON, test_three);
    }

    std::string sdv(const std::string &source, WORD size = 600, int *ret = nullptr,
                    TALLY_OBJECT_TYPE tootype = TOOBJ_UMD) {
        std::vector<char> buffer(size, '#');
        int r = GetResultTextSdv(buffer.data(), size, source.c_str(), 3, &test_sdv, nullptr, FALSE,
                                 TRUE, tootype);
        if (ret)
            *ret = r;
        return buffer.data();
    }
    std::string roc(const std::string &source) {
        char buffer[600];
        GetResultTextRoc(buffer, sizeof buffer, source.c_str(), 4, &test_roc, nullptr, FALSE, TRUE,
                         TOOBJ_ROC);
        return buffer;
    }
};

std::string nested(const std::string &head, int depth, const std::string &inner) {
    std::string text;
    for (int i = 0; i < depth; i++)
        text += head;
    text += inner;
    for (int i = 0; i < depth; i++)
        text += ")";
    return text;
}

} // namespace

TEST_F(ExpEnv, LanguageCases) {
    struct {
        const char *source, *result;
    } cases[] = {
        {"CAM 1", "CAM 1"},
        {"'CAM, 1'", "CAM, 1"},
        {"CAM, 1", "CAM"},
        {"CAM) 1", "CAM"},
        {"it's A(B)", "its A(B)"},
        {"\"a'b\"c", "a'bc"},
        {"(A,B)C", "ABC"},
        {"( A , B )C", " ABC"},
        {"ABC(1,2)", "ABC12"},
        {"LINE(2)", "LINE2"},
        {"lin (2)", "LIN(2)"},
        {"LIN (2)", "LIN(2)"},
        {"LIN 2", "LIN 2"},
        {"XLIN(2)", "XLIN(2)"},
        {"IF you", "IF you"},
        {"IF(1,'A B',C)", "A B"},
        {"IF(1,A B,C)", "A"},
        {"IF(0,A,B C)", "B"},
        {"OPT(NSPD,on)IF(1,A B,C)", "A B"},
        {"LEN(abc,def)X", "3X"},
        {"LEN()X", "0X"},
        {"LEN(abc,(d,e),,f)X", "3X"},
        {"LEN(LEN(abcdefghijkl))", "2"},
        {"AT(CLK1)z", "z"},
        {"'unterminated(,", "unterminated(,"},
        {"LIN(2", "LIN(2)"},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdv(c.source), c.result) << c.source;
}

TEST_F(ExpEnv, ThirtyLevelsEvaluateTheThirtyFirstIsRefusedOnce) {
    std::string text = output_of([&] { EXPECT_EQ(sdv(nested("IF(0,x,", 30, "y")), "y"); });
    EXPECT_EQ(text.find("too complex"), std::string::npos);
    EXPECT_EQ(pauses, 0);
    text = output_of([&] { EXPECT_EQ(sdv(nested("IF(0,x,", 31, "y") + "z"), "z"); });
    EXPECT_NE(text.find("EvaluateExp - too complex"), std::string::npos);
    EXPECT_EQ(pauses, 1);
    // Groups count as levels as well.
    EXPECT_EQ(sdv(nested("(", 30, "g")), "g");
    EXPECT_EQ(sdv(nested("(", 31, "g") + "h"), "h");
}

TEST_F(ExpEnv, RefusedDeepCallsPauseOncePerEvaluationAndTheLoopsMoveOn) {
    std::string deep = nested("(", 35, "y");
    // Surplus arguments, group items and a repeating keyword all meet the refused level.
    std::string source = "LIN(1," + deep + "," + deep + ")(" + deep + "," + deep + ")end";
    ASSERT_LT(source.size(), 300u);
    EXPECT_EQ(sdv(source), "LIN(1)end");
    EXPECT_EQ(pauses, 1);
    EXPECT_EQ(sdv(source), "LIN(1)end");
    EXPECT_EQ(pauses, 2); // once per evaluation
}

TEST_F(ExpEnv, ResultsAreCutAt299) {
    EXPECT_EQ(sdv("TMR()TMR()TMR()TMR()"), std::string(299, 'x'));
    EXPECT_EQ(sdv("(TMR(),TMR(),TMR(),TMR())"), std::string(299, 'x'));
    EXPECT_EQ(sdv("IF(1,(TMR(),TMR(),TMR()),)abc"), std::string(299, 'x'));
}

TEST_F(ExpEnv, DisplayTokens) {
    struct {
        const char *source, *result;
    } cases[] = {
        {"LIN(5)", "LIN(5)"},
        {"LIN(32)", ""},
        {"LIN(-1)", "LIN(4294967295)"},
        {"DUR(7)", "DUR(2)"},
        {"DUR(3)", "DUR(1)"},
        {"DUR(2000)", "DUR(255)"},
        {"DUR(0)", "DUR(0)"},
        {"AF(-3)", "AF(-3)"},
        {"AF(300)", ""},
        {"AF(-9223372036854775808)", "AF(-0)"},
        {"GC(-9223372036854775808)", "GC(4294967295)"},
        {"AJ(11)", ""},
        {"AJ(10)", "AJ(10)"},
        {"CH(0)", ""},
        {"CH(70)", ""},
        {"CH(69)", "CH(69)"},
        {"AG(2)", ""},
        {"AG(1)", "AG(1)"},
        {"GC(1)", "GC(0)"},
        {"AC(3)", "AC(3)"},
        {"AC(R)", "AC(0)"},
        {"LIN( 7x,9)", "LIN(7)"},
        {"LIN()", "LIN(0)"},
        {"RGB(255,128,0,0)", "RGB(16744448)"},
        {"HSB(1,2,3)", "HSB(66051)"},
        {"RGB(0,0,0,1)", "RGB(16777216)"},
        {"AT(CLK1)", ""},
        {"'AT(CLK1)'", "AT(CLK1)"},
        {"SP(3)", ""},
        {"'SP(3)'", "SP(3)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdv(c.source), c.result) << c.source;
    EXPECT_EQ(roc("AC(R)"), "AC(0)");
    EXPECT_EQ(roc("AC(RED)LIN(2)"), "AC(0)LIN(2)");
}

TEST_F(ExpEnv, PercentFormOfTheDisplayTokens) {
    struct {
        const char *source, *result;
    } cases[] = {
        {"LIN(2)", "%2S"},  {"DUR(7)", "%2F"},  {"AC(3)", "%3C"},   {"AJ(1)", "%1J"},
        {"AF(-3)", "%-3A"}, {"CH(5)", "CH(5)"}, {"GC(2)", "GC(1)"}, {"RGB(1,2,3,4)", ""},
    };
    for (const auto &c : cases) {
        char buffer[300];
        GetResultTextSdv(buffer, sizeof buffer, c.source, 3, &test_sdv, nullptr, TRUE, TRUE,
                         TOOBJ_UMD);
        EXPECT_STREQ(buffer, c.result) << c.source;
    }
}

TEST_F(ExpEnv, EntriesBoundTheirTextsAndTellTheUnit) {
    std::string source(299, 'a');
    int ret = 0;
    EXPECT_EQ(sdv(source, 300, &ret), source);
    EXPECT_EQ(ret, 300);
    EXPECT_EQ(sdv(source, 10, &ret), std::string(9, 'a'));
    EXPECT_EQ(ret, 300);
    std::string text = output_of([&] { EXPECT_EQ(sdv(source + "b", 600, &ret), ""); });
    EXPECT_EQ(ret, 1);
    EXPECT_NE(text.find("Expression text too long"), std::string::npos) << text;
    WORD parsed = 0;
    char buffer[300];
    GetResultTextSdv(buffer, sizeof buffer, "ab,cd", 3, &test_sdv, &parsed, FALSE, TRUE, TOOBJ_UMD);
    EXPECT_EQ(parsed, 3);
    EXPECT_STREQ(buffer, "ab");
    ASSERT_GE(unit_events.size(), 4u);
    std::vector<std::string> last(unit_events.end() - 4, unit_events.end());
    EXPECT_EQ(last,
              (std::vector<std::string>{"cmdvar 3 0", "timer 3 1", "timer 3 8", "cmdvar 3 3"}));
}

TEST_F(ExpEnv, DisplayEvaluationWaitsWhileAGpiOutputEvaluates) {
    ASSERT_TRUE(gpi_prioritization_lock);
    static std::atomic<int> stage{0};
    stage = 0;
    exp_keyword_register(EC_SEC, [](EXP_LEVEL *) {
        stage = 1;
        while (stage == 1)
            std::this_thread::yield();
    });
    std::atomic<bool> display_done{false};
    std::thread gpo([&] { sdv("SEC()", 600, nullptr, TOOBJ_GPO); });
    while (stage != 1)
        std::this_thread::yield();
    std::thread display([&] {
        sdv("LIN(1)", 600, nullptr, TOOBJ_UMD);
        display_done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(display_done);
    stage = 2;
    gpo.join();
    display.join();
    EXPECT_TRUE(display_done);
}

TEST_F(ExpEnv, AnEmptyWorkspacePoolYieldsNothingWithOneWarning) {
    std::vector<EXP *> taken;
    while (EXP *e = exp_wksp_alloc())
        taken.push_back(e);
    EXPECT_EQ(taken.size(), static_cast<size_t>(MAX_EXP_USER));
    std::string text = output_of([&] { EXPECT_EQ(sdv("a ON(1,b,c) ON(1,d,e)z"), "a  z"); });
    size_t first = text.find("workspaces exhausted");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("workspaces exhausted", first + 1), std::string::npos) << text;
    for (EXP *e : taken)
        exp_wksp_free(e);
    EXPECT_EQ(sdv("ON(1,b,c)"), "c");
    EXPECT_EQ(exp_wksp_free_count(), MAX_EXP_USER);
}

TEST_F(ExpEnv, AutoVariableSpaces) {
    DWORD a = exp_auto_variable_alloc();
    DWORD b = exp_auto_variable_alloc();
    ASSERT_NE(a, EXP_AVH_NONE);
    EXPECT_NE(a, b);
    char value[40];
    EXP_LEVEL lv{};
    EXP frame{};
    frame.unit_sdv = &test_sdv;
    lv.calling_exp = &frame;
    lv.avh_index = a;
    lv.cfile = __FILE__;
    exp_var_set(&lv, "!x", "5");
    EXPECT_EQ(exp_var_get(&lv, "!x", value, sizeof value), 1);
    EXPECT_STREQ(value, "5");
    lv.avh_index = b;
    EXPECT_EQ(exp_var_get(&lv, "!x", value, sizeof value), 0);
    // A freed space comes back empty.
    exp_auto_variable_free(a);
    lv.avh_index = exp_auto_variable_alloc();
    EXPECT_EQ(lv.avh_index, a);
    EXPECT_EQ(exp_var_get(&lv, "!x", value, sizeof value), 0);
    // Without a space '!' names read empty and their writes are dropped.
    lv.avh_index = EXP_AVH_NONE;
    EXPECT_EQ(exp_var_set(&lv, "!y", "1"), 0);
    EXPECT_EQ(exp_var_get(&lv, "!y", value, sizeof value), 0);
}

TEST_F(ExpEnv, NoAutoVariableSpaceLeftWarnsOnceAndEvaluates) {
    for (int i = 0; i < MAX_AUTO_VARIABLE_HANDLE; i++)
        ASSERT_NE(exp_auto_variable_alloc(), EXP_AVH_NONE);
    EXPECT_EQ(exp_auto_variable_alloc(), EXP_AVH_NONE);
    std::string text = output_of([&] { EXPECT_EQ(sdv("LIN(1) ON(1,a,b)"), "LIN(1) b"); });
    size_t first = text.find("auto variables exhausted");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("exhausted", first + 24), std::string::npos) << text;
}

// With the name-index store's type table full, no space can be made: the evaluation warns and
// goes on, the unit keeps running.
TEST_F(ExpEnv, AFullTypeTableLeavesAnExpressionWithoutAutoVariables) {
    while (hobject_store.type_used < MAX_OBJECT_TYPE)
        ASSERT_NE(hash_vas_setup(), NULL_HASH_HDL);
    EXPECT_EQ(exp_auto_variable_alloc(), EXP_AVH_NONE);
    std::string text = output_of([&] { EXPECT_EQ(sdv("ON(1,a,b)"), "b"); });
    EXPECT_NE(text.find("auto variables exhausted"), std::string::npos) << text;
}

TEST_F(ExpEnv, ReadingAMissingTallyGlobalCreatesItEmptyAndRecordsTheReader) {
    static std::vector<std::string> inserts;
    static int posts = 0;
    inserts.clear();
    posts = 0;
    var_hooks.tally_queue_object_insert = [](WORD, BYTE type, DWORD idx, WORD tootype, const char *,
                                             int) {
        inserts.push_back(std::to_string(type) + " " + std::to_string(idx) + " " +
                          std::to_string(tootype));
    };
    var_hooks.tally_calc_post2 = [](int) { posts++; };
    char value[40] = "junk";
    EXPECT_EQ(GetVar(NULL_HASH_HDL, "$cam", value, sizeof value, 9, TOOBJ_UMD), 0);
    EXPECT_STREQ(value, "");
    EXPECT_EQ(find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$cam", nullptr), RETVAL_FOUND);
    EXPECT_EQ(inserts, (std::vector<std::string>{"4 9 5"}));
    EXPECT_EQ(posts, 0);
    // An untallied name, or a read that records nobody, creates nothing.
    GetVar(NULL_HASH_HDL, "plain", value, sizeof value, 9, TOOBJ_UMD);
    GetVar(NULL_HASH_HDL, "$nobody", value, sizeof value, 0, TOOBJ_NULL);
    EXPECT_NE(find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "plain", nullptr), RETVAL_FOUND);
    EXPECT_NE(find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, "$nobody", nullptr), RETVAL_FOUND);
}

TEST_F(ExpEnv, VariableKindsAndShadows) {
    char value[40];
    SetVar(object_space, "*Label", "CAM1", 3, TOOBJ_UMD);
    EXPECT_EQ(GetVar(object_space, "*Label", value, sizeof value, 3, TOOBJ_UMD), 4);
    EXPECT_STREQ(value, "CAM1");
    HASH_HDL other = hash_vas_setup();
    EXPECT_EQ(GetVar(other, "*Label", value, sizeof value, 3, TOOBJ_UMD), 0);
    EXPECT_EQ(GetVar(NULL_HASH_HDL, "Label", value, sizeof value, 3, TOOBJ_UMD), 0);

    HASH_HDL autos = exp_auto_variable_handle(exp_auto_variable_alloc());
    EXPECT_TRUE(SetIntVar(NULL_HASH_HDL, "ABC", "1", 3, TOOBJ_UMD));
    EXPECT_FALSE(SetIntVar(NULL_HASH_HDL, "ABC", "1", 3, TOOBJ_UMD));
    EXPECT_TRUE(SetIntVar(NULL_HASH_HDL, "ABC", "2", 3, TOOBJ_UMD));
    EXPECT_TRUE(SetIntVar(autos, "!ABC", "1", 3, TOOBJ_UMD));
    EXPECT_TRUE(SetIntVar(object_space, "*ABC", "1", 3, TOOBJ_UMD));
    EXPECT_FALSE(SetIntVar(object_space, "", "1", 3, TOOBJ_UMD));
    EXPECT_EQ(GetVar(NULL_HASH_HDL, "~~BC", value, sizeof value, 0, 0), 1);
    EXPECT_STREQ(value, "2");
    EXPECT_EQ(get_variable(autos, VARTYPE_AUTO, "!~~ABC", value, sizeof value), 1);
    EXPECT_EQ(get_variable(object_space, VARTYPE_STATIC, "~~BC", value, sizeof value), 1);
}

TEST_F(ExpEnv, KeywordTrieFindsEveryNameAndOnlyWholeNames) {
    for (int code = 0; code < NUM_EXP_CODES; code++) {
        std::string call = std::string(pszCodes[code]) + "  (x";
        WORD found = EC_NONE;
        EXPECT_EQ(GetCode(call.c_str(), &found), static_cast<int>(call.size()) - 1) << call;
        EXPECT_EQ(found, code) << call;
        std::string longer = std::string(pszCodes[code]) + "Q(x";
        EXPECT_EQ(GetCode(longer.c_str(), &found), 0) << longer;
        EXPECT_EQ(found, EC_NONE);
    }
    WORD found = 0;
    EXPECT_EQ(GetCode("s(x", &found), 2);
    EXPECT_EQ(found, EC_S);
    EXPECT_EQ(GetCode("S x", &found), 0);
}

// The same rows with the program's own selection, option and text keywords.
class ExpKeywordEnv : public ExpEnv {
protected:
    void SetUp() override {
        ExpEnv::SetUp();
        exp_text_keywords_register();
    }
};

TEST_F(ExpKeywordEnv, LanguageCasesWithTheProgramsKeywords) {
    struct {
        const char *source, *result;
    } cases[] = {
        {"IF(1,'A B',C)", "A B"},
        {"IF(1,A B,C)", "A"},
        {"OPT(NSPD,on)IF(1,A B,C)", "A B"},
        {"LEN(abc,def)X", "3X"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sdv(c.source), c.result) << c.source;
}

TEST_F(ExpKeywordEnv, RepeatedDeepCallPausesOnce) {
    std::string text =
        output_of([&] { EXPECT_EQ(sdv("DO(1," + nested("(", 40, "y") + ")end"), "end"); });
    EXPECT_EQ(pauses, 1);
    size_t first = text.find("too complex");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("too complex", first + 1), std::string::npos);
}

TEST_F(ExpKeywordEnv, IfWithTheWorkspacePoolDrainedYieldsNothing) {
    std::vector<EXP *> taken;
    while (EXP *e = exp_wksp_alloc())
        taken.push_back(e);
    std::string text = output_of([&] { EXPECT_EQ(sdv("IF(1,a,b)IF(1,c,d)"), ""); });
    size_t first = text.find("workspaces exhausted");
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find("workspaces exhausted", first + 1), std::string::npos) << text;
    for (EXP *e : taken)
        exp_wksp_free(e);
    EXPECT_EQ(sdv("IF(1,a,b)"), "a");
}

TEST_F(ExpEnv, ChangedGlobalsGoToTheOtherUnitsOnlyFromTheActiveUnit) {
    static std::vector<std::string> sent;
    static BOOL active = TRUE;
    sent.clear();
    TALLY_HOOKS hooks = {};
    hooks.zebnet_variable_update_request = [](const char *name) { sent.push_back(name); };
    hooks.xover_local_active = [](WORD node) -> BOOL {
        EXPECT_EQ(node, 56);
        return active;
    };
    tally_hooks_register(&hooks);
    SetVar(NULL_HASH_HDL, "g", "1", 3, TOOBJ_UMD);
    SetVar(NULL_HASH_HDL, "g", "1", 3, TOOBJ_UMD);
    SetVar(object_space, "*own", "1", 3, TOOBJ_UMD);
    active = FALSE;
    SetVar(NULL_HASH_HDL, "g", "2", 3, TOOBJ_UMD);
    EXPECT_EQ(sent, (std::vector<std::string>{"g"}));
}

TEST_F(ExpEnv, TraceLogOfTheSelectedDevice) {
    debug_flag[0x46] = TRUE;
    debug_output_verbosity = 0x10 | 2;
    debug_index = 3;
    sdv("A(B,C)");
    std::string text = output_of(dump_expression_trace);
    EXPECT_NE(text.find("dumping expression trace log 0 to debug file"), std::string::npos) << text;
    EXPECT_NE(text.find("expression trace log 1 empty"), std::string::npos) << text;
    trace_log_clear();
    debug_index = 4; // another device: nothing logged
    sdv("A(B,C)");
    text = output_of(dump_expression_trace);
    EXPECT_NE(text.find("expression trace log 0 empty"), std::string::npos) << text;
}

TEST_F(ExpEnv, WithTheEvaluationLockSet) {
    expression_evaluation_lock = TRUE;
    EXPECT_EQ(sdv("LIN(1)"), "LIN(1)");
    EXPECT_EQ(sdv("LIN(2)", 600, nullptr, TOOBJ_GPO), "LIN(2)");
    expression_evaluation_lock = FALSE;
}

// The callers' debug locks: an evaluation through the controlled-output entry works with them
// held, in the lock order, and with a tally-queue debug switch on they hold the router model
// too (another thread waits for its gate until the unlock).
TEST_F(ExpEnv, ControlledOutputEvaluationUnderTheDebugLocks) {
    // The controlled-output lock the whole-model hold takes, made as router set-up makes it.
    rws_init(&router_control_rws, "RouterOC", RLL_RWS_ROUTER_CONTROL);
    struct Case {
        BOOL debug;
        BOOL expression_lock;
        BOOL expcode_lock;
        bool roc;
    } cases[] = {{FALSE, FALSE, TRUE, true}, {FALSE, TRUE, TRUE, true},
                 {FALSE, TRUE, FALSE, true}, {TRUE, TRUE, FALSE, true},
                 {TRUE, FALSE, TRUE, false}, {FALSE, TRUE, TRUE, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.debug << c.expression_lock << c.expcode_lock << c.roc);
        debug_flag[DEBUG_TALLY_QUEUE2] = c.debug;
        expression_evaluation_lock = c.expression_lock;
        c.roc ? tally_queue_roc_debug_lock(c.expcode_lock) : tally_queue_debug_lock(c.expcode_lock);
        // Nested pairs release only their own (the controlled-output pair nests in itself
        // while the router gate is not held: the expression locks come before it).
        bool nest = c.roc && !c.debug;
        if (nest)
            tally_queue_roc_debug_lock(TRUE);
        EXPECT_EQ(roc("LIN(1)"), "LIN(1)");
        if (nest)
            tally_queue_roc_debug_unlock(TRUE);
        std::atomic<bool> model_taken{false};
        std::thread other([&] {
            rws_lockw(&gate_router);
            model_taken = true;
            rws_unlockw(&gate_router);
        });
        if (c.debug)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        else
            other.join();
        EXPECT_EQ(model_taken.load(), !c.debug);
        c.roc ? tally_queue_roc_debug_unlock(c.expcode_lock)
              : tally_queue_debug_unlock(c.expcode_lock);
        if (other.joinable())
            other.join();
        EXPECT_TRUE(model_taken);
        // Everything was given back: an entry that takes the locks itself still runs.
        EXPECT_EQ(sdv("LIN(2)"), "LIN(2)");
    }
    debug_flag[DEBUG_TALLY_QUEUE2] = FALSE;
    expression_evaluation_lock = FALSE;
}

TEST_F(ExpEnv, LevelLogShowsTheLevelsOfTheLastEvaluation) {
    debug_flag[4] = TRUE;
    sdv("a(b(c))");
    std::string text = output_of(expression_log_print);
    EXPECT_NE(text.find("exp_level 0: type=1:idx=3:a(b(c))"), std::string::npos) << text;
    EXPECT_NE(text.find("exp_level 1: type=1:idx=3:b(c))"), std::string::npos) << text;
}

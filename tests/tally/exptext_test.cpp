// Text, number and control keywords through a status device's evaluation entry: their values
// in a table of cases, the space rule around IF with and without OPT, loops whose body ends
// them, and the limits (depth refused once per evaluation inside DO, workspaces run dry).
#include <string>
#include <vector>

#include "memory/pgmmem.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/expvar.h"
#include "util/snprintf.h"
#include "var/var_env.h"

using namespace zeb_test;

namespace {

HASH_HDL text_object_space = NULL_HASH_HDL;

const UNIT_SDV text_unit = {
    EXP_STATDEV,
    [](char *name, WORD size, SDVIDX) -> WORD {
        return static_cast<WORD>(MySnprintf(name, size, "CAM"));
    },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> SDTYPE { return 0; },
    nullptr,
    nullptr,
    [](SDVIDX) { return text_object_space; },
    [](SDVIDX) {},
    [](SDVIDX) {},
    [](SDVIDX, WORD) {},
    [](SDVIDX, WORD) {},
};

std::vector<DWORD> pauses;

class ExpText : public VarEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        VarEnv::SetUp();
        text_object_space = hash_vas_setup();
        ExpInit();
        exp_text_keywords_register();
        exp_var_keywords_register();
        pauses.clear();
        exp_pause_hook = [](DWORD ms) { pauses.push_back(ms); };
    }

    static std::string eval(const std::string &source) {
        char result[600];
        GetResultTextSdv(result, sizeof result, source.c_str(), 1, &text_unit, nullptr, FALSE, TRUE,
                         TOOBJ_UMD);
        return result;
    }
};

struct Case {
    const char *source;
    std::string expected;
};

TEST_F(ExpText, KeywordValues) {
    const Case cases[] = {
        // arithmetic on the leading digits, modulo 2^64
        {"ADD(1,2)", "3"},
        {"ADD(1, 2)", "1"}, // the second argument begins with a space: no leading digit
        {"SUB(1,2)", "18446744073709551615"},
        {"MUL(4294967296,4294967297)", "4294967296"},
        {"DIV(7,2)", "3"},
        {"DIV(7,0)", "0"},
        {"MOD(7,3)", "1"},
        {"MOD(7,0)", "7"},
        {"ADD(12abc,x)", "12"},
        // logic and bits
        {"NOT()", "1"},
        {"NOT(3,0)", "0"},
        {"AND(2,3)", "1"},
        {"AND(2,0)", "0"},
        {"OR(0,5)", "1"},
        {"XOR(4,5)", "0"},
        {"XOR(0,5)", "1"},
        {"BN(0)", "18446744073709551615"},
        {"BA(12,10)", "8"},
        {"BO(12,10)", "14"},
        {"BX(12,10)", "6"},
        // comparisons: numbers when both are all digits, else the texts
        {"LT(9,10)", "1"},
        {"LT(9,1x)", "0"},
        {"LT(b,a)", "0"},
        {"LE(5,05)", "1"},
        {"GT(10,9)", "1"},
        {"GE(a,b)", "0"},
        {"GE(,)", "1"},
        // hexadecimal
        {"HEX(ff)", "255"},
        {"H2D(FF)", "255"},
        {"HEX(fg)", "0"},
        {"D2H(255)", "ff"},
        {"D2H(0)", "0"},
        {"D2H(-1)", "ffffffffffffffff"},
        // bit lists
        {"B2N(5)", "0,2"},
        {"B2N(5,1)", "1,3"},
        {"B2N(5,x)", ""},
        {"B2N(0)", ""},
        {"N2B('0,2')", "5"},
        {"N2B(2,2)", "1"},
        {"N2B(2,x)", ""},
        // selection
        {"EQ(b,a,b,c)", "2"},
        {"EQ(5,x,05)", "2"},
        {"EQ(5,6)", "0"},
        {"EQ(a,a,a)X", "1X"},
        {"IF(0,yes,no)", "no"},
        {"IF(-1,yes,no)", "yes"},
        {"IF(x,yes,no)", "no"},
        {"ON(1,a,b,c)", "b"},
        {"ON(0,a,b)X", "aX"},
        {"ON(x,a,b)", ""},
        {"ON(-1,a,b)", ""},
        {"ON(5,a,b)", ""},
        // text
        {"VAL(A)", "65"},
        {"VAL()", "0"},
        {"CHR(65)", "A"},
        {"CHR(321)", "A"},
        {"CHR(0)", ""},
        {"LEN(abc,def)X", "3X"},
        {"LEN()", "0"},
        {"POS(c,abcabc,1)", "3"},
        {"POS(c,abcabc,4)", "6"},
        {"POS(c,abcabc,0)", ""},
        {"POS(c,abcabc)", ""},
        {"POS(x,abcabc,1)", "0"},
        {"POS(c,abc,9)", "0"},
        {"POS(' ','  ab',-1)", "3"},
        {"POS(bc,abcabc,3)", "5"},
        {"SS(abcdef,2,3)", "bcd"},
        {"SS(abc,5,2)", ""},
        {"SS(abc,0,2)", "ab"},
        {"SS(abc,2,9)", "bc"},
        {"SS(abc,2)", ""},
        {"TR('ab  ')X", "abX"},
        {"TL('  ab')", "ab"},
        {"UC(aBz1)", "ABZ1"},
        {"LC(AbZ1)", "abz1"},
        // repetition and control
        {"DO(1,x)", std::string(100, 'x')},
        {"DO(0,x)", ""},
        {"ABC XPD()DEF", "DEF"},
        {"(AB,XPD()C)D", "ABCD"}, // XPD clears only the argument it stands in
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

// A space ends an argument unless it is quoted or OPT turned NSPD on for the level.
TEST_F(ExpText, SpacesInArgumentsAndOpt) {
    const Case cases[] = {
        {"IF(1,'A B',C)", "A B"},
        {"IF(1,A B,C)", "A"},
        {"OPT(NSPD,on)IF(1,A B,C)", "A B"},
        {"OPT(NSPD,1)IF(1,A B,C)", "A B"},
        {"OPT(NSPD,on)OPT(NSPD,off)IF(1,A B,C)", "A"},
        {"OPT(NSPD,ON)IF(1,A B,C)", "A"}, // values compare exactly
        {"OPT(nspd,on)IF(1,A B,C)", "A"}, // names too
        {"OPT(NSPD,on)X", "X"},           // OPT itself yields nothing
        {"IF(1,AC(1) LIN(2),x)", "AC(1)"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.source), c.expected) << c.source;
}

// The condition is read again each round, so a body that changes it ends the loop; the last
// round's body runs but is not shown.
TEST_F(ExpText, DoRepeatsUntilItsBodyEndsIt) {
    EXPECT_EQ(eval("SV(!i,0)DO(LT(V(!i),3),(SV(!i,ADD(V(!i),1)),V(!i)))-V(!i)"), "123-4");
}

// A call nested too deep inside DO pauses the evaluation once, not once per round.
TEST_F(ExpText, DepthRefusedInsideDoPausesOnce) {
    std::string deep;
    for (int i = 0; i < 40; i++)
        deep += "LEN(";
    deep += "x";
    for (int i = 0; i < 40; i++)
        deep += ")";
    std::string result;
    std::string out = output_of([&] { result = eval("DO(1," + deep + ")Z"); });
    EXPECT_EQ(pauses, std::vector<DWORD>{50});
    EXPECT_EQ(result.back(), 'Z'); // the evaluation goes on behind the loop
    pauses.clear();
    output_of([&] { eval("DO(1," + deep + ")"); });
    EXPECT_EQ(pauses.size(), 1u); // once again in the next evaluation
}

// With no workspace left, a keyword that needs a third frame yields nothing and the evaluation
// goes on behind it, with one warning for the evaluation.
TEST_F(ExpText, NoWorkspaceLeft) {
    std::vector<EXP *> taken;
    while (EXP *frame = exp_wksp_alloc())
        taken.push_back(frame);
    std::string result;
    std::string out =
        output_of([&] { result = eval("<IF(1,a,b)|POS(b,abc,1)|SS(abc,1,1)|LEN(ab)>"); });
    EXPECT_EQ(result, "<|||2>");
    size_t warnings = 0;
    for (size_t at = out.find("WARNING"); at != std::string::npos; at = out.find("WARNING", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 1u) << out;
    for (EXP *frame : taken)
        exp_wksp_free(frame);
    EXPECT_EQ(eval("IF(1,a,b)"), "a");
}

} // namespace

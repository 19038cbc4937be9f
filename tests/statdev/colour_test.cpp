// Standard colours: the code each type gives the four letter classes, the two-colour sections,
// the networked 3590 row, the types without colour letters, and a token through the
// interpreter.
#include <cstring>
#include <string>
#include <vector>

#include "statdev/dispatch.h"
#include "statdev/statdev_env.h"
#include "tally/exp.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

class Colour : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        SdvEnv::SetUp();
    }
    SDVIDX display(WORD type, WORD section = 1, WORD section_count = 1, WORD flags = 0) {
        std::string name = "D" + std::to_string(++made);
        SDVIDX index = make_device(name.c_str(), name.c_str(), type, 1, section);
        statdev_lockw sdv(index);
        sdv->section_count = section_count;
        sdv->flags = flags;
        return index;
    }
    // The codes of the tokens xG, xX, xS, xM.
    std::vector<WORD> codes(SDVIDX index) {
        std::vector<WORD> found;
        for (const char *token : {"xG", "xX", "xS", "xM"})
            found.push_back(set_stdcolour(index, token));
        return found;
    }
    int made = 0;
};

TEST_F(Colour, EachTypeGivesItsCodes) {
    struct Case {
        std::vector<WORD> types;
        std::vector<WORD> codes;
    };
    const std::vector<Case> cases = {
        {{SD_KOQ_3COLOUR, SD_KOQ_1COLOUR, SD_KOQ_9050, SD_KOQ_XUN4, SD_KOQ_XUN4HD},
         {0x55, 0xFF, 0xFF, 0xAA}},
        {{SD_KOQ_3590}, {1, 3, 3, 2}},
        {{SD_KOQ_3590NET, SD_KOQ_3590FRM, SD_KOQ_VIPNET}, {5, 15, 10, 0}},
        {{SD_KOQ_KALEIDO, SD_KOQ_KLDK2NET, SD_KOQ_KLDK2FRM, SD_KOQ_KLDALTONET, SD_KOQ_KLDALTOFRM,
          SD_KOQ_KLDKMXNET, SD_KOQ_KLDKMXFRM},
         {1, 0, 3, 2}},
        {{SD_KOQ_AVENUE}, {3, 2, 2, 0}},
        {{SD_KOQ_ZANDAR, SD_KOQ_6603}, {0x54, 0x77, 0x77, 0}},
        {{SD_KOQ_QRMVCOM, SD_KOQ_QRMVNET, SD_KOQ_QRMVFRM, SD_KOQ_BARCONET, SD_KOQ_BARCOSRC},
         {1, 2, 2, 0}},
        {{SD_KOQ_TSL}, {1, 4, 2, 0}},
        {{SD_KOQ_AVTK}, {4, 5, 5, 0}},
        {{SD_KOQ_CENTRIO}, {1, 3, 3, 2}},
        {{SD_KOQ_TSLC, SD_KOQ_TSLS, SD_KOQ_TSLU, SD_KOQ_TSLA, SD_KOQ_TSL5C, SD_KOQ_THMA},
         {1, 3, 2, 0}},
    };
    for (const Case &c : cases) {
        for (WORD type : c.types) {
            SCOPED_TRACE(type);
            SDVIDX d = display(type);
            EXPECT_EQ(codes(d), c.codes);
            // The other letter of each class, and what is no class at all.
            EXPECT_EQ(set_stdcolour(d, "xI"), c.codes[0]);
            EXPECT_EQ(set_stdcolour(d, "xE"), c.codes[2]);
            EXPECT_EQ(set_stdcolour(d, "xO"), c.codes[3]);
            for (const char *none : {"xg", "x", "xZ", ""})
                EXPECT_EQ(set_stdcolour(d, none), 0) << none;
        }
    }
    EXPECT_TRUE(reports().empty());
}

TEST_F(Colour, TwoColourSectionsAndTheNetworked3590) {
    EXPECT_EQ(codes(display(SD_KOQ_2COLOUR, 1, 1)),
              (std::vector<WORD>{0x101, 0x106, 0x106, 0x100}));
    EXPECT_EQ(codes(display(SD_KOQ_2COLOUR, 2, 1)),
              (std::vector<WORD>{0x101, 0x106, 0x106, 0x100}));
    EXPECT_EQ(codes(display(SD_KOQ_2COLOUR, 1, 2)),
              (std::vector<WORD>{0x101, 0x102, 0x102, 0x100}));
    EXPECT_EQ(codes(display(SD_KOQ_2COLOUR, 2, 2)),
              (std::vector<WORD>{0x105, 0x106, 0x106, 0x104}));
    EXPECT_TRUE(reports().empty());
    EXPECT_EQ(set_stdcolour(display(SD_KOQ_2COLOUR, 3, 3), "xX"), 0);
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE "});

    EXPECT_EQ(set_stdcolour(display(SD_KOQ_3590, 1, 1, SDF_EVERTZ), "xG"), 5);
}

TEST_F(Colour, TypesWithoutColourLettersWarnAndGiveZero) {
    for (WORD type : {SD_KOQ_STATIC, SD_5910, SD_KOQ_ACOS, SD_KOQ_FOURAE, SD_KOQ_TDCA,
                      SD_KOQ_LOGGER, SD_KOQ_TSL5U, SD_KOQ_LOGWSC}) {
        SCOPED_TRACE(type);
        forget_output();
        EXPECT_EQ(set_stdcolour(display(type), "xG"), 0);
        std::vector<std::string> said = reports();
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].rfind("WARNING AC(): Unknown UMD type", 0), 0u) << said[0];
    }
}

// The expression is evaluated at every change it reads: its device is told once, by name, and
// again only when its expression changes or the device is made again.
TEST_F(Colour, ATypeWithoutLettersWarnsOncePerDeviceAndExpression) {
    auto expression = [](SDVIDX d, const char *text) {
        statdev_lockw sdv(d);
        strncpy(sdv->text[0], text, STATDEV_TEXT_SIZE - 1);
    };
    auto warnings = [this](const char *name) {
        size_t n = 0;
        for (const std::string &r : reports())
            n += r == std::string("WARNING AC(): Unknown UMD type for a colour letter, "
                                  "status device ") +
                          name;
        return n;
    };
    SDVIDX mon5 = display(SD_KOQ_TSL5U); // "D1"
    SDVIDX mon6 = display(SD_KOQ_TSL5U); // "D2"
    expression(mon5, "AC(RED)XPT(VID::MON1)");
    expression(mon6, "AC(RED)XPT(VID::MON1)");
    for (int i = 0; i < 20; i++) {
        EXPECT_EQ(set_stdcolour(mon5, "RED"), 0);
        EXPECT_EQ(set_stdcolour(mon6, "RED"), 0);
    }
    EXPECT_EQ(warnings("D1"), 1u);
    EXPECT_EQ(warnings("D2"), 1u);
    EXPECT_EQ(reports().size(), 2u);

    expression(mon5, "AC(GREEN)XPT(VID::MON1)");
    set_stdcolour(mon5, "GREEN");
    set_stdcolour(mon5, "GREEN");
    EXPECT_EQ(warnings("D1"), 2u);

    // Deleted and made again in its slot, with the same name and expression: a new device,
    // told again.
    ASSERT_TRUE(sname_delete_by_index(mon6));
    ASSERT_TRUE(saddr_delete_by_index(mon6));
    ASSERT_TRUE(sdvalloc_device_delete(mon6));
    ASSERT_EQ(make_device("D2", "D2", SD_KOQ_TSL5U, 1), mon6);
    expression(mon6, "AC(RED)XPT(VID::MON1)");
    set_stdcolour(mon6, "RED");
    set_stdcolour(mon6, "RED");
    EXPECT_EQ(warnings("D2"), 2u);
    EXPECT_EQ(reports().size(), 4u);
}

// The interpreter writes the code of the device's type in place of the token.
TEST_F(Colour, TokenThroughTheInterpreter) {
    ASSERT_TRUE(variable_init());
    ASSERT_TRUE(variable_setup());
    ExpInit();
    static const UNIT_SDV unit = {
        EXP_STATDEV,
        [](char *name, WORD size, SDVIDX) -> WORD { return name && size ? (name[0] = 0) : 0; },
        [](SDVIDX) -> WORD { return 0; },
        [](SDVIDX) -> WORD { return 0; },
        [](SDVIDX) -> WORD { return 1; },
        [](SDVIDX) -> SDTYPE { return SD_KOQ_TSL; },
        [](SDVIDX) -> WORD { return 0; },
        [](SDVIDX) -> WORD { return 0; },
        [](SDVIDX) -> HASH_HDL { return NULL_HASH_HDL; },
        [](SDVIDX) {},
        [](SDVIDX) {},
        [](SDVIDX, WORD) {},
        [](SDVIDX, WORD) {},
    };
    SDVIDX tsl = display(SD_KOQ_TSL);
    SDVIDX kaleido = display(SD_KOQ_KALEIDO);
    char result[600];
    GetResultTextSdv(result, sizeof result, "AC(xG)LIN(1)A", tsl, &unit, nullptr, FALSE, FALSE,
                     TOOBJ_UMD);
    EXPECT_STREQ(result, "AC(1)LIN(1)A");
    GetResultTextSdv(result, sizeof result, "AC(xX)B", kaleido, &unit, nullptr, FALSE, FALSE,
                     TOOBJ_UMD);
    EXPECT_STREQ(result, "AC(0)B");
}

} // namespace

// Status-device types: reading and writing a record's type form, the per-type sizes and
// address minimums, names, GPI port kinds and the start-up switch that turns a type off.
#include "cfg/recname.h"
#include "core/zebarg.h"
#include "statdev/statdev_env.h"
#include "statdev/types.h"

using namespace zeb_test;

namespace {

class Types : public SdvEnv {};

TEST_F(Types, RecordTypeFormsRead) {
    struct Case {
        const char *c, *extended;
        WORD type;
    };
    const Case cases[] = {
        {"6", "", SD_KOQ_6603},   {"l", "", SD_KOQ_TSL},      {"L", "", SD_KOQ_TSL},
        {"a", "", SD_5910},       {"/", "24", SD_KOQ_FOURAE}, {"/", "2A", SD_QRRPP},
        {"/", "2a", SD_QRRPP},    {"/", "39", SD_KOQ_LOGWSC}, {"/", "3a", NULL_SDTYPE},
        {"/", "23", NULL_SDTYPE}, {"/", "g1", NULL_SDTYPE},   {"/", "2", NULL_SDTYPE},
        {"?", "", NULL_SDTYPE},   {"", "", NULL_SDTYPE},
    };
    for (const Case &c : cases)
        EXPECT_EQ(get_status_device_type(c.c, c.extended), c.type) << c.c << c.extended;
}

// Every type with a record form reads back as itself, but type 8, which shares "6" with
// type 9; types 38 and up are written as their two digits after "/".
TEST_F(Types, EveryTypeWritesAFormThatReadsBack) {
    for (WORD type = 0; type < _SD_KOQ_MAXTYPE; type++) {
        if (type == SD_ROUTER)
            continue;
        char code[4] = "x";
        BOOL extended = get_status_device_code(type, code, sizeof code);
        EXPECT_EQ(extended, type >= SD_KOQ_FOURAE) << type;
        WORD back = extended ? get_status_device_type("/", code) : get_status_device_type(code, "");
        EXPECT_EQ(back, type == SD_KOQ_ZANDAR ? WORD{SD_KOQ_6603} : type) << type << " " << code;
    }
    char code[4];
    EXPECT_TRUE(get_status_device_code(SD_KOQ_TSL5U, code, sizeof code));
    EXPECT_STREQ(code, "33");
    EXPECT_FALSE(get_status_device_code(SD_KOQ_TSL, code, sizeof code));
    EXPECT_STREQ(code, "L");
    EXPECT_FALSE(get_status_device_code(SD_KOQ_ZANDAR, code, sizeof code));
    EXPECT_STREQ(code, "6");
    forget_output();
    EXPECT_FALSE(get_status_device_code(SD_ROUTER, code, sizeof code));
    EXPECT_STREQ(code, "");
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE get_status_device_code"});
}

TEST_F(Types, SizesAddressMinimumsModelsAndNames) {
    EXPECT_EQ(statdev_size(SD_KOQ_TSL, 40), 16);
    EXPECT_EQ(statdev_size(SD_KOQ_3COLOUR, 40), 40);
    EXPECT_EQ(statdev_size(SD_KOQ_LOGGER, 0), 128);
    EXPECT_FALSE(statdev_minimum_serialno(SD_KOQ_TSL, 5));
    EXPECT_TRUE(statdev_minimum_serialno(SD_KOQ_TSL, 6));
    EXPECT_TRUE(statdev_minimum_serialno(SD_KOQ_3COLOUR, 0));
    EXPECT_EQ(statdev_model(SD_KOQ_TSL), RM_TSLHDLR);
    EXPECT_EQ(statdev_model(SD_KOQ_TDCA), 135);
    EXPECT_STREQ(statdev_lookup[SD_KOQ_XUN4HD].default_port_name, "XUNNET~");
    EXPECT_EQ(statdev_lookup[SD_KOQ_XUN4HD].invalid_id, 9999);
    EXPECT_EQ(statdev_lookup[SD_KOQ_QRMVNET].hardware, 1);
    forget_output();
    // A type without a model is a record's to refuse, not a fault of the unit's.
    EXPECT_EQ(statdev_model(SD_KOQ_PROBEL), 0xFFFF);
    EXPECT_TRUE(reports().empty());

    EXPECT_STREQ(statdev_get_type_name(SD_KOQ_AVENUE), "AVENUE");
    EXPECT_STREQ(statdev_get_type_name(SD_KOQ_TSL5U), "");
    EXPECT_STREQ(statdev_get_type_name(SD_ROUTER), "");
    EXPECT_STREQ(statdev_get_type_name(SD_KOQ_LOGWSC), "LOGGER_WSC");
    SDVIDX tsl = make_device("CAM5.1", "010051", SD_KOQ_TSL, 1);
    EXPECT_STREQ(statdev_get_type_name_by_index(tsl), "TSL");
    EXPECT_STREQ(statdev_get_type_name_by_index(NULL_SDVIDX), "");
}

// A type above the table is the program's own fault.
TEST_F(Types, TypeOutsideTheTableStops) {
    EXPECT_EXIT(statdev_size(_SD_KOQ_MAXTYPE, 10), testing::ExitedWithCode(2), "");
}

TEST_F(Types, GpiPortKinds) {
    const WORD kinds[] = {SD_5910, SD_5910V, SD_5911DEV, SD_VGPIDEV, SD_QRRPP, SD_TCP5911DEV};
    ASSERT_EQ(max_gpioport_types(), 6u);
    for (UINT k = 0; k < 6; k++)
        EXPECT_EQ(get_statdev_type(k), kinds[k]);
    EXPECT_EQ(get_statdev_type(6), NULL_SDTYPE);
    statdev_type_disable("DEV5911");
    EXPECT_TRUE(gpiport_type_disabled(2));
    EXPECT_FALSE(gpiport_type_disabled(0));
    EXPECT_FALSE(gpiport_type_disabled(6)); // not a kind: nothing to switch off
}

// The start-up argument names a type exactly; only that type goes off.
TEST_F(Types, StartUpArgumentSwitchesOneTypeOff) {
    statdev_names_bind();
    ASSERT_TRUE(zebarg_process("statdev_disable=kaleido"));
    ASSERT_TRUE(zebarg_process("statdev_disable=NOSUCH"));
    for (WORD type = 0; type < _SD_KOQ_MAXTYPE; type++)
        EXPECT_FALSE(statdev_type_disabled(type)) << type;
    ASSERT_TRUE(zebarg_process("statdev_disable=KALEIDO"));
    statdev_type_disable("AVENUE");
    for (WORD type = 0; type < _SD_KOQ_MAXTYPE; type++)
        EXPECT_EQ(statdev_type_disabled(type), type == SD_KOQ_KALEIDO || type == SD_KOQ_AVENUE)
            << type;
    EXPECT_FALSE(statdev_type_disabled(NULL_SDTYPE));
}

// The record naming rules read types through the registered table.
TEST_F(Types, NamingRulesUseTheRegisteredTypes) {
    statdev_names_bind();
    char name[40];
    ASSERT_GT(
        statdev_assemble_status_device_name(name, sizeof name, '0', '1', "0051", '/', "26", "CAM5"),
        0);
    EXPECT_STREQ(name, "CAM5.1");
    forget_output();
    EXPECT_EQ(
        statdev_assemble_status_device_name(name, sizeof name, '0', '1', "0051", '8', "", "CAM5"),
        0);
    EXPECT_TRUE(said("UMD type not supported"));
}

} // namespace

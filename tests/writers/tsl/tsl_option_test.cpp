// Per-port options read from global variables, and the driver-wide version system variable.
#include <string>

#include <gtest/gtest.h>

#include "var/optvar.h"
#include "var/var_env.h"
#include "writers/tsl/tslfmt.h"

namespace {

class TslOption : public zeb_test::VarEnv {
protected:
    static void set(const std::string &name, const char *value) {
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name.c_str(), value);
    }
};

struct OptionCase {
    const char *variable;
    const char *value;
    WORD version;
    BOOL pairing;
    WORD option;
    bool ignored;
};

TEST_F(TslOption, ValuesSetTheirFieldOrAreShownAndIgnored) {
    const OptionCase cases[] = {
        {"TslVer_STUDIO", "3.1", 3, FALSE, 1, false},
        {"TslVer_STUDIO", "3.0", 3, FALSE, 1, false},
        {"TslVer_STUDIO", "4.0", 4, FALSE, 1, false},
        {"TslVer_STUDIO", "5.1", 9, FALSE, 1, true},
        {"TslPairing_STUDIO", "ON", 9, TRUE, 1, false},
        {"TslPairing_STUDIO", "off", 9, FALSE, 1, false},
        {"TslPairing_STUDIO", "maybe", 9, FALSE, 1, true},
        {"TslWrapper_STUDIO", "off", 9, FALSE, 0, false},
        {"TslWrapper_STUDIO", "On", 9, FALSE, 1, false},
        {"TslVer_OTHER", "3.1", 9, FALSE, 1, false}, // another port's variable
    };
    for (const OptionCase &c : cases) {
        set(c.variable, c.value);
        WORD version = 9, option = 1;
        BOOL pairing = FALSE;
        capture();
        tsl_option_check(&version, &pairing, &option, "STUDIO");
        std::string out = captured();
        destroy_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, c.variable, nullptr);
        EXPECT_EQ(version, c.version) << c.variable << "=" << c.value;
        EXPECT_EQ(pairing, c.pairing) << c.variable << "=" << c.value;
        EXPECT_EQ(option, c.option) << c.variable << "=" << c.value;
        std::string line =
            std::string("invalid TSL option ") + c.variable + " value <" + c.value + "> (ignored) ";
        EXPECT_EQ(out.find(line) != std::string::npos, c.ignored) << out;
    }

    // Without a wrapper field the wrapper variable is not read.
    set("TslWrapper_STUDIO", "bogus");
    WORD version = 4;
    BOOL pairing = FALSE;
    capture();
    tsl_option_check(&version, &pairing, nullptr, "STUDIO");
    EXPECT_EQ(captured().find("invalid TSL option"), std::string::npos);
}

TEST_F(TslOption, PortsSharingAPrefixKeepTheirOwnOptions) {
    const char *port_a = "GALLERY_NORTH_A1";
    const char *port_b = "GALLERY_NORTH_A2";
    set(std::string("TslPairing_") + port_a, "on");
    set(std::string("TslPairing_") + port_b, "off");
    set(std::string("TslVer_") + port_a, "3.1");
    BOOL pairing_a = FALSE, pairing_b = TRUE;
    WORD version_a = 4, version_b = 4;
    tsl_option_check(&version_a, &pairing_a, nullptr, port_a);
    tsl_option_check(&version_b, &pairing_b, nullptr, port_b);
    EXPECT_TRUE(pairing_a);
    EXPECT_FALSE(pairing_b);
    EXPECT_EQ(version_a, 3);
    EXPECT_EQ(version_b, 4);

    // A variable named with the port name cut to 14 characters still reaches a port that has
    // no variable of its full name.
    const char *port_c = "GALLERY_NORTH_C9";
    set("TslPairing_GALLERY_NORTH_", "on");
    BOOL pairing_c = FALSE;
    char value[32], name[48];
    EXPECT_TRUE(optvar_get("TslPairing_", port_c, 14, value, sizeof value, name, sizeof name));
    EXPECT_STREQ(name, "TslPairing_GALLERY_NORTH_");
    tsl_option_check(&version_a, &pairing_c, nullptr, port_c);
    EXPECT_TRUE(pairing_c);
    EXPECT_FALSE(optvar_get("DefaultPort_", port_c, 13, value, sizeof value));
    // A full name longer than a variable name may be: only the cut form is looked up.
    std::string long_port(30, 'P');
    set("DefaultPort_" + long_port.substr(0, 13), "8901");
    EXPECT_TRUE(optvar_get("DefaultPort_", long_port.c_str(), 13, value, sizeof value));
    EXPECT_STREQ(value, "8901");
}

TEST_F(TslOption, VersionSystemVariable) {
    ASSERT_TRUE(sysvar_handler_register(SV_KOQTSL_VERSION, koqtslu_variable_hdlr, nullptr));
    koqtslu_vers = TSLV_4_0;
    system_variable_execute("_SYSVAR_KOQTSL_VERSION", "tslu_v=3.1");
    EXPECT_EQ(koqtslu_vers, TSLV_3_1);
    EXPECT_EQ(value("_READVAR_KOQTSL_VERSION"), "3.1");
    system_variable_execute("_SYSVAR_KOQTSL_VERSION", "tslu_v=5.0");
    EXPECT_EQ(koqtslu_vers, TSLV_3_1);
    EXPECT_EQ(value("_READVAR_KOQTSL_VERSION"), "3.1");
    system_variable_execute("_SYSVAR_KOQTSL_VERSION", "TSLU_V=4.0");
    EXPECT_EQ(koqtslu_vers, TSLV_4_0);
    EXPECT_EQ(value("_READVAR_KOQTSL_VERSION"), "4.0");
}

} // namespace

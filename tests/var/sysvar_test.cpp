// System variables: dispatch to the registered handlers, read-back names, stores, "VC"
// record building, and the arguments-file rows that refuse folder keywords at run time.
#include <cstring>

#include "core/folders.h"
#include "core/settings.h"
#include "var_env.h"

using namespace zeb_test;

namespace {

class Sysvar : public VarEnv {
protected:
    void SetUp() override {
        VarEnv::SetUp();
        for (int32_t code : {1, 2, 21, 26, 45})
            ASSERT_TRUE(sysvar_handler_register(code, record_hdlr1, nullptr));
        for (int32_t code : {61, 63, 64})
            ASSERT_TRUE(sysvar_handler_register(code, nullptr, record_hdlr2));
    }
};

TEST_F(Sysvar, DispatchReachesTheRowsHandlers) {
    struct row {
        const char *name;
        std::vector<sysvar_call> calls;
    } rows[] = {
        {"_sysvar_debug_flag", {{26, "", "v", false}}},
        {"_SYSVAR_SMS7000_POLLTIME", {{1, "", "v", false}}},
        {"_SYSVAR_COMM_PARAMETERX", {{45, "", "v", false}}},
        {"_SYSVAR_COMM_PARAMETER7", {{64, "7", "v", true}}},
        {"_SYSVAR_COMM_FORMAT", {{21, "", "v", false}}},
        {"_SYSVAR_COMM_FORMAT3", {{63, "3", "v", true}}},
        {"_SYSVAR_PREFS_R1", {{61, "R1", "v", true}}},
        {"_SYSVAR_DEBUG_FILE", {}},  // row without a registered handler
        {"_SYSVAR_NO_SUCH_ROW", {}}, // no row
        {"DEBUG_FLAG", {}},          // not a system variable
        {"_SYSVA", {}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        sysvar_calls.clear();
        capture();
        system_variable_execute(r.name, "v");
        EXPECT_EQ(captured(), "");
        ASSERT_EQ(sysvar_calls.size(), r.calls.size());
        for (size_t i = 0; i < r.calls.size(); i++) {
            EXPECT_EQ(sysvar_calls[i].type, r.calls[i].type);
            EXPECT_EQ(sysvar_calls[i].suffix, r.calls[i].suffix);
            EXPECT_EQ(sysvar_calls[i].cmd, "v");
            EXPECT_EQ(sysvar_calls[i].prefix, r.calls[i].prefix);
        }
    }
}

TEST_F(Sysvar, ReadBackNamesAndReads) {
    sysvar_printf(SV_KOQTSL_VERSION, "%s", "3.1");
    EXPECT_EQ(value("_READVAR_KOQTSL_VERSION"), "3.1");
    EXPECT_STREQ(system_variable_name(SV_KOQTSL_VERSION), "_SYSVAR_KOQTSL_VERSION");
    EXPECT_STREQ(system_variable_name(SV_SMS7000E_POLLTIME), "_SYSVAR_SMS7000_POLLTIME");
    EXPECT_STREQ(system_variable_name(60), "");

    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_SYSVAR_DEBUG_FLAG", "12345");
    char buffer[4] = "xyz";
    EXPECT_EQ(sysvar_retreive(SV_DEBUG_FLAG, buffer, sizeof buffer), 3);
    EXPECT_STREQ(buffer, "123");
    memcpy(buffer, "xyz", 4);
    EXPECT_EQ(sysvar_retreive(SV_ROUTER_PREFS, buffer, sizeof buffer), 0); // prefix row
    EXPECT_EQ(sysvar_retreive(60, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "xyz");
}

TEST_F(Sysvar, VcMessageBuild) {
    char buffer[64];
    WORD n = vc_message_build(SV_ZEB2200_BOOT, "reboot", buffer, sizeof buffer);
    ASSERT_EQ(n, 30);
    EXPECT_EQ(std::string(buffer, n), std::string("VC_SYSVAR_ZEB2200_BOOT\0reboot\0", 30));
    // A small buffer cuts the parts; nothing is written past it.
    char small[12];
    memset(small, '#', sizeof small);
    n = vc_message_build(SV_ZEB2200_BOOT, "reboot", small, 10);
    EXPECT_LE(n, 10);
    EXPECT_EQ(small[10], '#');
}

TEST_F(Sysvar, VcMessageBuildWithUnknownCodeIsFatal) {
    EXPECT_EXIT(
        {
            char buffer[64];
            vc_message_build(68, "x", buffer, sizeof buffer);
        },
        testing::ExitedWithCode(2), "");
}

TEST_F(Sysvar, StoreKeepsTheVariableAsAVcRecord) {
    system_variable_store(SV_ROUTER_PREFS, "R1", "v");
    EXPECT_EQ(value("_SYSVAR_PREFS_R1"), "v");
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0].body, body({"_SYSVAR_PREFS_R1", "v"}));
    EXPECT_EQ(stores[0].source, VAR_MSRC_VC_PERM);
    stores.clear();
    system_variable_store(60, "x", "v"); // no row: nothing
    EXPECT_TRUE(stores.empty());
}

TEST_F(Sysvar, LongRouterNamesKeepTheirOwnPrefsVariable) {
    // Two router names sharing their first 12 characters.
    system_variable_store(SV_ROUTER_PREFS, "STUDIO_ROUTER_A", "a");
    system_variable_store(SV_ROUTER_PREFS, "STUDIO_ROUTER_B", "b");
    EXPECT_EQ(value("_SYSVAR_PREFS_STUDIO_ROUTER_A"), "a");
    EXPECT_EQ(value("_SYSVAR_PREFS_STUDIO_ROUTER_B"), "b");
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1].body, body({"_SYSVAR_PREFS_STUDIO_ROUTER_B", "b"}));
    // A suffix that makes the name too long is refused, not cut.
    stores.clear();
    capture();
    system_variable_store(SV_ROUTER_PREFS, "A_ROUTER_NAME_FAR_TOO_LONG_X", "c");
    captured();
    EXPECT_TRUE(stores.empty());
}

TEST_F(Sysvar, ArgumentsRowsRefuseFolderKeywordsAtRunTime) {
    std::string before = fileuser_system_path;
    capture();
    EXPECT_TRUE(vc(body({"_SYSVAR_ZEBARG", "system_path=/tmp"}), VAR_MSRC_CONSOLE));
    EXPECT_TRUE(vc(body({"_SYSVAR_AUTOCFG1", "root_file=/tmp/x"}), VAR_MSRC_CONSOLE));
    std::string out = captured();
    EXPECT_NE(out.find("folder settings are taken at start only"), std::string::npos) << out;
    EXPECT_EQ(before, fileuser_system_path);

    comled_multiport_failure_check = 0;
    capture();
    EXPECT_TRUE(vc(body({"_SYSVAR_ZEBARG", "multiport_fail_check=on"}), VAR_MSRC_CONSOLE));
    captured();
    EXPECT_NE(comled_multiport_failure_check, 0);
}

} // namespace

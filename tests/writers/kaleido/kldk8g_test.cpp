// The K2/Alto driver's settings: the option list and id mode through their system variables,
// the arguments-file keywords, the retired list variables and the id services it gives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/zebarg.h"
#include "statdev/ids.h"
#include "tally/tally_env.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "writers/kaleido/xml/kldk8g.h"

using namespace zeb_test;

namespace {

class Kldk2Options : public TallyEnv {
protected:
    void SetUp() override {
        TallyEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        kldk2_bind();
    }
    std::string var(const char *name) {
        char buffer[VARLENGTH + 1];
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return buffer;
    }
    size_t warnings() {
        size_t n = 0;
        for (const std::string &r : reports())
            n += r.rfind("WARNING", 0) == 0;
        return n;
    }
};

TEST_F(Kldk2Options, SystemVariablesSetTheDriver) {
    system_variable_execute("_SYSVAR_KALEIDO_PARAMETER", "DeviceWaitTime=1000;");
    EXPECT_EQ(var("_READVAR_K2DEVDLY"), "1000");
    EXPECT_EQ(kldk2_options_read().device_wait_delay, 1000);

    system_variable_execute("_SYSVAR_KALEIDO_PARAMETER", "TxTime=20000;TxBackground=silent");
    EXPECT_EQ(kldk2_txtime, 20000);
    EXPECT_EQ(kldk2_rxtimeout, 23000);
    KLDXML_OPTIONS o = kldk2_options_read();
    EXPECT_EQ(o.rxtimeout, 23000);
    EXPECT_EQ(o.tx_background, KXTXB_OFF);
    EXPECT_EQ(o.device_wait_delay, 1000); // earlier lists stay applied

    system_variable_execute("_SYSVAR_KALEIDO_PARAMETER", "TxTime=abc;RxTime=-5");
    EXPECT_EQ(kldk2_txtime, 20000);
    EXPECT_EQ(kldk2_rxtimeout, 23000);

    system_variable_execute("_SYSVAR_ALTO_VERSION", "id_from_serialno");
    EXPECT_FALSE(kldk2_use_alto2);
    EXPECT_EQ(var("_READVAR_ALTOVER"), "");
    system_variable_execute("_SYSVAR_ALTO_VERSION", "ID_FROM_SERIALNO");
    EXPECT_TRUE(kldk2_use_alto2);
    EXPECT_TRUE(statdev_id_hooks.kaleido_alto_mode2());
    EXPECT_EQ(var("_READVAR_ALTOVER"), "2:IDFROMSERIALNO");
    system_variable_execute("_SYSVAR_ALTO_VERSION", "1");
    EXPECT_FALSE(kldk2_use_alto2);
    EXPECT_EQ(var("_READVAR_ALTOVER"), "1:IDFROMNAME");
}

TEST_F(Kldk2Options, RetiredListsWarnOnceAndChangeNothing) {
    KLDXML_OPTIONS before = kldk2_options_read();
    forget_output();
    system_variable_execute("_SYSVAR_ALTO_LIST", "1,Studio");
    EXPECT_EQ(warnings(), 1u);
    forget_output();
    system_variable_execute("_SYSVAR_ALTO_LIST", "2,Other");
    system_variable_execute("_SYSVAR_GATEWAY_LIST", "10.0.0.1");
    system_variable_execute("_SYSVAR_KALEIDO_LIST", "1,K2");
    EXPECT_EQ(warnings(), 2u); // one each for the other two
    KLDXML_OPTIONS after = kldk2_options_read();
    EXPECT_EQ(after.rxtimeout, before.rxtimeout);
    EXPECT_EQ(after.txtime, before.txtime);
    EXPECT_EQ(after.use_alto2, before.use_alto2);
}

TEST_F(Kldk2Options, ArgumentsKeywordsAndIdServices) {
    EXPECT_TRUE(zebarg_process("kldk2_params=500,20000,40000"));
    KLDXML_OPTIONS o = kldk2_options_read();
    EXPECT_EQ(o.rxtimeout, 15000);
    EXPECT_EQ(o.open_id_wait, 20000);
    EXPECT_EQ(o.txtime, 5000);
    EXPECT_TRUE(zebarg_process("kx_umd_id=SerialNo"));
    EXPECT_TRUE(kldk2_options_read().use_alto2);
    EXPECT_TRUE(zebarg_process("kx_umd_id=other"));
    EXPECT_TRUE(kldk2_options_read().use_alto2);

    char text[29];
    EXPECT_EQ(statdev_id_hooks.kaleido_alto_address("UMD 1234", text, sizeof text), 4);
    EXPECT_STREQ(text, "1234");
    EXPECT_EQ(statdev_id_hooks.kaleido_alto_address("Studio A", text, sizeof text), 0);
    char small[4];
    EXPECT_EQ(statdev_id_hooks.kaleido_alto_address("UMD 1234", small, sizeof small), 0);
}

} // namespace

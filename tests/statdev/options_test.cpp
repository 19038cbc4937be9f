// Status-device options written to the status-device parameter variable: one "name=value"
// option per text, switches with their read-back variables, the store's count for new ports
// and the socket-name format.
#include "core/settings.h"
#include "statdev/options.h"
#include "statdev/statdev_env.h"
#include "var/named.h"
#include "var/sysvar.h"

using namespace zeb_test;

namespace {

class Options : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        statdev_names_bind();
    }
    // Written as the variable layer writes it.
    static void set(const char *text) {
        system_variable_execute(system_variable_name(SV_STATDEV_PARAMETER), text);
    }
    static std::string value(const char *name) {
        char buffer[VARLENGTH + 1] = "";
        get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, buffer, sizeof buffer);
        return buffer;
    }
};

TEST_F(Options, RecordsPerNewPort) {
    struct Case {
        const char *text;
        WORD count;
    };
    const Case cases[] = {
        {"MaxUmdsPerPort=1024", 1024},    {"MaxUmdsPerPort=abc", 1024},
        {"MaxUmdsPerPort=100", 1024},     {"MaxUmdsPerPort=2000", 2000},
        {"max_umds_per_port=1500", 1500}, {"MaxUmdsPerPort=-3000", 1500},
    };
    for (const Case &c : cases) {
        set(c.text);
        EXPECT_EQ(sdvalloc_count, c.count) << c.text;
    }
    EXPECT_TRUE(reports().empty());
    // Beyond what a port's records can number: the most there can be, with a warning.
    set("MaxUmdsPerPort=5000");
    EXPECT_EQ(sdvalloc_count, SDVALLOC_MAX_RECORDS);
    EXPECT_EQ(reports(), std::vector<std::string>{"WARNING MaxUmdsPerPort too large: 4095 used"});
    set("MaxUmdsPerPort=70000"); // would wrap in 16 bits
    EXPECT_EQ(sdvalloc_count, SDVALLOC_MAX_RECORDS);
}

TEST_F(Options, SwitchesAndTheirReadBacks) {
    set("allowdupid=ON");
    EXPECT_TRUE(statdev_dup_id_allowed);
    EXPECT_EQ(value("_READVAR_SDV_DUPID"), "ALLOWED");
    set("AllowDupID=yes"); // not a switch value: kept, and the state written again
    EXPECT_TRUE(statdev_dup_id_allowed);
    set("allow_dup_id=0");
    EXPECT_FALSE(statdev_dup_id_allowed);
    EXPECT_EQ(value("_READVAR_SDV_DUPID"), "DISALLOWED");
    set("AllowDupID =on"); // the space makes it another name
    EXPECT_FALSE(statdev_dup_id_allowed);

    set("  AllowVipSection=  1");
    EXPECT_TRUE(statdev_vip_section_allowed);
    EXPECT_EQ(value("_READVAR_VIP_SEC"), "ALLOWED");
    set("console1_mvp_address=On");
    EXPECT_TRUE(statdev_console1_mvp_address);
    EXPECT_TRUE(Console1MvpAddress);
    EXPECT_EQ(value("_READVAR_CON1_MVP"), "ON");
    set("AuxVariable=off");
    EXPECT_FALSE(statdev_auxvar_enable);

    // One option per text: the first line's value runs to its end.
    set("AllowDupID=on\nAuxVariable=on");
    EXPECT_TRUE(statdev_dup_id_allowed);
    EXPECT_FALSE(statdev_auxvar_enable);
    for (const char *text : {"", "=on", "AuxVariable=", "AuxVariable", "NoSuchOption=on"})
        set(text);
    EXPECT_FALSE(statdev_auxvar_enable);
    EXPECT_TRUE(reports().empty());
}

TEST_F(Options, SocketNameFormat) {
    EXPECT_EQ(statdev_socket_name_format, SNFMT_USE_NO_IPPORT);
    set("SocketNameFormat=fixed");
    EXPECT_EQ(reports(), std::vector<std::string>{"SOFTWARE incorrect socket name format setup"});
    EXPECT_EQ(value("_READVAR_SDV_SNFMT"), "NO IPPORT");
    set("socket_name_format=use_ipport");
    EXPECT_EQ(statdev_socket_name_format, SNFMT_USE_IPPORT);
    EXPECT_EQ(value("_READVAR_SDV_SNFMT"), "USE IPPORT");
    set("SocketNameFormat=UseNoIPPort");
    EXPECT_EQ(statdev_socket_name_format, SNFMT_USE_NO_IPPORT);
}

} // namespace

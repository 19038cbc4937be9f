// The unit network's gate: the class of every message a peer may send, every record code of
// the vocabulary among them, and what each class gets from each kind of sender.
#include "net/gate.h"

#include <map>
#include <string>

#include "cfg/cfgfile.h"
#include "core/settings.h"
#include "net/net_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

const std::string Z("\0", 1);
constexpr ZEBM_CLASS LIVE = ZEBM_CLASS::live, CONFIGURATION = ZEBM_CLASS::configuration,
                     IDENTITY = ZEBM_CLASS::identity, RIGHTS = ZEBM_CLASS::rights,
                     COMMAND = ZEBM_CLASS::command, OWN = ZEBM_CLASS::own;

class Gate : public ::testing::Test {
protected:
    void SetUp() override { start_net(); }
};

ZEBM_CLASS class_of(const std::string &message) {
    return zebnet_message_class(message.data(), static_cast<WORD>(message.size()));
}

// Every code of the vocabulary has the class written here for it: a new code is not taken by a
// peer until this table says what its records may change.
TEST_F(Gate, EveryRecordCodeHasItsClass) {
    const std::map<std::string, ZEBM_CLASS> expected = {
        {"DR", CONFIGURATION},  {"DP", CONFIGURATION},  {"DN", CONFIGURATION},
        {"SN", CONFIGURATION},  {"RI", CONFIGURATION},  {"RO", CONFIGURATION},
        {"RCI", CONFIGURATION}, {"RCO", CONFIGURATION}, {"AI", IDENTITY},
        {"DS", CONFIGURATION},  {"SD", CONFIGURATION},  {"SC", CONFIGURATION},
        {"SA", CONFIGURATION},  {"VC", LIVE},           {"OC", CONFIGURATION},
        {"DI", IDENTITY},       {"DO", LIVE},           {"LR", CONFIGURATION},
        {"QC", CONFIGURATION},  {"QD", CONFIGURATION},  {"QDN", CONFIGURATION},
        {"QO", CONFIGURATION},  {"QR", CONFIGURATION},  {"QSN", CONFIGURATION},
        {"QT", CONFIGURATION},  {"QV", CONFIGURATION},  {"RT", CONFIGURATION},
        {"SR", LIVE},           {"TR", CONFIGURATION},  {"TS", CONFIGURATION},
        {"XD", CONFIGURATION},  {"YS", CONFIGURATION},  {"YR", CONFIGURATION},
        {"QY", CONFIGURATION},  {"CS", CONFIGURATION},  {"IP", IDENTITY},
        {"DG", CONFIGURATION},  {"NP", RIGHTS},         {"PI", CONFIGURATION},
        {"VS", CONFIGURATION},  {"TA", CONFIGURATION},  {"PRR", CONFIGURATION},
        {"PRI", CONFIGURATION}, {"PRO", CONFIGURATION}, {"DT", CONFIGURATION},
        {"LDN", CONFIGURATION}, {"LSN", CONFIGURATION}, {"GN", CONFIGURATION},
        {"WO", CONFIGURATION},  {"PD", CONFIGURATION},
    };
    for (WORD m = 0; m < NUM_MSGTYPE; m++) {
        std::string code = ZEBMStrings[m].text;
        SCOPED_TRACE(code);
        auto row = expected.find(code);
        ASSERT_NE(row, expected.end()) << "a record code without a class in this test";
        EXPECT_EQ(ZEBM_class(m), row->second);
        // A record of the code as a peer sends it: the code and a body of a device's name.
        EXPECT_EQ(class_of(code + "CAM1" + Z), row->second);
    }
    EXPECT_EQ(expected.size(), static_cast<size_t>(NUM_MSGTYPE));
}

// The link's own messages, the data messages, and the records whose owner or name decides.
TEST_F(Gate, MessagesOfTheLinkAndRecordsByTheirOwner) {
    struct Case {
        std::string message;
        ZEBM_CLASS cls;
    } cases[] = {
        {"ZHELLO?", LIVE},
        {"ZHELLO!", LIVE},
        {"ZRUNNING", LIVE},
        {"ZSTARTING", LIVE},
        {"ZNULL", LIVE},
        {"ZCONSOL0", LIVE},
        {"ZCONSOL1", LIVE},
        {"ZCONSOL2", LIVE},
        {"ZXFERD", LIVE},
        {"ZGONE", LIVE},
        {"ZREBOOT", COMMAND},
        {"ZKILL", COMMAND},
        {"ZERASE0a580603", COMMAND},
        {"ZQUIT", LIVE}, // unknown: nothing runs
        {"DOR" + Z + "O" + Z, LIVE},
        {"DQR" + Z + "O" + Z, LIVE},
        {"DCR" + Z + "O" + Z, LIVE},
        {"SRCAM" + Z, LIVE},
        {"SG1REALSIG" + Z + "000", LIVE},
        {"ONR" + Z + "O" + Z, LIVE},
        {"INR" + Z + "I" + Z, LIVE},
        {"WE12", LIVE},
        {"FTeve" + Z + "00W000040peer.txt" + Z + "x" + Z + "r1", COMMAND},
        {"VCSpeed" + Z + "12" + Z, LIVE},
        {"VC_SYSVAR_ZEB2200_BOOT" + Z + "reboot" + Z, OWN},
        {"VC_SYSVAR_ZEB2200_NEWFILES" + Z + "delete" + Z, OWN},
        {"PI~WEBCONSOLE" + Z + "~UDef" + Z + "eve" + Z, RIGHTS},
        {"PI~WEBCONSOLE" + Z + "~UPwd" + Z + "eve" + Z, RIGHTS},
        {"PD~WEBCONSOLE" + Z + "~UDef" + Z + "eve" + Z, RIGHTS},
        {"PD~DUZURED" + Z + "~DUZURED" + Z + "MST" + Z, OWN},
        {"PI~DUZURED" + Z + "~DUZURED" + Z + "STATE" + Z, OWN},
        {"PDKLD" + Z + "CAM1" + Z + "layout" + Z, CONFIGURATION},
        // The owner is compared whole.
        {"PI~WEBCONSOLEX" + Z + "~UDef" + Z, CONFIGURATION},
        {"PD~DUZUREDX" + Z + "~DUZURED" + Z, CONFIGURATION},
        {"NPuser_0" + Z + "Admin" + Z + "pwned" + Z, RIGHTS},
        {"DI10a58060200000000", IDENTITY},
        {"AIID7", IDENTITY},
        {"QQ1", CONFIGURATION}, // no such code: the record path refuses it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(class_of(c.message), c.cls);
    }
}

// Each class against each sender.
TEST_F(Gate, EachClassAgainstEachOrigin) {
    using V = ZEBNET_VERDICT;
    const V T = V::take, R = V::refuse, L = V::own_link;
    struct Row {
        ZEBM_CLASS cls;
        V guest, unit, unit_admin;
    } rows[] = {
        {LIVE, T, T, T},   {CONFIGURATION, T, T, T}, {IDENTITY, R, R, T},
        {RIGHTS, R, R, T}, {COMMAND, R, L, T},       {OWN, R, R, R},
    };
    static_assert(sizeof rows / sizeof rows[0] == ZEBM_CLASSES);
    for (const Row &r : rows) {
        SCOPED_TRACE(ZEBM_class_name(r.cls));
        EXPECT_EQ(zebnet_gate_verdict(r.cls, ZEBNET_ORIGIN::guest), r.guest);
        EXPECT_EQ(zebnet_gate_verdict(r.cls, ZEBNET_ORIGIN::unit), r.unit);
        EXPECT_EQ(zebnet_gate_verdict(r.cls, ZEBNET_ORIGIN::unit_admin), r.unit_admin);
    }
}

// The gate on a node: a guest, a configured unit, the same with remote administration; a
// configured unit's commands other than ZKILL and ZERASE are refused; each refusal is one warning
// for the sender and class a minute, naming both.
TEST_F(Gate, RefusalsNameSenderAndClassOnceAMinute) {
    set_own_address(ip4(10, 88, 6, 250));
    zebnet_local_node_assign(1, ip4(10, 88, 6, 250));
    zebnet_local_node = zebnet_node_find(ip4(10, 88, 6, 250));
    zebnet_node_assign(5, ip4(10, 88, 6, 3), 0);
    WORD unit = zebnet_node_find(ip4(10, 88, 6, 3));
    WORD guest = zebnet_guest_node_create(ip4(10, 88, 6, 2));
    ASSERT_LT(unit, MAX_ZEB_NODE);
    ASSERT_LT(guest, MAX_ZEB_NODE);
    using V = ZEBNET_VERDICT;
    struct Case {
        const char *what;
        WORD node;
        BOOL admin;
        std::string message;
        V verdict;
        std::string said; // "" none
    } cases[] = {
        {"guest's DI", guest, TRUE, "DI10a58060200000000", V::refuse,
         "\": refused, not a configured unit (identity and partners) (unit network, "
         "10.88.6.2)"},
        {"guest's second identity record: counted, not written", guest, TRUE, "AIID7", V::refuse,
         ""},
        {"guest's NP", guest, FALSE, "NPuser_0" + Z + "Admin" + Z, V::refuse,
         "\": refused, not a configured unit (rights and credentials) (unit network, "
         "10.88.6.2)"},
        {"guest's router", guest, FALSE, "DRVID" + Z, V::take, ""},
        {"unit's DI", unit, FALSE, "DI70a58060200000000", V::refuse,
         "\": refused, zebnet_remote_admin is off (identity and partners) (unit network, "
         "10.88.6.3)"},
        {"unit's DI with remote administration", unit, TRUE, "DI70a58060200000000", V::take, ""},
        {"unit's ZKILL", unit, FALSE, "ZKILL", V::own_link, ""},
        {"unit's ZERASE", unit, FALSE, "ZERASE0a580602", V::own_link, ""},
        {"unit's ZREBOOT", unit, FALSE, "ZREBOOT", V::refuse,
         "Unit network: ZREBOOT from 10.88.6.3 refused: zebnet_remote_admin is off (command)"},
        {"unit's ZKILL with remote administration", unit, TRUE, "ZKILL", V::take, ""},
        {"unit's changeover state", unit, TRUE, "PD~DUZURED" + Z + "~DUZURED" + Z + "MST" + Z,
         V::refuse, "\": refused, never a peer's (the unit's own state) (unit network, 10.88.6.3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zebnet_remote_admin = c.admin;
        std::string out = output_of([&] {
            EXPECT_EQ(zebnet_gate(c.node, c.message.data(), static_cast<WORD>(c.message.size())),
                      c.verdict);
        });
        if (c.said.empty()) {
            EXPECT_EQ(out.find("refused"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(c.said), std::string::npos) << out;
            EXPECT_EQ(out.find(c.said, out.find(c.said) + 1), std::string::npos) << out;
        }
    }
    zebnet_remote_admin = FALSE;
}

} // namespace

namespace {

// The partner's transfer without remote administration here: each refused type is warned about
// once in the transfer, whatever its class; once the transfer is done, once a minute a class.
TEST_F(Gate, PartnersTransferIsWarnedAboutOnceForEachType) {
    set_own_address(ip4(10, 88, 6, 250));
    zebnet_local_node_assign(1, ip4(10, 88, 6, 250));
    zebnet_local_node = zebnet_node_find(ip4(10, 88, 6, 250));
    zebnet_node_assign(1, ip4(10, 88, 6, 7), 0);
    WORD partner = zebnet_node_find(ip4(10, 88, 6, 7));
    ASSERT_LT(partner, MAX_ZEB_NODE);
    zebnet_partner_list_refresh();
    ASSERT_TRUE(zebnet_partner(partner));
    zebnet_remote_admin = FALSE;
    zebnet_node[partner].cfg_transfer_done = FALSE;
    struct Case {
        std::string record;
        bool said;
    } cases[] = {
        {"DI70a58060900000000", true},       {"DI80a58060800000000", false},
        {"NPuser_7" + Z + "eve" + Z, true},  {"PI~WEBCONSOLE" + Z + "~TlyN" + Z + "01" + Z, true},
        {"NPuser_8" + Z + "ann" + Z, false},
    };
    auto run = [&](const std::string &record) {
        return output_of([&] {
            EXPECT_EQ(zebnet_gate(partner, record.data(), static_cast<WORD>(record.size())),
                      ZEBNET_VERDICT::refuse);
        });
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.record.substr(0, 2));
        std::string out = run(c.record);
        EXPECT_EQ(out.find("refused, zebnet_remote_admin is off") != std::string::npos, c.said)
            << out;
    }
    // The transfer done: the class rule, whose minute has not begun for this sender.
    zebnet_node[partner].cfg_transfer_done = TRUE;
    EXPECT_NE(run("DI90a58060a00000000").find("refused"), std::string::npos);
    EXPECT_EQ(run("AIID9").find("refused"), std::string::npos);
}

} // namespace

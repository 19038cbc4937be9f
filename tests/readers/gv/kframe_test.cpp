// The K-Frame reader in-process, on a port record bound to router "KF" without a task: the XML
// scanner (values, entities, envelopes cut between reads, skipped elements, tag errors), the
// tables and their value pool, and the derivation of switcher outputs, engine buses, re-entries
// and engine inputs from one scripted switcher; the options.
#include <string>

#include "readers/gv/kframe_env.h"

using namespace zeb_test;

namespace {

class KframeTables : public KframeEnv {};
class KframeDerive : public KframeEnv {
protected:
    // The scripted switcher loaded whole, "op.1" made first.
    KFRM_PORT *loaded(const KframeScript &script = KframeScript()) {
        KFRM_PORT *p = bind();
        out("op.1");
        feed(p, script.load());
        return p;
    }
};

// A logical source's pooled name.
std::string logsrc_text(KFRM_PORT *p, int suite, int id, WORD field) {
    return kframe_pool_text(p, p->LogSrc[suite - 1][id - 1][field]);
}

TEST_F(KframeTables, ValuesAndEntitiesAsTheScannerReadsThem) {
    struct Case {
        std::string name_element;
        std::string stored;
    } cases[] = {
        {"<Name>Camera 12</Name>", "Camera 12"},
        {"<Name>A &lt;B&gt; &amp; &quot;C&quot;</Name>", "A <B> & \"C\""},
        {"<Name>CAM&nbsp;1</Name>", "CAM1"},
        {"<Name>" + std::string(63, 'x') + "</Name>", std::string(63, 'x')},
        {"<Name>" + std::string(64, 'x') + "</Name>", ""},
    };
    for (const Case &c : cases) {
        KFRM_PORT *p = bind();
        KframeScript s;
        s.logsrc = "<LogSrc ID=\"12\" Type=\"Def\"><VSrc>7</VSrc>" + c.name_element + "</LogSrc>\n";
        feed(p, s.subscription() + s.logical());
        EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Name), c.stored) << c.name_element;
    }
}

// An envelope cut in the middle of an element is scanned once whole, its first part once only:
// the same tables in every way of cutting it.
TEST_F(KframeTables, EnvelopeCutBetweenReadsIsScannedOnceWhole) {
    KframeScript s;
    std::string bytes = s.subscription() + s.configuration() + s.engineering() + s.logical();
    WORD whole_fill = 0;
    for (size_t read : {size_t(0), size_t(1), size_t(7), size_t(100)}) {
        KFRM_PORT *p = bind();
        kframe_tables_clear(p);
        DWORD bits = feed(p, bytes, read);
        EXPECT_TRUE(bits & KF_RXR_ETP) << read;
        EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Panel), "CAM12") << read;
        EXPECT_EQ(p->EngSrc[7][IES_BNC_K], 14) << read;
        EXPECT_EQ(std::string(kframe_pool_text(p, p->SuiteConfigVPE[0][0][ISC_RName])), "M1")
            << read;
        // Each string stored once: a part scanned twice would have stored it again.
        if (read == 0)
            whole_fill = p->xml_pool_index_tally;
        EXPECT_EQ(p->xml_pool_index_tally, whole_fill) << read;
        EXPECT_EQ(p->tally_complete & (TC_Config | TC_EngSrc | TC_LogSrc(0)),
                  TC_Config | TC_EngSrc | TC_LogSrc(0))
            << read;
    }
}

// An element that never ends fills the buffer: the port re-handshakes instead of scanning on.
TEST_F(KframeTables, UnterminatedElementFillingTheBufferResetsThePort) {
    KFRM_PORT *p = bind();
    p->link.task_state = TSKS_NORMAL;
    KframeScript s;
    feed(p,
         s.subscription() + "<ETP>\n<LogicalSourceMap Suite=\"1\">\n<LogSrc ID=\"1\"><Name>" +
             std::string(9000, 'x'),
         1000);
    EXPECT_EQ(p->link.task_state, TSKS_RESET);
}

TEST_F(KframeTables, UnknownElementIsSkippedWholeAndItsSiblingHandled) {
    KFRM_PORT *p = bind();
    KframeScript s;
    s.logsrc = "<LogSrc ID=\"12\"><Fancy><Name>WRONG</Name><Deep><Panel>X</Panel></Deep></Fancy>"
               "<Panel>CAM12</Panel></LogSrc>\n<Odd-Thing/>\n<LogSrc ID=\"13\"><Panel>CAM13</Panel>"
               "</LogSrc>\n";
    feed(p, s.subscription() + s.logical());
    EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Name), "");
    EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Panel), "CAM12");
    EXPECT_EQ(logsrc_text(p, 1, 13, ILS_Panel), "CAM13");
}

// A byte that cannot continue a tag passes the element over; the scan goes on after it.
TEST_F(KframeTables, UnreadableTagIsSkippedNotStalledOn) {
    KFRM_PORT *p = bind();
    KframeScript s;
    s.logsrc = "<LogSrc ID=\"12\" ?odd><Panel>NOT</Panel></LogSrc>\n<!-- note -->\n"
               "<LogSrc ID=\"13\"><Panel>CAM13</Panel></LogSrc>\n";
    DWORD bits = feed(p, "<?xml version=\"1.0\"?>\n" + s.subscription() + s.logical());
    EXPECT_TRUE(bits & KF_RXR_ETP);
    EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Panel), "");
    EXPECT_EQ(logsrc_text(p, 1, 13, ILS_Panel), "CAM13");
}

// A closing tag that does not match stops envelopes completing for the rest of the call; the
// next call starts clean.
TEST_F(KframeTables, MismatchedClosingTagSpoilsOnlyTheRestOfTheCall) {
    KFRM_PORT *p = bind();
    KframeScript s;
    std::string bad = etp("<EngineeringSourceMap><Type>Full</Type><EngSrc ID=\"7\"></Wrong>"
                          "</EngineeringSourceMap>\n");
    DWORD bits = feed(p, bad + s.configuration());
    EXPECT_FALSE(bits & KF_RXR_ETP);
    EXPECT_EQ(p->tally_complete & TC_Config, 0u);
    bits = feed(p, s.configuration());
    EXPECT_TRUE(bits & KF_RXR_ETP);
    EXPECT_EQ(p->tally_complete & TC_Config, TC_Config);
}

TEST_F(KframeTables, LogSrcUpdateWithoutMenuClearsTheMenu) {
    KFRM_PORT *p = bind();
    KframeScript s;
    feed(p, s.subscription() + s.logical());
    ASSERT_EQ(logsrc_text(p, 1, 12, ILS_Menu), "Camera 12");
    feed(p, etp("<LogicalSourceMap Suite=\"1\"><LogSrc ID=\"12\" Type=\"Def\"><VSrc>7</VSrc>"
                "<Panel>CAM12</Panel></LogSrc></LogicalSourceMap>\n"));
    EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Menu), "");
    EXPECT_EQ(logsrc_text(p, 1, 12, ILS_Panel), "CAM12");
    EXPECT_EQ(p->LogSrc[0][11][ILS_VSrc], 7);
}

TEST_F(KframeTables, SubscriptionSetsSuitesAndAvailability) {
    KFRM_PORT *p = bind();
    KframeScript s;
    s.suites = "<Suite ID=\"1\">Subscribed</Suite><Suite ID=\"2\">Subscribed</Suite>"
               "<Suite ID=\"3\">Unsubscribed</Suite>";
    feed(p, s.subscription());
    EXPECT_EQ(p->tc_logsrcall, TC_LogSrc(0) | TC_LogSrc(1));
    EXPECT_EQ(p->tc_vpeinputcontributionall,
              TC_VPEInputContribution(0) | TC_VPEInputContribution(1));
    EXPECT_EQ(p->tc_vpeoutputcontributionall,
              TC_VPEOutputContribution(0) | TC_VPEOutputContribution(1));
    EXPECT_EQ(p->suite_available, 0x7);
}

// Two full tally updates in one call reset the tally region once: both tables stay; in two
// calls the second reset leaves the first table incomplete.
TEST_F(KframeTables, TallyRegionResetsOncePerCall) {
    KFRM_PORT *p = bind();
    KframeScript s;
    feed(p, s.subscription());
    feed(p, s.engineering() + s.logical());
    EXPECT_EQ(p->tally_complete & (TC_EngSrc | TC_LogSrc(0)), TC_EngSrc | TC_LogSrc(0));
    EXPECT_EQ(std::string(kframe_pool_text(p, p->EngSrc[6][IES_Name])), "Cam 12");
    feed(p, s.engineering());
    feed(p, s.logical());
    EXPECT_EQ(p->tally_complete & (TC_EngSrc | TC_LogSrc(0)), TC_LogSrc(0));
}

TEST_F(KframeTables, SetCompleteWhileIncompleteEndsNothingAndDerivesNothing) {
    KFRM_PORT *p = bind();
    out("op.1");
    KframeScript s;
    // No output tally table.
    std::string bytes = s.authentication() + s.subscription() + s.configuration() +
                        s.engineering() + s.logical() + s.vpe_outputs() + s.vpe_inputs() +
                        s.set_complete() + etp("<Heartbeat/>\n");
    DWORD bits = feed(p, bytes);
    EXPECT_TRUE(bits & KF_RXR_HBEAT); // the call went on past the set-complete
    EXPECT_FALSE(kframe_tables_complete(p));
    EXPECT_EQ(carries("op.1"), "");
    EXPECT_FALSE(has_output("1.ME1.PgmA"));
}

TEST_F(KframeTables, PoolCheckAsksForAllMapsWhenTheTallyRegionRunsShort) {
    KFRM_PORT *p = bind();
    KframeScript s;
    feed(p, s.load());
    ASSERT_TRUE(kframe_tables_complete(p));
    p->tx_cycle = 3;
    kframe_pool_check(p);
    EXPECT_EQ(p->tx_cycle, 3);
    // As if many partial updates had filled the region.
    p->xml_pool_index_tally = static_cast<WORD>(KF_POOL_SIZE_TALLY - 10);
    kframe_pool_check(p);
    EXPECT_EQ(p->tx_cycle, 8);
}

// Numbers out of range skip their element and never index outside the tables.
TEST_F(KframeTables, OutOfRangeNumbersSkipTheirElement) {
    KFRM_PORT *p = bind();
    KframeScript s;
    s.outputs = "<Output OutNum=\"129\" Suite=\"1\" LogSrc=\"12\"/><Output OutNum=\"0\"/>"
                "<Output OutNum=\"2\" Suite=\"9\" LogSrc=\"99999\"/>";
    s.engsrc = "<EngSrc ID=\"513\"><BNC_V>1</BNC_V></EngSrc><EngSrc ID=\"-1\"/>";
    feed(p, s.engineering() + s.output_tally());
    EXPECT_EQ(p->OutputTally[1][IOT_Suite], 0);
    EXPECT_EQ(p->OutputTally[1][IOT_LogSrc], 0);
    EXPECT_TRUE(p->tally_complete & TC_OutputTally);
}

TEST_F(KframeDerive, SwitcherOutputShowsItsSourceLabelled) {
    loaded();
    EXPECT_EQ(carries("op.1"), "12");
    EXPECT_EQ(label("12"), "CAM12");
}

TEST_F(KframeDerive, EngineBusesSelectTheReentryWhichMixesTheInputBuses) {
    loaded();
    EXPECT_EQ(carries("1.ME1.PgmA"), "M1.PgmA");
    EXPECT_EQ(carries("MAIN.ME1.PgmA"), "M1.PgmA");
    EXPECT_EQ(carries("M1.PgmA"), "M1.Bkgd M1.Key1");
    EXPECT_EQ(fed_by("M1.PgmA"), "M1.PgmA");
    EXPECT_EQ(fed_by("M1.Bkgd"), "M1.Bkgd");
    EXPECT_EQ(fed_by("M1.Key1"), "M1.Key1");
    // The engine input buses show their sources; a key cut shows the key BNC.
    EXPECT_EQ(carries("M1.Bkgd"), "12");
    EXPECT_EQ(carries("M1.Key1"), "13");
    EXPECT_EQ(carries("M1.Key1-cut"), "14");
}

TEST_F(KframeDerive, OutputsOfASuiteNotActiveAreCleared) {
    KframeScript s;
    s.outputs = "<Output OutNum=\"1\" Suite=\"2\" LogSrc=\"12\"/>";
    loaded(s);
    EXPECT_EQ(carries("op.1"), "");
}

TEST_F(KframeDerive, LogicalIndirectionToZeroClearsTheOutput) {
    KframeScript s;
    s.logsrc += "<LogSrc ID=\"20\" Type=\"Def\"><VSrc SType=\"Log\">0</VSrc></LogSrc>\n";
    s.outputs = "<Output OutNum=\"1\" Suite=\"1\" LogSrc=\"20\"/>";
    KFRM_PORT *p = bind();
    MEMIDX o = out("op.1");
    MEMIDX i = in("12");
    router_update3(kf_, o, SX_ON, SX_SWITCH, 1, &i);
    feed(p, s.load());
    EXPECT_EQ(carries("op.1"), "");
}

TEST_F(KframeDerive, NoCreateLeavesEngineBusesUnmade) {
    kframe_variable_hdlr(SV_KFRAME_PARM, "NoCreate=1");
    loaded();
    EXPECT_FALSE(has_output("1.ME1.PgmA"));
    EXPECT_FALSE(has_output("MAIN.ME1.PgmA"));
    EXPECT_EQ(carries("op.1"), "12");
}

// The round robin passes every output through the derivation: one without a dot is cleared,
// one made later of a known form is derived.
TEST_F(KframeDerive, RoundRobinClearsForeignOutputsAndDerivesNewOnes) {
    KFRM_PORT *p = loaded();
    MEMIDX plain = out("PLAIN");
    MEMIDX i = in("12");
    router_update3(kf_, plain, SX_ON, SX_SWITCH, 1, &i);
    MEMIDX bus = out("M1.Bkgd");
    (void)bus;
    for (int pass = 0; pass < 40; pass++)
        kframe_derive_pass(p);
    EXPECT_EQ(carries("PLAIN"), "");
    EXPECT_EQ(carries("op.1"), "12");
    EXPECT_EQ(carries("M1.PgmA"), "M1.Bkgd M1.Key1");
}

// A change of one switcher output with a set-complete moves it to its new source.
TEST_F(KframeDerive, OutputTallyUpdateMovesTheOutput) {
    KFRM_PORT *p = loaded();
    ASSERT_EQ(carries("op.1"), "12");
    feed(p, etp("<OutputTally><Output OutNum=\"1\" Suite=\"1\" LogSrc=\"13\"/></OutputTally>\n") +
                KframeScript::set_complete());
    EXPECT_EQ(carries("op.1"), "13");
    EXPECT_EQ(label("13"), "CAM13");
}

TEST_F(KframeEnv, SuiteForceOptions) {
    KFRM_PORT *p = bind();
    kframe_variable_hdlr(SV_KFRAME_PARM, "SuiteForce=135");
    EXPECT_EQ(all_suite_force, 0x5);
    EXPECT_EQ(variable("_READVAR_KFRAME_SUITEFORCE"), "135");
    EXPECT_EQ(kframe_suite_active(p), 0x5);
    p->suite_available = 0x2;
    kframe_variable_hdlr(SV_KFRAME_PARM, "SuiteForce=0");
    EXPECT_EQ(all_suite_force, 0);
    EXPECT_EQ(kframe_suite_active(p), 0x2);
    kframe_variable_hdlr(SV_KFRAME_PARM, "suite_force=KF:4;");
    EXPECT_EQ(p->suite_force, 0x8);
    EXPECT_EQ(variable("_READVAR_KFSF_KF"), "4");
}

TEST_F(KframeEnv, PushStyleAndTimeOutOptions) {
    KFRM_PORT *p = bind();
    kframe_variable_hdlr(SV_KFRAME_PARM, "SourcePush=3");
    EXPECT_EQ(source_name_push_style, 3);
    kframe_variable_hdlr(SV_KFRAME_PARM, "SourcePush=6");
    EXPECT_EQ(source_name_push_style, 3);
    kframe_variable_hdlr(SV_KFRAME_PARM, "SourcePush=KF:0");
    EXPECT_EQ(p->source_name_push_style, 0);
    kframe_variable_hdlr(SV_KFRAME_PARM, "SourcePush=KF:6");
    EXPECT_EQ(p->source_name_push_style, 6);
    kframe_variable_hdlr(SV_KFRAME_PARM, "RxTime=99;TxDelay=20");
    EXPECT_EQ(kframe_rx_timeout, 4000);
    EXPECT_EQ(variable("_READVAR_KFRAME_RXTMO"), "4000");
    EXPECT_EQ(kframe_tx_delay, 20);
    kframe_variable_hdlr(SV_KFRAME_PARM, "RxTime=1500");
    EXPECT_EQ(kframe_rx_timeout, 1500);
}

// A per-router item naming a router the model does not know makes no router and changes
// nothing, global or per port.
TEST_F(KframeEnv, OptionForAnUnknownRouterIsRefused) {
    KFRM_PORT *p = bind();
    kframe_variable_hdlr(SV_KFRAME_PARM, "NoCreate=GHOST:1;SuiteForce=OTHER:2");
    MEMIDX ghost = NULL_MEMIDX;
    EXPECT_FALSE(find_router_index("GHOST", &ghost));
    EXPECT_EQ(all_no_create, 0);
    EXPECT_EQ(all_suite_force, 0);
    EXPECT_EQ(p->no_create, -1);
    EXPECT_TRUE(said("GHOST is no K-Frame switcher"));
    // A router of another make is refused the same way.
    router("OTHER");
    kframe_variable_hdlr(SV_KFRAME_PARM, "NoCreate=OTHER:1");
    EXPECT_EQ(all_no_create, 0);
}

TEST_F(KframeEnv, ChangeCallbackSchedulesNumberedInputsBelow512) {
    KFRM_PORT *p = bind();
    kframe_change_fnc(0, static_cast<UNIT_TYPE>(0), in("512"));
    kframe_change_fnc(0, static_cast<UNIT_TYPE>(0), in("CAM"));
    EXPECT_EQ(p->source_name_push_first, 0);
    kframe_change_fnc(0, static_cast<UNIT_TYPE>(0), in("40"));
    kframe_change_fnc(0, static_cast<UNIT_TYPE>(0), in("7"));
    EXPECT_EQ(p->source_name_push_first, 7);
    EXPECT_EQ(p->source_name_push_last, 40);
}

} // namespace

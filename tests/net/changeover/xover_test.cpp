// Changeover state and queries: the active answer over every mode, partner, status and report
// of the changeover unit; the simulation; the standby, side and log-mark answers; the status
// text of the web page; the test switch of the stand-ins.
#include "net/changeover/xover.h"

#include <gtest/gtest.h>

#include <string>

#include "comm/devsetup.h"
#include "core/supervisor.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/bind.h"
#include "net/net.h"
#include "net/net_env.h"
#include "support/fake_tick.h"
#include "support/runtime.h"

using namespace zeb_test;

namespace {

class Xover : public ::testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        use_fake_clock();
        set_tick(1000);
    }
    static void unit(BYTE data1, BYTE data2) {
        XoverPortData1 = data1;
        XoverPortData2 = data2;
    }
};

// The changeover unit's reports, as status bytes 1 and 2; Selected is set where it could mislead.
struct Report {
    const char *name;
    BYTE data1, data2;
};
const Report REPORTS[] = {
    {"error", XVR1_ERROR | XVR1_TRUE, XVR2_LOCAL_ACTIVE},
    {"not on", 0, XVR2_LOCAL_ACTIVE},
    {"off", XVR1_TRUE, XVR2_FALSE | XVR2_LOCAL_ACTIVE},
    {"selected", XVR1_TRUE, XVR2_LOCAL_ACTIVE},
    {"not selected", XVR1_TRUE, 0},
};

TEST_F(Xover, ActiveAnswerFollowsModePartnerStatusAndUnit) {
    // With a partner: per status (unknown, inactive, active) the answers for the five reports.
    struct {
        XOVER_MODE mode;
        const char *with_partner[3];
    } modes[] = {
        {XOM_DISABLE, {"FFFTF", "FFFFF", "TTTTT"}},
        {XOM_FAIL_OFF, {"FFFTF", "FFFFF", "TTTTT"}},
        {XOM_FAIL_ON, {"TTTTF", "TTTFF", "TTTTT"}},
        {XOM_HOLD, {"TTTTT", "FFFFF", "TTTTT"}},
    };
    const XOVER_ACTIVE_STATUS statuses[] = {XAS_UNKNOWN, XAS_INACTIVE, XAS_ACTIVE};
    std::string out = output_of([&] {
        for (const auto &m : modes) {
            xover_mode = m.mode;
            for (int s = 0; s < 3; s++) {
                xover_active_status = statuses[s];
                for (int r = 0; r < 5; r++) {
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << m.mode << " status " << s << " " << REPORTS[r].name);
                    unit(REPORTS[r].data1, REPORTS[r].data2);
                    xover_partner_known = FALSE;
                    EXPECT_TRUE(xover_local_active2(56, FALSE));
                    EXPECT_TRUE(xover_local_active(0));
                    xover_partner_known = TRUE;
                    BOOL expected = m.with_partner[s][r] == 'T';
                    EXPECT_EQ(xover_local_active2(56, FALSE), expected);
                    EXPECT_EQ(xover_local_active(3), expected);
                }
            }
        }
    });
    // The unit network has no node of this unit here: asking gives no report.
    xover_partner_refresh();
    EXPECT_FALSE(xover_partner_known);
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
}

// Simulation on: both ready, On, no fault, and the byte's own selection, whatever the unit says.
TEST_F(Xover, SimulationByteReplacesTheStatusPair) {
    xover_partner_known = TRUE;
    unit(XVR1_ERROR, XVR2_FALSE | XVR2_LOCAL_B);
    EXPECT_FALSE(xover_present());
    EXPECT_TRUE(xover_local_B());
    XoverPortData2test = XVR2_LOCAL_ACTIVE_TEST;
    EXPECT_TRUE(xover_present());
    EXPECT_FALSE(xover_local_active(56));
    EXPECT_FALSE(xover_local_B());
    XoverPortData2test = XVR2_LOCAL_ACTIVE_TEST | XVR2_LOCAL_ACTIVE;
    EXPECT_TRUE(xover_local_active(56));
    // Without the simulation bit the byte counts for nothing.
    XoverPortData2test = XVR2_LOCAL_ACTIVE;
    EXPECT_FALSE(xover_present());
    EXPECT_FALSE(xover_local_active(56));
}

// A timed simulation answers only the callers that allow it, and ends by itself after 15 s.
TEST_F(Xover, TimedSimulationEndsAfterFifteenSeconds) {
    xover_simulate_timed(XSIM_INACTIVE);
    EXPECT_FALSE(xover_local_active2(56, TRUE));
    EXPECT_TRUE(xover_local_active2(56, FALSE)); // no partner: active
    set_tick(1000 + 14900);
    EXPECT_FALSE(xover_local_active2(56, TRUE));
    set_tick(1000 + 15000);
    std::string out = output_of([] { EXPECT_TRUE(xover_local_active2(56, TRUE)); });
    EXPECT_NE(out.find("ACO simulation done"), std::string::npos) << out;
    EXPECT_EQ(xover_simulate, XSIM_OFF);
    xover_simulate_timed(XSIM_ACTIVE);
    xover_partner_known = TRUE;
    xover_active_status = XAS_INACTIVE;
    EXPECT_TRUE(xover_local_active2(56, TRUE));
    EXPECT_FALSE(xover_local_active2(56, FALSE));
}

TEST_F(Xover, StandbySideAndLogMarks) {
    const std::pair<XOVER_ACTIVE_STATUS, BOOL> modes[] = {
        {XAS_UNKNOWN, TRUE}, {XAS_INACTIVE, FALSE}, {XAS_ACTIVE, TRUE}};
    for (auto [status, mode] : modes) {
        xover_active_status = status;
        EXPECT_EQ(xover_local_mode(), mode) << status;
    }
    struct {
        XOVER_ZEB_TYPE type;
        XOVER_ZEB_MODE mode;
        const char *side, *active;
    } marks[] = {
        {ZEBT_IDLE, ZEBM_A, "", ""},   {ZEBT_NOACO, ZEBM_N, "", ""}, {ZEBT_A, ZEBM_A, "A", "1:"},
        {ZEBT_A, ZEBM_B, "A", "0:"},   {ZEBT_B, ZEBM_N, "B", "N:"},  {ZEBT_B, ZEBM_IDLE, "B", ""},
        {ZEBT_B, ZEBM_NOACO, "B", ""},
    };
    for (const auto &m : marks) {
        xover_zeb_type = m.type;
        xover_zeb_mode = m.mode;
        EXPECT_STREQ(xover_zeb_a_or_b_text(), m.side) << m.type << " " << m.mode;
        EXPECT_STREQ(xover_zeb_active_text(), m.active) << m.type << " " << m.mode;
    }
    xover_mode = XOM_DISABLE;
    xover_master = TRUE;
    EXPECT_FALSE(xover_local_master());
    xover_mode = XOM_HOLD;
    EXPECT_TRUE(xover_local_master());
    EXPECT_EQ(xover_get_detected_state(), 0); // not read yet
}

TEST_F(Xover, StatusText) {
    my_interface_no = 1;
    const std::string fresh = "{\"jb2read\":\"0\", \"id\":\"1\", \"status\":\"0\", \"mode\":\"0\", "
                              "\"toggle\":\"0\", \"master\":\"0\", \"data1\":\"0\", "
                              "\"data2\":\"0\", \"statname\":\"A0\"}";
    char buffer[256];
    WORD n = xover_status_json(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, n), fresh);
    EXPECT_EQ(buffer[n], 0);
    n = xover_status_json(buffer, 10);
    EXPECT_EQ(std::string(buffer, n), fresh.substr(0, 9));
    EXPECT_EQ(xover_status_json(buffer, 0), 0);
    EXPECT_EQ(xover_status_json(nullptr, 100), 0);
    // The letter follows Local B, also while simulation is on.
    XoverPortData2 = XVR2_LOCAL_B;
    XoverPortData2test = XVR2_LOCAL_ACTIVE_TEST;
    xover_active_status = XAS_ACTIVE;
    n = xover_status_json(buffer, sizeof buffer);
    EXPECT_NE(std::string(buffer, n).find("\"data2\":\"16\", \"statname\":\"B1\"}"),
              std::string::npos)
        << buffer;
}

// Every log line opens with the side and state marks of this state once the network is bound.
TEST_F(Xover, LogLinesCarryTheMarks) {
    net_bind();
    xover_zeb_type = ZEBT_B;
    xover_zeb_mode = ZEBM_A;
    EXPECT_STREQ(log_marks.xover_zeb_a_or_b_text(), "B");
    EXPECT_STREQ(log_marks.xover_zeb_active_text(), "1:");
}

// A partner found by the node table counts once the supervisor has refreshed the partner lists;
// from then on the answer is read without a lock, so a sender that holds a lock above the
// partner lists' may still ask.
TEST_F(Xover, PartnerOfTheNodeTable) {
    start_net();
    net_bind();
    const DWORD own = ip4(10, 77, 0, 1);
    set_own_address(own);
    zebnet_node_assign(7, own, 0);
    zebnet_node_assign(7, ip4(10, 77, 0, 2), 0);
    zebnet_local_node = zebnet_node_find(own);
    xover_active_status = XAS_INACTIVE;
    EXPECT_TRUE(xover_local_active(56)); // not refreshed yet
    supervisor_services.zebnet_partner_list_refresh();
    EXPECT_TRUE(xover_partner_known);
    CRITICAL_SECTION high;
    InitializeCriticalSection(&high, 0xA0);
    EnterCriticalSection(&high);
    EXPECT_FALSE(xover_local_active(56));
    LeaveCriticalSection(&high);
}

} // namespace

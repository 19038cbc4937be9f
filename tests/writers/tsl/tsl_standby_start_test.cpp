// A TSL port made on a standby unit: its start-up (the countdown) runs while the unit is standby,
// sending nothing, so that a takeover sends its displays at once instead of counting down first.
#include <string>

#include "support/udp_peer.h"
#include "support/xover_env.h"
#include "writers/tsl/tsl_env.h"

namespace zeb_test {
namespace {

struct StandbyRow {
    const char *name;
    const TSL_DRIVER *driver;
    WORD model;
    WORD sdtype;
};

const StandbyRow standby_rows[] = {
    {"Tsl5Udp", &koqtsl5u_driver, RM_KOQ_TSL5U, SD_KOQ_TSL5U},
    {"Tsl31Udp", &koqtslu_driver, RM_KOQ_TSLU, SD_KOQ_TSLU},
};

// Rows print as their names.
void PrintTo(const StandbyRow &row, std::ostream *os) {
    *os << row.name;
}

class TslStandbyStart : public TslEnv, public ::testing::WithParamInterface<StandbyRow> {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        tsl_message_output_register(koqtsl5u_driver, record_output);
        tsl_message_output_register(koqtslu_driver, record_output);
    }
};

TEST_P(TslStandbyStart, APortMadeAfterTheBackupDecisionCountsDownWhileStandby) {
    const StandbyRow &row = GetParam();
    xover_make(FALSE); // the unit's first decision: backup
    SDVIDX cam = display("STUDIO::CAM1", "U1", row.sdtype, 1, LOOPBACK, 9, "CAM 1");
    tally_single(cam);
    ASSERT_TRUE(bind(cam, row.model, LOOPBACK, 9));
    std::string standby = std::string(row.driver->prefix) + "_ startup done, standby";
    // The countdown is 10 s of ticks; a port waiting for the activation never ends it.
    ASSERT_TRUE(advance_until([&] { return said(standby); }, 20000)) << out();
    advance(2000);
    EXPECT_EQ(output_count(), 0u);

    // The takeover sends at once: no countdown is left to run.
    size_t before = output_count();
    xover_make(TRUE);
    ASSERT_TRUE(outputs_reach(before + 1, 1500)) << out();
    EXPECT_EQ(outputs().back().device, cam);
    EXPECT_FALSE(said(std::string(row.driver->prefix) + "_ startup done, sending IDs")) << out();
}

INSTANTIATE_TEST_SUITE_P(Drivers, TslStandbyStart, ::testing::ValuesIn(standby_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace zeb_test

// The time-code control block without a reader, its settings, and the clock LED and front-panel
// "TCR" link state that follow the clock synchronisation setting.
#include "core/tcrled.h"

#include <vector>

#include "core/comled.h"
#include "core/core_env.h"
#include "core/leds.h"
#include "exec/task.h"

using namespace zeb_test;

namespace {

struct panel_event {
    WORD port, type;
    std::string name;
    std::vector<DWORD> values;
};
std::vector<panel_event> events;

class TimeCode : public ::testing::Test {
protected:
    void SetUp() override {
        start_core();
        exec_init1();
        cpuled_state_init();
        tcr_clock_led_update = tcr_clock_led_show;
        COMLED_HOOKS hooks = {};
        hooks.uip_data_event = [](WORD port, WORD type, int, const char *name, const char *,
                                  WORD count, const DWORD *values) {
            events.push_back({port, type, name ? name : "", {values, values + count}});
        };
        comled_hooks_register(&hooks);
    }
    // The clock LED's colours over a few drawing passes.
    static std::vector<WORD> clock_led() {
        std::vector<WORD> shown;
        for (DWORD pass = 0; pass < 12; pass++) {
            cpuled_pass(pass);
            shown.push_back(led_state(LED_CLOCK));
        }
        return shown;
    }
};

TEST_F(TimeCode, NoReaderMeansNoTimeCode) {
    TCR_CB cb;
    memset(&cb, 0xAA, sizeof cb);
    tcrGetCB(&cb);
    EXPECT_EQ(cb.status, TCR_HARDWARE_UNDETERMINED);
    EXPECT_EQ(cb.tcStatus, TCR_TC_NOT_PRESENT);
    EXPECT_EQ(cb.type, TCR_TC_TYPE_NONE);
    EXPECT_EQ(cb.hardware_id, nullptr);
}

TEST_F(TimeCode, SettingsReturnThePreviousValue) {
    EXPECT_EQ(tcrSetDateFormat(TCR_DATE_SMPTE), TCR_DATE_NONE);
    EXPECT_EQ(tcrSetDateFormat(7), TCR_DATE_SMPTE);
    EXPECT_EQ(tcrCB.dateFormat, TCR_DATE_NONE);
    EXPECT_EQ(tcrSetClockOffset(1), 0);
    EXPECT_EQ(tcrSetClockOffset(0), 1);
    EXPECT_EQ(tcrSetReportHandle(TCR_RPT_TCSTATUS, 77), 0u);
    EXPECT_EQ(tcrSetReportHandle(TCR_RPT_TCSTATUS, 78), 77u);
    EXPECT_EQ(tcrSetReportHandle(9, 5), 0u);
    EXPECT_EQ(tcrSetReportHandle(9, 6), 0u); // nothing was stored for kind 9
    // Each frame-report call takes a user slot of its own.
    EXPECT_EQ(tcrSetFrameReportHandle(12, 40), 0u);
    EXPECT_EQ(tcrSetFrameReportHandle(12, 41), 0u);
    EXPECT_EQ(tcrSetFrameReportHandle(31, 42), 0u);
}

TEST_F(TimeCode, ClockSyncDrivesTheClockLedAndFrontPanel) {
    EXPECT_EQ(clock_led(), std::vector<WORD>(12, LED_OFF));
    EXPECT_FALSE(tcrClockSync(TRUE));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].port, 0);
    EXPECT_EQ(events[0].type, UIPDEVT_COMLED_CHANGE);
    EXPECT_EQ(events[0].name, "TCR");
    EXPECT_EQ(events[0].values, (std::vector<DWORD>{145, 0xFFFF, 13, 9, 0, 0, 2}));
    // No reader: both users are in fault, so the LED shows red.
    std::vector<WORD> shown = clock_led();
    EXPECT_NE(std::count(shown.begin(), shown.end(), LED_RED), 0);

    EXPECT_TRUE(tcrClockSync(TRUE)); // no change, nothing sent
    EXPECT_EQ(events.size(), 1u);

    EXPECT_TRUE(tcrClockSync(FALSE));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].values.back(), 0u);
    EXPECT_EQ(clock_led(), std::vector<WORD>(12, LED_OFF));
}

TEST_F(TimeCode, SeventeenthFrameReportUserStops) {
    for (int i = 0; i < 16; i++)
        tcrSetFrameReportHandle(12, static_cast<HANDLE>(i + 1));
    EXPECT_EXIT(tcrSetFrameReportHandle(12, 99), ::testing::ExitedWithCode(2), "");
}

} // namespace

// The changeover status after a stall of the check passes (a frozen or starved unit): the unit
// drives nothing until a report that came after the stall has been decided on.
#include <gtest/gtest.h>

#include "net/changeover/xover_rec.h"

using namespace zeb_test;

namespace {

struct StallRow {
    const char *name;
    XOVER_MODE mode;
    bool unit_after;     // a valid changeover unit reports after the stall
    bool selected_after; // and selects this unit
    bool active_at_end;  // what the unit answers once a fresh report was decided on
    bool held_on_queued; // the queued reports' pass still holds
};

const StallRow stall_rows[] = {
    {"StillSelected", XOM_FAIL_OFF, true, true, true, true},
    {"PartnerSelected", XOM_FAIL_OFF, true, false, false, true},
    // No changeover unit: nothing fresh can come, the next pass ends the hold.
    {"NoChangeoverUnit", XOM_FAIL_ON, false, false, true, false},
};

// Rows print as their names.
void PrintTo(const StallRow &row, std::ostream *os) {
    *os << row.name;
}

class FreshStatus : public ::testing::TestWithParam<StallRow> {};

void report(const StallRow &row) {
    if (row.unit_after)
        xover_update(FALSE, FALSE, row.selected_after, FALSE, TRUE, TRUE);
    else
        xover_unit_absent();
}

TEST_P(FreshStatus, AStallHoldsEverySendUntilAReportAfterItIsDecidedOn) {
    const StallRow &row = GetParam();
    start_xover(row.mode);
    DWORD now = 1000;
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    xover_check_begin();
    xover_check_pass(250);
    ASSERT_TRUE(xover_local_active2(0, TRUE));
    now += 250;
    set_tick(now);
    xover_check_pass(250);
    ASSERT_TRUE(xover_local_active2(0, TRUE));

    // Frozen for 14 s: before any pass runs again the old decision no longer drives.
    now += 14000;
    set_tick(now);
    EXPECT_FALSE(xover_local_active2(0, TRUE));
    EXPECT_FALSE(xover_local_active(0));

    // The reports queued meanwhile are applied at once, then the first pass.
    for (int n = 0; n < 3; n++)
        report(row);
    xover_check_pass(250);
    EXPECT_EQ(xover_local_active2(0, TRUE), !row.held_on_queued && row.active_at_end);

    // A report 400 ms after the stall is still one of the thaw.
    now += 400;
    set_tick(now);
    report(row);
    xover_check_pass(250);
    EXPECT_EQ(xover_local_active2(0, TRUE), !row.held_on_queued && row.active_at_end);

    // 600 ms after: fresh.
    now += 200;
    set_tick(now);
    report(row);
    xover_check_pass(250);
    EXPECT_EQ(xover_local_active2(0, TRUE), row.active_at_end);
    EXPECT_EQ(xover_active_status, row.active_at_end ? XAS_ACTIVE : XAS_INACTIVE);

    // Passes on time hold nothing.
    for (int n = 0; n < 4; n++) {
        now += 250;
        set_tick(now);
        xover_check_pass(250);
        EXPECT_EQ(xover_local_active2(0, TRUE), row.active_at_end) << "pass " << n;
    }
}

// An activation decided in a stall's hold: the readers still read (the displays are driven from
// what they read once the status is fresh), the displays wait.
TEST(FreshStatusActivation, ReadersReadThroughTheHoldDisplaysWait) {
    start_xover(XOM_FAIL_OFF);
    xover_update(FALSE, FALSE, TRUE, FALSE, TRUE, TRUE);
    xover_check_begin();
    xover_check_pass(250);
    set_tick(1000 + 5000);
    xover_check_pass(250); // the stall found: held
    ASSERT_FALSE(xover_local_active(0));
    xover_activating = TRUE;
    EXPECT_TRUE(xover_local_active(0));
    EXPECT_FALSE(xover_local_active2(0, TRUE));
    xover_activating = FALSE;
    EXPECT_FALSE(xover_local_active(0));
}

INSTANTIATE_TEST_SUITE_P(Stalls, FreshStatus, ::testing::ValuesIn(stall_rows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

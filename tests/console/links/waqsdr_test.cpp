// The TCP console link's status-device report queue filled by text requests, and the time and
// date report texts.
#include <gtest/gtest.h>

#include <string>

#include "comm/ip/tcpip.h"
#include "console/links/waqsdr.h"
#include "console/reports.h"
#include "statdev/clock.h"
#include "statdev/statdev_env.h"

using namespace zeb_test;

namespace {

int web_requests;

class WaqSdr : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        TCPIP_installed = TRUE; // the queue only asks whether the layer is there
        waqnet_sdr_init();
        web_requests = 0;
        TALLY_HOOKS hooks = {};
        hooks.wapi_statdev_report_request = [](SDVIDX) { web_requests++; };
        tally_hooks_register(&hooks);
        frame = make_device("FRAME", "00FRM1", SD_KOQ_KLDK2FRM);
    }
    void TearDown() override {
        waqnet_console_active = [] { return FALSE; };
    }
    SDVIDX frame = NULL_SDVIDX;
};

} // namespace

TEST_F(WaqSdr, TextRequestsQueueADeviceOnceWhileAConsoleIsActive) {
    // No console active: the web channel is asked, the queue stays empty.
    waqnet_sdr_update_request2("72FRM1");
    EXPECT_EQ(waqnet_sdr_queue_length(), 0u);
    EXPECT_EQ(web_requests, 1);

    waqnet_console_active = [] { return TRUE; };
    waqnet_sdr_update_request2("72FRM1");
    waqnet_sdr_update_request2("72FRM1");
    EXPECT_EQ(waqnet_sdr_queue_length(), 1u);
    DWORD taken = 0;
    ASSERT_TRUE(waqnet_sdr_take(&taken));
    EXPECT_EQ(taken, frame);
    EXPECT_FALSE(waqnet_sdr_take(&taken));

    struct {
        const char *text, *warning;
    } bad[] = {{"72F", "SDR request bad name length"},
               {"", "SDR request bad name length"},
               {"72FRM9", "SDR request: UMD not found: "}};
    for (const auto &b : bad) {
        waqnet_sdr_update_request2(b.text);
        EXPECT_TRUE(said(b.warning)) << b.text;
    }
    EXPECT_EQ(waqnet_sdr_queue_length(), 0u);
    EXPECT_EQ(web_requests, 3);
}

TEST(ConsoleReports, TimeAndDateReportsHaveTheirFixedLayout) {
    start_runtime();
    char buffer[32] = {};
    ASSERT_EQ(build_time_report(buffer, sizeof buffer), TIME_REPORT_LENGTH);
    std::string time(buffer, TIME_REPORT_LENGTH);
    EXPECT_EQ(time.substr(0, 4), "TR01"); // internal time, no time-code reference
    EXPECT_EQ(time.substr(12), "29");
    EXPECT_EQ(time.find_first_not_of("0123456789", 2), std::string::npos) << time;
    EXPECT_LT(std::stoi(time.substr(10, 2)), 30); // frames at 30 per second

    ASSERT_EQ(build_date_report(buffer, sizeof buffer), DATE_REPORT_LENGTH);
    std::string date(buffer, DATE_REPORT_LENGTH);
    EXPECT_EQ(date.substr(0, 3), "YR0");
    EXPECT_GE(std::stoi(date.substr(3, 4)), 2020) << date;
    EXPECT_LE(date[11], '6');

    // Too small a buffer: nothing built, nothing written.
    char small[13] = {};
    EXPECT_EQ(build_time_report(small, sizeof small), 0);
    EXPECT_EQ(build_date_report(small, 11), 0);
    EXPECT_EQ(small[0], 0);
}

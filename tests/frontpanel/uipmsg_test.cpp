// The messages of the front panel and the changeover unit, handled as the link task hands them
// over: the save of network settings and unit ID, the screen capture, the event log, the
// manufacturing file, the tracer, the changeover unit's report and its firmware check.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "core/folders.h"
#include "exec/taskcheck.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uipmsg.h"
#include "frontpanel/uiptask.h"
#include "log/debugflags.h"
#include "net/changeover/changeover.h"
#include "peers/fake_frontpanel.h"
#include "support/fake_tick.h"
#include "support/netns.h"
#include "support/runtime.h"

using namespace zeb_test;
namespace fp = fake_frontpanel;

namespace {

void panel(const std::string &m) {
    uip_main_rx_process(0, RXE_READY, reinterpret_cast<BYTE *>(const_cast<char *>(m.data())),
                        static_cast<WORD>(m.size()));
}
void aco(const std::string &m) {
    aco_main_rx_process(1, RXE_READY, reinterpret_cast<BYTE *>(const_cast<char *>(m.data())),
                        static_cast<WORD>(m.size()));
}
std::string system_file(const char *name) {
    char path[FOLDER_MAX];
    fileuser_path_translate_full(path, sizeof path, name);
    return path;
}

class UipMessages : public testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        fileuser_folders_init();
        comtcpip_number_network_devices = 1;
        const DWORD card[5] = {0xC0A8010A, 0xFFFFFF00, 0xC0A80101, 0, 0};
        memcpy(comtcpip_local_network_info[0], card, sizeof card);
        my_interface_no = 2;
    }
};

TEST_F(UipMessages, ARefusedSaveLeavesTheNetworkTableAsItWas) {
    struct {
        const char *gateway;
        bool accepted;
    } cases[] = {{"D.b.0a000001", false}, {"D.b.0", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gateway);
        DWORD before[MAX_NETWORK_DEVICES][5];
        memcpy(before, comtcpip_local_network_info, sizeof before);
        std::string out = output_of([&] { panel(fp::message({"D.c.c0a80114", c.gateway})); });
        if (!c.accepted) {
            EXPECT_NE(out.find("Save and reboot not accepted! (Gateway Address  will be zeroed)"),
                      std::string::npos)
                << out;
            EXPECT_EQ(memcmp(before, comtcpip_local_network_info, sizeof before), 0);
        } else {
            EXPECT_NE(out.find("Save and reboot accepted "), std::string::npos) << out;
            EXPECT_EQ(comtcpip_local_network_info[0][0], 0xC0A80114u);
            EXPECT_EQ(comtcpip_local_network_info[0][2], 0u); // no card keeps a gateway
        }
    }
}

// The configuration task's save step writes what an accepted save queued, and only that.
TEST_F(UipMessages, OnlyAnAcceptedSaveReachesTheInterfacesFile) {
    std::string root = start_runtime();
    std::string file = root + NETSET_INTERFACES_FILE;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::filesystem::remove(file);
    BOOL ip_changed = FALSE;
    panel(fp::message({"D.c.c0a80114", "D.b.0a000001"})); // refused
    EXPECT_FALSE(comtcpip_local_network_info_save2(&ip_changed));
    EXPECT_FALSE(std::filesystem::exists(file));
    panel(fp::message({"D.c.c0a80114", "D.b.0"}));
    EXPECT_TRUE(comtcpip_local_network_info_save2(&ip_changed));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.rfind("auto lo\n", 0), 0u) << text;
}

// A save the panel gave before the start-up reads the interfaces back into the table (it does
// so once, when the panel's link may already be up) reaches the interfaces file; once the file
// is written the read-back takes the interfaces again.
TEST_F(UipMessages, AnAcceptedSaveOutlivesTheStartUpsReadBackOfTheInterfaces) {
    TestNet net;
    ZEB_NETNS_OR_SKIP(net);
    ASSERT_TRUE(net.link("eth0", "10.77.44.1/24", "p0", "10.77.44.2/24"));
    ASSERT_TRUE(net.enter());
    std::string root = start_runtime();
    std::filesystem::create_directories(root + "/etc/network");
    TCPIP_installed = TRUE;
    ASSERT_EQ(comm_tcpip_network_setup(), 1);
    ASSERT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], 0x0A4D2C01u);
    panel(fp::message({"D.c.a4d2c09", "D.b.0"}));
    comtcpip_local_network_info_dump();
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], 0x0A4D2C09u);
    BOOL ip_changed = FALSE;
    ASSERT_TRUE(comtcpip_local_network_info_save2(&ip_changed));
    EXPECT_TRUE(ip_changed);
    std::ifstream in(root + NETSET_INTERFACES_FILE);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("address 10.77.44.9\n"), std::string::npos) << text;
    comtcpip_local_network_info_dump();
    EXPECT_EQ(comtcpip_local_network_info[0][NETINFO_IPADDRESS], 0x0A4D2C01u);
}

// The configuration task's quiet pass then restarts the unit 30 s later: the process ends
// with status 0.
std::atomic<uint64_t> stepping_ms{0};
DWORD restarted_at;

TEST_F(UipMessages, AnAcceptedSaveRestartsTheUnitThirtySecondsLater) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string root = start_runtime();
    std::filesystem::create_directories(root + "/etc/network");
    ASSERT_TRUE(cfgbuf_init());
    cfgbuf_hooks.network_info_save2 = comtcpip_local_network_info_save2;
    // Every reading of the clock moves it a second on, so the 30 s pass at once.
    tick_clock_hook = [](struct timespec *now) {
        uint64_t ms = stepping_ms += 1000;
        now->tv_sec = static_cast<time_t>(ms / 1000);
        now->tv_nsec = 0;
    };
    auto restart = cfgbuf_hooks.restart;
    cfgbuf_hooks.restart = [] { restarted_at = read_timer_tick(); };
    panel(fp::message({"D.c.c0a80114", "D.b.0"}));
    DWORD saved_at = read_timer_tick();
    cfgbuf_activity_elapsed = 0;
    cfgbuf_task_pass(0, "", TRUE);
    EXPECT_GE(restarted_at - saved_at, 30000u);
    EXPECT_LT(restarted_at - saved_at, 40000u);
    // With the unit's own restart the process ends with status 0.
    cfgbuf_hooks.restart = restart;
    EXPECT_EXIT(
        {
            panel(fp::message({"D.c.c0a80115", "D.b.0"}));
            cfgbuf_activity_elapsed = 0;
            cfgbuf_task_pass(0, "", TRUE);
        },
        testing::ExitedWithCode(0), "");
}

TEST_F(UipMessages, ThePanelsStartReinitialisesTheLinkAndAnIncompleteMessageDoesNothing) {
    uip_control[0]._panel_reset = FALSE;
    panel(fp::message({"G.a.0", "D"})); // the last field is malformed
    EXPECT_FALSE(uip_control[0]._panel_reset);
    EXPECT_FALSE(get_comm_status(0)); // no sign of life either
    panel(fp::message({"G.a.0"}));
    EXPECT_TRUE(uip_control[0]._panel_reset); // every record is sent again
    EXPECT_TRUE(get_comm_status(0));
}

TEST_F(UipMessages, AnInvalidUnitIdIsRefusedAndNothingSaved) {
    std::string out = output_of([] { panel(fp::message({"D.a.57", "D.c.c0a80114"})); });
    EXPECT_NE(out.find("Save and reboot not accepted! (ZEB ID Invalid)"), std::string::npos);
    EXPECT_EQ(my_interface_no, 2);
    EXPECT_EQ(comtcpip_local_network_info[0][0], 0xC0A8010Au);
    // The current ID again with no network change neither saves nor restarts.
    out = output_of([] { panel(fp::message({"D.a.3"})); });
    EXPECT_EQ(out.find("Save and reboot accepted"), std::string::npos) << out;
}

TEST_F(UipMessages, AScreenCaptureOfOneRunIsOneColourInABlackBorder) {
    panel(fp::message({"Y.c.0", "Y.d.12C00", "Y.f.F800", "Y.c.12C00"}));
    std::ifstream f(system_file("screen_capture_001.bmp"), std::ios::binary);
    std::string bmp((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bmp.size(), 237222u);
    auto pixel = [&](int row_from_top, int column) {
        size_t at = 54 + static_cast<size_t>(243 - row_from_top) * 324 * 3 + column * 3;
        return bmp.substr(at, 3);
    };
    EXPECT_EQ(pixel(0, 0), std::string("\0\0\0", 3));
    EXPECT_EQ(pixel(1, 200), std::string("\0\0\0", 3));
    EXPECT_EQ(pixel(2, 2), std::string("\0\0\xF8", 3)); // red, blue-green-red order
    EXPECT_EQ(pixel(241, 321), std::string("\0\0\xF8", 3));
    EXPECT_EQ(pixel(242, 321), std::string("\0\0\0", 3));
}

TEST_F(UipMessages, AnEventEntryIsLoggedWithItsFaultString) {
    debug_flag[0x40] = TRUE; // the front panel's trace shows the log line too
    std::string out = output_of([] {
        panel(fp::message({"G.b.41", "G.c.120", "G.d.X", "G.e.65793"}));
    });
    EXPECT_NE(out.find("Event X a------- 120"), std::string::npos) << out;
}

TEST_F(UipMessages, TheManufacturingFileGoesToThePanelAndIsDeleted) {
    std::ofstream(system_file("UIPMFRINFO.TXT")) << "8KPN1234\r\n20190812\r\n77\r\n";
    panel(fp::message({"Z.b.1"})); // first contact reads it
    EXPECT_FALSE(std::filesystem::exists(system_file("UIPMFRINFO.TXT")));
    EXPECT_EQ(uip_control[0]._zeb_mfr_send.load(), 0xE);
    EXPECT_NE(uip_control[0]._tx_request_bitmap.load() & TXQ_ZEBMFR_STS, 0u);
    EXPECT_STREQ(uip_mfr_info[1], "8KPN1234");
    EXPECT_STREQ(uip_mfr_info[2], "20190812");
    EXPECT_STREQ(uip_mfr_info[3], "77");
}

// The changeover unit's file fills its own rows at its first contact, shown in the trace, and
// stays where it is.
TEST_F(UipMessages, TheChangeoverUnitsManufacturingFileGoesToItAndStays) {
    std::ofstream(system_file("ACOMFRINFO.TXT")) << "ACO4711\r\n20200101\r\n5\r\n";
    debug_flag[0x40] = TRUE;
    xover_register_read = [](WORD, WORD) -> BYTE { return 0xFF; };
    std::string out = output_of([] { aco(fp::message({"P.c.7,3,0,0"})); });
    EXPECT_TRUE(std::filesystem::exists(system_file("ACOMFRINFO.TXT")));
    EXPECT_EQ(uip_control[1]._zeb_mfr_send.load(), 0x7);
    EXPECT_NE(uip_control[1]._tx_request_bitmap.load() & TXQ_ZEBMFR_STS, 0u);
    EXPECT_STREQ(aco_mfr_info[0], "ACO4711");
    EXPECT_STREQ(aco_mfr_info[1], "20200101");
    EXPECT_STREQ(aco_mfr_info[2], "5");
    for (const char *line : {"ACO MFR info 1: ACO4711", "ACO MFR info 3: 5"})
        EXPECT_NE(out.find(line), std::string::npos) << out;
}

TEST_F(UipMessages, TheTracerRunsFromPathOnlyWhenAllowed) {
    std::string bin = start_runtime() + "/tracebin";
    std::filesystem::create_directories(bin);
    std::string calls = bin + "/calls";
    std::ofstream(bin + "/lttng") << "#!/bin/sh\necho \"$@\" >> '" << calls << "'\n";
    chmod((bin + "/lttng").c_str(), 0755);
    setenv("PATH", (bin + ":" + getenv("PATH")).c_str(), 1);
    use_moving_clock(); // the 5 s trace passes at once
    lttng_report_enable = FALSE;
    panel(fp::message({"G.a.21"}));
    EXPECT_FALSE(std::filesystem::exists(calls));
    lttng_report_enable = TRUE;
    panel(fp::message({"G.a.21"}));
    std::ifstream f(calls);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "start\nstop\n");
    // A missing program is reported.
    setenv("PATH", "/nonexistent", 1);
    std::string out = output_of([] { panel(fp::message({"G.a.23"})); });
    EXPECT_NE(out.find("lttng could not be run"), std::string::npos) << out;
}

TEST_F(UipMessages, TheChangeoverUnitsReportReachesTheChangeover) {
    xover_register_read = [](WORD, WORD) -> BYTE { return 0xFF; };
    aco(fp::message({"P.c.7,3,0,0"})); // this unit B, B active, both ready
    EXPECT_EQ(XoverPortData1 & 0xF0, 0x70);
    EXPECT_EQ(XoverPortData2 & 0xF0, 0x30);
    aco(fp::message({"P.c.8,4,0,0"})); // active side undetermined: a fault
    EXPECT_NE(XoverPortData1 & 0x80, 0);
    // A message with a field of another letter applies nothing.
    aco(fp::message({"P.c.9,3,0,0", "X.a.1"}));
    EXPECT_NE(XoverPortData1 & 0x80, 0);
}

TEST_F(UipMessages, TheChangeoverUnitsFirmwareIsReplacedWhenOlderOrWhenAsked) {
    std::ofstream(system_file("ACOPGM.BIN"), std::ios::binary)
        << fp::firmware_file(5, 0, 0x1234, 0x9D000000, std::string(16, 'x'));
    auto reset_asked = [] {
        return (uip_control[1]._tx_request_bitmap.exchange(0) & TXQ_PNL_RST) != 0;
    };
    reset_asked();
    aco(fp::message({"Z.a.4 1234 0"}));
    EXPECT_TRUE(reset_asked());
    aco(fp::message({"Z.a.5 9999 0"}));
    EXPECT_FALSE(reset_asked());
    aco_version_override_enable();
    aco(fp::message({"Z.a.5 9999 0"}));
    EXPECT_TRUE(reset_asked());
    aco(fp::message({"Z.a.4 1234 1"})); // the jumper holds it
    EXPECT_FALSE(reset_asked());
}

} // namespace

// The Barco wall and source records: the default wall of sources without a wall, walls found
// by their whole names, the limits of modules and sources, the receive store's framing and
// the removal of sources and walls with what it gives back.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "statdev/info.h"
#include "statdev/statdev_env.h"
#include "writers/multiviewers/barco2.h"

using namespace zeb_test;

namespace {

class BarcoSetup : public SdvEnv {
protected:
    void SetUp() override {
        SdvEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        comled_state_init();
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        ASSERT_TRUE(barco_init());
    }
    SDVIDX source(const std::string &name) {
        SDVIDX d =
            make_device(name.c_str(), ("S" + std::to_string(++made_)).c_str(), SD_KOQ_BARCOSRC);
        return d;
    }
    bool warned(const std::string &text) {
        fflush(stdout);
        for (const std::string &r : reports())
            if (r.find(text) != std::string::npos)
                return true;
        return false;
    }
    int made_ = 0;
};

TEST_F(BarcoSetup, SourcesWithoutAWallShareTheDefaultWall) {
    SDVIDX a = source("MOD1.1"), b = source("MOD1.2");
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, a, TRUE));
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, b, FALSE));
    WORD wa, ma, sa, wb, mb, sb;
    ASSERT_TRUE(barco_source_binding(a, &wa, &ma, &sa));
    ASSERT_TRUE(barco_source_binding(b, &wb, &mb, &sb));
    EXPECT_EQ(wa, barco_default_wall());
    EXPECT_EQ(wa, wb);
    EXPECT_EQ(ma, mb);
    EXPECT_EQ(sa, 0);
    EXPECT_EQ(sb, 1);

    // A source naming a wall that is not configured.
    SDVIDX c = source("WALL9::MOD1.1");
    EXPECT_FALSE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, c, FALSE));
    EXPECT_TRUE(warned("Wall spec'd in module WALL9::MOD1.1 not found"));
    // A name that cannot be split.
    SDVIDX d = source("MOD1");
    EXPECT_FALSE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, d, FALSE));

    // A removed source frees its number for the next one.
    EXPECT_TRUE(barcosrce_remove(0, a, FALSE));
    EXPECT_FALSE(barco_source_binding(a, &wa, &ma, &sa));
    EXPECT_EQ(wa, MAX_BARCO_WALL);
    EXPECT_EQ(ma, MAX_BARCO_MODULE);
    EXPECT_EQ(sa, MAX_SOURCE);
    SDVIDX e = source("MOD1.3");
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, e, FALSE));
    ASSERT_TRUE(barco_source_binding(e, &wa, &ma, &sa));
    EXPECT_EQ(sa, 0);
    // Removing a source twice, or one never bound, is refused and changes nothing.
    EXPECT_FALSE(barcosrce_remove(0, a, FALSE));
}

TEST_F(BarcoSetup, LimitsOfModulesAndSources) {
    for (int i = 0; i < MAX_SOURCE; ++i)
        ASSERT_TRUE(
            barcosrce_setup(0, 0, 0, 0, 0, "", 0, source("MOD1." + std::to_string(i)), FALSE));
    SDVIDX extra = source("MOD1.X");
    EXPECT_FALSE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, extra, FALSE));
    EXPECT_TRUE(warned("Too many Barco sources on the module"));
    for (int m = 2; m <= MAX_BARCO_MODULE; ++m)
        ASSERT_TRUE(
            barcosrce_setup(0, 0, 0, 0, 0, "", 0, source("M" + std::to_string(m) + ".1"), FALSE));
    EXPECT_FALSE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, source("M99.1"), FALSE));
    EXPECT_TRUE(warned("Too many Barco modules on the wall"));
}

TEST_F(BarcoSetup, ModuleListOpensModulesAndCountsTheSeventeenth) {
    SDVIDX a = source("MOD1.1");
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, a, TRUE));
    WORD wall = barco_default_wall();
    std::string modules;
    for (int i = 1; i <= 17; ++i)
        modules += "<MODULE ID=\"MOD" + std::to_string(i) + "\" ADDRESS=\"127.0.0." +
                   std::to_string(100 + i) + "\"></MODULE>";
    std::string reply = "<XML><PACKET><TRANSACTIONRESULT><COMMANDRESULT><WALL>" + modules +
                        "</WALL></COMMANDRESULT></TRANSACTIONRESULT></PACKET></XML>";
    EXPECT_TRUE(barco_setup_module(wall, reply.data(), reply.size()));
    EXPECT_TRUE(barco_module_connected(wall, "MOD1"));
    for (int i = 2; i <= 16; ++i)
        EXPECT_TRUE(barco_module_connected(wall, ("MOD" + std::to_string(i)).c_str())) << i;
    EXPECT_FALSE(barco_module_connected(wall, "MOD17"));
}

TEST_F(BarcoSetup, ReceiveStoreFramesMessages) {
    BARCO_RX rx;
    barco_rx_clear(&rx);
    const std::string first = "<XML><A/>\r\n</x", second = "ml>\n<XML><B/></XML><XML><C/></XML>";
    ASSERT_TRUE(barco_rx_feed(&rx, reinterpret_cast<const BYTE *>(first.data()), first.size()));
    EXPECT_EQ(rx.count, 0);
    EXPECT_TRUE(rx.partial);
    ASSERT_TRUE(barco_rx_feed(&rx, reinterpret_cast<const BYTE *>(second.data()), second.size()));
    ASSERT_EQ(rx.count, 3);
    EXPECT_STREQ(barco_rx_message(&rx, 0), "<XML><A/></XML>");
    EXPECT_STREQ(barco_rx_message(&rx, 1), "<XML><B/></XML>");
    EXPECT_EQ(rx.length[2], strlen("<XML><C/></XML>"));
    EXPECT_FALSE(rx.partial);
}

// What a device sends past the store's room (a module answering a stall's backlog at once) is
// its doing: the message that does not fit is dropped whole, the store marked overrun for its
// reader to warn, and reading goes on with the next message. The store itself reports nothing.
TEST_F(BarcoSetup, ReceiveStoreDropsWhatDoesNotFitAndReadsOn) {
    std::string nine;
    std::vector<std::string> eight;
    for (int i = 0; i < 9; ++i) {
        std::string m = "<XML><M" + std::to_string(i) + "/></XML>";
        nine += m;
        if (i < 8)
            eight.push_back(m);
    }
    // The store's room: 1023 characters and the NUL.
    const std::string fits = "<XML>" + std::string(1012, 'z') + "</XML>";
    const std::string over = "<XML>" + std::string(1013, 'z') + "</XML>";
    const std::string a = "<XML><A/></XML>", b = "<XML><B/></XML>";
    struct Case {
        const char *what;
        std::vector<std::string> reads;
        std::vector<std::string> kept;
        bool overrun;
    } cases[] = {
        {"a message longer than the store, in one read",
         {a + "<XML>" + std::string(2000, 'x') + "</XML>" + b},
         {a, b},
         true},
        {"its end in a later read",
         {a + "<XML>" + std::string(1500, 'x'), std::string(600, 'y') + "</x", "ml>" + b},
         {a, b},
         true},
        {"a ninth message", {nine}, eight, true},
        {"a message that just fits", {fits}, {fits}, false},
        {"one character more", {over, b}, {b}, true},
    };
    for (const Case &c : cases) {
        BARCO_RX rx;
        barco_rx_clear(&rx);
        BOOL whole = TRUE;
        for (const std::string &r : c.reads)
            whole &= barco_rx_feed(&rx, reinterpret_cast<const BYTE *>(r.data()), r.size());
        EXPECT_EQ(rx.overrun, c.overrun) << c.what;
        EXPECT_EQ(whole, !c.overrun) << c.what;
        EXPECT_FALSE(rx.partial) << c.what;
        std::vector<std::string> kept;
        for (WORD i = 0; i < rx.count; ++i)
            kept.push_back(barco_rx_message(&rx, i));
        EXPECT_EQ(kept, c.kept) << c.what;
    }
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("SOFTWARE"), std::string::npos) << r;
}

TEST_F(BarcoSetup, WallNamesAreWholeAndRemovalGivesEverythingBack) {
    // Without the TCP layer a wall is refused, as are over-long names and address 0.
    BOOL installed = TCPIP_installed;
    TCPIP_installed = TRUE;
    SDVIDX long_wall = make_device("WALL_NAME_OF_20CHARS", "W0", SD_KOQ_BARCONET);
    EXPECT_FALSE(barcowall_setup(0, 0x7F000015, 0, 0, 0, "", 0, long_wall, TRUE));
    EXPECT_TRUE(warned("Barco wall name too long"));
    SDVIDX no_address = make_device("WALL0", "W1", SD_KOQ_BARCONET);
    EXPECT_FALSE(barcowall_setup(0, 0, 0, 0, 0, "", 0, no_address, TRUE));
    TCPIP_installed = installed;

    // Three sources on the default wall, which a wall device then takes over; removing that
    // wall (in its task) unbinds them all.
    SDVIDX s[3] = {source("MOD1.1"), source("MOD1.2"), source("MOD2.1")};
    for (SDVIDX d : s)
        ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, d, FALSE));
    WORD wall = barco_default_wall();
    // The device whose set-up failed names no wall: its removal is refused, wall 0 stays.
    EXPECT_FALSE(barcowall_remove(0, long_wall, TRUE));
    EXPECT_TRUE(warned("Barco wall removed that was never bound"));
    barco_startup_wait = 50;
    TCPIP_installed = TRUE;
    SDVIDX wall_device = make_device("WALLD", "W2", SD_KOQ_BARCONET);
    ASSERT_TRUE(barcowall_setup(0, 0x7F000063, 0, 0, 0, "", 0, wall_device, TRUE));
    TCPIP_installed = installed;
    EXPECT_EQ(barco_wall_number("WALLD"), wall);
    EXPECT_TRUE(barcowall_remove(0, wall_device, TRUE));
    for (SDVIDX d : s) {
        WORD w = 0, m, n;
        for (int i = 0; i < 200 && barco_source_binding(d, &w, &m, &n); ++i)
            usleep(20000);
        EXPECT_FALSE(barco_source_binding(d, &w, &m, &n));
        EXPECT_EQ(w, MAX_BARCO_WALL);
        EXPECT_EQ(m, MAX_BARCO_MODULE);
        EXPECT_EQ(n, MAX_SOURCE);
    }
    EXPECT_EQ(barco_wall_number("WALLD"), MAX_BARCO_WALL);
    // The removed wall is forgotten as the default: the next source makes a fresh one.
    EXPECT_EQ(barco_default_wall(), MAX_BARCO_WALL);
    SDVIDX again = source("MOD1.9");
    ASSERT_TRUE(barcosrce_setup(0, 0, 0, 0, 0, "", 0, again, FALSE));
    WORD w, m, n;
    ASSERT_TRUE(barco_source_binding(again, &w, &m, &n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(m, 0);
}

} // namespace

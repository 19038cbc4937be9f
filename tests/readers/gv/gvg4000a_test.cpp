// The Model 4000/3000 reader: frames through the byte handler's state machine with the idle
// gap given, tables through the task's take and the decoder into the switcher's router, the
// table-4 list, set-up limits, and a frame through the pty.
#include "kalypso_env.h"
#include "net/changeover/watchdog.h"
#include "peers/fake_peer.h"
#include "readers/gv/gvg4000a.h"
#include "readers/record_churn.h"
#include "var/sysvar.h"

namespace zeb_test {
namespace {

class Gvg4000 : public KalypsoEnv {
protected:
    void SetUp() override {
        KalypsoEnv::SetUp();
        ASSERT_TRUE(gvg4000a_register());
        ASSERT_TRUE(gvg4000a_init());
        for (WORD i = 0; i < GVG4000A_TABLE4_SIZE; i++)
            table4_selection[i] = static_cast<WORD>(17 + 2 * i);
        sw_ = router("G4");
        {
            router_lock lock;
            router_record(sw_)->model = RM_GVG4000A;
        }
        router_register(get_physical_port(RM_GVG4000A, PORT), sw_, TRUE, nullptr);
    }
    // The switcher set up on the port (its device opened: the fixture's pty).
    void up() {
        ASSERT_TRUE(gvg4000a_setup(PORT, 0, 0, 0, 0, "", RM_GVG4000A, sw_, TRUE));
        s_ = gvg4000a_slot_of(PORT);
        ASSERT_NE(s_, nullptr);
    }
    void TearDown() override {
        gvg4000a_remove(PORT, sw_, TRUE);
        KalypsoEnv::TearDown();
    }
    // Bytes through the handler, the first after an idle gap; whether the frame ended good.
    bool frame(const std::vector<BYTE> &bytes) {
        for (size_t i = 0; i < bytes.size(); i++)
            gvg4000a_rx_byte(s_, bytes[i], i == 0);
        return s_->rx_state == RS_DONE;
    }
    // The frame of a table image: the count, the bytes, the 7-bit sum.
    static std::vector<BYTE> table_frame(const std::vector<BYTE> &table) {
        std::vector<BYTE> f;
        BYTE count = static_cast<BYTE>(table.size() + 1);
        BYTE sum = count;
        f.push_back(count);
        for (BYTE b : table) {
            f.push_back(b);
            sum = static_cast<BYTE>(sum + b);
        }
        f.push_back(sum & 0x7F);
        return f;
    }
    // A table sent and taken by the task: whether it was decoded.
    bool send(const std::vector<BYTE> &table) {
        EXPECT_TRUE(frame(table_frame(table)));
        return gvg4000a_table_take(s_, TRUE, 0);
    }
    std::vector<BYTE> table = std::vector<BYTE>(110, 0);
    GVG4000A_SLOT *s_ = nullptr;
};

TEST_F(Gvg4000, FramesNeedTheGapTheCountAndTheSum) {
    up();
    EXPECT_TRUE(frame({0x03, 0x10, 0x20, 0x33}));
    EXPECT_EQ(s_->rx_buffer[0], 0x10);
    EXPECT_EQ(s_->rx_buffer[1], 0x20);
    gvg4000a_table_take(s_, TRUE, 0);
    EXPECT_TRUE(frame({0x02, 0x05, 0x07}));
    gvg4000a_table_take(s_, TRUE, 0);
    EXPECT_FALSE(frame({0x03, 0x10, 0x20, 0xB3}));
    std::vector<BYTE> long_run(300, 0x01);
    for (BYTE count : {BYTE(0), BYTE(1)}) {
        long_run[0] = count;
        EXPECT_FALSE(frame(long_run)) << int(count);
    }
}

TEST_F(Gvg4000, SelectBusesTakeTheirSources) {
    up();
    table[1] = 5;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("PGMV"), "5");
    table[1] = 72;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("PGMV"), "BLACK");
    table[1] = 81;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("PGMV"), "BLACK");
    table[1] = 0;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("PGMV"), "");
    // The same table again decodes nothing and posts nothing.
    size_t before = posts();
    EXPECT_FALSE(send(table));
    EXPECT_EQ(posts(), before);
}

TEST_F(Gvg4000, EsAuxBusesInSourceAndTableFourModes) {
    up();
    table[99] = 0x90;
    table[35] = 12;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("AUX1V"), "12");
    EXPECT_EQ(carries("PGMOUTV"), "AUX1V AUX1TLY");
    EXPECT_EQ(carries("AUX1CTL"), "9");
    table[99] = 0x03;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("AUX1V"), "ME1B2V");
    EXPECT_EQ(carries("AUX1K"), "ME1B2V");
    EXPECT_EQ(carries("PGMOUTV"), "");
    EXPECT_EQ(carries("AUX1CTL"), "17");
    // A low nibble beyond the 12-entry list: the aux bus carries nothing.
    table[99] = 0x0D;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("AUX1V"), "");
    EXPECT_TRUE(said("GVG4000: table-4 entry beyond the list"));
}

TEST_F(Gvg4000, DveReturnsMaskBitsAndPreset) {
    up();
    table[54] = 10;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(source_signal("10"), "G4DVE1V");
    table[54] = 20;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(source_signal("10"), "");
    EXPECT_EQ(source_signal("20"), "G4DVE1V");
    table[53] = 0x04;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("ME1K1K"), "MSKBUS");
    table[53] = 0x00;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("ME1K1K"), "");
    table[103] = 0x01;
    table[49] = 0x02;
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("PST"), "PGMV");
    EXPECT_EQ(carries("PGMOUTK"), "PGMK");
}

TEST_F(Gvg4000, ATableThatFailsTheCheckReplacesNothing) {
    up();
    table[1] = 7;
    ASSERT_TRUE(frame(table_frame(table)));
    // A new frame overwrote the buffer before the task took it: the copy fails the check.
    s_->rx_buffer[5] ^= 0x01;
    EXPECT_FALSE(gvg4000a_table_take(s_, TRUE, 0));
    EXPECT_TRUE(said("gvg4000 table checksum error"));
    EXPECT_EQ(carries("PGMV"), "");
    // Sent again whole, the same table is decoded.
    EXPECT_TRUE(send(table));
    EXPECT_EQ(carries("PGMV"), "7");
}

TEST_F(Gvg4000, TheTableFourList) {
    up();
    gvg4000a_variable_hdlr(SV_GVG4000_TABLE4, "5,30,7");
    EXPECT_EQ(table4_selection[0], 21);
    EXPECT_EQ(table4_selection[1], 19);
    gvg4000a_variable_hdlr(SV_GVG4000_TABLE4, "12");
    EXPECT_STREQ(gvg4000a_names[table4_selection[0]], "ME2K2K");
}

TEST_F(Gvg4000, AThirdSwitcherIsRefusedWithAWarning) {
    up();
    std::vector<PtyPair> ptys(2);
    for (LPORT port = 4; port < 6; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(ptys[port - 4].open_at("", path));
        char name[8];
        snprintf(name, sizeof name, "GA%d", port);
        MEMIDX r = router(name);
        EXPECT_TRUE(gvg4000a_setup(port, 0, 0, 0, 0, "", RM_GVG4000A, r, TRUE));
    }
    EXPECT_TRUE(said("GVG4000: no switcher slot free for router GA5"));
    EXPECT_EQ(gvg4000a_slot_of(5), nullptr);
    EXPECT_TRUE(gvg4000a_remove(4, router("GA4"), TRUE));
}

TEST_F(Gvg4000, AFrameThroughThePtyReachesTheModel) {
    up();
    // The idle gap before each frame, on the test's clock.
    set_tick(5000);
    table[1] = 33;
    std::vector<BYTE> f = table_frame(table);
    ASSERT_TRUE(pty_.write(std::string(f.begin(), f.end())));
    EXPECT_TRUE(wait_for([&] { return carries("PGMV") == "33"; }));
    set_tick(9000);
    table[1] = 34;
    f = table_frame(table);
    ASSERT_TRUE(pty_.write(std::string(f.begin(), f.end())));
    EXPECT_TRUE(wait_for([&] { return carries("PGMV") == "34"; }));
}

// Frames, good or failing their sum, keep the changeover watchdog "GVG4000" alive for 2 s;
// removal gives it back, so a switcher no longer configured never lapses.
TEST_F(Gvg4000, FramesKeepTheChangeoverWatchdogAlive) {
    xover_watchdog_init();
    xover_watchdog_enabled = TRUE;
    up();
    table[1] = 5;
    EXPECT_TRUE(send(table));
    xover_watchdog_check(1500);
    EXPECT_FALSE(said("xover_watchdog timeout on GVG4000"));
    EXPECT_FALSE(frame({0x03, 0x10, 0x20, 0x34}));
    gvg4000a_table_take(s_, TRUE, 0);
    xover_watchdog_check(1500);
    EXPECT_FALSE(said("xover_watchdog timeout on GVG4000"));
    // Waits without a frame refresh nothing.
    gvg4000a_table_take(s_, FALSE, 250);
    xover_watchdog_check(600);
    EXPECT_TRUE(said("xover_watchdog timeout on GVG4000"));
    EXPECT_TRUE(xover_watchdog_lapsed());

    // The next frame brings it back.
    table[1] = 6;
    EXPECT_TRUE(send(table));
    xover_watchdog_check(100);
    EXPECT_FALSE(xover_watchdog_lapsed());
    EXPECT_TRUE(gvg4000a_remove(PORT, sw_, TRUE));
    forget_output();
    xover_watchdog_check(5000);
    EXPECT_FALSE(said("xover_watchdog timeout"));
    EXPECT_FALSE(xover_watchdog_lapsed());
    xover_watchdog_enabled = FALSE;
}

// Removal takes the re-entry signals' sources away (the buses stay); set-up gives them back.
TEST_F(Gvg4000, RemovalCutsTheReentrySignals) {
    up();
    const char *reentries[] = {"PGMOUTV", "ME3PGMK", "PGMV", "ME3B2K", "AUX1V", "AUX9K"};
    for (const char *name : reentries)
        EXPECT_EQ(source_signal(name), "G4" + std::string(name));
    EXPECT_TRUE(gvg4000a_remove(PORT, sw_, TRUE));
    for (const char *name : reentries)
        EXPECT_EQ(source_signal(name), "") << name;
    EXPECT_NE(get_router_output_index(sw_, "PGMV", NT_SECONDARY), NULL_MEMIDX);
    up();
    for (const char *name : reentries)
        EXPECT_EQ(source_signal(name), "G4" + std::string(name));
    // A router gone before its signals are cut is reported, and nothing else happens.
    EXPECT_FALSE(gvg4000a_router_signal_delete(NULL_MEMIDX));
    EXPECT_TRUE(said("signal delete - router name unknown"));
}

// The fake switcher's frames, 20 ms apart on the real clock, while the switcher's slot is
// removed and made again.
TEST_F(Gvg4000, FramesFromTheFakeSwitcherWhileTheSlotIsRemovedAndMadeAgain) {
    tick_clock_hook = nullptr;
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp";
    FakePeer peer(ZEB_FAKE_GVG4000, {"pty", path, "20"}, root + "/fake_gvg4000.log");
    ASSERT_TRUE(peer.ready());
    for (int round = 1; round <= 8; round++) {
        SCOPED_TRACE(round);
        int source = 10 + round;
        peer.say("set 1 " + std::to_string(source));
        ASSERT_TRUE(gvg4000a_setup(PORT, 0, 0, 0, 0, "", RM_GVG4000A, sw_, TRUE));
        EXPECT_TRUE(wait_for([&] { return carries("PGMV") == std::to_string(source); }, 5000));
        EXPECT_TRUE(gvg4000a_remove(PORT, sw_, TRUE));
        EXPECT_EQ(gvg4000a_slot_of(PORT), nullptr);
    }
    // The switcher is switched off for a while (its frames stop), the slot made and removed
    // again meanwhile; switched on again, it is read again.
    far_end_outage([&] { kill(peer.pid, SIGSTOP); },
                   [&] {
                       EXPECT_TRUE(gvg4000a_setup(PORT, 0, 0, 0, 0, "", RM_GVG4000A, sw_, TRUE));
                       usleep(100000);
                       EXPECT_TRUE(gvg4000a_remove(PORT, sw_, TRUE));
                   },
                   [&] { kill(peer.pid, SIGCONT); });
    peer.say("set 1 55");
    ASSERT_TRUE(gvg4000a_setup(PORT, 0, 0, 0, 0, "", RM_GVG4000A, sw_, TRUE));
    EXPECT_TRUE(wait_for([&] { return carries("PGMV") == "55"; }, 10000)) << carries("PGMV");
}

} // namespace
} // namespace zeb_test

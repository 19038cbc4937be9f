// The Snell & Wilcox HD1000 reader: the router shape and re-entry signals it makes and deletes,
// tables from the far end of a pty (repeats, bad sums, over-long frames), the table's buses,
// mixer masks and fade to black on the router, and the set-ups it refuses.
#include <string>
#include <thread>
#include <vector>

#include "readers/gv/kalypso_env.h"
#include "readers/switchers/snellwilcox.h"

using namespace zeb_test;

namespace {

// A whole table: 0xF0, the main block's ten bytes, the further blocks, 0xFF and the byte that
// makes the sum 0 (plus bad, for a wrong one).
std::string hd_table(const std::vector<BYTE> &main, const std::vector<std::vector<BYTE>> &more = {},
                     int bad = 0) {
    std::vector<BYTE> t = {0xF0};
    for (size_t i = 0; i < 10; i++)
        t.push_back(i < main.size() ? main[i] : 0);
    for (const std::vector<BYTE> &b : more)
        t.insert(t.end(), b.begin(), b.end());
    t.push_back(0xFF);
    BYTE sum = 0;
    for (BYTE b : t)
        sum = static_cast<BYTE>(sum + b);
    t.push_back(static_cast<BYTE>(-sum + bad));
    return std::string(t.begin(), t.end());
}

// A block of marker and content bytes, filled with zeros to its length.
std::vector<BYTE> hd_block(BYTE marker, size_t length, const std::vector<BYTE> &content) {
    std::vector<BYTE> b(length, 0);
    b[0] = marker;
    for (size_t i = 0; i < content.size() && i + 1 < length; i++)
        b[1 + i] = content[i];
    return b;
}

class HD1000 : public KalypsoEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KalypsoEnv::SetUp());
        ASSERT_TRUE(snellwilcox_register());
        ASSERT_TRUE(snellwilcox_init());
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : hd_bound_)
            snellwilcox_remove(port, router, TRUE);
        KalypsoEnv::TearDown();
    }
    MEMIDX hd_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_SNELLWILCOX;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_SNELLWILCOX, port), r, TRUE, null_init_fnc);
        return r;
    }
    bool hd_setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        BOOL ok = snellwilcox_setup(port, 0, 0, 0, 0, "", RM_SNELLWILCOX, r, first);
        if (ok)
            hd_bound_.push_back({port, r});
        return ok;
    }
    // The switcher "SW1" on the port.
    void switcher() {
        sw_ = hd_router("SW1");
        ASSERT_TRUE(hd_setup(sw_));
    }
    // A table applied straight to the router, as the task does with a changed one.
    BOOL apply(const std::string &table) {
        SNELLWILCOX_SLOT s{};
        memcpy(s.received, table.data(), std::min(table.size() - 1, sizeof s.received));
        return snellwilcox_table_process(&s, sw_, static_cast<BYTE>(table.back()),
                                         static_cast<BYTE>(table.size() - 1));
    }
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(400)); }

    std::vector<std::pair<LPORT, MEMIDX>> hd_bound_;
};

// Set-up makes the buses, mixer outputs, sources, "IFTB" and re-entries, with a signal from each
// re-entered bus to its input; removal deletes the signals.
TEST_F(HD1000, SetUpMakesTheSwitcherShapeAndRemovalDeletesItsSignals) {
    ASSERT_NO_FATAL_FAILURE(switcher());
    for (const char *output : {"PGM", "PV2", "ME2K2K", "AUX8", "CLEANNFTB", "PGMOUTC", "ME2OUTN"})
        EXPECT_EQ(carries(output), "") << output;
    for (const char *input : {"1", "32", "FRAMES1", "PPGMOUTN", "33", "128", "IFTB", "AUX4"})
        EXPECT_NE(input_of(input), NULL_MEMIDX) << input;
    for (const char *input : {"0", "129", "PV1", "AUX5", "PGMOUTCFTB"})
        EXPECT_EQ(input_of(input), NULL_MEMIDX) << input;
    EXPECT_EQ(source_signal("PGM"), "SW1PGM");
    EXPECT_EQ(source_signal("ME2OUTN"), "SW1ME2OUTN");
    EXPECT_EQ(source_signal("AUX4"), "SW1AUX4");
    EXPECT_EQ(source_signal("FRAMES1"), "");
    ASSERT_TRUE(snellwilcox_remove(PORT, sw_, TRUE));
    hd_bound_.clear();
    EXPECT_EQ(source_signal("PGM"), "");
    EXPECT_EQ(source_signal("ME2OUTN"), "");
    EXPECT_EQ(snellwilcox_slot_of(PORT), nullptr);
}

// Tables over the line: a repeat is not acted on again, a wrong sum changes nothing, and 53
// bytes without an end drop the frame and the receiver waits for the next start.
TEST_F(HD1000, TablesOnTheLineAreCheckedAndRepeatsIgnored) {
    ASSERT_NO_FATAL_FAILURE(switcher());
    size_t before = posts();
    ASSERT_TRUE(pty_.write(hd_table({5})));
    ASSERT_TRUE(wait_for([&] { return carries("PGM") == "5"; }));
    ASSERT_TRUE(wait_for([&] { return posts() == before + 1; }));
    ASSERT_TRUE(pty_.write(hd_table({5})));
    settle();
    EXPECT_EQ(posts(), before + 1);
    ASSERT_TRUE(pty_.write(hd_table({6}, {}, 1)));
    settle();
    EXPECT_EQ(carries("PGM"), "5");
    EXPECT_EQ(posts(), before + 1);
    std::string long_frame = "\xF0" + std::string(52, '\x07') + "\x01";
    ASSERT_TRUE(pty_.write(long_frame + hd_table({8})));
    ASSERT_TRUE(wait_for([&] { return carries("PGM") == "8"; }));
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("FATAL"), std::string::npos) << r;
}

// The buses take their sources from the table; sources 0, 52-64 and 161 up keep the bus's
// source; a table of the main block alone keeps the ME and AUX buses and empties the ME mixers.
TEST_F(HD1000, BusesFollowTheirSourceBytes) {
    sw_ = hd_router("SW1");
    ASSERT_TRUE(snellwilcox_router_setup(sw_));
    std::vector<BYTE> me1 = {3, 4, 5, 6, 7, 8, 0x0F, 0x30, 0, 0};
    ASSERT_TRUE(apply(
        hd_table({1, 2, 33, 37, 46, 66}, {hd_block(0xF1, 11, me1), hd_block(0xF8, 7, {}),
                                          hd_block(0xFA, 9, {160, 9, 10, 11, 12, 13, 14, 15})})));
    EXPECT_EQ(carries("PGM"), "1");
    EXPECT_EQ(carries("KDF"), "FRAMES1");
    EXPECT_EQ(carries("KDK"), "BLACK");
    EXPECT_EQ(carries("PV1"), "PGMOUTC");
    EXPECT_EQ(carries("PV2"), "34");
    EXPECT_EQ(carries("ME1K2K"), "8");
    EXPECT_EQ(carries("AUX1"), "128");
    EXPECT_EQ(carries("ME1OUTC"), "ME1BGA ME1BGB ME1K1F ME1K1K");
    EXPECT_EQ(carries("ME1OUTN"), "ME1K2F ME1K2K");
    ASSERT_TRUE(apply(hd_table({0, 52, 64, 161, 255, 2})));
    EXPECT_EQ(carries("PGM"), "1");
    EXPECT_EQ(carries("PST"), "2");
    EXPECT_EQ(carries("KDF"), "FRAMES1");
    EXPECT_EQ(carries("KDK"), "BLACK");
    EXPECT_EQ(carries("PV1"), "PGMOUTC");
    EXPECT_EQ(carries("PV2"), "2");
    EXPECT_EQ(carries("ME1K2K"), "8");
    EXPECT_EQ(carries("AUX1"), "128");
    EXPECT_EQ(carries("ME1OUTC"), "");
    EXPECT_EQ(carries("ME1OUTN"), "");
    // An unknown block marker and a wrong sum update nothing.
    EXPECT_FALSE(apply(hd_table({9}, {hd_block(0xF5, 11, {})})));
    EXPECT_FALSE(apply(hd_table({9}, {}, 1)));
    EXPECT_EQ(carries("PGM"), "1");
}

// Mixer masks: the key-only flag puts KDF alone on programme and the rest on clean; fade to
// black switches the four FTB outputs to "IFTB" and back to their mixers.
TEST_F(HD1000, MixerMasksAndFadeToBlack) {
    sw_ = hd_router("SW1");
    ASSERT_TRUE(snellwilcox_router_setup(sw_));
    ASSERT_TRUE(apply(hd_table({0, 0, 0, 0, 0, 0, 0x15})));
    EXPECT_EQ(carries("PGMOUTC"), "KDF");
    EXPECT_EQ(carries("CLEANC"), "PGM KDF");
    ASSERT_TRUE(apply(hd_table({0, 0, 0, 0, 0, 0, 0x08})));
    ASSERT_TRUE(apply(hd_table({0, 0, 0, 0, 0, 0, 0x05, 0, 0x03})));
    EXPECT_EQ(carries("PGMOUTC"), "KDF");
    EXPECT_EQ(carries("CLEANC"), "PGM AUX1 AUX2");
    EXPECT_EQ(carries("PGMOUTCFTB"), "PGMOUTC");
    EXPECT_EQ(carries("CLEANNFTB"), "CLEANN");
    ASSERT_TRUE(apply(hd_table({0, 0, 0, 0, 0, 0, 0x05, 0, 0x80})));
    for (const char *ftb : {"PGMOUTCFTB", "PGMOUTNFTB", "CLEANCFTB", "CLEANNFTB"})
        EXPECT_EQ(carries(ftb), "IFTB") << ftb;
    ASSERT_TRUE(apply(hd_table({0, 0, 0, 0, 0, 0, 0x05})));
    EXPECT_EQ(carries("PGMOUTNFTB"), "PGMOUTN");
    EXPECT_EQ(carries("CLEANCFTB"), "CLEANC");
}

// A second switcher on a port and a third in the unit are refused; so is a router whose shape
// cannot be made (no such router), and each refusal leaves the port and slot free. A router
// name of the full 20 characters carries its signals.
TEST_F(HD1000, RefusedSetUpsLeaveThePortFree) {
    ASSERT_NO_FATAL_FAILURE(switcher());
    MEMIDX second = hd_router("SW2");
    EXPECT_FALSE(hd_setup(second, PORT, FALSE));
    std::vector<PtyPair> lines(3);
    for (LPORT port = 4; port <= 6; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
    }
    EXPECT_FALSE(hd_setup(0x7FFE, 4));
    EXPECT_EQ(snellwilcox_slot_of(4), nullptr);
    MEMIDX sw4 = hd_router("SW456789012345678901", 4);
    ASSERT_TRUE(hd_setup(sw4, 4));
    {
        MEMIDX input = get_router_input_index(sw4, "PGM", NT_SECONDARY);
        router_lock lock;
        ASSERT_NE(router_input_record(input), nullptr);
        EXPECT_NE(router_input_record(input)->source, NULL_MEMIDX);
    }
    MEMIDX sw5 = hd_router("SW5", 5);
    EXPECT_FALSE(hd_setup(sw5, 5));
    EXPECT_TRUE(said("Too many Snell & Wilcoxs config'd"));
    ASSERT_TRUE(snellwilcox_remove(4, sw4, TRUE));
    hd_bound_.pop_back();
    EXPECT_TRUE(hd_setup(sw5, 5));
    ASSERT_TRUE(lines[1].write(hd_table({7})));
    EXPECT_TRUE(wait_for([&] { return carries("PGM", sw5) == "7"; }));
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("FATAL"), std::string::npos) << r;
}

} // namespace

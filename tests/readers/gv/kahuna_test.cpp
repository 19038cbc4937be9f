// The Kahuna reader: table sets fed to a port record as the port task hands them over, on the
// test's clock (the learning window, the lost and new tables, the silences), the receiver's
// stricter framing, the tables decoded into the switcher's router (mix words, key-store
// lookups, aux outputs, names), set-up and removal, and sets through the pty and, for row 94,
// through the virtual COM bridge.
#include <algorithm>

#include "kahuna_env.h"
#include "peers/fake_peer.h"

namespace zeb_test {
namespace {

constexpr WORD FOUR = 0xC3; // ME0, ME1, SS0 and OP0

std::string sorted(std::string text) {
    std::vector<std::string> words;
    for (size_t at = 0; at < text.size();) {
        size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

class Kahuna : public KahunaEnv {
protected:
    size_t said_times(const std::string &text) {
        std::vector<std::string> r = reports();
        return static_cast<size_t>(std::count_if(r.begin(), r.end(), [&](const std::string &line) {
            return line.find(text) != std::string::npos;
        }));
    }
};

TEST_F(Kahuna, TheFirstDcOpensAWindowThatLearnsTheTablesTheSwitcherSends) {
    KAHUNA_PORT *p = kahuna();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->timer_startup);
    KahunaSet set;
    set.op(0)[0] = 12;
    feed(p, set.bytes(FOUR));
    EXPECT_FALSE(p->timer_startup);
    EXPECT_EQ(p->startup_timeout, KAHUNA_STARTUP_MS);
    for (int i = 0; i < 14; i++)
        feed_after(p, 1000, set.bytes(FOUR));
    EXPECT_EQ(posts(), 0u);
    EXPECT_EQ(carries("OP1"), "");
    EXPECT_EQ(p->expected_table, FOUR);
    EXPECT_EQ(p->no_status_table, 4);
    // The first "DC" after the window decodes the four tables, every bus written.
    feed_after(p, 1000, set.bytes(FOUR));
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(carries("OP1"), "12");
    EXPECT_EQ(carries("ME3K1V"), "");
    EXPECT_EQ(carries("ME2K1V"), "<NOXPT>");
    set.op(0)[0] = 13;
    feed_after(p, 100, set.bytes(FOUR));
    EXPECT_EQ(carries("OP1"), "13");
    feed_after(p, 100, set.bytes(FOUR));
    EXPECT_EQ(posts(), 2u);
}

TEST_F(Kahuna, ALearnedTableMissingForAMinuteIsReportedOnceAndLearningStartsAgain) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set, FOUR);
    for (int i = 0; i < 59; i++)
        feed_after(p, 1000, set.bytes(FOUR & ~0x80));
    EXPECT_EQ(said_times("KAHN: lost table !"), 0u);
    for (int i = 0; i < 30; i++)
        feed_after(p, 1000, set.bytes(FOUR & ~0x80));
    EXPECT_EQ(said_times("KAHN: lost table !"), 1u);
    // The "DC" after the loss opened a window: the three tables still sent are learned, and
    // decode after it.
    EXPECT_EQ(p->expected_table, FOUR & ~0x80);
    set.me(0)[0] = 9;
    feed_after(p, 1000, set.bytes(FOUR & ~0x80));
    EXPECT_EQ(carries("ME1K1V"), "9");
    EXPECT_EQ(said_times("KAHN: lost table !"), 1u);
}

TEST_F(Kahuna, ANewTableAfterTheWindowIsReportedAndLearnedAtTheNextDc) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set, FOUR);
    size_t before = posts();
    set.ex(0)[13] = 5;
    feed_after(p, 100, set.bytes(FOUR | 0x10));
    EXPECT_TRUE(said("KAHN: new table was found !"));
    EXPECT_EQ(posts(), before);
    // The set's own "DC" opened a window.
    EXPECT_FALSE(p->timer_startup);
    EXPECT_EQ(p->startup_timeout, KAHUNA_STARTUP_MS);
    for (int i = 0; i < 16; i++)
        feed_after(p, 1000, set.bytes(FOUR | 0x10));
    EXPECT_EQ(p->expected_table, FOUR | 0x10);
    EXPECT_EQ(carries("EXASRC1A"), "5");
}

TEST_F(Kahuna, SkippedInstancesPassAndMalformedBytesInvalidate) {
    struct Case {
        std::string bytes;
        bool invalidates;
    };
    const Case cases[] = {
        {kalypso_frame(0xB5, std::vector<BYTE>(10, 1)), false}, // OP4
        {kalypso_frame(0xB6, std::vector<BYTE>(10, 1)), false}, // OP5
        {kahuna_names(9, "Skipped", 0xC2), false},              // SN1
        {"\x80", false},
        {"\xB7", true}, // OP instance 6
        {"\x85", true}, // ME instance 4
        {"\xE3", true}, // no relay blocks
        {"\x81\x05", true},
        {"\x81\x82", true},
        {"\xD2\xD1", true},
        {"\x81\x81\x01\x02\x90\x91", true}, // two command bytes in a row inside a table
        {"\xB5\xB5\x01\x90\x91", true},     // ... and inside a skipped one
    };
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set, FOUR);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        feed_after(p, 10, set.bytes(FOUR, false));
        ASSERT_EQ(p->table_count_sts, 4);
        feed(p, c.bytes);
        EXPECT_EQ(p->table_count_sts == 0, c.invalidates);
        feed(p, "\xD1\xD1");
    }
    // A skipped table never reaches an image, and the set after it decodes.
    set.op(0)[0] = 30;
    feed_after(p, 10, kalypso_frame(0xB5, std::vector<BYTE>(10, 40)) + set.bytes(FOUR));
    EXPECT_EQ(carries("OP1"), "30");
    EXPECT_EQ(p->expected_table, FOUR);
}

TEST_F(Kahuna, ASecondOfSilenceInvalidatesAndTenSendTheReaderBackToLearning) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set, FOUR);
    feed_after(p, 10, set.bytes(FOUR, false));
    ASSERT_EQ(p->table_count_sts, 4);
    now_ms += 1000;
    set_tick(now_ms);
    kahuna_rx_silence(p);
    EXPECT_EQ(p->table_count_sts, 0);
    EXPECT_FALSE(p->timer_startup);
    for (int i = 0; i < 9; i++) {
        now_ms += 1000;
        set_tick(now_ms);
        kahuna_rx_silence(p);
    }
    EXPECT_TRUE(p->timer_startup);
    EXPECT_EQ(said_times("KAHN: lost table !"), 0u);
    feed_after(p, 10, set.bytes(FOUR));
    EXPECT_EQ(p->startup_timeout, KAHUNA_STARTUP_MS);
    // Bytes again reload the line's time-out.
    EXPECT_EQ(p->comm_timeout, KAHUNA_COMM_MS);
}

TEST_F(Kahuna, ASilenceInTheWindowLearnsAgainFromTheNextDc) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    feed(p, set.bytes(FOUR));
    feed_after(p, 1000, set.bytes(FOUR));
    now_ms += 1000;
    set_tick(now_ms);
    kahuna_rx_silence(p);
    EXPECT_TRUE(p->timer_startup);
    feed_after(p, 10, set.bytes(FOUR));
    EXPECT_EQ(p->startup_timeout, KAHUNA_STARTUP_MS);
    EXPECT_EQ(p->expected_table, 0);
}

TEST_F(Kahuna, MixBusesTakeTheirWordWithTheTwoUtilityBits) {
    struct Case {
        BYTE mix, use, vkm;
        const char *carries;
    };
    const Case cases[] = {
        {0x00, 0x00, 0x01, "ME1UT3"},
        {0x00, 0x00, 0x02, "ME1UT4"},
        {0x11, 0x03, 0x00, "ME1BGA ME1K1K ME1K1V"},
        {0x11, 0x01, 0x00, "ME1BGA ME1K1V"},
        {0x10, 0x00, 0x03, "ME1UT3 ME1UT4"},
    };
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.carries);
        set.me(0)[3] = c.mix;
        set.me(0)[1] = c.use;
        set.me(0)[23] = c.vkm;
        feed_after(p, 100, set.bytes());
        EXPECT_EQ(sorted(carries("ME1PGMA")), c.carries);
    }
    // The preset bus's bits lie in byte 25; the preview bus has none.
    set.me(0)[25] = 0x01;
    set.me(0)[19] = 0x00;
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("ME1PSTA"), "ME1UT3");
    EXPECT_EQ(carries("ME1PVWA"), "");
}

TEST_F(Kahuna, AKeyerWhoseFillSelectsAPlayerTakesItsKeyFromTheKeyStore) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    set.me(0)[2] = 5; // ME1K1K
    learn(p, set);
    EXPECT_EQ(carries("ME1K1K"), "5");
    set.me(0)[0] = 121; // ME1K1V: SSPLAY1
    set.ss()[3] = 9;    // player 1 keyed by player 9
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("ME1K1V"), "SSPLAY1");
    EXPECT_EQ(carries("ME1K1K"), "SSPLAY9");
    EXPECT_EQ(input_flags("SSPLAY9") & RI_FLAG_KEYSRC1, RI_FLAG_KEYSRC1);
    // A player keyed by itself leaves the key bus its own source.
    set.ss()[3] = 1;
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("ME1K1K"), "5");
    // Players 9-16 are inputs 81-88; an aux fill with its key state set looks the store up too.
    set.ss()[14] = 2;    // player 12 keyed by player 2
    set.op(1)[0] = 84;   // OP9: SSPLAY12
    set.op(1)[1] = 0x01; // OP9's key state
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("OP9"), "SSPLAY12");
    EXPECT_EQ(carries("OP10"), "SSPLAY2");
}

TEST_F(Kahuna, AKeyStoreEntryOutOfRangeIsIllegalAndInvalidates) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set);
    for (BYTE value : {BYTE(0), BYTE(17)}) {
        SCOPED_TRACE(int(value));
        forget_output();
        set.ss()[7] = value;
        feed_after(p, 100, set.bytes());
        EXPECT_TRUE(said("Illegal inp in Kahuna table"));
        EXPECT_TRUE(said("KAHN illegal i/p tbl SS0 instance 0 byte 7 value " +
                         std::to_string(value) + " "));
        EXPECT_EQ(p->table_count_sts, 0);
        EXPECT_TRUE(p->table_startup);
    }
    set.ss()[7] = 4;
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("CKS5"), "SSPLAY4");
}

TEST_F(Kahuna, AChangedSsTableDecodesTheWholeSetAsAtStartUp) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set);
    MEMIDX k1v = get_router_output_index(sw_, "ME1K1V", NT_SECONDARY);
    MEMIDX nine = create_router_input(sw_, "9", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    router_update3(sw_, k1v, SX_ON, SX_SWITCH, 1, &nine);
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("ME1K1V"), "9");
    set.ss()[2] = 0x01; // SSMODE only
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("ME1K1V"), "<NOXPT>");
    EXPECT_EQ(carries("SSMODE"), "1");
}

TEST_F(Kahuna, AuxOutputsFollowTheirSourcesAndOnAirBits) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    set.op(3)[0] = 12;
    learn(p, set);
    EXPECT_EQ(carries("OP25"), "12");
    set.op(3)[3] = 0x05;
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(sorted(carries("ONAIR")), "OP25 OP27");
    set.op(3)[3] = 0x04;
    set.op(3)[1] = 0x01; // OP26 keyed
    set.op(3)[2] = 14;
    feed_after(p, 100, set.bytes());
    EXPECT_EQ(carries("ONAIR"), "OP27");
    EXPECT_EQ(carries("OP26"), "14");
    EXPECT_EQ(input_flags("14") & RI_FLAG_KEYSRC1, RI_FLAG_KEYSRC1);
    // A source above 128 is illegal.
    set.op(3)[0] = 129;
    feed_after(p, 100, set.bytes());
    EXPECT_TRUE(said("KAHN illegal i/p tbl OP3 instance 3 byte 0 value 129 "));
    EXPECT_EQ(p->table_count_sts, 0);
}

TEST_F(Kahuna, DveBanksMixTheirSourcesAndFlagTheKeys) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    set.ex(0)[13] = 3;   // EXASRC1A
    set.ex(0)[14] = 4;   // EXASRC1B
    set.ex(0)[0] = 0x03; // EXAMIX1: source 1 A and B
    set.ex(0)[12] = 0x01;
    learn(p, set);
    EXPECT_EQ(carries("EXASRC1A"), "3");
    EXPECT_EQ(carries("EXASRC1B"), "4");
    EXPECT_EQ(sorted(carries("EXAMIX1")), "EXASRC1A EXASRC1B");
    EXPECT_EQ(input_flags("4") & RI_FLAG_KEYSRC1, RI_FLAG_KEYSRC1);
    EXPECT_EQ(input_flags("EXASRC1B") & RI_FLAG_KEYSRC1, RI_FLAG_KEYSRC1);
    EXPECT_EQ(sorted(carries("EXAMODE")), "1");
    // A mix re-enters under its name: EXAMIX1 is input 89 of the switcher.
    EXPECT_EQ(source_signal("EXAMIX1"), "KH1EXAMIX1");
}

TEST_F(Kahuna, SourceNamesLabelInputsAtOnce) {
    KAHUNA_PORT *p = kahuna();
    KahunaSet set;
    learn(p, set);
    size_t before = posts();
    feed(p, kahuna_names(7, "Camera 7"));
    EXPECT_EQ(long_label("7"), "Camera 7");
    EXPECT_EQ(posts(), before + 1);
    feed(p, kahuna_names(7, "Camera 7"));
    EXPECT_EQ(posts(), before + 1);
    feed(p, kahuna_names(7, "Studio cam"));
    EXPECT_EQ(long_label("7"), "Studio cam");
    EXPECT_EQ(posts(), before + 2);
    // SN1 is skipped; bad names and inputs above 128 are refused and invalidate.
    feed(p, kahuna_names(8, "Skipped", 0xC2));
    EXPECT_EQ(long_label("8"), "?");
    feed(p, set.bytes(0x7FF, false));
    feed(p, kahuna_names(8, "Cam\x01"));
    EXPECT_TRUE(said("Kahuna SN table bad characters"));
    EXPECT_EQ(p->table_count_sts, 0);
    feed(p, set.bytes(0x7FF, false));
    feed(p, kahuna_names(129, "High"));
    EXPECT_TRUE(said("Illegal inp in Kahuna SN table"));
    EXPECT_EQ(p->table_count_sts, 0);
}

TEST_F(Kahuna, ARenamedInputGetsTheSwitcherLabelAgain) {
    KAHUNA_PORT *p = kahuna();
    feed(p, kahuna_names(5, "Camera five"));
    MEMIDX five = input_of("5");
    ASSERT_NE(five, NULL_MEMIDX);
    set_router_input_label_conditionally(five, "OTHER", 5, "OTHER", 5);
    EXPECT_EQ(long_label("5"), "OTHER");
    EXPECT_TRUE(kahuna_init_fnc(get_physical_port(RM_GVKAHUNA, PORT), sw_, five, OUTEVT_INAME));
    feed(p, "");
    EXPECT_EQ(long_label("5"), "Camera five");
}

TEST_F(Kahuna, TheModelHasTheCatalogueBusesReentriesAndOffAirSignals) {
    kahuna();
    for (const char *bus : {"ME1PGMA", "OUTUT4", "EXBMIX6", "EXBSRC4B", "CKS16", "ONAIR", "OP32"})
        EXPECT_NE(get_router_output_index(sw_, bus, NT_SECONDARY), NULL_MEMIDX) << bus;
    for (const char *bus : {"EXALOOP5", "OP33"})
        EXPECT_EQ(get_router_output_index(sw_, bus, NT_SECONDARY), NULL_MEMIDX) << bus;
    SIGNAL_TYPE type = 0;
    EXPECT_EQ(source_signal("ME1PGMA", &type), "KH1ME1PGMA");
    EXPECT_EQ(type, SIGT_OFFAIR);
    EXPECT_EQ(source_signal("OUTUT4"), "KH1OUTUT4");
    EXPECT_EQ(source_signal("OP32"), "KH1OP32");
    EXPECT_EQ(input_of("ME1PSTA"), NULL_MEMIDX);
    EXPECT_EQ(input_of("EXAMIX5"), NULL_MEMIDX);
}

TEST_F(Kahuna, TheStandbyUnitDecodesToo) {
    KAHUNA_PORT *p = kahuna();
    xover_make(FALSE);
    KahunaSet set;
    set.me(0)[0] = 9;
    learn(p, set);
    EXPECT_EQ(carries("ME1K1V"), "9");
    xover_make(TRUE);
}

TEST_F(Kahuna, ASecondSwitcherOnAPortAndAFifthSwitcherAreRefusedWithAWarning) {
    KAHUNA_PORT *p = kahuna();
    MEMIDX other = make_kahuna("KH9");
    EXPECT_TRUE(kahuna_setup(PORT, 0, 0, 0, 0, "", RM_GVKAHUNA, other, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple Kahuna's on one port"));
    EXPECT_TRUE(kahuna_up(other));
    EXPECT_EQ(kahuna_port_of(PORT), p);
    EXPECT_EQ(p->router_index, sw_);
    std::vector<PtyPair> ptys(4);
    for (LPORT port = 4; port < 8; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(ptys[port - 4].open_at("", path));
        char name[8];
        snprintf(name, sizeof name, "KH%d", port);
        EXPECT_TRUE(kahuna_up(make_kahuna(name, port), port));
    }
    EXPECT_TRUE(said("Kahuna: no port record free for router KH7"));
    EXPECT_EQ(kahuna_port_of(7), nullptr);
    EXPECT_NE(kahuna_port_of(6), nullptr);
}

// Removal ends the port task and gives the record and the port back, so a switcher set up
// again runs one task that reads the line.
TEST_F(Kahuna, RemovalEndsTheTaskAndASetUpAgainReadsTheLine) {
    KAHUNA_PORT *p = kahuna(true);
    ASSERT_NE(p->task_no, NULL_TASK);
    EXPECT_TRUE(kahuna_remove(PORT, sw_, TRUE));
    EXPECT_EQ(kahuna_port_of(PORT), nullptr);
    EXPECT_EQ(p->task_no, NULL_TASK);
    EXPECT_EQ(p->router_index, NULL_MEMIDX);
    EXPECT_TRUE(kahuna_remove(PORT, sw_, TRUE));
    ASSERT_TRUE(kahuna_up(sw_));
    EXPECT_EQ(kahuna_port_of(PORT), p);
    KahunaSet set;
    set.op(0)[0] = 21;
    EXPECT_TRUE(through_window([&] {
        pty_.write(set.bytes());
        return carries("OP1") == "21";
    }));
}

// A backlog larger than one receive: every byte is taken, none is dropped inside a table.
TEST_F(Kahuna, ABacklogBeyondOneReceiveIsDecodedWhole) {
    kahuna(true);
    KahunaSet set;
    EXPECT_TRUE(through_window([&] {
        pty_.write(set.bytes());
        return carries("OP1") == "<NOXPT>";
    }));
    std::string backlog;
    for (int i = 1; i <= 6; i++) {
        set.op(0)[0] = static_cast<BYTE>(40 + i);
        backlog += set.bytes();
    }
    ASSERT_GT(backlog.size(), size_t(KAHUNA_RX_SIZE));
    // A pass posts its tally calculation after its crosspoints: the first set's post may
    // still be on its way when the model shows it.
    ASSERT_TRUE(wait_for([&] { return posts() == 1; }));
    ASSERT_TRUE(pty_.write(backlog));
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "46" && posts() >= 7; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(posts(), 7u);
}

// Row 94: the switcher's TCP stream reaches the reader through the virtual COM bridge.
TEST_F(Kahuna, TheIpRowReadsTheSwitcherThroughTheVirtualComBridge) {
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp";
    FakePeer peer(ZEB_FAKE_SWITCHER, {"kahuna", "tcp", "0", "20"}, root + "/fake_switcher.log");
    ASSERT_TRUE(peer.ready());
    peer.say("set OP0 0 33");
    EXPECT_FALSE(kahunae_setup(0, 0x7F000001, 0, static_cast<WORD>(peer.port), 0, "", RM_KAHUNAE,
                               999, TRUE));
    for (LPORT port = 0; port < KAHUNA_LPORTS; port++)
        EXPECT_EQ(kahuna_port_of(port), nullptr);
    sw_ = router("KHIP");
    {
        router_lock lock;
        router_record(sw_)->model = RM_KAHUNAE;
    }
    ASSERT_TRUE(kahunae_setup(0, 0x7F000001, 0, static_cast<WORD>(peer.port), 0, "", RM_KAHUNAE,
                              sw_, TRUE));
    LPORT port = 0;
    while (port < KAHUNA_LPORTS && !kahuna_port_of(port))
        port++;
    ASSERT_LT(port, KAHUNA_LPORTS);
    EXPECT_TRUE(through_window([&] { return carries("OP1") == "33"; }, RM_KAHUNAE, port))
        << carries("OP1");
    peer.say("set OP0 0 34");
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "34"; }, 5000)) << carries("OP1");
    EXPECT_TRUE(kahunae_remove(0, sw_, TRUE));
    for (LPORT p = 0; p < KAHUNA_LPORTS; p++)
        EXPECT_EQ(kahuna_port_of(p), nullptr);
}

} // namespace
} // namespace zeb_test

// The Kalypso reader: the table stream fed to a port record as the port task does (whole, byte
// by byte and in chunks), the router model the tables become, and the reader's set-up, removal,
// time-out and standby rules, and a set through the real pty.
#include <algorithm>
#include <memory>

#include "comm/serial/asyncvirt.h"
#include "kalypso_env.h"
#include "peers/fake_peer.h"
#include "readers/gv/kahuna/kahuna.h"
#include "readers/gv/kayenne/kayenne.h"

namespace zeb_test {
namespace {

std::string sorted(std::string text) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(words.begin(), words.end());
    std::string out;
    for (const std::string &w : words)
        out += (out.empty() ? "" : " ") + w;
    return out;
}

class Kalypso : public KalypsoEnv {};

TEST_F(Kalypso, ASetDecodesOnceWithEveryBusAndTheSameSetAgainPostsNothing) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(7)}) {
        SCOPED_TRACE(chunk);
        KALYPSO_PORT *p = switcher();
        ASSERT_NE(p, nullptr);
        KalypsoSet set;
        set.me[0][3] = 0x11;
        set.me[0][1] = 0x03;
        size_t before = posts();
        feed(p, set.bytes(), chunk);
        EXPECT_EQ(posts(), before + 1);
        EXPECT_EQ(sorted(carries("ME1PGMA")), "ME1BGA ME1K1K ME1K1V");
        // Start-up writes every bus, selector buses on input 0 included.
        EXPECT_EQ(carries("ME2K1V"), "<NOXPT>");
        EXPECT_FALSE(p->table_startup);
        feed(p, set.bytes(), chunk);
        EXPECT_EQ(posts(), before + 1);
        kalypso_remove(PORT, sw_, TRUE);
        kalypso_init();
    }
}

TEST_F(Kalypso, ASetWithAKindMissingDecodesNothingHoweverOftenRepeated) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.me[0][0] = 5;
    for (int kind = 0; kind < 4; kind++) {
        for (int i = 0; i < 3; i++)
            feed(p, set.bytes(kind));
        EXPECT_EQ(posts(), 0u);
        EXPECT_EQ(carries("ME1K1V"), "");
        EXPECT_LT(p->table_count_sts, NUM_KALYPSO_STATUS_TABLE);
        feed(p, "\xD1\xD1");
    }
}

TEST_F(Kalypso, InvalidationMakesTheNextSetDecodeInFullAndNamesApplyAgain) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    feed(p, set.bytes());
    feed(p, kalypso_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(label("5"), "CAM5");
    size_t before = posts();
    feed(p, kalypso_names(5, "Camera five", "CAM5"));
    feed(p, set.bytes());
    EXPECT_EQ(posts(), before);
    feed(p, "\xD1\xD1");
    EXPECT_TRUE(p->table_startup);
    EXPECT_EQ(p->table_count_sts, 0);
    feed(p, set.bytes());
    EXPECT_EQ(posts(), before + 1);
    feed(p, kalypso_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(posts(), before + 2);
    feed(p, kalypso_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(posts(), before + 2);
}

TEST_F(Kalypso, MalformedControlBytesInvalidateAndIdleNoiseDoesNot) {
    struct Case {
        const char *bytes;
        bool invalidates;
    };
    const Case cases[] = {
        {"\x81\x82", true}, {"\x81\x05", true}, {"\xD2\xD1", true},
        {"\x85", false},    {"\x80", false},    {"\xD2\x05", false},
    };
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
        feed(p, set.bytes(-1, false));
        ASSERT_EQ(p->table_count_sts, NUM_KALYPSO_STATUS_TABLE);
        feed(p, c.bytes);
        EXPECT_EQ(p->table_count_sts == 0, c.invalidates);
        feed(p, "\xD1\xD1");
    }
}

TEST_F(Kalypso, RelayBlocksAreSkippedAndACommandByteEndsThem) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.me[0][0] = 7;
    // The block's nine bytes never reach a table.
    std::string relays = "\xE5" + std::string(9, '\x01');
    feed(p, relays + set.bytes(-1, false).substr(0, 25) + relays + set.bytes(-1, false).substr(25));
    EXPECT_EQ(p->table_count_sts, NUM_KALYPSO_STATUS_TABLE);
    // A command byte among the nine ends the block and is taken by it: the DC after it counts.
    feed(p, "\xE5\x01\x02\xD2\xD2\xD2");
    EXPECT_EQ(posts(), 1u);
    EXPECT_EQ(carries("ME1K1V"), "7");
}

TEST_F(Kalypso, HighDataBytesInATableAndTwoCommandBytesInARow) {
    KALYPSO_PORT *p = switcher();
    std::vector<BYTE> me(23, 0);
    me[4] = 0x10;
    me[5] = 0x90; // after a data byte of 0x7F or below: stored as data
    feed(p, kalypso_frame(0x81, me));
    EXPECT_EQ(p->table_count_sts, 1);
    EXPECT_EQ(kalypso_table_image(0, 0, p->table_ctrl[0].buffer)[5], 0x90);
    // 0x90 0x91 inside ME1's table abandon it; the count stays and nothing is invalidated.
    std::string cut = kalypso_frame(0x82, std::vector<BYTE>(4, 0)) + "\x90\x91";
    feed(p, cut);
    EXPECT_EQ(p->table_count_sts, 1);
    EXPECT_FALSE(p->table_ctrl[1].table_counted);
}

TEST_F(Kalypso, ATableReceivedTwiceBeforeDcIsDecodedFromItsLatestCopy) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    feed(p, set.bytes());
    std::vector<BYTE> first(23, 0), second(23, 0);
    first[0] = 3;
    second[0] = 4;
    feed(p, kalypso_frame(0x81, first) + kalypso_frame(0x81, second) + "\xD2\xD2");
    EXPECT_EQ(carries("ME1K1V"), "4");
    EXPECT_EQ(posts(), 2u);
}

TEST_F(Kalypso, TheModelHasTheCatalogueBusesReentriesAndOffAirSignals) {
    switcher();
    struct Bus {
        const char *name;
        bool exists;
    };
    for (Bus b :
         {Bus{"ME1PGMA", true}, Bus{"OUTK1V", true}, Bus{"OUTPGMA", true}, Bus{"EXAMIX1", true},
          Bus{"EXBSRC4B", true}, Bus{"ONAIR", true}, Bus{"OP48", true}, Bus{"EXALOOP1", false}})
        EXPECT_EQ(get_router_output_index(sw_, b.name, NT_SECONDARY) != NULL_MEMIDX, b.exists)
            << b.name;
    SIGNAL_TYPE type = 0;
    EXPECT_EQ(source_signal("ME1PGMA", &type), "SW1ME1PGMA");
    EXPECT_EQ(type, SIGT_OFFAIR);
    EXPECT_EQ(source_signal("OP1"), "SW1OP1");
    EXPECT_EQ(source_signal("ME1K1K"), "SW1ME1K1K");
    // A bus without re-entry has no input of its name.
    EXPECT_EQ(input_of("ME1PSTA"), NULL_MEMIDX);
}

TEST_F(Kalypso, MixBusesCarryKeyersOnlyWhenInUse) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.me[0][3] = 0x11;
    set.me[0][1] = 0x01;
    feed(p, set.bytes());
    EXPECT_EQ(sorted(carries("ME1PGMA")), "ME1BGA ME1K1V");
    set.me[0][1] = 0x03;
    feed(p, set.bytes());
    EXPECT_EQ(sorted(carries("ME1PGMA")), "ME1BGA ME1K1K ME1K1V");
}

TEST_F(Kalypso, ASelectorAboveTheLimitIsIllegalAndInvalidates) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.me[0][0] = 128;
    feed(p, set.bytes());
    EXPECT_EQ(carries("ME1K1V"), "SSPLAY8");
    set.me[0][2] = 0x81;
    feed(p, set.bytes());
    EXPECT_TRUE(said("KLPS illegal i/p tbl ME0 instance 0 byte 2 value 129 "));
    EXPECT_EQ(p->table_count_sts, 0);
    EXPECT_TRUE(p->table_startup);
}

TEST_F(Kalypso, AuxOutputsFollowTheirSourcesAndOnAirFlags) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.op[0][0] = 12;
    set.op[0][2] = 13;
    feed(p, set.bytes());
    EXPECT_EQ(carries("OP1"), "12");
    EXPECT_EQ(carries("ONAIR"), "");
    set.op[0][3] = 0x05;
    feed(p, set.bytes());
    EXPECT_EQ(sorted(carries("ONAIR")), "OP1 OP3");
    // The key bus of a pair takes its key flag from the vkm bit.
    set.op[0][1] = 0x01;
    set.op[0][2] = 14;
    feed(p, set.bytes());
    EXPECT_EQ(carries("OP2"), "14");
    EXPECT_EQ(input_flags("14") & RI_FLAG_KEYSRC1, RI_FLAG_KEYSRC1);
}

TEST_F(Kalypso, BadNamesAreRefusedAndInvalidate) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    feed(p, set.bytes());
    feed(p, kalypso_names(6, "Cam\x01six", "CAM6"));
    EXPECT_TRUE(said("Kalypso SN table bad characters"));
    EXPECT_EQ(label("6"), "");
    EXPECT_EQ(p->table_count_sts, 0);
    feed(p, set.bytes());
    feed(p, kalypso_names(129, "Too high", "HIGH"));
    EXPECT_TRUE(said("Illegal input in Kalypso SN table"));
    EXPECT_EQ(p->table_count_sts, 0);
}

TEST_F(Kalypso, DveLoopsConnectAndDisconnectTheirSignal) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.ex[0][1] = 12;
    feed(p, set.bytes());
    EXPECT_EQ(source_signal("12"), "SW1EXAMIX1");
    set.ex[0][1] = 0;
    feed(p, set.bytes());
    EXPECT_EQ(source_signal("12"), "");
}

TEST_F(Kalypso, DefeatingExDveLeavesTheModelAlone) {
    KALYPSO_PORT *p = switcher();
    debug_flag[42] = TRUE;
    KalypsoSet set;
    set.ex[0][1] = 12;
    set.ex[0][13] = 9;
    feed(p, set.bytes());
    EXPECT_EQ(carries("EXASRC1A"), "");
    EXPECT_EQ(input_of("12"), NULL_MEMIDX);
}

TEST_F(Kalypso, TheSubTypeChoosesTheAuxNames) {
    set_variable(0, VARTYPE_PUBLIC, "SubType_SW1", "ross");
    switcher();
    EXPECT_NE(get_router_output_index(sw_, "AUX1:1", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_NE(get_router_output_index(sw_, "MTX-PVW", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(get_router_output_index(sw_, "OP1", NT_SECONDARY), NULL_MEMIDX);

    set_variable(0, VARTYPE_PUBLIC, "SubType_SW2", "Zodiak");
    MEMIDX sw2 = make_router("SW2", 4);
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(4, path, sizeof path));
    PtyPair second;
    ASSERT_TRUE(second.open_at("", path));
    ASSERT_TRUE(setup(sw2, 4));
    EXPECT_NE(get_router_output_index(sw2, "OP1", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(get_router_output_index(sw2, "AUX1", NT_SECONDARY), NULL_MEMIDX);
}

TEST_F(Kalypso, ASecondSwitcherOnAPortAndABareRemovalChangeNothing) {
    KALYPSO_PORT *p = switcher();
    MEMIDX other = make_router("SW9");
    EXPECT_TRUE(kalypso_setup(PORT, 0, 0, 0, 0, "", RM_GVKALYPSO, other, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple Kalypso's on one port"));
    EXPECT_EQ(kalypso_port_of(PORT), p);
    EXPECT_EQ(p->router_index, sw_);
    EXPECT_FALSE(kalypso_remove(5, other, TRUE));
    EXPECT_TRUE(said("Attempt to remove null Kalypso port 5-"));
}

TEST_F(Kalypso, ANinthSwitcherIsRefusedWithAWarningAndKeepsItsRecord) {
    std::vector<PtyPair> ptys(9);
    for (LPORT port = 4; port < 13; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(ptys[port - 4].open_at("", path));
        char name[8];
        snprintf(name, sizeof name, "K%d", port);
        EXPECT_TRUE(setup(make_router(name, port), port));
    }
    EXPECT_TRUE(said("Kalypso: no port record free for router K12"));
    EXPECT_EQ(kalypso_port_of(12), nullptr);
    EXPECT_NE(kalypso_port_of(11), nullptr);
}

TEST_F(Kalypso, AReceiveTimeOutInvalidatesAndASilentLineKeepsTheState) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    feed(p, set.bytes(-1, false));
    kalypso_rx_silence(p, COMERR_TIMEOUT | COMERR_NODATA, FALSE);
    EXPECT_EQ(p->table_count_sts, NUM_KALYPSO_STATUS_TABLE);
    kalypso_rx_silence(p, COMERR_TIMEOUT, FALSE);
    EXPECT_EQ(p->table_count_sts, 0);
    // A silence while a frame was cut short is a lost burst.
    feed(p, set.bytes(-1, false));
    kalypso_rx_silence(p, COMERR_TIMEOUT | COMERR_NODATA, TRUE);
    EXPECT_EQ(p->table_count_sts, 0);
}

TEST_F(Kalypso, TheStandbyUnitDecodesNothing) {
    KALYPSO_PORT *p = switcher();
    xover_make(FALSE);
    KalypsoSet set;
    set.me[0][0] = 9;
    feed(p, set.bytes() + kalypso_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(posts(), 0u);
    EXPECT_EQ(carries("ME1K1V"), "");
    EXPECT_EQ(label("5"), "?");
    xover_make(TRUE);
    feed(p, set.bytes());
    EXPECT_EQ(carries("ME1K1V"), "9");
}

TEST_F(Kalypso, ARenamedInputGetsTheSwitcherLabelAgain) {
    KALYPSO_PORT *p = switcher();
    feed(p, kalypso_names(5, "Camera five", "CAM5"));
    MEMIDX five = input_of("5");
    ASSERT_NE(five, NULL_MEMIDX);
    set_router_input_label_conditionally(five, "OTHER", 5, "OTHER", 5);
    EXPECT_EQ(label("5"), "OTHER");
    EXPECT_TRUE(kalypso_init_fnc(get_physical_port(RM_GVKALYPSO, PORT), sw_, five, OUTEVT_INAME));
    kalypso_rx_chunk(p, nullptr, 0);
    EXPECT_EQ(label("5"), "CAM5");
}

// The router model outlives its reader: an input renamed after the switcher was removed is
// ignored quietly by each of the table-switcher readers, with no error report and no label put
// back by a task that is gone.
TEST_F(Kalypso, AnInputRenamedAfterTheReaderWasRemovedIsIgnoredQuietly) {
    using setup_fn = BOOL (*)(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL);
    using remove_fn = BOOL (*)(LPORT, DEVIDX, BOOL);
    using event_fn = BOOL (*)(PPORT, MEMIDX, MEMIDX, WORD);
    struct Reader {
        const char *router;
        WORD row;
        BOOL (*made)();
        setup_fn setup;
        remove_fn remove;
        event_fn event;
    };
    const Reader readers[] = {
        {"KL1", RM_GVKALYPSO, kalypso_init, kalypso_setup, kalypso_remove, kalypso_init_fnc},
        {"KH1", RM_GVKAHUNA, [] { return BOOL(kahuna_register() && kahuna_init()); }, kahuna_setup,
         kahuna_remove, kahuna_init_fnc},
        {"KY1", RM_GVKAYENNE, [] { return BOOL(kayenne_register() && kayenne_init()); },
         kayenne_setup, kayenne_remove, kayenne_init_fnc},
    };
    for (const Reader &reader : readers) {
        SCOPED_TRACE(reader.router);
        ASSERT_TRUE(reader.made());
        MEMIDX r = router(reader.router);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = reader.row;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        PPORT pport = get_physical_port(reader.row, PORT);
        router_register(pport, r, TRUE, reader.event);
        ASSERT_TRUE(reader.setup(PORT, 0, 0, 0, 0, "", reader.row, r, TRUE));
        MEMIDX five = create_router_input(r, "5", NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        ASSERT_NE(five, NULL_MEMIDX);
        ASSERT_TRUE(reader.remove(PORT, r, TRUE));
        forget_output();
        set_router_input_label_conditionally(five, "OTHER", 5, "OTHER", 5);
        EXPECT_TRUE(reader.event(pport, r, five, OUTEVT_INAME));
        EXPECT_EQ(reports(), std::vector<std::string>{});
        router_lock lock;
        EXPECT_STREQ(router_input_record(five)->short_name, "OTHER");
    }
}

TEST_F(Kalypso, ASetThroughThePtyReachesTheModel) {
    switcher();
    KalypsoSet set;
    set.op[0][0] = 21;
    ASSERT_TRUE(pty_.write(set.bytes()));
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "21"; }));
    set.op[0][0] = 22;
    ASSERT_TRUE(pty_.write(set.bytes()));
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "22"; }));
    EXPECT_EQ(posts(), 2u);
}

// A backlog larger than one receive: every byte is taken, none is dropped inside a table.
TEST_F(Kalypso, ABacklogBeyondOneReceiveIsDecodedWhole) {
    switcher();
    KalypsoSet set;
    std::string backlog;
    for (int i = 1; i <= 8; i++) {
        set.op[0][0] = static_cast<BYTE>(40 + i);
        backlog += set.bytes();
    }
    ASSERT_GT(backlog.size(), size_t(KALYPSO_RX_SIZE));
    ASSERT_TRUE(pty_.write(backlog));
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "48"; }));
    EXPECT_EQ(posts(), 8u);
}

TEST_F(Kalypso, TheTableDumpHandsOverTheNewestStatusTables) {
    KALYPSO_PORT *p = switcher();
    KalypsoSet set;
    set.op[5][9] = 0x42;
    feed(p, set.bytes());
    static std::vector<std::array<int, 4>> seen;
    seen.clear();
    kalypso_table_dump([](WORD kind, WORD instance, WORD position, BYTE value) {
        seen.push_back({kind, instance, position, value});
    });
    EXPECT_EQ(seen.size(), 4u * 23 + 2 * 21 + 3 + 6 * 10);
    EXPECT_EQ(seen.back(), (std::array<int, 4>{KTBL_OP, 5, 9, 0x42}));
}

// Row 93: the switcher's TCP stream reaches the reader through the virtual COM bridge.
TEST_F(Kalypso, TheIpRowReadsTheSwitcherThroughTheVirtualComBridge) {
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp";
    FakePeer peer(ZEB_FAKE_SWITCHER, {"kalypso", "tcp", "0", "20"}, root + "/fake_switcher.log");
    ASSERT_TRUE(peer.ready());
    peer.say("set OP0 0 33");
    // An unknown router fails set-up and takes no record.
    EXPECT_FALSE(kalypsoe_setup(0, 0x7F000001, 0, static_cast<WORD>(peer.port), 0, "", RM_KALYPSOE,
                                999, TRUE));
    for (LPORT port = 0; port < KALYPSO_LPORTS; port++)
        EXPECT_EQ(kalypso_port_of(port), nullptr);
    sw_ = router("SWIP");
    {
        router_lock lock;
        router_record(sw_)->model = RM_KALYPSOE;
    }
    ASSERT_TRUE(kalypsoe_setup(0, 0x7F000001, 0, static_cast<WORD>(peer.port), 0, "", RM_KALYPSOE,
                               sw_, TRUE));
    // Zodiak names on the IP row: OP1 is "AUX1".
    EXPECT_TRUE(wait_for([&] { return carries("AUX1") == "33"; }, 10000)) << carries("AUX1");
    peer.say("set OP0 0 34");
    EXPECT_TRUE(wait_for([&] { return carries("AUX1") == "34"; }, 5000)) << carries("AUX1");
    EXPECT_TRUE(kalypsoe_remove(0, sw_, TRUE));
    for (LPORT port = 0; port < KALYPSO_LPORTS; port++)
        EXPECT_EQ(kalypso_port_of(port), nullptr);
}

// The virtual COM bridge ends with the switcher's connection. A switcher that restarts on the
// same port is read again through a new bridge; removal ends the bridge, and a record made
// again starts its own and follows the switcher.
TEST_F(Kalypso, TheIpRowFollowsASwitcherThatRestartsAndARecordMadeAgain) {
    std::string path =
        std::string(ZEB_TEST_SOURCE_DIR) + "/../scripts:" + (getenv("PATH") ? getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp";
    auto peer = std::make_unique<FakePeer>(ZEB_FAKE_SWITCHER,
                                           std::vector<std::string>{"kalypso", "tcp", "0", "20"},
                                           root + "/fake_switcher.log");
    ASSERT_TRUE(peer->ready());
    const int port = peer->port;
    peer->say("set OP0 0 33");
    sw_ = router("SWIP");
    {
        router_lock lock;
        router_record(sw_)->model = RM_KALYPSOE;
    }
    ASSERT_TRUE(
        kalypsoe_setup(0, 0x7F000001, 0, static_cast<WORD>(port), 0, "", RM_KALYPSOE, sw_, TRUE));
    ASSERT_TRUE(wait_for([&] { return carries("AUX1") == "33"; }, 10000)) << carries("AUX1");

    // The switcher stops, and comes back two seconds later with another source.
    peer.reset();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    peer = std::make_unique<FakePeer>(
        ZEB_FAKE_SWITCHER, std::vector<std::string>{"kalypso", "tcp", std::to_string(port), "20"},
        root + "/fake_switcher2.log");
    ASSERT_TRUE(peer->ready());
    peer->say("set OP0 0 35");
    EXPECT_TRUE(wait_for([&] { return carries("AUX1") == "35"; }, 20000)) << carries("AUX1");

    // Removed, no bridge of the port is left; made again, it reads the switcher anew.
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(kalypsoe_remove(0, sw_, TRUE));
        for (LPORT p = VCOMM_FIRST_PORT; p < MAX_COMASYNC_PORT; p++)
            EXPECT_FALSE(comasync_bridge_running(p, nullptr, nullptr, nullptr)) << p;
        peer->say("set OP0 0 " + std::to_string(40 + round));
        ASSERT_TRUE(kalypsoe_setup(0, 0x7F000001, 0, static_cast<WORD>(port), 0, "", RM_KALYPSOE,
                                   sw_, TRUE));
        EXPECT_TRUE(wait_for([&] { return carries("AUX1") == std::to_string(40 + round); }, 10000))
            << carries("AUX1");
    }
    EXPECT_TRUE(kalypsoe_remove(0, sw_, TRUE));
}

} // namespace
} // namespace zeb_test

// The Kayenne reader: frames fed to a port record as the port task does (sync pairs, sets,
// markers), the buses, layers, on-air bus and suites they become, names and the delayed tally
// calculation, set-up limits, and sets through the pty from the fake switcher while the record
// is removed and made again.
#include <algorithm>

#include "kalypso_env.h"
#include "peers/fake_peer.h"
#include "readers/gv/kayenne/kayenne.h"
#include "readers/record_churn.h"

namespace zeb_test {
namespace {

struct KayenneSet {
    std::vector<BYTE> me[5] = {std::vector<BYTE>(39), std::vector<BYTE>(39), std::vector<BYTE>(39),
                               std::vector<BYTE>(39), std::vector<BYTE>(39)};
    std::vector<BYTE> ex = std::vector<BYTE>(12);
    std::vector<BYTE> ss = std::vector<BYTE>(8);
    std::vector<BYTE> op[6] = {std::vector<BYTE>(10), std::vector<BYTE>(10), std::vector<BYTE>(10),
                               std::vector<BYTE>(10), std::vector<BYTE>(10), std::vector<BYTE>(10)};
    // tables: how many of the 13 status tables, from the first.
    std::string bytes(int tables = 13, bool closed = true) const {
        std::string s;
        int n = 0;
        for (int i = 0; i < 5 && n < tables; i++, n++)
            s += kayenne_frame(0, i, me[i]);
        if (n++ < tables)
            s += kayenne_frame(1, 0, ex);
        if (n++ < tables)
            s += kayenne_frame(2, 0, ss);
        for (int i = 0; i < 6 && n < tables; i++, n++)
            s += kayenne_frame(3, i, op[i]);
        if (closed)
            s += "\xFD\xF2";
        return s;
    }
};

std::string kayenne_names(BYTE input, const std::string &long_name, const std::string &short_name) {
    std::vector<BYTE> d(19, 0);
    d[0] = input;
    for (size_t i = 0; i < long_name.size() && i < 12; i++)
        d[1 + i] = static_cast<BYTE>(long_name[i]);
    for (size_t i = 0; i < short_name.size() && i < 6; i++)
        d[13 + i] = static_cast<BYTE>(short_name[i]);
    return kayenne_frame(4, 0, d);
}

class Kayenne : public KalypsoEnv {
protected:
    void SetUp() override {
        KalypsoEnv::SetUp();
        ASSERT_TRUE(kayenne_register());
        ASSERT_TRUE(kayenne_init());
    }
    void TearDown() override {
        for (auto &[port, router] : kayenne_bound_)
            if (kayenne_port_of(port) && kayenne_port_of(port)->router_index == router)
                kayenne_remove(port, router, TRUE);
        KalypsoEnv::TearDown();
    }
    MEMIDX make_kayenne(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_GVKAYENNE;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_GVKAYENNE, port), r, TRUE, kayenne_init_fnc);
        return r;
    }
    bool kayenne_up(MEMIDX r, LPORT port = PORT) {
        kayenne_bound_.push_back({port, r});
        return kayenne_setup(port, 0, 0, 0, 0, "", RM_GVKAYENNE, r, TRUE);
    }
    KAYENNE_PORT *kayenne() {
        sw_ = make_kayenne("KY1");
        EXPECT_TRUE(kayenne_up(sw_));
        return kayenne_port_of(PORT);
    }
    void feed(KAYENNE_PORT *p, const std::string &bytes, size_t chunk = 0) {
        if (chunk == 0)
            chunk = bytes.size();
        for (size_t at = 0; at < bytes.size(); at += chunk)
            kayenne_rx_chunk(p, reinterpret_cast<const BYTE *>(bytes.data() + at),
                             static_cast<WORD>(std::min(chunk, bytes.size() - at)));
    }
    std::vector<std::pair<LPORT, MEMIDX>> kayenne_bound_;
};

TEST_F(Kayenne, ASetDecodesOnlyWithAllThirteenTablesAndOnlyWhatChanged) {
    for (size_t chunk : {size_t(0), size_t(1), size_t(5)}) {
        SCOPED_TRACE(chunk);
        // A router of its own each round: the model outlives the record.
        sw_ = make_kayenne(("KC" + std::to_string(chunk)).c_str());
        ASSERT_TRUE(kayenne_up(sw_));
        KAYENNE_PORT *p = kayenne_port_of(PORT);
        KayenneSet set;
        set.op[0][2] = 12;
        size_t before = posts();
        feed(p, set.bytes(12), chunk);
        EXPECT_EQ(posts(), before);
        EXPECT_EQ(carries("OP1"), "");
        feed(p, set.bytes(13), chunk);
        EXPECT_EQ(posts(), before + 1);
        EXPECT_EQ(carries("OP1"), "12");
        EXPECT_EQ(carries("ME3K1V"), "<NOXPT>"); // start-up writes every bus
        feed(p, set.bytes(), chunk);
        EXPECT_EQ(posts(), before + 1);
        set.op[0][2] = 13;
        feed(p, set.bytes(), chunk);
        EXPECT_EQ(posts(), before + 2);
        EXPECT_EQ(carries("OP1"), "13");
        kayenne_remove(PORT, sw_, TRUE);
    }
}

TEST_F(Kayenne, SyncPairsMarkersAndInvalidation) {
    KAYENNE_PORT *p = kayenne();
    // 0xFB 0xF7 names OP instance 6: no frame; the next good pair starts one.
    feed(p, "\xFB\xF7" + kayenne_frame(3, 0, std::vector<BYTE>(10)));
    EXPECT_EQ(p->table_count_sts, 1);
    EXPECT_TRUE(p->table_ctrl[7].table_counted);
    KayenneSet set;
    feed(p, set.bytes(13, false));
    EXPECT_EQ(p->table_count_sts, NUM_KAYENNE_STATUS_TABLE);
    feed(p, "\xFD\xF1");
    EXPECT_EQ(p->table_count_sts, 0);
    EXPECT_TRUE(p->table_startup);
    feed(p, "\xFD\xF2");
    EXPECT_EQ(posts(), 0u);
}

TEST_F(Kayenne, KeyersNeedTheirKeyBitsAndSuitesCarryTheAssignedMe) {
    KAYENNE_PORT *p = kayenne();
    KayenneSet set;
    set.me[0][10] = 5; // ME1K1V source
    set.me[0][17] = 0x01;
    feed(p, set.bytes());
    EXPECT_EQ(carries("ME1K1V"), "5");
    EXPECT_EQ(carries("ME1PSTA"), "");
    set.me[0][1] = 0x01;
    feed(p, set.bytes());
    EXPECT_EQ(carries("ME1PSTA"), "ME1K1V");
    set.me[1][38] = 0x13;
    feed(p, set.bytes());
    EXPECT_EQ(carries("S1ME3PGMA"), "ME2PGMA");
    EXPECT_EQ(carries("S1ME3PSTD"), "ME2PSTD");
    EXPECT_EQ(carries("S1ME2PGMA"), "");
    EXPECT_EQ(carries("S2ME3PGMA"), "");
}

TEST_F(Kayenne, AuxOutputsTheOnAirBusAndIllegalSources) {
    KAYENNE_PORT *p = kayenne();
    KayenneSet set;
    set.op[2][0] = 0x01;
    set.op[2][2] = 7;
    feed(p, set.bytes());
    EXPECT_EQ(carries("ONAIR"), "OP17");
    EXPECT_EQ(carries("OP17"), "7");
    set.op[2][0] = 0x00;
    set.op[2][2] = 147; // above the highest source: the bus keeps 7
    set.op[2][3] = 9;
    feed(p, set.bytes());
    EXPECT_EQ(carries("ONAIR"), "");
    EXPECT_EQ(carries("OP17"), "7");
    EXPECT_EQ(carries("OP18"), "9");
    EXPECT_EQ(p->table_count_sts, 0);
    EXPECT_TRUE(said("KLPS illegal i/p tbl OP2 instance 2 byte 2 value 147"));
}

TEST_F(Kayenne, NamesAfterAnInvalidationEndInOneDelayedTallyCalculation) {
    KAYENNE_PORT *p = kayenne();
    feed(p, kayenne_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(label("5"), "CAM5");
    EXPECT_EQ(p->calc_timer, KAYENNE_CALC_DELAY_MS);
    EXPECT_FALSE(kayenne_calc_tick(p, 400));
    feed(p, kayenne_names(6, "Camera six", "CAM6"));
    EXPECT_FALSE(kayenne_calc_tick(p, 499));
    size_t before = posts();
    EXPECT_TRUE(kayenne_calc_tick(p, 1));
    EXPECT_EQ(posts(), before + 1);
    EXPECT_TRUE(said("Kayenne delayed tally calc"));
    // The same name again starts nothing; after an invalidation it does.
    feed(p, kayenne_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(p->calc_timer, 0);
    feed(p, "\xFD\xF1" + kayenne_names(5, "Camera five", "CAM5"));
    EXPECT_EQ(p->calc_timer, KAYENNE_CALC_DELAY_MS);
    // Input 0 is no entry; a control character and an input above 146 invalidate.
    feed(p, kayenne_names(0, "Nothing", "NONE"));
    KayenneSet set;
    feed(p, set.bytes(13, false) + kayenne_names(7, "Bad\x02", "BAD"));
    EXPECT_EQ(p->table_count_sts, 0);
    feed(p, set.bytes(13, false) + kayenne_names(147, "High", "HIGH"));
    EXPECT_EQ(p->table_count_sts, 0);
}

TEST_F(Kayenne, TheModelHasItsReentriesAndDpmSignals) {
    kayenne();
    EXPECT_EQ(source_signal("ME5PVW2"), "KY1ME5PVW2");
    EXPECT_EQ(source_signal("OP48"), "KY1OP48");
    EXPECT_EQ(source_signal("DPMIN4K"), "KY1DPMIN4K");
    EXPECT_EQ(source_signal("DPM2V"), "KY1DPMOUT2V");
    EXPECT_EQ(source_signal("DPM2K"), "KY1DPMOUT2V");
    EXPECT_NE(get_router_output_index(sw_, "S2ME4PSTD", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_NE(get_router_output_index(sw_, "S1PPPGMA", NT_SECONDARY), NULL_MEMIDX);
    EXPECT_EQ(input_of("SSFLG1"), NULL_MEMIDX);
    // The names are made without a report of their own.
    EXPECT_FALSE(said("SOFTWARE")) << "a software report while the names were made";
}

TEST_F(Kayenne, SetUpLimitsAndTimeOuts) {
    KAYENNE_PORT *p = kayenne();
    EXPECT_TRUE(kayenne_setup(PORT, 0, 0, 0, 0, "", RM_GVKAYENNE, make_kayenne("KY9"), FALSE));
    EXPECT_TRUE(said("attempt to assign multiple Kayenne's on one port"));
    EXPECT_EQ(kayenne_port_of(PORT)->router_index, sw_);
    std::vector<PtyPair> ptys(4);
    for (LPORT port = 4; port < 8; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(ptys[port - 4].open_at("", path));
        char name[8];
        snprintf(name, sizeof name, "KY%d", port);
        EXPECT_TRUE(kayenne_up(make_kayenne(name, port), port));
    }
    EXPECT_TRUE(said("Kayenne: no port record free for router KY7"));
    EXPECT_EQ(kayenne_port_of(7), nullptr);
    KayenneSet set;
    feed(p, set.bytes(13, false));
    kayenne_rx_silence(p, COMERR_TIMEOUT | COMERR_NODATA, FALSE);
    EXPECT_EQ(p->table_count_sts, NUM_KAYENNE_STATUS_TABLE);
    kayenne_rx_silence(p, COMERR_TIMEOUT, FALSE);
    EXPECT_EQ(p->table_count_sts, 0);
}

TEST_F(Kayenne, TheStandbyUnitDecodesNothing) {
    KAYENNE_PORT *p = kayenne();
    xover_make(FALSE);
    KayenneSet set;
    set.op[0][2] = 4;
    feed(p, set.bytes());
    EXPECT_EQ(carries("OP1"), "");
    xover_make(TRUE);
    feed(p, set.bytes());
    EXPECT_EQ(carries("OP1"), "4");
}

TEST_F(Kayenne, SetsFromTheFakeSwitcherWhileTheRecordIsRemovedAndMadeAgain) {
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
    std::string root = getenv("ZEB_ROOT") ? getenv("ZEB_ROOT") : "/tmp";
    FakePeer peer(ZEB_FAKE_SWITCHER, {"kayenne", "pty", path, "20"}, root + "/fake_kayenne.log");
    ASSERT_TRUE(peer.ready());
    sw_ = make_kayenne("KY1");
    for (int round = 1; round <= 8; round++) {
        SCOPED_TRACE(round);
        int source = 20 + round;
        peer.say("set OP0 2 " + std::to_string(source));
        ASSERT_TRUE(kayenne_up(sw_));
        EXPECT_TRUE(wait_for([&] { return carries("OP1") == std::to_string(source); }, 5000));
        PPORT pport = get_physical_port(RM_GVKAYENNE, PORT);
        MEMIDX five = input_of("5");
        if (five != NULL_MEMIDX)
            kayenne_init_fnc(pport, sw_, five, OUTEVT_INAME);
        EXPECT_TRUE(kayenne_remove(PORT, sw_, TRUE));
        EXPECT_EQ(kayenne_port_of(PORT), nullptr);
    }
    // The switcher is switched off for a while (its stream stops), the record made and removed
    // again meanwhile; switched on again, it is read again.
    far_end_outage([&] { kill(peer.pid, SIGSTOP); },
                   [&] {
                       EXPECT_TRUE(kayenne_up(sw_));
                       usleep(100000);
                       EXPECT_TRUE(kayenne_remove(PORT, sw_, TRUE));
                   },
                   [&] { kill(peer.pid, SIGCONT); });
    peer.say("set OP0 2 55");
    ASSERT_TRUE(kayenne_up(sw_));
    EXPECT_TRUE(wait_for([&] { return carries("OP1") == "55"; }, 10000)) << carries("OP1");
    EXPECT_TRUE(kayenne_remove(PORT, sw_, TRUE));
}

} // namespace
} // namespace zeb_test

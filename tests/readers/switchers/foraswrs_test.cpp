// The For-A switcher tally reader: frames from the far end of a pty into "PGM" and "PST", the
// frame parser's drops, cut frames and full ring on a record of its own, and the routers it
// refuses.
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/switchers/foraswrs.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

class ForA : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(foraswrs_register());
        ASSERT_TRUE(foraswrs_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        fa_ = make_router("FA");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            if (foraswrs_port_of(port) && foraswrs_port_of(port)->router_index == router)
                foraswrs_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_FORASWRS;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_FORASWRS, port), r, TRUE, foraswrs_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return foraswrs_setup(port, 0, 0, 0, 0, "", RM_FORASWRS, r, first);
    }
    void bus(const char *name, MEMIDX r = NULL_MEMIDX) {
        EXPECT_NE(create_router_output(r == NULL_MEMIDX ? fa_ : r, name, NT_SECONDARY, OPT_MIXER,
                                       CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX),
                  NULL_MEMIDX);
    }
    std::string carries(const std::string &output) { return carried(fa_, output); }
    bool say(const std::vector<int> &bytes) {
        std::string s;
        for (int b : bytes)
            s += static_cast<char>(b);
        return pty_.write(s);
    }
    // A record of the test's own for the parser, on the fixture's router.
    FORASWRS_PORT record() {
        FORASWRS_PORT p{};
        foraswrs_port_clear(&p);
        p.logical_port = PORT;
        p.router_index = fa_;
        return p;
    }
    static void feed(FORASWRS_PORT *p, const std::vector<int> &bytes) {
        for (int b : bytes)
            foraswrs_rx_byte(p, static_cast<BYTE>(b));
    }

    PtyPair pty_;
    MEMIDX fa_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

const std::vector<int> PGM_1_2 = {0xFF, 0x07, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::vector<int> PST_1 = {0xFF, 0x06, 0x01, 0x00, 0x00, 0x04, 0x00, 0x00};

// The first 16 tally bits are "PGM", the next 16 "PST", 7 to a byte, the last byte unread.
TEST_F(ForA, FramesGiveProgrammeAndPresetFromTheirBitMaps) {
    bus("PGM");
    bus("PST");
    ASSERT_TRUE(setup(fa_));
    ASSERT_TRUE(say(PGM_1_2));
    ASSERT_TRUE(wait_until([&] { return carries("PGM") == "1 2"; }));
    EXPECT_EQ(carries("PST"), "");
    for (int source = 1; source <= 16; source++)
        EXPECT_NE(get_router_input_index(fa_, std::to_string(source).c_str(), NT_SECONDARY),
                  NULL_MEMIDX)
            << source;
    ASSERT_TRUE(say(PST_1));
    ASSERT_TRUE(wait_until([&] { return carries("PST") == "1"; }));
    EXPECT_EQ(carries("PGM"), "");
    // Byte counts of 0 and 12 drop their frames; the next good one is read.
    ASSERT_TRUE(say({0xFF, 0x00, 0x01, 0x7F, 0x7F, 0xFF, 0x0C, 0x01, 0x7F, 0x7F}));
    ASSERT_TRUE(say({0xFF, 0x07, 0x01, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00}));
    ASSERT_TRUE(wait_until([&] { return carries("PGM") == "3"; }));
    EXPECT_EQ(carries("PST"), "");
}

// On the port's debug trace each frame reads as its data byte count, address and data bytes in
// hex.
TEST_F(ForA, ADebuggedFrameIsTracedInHex) {
    bus("PGM");
    ASSERT_TRUE(setup(fa_));
    WORD channel = __atomic_exchange_n(&debug_channel, PORT, __ATOMIC_RELAXED);
    ASSERT_TRUE(say(PGM_1_2));
    EXPECT_TRUE(wait_until([&] { return said("FORASWRS[3] RX: {06}{01}{03}{00}{00}{00}{00}"); }))
        << out();
    __atomic_store_n(&debug_channel, channel, __ATOMIC_RELAXED);
}

// A router with "PST" alone still reads the preset map where the frame puts it.
TEST_F(ForA, PresetAloneReadsItsOwnMap) {
    bus("PST");
    ASSERT_TRUE(setup(fa_));
    ASSERT_TRUE(say(PGM_1_2));
    ASSERT_TRUE(say(PST_1));
    ASSERT_TRUE(wait_until([&] { return carries("PST") == "1"; }));
    EXPECT_EQ(carries("PGM"), "?");
}

// A frame cut short by a new 0xFF is withdrawn: one frame waits, not two; a byte count of 1
// never completes; two whole frames are both handled in order.
TEST_F(ForA, CutFramesAreWithdrawnAndWholeOnesHandledInOrder) {
    bus("PGM");
    bus("PST");
    FORASWRS_PORT p = record();
    feed(&p, {0xFF, 0x07, 0x01, 0x03, 0x00});
    feed(&p, PST_1);
    EXPECT_EQ(p._rx_put2, (p._rx_get + 1) % FORASWRS_RX_SLOTS);
    feed(&p, {0xFF, 0x01, 0x01, 0x7F});
    EXPECT_EQ(p._rx_put2, (p._rx_get + 1) % FORASWRS_RX_SLOTS);
    foraswrs_rx_message_process(&p);
    EXPECT_EQ(carries("PGM"), "");
    EXPECT_EQ(carries("PST"), "1");
    feed(&p, PGM_1_2);
    feed(&p, {0xFF, 0x07, 0x01, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00});
    DWORD before = p._rx_get;
    foraswrs_rx_message_process(&p);
    EXPECT_EQ(p._rx_get, (before + 2) % FORASWRS_RX_SLOTS);
    EXPECT_EQ(carries("PGM"), "");
    EXPECT_EQ(carries("PST"), "1 2");
}

// With every slot unhandled a new frame is not taken, and no index moves: the oldest frame
// waiting is not overwritten.
TEST_F(ForA, AFullRingTakesNoFrameAndMovesNoIndex) {
    bus("PGM");
    FORASWRS_PORT p = record();
    for (int source = 1; source < FORASWRS_RX_SLOTS; source++)
        feed(&p, {0xFF, 0x04, 0x01, 1 << (source - 1), 0x00, 0x00});
    DWORD put1 = p._rx_put1, put2 = p._rx_put2, old = p._rx_put_old;
    feed(&p, {0xFF, 0x04, 0x01, 0x00, 0x7F, 0x00});
    EXPECT_EQ(p._rx_put1, put1);
    EXPECT_EQ(p._rx_put2, put2);
    EXPECT_EQ(p._rx_put_old, old);
    foraswrs_rx_message_process(&p);
    EXPECT_EQ(carries("PGM"), "7");
}

// A second router on a port is ignored; a fifth For-A router is refused by name and the four
// go on; removing a refused router closes nothing.
TEST_F(ForA, RoutersBeyondThePortOrTheRecordsAreRefused) {
    bus("PGM");
    ASSERT_TRUE(setup(fa_));
    MEMIDX second = make_router("FA2");
    EXPECT_TRUE(setup(second, PORT, FALSE));
    EXPECT_TRUE(said("attempt to assign multiple foraswrs's on one port"));
    EXPECT_TRUE(setup(second, PORT, TRUE));
    std::vector<PtyPair> lines(4);
    MEMIDX last = NULL_MEMIDX;
    for (LPORT port = 4; port <= 7; port++) {
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(port, path, sizeof path));
        ASSERT_TRUE(lines[port - 4].open_at("", path));
        last = make_router(("FA" + std::to_string(port)).c_str(), port);
        EXPECT_TRUE(setup(last, port));
    }
    EXPECT_TRUE(said("FORASWRS: no port record free for router FA7"));
    EXPECT_EQ(foraswrs_port_of(7), nullptr);
    EXPECT_TRUE(foraswrs_remove(7, last, TRUE));
    EXPECT_TRUE(foraswrs_remove(PORT, second, TRUE));
    ASSERT_NE(foraswrs_port_of(PORT), nullptr);
    ASSERT_TRUE(say(PGM_1_2));
    EXPECT_TRUE(wait_until([&] { return carries("PGM") == "1 2"; }));
    for (const std::string &r : reports())
        EXPECT_EQ(r.find("FATAL"), std::string::npos) << r;
}

// Removal gives the port back: a new router takes it and reads frames.
TEST_F(ForA, RemovalFreesThePortForTheNextRouter) {
    bus("PGM");
    ASSERT_TRUE(setup(fa_));
    ASSERT_TRUE(foraswrs_remove(PORT, fa_, TRUE));
    EXPECT_EQ(foraswrs_port_of(PORT), nullptr);
    MEMIDX next = make_router("FB");
    bus("PGM", next);
    ASSERT_TRUE(setup(next));
    ASSERT_TRUE(say(PGM_1_2));
    EXPECT_TRUE(wait_until([&] { return carried(next, "PGM") == "1 2"; }));
    EXPECT_FALSE(foraswrs_setup(13, 0, 0, 0, 0, "", RM_FORASWRS, next, TRUE));
    EXPECT_FALSE(foraswrs_remove(13, next, TRUE));
}

} // namespace

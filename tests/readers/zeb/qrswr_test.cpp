// The label-protocol switcher readers (rows 86 and 87): the framer and the decoder of the
// display-unit escape protocol, the router updates (labels, colour outputs, bus displays), and
// both rows on loopback: frames split over reads, the empty keep-alive frame, the standby unit.
// Frames are written out here from the protocol's layout.
#include <memory>

#include "readers/zeb/qrswr.h"
#include "readers/tsl/tslswr_env.h"
#include "support/xover_env.h"

using namespace zeb_test;

namespace {

class QrSwr : public TslSwrEnv {
protected:
    void SetUp() override {
        TslSwrEnv::SetUp();
        ASSERT_TRUE(qrswr_register());
        ASSERT_TRUE(qrswrc_init());
        ASSERT_TRUE(qrswrs_init());
        st_ = std::make_unique<QRSWR_STATE>();
        qrswr_state_init(st_.get());
        qr_ = make_qr("QR", RM_QRSWRS, {"OP12.1", "4.1", "4.2", "4", "OP40.1", "OP9"});
        st_->router = qr_;
    }
    void TearDown() override {
        for (auto [r, model] : qr_model_)
            if (router_info_get(r, TSLSWR_RINFO_PORT, nullptr))
                (model == RM_QRSWRS ? qrswrs_remove : qrswrc_remove)(0, r, TRUE);
        TslSwrEnv::TearDown();
    }
    MEMIDX make_qr(const char *name, WORD model, std::initializer_list<const char *> outputs) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, model == RM_QRSWRS ? qrswrs_init_fnc : qrswrc_init_fnc);
        for (const char *o : outputs)
            out(r, o);
        qr_model_[r] = model;
        return r;
    }
    // Frames text into the direct state; the number of frames it completed.
    int frame(const std::string &text) {
        int frames = 0;
        for (unsigned char c : text)
            if (qrswr_frame_byte(st_.get(), c) == QRSWR_FRAMED::FRAME)
                frames++;
        return frames;
    }
    // Frames and applies text on router qr_.
    void feed(const std::string &text) {
        frame(text);
        qrswr_process(st_.get());
    }
    static Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }

    std::unique_ptr<QRSWR_STATE> st_;
    MEMIDX qr_ = NULL_MEMIDX;
    std::map<MEMIDX, WORD> qr_model_;
};

// The frame of the protocol's own example: labels of all four sections written (those not
// named cleared), a colour after "%2S" on section 2 only, and the bus display OP12.1 following
// every other address whose section-1 label is the same.
TEST_F(QrSwr, AFrameReplacesItsAddressWholeAndDrivesColoursAndTheBus) {
    feed("%7D%1SCAM 1%Z%8D%1SVTR%Z%12D%4SOLD%1SX%Z");
    select(qr_, "4.1", "12.1");
    ASSERT_EQ(label(qr_, "12.3"), "OLD/OLD");
    feed("%12D%1SCAM 1%2SCAM ONE%3C%Z");
    EXPECT_EQ(label(qr_, "12.1"), "CAM 1/CAM 1");
    EXPECT_EQ(label(qr_, "12.2"), "CAM ONE/CAM ONE");
    EXPECT_EQ(label(qr_, "12.3"), "/");
    EXPECT_EQ(label(qr_, "12"), "/");
    EXPECT_EQ(carries(qr_, "4.2"), "12.2");
    EXPECT_EQ(carries(qr_, "4.1"), "");
    EXPECT_EQ(carries(qr_, "OP12.1"), "7.1");
    // Every other address of section 1 exists now, switched off the bus.
    EXPECT_NE(get_router_input_index(qr_, "511.1", NT_SECONDARY), NULL_MEMIDX);
    // No text, one colour on the fourth section; the labels go.
    feed("%12D%3C%Z");
    EXPECT_EQ(carries(qr_, "4"), "12");
    EXPECT_EQ(carries(qr_, "4.2"), "");
    EXPECT_EQ(label(qr_, "12.1"), "/");
}

// The decoder's texts and colours, one case a row.
TEST_F(QrSwr, DecoderTextsAndColours) {
    struct Case {
        const char *frame;
        BOOL result;
        WORD address;
        const char *text[4];
        DWORD colour[4];
    } cases[] = {
        {"%3D%3SAB%Z", FALSE, 3, {"AB", "AB", "", ""}, {0, 0, 0, 0}},
        {"%5DXY%1SQ%Z", FALSE, 5, {"Q", "", "", "XY"}, {0, 0, 0, 0}},
        // "%%" is a literal and the byte after it a command byte (here a colour 0).
        {"%5D%1SA%%CB%Z", FALSE, 5, {"A%B", "", "", ""}, {1, 0, 0, 0}},
        {"%5D%3C%Z", FALSE, 5, {"", "", "", ""}, {0, 0, 0, 8}},
        {"%5D%6S%31C%40C%Z", FALSE, 5, {"", "", "", ""}, {0, 0x80000000u, 0x80000000u, 0}},
        {"%5D%2SAB%12LC%Z", FALSE, 5, {"", "ABC", "", ""}, {0, 0, 0, 0}},
        {"%5D%1SABC", TRUE, 5, {"ABC", "", "", ""}, {0, 0, 0, 0}},
        {"%D%Z", FALSE, 0, {"", "", "", ""}, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        char text[QRSWR_MAX_SECTION][QRSWR_TEXTBUFF] = {};
        WORD put[QRSWR_MAX_SECTION] = {};
        DWORD colour[QRSWR_MAX_SECTION] = {};
        WORD address = 0xFFFF;
        BOOL r = QRProtocolParse(reinterpret_cast<const BYTE *>(c.frame),
                                 static_cast<WORD>(strlen(c.frame)), text, put, colour, &address);
        EXPECT_EQ(r, c.result) << c.frame;
        EXPECT_EQ(address, c.address) << c.frame;
        for (int s = 0; s < 4; s++) {
            EXPECT_STREQ(text[s], c.text[s]) << c.frame << " section " << s;
            EXPECT_EQ(colour[s], c.colour[s]) << c.frame << " section " << s;
        }
    }
}

// The framer: a Z inside a label no longer ends the frame, bytes before a frame and frames
// that lose their start are passed over, an over-long frame is dropped whole.
TEST_F(QrSwr, FramerEndsAFrameOnlyAtItsEndCommand) {
    struct Case {
        std::string bytes;
        int frames;
    } cases[] = {
        {"%5D%1SZOOM%Z", 1},
        {"%5D%1SPIZZA%z", 1},
        {"junk%5D%1SA%Z", 1},
        {"%5S%5D%1SA%Z", 1}, // a command before the address: abandoned, the next frame stands
        {"%D%Z", 1},
        {"%5D%12Z", 1},
        {"%5D%1S" + std::string(300, 'A') + "%Z%6D%1SB%Z", 1},
    };
    for (const Case &c : cases) {
        qrswr_reset_port(st_.get());
        EXPECT_EQ(frame(c.bytes), c.frames) << c.bytes;
    }
    qrswr_reset_port(st_.get());
    feed("%5D%1SZOOM%Z%6D%1SPIZZA%z");
    EXPECT_EQ(label(qr_, "5.1"), "ZOOM/ZOOM");
    EXPECT_EQ(label(qr_, "6.1"), "PIZZA/PIZZA");
    // 255 frames wait in the ring; the next finds no slot until one is taken off.
    qrswr_reset_port(st_.get());
    for (int i = 0; i < QRSWR_RING - 1; i++)
        ASSERT_EQ(frame("%5D%1SW%Z"), 1) << i;
    EXPECT_EQ(qrswr_frame_byte(st_.get(), '%'), QRSWR_FRAMED::RING_FULL);
    qrswr_process(st_.get());
    EXPECT_EQ(frame("%5D%1SW%Z"), 1);
    // Too long: nothing of it applied; addresses 0 and 512 or more change nothing.
    feed("%9D%1S" + std::string(300, 'A') + "%Z%512D%1SFAR%Z%D%Z");
    EXPECT_EQ(label(qr_, "9.1"), "?");
    EXPECT_EQ(get_router_input_index(qr_, "512.1", NT_SECONDARY), NULL_MEMIDX);
}

// A bus display switches on all 32 addresses that share its label; a 33rd is refused with the
// report, and a bus display whose label goes clears its output.
TEST_F(QrSwr, BusDisplayTakesThirtyTwoAndClearsWhenItsLabelGoes) {
    std::string frames;
    for (int a = 1; a <= 32; a++)
        frames += "%" + std::to_string(a) + "D%1SCAM%Z";
    feed(frames + "%40D%1SCAM%Z");
    std::string expected;
    std::vector<std::string> names;
    for (int a = 1; a <= 32; a++)
        names.push_back(std::to_string(a) + ".1");
    std::sort(names.begin(), names.end());
    for (const std::string &n : names)
        expected += (expected.empty() ? "" : " ") + n;
    EXPECT_EQ(carries(qr_, "OP40.1"), expected);
    EXPECT_FALSE(said("Out of input range 32"));
    feed("%33D%1SCAM%Z%40D%1SCAM%Z");
    EXPECT_TRUE(said("Out of input range 32"));
    EXPECT_EQ(carries(qr_, "OP40.1"), expected);
    {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        router_calls.clear();
    }
    feed("%40D%Z");
    EXPECT_EQ(carries(qr_, "OP40.1"), "");
    // The clearing is told like any crosspoint change: the peer units hear of the output.
    std::string told = "zebnet_xpt " + std::to_string(output_of(qr_, "OP40.1"));
    std::lock_guard<std::mutex> hold(router_calls_mutex);
    EXPECT_NE(std::find(router_calls.begin(), router_calls.end(), told), router_calls.end());
}

// Server row on loopback: a frame split over two reads is applied once; the keep-alive frame
// changes nothing; on a standby unit frames wait and are applied when it is active again.
TEST_F(QrSwr, ServerRowAssemblesSplitFramesAndHoldsThemOnStandby) {
    uint16_t port = free_port();
    std::string format = ":" + std::to_string(port);
    ASSERT_TRUE(qrswrs_setup(0, 0, 0, 0, 0, format.c_str(), RM_QRSWRS, qr_, TRUE));
    int fd = connect_server(port);
    ASSERT_GE(fd, 0);
    QRSWR_STATE *st = qrswrs_state(0);
    auto reads = [] { return __atomic_load_n(&qrswrs_event[TSLSWR_EVT_READ], __ATOMIC_RELAXED); };
    BYTE before = reads();
    send_bytes(fd, bytes("%12D%1SCA"));
    ASSERT_TRUE(wait_until([&] { return reads() != before; }, 10000));
    send_bytes(fd, bytes("M 1%3C%Z"));
    ASSERT_TRUE(wait_until([&] { return label(qr_, "12.1") == "CAM 1/CAM 1"; }, 10000));
    EXPECT_EQ(carries(qr_, "4"), "");
    send_bytes(fd, bytes("%D%Z%9D%1SMARK%Z"));
    ASSERT_TRUE(wait_until([&] { return label(qr_, "9.1") == "MARK/MARK"; }, 10000));
    EXPECT_EQ(label(qr_, "12.1"), "CAM 1/CAM 1");

    xover_make(FALSE);
    auto passes = [] { return __atomic_load_n(&qrswrs_event[TSLSWR_EVT_PASS], __ATOMIC_RELAXED); };
    BYTE at = passes();
    ASSERT_TRUE(wait_until([&] { return static_cast<BYTE>(passes() - at) >= 2; }, 10000));
    DWORD framed = __atomic_load_n(&st->frames, __ATOMIC_RELAXED);
    send_bytes(fd, bytes("%14D%1SHELD%Z"));
    ASSERT_TRUE(
        wait_until([&] { return __atomic_load_n(&st->frames, __ATOMIC_RELAXED) > framed; }, 10000));
    at = passes();
    ASSERT_TRUE(wait_until([&] { return static_cast<BYTE>(passes() - at) >= 2; }, 10000));
    EXPECT_NE(label(qr_, "14.1"), "HELD/HELD");
    xover_make(TRUE);
    ASSERT_TRUE(wait_until([&] { return label(qr_, "14.1") == "HELD/HELD"; }, 10000));
}

// Client row: the unit connects to the switcher's port and applies what it sends; removal gives
// the slot back, and a set-up again connects anew.
TEST_F(QrSwr, ClientRowAppliesFramesAndSetsUpAgainAfterRemoval) {
    MEMIDX qc = make_qr("QC", RM_QRSWRC, {"1.1", "OP3"});
    for (int round = 0; round < 2; round++) {
        Listener l;
        std::string format = ":" + std::to_string(l.port());
        ASSERT_TRUE(qrswrc_setup(0, 0x7F000001, 0, 0, 0, format.c_str(), RM_QRSWRC, qc, TRUE));
        int fd = l.accept_one(10000);
        ASSERT_GE(fd, 0);
        fds_.push_back(fd);
        std::string text = "R" + std::to_string(round);
        send_bytes(fd, bytes("%2D%1S" + text + "%0C%Z%5D" + text + "%Z%3D" + text + "%Z"));
        ASSERT_TRUE(wait_until([&] { return label(qc, "2.1") == text + "/" + text; }, 10000));
        // The label is written before the colours of the same frame.
        EXPECT_TRUE(wait_until([&] { return carries(qc, "1.1") == "2.1"; }, 10000));
        ASSERT_TRUE(wait_until([&] { return carries(qc, "OP3") == "5"; }, 10000));
        ASSERT_TRUE(qrswrc_remove(0, qc, TRUE));
        EXPECT_EQ(router_info_get(qc, TSLSWR_RINFO_PORT, nullptr), 0);
    }
    // Without a port in the record the "_QRSWRP1:<router>" variable gives it, never the TSL
    // readers' variable.
    Listener l;
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_TSLSWRP1:QC", "1");
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "_QRSWRP1:QC", std::to_string(l.port()).c_str());
    ASSERT_TRUE(qrswrc_setup(0, 0x7F000001, 0, 0, 0, "", RM_QRSWRC, qc, TRUE));
    int fd = l.accept_one(10000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    ASSERT_TRUE(qrswrc_remove(0, qc, TRUE));
    // An address of 0 or all ones is refused.
    EXPECT_FALSE(qrswrc_setup(0, 0, 0, 0, 0, ":1", RM_QRSWRC, qc, TRUE));
}

} // namespace

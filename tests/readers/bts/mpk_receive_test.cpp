// The receive side of the panel bus both MPK readers share, held to each reader's two rules:
// where a message for a poll number none of its devices holds is dropped (the Saturn at its
// byte count, so even a bad checksum goes unanswered; the DD35 once its checksum is checked)
// and whether a byte count out of range is counted. Every other answer, and which messages
// reach the receive ring, is the same for both.
#include "core/settings.h"
#include "readers/bts/mpk_env.h"

using namespace zeb_test;

namespace {

constexpr BYTE HELD = 0x10;
constexpr WORD EVENT_BAD_COUNT = 6; // the readers' event table entry of a bad byte count

struct Reader {
    const char *name;
    WORD model;
    BOOL foreign_dropped_at_count;
    BOOL bad_count_counted;
};

class MpkReceive : public MpkEnv, public ::testing::WithParamInterface<Reader> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MpkEnv::SetUp());
        if (GetParam().model == RM_PHILDD35) {
            switcher(RM_PHILDD35, {"A100"});
            ASSERT_TRUE(wait_until([] { return device_count() == 3; }));
            ASSERT_TRUE(claim(0xA100, HELD));
        } else {
            MEMIDX sat = make_router("SAT", RM_BTSMPKA);
            ASSERT_TRUE(setup(RM_BTSMPKA, sat, 0x3040));
            send(0xFF, mpk_define_poll(0x3040, HELD));
            ASSERT_EQ(reply(1), Bytes{MPK_ACK});
            ASSERT_TRUE(wait_until([] { return saturn_held() == HELD; }));
        }
        // The device's announcement collected: its polls are answered ACK from here on.
        ASSERT_EQ(poll_answer(HELD).size(), 5u);
        // The reader's task reads the channel meanwhile: set whole, as the debug page does.
        saved_channel_ = debug_channel_now();
        __atomic_store_n(&debug_channel, WORD{PORT}, __ATOMIC_RELAXED);
    }
    void TearDown() override {
        __atomic_store_n(&debug_channel, saved_channel_, __ATOMIC_RELAXED);
        MpkEnv::TearDown();
    }
    static int saturn_held() {
        lockw_logical_port(RM_BTSMPKA, PORT);
        MPK3040_PORT *p = mpk3040_port_of(PORT);
        int poll = p && p->device_count ? mpk3040_device_ctrl[p->devices[0]].poll_no : -1;
        unlockw_logical_port(RM_BTSMPKA, PORT);
        return poll;
    }
    // The last whole entry of the port's receive ring.
    WORD ring_put() const {
        WORD model = GetParam().model;
        lockw_logical_port(model, PORT);
        WORD put = model == RM_PHILDD35 ? mpkDD35_port_of(PORT)->_rx_put2
                                        : mpk3040_port_of(PORT)->_rx_put2;
        unlockw_logical_port(model, PORT);
        return put;
    }
    BYTE bad_counts() const {
        return GetParam().model == RM_PHILDD35 ? mpkDD35a_event[EVENT_BAD_COUNT]
                                               : mpk3040a_event[EVENT_BAD_COUNT];
    }
    WORD saved_channel_ = 0;
};

TEST_P(MpkReceive, EachMessageIsAnsweredAndKeptByTheReadersRules) {
    const Reader &r = GetParam();
    const Bytes body = {PFX_PARALLEL_OUT, 0, 0};
    const struct {
        const char *what;
        Bytes frame;
        Bytes answer;
        bool kept; // reaches the receive ring
        bool bad_count;
    } cases[] = {
        {"held, good", mpk_frame(HELD, body), {MPK_ACK}, true, false},
        {"to every device", mpk_frame(MPK_NULL_POLL_NO, body), {}, true, false},
        {"held, bad checksum", mpk_frame(HELD, body, 1), {MPK_NAK}, false, false},
        {"not held, bad checksum", mpk_frame(0x77, body, 1),
         r.foreign_dropped_at_count ? Bytes{} : Bytes{MPK_NAK}, false, false},
        {"not held, good", mpk_frame(0x77, body), {}, false, false},
        {"count 1", {HELD, 1, PFX_PARALLEL_OUT, 0, 0, 0}, {}, false, true},
        {"count 33", {HELD, 33, PFX_PARALLEL_OUT, 0, 0, 0}, {}, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        WORD before = ring_put();
        BYTE counted = bad_counts();
        brk();
        inject(c.frame);
        if (c.answer.empty())
            EXPECT_TRUE(silent(150));
        else
            EXPECT_EQ(reply(1), c.answer);
        EXPECT_EQ(ring_put() != before, c.kept);
        EXPECT_EQ(bad_counts() != counted, c.bad_count && r.bad_count_counted);
    }
    // A message after them all is read as the first was.
    send(HELD, body);
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
}

INSTANTIATE_TEST_SUITE_P(BothReaders, MpkReceive,
                         ::testing::Values(Reader{"DD35", RM_PHILDD35, FALSE, TRUE},
                                           Reader{"Saturn", RM_BTSMPKA, TRUE, FALSE}),
                         [](const ::testing::TestParamInfo<Reader> &i) { return i.param.name; });

} // namespace

// The M-2100 readers in-process on the record of logical port 3 bound to a router: the status
// reader's receiver (framing, the count limit, the resynchronisation gaps on the placed clock)
// and its decoding of M-2100 and QMC frames into mixers and buses; the panel-assignment reader's
// receiver and the "SWR" output. Frames are written out here from the byte layout.
#include <cstring>
#include <string>
#include <vector>

#include "comm/ports.h"
#include "readers/gv/m2100/m2100a.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router_env.h"
#include "router/routerio.h"
#include "router/xpt.h"

using namespace zeb_test;

namespace {

constexpr LPORT PORT = 3;

// STX, the count high byte first, the message, the byte that sums the rest to zero.
std::vector<BYTE> frame(const std::vector<BYTE> &msg, int count = -1) {
    WORD n = static_cast<WORD>(count < 0 ? msg.size() : count);
    std::vector<BYTE> f = {0x02, static_cast<BYTE>(n >> 8), static_cast<BYTE>(n & 0xFF)};
    BYTE sum = static_cast<BYTE>((n >> 8) + (n & 0xFF));
    for (BYTE b : msg) {
        f.push_back(b);
        sum = static_cast<BYTE>(sum + b);
    }
    f.push_back(static_cast<BYTE>(-sum));
    return f;
}

// An M-2100 dialect message of 44 bytes with the given bytes set.
std::vector<BYTE> m21(std::initializer_list<std::pair<int, BYTE>> set) {
    std::vector<BYTE> m(44, 0);
    m[0] = 0x01, m[1] = 0x01, m[2] = 0x00, m[3] = 0x02;
    for (auto [at, v] : set)
        m[at] = v;
    return m;
}
std::vector<BYTE> qmc(std::initializer_list<std::pair<int, BYTE>> set) {
    std::vector<BYTE> m(23, 0);
    m[0] = 0x01, m[1] = 0x01, m[2] = 0x00, m[3] = 0x50;
    for (auto [at, v] : set)
        m[at] = v;
    return m;
}

class M2100Env : public RouterEnv {
protected:
    std::string carries(const std::string &output) {
        MEMIDX o = get_router_output_index(mc_, output.c_str(), NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return "?";
        MEMIDX list[40];
        WORD n = get_router_status5(o, list, 40);
        return input_names(list, n, true);
    }
    MEMIDX mc_ = NULL_MEMIDX;
};

class M2100 : public M2100Env {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        ASSERT_TRUE(m2100a_init());
        mc_ = model_router("MC", RM_GVM2100A);
        s_ = &m2100a_swr_ctrl[PORT];
        s_->device_index = mc_;
        m2100a_task_state_clear(s_);
        s_->task_running = TRUE;
        s_->first_refresh = TRUE;
        router_register(get_physical_port(RM_GVM2100A, PORT), mc_, TRUE, m2100a_init_fnc);
        ASSERT_TRUE(m2100a_resource_setup(PORT));
        tick_ = 100000;
        set_tick(tick_);
        m2100a_task_state_clear(s_); // the receiver starts on the placed clock
    }
    void later(uint64_t ms) {
        tick_ += ms;
        set_tick(tick_);
    }
    void feed(const std::vector<BYTE> &bytes) {
        later(2000); // a pause before the frame, as the peer makes
        for (BYTE b : bytes)
            m2100ServiceReceiver(s_, b, 0);
    }
    BOOL take() { return m2100a_frames_take(s_); }
    M2100A_CTRL *s_ = nullptr;
    uint64_t tick_ = 0;
};

TEST_F(M2100, ProgramVideoFrameReachesTheMixerAndItsBus) {
    feed(frame(m21({{4, 3}, {5, 0}, {7, 0x01}, {12, 2}})));
    EXPECT_TRUE(take());
    EXPECT_EQ(carries("PGMV"), "3 K1 K1FILL");
    EXPECT_EQ(carries("PGMVBUS"), "3");
    EXPECT_EQ(carries("AUX1V"), "2");
    EXPECT_EQ(carries("AUX1A2"), "EMB2A2");
}

// A bus byte of 0 or out of range carries no input: index 0 would be the video source "1".
TEST_F(M2100, AuxBusByteOutOfRangeCarriesNoInput) {
    feed(frame(m21({{12, 2}, {16, 5}})));
    take();
    ASSERT_EQ(carries("AUX1V"), "2");
    ASSERT_EQ(carries("PGMA1BUS"), "EMB5A1");
    for (BYTE v : {BYTE(0), BYTE(17), BYTE(200)}) {
        feed(frame(m21({{12, v}, {16, 0}})));
        take();
        EXPECT_EQ(carries("AUX1V"), "") << int(v);
        EXPECT_EQ(carries("AUX1A1"), "") << int(v);
        EXPECT_EQ(carries("PGMA1BUS"), "") << int(v);
        feed(frame(m21({{12, 2}, {16, 5}})));
        take();
    }
}

TEST_F(M2100, OnlyTheNewestQueuedFrameIsDecoded) {
    std::vector<BYTE> a = frame(m21({{4, 3}})), b = frame(m21({{4, 5}}));
    feed(a);
    for (BYTE x : b)
        m2100ServiceReceiver(s_, x, 0); // back to back: no silence needed
    ASSERT_TRUE(s_->rcv[0].full && s_->rcv[1].full);
    take();
    EXPECT_EQ(carries("PGMV"), "5");
    EXPECT_FALSE(s_->rcv[0].full || s_->rcv[1].full);
    EXPECT_EQ(s_->last_msg[4], 5);
}

// A frame equal to the last decodes nothing, unless an output was initialised since.
TEST_F(M2100, RepeatedFrameDecodesOnlyAfterAnOutputInitialised) {
    std::vector<BYTE> f = frame(m21({{8, 7}}));
    __atomic_store_n(&s_->output_data[1].used, FALSE, __ATOMIC_RELEASE); // PSTV
    feed(f);
    take();
    EXPECT_EQ(carries("PSTV"), "");
    feed(f);
    take();
    EXPECT_EQ(carries("PSTV"), "");
    MEMIDX pstv = get_router_output_index(mc_, "PSTV", NT_SECONDARY);
    ASSERT_TRUE(m2100a_init_fnc(get_physical_port(RM_GVM2100A, PORT), mc_, pstv, OUTEVT_CREATE));
    feed(f);
    take();
    EXPECT_EQ(carries("PSTV"), "7");
}

// An output deleted and made again holds no crosspoint: the switcher's next frame writes it, even
// when nothing on the switcher changed meanwhile (a bus and a mixer).
TEST_F(M2100, AnOutputMadeAgainIsWrittenByTheNextFrameThoughNothingChanged) {
    std::vector<BYTE> f = frame(m21({{4, 3}, {5, 0}, {7, 0x01}, {12, 2}}));
    feed(f);
    take();
    ASSERT_EQ(carries("AUX1V"), "2");
    ASSERT_EQ(carries("PGMV"), "3 K1 K1FILL");
    for (const char *name : {"AUX1V", "PGMV"}) {
        MEMIDX old = get_router_output_index(mc_, name, NT_SECONDARY);
        router_output_destroy(mc_, old);
        MEMIDX made = create_router_output(mc_, name, NT_SECONDARY,
                                           strcmp(name, "PGMV") == 0 ? OPT_MIXER : OPT_SWITCH,
                                           CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        ASSERT_NE(made, NULL_MEMIDX);
        m2100a_init_fnc(get_physical_port(RM_GVM2100A, PORT), mc_, made, OUTEVT_CREATE);
    }
    feed(f);
    take();
    EXPECT_EQ(carries("AUX1V"), "2");
    EXPECT_EQ(carries("PGMV"), "3 K1 K1FILL");
}

TEST_F(M2100, BadFramesAreDropped) {
    struct Case {
        const char *what;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"count 51", frame(std::vector<BYTE>(51, 1), 0x33)},
        {"count 0", frame({}, 0)},
        {"checksum",
         [] {
             std::vector<BYTE> f = frame(m21({{4, 3}}));
             f.back() ^= 1;
             return f;
         }()},
    };
    for (const Case &c : cases) {
        feed(c.bytes);
        EXPECT_FALSE(s_->rcv[s_->put].full) << c.what;
        EXPECT_FALSE(take()) << c.what;
    }
    EXPECT_EQ(carries("PGMV"), "");
}

// A message shorter than the positions its dialect reads is not decoded: the slot still holds an
// earlier frame's bytes there.
TEST_F(M2100, ShortMessageIsNotDecoded) {
    feed(frame(m21({{16, 5}})));
    take();
    ASSERT_EQ(carries("PGMA1BUS"), "EMB5A1");
    std::vector<BYTE> shorter = m21({{4, 3}});
    shorter.resize(20);
    feed(frame(shorter));
    take();
    EXPECT_EQ(carries("PGMV"), "");
    EXPECT_EQ(carries("PGMA1BUS"), "EMB5A1");
    std::vector<BYTE> q = qmc({{7, 1}});
    q.resize(22);
    feed(frame(q));
    take();
    EXPECT_EQ(carries("PGMVTLY"), "");
}

// The QMC tally bitmap is decoded even when the router model never initialised its output.
TEST_F(M2100, QmcFrameSetsTheTallyBitmap) {
    for (M2100A_OUTPUT_DATA &d : s_->output_data)
        __atomic_store_n(&d.used, FALSE, __ATOMIC_RELEASE);
    feed(frame(qmc({{7, 0x05}, {11, 0x80}})));
    take();
    EXPECT_EQ(carries("PGMVTLY"), "1 3");
    EXPECT_EQ(carries("PSTVTLY"), "8");
    EXPECT_EQ(carries("PGMV"), "");
}

// After 15 s of resynchronising an STX is taken only after more than 10.5 ms of silence, after
// another 15 s only after more than 1 s.
TEST_F(M2100, ResynchronisationGapsGrowAndAlternate) {
    auto resync_for_15s = [&] {
        m2100ServiceReceiver(s_, 0, 4); // a line error
        later(15001);
        m2100ServiceReceiver(s_, 0x55, 0); // a byte after the 15 s: the gap changes
    };
    resync_for_15s();
    ASSERT_EQ(s_->gap_time, 21);
    later(10);
    m2100ServiceReceiver(s_, 0x02, 0);
    EXPECT_EQ(s_->rx_state, M21_RESYNC);
    later(11);
    m2100ServiceReceiver(s_, 0x02, 0);
    EXPECT_EQ(s_->rx_state, M21_GET_BYTE_COUNT1);
    resync_for_15s();
    ASSERT_EQ(s_->gap_time, 2000);
    later(999);
    m2100ServiceReceiver(s_, 0x02, 0);
    EXPECT_EQ(s_->rx_state, M21_RESYNC);
    later(1001);
    m2100ServiceReceiver(s_, 0x02, 0);
    EXPECT_EQ(s_->rx_state, M21_GET_BYTE_COUNT1);
}

// A second switcher on the port gets no record: refused with a warning, the stored record kept.
TEST_F(M2100, SecondSwitcherOnAPortIsRefused) {
    MEMIDX other = model_router("MC2", RM_GVM2100A);
    EXPECT_TRUE(m2100a_setup(PORT, 0, 0, 0, 0, "", RM_GVM2100A, other, FALSE));
    EXPECT_TRUE(said("MC2 refused"));
    EXPECT_EQ(s_->device_index, mc_);
}

// An output event while the port task has not started waits a bounded time, then is dropped.
TEST_F(M2100, OutputEventWithoutPortTaskIsGivenUp) {
    s_->task_running = FALSE;
    MEMIDX pgmv = get_router_output_index(mc_, "PGMV", NT_SECONDARY);
    EXPECT_FALSE(m2100a_init_fnc(get_physical_port(RM_GVM2100A, PORT), mc_, pgmv, OUTEVT_CREATE));
    EXPECT_TRUE(said("M2100: port task not ready"));
}

class M2100Panel : public M2100Env {
protected:
    void SetUp() override {
        RouterEnv::SetUp();
        ASSERT_TRUE(m21pnla_init());
        mc_ = model_router("PNL", RM_GVM21PNLA);
        s_ = &m21pnla_swr_ctrl[PORT];
        s_->device_index = mc_;
        ASSERT_TRUE(m21pnla_task_start(s_));
        s_->task_running = TRUE;
    }
    // FE, the name padded with NUL to 9 bytes, the active-frame byte, DC.
    void answer(const std::string &name, BYTE active, const std::string &ninth = "") {
        std::vector<BYTE> a = {0xFE};
        for (size_t i = 0; i < 9; i++)
            a.push_back(i < name.size() ? static_cast<BYTE>(name[i])
                                        : (i == 8 && !ninth.empty() ? ninth[0] : 0));
        a.push_back(active);
        a.push_back(0xDC);
        for (BYTE b : a)
            m21pnla_receiver(s_, b, 0);
    }
    M21PNLA_CTRL *s_ = nullptr;
};

TEST_F(M2100Panel, AssignedFrameIsShownAndNoneWhileInactive) {
    EXPECT_EQ(carries("SWR"), "~NO_SWR~");
    answer("MCR1", 1);
    EXPECT_TRUE(m21pnla_answers_take(s_));
    EXPECT_EQ(carries("SWR"), "MCR1");
    answer("MCR1", 0);
    m21pnla_answers_take(s_);
    EXPECT_EQ(carries("SWR"), "~NO_SWR~");
    answer("MCR1", 1);
    m21pnla_answers_take(s_);
    EXPECT_EQ(carries("SWR"), "MCR1");
}

TEST_F(M2100Panel, EightCharacterNameWithoutNul) {
    answer("ABCDEFGH", 1, "Z");
    m21pnla_answers_take(s_);
    EXPECT_EQ(carries("SWR"), "ABCDEFGH");
}

TEST_F(M2100Panel, OfTwoQueuedAnswersOnlyTheSecondCounts) {
    answer("AAA", 1);
    answer("BBB", 1);
    m21pnla_answers_take(s_);
    EXPECT_EQ(carries("SWR"), "BBB");
    EXPECT_EQ(get_router_input_index(mc_, "AAA", NT_SECONDARY), NULL_MEMIDX);
}

// Answer bytes become a router name only when printable.
TEST_F(M2100Panel, NameWithControlBytesIsDropped) {
    answer("MCR1", 1);
    m21pnla_answers_take(s_);
    answer("\x01"
           "BAD\x7F",
           1);
    m21pnla_answers_take(s_);
    EXPECT_EQ(carries("SWR"), "MCR1");
    EXPECT_TRUE(said("frame name with control bytes dropped"));
}

TEST_F(M2100Panel, AnswerWithoutItsClosingByteIsDropped) {
    std::vector<BYTE> a = {0xFE, 'X', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0xDD};
    for (BYTE b : a)
        m21pnla_receiver(s_, b, 0);
    EXPECT_FALSE(m21pnla_answers_take(s_));
    EXPECT_EQ(carries("SWR"), "~NO_SWR~");
}

} // namespace

// The Saturn reader: its device claims a poll number from a broadcast define-poll (answered by
// the task) and announces itself, lamp bytes become "PGM", "PST" and "BP", the settling delays
// with and without a transition, and the set-up limits.
#include "comm/serial/async.h"
#include "readers/bts/mpk_env.h"

using namespace zeb_test;

namespace {

constexpr DWORD SATURN = 0x3040;

class Saturn : public MpkEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MpkEnv::SetUp());
        sat_ = make_router("SAT", RM_BTSMPKA);
        ASSERT_TRUE(setup(RM_BTSMPKA, sat_, SATURN));
    }
    static int saturn_poll() {
        lockw_logical_port(RM_BTSMPKA, PORT);
        MPK3040_PORT *p = mpk3040_port_of(PORT);
        int poll = p && p->device_count ? mpk3040_device_ctrl[p->devices[0]].poll_no : -1;
        unlockw_logical_port(RM_BTSMPKA, PORT);
        return poll;
    }
    std::string carries(const char *output) { return carries_sorted(sat_, output); }
    MEMIDX sat_ = NULL_MEMIDX;
};

TEST_F(Saturn, ADefinePollForItsAddressIsAcknowledgedAndAnnounced) {
    send(0xFF, mpk_define_poll(0x9999, 0x06)); // another panel's: nothing
    EXPECT_TRUE(silent());
    send(0xFF, mpk_define_poll(SATURN, 0x05));
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([] { return saturn_poll() == 0x05; }));
    EXPECT_EQ(poll_answer(0x05), (Bytes{MPK_STX, 0x05, 2, 5, static_cast<BYTE>(-(0x05 + 7))}));
    EXPECT_EQ(poll_answer(0x05), Bytes{MPK_ACK});
    // Messages for a number the Saturn does not hold are dropped at their count: no NAK either.
    send(0x44, {PFX_PARALLEL_OUT, 0, 1}, 1);
    EXPECT_TRUE(silent());
    send(0x05, {PFX_PARALLEL_OUT, 0, 1}, 1);
    EXPECT_EQ(reply(1), Bytes{MPK_NAK});
}

TEST_F(Saturn, ALampMessageReachesTheOutputsAfterSettling) {
    send(0xFF, mpk_define_poll(SATURN, 0x05));
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_EQ(poll_answer(0x05).size(), 5u);
    send(0x05, {PFX_PARALLEL_OUTS, 0, 2, 0x41, 0x00});
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([&] { return carries("PGM") == "A K1"; })) << carries("PGM");
    EXPECT_EQ(carries("PST"), "B");
    // A run past the fifth byte is ignored whole.
    send(0x05, {PFX_PARALLEL_OUTS, 3, 3, 0x42, 0x42, 0x42});
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(carries("PGM"), "A K1");
}

TEST_F(Saturn, LampBitsOnProgramPresetAndBypass) {
    struct Step {
        WORD byte;
        BYTE value;
        const char *pgm, *pst, *bp;
    } steps[] = {
        {0, 0x41, "A K1", "B", "PGM"},    {0, 0x42, "B K1", "A", "PGM"},
        {0, 0x00, "B K1", "A", "PGM"}, // byte 0 all off is ignored
        {0, 0x4A, "B K1", "A", "BP"},     {0, 0x42, "B K1", "A", "PGM"},
        {1, 0x01, "B K1", "A K1", "PGM"}, {1, 0x02, "B K1", "A K2", "PGM"},
    };
    for (const Step &s : steps) {
        mpk3040_router_update(sat_, s.byte, s.value);
        EXPECT_EQ(carries("PGM"), s.pgm) << int{s.value};
        EXPECT_EQ(carries("PST"), s.pst) << int{s.value};
        EXPECT_EQ(carries("BP"), s.bp) << int{s.value};
    }
}

TEST_F(Saturn, SettlingWaitsLongerDuringATransition) {
    // A collection of its own, beside the port's: the times are stepped by hand.
    MPK3040_PORT c{};
    c.rx_check_time = MPK3040_RX_CHECK_TIME;
    c.pbyte_message_device_no = MAX_MPK3040_DEVICE;
    WORD dev = 0;
    {
        lockw_logical_port(RM_BTSMPKA, PORT);
        dev = mpk3040_port_of(PORT)->devices[0];
        unlockw_logical_port(RM_BTSMPKA, PORT);
    }
    struct Case {
        BYTE byte0;
        std::vector<LONG> intervals; // the timer after each further byte
    } cases[] = {{0x45, {2000, 500, 30, 30}}, {0x41, {20, 20, 20}}};
    for (const Case &k : cases) {
        mpk3040_status_process_start(&c);
        EXPECT_EQ(c.rx_check_time, SWITCH_CHECK_TIME);
        mpk3040_process_status_bits(&c, dev, 0, k.byte0, 7);
        EXPECT_EQ(c.pbyte_message_timer, 7 + k.intervals[0]); // a first value counts its wait
        for (size_t i = 1; i < k.intervals.size(); i++) {
            mpk3040_status_process_start(&c); // during a collection: nothing
            mpk3040_process_status_bits(&c, dev, 0, k.byte0, 5);
            EXPECT_EQ(c.pbyte_message_timer, k.intervals[i]) << i;
        }
        LONG left = c.pbyte_message_timer;
        mpk3040_settle(&c, static_cast<int32_t>(left - 1));
        EXPECT_EQ(c.pbyte_message_timer, 1);
        EXPECT_NE(carries("PGM"), "A K1");
        mpk3040_settle(&c, 1);
        EXPECT_EQ(c.pbyte_message_timer, 0);
        EXPECT_EQ(c.rx_check_time, MPK3040_RX_CHECK_TIME);
        EXPECT_EQ(carries("PGM"), "A K1");
        mpk3040_router_update(sat_, 0, 0x02); // off again for the next case
    }
}

TEST_F(Saturn, ADeviceMarkedResetAnnouncesItselfAgain) {
    send(0xFF, mpk_define_poll(SATURN, 0x05));
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_EQ(poll_answer(0x05).size(), 5u);
    send(0x05, {PFX_MAIN_RESET});
    EXPECT_EQ(reply(1), Bytes{MPK_ACK});
    ASSERT_TRUE(wait_until([] { return saturn_poll() == 0xFF; }));
    send(0xFF, mpk_define_poll(SATURN, 0x07));
    ASSERT_EQ(reply(1), Bytes{MPK_ACK});
    EXPECT_EQ(poll_answer(0x07), mpk_reply(0x07, {PFX_MAIN_IS_BACK}));
}

TEST_F(Saturn, NinthDeviceIsRefusedAndTheDumpListsTheDevices) {
    for (int i = 1; i < 9; i++) {
        std::string name = "SAT" + std::to_string(i);
        MEMIDX r = make_router(name.c_str(), RM_BTSMPKA);
        forget_output();
        ASSERT_TRUE(setup(RM_BTSMPKA, r, SATURN + i));
        if (i == 8) {
            EXPECT_NE(out().find("no device record free"), std::string::npos);
        }
    }
    char line[256];
    WORD n = 0, lines = 0;
    while (mpk3040_device_dump(line, sizeof line, &n) > 0) {
        lines++;
        n++;
    }
    EXPECT_EQ(lines, 8);
}

} // namespace

namespace {

using MpkLine = MpkEnv;

// Either reader set up while its port's device is missing installs the port all the same, and
// the port opens the device once it appears, as after a hang-up.
TEST_F(MpkLine, ASetUpWithoutItsDeviceOpensItOnceItAppears) {
    constexpr LPORT LATE = 4;
    char path[256] = "";
    ASSERT_TRUE(comasync_port_path(LATE, path, sizeof path));
    for (WORD model : {RM_BTSMPKA, RM_PHILDD35}) {
        MEMIDX r = make_router(model == RM_BTSMPKA ? "SAT" : "DD35", model, LATE);
        ASSERT_TRUE(setup(model, r, model == RM_BTSMPKA ? SATURN : 0, LATE));
        EXPECT_TRUE(async_port_ctrl[LATE].installed) << model;
        ASSERT_LT(port_fd[LATE].load(), 0) << model;
        {
            PtyPair line;
            ASSERT_TRUE(line.open_at("", path));
            EXPECT_TRUE(wait_until([] { return port_fd[LATE].load() >= 0; }, 10000)) << model;
        }
        // The device is gone again: the next round starts once the port task has seen the
        // hang-up and closed it, however late a loaded machine lets that task run.
        EXPECT_TRUE(wait_until([] { return port_fd[LATE].load() < 0; }, 10000)) << model;
        if (model == RM_BTSMPKA)
            mpk3040_remove(LATE, r, TRUE);
        else
            mpkDD35_remove(LATE, r, TRUE);
        bound_.clear();
    }
}

} // namespace

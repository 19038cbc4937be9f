// The M60 reader as a slave on the coax bus, against the master's end of a pty: frames into the
// router model, the frames it drops, silence with transmission off, acknowledgements, poll
// answers and the power-up message with it on, the preferences, and the preset items.
#include <cstdlib>
#include <filesystem>

#include "readers/zeb/qrm60_env.h"
#include "router/roc.h"

using namespace zeb_test;

namespace {

constexpr int WAIT_MS = 15000;

class Qrm60 : public CoaxEnv {
protected:
    void start(const char *prefs = nullptr) {
        m60_ = make_router("M60", RM_QRM60);
        if (prefs)
            router_prefs_save(SV_ROUTER_PREFS, "M60", prefs);
        for (const char *o : {"006[1]", "006[2]", "007[1]", "007[2]", "008[1]", "009[1]"})
            define(m60_, o);
        ASSERT_TRUE(setup(RM_QRM60, m60_));
        ASSERT_NE(record(), nullptr);
    }
    QRM60_PORT *record() { return qrm60_port_of(PORT); }
    std::string carries(const char *output) { return carried(m60_, output); }
    // The presets of a group in list order, as "bus:inputs" texts, read under the port lock.
    std::string group(BYTE g) {
        lockw_logical_port(RM_QRM60, PORT);
        const QRM60_PORT *p = record();
        std::string text;
        for (WORD i = 0; i < p->preset_list[g].put; i++) {
            const QRM60_PRESET &r = p->preset_pool[p->preset_list[g].list[i]];
            text += (text.empty() ? "" : " ") + std::to_string(r.bus) + ":";
            for (WORD c = 0; c < QRM60_MAXCHN; c++)
                text += (c ? "," : "") + std::to_string(r.input[c]);
        }
        unlockw_logical_port(RM_QRM60, PORT);
        return text;
    }
    bool queued_frames(int n) {
        return wait_until([&] { return queued(record()) == n; }, WAIT_MS);
    }
    MEMIDX m60_ = NULL_MEMIDX;
};

// The status frame of the edge case: channel mask 0x01 and entry bits 0x41 give input 012[1]
// to output 006[1]; the entry bits end the entries.
const Bytes STATUS_006 = {0xFA, 0x08, 0x00, 0xB6, 0x01, 0x00, 0x05,
                          0x41, 0x00, 0x0B, 0x02, 0x10, 0xFE};

TEST_F(Qrm60, StatusFrameEntersItsCrosspointAndBadFramesAreDroppedInSilence) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(coax_frame(0, {0xB6, 0x01, 0x00, 0x05, 0x41, 0x00, 0x0B}), STATUS_006);
    ASSERT_TRUE(say(STATUS_006));
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "012[1]"; }, WAIT_MS));
    EXPECT_EQ(carries("006[2]"), "");
    // Entry bits outside the mask; another slave; a wrong checksum; a byte above 0xCF inside.
    Bytes wrong_sum = coax_frame(0, {0xB6, 0x01, 0x00, 0x07, 0x41, 0x00, 0x02});
    wrong_sum[wrong_sum.size() - 2] ^= 1;
    Bytes high_byte = {0xFA, 0x08, 0x00, 0xB6, 0x01, 0x00, 0x07,
                       0xD1, 0x00, 0x03, 0x00, 0x00, 0xFE};
    for (const Bytes &f :
         {coax_frame(0, {0xB6, 0x01, 0x00, 0x06, 0x42, 0x00, 0x01}),
          coax_frame(1, {0xB6, 0x01, 0x00, 0x07, 0x41, 0x00, 0x01}), wrong_sum, high_byte})
        ASSERT_TRUE(say(f));
    // An escaped message byte counts once in the byte count: entry bits 0xC1 travel as CF 41.
    Bytes escaped = coax_frame(0, {0xB6, 0x01, 0x00, 0x08, 0xC1, 0x00, 0x0D});
    ASSERT_EQ(escaped[1], 0x09) << hex(escaped);
    ASSERT_TRUE(say(escaped));
    ASSERT_TRUE(wait_until([&] { return carries("009[1]") == "014[1]"; }, WAIT_MS));
    EXPECT_EQ(carries("007[2]"), "");
    EXPECT_EQ(carries("007[1]"), "");
    EXPECT_EQ(carries("008[1]"), "");
    // Transmission off: no acknowledgement, no answer to the poll list or the poll.
    ASSERT_TRUE(say({0xF8, 0xD0, 0xD0}));
    EXPECT_EQ(hex(heard(1, 1500)), "");
    EXPECT_EQ(queued(record()), 0);
}

// The unit has asked to be polled and the master sends a frame instead: the frame is read,
// entered and acknowledged, and the poll that follows still brings the queued message.
TEST_F(Qrm60, AFrameInsteadOfTheAskedForPollIsStillRead) {
    ASSERT_NO_FATAL_FAILURE(start("TxEnable=1"));
    ASSERT_TRUE(queued_frames(1));
    ASSERT_TRUE(say({0xF8}));
    EXPECT_EQ(hex(heard(1)), "D0");
    ASSERT_TRUE(say(STATUS_006));
    EXPECT_EQ(hex(heard(1)), "FB");
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "012[1]"; }, WAIT_MS));
    ASSERT_TRUE(say({0xF8}));
    EXPECT_EQ(hex(heard(1)), "D0");
    ASSERT_TRUE(say({0xD0}));
    Bytes got = heard(3);
    ASSERT_GE(got.size(), 3u) << hex(got);
    EXPECT_EQ(got[0], 0xFA);
    EXPECT_EQ(got[2], 0x00); // the frame of slave 0
}

TEST_F(Qrm60, WithTransmissionOnItAcknowledgesAnswersPollsAndAnnouncesItsRanges) {
    ASSERT_NO_FATAL_FAILURE(start("TxEnable=1;BusSize=0,40,100,50"));
    ASSERT_TRUE(queued_frames(1));
    // The power-up message: channel 0 buses 0-39, channel 1 100-149, the others start 0 and
    // length 0 (a start of 249 or less is announced), the last marked 0x40.
    Bytes powerup = coax_frame(0, {0xB4, 0x01, 0x00, 0x00, 0x00, 0x28, 0x02, 0x00, 0x64, 0x00, 0x32,
                                   0x04, 0,    0,    0,    0,    0x08, 0,    0,    0,    0,    0x10,
                                   0,    0,    0,    0,    0x60, 0,    0,    0,    0});
    ASSERT_TRUE(say({0xD0}));
    EXPECT_EQ(hex(heard(powerup.size())), hex(powerup));
    ASSERT_TRUE(say({0xD0}));
    EXPECT_EQ(hex(heard(1)), "FD");
    ASSERT_TRUE(say(STATUS_006));
    EXPECT_EQ(hex(heard(1)), "FB");
    Bytes wrong_sum = STATUS_006;
    wrong_sum[11] ^= 1;
    ASSERT_TRUE(say(wrong_sum));
    ASSERT_TRUE(say(coax_frame(3, {0xB6, 0x01, 0x00, 0x07, 0x41, 0x00, 0x01})));
    EXPECT_EQ(hex(heard(1, 1500)), "");
    // A power-up request queues the message again; a poll list then asks to be polled first.
    ASSERT_TRUE(say(coax_frame(0, {0xB5, 0x00})));
    EXPECT_EQ(hex(heard(1)), "FB");
    ASSERT_TRUE(queued_frames(1));
    ASSERT_TRUE(say({0xF8}));
    EXPECT_EQ(hex(heard(1)), "D0");
    ASSERT_TRUE(say({0xD0}));
    EXPECT_EQ(hex(heard(powerup.size())), hex(powerup));
}

TEST_F(Qrm60, ItAnnouncesItsBusesAgainWhenThePollListComesBack) {
    ASSERT_NO_FATAL_FAILURE(start("TxEnable=1"));
    ASSERT_TRUE(queued_frames(1));
    Bytes powerup =
        coax_frame(0, {0xB4, 0x01, 0, 0, 0, 0x28, 0x02, 0, 0, 0, 0x28, 0x44, 0, 0, 0, 0x28});
    ASSERT_TRUE(say({0xD0}));
    EXPECT_EQ(hex(heard(powerup.size())), hex(powerup));
    // The poll list gone for the link time: the statuses the master sent meanwhile are lost to
    // the unit, so once the list is back it asks to be polled and announces its buses again.
    ASSERT_TRUE(wait_until(
        [&] { return __atomic_load_n(&record()->_rx_timer, __ATOMIC_ACQUIRE) == 0; }, WAIT_MS));
    ASSERT_TRUE(say({0xF8}));
    ASSERT_TRUE(queued_frames(1));
    ASSERT_TRUE(say({0xF8}));
    EXPECT_EQ(hex(heard(1)), "D0");
    ASSERT_TRUE(say({0xD0}));
    EXPECT_EQ(hex(heard(powerup.size())), hex(powerup));
    // A poll list that keeps coming brings no further announcement.
    ASSERT_TRUE(say({0xF8}));
    EXPECT_EQ(hex(heard(1, 1500)), "");
}

TEST_F(Qrm60, SlaveAddressAboveThirtyOneIsIgnoredAndFiveTakesEffectAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start("TxEnable=1;SlaveAddress=40"));
    EXPECT_EQ(record()->my_poll_no, 0);
    ASSERT_TRUE(queued_frames(1));
    router_prefs_save(SV_ROUTER_PREFS, "M60", "TxEnable=1;SlaveAddress=5");
    ASSERT_TRUE(wait_until([&] { return record()->my_poll_no == 5; }, WAIT_MS));
    // No power-up message for a change of preferences; polls and frames of slave 5 only.
    EXPECT_EQ(queued(record()), 1);
    ASSERT_TRUE(say(coax_frame(0, {0xB6, 0x01, 0x00, 0x07, 0x41, 0x00, 0x01})));
    ASSERT_TRUE(say({0xD0}));
    EXPECT_EQ(hex(heard(1, 1500)), "");
    ASSERT_TRUE(say(coax_frame(5, {0xB6, 0x01, 0x00, 0x05, 0x41, 0x00, 0x02})));
    EXPECT_EQ(hex(heard(1)), "FB");
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "003[1]"; }, WAIT_MS));
    // Channels 3-5 keep their default start of 250 and are not announced.
    Bytes powerup =
        coax_frame(5, {0xB4, 0x01, 0, 0, 0, 0x28, 0x02, 0, 0, 0, 0x28, 0x44, 0, 0, 0, 0x28});
    ASSERT_TRUE(say({0xD5}));
    EXPECT_EQ(hex(heard(powerup.size())), hex(powerup));
}

TEST_F(Qrm60, PresetItemsLoadTakeAndClearThroughTheBus) {
    ASSERT_NO_FATAL_FAILURE(start());
    // Load group 3: bus 5 (006) input 2 on channel 0, bus 6 (007) input 11 on channels 0 and
    // 1 but the mask lets channel 0 only.
    ASSERT_TRUE(say(coax_frame(0, {0xB1, 0x03, 0x01, 0x00, 0x05, 0x41, 0x00, 0x02})));
    ASSERT_TRUE(say(coax_frame(0, {0xB1, 0x03, 0x01, 0x00, 0x06, 0x43, 0x00, 0x0B})));
    ASSERT_TRUE(wait_until(
        [&] { return group(3) == "5:2,250,250,250,250,250 6:11,250,250,250,250,250"; }, WAIT_MS))
        << group(3);
    EXPECT_EQ(carries("006[1]"), "");
    ASSERT_TRUE(say(coax_frame(0, {0xB2, 0x03, 0x00})));
    ASSERT_TRUE(wait_until([&] { return carries("007[1]") == "012[1]"; }, WAIT_MS));
    EXPECT_EQ(carries("006[1]"), "003[1]");
    EXPECT_EQ(carries("007[2]"), "");
    // Clear one preset; its data bytes are not taken for further items (0xB8 would clear all).
    ASSERT_TRUE(say(coax_frame(0, {0xB1, 0x04, 0x01, 0x00, 0x05, 0x41, 0x00, 0x01})));
    ASSERT_TRUE(say(coax_frame(0, {0xBA, 0x03, 0x00, 0x05, 0xBA, 0x04, 0x00, 0xB8})));
    ASSERT_TRUE(wait_until([&] { return group(3) == "6:11,250,250,250,250,250"; }, WAIT_MS))
        << group(3);
    EXPECT_EQ(group(4), "5:1,250,250,250,250,250");
    // 0xB8 then 0xB6 in one frame: every preset cleared, then the status entered.
    ASSERT_TRUE(say(coax_frame(0, {0xB8, 0xB6, 0x01, 0x00, 0x07, 0x41, 0x00, 0x04})));
    ASSERT_TRUE(wait_until([&] { return carries("008[1]") == "005[1]"; }, WAIT_MS));
    EXPECT_EQ(group(3), "");
    EXPECT_EQ(group(4), "");
    // Clear group; take of an empty group sends nothing and changes nothing.
    ASSERT_TRUE(say(coax_frame(0, {0xB1, 0x05, 0x01, 0x00, 0x05, 0x41, 0x00, 0x09})));
    ASSERT_TRUE(say(coax_frame(0, {0xB3, 0x05, 0x00, 0xB2, 0x05, 0x00})));
    ASSERT_TRUE(say(coax_frame(0, {0xB6, 0x01, 0x00, 0x08, 0x41, 0x00, 0x01})));
    ASSERT_TRUE(wait_until([&] { return carries("009[1]") == "002[1]"; }, WAIT_MS));
    EXPECT_EQ(group(5), "");
    EXPECT_EQ(carries("006[1]"), "003[1]");
}

TEST_F(Qrm60, ItemsThatRunPastTheirFrameAreRefusedWithAWarning) {
    ASSERT_NO_FATAL_FAILURE(start());
    // The first entry cut; then a whole first entry (not the last) and the second cut: none
    // of the item's entries is taken.
    ASSERT_TRUE(say(coax_frame(0, {0xB6, 0x01, 0x00, 0x05, 0x01, 0x00})));
    ASSERT_TRUE(say(coax_frame(0, {0xB6, 0x01, 0x00, 0x05, 0x01, 0x00, 0x02, 0x01, 0x00})));
    ASSERT_TRUE(say(coax_frame(0, {0xB6, 0x01, 0x00, 0x06, 0x41, 0x00, 0x03})));
    ASSERT_TRUE(wait_until([&] { return carries("007[1]") == "004[1]"; }, WAIT_MS));
    EXPECT_EQ(carries("006[1]"), "");
    // The warning is written by the reader's task: waited for, as a loaded machine may print it
    // after the next frame took effect.
    std::vector<std::string> r;
    EXPECT_TRUE(wait_until(
        [&] {
            r = reports();
            return std::find(r.begin(), r.end(),
                             "WARNING QRM60: item b6 runs past the end of its frame on port 9") !=
                   r.end();
        },
        WAIT_MS))
        << ::testing::PrintToString(r);
}

TEST_F(Qrm60, ASecondRouterOnTheBusIsRefusedAndTheFirstStays) {
    ASSERT_NO_FATAL_FAILURE(start());
    MEMIDX second = make_router("M60B", RM_QRM60);
    EXPECT_TRUE(setup(RM_QRM60, second, "", FALSE));
    EXPECT_TRUE(setup(RM_QRM60, second, "", TRUE));
    EXPECT_EQ(record()->device_index, m60_);
    std::vector<std::string> r = reports();
    EXPECT_EQ(std::count_if(r.begin(), r.end(),
                            [](const std::string &s) {
                                return s.rfind("WARNING attempt to assign multiple QRM60 routers "
                                               "on one port",
                                               0) == 0;
                            }),
              2)
        << ::testing::PrintToString(r);
    ASSERT_TRUE(say(STATUS_006));
    ASSERT_TRUE(wait_until([&] { return carries("006[1]") == "012[1]"; }, WAIT_MS));
}

} // namespace

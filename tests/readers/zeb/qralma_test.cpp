// The alarm-controller reader against a bus master and its controllers on a pty: the unit's
// address learned by name, the controllers' addresses asked for by name, the configuration
// walk, statuses kept and changed, echoes, the poll watch, polls to other stations, escapes,
// name overrides, and the "ALX" and "ALN" texts over what the walk found.
#include <algorithm>
#include <mutex>

#include "readers/zeb/qralma_env.h"

using namespace zeb_test;
using zeb_alarm::Bytes;

namespace {

// The calculations posted so far: the unit's tasks record their calls as they run, so they are
// read under the recorder's lock.
size_t calc_posts() {
    std::lock_guard<std::mutex> hold(router_calls_mutex);
    return static_cast<size_t>(
        std::count_if(router_calls.begin(), router_calls.end(),
                      [](const std::string &c) { return c.rfind("tally_calc_post 1", 0) == 0; }));
}

constexpr int WAIT_MS = 40000;

class Qralma : public AlarmEnv, public ::testing::WithParamInterface<bool> {
protected:
    // The unit on the bus with CAM1 as its output, walked to the end.
    void walk(bool echo) {
        master_->echo = echo;
        master_->add(alarm_cam1());
        ASSERT_NO_FATAL_FAILURE(start_bus());
        ASSERT_NE(define("CAM1"), NULL_MEMIDX);
        ASSERT_TRUE(wait_until([&] { return device("CAM1") != QRALMA_NO_DEVICE; }, WAIT_MS));
        master_->start();
        ASSERT_TRUE(wait_until([&] { return configured("CAM1", 3); }, WAIT_MS))
            << join(master_->heard());
        ASSERT_TRUE(wait_until([&] { return alx("CAM1", "", "", "", "A", "") == "2"; }, WAIT_MS));
    }
    static std::string join(const std::vector<std::string> &lines) {
        std::string s;
        for (const std::string &l : lines)
            s += l + "\n";
        return s;
    }
    bool heard(const std::string &line) {
        for (const std::string &h : master_->heard())
            if (h == line)
                return true;
        return false;
    }
};

TEST_P(Qralma, WalksTheControllerAndKeepsItsStatuses) {
    ASSERT_NO_FATAL_FAILURE(walk(GetParam()));
    // The unaddressed unit named itself to the master with its router's name padded to 11.
    EXPECT_TRUE(heard("DNR 01 00 F3 41 4C 4D 55 20 20 20 20 20 20 20")) << join(master_->heard());
    // It asked for CAM1's address by name, from its own address, then walked CAM1.
    EXPECT_TRUE(heard("DNQ 01 82 05 F0 43 41 4D 31 20 20 20 20 20 20 20"));
    const std::string to_cam1 = "MSG 83 07 82 05 F6 ";
    for (const char *m : {"02 10", "03 20 00", "03 20 01", "04 22 00 00", "04 22 01 05",
                          "07 42 00 00 00 00 02", "07 42 00 00 00 00 04", "03 4E 00"})
        EXPECT_TRUE(heard(to_cam1 + m)) << m << "\n" << join(master_->heard());
    EXPECT_EQ(master_->count("BADCRC"), 0u);
    // Every poll slot that carried frames ended with the unit's POL answer.
    EXPECT_TRUE(heard("POL 01 82 05 F4"));
    EXPECT_EQ(alx("CAM1", "", "", "", "A:ALARM", "1 5"), "ALARMVIDEO ACTV");
    // A new status reaches the texts and posts a tally calculation.
    size_t posts = calc_posts();
    master_->set_status("CAM1", 0, 0, 1, 3);
    EXPECT_TRUE(wait_until([&] { return alx("CAM1", "", "", "", "N", "D") == "FREEZE"; }, WAIT_MS));
    EXPECT_GT(calc_posts(), posts);
    EXPECT_EQ(alx("CAM1", "", "", "", "A", ""), "1");
}

INSTANTIATE_TEST_SUITE_P(Echo, Qralma, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Echo" : "NoEcho"; });

class QralmaTexts : public Qralma {};

TEST_F(QralmaTexts, AlxAndAlnOverTheWalkedController) {
    ASSERT_NO_FATAL_FAILURE(walk(false));
    struct Case {
        const char *dev, *ch, *sg, *cd, *mask, *style, *length, *quantity, *index, *want;
    };
    const Case cases[] = {
        // Two ACTV conditions of one channel at device level give one entry.
        {"CAM1", "", "", "", "A:ALARM", "1 5", "", "", "", "ALARMVIDEO ACTV"},
        {"CAM1", "", "", "", "A:ALARM", "", "", "", "", "2"},
        // The empty mask: NEW, PAST, ACTV, DSB, NORM, no separator; "4" the status index.
        {"CAM1", "#1", "", "", "", "D4", "", "", "", "LOSS2FREEZE2"},
        {"CAM1", "#1", "", "", ",A", "D", "", "", "", "LOSS,FREEZE"},
        {"CAM1", "", "", "", "X", "D", "", "", "", "ALXbadMask"},
        {"CAM1", "", "", "", "AAAAAAA", "D", "", "", "", "ALXbadMask"},
        {"CAM1", "#1", "#1", "", ",A", "D", "", "", "1", "FREEZE"},
        {"CAM1", "#1", "#1", "", ",A", "D", "", "1", "", "LOSS"},
        {"CAM1", "#1", "#1", "#2", "A", "5", "", "", "", "ACTV"},
        {"CAM1", "#1", "#1", "LOSS", "A", "", "", "", "", "1"},
        {"CAM1", "#5", "", "", "A", "", "", "", "", ""},
        {"NOBODY", "", "", "", "A", "", "", "", "", ""},
        {"CAM*", "", "", "", ";A", "A", "", "", "", "CAM1"},
        {"", "", "", "", "A", "", "", "", "", "2"},
        // Length 4: at most three characters.
        {"CAM1", "#1", "", "", ",A", "D", "4", "", "", "LOS"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(alx(c.dev, c.ch, c.sg, c.cd, c.mask, c.style, c.length, c.quantity, c.index),
                  c.want)
            << c.dev << "|" << c.ch << "|" << c.sg << "|" << c.cd << "|" << c.mask << "|" << c.style
            << "|" << c.length << "|" << c.quantity << "|" << c.index;
    // An output under control separates with "," whatever the mask begins with.
    EXPECT_EQ(alx("CAM1", "#1", "", "", "/A", "D", "", "", "", EXP_ROPC), "LOSS,FREEZE");
    // A pattern over 79 characters is refused.
    std::string pattern(80, 'C');
    pattern += ";CAM";
    EXPECT_EQ(alx(pattern.c_str(), "", "", "", "A", ""), "");
    EXPECT_EQ(aln("CAM1", "#2"), "AUDIO");
    EXPECT_EQ(aln("CAM1", "AUDIO"), "2");
    EXPECT_EQ(aln("CAM1", "#1", "#1", "#2"), "FREEZE");
    EXPECT_EQ(aln("CAM1", "#1", "SIG1"), "1");
    EXPECT_EQ(aln("CAM1", "#3"), "");
    EXPECT_EQ(aln("CAM1", "#2", "", "", "2"), "");
}

TEST_F(QralmaTexts, NameOverridesComeFromTheInputsLongNames) {
    ASSERT_NO_FATAL_FAILURE(walk(false));
    rws_lockw(&qralma_model_rws);
    EXPECT_TRUE(qralma_name_override("CAM1:#1:#1:#2", "FRZ", "A FREEZE TEXT OVER NINETEEN"));
    EXPECT_FALSE(qralma_name_override("CAM1:#5", "X", "Y"));
    EXPECT_TRUE(qralma_name_override("CAM1", "C1", "CAMERA ONE"));
    rws_unlockw(&qralma_model_rws);
    EXPECT_EQ(alx("CAM1", "#1", "#1", "#2", "A", "h"), "FRZ");
    EXPECT_EQ(alx("CAM1", "#1", "#1", "#2", "A", "H"), "A FREEZE TEXT OVER");
    EXPECT_EQ(alx("CAM1", "", "", "", "A", "E"), "CAMERA ONE");
    // Through the router: an input whose long name is the address.
    MEMIDX in = create_router_input(router_, "CAM1:#1:#1:#1", NT_SECONDARY, CM_CREATE_NEW, 0);
    ASSERT_NE(in, NULL_MEMIDX);
    {
        router_lock lock;
        ROUTER_INPUT *rec = router_input_record(in);
        snprintf(rec->short_name, sizeof rec->short_name, "LS");
        snprintf(rec->long_name, sizeof rec->long_name, "LOSS OF VIDEO");
    }
    qralma_name_override_refresh(qralma_port_of(PORT));
    EXPECT_EQ(alx("CAM1", "#1", "#1", "#1", "A", "H"), "LOSS OF VIDEO");
}

TEST_F(QralmaTexts, NoPollForThreeSecondsForgetsEveryAddressAndConfiguration) {
    ASSERT_NO_FATAL_FAILURE(walk(false));
    size_t posts = calc_posts();
    master_->polling = false;
    ASSERT_TRUE(wait_until(
        [&] {
            WORD d = device("CAM1");
            rws_lock(&qralma_model_rws);
            bool gone = !qralma_devctrl[d].store && qralma_devctrl[d].addr.addr == 0xFF;
            rws_unlock(&qralma_model_rws);
            return gone;
        },
        WAIT_MS));
    EXPECT_EQ(alx("CAM1", "", "", "", "A", ""), "0");
    EXPECT_EQ(alx("CAM1", "", "", "", "A", "D"), "");
    // The displays are told: they show no longer the statuses of a controller gone quiet.
    EXPECT_GT(calc_posts(), posts);
    // Name polls again, and the walk starts over.
    master_->forget();
    master_->polling = true;
    ASSERT_TRUE(wait_until([&] { return configured("CAM1", 3); }, WAIT_MS));
}

// Link rules on frames the test writes itself while the master's loop is off.
class QralmaLink : public AlarmEnv {
protected:
    std::string said(int ms = 1500) {
        std::string s = pty_.read(64, ms);
        return zeb_alarm::hex(Bytes(s.begin(), s.end()));
    }
    void address_unit() {
        master_->send(zeb_alarm::frame({239, 127}, {0xFF, 1}, zeb_alarm::A_DNP, {0}));
        ASSERT_FALSE(said().empty());
        Bytes d = {130, 5};
        Bytes name = zeb_alarm::padded("ALMU", 11);
        d.insert(d.end(), name.begin(), name.end());
        master_->send(zeb_alarm::frame({239, 127}, {0xFF, 1}, zeb_alarm::A_DNA, d));
        ASSERT_TRUE(wait_until(
            [&] {
                QRALMA_COMCTRL *p = qralma_port_of(PORT);
                EnterCriticalSection(&p->link_cs);
                bool known = qralma_address_known(qralma_devctrl[p->local_device_index].addr);
                LeaveCriticalSection(&p->link_cs);
                return known;
            },
            WAIT_MS));
    }
};

TEST_F(QralmaLink, PollsAnsweredOnlyWhenTheyNameTheUnit) {
    ASSERT_NO_FATAL_FAILURE(start_bus());
    // A level-0 name poll is answered by the unaddressed unit.
    master_->send(zeb_alarm::frame({239, 127}, {0xFF, 1}, zeb_alarm::A_DNP, {0}));
    EXPECT_EQ(said(), zeb_alarm::hex(zeb_alarm::frame({0xFF, 1}, {0xFF, 0}, zeb_alarm::A_DNR,
                                                      zeb_alarm::padded("ALMU", 11), true)));
    // After an abort a name poll of a level other than the one drawn is not answered; the
    // level goes back to 10, so the next such poll of 10 would be.
    master_->send({zeb_alarm::A_ABT});
    QRALMA_COMCTRL *p = qralma_port_of(PORT);
    ASSERT_TRUE(wait_until([&] {
        EnterCriticalSection(&p->link_cs);
        BYTE level = p->dnp_level;
        LeaveCriticalSection(&p->link_cs);
        // The drawn levels are 0 to 9.
        return level != ALM_MAX_DNP_LEVEL;
    }));
    EnterCriticalSection(&p->link_cs);
    BYTE drawn = p->dnp_level;
    LeaveCriticalSection(&p->link_cs);
    BYTE other = drawn == 0 ? 1 : static_cast<BYTE>(drawn == 9 ? 8 : drawn + 1);
    if (drawn != 0 && drawn != ALM_MAX_DNP_LEVEL) {
        master_->send(zeb_alarm::frame({239, 127}, {0xFF, 1}, zeb_alarm::A_DNP, {other}));
        EXPECT_EQ(said(800), "");
    }
    ASSERT_NO_FATAL_FAILURE(address_unit());
    // A poll to 127 gets nothing; a poll that names the unit gets a POL to the master.
    master_->send(zeb_alarm::frame({239, 127}, {0xFF, 1}, zeb_alarm::A_POL, {}));
    EXPECT_EQ(said(800), "");
    master_->send(zeb_alarm::frame({130, 5}, {0xFF, 1}, zeb_alarm::A_POL, {}));
    EXPECT_EQ(said(), zeb_alarm::hex(zeb_alarm::frame({0xFF, 1}, {130, 5}, zeb_alarm::A_POL, {})));
    // A stray byte, a bad CRC and a frame for another station change nothing.
    Bytes bad = zeb_alarm::frame({130, 5}, {0xFF, 1}, zeb_alarm::A_POL, {});
    bad[bad.size() - 2] ^= 0x01;
    master_->send(bad);
    master_->send(zeb_alarm::frame({130, 6}, {0xFF, 1}, zeb_alarm::A_POL, {}));
    EXPECT_EQ(said(800), "");
}

TEST_F(QralmaLink, QueuedFramesGoOutInOnePollSlotWithEscapes) {
    ASSERT_NO_FATAL_FAILURE(start_bus());
    ASSERT_NO_FATAL_FAILURE(address_unit());
    QRALMA_COMCTRL *p = qralma_port_of(PORT);
    {
        lockw_logical_port(RM_QRALMA, PORT);
        EnterCriticalSection(&p->link_cs);
        rws_lockw(&qralma_model_rws);
        WORD d = qralma_device_setup(p, "CAM1");
        qralma_devctrl[d].addr = {131, 7};
        rws_unlockw(&qralma_model_rws);
        const BYTE one[3] = {3, 0x99, 0xFE};
        const BYTE two[2] = {2, 0x10};
        EXPECT_TRUE(tx_write(p, d, 1, sizeof one, one));
        EXPECT_TRUE(tx_write(p, d, 1, sizeof two, two));
        LeaveCriticalSection(&p->link_cs);
        unlockw_logical_port(RM_QRALMA, PORT);
    }
    master_->send(zeb_alarm::frame({130, 5}, {0xFF, 1}, zeb_alarm::A_POL, {}));
    Bytes want = zeb_alarm::frame({131, 7}, {130, 5}, zeb_alarm::A_MSG, {3, 0x99, 0xFE});
    Bytes second = zeb_alarm::frame({131, 7}, {130, 5}, zeb_alarm::A_MSG, {2, 0x10});
    Bytes pol = zeb_alarm::frame({0xFF, 1}, {130, 5}, zeb_alarm::A_POL, {});
    want.insert(want.end(), second.begin(), second.end());
    want.insert(want.end(), pol.begin(), pol.end());
    std::string got = pty_.read(want.size(), 5000);
    EXPECT_EQ(zeb_alarm::hex(Bytes(got.begin(), got.end())), zeb_alarm::hex(want));
    // The data byte 0xFE travels escaped.
    EXPECT_NE(zeb_alarm::hex(want).find("99 F9 7E"), std::string::npos);
}

// The reply handlers on frames the test hands them, with no port task: controller CAM1's
// channel VIDEO with signal SIG1's LOSS and FREEZE, walked condition by condition.
class QralmaReplies : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(qralma_init());
        p_ = &qralma_comctrl[0];
        p_->in_use = TRUE;
        p_->logical_port = 0xFFFF; // requests go to no port
        EnterCriticalSection(&p_->link_cs);
        rws_lockw(&qralma_model_rws);
        p_->local_device_index = qralma_device_setup(p_, "ALMU");
        WORD cam1 = qralma_device_setup(p_, "CAM1");
        ASSERT_LT(cam1, MAXDEVICE);
        qralma_devctrl[cam1].addr = CAM1;
        rws_unlockw(&qralma_model_rws);
        LeaveCriticalSection(&p_->link_cs);
    }
    void reply(BYTE type, Bytes body) {
        body.insert(body.begin(), {static_cast<BYTE>(body.size() + 2), type});
        EnterCriticalSection(&p_->link_cs);
        qralma_frame_apply(p_, CAM1, body.data(), static_cast<WORD>(body.size()));
        LeaveCriticalSection(&p_->link_cs);
    }
    void named(Bytes &body, size_t at, const std::string &name, size_t width) {
        Bytes n = zeb_alarm::padded(name, width);
        std::copy(n.begin(), n.end(), body.begin() + static_cast<long>(at));
    }
    // Device status, channel and signal configuration, then each condition's status.
    void walk(BYTE loss, BYTE freeze) {
        Bytes dev(12, 0);
        dev[11] = 1;
        reply(QRAMSG_DEVSTSREP, dev);
        Bytes ch(34, 0);
        named(ch, 12, "VIDEO", CHANNELNAMESIZE);
        ch[31] = MAXSIGNALPERCHANNEL;
        ch[32] = 2;
        ch[33] = 2;
        reply(QRAMSG_CHNLCFGREP, ch);
        Bytes sg(9, 0);
        named(sg, 2, "SIG1", SIGNALNAMESIZE);
        sg[7] = 2;
        sg[8] = 2;
        reply(QRAMSG_SIGCFGREP, sg);
        const std::pair<const char *, BYTE> conditions[] = {{"LOSS", loss}, {"FREEZE", freeze}};
        for (BYTE cd = 0; cd < 2; cd++) {
            Bytes st(21, 0);
            st[2] = cd;
            named(st, 3, conditions[cd].first, CONDITIONNAMESIZE);
            st[19] = conditions[cd].second;
            st[20] = cd == 1 ? 2 : 0;
            reply(QRAMSG_SIGSTSREP, st);
        }
    }
    // A channel status report of VIDEO: signal SIG1's two conditions in one byte.
    void channel_status(BYTE loss, BYTE freeze) {
        Bytes b(1 + MAXSIGNALPERCHANNEL, 0);
        b[1] = static_cast<BYTE>(loss | (freeze << 4));
        reply(QRAMSG_CHNLSTSREP, b);
    }
    std::string alx(const char *mask, const char *style) {
        char text[100] = "";
        qralma_get_alarm_status(text, sizeof text, "CAM1", "#1", "", "", mask, style, "", "", "",
                                FALSE, EXP_STATDEV);
        return text;
    }
    size_t posts() { return calc_posts(); }

    static constexpr ADDRESS CAM1 = {131, 7};
    QRALMA_COMCTRL *p_ = nullptr;
};

// Whatever a channel status report changes of what the texts show asks for an evaluation, a
// report that changes no condition's status included: the texts list conditions only from the
// reports on, so an evaluation made during the walk showed none of them.
TEST_F(QralmaReplies, AChannelStatusThatChangesATextAsksForAnEvaluation) {
    ASSERT_NO_FATAL_FAILURE(walk(AC_ACT, AC_ACT));
    EXPECT_EQ(alx("A", "D"), "");
    struct Case {
        const char *name;
        BYTE loss, freeze;
        bool evaluation;
        const char *active, *normal;
    } cases[] = {
        {"the first report, the statuses the walk read", AC_ACT, AC_ACT, true, "LOSSFREEZE", ""},
        {"the same report again", AC_ACT, AC_ACT, false, "LOSSFREEZE", ""},
        {"FREEZE normal", AC_ACT, AC_NORM, true, "LOSS", "FREEZE"},
        {"FREEZE active again", AC_ACT, AC_ACT, true, "LOSSFREEZE", ""},
        {"both normal", AC_NORM, AC_NORM, true, "", "LOSSFREEZE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        size_t before = posts();
        channel_status(c.loss, c.freeze);
        EXPECT_EQ(posts() > before, c.evaluation);
        EXPECT_EQ(alx("A", "D"), c.active);
        EXPECT_EQ(alx("O", "D"), c.normal);
    }
}

TEST(QralmaPeer, CrcOfTheCheckString) {
    const char *check = "123456789";
    EXPECT_EQ(zeb_alarm::crc16_arc(reinterpret_cast<const uint8_t *>(check), 9), 0xBB3D);
}

} // namespace

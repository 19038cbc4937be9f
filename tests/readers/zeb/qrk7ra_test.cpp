// The K7R reader of the 36 Series routers on the coax bus, against the router's end of a pty:
// four-level statuses into router output control, the take monitor's 0xD0 messages, takes sent
// on the unit's poll byte, the poll number, the line format, and the receiver's ring and strays.
#include <memory>

#include "readers/zeb/qrm60_env.h"
#include "router/roc.h"
#include "var/named.h"

using namespace zeb_test;

namespace {

constexpr int WAIT_MS = 15000;

class Qrk7r : public CoaxEnv {
protected:
    void start(const char *format = "") {
        k7_ = make_router("K7", RM_QRK7R);
        for (const char *o : {"005[1]", "005[2]", "005[3]", "005[4]", "003[1]", "007[3]"})
            define(k7_, o);
        ASSERT_TRUE(setup(RM_QRK7R, k7_, format));
        ASSERT_NE(record(), nullptr);
    }
    QRK7R_PORT *record() { return qrk7ra_port_of(PORT); }
    std::string carries(const char *output) { return carried(k7_, output); }
    // Whether output control has evaluated the output's record on the status path: its first
    // evaluation only learns what the record wants, a change after it is taken. The crosspoint
    // a status reports is applied before that evaluation.
    bool evaluated(const char *output) {
        MEMIDX o = get_router_output_index(k7_, output, NT_SECONDARY);
        router_control_queue_lock();
        const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
        bool done = v && v->state == ROCS_EVALUATED;
        router_control_queue_unlock();
        return done;
    }
    std::string poll_variable() {
        char value[40] = "";
        get_variable(0, VARTYPE_PUBLIC, "_READVAR_QRK7RPOLL", value, sizeof value - 1);
        return value;
    }
    MEMIDX k7_ = NULL_MEMIDX;
};

TEST_F(Qrk7r, StatusMessagePassesFourLevelsToOutputControl) {
    ASSERT_NO_FATAL_FAILURE(start());
    // A stray byte between messages is passed over; the next message is read whole.
    ASSERT_TRUE(say({0x55, 0xC9, 0x05, 0x01, 0x02, 0x03, 0x04, 0x00, 0xFE}));
    ASSERT_TRUE(wait_until([&] { return carries("005[4]") == "004[4]"; }, WAIT_MS));
    EXPECT_EQ(carries("005[1]"), "001[1]");
    EXPECT_EQ(carries("005[2]"), "002[2]");
    EXPECT_EQ(carries("005[3]"), "003[3]");
    // Without the take monitor 0xD0 changes nothing; a message without its end is dropped.
    ASSERT_TRUE(say({0xD0, 0x17, 0x09, 0x09, 0x09, 0x09, 0x00, 0xFE}));
    ASSERT_TRUE(say({0xC9, 0x05, 0x07, 0x07, 0x07, 0x07, 0x00, 0x00}));
    ASSERT_TRUE(say({0xC9, 0x03, 0x08, 0x08, 0x08, 0x08, 0x00, 0xFE}));
    ASSERT_TRUE(wait_until([&] { return carries("003[1]") == "008[1]"; }, WAIT_MS));
    EXPECT_EQ(carries("005[1]"), "001[1]");
    // No poll number yet: polls get no answer.
    ASSERT_TRUE(say({0xA0, 0xA5}));
    EXPECT_EQ(hex(heard(1, 1000)), "");
}

TEST_F(Qrk7r, TakeMonitorDecodesD0MessagesWithTheOutputLessTwenty) {
    set_variable(0, VARTYPE_PUBLIC, "_SYSVAR_QRK7RX32", "1");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(qrk7ra_take_monitor);
    ASSERT_TRUE(say({0xD0, 0x17, 0x01, 0x02, 0x03, 0x04, 0x00, 0xFE}));
    ASSERT_TRUE(wait_until([&] { return carries("003[1]") == "001[1]"; }, WAIT_MS));
}

TEST_F(Qrk7r, TakeIsQueuedAndSentWhenThePollByteArrives) {
    ASSERT_NO_FATAL_FAILURE(start());
    create_router_input(k7_, "012[3]", NT_SECONDARY, CM_CREATE_NEW, 0);
    // Output control first agrees with the router's 001, then wants 012; the router reports 001.
    const Bytes status = {0xC9, 0x07, 0x01, 0x01, 0x01, 0x01, 0x00, 0xFE};
    ASSERT_TRUE(router_control_setup("K7", "007[3]", "sv(*RE,ROC_TAKE)001[3]"));
    ASSERT_TRUE(say(status));
    ASSERT_TRUE(wait_until([&] { return carries("007[3]") == "001[3]"; }, WAIT_MS));
    ASSERT_TRUE(wait_until([&] { return evaluated("007[3]"); }, WAIT_MS));
    ASSERT_TRUE(router_control_setup("K7", "007[3]", "sv(*RE,ROC_TAKE)012[3]"));
    // The router's next status still reports 001: the take waits in the ring for the poll
    // number and the poll byte.
    ASSERT_TRUE(say(status));
    ASSERT_TRUE(wait_until(
        [&] {
            return __atomic_load_n(&record()->_tx_put, __ATOMIC_ACQUIRE) !=
                   __atomic_load_n(&record()->_tx_get, __ATOMIC_ACQUIRE);
        },
        WAIT_MS));
    ASSERT_TRUE(say({0xA5}));
    EXPECT_EQ(hex(heard(1, 800)), "");
    qrk7ra_paramset_fnc(PORT, "QRK7R:pollno=5");
    EXPECT_EQ(poll_variable(), "a5");
    ASSERT_TRUE(say({0xA4}));
    EXPECT_EQ(hex(heard(1, 800)), "");
    ASSERT_TRUE(say({0xA5}));
    EXPECT_EQ(hex(heard(7)), "C1 07 0C 0C 0C 0C FE");
}

TEST_F(Qrk7r, PollNumbersAreReadAsHexAndOthersAreRefused) {
    ASSERT_NO_FATAL_FAILURE(start());
    struct Case {
        const char *text;
        WORD poll;
        const char *variable;
    };
    for (const Case &c : {Case{"QRK7R:pollno=A5", 0xA5, "a5"}, Case{"qrk7r pollno=1f", 0xBF, "bf"},
                          Case{"QRK7R:pollno=40", 0xBF, "<Invalid & Ignored>"},
                          Case{"QRK7R:pollno=", 0xBF, "<Invalid & Ignored>"},
                          Case{"QUARTZ:pollno=5", 0xBF, "<Invalid & Ignored>"},
                          Case{"QRK7R:pollno=5", 0xA5, "a5"}}) {
        SCOPED_TRACE(c.text);
        qrk7ra_paramset_fnc(PORT, c.text);
        EXPECT_EQ(record()->poll_no, c.poll);
        EXPECT_EQ(poll_variable(), c.variable);
    }
    ASSERT_TRUE(say({0xA5}));
    EXPECT_EQ(hex(heard(1)), "FE");
}

TEST_F(Qrk7r, AnEighthWaitingTakeIsDropped) {
    ASSERT_NO_FATAL_FAILURE(start());
    MEMIDX output = get_router_output_index(k7_, "007[3]", NT_SECONDARY);
    MEMIDX input = create_router_input(k7_, "012[3]", NT_SECONDARY, CM_CREATE_NEW, 0);
    mark();
    for (int i = 0; i < 8; i++)
        qrk7ra_take_event(CTE_REQUEST, PORT, k7_, output, 1, &input, __FILE__, __LINE__);
    EXPECT_TRUE(reported("QRK7R[9] no tx buffers"));
    // An output whose name is not a number with a level gives no take.
    MEMIDX named = define(k7_, "CAM[3]");
    mark();
    qrk7ra_take_event(CTE_REQUEST, PORT, k7_, named, 1, &input, __FILE__, __LINE__);
    EXPECT_TRUE(reported("K7R bus non-numeric or missing level"));
    qrk7ra_paramset_fnc(PORT, "QRK7R:pollno=A0");
    for (int i = 0; i < 7; i++) {
        ASSERT_TRUE(say({0xA0}));
        ASSERT_EQ(hex(heard(7)), "C1 07 0C 0C 0C 0C FE") << i;
    }
    ASSERT_TRUE(say({0xA0}));
    EXPECT_EQ(hex(heard(1)), "FE");
}

TEST_F(Qrk7r, DeviceFormatChoosesTheLineSpeed) {
    char line[32];
    for (auto [given, expected] :
         {std::pair{"9600/8/even/1", "9600/8/e/1"}, std::pair{"9600/8/even", "9600/8/e/1"},
          std::pair{"9600/8/e/1", "19200/8/e/1"}, std::pair{"", "19200/8/e/1"}}) {
        qrk7ra_line_format(PORT, given, line, sizeof line);
        EXPECT_STREQ(line, expected) << given;
    }
    ASSERT_NO_FATAL_FAILURE(start("9600/8/even/1"));
    EXPECT_TRUE(reported("lport 9 baud 9600 data 8 par e stop 1"));
}

TEST_F(Qrk7r, AFullReceiveRingKeepsTheWaitingMessagesAndSkipsTheNewOneWhole) {
    auto p = std::make_unique<QRK7R_PORT>();
    p->logical_port = NULL_LPORT;
    int completed = 0;
    for (BYTE n = 1; n <= 9; n++)
        for (BYTE b : {BYTE{0xC9}, n, BYTE{0xA5}, BYTE{0xC1}, BYTE{0xD0}, n, BYTE{0}, BYTE{0xFE}})
            completed += qrk7ra_rx_byte(p.get(), b);
    EXPECT_EQ(completed, 7);
    EXPECT_EQ(p->_rx_put2, 7);
    for (int i = 1; i <= 7; i++)
        EXPECT_EQ(p->rx_buf[i % QRK7R_RX_BUFFERS].buffer[1], i) << i;
    // The task takes one: the next message finds room, and is read whole.
    p->_rx_get = 1;
    completed = 0;
    for (BYTE b : {BYTE{0xC9}, BYTE{20}, BYTE{1}, BYTE{2}, BYTE{3}, BYTE{4}, BYTE{0}, BYTE{0xFE}})
        completed += qrk7ra_rx_byte(p.get(), b);
    EXPECT_EQ(completed, 1);
    EXPECT_EQ(p->rx_buf[0].buffer[1], 20);
    EXPECT_EQ(p->rx_buf[0].bytecount, 7);
}

TEST_F(Qrk7r, ASetUpRefusedForWantOfListUsersGivesItsSlotBack) {
    k7_ = make_router("K7", RM_QRK7R);
    std::vector<WORD> users;
    for (int i = 0; i < 8; i++)
        users.push_back(router_output_list_register(k7_));
    for (int i = 0; i < 5; i++)
        EXPECT_FALSE(setup(RM_QRK7R, k7_));
    EXPECT_EQ(qrk7ra_port_of(PORT), nullptr);
    for (WORD u : users)
        router_output_list_unregister(u, k7_);
    ASSERT_TRUE(setup(RM_QRK7R, k7_));
    ASSERT_NE(record(), nullptr);
    define(k7_, "005[1]");
    ASSERT_TRUE(say({0xC9, 0x05, 0x01, 0x02, 0x03, 0x04, 0x00, 0xFE}));
    ASSERT_TRUE(wait_until([&] { return carries("005[1]") == "001[1]"; }, WAIT_MS));
}

} // namespace

// The 5911 UDP link against a fake board on real sockets: the unit in a network namespace of
// the test's own, the fake board on port 10016 of its own address in a second one, joined by a
// veth pair. Time is the test's clock; the retries and resets follow it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "comm/devmodel.h"
#include "comm/ip/udp.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "gpi/boards/dio5911udp.h"
#include "peers/fake_gpi5911.h"
#include "support/fake_tick.h"
#include "support/netns.h"
#include "support/runtime.h"

namespace zeb_test {
namespace {

constexpr WORD SLOT = 3;
const DWORD BOARD = 0x0A3B0002; // 10.59.0.2

std::vector<std::pair<WORD, WORD>> events; // (slot, event)
std::vector<FakeBytes> delivered;

class Dio5911Udp : public testing::Test {
protected:
    void SetUp() override {
        start_runtime();
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.pair("10.59.0.1/24", "10.59.0.2/24"));
        ASSERT_TRUE(net.enter());
        use_fake_clock();
        now = 100000;
        set_tick(now);
        UDPInit();
        // Each board's link is watched by the link monitor.
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        dio5911_elapsed_init();
        dio5911udp_init();
        events.clear();
        delivered.clear();
        ASSERT_TRUE(dio5911udp_port_setup(0, [](WORD, WORD slot, WORD type, WORD event, int) {
            EXPECT_EQ(type, DEVT_UDP);
            events.push_back({slot, event});
        }));
        EXPECT_EQ(dio5911udp_device_setup(RM_DEV5911E, 0, SLOT, "wuk1", BOARD), NULL_5911_DEVICE);
        fake = std::make_unique<FakeGpi5911>(net.peer_socket(10016), "10.59.0.1");
    }
    void TearDown() override {
        fake.reset();
        dio5911udp_port_remove(0);
        tick_clock_hook = nullptr;
    }
    void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
    // Takes what reached the unit's socket.
    int receive() {
        return dio5911udp_receive_all(
            0, 1000,
            [](void *, WORD slot, const BYTE *m, WORD n) {
                EXPECT_EQ(slot, SLOT);
                delivered.emplace_back(m, m + n);
            },
            nullptr);
    }
    // Queues one input query on the slot.
    COMERR queue_query() {
        BYTE *data = nullptr;
        WORD room = 0;
        COMERR r = dio5911udp_send_open(0, SLOT, &data, &room);
        if (r == COMERR_OK) {
            EXPECT_EQ(room, 256);
            dio5911udp_send_close(0, SLOT, dio5911msg_input_query(data, room));
        }
        return r;
    }
    bool saw(WORD event) {
        for (auto [s, e] : events)
            if (s == SLOT && e == event)
                return true;
        return false;
    }
    DIO5911UDP_DEVICE &link() { return dio5911udp_port[0].device_ctrl[SLOT]; }

    TestNet net;
    std::unique_ptr<FakeGpi5911> fake;
    uint64_t now = 0;
};

const FakeBytes query = {0x01, 0x04, 0x01, 0x03, 0x00, 0x02, 0x00, 0x00};

TEST_F(Dio5911Udp, DataGoesOutInSequenceAndTheBoardsAckAdvancesTheRing) {
    ASSERT_EQ(queue_query(), COMERR_OK);
    EXPECT_TRUE(saw(DIO5911EVT_TXMSG));
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    FakePacket p = fake->receive();
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.id, "QRUDP001");
    EXPECT_EQ(p.cmd, CB_DATA);
    EXPECT_EQ(p.mseq, 1);
    EXPECT_EQ(p.didx, SLOT + 1);
    EXPECT_EQ(p.sidx, 0);
    EXPECT_EQ(p.length, 8);
    EXPECT_EQ(p.data, query);
    // Not acknowledged yet: the next call sends nothing before the retry time.
    EXPECT_FALSE(dio5911udp_transmit(0, SLOT));

    // The board acknowledges and sends data of its own in one packet.
    fake->sidx = SLOT + 1;
    ASSERT_TRUE(fake->send(CB_DATA | CB_DATA_ACK, 1, 1, fake_input_status({{2, true}})));
    ASSERT_EQ(receive(), 1);
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0], fake_input_status({{2, true}}));
    EXPECT_EQ(link().tx_get, link().tx_put);
    // The empty ring still owes the board an acknowledgement of its data.
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    p = fake->receive();
    EXPECT_EQ(p.cmd, CB_DATA_ACK);
    EXPECT_EQ(p.aseq, 1);
    EXPECT_EQ(p.sidx, 7); // the board's index of the link, echoed

    ASSERT_EQ(queue_query(), COMERR_OK);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    p = fake->receive();
    EXPECT_EQ(p.cmd, CB_DATA);
    EXPECT_EQ(p.mseq, 2);
    // An acknowledgement of another number leaves the head in flight.
    ASSERT_TRUE(fake->send(CB_DATA_ACK, 0, 1));
    receive();
    EXPECT_NE(link().tx_get, link().tx_put);
}

TEST_F(Dio5911Udp, FiveUnansweredTransmissionsResetTheLinkUntilTheBoardAnswers) {
    ASSERT_EQ(queue_query(), COMERR_OK);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    for (int i = 0; i < 4; i++) {
        advance(50);
        ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    }
    for (int i = 0; i < 5; i++) {
        FakePacket p = fake->receive();
        ASSERT_TRUE(p.ok) << i;
        EXPECT_EQ(p.cmd, CB_DATA);
        EXPECT_EQ(p.mseq, 1);
    }
    EXPECT_FALSE(saw(DIO5911EVT_RESET));
    advance(50);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    EXPECT_EQ(fake->receive().cmd, CB_RESET);
    EXPECT_TRUE(saw(DIO5911EVT_RESET));
    EXPECT_EQ(link().tx_get, link().tx_put); // the queued buffers are void
    EXPECT_EQ(queue_query(), COMERR_BUSY);
    // Unanswered, the reset is repeated every 2000 ms.
    advance(2000);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    EXPECT_EQ(fake->receive().cmd, CB_RESET);
    EXPECT_EQ(queue_query(), COMERR_BUSY);

    ASSERT_TRUE(fake->send(CB_RESET_ACK, 0, 0));
    receive();
    EXPECT_TRUE(saw(DIO5911EVT_RESETDONE));
    ASSERT_EQ(queue_query(), COMERR_OK);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    FakePacket p = fake->receive();
    EXPECT_EQ(p.cmd, CB_DATA);
    EXPECT_EQ(p.mseq, 1);
}

TEST_F(Dio5911Udp, TwentyUnansweredResetsAreAbandoned) {
    ASSERT_EQ(queue_query(), COMERR_OK);
    dio5911udp_transmit(0, SLOT);
    for (int i = 0; i < 5; i++) {
        advance(50);
        dio5911udp_transmit(0, SLOT);
    }
    ASSERT_TRUE(saw(DIO5911EVT_RESET));
    for (int i = 0; i < 20 && !saw(DIO5911EVT_RESETDONE); i++) {
        advance(2000);
        dio5911udp_transmit(0, SLOT);
    }
    EXPECT_TRUE(saw(DIO5911EVT_RESETDONE));
    EXPECT_EQ(queue_query(), COMERR_OK);
}

TEST_F(Dio5911Udp, HeadOlderThanFiveSecondsResetsTheLink) {
    ASSERT_EQ(queue_query(), COMERR_OK);
    advance(5000);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    EXPECT_EQ(fake->receive_with(CB_RESET).cmd, CB_RESET);
    EXPECT_TRUE(saw(DIO5911EVT_RESET));
}

TEST_F(Dio5911Udp, BoardsResetIsAcknowledgedAndBothDirectionsStartAgain) {
    ASSERT_TRUE(fake->send(CB_DATA, 1, 0, query));
    ASSERT_TRUE(fake->send(CB_DATA, 2, 0, query));
    ASSERT_EQ(queue_query(), COMERR_OK);
    dio5911udp_transmit(0, SLOT);
    receive();
    EXPECT_EQ(delivered.size(), 2u);
    fake->drain();

    ASSERT_TRUE(fake->send(CB_RESET, 0, 0));
    receive();
    FakePacket p = fake->receive();
    EXPECT_EQ(p.cmd, CB_RESET_ACK);
    EXPECT_TRUE(saw(DIO5911EVT_RESETDONE));
    ASSERT_TRUE(fake->send(CB_DATA, 1, 0, query));
    receive();
    EXPECT_EQ(delivered.size(), 3u);
    ASSERT_EQ(queue_query(), COMERR_OK);
    ASSERT_TRUE(dio5911udp_transmit(0, SLOT));
    p = fake->receive_with(CB_DATA);
    EXPECT_EQ(p.mseq, 1);
}

TEST_F(Dio5911Udp, SequenceNumbersOfTheBoardsData) {
    struct Case {
        const char *name;
        WORD expected; // the link's next expected number before
        uint8_t cmd;
        WORD mseq;
        size_t delivered; // times the data reached the message layer
        bool reset;       // the unit sent CB_RESET
        WORD expected_after;
    } cases[] = {
        {"in sequence", 5, CB_DATA, 5, 1, false, 6},
        {"0x7FFF is followed by 1", 0x7FFF, CB_DATA, 0x7FFF, 1, false, 1},
        {"1 after the wrap", 1, CB_DATA, 1, 1, false, 2},
        {"a repeat is acknowledged again, not taken", 6, CB_DATA, 5, 0, false, 6},
        {"out of sequence: taken once, then reset", 6, CB_DATA, 9, 1, true, 6},
        {"number zero", 6, CB_DATA, 0, 0, true, 6},
        {"header bit 0x80 with good data", 6, CB_DATA | 0x80, 6, 0, true, 6},
        {"header bit 0x10", 6, CB_DATA | 0x10, 6, 0, true, 6},
    };
    for (const Case &c : cases) {
        link().sequence_in_expected = c.expected;
        delivered.clear();
        events.clear();
        fake->drain();
        ASSERT_TRUE(fake->send(c.cmd, c.mseq, 0, query));
        receive();
        EXPECT_EQ(delivered.size(), c.delivered) << c.name;
        EXPECT_EQ(saw(DIO5911EVT_RESET), c.reset) << c.name;
        if (!c.reset) {
            EXPECT_EQ(link().sequence_in_expected, c.expected_after) << c.name;
        }
        if (c.delivered == 0 && !c.reset) {
            FakePacket p = fake->receive();
            EXPECT_EQ(p.cmd, CB_DATA_ACK) << c.name;
            EXPECT_EQ(p.aseq, c.mseq) << c.name;
        }
        if (c.reset) {
            EXPECT_EQ(fake->receive_with(CB_RESET).cmd, CB_RESET) << c.name;
        }
    }
}

TEST_F(Dio5911Udp, DatagramsThatDoNotBelongAreDropped) {
    // A datagram claiming more than it carries, or more than 256 bytes: dropped with a
    // warning before the link moves.
    FakeBytes cut = FakeGpi5911::datagram(CB_DATA, 1, 0, 7, 0, query, 9);
    FakeBytes big = FakeGpi5911::datagram(CB_DATA, 1, 0, 7, 0, FakeBytes(300, 0), 257);
    for (const FakeBytes *d : {&cut, &big}) {
        ASSERT_TRUE(fake->send(*d));
        std::string out = output_of([&] { receive(); });
        EXPECT_NE(out.find("5911 datagram from 0a3b0002 dropped"), std::string::npos) << out;
        EXPECT_TRUE(delivered.empty());
        EXPECT_EQ(link().sequence_in_expected, 1);
        EXPECT_EQ(link().remote_device_index, 0);
    }

    // From a source port other than 10016: only a virtual board's is taken.
    FakeGpi5911 other(net.peer_socket(10017), "10.59.0.1");
    ASSERT_TRUE(other.send(FakeGpi5911::datagram(CB_DATA, 1, 0, 7, 0, query)));
    receive();
    EXPECT_TRUE(delivered.empty());
    dio5911udp_device_setup(RM_VGPIDEV, 0, SLOT, "virt", 0x0A3B0009);
    dio5911udp_device_update(0, SLOT, BOARD);
    ASSERT_TRUE(dio5911udp_device_is_virtual(0, SLOT));
    EXPECT_EQ(link().tx_retry_timeout, 250);
    ASSERT_TRUE(other.send(FakeGpi5911::datagram(CB_DATA, 1, 0, 7, 0, query)));
    receive();
    EXPECT_EQ(delivered.size(), 1u);

    // An unknown sender is reported; an echoed index of another slot's address is looked
    // up by the address.
    std::string out = output_of([&] {
        dio5911udp_datagram_process(0, FakeGpi5911::datagram(CB_DATA, 2, 0, 7, 0, query).data(), 27,
                                    0x0A3B0077, 10016, nullptr, nullptr);
    });
    EXPECT_NE(out.find("Message from unknown 5911 device IP=0a3b0077"), std::string::npos) << out;
    out = output_of([&] {
        dio5911udp_datagram_process(0, FakeGpi5911::datagram(CB_DATA, 2, 0, 7, 1, query).data(), 27,
                                    BOARD, 10016, nullptr, nullptr);
    });
    EXPECT_NE(out.find("5911 IP address / device index mismatch"), std::string::npos) << out;
    EXPECT_EQ(link().sequence_in_expected, 3);
}

TEST_F(Dio5911Udp, RetryTimeAppliesToBoardsSetUpAfterwards) {
    EXPECT_EQ(dio5911udp_parameter_set(1, 80), 80u);
    EXPECT_EQ(dio5911udp_parameter_set(3, 80), 0xFFFFu);
    EXPECT_EQ(link().tx_retry_timeout, 50);
    dio5911udp_device_setup(RM_DEV5911E, 0, 5, "wuk2", 0x0A3B0005);
    EXPECT_EQ(dio5911udp_port[0].device_ctrl[5].tx_retry_timeout, 80);
    // An address that moves to another slot is given up by its old one.
    EXPECT_EQ(dio5911udp_device_setup(RM_DEV5911E, 0, 6, "wuk3", 0x0A3B0005), 5);
    EXPECT_EQ(dio5911udp_device_find(0, 0x0A3B0005), 6);
    dio5911udp_parameter_set(1, 50);
}

} // namespace
} // namespace zeb_test

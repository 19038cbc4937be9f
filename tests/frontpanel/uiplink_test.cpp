// The front-panel link over a pseudo-terminal at logical port 0: frames out and in, answers,
// the transmit ring and its repeats, and an answer slipped into an outgoing frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "comm/serial_fixture.h"
#include "core/settings.h"
#include "frontpanel/uipbtl.h"
#include "frontpanel/uiplink.h"
#include "peers/fake_frontpanel.h"

using namespace zeb_test;
namespace fp = fake_frontpanel;

namespace {

std::mutex seen_lock;
std::vector<std::string> messages;
std::vector<UIP_LINK_NOTICE> notices;

void record_message(WORD, UIPCOM_EVENT, BYTE *buffer, WORD length) {
    std::lock_guard<std::mutex> hold(seen_lock);
    messages.emplace_back(reinterpret_cast<char *>(buffer), length);
}
void record_notice(WORD, UIP_LINK_NOTICE n) {
    std::lock_guard<std::mutex> hold(seen_lock);
    notices.push_back(n);
}

// A link field read under the link lock, as the byte handler writes it.
template <class F> auto locked(F f) {
    uip_link_lock();
    auto value = f();
    uip_link_unlock();
    return value;
}
#define LINK(expr) locked([] { return (expr); })

class UipLink : public testing::Test {
protected:
    PtyPair line;
    virtual int32_t tx_delay() { return 0; }

    void SetUp() override {
        serial_start();
        ASSERT_TRUE(line.open_at(start_runtime(), port_name[COM_UIP]));
        uip_link_clear(UIP_STD_PORT);
        uip_link_notify_register(record_notice);
        uip_rx_process_register(UIP_STD_PORT, record_message);
        serial_tx_delay = tx_delay(); // before the port's task starts
        ASSERT_TRUE(uip_link_install(UIP_STD_PORT));
    }

    // Writes bytes as the panel; with by_byte one write per byte.
    void send(const std::string &bytes, bool by_byte = false) {
        if (!by_byte) {
            ASSERT_TRUE(line.write(bytes));
            return;
        }
        for (char c : bytes)
            ASSERT_TRUE(line.write(std::string(1, c)));
    }
    std::string hex(const std::string &bytes) {
        std::string out;
        char b[4];
        for (unsigned char c : bytes) {
            snprintf(b, sizeof b, "%02X ", c);
            out += b;
        }
        return out;
    }
    // Messages taken from the receive ring so far.
    std::vector<std::string> taken() {
        uip_rx_take(UIP_STD_PORT);
        std::lock_guard<std::mutex> hold(seen_lock);
        return messages;
    }
    // The unit's answer to the last frame, once the link is quiet again.
    void answer_the_frame() {
        ASSERT_EQ(static_cast<unsigned char>(line.read(1)[0]), fp::ACK);
        ASSERT_TRUE(eventually([] { return LINK(uip_control[0]._tx_acknak == TAK_IDLE); }));
    }
};

TEST_F(UipLink, MessagesGoOutFramedAndEscaped) {
    EXPECT_EQ(uip_tx_write(0, reinterpret_cast<const BYTE *>("AB"), 2, __LINE__), UIPTX_SENT);
    EXPECT_EQ(hex(line.read(8)), "F1 00 02 41 42 01 05 F2 ");
    send(std::string(1, static_cast<char>(fp::ACK)));
    ASSERT_TRUE(
        eventually([] { return LINK(uip_control[0]._tx_get2 == uip_control[0]._tx_get1); }));
    uip_tx_timer_clear(0);
    // 0xF5 travels as F0 05; the checksum counts 0xF5: 0 + 1 + 0xF5 = 0xF6.
    const BYTE f5[] = {0xF5};
    EXPECT_EQ(uip_tx_write(0, f5, 1, __LINE__), UIPTX_SENT);
    EXPECT_EQ(hex(line.read(8)), "F1 00 01 F0 05 01 76 F2 ");
    EXPECT_EQ(uip_tx_write(0, f5, 0, __LINE__), UIPTX_IDLE);
    EXPECT_EQ(uip_tx_write(0, f5, 257, __LINE__), UIPTX_NULL);
}

TEST_F(UipLink, FramesFromThePanelAreAnswered) {
    const std::string full(320, 'x');
    struct {
        const char *what;
        std::string bytes;
        unsigned char answer; // 0: none, shown by the good frame that follows
        std::string message;
    } cases[] = {
        {"good", fp::frame("AB"), fp::ACK, "AB"},
        {"escaped", fp::frame("\xF5z"), fp::ACK, "\xF5z"},
        {"bad checksum", fp::frame("AB", -1, 1), fp::NAK, ""},
        {"length 321", fp::frame(std::string(321, 'y')), fp::NAK, ""},
        {"length 320", fp::frame(full), fp::ACK, full},
        {"length 0", fp::frame(""), fp::NAK, ""},
        {"wrong end byte", fp::frame("AB").substr(0, 6) + "Q", fp::NAK, ""},
        // A start byte inside a frame starts the next one: the junk costs it nothing.
        {"0xF1 inside", fp::frame("AB").substr(0, 4) + fp::frame("CD"), fp::ACK, "CD"},
        {"junk holding 0xF1", std::string("\xF1\x00\x05\x61\x62", 5) + fp::frame("CD"), fp::ACK,
         "CD"},
        {"ACK inside", fp::frame("AB").insert(4, 1, static_cast<char>(fp::ACK)), fp::ACK, "AB"},
    };
    for (bool by_byte : {false, true}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (by_byte ? " byte by byte" : " whole"));
            size_t before = taken().size();
            send(c.bytes, by_byte);
            if (c.answer == 0) {
                // Abandoned quietly: the next good frame gets the only answer.
                send(fp::frame("ok"));
                ASSERT_EQ(static_cast<unsigned char>(line.read(1)[0]), fp::ACK);
                ASSERT_TRUE(eventually([&] { return taken().size() == before + 1; }));
                EXPECT_EQ(taken().back(), "ok");
                continue;
            }
            ASSERT_EQ(hex(line.read(1)), hex(std::string(1, static_cast<char>(c.answer))));
            if (c.answer == fp::ACK) {
                ASSERT_TRUE(eventually([&] { return taken().size() == before + 1; }));
                EXPECT_EQ(taken().back(), c.message);
            }
            ASSERT_TRUE(eventually([] { return LINK(uip_control[0]._tx_acknak == TAK_IDLE); }));
        }
    }
    std::lock_guard<std::mutex> hold(seen_lock);
    EXPECT_NE(std::find(notices.begin(), notices.end(), UIP_LINK_NOTICE::tx_ack), notices.end());
}

TEST_F(UipLink, SixtyThreeFramesWaitTheSixtyFourthIsRefused) {
    const BYTE m[] = {'m'};
    EXPECT_EQ(uip_tx_write(0, m, 1, __LINE__), UIPTX_SENT);
    for (int i = 1; i < 63; i++)
        ASSERT_EQ(uip_tx_write(0, m, 1, __LINE__), UIPTX_BUSY) << i;
    // A panel that does not answer fills the ring: a warning, said once while it stays full.
    std::string out = output_of([&] { EXPECT_EQ(uip_tx_write(0, m, 1, __LINE__), UIPTX_BUFFER); });
    EXPECT_NE(out.find("WARNING: uiplink.cpp"), std::string::npos) << out;
    EXPECT_NE(out.find("****** out of transmit buffers ****** "), std::string::npos);
    EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
    out = output_of([&] { EXPECT_EQ(uip_tx_write(0, m, 1, __LINE__), UIPTX_BUFFER); });
    EXPECT_EQ(out.find("out of transmit buffers"), std::string::npos) << out;
    EXPECT_EQ(uip_tx_queued(0), 63);
}

TEST_F(UipLink, AnUnansweredFrameGoesThreeTimesThenTheNextFollows) {
    const BYTE a[] = {'A'}, b[] = {'B'};
    ASSERT_EQ(uip_tx_write(0, a, 1, __LINE__), UIPTX_SENT);
    ASSERT_EQ(uip_tx_write(0, b, 1, __LINE__), UIPTX_BUSY);
    const std::string frame_a = fp::frame("A"), frame_b = fp::frame("B");
    ASSERT_EQ(line.read(frame_a.size()), frame_a);
    for (int repeat = 0; repeat < 2; repeat++) {
        ASSERT_TRUE(eventually([] { return LINK(uip_control[0]._tx_dncount < 0); }));
        uip_tx_timer_clear(0);
        EXPECT_EQ(uip_tx_retry(0, TRUE, __LINE__), UIPTX_SENT);
        ASSERT_EQ(line.read(frame_a.size()), frame_a);
    }
    ASSERT_TRUE(eventually([] { return LINK(uip_control[0]._tx_dncount < 0); }));
    EXPECT_EQ(uip_tx_retry(0, TRUE, __LINE__), UIPTX_ABORT);
    // The next answer tick sends B, once, and its ACK empties the ring.
    EXPECT_EQ(uip_tx_retry(0, TRUE, __LINE__), UIPTX_SENT);
    ASSERT_EQ(line.read(frame_b.size()), frame_b);
    send(std::string(1, static_cast<char>(fp::ACK)));
    ASSERT_TRUE(eventually([] { return uip_tx_queued(0) == 0; }));
    EXPECT_EQ(uip_tx_retry(0, TRUE, __LINE__), UIPTX_IDLE);
}

TEST_F(UipLink, AQueuedFrameBehindAnAcknowledgedOneIsNotRepeatedInItsPlace) {
    const BYTE a[] = {'A'}, b[] = {'B'};
    ASSERT_EQ(uip_tx_write(0, a, 1, __LINE__), UIPTX_SENT);
    const std::string frame_a = fp::frame("A"), frame_b = fp::frame("B");
    ASSERT_EQ(line.read(frame_a.size()), frame_a);
    // A acknowledged, but the answer flag still blocks: B waits behind it.
    send(std::string(1, static_cast<char>(fp::ACK)));
    ASSERT_TRUE(eventually([] { return LINK(uip_control[0]._tx_timer == -1); }));
    ASSERT_EQ(uip_tx_write(0, b, 1, __LINE__), UIPTX_BUSY);
    uip_tx_timer_clear(0);
    EXPECT_EQ(uip_tx_retry(0, TRUE, __LINE__), UIPTX_SENT);
    EXPECT_EQ(line.read(frame_b.size()), frame_b);
}

// Each byte out waits a little, so the panel's frame arrives while the unit's is going out.
class UipLinkSlow : public UipLink {
    int32_t tx_delay() override { return 2000; }
};

// Slower still: the moment between an ACK owed and its slipping in lasts a byte's 50 ms, so
// the test can meet it on a loaded machine.
class UipLinkSlower : public UipLink {
    int32_t tx_delay() override { return 50000; }
};

// A re-initialisation of the link (the peer reported that it has started) while the unit is
// sending and owes the peer the ACK of that very frame: the ACK still goes out, once.
TEST_F(UipLinkSlower, AReinitialisationSendsTheOwedAckFirst) {
    std::string message(200, 'L');
    ASSERT_EQ(uip_tx_write(0, reinterpret_cast<const BYTE *>(message.data()), 200, __LINE__),
              UIPTX_SENT);
    ASSERT_EQ(static_cast<unsigned char>(line.read(1)[0]), fp::SOM);
    send(fp::frame("G.a.0"));
    // Cleared in the moment the ACK is owed and not yet slipped in.
    // The look gives the link's lock back for a while each time, or the port's task, which
    // takes the same lock to read the frame, could wait behind it for good.
    bool cleared = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cleared && std::chrono::steady_clock::now() < until) {
        uip_link_lock();
        if (uip_control[0]._tx_acknak == TAK_ACK) {
            uip_link_clear(UIP_STD_PORT);
            cleared = true;
        }
        uip_link_unlock();
        if (!cleared)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(cleared) << "the ACK went out before the clear could be made";
    std::string rest = line.read(1000, 1500);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), static_cast<char>(fp::ACK)), 1) << hex(rest);
    EXPECT_TRUE(eventually([] { return LINK(uip_control[0]._tx_acknak == TAK_IDLE); }));
}

TEST_F(UipLinkSlow, AnOwedAckIsSlippedIntoALongOutgoingFrame) {
    std::string message(200, 'L');
    ASSERT_EQ(uip_tx_write(0, reinterpret_cast<const BYTE *>(message.data()), 200, __LINE__),
              UIPTX_SENT);
    // A late read may take more than the start byte: what follows it is the frame's too.
    std::string rest = line.read(1);
    ASSERT_FALSE(rest.empty());
    ASSERT_EQ(static_cast<unsigned char>(rest[0]), fp::SOM);
    rest.erase(0, 1);
    send(fp::frame("hi"));
    // Each byte waits its turn of the port's task: on a loaded machine the frame takes long.
    rest += line.read(206 - rest.size(), 60000);
    auto items = fp::parse(std::string(1, static_cast<char>(fp::SOM)) + rest);
    ASSERT_EQ(items.size(), 1u) << hex(rest);
    EXPECT_TRUE(items[0].good);
    EXPECT_EQ(items[0].message, message);
    EXPECT_EQ(items[0].inside, std::string(1, static_cast<char>(fp::ACK)));
    EXPECT_TRUE(eventually([&] { return taken().size() == 1; }));
}

// Line noise between frames, with the firmware loader installed as the unit has it: a stray
// loader start byte is counted and dropped, and the next frame is answered and taken as if
// nothing had come; after 20 kB of random bytes the link answers the first frame (a frame the
// noise left open is abandoned quietly by that frame's start byte).
TEST_F(UipLink, LineNoiseBetweenFramesCostsTheLinkNoFrame) {
    uip_btl_init(UIP_STD_PORT);
    send(fp::frame("a"));
    answer_the_frame();
    // The port's task counts as the test reads.
    auto strays = [] {
        return __atomic_load_n(&uip_port_event[0][UPE_RX_STRAY], __ATOMIC_RELAXED);
    };
    DWORD stray = strays();
    send("\xF8");
    send(fp::frame("b"));
    ASSERT_EQ(hex(line.read(1)), "F3 ");
    ASSERT_TRUE(eventually([&] { return taken().size() == 2; }));
    EXPECT_EQ(taken().back(), "b");
    EXPECT_EQ(strays(), stray + 1);

    std::mt19937 random(7);
    std::string noise;
    for (int i = 0; i < 20000; i++)
        noise += static_cast<char>(random() & 0xFF);
    // Fed as fast as the line takes it; what the unit answers meanwhile is the noise's.
    for (int i = 0; i < 1000 && !noise.empty(); i++) {
        line.write_some(noise);
        line.read(100000, 10);
    }
    ASSERT_TRUE(noise.empty());
    // The NAKs of the noise's would-be frames, until the unit has read all of it.
    for (int i = 0; i < 100 && !line.read(100000, 300).empty(); i++) {
    }
    size_t before = taken().size();
    send(fp::frame("c"));
    EXPECT_EQ(hex(line.read(1, 3000)), "F3 ");
    ASSERT_TRUE(eventually([&] { return taken().size() > before; }));
    EXPECT_EQ(taken().back(), "c");
}

TEST_F(UipLink, TheMenuByteStartsAPauseThatTheNextFrameEnds) {
    send(std::string(1, static_cast<char>(fp::MENU)));
    ASSERT_TRUE(eventually(
        [] { return LINK(uip_control[0]._remote_menu_timer == UIP_REMOTE_MENU_PAUSE); }));
    send(fp::frame("x"));
    answer_the_frame();
    EXPECT_EQ(LINK(uip_control[0]._remote_menu_timer), 1);
}

} // namespace

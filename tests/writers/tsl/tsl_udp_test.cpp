// TSL over UDP: named ports of one socket, each display's frames to its own address and port,
// the identity phase and refresh as a listener sees them, standby, refusals and the transmit
// buffer. The renderer is the recording one of tsl_env.h, which sends "<display>:<text>".
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <set>
#include <thread>

#include "comm/ip/tcpip.h"
#include "statdev/address.h"
#include "support/udp_peer.h"
#include "support/xover_env.h"
#include "tally/task.h"
#include "writers/tsl/tsl_env.h"
#include "writers/tsl/tslfmt.h"

namespace zeb_test {
namespace {

// A datagram within ms of real time with its sender's port, or "<none>".
std::string take_from(int fd, WORD *from_port, int ms = 0) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) != 1)
        return "<none>";
    char buf[2048];
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&sa), &len);
    if (from_port)
        *from_port = ntohs(sa.sin_port);
    return n < 0 ? "<error>" : std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> drain(int fd) {
    std::vector<std::string> got;
    for (std::string d = take_from(fd, nullptr, 20); d != "<none>"; d = take_from(fd, nullptr, 20))
        got.push_back(d);
    return got;
}

class TslUdp : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        tsl_message_output_register(koqtsl5u_driver, record_output);
        tsl_message_output_register(koqtslu_driver, record_output);
        tsl_sending_driver = &koqtsl5u_driver;
    }
    // The port's socket handle, read under the port lock its task changes it under.
    static WORD udp_handle(WORD port) {
        tsl_port_lock(koqtsl5u_driver, port);
        WORD handle = koqtsl5u_ctrl[port].udp_handle;
        tsl_port_unlock(koqtsl5u_driver, port);
        return handle;
    }
};

TEST_F(TslUdp, AfterTheCountdownOneDisplayGoesOutFiveTimesThenOnceARefresh) {
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U5", SD_KOQ_TSL5U, 5, LOOPBACK, listener.port,
                         "AC(1)AC(2)AC(3)CAM 1");
    tally_single(cam); // the tally engine's first evaluation
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    advance(9000);
    EXPECT_EQ(drain(listener.fd).size(), 0u);
    ASSERT_TRUE(identity_done(5, 3000));
    EXPECT_TRUE(said("koqtsl5u_ startup done, sending IDs... "));
    std::string frame = std::to_string(dev(cam)) + ":AC(1)AC(2)AC(3)CAM 1";
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(5, frame));
    advance(1250);
    settle();
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(1, frame));
    advance(2500);
    settle();
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(2, frame));
}

// Front-panel socket events as "event handle" lines.
std::mutex events_mutex;
std::vector<std::string> socket_events;
BOOL record_event(WORD event, int, int count, const DWORD *values) {
    if (event != UIPDEVT_NEW_SOCKET && event != UIPDEVT_DEL_SOCKET)
        return TRUE;
    // As the front panel takes them: the IP type (UDP3), the handle, the address, the port.
    std::lock_guard<std::mutex> hold(events_mutex);
    socket_events.push_back(std::string(event == UIPDEVT_NEW_SOCKET ? "new" : "del") +
                            (count == 4 && values[0] == COMHDL_UDP3 && values[3] != 0
                                 ? " " + std::to_string(values[1])
                                 : " malformed"));
    return TRUE;
}

TEST_F(TslUdp, DisplaysOfOnePortShareOneSocketEachSentToItsOwnAddress) {
    Peer first(0, LOOPBACK), second(0, LOOPBACK + 1), third(0, LOOPBACK);
    ASSERT_GE(second.fd, 0);
    SDVIDX a = display("STUDIO::CAM1", "U1", SD_KOQ_TSL5U, 1, LOOPBACK, first.port, "CAM 1");
    SDVIDX b = display("STUDIO::CAM2", "U2", SD_KOQ_TSL5U, 2, LOOPBACK + 1, second.port, "CAM 2");
    SDVIDX c = display("CAM3", "U3", SD_KOQ_TSL5U, 3, LOOPBACK, third.port, "CAM 3");
    for (SDVIDX x : {a, b, c}) {
        tally_single(x);
        ASSERT_TRUE(bind(x, RM_KOQ_TSL5U, statdev_ipaddress_by_index(x)));
    }
    WORD studio = tsl_port_find(koqtsl5u_driver, "STUDIO");
    WORD fallback = tsl_port_find(koqtsl5u_driver, "KOQTSL5U~");
    EXPECT_EQ(koqtsl5u::get_port(a), studio);
    EXPECT_EQ(koqtsl5u::get_port(b), studio);
    EXPECT_EQ(koqtsl5u::get_port(c), fallback);
    ASSERT_LT(fallback, MAX_KOQTSL5UPORT);
    EXPECT_NE(studio, fallback);
    auto readable = [](int fd) {
        struct pollfd p = {fd, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    };
    ASSERT_TRUE(advance_until(
        [&] { return readable(first.fd) && readable(second.fd) && readable(third.fd); }, 20000));
    WORD from_a = 0, from_b = 0, from_c = 0;
    EXPECT_EQ(take_from(first.fd, &from_a), std::to_string(dev(a)) + ":CAM 1");
    EXPECT_EQ(take_from(second.fd, &from_b), std::to_string(dev(b)) + ":CAM 2");
    EXPECT_EQ(take_from(third.fd, &from_c), std::to_string(dev(c)) + ":CAM 3");
    EXPECT_EQ(from_a, from_b) << "one local socket per named port";
    EXPECT_NE(from_a, from_c);
}

TEST_F(TslUdp, StandbyClosesTheSocketAndDropsChangesActiveReopensAndSendsEveryDisplay) {
    tcpip_uip_event_hook = record_event;
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U1", SD_KOQ_TSL5U, 1, LOOPBACK, listener.port, "ON AIR");
    tally_single(cam);
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    ASSERT_TRUE(identity_done());
    WORD handle = udp_handle(0);
    ASSERT_NE(handle, 0xFFFF);

    xover_make(FALSE);
    ASSERT_TRUE(advance_until([] { return udp_handle(0) == 0xFFFF; }, 1500));
    drain(listener.fd);
    set_expression(cam, "STANDBY TEXT");
    tally_single(cam);
    advance(3000);
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>{});

    xover_make(TRUE);
    set_expression(cam, "BACK");
    ASSERT_TRUE(advance_until([] { return udp_handle(0) != 0xFFFF; }, 1500));
    advance(100);
    settle();
    std::vector<std::string> got = drain(listener.fd);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), std::to_string(dev(cam)) + ":BACK");
    WORD reopened = udp_handle(0); // (the port lock before the events' lock, as the task)
    std::lock_guard<std::mutex> hold(events_mutex);
    EXPECT_EQ(socket_events, (std::vector<std::string>{"new " + std::to_string(handle),
                                                       "del " + std::to_string(handle),
                                                       "new " + std::to_string(reopened)}));
}

// A reader that runs the tally task's pass at the end of its batch has the pass's display
// evaluations follow on its own thread where the port task waits between rounds: the datagram
// has left when the reader's hold ends. With the task in a round it is woken for them and sends
// them once the round is over; a standby unit sends nothing, as its task would not.
TEST_F(TslUdp, APassRunByAReaderSendsItsChangeThereOnlyWhereThePortTaskWaitsOnAnActiveUnit) {
    tally_task_calls.calc_post = _tally_calc_post; // the task's own post, which a hold keeps
    ASSERT_TRUE(tally_task_init());
    tally_task_running = TRUE; // its start's general evaluation would walk drivers not made here
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U1", SD_KOQ_TSL5U, 1, LOOPBACK, listener.port, "CAM");
    tally_single(cam);
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    ASSERT_TRUE(identity_done());
    settle(100);
    drain(listener.fd);
    const MEMIDX in = input(router("R1"), "CAM1");
    WORD port = koqtsl5u::get_port(cam);
    TSL_PORT &p = koqtsl5u_ctrl[port];
    const std::string frame = std::to_string(dev(cam)) + ":";

    // The change of one batch: the display reads the input (made again each time, as a change
    // moves its registration on) and shows text when evaluated.
    auto batch = [&](const char *text) {
        set_expression(cam, text);
        tally_queue_object_insert(1, in, TIOBJ_RIN, cam, TOOBJ_UMD);
        tally_post_hold hold(TRUE);
        tally_queue_change_list_update(in, TIOBJ_RIN);
    };

    batch("WAITING");
    EXPECT_EQ(take_from(listener.fd, nullptr), frame + "WAITING") << "sent before the hold's end";

    // The task in a round: the hold's end wakes it, and it sends once its round is over.
    std::atomic<int> step{0};
    std::thread round([&] {
        std::lock_guard<std::mutex> busy(p.round_mutex);
        step = 1;
        while (step != 2)
            std::this_thread::yield();
    });
    while (step != 1)
        std::this_thread::yield();
    batch("IN A ROUND");
    EXPECT_EQ(take_from(listener.fd, nullptr, 50), "<none>");
    step = 2;
    round.join();
    EXPECT_EQ(take_from(listener.fd, nullptr, 5000), frame + "IN A ROUND");

    // A standby unit, its task not yet told: nothing is sent here or by the task.
    xover_make(FALSE);
    batch("STANDBY");
    EXPECT_EQ(take_from(listener.fd, nullptr), "<none>");
    ASSERT_TRUE(advance_until([] { return udp_handle(0) == 0xFFFF; }, 1500));
    batch("STANDBY AGAIN");
    advance(500);
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>{});
    xover_make(TRUE);
    ASSERT_TRUE(advance_until([] { return udp_handle(0) != 0xFFFF; }, 1500));
    advance(100);
    settle();
    std::vector<std::string> back = drain(listener.fd);
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(back.front(), frame + "STANDBY AGAIN");
}

TEST_F(TslUdp, SetupRefusesBadAddressesAndAFullPortTable) {
    SDVIDX cam = display("STUDIO::CAM1", "U1", SD_KOQ_TSL5U, 1, LOOPBACK, 9, "X");
    for (DWORD bad : {0u, 0xFFFFFFFFu}) {
        forget_output();
        EXPECT_FALSE(bind(cam, RM_KOQ_TSL5U, bad));
        EXPECT_EQ(warnings(),
                  std::vector<std::string>{"WARNING Invalid IP address - setup ignored"});
    }
    records_per_port = 1;
    for (int n = 0; n < MAX_KOQTSLUPORT; n++) {
        std::string name = "P" + std::to_string(n) + "::CAM";
        std::string key = "F" + std::to_string(n);
        SDVIDX d = display(name.c_str(), key.c_str(), SD_KOQ_TSLU, 1, LOOPBACK, 9, "X");
        ASSERT_TRUE(bind(d, RM_KOQ_TSLU, LOOPBACK)) << n;
    }
    SDVIDX extra = display("P64::CAM", "F64", SD_KOQ_TSLU, 1, LOOPBACK, 9, "X");
    forget_output();
    EXPECT_FALSE(bind(extra, RM_KOQ_TSLU, LOOPBACK));
    EXPECT_EQ(warnings(),
              std::vector<std::string>{"WARNING Too many KOQTSLU ports Installed (P64)"});
    EXPECT_NE(statdev_info_get(extra, TSLINFO_VALID, nullptr), TSLU_SIGNATURE);
    // Its removal later meets an unbound display and changes nothing.
    forget_output();
    EXPECT_TRUE(koqtslu::remove(0, extra, FALSE));
}

TEST_F(TslUdp, TheTransmitBufferRefusesAnOverflowAndEveryEndOfASendEmptiesIt) {
    Peer listener;
    SDVIDX nowhere = display("STUDIO::CAM1", "U1", SD_KOQ_TSLU, 1, 0, listener.port, "X");
    SDVIDX here = display("STUDIO::CAM2", "U2", SD_KOQ_TSLU, 2, LOOPBACK, listener.port, "Y");
    std::string big(1010, 'b'), frame(22, 'f');
    EXPECT_EQ(koqtslu::buffer_write(3, big.data(), 1010), 1010);
    forget_output();
    EXPECT_EQ(koqtslu::buffer_write(3, frame.data(), 22), 0);
    EXPECT_EQ(warnings(), std::vector<std::string>{"SOFTWARE KOQTSLU tx buffer overflow !"});
    EXPECT_EQ(koqtslu_ctrl[3]._tx_put, 1010);
    // Address 0: nothing sent, the buffer emptied, result 0.
    EXPECT_EQ(koqtslu::send(3, nowhere, 250), COMERR_OK);
    EXPECT_EQ(koqtslu_ctrl[3]._tx_put, 0);
    // The network simulated: the length is answered and nothing reaches the wire.
    debug_flag[47] = TRUE;
    EXPECT_EQ(koqtslu::buffer_write(3, frame.data(), 22), 22);
    EXPECT_EQ(koqtslu::send(3, here, 250), COMERR_OK);
    debug_flag[47] = FALSE;
    EXPECT_EQ(koqtslu_ctrl[3]._tx_put, 0);
    EXPECT_EQ(take(listener.fd, 100), "<none>");
}

TEST_F(TslUdp, DefaultPortIsReadUnderTheWholePortNameThenUnderTheCutOne) {
    HASH_HDL global = NULL_HASH_HDL;
    set_variable(global, VARTYPE_PUBLIC, "DefaultPort_STUDIO", "9123");
    set_variable(global, VARTYPE_PUBLIC, "DefaultPort_GALLERY-NORTH-1", "7001");
    set_variable(global, VARTYPE_PUBLIC, "DefaultPort_GALLERY-NORTH-2", "7002");
    set_variable(global, VARTYPE_PUBLIC, "DefaultPort_ABCDEFGHIJKLM", "7100");
    set_variable(global, VARTYPE_PUBLIC, "DefaultPort_BAD", "x12");
    struct Case {
        const char *port_name;
        WORD expected;
    } cases[] = {
        {"STUDIO", 9123},
        {"GALLERY-NORTH-1", 7001}, // two names of one 13-character prefix stay apart
        {"GALLERY-NORTH-2", 7002},
        {"ABCDEFGHIJKLMNOP", 7100}, // only the cut name is set
        {"BAD", 0},
        {"NONE", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(koqtsl5u_get_ipport(c.port_name), c.expected) << c.port_name;
}

// The record's address step gives a display without a port of its own its row's default: 8900
// for TSL 5.0 over UDP (or the port name's "DefaultPort_" when set), 9800 for TSL 3.1/4.0.
TEST_F(TslUdp, ARecordWithoutAPortGetsItsRowsDefault) {
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "DefaultPort_GALLERY", "9123");
    struct Case {
        SDTYPE type;
        const char *name;
        WORD ipport;
    } cases[] = {
        {SD_KOQ_TSL5U, "7F000001STUDIO::CAM1", 8900},
        {SD_KOQ_TSL5U, "7F000001GALLERY::CAM1", 9123},
        {SD_KOQ_TSL5U, "7F000001:1F90STUDIO::CAM1", 0x1F90},
        {SD_KOQ_TSLU, "7F000001STUDIO::CAM1", 9800},
        {SD_KOQ_TSLU, "7F000001:1F90STUDIO::CAM1", 0x1F90},
    };
    for (const Case &c : cases) {
        STATDEV_ADDRESS a{};
        ASSERT_TRUE(statdev_address_step(c.type, '0', '1', "0011", c.name, 0, 0, 0, 16, &a))
            << c.name;
        EXPECT_EQ(a.ipaddress, 0x7F000001u) << c.name;
        EXPECT_EQ(a.ipport, c.ipport) << c.type << " " << c.name;
    }
}

// The unit's own renderer, bound by writers_bind: TSL 5.0 display messages as published (byte
// count, version, flags, screen, index, control, text length, text; little-endian words).
class TslUdpRendered : public TslEnv {};

TEST_F(TslUdpRendered, TheListenerReadsTheDisplayAsATsl50Packet) {
    if (koqtsl5u_driver.state->message_output == nullptr)
        GTEST_SKIP() << "no TSL 5.0 renderer bound yet";
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U5", SD_KOQ_TSL5U, 5, LOOPBACK, listener.port,
                         "AC(1)AC(2)AC(3)CAM 1");
    tally_single(cam);
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    ASSERT_TRUE(advance_until(
        [&] {
            struct pollfd p = {listener.fd, POLLIN, 0};
            return poll(&p, 1, 0) == 1;
        },
        20000));
    settle(100);
    const std::string packet("\x0F\x00\x00\x00\x00\x00\x05\x00\xE7\x00\x05\x00"
                             "CAM 1",
                             17);
    EXPECT_EQ(drain(listener.fd), std::vector<std::string>(5, packet));
}

// One display message of a received packet.
struct Message {
    unsigned index, control;
    std::string text;
};

// The display messages of one TSL 5.0 packet; empty when its byte count or a message's length
// does not fit the datagram.
std::vector<Message> messages_of(const std::string &packet) {
    auto word = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(packet[at]) |
                                     static_cast<unsigned char>(packet[at + 1]) << 8);
    };
    std::vector<Message> found;
    if (packet.size() < 6 || word(0) != packet.size() - 2)
        return found;
    for (size_t at = 6; at < packet.size();) {
        if (at + 6 > packet.size() || at + 6 + word(at + 4) > packet.size())
            return {};
        found.push_back({word(at), word(at + 2), packet.substr(at + 6, word(at + 4))});
        at += 6 + word(at + 4);
    }
    return found;
}

// The displays one round changed leave together: one packet per destination, each display
// once, with the text of its one evaluation.
TEST_F(TslUdpRendered, ARoundsChangedDisplaysLeaveInOnePacketPerDestination) {
    if (koqtsl5u_driver.state->message_output == nullptr)
        GTEST_SKIP() << "no TSL 5.0 renderer bound yet";
    constexpr unsigned MANY = 37, FEW = 3;
    Peer many, few;
    std::vector<SDVIDX> d;
    for (unsigned n = 0; n < MANY + FEW; n++) {
        std::string key = "U" + std::to_string(n);
        WORD to = n < MANY ? many.port : few.port;
        d.push_back(display(("STUDIO::CAM" + std::to_string(n)).c_str(), key.c_str(), SD_KOQ_TSL5U,
                            static_cast<WORD>(100 + n), LOOPBACK, to, "CAM"));
        ASSERT_NE(d.back(), NULL_SDVIDX);
        tally_single(d.back());
        ASSERT_TRUE(bind(d.back(), RM_KOQ_TSL5U, LOOPBACK, to));
    }
    // Every display has had its first send before the round.
    std::set<unsigned> first;
    ASSERT_TRUE(advance_until(
        [&] {
            for (int fd : {many.fd, few.fd})
                for (std::string got = take_from(fd, nullptr); got != "<none>";
                     got = take_from(fd, nullptr))
                    for (const Message &m : messages_of(got))
                        first.insert(m.index);
            return first.size() == MANY + FEW;
        },
        30000));
    settle(100);
    drain(many.fd);
    drain(few.fd);

    // The changes come while the task is kept busy (its port lock held): it takes them as one
    // round. Each display is asked twice: it is still evaluated and sent once.
    WORD port = koqtsl5u::get_port(d[0]);
    tsl_port_lock(koqtsl5u_driver, port);
    for (int ask = 0; ask < 2; ask++)
        for (unsigned n = 0; n < MANY + FEW; n++) {
            set_expression(d[n], ("NEW" + std::to_string(100 + n)).c_str());
            ASSERT_TRUE(koqtsl5u::evaluation_request(EXP_STATDEV, SD_KOQ_TSL5U, 0, d[n]));
        }
    tsl_port_unlock(koqtsl5u_driver, port);

    struct Case {
        const char *what;
        int fd;
        unsigned first_index, count;
    };
    const Case cases[] = {
        {"37 to one listener", many.fd, 100, MANY},
        {"3 to another", few.fd, 100 + MANY, FEW},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string got = take_from(c.fd, nullptr, 5000);
        std::vector<Message> m = messages_of(got);
        ASSERT_EQ(m.size(), c.count) << "one packet of " << got.size() << " bytes";
        for (unsigned n = 0; n < c.count; n++) {
            EXPECT_EQ(m[n].index, c.first_index + n);
            EXPECT_EQ(m[n].text, "NEW" + std::to_string(c.first_index + n));
        }
    }
}

// A round's messages to one destination past one packet's size limit go on in the next packet,
// in order; a packet never exceeds the limit.
TEST_F(TslUdp, ARoundPastThePacketsSizeLimitSplitsInOrder) {
    Peer listener;
    SDVIDX cam = display("STUDIO::CAM1", "U1", SD_KOQ_TSL5U, 1, LOOPBACK, listener.port, "CAM");
    ASSERT_TRUE(bind(cam, RM_KOQ_TSL5U, LOOPBACK, listener.port));
    WORD port = koqtsl5u::get_port(cam);
    ASSERT_TRUE(advance_until([&] { return udp_handle(port) != 0xFFFF; }, 20000));
    // Held so that none of the port task's own sends joins the round.
    tsl_port_lock(koqtsl5u_driver, port);
    koqtsl5u::round_open(port);
    for (unsigned n = 0; n < 100; n++) {
        char frame[TSL_FRAME_BUFFER_SIZE] = {};
        snprintf(frame, sizeof frame, "TEXT%012u", n); // 16 characters: a 22-byte message
        WORD length = tsl5_form_cmd3(static_cast<WORD>(n), frame, 0, 0x01, 0);
        ASSERT_EQ(length, 28);
        ASSERT_EQ(koqtsl5u::buffer_write(port, frame, length), length);
        EXPECT_EQ(koqtsl5u::send(port, cam, 250), COMERR_OK);
    }
    koqtsl5u::round_close(port);
    tsl_port_unlock(koqtsl5u_driver, port);

    std::vector<size_t> sizes;
    unsigned next = 0;
    while (next < 100) {
        std::string got = take_from(listener.fd, nullptr, 5000);
        ASSERT_NE(got, "<none>") << next << " messages came";
        EXPECT_LE(got.size(), TSL5_PACKET_LIMIT);
        std::vector<Message> m = messages_of(got);
        ASSERT_FALSE(m.empty()) << "a malformed packet of " << got.size() << " bytes";
        sizes.push_back(m.size());
        for (const Message &one : m) {
            EXPECT_EQ(one.index, next);
            EXPECT_EQ(one.control, 0xC1u);
            next++;
        }
    }
    EXPECT_EQ(sizes, (std::vector<size_t>{92, 8})); // 6 + 92 x 22 = 2030 bytes
}

} // namespace
} // namespace zeb_test

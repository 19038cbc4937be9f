// The TSL 5.0 TCP readers (rows 79 and 80) on loopback: the stream kept across reads (a packet
// split by TCP), the DLE/STX wrapper the unit's own TSL 5.0 TCP display row sends, the server's
// clients and its work on a standby unit.
#include <chrono>
#include <future>
#include <thread>

#include "readers/tsl/tsl5swr_env.h"
#include "support/xover_env.h"

using namespace zeb_test;

namespace {

class Tsl5Tcp : public Tsl5Env {
protected:
    static void send_bytes(int fd, const Bytes &b) {
        ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
    }
};

// The client reader connects to the switcher; the switcher's stream is cut by TCP where it
// likes, in the middle of a packet here, and wrapped in DLE/STX as the unit's own TSL 5.0 TCP
// display row sends it.
TEST_F(Tsl5Tcp, TheClientReadsAStreamCutAnywhereRawOrWrapped) {
    Listener l;
    ASSERT_TRUE(tcp_setup(RM_TSL5SWRC, LOOPBACK, 0, ":" + std::to_string(l.port())));
    int fd = l.accept_one(5000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    Bytes packet = tsl5_packet(5, 0x0001, "CAM 5");
    send_bytes(fd, Bytes(packet.begin(), packet.begin() + 7));
    usleep(300 * 1000); // a read of its own
    send_bytes(fd, Bytes(packet.begin() + 7, packet.end()));
    EXPECT_TRUE(wait_until([&] { return lit("6") == "PGM01 RPGM"; }));
    // The label follows the tally rows of the same message.
    EXPECT_TRUE(wait_until([&] { return label("6") == "CAM 5|CAM 5"; })) << label("6");
    EXPECT_EQ(inputs(), std::vector<std::string>{"6"});
    // A new connection begins a stream of its own, here a wrapped one.
    close(fd);
    fds_.pop_back();
    fd = l.accept_one(8000);
    ASSERT_GE(fd, 0);
    fds_.push_back(fd);
    Bytes wrapped = tsl5_wrapped(tsl5_packet(254, 0x0001, "CAM\xFE")) +
                    tsl5_wrapped(tsl5_packet(5, 0x0000, "CAM 5"));
    send_bytes(fd, Bytes(wrapped.begin(), wrapped.begin() + 9));
    usleep(300 * 1000);
    send_bytes(fd, Bytes(wrapped.begin() + 9, wrapped.end()));
    EXPECT_TRUE(wait_until([&] { return lit("255") == "PGM01 RPGM" && lit("6").empty(); }));
    EXPECT_TRUE(wait_until([&] { return label("255") == "CAM\xFE|CAM\xFE"; })) << label("255");
    EXPECT_EQ(inputs(), (std::vector<std::string>{"255", "6"}));
}

// The server reader takes the switcher's connection; its messages are applied on a standby
// unit too, and the server names re-entries from the start.
TEST_F(Tsl5Tcp, TheServerAppliesWhatItReadsOnAStandbyUnitToo) {
    uint16_t port = tcp_server_setup();
    ASSERT_NE(port, 0);
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = connect_to(port)) >= 0; }));
    fds_.push_back(fd);
    Bytes packet = tsl5_packet(12, 0x0001, "CAM 12");
    for (unsigned char c : packet) // byte by byte
        send_bytes(fd, Bytes{c});
    EXPECT_TRUE(wait_until([&] { return lit("13") == "PGM01 RPGM"; }));
    xover_make(FALSE);
    send_bytes(fd, tsl5_packet(12, 0x0002, "CAM 12"));
    EXPECT_TRUE(wait_until([&] { return lit("13") == "PGM02 RPST"; }));
    xover_make(TRUE);
    TSL5SWR_DECODER *d = tsl5swrs_decoder(0);
    ASSERT_NE(d, nullptr);
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, "SubType_SW", "RossAcuity");
    set_tick(5000); // the next poll is due
    EXPECT_TRUE(wait_until([&] { return variable_is("SW_RossAcuity", "on"); }));
    send_bytes(fd, tsl5_packet(2005, 0x0001, "ME6"));
    EXPECT_TRUE(wait_until([&] { return lit("ME6-PGMA") == "PGM01 RPGM"; }));
    EXPECT_TRUE(wait_until([&] { return label("2006") == "ME6|ME6-PGMA"; })) << label("2006");
}

// A newer client replaces the server's current one: its bytes begin a stream of their own,
// never the rest of a packet the older client left unfinished.
TEST_F(Tsl5Tcp, ANewerClientsStreamStartsAfresh) {
    uint16_t port = tcp_server_setup();
    ASSERT_NE(port, 0);
    int first = -1;
    ASSERT_TRUE(wait_until([&] { return (first = connect_to(port)) >= 0; }));
    fds_.push_back(first);
    send_bytes(first, tsl5_packet(1, 0x0001, ""));
    ASSERT_TRUE(wait_until([&] { return lit("2") == "PGM01 RPGM"; }));
    Bytes unfinished = tsl5_packet(2, 0x0001, "LONG TEXT");
    unfinished.resize(14);
    send_bytes(first, unfinished);
    usleep(300 * 1000);
    int second = connect_to(port);
    ASSERT_GE(second, 0);
    fds_.push_back(second);
    // Sent until the newer connection is taken up (within about a second).
    EXPECT_TRUE(wait_until(
        [&] {
            send_bytes(second, tsl5_packet(3, 0x0004, "B"));
            return wait_until([&] { return lit("4") == "PGM04 TPGM"; }, 300);
        },
        5000));
    EXPECT_EQ(lit("3"), "");
    EXPECT_TRUE(wait_until([&] { return label("4") == "B|B"; })) << label("4");
}

// A raw stream whose first packet's PBC is the wrapper's DLE STX (a 756-character text) is read
// raw: the header after the two bytes does not read as a wrapped packet.
TEST_F(Tsl5Tcp, ARawStreamThatBeginsWithTheWrappersBytesIsReadRaw) {
    uint16_t port = tcp_server_setup();
    ASSERT_NE(port, 0);
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = connect_to(port)) >= 0; }));
    fds_.push_back(fd);
    Bytes first = tsl5_packet(5, 0x0001, std::string(756, 'A'));
    ASSERT_EQ(first[0], 0xFE);
    ASSERT_EQ(first[1], 0x02);
    send_bytes(fd, first + tsl5_packet(6, 0x0002, "B"));
    EXPECT_TRUE(wait_until([&] { return lit("6") == "PGM01 RPGM" && lit("7") == "PGM02 RPST"; }))
        << lit("6") << " / " << lit("7");
}

// A packet whose LENGTH is over 4096 leaves a stream with no mark to find the next packet by:
// the server closes the connection rather than read on out of step, and the switcher's next
// connection is read.
TEST_F(Tsl5Tcp, ARefusedLengthClosesTheConnectionAndTheNextOneIsRead) {
    uint16_t port = tcp_server_setup();
    ASSERT_NE(port, 0);
    int fd = -1;
    ASSERT_TRUE(wait_until([&] { return (fd = connect_to(port)) >= 0; }));
    fds_.push_back(fd);
    Bytes bad = tsl5_packet(5, 0x0000, "Q");
    bad[10] = 0x01; // LENGTH 4097 before a one-byte text
    bad[11] = 0x10;
    send_bytes(fd, bad + tsl5_packet(5, 0x0001, "B") + tsl5_packet(5, 0x0001, "B"));
    // The unit closes its end: the switcher's read sees the end of the stream (or the reset a
    // close with bytes unread sends).
    EXPECT_TRUE(wait_until(
        [&] {
            char c;
            ssize_t r = recv(fd, &c, 1, MSG_DONTWAIT);
            return r == 0 || (r < 0 && errno == ECONNRESET);
        },
        5000));
    EXPECT_TRUE(said("a packet header refused on the stream, connection closed"));
    EXPECT_EQ(lit("6"), "");
    EXPECT_EQ(lit("1281"), ""); // what reading on out of step would have made of the text
    int again = -1;
    ASSERT_TRUE(wait_until([&] { return (again = connect_to(port)) >= 0; }));
    fds_.push_back(again);
    EXPECT_TRUE(wait_until(
        [&] {
            send_bytes(again, tsl5_packet(5, 0x0001, "B"));
            return wait_until([&] { return lit("6") == "PGM01 RPGM"; }, 300);
        },
        5000));
}

// The rows' limits: four routers each; a fifth is refused with a warning naming it, nothing
// kept of it; a removal ends the task even while the unit has not become active.
TEST_F(Tsl5Tcp, AFifthRouterIsRefusedAndARemovalNeverWaitsForTheUnit) {
    MEMIDX routers[5] = {sw_, router("SW2"), router("SW3"), router("SW4"), router("SW5")};
    for (MEMIDX r : routers) {
        {
            router_lock lock;
            router_record(r)->model = RM_TSL5SWRC;
        }
        tcp_set_up_.push_back({RM_TSL5SWRC, r});
        uint16_t port = free_port(); // nobody listens: the reader only retries
        EXPECT_EQ(tsl5swrc_setup(0, LOOPBACK, 0, 0, 0, (":" + std::to_string(port)).c_str(),
                                 RM_TSL5SWRC, r, TRUE),
                  r != routers[4]);
    }
    EXPECT_EQ(router_info_get(routers[3], TSL5SWR_RINFO_PORT, nullptr), 4);
    EXPECT_EQ(router_info_get(routers[4], TSL5SWR_RINFO_PORT, nullptr), 0);
    EXPECT_EQ(count_reports("WARNING Record: refused, TSL5SWRC: no port slot free for router SW5"),
              1u);
    cfg_setup_wait_start(0); // the unit is not active
    {
        router_lock lock;
        router_record(routers[4])->model = RM_TSL5SWRS;
    }
    tcp_set_up_.push_back({RM_TSL5SWRS, routers[4]});
    ASSERT_TRUE(tsl5swrs_setup(0, 0, 0, 0, 0, (":" + std::to_string(free_port())).c_str(),
                               RM_TSL5SWRS, routers[4], TRUE));
    usleep(100 * 1000);
    auto removal =
        std::async(std::launch::async, [&] { return tsl5swrs_remove(0, routers[4], TRUE); });
    EXPECT_EQ(removal.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    cfg_setup_wait_end(0);
    EXPECT_TRUE(removal.get());
    EXPECT_EQ(router_info_get(routers[4], TSL5SWR_RINFO_PORT, nullptr), 0);
}

} // namespace

// The unit network's links against a fake peer unit in a namespace of its own: the handshake in
// both roles, keep-alives, hello probes and the reset of a silent link, framing (split and
// over-long messages), the client kick, and the connections the unit refuses or cannot serve.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "comm/ports.h"
#include "console/console.h"
#include "core/settings.h"
#include "exec/task.h"
#include "net/link_env.h"
#include "net/txbuffer.h"

using namespace zeb_test;

namespace {

class Links : public LinkEnv {};

TEST_F(Links, HandshakeAsServerThenKeepAlives) {
    start();
    link_up("3");
    WORD node = zebnet_node_find(ip4(10, 77, 0, 2));
    EXPECT_EQ(zebnet_node[node].id, 3); // as the configuration gives it
    EXPECT_FALSE(zebnet_node[node].client);
    ASSERT_EQ(peer.cmd("keepalive a 2000"), "ok");

    // One message in two writes is handled once, whole.
    peer.send("a", "ZRUN");
    usleep(200000);
    peer.send("a", "NING" + ETX);
    EXPECT_TRUE(log_has("0a4d0002: Config transfer permitted"));

    // Keep-alive steps every 4 s: a unit status, two empty steps, a console status.
    int took = 0;
    EXPECT_EQ(peer.read("b", 7000, &took), "ZRUNNING" + ETX);
    EXPECT_EQ(peer.read("b", 16000, &took), "ZCONSOL0" + ETX);
    EXPECT_GE(took, 10000);
    std::string text = log();
    size_t first = text.find("Config transfer permitted");
    EXPECT_EQ(text.find("Config transfer permitted", first + 1), std::string::npos);
    EXPECT_EQ(state_of(node), NDS_RUN);
}

// Nothing heard for 6 s: hello probes; what the fake answers is no sign of life, so the link
// is dropped about 5 s later.
TEST_F(Links, SilentPeerIsProbedThenDropped) {
    start();
    link_up();
    int64_t up = mono_ms();
    std::string got;
    while ((got = peer.read("b", 10000)) == "ZRUNNING" + ETX) {
    }
    EXPECT_EQ(got, "ZHELLO?" + ETX);
    EXPECT_GE(mono_ms() - up, 5500);
    EXPECT_LE(mono_ms() - up, 8500);
    peer.send("a", "ZCLNTCFG?3" + ETX);
    peer.send("a", "QQ1" + ETX);
    std::string closed = peer.cmd("closed b 10000", 15000);
    ASSERT_EQ(closed.substr(0, 6), "closed") << closed;
    EXPECT_LE(std::stoi(closed.substr(7)), 7000);
    EXPECT_EQ(peer.cmd("closed a 5000", 10000).substr(0, 6), "closed");
    EXPECT_TRUE(log_has("unexpected client config request"));
    EXPECT_TRUE(log_has("Record \"QQ1\": refused, no record type has its code"));
}

TEST_F(Links, HelloAnsweredAndOverlongMessageDroppedToItsEnd) {
    start();
    link_up();
    ASSERT_EQ(peer.cmd("keepalive a 1000"), "ok");
    peer.send("a", "ZHELLO?" + ETX);
    EXPECT_EQ(peer.read("b", 3000), "ZHELLO!" + ETX);

    // 2049 bytes without an ETX: dropped up to the next ETX; the message after it counts.
    peer.send("a", std::string(2049, 'A') + "ZXFERD" + ETX + "ZRUNNING" + ETX);
    EXPECT_TRUE(log_has("local tcpip buffer overrun"));
    EXPECT_EQ(log().find("SOFTWARE"), std::string::npos) << log(); // a peer's bytes: no fault
    EXPECT_TRUE(log_has("Config transfer permitted"));
    EXPECT_EQ(log().find("got xfer_done"), std::string::npos);
    EXPECT_EQ(state_of(zebnet_node_find(ip4(10, 77, 0, 2))), NDS_RUN);
}

// The unit with the lower address is the client: it opens both connections.
TEST_F(Links, LowerAddressConnectsOut) {
    start("10.77.0.2/24", "10.77.0.10/24");
    ASSERT_EQ(peer.cmd("listen"), "ok");
    zebnet_node_assign(3, ip4(10, 77, 0, 10), 0);
    zebnet_connect();
    ASSERT_EQ(peer.cmd("accept a 5000", 10000).substr(0, 2), "ok");
    EXPECT_EQ(peer.read("a", 3000), "ZSOCK?CLIENTTX1" + ETX);
    peer.send("a", "ZSOCK!CLIENTTX" + ETX);
    ASSERT_EQ(peer.cmd("accept b 5000", 10000).substr(0, 2), "ok");
    EXPECT_EQ(peer.read("b", 3000), "ZSOCK?SERVERTX1" + ETX);
    peer.send("b", "ZSOCK!SERVERTX" + ETX);
    WORD node = zebnet_node_find(ip4(10, 77, 0, 10));
    EXPECT_TRUE(zebnet_node[node].client);
    EXPECT_TRUE(eventually([node] { return state_of(node) == NDS_RUN; }, 5000));
}

// A peer that takes the client's call and closes it unanswered, as a unit still loading does,
// is called again after a pause, not at once: the close costs one call a second, not thousands.
TEST_F(Links, ACallClosedUnansweredIsMadeAgainAfterAPause) {
    start("10.77.0.2/24", "10.77.0.10/24");
    ASSERT_EQ(peer.cmd("listen"), "ok");
    zebnet_node_assign(3, ip4(10, 77, 0, 10), 0);
    zebnet_connect();
    ASSERT_EQ(peer.cmd("accept a 5000", 10000).substr(0, 2), "ok");
    EXPECT_EQ(peer.read("a", 3000), "ZSOCK?CLIENTTX1" + ETX);
    ASSERT_EQ(peer.cmd("close a"), "ok");
    int64_t closed = mono_ms();
    ASSERT_EQ(peer.cmd("accept b 10000", 15000).substr(0, 2), "ok");
    EXPECT_GE(mono_ms() - closed, 800);
    // The call after the pause is a whole handshake again.
    EXPECT_EQ(peer.read("b", 3000), "ZSOCK?CLIENTTX1" + ETX);
}

// A client that opened only its first connection and then says nothing for 15 s is asked to
// reconnect on a connection of the unit's own.
TEST_F(Links, ServerKicksASilentClient) {
    start();
    configure(ip4(10, 77, 0, 2), "3");
    ASSERT_EQ(peer.cmd("listen"), "ok");
    ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
    peer.send("a", "ZSOCK?CLIENTTX3" + ETX);
    ASSERT_EQ(peer.read("a", 5000), "ZSOCK!CLIENTTX" + ETX);
    int64_t start_ms = mono_ms();
    ASSERT_EQ(peer.cmd("accept k 25000", 30000).substr(0, 2), "ok");
    EXPECT_GE(mono_ms() - start_ms, 13000);
    EXPECT_EQ(peer.read("k", 3000), "ZCLNTCFG?1" + ETX);
}

// Connections the unit cannot or must not serve are closed and leave no node behind: one from
// its own second interface, and one for which no task is free (the unit runs on).
TEST_F(Links, RefusedConnectionsLeaveNoNode) {
    start("10.77.0.10/24", "10.77.0.2/24",
          [this] { return net.link("eth2", "10.77.1.10/24", "p2", "10.77.1.1/24"); });
    ASSERT_EQ(zebnet_own_ip_address(), ip4(10, 77, 0, 10));

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from = {}, to = {};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = inet_addr("10.77.1.10");
    to.sin_addr.s_addr = inet_addr("10.77.0.10");
    to.sin_port = htons(ZEBNET_PORT);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    std::string ask = "ZSOCK?CLIENTTX3" + ETX;
    send(s, ask.data(), ask.size(), MSG_NOSIGNAL);
    pollfd p = {s, POLLIN, 0};
    char c;
    EXPECT_EQ(poll(&p, 1, 5000), 1);
    EXPECT_LE(recv(s, &c, 1, 0), 0); // closed, no reply
    close(s);
    EXPECT_EQ(zebnet_node_find(ip4(10, 77, 1, 10)), MAX_ZEB_NODE);

    // A guest (loopback or, with zebnet_open, any address) for which no task is free.
    // Set while the port listens, whole, as the unit reads it.
    __atomic_store_n(&zebnet_open, TRUE, __ATOMIC_RELAXED);
    std::vector<TASKHDL> taken;
    for (TASKHDL t; (t = exec_task_assign()) != NULL_TASK;)
        taken.push_back(t);
    ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
    peer.send("a", ask);
    EXPECT_EQ(peer.cmd("closed a 5000", 10000).substr(0, 6), "closed");
    EXPECT_TRUE(log_has("No free task for a unit network link"));
    EXPECT_TRUE(
        eventually([] { return zebnet_node_find(ip4(10, 77, 0, 2)) == MAX_ZEB_NODE; }, 3000));
    __atomic_store_n(&zebnet_open, FALSE, __ATOMIC_RELAXED);
    for (TASKHDL t : taken)
        exec_task_unassign(t);
}

// A link waiting out its reset holds up no other peer: the accept callback serves a second
// unit at once, even while the resetting peer itself reconnects.
TEST_F(Links, ResettingLinkHoldsUpNoOtherPeer) {
    start("10.77.0.10/24", "10.77.0.2/24",
          [this] { return net.peer_address("eth0", "10.77.0.3/24"); });
    configure(ip4(10, 77, 0, 3), "4");
    link_up();
    ASSERT_EQ(peer.cmd("close a"), "ok"); // the unit's receive connection fails: reset
    ASSERT_EQ(peer.cmd("closed b 5000", 10000).substr(0, 6), "closed");
    ASSERT_EQ(peer.cmd("connect c 10.77.0.10"), "ok");
    peer.send("c", "ZSOCK?CLIENTTX3" + ETX);
    ASSERT_EQ(peer.cmd("connect d 10.77.0.10 10.77.0.3"), "ok");
    peer.send("d", "ZSOCK?CLIENTTX4" + ETX);
    int took = 0;
    EXPECT_EQ(peer.read("d", 3000, &took), "ZSOCK!CLIENTTX" + ETX);
}

} // namespace

namespace {

// Port 10000 takes the units the configuration names: an address it does not name is closed at
// accept, with one warning a minute, and leaves no node; loopback and, with zebnet_open, any
// address are guests.
TEST_F(Links, UnconfiguredAddressIsRefusedAtAcceptWithOneWarningAMinute) {
    start();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
        peer.send("a", "ZSOCK?CLIENTTX1" + ETX);
        EXPECT_EQ(peer.read("a", 5000), "closed"); // no reply
        ASSERT_EQ(peer.cmd("close a"), "ok");
    }
    EXPECT_TRUE(log_has("Unit network: connection from 10.77.0.2 refused: not a configured unit"));
    std::string text = log();
    EXPECT_EQ(text.find("connection from 10.77.0.2 refused", text.find("refused") + 1),
              std::string::npos)
        << text;
    EXPECT_EQ(zebnet_node_find(ip4(10, 77, 0, 2)), MAX_ZEB_NODE);
    EXPECT_EQ(zebnet_nodetop, MAX_ZEB_NODE - 1); // only this unit's own node is taken
}

// While the configuration loads the unit does not yet know which units it names: a caller it
// does not know is closed unanswered and no refusal is reported; once loaded, the same caller
// is refused with the warning.
TEST_F(Links, CallerBeforeTheConfigurationLoadedIsClosedWithoutARefusal) {
    start();
    cfg_file_startup = TRUE;
    ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
    peer.send("a", "ZSOCK?CLIENTTX1" + ETX);
    EXPECT_EQ(peer.read("a", 5000), "closed");
    ASSERT_EQ(peer.cmd("close a"), "ok");
    EXPECT_TRUE(log_has("closed: the configuration is loading"));
    EXPECT_EQ(log().find("refused"), std::string::npos) << log();
    EXPECT_EQ(zebnet_node_find(ip4(10, 77, 0, 2)), MAX_ZEB_NODE);
    cfg_file_startup = FALSE;
    ASSERT_EQ(peer.cmd("connect a 10.77.0.10"), "ok");
    peer.send("a", "ZSOCK?CLIENTTX1" + ETX);
    EXPECT_EQ(peer.read("a", 5000), "closed");
    EXPECT_TRUE(log_has("Unit network: connection from 10.77.0.2 refused: not a configured unit"));
}

// A guest's handshake makes a link, and its claimed ID names it, but a guest is never a partner,
// not even claiming this unit's own ID (which is warned), never reaches the address file, and
// its ZKILL and ZERASE end no link. A configured unit's claim of another ID is ignored.
TEST_F(Links, GuestLinksButItsClaimsCountForNothing) {
    start("10.77.0.10/24", "10.77.0.2/24",
          [this] { return net.peer_address("eth0", "10.77.0.3/24"); });
    configure(ip4(10, 77, 0, 3), "4");
    __atomic_store_n(&zebnet_open, TRUE, __ATOMIC_RELAXED);
    link_up_guest("1");
    WORD guest = zebnet_node_find(ip4(10, 77, 0, 2));
    EXPECT_EQ(zebnet_node[guest].id, 1);
    EXPECT_FALSE(zebnet_node[guest].configured);
    EXPECT_TRUE(
        log_has("10.77.0.2, no configured unit, claims this unit's ID 1: it is no partner"));
    zebnet_partner_list_refresh();
    EXPECT_FALSE(zebnet_partner(guest));
    EXPECT_FALSE(zebnet_partner(MAX_ZEB_NODE));
    EXPECT_FALSE(zebnet_partner_check(MAX_ZEB_NODE, MAX_ZEB_NODE));
    EXPECT_FALSE(zebnet_new_node(guest, FALSE)); // never marked for the address file

    // The configured unit at 10.77.0.3 links as ID 7: it stays 4.
    ASSERT_EQ(peer.cmd("connect c 10.77.0.10 10.77.0.3"), "ok");
    peer.send("c", "ZSOCK?CLIENTTX7" + ETX);
    ASSERT_EQ(peer.read("c", 5000), "ZSOCK!CLIENTTX" + ETX);
    EXPECT_TRUE(log_has("unit 10.77.0.3 claims ID 7, its configuration gives 4: claim ignored"));
    WORD known = zebnet_node_find(ip4(10, 77, 0, 3));
    EXPECT_EQ(zebnet_node[known].id, 4);

    peer.send("a", "ZKILL" + ETX);
    peer.send("a", "ZERASE0a4d0003" + ETX);
    EXPECT_TRUE(log_has("Unit network: ZKILL from 10.77.0.2 refused: not a configured unit"));
    // Both are commands: one line for the sender and class a minute, the second only counted.
    // The reply to a probe sent after them shows both have been handled.
    peer.send("a", "ZHELLO?" + ETX);
    EXPECT_TRUE(eventually([&] { return peer.read("b", 1000) == "ZHELLO!" + ETX; }, 10000));
    EXPECT_EQ(log().find("ZERASE from 10.77.0.2"), std::string::npos) << log();
    EXPECT_EQ(log().find("kill message received"), std::string::npos);
    EXPECT_EQ(zebnet_request_flags(known) & (ZRQ_KIL | ZRQ_ERS), 0u);
    EXPECT_EQ(state_of(guest), NDS_RUN);
    __atomic_store_n(&zebnet_open, FALSE, __ATOMIC_RELAXED);
}

} // namespace

namespace {

// The transmit buffer gathers messages into writes of up to 1024 bytes on the link's transmit
// connection; a longer message goes by itself after what was buffered.
TEST_F(Links, TransmitBufferWrites) {
    start();
    // The link's own transmit task sends the buffer when a pass finds nothing to do, except
    // while a console download runs: the test has the buffer to itself.
    ZEBcona_standin_configuring = TRUE;
    link_up();
    WORD node = zebnet_node_find(ip4(10, 77, 0, 2));
    EnterCriticalSection(&zebnet_node[node].cs);
    WORD tx = zebnet_node[node].txhdlr.socket;
    LeaveCriticalSection(&zebnet_node[node].cs);
    auto message = [](size_t n, char c) { return std::string(n - 1, c) + ETX; };
    BOOL flushed = TRUE;

    EXPECT_EQ(zebnet_write_txbuffer(tx, node, nullptr, 0, TIMEOUT_TXMSG, &flushed), 0u);
    EXPECT_FALSE(flushed); // nothing buffered: nothing sent
    std::string m600 = message(600, 'a'), m500 = message(500, 'b');
    zebnet_write_txbuffer(tx, node, m600.data(), 600, TIMEOUT_TXMSG, &flushed);
    EXPECT_FALSE(flushed);
    EXPECT_EQ(zebnet_node[node].txmsg_put, 600);
    zebnet_write_txbuffer(tx, node, m500.data(), 500, TIMEOUT_TXMSG, &flushed);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(zebnet_node[node].txmsg_put, 500);
    EXPECT_EQ(peer.read("b", 3000), m600);

    zebnet_write_txbuffer(tx, node, nullptr, 0, TIMEOUT_TXMSG, &flushed);
    EXPECT_EQ(peer.read("b", 3000), m500);
    std::string m1024 = message(1024, 'c');
    zebnet_write_txbuffer(tx, node, m1024.data(), 1024, TIMEOUT_TXMSG, &flushed);
    EXPECT_FALSE(flushed); // exactly full: held
    EXPECT_EQ(zebnet_node[node].txmsg_put, 1024);
    zebnet_write_txbuffer(tx, node, nullptr, 0, TIMEOUT_TXMSG, &flushed);
    EXPECT_EQ(peer.read("b", 3000), m1024);

    std::string m100 = message(100, 'd'), m1300 = message(1300, 'e');
    zebnet_write_txbuffer(tx, node, m100.data(), 100, TIMEOUT_TXMSG, &flushed);
    zebnet_write_txbuffer(tx, node, m1300.data(), 1300, TIMEOUT_TXMSG, &flushed);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(zebnet_node[node].txmsg_put, 0);
    EXPECT_EQ(peer.read("b", 3000), m100);
    EXPECT_EQ(peer.read("b", 3000), m1300);
}

} // namespace

namespace {

// A connection from this unit's virtual address comes from the partner that holds it: it is
// taken as coming from the partner's own address.
TEST_F(Links, VirtualAddressStandsForThePartner) {
    start(
        "10.77.0.10/24", "10.77.0.2/24",
        [this] { return net.peer_address("eth0", "10.77.0.100/24"); },
        [] { comtcpip_local_network_info[0][NETINFO_VIPADDRESS] = ip4(10, 77, 0, 100); });
    zebnet_node_assign(1, ip4(10, 77, 0, 2), 0); // the partner: this unit's ID
    zebnet_partner_list_refresh();
    ASSERT_EQ(peer.cmd("connect a 10.77.0.10 10.77.0.100"), "ok");
    peer.send("a", "ZSOCK?CLIENTTX1" + ETX);
    EXPECT_EQ(peer.read("a", 5000), "ZSOCK!CLIENTTX" + ETX);
    WORD partner = zebnet_node_find(ip4(10, 77, 0, 2));
    EXPECT_TRUE(eventually([partner] { return rx_socket_of(partner) != 0xFFFF; }, 3000));
    EXPECT_EQ(zebnet_node_find(ip4(10, 77, 0, 100)), MAX_ZEB_NODE);
}

} // namespace

namespace {

// A configured unit's word reaches its own link only, unless remote administration is on here:
// its ZERASE of a unit linked here (itself included) or of this unit is refused with a warning
// naming both (this unit's own node never, whoever sends it), of a unit not running it erases
// that node; its ZKILL ends its own link and no other, and with
// remote administration every link. Each case on a fresh unit.
struct CommandCase {
    const char *what;
    BOOL admin;
    std::string message;
    std::string said;       // "" none
    bool other_erased;      // the node of 10.77.0.4 (configured, not linked) is erased
    bool second_kept;       // 10.77.0.3's link is left as it was
    bool sender_link_ended; // the sender's own link ends
};
const CommandCase command_cases[] = {
    {"EraseOfALinkedUnit", FALSE, "ZERASE0a4d0003",
     "Unit network: ZERASE of 10.77.0.3 from 10.77.0.2 refused: that unit is linked here", false,
     true, false},
    {"EraseOfItself", FALSE, "ZERASE0a4d0002",
     "Unit network: ZERASE of 10.77.0.2 from 10.77.0.2 refused", false, true, false},
    {"EraseOfAUnitNotRunning", FALSE, "ZERASE0a4d0004", "erase message received", true, true,
     false},
    {"EraseOfThisUnit", FALSE, "ZERASE0a4d000a",
     "Unit network: ZERASE of 10.77.0.10 from 10.77.0.2 refused: that is this unit", false, true,
     false},
    {"EraseOfThisUnitWithRemoteAdministration", TRUE, "ZERASE0a4d000a",
     "Unit network: ZERASE of 10.77.0.10 from 10.77.0.2 refused: that is this unit", false, true,
     false},
    {"Kill", FALSE, "ZKILL", "kill message received", false, true, true},
    {"KillWithRemoteAdministration", TRUE, "ZKILL", "kill message received", false, false, true},
};

void PrintTo(const CommandCase &c, std::ostream *os) {
    *os << c.what;
}

class LinksCommand : public LinkEnv, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(LinksCommand, ConfiguredUnitsCommandsReachItsOwnLink) {
    const CommandCase &c = GetParam();
    start("10.77.0.10/24", "10.77.0.2/24", [this] {
        return net.peer_address("eth0", "10.77.0.3/24") && net.peer_address("eth0", "10.77.0.4/24");
    });
    configure(ip4(10, 77, 0, 3), "4");
    configure(ip4(10, 77, 0, 4), "6");
    zebnet_remote_admin = c.admin;
    link_up("3");
    ASSERT_EQ(peer.cmd("connect c 10.77.0.10 10.77.0.3"), "ok");
    peer.send("c", "ZSOCK?CLIENTTX4" + ETX);
    ASSERT_EQ(peer.read("c", 5000), "ZSOCK!CLIENTTX" + ETX);
    ASSERT_EQ(peer.cmd("connect d 10.77.0.10 10.77.0.3"), "ok");
    peer.send("d", "ZSOCK?SERVERTX4" + ETX);
    ASSERT_EQ(peer.read("d", 5000), "ZSOCK!SERVERTX" + ETX);
    WORD sender = zebnet_node_find(ip4(10, 77, 0, 2));
    WORD second = zebnet_node_find(ip4(10, 77, 0, 3));
    WORD other = zebnet_node_find(ip4(10, 77, 0, 4));
    ASSERT_LT(other, MAX_ZEB_NODE);
    ASSERT_TRUE(eventually([&] { return state_of(second) == NDS_RUN; }, 5000));

    peer.send("a", c.message + ETX);
    if (!c.said.empty()) {
        EXPECT_TRUE(log_has(c.said)) << log();
    }
    if (c.sender_link_ended) {
        // Its transmit task says goodbye on the link and ends.
        EXPECT_TRUE(eventually([&] { return peer.read("b", 1000) == "ZGONE" + ETX; }, 10000));
    } else {
        // A probe after the message shows it has been handled, and the link still runs.
        peer.send("a", "ZHELLO?" + ETX);
        EXPECT_TRUE(eventually([&] { return peer.read("b", 1000) == "ZHELLO!" + ETX; }, 10000));
        EXPECT_EQ(state_of(sender), NDS_RUN);
    }
    EXPECT_EQ((zebnet_request_flags(other) & ZRQ_ERS) != 0, c.other_erased);
    WORD self = zebnet_node_find(ip4(10, 77, 0, 10));
    ASSERT_LT(self, MAX_ZEB_NODE);
    EXPECT_EQ(zebnet_request_flags(self) & ZRQ_ERS, 0u);
    if (c.second_kept) {
        EXPECT_EQ(zebnet_request_flags(second) & (ZRQ_KIL | ZRQ_ERS), 0u);
        peer.send("c", "ZHELLO?" + ETX);
        EXPECT_TRUE(eventually([&] { return peer.read("d", 1000) == "ZHELLO!" + ETX; }, 10000));
        EXPECT_EQ(state_of(second), NDS_RUN);
    } else {
        EXPECT_TRUE(eventually([&] { return peer.read("d", 1000) == "ZGONE" + ETX; }, 10000));
    }
    zebnet_remote_admin = FALSE;
}

INSTANTIATE_TEST_SUITE_P(Links, LinksCommand, ::testing::ValuesIn(command_cases),
                         [](const ::testing::TestParamInfo<CommandCase> &info) {
                             return std::string(info.param.what);
                         });

} // namespace

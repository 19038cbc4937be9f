// The three UDP port layers over loopback: packet ids, buffer sizes, handle exhaustion and
// reuse, busy ports, default ports, the broadcast rule, sender-port filters, bad handles,
// front-panel report pacing and the traces; and, inside a private network with two devices,
// broadcasts and unicasts leaving through the right devices and the tie to one interface.
#include "comm/ip/udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "comm/ip/netset.h"
#include "comm/ip/tcpip.h"
#include "comm/ip/udp2.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "support/netns.h"
#include "support/runtime.h"
#include "support/udp_peer.h"

using namespace zeb_test;

namespace {

DWORD host(const char *dotted) {
    return ntohl(inet_addr(dotted));
}

class Udp : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        start_runtime();
        TCPIP_installed = TRUE; // the activity bits are read only once TCP/IP is up
        comtcpip_number_network_devices = 0;
        UDPInit();
        UDPInit2();
        UDP2Init();
        UDP3Init();
    }
    void TearDown() override { debug_flag[DEBUG_FLAG_COMUDP] = FALSE; }
};

TEST_F(Udp, PacketIdIsCheckedAndWritten) {
    WORD port = free_udp_port();
    WORD h = 99;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, UDPPACKETID), COMERR_OK);
    EXPECT_EQ(h, 0);
    Peer peer;

    // Without the id: refused, every output left as it was.
    peer.send("QRUDP002hello", port);
    BYTE buf[64];
    DWORD ip = 1;
    WORD from = 2, length = sizeof buf;
    EXPECT_EQ(UDPReceiveBuffer2(h, &ip, &from, buf, &length, 1000), COMERR_IDNOTFOUND);
    EXPECT_EQ(ip, 1u);
    EXPECT_EQ(from, 2);
    EXPECT_EQ(length, sizeof buf);
    EXPECT_EQ(comudp_event_flag(h), 0u);

    peer.send("QRUDP001hello", port);
    EXPECT_EQ(UDPReceiveBuffer2(h, &ip, &from, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), length), "QRUDP001hello");
    EXPECT_EQ(ip, LOOPBACK);
    EXPECT_EQ(from, peer.port);
    EXPECT_EQ(comudp_event_flag(h), COMM_EVENT_RX);
    EXPECT_EQ(comudp_event_flag(h), 0u);

    // A send writes the id over the caller's first 8 bytes.
    BYTE out[] = "........ping";
    EXPECT_EQ(UDPSendBuffer2(h, LOOPBACK, peer.port, out, 12, 1000), COMERR_OK);
    EXPECT_EQ(take(peer.fd), "QRUDP001ping");
    EXPECT_EQ(comudp_event_flag(h), COMM_EVENT_TX);

    // Idle: a time-out, outputs untouched.
    EXPECT_EQ(UDPReceiveBuffer(h, &ip, buf, &length, 0), COMERR_RCVTIMEOUT);
}

TEST_F(Udp, NoIdSendsBytesUnchangedAndAcceptsAll) {
    WORD port = free_udp_port();
    WORD h;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, ""), COMERR_OK);
    Peer peer;
    peer.send("anything", port);
    BYTE buf[64];
    WORD length = sizeof buf;
    EXPECT_EQ(UDPReceiveBuffer(h, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(length, 8);
    BYTE out[] = "12345678x";
    EXPECT_EQ(UDPSendBuffer2(h, LOOPBACK, peer.port, out, 9, 1000), COMERR_OK);
    EXPECT_EQ(take(peer.fd), "12345678x");
}

TEST_F(Udp, BufferOfNTakesNMinusOneBytes) {
    WORD port = free_udp_port();
    WORD h;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, UDPPACKETID), COMERR_OK);
    Peer peer;
    peer.send("QRUDP001abcdefghij", port);
    BYTE buf[32];
    memset(buf, '#', sizeof buf);
    WORD length = 12;
    EXPECT_EQ(UDPReceiveBuffer(h, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(length, 11);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 12), "QRUDP001abc#");
}

TEST_F(Udp, HandlesRunOutAndComeBack) {
    WORD h = 0;
    for (WORD i = 0; i < MAX_UDP_PORT; i++) {
        ASSERT_EQ(UDPInstall(0, 0, FALSE, &h, nullptr), COMERR_OK);
        ASSERT_EQ(h, i);
    }
    WORD untouched = 0xBEEF;
    EXPECT_EQ(UDPInstall(0, 0, FALSE, &untouched, nullptr), COMERR_NOHANDLE);
    EXPECT_EQ(untouched, 0xBEEF);
    EXPECT_EQ(UDPUninstall(17), COMERR_OK);
    EXPECT_EQ(comudp_ctrl[17].hsock[RXSOCK], -1);
    EXPECT_EQ(UDPInstall(0, 0, FALSE, &h, nullptr), COMERR_OK);
    EXPECT_EQ(h, 17);
}

TEST_F(Udp, SecondInstallOnABoundPortFails) {
    WORD port = free_udp_port();
    WORD first, second = 0xBEEF;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &first, nullptr), COMERR_OK);
    EXPECT_EQ(UDPInstall(0, port, FALSE, &second, nullptr), COMERR_SOCKETBIND);
    EXPECT_EQ(second, 1); // the handle it tried, free again
    EXPECT_EQ(comudp_ctrl[1].hsock[RXSOCK], -1);
    EXPECT_EQ(comudp_ctrl[1].hsock[TXSOCK], -1);
    WORD third;
    EXPECT_EQ(UDPInstall(0, 0, FALSE, &third, nullptr), COMERR_OK);
    EXPECT_EQ(third, 1);

    // The same rule in the other layers.
    WORD h2 = 0xBEEF, busy2;
    ASSERT_EQ(UDP2Install2(0, LOOPBACK, 0, 0, FALSE, &h2), COMERR_OK);
    Peer holder;
    EXPECT_EQ(UDP2Install2(0, LOOPBACK, 0, holder.port, FALSE, &busy2), COMERR_SOCKETBIND);
    EXPECT_EQ(busy2, 1);
    WORD again2;
    EXPECT_EQ(UDP2Install(0, 0, FALSE, &again2), COMERR_OK);
    EXPECT_EQ(again2, 1);
    WORD busy3;
    EXPECT_EQ(UDP3Install(0, LOOPBACK, holder.port, FALSE, &busy3), COMERR_SOCKETBIND);
    EXPECT_EQ(busy3, 0);
    EXPECT_EQ(comudp3_ctrl[0].hsock, -1);
}

TEST_F(Udp, PortZeroSendsToTheHandlesPort) {
    WORD port = free_udp_port();
    WORD h;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, UDPPACKETID), COMERR_OK);
    BYTE out[] = "........self";
    EXPECT_EQ(UDPSendBuffer2(h, LOOPBACK, 0, out, 12, 1000), COMERR_OK);
    BYTE buf[64];
    WORD length = sizeof buf;
    EXPECT_EQ(UDPReceiveBuffer(h, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), length), "QRUDP001self");
}

TEST_F(Udp, LoopbackIsNeverABroadcast) {
    comtcpip_number_network_devices = 1;
    comudp_tx_adapter[0] = {0, host("192.168.1.20"), host("255.255.255.0")};
    const struct {
        const char *address;
        BOOL broadcast;
    } cases[] = {
        {"127.0.0.1", FALSE},      {"127.1.2.3", FALSE},  {"192.168.1.5", FALSE},
        {"192.168.1.255", TRUE},   {"192.168.1.0", TRUE}, {"10.1.1.1", TRUE},
        {"255.255.255.255", TRUE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(comudp_broadcast_message(host(c.address)), c.broadcast) << c.address;

    WORD h;
    ASSERT_EQ(UDPInstall(0, free_udp_port(), FALSE, &h, nullptr), COMERR_OK);
    Peer peer;
    BYTE out[] = "unicast";
    EXPECT_EQ(_UDPSendBuffer(h, LOOPBACK, peer.port, out, 7, 1000, TRUE), COMERR_OK);
    EXPECT_EQ(take(peer.fd), "unicast");
}

TEST_F(Udp, ReceiveBuffer3FiltersBySenderPort) {
    WORD port = free_udp_port();
    Peer right, wrong;
    WORD h;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, UDPPACKETID), COMERR_OK);
    comudp_ctrl[h].ip_port = right.port; // the only sender accepted
    wrong.send("plain", port);
    BYTE buf[64];
    WORD length = sizeof buf;
    EXPECT_EQ(UDPReceiveBuffer3(h, nullptr, nullptr, buf, &length, 1000), COMERR_RCVPORT);
    right.send("plain", port);
    EXPECT_EQ(UDPReceiveBuffer3(h, nullptr, nullptr, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(length, 5);
}

TEST_F(Udp, SecondLayerFiltersBySenderPort) {
    Peer from5194(5194), from5195(5195);
    ASSERT_GE(from5194.fd, 0);
    ASSERT_GE(from5195.fd, 0);
    WORD filtered, open;
    ASSERT_EQ(UDP2Install2(0, LOOPBACK, 5194, 0, FALSE, &filtered), COMERR_OK);
    ASSERT_EQ(UDP2Install2(0, 0, 0, 0, FALSE, &open), COMERR_OK);
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(comudp2_ctrl[filtered].hsock[0], reinterpret_cast<struct sockaddr *>(&sa), &len);
    WORD filtered_port = ntohs(sa.sin_port);
    len = sizeof sa;
    getsockname(comudp2_ctrl[open].hsock[0], reinterpret_cast<struct sockaddr *>(&sa), &len);
    WORD open_port = ntohs(sa.sin_port);

    BYTE buf[64];
    DWORD ip = 7;
    WORD port = 7, length = sizeof buf;
    from5195.send("x", filtered_port);
    EXPECT_EQ(UDP2ReceiveBuffer(filtered, &ip, &port, buf, &length, 1000), COMERR_RCVPORT);
    EXPECT_EQ(ip, 7u);
    EXPECT_EQ(length, sizeof buf);
    from5194.send("yz", filtered_port);
    EXPECT_EQ(UDP2ReceiveBuffer(filtered, &ip, &port, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(port, 5194);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(comudp2_event_flag(filtered), COMM_EVENT_RX);

    from5195.send("any", open_port);
    length = sizeof buf;
    EXPECT_EQ(UDP2ReceiveBuffer(open, &ip, &port, buf, &length, 1000), COMERR_OK);
    EXPECT_EQ(port, 5195);

    // Port 0 sends to the remote port, and the datagram is the caller's bytes alone.
    BYTE out[] = "hello";
    EXPECT_EQ(UDP2SendBuffer(filtered, LOOPBACK, 0, out, 5, 1000, TRUE), COMERR_OK);
    EXPECT_EQ(take(from5194.fd), "hello");
    EXPECT_EQ(comudp2_event_flag(filtered), COMM_EVENT_TX);
}

TEST_F(Udp, ThirdLayerRoundTrip) {
    WORD a, b;
    ASSERT_EQ(UDP3Install(0, LOOPBACK, 0, FALSE, &a), COMERR_OK);
    ASSERT_EQ(UDP3Install(0, 0xFFFFFFFF, 0, FALSE, &b), COMERR_OK);
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(comudp3_ctrl[b].hsock, reinterpret_cast<struct sockaddr *>(&sa), &len);
    EXPECT_EQ(sa.sin_addr.s_addr, htonl(INADDR_ANY));
    WORD b_port = ntohs(sa.sin_port);

    BYTE out[] = "tally";
    EXPECT_EQ(UDP3SendBuffer(a, LOOPBACK, b_port, out, 5, 1000), COMERR_OK);
    BYTE buf[64];
    DWORD ip = 0;
    WORD port = 0, length = sizeof buf;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UDP3ReceiveBuffer(b, &ip, &port, buf, &length, 1000), COMERR_OK);
    // No line per datagram unless the UDP trace is on.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("comudp3:Recvd From"), std::string::npos);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), length), "tally");
    EXPECT_EQ(ip, LOOPBACK);
    EXPECT_EQ(comudp3_event_flag(a), COMM_EVENT_TX);
    EXPECT_EQ(comudp3_event_flag(b), COMM_EVENT_RX);

    debug_flag[DEBUG_FLAG_COMUDP] = TRUE;
    EXPECT_EQ(UDP3SendBuffer(a, LOOPBACK, b_port, out, 5, 1000), COMERR_OK);
    length = sizeof buf;
    testing::internal::CaptureStdout();
    EXPECT_EQ(UDP3ReceiveBuffer(b, &ip, &port, buf, &length, 1000), COMERR_OK);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("comudp3:Recvd From : 127.0.0.1"),
              std::string::npos);
}

// A look with no wait takes each datagram already waiting, in order, whole up to the buffer and
// with its sender; a look that finds none is a time-out.
TEST_F(Udp, ALookWithNoWaitTakesWhatIsWaitingInOrder) {
    WORD h;
    ASSERT_EQ(UDP3Install(0, LOOPBACK, 0, FALSE, &h), COMERR_OK);
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    getsockname(comudp3_ctrl[h].hsock, reinterpret_cast<struct sockaddr *>(&sa), &len);
    Peer peer;
    for (const char *text : {"one", "second", "cut-at-eight"})
        peer.send(text, ntohs(sa.sin_port));
    const struct {
        const char *text;
        WORD room;
    } looks[] = {{"one", 64}, {"second", 64}, {"cut-at-", 8}};
    for (const auto &look : looks) {
        SCOPED_TRACE(look.text);
        BYTE buf[64] = {};
        DWORD ip = 0;
        WORD port = 0, length = look.room;
        EXPECT_EQ(UDP3ReceiveBuffer(h, &ip, &port, buf, &length, 0), COMERR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), length), look.text);
        EXPECT_EQ(ip, LOOPBACK);
        EXPECT_EQ(port, peer.port);
    }
    BYTE buf[64];
    WORD length = sizeof buf;
    EXPECT_EQ(UDP3ReceiveBuffer(h, nullptr, nullptr, buf, &length, 0), COMERR_RCVTIMEOUT);
    EXPECT_EQ(comudp3_event_flag(h), COMM_EVENT_RX);
}

TEST_F(Udp, BadHandlesAreRefused) {
    BYTE buf[8] = {};
    WORD length = sizeof buf;
    const struct {
        const char *name;
        COMERR (*call)(WORD, BYTE *, WORD *);
    } calls[] = {
        {"UDP2ReceiveBuffer",
         [](WORD h, BYTE *b, WORD *l) { return UDP2ReceiveBuffer(h, nullptr, nullptr, b, l, 0); }},
        {"UDP3ReceiveBuffer",
         [](WORD h, BYTE *b, WORD *l) { return UDP3ReceiveBuffer(h, nullptr, nullptr, b, l, 0); }},
        {"UDP2SendBuffer",
         [](WORD h, BYTE *b, WORD *) { return UDP2SendBuffer(h, LOOPBACK, 1, b, 1, 0, FALSE); }},
        {"UDP3SendBuffer",
         [](WORD h, BYTE *b, WORD *) { return UDP3SendBuffer(h, LOOPBACK, 1, b, 1, 0); }},
    };
    for (const auto &c : calls) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(64, buf, &length), COMERR_GENERAL);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("udp port index error"),
                  std::string::npos);
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.call(3, buf, &length), COMERR_GENERAL); // never installed
        EXPECT_NE(testing::internal::GetCapturedStdout().find("udp socket error"),
                  std::string::npos);
    }
}

TEST_F(Udp, ThirdLayerErrorsAreNamedByTheSystem) {
    debug_flag[DEBUG_FLAG_COMUDP] = TRUE;
    WORD saved = debug_output_verbosity;
    debug_output_verbosity = 1;
    errno = ECONNREFUSED;
    testing::internal::CaptureStdout();
    EXPECT_EQ(comudp3_get_last_error(5, 42), ECONNREFUSED);
    std::string out = testing::internal::GetCapturedStdout();
    debug_output_verbosity = saved;
    EXPECT_NE(
        out.find("COMUDP3 port 05  line 0042 error 00111: " + std::string(strerror(ECONNREFUSED))),
        std::string::npos)
        << out;
}

struct timespec fake_now;
struct Report {
    WORD event;
    DWORD layer, handle;
};
std::vector<Report> reports;

TEST_F(Udp, FrontPanelHearsOncePerSecond) {
    tick_clock_hook = [](struct timespec *now) { *now = fake_now; };
    fake_now = {100, 0};
    tcpip_uip_event_hook = [](WORD event, int, int count, const DWORD *values) {
        EXPECT_EQ(count, 5);
        reports.push_back({event, values[0], values[1]});
        return BOOL{TRUE};
    };
    WORD h2, h3;
    ASSERT_EQ(UDP2Install(0, 0, FALSE, &h2), COMERR_OK);
    ASSERT_EQ(UDP3Install(0, 0, 0, FALSE, &h3), COMERR_OK);
    comudp2_uip_report(h2, UIPDEVT_UDPTX, 0, LOOPBACK, 1, 0);
    fake_now.tv_nsec = 500000000;
    comudp2_uip_report(h2, UIPDEVT_UDPTX, 0, LOOPBACK, 1, 0); // within 1 s: dropped
    comudp2_uip_report(h2, UIPDEVT_UDPRX, 0, LOOPBACK, 1, 0); // other direction: its own pace
    comudp3_uip_report(h3, UIPDEVT_UDPTX, 0, LOOPBACK, 1, 0);
    EXPECT_EQ(reports.size(), 3u);
    fake_now = {101, 1000000}; // 1001 ms after the first
    comudp2_uip_report(h2, UIPDEVT_UDPTX, 0, LOOPBACK, 1, 0);
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].event, UIPDEVT_UDPTX);
    EXPECT_EQ(reports[0].layer, 2u);
    EXPECT_EQ(reports[1].event, UIPDEVT_UDPRX);
    EXPECT_EQ(reports[2].layer, 3u);
    EXPECT_EQ(reports[3].event, UIPDEVT_UDPTX);
    // Uninstalling forgets the pace: the next holder's first send is reported.
    UDP2Uninstall(h2);
    ASSERT_EQ(UDP2Install(0, 0, FALSE, &h2), COMERR_OK);
    comudp2_uip_report(h2, UIPDEVT_UDPTX, 0, LOOPBACK, 1, 0);
    EXPECT_EQ(reports.size(), 5u);
    tick_clock_hook = nullptr;
}

TEST_F(Udp, DatagramTraces) {
    debug_flag[DEBUG_FLAG_COMUDP] = TRUE;
    WORD saved = debug_output_verbosity;
    debug_output_verbosity = 1;
    comm_udp_hooks.function_code_name = [](BYTE) { return "SETOUT"; };
    comm_udp_hooks.message_class_name = [](BYTE) { return "GPI"; };
    const char raw[] = "QRUDP001\x09\x34\x12\x01\x00\x02\x00\x03\x00\x10\x00\x05\x06\x07\x02\x00";
    const std::string header(raw, sizeof raw - 1);
    enum class Printer { Decoded, Separated, Plain };
    const struct {
        const char *name;
        Printer printer;
        WORD port;
        std::string bytes;
        std::string line; // "" for no output at all
    } cases[] = {
        {"decoded", Printer::Decoded, 10020, header + "\xAB\xCD",
         "comudp(7f000001:2724):RX : cm=09:(DA RK) ms=1234 as=001 di=002 si=003 ln=010 fc=05 "
         "cl=06 fl=07 ln=02 ab cd "},
        {"names on the GPI port", Printer::Decoded, 10016, header,
         "comudp(7f000001:2720):RX : cm=09:(DA RK) ms=1234 as=001 di=002 si=003 ln=010 "
         "fc=SETOUT cl=GPI fl=07 ln=02 "},
        {"set-up data as text", Printer::Decoded, 10021, header + "ok", "fl=07 ln=02 ok"},
        {"ends inside a field", Printer::Decoded, 10020, header.substr(0, 10),
         "comudp(7f000001:2724):RX : cm=09:(DA RK) "},
        {"separated", Printer::Separated, 10020, std::string("QRUDP001") + "ABCDEFGHIJKLMNOPQ",
         "comudp(7f000001:2724):RX: A-BC-DE-FG-HI-JK LMN-OP Q"},
        {"plain", Printer::Plain, 10020, std::string("QRUDP001") + "ab\x01",
         "comudp(7f000001:2724):RX: ab<01>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const BYTE *bytes = reinterpret_cast<const BYTE *>(c.bytes.data());
        int length = static_cast<int>(c.bytes.size());
        testing::internal::CaptureStdout();
        if (c.printer == Printer::Decoded)
            comudp_print_message("RX", LOOPBACK, c.port, bytes, length);
        else if (c.printer == Printer::Separated)
            x_comudp_print_message("RX", LOOPBACK, c.port, bytes, length);
        else
            old_comudp_print_message("RX", LOOPBACK, c.port, bytes, length);
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_GE(out.size(), c.line.size()) << out;
        EXPECT_EQ(out.substr(out.size() - c.line.size()), c.line) << out;
    }

    // Quiet without the flag, and the plain printer quiet for the ports its flags mute.
    debug_flag[0x61] = TRUE;
    testing::internal::CaptureStdout();
    old_comudp_print_message("RX", LOOPBACK, 10021, reinterpret_cast<const BYTE *>(header.data()),
                             static_cast<int>(header.size()));
    debug_flag[DEBUG_FLAG_COMUDP] = FALSE;
    comudp_print_message("RX", LOOPBACK, 10020, reinterpret_cast<const BYTE *>(header.data()),
                         static_cast<int>(header.size()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    debug_output_verbosity = saved;
}

TEST_F(Udp, EventFlagBeforeTcpIpIsFatal) {
    TCPIP_installed = FALSE;
    EXPECT_EXIT(comudp_event_flag(0), testing::ExitedWithCode(2), "");
}

// eth1 192.168.1.20/24 and eth0 10.0.0.5/8, the far ends p1 and p0 in the peer namespace.
class UdpTwoDevices : public Udp {
protected:
    void SetUp() override {
        Udp::SetUp();
        ZEB_NETNS_OR_SKIP(net);
        ASSERT_TRUE(net.link("eth1", "192.168.1.20/24", "p1", "192.168.1.1/24"));
        ASSERT_TRUE(net.link("eth0", "10.0.0.5/8", "p0", "10.0.0.1/8"));
        ASSERT_TRUE(net.enter());
        ASSERT_EQ(comm_tcpip_network_setup(), 2);
    }
    TestNet net;
};

TEST_F(UdpTwoDevices, BroadcastsLeaveThroughEveryDeviceAndUnicastsThroughOne) {
    WORD port = 10020;
    int at_p1 = net.peer_socket(port, "p1");
    int at_p0 = net.peer_socket(port, "p0");
    ASSERT_GE(at_p1, 0);
    ASSERT_GE(at_p0, 0);
    WORD h;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, UDPPACKETID), COMERR_OK);
    ASSERT_TRUE(comudp_set_tx_network_adapter(0));

    BYTE out[] = "........bcast";
    EXPECT_EQ(UDPSendBuffer2(h, host("172.30.0.9"), 0, out, 13, 1000), COMERR_OK);
    DWORD from = 0;
    EXPECT_EQ(take(at_p1, 1000, &from), "QRUDP001bcast");
    EXPECT_EQ(from, host("192.168.1.20"));
    EXPECT_EQ(take(at_p0, 1000, &from), "QRUDP001bcast");
    EXPECT_EQ(from, host("10.0.0.5"));
    EXPECT_EQ(take(at_p1, 200), "<none>");
    EXPECT_EQ(take(at_p0, 200), "<none>");

    BYTE uni[] = "........one";
    EXPECT_EQ(UDPSendBuffer2(h, host("10.0.0.1"), 0, uni, 11, 1000), COMERR_OK);
    EXPECT_EQ(take(at_p0, 1000, &from), "QRUDP001one");
    EXPECT_EQ(from, host("10.0.0.5"));
    EXPECT_EQ(take(at_p0, 200), "<none>");
    EXPECT_EQ(take(at_p1, 200), "<none>");

    // Loopback stays on the unit even with several devices.
    Peer peer;
    BYTE local[] = "........lo";
    EXPECT_EQ(UDPSendBuffer2(h, LOOPBACK, peer.port, local, 10, 1000), COMERR_OK);
    EXPECT_EQ(take(peer.fd), "QRUDP001lo");
    EXPECT_EQ(take(at_p1, 200), "<none>");
    close(at_p1);
    close(at_p0);
}

TEST_F(UdpTwoDevices, BroadcastFromTheReceiveSocketLeavesFromTheHandlesPort) {
    WORD port = 10021;
    int at_p1 = net.peer_socket(9999, "p1");
    ASSERT_GE(at_p1, 0);
    WORD h;
    ASSERT_EQ(UDPInstall(0, port, FALSE, &h, UDPPACKETID), COMERR_OK);
    EXPECT_FALSE(UDPBind(h, 0)); // through eth1
    BYTE out[] = "........query";
    EXPECT_EQ(UDPSendBufferRX(h, host("192.168.1.1"), 9999, out, 13, 1000), COMERR_OK);
    struct pollfd p = {at_p1, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 1000), 1);
    char buf[64];
    struct sockaddr_in sa = {};
    socklen_t len = sizeof sa;
    ssize_t n = recvfrom(at_p1, buf, sizeof buf, 0, reinterpret_cast<struct sockaddr *>(&sa), &len);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "QRUDP001query");
    EXPECT_EQ(ntohs(sa.sin_port), port); // peers answer to the handle's own port
    EXPECT_EQ(comudp_event_flag(h), COMM_EVENT_TX);
    close(at_p1);
}

TEST_F(UdpTwoDevices, BindTiesToTheDevicesInterface) {
    WORD h;
    ASSERT_EQ(UDPInstall(0, 0, FALSE, &h, nullptr), COMERR_OK);
    auto bound = [&] {
        char name[IFNAMSIZ] = {};
        socklen_t len = sizeof name;
        getsockopt(comudp_ctrl[h].hsock[RXSOCK], SOL_SOCKET, SO_BINDTODEVICE, name, &len);
        return std::string(name);
    };
    const struct {
        WORD index;
        const char *iface;
    } cases[] = {{0, "eth1"}, {1, "eth0"}, {255, ""}, {0, "eth1"}, {3, ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_FALSE(UDPBind(h, c.index));
        EXPECT_EQ(bound(), c.iface);
    }
}

} // namespace

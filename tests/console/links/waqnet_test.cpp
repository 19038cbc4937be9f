// The console link over TCP: its per-server report queues, the escaped send, the servers on
// 10015 and 10005 with their control messages, record execution and time-outs, the target
// list, and the relay of console records to a peer unit in a network namespace of the test's.
#include <gtest/gtest.h>

#include <thread>

#include "comm/ip/txchan.h"
#include "console/waqnet_env.h"
#include "net/nodes.h"
#include "peers/waqnet_peer.h"
#include "support/netns.h"
#include "support/xover_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class WaqNet : public WaqNetEnv {};

// A plain loopback socket bound to a source address of the test's choice.
int connect_from(const char *source, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, source, &a.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST_F(WaqNet, EachServerHasItsOwnQueueAndADeviceIsQueuedOnceWithItsLatestText) {
    SDVIDX cam = make_device("CAM1", "00CAM1", SD_KOQ_KLDK2FRM);
    // Both countdowns idle: nothing is queued.
    waqnet_sdr_update_request(cam);
    EXPECT_EQ(waqnet_sdr_queue_length(0) + waqnet_sdr_queue_length(1), 0u);

    waqnet_console_active = [] { return TRUE; };
    waqnet_server_active = [](int) { return TRUE; };
    TCPIP_installed = TRUE;
    for (const char *text : {"ONE", "TWO", "THREE"}) {
        set_text(cam, text);
        waqnet_sdr_update_request(cam);
    }
    EXPECT_EQ(waqnet_sdr_queue_length(0), 1u);
    EXPECT_EQ(waqnet_sdr_queue_length(1), 1u);
    // A report taken for one server still reaches the other.
    DWORD taken = 0;
    ASSERT_TRUE(waqnet_sdr_take(0, &taken));
    EXPECT_EQ(taken, cam);
    EXPECT_EQ(waqnet_sdr_queue_length(1), 1u);
    ASSERT_TRUE(waqnet_sdr_take(1, &taken));
    EXPECT_EQ(taken, cam);

    // Only the active server's queue takes a device.
    waqnet_server_active = [](int user) { return user == 1 ? TRUE : FALSE; };
    waqnet_sdr_update_request(cam);
    EXPECT_EQ(waqnet_sdr_queue_length(0), 0u);
    EXPECT_EQ(waqnet_sdr_queue_length(1), 1u);

    // Every node can wait at once, each once.
    for (int round = 0; round < 2; round++)
        for (WORD node = 0; node < MAX_ZEB_NODE; node++)
            waqnet_ipr_update_request(node);
    EXPECT_EQ(waqnet_ipr_queue_length(1), MAX_ZEB_NODE);
    waqnet_ipr_update_request(MAX_ZEB_NODE);
    EXPECT_TRUE(said("IP report request: node out of range"));
    EXPECT_EQ(waqnet_ipr_queue_length(1), MAX_ZEB_NODE);
}

TEST_F(WaqNet, ReportsAreEscapedIntoARoomForTheWorstCaseAndLongerOnesRefused) {
    Listener peer;
    ASSERT_TRUE(peer.ok());
    WORD handle = NULL_SOCKET;
    ASSERT_EQ(TCPIPInstall(0, addr_text(peer.port()).c_str(), nullptr, 1000, CLIENT_MODE, &handle),
              COMERR_OK);
    auto high = [](size_t n) { return std::string(n, '\x85'); };
    auto escaped = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++)
            s += "\\85";
        return s;
    };
    struct {
        std::string report;
        COMERR result;
        std::string wire; // what the peer reads
    } cases[] = {
        {"SR\x85\\"s, COMERR_OK, "SR\\85\\5C"},
        {high(341), COMERR_OK, escaped(341)},
        {high(342), COMERR_OK, escaped(342)},
        {high(WAQNET_REPORT_MAX), COMERR_OK, escaped(WAQNET_REPORT_MAX)},
        {high(WAQNET_REPORT_MAX + 1), COMERR_BUFFER, ""},
        {"", COMERR_OK, ""},
    };
    // The first send connects.
    EXPECT_EQ(waqnet_send(handle, reinterpret_cast<const BYTE *>("x"), 1, 2000), COMERR_OK);
    int fd = peer.accept_one();
    ASSERT_GE(fd, 0);
    ASSERT_EQ(read_n(fd, 1), "x");
    for (const auto &c : cases) {
        EXPECT_EQ(waqnet_send(handle, reinterpret_cast<const BYTE *>(c.report.data()),
                              static_cast<WORD>(c.report.size()), 2000),
                  c.result)
            << c.report.size();
        // A marker behind each report shows that nothing else came.
        waqnet_ipr_send(handle, reinterpret_cast<const BYTE *>("|"), 1, 2000);
        EXPECT_EQ(read_n(fd, c.wire.size() + 1), c.wire + "|") << c.report.size();
    }
    EXPECT_TRUE(said("WAQNET report too long, not sent"));
    close(fd);
    TCPIPUninstall(handle);
}

TEST_F(WaqNet, VexoGetsEveryDeviceThenChangesRecordsAreExecutedAndControlMessagesHonoured) {
    SDVIDX cam = make_device("CAM1", "00CAM1", SD_KOQ_KLDK2FRM);
    set_text(cam, "LIVE\x85\\");
    char address[32] = {};
    ASSERT_GT(statdev_get_return_address(address, sizeof address, cam), 0);
    waqnet_server_setup2(1);
    ASSERT_TRUE(wait_until([] { return listening(10015); }));

    Client vexo(10015);
    ASSERT_TRUE(vexo.ok());
    vexo.send("ZCONSOL1" + ETX);
    // Every device, named, its text escaped.
    EXPECT_EQ(message(vexo), "SR"s + address + '\0' + "CAM1" + '\0' + "LIVE\\85\\5C" + '\0' + ETX);
    // Two changes before the report leaves: one report, the second text.
    set_text(cam, "A");
    waqnet_sdr_update_request(cam);
    set_text(cam, "B");
    waqnet_sdr_update_request(cam);
    EXPECT_EQ(message(vexo), "SR"s + address + '\0' + "CAM1" + '\0' + "B" + '\0' + ETX);
    EXPECT_EQ(message(vexo, 300), "");

    // 2000 bytes without ETX are dropped up to the next ETX; the record behind them in the same
    // block is executed, as console input.
    vexo.send(std::string(2100, 'x') + ETX + VC_RECORD + ETX);
    ASSERT_TRUE(wait_until([] { return records_seen().size() == 1; }));
    EXPECT_TRUE(said("tcpip buffer overrun"));
    EXPECT_EQ(records_seen()[0].body, VC_RECORD.substr(2));
    EXPECT_EQ(records_seen()[0].source, MSRC_CONSOLE);

    // A second Vexo takes over; the first is closed.
    Client second(10015);
    ASSERT_TRUE(second.ok());
    second.send("ZCONSOL1" + ETX);
    EXPECT_TRUE(vexo.closed());
    EXPECT_EQ(message(second).substr(0, 2), "SR"); // the refresh of the new connection

    // "ZCONSOL0" is answered "ZCLOSE" and the connection closed.
    second.send("ZCONSOL0" + ETX);
    EXPECT_EQ(message(second), "ZCLOSE" + ETX);
    EXPECT_TRUE(second.closed());

    // 10 s of silence close a connection.
    Client quiet(10015);
    ASSERT_TRUE(quiet.ok());
    EXPECT_EQ(message(quiet).substr(0, 2), "SR"); // the refresh: the last traffic
    advance(9000);
    EXPECT_FALSE(quiet.closed(300));
    advance(1100);
    EXPECT_TRUE(quiet.closed());
}

TEST_F(WaqNet, PeerServerServesOnlyDefinedClientsAndBothServersGetEveryReport) {
    SDVIDX cam = make_device("CAM1", "00CAM1", SD_KOQ_KLDK2FRM);
    char address[32] = {};
    ASSERT_GT(statdev_get_return_address(address, sizeof address, cam), 0);
    waqnet_client_define(1, nullptr, nullptr, 0x7F000001, 0, 0); // opens 10005
    waqnet_server_setup2(1);
    ASSERT_TRUE(wait_until([] { return listening(10005) && listening(10015); }));

    // An address the node-definition file does not name is closed at once.
    int stranger = connect_from("127.0.0.2", 10005);
    ASSERT_GE(stranger, 0);
    EXPECT_TRUE(peer_closed(stranger, 3000));
    close(stranger);
    EXPECT_TRUE(said("no console client"));

    Client peer(10005), vexo(10015);
    ASSERT_TRUE(peer.ok() && vexo.ok());
    peer.send("ZCONSOL1" + ETX);
    vexo.send("ZCONSOL1" + ETX);
    EXPECT_EQ(message(vexo).substr(0, 2), "SR"); // the refresh
    set_text(cam, "NEW");
    waqnet_sdr_update_request(cam);
    // Each server gets the report: the first form to the peer, the named one to Vexo.
    EXPECT_EQ(message(peer), "SR"s + address + '\0' + "NEW" + '\0' + ETX);
    EXPECT_EQ(message(vexo), "SR"s + address + '\0' + "CAM1" + '\0' + "NEW" + '\0' + ETX);

    // Records from a defined peer are executed.
    peer.send(VC_RECORD + ETX);
    ASSERT_TRUE(wait_until([] { return records_seen().size() == 1; }));

    // Both countdowns run out: nothing more is queued.
    advance(WAQNET_ACTIVE_MS);
    waqnet_sdr_update_request(cam);
    EXPECT_EQ(waqnet_sdr_queue_length(0) + waqnet_sdr_queue_length(1), 0u);
}

TEST_F(WaqNet, TargetListChoosesClientsAndLocalExecution) {
    // Clients at 10.1.0.2 and 10.1.0.3; the unit's own address is unknown here (0), so the
    // list uses a named peer and "0.0.0.0" for the rest.
    waqnet_client_define(1, nullptr, nullptr, 0x0A010002, 0, 0);
    waqnet_client_define(2, nullptr, nullptr, 0x0A010003, 0, 0);
    struct {
        int32_t required;
        const char *text;
        bool ignore;     // local console records relayed only
        bool two, three; // the clients that are targets
    } cases[] = {
        {1, "all", false, true, true},
        {1, "LOCAL", false, false, false},
        {1, "10.1.0.2", true, true, false},
        {1, "0.0.0.0", true, false, false},
        {1, "not;an;ip", true, false, false},
        {0, "junk", false, true, true},
        {2, "10.1.0.2", false, false, false},
        {1, "10.1.0.3;all", true, false, true},
        {1, "10.1.0.2;10.1.0.3", true, true, true},
    };
    for (const auto &c : cases) {
        waqnet_target_required = c.required;
        ZEBcona_local_console_ignore = !c.ignore;
        waqnet_variable_hdlr(SV_WAQNET_TARGET, c.text);
        EXPECT_EQ(ZEBcona_local_console_ignore.load(), c.ignore ? TRUE : FALSE) << c.text;
        EXPECT_EQ(waqnet_client_enabled(0x0A010002), c.two ? TRUE : FALSE) << c.text;
        EXPECT_EQ(waqnet_client_enabled(0x0A010003), c.three ? TRUE : FALSE) << c.text;
    }
    // Another type is ignored, and so is an empty text.
    ZEBcona_local_console_ignore = TRUE;
    waqnet_variable_hdlr(SV_WAQNET_TARGET + 1, "all");
    waqnet_variable_hdlr(SV_WAQNET_TARGET, "");
    EXPECT_TRUE(ZEBcona_local_console_ignore.load());
}

// The relay: each console record reaches a peer unit's 10005 once with its ETX, even when the
// node-definition file names the peer again, and what the peer sends back is read.
TEST_F(WaqNet, ConsoleRecordsReachAPeerUnitOnceEach) {
    TestNet net;
    if (!net.ok() || !net.pair("10.77.0.1/24", "10.77.0.2/24"))
        GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(net.enter());
    zeb_peer::WaqnetPeer peer(net.peer_name(), "10.77.0.2");
    ASSERT_TRUE(peer.ok());

    for (int i = 0; i < 2; i++) // the file read twice
        waqnet_client_define(3, nullptr, nullptr, 0x0A4D0002, 0, 0);
    waqnet_autosetup = TRUE;
    const std::string first = "DRROUTER\0"s, second = "VCNAME\0v\0"s;
    // The transmit task sends what it gathered once 100 ms of the tick pass without more.
    auto ticking = [this](const std::function<bool()> &done) {
        return wait_until([&] {
            advance(50);
            return done();
        });
    };
    waqnet_message_output(first.data(), static_cast<WORD>(first.size()));
    ASSERT_TRUE(ticking([&] { return peer.accept_within(20); }));
    waqnet_message_output(second.data(), static_cast<WORD>(second.size()));
    std::string want = first + ETX + second + ETX, got;
    ticking([&] {
        got += peer.read_some(want.size() + 1 - got.size(), 20);
        return got.size() >= want.size();
    });
    EXPECT_EQ(got, want);
    got += peer.read_some(1, 300);
    EXPECT_EQ(got, want);                  // nothing twice
    EXPECT_FALSE(peer.accept_within(200)); // one connection only
}

// With every buffered channel taken, the receive task still sends its console-online message,
// unbuffered, and says so once.
TEST_F(WaqNet, ControlMessagesGoOutUnbufferedWhenNoChannelIsFree) {
    static char label[] = "other";
    for (WORD i = 0; i < MAX_TCPTX_USER; i++)
        ASSERT_LT(tcptx_register(nullptr, label), MAX_TCPTX_USER);
    tally_hooks.ZEBcona_online = [] { return TRUE; };
    waqnet_server_setup2(1);
    ASSERT_TRUE(wait_until([] { return listening(10015); }));
    Client vexo(10015);
    ASSERT_TRUE(vexo.ok());
    ASSERT_TRUE(wait_until([] { return waqnet_server_connected(1); }));
    advance(2100); // the console-online message is due with the next bytes received
    vexo.send("ZEND" + ETX);
    EXPECT_EQ(message(vexo), "ZCONSOL1" + ETX);
    advance(2100);
    vexo.send("ZEND" + ETX);
    EXPECT_EQ(message(vexo), "ZCONSOL1" + ETX);
    std::string text = out();
    size_t first = text.find("no buffered TCP channel free");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("no buffered TCP channel free", first + 1), std::string::npos);
}

// Only the active unit of a changeover pair queues reports for the TCP consoles: its standby
// partner's would describe devices it does not drive.
TEST_F(WaqNet, StandbyUnitQueuesNothingForTheConsoles) {
    SDVIDX cam = make_device("CAM1", "00CAM1", SD_KOQ_KLDK2FRM);
    waqnet_console_active = [] { return TRUE; };
    waqnet_server_active = [](int) { return TRUE; };
    struct {
        const char *what;
        BOOL active;
        DWORD queued; // on each server
    } steps[] = {{"standby", FALSE, 0}, {"active again", TRUE, 1}, {"standby again", FALSE, 0}};
    for (const auto &s : steps) {
        SCOPED_TRACE(s.what);
        xover_make(s.active);
        TCPIP_installed = TRUE;
        ASSERT_EQ(xover_local_active(MAX_ZEB_NODE), s.active);
        set_text(cam, s.what);
        waqnet_sdr_update_request(cam);
        EXPECT_EQ(waqnet_sdr_queue_length(0), s.queued);
        EXPECT_EQ(waqnet_sdr_queue_length(1), s.queued);
        DWORD taken = 0;
        for (int user = 0; user < WAQNET_SERVERS; user++)
            while (waqnet_sdr_take(user, &taken)) {
            }
    }
}

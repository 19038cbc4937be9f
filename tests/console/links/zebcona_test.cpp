// The serial console link on a pseudo-terminal, spoken to by the console's side written from the
// frame layout: frames received whole and byte by byte, acknowledgements, framing and escaping
// of what the unit sends, the console task's execution, relay, acknowledgement rules and
// retransmission, the receive log, flow control and the IP report request ring.
#include "console/zebcona_env.h"

#include <atomic>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "comm/ip/txchan.h"
#include "console/reports.h"
#include "core/leds.h"
#include "net/changeover/xover.h"
#include "net/nodes.h"
#include "peers/waqnet_peer.h"
#include "statdev/clock.h"
#include "support/netns.h"
#include "tally/tally.h"

using namespace zeb_test;
namespace cc = zeb_test::console;
using namespace std::string_literals;

namespace {

class Zebcona : public ZebconaEnv, public testing::WithParamInterface<bool> {};

std::string vc(const std::string &body) {
    return "VC" + body;
}

} // namespace

TEST_P(Zebcona, NullMessageIsAcknowledgedThenTimeAndDate) {
    bool bytewise = GetParam();
    std::string null_message = "$0001b14;\r\n";
    ASSERT_EQ(null_message, cc::frame(""));
    send(null_message, bytewise);
    auto got = frames(3);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].raw, "$005@1b14188c;\r\n");
    EXPECT_EQ(got[0].raw.size(), 16u);
    EXPECT_EQ(got[1].raw.substr(0, 6), "$00eTR");
    EXPECT_EQ(got[2].raw.substr(0, 6), "$00cYR");
    for (auto &f : got)
        EXPECT_TRUE(f.crc_ok) << f.raw;
    EXPECT_TRUE(ZEBcona_online());
}

TEST_P(Zebcona, FramesAreReadAsTheLayoutSays) {
    bool bytewise = GetParam();
    const std::string full(318, 'x');
    struct Case {
        const char *what;
        std::string sent;
        std::vector<std::string> bodies; // what the handler gets, in order
        size_t acks;
    } cases[] = {
        {"escape", cc::frame_sent("VC/2F"), {"/"}, 1},
        {"320 announced", cc::frame_sent(vc(full)), {full}, 1},
        {"321 announced", cc::frame_sent(vc(full + "y")), {}, 0},
        {"wrong CRC, then its retransmission",
         cc::frame_sent("VCa").replace(7, 1, "0") + cc::frame_sent("VCa"),
         {"a"},
         1},
        {"'$' inside a payload", "$010VCab" + cc::frame("VCxy"), {"xy"}, 1},
        {"non-hex length digit", "$0g5VCabc" + cc::frame("VCok"), {"ok"}, 1},
        {"non-hex escape digit", cc::frame_sent("VC/G1") + cc::frame("VCok"), {"ok"}, 1},
        {"NUL, ';' and control bytes kept",
         cc::frame_sent(std::string("VC\0;\x01\x1f", 6)),
         {std::string("\0;\x01\x1f", 4)},
         1},
        {"upper-case digits", cc::frame_sent("VCAbc", "%03X", "%X"), {"Abc"}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> hold(console_records_lock);
            console_records.clear();
        }
        send(c.sent, bytewise);
        auto got = c.acks ? frames(c.acks) : quiet_frames();
        got = std::vector<cc::Frame>(got.begin(), got.end());
        auto extra = quiet_frames(150);
        got.insert(got.end(), extra.begin(), extra.end());
        ASSERT_EQ(got.size(), c.acks);
        for (auto &f : got)
            EXPECT_EQ(f.payload[0], '@') << f.raw;
        auto seen = records();
        ASSERT_EQ(seen.size(), c.bodies.size());
        for (size_t i = 0; i < seen.size(); i++)
            EXPECT_EQ(seen[i].body, c.bodies[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(WholeAndBytewise, Zebcona, testing::Bool());

TEST_F(ZebconaEnv, AcknowledgementOfAFrameCarriesItsCrc) {
    ZEBcona_send_ack(CONSOLE_COMPORT, 0x1234, 1);
    auto got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].raw, "$005@1234698d;\r\n");
}

TEST_F(ZebconaEnv, MessagesAreFramedEscapedAndBounded) {
    struct Case {
        const char *what;
        std::string message;
        bool framed;
        std::string sent; // the payload as it goes over the line, when framed
        const char *warning;
    } cases[] = {
        {"310 plain bytes", std::string(310, 'p'), true, std::string(310, 'p'), nullptr},
        {"311 plain bytes", std::string(311, 'p'), false, "", nullptr},
        {"300 bytes needing escapes", std::string(300, '\x85'), false, "",
         "message too long once escaped"},
        {"escapes", "\x85$;/a", true, "/85/24/3B/2Fa", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        said("");
        WORD h =
            ZEBcona_send_message(CONSOLE_COMPORT, reinterpret_cast<const BYTE *>(c.message.data()),
                                 static_cast<WORD>(c.message.size()));
        if (!c.framed) {
            EXPECT_EQ(h, 0xFFFF);
            if (c.warning) {
                EXPECT_TRUE(said(c.warning)) << captured_;
            }
            continue;
        }
        ASSERT_NE(h, 0xFFFF);
        ZEBcona_tx_start(CONSOLE_COMPORT, h);
        auto got = frames(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_TRUE(got[0].crc_ok);
        EXPECT_EQ(got[0].payload, c.message);
        EXPECT_EQ(got[0].raw.substr(4, c.sent.size()), c.sent);
        EXPECT_LE(got[0].raw.size(), CONSOLE_FRAME_SIZE);
    }
}

TEST_F(ZebconaEnv, RecordIsExecutedRelayedAndAcknowledgedOnce) {
    std::string f = cc::frame(vc("NAME"));
    send(f);
    auto got = frames(1);
    ASSERT_EQ(got.size(), 1u);
    char expect[8];
    snprintf(expect, sizeof expect, "@%04x", cc::frame_crc(f));
    EXPECT_EQ(got[0].payload, expect);
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "NAME");
    EXPECT_EQ(seen[0].source, MSRC_CONSOLE);
    EXPECT_EQ(seen[0].priority, 128);
    EXPECT_EQ(relayed(), std::vector<std::string>{vc("NAME")});

    // An unknown code: no acknowledgement, a warning, counted.
    BYTE before = ZEBcona_event[58];
    said("");
    send(cc::frame("ZQxyz"));
    EXPECT_TRUE(within(2000, [&] { return ZEBcona_event[58] != before; }));
    EXPECT_TRUE(quiet_frames(200).empty());
    // The warning follows the count: it is waited for.
    EXPECT_TRUE(within(5000, [&] {
        return said("Record \"ZQxy\": refused, no record type has its code (console link");
    })) << captured_;
    EXPECT_TRUE(said("WARNING: ")) << captured_;
    EXPECT_EQ(records().size(), 1u);
}

TEST_F(ZebconaEnv, LocalConsoleIgnoredRelaysAllButVariableRecords) {
    waqnet_enabled = TRUE;
    ZEBcona_local_console_ignore = TRUE;
    send(cc::frame("DNdest") + cc::frame(vc("VAR")));
    EXPECT_EQ(frames(2).size(), 2u);
    waqnet_enabled = FALSE;
    ZEBcona_local_console_ignore = FALSE;
    auto seen = records();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "VAR");
    EXPECT_EQ(relayed(), (std::vector<std::string>{"DNdest", vc("VAR")}));
}

TEST_F(ZebconaEnv, RecordIsNotAcknowledgedWhileFewReceiveBuffersAreFree) {
    {
        std::lock_guard<std::mutex> hold(console_records_lock);
        console_handler_block = true;
    }
    std::vector<std::string> sent;
    for (int i = 0; i < 8; i++)
        sent.push_back(cc::frame(vc("R" + std::to_string(i))));
    send(sent[0]);
    ASSERT_TRUE(within(3000, [] {
        std::lock_guard<std::mutex> hold(console_records_lock);
        return console_handler_waiting;
    }));
    for (int i = 1; i < 8; i++)
        send(sent[i]);
    // The first record is being executed, seven wait: eight of sixteen buffers are free.
    ASSERT_TRUE(within(3000, [] { return ZEBcona_rx_free_count() == 8; }));
    {
        std::lock_guard<std::mutex> hold(console_records_lock);
        console_handler_block = false;
        console_handler_cv.notify_all();
    }
    auto got = frames(7);
    auto extra = quiet_frames(200);
    got.insert(got.end(), extra.begin(), extra.end());
    ASSERT_EQ(got.size(), 7u);
    for (int i = 1; i < 8; i++) {
        char expect[8];
        snprintf(expect, sizeof expect, "@%04x", cc::frame_crc(sent[i]));
        EXPECT_EQ(got[i - 1].payload, expect);
    }
    EXPECT_EQ(records().size(), 8u);
}

TEST_F(ZebconaEnv, UnacknowledgedMessageGoesOutFourTimesThenIsGivenUp) {
    send("\r"); // online
    ASSERT_TRUE(within(2000, [] { return ZEBcona_online(); }));
    WORD free_before = ZEBcona_tx_free_count();
    send_console_message("SRxx", 4);
    std::vector<cc::Frame> sends = frames(1);
    for (int i = 0; i < 4; i++) {
        // Keeps the console online; the message's 2000 ms run on the placed clock.
        send("\r");
        advance(1999);
        EXPECT_TRUE(quiet_frames(150).empty()) << i;
        advance(1);
        auto got = frames(1, i < 3 ? 3000 : 300);
        sends.insert(sends.end(), got.begin(), got.end());
    }
    ASSERT_EQ(sends.size(), 4u);
    for (auto &f : sends)
        EXPECT_EQ(f.payload, "SRxx");
    EXPECT_TRUE(within(2000, [&] { return ZEBcona_tx_free_count() == free_before; }));
    EXPECT_TRUE(said("(TXfail)")) << captured_;
}

TEST(ZebconaState, IpRequestRingHoldsEveryNodeOnce) {
    start_runtime();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(ZEBcona_init());
    for (int round = 0; round < 2; round++)
        for (WORD node = 0; node < ZEBCONA_IPR_NODES; node++)
            ZEBcona_ipr_request(node);
    EXPECT_EQ(zebcona_ipr_pending(), ZEBCONA_IPR_NODES);
    ZEBcona_ipr_request(ZEBCONA_IPR_NODES);
    EXPECT_EQ(zebcona_ipr_pending(), ZEBCONA_IPR_NODES);
    zebcona_task_pass(0);
    EXPECT_EQ(zebcona_ipr_pending(), 0u);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
}

TEST(ZebconaState, FlowControlFollowsFreeTransmitBuffers) {
    start_runtime();
    ASSERT_TRUE(ZEBcona_init());
    zebcona_tx_hold = TRUE; // queued buffers stay queued
    std::vector<WORD> taken;
    auto take_until = [&](WORD free) {
        while (ZEBcona_tx_free_count() > free) {
            WORD h = ZEBcona_send_message(CONSOLE_COMPORT, reinterpret_cast<const BYTE *>("x"), 1);
            ASSERT_NE(h, 0xFFFF);
            ZEBcona_tx_start(CONSOLE_COMPORT, h);
            taken.push_back(h);
        }
    };
    auto give_until = [&](WORD free) {
        while (ZEBcona_tx_free_count() < free) {
            zebcona_tx_drop(taken.back());
            taken.pop_back();
        }
    };
    struct Step {
        bool take;
        WORD free;
        BOOL busy, available;
    } steps[] = {
        {true, 512, FALSE, TRUE},  {true, 511, TRUE, TRUE},    {true, 492, TRUE, TRUE},
        {true, 491, TRUE, FALSE},  {false, 532, FALSE, FALSE}, {false, 533, FALSE, TRUE},
        {false, 600, FALSE, TRUE}, {true, 491, TRUE, FALSE},   {false, 1024, FALSE, TRUE},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.free);
        if (s.take)
            take_until(s.free);
        else
            give_until(s.free);
        ASSERT_EQ(ZEBcona_tx_free_count(), s.free);
        EXPECT_EQ(ZEBcona_tx_busy(), s.busy);
        EXPECT_EQ(ZEBcona_tx_available(), s.available);
    }
    zebcona_tx_hold = FALSE;
}

TEST_F(ZebconaEnv, ConfiguringAfterThirtyTwoQuickIntervalsUntilOffline) {
    for (int i = 0; i <= 32; i++) {
        EXPECT_FALSE(ZEBcona_configuring()) << i;
        send(cc::frame(vc(std::to_string(i))));
        ASSERT_EQ(frames(1).size(), 1u) << i;
        advance(200);
    }
    EXPECT_TRUE(ZEBcona_configuring());
    // 5000 ms of silence: offline, the log starts again.
    advance(5000);
    EXPECT_TRUE(within(2000, [] { return !ZEBcona_online(); }));
    EXPECT_FALSE(ZEBcona_configuring());
}

TEST_F(ZebconaEnv, BadAcknowledgementsAreWarnedAndMatchNothing) {
    send("\r");
    ASSERT_TRUE(within(2000, [] { return ZEBcona_online(); }));
    send_console_message("SRxx", 4);
    auto sent = frames(1);
    ASSERT_EQ(sent.size(), 1u);
    WORD in_use = static_cast<WORD>(ZEBCONA_TXBUFS - ZEBcona_tx_free_count());
    char good[8], too_long[9], bad_digit[8];
    snprintf(good, sizeof good, "@%04x", sent[0].crc);
    snprintf(too_long, sizeof too_long, "@%04x0", sent[0].crc);
    snprintf(bad_digit, sizeof bad_digit, "@%03xG", sent[0].crc >> 4);
    for (const char *ack : {too_long, bad_digit}) {
        SCOPED_TRACE(ack);
        said("");
        BYTE unmatched = ZEBcona_event[61];
        send(cc::frame(ack));
        ASSERT_TRUE(within(5000, [&] { return ZEBcona_event[61] != unmatched; }));
        EXPECT_TRUE(within(5000, [&] { return said("WARNING: "); })) << captured_;
        EXPECT_EQ(captured_.find("SOFTWARE: "), std::string::npos) << captured_;
        EXPECT_EQ(ZEBCONA_TXBUFS - ZEBcona_tx_free_count(), in_use);
    }
    send(cc::frame(good));
    EXPECT_TRUE(within(2000, [&] { return ZEBcona_tx_free_count() == ZEBCONA_TXBUFS; }));
}

TEST(ZebconaState, SetUpOnAnotherPortIsRefused) {
    start_runtime();
    testing::internal::CaptureStdout();
    console1_enable = TRUE;
    ASSERT_TRUE(ZEBcona_init());
    EXPECT_TRUE(ZEBcona_setup(2, 0, 0, 0, 0, "", RM_ZEBCONA, 0, TRUE));
    EXPECT_FALSE(ZEBcona_is_setup());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
    EXPECT_NE(out.find("logical port 1 only"), std::string::npos) << out;
}

TEST(ZebconaState, DamagedDateSourceReportsTheInternalClock) {
    start_runtime();
    testing::internal::CaptureStdout();
    clock_date_sync = static_cast<CLKDS>(7);
    char report[16];
    ASSERT_EQ(build_date_report(report, sizeof report), DATE_REPORT_LENGTH);
    clock_date_sync = CDS_INT;
    EXPECT_EQ(std::string(report, 3), "YR0");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
}

TEST_F(ZebconaEnv, ConsoleLedFollowsTheLinkAndTheChangeover) {
    struct Step {
        const char *what;
        XOVER_ACTIVE_STATUS status;
        bool online;
        int led15, led2;
    } steps[] = {
        {"offline, no TCP console", XAS_ACTIVE, false, 0, 1},
        {"online in local mode", XAS_ACTIVE, true, 1, 1},
        {"online, not in local mode", XAS_INACTIVE, true, 0, 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        xover_active_status = s.status;
        if (s.online) {
            send("\r");
            ASSERT_TRUE(within(2000, [] { return ZEBcona_online(); }));
        }
        EXPECT_TRUE(within(2000, [&] { return led15 == s.led15 && led2 == s.led2; }))
            << led15 << " " << led2;
    }
    // A record makes it blink (the placed clock stands still, so it blinks on).
    xover_active_status = XAS_ACTIVE;
    send(cc::frame(vc("X")));
    ASSERT_EQ(frames(1).size(), 1u);
    int changes = led15_changes;
    EXPECT_TRUE(within(2000, [&] { return led15_changes >= changes + 4; }));
    xover_active_status = XAS_UNKNOWN;
}

// A peer unit this console's records are relayed to sends its status-device reports back over
// the same connection; each reaches the serial console as a report frame of its own.
TEST_F(ZebconaEnv, PeerUnitReportsReachTheSerialConsole) {
    TestNet net;
    if (!net.ok() || !net.pair("10.77.0.1/24", "10.77.0.2/24"))
        GTEST_SKIP() << "no network namespaces here";
    ASSERT_TRUE(comm_tcpip_setup());
    tcptx_init();
    waqnet_init();
    tally_hooks.ZEBcona_online = ZEBcona_online;
    ASSERT_TRUE(net.enter());
    zeb_peer::WaqnetPeer peer(net.peer_name(), "10.77.0.2");
    ASSERT_TRUE(peer.ok());
    send("\r"); // online: the link reads what peers send back only then
    ASSERT_TRUE(within(2000, [] { return ZEBcona_online(); }));

    waqnet_client_define(3, nullptr, nullptr, 0x0A4D0002, 0, 0);
    waqnet_client_setup(FALSE);
    ASSERT_TRUE(peer.accept_within(3000));
    const std::string reports[] = {"SR00CAM1\0LIVE\0"s, "SR00CAM2\0OFF\0"s};
    ASSERT_TRUE(peer.send_bytes(reports[0] + '\x03' + "XX\0"s + '\x03' + reports[1] + '\x03'));
    auto got = frames(2);
    ASSERT_EQ(got.size(), 2u);
    for (size_t i = 0; i < got.size(); i++) {
        EXPECT_TRUE(got[i].crc_ok);
        EXPECT_EQ(got[i].payload, reports[i]); // the other message is dropped
    }
    EXPECT_TRUE(quiet_frames(300).empty());
}

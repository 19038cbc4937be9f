// The websocket server on its port: handshakes checked against the web sessions, slots and
// their limits, the status message on the placed clock, frames in pieces and together, control
// frames, broadcasts only to open pages, and a page closed with its session. These bind port
// 3000: run them in a network namespace of their own.
#include <gtest/gtest.h>

#include <memory>

#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "net/net.h"
#include "support/xover_env.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_tx.h"
#include "web/waccount.h"
#include "web/websocket_env.h"

using namespace zeb_test;
using namespace std::string_literals;

namespace {

class Websocket : public WsEnv {
protected:
    void SetUp() override {
        WsEnv::SetUp();
        WapiRecorder::install();
        serve();
    }
    void TearDown() override { WapiRecorder::restore(); }
};

const std::string STATUS_ACTIVE("\x81\x06\x57\x53\x00\x30\x31\x03", 8);

} // namespace

TEST_F(Websocket, LiveSessionIsAcceptedWithItsProtocolEchoed) {
    std::string id = admin_session();
    WsClient c;
    c.send(ws_request(ws_protocol("qr.zeb.Admin." + id)));
    EXPECT_EQ(c.answer(), ws_accepted("Admin." + id));
    // The name of the built-in administrator in any case is the administrator (a login of its
    // own: a session holds one page).
    WsClient lower;
    EXPECT_TRUE(lower.open("admin." + admin_session()));
}

TEST_F(Websocket, RefusedHandshakesGetTheBadRequestAndAClose) {
    make_user("op", 2, "User");
    std::string admin = admin_session();
    std::string op = session_of(3, 2);
    WsClient first;
    ASSERT_TRUE(first.open("Admin." + admin));
    const std::string good = ws_protocol("qr.zeb.Admin." + admin);
    struct Case {
        std::string request;
        std::string protocol_as_read;
    } cases[] = {
        {ws_request(ws_protocol("Admin." + admin)), ""},
        {ws_request(good, "GET / HTTP/1.1", false), "Admin." + admin},
        {ws_request(good, "GET / HTTP/1.1", true, false), "Admin." + admin},
        {ws_request(good, "GET / HTTP/1.1", true, true, false), "Admin." + admin},
        {ws_request(good, "GET / HTTP/1.0"), "Admin." + admin},
        // The protocol of a page already open, and the same session with text after it: one
        // slot a session.
        {ws_request(good), "Admin." + admin},
        {ws_request(ws_protocol("qr.zeb.Admin." + admin + ".a")), "Admin." + admin + ".a"},
        {ws_request(ws_protocol("qr.zeb.Admin." + admin + ",d")), "Admin." + admin + ",d"},
        // The session under another user, an unknown user, an unknown session, no session.
        {ws_request(ws_protocol("qr.zeb.op." + admin)), "op." + admin},
        {ws_request(ws_protocol("qr.zeb.Admin." + op)), "Admin." + op},
        {ws_request(ws_protocol("qr.zeb.nobody." + admin)), "nobody." + admin},
        {ws_request(ws_protocol("qr.zeb.Admin.0123456789abcdef")), "Admin.0123456789abcdef"},
        {ws_request(ws_protocol("qr.zeb.Admin")), "Admin"},
        // Too long to read: refused whole, nothing overflows.
        {ws_request(ws_protocol("qr.zeb." + std::string(63, 'A'))), ""},
    };
    for (const Case &c : cases) {
        WsClient w;
        w.send(c.request);
        EXPECT_EQ(w.answer(), ws_refused(c.protocol_as_read)) << c.request;
        EXPECT_TRUE(w.closed()) << c.request;
    }
    WsClient mine;
    EXPECT_TRUE(mine.open("op." + op));
}

// An account of the page records that is no web API user opens the page of its own login, under
// the name it logged in with only; its removal closes that page.
TEST_F(Websocket, AnAccountOfThePageRecordsOpensItsOwnPageOnly) {
    output_of([] {
        np_run(np_body("user_1", "np1", "", '0'));
        np_run(np_body("user_2", "np2", "", '1'));
    });
    make_user("op", 2, "User");
    WORD slot = web_check_user_name("np1");
    ASSERT_NE(slot, WEB_NO_ACCOUNT);
    char id[WEB_SESSION_ID_SIZE] = {}, nameless[WEB_SESSION_ID_SIZE] = {};
    ASSERT_TRUE(web_session_create(slot, WAPI_NO_USER_INDEX, id, sizeof id, "np1"));
    ASSERT_TRUE(web_session_create(slot, WAPI_NO_USER_INDEX, nameless, sizeof nameless));
    std::string np1 = id;
    for (const std::string &protocol : {"np2." + np1, "NP1." + np1, "op." + np1, "Admin." + np1,
                                        "nobody." + np1, "np1." + std::string(nameless)}) {
        WsClient w;
        w.send(ws_request(ws_protocol("qr.zeb." + protocol)));
        EXPECT_EQ(w.answer(), ws_refused(protocol)) << protocol;
    }
    WsClient mine;
    ASSERT_TRUE(mine.open("np1." + np1));
    output_of([] { web_user_name_pass_remove("", "user_1\0np1\0"s.data(), 12); });
    EXPECT_TRUE(mine.closed());
    WsClient again;
    again.send(ws_request(ws_protocol("qr.zeb.np1." + np1)));
    EXPECT_EQ(again.answer(), ws_refused("np1." + np1));
}

TEST_F(Websocket, ServiceSessionIdIsOffUntilSet) {
    WsClient before;
    before.send(ws_request(ws_protocol("qr.zeb.Tool.svc0123")));
    EXPECT_EQ(before.answer(), ws_refused("Tool.svc0123"));
    snprintf(websocket_service_session_id, sizeof websocket_service_session_id, "svc0123");
    WsClient after;
    EXPECT_TRUE(after.open("Toolbox.svc0123"));
    EXPECT_TRUE(wait_until([] {
        return strcmp(WebsocketCtrl[0].appname, "Tool") == 0 ||
               strcmp(WebsocketCtrl[1].appname, "Tool") == 0;
    }));
    WsClient other;
    other.send(ws_request(ws_protocol("qr.zeb.Tool.svc0124")));
    EXPECT_EQ(other.answer(), ws_refused("Tool.svc0124"));
}

TEST_F(Websocket, HandshakeInPiecesIsJoinedWithinOnePeriod) {
    std::string id = admin_session();
    std::string r = ws_request(ws_protocol("qr.zeb.Admin." + id));
    WsClient c;
    c.send(r.substr(0, 20));
    taken_in();
    EXPECT_EQ(occupied(), 0);
    usleep(200000);
    advance(200);
    EXPECT_TRUE(c.quiet(100));
    c.send(r.substr(20));
    EXPECT_EQ(c.answer(), ws_accepted("Admin." + id));
}

TEST_F(Websocket, SilentConnectionIsClosedAfterOnePeriod) {
    WsClient silent;
    taken_in();
    advance(900);
    EXPECT_FALSE(silent.closed(300));
    advance(600);
    EXPECT_TRUE(silent.closed());
    EXPECT_EQ(occupied(), 0);
    // Its place and its handle are given back once: a page that opens after it stays open.
    WsClient page;
    ASSERT_TRUE(page.open("Admin." + admin_session()));
    EXPECT_FALSE(page.closed(300));
}

TEST_F(Websocket, NinthPageIsTurnedAway) {
    std::vector<std::unique_ptr<WsClient>> eight;
    for (int i = 0; i < 8; i++) {
        eight.push_back(std::make_unique<WsClient>());
        ASSERT_TRUE(eight.back()->open("Admin." + admin_session()));
    }
    EXPECT_EQ(occupied(), 8);
    std::string out = output_of([] {
        WsClient ninth;
        ninth.send(ws_request(ws_protocol("qr.zeb.Admin." + admin_session())));
        EXPECT_TRUE(ninth.closed());
    });
    EXPECT_NE(out.find("Reached to Max Concurrent Clients numbers of"), std::string::npos) << out;
    EXPECT_EQ(occupied(), 8);
}

TEST_F(Websocket, ConnectionsInTheirHandshakeTakeNoSlot) {
    // A full pending pool of connections that never finish their handshake, from as many
    // addresses as it takes (one address holds a few places only).
    std::vector<std::unique_ptr<WsClient>> held;
    for (int i = 0; i < WEBSOCKET_PENDING; i++) {
        std::string from = "127.0.1." + std::to_string(1 + i / WEBSOCKET_PENDING_PER_ADDRESS);
        held.push_back(std::make_unique<WsClient>(from.c_str()));
        ASSERT_TRUE(held.back()->ok()) << from;
        held.back()->send("GET / HTTP/1.1\r\n");
    }
    // The listener takes them in the order they came, each after the one before: the page's
    // connection comes to a full pool in that order.
    EXPECT_EQ(occupied(), 0);
    // A page still opens, and the next connection pushes out the one that waited longest.
    WsClient page;
    ASSERT_TRUE(page.open("Admin." + admin_session()));
    EXPECT_TRUE(held.front()->closed());
    EXPECT_EQ(occupied(), 1);
    for (size_t i = 1; i < held.size(); i++)
        EXPECT_FALSE(held[i]->closed(0)) << i;
    // The page left its place as it opened: one newcomer takes that place and pushes no one
    // out; the next one pushes out the longest waiting of an address that holds most, the
    // first of the second address (the first address lost one place).
    WsClient first("127.0.2.1");
    first.send("GET / HTTP/1.1\r\n"); // before the next comes: a silent one would go first
    WsClient second("127.0.2.2");
    const size_t pushed = WEBSOCKET_PENDING_PER_ADDRESS;
    EXPECT_TRUE(held[pushed]->closed());
    for (size_t i = 1; i < held.size(); i++) {
        if (i != pushed) {
            EXPECT_FALSE(held[i]->closed(0)) << i;
        }
    }
    EXPECT_FALSE(first.closed(0));
    EXPECT_EQ(occupied(), 1);
}

TEST_F(Websocket, StatusMessageEachPeriodWithTheUnitsState) {
    std::string id = admin_session();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + id));
    advance(999);
    EXPECT_TRUE(c.quiet(300));
    advance(1);
    EXPECT_EQ(c.frame(), STATUS_ACTIVE);
    cfgbuf_full_upload_state = TRUE;
    advance(1000);
    EXPECT_EQ(c.frame(), std::string("\x81\x06WS\0"
                                     "03\x03",
                                     8));
    cfgbuf_full_upload_state = FALSE;
    xover_make(FALSE);
    advance(1000);
    EXPECT_EQ(c.frame(), std::string("\x81\x06WS\0"
                                     "00\x03",
                                     8));
    xover_make(TRUE);
}

TEST_F(Websocket, OpenPageKeepsItsSessionAndClosesWithIt) {
    web_session_timeout = 3000;
    std::string id = admin_session();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + id));
    // Each status message counts as use: twice its time-out on, the session still lives.
    for (int i = 0; i < 6; i++) {
        advance(1000);
        ASSERT_EQ(c.frame(), STATUS_ACTIVE) << i;
    }
    WEB_SESSION_OBJECT_TAG s{};
    EXPECT_TRUE(web_session_find(id.c_str(), &s));
    EXPECT_TRUE(web_session_logout(id.c_str()));
    EXPECT_TRUE(c.closed());
}

TEST_F(Websocket, DeletedAccountClosesItsPages) {
    make_user("op", 2, "User");
    std::string op = session_of(3, 2);
    std::string admin = admin_session();
    WsClient mine, other;
    ASSERT_TRUE(mine.open("op." + op));
    ASSERT_TRUE(other.open("Admin." + admin));
    web_delete_session(3);
    EXPECT_TRUE(mine.closed());
    EXPECT_FALSE(other.closed(300));
}

TEST_F(Websocket, FramesInPiecesTogetherAndFragmented) {
    std::string id = admin_session();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + id));
    std::string ht = "HTAdmin" + std::string(1, '\0') + "ZEREDUR" + std::string(1, '\0');
    // Two frames in one write.
    c.send(ws_frame(OP_TEXT, wapi_message(ht)) + ws_frame(OP_TEXT, wapi_message(ht)));
    ASSERT_TRUE(wait_until([] { return WapiRecorder::count() == 2; }));
    // One frame over two writes.
    std::string f = ws_frame(OP_TEXT, wapi_message(ht + ht));
    c.send(f.substr(0, 5));
    usleep(100000);
    EXPECT_EQ(WapiRecorder::count(), 2u);
    c.send(f.substr(5));
    ASSERT_TRUE(wait_until([] { return WapiRecorder::count() == 4; }));
    // Two fragments make one message, dispatched once.
    std::string m = wapi_message(ht);
    c.send(ws_frame(OP_TEXT, m.substr(0, 8), false));
    c.send(ws_frame(OP_PING, "p") + ws_frame(OP_CONT, m.substr(8)));
    EXPECT_EQ(c.frame(), std::string("\x8A\x01p", 3));
    ASSERT_TRUE(wait_until([] { return WapiRecorder::count() == 5; }));
    usleep(100000);
    EXPECT_EQ(WapiRecorder::count(), 5u);
}

TEST_F(Websocket, ControlFramesAndRefusedFrames) {
    std::string id = admin_session();
    {
        WsClient c;
        ASSERT_TRUE(c.open("Admin." + id));
        c.send(ws_frame(OP_PING, "alive"));
        EXPECT_EQ(c.frame(), std::string("\x8A\x05"
                                         "alive",
                                         7));
        c.send(ws_frame(OP_CLOSE, std::string("\x03\xE8", 2)));
        EXPECT_EQ(c.frame(), std::string("\x88\x00", 2));
        EXPECT_TRUE(c.closed());
    }
    struct Case {
        std::string frame;
        std::string close;
    } cases[] = {
        {ws_frame(OP_TEXT, "WE", true, false), std::string("\x88\x02\x03\xEA", 4)},
        {std::string("\x81\xFF", 2) + std::string(12, '\0'), std::string("\x88\x02\x03\xF1", 4)},
        {ws_frame(OP_CONT, "x"), std::string("\x88\x02\x03\xEA", 4)},
        {ws_frame(OP_TEXT, std::string(600, 'a'), false) + ws_frame(OP_CONT, std::string(600, 'a')),
         std::string("\x88\x02\x03\xF1", 4)},
    };
    for (const Case &k : cases) {
        WsClient c;
        ASSERT_TRUE(c.open("Admin." + id));
        c.send(k.frame);
        EXPECT_EQ(c.frame(), k.close);
        EXPECT_TRUE(c.closed());
        ASSERT_TRUE(wait_until([] { return occupied() == 0; }));
    }
}

// A frame too long for the unit closes its connection; its address is warned of at once, then
// at most once a minute with the number of such frames since.
TEST_F(Websocket, TooLongFramesAreWarnedOfOnceAMinuteWithTheirCount) {
    advance(60000); // past any warning an earlier test's frames gave
    std::string id = admin_session();
    const std::string too_long = ws_frame(OP_TEXT, std::string(1100, 'a'));
    auto closed_by = [&](int frames) {
        return output_of([&] {
            for (int i = 0; i < frames; i++) {
                WsClient c;
                ASSERT_TRUE(c.open("Admin." + id));
                c.send(too_long);
                EXPECT_EQ(c.frame(), std::string("\x88\x02\x03\xF1", 4));
                EXPECT_TRUE(c.closed());
                ASSERT_TRUE(wait_until([] { return occupied() == 0; }));
            }
        });
    };
    const std::string warning = " from 127.0.0.1 longer than the unit takes (1023 bytes)";
    struct Step {
        uint64_t after_ms; // the placed clock moved on before the frames
        int frames;
        std::string said; // "" for no warning
    } steps[] = {
        {0, 1, "Web: 1 websocket frame" + warning + " closed its connection"},
        {1000, 2, ""},
        {58000, 1, ""},
        {1000, 1, "Web: 4 websocket frames" + warning + " closed their connection"},
        {1000, 1, ""},
    };
    for (const Step &step : steps) {
        advance(step.after_ms);
        std::string out = closed_by(step.frames);
        SCOPED_TRACE(step.after_ms);
        if (step.said.empty()) {
            EXPECT_EQ(out.find("longer than the unit takes"), std::string::npos) << out;
        } else {
            EXPECT_NE(out.find(step.said), std::string::npos) << out;
            EXPECT_EQ(out.find("longer than the unit takes"),
                      out.rfind("longer than the unit takes"))
                << out;
        }
    }
}

TEST_F(Websocket, BroadcastReachesOpenPagesOnly) {
    std::string id = admin_session();
    WsClient page, stranger;
    ASSERT_TRUE(page.open("Admin." + id));
    stranger.send("GET / HTTP/1.1\r\n");
    taken_in();
    EXPECT_EQ(occupied(), 1);
    std::string m = wapi_message("ESAdmin" + std::string(1, '\0') + "x");
    wapi_device_update_sendall(reinterpret_cast<const BYTE *>(m.data()),
                               static_cast<WORD>(m.size()));
    EXPECT_EQ(page.text(), m);
    EXPECT_TRUE(stranger.quiet(300));
    // One message too long for a frame is refused whole; the next one still goes.
    std::string big(1100, 'b');
    std::string out = output_of([&] {
        wapi_device_update_sendall(reinterpret_cast<const BYTE *>(big.data()),
                                   static_cast<WORD>(big.size()));
        wapi_device_update_sendall(reinterpret_cast<const BYTE *>(m.data()),
                                   static_cast<WORD>(m.size()));
        EXPECT_EQ(page.text(), m);
    });
    EXPECT_NE(out.find("too long for one frame"), std::string::npos) << out;
}

TEST_F(Websocket, AccentedRepliesKeepTheirUtf8) {
    std::string id = admin_session();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + id));
    std::string m = "WE\xE9 caf\xC3\xA9";
    wapi_device_update_sendall(reinterpret_cast<const BYTE *>(m.data()),
                               static_cast<WORD>(m.size()));
    EXPECT_EQ(c.text(), "WE. caf\xC3\xA9");
}

TEST_F(Websocket, ReplyTooLongForAFrameIsRefusedWhole) {
    std::string id = admin_session();
    WsClient c;
    ASSERT_TRUE(c.open("Admin." + id));
    ASSERT_TRUE(wait_until([] { return WebsocketCtrl[0].state == WS_OPEN; }));
    std::string big(WEBSOCKET_PAYLOAD_MAX + 1, 'r');
    std::string out = output_of([&] {
        EXPECT_EQ(wapi_send(0, reinterpret_cast<const BYTE *>(big.data()),
                            static_cast<WORD>(big.size()), TRUE),
                  COMERR_OVERRUN);
    });
    EXPECT_NE(out.find("too long for one frame"), std::string::npos) << out;
    std::string fits(WEBSOCKET_PAYLOAD_MAX, 'f');
    EXPECT_EQ(wapi_send(0, reinterpret_cast<const BYTE *>(fits.data()),
                        static_cast<WORD>(fits.size()), TRUE),
              COMERR_OK);
    EXPECT_EQ(c.text(), fits);
}

// A port 3000 held by another program: nothing stops, the port layer keeps trying the bind,
// and the server takes the port once it is free.
TEST_F(WsEnv, BusyPortIsTakenOnceFree) {
    auto busy = std::make_unique<Listener>(WEBSOCKET_TCPIP_PORT);
    ASSERT_TRUE(busy->ok());
    std::string out = output_of([] { websocket_start_retry(); });
    EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
    busy.reset();
    ASSERT_TRUE(wait_until(listening, 10000));
    EXPECT_TRUE(websocket_start_retry()); // running: nothing more is installed
    std::string id = admin_session();
    WsClient c;
    EXPECT_TRUE(c.open("Admin." + id));
}

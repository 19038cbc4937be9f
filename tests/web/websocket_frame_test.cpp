// The websocket wire format on its own: the handshake key, header reading and its bounds,
// client frame decoding and its refusals, server frame encoding, the text byte rule and the
// web API control fields.
#include <gtest/gtest.h>

#include <string>

#include "web/websocket_env.h"
#include "web/websocket_frame.h"

using namespace zeb_test;

namespace {

std::string accept_of(const std::string &key) {
    char out[64];
    webkey_calc(out, key.data(), key.size());
    return out;
}

WS_DEFRAME decode(const std::string &bytes, WS_FRAME *f, std::string *payload) {
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    WS_DEFRAME r = deframe(message, sizeof message, reinterpret_cast<const BYTE *>(bytes.data()),
                           static_cast<WORD>(bytes.size()), f);
    if (r == WS_DEFRAME::frame)
        *payload = std::string(reinterpret_cast<char *>(message), f->payload_length);
    return r;
}

} // namespace

TEST(WebsocketFrame, HandshakeKeyIsTheRfcExample) {
    EXPECT_EQ(accept_of(WS_KEY), WS_ACCEPT);
    // SHA-1 over more than one block (the key with the GUID is 60 bytes: one and a bit).
    char out[64];
    EXPECT_FALSE(webkey_calc(out, std::string(40, 'k').data(), 40));
    BYTE digest[20];
    websocket_sha1(reinterpret_cast<const BYTE *>("abc"), 3, digest);
    char b64[32];
    base64_encode(digest, 20, b64);
    EXPECT_STREQ(b64, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=");
    BYTE back[32];
    EXPECT_EQ(base64_decode(b64, strlen(b64), back), 20u);
    EXPECT_EQ(memcmp(back, digest, 20), 0);
    EXPECT_EQ(base64_decode("abc", 3, back), 0u);
}

TEST(WebsocketFrame, HandshakeParseTable) {
    const std::string p = ws_protocol("qr.zeb.Admin.0123456789abcdef");
    struct Case {
        std::string request;
        bool complete;
        std::string protocol;
    } cases[] = {
        {ws_request(p), true, "Admin.0123456789abcdef"},
        {ws_request(ws_protocol("Admin.0123456789abcdef")), true, ""},
        {ws_request(p, "GET / HTTP/1.0"), false, "Admin.0123456789abcdef"},
        {ws_request(p, "GET / HTTP/1.1", false), false, "Admin.0123456789abcdef"},
        {ws_request(p, "GET / HTTP/1.1", true, false), false, "Admin.0123456789abcdef"},
        {ws_request(p, "GET / HTTP/1.1", true, true, false), false, "Admin.0123456789abcdef"},
        // 63 characters after the prefix fit; 64 do not and are refused, never cut.
        {ws_request(ws_protocol("qr.zeb." + std::string(56, 'u'))), true, std::string(56, 'u')},
        {ws_request(ws_protocol("qr.zeb." + std::string(63, 'u'))), false, ""},
        {ws_request(ws_protocol("qr.zeb." + std::string(70, 'u'))), false, ""},
        {"GET /" + std::string(80, 'p') +
             " HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\n"
             "Sec-WebSocket-Key: " +
             WS_KEY + "\r\n\r\n",
         false, ""},
    };
    for (const Case &c : cases) {
        WS_HANDSHAKE hs;
        EXPECT_EQ(websocket_handshake_parse(c.request.c_str(), &hs) == TRUE, c.complete)
            << c.request;
        EXPECT_EQ(hs.protocol, c.protocol) << c.request;
    }
    WS_HANDSHAKE hs;
    ASSERT_TRUE(websocket_handshake_parse(ws_request(p).c_str(), &hs));
    EXPECT_STREQ(hs.path, "/");
    char reply[256];
    WORD n = websocket_handshake_accept(reply, sizeof reply, &hs);
    EXPECT_EQ(std::string(reply, n), ws_accepted("Admin.0123456789abcdef"));
    n = websocket_handshake_refuse(reply, sizeof reply, "");
    EXPECT_EQ(std::string(reply, n), ws_refused(""));
}

TEST(WebsocketFrame, RequestEndsAtItsBlankLine) {
    std::string r = ws_request(ws_protocol("qr.zeb.a.b"));
    EXPECT_EQ(websocket_request_length(r.data(), r.size()), r.size());
    EXPECT_EQ(websocket_request_length(r.data(), r.size() - 1), 0u);
    std::string more = r + "\x81\x80";
    EXPECT_EQ(websocket_request_length(more.data(), more.size()), r.size());
}

TEST(WebsocketFrame, DecodeTable) {
    std::string long_text(200, 'x');
    for (size_t i = 0; i < long_text.size(); i++)
        long_text[i] = static_cast<char>('a' + i % 26);
    struct Case {
        std::string bytes;
        WS_DEFRAME result;
        WORD close_code;
        std::string payload;
    } cases[] = {
        {ws_frame(OP_TEXT, "hello"), WS_DEFRAME::frame, 0, "hello"},
        {ws_frame(OP_TEXT, long_text), WS_DEFRAME::frame, 0, long_text},
        {ws_frame(OP_TEXT, long_text).substr(0, 100), WS_DEFRAME::incomplete, 0, ""},
        {ws_frame(OP_TEXT, "hi").substr(0, 1), WS_DEFRAME::incomplete, 0, ""},
        {ws_frame(OP_TEXT, "hello", true, false), WS_DEFRAME::refused, WS_CLOSE_PROTOCOL, ""},
        {std::string("\x81\xFF", 2) + std::string(12, '\0'), WS_DEFRAME::refused, WS_CLOSE_TOO_BIG,
         ""},
        {ws_frame(OP_TEXT, std::string(1024, 'z')), WS_DEFRAME::refused, WS_CLOSE_TOO_BIG, ""},
        {ws_frame(OP_TEXT, std::string(1023, 'z')), WS_DEFRAME::frame, 0, std::string(1023, 'z')},
    };
    for (const Case &c : cases) {
        WS_FRAME f;
        std::string payload;
        WS_DEFRAME r = decode(c.bytes, &f, &payload);
        EXPECT_EQ(r, c.result) << c.bytes.size();
        if (r == WS_DEFRAME::refused) {
            EXPECT_EQ(f.close_code, c.close_code);
        }
        if (r == WS_DEFRAME::frame) {
            EXPECT_EQ(payload, c.payload);
            EXPECT_EQ(f.used, c.bytes.size());
        }
    }
}

TEST(WebsocketFrame, EncodeKeepsTextWholeAndRefusesOversize) {
    BYTE frame[WEBSOCKET_BUFFER_SIZE];
    // The status message of an active unit without an upload.
    WORD n = enframe(frame, sizeof frame, OP_TEXT,
                     reinterpret_cast<const BYTE *>("WS\0"
                                                    "01\x03"),
                     6);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame), n),
              std::string("\x81\x06\x57\x53\x00\x30\x31\x03", 8));
    struct Case {
        std::string in, out;
    } texts[] = {
        {"\xE9", "."},                  // a lone Latin-1 byte
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // UTF-8 "é"
        {"\xC3", "."},                  // a sequence cut short
        {"\xC0\xAF", ".."},             // an overlong form
        {"\xE2\x82\xAC!", "\xE2\x82\xAC!"},
        {"\xED\xA0\x80", "..."}, // a surrogate
    };
    for (const Case &c : texts) {
        n = enframe(frame, sizeof frame, OP_TEXT, reinterpret_cast<const BYTE *>(c.in.data()),
                    static_cast<int>(c.in.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(frame) + 2, n - 2), c.out);
    }
    std::string big(WEBSOCKET_PAYLOAD_MAX, 'b');
    n = enframe(frame, sizeof frame, OP_TEXT, reinterpret_cast<const BYTE *>(big.data()),
                static_cast<int>(big.size()));
    EXPECT_EQ(n, WEBSOCKET_PAYLOAD_MAX + 4);
    EXPECT_EQ(frame[1], 126);
    EXPECT_EQ(enframe(frame, sizeof frame, OP_TEXT, reinterpret_cast<const BYTE *>(big.data()),
                      WEBSOCKET_PAYLOAD_MAX + 1),
              0);
    EXPECT_EQ(enframe(frame, sizeof frame, OP_PING, nullptr, 0), 0);
    // From a ring: the payload wraps at the ring's end.
    BYTE ring[8] = {'c', 'd', 0, 0, 0, 0, 'a', 'b'};
    int position = 6;
    n = rb_enframe(frame, sizeof frame, OP_TEXT, ring, 4, &position, 8);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(frame) + 2, n - 2), "abcd");
    EXPECT_EQ(position, 2);
}

TEST(WebsocketFrame, ControlFieldsEndAtAZeroSum) {
    struct Case {
        std::string text;
        WORD skipped;
    } cases[] = {
        {std::string("00\0HT", 5), 3},
        {std::string("\0HT", 3), 1},
        {std::string("04,0001,0002\0"
                     "00\0HT",
                     18),
         16},
        {std::string("11\0"
                     "00\0HT",
                     8),
         6},
        {std::string("0", 1), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(websocket_control_fields(reinterpret_cast<const BYTE *>(c.text.data()),
                                           static_cast<WORD>(c.text.size())),
                  c.skipped)
            << c.text;
}

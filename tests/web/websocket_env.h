// Test surroundings of the websocket server: the web core loaded on its placed clock, the TCP
// layer, and either the server listening on its fixed port 3000 (run the web tests in a network
// namespace of their own) or, for the in-process cases, slots set open by hand and fed bytes
// through WebSocket_rxprocess. Clients are raw loopback sockets that write the frames out byte
// by byte, as a browser would, and read the server's frames back.
#pragma once

#include <sys/socket.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "comm/tcp_peer.h"
#include "exec/task.h"
#include "memory/object.h"
#include "web/api/wapi.h"
#include "web/api/wapi_recorder.h"
#include "web/web_env.h"
#include "web/websocket.h"
#include "web/wsession.h"

namespace zeb_test {

// The RFC 6455 section 1.3 example key and its answer.
inline const std::string WS_KEY = "dGhlIHNhbXBsZSBub25jZQ==";
inline const std::string WS_ACCEPT = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

inline std::string ws_request(const std::string &protocol_line,
                              const std::string &get = "GET / HTTP/1.1", bool host = true,
                              bool upgrade = true, bool key = true) {
    std::string r = get + "\r\n";
    if (host)
        r += "Host: 127.0.0.1:3000\r\n";
    if (upgrade)
        r += "Upgrade: websocket\r\n";
    r += "Connection: Upgrade\r\n";
    if (key)
        r += "Sec-WebSocket-Key: " + WS_KEY + "\r\n";
    r += protocol_line + "Sec-WebSocket-Version: 13\r\n\r\n";
    return r;
}

inline std::string ws_protocol(const std::string &protocol) {
    return "Sec-WebSocket-Protocol: " + protocol + "\r\n";
}

inline std::string ws_accepted(const std::string &protocol) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
           "Upgrade\r\nSec-WebSocket-Accept: " +
           WS_ACCEPT + "\r\nSec-WebSocket-Protocol: qr.zeb." + protocol + "\r\n\r\n";
}

inline std::string ws_refused(const std::string &protocol) {
    return "HTTP/1.1 400 Bad Request\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: "
           "qr.zeb." +
           protocol + "\r\n\r\n";
}

// A client frame: masked unless told otherwise, the 16-bit length form from 126 bytes on.
inline std::string ws_frame(BYTE opcode, const std::string &payload, bool fin = true,
                            bool masked = true) {
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | opcode);
    BYTE m = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        f += static_cast<char>(m | payload.size());
    } else {
        f += static_cast<char>(m | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xFF);
    }
    const BYTE mask[4] = {0x37, 0xFA, 0x21, 0x3D};
    if (masked)
        f.append(reinterpret_cast<const char *>(mask), 4);
    for (size_t i = 0; i < payload.size(); i++)
        f += static_cast<char>(payload[i] ^ (masked ? mask[i % 4] : 0));
    return f;
}

// "WE" NUL "00" NUL, the requests and the end mark.
inline std::string wapi_message(const std::string &requests) {
    return std::string("WE\0"
                       "00\0",
                       6) +
           requests + "\x03";
}

// A connection to the websocket port from the loopback address from, with a receive buffer of
// rcvbuf bytes when not 0.
inline int ws_connect(const char *from, int rcvbuf = 0) {
    return connect_from_loopback(from, WEBSOCKET_TCPIP_PORT, rcvbuf);
}

// A loopback client of the websocket port.
class WsClient {
public:
    WsClient() : fd_(connect_to(WEBSOCKET_TCPIP_PORT)) {}
    explicit WsClient(const char *from, int rcvbuf = 0) : fd_(ws_connect(from, rcvbuf)) {}
    ~WsClient() {
        if (fd_ >= 0)
            close(fd_);
    }
    WsClient(const WsClient &) = delete;
    WsClient &operator=(const WsClient &) = delete;
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // The descriptor, for the caller to close; the client holds none after.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void send(const std::string &bytes) const {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::string read(size_t n, int ms = 3000) const { return read_n(fd_, n, ms); }
    // The server's answer to a handshake: the bytes through the blank line.
    std::string answer(int ms = 3000) const {
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
            std::string c = read(1, ms);
            if (c.empty())
                break;
            got += c;
        }
        return got;
    }
    // The handshake with that protocol; TRUE when the server accepted it.
    bool open(const std::string &protocol) const {
        send(ws_request(ws_protocol("qr.zeb." + protocol)));
        return answer() == ws_accepted(protocol);
    }
    // One whole server frame (header and payload); empty when none came in time.
    std::string frame(int ms = 3000) const {
        std::string head = read(2, ms);
        if (head.size() < 2)
            return "";
        size_t n = static_cast<BYTE>(head[1]) & 0x7F;
        if (n == 126) {
            std::string ext = read(2, ms);
            if (ext.size() < 2)
                return "";
            head += ext;
            n = static_cast<size_t>(static_cast<BYTE>(ext[0]) << 8 | static_cast<BYTE>(ext[1]));
        }
        std::string payload = read(n, ms);
        return payload.size() == n ? head + payload : "";
    }
    // The payload of the next text frame that is not a status message.
    std::string text(int ms = 3000) const {
        for (;;) {
            std::string f = frame(ms);
            if (f.empty())
                return "";
            size_t head = (static_cast<BYTE>(f[1]) & 0x7F) == 126 ? 4 : 2;
            std::string payload = f.substr(head);
            if (static_cast<BYTE>(f[0]) == 0x81 && payload.rfind(std::string("WS\0", 3), 0) == 0)
                continue;
            return payload;
        }
    }
    // Whether the server closed the connection within ms (bytes before the end are dropped).
    bool closed(int ms = 3000) const {
        int64_t end = now_ms() + ms;
        while (now_ms() < end) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(end - now_ms())) <= 0)
                return false;
            char buf[256];
            if (recv(fd_, buf, sizeof buf, 0) <= 0)
                return true;
        }
        return false;
    }
    // Nothing arrives within ms.
    bool quiet(int ms) const {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

private:
    int fd_;
};

// The web core loaded, then the websocket tables made; the server is started by the tests that
// need it.
class WsEnv : public ::testing::Test {
protected:
    void SetUp() override {
        start_web();
        exec_task_thread_execute(); // tasks the test creates start at once
        ASSERT_TRUE(comm_tcpip_setup());
        WebsocketInit();
    }
    // The listener and the task on port 3000.
    void serve() {
        ASSERT_TRUE(WebsocketStart());
        ASSERT_TRUE(wait_until(listening, 10000));
    }
    static bool listening() {
        std::ifstream tcp("/proc/net/tcp");
        std::string text((std::istreambuf_iterator<char>(tcp)), std::istreambuf_iterator<char>());
        return text.find(":0BB8 00000000:0000 0A") != std::string::npos;
    }
    // A session of the built-in administrator ("Admin", user index 0).
    static std::string admin_session() { return session_of(0, 0); }
    static std::string session_of(WORD account, WORD user_index) {
        char id[WEB_SESSION_ID_SIZE] = {};
        EXPECT_TRUE(web_session_create(account, user_index, id, sizeof id));
        return id;
    }
    // A web API user of that index and privilege.
    static void make_user(const char *name, WORD index, const char *privilege) {
        WAPI_USER u{};
        u.index = index;
        snprintf(u.privilege, sizeof u.privilege, "%s", privilege);
        ASSERT_NE(object_create2(wapi_user_object_type, name, &u), NULL_OBJIDX);
    }
    // Moves the placed clock on.
    static void advance(uint64_t ms) {
        now += ms;
        set_tick(now);
    }
    static inline uint64_t now = 10000000;
    // Returns once every connection made before it is in the pending pool, its handshake's
    // period running from there: the listener takes connections one at a time in the order
    // they came, so a later connection's handshake answered means the earlier ones are in. The
    // later one asks for a service page while none is set: it is refused and takes no slot.
    static void taken_in() {
        WsClient later;
        later.send(ws_request(ws_protocol("qr.zeb.Tool.svc0123")));
        EXPECT_EQ(later.answer(), ws_refused("Tool.svc0123"));
    }
    // Occupied slots, as the slot table holds them.
    static int occupied() {
        int n = 0;
        EnterCriticalSection(&cs_WebClient);
        for (const WEBPORT &w : WebsocketCtrl)
            n += w.socket != WEBSOCKET_FREE;
        LeaveCriticalSection(&cs_WebClient);
        return n;
    }
    // A slot opened by hand for the in-process cases: its protocol as a handshake leaves it.
    static void open_slot(WORD slot, const std::string &protocol, bool service = false) {
        WEBPORT &w = WebsocketCtrl[slot];
        snprintf(w.proto, sizeof w.proto, "%s", protocol.c_str());
        w.service = service;
        w.state = WS_OPEN;
    }
    // The names the recording handlers took, for the tests that put them in place
    // (WapiRecorder::install in their SetUp, restore in TearDown).
    static std::vector<std::string> calls() { return WapiRecorder::calls(); }
};

} // namespace zeb_test

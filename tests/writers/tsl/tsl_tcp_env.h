// Test surroundings of the TSL drivers over TCP: the TSL surroundings (tsl_env.h) with the TCP
// layer running, the server and client drivers initialised with their real renderers, and
// readers that cut the byte stream a loopback peer receives into TSL 3.1/4.0 frames, decoded
// from the published layout (header 0x80 + address, control, 16 text bytes, checksum, byte
// count, two display-data bytes).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "comm/ip/tcpip.h"
#include "comm/tcp_peer.h"
#include "writers/tsl/tsl_env.h"
#include "writers/tsl/tsltcp.h"

namespace zeb_test {

constexpr DWORD LOOPBACK_ADDRESS = 0x7F000001;

constexpr size_t TSL4_FRAME = 22;

// A TSL 4.0 frame as its address (header less 0x80, 127 for 0xFF) and its 16 text bytes.
struct Tsl4Frame {
    int address;
    std::string text;
    bool operator==(const Tsl4Frame &o) const { return address == o.address && text == o.text; }
};

inline std::ostream &operator<<(std::ostream &os, const Tsl4Frame &f) {
    return os << "{" << f.address << ",\"" << f.text << "\"}";
}

inline std::vector<Tsl4Frame> tsl4_frames(const std::string &bytes) {
    std::vector<Tsl4Frame> frames;
    for (size_t at = 0; at + TSL4_FRAME <= bytes.size(); at += TSL4_FRAME) {
        int header = static_cast<unsigned char>(bytes[at]);
        frames.push_back({header - 0x80, bytes.substr(at + 2, 16)});
    }
    return frames;
}

inline std::string padded(const char *text) {
    std::string s(text);
    s.resize(16, ' ');
    return s;
}

class TslTcpEnv : public TslEnv {
protected:
    void SetUp() override {
        TslEnv::SetUp();
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(koqtsls_init());
        ASSERT_TRUE(koqtslc::init());
        ASSERT_TRUE(koqtsl5c::init());
        debug_flag[47] = FALSE;
    }
    void TearDown() override {
        // (The network-simulation flag is left alone: port tasks still read it here, and the
        // next SetUp clears it before any task starts.)
        // What was written, failures included, is captured: show it when the test failed.
        if (HasFailure())
            fprintf(stderr, "%s", out().c_str());
    }

    // A display with a plain text, evaluated once as the tally engine would.
    SDVIDX text_display(const char *name, const char *key, WORD type, WORD id, WORD ipport,
                        const char *text, DWORD address = LOOPBACK_ADDRESS) {
        SDVIDX index = display(name, key, type, id, address, ipport, text);
        tally_single(index);
        return index;
    }
    // Lets the countdown of a newly bound port run out.
    void past_countdown() { advance(10200); }
};

} // namespace zeb_test

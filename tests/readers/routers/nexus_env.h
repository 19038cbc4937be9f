// Test surroundings of the Nexus reader: the router model with output control (its
// expressions read as plain input names), router "NX" of row 38 on logical port 3, and the far
// end of the line: a pty linked at that port's device path, with frames built and read here
// from the router's byte layout (its own CRC, escapes and end byte).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "net/net.h"
#include "peers/fake_peer.h"
#include "readers/reader_env.h"
#include "readers/routers/nexus.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "support/pty.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {

// A frame as the router sends it: command, source, destination, data, the CRC-16/CCITT-FALSE
// over them (bit by bit here), every byte escaped, then 0xFF. As hex, "00 28 01 00 ...".
inline std::string nexus_frame(int command, int source, int destination,
                               const std::vector<int> &data, bool good_crc = true) {
    std::vector<int> f{command >> 8 & 0xFF, command & 0xFF, source, destination};
    f.insert(f.end(), data.begin(), data.end());
    unsigned crc = 0xFFFF;
    for (int b : f) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; i++)
            crc = (crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1) & 0xFFFF;
    }
    if (!good_crc)
        crc ^= 1;
    f.push_back(static_cast<int>(crc >> 8));
    f.push_back(static_cast<int>(crc & 0xFF));
    std::string hex;
    char t[4];
    for (int b : f) {
        if (b == 0xFF || b == 0xFE) {
            snprintf(t, sizeof t, "FE ");
            hex += t;
            b = b == 0xFF ? 0x01 : 0x00;
        }
        snprintf(t, sizeof t, "%02X ", b);
        hex += t;
    }
    return hex + "FF ";
}

// The node list of router address 2 to the reader at 1: configuration word and node bitmap.
inline std::string nexus_nodes(unsigned available, unsigned config = 0) {
    std::vector<int> d;
    for (unsigned v : {config, available})
        for (int shift = 24; shift >= 0; shift -= 8)
            d.push_back(static_cast<int>(v >> shift & 0xFF));
    d.insert(d.end(), {0, 0, 0, 0});
    return nexus_frame(0x0004, 2, 1, d);
}

class NexusEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(nexus_register());
        ASSERT_TRUE(nexus_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        nx_ = make_router("NX");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            nexus_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }

    // A router of row 38, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_NEXUS;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_NEXUS, port), r, TRUE, nexus_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, DWORD bitmap = 0, LPORT port = PORT, const char *format = "38400/8/n/1") {
        bound_.push_back({port, r});
        return nexus_setup(port, bitmap, 0, 0, 0, format, RM_NEXUS, r, TRUE);
    }
    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? nx_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(nx_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output, MEMIDX r = NULL_MEMIDX) {
        return carried(r == NULL_MEMIDX ? nx_ : r, output);
    }

    bool say(const std::string &hex) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(hex.c_str());
        return pty_.write(std::string(b.begin(), b.end()));
    }
    // Reads the line for ms; everything heard so far, in hex.
    std::string heard(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        do {
            for (unsigned char c : pty_.read(1, 10)) {
                char t[4];
                snprintf(t, sizeof t, "%02X ", c);
                hex_ += t;
            }
        } while (std::chrono::steady_clock::now() < until);
        return hex_;
    }
    // Reads until text appears after the first from characters heard; whether it did within ms.
    bool hear(const std::string &text, int ms = 5000, size_t from = 0) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (heard(20).find(text, std::min(from, hex_.size())) == std::string::npos)
            if (std::chrono::steady_clock::now() >= until)
                return false;
        return true;
    }
    size_t times(const std::string &text, size_t from = 0) {
        size_t n = 0;
        for (size_t at = hex_.find(text, from); at != std::string::npos;
             at = hex_.find(text, at + 1))
            n++;
        return n;
    }
    static int events(NEXUS_EVENT e) { return __atomic_load_n(&nexus_event[e], __ATOMIC_RELAXED); }
    // A field of the port's record, read under its lock.
    template <typename F> static auto locked(F read) {
        NEXUS_PORT *p = nexus_port_of(PORT);
        lockw_logical_port(RM_NEXUS, PORT);
        auto v = read(p);
        unlockw_logical_port(RM_NEXUS, PORT);
        return v;
    }

    PtyPair pty_;
    std::string hex_;
    MEMIDX nx_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test

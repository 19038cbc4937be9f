// Test surroundings of the VD6464 reader: the router model with output control (its
// expressions read as plain input names), router "NE" of row 36 on logical port 3, and the far
// end of the line: a pty linked at that port's device path, read and written as bytes in hex
// written out here from the router's 3-byte layout.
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
#include "readers/routers/ncp6464.h"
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

class NcpEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(ncp_register());
        ASSERT_TRUE(ncp_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        ne_ = make_router("NE");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            ncp_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }

    // A router of row 36, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_NCP;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_NCP, port), r, TRUE, ncp_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return ncp_setup(port, 0, 0, 0, 0, "", RM_NCP, r, first);
    }
    // Set-up with the task held at its start until the outputs are made.
    void setup_with(const std::vector<const char *> &outputs) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        ASSERT_TRUE(setup(ne_));
        for (const char *o : outputs)
            out(o);
        SetEvent(cfg_setup_wait_ctrl[1]);
    }
    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? ne_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(ne_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) { return carried(ne_, output); }

    bool say(const std::string &hex) {
        std::vector<unsigned char> b = zeb_peer::parse_hex(hex.c_str());
        return pty_.write(std::string(b.begin(), b.end()));
    }
    // Reads the line for ms; everything heard so far, in hex.
    std::string heard(int ms) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            for (unsigned char c : pty_.read(1, 20)) {
                char t[4];
                snprintf(t, sizeof t, "%02X ", c);
                hex_ += t;
            }
        }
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
    size_t times(const std::string &text) {
        size_t n = 0;
        for (size_t at = hex_.find(text); at != std::string::npos; at = hex_.find(text, at + 1))
            n++;
        return n;
    }
    // A field of the port's record, read under its level lock.
    template <typename F> static auto locked(F read) {
        NCP_PORT *p = ncp_port_of(PORT);
        EnterCriticalSection(&p->cs_set_level);
        auto v = read(p);
        LeaveCriticalSection(&p->cs_set_level);
        return v;
    }
    static int events(NCP_EVENT e) { return __atomic_load_n(&ncp_event[e], __ATOMIC_RELAXED); }

    PtyPair pty_;
    std::string hex_;
    MEMIDX ne_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test

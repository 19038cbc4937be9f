// Test surroundings of the VikinX reader: the router model with output control (expressions
// read as plain input names), the TCP layer, router "VX" on row 43, and the router end: the
// fake VikinX router of tests/peers/ or a listener the test speaks for, on a loopback address
// of the test's own, since the reader always connects to port 4381.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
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
#include "readers/routers/vikinx.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {

// The hex a fake prints for the bytes of a text ("rx 70 69 6E 67" for "ping").
inline std::string hex_line(const char *tag, const std::string &text) {
    std::string out = tag;
    char b[4];
    for (unsigned char c : text) {
        snprintf(b, sizeof b, " %02X", c);
        out += b;
    }
    return out + "\n";
}

class VikinxEnv : public ReaderEnv {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(vikinx_register());
        ASSERT_TRUE(vikinx_init());
        vx_ = make_router("VX");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (router_info_get(r, VIKINX_RINFO_PORT, nullptr))
                vikinx_remove(0, r, TRUE);
        fake_.reset();
        if (!log_.empty())
            unlink(log_.c_str());
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_VIKINX;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, vikinx_init_fnc);
        return r;
    }
    // Sets r up for the router at 127.0.0.<host>.
    bool setup(MEMIDX r, int host) {
        if (std::find(bound_.begin(), bound_.end(), r) == bound_.end())
            bound_.push_back(r);
        return vikinx_setup(0, 0x7F000000u | static_cast<DWORD>(host), 0, 0, 0, "", RM_VIKINX, r,
                            TRUE);
    }
    VIKINX_PORT *record(MEMIDX r) {
        WORD word = router_info_get(r, VIKINX_RINFO_PORT, nullptr);
        return word ? &vikinx_port_ctrl[word - 1] : nullptr;
    }
    // The fake router at 127.0.0.<host>:4381 with its map ("LEVEL:DEST=SRC,...").
    FakePeer &fake(int host, const std::string &map = "") {
        std::string address = "127.0.0." + std::to_string(host);
        log_ = "/tmp/zeb_fake_vikinx." + std::to_string(getpid()) + "." + address + ".log";
        std::vector<std::string> args = {address, "4381"};
        if (!map.empty())
            args.push_back(map);
        fake_ = std::make_unique<FakePeer>(ZEB_FAKE_VIKINX, args, log_);
        EXPECT_TRUE(fake_->ready());
        return *fake_;
    }

    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? vx_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(vx_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) { return carried(vx_, output); }

    MEMIDX vx_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
    std::unique_ptr<FakePeer> fake_;
    std::string log_;
};

} // namespace zeb_test

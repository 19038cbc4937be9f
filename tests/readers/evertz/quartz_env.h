// Test surroundings of the Quartz serial reader: the router model with output control (its
// expressions read as plain input names), router "QZ" of row 25 on logical port 3, and the far
// end of the line: a pty linked at that port's device path, read and written as ".."+CR lines
// written out here from the protocol's layout.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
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
#include "readers/evertz/quartz.h"
#include "readers/reader_env.h"
#include "readers/serial_env.h"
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

class QuartzEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(quartz_register());
        ASSERT_TRUE(quartz_init());
        quartz_poll_time = 100;
        quartz_request_time = 250;
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        qz_ = make_router("QZ");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            if (quartz_port_of(port) && quartz_port_of(port)->router_index == router)
                quartz_remove(port, router, TRUE);
        RouterEnv::TearDown();
    }

    // A router of row 25, as a "DR" record makes it, registered on port's physical port.
    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_QUARTZ;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_QUARTZ, port), r, TRUE, quartz_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return quartz_setup(port, 0, 0, 0, 0, "", RM_QUARTZ, r, first);
    }
    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? qz_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(qz_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) { return carried(qz_, output); }
    // An input's short label ("?" when the input does not exist).
    std::string label(const std::string &input) {
        MEMIDX i = get_router_input_index(qz_, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return router_input_record(i)->short_name;
    }

    bool say(const std::string &line) { return pty_.write(line); }

    // The next line the reader sends (its CR kept), "" when none comes within ms.
    std::string next_line(int ms = 3000) {
        return serial_next_message(pty_, pending_, ms, [](const std::string &pending) {
            return serial_line_end(pending, "\r");
        });
    }
    // Reads lines, answering each with answer(line) ("" for no answer), until done is true of
    // the lines so far; the lines, in order.
    std::vector<std::string>
    converse(const std::function<std::string(const std::string &)> &answer,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 10000) {
        return serial_converse([this](int wait) { return next_line(wait); },
                               [this](const std::string &reply) { say(reply); }, answer, done, ms);
    }
    // Ends the learning passes: every .RS line gets a numberless name reply until an
    // interrogate or a refresh after 250 ms shows the names are learnt.
    void learn_names() {
        quartz_paramset_fnc(PORT, "QUARTZ:MAXINP=2;");
        converse([](const std::string &l) { return l.rfind(".RS", 0) == 0 ? ".RASX\r" : ""; },
                 [](const std::vector<std::string> &l) {
                     return !l.empty() && l.back().rfind(".I", 0) == 0;
                 });
    }

    PtyPair pty_;
    std::string pending_;
    MEMIDX qz_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test

// Test surroundings of the Telex ADAM name transmitter: the router model, router "ADAM" of row 31
// on logical port 2 with sources named by their intercom identifiers, and the intercom's end of
// the line: a pty linked at that port's device path, read as CR or checksum-and-LF lines and
// answered with lines written out here from the protocol's layout.
#pragma once

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/ports.h"
#include "comm/serial/async.h"
#include "readers/reader_env.h"
#include "readers/serial_env.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "support/pty.h"
#include "writers/names/adam2.h"

namespace zeb_test {

// A line with its checksum digits and LF, as the intercom sends in checksum mode.
inline std::string adam_with_checksum(const std::string &payload, bool lower = false) {
    unsigned sum = 0;
    for (unsigned char c : payload)
        sum += c;
    char digits[3];
    snprintf(digits, sizeof digits, lower ? "%02x" : "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return payload + digits + "\n";
}

class AdamEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 2;

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(adam_register());
        ASSERT_TRUE(adam_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        adam_ = make_router("ADAM");
    }
    void TearDown() override {
        for (auto &[port, r] : bound_)
            if (adam_port_of(port) && adam_port_of(port)->router_index == r)
                adam_remove(port, r, TRUE);
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_ADAM;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_ADAM, port), r, TRUE, adam_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return adam_setup(port, 0, 0, 0, 0, "9600/8/n/1", RM_ADAM, r, first);
    }
    // A source with its intercom identifier and short label ("" for none); its name event is
    // given as a record would give it when announce is set.
    MEMIDX source(const char *id, const char *label, bool announce = false) {
        MEMIDX i = create_router_input(adam_, id, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << id;
        set_label(i, label, announce);
        return i;
    }
    void set_label(MEMIDX i, const char *label, bool announce = true) {
        set_router_input_label_conditionally(i, label, static_cast<WORD>(strlen(label)), "", 0);
        if (announce)
            router_input_name_update(adam_, i);
    }

    bool say(const std::string &line) { return pty_.write(line); }
    static std::string with_checksum(const std::string &payload, bool lower = false) {
        return adam_with_checksum(payload, lower);
    }

    // The next line the unit sends (its CR or LF kept), "" when none comes within ms.
    std::string next_line(int ms = 3000) {
        return serial_next_message(pty_, pending_, ms, [](const std::string &pending) {
            return serial_line_end(pending, "\r\n");
        });
    }
    // Reads lines, answering each with answer(line) ("" for none), until done is true of the
    // lines so far or ms pass; the lines in order.
    std::vector<std::string>
    converse(const std::function<std::string(const std::string &)> &answer,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 10000) {
        return serial_converse([this](int wait) { return next_line(wait); },
                               [this](const std::string &reply) { say(reply); }, answer, done, ms);
    }

    PtyPair pty_;
    std::string pending_;
    MEMIDX adam_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test

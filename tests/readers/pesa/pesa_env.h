// Test surroundings of the PESA and Sierra serial readers: the router model with output control
// (its expressions read as plain input names), one router of the family's row on logical port
// 3, and the far end of the line: a pty linked at that port's device path, read and written as
// the frames of the protocol's layout.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/pesa/pesaa.h"
#include "readers/pesa/sierraa.h"
#include "readers/reader_env.h"
#include "readers/serial_env.h"
#include "support/pty.h"

namespace zeb_test {

class PesaEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    // The row under test: PESA Lynx unless a fixture says otherwise.
    virtual WORD model() const { return RM_PESALYNXA; }
    const PESA_FAMILY *family() const {
        return model() == RM_SIERRAA ? &sierraa_family : &pesaa_family;
    }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(pesaa_register());
        ASSERT_TRUE(sierraa_register());
        ASSERT_TRUE(pesalynxa_init());
        ASSERT_TRUE(sierraa_init());
        pesaser_startup_wait_ms = 0;
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        r_ = make_router("PS");
        forget_output();
    }
    void TearDown() override {
        for (auto &[port, router] : bound_)
            remove(port, router);
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model();
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model(), port), r, TRUE,
                        model() == RM_SIERRAA ? sierraa_init_fnc : init_fnc_of_row());
        return r;
    }
    COMM_INIT_FNC init_fnc_of_row() const { return comm_models[model()].hdlr.init_fnc; }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return comm_models[model()].hdlr.setup(port, 0, 0, 0, 0, "", model(), r, first);
    }
    void remove(LPORT port, MEMIDX r) { comm_models[model()].hdlr.remove(port, r, TRUE); }
    // Set up with the task held until the outputs exist, as a unit loading its records; options
    // are given before the task starts.
    void setup_with(const std::vector<const char *> &outputs, const char *options = nullptr) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        ASSERT_TRUE(setup(r_));
        if (options)
            family()->paramset(PORT, options);
        for (const char *o : outputs)
            out(o);
        SetEvent(cfg_setup_wait_ctrl[1]);
    }
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(r_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(r_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    std::string carries(const std::string &output) { return carried(r_, output); }

    // A PESA frame: the text, its checksum pair (sum of the text's bytes, high and low four
    // bits each over 0x30) and CR LF.
    static std::string frame(const std::string &text) {
        unsigned sum = 0;
        for (unsigned char c : text)
            sum += c;
        sum &= 0xFF;
        return text + static_cast<char>(0x30 + (sum >> 4)) + static_cast<char>(0x30 + (sum & 15)) +
               "\r\n";
    }
    static std::string hex(const std::string &bytes) {
        std::string t;
        char b[4];
        for (unsigned char c : bytes) {
            snprintf(b, sizeof b, "%s%02X", t.empty() ? "" : " ", c);
            t += b;
        }
        return t;
    }
    bool say(const std::string &bytes) { return pty_.write(bytes); }

    // The next message the reader sends: up to LF for PESA, up to "!!" for Sierra; "" when
    // none comes within ms.
    std::string next_message(int ms = 3000) {
        const std::string end = model() == RM_SIERRAA ? "!!" : "\n";
        return serial_next_message(pty_, pending_, ms, [&end](const std::string &pending) {
            size_t at = pending.find(end);
            return at == std::string::npos ? at : at + end.size();
        });
    }
    // Reads messages, answering each with answer(message) ("" none), until done is true of the
    // messages so far.
    std::vector<std::string>
    converse(const std::function<std::string(const std::string &)> &answer,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 10000) {
        return serial_converse([this](int wait) { return next_message(wait); },
                               [this](const std::string &reply) { say(reply); }, answer, done, ms);
    }

    PtyPair pty_;
    std::string pending_;
    MEMIDX r_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
};

} // namespace zeb_test

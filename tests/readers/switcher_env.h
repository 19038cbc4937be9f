// Test surroundings of the DYVI, Calrec and Broadcast Pix readers: the router model with output
// control (expressions read as plain input names), the TCP layer and the variables, router "SWR"
// on the row under test, and a console or switcher end on loopback that the test speaks for from
// the protocols' layouts written out in the tests.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/calrec/calrec_console.h"
#include "readers/calrec/calrec_swp08.h"
#include "readers/evs/evsswrc.h"
#include "readers/reader_env.h"
#include "readers/switchers/bpixswr.h"
#include "router/roc.h"

namespace zeb_test {

class SwitcherEnv : public ReaderEnv {
protected:
    virtual WORD model() const = 0;
    virtual void register_and_init() = 0;
    virtual BOOL row_setup(DWORD address1, DWORD address2, const char *format, MEMIDX r) = 0;
    virtual BOOL row_remove(MEMIDX r) = 0;
    virtual COMM_INIT_FNC row_init_fnc() const = 0;
    // Router word 0 of the row: slot + 1.
    virtual WORD slot_word(MEMIDX r) const { return router_info_get(r, 0, nullptr); }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        register_and_init();
        swr_ = make_router("SWR");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (slot_word(r))
                row_remove(r);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    // A router of the row, as a "DR" record makes it.
    MEMIDX make_router(const char *name) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model();
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(0, r, TRUE, row_init_fnc());
        return r;
    }
    bool setup(MEMIDX r, DWORD address1, DWORD address2, const std::string &format) {
        if (std::find(bound_.begin(), bound_.end(), r) == bound_.end())
            bound_.push_back(r);
        return row_setup(address1, address2, format.c_str(), r);
    }
    // Sets SWR up on a loopback listener (format ":port") and takes the reader's connection.
    int connect_reader(Listener &l) {
        EXPECT_TRUE(setup(swr_, 0x7F000001, 0, ":" + std::to_string(l.port())));
        return take_connection(l.fd());
    }
    int take_connection(int listen_fd, int ms = 10000) {
        int fd = accept_within(listen_fd, ms);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    MEMIDX out(const std::string &secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o =
            create_router_output(r == NULL_MEMIDX ? swr_ : r, secondary.c_str(), NT_SECONDARY,
                                 OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const std::string &secondary) {
        MEMIDX i =
            create_router_input(swr_, secondary.c_str(), NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    std::string carries(const std::string &output) { return carried(swr_, output); }
    // What the tally engine does once it has evaluated an output's control: the output is
    // marked as changed, which the reader's take check looks for.
    void evaluated(const std::string &output) {
        MEMIDX o = get_router_output_index(swr_, output.c_str(), NT_SECONDARY);
        ASSERT_NE(o, NULL_MEMIDX);
        roc_output_change_flag(o, TRUE, TRUE);
    }
    bool has_input(const std::string &name) {
        return get_router_input_index(swr_, name.c_str(), NT_SECONDARY) != NULL_MEMIDX;
    }
    // An input's short and long label, "short/long" ("?" when it does not exist).
    std::string label(const std::string &name) {
        MEMIDX i = get_router_input_index(swr_, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return std::string(router_input_record(i)->short_name) + "/" +
               router_input_record(i)->long_name;
    }

    static void say(int fd, const std::string &bytes) {
        ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Bytes the reader sends on fd until want of them have come or ms pass.
    std::string heard(int fd, size_t want, int ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (pending_.size() < want && std::chrono::steady_clock::now() < until)
            pending_ += read_n(fd, 1, 20);
        size_t n = std::min(want, pending_.size());
        std::string got = pending_.substr(0, n);
        pending_.erase(0, n);
        return got;
    }
    // The next text the reader sends on fd up to and with end ("" when none comes in ms).
    std::string next_message(int fd, const std::string &end, int ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t at = pending_.find(end);
            if (at != std::string::npos) {
                std::string message = pending_.substr(0, at + end.size());
                pending_.erase(0, at + end.size());
                return message;
            }
            if (std::chrono::steady_clock::now() >= until)
                return "";
            pending_ += read_n(fd, 1, 20);
        }
    }

    MEMIDX swr_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
    std::string pending_;
};

class DyviEnv : public SwitcherEnv {
protected:
    WORD model() const override { return RM_EVSSWRC; }
    void register_and_init() override {
        ASSERT_TRUE(evsswrc_register());
        ASSERT_TRUE(evsswrc_init());
    }
    BOOL row_setup(DWORD a1, DWORD a2, const char *format, MEMIDX r) override {
        return evsswrc_setup(0, a1, a2, 0, 0, format, RM_EVSSWRC, r, TRUE);
    }
    BOOL row_remove(MEMIDX r) override { return evsswrc_remove(0, r, TRUE); }
    COMM_INIT_FNC row_init_fnc() const override { return evsswrc_init_fnc; }
    EVSSWRC_PORT *dyvi(MEMIDX r) {
        WORD word = router_info_get(r, EVSSWRC_RINFO_PORT, nullptr);
        return word ? &evsswrc_port_ctrl[word - 1] : nullptr;
    }
    // The 32 outputs PGM01-PGM32.
    void outputs() {
        for (int n = 1; n <= 32; n++) {
            char name[16];
            snprintf(name, sizeof name, "PGM%02d", n);
            out(name);
        }
    }
    // The outputs that carry input, as "1 3" for PGM01 and PGM03.
    std::string on_air(const std::string &input) {
        std::string text;
        for (int n = 1; n <= 32; n++) {
            char name[16];
            snprintf(name, sizeof name, "PGM%02d", n);
            std::string c = " " + carries(name) + " ";
            if (c.find(" " + input + " ") != std::string::npos)
                text += (text.empty() ? "" : " ") + std::to_string(n);
        }
        return text;
    }
};

class CalrecsEnv : public SwitcherEnv {
protected:
    WORD model() const override { return RM_CALRECS; }
    void register_and_init() override {
        ASSERT_TRUE(calrecs_register());
        ASSERT_TRUE(calrecs_init());
    }
    BOOL row_setup(DWORD a1, DWORD a2, const char *format, MEMIDX r) override {
        return calrecs_setup(0, a1, a2, 0, 0, format, RM_CALRECS, r, TRUE);
    }
    BOOL row_remove(MEMIDX r) override { return calrecs_remove(0, r, TRUE); }
    COMM_INIT_FNC row_init_fnc() const override { return calrecs_init_fnc; }
};

class CalreceEnv : public SwitcherEnv {
protected:
    WORD model() const override { return RM_CALRECE; }
    void register_and_init() override {
        ASSERT_TRUE(calrece_register());
        ASSERT_TRUE(calrece_init());
    }
    BOOL row_setup(DWORD a1, DWORD a2, const char *format, MEMIDX r) override {
        return calrece_setup(0, a1, a2, 0, 0, format, RM_CALRECE, r, TRUE);
    }
    BOOL row_remove(MEMIDX r) override { return calrece_remove(0, r, TRUE); }
    COMM_INIT_FNC row_init_fnc() const override { return calrece_init_fnc; }
    CALRECE_PORT *console(MEMIDX r) {
        WORD word = router_info_get(r, CALRECE_RINFO_PORT, nullptr);
        return word ? &calrece_port_ctrl[word - 1] : nullptr;
    }
};

class BpixEnv : public SwitcherEnv {
protected:
    WORD model() const override { return RM_BPIX_SWR; }
    void register_and_init() override {
        ASSERT_TRUE(bpix_swr_register());
        ASSERT_TRUE(bpix_swr_init());
    }
    BOOL row_setup(DWORD a1, DWORD a2, const char *format, MEMIDX r) override {
        return bpix_swr_setup(0, a1, a2, 0, 0, format, RM_BPIX_SWR, r, TRUE);
    }
    BOOL row_remove(MEMIDX r) override { return bpix_swr_remove(0, r, TRUE); }
    COMM_INIT_FNC row_init_fnc() const override { return bpix_swr_init_fnc; }
};

// Bytes from hex text such as "10 02 04".
inline std::string switcher_hex(const std::string &hex) {
    std::string bytes;
    for (size_t at = 0; at + 1 < hex.size() + 1;) {
        while (at < hex.size() && hex[at] == ' ')
            at++;
        if (at + 1 >= hex.size() + 1 || at >= hex.size())
            break;
        bytes += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
        at += 2;
    }
    return bytes;
}

} // namespace zeb_test

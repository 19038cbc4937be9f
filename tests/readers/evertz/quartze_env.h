// Test surroundings of the Quartz TCP reader and its NS-Bus copy: the router model with output
// control (expressions read as plain input names), the TCP layer and the variables, router "EQ"
// on row 53 or 90, and a router end on loopback that the test speaks for: lines written out
// here from the protocol's layout, ".<command>...<CR>".
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/tcp_peer.h"
#include "core/comled.h"
#include "exec/message.h"
#include "exec/startup.h"
#include "net/net.h"
#include "readers/evertz/quartze.h"
#include "readers/reader_env.h"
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

class QuartzeEnv : public ReaderEnv {
protected:
    // NS-Bus in the tests that say so.
    virtual bool nsbus() const { return false; }
    WORD model() const { return nsbus() ? RM_NSBUS : RM_QUARTZE; }
    const QUARTZE_VARIANT *variant() const { return nsbus() ? &nsbus_variant : &quartze_variant; }
    QUARTZE_SETTINGS &settings() const { return *variant()->settings; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(quartze_register());
        ASSERT_TRUE(nsbus_register());
        ASSERT_TRUE(sysvar_handler_register(SV_QUARTZE_PARAM, quartze_variable_hdlr, nullptr));
        ASSERT_TRUE(quartze_init());
        ASSERT_TRUE(nsbus_init());
        quartze_settings = {250, 240000, 1024};
        nsbus_settings = {250, 240000, 1024};
        eq_ = make_router("EQ");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (router_info_get(r, QUARTZE_RINFO_PORT, nullptr))
                (nsbus() ? nsbus_remove : quartze_remove)(0, r, TRUE);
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
        router_register(0, r, TRUE, nsbus() ? nsbus_init_fnc : quartze_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, DWORD address1, DWORD address2, const std::string &format) {
        if (std::find(bound_.begin(), bound_.end(), r) == bound_.end())
            bound_.push_back(r);
        return (nsbus() ? nsbus_setup : quartze_setup)(0, address1, address2, 0, 0, format.c_str(),
                                                       model(), r, TRUE);
    }
    bool remove(MEMIDX r) { return (nsbus() ? nsbus_remove : quartze_remove)(0, r, TRUE); }
    QUARTZE_PORT *record(MEMIDX r) {
        WORD word = router_info_get(r, QUARTZE_RINFO_PORT, nullptr);
        return word ? &variant()->table[word - 1] : nullptr;
    }
    // Sets EQ up on a loopback listener (format ":port") and takes the reader's connection.
    int connect_reader(Listener &l) {
        EXPECT_TRUE(setup(eq_, 0x7F000001, 0, ":" + std::to_string(l.port())));
        int fd = l.accept_one(10000);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? eq_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX i = create_router_input(r == NULL_MEMIDX ? eq_ : r, secondary, NT_SECONDARY,
                                       CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names ("?" when the output does not exist).
    std::string carries(const std::string &output) { return carried(eq_, output); }
    // An input's (or output's) short label ("?" when it does not exist).
    std::string label(const std::string &name, bool output = false) {
        MEMIDX i = output ? get_router_output_index(eq_, name.c_str(), NT_SECONDARY)
                          : get_router_input_index(eq_, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        return output ? router_output_record(i)->short_name : router_input_record(i)->short_name;
    }
    std::string variable(const char *name) {
        char value[64] = "";
        get_variable(0, VARTYPE_PUBLIC, name, value, sizeof value);
        return value;
    }

    static void say(int fd, const std::string &text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // The next line the reader sends on fd (its CR kept), "" when none comes within ms.
    std::string next_line(int fd, int ms = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t cr = pending_.find('\r');
            if (cr != std::string::npos) {
                std::string line = pending_.substr(0, cr + 1);
                pending_.erase(0, cr + 1);
                return line;
            }
            if (std::chrono::steady_clock::now() >= until)
                return "";
            pending_ += read_n(fd, 1, 20);
        }
    }
    // Reads lines, answering each with answer(line) ("" for none), until done is true of the
    // lines so far or ms pass; the lines, in order.
    std::vector<std::string>
    converse(int fd, const std::function<std::string(const std::string &)> &answer,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 10000) {
        std::vector<std::string> lines;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(lines) && std::chrono::steady_clock::now() < until) {
            std::string line = next_line(fd, 100);
            if (line.empty())
                continue;
            lines.push_back(line);
            std::string reply = answer(line);
            if (!reply.empty())
                say(fd, reply);
        }
        return lines;
    }
    // A router end's answers from a map of its crosspoints (level letter and destination to
    // source) and its names: ".I" is answered ".A", ".RS" ".RAS".
    static std::string router_answer(const std::string &line) {
        if (line.rfind(".I", 0) == 0 && line.size() > 3)
            return ".A" + line.substr(2, line.size() - 3) + ",001\r";
        if (line.rfind(".RS", 0) == 0)
            return ".RAS" + line.substr(3, line.size() - 4) + ",SRC\r";
        return "";
    }

    MEMIDX eq_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
    std::string pending_;
};

} // namespace zeb_test

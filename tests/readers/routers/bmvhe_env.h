// Test surroundings of the Videohub and Symphony readers: the router model with output control
// (expressions read as plain input names), the TCP layer and the variables, router "VID" on
// row 68 or 54, and a router end on loopback that the test speaks for, from the protocols'
// layouts written out here: Videohub blocks of lines ended by an empty line, Symphony messages
// ended by ETX.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/evertz/evtzsym.h"
#include "readers/reader_env.h"
#include "readers/routers/videohub.h"
#include "readers/routers/emberp.h"

namespace zeb_test {

class VideohubEnv : public ReaderEnv {
protected:
    // The Symphony row in the fixtures that say so.
    virtual WORD model() const { return RM_BMVHE; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control(true));
        ASSERT_TRUE(bmvhe_register());
        ASSERT_TRUE(evtzsym_register());
        ASSERT_TRUE(emberp_register());
        ASSERT_TRUE(bmvhe_init());
        ASSERT_TRUE(evtzsym_init());
        vid_ = make_router("VID");
        forget_output();
    }
    void TearDown() override {
        for (MEMIDX r : bound_)
            if (router_info_get(r, BMVHE_RINFO_PORT, nullptr))
                remove(r);
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    BOOL (*setup_fnc() const)(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
        return model() == RM_BMVHE     ? bmvhe_setup
               : model() == RM_EVTZSYM ? evtzsym_setup
                                       : emberp_setup;
    }
    COMM_INIT_FNC init_fnc() const {
        return model() == RM_BMVHE     ? bmvhe_init_fnc
               : model() == RM_EVTZSYM ? evtzsym_init_fnc
                                       : emberp_init_fnc;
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
        router_register(0, r, TRUE, init_fnc());
        return r;
    }
    bool setup(MEMIDX r, DWORD address1, DWORD address2, const std::string &format) {
        if (std::find(bound_.begin(), bound_.end(), r) == bound_.end())
            bound_.push_back(r);
        return setup_fnc()(0, address1, address2, 0, 0, format.c_str(), model(), r, TRUE);
    }
    bool remove(MEMIDX r) {
        return model() == RM_BMVHE     ? bmvhe_remove(0, r, TRUE)
               : model() == RM_EVTZSYM ? evtzsym_remove(0, r, TRUE)
                                       : emberp_remove(0, r, TRUE);
    }
    BMVH_PORT *hub(MEMIDX r) {
        WORD word = router_info_get(r, BMVHE_RINFO_PORT, nullptr);
        return word ? &bmvhe_port_ctrl[word - 1] : nullptr;
    }
    EVTZSYM_PORT *sym(MEMIDX r) {
        WORD word = router_info_get(r, EVTZSYM_RINFO_PORT, nullptr);
        return word ? &evtzsym_port_ctrl[word - 1] : nullptr;
    }
    // Sets VID up on a loopback listener (format ":port") and takes the reader's connection.
    int connect_reader(Listener &l) {
        EXPECT_TRUE(setup(vid_, 0x7F000001, 0, ":" + std::to_string(l.port())));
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
            create_router_output(r == NULL_MEMIDX ? vid_ : r, secondary.c_str(), NT_SECONDARY,
                                 OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const std::string &secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX i = create_router_input(r == NULL_MEMIDX ? vid_ : r, secondary.c_str(), NT_SECONDARY,
                                       CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    std::string carries(const std::string &output) { return carried(vid_, output); }
    // An input's (or output's) short and long label, "short/long" ("?" when it does not exist).
    std::string label(const std::string &name, bool output = false) {
        MEMIDX i = output ? get_router_output_index(vid_, name.c_str(), NT_SECONDARY)
                          : get_router_input_index(vid_, name.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        if (output)
            return std::string(router_output_record(i)->short_name) + "/" +
                   router_output_record(i)->long_name;
        return std::string(router_input_record(i)->short_name) + "/" +
               router_input_record(i)->long_name;
    }
    // Whether the reader has read the output's control at least once since it was set: only
    // a control read before tells a change of it, which asks for a take.
    bool evaluated(const std::string &output) {
        MEMIDX o = get_router_output_index(vid_, output.c_str(), NT_SECONDARY);
        if (o == NULL_MEMIDX)
            return false;
        router_control_queue_lock();
        const VROUTER_INFO *v = vrouter_info_record(router_output_vrouter_info(o));
        bool read = v && v->state == ROCS_EVALUATED;
        router_control_queue_unlock();
        return read;
    }
    bool has_input(const std::string &name) {
        return get_router_input_index(vid_, name.c_str(), NT_SECONDARY) != NULL_MEMIDX;
    }
    size_t posts() {
        std::lock_guard<std::mutex> hold(router_calls_mutex);
        return calls("tally_calc_post").size();
    }

    static void say(int fd, const std::string &text) {
        ASSERT_EQ(send(fd, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // The next message the reader sends on fd, up to and with end ("" when none comes in ms).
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
    // Reads messages, answering each with answer(message) ("" for none), until done is true
    // of the messages so far or ms pass; the messages, in order.
    std::vector<std::string>
    converse(int fd, const std::string &end,
             const std::function<std::string(const std::string &)> &answer,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 10000) {
        std::vector<std::string> messages;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!done(messages) && std::chrono::steady_clock::now() < until) {
            std::string m = next_message(fd, end, 100);
            if (m.empty())
                continue;
            messages.push_back(m);
            std::string reply = answer(m);
            if (!reply.empty())
                say(fd, reply);
        }
        return messages;
    }

    MEMIDX vid_ = NULL_MEMIDX;
    std::vector<MEMIDX> bound_;
    std::vector<int> fds_;
    std::string pending_;
};

// The Symphony's fixed port 23 on a loopback address of the test's own, main and backup, so that
// tests running side by side never meet: 127.0.54.n and 127.0.55.n for the first n free.
struct SymphonyListeners {
    int main_fd = -1, backup_fd = -1;
    DWORD main_address = 0, backup_address = 0;
    SymphonyListeners() {
        for (int n = 1; n < 255 && main_fd < 0; n++) {
            std::string a = "127.0.54." + std::to_string(n), b = "127.0.55." + std::to_string(n);
            main_fd = listen_on(a.c_str(), EVTZSYM_TCPIP_PORT);
            if (main_fd < 0)
                continue;
            backup_fd = listen_on(b.c_str(), EVTZSYM_TCPIP_PORT);
            if (backup_fd < 0) {
                close(main_fd);
                main_fd = -1;
                continue;
            }
            main_address = 0x7F003600u | static_cast<DWORD>(n);
            backup_address = 0x7F003700u | static_cast<DWORD>(n);
        }
    }
    ~SymphonyListeners() {
        for (int fd : {main_fd, backup_fd})
            if (fd >= 0)
                close(fd);
    }
};

} // namespace zeb_test

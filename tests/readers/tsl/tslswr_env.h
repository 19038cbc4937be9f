// Test surroundings of the TSL switcher readers: the router model with router "SW" whose
// outputs "1"-"16" and "OP100" are named as a switcher's records name them, the TCP layer, and
// TSL 3.1/4.0 frames built here from the published layout (address 0x80 + n, control, 16 text
// bytes; a 4.0 frame adds the 7-bit checksum, the byte count and the extra bytes), never by the
// unit's own TSL writers.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstring>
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
#include "readers/timer_drain.h"
#include "readers/tsl/tslswr.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/xpt.h"
#include "support/xover_env.h"
#include "var/named.h"
#include "var/sysvar.h"

namespace zeb_test {

using Bytes = std::vector<unsigned char>;

// A 3.1 frame: address, control, the text padded with spaces (or cut) to 16 bytes.
inline Bytes frame31(int address, int ctrl, const std::string &text) {
    Bytes f = {static_cast<unsigned char>(0x80 + address), static_cast<unsigned char>(ctrl)};
    for (size_t i = 0; i < 16; i++)
        f.push_back(i < text.size() ? static_cast<unsigned char>(text[i]) : ' ');
    return f;
}

// A 4.0 frame (control bit 6 set by the caller): the 3.1 part, its checksum taken over the
// bytes as sent, the byte count and the extra bytes.
inline Bytes frame40(int address, int ctrl, const std::string &text, const Bytes &extra,
                     int checksum = -1) {
    Bytes f = frame31(address, ctrl, text);
    unsigned sum = 0;
    for (unsigned char c : f)
        sum += c;
    f.push_back(checksum >= 0 ? static_cast<unsigned char>(checksum)
                              : static_cast<unsigned char>((0 - sum) & 0x7F));
    f.push_back(static_cast<unsigned char>(extra.size()));
    f.insert(f.end(), extra.begin(), extra.end());
    return f;
}

inline Bytes operator+(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A TSL 5.0 packet of one display message: PBC, VER and FLAGS, SCREEN, INDEX, CONTROL, LENGTH
// (16-bit fields low byte first) and the text.
inline Bytes tsl5_message(unsigned index, unsigned control, const std::string &text) {
    const unsigned fields[] = {10 + static_cast<unsigned>(text.size()), 0, 0, index, control,
                               static_cast<unsigned>(text.size())};
    Bytes b;
    for (unsigned f : fields) {
        b.push_back(static_cast<unsigned char>(f & 0xFF));
        b.push_back(static_cast<unsigned char>(f >> 8));
    }
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

class TslSwrEnv : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(roc_record_size_register());
        ASSERT_TRUE(variable_record_size_register());
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        timer_drain_.start();
        ASSERT_TRUE(comm_tcpip_setup());
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        router_bind();
        cfg_file_startup = FALSE;
        // The readers take no takes: output control stays in its start-up hold-off, so the
        // status reports of every applied frame are not sent to its (held) timer task.
        router_control_takes_startup = 1;
        xover_make(TRUE);
        main_task_thread = 0;
        ASSERT_TRUE(tslswr_register());
        ASSERT_TRUE(tslswrc_init());
        ASSERT_TRUE(tslswrs_init());
        ASSERT_TRUE(tslswr_init());
        sw_ = make_router("SW", RM_TSLSWRC);
        forget_output();
    }
    void TearDown() override {
        // What a failure wrote before a later forget_output, shown in the order it came.
        if (HasFailure() && !failed_output_.empty()) {
            std::string rest = RouterEnv::out();
            RouterEnv::forget_output();
            fputs((failed_output_ + rest).c_str(), stdout);
        }
        for (MEMIDX r : routers_) {
            if (router_info_get(r, TSLSWR_RINFO_PORT, nullptr)) {
                if (model_[r] == RM_TSLSWRS)
                    tslswrs_remove(0, r, TRUE);
                else if (model_[r] == RM_TSLSWRC)
                    tslswrc_remove(0, r, TRUE);
            }
        }
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    // Forgets what was written so far, but not after a failure: GoogleTest writes a failure's
    // messages to the captured output too, and a case that forgets what it read on the way
    // would lose them, leaving a failed test that does not say what failed.
    void forget_output() {
        if (HasFailure())
            failed_output_ += RouterEnv::out();
        RouterEnv::forget_output();
    }

    // A router of the model, as a "DR" record makes it, with outputs "1"-"16" and "OP100".
    MEMIDX make_router(const char *name, WORD model) {
        MEMIDX r = model_router(name, model);
        COMM_INIT_FNC fnc = model == RM_TSLSWRS   ? tslswrs_init_fnc
                            : model == RM_TSLSWRC ? tslswrc_init_fnc
                                                  : tslswr_init_fnc;
        router_register(0, r, TRUE, fnc);
        for (int i = 1; i <= 16; i++)
            out(r, std::to_string(i).c_str());
        out(r, "OP100");
        routers_.push_back(r);
        model_[r] = model;
        return r;
    }
    MEMIDX out(MEMIDX r, const char *secondary) {
        MEMIDX o = create_router_output(r, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(MEMIDX r, const char *secondary) {
        MEMIDX i = create_router_input(r, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    MEMIDX output_of(MEMIDX r, const std::string &name) {
        return get_router_output_index(r, name.c_str(), NT_SECONDARY);
    }
    // The inputs an output carries, by their names, sorted.
    std::string carries(MEMIDX r, const std::string &output) {
        MEMIDX o = output_of(r, output);
        if (o == NULL_MEMIDX)
            return "?";
        MEMIDX list[140];
        WORD n = get_router_status5(o, list, 140);
        return input_names(list, n, true);
    }
    // The short and long label of an input, as "short/long"; "?" when it does not exist.
    std::string label(MEMIDX r, const std::string &input) {
        MEMIDX i = get_router_input_index(r, input.c_str(), NT_SECONDARY);
        if (i == NULL_MEMIDX)
            return "?";
        router_lock lock;
        const ROUTER_INPUT *rec = router_input_record(i);
        return std::string(rec->short_name) + "/" + rec->long_name;
    }
    // Makes output carry input (added to what it carries).
    void select(MEMIDX r, const std::string &output, const std::string &input) {
        MEMIDX i = in(r, input.c_str());
        router_update3(r, output_of(r, output), TRUE, TRUE, 1, &i);
    }

    static void send_bytes(int fd, const Bytes &b, bool byte_by_byte = false) {
        if (!byte_by_byte) {
            ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
            return;
        }
        for (unsigned char c : b) {
            ASSERT_EQ(send(fd, &c, 1, MSG_NOSIGNAL), 1);
            usleep(200);
        }
    }
    // Sends a marker frame labelling input 127 and waits until the reader has applied it: every
    // byte sent before it has then been read and framed.
    bool synced(MEMIDX r, int fd, bool byte_by_byte = false) {
        std::string mark = "M" + std::to_string(++marks_);
        send_bytes(fd, frame31(127, 0, mark), byte_by_byte);
        return wait_until([&] { return label(r, "127") == mark + "/" + mark; }, 5000);
    }

    // Sets a client router up on a loopback listener (format ":port") and takes its connection.
    int connect_client(MEMIDX r, Listener &l, DWORD address2 = 0) {
        std::string format = ":" + std::to_string(l.port());
        EXPECT_TRUE(
            tslswrc_setup(0, 0x7F000001, address2, 0, 0, format.c_str(), RM_TSLSWRC, r, TRUE));
        int fd = l.accept_one(5000);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
    // A connection to a server router listening on port, once it listens.
    int connect_server(uint16_t port) {
        int fd = -1;
        wait_until([&] { return (fd = connect_to(port)) >= 0; }, 5000);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }

    MEMIDX sw_ = NULL_MEMIDX;
    std::vector<MEMIDX> routers_;
    std::map<MEMIDX, WORD> model_;
    std::vector<int> fds_;
    int marks_ = 0;
    TimerQueueDrain timer_drain_;
    std::string failed_output_;
};

} // namespace zeb_test

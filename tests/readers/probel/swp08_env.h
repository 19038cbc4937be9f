// Test surroundings of the SW-P-08 reader: the router model with output control (expressions
// are plain input names), the TCP layer, router "VID" on model 81 with outputs named by their
// router numbers, and a router end on loopback that the test speaks for byte by byte: frames are
// built and split here from the published layout, never by the reader's own code.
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
#include "readers/probel/swp08e.h"
#include "readers/timer_drain.h"
#include "router/bind.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/router_env.h"
#include "router/take.h"
#include "router/xpt.h"
#include "support/xover_env.h"
#include "var/sysvar.h"

namespace zeb_test {

using Bytes = std::vector<unsigned char>;

inline Bytes hex(const std::string &text) {
    Bytes b;
    for (size_t i = 0; i + 1 < text.size() + 1;) {
        while (i < text.size() && text[i] == ' ')
            i++;
        if (i >= text.size())
            break;
        b.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return b;
}

inline std::string hex_text(const Bytes &b) {
    std::string s;
    char part[4];
    for (unsigned char c : b) {
        snprintf(part, sizeof part, s.empty() ? "%02X" : " %02X", c);
        s += part;
    }
    return s;
}

// DLE STX, the message, count, checksum (0x10 doubled throughout), DLE ETX.
inline Bytes frame(const Bytes &message) {
    Bytes out = {0x10, 0x02};
    unsigned sum = 0;
    auto add = [&](unsigned char c) {
        out.push_back(c);
        if (c == 0x10)
            out.push_back(0x10);
    };
    for (unsigned char c : message) {
        add(c);
        sum += c;
    }
    add(static_cast<unsigned char>(message.size()));
    sum += static_cast<unsigned>(message.size());
    add(static_cast<unsigned char>(-sum & 0xFF));
    out.push_back(0x10);
    out.push_back(0x03);
    return out;
}

// What the reader sent, split: "ACK", "NAK", or a frame's message bytes in hex.
struct ReaderTraffic {
    std::vector<std::string> items;
    Bytes pending;
    bool in_frame = false, dle = false;
    Bytes frame_bytes;
    void feed(const std::string &raw) {
        for (unsigned char c : raw) {
            if (dle) {
                dle = false;
                if (c == 0x10 && in_frame)
                    frame_bytes.push_back(c);
                else if (c == 0x02) {
                    in_frame = true;
                    frame_bytes.clear();
                } else if (c == 0x03 && in_frame) {
                    in_frame = false;
                    if (frame_bytes.size() >= 2)
                        frame_bytes.resize(frame_bytes.size() - 2);
                    items.push_back(hex_text(frame_bytes));
                } else if (c == 0x06)
                    items.push_back("ACK");
                else if (c == 0x15)
                    items.push_back("NAK");
                continue;
            }
            if (c == 0x10)
                dle = true;
            else if (in_frame)
                frame_bytes.push_back(c);
        }
    }
};

class Swp08Env : public RouterEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(roc_record_size_register());
        // Output control's own tasks are held (queued, never started): the reader calls output
        // control in its task and needs none of them. The reader's tasks start at once.
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        RouterEnv::SetUp();
        timer_drain_.start();
        tick_clock_hook = nullptr; // the link's windows run on the real clock
        ASSERT_TRUE(comm_tcpip_setup());
        comm_comled_models_register(comm_led_no, comm_led_set, comm_async_port_error);
        comled_state_init();
        router_bind();
        roc_evaluator = [](char *result, WORD size, const char *source, MEMIDX, const UNIT_ROC *,
                           WORD *parsed, BOOL, BOOL, TALLY_OBJECT_TYPE, const char *, int) -> int {
            size_t n = std::min(strcspn(source, ","), static_cast<size_t>(size - 1));
            memcpy(result, source, n);
            result[n] = 0;
            if (parsed)
                *parsed = static_cast<WORD>(n);
            return 0;
        };
        router_control_variable_hdlr(SV_ROUTEROC_TAKE, "immediate");
        cfg_file_startup = FALSE;
        router_control_takes_startup = 0;
        xover_make(TRUE);
        main_task_thread = 0;
        ASSERT_TRUE(swp08e_register());
        ASSERT_TRUE(swp08e_init());
        vid_ = router("VID");
        {
            router_lock lock;
            ROUTER *r = router_record(vid_);
            r->model = RM_SWP08E;
            r->flags = (r->flags & ~RF_IMPLICIT) | RF_EXPLICIT; // as a "DR" record makes it
        }
        router_register(0, vid_, TRUE, swp08e_init_fnc);
        forget_output();
    }
    void TearDown() override {
        // A placed clock would hold the task's receive window open: it is moved on while the
        // task ends (the hook stays: the ending thread still reads it).
        std::atomic<bool> ended{false};
        std::thread mover;
        if (tick_clock_hook)
            mover = std::thread([&] {
                struct timespec t = fake_clock.load();
                uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
                while (!ended) {
                    set_tick(ms += 100);
                    usleep(1000);
                }
            });
        if (router_info_get(vid_, SWP08E_RINFO_PORT, nullptr))
            swp08e_remove(0, vid_, TRUE);
        ended = true;
        if (mover.joinable())
            mover.join();
        for (int fd : fds_)
            close(fd);
        RouterEnv::TearDown();
    }

    // An output of VID known by its router number, as "RO" records give it.
    MEMIDX out(const char *secondary) {
        MEMIDX o = create_router_output(vid_, secondary, NT_SECONDARY, OPT_SWITCH, CT_PREDEFINED,
                                        CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    MEMIDX in(const char *secondary) {
        MEMIDX i = create_router_input(vid_, secondary, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(i, NULL_MEMIDX) << secondary;
        return i;
    }
    // The inputs an output carries, by their names.
    std::string carries(MEMIDX output) {
        MEMIDX list[16];
        WORD n = get_router_status5(output, list, 16);
        return input_names(list, n);
    }

    // Sets VID up on a loopback listener (format ":port") and takes the reader's connection.
    int connect_reader(Listener &l, DWORD address2 = 0) {
        std::string format = ":" + std::to_string(l.port());
        EXPECT_TRUE(
            swp08e_setup(0, 0x7F000001, address2, 0, 0, format.c_str(), RM_SWP08E, vid_, TRUE));
        int fd = l.accept_one(5000);
        EXPECT_GE(fd, 0);
        if (fd >= 0)
            fds_.push_back(fd);
        return fd;
    }
    static void send_bytes(int fd, const Bytes &b, bool byte_by_byte = false) {
        if (!byte_by_byte) {
            ASSERT_EQ(send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size()));
            return;
        }
        for (unsigned char c : b) {
            ASSERT_EQ(send(fd, &c, 1, MSG_NOSIGNAL), 1);
            usleep(1000);
        }
    }
    // Reads what the reader sends until done is true of it, or ms pass.
    bool traffic_until(int fd, ReaderTraffic &t, const std::function<bool()> &done, int ms = 3000) {
        return wait_until(
            [&] {
                std::string got = read_n(fd, 4096, 5);
                t.feed(got);
                return done();
            },
            ms);
    }
    // Reads until the reader has sent its first poll: from then on its link runs its normal
    // passes (before, the reset step's drain reads for it). The first poll follows the task's
    // start, which a loaded machine can hold back for seconds.
    bool polled(int fd, ReaderTraffic &t) {
        return traffic_until(
            fd, t,
            [&] {
                return std::any_of(t.items.begin(), t.items.end(),
                                   [](const std::string &i) { return i.compare(0, 2, "81") == 0; });
            },
            20000);
    }
    // The acknowledgements among what the reader sent, in order.
    static std::vector<std::string> answers_of(const ReaderTraffic &t) {
        std::vector<std::string> a;
        for (const std::string &i : t.items)
            if (i == "ACK" || i == "NAK")
                a.push_back(i);
        return a;
    }
    static size_t count_of(const ReaderTraffic &t, const std::string &item) {
        return static_cast<size_t>(std::count(t.items.begin(), t.items.end(), item));
    }

    MEMIDX vid_ = NULL_MEMIDX;
    std::vector<int> fds_;
    TimerQueueDrain timer_drain_;
};

} // namespace zeb_test

// Test surroundings of the BCS Z-command reader: the router model with output control (its
// expressions read as plain input names), a router of row 6 or 21 on logical port 3, the far
// end of the line (a pty linked at that port's device path, read and written as CR-ended lines
// written out here from the protocol's layout), and a tick clock the test can move on.
#pragma once

#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/serial/async.h"
#include "readers/bts/bcs.h"
#include "readers/reader_env.h"
#include "readers/serial_env.h"
#include "support/pty.h"

namespace zeb_test {

// The host's clock moved on by what the test added, so a time-out can pass without waiting.
inline std::atomic<int64_t> bcs_clock_offset_ms{0};
inline void bcs_use_offset_clock() {
    tick_clock_hook = [](struct timespec *now) {
        clock_gettime(CLOCK_MONOTONIC, now);
        int64_t ns =
            static_cast<int64_t>(now->tv_nsec) + (bcs_clock_offset_ms.load() % 1000) * 1000000;
        now->tv_sec += static_cast<time_t>(bcs_clock_offset_ms.load() / 1000 + ns / 1000000000);
        now->tv_nsec = static_cast<long>(ns % 1000000000);
    };
}

class BcsEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;
    using RouterEnv::out; // what was printed, beside out(name) below

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(bcs_register());
        ASSERT_TRUE(bcs3000a_init());
        ASSERT_TRUE(bcsmars_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        bcs_clock_offset_ms = 0;
        bcs_use_offset_clock();
        forget_output();
    }
    void TearDown() override {
        for (auto &[model, router] : bound_)
            model == RM_MARS ? bcsmars_remove(PORT, router, TRUE)
                             : bcs3000a_remove(PORT, router, TRUE);
        tick_clock_hook = nullptr;
        RouterEnv::TearDown();
    }

    // A router of the row, as a "DR" record makes it, registered on the port's physical port.
    MEMIDX make_router(WORD model, const char *name = "BC") {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = model;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(model, PORT), r, TRUE,
                        model == RM_MARS ? bcsmars_init_fnc : bcs3000a_init_fnc);
        model_ = model;
        r_ = r;
        return r;
    }
    bool setup(const char *format = "") {
        bound_.push_back({model_, r_});
        return model_ == RM_MARS ? bcsmars_setup(PORT, 0, 0, 0, 0, format, model_, r_, TRUE)
                                 : bcs3000a_setup(PORT, 0, 0, 0, 0, format, model_, r_, TRUE);
    }
    bool remove() {
        std::erase(bound_, std::pair<WORD, MEMIDX>{model_, r_});
        return model_ == RM_MARS ? bcsmars_remove(PORT, r_, TRUE) : bcs3000a_remove(PORT, r_, TRUE);
    }
    BCS_SWR_CTRL *record() {
        return model_ == RM_MARS ? &bcsmars_swr_ctrl[PORT] : &bcs3000a_swr_ctrl[PORT];
    }
    // The task's bus table is published (outputs made now become buses).
    bool task_ready() {
        return wait_until(
            [&] { return __atomic_load_n(&record()->task_running, __ATOMIC_ACQUIRE); });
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

    // Set up with the task held at its start until the outputs exist, as a unit loading its
    // records; the task then starts its link test. The reader drops what comes before the
    // line's first CR: synced gives it one first, so the first answer counts.
    void setup_with(const std::vector<const char *> &outputs, bool synced = true) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        ASSERT_TRUE(setup());
        ASSERT_TRUE(task_ready());
        for (const char *o : outputs)
            out(o);
        if (synced) {
            ASSERT_TRUE(say("\r"));
            // Taken once the byte handler has moved on to wait for a "Z".
            ASSERT_TRUE(wait_until([&] {
                return __atomic_load_n(&record()->rx.bcs_rx_state, __ATOMIC_ACQUIRE) != 0;
            }));
        }
        SetEvent(cfg_setup_wait_ctrl[1]);
    }

    bool say(const std::string &line) { return pty_.write(line); }
    // Moves the tick on by ms and wakes the task, as if that time had passed.
    void pass_ticks(int64_t ms) {
        bcs_clock_offset_ms += ms;
        bcs3000a_change(PORT, UNIT_TYPE{}, 0);
        bcsmars_change(PORT, UNIT_TYPE{}, 0);
    }

    // The next line the reader sends (its CR kept), "" when none comes within ms.
    std::string next_line(int ms = 5000) {
        return serial_next_message(pty_, pending_, ms, [](const std::string &pending) {
            return serial_line_end(pending, "\r");
        });
    }
    // Reads lines, answering each with answer(line) ("" for none), until done is true of the
    // lines so far or ms pass; the lines, in order.
    std::vector<std::string>
    converse(const std::function<std::string(const std::string &)> &answer,
             const std::function<bool(const std::vector<std::string> &)> &done, int ms = 20000) {
        return serial_converse([this](int wait) { return next_line(wait); },
                               [this](const std::string &reply) { say(reply); }, answer, done, ms);
    }
    // Lines as one text, each CR shown as a space.
    static std::string joined(const std::vector<std::string> &lines) {
        std::string t;
        for (const std::string &l : lines)
            t += l.substr(0, l.size() - 1) + " ";
        return t;
    }

    PtyPair pty_;
    std::string pending_;
    WORD model_ = RM_MARS;
    MEMIDX r_ = NULL_MEMIDX;
    std::vector<std::pair<WORD, MEMIDX>> bound_;
};

// A router that answers the link test, the re-announcement and every poll or take with "ZY"
// and nothing else: the replies the tests add come on top.
inline std::string bcs_answer_all(const std::string &line) {
    if (line == "ZA\r")
        return "ZA\r";
    if (line == "ZZ\r")
        return "ZX\r";
    if (line.rfind("ZW", 0) == 0 || line.rfind("ZS", 0) == 0)
        return "ZY\r";
    return "";
}

} // namespace zeb_test

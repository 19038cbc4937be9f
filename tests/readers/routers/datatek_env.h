// Test surroundings of the Datatek D-2800 reader: the router model with output control (its
// expressions read as plain input names), router "DTK" of row 66 on logical port 3, a tick that
// a test can move ahead of the host's clock (for the start-up wait and the no-line time), and
// the far end of the line: a pty linked at the port's device path with a router that echoes
// every byte and answers each command, written out here from the protocol's layout.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial/async.h"
#include "exec/tick.h"
#include "readers/reader_env.h"
#include "readers/routers/datateka.h"
#include "support/fake_tick.h"
#include "support/pty.h"

namespace zeb_test {

// Host time plus what the test skipped.
inline std::atomic<int64_t> datatek_skipped_ms{0};

class DatatekEnv : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;

    struct Command {
        std::string text;                         // its CR kept
        std::chrono::steady_clock::time_point at; // when its first byte came
    };

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        datatek_skipped_ms = 0;
        tick_clock_hook = [](struct timespec *now) {
            clock_gettime(CLOCK_MONOTONIC, now);
            int64_t ns = static_cast<int64_t>(now->tv_sec) * 1000000000 + now->tv_nsec +
                         datatek_skipped_ms.load() * 1000000;
            now->tv_sec = static_cast<time_t>(ns / 1000000000);
            now->tv_nsec = static_cast<long>(ns % 1000000000);
        };
        ASSERT_TRUE(datateka_register());
        ASSERT_TRUE(datateka_init());
        datateka_tx_time = 500;
        datateka_str_tx_time = 100;
        datateka_nocomm_tx_time = 1000;
        datateka_take_timeout = 500;
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        dtk_ = make_router("DTK");
        forget_output();
    }
    void TearDown() override {
        stop_router();
        for (auto &[port, router] : bound_)
            if (datateka_port_of(port) && datateka_port_of(port)->device_index == router)
                datateka_remove(port, router, TRUE);
        tick_clock_hook = nullptr;
        RouterEnv::TearDown();
    }

    MEMIDX make_router(const char *name, LPORT port = PORT) {
        MEMIDX r = router(name);
        {
            router_lock lock;
            ROUTER *rec = router_record(r);
            rec->model = RM_DATATEKA;
            rec->flags = (rec->flags & ~RF_IMPLICIT) | RF_EXPLICIT;
        }
        router_register(get_physical_port(RM_DATATEKA, port), r, TRUE, datateka_init_fnc);
        return r;
    }
    bool setup(MEMIDX r, LPORT port = PORT, BOOL first = TRUE) {
        bound_.push_back({port, r});
        return datateka_setup(port, 0, 0, 0, 0, "", RM_DATATEKA, r, first);
    }
    MEMIDX out(const char *secondary, MEMIDX r = NULL_MEMIDX) {
        MEMIDX o = create_router_output(r == NULL_MEMIDX ? dtk_ : r, secondary, NT_SECONDARY,
                                        OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
        EXPECT_NE(o, NULL_MEMIDX) << secondary;
        return o;
    }
    // Set up with the outputs made while the task waits for the configuration, then the
    // start-up wait skipped.
    void setup_with(const std::vector<const char *> &outputs) {
        ResetEvent(cfg_setup_wait_ctrl[1]);
        ASSERT_TRUE(setup(dtk_));
        for (const char *o : outputs)
            out(o);
        SetEvent(cfg_setup_wait_ctrl[1]);
        DATATEK_PORT *p = datateka_port_of(PORT);
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(
            wait_until([p] { return __atomic_load_n(&p->_wait_timer, __ATOMIC_ACQUIRE) > 0; }));
        skip(DATATEK_STARTUP_WAIT + 100);
    }
    static void skip(int64_t ms) { datatek_skipped_ms += ms; }
    std::string carries(const std::string &output) { return carried(dtk_, output); }

    // The router: every byte echoed (bad_echo: the next one echoed wrong), and each complete
    // command answered with answer(command) ("" for none). While muted (a router switched off)
    // the bytes are counted and nothing goes back.
    void start_router(std::function<std::string(const std::string &)> answer) {
        answer_ = std::move(answer);
        running_ = true;
        router_thread_ = std::thread([this] {
            // Above every task, so that a command's time is when the reader sent it.
            TimingPriority reader;
            std::string partial;
            auto first_byte = std::chrono::steady_clock::now();
            while (running_) {
                std::string bytes = pty_.read(1, 20);
                for (char c : bytes) {
                    if (muted_) {
                        muted_bytes_++;
                        partial.clear();
                        continue;
                    }
                    // A command's letter before the CR of the one before: the reader gave that
                    // one up (its echo came later than the poll interval), as the router does.
                    if ((c == 'T' || c == 'C' || c == 'Q') && !partial.empty()) {
                        std::lock_guard<std::mutex> hold(lock_);
                        given_up_.push_back({partial, first_byte});
                        partial.clear();
                    }
                    if (partial.empty())
                        first_byte = std::chrono::steady_clock::now();
                    char echo = c;
                    if (bad_echo_.exchange(false))
                        echo = static_cast<char>(c ^ 0x20);
                    pty_.write(std::string(1, echo));
                    partial += c;
                    if (echo != c) {
                        std::lock_guard<std::mutex> hold(lock_);
                        bad_.push_back({partial, std::chrono::steady_clock::now()});
                        partial.clear();
                        continue;
                    }
                    if (c != '\r')
                        continue;
                    std::string reply;
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        commands_.push_back({partial, first_byte});
                        reply = answer_ ? answer_(partial) : "";
                    }
                    partial.clear();
                    if (!reply.empty())
                        pty_.write(reply);
                }
            }
        });
    }
    void stop_router() {
        running_ = false;
        if (router_thread_.joinable())
            router_thread_.join();
    }
    std::vector<Command> commands() {
        std::lock_guard<std::mutex> hold(lock_);
        return commands_;
    }
    // Every command the reader sent, in order: those it gave up on a late echo among the
    // complete ones, each as far as it came.
    std::vector<Command> polls() {
        std::lock_guard<std::mutex> hold(lock_);
        std::vector<Command> all = commands_;
        all.insert(all.end(), given_up_.begin(), given_up_.end());
        std::stable_sort(all.begin(), all.end(),
                         [](const Command &a, const Command &b) { return a.at < b.at; });
        return all;
    }
    // The commands given up on a wrong echo, each with when that echo went back.
    std::vector<Command> bad_echoes() {
        std::lock_guard<std::mutex> hold(lock_);
        return bad_;
    }
    // Waits until at least n commands came; the commands.
    std::vector<Command> wait_commands(size_t n, int ms = 10000) {
        wait_until([&] { return commands().size() >= n; }, ms);
        return commands();
    }
    void set_answer(std::function<std::string(const std::string &)> answer) {
        std::lock_guard<std::mutex> hold(lock_);
        answer_ = std::move(answer);
    }

    PtyPair pty_;
    MEMIDX dtk_ = NULL_MEMIDX;
    std::vector<std::pair<LPORT, MEMIDX>> bound_;
    std::atomic<bool> running_{false};
    std::atomic<bool> bad_echo_{false};
    std::atomic<bool> muted_{false};
    std::atomic<int> muted_bytes_{0};
    std::thread router_thread_;
    std::mutex lock_;
    std::function<std::string(const std::string &)> answer_;
    std::vector<Command> commands_;
    std::vector<Command> bad_;
    std::vector<Command> given_up_;
};

} // namespace zeb_test

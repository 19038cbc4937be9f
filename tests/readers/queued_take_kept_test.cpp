// A take that output control's timer task hands the Horizon reader waits in the reader's queue for
// its port task, which reads the output's and the input's names and sends the take. Either may be
// destroyed while it waits, and the model gives the index to the next record made: that record is
// never switched; the take is dropped with one warning, and the next take goes out.
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "comm/serial/async.h"
#include "readers/gv/horizona.h"
#include "readers/reader_env.h"
#include "support/pty.h"

using namespace zeb_test;

namespace {

class QueuedTakeKept : public ReaderEnv {
protected:
    static constexpr LPORT PORT = 3;
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_output_control());
        ASSERT_TRUE(horizona_register());
        ASSERT_TRUE(horizona_init());
        char path[256] = "";
        ASSERT_TRUE(comasync_port_path(PORT, path, sizeof path));
        ASSERT_TRUE(pty_.open_at("", path));
        hz_ = model_router("HZ", RM_HORIZONA);
        router_register(get_physical_port(RM_HORIZONA, PORT), hz_, TRUE, null_init_fnc);
        forget_output();
    }
    void TearDown() override {
        if (horizona_port_of(PORT) && horizona_port_of(PORT)->device_index == hz_)
            horizona_remove(PORT, hz_, TRUE);
        RouterEnv::TearDown();
    }
    MEMIDX output_named(const std::string &name) {
        return create_router_output(hz_, (name + " [VIDEO]").c_str(), NT_SECONDARY, OPT_SWITCH,
                                    CT_PREDEFINED, CM_CREATE_NEW, NULL_MEMIDX);
    }
    MEMIDX input_named(const std::string &name) {
        return create_router_input(hz_, (name + " [VIDEO]").c_str(), NT_SECONDARY, CM_CREATE_NEW,
                                   NULL_MEMIDX);
    }
    // Output control's hold, over a scope.
    struct roc_queue_hold {
        roc_queue_hold() { router_control_queue_lock(); }
        ~roc_queue_hold() { router_control_queue_unlock(); }
        roc_queue_hold(const roc_queue_hold &) = delete;
        roc_queue_hold &operator=(const roc_queue_hold &) = delete;
    };
    // A take as the timer task hands it over: in output control's hold.
    void take(MEMIDX output, MEMIDX input) {
        router_control_queue_lock();
        EXPECT_TRUE(horizona_take_request(CTE_REQUEST, hz_, output, 1, &input));
        router_control_queue_unlock();
    }
    // The interface: echoes each command and answers it (a poll with input VTR1, a take with its
    // input), until a command is last; the commands heard.
    std::vector<std::string> serve_until(const std::string &last) {
        std::vector<std::string> commands;
        std::string current;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while ((commands.empty() || commands.back() != last) &&
               std::chrono::steady_clock::now() < until) {
            for (char c : pty_.read(1, 100)) {
                pty_.write(std::string(1, c));
                current += c;
                if (c != '\r')
                    continue;
                commands.push_back(current);
                size_t comma = current.find(',');
                std::string number = current.substr(4, comma - 4);
                std::string line =
                    current.rfind("TIN ", 0) == 0
                        ? number + " " +
                              current.substr(comma + 1, current.find(',', comma + 1) - comma - 1)
                        : number + " : VTR1";
                pty_.write("\n" + line + "\r\n>");
                current.clear();
            }
        }
        return commands;
    }

    PtyPair pty_;
    MEMIDX hz_ = NULL_MEMIDX;
};

// Output 12 wanting VTR2 is queued; then output 12 is destroyed and output 14 made at its index,
// or VTR2 destroyed and VTR5 made at its. Neither 14 from VTR2 nor 12 from VTR5 is sent; the take
// queued after it (16 from VTR3) is.
TEST_F(QueuedTakeKept, ATakeWhoseRecordWasDestroyedWhileItWaitedSwitchesNoOther) {
    ASSERT_TRUE(horizona_setup(PORT, 0, 0, 0, 0, "", RM_HORIZONA, hz_, TRUE));
    enum class Gone { output, input };
    for (Gone gone : {Gone::output, Gone::input}) {
        SCOPED_TRACE(gone == Gone::output ? "output destroyed" : "input destroyed");
        MEMIDX o = output_named("12"), i = input_named("VTR2");
        MEMIDX next_o = output_named("16"), next_i = input_named("VTR3");
        ASSERT_NE(o, NULL_MEMIDX);
        ASSERT_NE(i, NULL_MEMIDX);
        MEMIDX made = NULL_MEMIDX;
        {
            // The port task takes the take off its queue only once the record is made again: on
            // a busy machine it would otherwise send it before the destroy. The locks are taken
            // in output control's order: its hold, then the port's queue.
            HORIZON_PORT *p = horizona_port_of(PORT);
            ASSERT_NE(p, nullptr);
            roc_queue_hold control;
            CsHold queue(&p->cs_takes);
            take(o, i);
            if (gone == Gone::output) {
                router_output_destroy(hz_, o);
                made = output_named("14");
            } else {
                router_input_destroy(hz_, i);
                made = input_named("VTR5");
            }
        }
        ASSERT_EQ(made, gone == Gone::output ? o : i) << "the freed place is given out first";
        take(next_o, next_i);
        std::vector<std::string> commands = serve_until("TIN 16,VTR3,VIDEO\r");
        ASSERT_FALSE(commands.empty());
        EXPECT_EQ(commands.back(), "TIN 16,VTR3,VIDEO\r");
        const std::string wrong =
            gone == Gone::output ? "TIN 14,VTR2,VIDEO\r" : "TIN 12,VTR5,VIDEO\r";
        EXPECT_EQ(std::count(commands.begin(), commands.end(), wrong), 0);
        EXPECT_TRUE(said(gone == Gone::output
                             ? "Router output " + std::to_string(o) + " not the record kept"
                             : "Router input " + std::to_string(i) + " not the record kept"));
        for (MEMIDX x : {next_o, gone == Gone::output ? made : o})
            router_output_destroy(hz_, x);
        for (MEMIDX x : {next_i, gone == Gone::input ? made : i})
            router_input_destroy(hz_, x);
        // What the case wrote goes, its failure messages with it: a failed case shows them.
        if (HasFailure())
            fputs(out().c_str(), stderr);
        forget_output();
    }
}

} // namespace

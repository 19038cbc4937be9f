// Test surroundings of the TSL display drivers: the status-device framework's surroundings
// (SdvEnv) with variables, the expression interpreter and the display queues, the writers bound
// as in the unit (rows, per-type entries), the executive running tasks at once, the unit active
// and the tick on the fake clock, stepped by advance(). Displays are made in the store with an
// expression and evaluated by the real tally engine. A recording renderer (record_output) can
// stand in for a driver's message output: it notes each output (tick, display) and, for the UDP
// drivers, sends a test frame "<display number>:<evaluated text>" through the real transport.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "net/net.h"
#include "statdev/info.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev_env.h"
#include "support/udp_peer.h"
#include "support/xover_env.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/sdvtally.h"
#include "var/named.h"
#include "writers/bind.h"
#include "writers/tsl/tsl.h"
#include "writers/tsl/tsludp.h"

namespace zeb_test {

// One output of a display by a driver's renderer.
struct TslOutput {
    uint64_t tick;
    WORD port;
    SDVIDX device;
    std::string text; // the display's evaluated text as it was output
};

inline std::mutex tsl_outputs_mutex;
// Never destroyed: port tasks may still record an output while the process exits.
inline std::vector<TslOutput> &tsl_outputs = *new std::vector<TslOutput>;
inline std::atomic<uint64_t> tsl_tick{1000};
// The driver whose transport record_output sends through (null: it only notes).
inline const TSL_DRIVER *tsl_sending_driver = nullptr;

inline std::string evaluated_text(SDVIDX index) {
    statdev_lockr rec(index);
    return rec ? rec->text[1] : "";
}

inline BOOL record_output(WORD port, SDVIDX statdev_index, BOOL) {
    {
        std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
        tsl_outputs.push_back(
            {tsl_tick.load(), port, statdev_index, evaluated_text(statdev_index)});
    }
    if (tsl_sending_driver != nullptr) {
        std::string frame =
            std::to_string(statdev_index & 0xFFF) + ":" + evaluated_text(statdev_index);
        WORD(*write)
        (WORD, const char *, WORD) =
            tsl_sending_driver == &koqtslu_driver ? koqtslu::buffer_write : koqtsl5u::buffer_write;
        COMERR(*send)
        (WORD, SDVIDX, WORD) =
            tsl_sending_driver == &koqtslu_driver ? koqtslu::send : koqtsl5u::send;
        write(port, frame.data(), static_cast<WORD>(frame.size()));
        send(port, statdev_index, 250);
    }
    return TRUE;
}

class TslEnv : public SdvEnv {
protected:
    void SetUp() override {
        ASSERT_TRUE(pgm_mem_record_size_register("exp", sizeof(EXP)));
        // The executive's task table is made before the environment starts its tasks (the
        // router's take tasks): made again later, it would be taken from under them.
        start_runtime();
        exec_init2();
        ASSERT_TRUE(cfg_init()); // the start-up events the router's tasks wait on
        SdvEnv::SetUp();
        cfg_setup_wait_end(0); // the unit is active
        cfg_setup_wait_end(1); // and its configuration loaded
        ASSERT_TRUE(variable_init());
        ASSERT_TRUE(variable_setup());
        ExpInit();
        exp_text_keywords_register();
        queueSDV_init();
        ASSERT_TRUE(SDRwait_init());
        exec_task_thread_execute();
        comm_comled_models_register(comm_led_no, nullptr, comm_async_port_error);
        comled_state_init(); // the table alone: no monitor task and no LED test
        xover_make(TRUE);
        tally_queue_logic_enable = TRUE;
        tsl_tick = 1000;
        set_tick(tsl_tick);
        {
            std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
            tsl_outputs.clear();
        }
        tsl_sending_driver = nullptr;
        writers_bind();
        COMM_SETUP_HOOKS setup_hooks = {};
        setup_hooks.new_device_notice = writers_new_device_notice;
        comm_setup_hooks_register(&setup_hooks);
        ASSERT_TRUE(koqtslu::init());
        ASSERT_TRUE(koqtsl5u::init());
        router_calls.clear();
    }

    // ---- Time ----
    // Moves the tick on by ms in 10 ms steps, giving the port tasks a moment at each.
    void advance(uint64_t ms) {
        for (uint64_t done = 0; done < ms; done += 10) {
            tsl_tick += ms - done < 10 ? ms - done : 10;
            set_tick(tsl_tick);
            usleep(800);
        }
    }
    // Advances until done() holds, at most limit ms of ticks; TRUE when it held.
    bool advance_until(const std::function<bool()> &done, uint64_t limit) {
        for (uint64_t spent = 0; spent <= limit; spent += 10) {
            if (done())
                return true;
            advance(10);
        }
        return done();
    }
    // Lets the port tasks run without moving the tick.
    void settle(int ms = 30) { usleep(ms * 1000); }
    // Whether the port's task has ended: its task number is cleared under the port lock.
    static bool port_ended(const TSL_DRIVER &drv, WORD port) {
        tsl_port_lock(drv, port);
        bool ended = drv.ports[port].task_no == NULL_TASK;
        tsl_port_unlock(drv, port);
        return ended;
    }

    // Whether the port's task has opened the port: its link monitor is set and its change
    // callback registered in one hold of the port lock.
    static bool port_opened(const TSL_DRIVER &drv, WORD port) {
        tsl_port_lock(drv, port);
        bool opened = drv.ports[port].comled_handle != NULL_COMLED_HANDLE;
        tsl_port_unlock(drv, port);
        return opened;
    }

    // ---- Displays ----
    // A display in the store: name ("STUDIO::CAM1"), its address key, type, TSL address or
    // index, destination and expression.
    SDVIDX display(const char *name, const char *address_key, WORD type, WORD id, DWORD ipaddress,
                   WORD ipport, const char *expression, WORD section = 1) {
        SDVIDX index = make_device(name, address_key, type, 0, section, ipaddress, ipport);
        if (index == NULL_SDVIDX)
            return index;
        statdev_lockw rec(index);
        rec->id = id;
        strncpy(rec->text[0], expression, STATDEV_TEXT_SIZE - 1);
        return index;
    }
    void set_expression(SDVIDX index, const char *expression) {
        statdev_lockw rec(index);
        memset(rec->text[0], 0, STATDEV_TEXT_SIZE);
        strncpy(rec->text[0], expression, STATDEV_TEXT_SIZE - 1);
    }
    // Binds a display through its row's setup slot, as device set-up does.
    BOOL bind(SDVIDX index, WORD model, DWORD ipaddress, WORD ipport = 0) {
        return comm_models[model].hdlr.setup(0, ipaddress, 0, ipport, 0, "", model, index, TRUE);
    }

    // ---- Outputs ----
    std::vector<TslOutput> outputs() {
        std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
        return tsl_outputs;
    }
    size_t output_count() {
        std::lock_guard<std::mutex> hold(tsl_outputs_mutex);
        return tsl_outputs.size();
    }
    // The displays output from the from-th output on, in order, as their numbers in the store.
    std::vector<long> output_devices(size_t from = 0) {
        std::vector<TslOutput> all = outputs();
        std::vector<long> found;
        for (size_t n = from; n < all.size(); n++)
            found.push_back(dev(all[n].device));
        return found;
    }
    // Advances until the identity phase's sends were recorded (five with the recording
    // renderer), then lets the port settle. (The console's lines are checked once, afterwards:
    // polling the captured output could miss a line written between two captures.)
    bool identity_done(size_t outputs = 5, uint64_t limit = 20000) {
        bool seen = outputs_reach(outputs, limit);
        settle(50);
        return seen;
    }
    // The reports since SetUp (or forget_output), without the line ends' carriage returns.
    std::vector<std::string> warnings() {
        std::vector<std::string> found = reports();
        for (std::string &line : found)
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
        return found;
    }
    // Advances until count outputs were made; TRUE when they were.
    bool outputs_reach(size_t count, uint64_t limit) {
        return advance_until([&] { return output_count() >= count; }, limit);
    }
    static long dev(SDVIDX index) { return static_cast<long>(index & 0xFFF); }
};

} // namespace zeb_test

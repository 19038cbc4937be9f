// The unit's start-up rows for the fuzz targets (see unit_env.h). main.cpp is compiled here
// with its main renamed, so that its bindings are the unit's own and never a copy.
#include "fuzz/env/unit_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "core/restart.h"
#include "core/startup.h"
#include "exec/rws.h"
#include "exec/startup.h"
#include "fuzz/env/fuzz_env.h"
#include "net/identity.h"
#include "support/fake_tick.h"

#define main zeb_fuzz_unit_main
#include "main.cpp"
#undef main

namespace zeb_fuzz {

namespace {

// The rows that make the unit's state; in the chain's order.
const char *const unit_rows[] = {
    "dump_memory_size",
    "exec_init1",
    "queueDB_init",
    "names_init",
    "comm_tcpip_init",
    "clocktime_event_init",
    "fileuser_cfg_path_setup",
    "fileuser_cfg_path_setup(1)",
    "version_setup",
    "exec_init2",
    "object_init",
    "comled_init",
    "cfg_init",
    "ExpInit",
    "pgm_memory_init",
    "variable_init",
    "variable_setup",
    "gpiport_init",
    "cfgbuf_init",
    "comm_setup",
    "router_init",
    "signal_init",
    "statdev_init",
    "koq_msg_init",
    "koq9050_init",
    "clock_init",
    "tally_init",
    "tvar_init",
    "trace_init",
    "ZEBcona_init",
    "comm_hdlr_init",
    "ExtPortInit",
};

} // namespace

void start_unit() {
    static bool done = [] {
        rws_module_init();
        start_runtime();
        main_task_thread = GetCurrentThreadId();
        // Pauses measured on the tick pass at once.
        zeb_test::use_moving_clock();
        main_services_bind();
        for (const char *name : unit_rows) {
            const startup_step *row = nullptr;
            for (size_t i = 0; i < startup_chain_count; i++)
                if (strcmp(startup_chain[i].name, name) == 0)
                    row = &startup_chain[i];
            if (!row || !row->run) {
                fprintf(stderr, "zeb fuzz: start-up row %s missing\n", name);
                abort();
            }
            if (!row->run() && row->tested) {
                fprintf(stderr, "zeb fuzz: start-up row %s failed\n", name);
                abort();
            }
        }
        // The load the buffer task runs first: every record file made or loaded, the key
        // indexes built.
        cfgbuf_task_startup();
        // A record that changes the unit's identity asks for a timed restart: restarts are
        // refused in this process (input_begin), and the restart's wait of 15 s or more would
        // only stop the fuzzer on a time-out. The identity's restart hook goes straight to the
        // refused restart, so the record's own path runs whole.
        identity_ops.timed_reboot = [](int32_t) { watchdog_reboot(); };
        identity_ops.timed_reboot2 = [](int32_t) { watchdog_reboot(); };
        return true;
    }();
    (void)done;
}

} // namespace zeb_fuzz

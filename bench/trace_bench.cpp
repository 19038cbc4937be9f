// One crosspoint change on a 1024 x 1024 router whose outputs 0-15 carry the 16 program signals
// and whose outputs 16-63 are the destinations of the 48 tally areas (type 1 each),
// followed by the trace pair the tally task runs after it (the on-air trace, then the tally-area
// trace); and the change-list entries one change makes (an input off air, one on).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cfg/cfgbuf.h"
#include "comm/devsetup.h"
#include "exec/rws.h"
#include "log/debugflags.h"
#include "model_pools.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/bind.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "tally/tarea.h"
#include "tally/trace.h"

namespace {

constexpr int SIDE = 1024;
constexpr int PROGRAMS = 16;

DWORD entries_at_post = 0;

std::string io_name(const char *prefix, int n) {
    char text[16];
    snprintf(text, sizeof text, "%s%05d", prefix, n);
    return text;
}

struct bench_model {
    MEMIDX router = NULL_MEMIDX;
    std::vector<MEMIDX> inputs, outputs;
    bool ok = false;
    int ok_areas = 0;
};

bench_model &setup_once() {
    static bench_model m = [] {
        bench_model b;
        rws_module_init();
        pgm_mem_record_size_register("reference", sizeof(REFERENCE));
        pgm_mem_record_size_register("signal", sizeof(SIGNAL));
        model_pools_init();
        cfgbuf_init();
        comm_init();
        comm_setup();
        my_interface_no = 5;
        debug_flag[1] = TRUE;
        router_init();
        tally_slots_bind();
        tally_queue_init();
        signal_init();
        trace_init();
        // The posts of the change list and the trace go nowhere; the list's length is noted.
        tally_task_calls.calc_post = [](WORD, const char *, int) {
            entries_at_post = std::max(entries_at_post, tally_queue_change_list_count_get());
        };
        get_router_index("XTRACE", &b.router);
        for (int i = 0; i < SIDE; i++) {
            b.inputs.push_back(find_router_input(b.router, io_name("SRC", i).c_str(), TRUE, FALSE));
            b.outputs.push_back(
                find_router_output(b.router, io_name("DST", i).c_str(), TRUE, FALSE));
        }
        for (int k = 0; k < PROGRAMS; k++) {
            std::string body = "PGM" + std::to_string(k) + '\0' + "1001XTRACE" + '\0' +
                               io_name("DST", k) + '\0' + "MV" + '\0' + "I" + std::to_string(k) +
                               '\0';
            _signal_create(body.data(), nullptr, static_cast<WORD>(body.size()), 0, 128);
            MEMIDX in = b.inputs[k];
            router_update8(b.router, b.outputs[k], 1, &in);
        }
        for (int a = 1; a <= 48; a++) {
            char head[8];
            snprintf(head, sizeof head, "5%02X0101", a);
            std::string body =
                std::string(head) + "XTRACE::" + io_name("DST", PROGRAMS + a - 1) + '\0';
            b.ok_areas +=
                tally_type_create(body.data(), nullptr, static_cast<WORD>(body.size()), 0, 128) ? 1
                                                                                                : 0;
            MEMIDX in = b.inputs[PROGRAMS + a - 1];
            router_update8(b.router, b.outputs[PROGRAMS + a - 1], 1, &in);
        }
        b.ok = b.ok_areas == 48 &&
               std::find(b.inputs.begin(), b.inputs.end(), NULL_MEMIDX) == b.inputs.end() &&
               std::find(b.outputs.begin(), b.outputs.end(), NULL_MEMIDX) == b.outputs.end();
        trace_all_onair();
        trace_all_tally_areas();
        return b;
    }();
    return m;
}

// Program output 0 switches between two sources; every switch is followed by the trace pair.
void BM_xpt_change_trace_pair(benchmark::State &state) {
    bench_model &m = setup_once();
    if (!m.ok) {
        state.SkipWithError("model not made");
        return;
    }
    int flip = 0;
    DWORD entries = 0;
    for (auto _ : state) {
        MEMIDX in = m.inputs[100 + flip];
        flip ^= 1;
        router_update8(m.router, m.outputs[0], 1, &in);
        tally_queue_change_list_execute(); // the change itself, as the tally task runs it first
        entries_at_post = 0;
        trace_all_onair();
        trace_all_tally_areas();
        entries += entries_at_post;
    }
    state.counters["change_list_entries"] =
        benchmark::Counter(static_cast<double>(entries), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_xpt_change_trace_pair);

} // namespace

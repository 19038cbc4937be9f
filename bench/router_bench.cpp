// Crosspoint updates as readers make them on a 1024 x 1024 router, one switch at a time by
// index and by name, each one a change (snapshot, update, comparison and notices); and the
// lookup of an input by name among 16384 inputs of one router, as drivers do for every name
// and crosspoint they receive.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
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

namespace {

constexpr int SIDE = 1024;  // inputs and outputs of the switched router
constexpr int MANY = 16384; // inputs of the looked-up router: every input the pool holds
constexpr WORD NAME_TYPE = NT_SECONDARY; // drivers name inputs and outputs by this name

void setup_once() {
    static bool done = [] {
        rws_module_init();
        model_pools_init();
        cfgbuf_init();
        comm_init();
        comm_setup();
        my_interface_no = 5;
        debug_flag[1] = TRUE;
        router_init();
        return true;
    }();
    (void)done;
}

std::string io_name(const char *prefix, int n) {
    char text[16];
    snprintf(text, sizeof text, "%s%05d", prefix, n);
    return text;
}

// A router made for one run and destroyed after it, so that runs do not share the input pool.
struct test_router {
    MEMIDX index = NULL_MEMIDX;
    std::vector<MEMIDX> inputs, outputs;
    std::vector<std::string> input_names, output_names;

    test_router(const char *name, int num_inputs, int num_outputs) {
        get_router_index(name, &index);
        // Inputs until the pool refuses one: the memory table may hold fewer than asked.
        for (int i = 0; i < num_inputs; i++) {
            std::string name = io_name("SRC", i);
            MEMIDX input = find_router_input(index, name.c_str(), TRUE, FALSE);
            if (input == NULL_MEMIDX)
                break;
            input_names.push_back(name);
            inputs.push_back(input);
        }
        for (int i = 0; i < num_outputs; i++) {
            output_names.push_back(io_name("DST", i));
            outputs.push_back(find_router_output(index, output_names.back().c_str(), TRUE, FALSE));
        }
    }
    ~test_router() { router_destroy(index); }
    bool complete(size_t num_inputs, size_t num_outputs) const {
        for (MEMIDX m : outputs)
            if (m == NULL_MEMIDX)
                return false;
        return index != NULL_MEMIDX && inputs.size() == num_inputs && outputs.size() == num_outputs;
    }
};

// Output k takes input (k + step) mod 1024 at step step: every update changes its output.
// switch_one(router, k, input) makes one update and answers whether it changed the output.
template <class Switch> void switch_outputs(benchmark::State &state, Switch switch_one) {
    setup_once();
    test_router r("XBENCH", SIDE, SIDE);
    if (!r.complete(SIDE, SIDE)) {
        state.SkipWithError("router not made");
        return;
    }
    long changed = 0;
    int k = 0, step = 1;
    for (auto _ : state) {
        changed += switch_one(r, k, (k + step) % SIDE);
        if (++k == SIDE) {
            k = 0;
            step = step % (SIDE - 1) + 1;
        }
    }
    if (changed != state.iterations())
        state.SkipWithError("an update was not a change");
    state.SetItemsProcessed(state.iterations());
}

void BM_switch_by_index(benchmark::State &state) {
    switch_outputs(state, [](const test_router &r, int k, int i) {
        MEMIDX input = r.inputs[i];
        return router_update3(r.index, r.outputs[k], SX_ON, SX_SWITCH, 1, &input);
    });
}
BENCHMARK(BM_switch_by_index);

void BM_switch_by_name(benchmark::State &state) {
    switch_outputs(state, [](const test_router &r, int k, int i) {
        return router_update(r.index, r.output_names[k].c_str(), NAME_TYPE, SX_ON, SX_SWITCH, 1,
                             r.input_names[i].c_str());
    });
}
BENCHMARK(BM_switch_by_name);

// Names looked up in a shuffled order, as crosspoints of many outputs arrive.
void BM_input_lookup(benchmark::State &state) {
    setup_once();
    test_router r("LBENCH", MANY, 0);
    const int names = static_cast<int>(r.inputs.size());
    if (names < MANY - 128) {
        state.SkipWithError("router not made");
        return;
    }
    std::vector<int> order(names);
    for (int i = 0; i < names; i++)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(88));
    size_t k = 0;
    long found = 0;
    for (auto _ : state) {
        int n = order[k];
        found += find_router_input(r.index, r.input_names[n].c_str(), FALSE, FALSE) == r.inputs[n];
        k = (k + 1) % names;
    }
    if (found != state.iterations())
        state.SkipWithError("a name was not found");
    state.counters["names"] = names;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_input_lookup);

} // namespace

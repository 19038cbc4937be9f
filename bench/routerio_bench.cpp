// Finding router inputs by name, as drivers and expressions do for every name and crosspoint
// they meet: one router with 8192 inputs, each known by a primary and a secondary name (16384
// names in its two input indexes). A find tries the secondary names first, so a primary name
// costs two searches.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comm/devsetup.h"
#include "model_pools.h"
#include "router/routerio.h"

namespace {

constexpr int INPUTS = 8192;

struct names {
    std::vector<std::string> primary, secondary;
};

MEMIDX setup_once(names *out) {
    static names n;
    static MEMIDX router = [] {
        model_pools_init();
        my_interface_no = 5;
        router_init();
        MEMIDX r = NULL_MEMIDX;
        get_router_index("BENCH", &r);
        char text[32];
        for (int i = 0; i < INPUTS; i++) {
            snprintf(text, sizeof text, "CAM %05d", i);
            n.primary.emplace_back(text);
            snprintf(text, sizeof text, "%03d[%d]", i % 1024, i / 1024);
            n.secondary.emplace_back(text);
            create_dual_named_input(r, n.primary.back().c_str(), n.secondary.back().c_str(),
                                    NULL_MEMIDX, 0);
        }
        return r;
    }();
    *out = n;
    return router;
}

void BM_find_input_by_secondary_name(benchmark::State &state) {
    names n;
    MEMIDX r = setup_once(&n);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_router_input(r, n.secondary[i].c_str(), FALSE, FALSE));
        i = (i + 4099) % INPUTS;
    }
}
BENCHMARK(BM_find_input_by_secondary_name);

void BM_find_input_by_primary_name(benchmark::State &state) {
    names n;
    MEMIDX r = setup_once(&n);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(find_router_input(r, n.primary[i].c_str(), FALSE, FALSE));
        i = (i + 4099) % INPUTS;
    }
}
BENCHMARK(BM_find_input_by_primary_name);

void BM_input_index_by_one_name_type(benchmark::State &state) {
    names n;
    MEMIDX r = setup_once(&n);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(get_router_input_index(r, n.primary[i].c_str(), NT_PRIMARY));
        i = (i + 4099) % INPUTS;
    }
}
BENCHMARK(BM_input_index_by_one_name_type);

} // namespace

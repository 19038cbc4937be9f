// Filling one router input-name index with the most names it can hold (65520), in the order a
// router's names usually arrive (ascending) and shuffled; measures the sorted insert and the
// growth of the entry storage.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "exec/rws.h"
#include "hashtbl/hashtbl.h"
#include "support/runtime.h"

namespace {

constexpr int MOST_NAMES = 65520;

void setup_once() {
    static bool done = [] {
        rws_module_init();
        zeb_test::start_runtime();
        object_init();
        hobject_init();
        return true;
    }();
    (void)done;
}

std::vector<std::string> input_names(bool shuffled) {
    std::vector<std::string> names;
    names.reserve(MOST_NAMES);
    char text[32];
    for (int i = 0; i < MOST_NAMES; i++) {
        snprintf(text, sizeof text, "CAM %05d", i);
        names.emplace_back(text);
    }
    if (shuffled)
        std::shuffle(names.begin(), names.end(), std::mt19937(88));
    return names;
}

void BM_fill_input_name_index(benchmark::State &state) {
    setup_once();
    std::vector<std::string> names = input_names(state.range(0) != 0);
    for (auto _ : state) {
        HASH_HDL h = hash_iname_setup();
        for (int i = 0; i < MOST_NAMES; i++) {
            if (!hash_iname_insert(h, names[i].c_str(), static_cast<WORD>(i), nullptr)) {
                state.SkipWithError("insert refused");
                break;
            }
        }
        WORD user = 0;
        benchmark::DoNotOptimize(hash_iname_get_index(h, names[MOST_NAMES / 2].c_str(), &user));
        state.PauseTiming();
        hash_iname_remove(h);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * MOST_NAMES);
}
BENCHMARK(BM_fill_input_name_index)
    ->ArgName("shuffled")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

// Evaluations per second of a 200-character tally expression made of nested text, number and
// selection keywords, through a status device's evaluation entry with its locks, auto-variable
// space and result copy, as a driver task evaluates a display.
#include <benchmark/benchmark.h>

#include <string>

#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "tally/expvar.h"
#include "util/snprintf.h"
#include "var/named.h"

namespace {

HASH_HDL object_space = NULL_HASH_HDL;

const UNIT_SDV bench_unit = {
    EXP_STATDEV,
    [](char *name, WORD size, SDVIDX) -> WORD {
        return static_cast<WORD>(MySnprintf(name, size, "CAM1"));
    },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> WORD { return 0; },
    [](SDVIDX) -> SDTYPE { return 0; },
    nullptr,
    nullptr,
    [](SDVIDX) { return object_space; },
    [](SDVIDX) {},
    [](SDVIDX) {},
    [](SDVIDX, WORD) {},
    [](SDVIDX, WORD) {},
};

void setup_once() {
    static bool done = [] {
        rws_module_init();
        zeb_test::start_runtime();
        variable_record_size_register();
        pgm_mem_record_size_register("exp", sizeof(EXP));
        pgm_memory_init();
        object_init();
        hobject_init();
        variable_init();
        variable_setup();
        object_space = hash_vas_setup();
        ExpInit();
        exp_text_keywords_register();
        exp_var_keywords_register();
        return true;
    }();
    (void)done;
}

// 200 characters: a label cut and cased, a position, counted and compared numbers and a choice.
const std::string EXPRESSION = "UC(SS(TL('   camera one studio'),1,ADD(3,MUL(2,4)))) "
                               "IF(LT(LEN(NAME()),MOD(17,5)),short,long)-"
                               "EQ(SS(abcdef,POS(d,abcdef,1),2),ab,de,ef)-"
                               "ON(DIV(9,4),x,y,LC(ZEBRA),w)-D2H(SUB(ADD(250,10),5))-'the tail.'";

void BM_EvaluateNestedTextKeywords(benchmark::State &state) {
    setup_once();
    char result[600];
    for (auto _ : state) {
        GetResultTextSdv(result, sizeof result, EXPRESSION.c_str(), 1, &bench_unit, nullptr, FALSE,
                         TRUE, TOOBJ_UMD);
        benchmark::DoNotOptimize(result);
    }
    state.counters["chars"] = static_cast<double>(EXPRESSION.size());
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateNestedTextKeywords);

} // namespace

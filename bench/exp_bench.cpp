// Evaluations per second of a 200-character tally expression of nested keyword calls through
// the status-device entry, as a display's port task makes them: locks, auto-variable space,
// one pass over the text of nested text, number and selection keywords.
#include <benchmark/benchmark.h>

#include <string>

#include "exec/rws.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "support/runtime.h"
#include "tally/exp.h"
#include "tally/exptext.h"
#include "var/named.h"

namespace {

WORD name(char *buffer, WORD size, SDVIDX) {
    if (size)
        buffer[0] = 0;
    return 0;
}
WORD zero(SDVIDX) {
    return 0;
}
SDTYPE model(SDVIDX) {
    return 0;
}
HASH_HDL space(SDVIDX) {
    return NULL_HASH_HDL;
}
void nothing(SDVIDX) {}
void event(SDVIDX, WORD) {}
const UNIT_SDV unit = {EXP_STATDEV, name,  zero,    zero,    zero,  model, zero,
                       zero,        space, nothing, nothing, event, event};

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
        exp_text_keywords_register();
        ExpInit();
        return true;
    }();
    (void)done;
}

// 200 characters of text keywords nested four and five deep, literal and quoted text between.
std::string expression() {
    const std::string unit = "UC(SS(TR(LC('Studio A b')),0,LEN(abc)))IF(EQ(1,2,1),ok,no) ";
    std::string text = "CAM ";
    while (text.size() + unit.size() < 140)
        text += unit;
    text += "POS(c,abcabc,ADD(1,1))D2H(255) VAL(SS(x12345,1,3))";
    while (text.size() < 200)
        text += "z";
    return text;
}

void BM_EvaluateNestedExpression(benchmark::State &state) {
    setup_once();
    std::string source = expression();
    char result[600];
    for (auto _ : state) {
        int n = GetResultTextSdv(result, sizeof result, source.c_str(), 1, &unit, nullptr, FALSE,
                                 TRUE, TOOBJ_UMD);
        benchmark::DoNotOptimize(n);
    }
    GetResultTextSdv(result, sizeof result, source.c_str(), 1, &unit, nullptr, FALSE, TRUE,
                     TOOBJ_UMD);
    state.SetLabel(result);
    state.SetItemsProcessed(state.iterations());
    state.counters["source_chars"] = static_cast<double>(source.size());
}
BENCHMARK(BM_EvaluateNestedExpression);

} // namespace

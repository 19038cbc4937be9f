// Queue operation cost: one append and one removal from the front, on the plain queue and on
// a task-message queue, with a queue standing empty or holding a thousand nodes. Queuing stays
// constant time under the one queue lock, so both sizes should cost the same.
#include <benchmark/benchmark.h>

#include "exec/rws.h"
#include "memory/pgmmem.h"
#include "queue/queuemsg.h"
#include "support/runtime.h"

namespace {

constexpr WORD NONE = NULL_QINDEX;

void setup_once() {
    static const bool ready = [] {
        rws_module_init();
        zeb_test::start_runtime();
        return pgm_memory_init() != FALSE;
    }();
    if (!ready)
        abort();
}

void plain_after_unqueue(benchmark::State &state) {
    setup_once();
    WORD s = NONE, e = NONE;
    for (int i = 0; i < state.range(0); i++)
        queue_after(static_cast<WORD>(i), e, &s, &e);
    for (auto _ : state) {
        queue_after(1, e, &s, &e);
        unqueue(nullptr, s, &s, &e);
    }
    state.SetItemsProcessed(state.iterations());
    while (s != NONE)
        unqueue(nullptr, s, &s, &e);
}
BENCHMARK(plain_after_unqueue)->Arg(0)->Arg(1000);

void message_after_unqueue(benchmark::State &state) {
    setup_once();
    WORD s = NONE, e = NONE;
    const char body[64] = "a task message of sixty-four bytes";
    char out[64];
    for (int i = 0; i < state.range(0); i++)
        queueMSG_after(1, body, sizeof body, e, &s, &e);
    for (auto _ : state) {
        queueMSG_after(2, body, sizeof body, e, &s, &e);
        WORD type = 0;
        unqueueMSG(&type, out, sizeof out, s, &s, &e);
        benchmark::DoNotOptimize(type);
    }
    state.SetItemsProcessed(state.iterations());
    while (s != NONE)
        unqueueMSG(nullptr, nullptr, 0, s, &s, &e);
}
BENCHMARK(message_after_unqueue)->Arg(0)->Arg(1000);

} // namespace

// One crosspoint change fanned out to 4096 dependants: the router output is put on the change
// list, the list executed (4096 evaluation requests placed with the status-device dispatch),
// and the 4096 dependencies registered again, as the evaluations that follow would.
#include <benchmark/benchmark.h>

#include "comm/devsetup.h"
#include "exec/task.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "queue/queuebm.h"
#include "router/routerio.h"
#include "support/runtime.h"
#include "tally/bind.h"
#include "tally/tally.h"

namespace {

constexpr DWORD DEPENDANTS = 4096;

MEMIDX setup_once() {
    static MEMIDX output = [] {
        zeb_test::start_runtime();
        exec_init1();
        router_record_size_register();
        pgm_mem_record_size_register("reference", sizeof(REFERENCE));
        pgm_memory_init();
        object_init();
        hobject_init();
        queueDB_init();
        queueBMX_init();
        queueBM_init();
        my_interface_no = 5;
        router_init();
        tally_slots_bind();
        tally_queue_init();
        tally_task_calls.calc_post = [](WORD, const char *, int) {};
        MEMIDX r = NULL_MEMIDX;
        get_router_index("BENCH", &r);
        return find_router_output(r, "PGM", TRUE, FALSE);
    }();
    return output;
}

void register_all(MEMIDX output) {
    for (DWORD d = 0; d < DEPENDANTS; d++)
        tally_queue_object_insert(1, output, TIOBJ_ROP, 0x10000000 | (d >> 10) << 16 | (d & 0x3FF),
                                  TOOBJ_UMD);
}

void BM_crosspoint_change_to_4096_dependants(benchmark::State &state) {
    MEMIDX output = setup_once();
    register_all(output);
    for (auto _ : state) {
        tally_queue_change_list_update(output, TIOBJ_ROP);
        tally_queue_change_list_execute();
        register_all(output);
    }
    state.SetItemsProcessed(state.iterations() * DEPENDANTS);
}
BENCHMARK(BM_crosspoint_change_to_4096_dependants)->Unit(benchmark::kMillisecond);

} // namespace

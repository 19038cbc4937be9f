// The start-up the router model's benchmarks share: the runtime and every pool the model's
// records and queues live in, brought up in the order the unit uses.
#pragma once

#include "exec/task.h"
#include "hashtbl/hobject.h"
#include "memory/object.h"
#include "memory/pgmmem.h"
#include "queue/queuebm.h"
#include "router/router.h"
#include "support/runtime.h"

inline void model_pools_init() {
    zeb_test::start_runtime();
    exec_init1();
    router_record_size_register();
    pgm_memory_init();
    object_init();
    hobject_init();
    queueDB_init();
    queueBMX_init();
    queueBM_init();
}

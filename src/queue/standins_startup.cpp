// Stand-ins for the bitmap queues' start-up: each logs "stand-in" and its name and answers "done".
#include "queue/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void queueDB_init() {
    standin("queueDB_init");
}

void queueBMX_init() {
    standin("queueBMX_init");
}

void queueBM_init() {
    standin("queueBM_init");
}

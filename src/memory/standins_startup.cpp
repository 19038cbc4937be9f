// Stand-ins for the object stores' and name atoms' start-up: each logs "stand-in" and its name and
// answers "done".
#include "memory/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void hobject_init() {
    standin("hobject_init");
}

void sdvalloc_init() {
    standin("sdvalloc_init");
}

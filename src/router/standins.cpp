// Stand-ins for the router model: each logs "stand-in" and its name and answers "done".
#include "router/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL router_init() {
    standin("router_init");
    return TRUE;
}

void router_default_setup() {
    standin("router_default_setup");
}

void router_destroy(WORD) {
    standin("router_destroy");
}

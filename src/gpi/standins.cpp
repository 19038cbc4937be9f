// Stand-ins for the GPI ports and boards: each logs "stand-in" and its name and answers "done".
#include "gpi/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL gpiport_init() {
    standin("gpiport_init");
    return TRUE;
}

void dio5910_init() {
    standin("dio5910_init");
}

void gpiport_setup() {
    standin("gpiport_setup");
}

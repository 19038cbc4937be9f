// Stand-ins for the serial driver: each logs "stand-in" and its name and answers "done".
#include "comm/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BYTE serial_fatal_error;

void sr_init() {
    standin("sr_init");
}

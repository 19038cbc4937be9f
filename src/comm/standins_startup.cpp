// Stand-ins for the serial driver and the router-record operations: each logs "stand-in" and
// its name and answers "done".
#include "comm/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BYTE serial_fatal_error;

void sr_init() {
    standin("sr_init");
}

WORD get_device_physical_port(WORD) {
    standin("get_device_physical_port");
    return 0;
}

// Stand-ins for the device-model table, ports and network layer as start-up and the supervisor call
// them: each logs "stand-in" and its name and answers "done".
#include "comm/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BYTE serial_fatal_error;

BOOL comm_init() {
    standin("comm_init");
    return TRUE;
}

BOOL comm_setup() {
    standin("comm_setup");
    return TRUE;
}

void sr_init() {
    standin("sr_init");
}

WORD get_device_physical_port(WORD) {
    standin("get_device_physical_port");
    return 0;
}

BOOL __comm_device_remove(int, WORD, WORD, WORD, const char *, int) {
    standin("__comm_device_remove");
    return TRUE;
}

void comm_change_IP_address_execute(DWORD) {
    standin("comm_change_IP_address_execute");
}

// Stand-ins for the status-device framework and its clocks: each logs "stand-in" and its name and
// answers "done".
#include "statdev/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL statdev_init() {
    standin("statdev_init");
    return TRUE;
}

BOOL clock_init() {
    standin("clock_init");
    return TRUE;
}

BOOL (*statdev_evaluation_observer)(DEVIDX) = nullptr;

BOOL status_device_is_GPI(SDVIDX) {
    return FALSE;
}

WORD statdev_get_name(char *buffer, WORD size, SDVIDX) {
    if (buffer && size)
        buffer[0] = 0;
    return 0;
}

BOOL statdev_evaluation_info(SDVIDX, DWORD *type, PPORT *pport, WORD *port_idx) {
    *type = 0;
    *pport = 0;
    *port_idx = 0xFFFF;
    return FALSE;
}

BOOL _statdev_evaluation_request(UNIT_TYPE, DWORD, PPORT, WORD, DEVIDX device_index, const char *,
                                 int) {
    return statdev_evaluation_observer ? statdev_evaluation_observer(device_index) : TRUE;
}
int set_stdcolour(DWORD, const char *) {
    return 0;
}

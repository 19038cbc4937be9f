// Stand-ins for unit identity, LEDs, system checks and the boot guard: each logs "stand-in" and its
// name and answers "done".
#include "core/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

// For calls made every few seconds: the first call only.
static void standin_once(BOOL *said, const char *name) {
    if (!*said)
        standin(name);
    *said = TRUE;
}

const char ZEB_2200_version[] = "ZEB88V1";

void version_setup() {
    standin("version_setup");
}

void system_check() {
    standin("system_check");
}

void bootctrl_wait() {
    standin("bootctrl_wait");
}

BOOL syschk_get_memory(BOOL) {
    static BOOL said;
    standin_once(&said, "syschk_get_memory");
    return TRUE;
}

void device_os_version() {
    standin("device_os_version");
}

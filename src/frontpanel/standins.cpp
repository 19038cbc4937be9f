// Stand-ins for the front panel: each logs "stand-in" and its name and answers "done".
#include "frontpanel/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void uip_init() {
    standin("uip_init");
}

void uip_start() {
    standin("uip_start");
}

void uip_set_watchdog_update(WORD, int32_t) {
    standin("uip_set_watchdog_update");
}

const char *get_firmware_version_text(WORD) {
    return "";
}

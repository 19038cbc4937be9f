// Stand-ins for the record store, the configuration buffer task, the file format check and the
// record-code index: each logs "stand-in" and its name and answers "done".
#include "cfg/standins_startup.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void cfg_init() {
    standin("cfg_init");
}

BOOL cfgbuf_init() {
    standin("cfgbuf_init");
    return TRUE;
}

void cfgbuf_setup() {
    standin("cfgbuf_setup");
}

void cfg_file_format_check() {
    standin("cfg_file_format_check");
}

BOOL ZEBcona_init() {
    standin("ZEBcona_init");
    return TRUE;
}

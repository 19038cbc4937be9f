// Stand-ins for the local control panels: each logs "stand-in" and its name and answers "done".
#include "panels/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL qem_init() {
    standin("qem_init");
    return TRUE;
}

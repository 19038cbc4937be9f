// Stand-ins for the display-unit drivers: each logs "stand-in" and its name and answers "done".
#include "writers/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL koq9050_init() {
    standin("koq9050_init");
    return TRUE;
}

BOOL koq3590e_null_refresh = FALSE;

// Stand-ins for the variables until they are built: each logs its name and answers "done".
#include "var/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

BOOL variable_init() {
    standin("variable_init");
    return TRUE;
}

BOOL variable_setup() {
    standin("variable_setup");
    return TRUE;
}

BOOL tvar_init() {
    standin("tvar_init");
    return TRUE;
}

void sysvar_printf(WORD, const char *, ...) {
    standin("sysvar_printf");
}

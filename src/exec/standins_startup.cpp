// Stand-ins for the task activity watchdog: each logs "stand-in" and its name and answers "done".
#include "exec/standins_startup.h"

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

void exec_task_check() {
    static BOOL said;
    standin_once(&said, "exec_task_check");
}

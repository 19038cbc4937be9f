// Stand-ins for the tally engine: each logs "stand-in" and its name and answers "done".
#include "tally/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void (*tally_standin_observer)(const char *name) = nullptr;

static void seen(const char *name) {
    if (tally_standin_observer)
        tally_standin_observer(name);
}

}

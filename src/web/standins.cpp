// Stand-ins for the web application: each logs "stand-in" and its name and answers "done".
#include "web/standins.h"

#include "log/logger.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void wapi_dbgh_init() {
    standin("wapi_dbgh_init");
}

void webcomm_init() {
    standin("webcomm_init");
}

// Stand-ins for the web application: each logs "stand-in" and its name and answers "done".
#include "web/standins.h"

#include "log/logger.h"
#include "web/waccount.h"

static void standin(const char *name) {
    dbg_printf("\nstand-in %s ", name);
}

void wapi_dbgh_init() {
    standin("wapi_dbgh_init");
}

void webcomm_init() {
    standin("webcomm_init");
}

// The web server does not listen yet: its core state (accounts, sessions, credentials, the
// web API's user table and transmit rings) is made, nothing more.
void web_init() {
    standin("web_init");
    web_core_init();
}

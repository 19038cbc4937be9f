// The web view of the device ports.
#include "web/webcomm.h"

#include "log/logger.h"

void webcomm_init() {
    dbg_printf("\nstand-in webcomm_init ");
}

BOOL webcomm_port_definition_request(WORD, WORD) {
    return FALSE;
}

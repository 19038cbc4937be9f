// The unit network's links: connection set-up towards the listed units.
#include "net/links.h"

#include "log/logger.h"

void zebnet_connect() {
    static BOOL said;
    if (!said)
        dbg_printf("\nstand-in %s ", "zebnet_connect");
    said = TRUE;
}

// The Ember+ router model's row slots. No Ember+ is spoken: the row lets such a router be
// defined, so that its outputs and inputs exist for expressions, and keeps no state.
#include "readers/routers/emberp.h"

#include "readers/handlers.h"
#include "router/routerio.h"

BOOL emberp_init() {
    return TRUE;
}

BOOL emberp_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *, WORD, DEVIDX, BOOL) {
    return TRUE;
}

BOOL emberp_remove(LPORT, DEVIDX, BOOL) {
    return TRUE;
}

BOOL emberp_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) {
    return TRUE;
}

BOOL emberp_register() {
    COMM_HANDLERS h = reader_handlers(emberp_init, emberp_setup, emberp_remove, emberp_init_fnc);
    return comm_model_driver_register(RM_EMBERP, h);
}

// The Ember+ router model's row slots. No Ember+ is spoken: the row lets such a router be
// defined, so that its outputs and inputs exist for expressions, and keeps no state.
#include "readers/routers/emberp.h"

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
    COMM_HANDLERS h = {};
    h.init = emberp_init;
    h.setup = emberp_setup;
    h.remove = emberp_remove;
    h.register_port = router_register;
    h.lock = null_prelock;
    h.init_fnc = emberp_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = null_change_fnc;
    h.update = null_update_fnc;
    return comm_model_driver_register(RM_EMBERP, h);
}

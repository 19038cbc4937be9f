// The device-model handlers most router readers register: their own first state, set-up,
// removal and input event, the router's port registration, and none of their own for the lock,
// remote set-up, take, change and update. A reader sets any other slot on what this returns.
#pragma once

#include "comm/devmodel.h"
#include "router/router.h"

inline COMM_HANDLERS reader_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                                     COMM_REMOVE_HDLR remove, COMM_INIT_FNC init_fnc) {
    COMM_HANDLERS h = {};
    h.init = init;
    h.setup = setup;
    h.remove = remove;
    h.register_port = router_register;
    h.lock = null_prelock;
    h.init_fnc = init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    h.change = null_change_fnc;
    h.update = null_update_fnc;
    return h;
}

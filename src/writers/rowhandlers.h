// The device-model row handlers the networked writers build alike: a row's own init, setup,
// remove and port name with the framework's null entries for the rest, the port named by the
// whole device name, and the row whose update is its setup and whose port is named from the
// device's name.
#pragma once

#include "comm/devmodel.h"
#include "statdev/dispatch.h"
#include "statdev/names.h"

inline COMM_HANDLERS net_row_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                                      COMM_REMOVE_HDLR remove, COMM_PORTNAME_HDLR portname) {
    COMM_HANDLERS h = {};
    h.init = init;
    h.setup = setup;
    h.remove = remove;
    h.portname = portname;
    h.register_port = null_register;
    h.lock = null_prelock;
    h.init_fnc = null_init_fnc;
    h.remote_setup = null_remote_setup_fnc;
    h.take = null_take_fnc;
    return h;
}

// A port named by the whole device name, which holds no "::".
inline BOOL whole_name_port(SDVIDX statdev_index, char *socket_name, WORD socket_size,
                            char *port_name, WORD port_size, const char *) {
    return statdev_port_name(statdev_index, socket_name, socket_size, port_name, port_size);
}

// A row whose update is its setup and whose port is named from the device's name.
inline COMM_HANDLERS device_row_handlers(COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                                         COMM_REMOVE_HDLR remove, COMM_CHANGE_HDLR change) {
    COMM_HANDLERS h = net_row_handlers(init, setup, remove, statdev_name_extract);
    h.change = change;
    h.update = setup;
    return h;
}

// The row of a name writer (the ACOS and GSWR drivers) and its type's entries: its own init,
// setup, remove and change on the row, the framework's null registering and prelock, and its
// evaluation request and change post for its status-device type.
template <BOOL (*EVALUATE)(UNIT_TYPE, SDTYPE, PPORT, SDVIDX), void (*POST)(SDVIDX)>
void name_row_bind(WORD model, SDTYPE sdtype, COMM_INIT_HDLR init, COMM_SETUP_HDLR setup,
                   COMM_REMOVE_HDLR remove, COMM_CHANGE_HDLR change) {
    COMM_HANDLERS h = {};
    h.init = init;
    h.setup = setup;
    h.remove = remove;
    h.register_port = null_register;
    h.lock = null_prelock;
    h.change = change;
    comm_model_driver_register(model, h);
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = [](UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD,
                                    SDVIDX statdev_index, const char *, int) -> BOOL {
        return EVALUATE(unit_type, type, pport, statdev_index);
    };
    entries.change_post = [](SDVIDX statdev_index, WORD, const char *, int) {
        POST(statdev_index);
    };
    statdev_type_entries_register(sdtype, &entries);
}

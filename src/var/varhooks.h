// What the variables need of later subsystems (tally engine, status devices, router output
// control, control panels, unit network) and of the record store, as hooks their owners fill
// at start-up. A hook left null answers "nothing there": posts and inserts do nothing, private
// writes answer FALSE, the record store keeps nothing, the unit number is 56 (unassigned).
#pragma once

#include "port/wintypes.h"

// Origins of a tally calculation request.
constexpr int TEO_STATUS_CHANGE = 1;
constexpr int TEO_CONFIG_CHANGE = 2;
// Tally input object type of a variable.
constexpr BYTE TIOBJ_VAR = 4;

struct variable_hooks {
    // The record store: keep a record (code, body, body length, source).
    BOOL (*cfg_store)(WORD mtype, const char *message, WORD message_length, WORD source);
    // TRUE while the configuration files are being loaded.
    BOOL (*cfg_file_startup)();
    void (*tally_calc_post2)(int origin);
    // Registers output object tooidx/tootype as a dependant of variable varidx unless present.
    void (*tally_queue_object_insert)(WORD varidx, BYTE input_type, DWORD tooidx, WORD tootype,
                                      const char *cfile, int line);
    void (*tally_queue_change_list_update)(WORD varidx, BYTE input_type);
    // Private variable of a status device (by name, or by address when name is null).
    BOOL (*statdev_variable_write)
    (const char *device_name, const char *device_address, const char *variable_name,
     const char *value);
    // Private variable of a router output under control.
    BOOL (*roc_variable_write)
    (const char *output_name, const char *variable_name, const char *value);
    void (*statdev_evaluation_request)(WORD display_type, int display_model, WORD pport,
                                       WORD port_idx, DWORD display_index);
    void (*qem_proceed)();
    int (*my_interface_no)();
    // Names for the dependant dumps.
    const char *(*tally_queue_type_name)(int type);
    void (*tally_output_object_name)(DWORD index, int type, char *buffer, WORD length);
};
extern variable_hooks var_hooks;

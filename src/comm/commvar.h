// Small registries beside the device-model table: per-port parameter texts and format
// overrides, the change registry through which the tally engine tells drivers of changed unit
// objects, the button relays, private-data records ("PD", "PI"), the comm-wait registry and the
// "_SYSVAR_COMM_..." / "_SYSVAR_BASEROUTER" system-variable handlers.
#pragma once

#include <cstdint>

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "var/sysvar.h"

constexpr WORD NUM_PARAM_PORT = 21;   // parameter records of logical ports 0 to 20
constexpr WORD NUM_FORMAT_PORT = 14;  // format overrides of serial logical ports 0 to 13
constexpr WORD PORT_FORMAT_SIZE = 20; // an override of up to 19 characters
constexpr WORD PORT_PARAMETER_SIZE = 512;
constexpr WORD NUM_CHANGE_SLOTS = 256;
constexpr WORD NUM_COMM_WAITERS = 16;
constexpr WORD NULL_COMM_WAIT = NUM_COMM_WAITERS; // no slot

typedef void (*COMM_PARAMSET_FNC)(LPORT logical_port, const char *text);

extern DWORD comm_wait_timeout;     // ms, 120000 by default
extern WORD comm_change_registered; // highest change slot ever used

// Start-up: parameter records, overrides and the comm waits (comm_init); the change registry
// (comm_setup); the parameter-set lock (comm_setup).
void commvar_init();
void comm_change_init();
void comm_paramset_init();

// ---- Parameters and formats ----
void comm_paramset_register(LPORT logical_port, COMM_PARAMSET_FNC fnc);
void comm_paramset_unregister(LPORT logical_port);
const char *comm_paramset_request(LPORT logical_port);                // null outside 0 to 20
const char *comm_paramset_request2(LPORT logical_port, BOOL *change); // clears the flag
const char *comm_paramset_request3(LPORT logical_port); // the text only when it changed
// The port's format override, null when none (or lport above 13).
const char *comm_logical_port_format(LPORT logical_port);
void comm_port_format(LPORT logical_port, WORD model, const char *format);

// ---- Change registry ----
void comm_change_register(WORD model, LPORT logical_port);
void comm_change_unregister(WORD model, LPORT logical_port);
void comm_change_register2(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc);
void comm_change_unregister2(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc);
// As comm_change_register2, only when no slot holds the model yet.
void comm_change_register3(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc);
void comm_change_unregister3(WORD model, LPORT logical_port, COMM_CHANGE_HDLR fnc);
void comm_change_update(UNIT_TYPE type, MEMIDX index);
void comm_change_print();
// How many slots hold a callback now.
WORD comm_change_slots_used();

// ---- Buttons ----
void comm_button_change_evaluation_request(UNIT_TYPE type, MEMIDX router_input_index);
void comm_single_button_evaluate(MEMIDX router_input_index);

// ---- Private data: handlers of "PD" (49) and "PI" (38); always TRUE ----
// message_buffer is the record's body (target, device and record names, 64-byte info);
// *message_length, when given, receives the body's length.
BOOL private_data_store(char *message_buffer, WORD *message_length, WORD content_length,
                        WORD message_source, WORD message_priority);
BOOL webconsole_info_store(char *message_buffer, WORD *message_length, WORD content_length,
                           WORD message_source, WORD message_priority);
void private_data_remove(const char *name, char *message_buffer, WORD message_buffer_length);
void webconsole_info_remove(const char *name, char *message_buffer, WORD message_buffer_length);
// Puts the four handlers into the record vocabulary's rows 49 and 38 through handler_register;
// start-up calls it once with ZEBM_register.
void comm_record_handlers_register(
    BOOL (*handler_register)(WORD mtype, BOOL (*create)(char *, WORD *, WORD, WORD, WORD),
                             void (*remove)(const char *, char *, WORD)));

// ---- Comm waits ----
// Takes a slot; with none free, warns and gives NULL_COMM_WAIT (the caller goes on unwaited).
void comm_wait_start(WORD *comm_wait_user);
void comm_wait_end(WORD comm_wait_user);
// Waits for every slot; negative: comm_wait_timeout, 0: no limit.
void comm_wait(int32_t timeout);

// ---- System variables ----
void comm_variable_hdlr(int32_t type, const char *value);
void comm_variable_hdlr2(int32_t type, const char *vname_suffix, const char *value);
// Puts the two handlers into the system-variable table (codes 21, 24, 25, 43 to 46, 63 to 65
// and 67) through handler_register; start-up calls it once with sysvar_handler_register.
void comm_variables_register(BOOL (*handler_register)(int32_t, SYSVAR_HDLR1, SYSVAR_HDLR2));

void comm_ID_change(WORD new_id);

// What these registries ask of later layers, registered at start-up. Defaults: no router,
// input or web user exists, nothing is published, marked or reformatted, no restart.
struct COMM_VAR_HOOKS {
    void (*glbvar_set)(const char *name, const char *text); // a global variable
    void (*router_netrouter_clear_all)();
    BOOL (*router_netrouter_set)(const char *router_name); // FALSE when no such router
    MEMIDX (*get_router_index)(const char *router_name);   // 0xFFFF when none
    void (*router_oc_enable_time)(MEMIDX router_index, DWORD ms);
    WORD (*router_input_host_model)(MEMIDX router_input_index); // 0xFFFF when none
    PPORT (*router_input_host_pport)(MEMIDX router_input_index);
    MEMIDX (*router_input_host)(MEMIDX router_input_index);
    WORD (*router_port_idx_retrieve)(MEMIDX router_index); // 0xFFFF when none
    void (*AsyncPortFormat)(LPORT logical_port, const char *format);
    // A "~WEBCONSOLE" private record; info is the record's 64-byte info block (and a NUL),
    // which the handler may change (a password it takes is blanked there).
    BOOL(*wapi_user_console_store)
    (const char *device_name, const char *record_name, char *info, WORD message_source,
     WORD msgtype);
    BOOL(*xover_saved_status_read)
    (const char *device_name, const char *record_name,
     const char *info);                                   // FALSE when no changeover configured
    BOOL (*comm_update_local_address_files)(WORD new_id); // TRUE when the record changed
    void (*watchdog_timed_reboot)(DWORD ms);
    BOOL (*xover_configured)();   // a changeover mode is set
    BOOL (*cfg_file_fast_save)(); // fast configuration saving is on
};
// Installs the table's non-null slots (the others keep what is installed, so that several
// owners can fill it); null restores every default.
void comm_var_hooks_register(const COMM_VAR_HOOKS *hooks);
// The last format the serial layer was given for a port (the stand-in's record), "" for none.
const char *comm_async_port_format_recorded(LPORT logical_port);

// The system commands: the earlier model's system variables (watchdog, new files, boot
// variants, resource-device-type messages, DA_DEV) and the debug file variable, and the small
// operations that clear the configuration or renew the network rules and then restart. Commands
// that delete or restart run only for records from the console or the external port.
#pragma once

#include <cstdint>

#include "port/wintypes.h"

// Handler of the rows _SYSVAR_ZEB2200_WATCHDOG, _NEWFILES, _BOOT, _RDT and _DA_DEV.
void zeb2200_variable_hdlr(int32_t type, const char *cmd);
// Handler of _SYSVAR_DEBUG_FILE: "on", "off" or "toggle"; other values are ignored.
void main_variable_hdlr(int32_t type, const char *cmd);
// Fills the system variable rows above and the configuration buffer task's clearing steps
// ("delete_configuration_files2", "delete_ipid_files", "cfgbuf_net_rules_modify").
void syscmd_register();

// Clears the configuration files and restarts; the second form leaves a boot command file of
// kind boot first. With Redis in use the blank console session is selected instead.
void delete_configuration_files();
void delete_configuration_files2();
// Deletes the unit's address file "IP.ID" and restarts.
void delete_ipid_files();
// Runs the network-rules script found at start-up (no argument, no shell) and restarts; a
// missing script or one that cannot be started is reported and nothing restarts.
void cfgbuf_net_rules_modify();
// A debugging hook of some router readers: stores 0 in zeb_breakpoint_value.
void zeb_breakpoint();
extern int zeb_breakpoint_value;

// The debug file switch of _SYSVAR_DEBUG_FILE "toggle" (and Ctrl+F10).
void debug_file_toggle();
// Restarts after the caller took every file lock; with restarts switched off the suppressed
// restart gives the locks back, so that the unit can write files again.
void syscmd_restart_locked();
// Clears the busy flag of the earlier model's commands (tests: one accepted command per run).
void syscmd_reset();

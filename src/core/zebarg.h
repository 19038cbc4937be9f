// Start-up options: the keyword=value lines of "ZEBARG.TXT" (kept by the people who run the
// unit), of "ZEBAUTOCFG.TXT" (written by the program, applied after the first so that it
// wins), of the command line and of two system variables; the table of boolean options and
// every keyword's effect on its owner's setting.
#pragma once

#include <cstdint>

#include "port/wintypes.h"

// Longest line applied; a longer one is dropped whole with a warning.
constexpr size_t ZEBARG_LINE_MAX = 239;

// Commands of later subsystems that some keywords run; a hook left null does nothing.
struct zebarg_command_hooks {
    void (*device_disable)(const char *name);                  // comm_device_disable
    void (*statdev_type_disable)(const char *name);            // statdev_type_disable
    BOOL (*page_type_enable)(const char *name, BOOL enable);   // _dbg_page_type_enable
    void (*glbvar_printf)(const char *name, const char *text); // set a public variable
    void (*system_variable_execute)(const char *name, const char *cmd);
    void (*watchdog_reboot_set)(int32_t ms);
};
extern zebarg_command_hooks zebarg_commands;

// The logical serial ports of the front panel's link (default 0) and the changeover unit's
// (default 12), set by "uipcom="; UIP_COM_OFF: that link is not started.
constexpr WORD UIP_COM_OFF = 13;
extern WORD uip_com1_port;
extern WORD uip_com2_port;

// The debug page type whose name begins with name is enabled, for the drivers that bring their
// own page. FALSE when no page type has that name or the debug pages are not there.
BOOL dbg_page_type_enable(const char *name);

// Applies one line or command-line word. FALSE only for a line that is not an option at all
// ("unrecognized argument") or one too long to apply; TRUE for comments and ignored values.
BOOL zebarg_process(const char *buffer1);
// Every command-line word after the program's own path, in order.
void zebarg_command_line(int argc, char **argv);
// "ZEBARG.TXT" line by line, then zebarg_auto_configure_check.
void zebarg_read();
// "ZEBAUTOCFG.TXT" line by line when it exists.
void zebarg_auto_configure_check();
// Writes name=value into "ZEBAUTOCFG.TXT" (after its present lines when append and it exists,
// else after the four header lines of a new file), through a temporary file and a rename.
// FALSE, reported, when the file could not be written; the old file then stays.
BOOL zebarg_auto_configure(const char *name, const char *value, BOOL append);
// The handler of the system variables "_SYSVAR_ZEBARG" and "_SYSVAR_AUTOCFG": applies text
// as a line, except the keywords that move folders, which only start-up may set.
void zebarg_check(int32_t type, const char *vname_suffix, const char *text);
// Whether name is one of the boolean options, ignoring case.
BOOL zebarg_check_booleans(const char *name);

// Start-up reports: what the previous run left in the debug file, the version and address
// read-backs, and the restart log's lines.
#include "core/readback.h"

#include <cctype>
#include <cstring>

#include "core/version.h"
#include "exec/report.h"
#include "log/crash.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "port/dos.h"
#include "util/snprintf.h"

static WORD no_interface() {
    return 0;
}
static DWORD no_address() {
    return 0;
}
readback_hooks_t readback_hooks = {no_interface, no_address};

static void publish(const char *name, const char *text) {
    if (version_variables.glbvar_printf)
        version_variables.glbvar_printf(name, text);
}

void debug_restart_report() {
    if (!restart_log_enable)
        return;
    char date[16], time[16];
    dbg_printf("\n%s %s %s %s power-cycle or watchdog restart ", ZEB_2200_model, ZEB_short_version,
               _strdate(date), _strtime(time));
}

void debug_aco_report(BOOL to_active, int line) {
    if (!restart_log_enable)
        return;
    char date[16], time[16];
    dbfile_printf("\n%s %s %s %s ACO going %s: (%d) ", ZEB_2200_model, ZEB_short_version,
                  _strdate(date), _strtime(time), to_active ? "active" : "inactive", line);
}

void debug_retrieve_fatal_error() {
    // The line is kept and published after the debug file's lock is released: publishing
    // takes the variables' locks, which rank below the logger's.
    char fatal[120] = {};
    bool found = false;
    debug_file_lock();
    if (debug_file_idle() && debug_file_open("r") != nullptr) {
        char line[120];
        while (debug_file_fgets(line, sizeof line) != nullptr) {
            const char *p = line;
            while (isdigit(static_cast<unsigned char>(*p)) || *p == ' ')
                p++;
            if (strncmp(p, "FATAL", 5) == 0) {
                line[strcspn(line, "\r\n")] = 0;
                MySnprintf(fatal, sizeof fatal, "%s", line);
                found = true;
            }
        }
        debug_file_close();
    }
    if (!found && restart_log_enable) {
        if (debug_file_idle()) {
            if (debug_file_open("a+") != nullptr) {
                debug_restart_report();
                debug_file_close();
            }
        } else if (debug_file_writeable() != nullptr) {
            debug_restart_report();
        }
    }
    debug_file_unlock();
    if (found)
        publish("_READVAR_FATAL", fatal);
}

void debug_retrieve_version() {
    char text[120];
    MySnprintf(text, sizeof text, "%s %s %s", ZEB_2200_version, ZEB_2200_compile_date,
               ZEB_2200_compile_time);
    publish("_READVAR_VERSION", text);
}

void debug_retrieve_zeb_address() {
    DWORD ip = readback_hooks.local_ip();
    char text[120];
    MySnprintf(text, sizeof text, "%02d:%03d.%03d.%03d.%03d", readback_hooks.interface_no(),
               static_cast<int>(ip >> 24), static_cast<int>((ip >> 16) & 0xFF),
               static_cast<int>((ip >> 8) & 0xFF), static_cast<int>(ip & 0xFF));
    publish("_READVAR_ZEBADDRESS", text);
}

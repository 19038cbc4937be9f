// System commands of the earlier model, the debug file variable and the clearing operations.
// A destructive command (watchdog, new files, boot variants) is a command to this unit only
// when it came from the configuration console or the external port: from the web channel, a
// peer, a record file at load or an arguments file it is refused with a warning that names the
// source, so that a stored or forwarded record never wipes or restarts the unit.
#include "core/syscmd.h"

#include <strings.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/identity.h"
#include "cfg/jb2file.h"
#include "core/bootfiles.h"
#include "core/fileuser.h"
#include "core/folders.h"
#include "core/kbdcmd.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/version.h"
#include "exec/report.h"
#include "log/debugfile.h"
#include "log/logger.h"
#include "port/spawn.h"
#include "util/snprintf.h"
#include "var/sysvar.h"

int zeb_breakpoint_value;

namespace {

constexpr int32_t DOS_BOOT_WAIT_MS = 3000;
constexpr size_t OPTION_WORD_MAX = 79;

// One delete, boot or restart command per process run.
std::atomic<BOOL> busy;

const char *source_name(WORD source) {
    switch (source) {
    case MSRC_FILE:
        return "a record file";
    case MSRC_CONSOLE:
        return "the console";
    case MSRC_ZEBNET:
        return "the unit network";
    case MSRC_INTERNAL:
        return "the unit itself";
    case MSRC_EXTERNAL:
        return "the external port";
    case MSRC_GCF:
        return "a configuration file load";
    case MSRC_HTTP:
    case MSRC_WEBSOCK:
        return "the web channel";
    case MSRC_ZEBTM_PERM:
    case MSRC_ZEBTM_TEMP:
        return "the TM port";
    case MSRC_RTR_PERM:
    case MSRC_RTR_TEMP:
        return "a router";
    case MSRC_VC_PERM:
        return "a stored variable";
    default:
        return "an unknown source";
    }
}

// Whether the command written to the variable of that type may run; warns when it may not.
bool command_source_allowed(int32_t type) {
    WORD source = sysvar_write_source();
    if (source == MSRC_CONSOLE || source == MSRC_EXTERNAL)
        return true;
    char text[160];
    MySnprintf(text, sizeof text, "%s command from %s refused", system_variable_name(type),
               source_name(source));
    report_error(ERR_WARNING, text);
    return false;
}

bool claim() {
    BOOL idle = FALSE;
    return busy.compare_exchange_strong(idle, TRUE);
}

void delete_vc_record(int32_t type) {
    const char *name = system_variable_name(type);
    cfg_delete(MSGTYPE_VC, name, static_cast<WORD>(strlen(name) + 1));
}

bool redis_in_use() {
    return cfgbuf_hooks.redis_allowed && cfgbuf_hooks.redis_allowed();
}

// Clears the configuration: the blank console session with Redis, else the files. FALSE when
// the blank session could not be selected: then nothing may restart.
bool configuration_clear() {
    if (redis_in_use())
        return jb2file_blank_config_select();
    cfg_files_delete();
    return true;
}

enum class newfiles_option { none, all, cfg, m60, id, clk, unknown };

newfiles_option newfiles_option_of(const char *value) {
    // "%s %s", each word at most 79 characters: the option is the second word.
    const char *p = value;
    while (*p && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    if (!*p)
        return newfiles_option::none;
    size_t n = 0;
    while (p[n] && p[n] != ' ')
        n++;
    if (n > OPTION_WORD_MAX)
        return newfiles_option::unknown;
    static const struct {
        const char *word;
        newfiles_option option;
    } words[] = {{"all", newfiles_option::all},
                 {"cfg", newfiles_option::cfg},
                 {"m60", newfiles_option::m60},
                 {"id", newfiles_option::id},
                 {"clk", newfiles_option::clk}};
    for (const auto &w : words)
        if (strlen(w.word) == n && strncasecmp(p, w.word, n) == 0)
            return w.option;
    return newfiles_option::unknown;
}

bool starts_with(const char *value, const char *word) {
    return strncasecmp(value, word, strlen(word)) == 0;
}

void boot_newfiles(const char *value) {
    newfiles_option option = newfiles_option_of(value);
    // The option is checked before anything happens: a refused option must not have told the
    // peers to delete their files or left a boot command file.
    if (option == newfiles_option::unknown) {
        dbg_printf("\nunknown NEWFILES option");
        busy = FALSE;
        return;
    }
    watchdog_enable(FALSE);
    boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::boot);
    kbd_command(kbd_commands.zebnet_newfiles);
    // The record store's locks come before the file block's: the record goes first.
    delete_vc_record(SV_ZEB2200_BOOT);
    fileuser_open_w();
    switch (option) {
    case newfiles_option::none:
    case newfiles_option::cfg:
        cfg_files_delete();
        break;
    case newfiles_option::all:
        cfg_files_delete();
        cfg_id_files_delete();
        dbg_printf("\nno M60 router presets on this unit ");
        break;
    case newfiles_option::m60:
        dbg_printf("\nno M60 router presets on this unit ");
        break;
    case newfiles_option::id:
        cfg_id_files_delete();
        break;
    case newfiles_option::clk:
        cfg_clock_files_delete();
        break;
    case newfiles_option::unknown:
        break;
    }
    syscmd_restart_locked();
}

void boot_command(const char *value) {
    if (strcasecmp(value, "ll3") == 0) {
        if (!claim())
            return;
        boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::ll3);
        delete_vc_record(SV_ZEB2200_BOOT);
        kbd_command(kbd_commands.zebnet_ll3);
        fileuser_open_w();
        syscmd_restart_locked();
    } else if (strcasecmp(value, "exit") == 0 || strcasecmp(value, "dos") == 0) {
        if (!claim())
            return;
        watchdog_enable(FALSE);
        boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::exit);
        delete_vc_record(SV_ZEB2200_BOOT);
        dbg_printf("\nBooting to DOS...copy autoexec.sav to autoexec.bat before rebooting");
        restart_delay(DOS_BOOT_WAIT_MS);
        kbd_command(kbd_commands.zebnet_dosboot);
        fileuser_open_w();
        syscmd_restart_locked();
    } else if (starts_with(value, "newfiles") || starts_with(value, "delete")) {
        if (!claim())
            return;
        boot_newfiles(value);
    } else if (strcasecmp(value, "reboot") == 0) {
        if (!claim())
            return;
        boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::boot);
        kbd_command(kbd_commands.zebnet_reboot);
        delete_vc_record(SV_ZEB2200_BOOT);
        fileuser_open_w();
        syscmd_restart_locked();
    }
}

void newfiles_command(const char *value) {
    if (strcasecmp(value, "delete") != 0 || !claim())
        return;
    // The clear comes first: one that fails must leave the watchdog on, no boot command file
    // and the peer units untold, and a later command may try again.
    fileuser_open_w();
    if (!configuration_clear()) {
        fileuser_close_w();
        report_error(ERR_WARNING, "Configuration not cleared, no restart");
        busy = FALSE;
        return;
    }
    watchdog_enable(FALSE);
    boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::boot);
    kbd_command(kbd_commands.zebnet_newfiles);
    syscmd_restart_locked();
}

void rdt_switch(const char *value) {
    if (strcasecmp(value, "enable") == 0)
        zebcona_rdt_enable = TRUE;
    else if (strcasecmp(value, "disable") == 0)
        zebcona_rdt_enable = FALSE;
}

// The configuration is cleared or the address file deleted, then the restart.
void clear_and_restart(const char *what, bool boot_file, void (*clear)()) {
    dbg_printf("\nClearing %s...", ZEB_2200_model);
    // The watchdog goes off only once the restart is sure to follow.
    if (clear) {
        clear();
    } else if (!configuration_clear()) {
        char text[120];
        MySnprintf(text, sizeof text, "%s: configuration not cleared, no restart", what);
        report_error(ERR_WARNING, text);
        return;
    }
    watchdog_enable(FALSE);
    if (boot_file)
        boot_file_write("C:/AUTOEXEC.BAT", boot_file_kind::boot);
    watchdog_reboot();
}

} // namespace

void syscmd_restart_locked() {
    watchdog_reboot();
    // Only a suppressed restart comes back here: the unit goes on and must store again.
    fileuser_close_w();
}

void syscmd_reset() {
    busy = FALSE;
}

void zeb2200_variable_hdlr(int32_t type, const char *cmd) {
    if (!cmd)
        cmd = "";
    switch (type) {
    case SV_ZEB2200_WATCHDOG:
        if (!command_source_allowed(type))
            return;
        watchdog_enable(FALSE);
        dbg_printf("\nWDTenable command string disabled in release version ");
        break;
    case SV_ZEB2200_NEWFILES:
        if (command_source_allowed(type))
            newfiles_command(cmd);
        break;
    case SV_ZEB2200_BOOT:
        if (command_source_allowed(type))
            boot_command(cmd);
        break;
    case SV_ZEB2200_RDT:
        rdt_switch(cmd);
        sysvar_printf(type, "RsrcDevType messages %s", zebcona_rdt_enable ? "ON" : "OFF");
        break;
    case SV_ZEB2200_DA_DEV:
        rdt_switch(cmd);
        // The value is outside input: published as text, never used as a format.
        sysvar_printf(type, "%s", cmd);
        break;
    default:
        report_error(ERR_FATAL, "zeb2200_variable_hdlr: system variable not handled");
        break;
    }
}

void debug_file_toggle() {
    debug_file_lock();
    bool open = debug_file_writeable() != nullptr;
    debug_file_unlock();
    if (open) {
        report_error(ERR_DEBUG, "debug file closed (F10 to dump)");
        debug_file_close();
    } else if (debug_file_open("w")) {
        report_error(ERR_DEBUG, "debug file active");
    } else {
        report_error(ERR_DEBUG, "Could not open debug file");
    }
}

void main_variable_hdlr(int32_t type, const char *cmd) {
    if (type != SV_DEBUG_FILE || !cmd)
        return;
    if (strcasecmp(cmd, "on") == 0) {
        if (debug_file_open("w"))
            report_error(ERR_DEBUG, "debug file active");
        else
            report_error(ERR_DEBUG, "Could not open debug file");
    } else if (strcasecmp(cmd, "off") == 0) {
        debug_file_lock();
        bool open = debug_file_writeable() != nullptr;
        debug_file_unlock();
        if (open) {
            report_error(ERR_DEBUG, "debug file closed (F10 to dump)");
            debug_file_close();
        }
    } else if (strcasecmp(cmd, "toggle") == 0) {
        debug_file_toggle();
    }
}

void delete_configuration_files() {
    clear_and_restart("delete_configuration_files", false, nullptr);
}

void delete_configuration_files2() {
    clear_and_restart("delete_configuration_files2", true, nullptr);
}

void delete_ipid_files() {
    clear_and_restart("delete_ipid_files", true, cfg_ipid_files_delete);
}

void cfgbuf_net_rules_modify() {
    watchdog_enable(FALSE);
    const char *script = fileuser_script_modify_rules_filename;
    if (!script) {
        report_error(ERR_WARNING, "network rules not renewed: no \"modify rules\" script");
        return;
    }
    char path[FOLDER_MAX + 64];
    MySnprintf(path, sizeof path, "%s/%s", fileuser_script_path, script);
    // An argument vector, never a shell line: the path is the only word.
    char *const argv[] = {path, nullptr};
    int rc = 0;
    pid_t pid = port_spawn(argv, FALSE, SPAWN_FILES::inherit, &rc);
    if (pid == 0) {
        char text[FOLDER_MAX + 120];
        MySnprintf(text, sizeof text, "network rules script %s cannot be started: %s", path,
                   strerror(rc));
        report_error(ERR_WARNING, text);
        return;
    }
    int status = 0;
    port_spawn_wait(pid, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        char text[FOLDER_MAX + 120];
        MySnprintf(text, sizeof text, "network rules script %s failed (status 0x%x)", path,
                   static_cast<unsigned>(status));
        report_error(ERR_WARNING, text);
    }
    watchdog_reboot();
}

void zeb_breakpoint() {
    zeb_breakpoint_value = 0;
}

void syscmd_register() {
    for (int32_t type : {SV_ZEB2200_WATCHDOG, SV_ZEB2200_NEWFILES, SV_ZEB2200_BOOT, SV_ZEB2200_RDT,
                         SV_ZEB2200_DA_DEV})
        sysvar_handler_register(type, zeb2200_variable_hdlr, nullptr);
    sysvar_handler_register(SV_DEBUG_FILE, main_variable_hdlr, nullptr);
    cfgbuf_step_register("delete_configuration_files2", delete_configuration_files2);
    cfgbuf_step_register("delete_ipid_files", delete_ipid_files);
    cfgbuf_step_register("cfgbuf_net_rules_modify", cfgbuf_net_rules_modify);
}

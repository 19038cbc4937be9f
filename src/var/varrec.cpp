// The variables' side of configuration records: the "VC" and "VS" create handlers, the
// non-volatile store of "#" variables as "VC" records, and the one-time read-back of the
// values loaded from the files, 10 s after the last record of the load.
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "port/win32.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/sysvar.h"
#include "var/varhooks.h"
#include "var/varrec.h"

namespace {

// Read-back of the non-volatile values loaded from the files.
struct VARIABLE_TEXT {
    char name[VAR_NAME_MAX + 1];
    char value[VARLENGTH + 1];
};
OBTHDL obt_vanv = NULL_OBTHDL;
LONG variable_refresh_timer = 0;
DWORD variable_refresh_gtick = 0;
CRITICAL_SECTION cs_variable_refresh;
bool refresh_ready = false;

// Length of the text at p within the n bytes left; n when it has no NUL there.
size_t field_length(const char *p, size_t n) {
    return strnlen(p, n);
}

void tally_post(int origin) {
    if (var_hooks.tally_calc_post2)
        var_hooks.tally_calc_post2(origin);
}

} // namespace

BOOL variable_records_register() {
    // Records keep through the record store unless a test put its own recorder there.
    if (!var_hooks.store_record)
        var_hooks.store_record = [](WORD mtype, const char *message, WORD length, WORD source) {
            return cfg_store(mtype, message, length, source);
        };
    if (!var_hooks.file_loading)
        var_hooks.file_loading = [] { return cfg_file_startup.load(); };
    cfgbuf_hooks.variable_refresh_event = variable_refresh_event;
    cfgbuf_hooks.variable_refresh = variable_refresh;
    return ZEBM_register(MSGTYPE_VC, vc_create, nullptr) &&
           ZEBM_register(MSGTYPE_VS, vs_create, nullptr);
}

void variable_refresh_init() {
    variable_refresh_timer = 0;
    if (!refresh_ready) {
        InitializeCriticalSection(&cs_variable_refresh, 0);
        refresh_ready = true;
    }
}

void variable_nonvolatile_store(const char *varname, const char *value) {
    BOOL allowed;
    EnterCriticalSection(&cs_variable_refresh);
    allowed = variable_refresh_timer < 0 || obt_vanv == NULL_OBTHDL;
    LeaveCriticalSection(&cs_variable_refresh);
    if (!allowed)
        return;
    if (debug_flag[8])
        dbg_printf("\nstoring non-volatile variable %s (%s) ", varname, value);
    variable_record_store(varname, value);
}

BOOL variable_record_store(const char *name, const char *value) {
    char record[VC_RECORD_SIZE];
    size_t n = strlen(name);
    size_t m = strlen(value);
    if (n + 1 + m + 1 > sizeof record) {
        char text[120];
        snprintf(text, sizeof text, "Variable %s: value too long to keep", name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    memcpy(record, name, n + 1);
    memcpy(record + n + 1, value, m + 1);
    if (!var_hooks.store_record)
        return TRUE;
    return var_hooks.store_record(MSGTYPE_VC, record, static_cast<WORD>(n + 1 + m + 1),
                                  VAR_MSRC_VC_PERM);
}

BOOL vc_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
               WORD message_source, WORD) {
    if (!message_buffer)
        return TRUE;
    size_t total = messsage_content_length;
    size_t n = field_length(message_buffer, total);
    size_t m = n < total ? field_length(message_buffer + n + 1, total - n - 1) : 0;
    if (n >= total || n + 1 + m >= total) {
        // A record whose texts do not end inside it is dropped whole.
        if (message_length)
            *message_length = messsage_content_length;
        return cfg_record_refuse("the name and the value do not both end inside the record");
    }
    const char *name = message_buffer;
    const char *value = message_buffer + n + 1;
    if (message_length)
        *message_length = static_cast<WORD>(n + 1 + m + 1);
    if (n == 0)
        return cfg_record_refuse("no variable name");
    if (!debug_flag[1])
        return TRUE;
    static_assert(VAR_NAME_MAX == 39, "the refusal names the longest variable name");
    if (n > VAR_NAME_MAX)
        return cfg_record_refuse("variable name longer than 39 characters");
    char current[VARLENGTH + 1];
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, current, sizeof current);
    bool changed = false;
    if (current[0] == 0 || strncmp(current, value, VARLENGTH) != 0) {
        // These three are commands: running them again at the next start would repeat them.
        bool command = strncmp(name, "_SYSVAR_AUTOCFG", 15) == 0 ||
                       strcmp(name, "_SYSVAR_ZEB2200_NEWFILES") == 0 ||
                       strcmp(name, "_SYSVAR_ZEB2200_BOOT") == 0;
        if (!command) {
            if (var_hooks.store_record)
                var_hooks.store_record(MSGTYPE_VC, message_buffer, static_cast<WORD>(n + 1 + m + 1),
                                       message_source);
            tally_post(TEO_STATUS_CHANGE);
        }
        changed = true;
    }
    if (!variable_nonvolatile(name, VARTYPE_PUBLIC))
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value);
    else if (message_source == VAR_MSRC_FILE)
        variable_accumulate(name, value);
    system_variable_execute_source(name, value, message_source);
    if (changed)
        tally_post(TEO_CONFIG_CHANGE);
    return TRUE;
}

const char *vs_record_fields(const char *body, size_t total, VS_RECORD_FIELDS *f) {
    const char *field[2];
    size_t at = 0;
    for (const char *&t : field) {
        size_t n = at < total ? field_length(body + at, total - at) : total;
        if (at + n >= total)
            return "a field does not end inside the record";
        t = body + at;
        at += n + 1;
    }
    if (at + 2 > total)
        return "the record ends before its unit and device type";
    f->unit = body[at];
    f->device_type = body[at + 1];
    at += 2;
    for (const char *&t : f->device) {
        size_t n = at < total ? field_length(body + at, total - at) : total;
        if (at + n >= total)
            return "a field does not end inside the record";
        t = body + at;
        at += n + 1;
    }
    f->name = field[0];
    f->value = field[1];
    f->length = at;
    if (!is_faux_hex_digit(f->unit))
        return "bad unit character";
    if (!f->name[0])
        return "no variable name";
    // Every unit keeps names of this length at most: a longer one is no variable anywhere.
    static_assert(VAR_NAME_MAX == 39, "the refusal names the longest variable name");
    if (strlen(f->name) > VAR_NAME_MAX)
        return "variable name longer than 39 characters";
    if (!f->device[0][0] && (f->device_type != 'S' || !f->device[1][0]))
        return f->device_type == 'S' ? "no status device name or address" : "no router output name";
    return nullptr;
}

const char *vs_record_fault(const char *body, WORD length) {
    VS_RECORD_FIELDS f{};
    return body ? vs_record_fields(body, length, &f) : "no record";
}

BOOL vs_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
               WORD message_source, WORD) {
    if (!message_buffer)
        return TRUE;
    VS_RECORD_FIELDS f{};
    if (const char *why = vs_record_fields(message_buffer, messsage_content_length, &f))
        return cfg_record_refuse(why);
    const char *name = f.name;
    const char *value = f.value;
    const char *const *device = f.device;
    char unit = f.unit;
    char device_type = f.device_type;
    size_t at = f.length;
    if (!process_TATT_variables &&
        (strncmp(name, "__TA", 4) == 0 || strncmp(name, "__TT.", 5) == 0))
        return TRUE;
    int me = var_hooks.my_interface_no ? var_hooks.my_interface_no() : 56;
    BOOL changed = FALSE;
    if (ascii_faux_hex_to_int(&unit, 1) != me) {
        cfg_record_elsewhere();
    } else {
        if (device_type == 'S') {
            if (var_hooks.statdev_variable_write) {
                if (device[0][0])
                    changed = var_hooks.statdev_variable_write(device[0], device[1], name, value);
                else
                    changed = var_hooks.statdev_variable_write(nullptr, device[1], name, value);
            }
        } else if (device[0][0] && var_hooks.roc_variable_write) {
            changed = var_hooks.roc_variable_write(device[0], name, value);
        }
        // The device's owner refuses a record for a device it does not have.
        if (cfg_record_refused())
            return FALSE;
    }
    if (message_length)
        *message_length = static_cast<WORD>(at);
    if (changed) {
        if (var_hooks.store_record)
            var_hooks.store_record(MSGTYPE_VS, message_buffer, static_cast<WORD>(at),
                                   message_source);
        tally_post(TEO_STATUS_CHANGE);
        tally_post(TEO_CONFIG_CHANGE);
    }
    return TRUE;
}

void variable_accumulate(const char *name, const char *value) {
    if (debug_flag[8])
        dbg_printf("\naccumlating variable %s ", name);
    if (!variable_nonvolatile(name, VARTYPE_PUBLIC) ||
        strnlen(name, VAR_NAME_MAX + 1) > VAR_NAME_MAX)
        return;
    if (debug_flag[8])
        dbg_printf("(saved) ");
    VARIABLE_TEXT text{};
    memcpy(text.name, name, strlen(name));
    memcpy(text.value, value, strnlen(value, VARLENGTH));
    EnterCriticalSection(&cs_variable_refresh);
    if (obt_vanv == NULL_OBTHDL)
        obt_vanv = object_type_create(4, sizeof(VARIABLE_TEXT), VAR_NAME_MAX + 1, TRUE);
    if (obt_vanv == NULL_OBTHDL || object_create3(obt_vanv, name, &text, TRUE) == NULL_OBJIDX)
        report_error(ERR_WARNING, "Non-volatile variable not kept");
    LeaveCriticalSection(&cs_variable_refresh);
}

void variable_refresh_event() {
    EnterCriticalSection(&cs_variable_refresh);
    if (variable_refresh_timer >= 0) {
        variable_refresh_timer = 10000;
        variable_refresh_gtick = read_timer_tick();
    }
    LeaveCriticalSection(&cs_variable_refresh);
}

void variable_refresh() {
    EnterCriticalSection(&cs_variable_refresh);
    bool due = false;
    if (obt_vanv != NULL_OBTHDL && variable_refresh_timer > 0) {
        DWORD now = read_timer_tick();
        variable_refresh_timer -= static_cast<LONG>(now - variable_refresh_gtick);
        variable_refresh_gtick = now;
        if (variable_refresh_timer <= 0) {
            variable_refresh_timer = -1;
            due = true;
        }
    }
    LeaveCriticalSection(&cs_variable_refresh);
    if (!due)
        return;
    // The timer is final now, so nothing more is kept: walk without the section, as each
    // write stores its record again.
    dbg_printf("\nreading in non-volatile variables ...");
    OBJIDX at = NULL_OBJIDX;
    VARIABLE_TEXT text;
    while (object_next2(obt_vanv, &at, &text)) {
        text.name[VAR_NAME_MAX] = 0;
        text.value[VARLENGTH] = 0;
        set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, text.name, text.value);
        if (debug_flag[8])
            dbg_printf("\n\tnvv %s updated (%s) ", text.name, text.value);
    }
    dbg_printf("\nnon-volatile variable read done ");
    if (var_hooks.qem_proceed)
        var_hooks.qem_proceed();
}

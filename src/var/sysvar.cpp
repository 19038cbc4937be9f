// System variables: the table of names and codes with its handler slots, the dispatch of a
// written value, read-back names, reads, stores and "VC" record building.
#include "var/sysvar.h"

#include <strings.h>

#include <cstdarg>
#include <cstring>

#include "core/zebarg.h"
#include "exec/report.h"
#include "var/named.h"

namespace {

struct sysvar_row {
    const char *name;
    WORD length; // 0: exact row; else the prefix length
    int32_t type;
};

// Exact rows first, prefix rows last; rows are always found by code, never by position.
constexpr sysvar_row system_variable_list[] = {
    {"", 0, SV_NULL},
    {"_SYSVAR_SMS7000_POLLTIME", 0, SV_SMS7000A_POLLTIME},
    {"_SYSVAR_SMS7000_POLLTIME", 0, SV_SMS7000E_POLLTIME},
    {"_SYSVAR_ZEB2200_WATCHDOG", 0, SV_ZEB2200_WATCHDOG},
    {"_SYSVAR_ZEB2200_NEWFILES", 0, SV_ZEB2200_NEWFILES},
    {"_SYSVAR_ZEB2200_BOOT", 0, SV_ZEB2200_BOOT},
    {"_SYSVAR_ZEB2200_RDT", 0, SV_ZEB2200_RDT},
    {"_SYSVAR_KOQMSG_VERSIONK", 0, SV_KOQMSG_VERSIONK},
    {"_SYSVAR_DIO5910_ENABLE", 0, SV_DIO5910_ENABLE},
    {"_SYSVAR_GVG4000_TABLE4", 0, SV_GVG4000_TABLE4},
    {"_SYSVAR_EOS2000_CTLADDR", 0, SV_EOS2000_CTLADDR},
    {"_SYSVAR_EOS2000_HANDSHAKE", 0, SV_EOS2000_HANDSHAKE},
    {"_SYSVAR_ROUTEROC_SETUP", 0, SV_ROUTEROC_SETUP},
    {"_SYSVAR_ROUTEROC_TAKE", 0, SV_ROUTEROC_TAKE},
    {"_SYSVAR_XOVER_WATCHDOG", 0, SV_XOVER_WATCHDOG},
    {"_SYSVAR_ZEBNET_TXRATE", 0, SV_ZEBNET_TXRATE},
    {"_SYSVAR_ZEBNET_TRANSFER", 0, SV_ZEBNET_TRANSFER},
    {"_SYSVAR_ZEBNET_VAR_TX", 0, SV_ZEBNET_VARIABLE_TRANSFER},
    {"_SYSVAR_ZEBNET_RXTIMEOUT", 0, SV_ZEBNET_RXTIMEOUT},
    {"_SYSVAR_ZEBNET_TXTIMEOUT", 0, SV_ZEBNET_TXTIMEOUT},
    {"_SYSVAR_KOQMSG_VERSION", 0, SV_KOQMSG_VERSION},
    {"_SYSVAR_COMM_FORMAT", 0, SV_COMM_FORMAT},
    {"_SYSVAR_CTLFNC_VERSION", 0, SV_CTLFNC_VERSION},
    {"_SYSVAR_COMM_PARAMETER", 0, SV_COMM_PARAMETER},
    {"_SYSVAR_COMM_NETROUTER", 0, SV_COMM_NETROUTER},
    {"_SYSVAR_DEBUG_FLAG", 0, SV_DEBUG_FLAG},
    {"_SYSVAR_DEBUG_FILE", 0, SV_DEBUG_FILE},
    {"_SYSVAR_DEBUG_CHANNEL", 0, SV_DEBUG_CHANNEL},
    {"_SYSVAR_MPKDD35_CPVALUE", 0, SV_MPKDD35_CPVALUE},
    {"_SYSVAR_KALEIDO_LIST", 0, SV_KALEIDO_LIST},
    {"_SYSVAR_CLOCK_FRAMEADVANCE", 0, SV_CLOCK_FRAMEADVANCE},
    {"_SYSVAR_SMS7000_TAKEMSG", 0, SV_SMS7000_TAKEMSG},
    {"_SYSVAR_KALEIDO_PARAMETER", 0, SV_KALEIDO_PARM},
    {"_SYSVAR_ENCORE_PARAMETER", 0, SV_ENCORE_PARM},
    {"_SYSVAR_ALTO_LIST", 0, SV_ALTO_LIST},
    {"_SYSVAR_ALTO_VERSION", 0, SV_ALTO_VERSION},
    {"_SYSVAR_NCP_PARAMETER", 0, SV_NCP_PARM},
    {"_SYSVAR_GATEWAY_LIST", 0, SV_GATEWAY_LIST},
    {"_SYSVAR_WAQNET_TARGET", 0, SV_WAQNET_TARGET},
    {"_SYSVAR_NV9000_PARAMETER", 0, SV_NV9000_PARM},
    {"_SYSVAR_NV9000L_PARAMETER", 0, SV_NV9000L_PARM},
    {"_SYSVAR_KOQNET_PARAMETER", 0, SV_KOQNET_PARM},
    {"_SYSVAR_COMM_SETUP", 0, SV_COMM_SETUP},
    {"_SYSVAR_COMM_ROCTIME", 0, SV_COMM_ROCTIME},
    {"_SYSVAR_COMM_PARAMETERX", 0, SV_COMM_PARAMETERX},
    {"_SYSVAR_COMM_FORMATX", 0, SV_COMM_FORMATX},
    {"_SYSVAR_STATDEV_PARAMETER", 0, SV_STATDEV_PARAMETER},
    {"_SYSVAR_SMS7NDX_POLLTIME", 0, SV_SMS7NDXA_POLLTIME},
    {"_SYSVAR_SMS7NDX_POLLTIME", 0, SV_SMS7NDXE_POLLTIME},
    {"_SYSVAR_SMS7NDX_TAKEMSG", 0, SV_SMS7NDX_TAKEMSG},
    {"_SYSVAR_SMS7NDX_NAMEREQTIME", 0, SV_SMS7NDX_NAMEREQTIME},
    {"_SYSVAR_DIO5911_PARAM", 0, SV_DIO5911_PARAM},
    {"_SYSVAR_QUARTZE_PARAM", 0, SV_QUARTZE_PARAM},
    {"_SYSVAR_HLRC_PARAMETER", 0, SV_HLRC_PARAM},
    {"_SYSVAR_KFRAME_PARAMETER", 0, SV_KFRAME_PARM},
    {"_SYSVAR_KOQLOGS_PARAMETER", 0, SV_KOQLOGS_PARM},
    {"_SYSVAR_ZEBNET_PARAMETER", 0, SV_ZEBNET_PARAMETER},
    {"_SYSVAR_KOQTSL_VERSION", 0, SV_KOQTSL_VERSION},
    {"_SYSVAR_ZEB2200_DA_DEV", 0, SV_ZEB2200_DA_DEV},
    {"_SYSVAR_PREFS_", 14, SV_ROUTER_PREFS},
    {"_SYSVAR_ZEBARG", 14, SV_ZEBARG},
    {"_SYSVAR_COMM_FORMAT", 19, SV_COMM_FORMATN},
    {"_SYSVAR_COMM_PARAMETER", 22, SV_COMM_PARAMETERN},
    {"_SYSVAR_COMM_NETROUTER", 22, _SV_COMM_NETROUTERN},
    {"_SYSVAR_AUTOCFG", 15, SV_AUTO_CFG},
    {"_SYSVAR_BASEROUTER", 18, _SV_COMM_BASEROUTER},
};
constexpr size_t SYSVAR_ROWS = sizeof system_variable_list / sizeof system_variable_list[0];

struct sysvar_handlers {
    SYSVAR_HDLR1 hdlr1;
    SYSVAR_HDLR2 hdlr2;
};
// The arguments-file rows are handled in this tier; the other owners register theirs.
sysvar_handlers handler_slot[SYSVAR_ROWS] = {};

void handlers_preset() {
    static bool done = false;
    if (done)
        return;
    done = true;
    for (size_t i = 0; i < SYSVAR_ROWS; i++)
        if (system_variable_list[i].type == SV_ZEBARG ||
            system_variable_list[i].type == SV_AUTO_CFG)
            handler_slot[i].hdlr2 = zebarg_check;
}

const sysvar_row *row_of(int32_t type, bool exact_only) {
    for (const sysvar_row &r : system_variable_list)
        if (r.type == type && (!exact_only || r.length == 0))
            return &r;
    return nullptr;
}

// The variable's full name for a code: the row's name, or prefix + suffix. FALSE when none or
// when it would be longer than a variable name may be.
bool full_name(const sysvar_row *r, const char *suffix, char (&name)[VAR_NAME_MAX + 1]) {
    int n = snprintf(name, sizeof name, "%s%s", r->name, r->length ? (suffix ? suffix : "") : "");
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        report_error(ERR_WARNING, "System variable name too long");
        return false;
    }
    return true;
}

} // namespace

BOOL sysvar_handler_register(int32_t type, SYSVAR_HDLR1 hdlr1, SYSVAR_HDLR2 hdlr2) {
    handlers_preset();
    for (size_t i = 0; i < SYSVAR_ROWS; i++)
        if (system_variable_list[i].type == type) {
            handler_slot[i] = {hdlr1, hdlr2};
            return TRUE;
        }
    report_error(ERR_SOFTWARE, "No system variable of that code");
    return FALSE;
}

void system_variable_execute(const char *name, const char *cmd) {
    if (!name || strncasecmp(name, "_SYSVAR", 7) != 0)
        return;
    handlers_preset();
    if (!cmd)
        cmd = "";
    size_t i = 0;
    for (; i < SYSVAR_ROWS && system_variable_list[i].length == 0; i++)
        if (handler_slot[i].hdlr1 && strcasecmp(system_variable_list[i].name, name) == 0) {
            handler_slot[i].hdlr1(system_variable_list[i].type, cmd);
            return;
        }
    for (; i < SYSVAR_ROWS; i++) {
        const sysvar_row &r = system_variable_list[i];
        if (handler_slot[i].hdlr2 && strncasecmp(r.name, name, r.length) == 0)
            handler_slot[i].hdlr2(r.type, name + r.length, cmd);
    }
}

static thread_local WORD write_source;

void system_variable_execute_source(const char *name, const char *cmd, WORD source) {
    WORD outer = write_source;
    write_source = source;
    system_variable_execute(name, cmd);
    write_source = outer;
}

WORD sysvar_write_source() {
    return write_source;
}

const char *system_variable_name(int32_t type) {
    const sysvar_row *r = row_of(type, false);
    return r ? r->name : "";
}

WORD sysvar_retreive(int32_t type, char *buffer2, WORD buffer_size) {
    const sysvar_row *r = row_of(type, true);
    if (!r || !buffer2 || buffer_size == 0)
        return 0;
    return get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, r->name, buffer2, buffer_size);
}

void sysvar_printf(int32_t type, const char *format, ...) {
    char text[120];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const sysvar_row *r = row_of(type, false);
    if (!r || strlen(r->name) < 8)
        return;
    char name[VAR_NAME_MAX + 1];
    int n = snprintf(name, sizeof name, "_READVAR_%s", r->name + 8);
    if (n < 0 || static_cast<size_t>(n) >= sizeof name) {
        report_error(ERR_WARNING, "Read-back variable name too long");
        return;
    }
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, text);
}

void system_variable_store(int32_t variable_type, const char *suffix, const char *value) {
    const sysvar_row *r = row_of(variable_type, false);
    if (!r)
        return;
    char name[VAR_NAME_MAX + 1];
    if (!full_name(r, suffix, name))
        return;
    if (!value)
        value = "";
    set_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value);
    variable_record_store(name, value);
}

WORD vc_message_build(int32_t msgtype, const char *str, char *buffer2, WORD buffer_length) {
    if (msgtype < 0 || msgtype > SV_MAX_CODE) {
        report_error(ERR_FATAL, "");
        return 0;
    }
    if (!buffer2 || buffer_length < 4)
        return 0;
    if (!str)
        str = "";
    const char *name = system_variable_name(msgtype);
    // Each part is cut so that the whole, both NULs included, fits the buffer.
    size_t room = buffer_length;
    size_t at = 0;
    buffer2[at++] = 'V';
    buffer2[at++] = 'C';
    for (const char *part : {name, str}) {
        if (at >= room)
            break;
        size_t n = strnlen(part, room - at - 1);
        memcpy(buffer2 + at, part, n);
        at += n;
        buffer2[at++] = 0;
    }
    return static_cast<WORD>(at);
}

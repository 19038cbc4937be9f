// Status-device options: the "name=value" texts written to the status-device parameter system
// variable, each switching one setting and, for three of them, writing its state back to a
// read-back variable.
#include "statdev/options.h"

#include <cctype>
#include <cstring>

#include "core/settings.h"
#include "exec/report.h"
#include "statdev/names.h"
#include "var/named.h"
#include "var/sysvar.h"

WORD sdvalloc_count = SDVALLOC_COUNT_DEFAULT;
BOOL statdev_auxvar_enable = TRUE;
BOOL statdev_dup_id_allowed = FALSE;
BOOL statdev_vip_section_allowed = FALSE;
BOOL &Console1MvpAddress = statdev_console1_mvp_address;

namespace {

constexpr size_t OPTION_TEXT_MAX = 100;

bool same(const char *a, const char *b) {
    return strcasecmp(a, b) == 0;
}

bool named(const char *name, const char *spelling1, const char *spelling2) {
    return same(name, spelling1) || same(name, spelling2);
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Splits "name=value": blanks before the name and before the value are skipped, the name runs
// to the first "=" (blanks in it kept) and the value to the end of the text or of its first
// line. Both must be there; a name longer than the limit is not an option.
bool option_parse(const char *text, char (&name)[OPTION_TEXT_MAX + 1],
                  char (&value)[OPTION_TEXT_MAX + 1]) {
    while (blank(*text))
        text++;
    size_t n = 0;
    while (text[n] && text[n] != '=' && text[n] != '\n' && text[n] != '\r' && n <= OPTION_TEXT_MAX)
        n++;
    if (n == 0 || n > OPTION_TEXT_MAX || text[n] != '=')
        return false;
    memcpy(name, text, n);
    name[n] = 0;
    text += n + 1;
    while (blank(*text))
        text++;
    n = 0;
    while (text[n] && text[n] != '\n' && text[n] != '\r' && n < OPTION_TEXT_MAX)
        n++;
    if (n == 0)
        return false;
    memcpy(value, text, n);
    value[n] = 0;
    return true;
}

// "on" or "1" sets the switch, "off" or "0" clears it, anything else leaves it.
void switch_set(BOOL *setting, const char *value) {
    if (same(value, "on") || same(value, "1"))
        *setting = TRUE;
    else if (same(value, "off") || same(value, "0"))
        *setting = FALSE;
}

// A count for new ports: only a larger one than the default counts, and never more than a
// port's records can number.
void max_umds_per_port(const char *value) {
    if (!isdigit(static_cast<unsigned char>(value[0])))
        return;
    unsigned long count = 0;
    for (const char *p = value; isdigit(static_cast<unsigned char>(*p)) && count <= 0xFFFFF; p++)
        count = count * 10 + static_cast<unsigned long>(*p - '0');
    if (count <= SDVALLOC_COUNT_DEFAULT)
        return;
    if (count > SDVALLOC_MAX_RECORDS) {
        report_error(ERR_WARNING, "MaxUmdsPerPort too large: 4095 used");
        count = SDVALLOC_MAX_RECORDS;
    }
    sdvalloc_count = static_cast<WORD>(count);
}

void socket_name_format(const char *value) {
    if (named(value, "use_ipport", "UseIPPort")) {
        statdev_socket_name_format = SNFMT_USE_IPPORT;
    } else if (named(value, "use_no_ipport", "UseNoIPPort")) {
        statdev_socket_name_format = SNFMT_USE_NO_IPPORT;
    } else {
        report_error(ERR_SOFTWARE, "incorrect socket name format setup ");
    }
    const char *state = statdev_socket_name_format == SNFMT_USE_IPPORT      ? "USE IPPORT"
                        : statdev_socket_name_format == SNFMT_USE_NO_IPPORT ? "NO IPPORT"
                                                                            : "??";
    glbvar_printf("_READVAR_SDV_SNFMT", "%s", state);
}

} // namespace

void statdev_variable_hdlr(int32_t code, const char *text) {
    if (code != SV_STATDEV_PARAMETER || !text || !text[0])
        return;
    char name[OPTION_TEXT_MAX + 1], value[OPTION_TEXT_MAX + 1];
    if (!option_parse(text, name, value))
        return;
    if (named(name, "max_umds_per_port", "MaxUmdsPerPort")) {
        max_umds_per_port(value);
    } else if (named(name, "aux_variable", "AuxVariable")) {
        switch_set(&statdev_auxvar_enable, value);
    } else if (named(name, "allow_dup_id", "AllowDupID")) {
        switch_set(&statdev_dup_id_allowed, value);
        glbvar_printf("_READVAR_SDV_DUPID", "%s",
                      statdev_dup_id_allowed ? "ALLOWED" : "DISALLOWED");
    } else if (named(name, "allow_vip_section", "AllowVipSection")) {
        switch_set(&statdev_vip_section_allowed, value);
        glbvar_printf("_READVAR_VIP_SEC", "%s",
                      statdev_vip_section_allowed ? "ALLOWED" : "DISALLOWED");
    } else if (named(name, "console1_mvp_address", "Console1MvpAddress")) {
        switch_set(&statdev_console1_mvp_address, value);
        glbvar_printf("_READVAR_CON1_MVP", "%s", statdev_console1_mvp_address ? "ON" : "OFF");
    } else if (named(name, "socket_name_format", "SocketNameFormat")) {
        socket_name_format(value);
    }
}

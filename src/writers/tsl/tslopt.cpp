// Per-port options of the TSL drivers, read from global variables named by an option keyword
// and the port name ("TslVer_", "TslPairing_", "TslWrapper_"), and the driver-wide version
// switch "_SYSVAR_KOQTSL_VERSION".
#include <strings.h>

#include "log/logger.h"
#include "var/named.h"
#include "var/optvar.h"
#include "var/sysvar.h"
#include "writers/tsl/tslfmt.h"

WORD koqtslu_vers = TSLV_4_0;

namespace {

constexpr WORD TSL_OPTION_VALUE_SIZE = 512;

// Name lengths the options were once limited to: older configurations name their variables
// with the port name cut to these many characters.
constexpr WORD TSLVER_NAME_CUT = 18;
constexpr WORD TSLPAIRING_NAME_CUT = 14;
constexpr WORD TSLWRAPPER_NAME_CUT = 14;

void option_ignored(const char *name, const char *value) {
    dbg_printf("\ninvalid TSL option %s value <%s> (ignored) ", name, value);
}

// The port's task checks its options on every pass while other threads read them: a setting is
// stored only when it changes, and then whole.
template <class T> void option_store(T *setting, T value) {
    if (__atomic_load_n(setting, __ATOMIC_RELAXED) != value)
        __atomic_store_n(setting, value, __ATOMIC_RELAXED);
}

// Reads an "on"/"off" option into *flag (TRUE/FALSE).
void option_switch(const char *keyword, WORD cut, const char *port_name, BOOL *flag) {
    char value[TSL_OPTION_VALUE_SIZE];
    char name[VAR_NAME_MAX + 1];
    if (!optvar_get(keyword, port_name, cut, value, sizeof value, name, sizeof name))
        return;
    if (strcasecmp(value, "off") == 0)
        option_store<BOOL>(flag, FALSE);
    else if (strcasecmp(value, "on") == 0)
        option_store<BOOL>(flag, TRUE);
    else
        option_ignored(name, value);
}

} // namespace

void tsl_option_check(WORD *version, BOOL *buddy_logic_enable, WORD *option,
                      const char *port_name) {
    char value[TSL_OPTION_VALUE_SIZE];
    char name[VAR_NAME_MAX + 1];
    if (optvar_get("TslVer_", port_name, TSLVER_NAME_CUT, value, sizeof value, name, sizeof name)) {
        if (strcasecmp(value, "3.1") == 0 || strcasecmp(value, "3.0") == 0)
            option_store<WORD>(version, TSLV_3_1);
        else if (strcasecmp(value, "4.0") == 0)
            option_store<WORD>(version, TSLV_4_0);
        else
            option_ignored(name, value);
    }
    option_switch("TslPairing_", TSLPAIRING_NAME_CUT, port_name, buddy_logic_enable);
    if (option) {
        BOOL wrapped = (*option & TSL5_USE_WRAPPER) != 0;
        option_switch("TslWrapper_", TSLWRAPPER_NAME_CUT, port_name, &wrapped);
        option_store<WORD>(option, static_cast<WORD>(wrapped ? (*option | TSL5_USE_WRAPPER)
                                                             : (*option & ~TSL5_USE_WRAPPER)));
    }
}

void koqtslu_variable_hdlr(int32_t type, const char *str) {
    if (type != SV_KOQTSL_VERSION || !str)
        return;
    if (strcasecmp(str, "TSLU_V=3.1") == 0) {
        koqtslu_vers = TSLV_3_1;
        sysvar_printf(SV_KOQTSL_VERSION, "3.1");
    } else if (strcasecmp(str, "TSLU_V=4.0") == 0) {
        koqtslu_vers = TSLV_4_0;
        sysvar_printf(SV_KOQTSL_VERSION, "4.0");
    }
}

// Registrations of the status-device types, names, port registry and options into the layers
// below: the record naming rules, the ports' and device set-up's questions, the start-up
// argument that switches types off and the status-device parameter variable.
#include "cfg/recname.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "core/zebarg.h"
#include "statdev/names.h"
#include "statdev/options.h"
#include "statdev/portreg.h"
#include "statdev/types.h"
#include "util/strings.h"
#include "var/sysvar.h"

namespace {

DWORD record_type(char type, const char *type2) {
    const char code[2] = {type, 0};
    return get_status_device_type(code, type2);
}

WORD type_model(DWORD type) {
    return statdev_model(static_cast<SDTYPE>(type));
}

BOOL default_port_name(SDVIDX sdv, char *port_name, WORD size) {
    const char *name = statdev_get_default_port_name(sdv);
    if (port_name && size)
        port_name[0] = 0;
    if (!name || !port_name || size == 0)
        return FALSE;
    strncopy2(port_name, name, size - 1);
    return port_name[0] != 0;
}

BOOL name_extract(SDVIDX sdv, char *socket_name, WORD socket_size, char *port_name,
                  WORD port_size) {
    return statdev_name_extract(sdv, socket_name, socket_size, port_name, port_size,
                                statdev_get_default_port_name(sdv));
}

BOOL netinfo(SDVIDX sdv, DWORD *ipaddress, WORD *ipport) {
    statdev_get_netinfo(sdv, ipaddress, ipport);
    return sdvalloc_device_in_use(sdv);
}

WORD device_name(SDVIDX sdv, char *name, WORD size) {
    return statdev_get_name(name, size, sdv);
}

} // namespace

void statdev_names_bind() {
    RECNAME_STATDEV_HOOKS recname = {};
    recname.get_status_device_type = record_type;
    recname.statdev_model = type_model;
    recname_statdev_hooks_register(&recname);

    COMM_PORT_HOOKS ports = {};
    ports.statdev_default_port_name = default_port_name;
    ports.statdev_name_extract = name_extract;
    ports.statdev_get_netinfo = netinfo;
    ports.statdev_get_name = device_name;
    comm_port_hooks_register(&ports);

    COMM_SETUP_HOOKS setup = {};
    setup.statdev_port_prelock = statdev_port_prelock;
    comm_setup_hooks_register(&setup);

    zebarg_commands.statdev_type_disable = statdev_type_disable;
    sysvar_handler_register(SV_STATDEV_PARAMETER, statdev_variable_hdlr, nullptr);
}

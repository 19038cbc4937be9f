// Binds the network subsystem into the slots of the lower layers, one slot at a time.
#include "net/bind.h"

#include "comm/devsetup.h"
#include "core/comled.h"
#include "net/standins.h"
#include "tally/tally.h"
#include "var/varhooks.h"

void net_bind() {
    COMM_SETUP_HOOKS setup = {};
    setup.zebnet_local_node_setup = zebnet_local_node_setup;
    setup.xover_local_active = [] { return xover_local_active(56); };
    comm_setup_hooks_register(&setup);
    COMLED_HOOKS comled = {};
    comled.xover_local_active = xover_local_active;
    comled_hooks_register(&comled);
    // The engine's table is installed whole (a later registration replaces it): the owners of
    // its other slots add theirs to this composition.
    TALLY_HOOKS tally = {};
    tally.xover_local_active = xover_local_active;
    tally.xover_local_B = xover_local_B;
    tally.zebnet_variable_update_request = zebnet_variable_update_request;
    tally_hooks_register(&tally);
    // "VS" records compare their unit with the same number.
    var_hooks.my_interface_no = [] { return static_cast<int>(my_interface_no); };
}

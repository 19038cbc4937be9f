// Binds the network subsystem into the slots of the lower layers, one slot at a time.
#include "net/bind.h"

#include "comm/devsetup.h"
#include "net/standins.h"
#include "var/varhooks.h"

void net_bind() {
    COMM_SETUP_HOOKS setup = {};
    setup.zebnet_local_node_setup = zebnet_local_node_setup;
    comm_setup_hooks_register(&setup);
    // "VS" records compare their unit with the same number.
    var_hooks.my_interface_no = [] { return static_cast<int>(my_interface_no); };
}

// Binds the tally engine into the slots of the lower layers and of the router model that ask
// it. Each slot is set on its own, so other owners of a table keep theirs.
#include "tally/bind.h"

#include "cfg/cfgfile.h"
#include "cfg/vocab.h"
#include "memory/pgmmem.h"
#include "router/router.h"
#include "tally/signal.h"

void tally_bind() {
    pgm_mem_record_size_register("signal", sizeof(SIGNAL));
    ZEBM_register(MSGTYPE_DS, _signal_create, signal_message_remove);
    ROUTER_HOOKS hooks = {};
    hooks.signal_source = signal_source;
    hooks.signal_destination_disconnect = signal_destination_disconnect;
    hooks.signal_source_disconnect = signal_source_disconnect;
    hooks.get_signal_name = signal_hook_name;
    router_hooks_register(&hooks);
}

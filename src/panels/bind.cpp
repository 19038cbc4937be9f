// Binds the networked control panels into the slots of the lower layers that ask them: the
// tally engine's port updates and names, the variables' go-ahead for the configuration, and
// this folder's own hooks to the unit network. Each slot is set on its own, so the other owners
// of a table keep theirs.
#include "panels/bind.h"

#include "net/queues.h"
#include "panels/qem.h"
#include "panels/qemroute.h"
#include "tally/tally.h"
#include "var/varhooks.h"

void panels_bind() {
    tally_hooks.qem_port_update = [](WORD port) { qem_port_update(port); };
    tally_hooks.qem_get_name = [](char *buffer, WORD size, WORD port) {
        return qem_get_name(buffer, size, port);
    };
    var_hooks.qem_proceed = qem_proceed;
    qem_hooks.variable_update_request = [](const char *name) {
        zebnet_variable_update_request(name);
    };
    qemroute_bind();
}

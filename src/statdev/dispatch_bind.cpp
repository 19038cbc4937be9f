// The switchboard's registrations, kept apart from the switchboard so that its tests link
// without the parts it is bound to.
#include "statdev/dispatch.h"
#include "statdev/info.h"
#include "var/varhooks.h"

void statdev_dispatch_bind() {
    // A timed variable bound to a display asks for its evaluation when its time runs out; the
    // binding's model is the device's type.
    var_hooks.statdev_evaluation_request = [](WORD display_type, int display_model, WORD pport,
                                              WORD port_idx, DWORD display_index) {
        _statdev_evaluation_request(static_cast<UNIT_TYPE>(display_type),
                                    static_cast<DWORD>(display_model), pport, port_idx,
                                    display_index, __FILE__, __LINE__);
    };
    statdev_dispatch_hooks.command_variable = statdev_command_variable;
}

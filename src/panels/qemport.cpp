// The panel ports: the table of port records, the panel task that turns the configuration text
// into running ports and invites offline panels, one port task per running port, the port
// locks, and the services other subsystems call to reach a port.
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "panels/qem.h"

BOOL qem_debug(DWORD verbosity_bits) {
    if (!debug_flag[QEM_DEBUG_FLAG])
        return FALSE;
    return verbosity_bits == 0 || (debug_output_verbosity & verbosity_bits) != 0;
}

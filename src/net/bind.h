// The network subsystem's slots in the lower layers, set once at start-up.
#pragma once

// Sets the comm set-up's local-node slot (this unit learns its number at the end of comm_setup),
// the variables' question for that number, the tally engine's changeover slots and the
// supervisor's network services.
void net_bind();

// The network subsystem's slots in the lower layers, set once at start-up.
#pragma once

// Sets the comm set-up's local-node slot (this unit learns its number at the end of comm_setup)
// and the variables' question for that number.
void net_bind();

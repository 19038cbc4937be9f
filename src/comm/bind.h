// The comm subsystem's slots in the lower layers, set once at start-up.
#pragma once

// Sets, one by one, the configuration buffer task's network-settings saves and the device
// supervisor's device removal, address change and serial-fault flag.
void comm_bind();

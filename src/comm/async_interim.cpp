// Start-up steps and reports of the serial modules that are not built yet (block mode,
// virtual ports, RS-485 table, port LEDs): each does nothing, so the driver runs without
// them. The module that builds a step takes it out of this file.
#include "comm/async.h"

void comasync_virtual_init() {}
void comasync_bridges_kill() {}
void AsyncTXEInit() {}
void sr_init() {}
void AsyncInterruptHandler(WORD, WORD, void *) {}
void AsyncVirtualUip_report(LPORT, BOOL) {}
int comasync_tx_signal(LPORT) {
    return 0;
}

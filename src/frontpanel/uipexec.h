// The executor of the front panel's data events: what each kind does to the port activity
// tables, and the messages shown on the panel.
#pragma once

#include "port/wintypes.h"

// Executes one event (values in the kind's order); FALSE. Installed as the queue's executor.
BOOL uip_data_event_execute1(WORD port_no, WORD kind, WORD line, const char *name1,
                             const char *name2, WORD count, const DWORD *values);
// Queues a message for the panel (USER_MESSAGE): text and its time-out in ms.
void uip_program_message(const char *text, DWORD timeout);
// The remote end of a socket: TRUE with address and port for TCP (0) and virtual ports (6).
BOOL uip_get_device_address(WORD iptype, WORD socket, DWORD *address, WORD *port);
// Marks the changed serial entries of a serial status-device or router model; TRUE when any.
BOOL uip_data_comled_change_process(WORD port_no, WORD model, DWORD unused);

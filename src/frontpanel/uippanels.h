// What the front panel asks of the local control panels: their names, the walk over the
// panels that are online, each panel's status record and the change marks of the device list.
// The panels fill these slots at start-up; until they do, every slot answers "no panel".
#pragma once

#include "port/wintypes.h"

// The size of a control panel's status record (qem_device_status).
constexpr WORD QEM_DEVICE_STATUS_SIZE = 11;

struct UIP_PANEL_HOOKS {
    // Copies the name of control panel port `port` (0-9) into buffer when it fits; the length
    // copied, 0 for none.
    WORD (*qem_get_name)(char *buffer, WORD size, WORD port);
    // How many control panel items the status menu holds.
    WORD (*qem_max_device)();
    // The socket of the next control panel after `socket` (-1 for the first): first the
    // panels whose timer is at most `threshold`, then the others; -1 after the last.
    int (*qem_next_device)(int socket, int threshold);
    // Fills the 11-byte status record of the panel on `socket`: [0] online seconds (0 offline),
    // [1-4] IP address least significant byte first, [5-6] TCP port little-endian, [7] control
    // panel port (0-9), [8] panel number on the port, [9] panels on the port, [10] model.
    // QEM_DEVICE_STATUS_SIZE, or 0 when no panel has that socket.
    WORD (*qem_device_status)(int socket, BYTE *record);
    // set TRUE marks every control panel changed, FALSE clears the marks; for a device above
    // 0 nothing happens. How many panels were marked or cleared.
    int (*qem_device_change)(int device, BOOL set);
};

// Copies the non-null slots of hooks in (the others keep what is installed); null puts every
// default back.
void uip_panel_hooks_register(const UIP_PANEL_HOOKS *hooks);

// The calls through the installed slots.
WORD qem_get_name(char *buffer, WORD size, WORD port);
WORD qem_max_device();
int qem_next_device(int socket, int threshold);
WORD qem_device_status(int socket, BYTE *record);
int qem_device_change(int device, BOOL set);

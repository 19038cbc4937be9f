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

// ---- The status menu the front panel offers the control panels ----

// Status item numbers.
constexpr int SI_LOCAL = 0, SI_CLASS = 1, SI_LOCAL_ID = 2, SI_LOCAL_FIRMWARE = 3,
              SI_LOCAL_UPTIME = 4, SI_LOCAL_ACO = 5, SI_LOCAL_PANEL = 6, SI_LOCAL_MEMORY = 7,
              SI_LOCAL_PRODUCT = 9, SI_LOCAL_CPU = 10, SI_LOCAL_CPU_TEMP = 11,
              SI_LOCAL_CPU_FAN = 12, SI_LOCAL_CPU_FANCTRL = 13, SI_COM = 1000, SI_NET = 2000,
              SI_QEM = 3000, SI_MODEL = 4000;
// Item states.
constexpr int SS_NONE = 0, SS_OK = 1, SS_PAST = 2, SS_SUPP = 3, SS_FAULT = 4;

// The tree builder's add-item call: (node, filter or null, name, item number, level) ->
// non-zero when the item was added (it passed the filter, or there was none).
typedef int (*QEM_UIP_ADD)(void *node, const char *filter, const char *name, int item, int level);
// Adds the status items under node through add.
void qem_uip_device_scan(void *node, const char *filter, QEM_UIP_ADD add);
// The item's state (into *status when given) and text lines (into text when given): the text's
// length, or without text 1 when the item has something to show; 0 for none. Without status
// only the control panel items (3001 on) answer, with their names.
int qem_uip_device_detail(int item, int *status, char *text, int size);

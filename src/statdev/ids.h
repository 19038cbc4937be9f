// Display ids: per-port id pools, serial-number ids, the port-name table of networked displays
// and the flags and counters with which drivers resend ids.
#pragma once

#include "statdev/statdev.h"

constexpr WORD MAX_STATDEV_ID = 8192;           // ids 1 to 8191 are handed out
constexpr WORD MAX_KOQNET_ID_CTRL = 320;        // port names of networked displays
constexpr WORD STATDEV_FRAME_NUMBER_MAX = 4096; // frames are numbered 1 to this

// The number a frame's address key gives it: the four characters before the section, read as
// the id assignment reads them.
long statdev_frame_number(const char *key, WORD length);

// Fills every port pool (ids 1 to 8191 free, 1 handed out first) and empties the port-name
// table; once at start, from the status-device start-up.
void statdev_id_init();
// Gives the device its id by its type: from its address, its port name or the next free id of
// its physical port; a device set up again keeps a pool id it holds. FALSE when it got none.
BOOL statdev_id_assign(SDVIDX statdev_index);
// Gives back what the device holds in the pools; an id goes back on a free list only when it
// was taken from that list. The device's id field keeps its value.
void statdev_id_delete(SDVIDX statdev_index);
// Sets SDF_ID_REFRESHED; its previous state.
BOOL statdev_id_init_flag(SDVIDX statdev_index);
void statdev_id_init_flag_clear(SDVIDX statdev_index);
// Counts one message to the display (16 bits, wrapping); the new count.
WORD statdev_id_refresh_count(SDVIDX statdev_index);
// Every device's next count becomes 0, so every id is sent again.
void statdev_id_global_refresh_request();
// Sets (set not 0) or clears SDF_REFRESH_REQ; its previous state.
BOOL statdev_sdr_update(SDVIDX statdev_index, BOOL set);
// Ids on the free list of a physical port's pool (0 for a port outside the pools).
WORD statdev_id_free_count(PPORT physical_port);
// The device that holds an id of a physical port's pool as a whole (row 0), or in section 1
// or 2 of a serial number; NULL_SDVIDX for none.
SDVIDX statdev_id_holder(PPORT physical_port, WORD id, WORD row);

// Services the display drivers give the id assignment; a null slot is "nothing there".
struct STATDEV_ID_HOOKS {
    // The Kaleido driver: its second Alto mode (port-name prefixes and serial numbers), the
    // address text it derives from an Alto device's name (its length, 0 for none), and
    // whether its debug output is on.
    BOOL (*kaleido_alto_mode2)();
    WORD (*kaleido_alto_address)(const char *name, char *text, WORD size);
    BOOL (*kaleido_debug)();
    // The networked-display driver: the port name of a networked display from its name (its
    // length, 0 for none).
    WORD (*koqnet_port_name)(const char *name, char *port_name, WORD size);
};
extern STATDEV_ID_HOOKS statdev_id_hooks;
// Copies the non-null slots; null restores every default.
void statdev_id_hooks_register(const STATDEV_ID_HOOKS *hooks);

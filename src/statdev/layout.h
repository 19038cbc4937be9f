// Multiviewer layouts and Avenue addressing: a Kaleido (serial) or Zandar device's name gives
// its layout and display number, an Avenue device's name its frame address, slot and channel.
// The layout tables belong to the drivers, reached through STATDEV_LAYOUT_HOOKS; until they
// register, least tables here keep the layout names and 64 slots per port.
#pragma once

#include "statdev/statdev.h"

constexpr WORD MAX_KALEIDO_LAYOUT = 64;
constexpr WORD MAX_ZANDAR_LAYOUT = 64;
constexpr WORD KLDO_INVALID_ID = 32; // the name gives no display number
constexpr WORD ZNDR_INVALID_ID = 32;
constexpr WORD STATDEV_LAYOUT_PORTS = 4; // Kaleido and Zandar ports 0 to 3

// Info words of an Avenue device: frame address, slot and channel, each less one (0xFFFF not
// set), and the status the driver keeps.
constexpr WORD AVINFO_ADDR = 0;
constexpr WORD AVINFO_SLOT = 1;
constexpr WORD AVINFO_CHNL = 2;
constexpr WORD AVINFO_STS = 4;
constexpr WORD AVSTS_ONLN = 1;

// Places a device on the layout (or default display list) its name gives, with its display
// number in id; the driver calls them when it sets the device up on its port and removes it.
void statdev_kaleido_layout_assign(WORD port, SDVIDX statdev_index);
void statdev_kaleido_layout_deassign(WORD port, SDVIDX statdev_index);
void statdev_zandar_layout_assign(WORD port, SDVIDX statdev_index);
void statdev_zandar_layout_deassign(WORD port, SDVIDX statdev_index);

// Reads the Avenue address from the device's name into its info words; FALSE ("Invalid Avenue
// address") when a number is missing or 0, or slot or channel is beyond the frame's counts.
BOOL statdev_avenue_device_setup(SDVIDX statdev_index, WORD slots, WORD channels);
// The address words (outputs may be null); TRUE when the address is set.
BOOL statdev_avenue_device_address(SDVIDX statdev_index, WORD *address, BYTE *slot, BYTE *channel);
WORD statdev_avenue_device_status_get(SDVIDX statdev_index);
// Clears the mask bits of the status word and sets the value bits; the new word.
WORD statdev_avenue_device_status_set(SDVIDX statdev_index, WORD mask, WORD value);

// The layout services of one driver family, per port (0 to 3). A layout index of 64 or more is
// none, an element 0xFFFF none.
struct STATDEV_LAYOUT_SERVICES {
    // Finds the name or enters it in a free slot; TRUE with *layout_index below 64, else
    // *layout_index 64 (a full port warns "Too many ... layouts").
    BOOL (*layout_name_insert)(WORD port, const char *name, WORD *layout_index);
    // Appends the device to the layout's list; its element.
    WORD (*layout_queue)(WORD port, WORD layout_index, SDVIDX statdev_index);
    // Appends the device to the port's default layout, taking a slot on first use.
    BOOL (*default_display_insert)
    (WORD port, SDVIDX statdev_index, WORD *layout_index, WORD *qindex);
    // Removes an element; an element still in the list afterwards, 0xFFFF when it is empty.
    WORD (*layout_unqueue)(WORD port, WORD layout_index, WORD qindex);
    // Deletes the layout's name, empties its list and frees its slot.
    void (*layout_name_delete)(WORD port, WORD layout_index);
    // Removes an element of the default layout; an emptied default layout frees its slot.
    void (*default_display_delete)(WORD port, WORD qindex);
    void (*ctrl_lockw)(WORD port);
    void (*ctrl_unlockw)(WORD port);
};
struct STATDEV_LAYOUT_HOOKS {
    STATDEV_LAYOUT_SERVICES kaleido;
    STATDEV_LAYOUT_SERVICES zandar;
};
extern STATDEV_LAYOUT_HOOKS statdev_layout_hooks;
// Installs the non-null slots of hooks; null puts the least tables back in every slot.
void statdev_layout_hooks_register(const STATDEV_LAYOUT_HOOKS *hooks);
// Empties the least tables (start-up and tests).
void statdev_layout_standin_reset();

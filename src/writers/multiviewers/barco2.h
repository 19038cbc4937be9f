// The Barco driver's records, set-up, removal and wall tasks (rows 114 and 115, types 18 and
// 19). A source device's info words 0-2 hold its wall, module and source number (8, 16 and 64
// when unbound); a wall device's word 0 its wall number.
#pragma once

#include <cstddef>

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "writers/multiviewers/barco.h"

enum : WORD { BARCOINFO_WALL = 0, BARCOINFO_MODULE = 1, BARCOINFO_SOURCE = 2 };

constexpr WORD BARCO_RX_SIZE = 1024;
constexpr WORD BARCO_RX_MESSAGES = 8;
constexpr WORD STATDEV_NAME_READ = 41;

// One wall's receive store: complete messages ended by "</XML>", each followed by its NUL.
struct BARCO_RX {
    char store[BARCO_RX_SIZE];
    WORD start[BARCO_RX_MESSAGES];
    WORD length[BARCO_RX_MESSAGES];
    WORD used;
    WORD count;
    BOOL partial;  // a message is still open at the end of the bytes fed
    BOOL skipping; // the open message did not fit: its bytes are dropped up to its end
    BOOL overrun;  // a message was dropped since the store was cleared
    char tail[6];  // the last bytes fed, where a dropped message's end is looked for
};
void barco_rx_clear(BARCO_RX *rx);
// Adds the bytes of one read (CR and LF dropped). A message that does not fit in the store or
// its slots is dropped whole and marks the store overrun; reading goes on with the next
// message. FALSE when these bytes dropped one; the messages completed before stay.
BOOL barco_rx_feed(BARCO_RX *rx, const BYTE *data, size_t length);
const char *barco_rx_message(const BARCO_RX *rx, WORD i);

// ms a failed start-up attempt waits before the next (tests shorten it).
extern LONG barco_startup_wait;

BOOL barco_init();
BOOL barcowall_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                     WORD ipport2, const char *format, WORD device_model,
                     DEVIDX status_device_index, BOOL first_device);
BOOL barcosrce_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                     WORD ipport2, const char *format, WORD device_model,
                     DEVIDX status_device_index, BOOL first_device);
BOOL barcowall_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
BOOL barcosrce_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
// Creates or updates the wall's modules from a getwall reply and opens their connections;
// TRUE when at least one module has a connection.
BOOL barco_setup_module(WORD wall_no, const char *reply, size_t length);
// The source part of a device's name.
BOOL barco_source_name(SDVIDX statdev_index, char *name, WORD name_length);
// Sends the device's wall task a single evaluation of it; TRUE (an unbound device drops).
BOOL barco_evaluation_request(SDVIDX statdev_index);
// Fills both rows' handler slots and the two types' entries; before comm_hdlr_init.
void barco_bind();

// ---- For tests and the debug pages ----
BOOL barco_source_binding(SDVIDX device, WORD *wall_no, WORD *module_no, WORD *source_no);
WORD barco_wall_number(const char *name); // 8 when no wall has that name
WORD barco_default_wall();
BOOL barco_module_connected(WORD wall_no, const char *module);

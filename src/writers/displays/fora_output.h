// The For-A output: status devices of type SD_KOQ_FOURAE sent as 70-byte TSL 4.0-style packets
// with 64 characters to For-A equipment over TCP, the unit being the client. Owns the eight
// port records (one per port name, one task each), their socket tables and the device bindings
// kept in the devices' info words 0 to 4.
#pragma once

#include "comm/devmodel.h"
#include "port/wintypes.h"
#include "statdev/statdev.h"
#include "tally/exp.h"
#include "writers/msgtoken.h"

constexpr WORD KOQFOURAE_MAX_PORT = 8;
constexpr WORD KOQFOURAE_PACKET_SIZE = 70;
constexpr WORD KOQFOURAE_TEXT_SIZE = 64;
constexpr WORD KOQFOURAE_NO_SLOT = 256; // koqfourae_get_pport of a device that is not bound

// ---- Packet and display mapping (pure) ----

// Writes the 70 packet bytes over text (at least 70 bytes): address id, the text up to its NUL
// (at most 64 characters; text bytes outside 0x20-0x7E go out as "?"), the control tally bits
// and the two extended tally bytes. Returns 70.
WORD koqfourae_form_cmd3(BYTE id, char *text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2);
// As koqfourae_form_cmd3 with the device's id (low 8 bits); an id above 126 gives no packet:
// an empty text, length 0 and the line "\nFOURAE: ID %d out of range ".
WORD koqfourae_form_cmd2(SDVIDX statdev_index, char *text, WORD tally_bits, BYTE tally_bits1,
                         BYTE tally_bits2);
// The packet of display id from the evaluated texts of its halves: both given, each fills 32
// positions (left positions 0-31 and xdata1); one given, it fills all 64 and its tally byte
// goes to its own side's byte. Length as koqfourae_form_cmd3 (0 for an id above 126).
WORD koqfourae_display_form(WORD id, const char *left, const char *right, BYTE *packet);
// The probe (address 127) and keep-alive (address id) packets: 64 spaces, no tallies.
WORD koqfourae_probe_form(BYTE *packet);
WORD koqfourae_keepalive_form(WORD id, BYTE *packet);

// ---- The driver's entries ----

BOOL koqfourae_init();
BOOL koqfourae_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD ipport1,
                     WORD ipport2, const char *format, WORD device_model,
                     DEVIDX status_device_index, BOOL first_device);
BOOL koqfourae_remove(LPORT logical_port, DEVIDX status_device_index, BOOL last_device);
void koqfourae_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX index);
void koqfourae_change_post(SDVIDX statdev_index);
// Evaluation of a bound device by its port task; while the port is not sending normally the
// device is queued once and evaluated at the end of the port's next reset. TRUE.
BOOL koqfourae_evaluation_request(UNIT_TYPE display_type, SDTYPE sd_type, WORD port,
                                  SDVIDX statdev_index);
// The device's slot, KOQFOURAE_NO_SLOT when it is not bound.
WORD koqfourae_get_pport(SDVIDX statdev_index);
WORD koqfourae_get_port_idx(SDVIDX statdev_index);
extern const UNIT_SDV koqfourae_unit;

// Fills row 133's handler slots and type 38's dispatch entries; before comm_hdlr_init.
void koqfourae_bind();

// The slot's task number (512 when it has none) and port name ("" when the slot is free).
WORD koqfourae_task_no(WORD slot);
void koqfourae_port_name(WORD slot, char *name, WORD size);

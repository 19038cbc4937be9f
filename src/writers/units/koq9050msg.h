// The second serial display family's messages (type 20: one text line, transmit only): its
// display message, identity with the display region its "DE" command variable sets, identity
// removal and port reset, built into memory in the escape protocol for the family's driver to
// write into its transmit buffer.
#pragma once

#include "comm/devmodel.h"
#include "memory/sdvalloc.h"
#include "port/win32.h"
#include "port/wintypes.h"
#include "writers/directtext.h"

// What the builder uses of a port of the family.
struct KOQ9050_BUILD_PORT {
    LPORT logical_port;
    WORD *intensity_sent; // the global intensity last sent on the port
    BOOL clocks;          // the port has display clocks
    DIRECT_TEXT_CTL *direct_text;
    CRITICAL_SECTION *cs_direct_text;
};

// The display message of one display, or its share of the port's direct text; its length (0:
// nothing to send). With sync it is the glyph download.
WORD koq9050_message_build(const KOQ9050_BUILD_PORT *port, SDVIDX statdev_index, BOOL sync,
                           BYTE *buffer, WORD size);
// The identity message; 0 while a direct text holds the port or the display has no address.
WORD koq9050_id_build(const KOQ9050_BUILD_PORT *port, SDVIDX statdev_index, BYTE *buffer,
                      WORD size);
// The identity removal of an address; 0 for an address too short.
WORD koq9050_zero_id_build(const char *address, BYTE *buffer, WORD size);
// The port reset: id 0 for sections 1 to 3 of every unit on the line.
WORD koq9050_port_reset_build(BYTE *buffer, WORD size);
// "%{k}U" and the serial number: the address less its interface and port characters and its
// section suffix (a letter and digit, or the digit alone); 0 when too short.
WORD koq9050_format_address(char *buffer, WORD size, const char *address);
// Whether a token NAME( ... ) of at most 29 numeric characters ("-" allowed) starts at text.
BOOL koq9050_check_function_text(const char *text, const char *name, BOOL numeric);

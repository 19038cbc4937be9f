// The display-unit escape protocol: text with %{n}X sequences that the maker's display units
// read, never answering. Builds a status device's display message from its evaluated text, the
// units' identity messages by serial number, their removal and the port reset, into the
// port's transmit buffer (koq_msge.h).
#pragma once

#include <cstring>

#include "comm/devmodel.h"
#include "exec/report.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"
#include "util/snprintf.h"

// Codes of the builder's line buffers; each takes the byte after it as its parameter.
constexpr BYTE STC_EXT = 0xFA;
constexpr BYTE STC_CLOCK_SP = 0xFB;
constexpr BYTE STC_CLOCK_AT = 0xFC;
constexpr BYTE STC_JUST = 0xFD;
constexpr BYTE STC_FONT = 0xFE;
constexpr BYTE STC_COLOR = 0xFF;
constexpr BYTE STC_FIRST = 0xC5; // bytes from here up are codes

constexpr WORD KOQ_NO_PORT = 0xFFFF;

// Timing markers in a transmit buffer, never sent: 0xFE holds the line 160 ms, 0xFD holds it
// koq_msg_delay ms.
constexpr BYTE SPC_DELAY1_CHAR = 0xFE;
constexpr BYTE SPC_DELAY2_CHAR = 0xFD;

// A message under construction in a work buffer: a write that would pass its size is refused
// whole and reported, the ones around it kept, as the transmit buffers do.
struct KOQ_MESSAGE {
    BYTE *out;
    WORD size;
    WORD length;

    void bytes(const void *data, WORD n) {
        if (n == 0)
            return;
        if (length + n > size) {
            report_error(ERR_SOFTWARE, "");
            return;
        }
        memcpy(out + length, data, n);
        length = static_cast<WORD>(length + n);
    }
    void text(const char *s) { bytes(s, static_cast<WORD>(strlen(s))); }
    void byte(BYTE b) { bytes(&b, 1); }
    // One number through a format such as "%%%uD".
    void printf(const char *format, unsigned value) {
        char piece[24];
        int n = MySnprintf(piece, sizeof piece, format, value);
        if (n > 0)
            bytes(piece, static_cast<WORD>(n));
    }
};

// The glyph download: five user glyphs (width, columns) and a check byte that brings the sum
// to 0, opened with %D so every unit on the line takes it as a command, not as text.
void koq_glyph_download(KOQ_MESSAGE *m);

// Builds and queues the display message of one status device on its port; the bytes written
// (0 when nothing was sent). With sync, units of types 1-4 get the glyph download instead of
// their text. background does not change the message.
WORD koq_message_output(LPORT logical_port, SDVIDX statdev_index, BOOL background, BOOL sync);
// The identity message (serial-number selection, id and section) of a unit of types 1-4 or 28;
// with delay the line holds koq_msg_delay after it. TRUE when bytes were written.
BOOL koq_id_output(LPORT logical_port, SDVIDX statdev_index, BOOL delay);
// The identity removal for a unit's address; the logical port, or KOQ_NO_PORT when the address
// names no port or a direct text holds the port.
WORD koq_zero_id_output(const char *address);
// The port reset (id 0 for every section of every unit on the line), sent when a port task
// starts on a port without true 3590 or Centrio units. The bytes written.
WORD koq_port_reset_output(LPORT logical_port);
// The serial-number selection "%0S%{k}U" and the serial number of an address (interface and
// port characters, serial number, section digit) into buffer; its length, 0 when the address
// is too short or the buffer too small.
WORD format_koq_address(char *buffer, WORD size, const char *address);

// The message builders' text forms for callers that build into memory (the networked units'
// drivers send them over their own links): the display message of a status device into buffer,
// with the port's intensity and clock state given; its length. intensity_sent is updated as
// the port's "intensity last sent".
struct KOQ_BUILD_PORT {
    LPORT logical_port;
    WORD intensity;       // the port intensity
    WORD *intensity_sent; // the intensity last sent, null when the transport has none
    BOOL clocks;          // the port has display clocks
};
WORD koq_message_build(const KOQ_BUILD_PORT *port, SDVIDX statdev_index, BOOL sync, BYTE *buffer,
                       WORD size);

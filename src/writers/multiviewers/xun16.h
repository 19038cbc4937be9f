// The maker's XUN-16 multiviewer over its parameter protocol (TCP 10001): NUL-separated fields
// ended by ETX. The message builders, the token scanner of a frame's evaluated text, the
// console copy of a frame's text and the ETX framer of the chassis's answers. Pure: the
// chassis task (xun16_client.cpp) feeds them its records and sends what they build.
#pragma once

#include <cstddef>

#include "port/wintypes.h"

constexpr WORD QRMV_TCPIP_PORT = 10001;
constexpr WORD QRMV_MAX_CHASSIS = 16;
constexpr WORD QRMV_MAX_FRAME = 64;
constexpr WORD QRMV_CHASSIS_NAMESIZE = 18; // 17 characters and the NUL
constexpr WORD QRMV_FRAME_IDSIZE = 120;
constexpr WORD QRMV_PARM_NAMESIZE = 30;
constexpr WORD QRMV_PARM_COUNT = 6;
constexpr WORD QRMV_TEXT_SIZE = 300;
constexpr WORD QRMV_MESSAGE_SIZE = 1000; // types 01 and 02
constexpr WORD QRMV_SHORT_SIZE = 100;    // types 03 and 05
constexpr WORD QRMV_RX_MESSAGE_SIZE = 128;
constexpr BYTE QRMV_ETX = 0x03;

enum : WORD {
    PARMINFO_TEXT = 0,
    PARMINFO_COLOUR = 1,
    PARMINFO_JUSTIFY = 2,
    PARMINFO_FONT = 3,
    PARMINFO_RGB = 4,
    PARMINFO_HSB = 5,
};

// The chassis's parameter-name table; an empty entry means the default name.
struct QRMV_PARM_NAMES {
    char name[QRMV_PARM_COUNT][QRMV_PARM_NAMESIZE];
};

// What the token scanner found in a frame's evaluated text.
struct QRMV_FRAME_VALUES {
    char text[QRMV_TEXT_SIZE]; // the text without its tokens
    BOOL tally_present, justify_present, font_present;
    BYTE tally, justify, font;
    BOOL rgb_set[5], hsb_set[5];
    DWORD rgb[5], hsb[5]; // 24-bit colours by slot
};

// Scans an evaluated text for its AC, RGB, HSB, AJ and AF tokens and cuts the rest to `size`
// characters. FALSE with the warning "Parse error" when the text did not fit; the values then
// hold what was gathered.
BOOL qrmv_text_scan(const char *text, WORD size, QRMV_FRAME_VALUES *values);

// The frame id of a frame name: "binding.Tally%02d" for digits only, "frame.%s" otherwise.
// FALSE when it does not fit in size bytes.
BOOL qrmv_frame_id(const char *frame_name, char *dst, WORD size);

// The type 02 message of a frame, built into dst (size bytes); 0 when the scanned text is
// empty. Blocks that would pass the buffer are left off with a warning and the count says
// how many went in. Bytes below 0x20 in names and values go out as '?'.
WORD qrmv_frame_message_build(WORD frame_no, const char *frame_id, const QRMV_PARM_NAMES *names,
                              const char *text, WORD size, BYTE *dst, WORD dst_size);

// The type 01 messages of a frame's command variable ("name=value;name=value"), each passed to
// send(message, length, context) as it is finished. The number of messages.
WORD qrmv_cmdvar_messages(WORD frame_no, const char *frame_id, const char *cmdvar,
                          void (*send)(const BYTE *message, WORD length, void *context),
                          void *context);

// The chassis's parameter names from its command variable: up to six names split at ';'.
void qrmv_parameter_names_parse(const char *cmdvar, QRMV_PARM_NAMES *names);

// The type 03 message: the chassis's current frame. 0 (with a warning) when it does not fit.
WORD qrmv_chassis_message_build(const char *chassis_name, const char *text, BYTE *dst,
                                WORD dst_size);

// The heartbeat request "05" NUL "HBREQ" NUL ETX (10 bytes).
WORD qrmv_heartbeat_build(BYTE *dst, WORD dst_size);

// The framer of what a chassis sends: bytes of one read go through `msg` (128 bytes, emptied at
// each read); an ETX completes a message. The number of complete messages; *overrun is set when
// 128 bytes came without ETX (that message and the rest of the read are dropped).
WORD qrmv_rx_frame(const BYTE *data, size_t length, BOOL *overrun);

// The console's copy of a frame's evaluated text: tally and text colours become "AC(1)",
// "AC(2)" or "AC(3)", justification, font and other colour slots go. The length written, or 0
// when the output reached the end of dst (whose last byte is then the NUL).
WORD qrmvfrm_text_copy(WORD port, char *dst, const char *src, WORD dst_length);

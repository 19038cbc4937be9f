// TSL UMD text handling shared by every TSL driver: the frame encoders (3.1, 4.0, 5.0 and the
// 5.0 DLE/STX wrapper), the rendering of an evaluated display text into TSL fields, the seven
// message outputs, the per-port options and the console text of 3.1 serial displays.
// Nothing here owns a port; the message outputs work on the port records of tsl.h.
#pragma once

#include "comm/comerr.h"
#include "memory/sdvalloc.h"
#include "port/wintypes.h"

// ---- Frame layouts ----
constexpr WORD TSL_TEXT_SIZE = 16;     // display columns of a 3.1/4.0 frame
constexpr WORD TSL3_PACKAGE_SIZE = 18; // header, control, 16 text bytes
constexpr WORD TSL4_PACKAGE_SIZE = 22; // the 3.1 frame, checksum, vbc, two display-data bytes
constexpr WORD TSL_PACKAGE_SIZE = TSL3_PACKAGE_SIZE;
constexpr BYTE TSL_CTRL_BRIGHTNESS = 0x30; // 3.1 control bits 4-5: full brightness
constexpr WORD TSL5_TEXT_SIZE = 64;        // most text bytes of a 5.0 packet
constexpr WORD TSL5_HEADER_SIZE = 12;      // pbc .. length
constexpr WORD TSL5_PACKAGE_MAX = TSL5_HEADER_SIZE + TSL5_TEXT_SIZE; // 76
constexpr WORD TSL5_PACKET_HEADER = 6;                               // pbc, ver, flags, screen
constexpr WORD TSL5_PACKET_LIMIT = 2048; // the largest packet of many display messages
constexpr WORD TSL5_WRAPPED_MAX = 2 + 2 * TSL5_PACKAGE_MAX; // 154 with every byte stuffed
constexpr BYTE TSL5_DEFAULT_INTENSITY = 0xC0;               // control bits 6-7
constexpr WORD TSL5_USE_WRAPPER = 1; // option bit 0: wrap 5.0 packets in DLE/STX
constexpr BYTE TSL5_DLE = 0xFE;
constexpr BYTE TSL5_STX = 0x02;
constexpr WORD MAX_KOQ_TSL_ID = 126; // highest 3.1/4.0 display address
constexpr WORD MAX_KOQ_ID = 8192;    // highest address the outputs render
constexpr WORD MAX_KOQ_TSL5_ID = 0xFFFE;
constexpr WORD INVALID_KOQ_TSL5_ID = 0xFFFF;
constexpr WORD TSLV_3_1 = 3;
constexpr WORD TSLV_4_0 = 4;

// Room an encoder needs in the caller's text buffer (it writes the frame over the text).
constexpr WORD TSL_FRAME_BUFFER_SIZE = TSL5_WRAPPED_MAX;

// ---- Encoders ----
// Each reads the NUL-ended text in `text`, then writes the frame over it and returns the frame
// length; 0 (and a NUL first byte) when the address is out of range. 3.1/4.0 text bytes outside
// 0x20-0x7E go out as '?': a byte of 0x80 or more would read as another display's header on a
// shared line. 5.0 packets carry their bytes unchanged.

// 3.1 serial: address 0-126 from the device's id; justify 2 centres as floor((17 - m) / 2).
WORD tsl_form_cmd(SDVIDX statdev_index, char *text, BYTE tally_bits, WORD justify);
// The same with an explicit address 0-126.
WORD tsl_frame31(WORD id, char *text, BYTE tally_bits, WORD justify);
// 3.1/4.0 from the device's id (0-126): the 22-byte frame, 18 when version is 3. The tag names the
// driver in the debug line of a rejected address ("TSLA", "TSLS", "TSLU", "TSLC").
WORD tsl34_form_cmd(const char *tag, SDVIDX statdev_index, char *text, BYTE tally_bits,
                    BYTE tally_bits1, BYTE tally_bits2, WORD justify, WORD version);
WORD koqtsla_form_cmd(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                      BYTE tally_bits2, WORD justify, WORD version);
WORD tsl_form_cmd2(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                   BYTE tally_bits2, WORD justify, WORD version);
// 3.1/4.0 with an explicit address 0-127 (127 gives header 0xFF); above 127 gives 0.
WORD tsl_form_cmd3(BYTE id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD justify, WORD version);
// 5.0 with an explicit index (0xFFFF gives 0): 12 + text length (at most 64). tally_bits1 is the
// colour byte; the control word is 0xC0 | tb1 | tb2 << 4 | tb << 2.
WORD tsl5_form_cmd3(WORD id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2);
WORD tsl5_form_cmd2(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                    BYTE tally_bits2);
// 5.0 TCP client: as tsl5_form_cmd3, wrapped (FE 02, every FE doubled) when option bit 0 is set.
WORD tsl5c_form_cmd3(WORD id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                     WORD option);
WORD tsl5c_form_cmd2(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                     BYTE tally_bits2, WORD option);

// ---- Rendering ----
// TRUE when buffer starts with the token name str (1-3 characters) and "(", and a ")" follows
// within the next 30 characters; with numeric, only decimal digits stand between them.
BOOL check_function_text(const char *buffer, const char *str, BOOL numeric);

// How a driver lays its display out (the differences between the seven message outputs).
enum class TslLayout : BYTE {
    serial31, // 3.1 serial: the device alone, the encoder keeps 16 columns
    tsl34,    // 3.1/4.0: two 8-column halves when paired, 16 columns padded with spaces
    tsl5_udp, // 5.0 UDP: 16 columns, text unpadded
    tsl5_tcp, // 5.0 TCP client: 64 columns, text ends after slot 0
};

constexpr WORD TSL_RENDER_TEXT_SIZE = 300;

// One display's rendered fields, ready for the encoder.
struct TSL_RENDER {
    char text[TSL_RENDER_TEXT_SIZE]; // NUL-ended display text
    BYTE tally_bits;                 // 3.1 tally nibble (serial31: the last AC number)
    BYTE colour[2];                  // colour byte of slot 0 and slot 1
    WORD justify;                    // 2 asks the 3.1/4.0 encoders to centre
    BYTE slot_used;                  // bit 0: slot 0 rendered, bit 1: slot 1 rendered
    BYTE slot_owner[2];              // per slot: 0 the device, 1 the partner
};

// Renders one device (text, section) and, when partner_text is not null, its partner sharing
// the display. The 5.0 layouts render a lone device in slot 0 whatever its section.
void tsl_render(TslLayout layout, const char *text, WORD section, const char *partner_text,
                WORD partner_section, TSL_RENDER *out);

// ---- Message outputs: render one display of the port and send its frame ----
// Each output works on the port records of the driver registered for its kind (tsl.h), with
// the driver's buffer writer and (network) sender; an unregistered kind writes nothing.
// The TCP clients register a sender that passes check_offline FALSE.
typedef COMERR (*TSL_SEND_FNC)(WORD port, SDVIDX statdev_index, WORD timeout);
enum class tsl_kind : WORD;
struct TSL_DRIVER;
void tsl_output_driver_register(tsl_kind kind, const TSL_DRIVER *driver,
                                WORD (*buffer_write)(WORD port, const char *buffer, WORD length),
                                TSL_SEND_FNC send);
// Binds a driver of the engine (tsl.h) to its output: registers the driver's transport above and
// hands the engine the driver's message output and option reader.
void tsl_output_bind(const TSL_DRIVER &driver,
                     WORD (*buffer_write)(WORD port, const char *buffer, WORD length),
                     TSL_SEND_FNC send);

// The result is the frame length (3.1 serial), 0 (3.1/4.0 serial) or the send's result.
WORD tsl_message_output(WORD logical_port, SDVIDX statdev_index, BOOL clear, BOOL sync);
WORD koqtsla_message_output(WORD logical_port, SDVIDX statdev_index, BOOL clear);
COMERR koqtslc_message_output(WORD koqtslc_port, SDVIDX statdev_index, BOOL clear, BOOL sync);
COMERR koqtsl5c_message_output(WORD koqtsl5c_port, SDVIDX statdev_index, BOOL clear, BOOL sync);
COMERR koqtsls_message_output(WORD koqtsls_port, SDVIDX statdev_index, BOOL clear);
COMERR koqtslu_message_output(WORD koqtslu_port, SDVIDX statdev_index, BOOL clear);
COMERR koqtsl5u_message_output(WORD koqtsl5u_port, SDVIDX statdev_index, BOOL clear);

// ---- Per-port options ----
// Reads "TslVer_<port>", "TslPairing_<port>" and, when option is not null, "TslWrapper_<port>"
// into the fields given; a missing variable leaves its field, a bad value is shown on the debug
// output and ignored.
void tsl_option_check(WORD *version, BOOL *buddy_logic_enable, WORD *option, const char *port_name);

// "_SYSVAR_KOQTSL_VERSION": "TSLU_V=3.1" or "TSLU_V=4.0" set koqtslu_vers and its read-back.
extern WORD koqtslu_vers;
void koqtslu_variable_hdlr(int32_t type, const char *str);

// ---- Console text of 3.1 serial displays ----
// Converts an evaluated text for the status device report: colour tokens mapped to the
// console's codes, justification and other layout tokens removed. dst_length includes the
// terminator; returns the length stored.
WORD tsl_text_copy(PPORT port, char *dst, const char *src, WORD dst_length);

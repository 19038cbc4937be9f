// TSL UMD frame encoders: the 3.1 frame, the 4.0 frame (3.1 plus checksum, version byte and two
// display-data bytes), the 5.0 display message packet and its DLE/STX wrapper. Each encoder
// builds the frame in a local record and copies it once over the caller's text buffer.
#include <cstring>

#include "log/debugflags.h"
#include "log/logger.h"
#include "statdev/names.h"
#include "util/strings.h"
#include "writers/tsl/tslfmt.h"

namespace {

constexpr int TSL_DEBUG_FLAG = 121; // "9 - TSL-Debug"

// A 3.1/4.0 text byte: anything outside printable ASCII goes out as '?'. Bytes of 0x80 and
// above are header bytes on a shared line and would address another display.
BYTE tsl_text_byte(char c) {
    BYTE b = static_cast<BYTE>(c);
    return b >= 0x20 && b <= 0x7E ? b : '?';
}

// Lays the text out over the 16 text columns. Centring (justify 2) drops trailing spaces and
// puts floor((span - m) / 2) spaces before the m characters, within `keep` columns.
void tsl_text_columns(const char *text, BYTE *columns, WORD justify, bool serial31) {
    std::memset(columns, ' ', TSL_TEXT_SIZE);
    WORD length = static_cast<WORD>(strnlen(text, TSL_TEXT_SIZE));
    if (justify == 2) {
        WORD m = length;
        while (m > 0 && text[m - 1] == ' ')
            m--;
        WORD span = serial31 ? TSL_TEXT_SIZE + 1 : TSL_TEXT_SIZE;
        WORD keep = serial31 ? TSL_TEXT_SIZE : TSL_TEXT_SIZE - 1;
        WORD lead = static_cast<WORD>((span - m) / 2);
        for (WORD i = 0; i < m && lead + i < keep; i++)
            columns[lead + i] = tsl_text_byte(text[i]);
        return;
    }
    for (WORD i = 0; i < length; i++)
        columns[i] = tsl_text_byte(text[i]);
}

// Builds the 22-byte 4.0 frame for address 0-127 over text; 18 for version 3, else 22.
WORD tsl34_build(WORD address, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                 WORD justify, WORD version, bool serial31) {
    BYTE frame[TSL4_PACKAGE_SIZE] = {};
    frame[0] = static_cast<BYTE>(0x80 + address);
    frame[1] = static_cast<BYTE>(TSL_CTRL_BRIGHTNESS + (tally_bits & 0x0F));
    tsl_text_columns(text, frame + 2, justify, serial31);
    unsigned sum = 0;
    for (WORD i = 0; i < TSL3_PACKAGE_SIZE; i++)
        sum += frame[i];
    frame[18] = static_cast<BYTE>((0u - sum) & 0x7F);
    frame[19] = 0x02;
    frame[20] = tally_bits1;
    frame[21] = tally_bits2;
    if (serial31) {
        std::memcpy(text, frame, TSL3_PACKAGE_SIZE);
        return TSL3_PACKAGE_SIZE;
    }
    std::memcpy(text, frame, TSL4_PACKAGE_SIZE);
    return version == TSLV_3_1 ? TSL3_PACKAGE_SIZE : TSL4_PACKAGE_SIZE;
}

WORD tsl_frame_refused(char *text) {
    text[0] = '\0';
    return 0;
}

// Builds the 5.0 packet over text; optionally wrapped in DLE/STX with every DLE doubled.
WORD tsl5_build(WORD id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                bool wrapped) {
    BYTE packet[TSL5_PACKAGE_MAX] = {};
    WORD length = static_cast<WORD>(strnlen(text, TSL5_TEXT_SIZE));
    WORD control = static_cast<WORD>(
        (TSL5_DEFAULT_INTENSITY | tally_bits1 | (tally_bits2 << 4) | (tally_bits << 2)) & 0xFF);
    WORD pbc = static_cast<WORD>(TSL5_HEADER_SIZE - 2 + length);
    packet[0] = static_cast<BYTE>(pbc & 0xFF);
    packet[1] = static_cast<BYTE>(pbc >> 8);
    packet[6] = static_cast<BYTE>(id & 0xFF);
    packet[7] = static_cast<BYTE>(id >> 8);
    packet[8] = static_cast<BYTE>(control & 0xFF);
    packet[9] = static_cast<BYTE>(control >> 8);
    packet[10] = static_cast<BYTE>(length & 0xFF);
    packet[11] = static_cast<BYTE>(length >> 8);
    std::memcpy(packet + TSL5_HEADER_SIZE, text, length);
    WORD total = static_cast<WORD>(TSL5_HEADER_SIZE + length);
    if (!wrapped) {
        std::memcpy(text, packet, total);
        return total;
    }
    BYTE out[TSL5_WRAPPED_MAX];
    out[0] = TSL5_DLE;
    out[1] = TSL5_STX;
    LONG n = memcopy_escaped(out + 2, packet, total, TSL5_DLE, sizeof out - 2);
    std::memcpy(text, out, static_cast<size_t>(n + 2));
    return static_cast<WORD>(n + 2);
}

} // namespace

WORD tsl_form_cmd(SDVIDX statdev_index, char *text, BYTE tally_bits, WORD justify) {
    WORD address = statdev_get_id(statdev_index);
    if (address > MAX_KOQ_TSL_ID)
        return tsl_frame_refused(text);
    return tsl34_build(address, text, tally_bits, 0, 0, justify, TSLV_3_1, true);
}

WORD tsl34_form_cmd(const char *tag, SDVIDX statdev_index, char *text, BYTE tally_bits,
                    BYTE tally_bits1, BYTE tally_bits2, WORD justify, WORD version) {
    WORD address = statdev_get_id(statdev_index);
    if (address > MAX_KOQ_TSL_ID) {
        if (debug_flag[TSL_DEBUG_FLAG])
            dbg_printf("\n%s: ID %d out of range ", tag, address);
        return tsl_frame_refused(text);
    }
    return tsl34_build(address, text, tally_bits, tally_bits1, tally_bits2, justify, version,
                       false);
}

WORD koqtsla_form_cmd(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                      BYTE tally_bits2, WORD justify, WORD version) {
    return tsl34_form_cmd("TSLA", statdev_index, text, tally_bits, tally_bits1, tally_bits2,
                          justify, version);
}

WORD tsl_form_cmd2(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                   BYTE tally_bits2, WORD justify, WORD version) {
    return tsl34_form_cmd("TSLU", statdev_index, text, tally_bits, tally_bits1, tally_bits2,
                          justify, version);
}

WORD tsl_form_cmd3(BYTE id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                   WORD justify, WORD version) {
    if (id > MAX_KOQ_TSL_ID + 1)
        return tsl_frame_refused(text);
    return tsl34_build(id, text, tally_bits, tally_bits1, tally_bits2, justify, version, false);
}

WORD tsl_frame31(WORD id, char *text, BYTE tally_bits, WORD justify) {
    if (id > MAX_KOQ_TSL_ID)
        return tsl_frame_refused(text);
    return tsl34_build(id, text, tally_bits, 0, 0, justify, TSLV_3_1, true);
}

WORD tsl5_form_cmd3(WORD id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2) {
    if (id == INVALID_KOQ_TSL5_ID) {
        if (debug_flag[TSL_DEBUG_FLAG])
            dbg_printf("\nTSL5U: ID %u out of range ", id);
        return tsl_frame_refused(text);
    }
    return tsl5_build(id, text, tally_bits, tally_bits1, tally_bits2, false);
}

WORD tsl5_form_cmd2(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                    BYTE tally_bits2) {
    return tsl5_form_cmd3(statdev_get_id(statdev_index), text, tally_bits, tally_bits1,
                          tally_bits2);
}

WORD tsl5c_form_cmd3(WORD id, char *text, BYTE tally_bits, BYTE tally_bits1, BYTE tally_bits2,
                     WORD option) {
    if (id == INVALID_KOQ_TSL5_ID) {
        if (debug_flag[TSL_DEBUG_FLAG])
            dbg_printf("\nTSL5C: ID %u out of range ", id);
        return tsl_frame_refused(text);
    }
    return tsl5_build(id, text, tally_bits, tally_bits1, tally_bits2,
                      (option & TSL5_USE_WRAPPER) != 0);
}

WORD tsl5c_form_cmd2(SDVIDX statdev_index, char *text, BYTE tally_bits, BYTE tally_bits1,
                     BYTE tally_bits2, WORD option) {
    return tsl5c_form_cmd3(statdev_get_id(statdev_index), text, tally_bits, tally_bits1,
                           tally_bits2, option);
}

// CRC-16/ARC over arrays and single bytes, driven by a 256-entry table built at compile time
// from the reflected polynomial.
#include "util/crc.h"

#include <array>
#include <cstdio>

#include "exec/report.h"

namespace {

constexpr std::array<WORD, 256> crc_table = [] {
    std::array<WORD, 256> table{};
    for (unsigned n = 0; n < 256; n++) {
        unsigned value = n;
        for (int bit = 0; bit < 8; bit++)
            value = (value & 1) ? (value >> 1) ^ 0xA001u : value >> 1;
        table[n] = static_cast<WORD>(value);
    }
    return table;
}();

} // namespace

WORD calculate_CRC(BYTE chr, WORD crc) {
    return static_cast<WORD>((crc >> 8) ^ crc_table[(crc ^ chr) & 0xFF]);
}

WORD _calculate_array_CRC2(const BYTE *bpt, int32_t length, WORD crc, int line) {
    // A negative length is a caller's arithmetic gone wrong on a frame or file length:
    // refuse it rather than walk off the buffer or stop the unit.
    if (length < 0) {
        char text[80];
        snprintf(text, sizeof text, "CRC of negative length %ld (line %d)",
                 static_cast<long>(length), line);
        report_error(ERR_WARNING, text);
        return crc;
    }
    for (int32_t i = 0; i < length; i++)
        crc = calculate_CRC(bpt[i], crc);
    return crc;
}

WORD _calculate_array_CRC(const BYTE *bpt, int32_t length, int line) {
    return _calculate_array_CRC2(bpt, length, 0, line);
}

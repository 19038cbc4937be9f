// The front-panel link CRC: its 256-entry table, made at compile time so no user can run
// before it exists, and the byte-wise update.
#include "util/uipcrc.h"

#include <array>

namespace {

constexpr CRC_t CRC_POLYNOMIAL = 0xC0C1;
constexpr CRC_t CRC_TOPBIT = 0x8000;

constexpr std::array<CRC_t, 256> crc_table_build() {
    std::array<CRC_t, 256> table{};
    for (unsigned d = 0; d < 256; d++) {
        auto r = static_cast<CRC_t>(d << 8);
        for (int bit = 0; bit < 8; bit++) {
            if (r & CRC_TOPBIT)
                r = static_cast<CRC_t>((r << 1) ^ CRC_POLYNOMIAL);
            else
                r = static_cast<CRC_t>(r << 1);
        }
        table[d] = r;
    }
    return table;
}

constexpr std::array<CRC_t, 256> crcTable = crc_table_build();

static_assert(crcTable[1] == 0xC0C1 && crcTable[128] == 0x1B9B && crcTable[255] == 0xED12);

} // namespace

void crcInit() {}

CRCOUT_t UIP_CalculateCRC(const BYTE *data, int32_t count, CRC_t crc) {
    for (int32_t i = 0; i < count; i++)
        crc = static_cast<CRC_t>((crc >> 8) ^ crcTable[(data[i] ^ crc) & 0xFF]);
    return crc;
}

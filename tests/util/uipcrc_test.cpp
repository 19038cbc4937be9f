// The front-panel link CRC: its check value, chaining over pieces and the empty buffer.
#include <gtest/gtest.h>

#include <cstring>

#include "util/uipcrc.h"

namespace {

TEST(UipCrc, CheckValueChainingAndEmptyBuffer) {
    const auto *digits = reinterpret_cast<const BYTE *>("123456789");
    EXPECT_EQ(UIP_CalculateCRC(digits, 9, 0), 0x4B7A);

    // A 5911 TCP header's first seven bytes in pieces of 4, 1 and 2 bytes.
    const BYTE header[7] = {0x35, 0x39, 0x31, 0x31, 0x02, 0x10, 0x00};
    CRC_t whole = UIP_CalculateCRC(header, 7, 0);
    CRC_t crc = UIP_CalculateCRC(header, 4, 0);
    crc = UIP_CalculateCRC(header + 4, 1, crc);
    crc = UIP_CalculateCRC(header + 5, 2, crc);
    EXPECT_EQ(crc, whole);

    EXPECT_EQ(UIP_CalculateCRC(digits, 0, 0x1234), 0x1234);
    EXPECT_EQ(UIP_CalculateCRC(digits, -3, 0x1234), 0x1234);
}

} // namespace

// The 16-bit CRC of the front-panel controller link, its firmware loader, the networked GPI
// boards' TCP frames and the configuration backup check: polynomial 0xC0C1 in a table built
// most-significant bit first, applied least-significant byte first, no final XOR.
#pragma once

#include "port/wintypes.h"

typedef WORD CRC_t;
typedef WORD CRCOUT_t;

// The table is built at compile time; kept so the front panel's start-up reads as before.
void crcInit();

// The CRC of count bytes continued from crc (start with 0). Passing one call's result as the
// next call's start gives the CRC of the bytes of both. A count of 0 or less gives crc back.
CRCOUT_t UIP_CalculateCRC(const BYTE *data, int32_t count, CRC_t crc);

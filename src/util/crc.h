// CRC-16/ARC (reflected polynomial 0xA001, start 0, no final inversion): the check of the
// configuration files, object files, stored settings and the frames of the console link and
// some device links.
#pragma once

#include "port/wintypes.h"

// The CRC of length bytes from 0. A negative length is reported and gives 0.
WORD _calculate_array_CRC(const BYTE *bpt, int32_t length, int line);
// crc continued over length more bytes, so a file written in pieces keeps one running CRC.
// A negative length is reported and gives crc unchanged. line is the caller's, for the report.
WORD _calculate_array_CRC2(const BYTE *bpt, int32_t length, WORD crc, int line);
// crc continued over one byte.
WORD calculate_CRC(BYTE chr, WORD crc);

#define calculate_array_CRC(bpt, length) _calculate_array_CRC(bpt, length, __LINE__)
#define calculate_array_CRC2(bpt, length, crc) _calculate_array_CRC2(bpt, length, crc, __LINE__)

// The status-device types' record characters and device models: the one table both the record
// naming rules and the status-device framework read.
#pragma once

#include "port/wintypes.h"

constexpr DWORD SDTYPE_COUNT = 60;
constexpr WORD SDTYPE_NO_MODEL = 0xFFFF;

// The record's type character of each type that has one (types 38 to 59 are written "/" and
// two hexadecimal digits instead). The first match reads, so "6" is type 9, never type 8,
// which still writes itself as "6".
struct sdtype_char {
    char c;
    DWORD type;
};
inline constexpr sdtype_char sdtype_chars[] = {
    {'0', 0},  {'1', 1},  {'2', 2},  {'3', 3},  {'4', 4},  {'5', 5},  {'7', 6},  {'9', 7},
    {'6', 9},  {'6', 8},  {'8', 10}, {'A', 11}, {'B', 13}, {'C', 14}, {'D', 15}, {'E', 16},
    {'F', 17}, {'G', 18}, {'H', 19}, {'I', 20}, {'J', 21}, {'K', 22}, {'L', 23}, {'N', 24},
    {'O', 25}, {'P', 26}, {'Z', 27}, {'M', 28}, {'Q', 29}, {'R', 30}, {'S', 31}, {'T', 32},
    {'U', 33}, {'V', 34}, {'W', 35}, {'X', 36}, {'Y', 37},
};
// The first type written "/" and two digits, and the digits' value for it.
constexpr DWORD SDTYPE_FIRST_EXTENDED = 38;
constexpr int SDTYPE_EXTENDED_BASE = 0x24;

// The device model that drives each type; SDTYPE_NO_MODEL for the types never made from a
// record.
inline constexpr WORD sdtype_models[SDTYPE_COUNT] = {
    100,
    100,
    100,
    100,
    100,
    100,
    106,
    108,
    107,
    107,
    SDTYPE_NO_MODEL,
    103,
    SDTYPE_NO_MODEL,
    109,
    110,
    111,
    112,
    113,
    114,
    115,
    116,
    117,
    118,
    120,
    121,
    122,
    123,
    119,
    100,
    124,
    125,
    126,
    127,
    128,
    129,
    130,
    131,
    132,
    133,
    134,
    135,
    136,
    137,
    104,
    SDTYPE_NO_MODEL,
    138,
    139,
    140,
    141,
    142,
    143,
    144,
    146,
    147,
    148,
    149,
    150,
    151,
    155,
    156,
};

// The record limits of the stored types: for each type with a file, its current file version,
// the text slot its file keeps at that version and the longest record body its handler takes,
// worked out field by field. What runs must come back at the next start: the record path
// refuses a body longer than its type's slot before the handler sees it, and the check below
// holds every slot to the longest body of its type at compile time. The record-type table
// (cfg/cfgfile.cpp) takes each type's current version and slot from here; handlers may take
// their field limits from here too. A limit a handler keeps as its own constant is restated
// here; the cfg tests hold the two equal where the handler's constant is in a header.
#pragma once

#include "cfg/cfgfile.h"
#include "hashtbl/hashtbl.h"
#include "queue/queue.h"

// ---- Field limits ----

// The body a text-like record may have: the store keeps no longer record of any type.
constexpr int RECORD_TEXT_BODY_MAX = MAX_CFGBUF_LENGTH;

// "DR": 26 fixed characters (unit and port digit, two addresses of 8, model of 2, two counts of
// 3), the router name and its NUL, the communication format and its NUL.
constexpr int DR_RECORD_FIXED = 26;
constexpr int DR_RECORD_FORMAT_MAX = 14;
constexpr int DR_BODY_MAX = DR_RECORD_FIXED + ROUTER_NAME_SIZE + DR_RECORD_FORMAT_MAX + 1; // 62

// "RI": router, primary and secondary name, each with its NUL; "RO": the same, then the output
// and control type characters.
constexpr int RI_BODY_MAX = ROUTER_NAME_SIZE + 2 * IO_NAME_SIZE; // 183
constexpr int RO_BODY_MAX = RI_BODY_MAX + 2;                     // 185

// "DN", "SN": router and I/O name, priority (2), two styles, short and long name, then two
// optional priorities; the handler takes no body beyond 268 bytes.
constexpr int SNDN_BODY_MAX = 268;

// "PRR": version and spare character, the router name and its NUL, the two styles and, in the
// second version, three flags.
constexpr int PRR_BODY_MAX = 2 + ROUTER_NAME_SIZE + 5; // 28

// "PRI", "PRO": option and spare character, router, I/O name and the two redirections with
// their NULs, two styles and the re-entry flag.
constexpr int PRIO_BODY_MAX = 2 + ROUTER_NAME_SIZE + 3 * IO_NAME_SIZE + 3; // 269

// "LDN", "LSN": router and I/O name with their NULs, the area (2), the local name and its NUL;
// the handler takes no body beyond 185 bytes.
constexpr int LOCAL_NAME_BODY_MAX = ROUTER_NAME_SIZE + IO_NAME_SIZE + 2 + IO_NAME_SIZE; // 185

// "SD": interface and port digit, the address and its NUL, the type character, base (2) and
// size (2), the name and its NUL, the two extended-type characters. An address counts to the
// characters its key keeps after the interface and port digits: the key forms take 26 at most.
constexpr int SD_RECORD_NAME_MAX = 26;
constexpr int SD_RECORD_ADDRESS_MAX = STATDEV_ADDR_SIZE - 1 - 2;                          // 26
constexpr int SD_RECORD_FIXED = 2 + 1 + 1 + 2 + 2 + 1 + 2;                                // 11
constexpr int SD_BODY_MAX = SD_RECORD_FIXED + SD_RECORD_ADDRESS_MAX + SD_RECORD_NAME_MAX; // 63

// "SA": interface and port digit, the address and its NUL, the intensity (2), the attributes
// (rack, unit, type, under and the room name) and their NUL.
constexpr int SA_RECORD_ATTRIBUTES_MAX = 50;
constexpr int SA_BODY_MAX = 2 + SD_RECORD_ADDRESS_MAX + 1 + 2 + SA_RECORD_ATTRIBUTES_MAX + 1; // 82

// "DG", "DT": the interface digit, up to 14 entries of 5 hexadecimal digits, the NUL.
constexpr int GPI_RECORD_LIST_MAX = 14;
constexpr int GPI_LIST_BODY_MAX = 1 + 5 * GPI_RECORD_LIST_MAX + 1; // 72

// "GN": interface and port digit, the input address and its NUL (a key of at most 30
// characters), the name (at most 27) and its NUL.
constexpr int GN_BODY_MAX = 30 + 1 + 27 + 1; // 59

// "WO": the interface digit, the user (23), option (21) and text (32), each with its NUL.
constexpr int WO_BODY_MAX = 1 + 24 + 22 + 33; // 80

// "NP": the web account fields, 96 bytes at most.
constexpr int NP_BODY_MAX_STORED = 96;

// "AI": "ID" and the unit ID character; "DI": the unit ID character and two addresses of 8.
constexpr int AI_BODY_LENGTH = 3;
constexpr int DI_BODY_LENGTH = 17;

// ---- Slots ----

// One stored type: its current file version, the text slot at that version and the longest
// body its handler takes (0 when no handler stores its records). short_slot marks a slot known
// to be shorter than that body: such a record is refused when it comes, with one warning, and
// the type needs a new file version with a longer slot.
struct CFG_SLOT_LIMIT {
    WORD mtype;
    WORD version;
    int slot;
    int longest;
    bool short_slot;
};

constexpr CFG_SLOT_LIMIT cfg_slot_limits[] = {
    {MSGTYPE_DR, 3, 60, DR_BODY_MAX, true},
    {MSGTYPE_DP, 3, 6, 0, false}, // its handler keeps nothing
    {MSGTYPE_DN, 5, 269, SNDN_BODY_MAX, false},
    {MSGTYPE_SN, 5, 269, SNDN_BODY_MAX, false},
    {MSGTYPE_RI, 5, RI_BODY_MAX, RI_BODY_MAX, false},
    {MSGTYPE_RO, 5, RO_BODY_MAX, RO_BODY_MAX, false},
    {MSGTYPE_RCI, 3, 67, 0, false}, // no handler
    {MSGTYPE_RCO, 3, 50, 0, false}, // no handler
    {MSGTYPE_AI, 1, 3, AI_BODY_LENGTH, false},
    {MSGTYPE_DS, 5, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_SD, 5, SD_BODY_MAX, SD_BODY_MAX, false},
    {MSGTYPE_SC, 3, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_SA, 5, SA_BODY_MAX, SA_BODY_MAX, false},
    {MSGTYPE_VC, 3, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_OC, 3, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_DI, 1, 17, DI_BODY_LENGTH, false},
    {MSGTYPE_CS, 3, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_IP, 1, 17, 0, false}, // no handler
    {MSGTYPE_DG, 3, 70, GPI_LIST_BODY_MAX, true},
    {MSGTYPE_NP, 4, 96, NP_BODY_MAX_STORED, false},
    {MSGTYPE_PI, 3, 107, RECORD_TEXT_BODY_MAX, true}, // three texts of any length and 64 bytes
    {MSGTYPE_VS, 3, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_TA, 3, 320, RECORD_TEXT_BODY_MAX, false},
    {MSGTYPE_PRR, 5, PRR_BODY_MAX, PRR_BODY_MAX, false},
    {MSGTYPE_PRI, 5, 269, PRIO_BODY_MAX, false},
    {MSGTYPE_PRO, 5, 269, PRIO_BODY_MAX, false},
    {MSGTYPE_DT, 5, GPI_LIST_BODY_MAX, GPI_LIST_BODY_MAX, false},
    {MSGTYPE_LDN, 5, 185, LOCAL_NAME_BODY_MAX, false},
    {MSGTYPE_LSN, 5, 185, LOCAL_NAME_BODY_MAX, false},
    {MSGTYPE_GN, 3, 59, GN_BODY_MAX, false},
    {MSGTYPE_WO, 5, WO_BODY_MAX, WO_BODY_MAX, false},
    {MSGTYPE_PD, 3, 107, RECORD_TEXT_BODY_MAX, true}, // as "PI"
};
constexpr int CFG_SLOT_LIMIT_COUNT = sizeof cfg_slot_limits / sizeof cfg_slot_limits[0];

// The row of a stored type, at compile time; a type without one does not compile.
consteval int cfg_slot_limit_index(WORD mtype) {
    for (int i = 0; i < CFG_SLOT_LIMIT_COUNT; i++)
        if (cfg_slot_limits[i].mtype == mtype)
            return i;
    return CFG_SLOT_LIMIT_COUNT;
}
consteval CFG_SLOT_LIMIT cfg_slot_limit(WORD mtype) {
    return cfg_slot_limits[cfg_slot_limit_index(mtype)];
}

namespace cfg_slot_limits_check {

constexpr bool each_type_once() {
    for (int i = 0; i < CFG_SLOT_LIMIT_COUNT; i++)
        for (int j = i + 1; j < CFG_SLOT_LIMIT_COUNT; j++)
            if (cfg_slot_limits[i].mtype == cfg_slot_limits[j].mtype)
                return false;
    return true;
}

// Every slot holds the longest body of its type, but for the slots marked short, which are.
constexpr bool slots_hold_their_records() {
    for (const CFG_SLOT_LIMIT &row : cfg_slot_limits)
        if ((row.slot < row.longest) != row.short_slot || row.slot > RECORD_TEXT_BODY_MAX ||
            row.version == 0 || row.version >= NUM_FILE_VERSION)
            return false;
    return true;
}

} // namespace cfg_slot_limits_check

static_assert(CFG_SLOT_LIMIT_COUNT == 32, "one row for each type with a file");
static_assert(cfg_slot_limits_check::each_type_once());
static_assert(cfg_slot_limits_check::slots_hold_their_records());
static_assert(cfg_slot_limit(MSGTYPE_SD).slot == SD_BODY_MAX, "the SD slot is exact");

// The configuration transfer walk: hands the stored records of the transferable types, one per
// call, to the unit network, which sends them to the redundancy partner; and the dump of one
// type's file for the engineer at the keyboard. Read only; every slot is checked with its CRCs
// and what is not sound (a slot or a whole file) is reported and passed over.
#pragma once

#include "port/wintypes.h"

// The transfer's hook: called for every free slot the walk passes over, so that its owner can
// keep the link alive during a long walk. gtick and elapsed are the owner's, to time itself;
// zebnode is the peer the transfer goes to.
typedef struct tag_cfg_hook {
    void (*fnc)(void *hook);
    LONG gtick;
    LONG elapsed;
    WORD zebnode;
} CFGTFR_HOOK;

// The start position of a transfer: set *mt to this before the first call.
constexpr WORD CFG_TRANSFER_START = 0xFFFF;

// One step of a transfer. *buffer_length holds the buffer's capacity on entry and the length of
// the record placed in buffer (its code followed by its text) on return, 0 when none was
// placed. *mt and *rno hold the position between calls and are advanced past the record
// returned. 1 when more records may follow, 0 when the walk is finished (the buffer may still
// hold the walk's last record) or ended on an unsound file.
BOOL cfg_file_transfer(char *buffer, WORD *buffer_length, WORD *mt, WORD *rno, CFGTFR_HOOK *hook);

// The printable form of a record for a link whose messages are printable text ended by ETX: a
// record of printable bytes and NULs goes as it is; any other begins with CFG_TRANSFER_FORM and
// carries every byte outside 0x20-0x7E, and '%', as '%' and two hex digits. Returns the length
// written to out, 0 when it does not fit.
constexpr char CFG_TRANSFER_FORM[] = "ZXFERQ";
constexpr WORD CFG_TRANSFER_FORM_LENGTH = 6;
WORD cfg_transfer_form(const char *record, WORD length, char *out, WORD capacity);
// The record back from its printable form (the message after CFG_TRANSFER_FORM), byte for byte;
// 0 when an escape is not '%' and two hex digits or the record does not fit.
WORD cfg_transfer_unform(const char *form, WORD length, char *out, WORD capacity);

// Writes the records of one type's file to the debug output, for the engineer at the keyboard:
// "\ndumping cfg_file <name>", then a line per used slot (with the CRCs when bit 0 of the debug
// verbosity is set, the record's keys when bit 1 is), bytes outside 0x20-0x7F as "<%02x>". Read
// only, under the file lock; a slot or file that is not sound is reported and passed over. A
// type without a key at its version is not dumped.
void cfg_file_dump(WORD mtype);

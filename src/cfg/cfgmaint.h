// Whole-file operations on the configuration record files: creating a file (through a
// temporary file, keeping an unsound one as "<name>.bad"), adding free slots, keeping the
// header counts, the soundness and version checks, and the store's failure report. Callers
// hold the store's file lock, or run alone at start-up.
#pragma once

#include <atomic>

#include "cfg/cfgfile.h"

// Per type: records dispatched at load, store and read requests of the store, records looked
// up for execution. Statistics; the debug pages clear them.
extern WORD message_type_count1[NUM_MSGTYPE];
extern std::atomic<WORD> message_type_count2[NUM_MSGTYPE]; // bumped by every reader and the store
extern WORD message_type_count3[NUM_MSGTYPE];
void clear_message_type_counts();

// A new file of the type: header of the current version and block_size free slots, built in
// a temporary file beside it and renamed into place; a non-empty file already there is kept
// as "<name>.bad". Sets the control version and counts. 1 on success; 0 after the reports
// (ERR_SYSTEM "file <%s> create err1" and "code 1: File create"), the old file untouched.
int cfg_file_create(WORD mtype);
// Appends block_size free slots (0x77) to the type's file after raising its unused count;
// closes the type's open file first. 1/0.
int cfg_file_expand(int user, WORD mtype, WORD block_size);
// Adds used to the header's used count and takes unused from its unused count (and the other
// way round for _unused). A count that would drop below 0 is ERR_SOFTWARE and changes
// nothing (0). The new counts go to the control record. 1/0.
int cfg_file_increment_used(WORD mtype, CFG_FHDL fd, int16_t used, int16_t unused);
int cfg_file_increment_unused(WORD mtype, CFG_FHDL fd, int16_t used, int16_t unused);
// A whole new header (type's name, current version, the counts): _write over an existing
// header, _write2 into a file that has none yet. 1/0.
int cfg_file_header_write(CFG_FHDL fd, int16_t used, int16_t unused, WORD mtype);
int cfg_file_header_write2(CFG_FHDL fd, int16_t used, int16_t unused, WORD mtype);

// 1 when the file is sound in its own version's terms (header below version 8, name, size,
// header CRC), else 0 with cfg_error_code 1 (input/output or version), 2 (name or size), 3
// (CRC). "NP.ID" is not looked at (1). Leaves the file at offset 0.
int cfg_file_check(WORD mtype, CFG_FHDL fd);
// The same for the load, which repairs what it reads: "NP.ID" is checked too.
int cfg_file_check_load(WORD mtype, CFG_FHDL fd);
// A file whose header is sound (in its own version, current or older) but whose size is not
// what the header counts: a store appended slots and the process ended before the header was
// written, or a write was cut short. Bytes after the last whole slot (a torn tail) are kept as
// "<name>.bad" and cut off, with a warning; when the whole slots differ from the counts, they
// are counted (sound records as used, the rest as free) into the header, which keeps its
// version, with one warning. 1 when done; 0 when the file is not such a file, or when none of
// its slots is sound beside a tail (nothing done: the load keeps it aside whole).
int cfg_file_recount(WORD mtype, CFG_FHDL fd);
// The same for the type's file named filename (one of a web folder's), whose tail is kept
// beside it.
int cfg_file_recount(WORD mtype, CFG_FHDL fd, const char *filename);
// 0 sound and current, 1 sound header of another version, 2 not sound. NP: 0.
int cfg_file_check2(WORD mtype, CFG_FHDL fd);
// 0 sound, current and without records, 1 the same with records (or one of whole slots that
// the load recounts, above), 2 not sound or of another version (the latter without a report).
// NP: 0.
int cfg_file_check4(WORD mtype, CFG_FHDL fd);
// 0 and the header's version, or 2 when the header cannot be read.
int cfg_file_version(WORD mtype, CFG_FHDL fd, WORD *version);

// The store's failure report: "code %d: " with cfg_error_code, then text, at level, naming
// the caller. A text that cannot fit 120 bytes is an internal error.
void _cfg_report_error(WORD error_type, const char *text, const char *cfile, int line);
#define cfg_report_error(t, s) _cfg_report_error(t, s, __FILE__, __LINE__)

// Size in bytes of a file named by its bare name; 0 when it cannot be opened.
long get_file_size(int user, const char *filename);

// Moves an unsound file aside, byte for byte, as "<filename>.bad" in its own folder; older
// copies move on to ".bad1" ... ".bad4" and the oldest of five is dropped. One report naming
// both files. TRUE when the name is free afterwards (moved, or nothing there); FALSE, reported,
// when it could not be moved (an older copy is never overwritten): make no new file then.
constexpr int CFG_BAD_KEPT = 5;
BOOL cfg_file_keep_bad(const char *filename);
// TRUE when the type's file holds the whole of slot record_no; otherwise (a file of size 0,
// or one truncated before the slot's end) ERR_SYSTEM and the store's failure report, FALSE:
// the caller fails that one store and goes on.
BOOL cfg_file_holds_slot(WORD mtype, WORD record_no);

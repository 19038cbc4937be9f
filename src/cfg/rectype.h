// Record-type helpers around the record store: codes to type numbers and back, key tests and
// walks over a type's key index, the web layer's record information kept with each key, a
// file's record count, the file check behind the unit state, and the GPI input list read from
// the GPI port records.
#pragma once

#include "cfg/cfgfile.h"
#include "hashtbl/hashtbl.h"

// ---- Record types (no lock: the table's codes and flags never change) ----

// The type whose code (the row's name less the maker's two letters) equals mtype exactly;
// 0xFFFF when none does.
WORD cfgsave_mtype_get(const char *mtype);
const char *cfgsave_mtype_name_get(WORD mtype);  // the code; null above 49
const char *cfgsave_mtype_name_get2(WORD mtype); // the code; "" above 49
BOOL is_cfg_file(WORD mtype);                    // a ".CFG" file with 20-byte record headers
BOOL is_statdev_mtype(WORD mtype);               // SD, SC and SA; FALSE above 49

// ---- Keys ----

// Whether the key in index_buffer is in the type's key index (file lock, then key index lock).
// A buffer shorter than the type's text slot is an internal error; message is not used.
BOOL cfg_check(WORD mtype, const char *index_buffer, const char *message,
               WORD message_buffer_length);
BOOL cfg_message_check(WORD mtype, const char *index_buffer);
// The entry index of key msg_name in the index of the type with code prefix (or number
// mtype, which must be below 50); 0xFFFF when the code or the key is unknown.
WORD cfgsave_record_index(const char *prefix, const char *msg_name);
WORD cfgsave_record_index2(WORD mtype, const char *msg_name);
// Copies the key at entry record_index (its bytes before the end mark, less the last field's
// NUL) into name, at most name_length of them and a terminator; a shorter key is followed by
// delimiter, counted. The bytes written.
WORD cfgsave_get_record_name(WORD mtype, WORD record_index, char *name, WORD name_length,
                             char delimiter);
// The next stored record of the type in key-entry order, as code and text into message with
// its length in *message_length; its slot into *ptr_record_no when given. Start with
// firstcall TRUE, go on with FALSE and the same workspace. FALSE at the end, for a key
// without a slot and for a slot that cannot be read.
BOOL cfgsave_scan(WORD mtype, BOOL firstcall, HASHSCAN_WKSPC *wkspc_ptr, MEMIDX *ptr_record_no,
                  char *message, WORD message_buffer_length, WORD *message_length);

// ---- Record information (key index lock alone) ----

// Zeroes *header_info, then copies the data of the record's first key found (record
// information, or the slot number into record_no for the 12-byte types). TRUE when found.
WORD cfg_get_header_info(WORD mtype, const char *message, WORD message_length,
                         RECORD_INFO_TAG *header_info);
// Stores *header_info as the data of the record's first key that can be inserted, creating
// the entry when needed.
void cfg_put_header_info(WORD mtype, const char *message, WORD message_length,
                         const RECORD_INFO_TAG *header_info);

// ---- Files ----

// The used count of the type's file header: as it is on disk, or for a file fast save keeps
// open as it will be written; 0 when it cannot be read.
WORD cfg_get_record_number(WORD mtype);

// Configuration file statuses of the unit state.
constexpr WORD CFGSAVE_STATUS_NONE = 0; // the check did not run
constexpr WORD CFGSAVE_STATUS_DELETED = 1;
constexpr WORD CFGSAVE_STATUS_ERROR = 2;
constexpr WORD CFGSAVE_STATUS_INITD = 3;
constexpr WORD CFGSAVE_STATUS_WRITTEN = 4;
// Where the check reports the status (the unit state's configuration file property); until
// one registers, nowhere. Null restores that.
void cfgsave_file_status_register(void (*update)(WORD status));
// Checks every record file (buffer task only; nothing while the file check is switched off)
// and reports the configuration file status: deleted when one is missing, else error when one
// is unsound, else written when one holds records, else initialised. The status reported.
WORD cfgsave_file_check();

// One GPI input port of the GPI input list.
struct WAQ_GPI_INPUT_TAG {
    WORD inter_no; // the unit's interface number
    WORD port;
    WORD base; // the port's base address
};
constexpr WORD MAX_WAQ_GPI_INPUT = 56 * 13;
// Fills gpi_port (room for MAX_WAQ_GPI_INPUT) from the GPI port records; the entries made.
WORD get_gpi_input(WAQ_GPI_INPUT_TAG *gpi_port);

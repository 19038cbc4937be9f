// The pages' private records kept in the unit (user definitions, editor and column
// permissions, tally area names), user options, copies of tally areas and GPI port lists for
// the pages, and the series of reports that a "CR" request gets of them.
#pragma once

#include <cstddef>

#include "memory/object.h"
#include "port/wintypes.h"

// One kept private record (object name: the three names one after the other).
struct WAPI_PRIVATE_INFO_STRUCT {
    char device_type[12]; // "~WEBCONSOLE"
    char device_name[12]; // "~UDef", "~PEdit", "~PColn", "~SHcol", "~TlyN"
    char record_name[24];
    char info[64];
};

extern OBTHDL wapi_private_info_object_type;
extern OBTHDL wapi_user_option_object_type;
extern OBTHDL wapi_tally_area_object_type;
extern OBTHDL wapi_gpiport_object_type[2]; // port lists ("DG"), port type lists ("DT")

// Makes the object types of this file; once (wapi_init calls it).
void wapi_private_init();

// The dispatcher's handler of "UD", "TN", "PC", "PE" with their private records (request: from
// the code on, length: through the end mark of the last record).
void wapi_private_request(WORD slot, const char *user, const BYTE *request, WORD length);
// The handlers of one "PE", "PC" or "TN" record (its bytes after "PI", length through the byte
// before its end mark): store the record; the bytes used, 0 when refused (warned). text
// receives the stored record body (WAPI_PI_TEXT_SIZE bytes, info block whole).
WORD wapi_editor_permission(const BYTE *record, WORD length, char *text);
WORD wapi_column_permission(const BYTE *record, WORD length, char *text);
WORD wapi_tally_area_name_definition(const BYTE *record, WORD length, char *text);

// The PI record handler's "~WEBCONSOLE" records: "~UPwd" go to the credential store, "~UDef" to
// the user table (the password blanked in info, the 64-byte info block), any other kind is
// kept and (unless read from a file) stored. TRUE when taken.
BOOL wapi_user_console_store(const char *device_name, const char *record_name, char *info,
                             WORD message_source, WORD msgtype);
// Opens a private record body of size bytes: all zero, then the device type, the device name
// and the record name, each with its NUL. Where the info block starts.
size_t wapi_private_names_put(char *text, size_t size, const char *device_type,
                              const char *device_name, const char *record_name);
// Keeps a private record (info: 64 bytes) under its three names; the object, NULL_OBJIDX when
// a name is too long (warned) or there is no room.
OBJIDX wapi_private_info_retrieve(const char *device_type, const char *device_name,
                                  const char *record_name, const char *info);
// The same from a record body (three names and the info block, length bytes).
OBJIDX wapi_private_info_update(const char *record, WORD length);

// The "WO" record handler: keeps, changes or deletes one user option and stores or deletes its
// record on a change. FALSE for a malformed record (warned).
BOOL wapi_user_option(char *message_buffer, WORD *message_length, WORD content_length,
                      WORD message_source, WORD message_priority);
// The TA record handler's copy (the record's body, 320 bytes readable): the first record of
// each tally area and type is kept.
void wapi_tally_area_retrieve(const char *record);
// The DG (type_list FALSE) and DT (TRUE) record handlers' copy: the first list of each
// interface letter is kept (at most 60 characters; a longer list is refused).
void wapi_gpiport_retrieve(char interface_letter, const char *list, BOOL type_list);

// Report texts of one kept object into buffer: their length, 0 when the object is gone.
WORD build_private_info_report(OBJIDX object, char *buffer, WORD size);
WORD build_user_option_report(OBJIDX object, char *buffer, WORD size);
WORD build_tally_area_report(OBJIDX object, char *buffer, WORD size);
WORD build_gpiport_report(OBJIDX object, char *buffer, WORD size, BOOL type_list);

// Series for a "CR" of these record types: one queued reply per kept object, or one empty one.
void wapi_private_info_transmit(WORD slot, WORD mtype);
void wapi_user_option_transmit(WORD slot, WORD mtype);
void wapi_tally_area_transmit(WORD slot, WORD mtype);
void wapi_gpiport_transmit(WORD slot, WORD mtype, BOOL type_list);

// Where the series go: one reply (count and total as little-endian words, the report, the end
// mark) per call; by default the connection's reply queue. Tests put a recorder here.
typedef void (*WAPI_PRIVATE_REPLY_FNC)(WORD slot, WORD mtype, WORD count, WORD total,
                                       const BYTE *message, WORD length);
extern WAPI_PRIVATE_REPLY_FNC wapi_private_reply_put;

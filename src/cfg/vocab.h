// The record vocabulary: the 50 record codes with their create and remove handlers, the
// record-code index that finds a code from the first letters of a record, and the lookups
// every receiver of records uses. Handlers live in later tiers and register their rows at
// start-up; until then a row holds a stand-in that logs the record and asks the store to keep
// it, as the real handler will.
#pragma once

#include <array>

#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "hashtbl/hashtbl.h"

// What a message may change, which decides who may send it: each row of the vocabulary has
// one, and the unit network gives its own messages theirs. A peer's message is taken or
// refused by its class and by who sent it.
enum class ZEBM_CLASS : BYTE {
    live,          // the state of the moment: crosspoints, reports, names, plain variables
    configuration, // routers, devices, signals, status devices, clocks, names
    identity,      // who the units are and whom this unit pairs with
    rights,        // who may log in, with what password and rights
    command,       // restarts, files, the links themselves
    own,           // this unit's own state: never another's to set
};
constexpr int ZEBM_CLASSES = 6;

// The owners of PI and PD records whose records are not a device's storage: the web console's
// users and rights, and the changeover's saved state.
constexpr char WEB_CONSOLE_OWNER[] = "~WEBCONSOLE";
constexpr char CHANGEOVER_OWNER[] = "~DUZURED";
// The names of the system variables (a VC record of one runs a system command).
constexpr char SYSTEM_VARIABLE_PREFIX[] = "_SYSVAR_";

// Runs one record: message_buffer is the body (just after the code), *message_length the
// whole record's length (the handler may overwrite it with the body bytes it consumed),
// messsage_content_length the body's length.
typedef BOOL (*ZEBM_CREATE)(char *message_buffer, WORD *message_length,
                            WORD messsage_content_length, WORD message_source,
                            WORD message_priority);
// Writes into message_buffer (room for message_buffer_length bytes; may be null) the body of
// a record of the same type that clears the object whose key is name.
typedef void (*ZEBM_REMOVE)(const char *name, char *message_buffer, WORD message_buffer_length);

struct ZEBM_STRING {
    const char *text; // the code, two or three capital letters
    WORD length;      // letters of the code
    WORD msgtype;     // the row number
    ZEBM_CREATE fnc;  // null: records of this type are refused when executed
    ZEBM_REMOVE rem;
};

extern std::array<ZEBM_STRING, NUM_MSGTYPE> ZEBMStrings;
extern WORD ZEBMStrings_count;
extern BOOL ZEBMStrings_disable[NUM_MSGTYPE]; // set by the debug pages only
// message_type_count3 (cfg/cfgmaint.h) counts the records accepted by ZEBM_lookup3/ZEBM_lookup.
extern HASH_HDL ht_ZEBM_names; // the record-code index; 0xFFFF until built

// The class of row mtype (configuration for a row above 49).
ZEBM_CLASS ZEBM_class(WORD mtype);
// The class of a record of row mtype with body (after its code, length bytes): the row's,
// except a VC record of a system variable (the unit's own), and PI and PD records of the web
// console (rights) and of the changeover (the unit's own).
ZEBM_CLASS ZEBM_record_class(WORD mtype, const char *body, WORD length);
// "live state", "configuration", ... for a warning.
const char *ZEBM_class_name(ZEBM_CLASS cls);

// The name of the handler a row stands for ("router_create"), "" for a row without one; the
// remove handler's name likewise.
const char *ZEBM_handler_name(WORD mtype);
const char *ZEBM_remove_handler_name(WORD mtype);

// Installs a subsystem's handlers in row mtype; a null handler leaves that slot as it is.
// FALSE (reported) for a row above 49 or a slot that the vocabulary leaves without a handler.
BOOL ZEBM_register(WORD mtype, ZEBM_CREATE fnc, ZEBM_REMOVE rem);

// What the stand-in handlers call to keep a record (the store's cfg_store); until one is
// registered they keep nothing. Null restores that.
typedef BOOL (*ZEBM_STORE_FNC)(WORD mtype, char *message, WORD message_length, WORD message_source);
void ZEBM_standin_store_register(ZEBM_STORE_FNC store);

// Puts the key rules into the record-type table and builds the record-code index, once (later
// calls do nothing); FALSE when the index cannot be made. The serial console's start-up runs it.
BOOL cfg_record_index_build();

// Adds one code with its row number to the index.
BOOL ZEBM_insert(HASH_HDL handle, const char *name, WORD name_length, ZEBM_USER_INDEX user_index);

// The type of the record text name, trying its first name_length (2 or 3) letters: TRUE with
// the create handler in *fptr when the code is known, enabled, complete and has a handler.
// *mtype_ptr (when given) gets the row as soon as the code is found, even when refused.
BOOL ZEBM_lookup3(const char *name, WORD name_length, ZEBM_CREATE *fptr, WORD *mtype_ptr);
BOOL ZEBM_lookup(const char *name, WORD name_length, ZEBM_CREATE *fptr);
// As ZEBM_lookup3 for a type already known from a file: no disable check, no count, no
// exception for the time and date requests.
BOOL ZEBM_lookup2(const char *name, WORD name_length, ZEBM_CREATE *fptr);
// The type of the record text's code for a receiver: three letters first, then two, each try
// meeting only a code of its own length whose letters are all there. The row, NUM_MSGTYPE for
// no known code; *code_length its letters; *fptr the create handler, null for a type without
// one or a disabled type. Reports nothing; the record path counts what it runs.
WORD ZEBM_record_type(const char *record, WORD length, WORD *code_length, ZEBM_CREATE *fptr);
// Index lookup only: TRUE and the row, or FALSE and 50, into *mtype_ptr when given.
BOOL ZEBM_lookup4(const char *name, WORD name_length, WORD *mtype_ptr);
// The handlers of row mtype into *fnc1 / *fnc2 (each when given); FALSE when a requested one is
// null. mtype above 49 is an internal error.
BOOL ZEBM_index(WORD mtype, ZEBM_CREATE *fnc1, ZEBM_REMOVE *fnc2);

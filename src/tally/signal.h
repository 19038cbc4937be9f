// Signals: named router outputs that feed router inputs elsewhere (tie lines between routers,
// a switcher's program or preset bus feeding a multiviewer). A signal has one source (a router
// and one of its outputs), any number of destination inputs, each of which names the signal as
// its source, and a type saying whether it defines an on-air path. Signals come from the "DS"
// record, from switcher readers, peer units and expressions that connect them.
//
// The signal pool lives under gate_router with the rest of the router model: every function
// here takes router_lock itself, and record pointers move when a pool grows (fetch them again
// after anything that may create an element or call a driver or hook).
#pragma once

#include "hashtbl/hashtbl.h"
#include "router/router.h"
#include "var/named.h"

typedef DWORD SIGNAL_TYPE;
constexpr SIGNAL_TYPE SIGT_NULL = 0; // made by a connection, not by a record
constexpr SIGNAL_TYPE SIGT_OFFAIR = 1;
constexpr SIGNAL_TYPE SIGT_PROGRAM = 2;
constexpr SIGNAL_TYPE SIGT_PRESET = 3;

constexpr WORD NULL_ONAIR = 0xFFFF;
constexpr WORD SIGNAL_NAME_MAX = SIGNAL_NAME_SIZE - 1; // 40 characters
constexpr WORD MSG_COPY_SIZE = 320;
constexpr DWORD SGF_REMOTE_UPDATE = 0x00000001; // connections are sent to the peer units

// The body of the "DS" record that built the signal: at most 320 bytes kept, length the whole.
struct MSG_COPY {
    char text[MSG_COPY_SIZE];
    WORD length;
};

struct SIGNAL {
    GBLNET_CFGINFO gblnet_cfginfo;
    MEMIDX router; // source router; NULL_MEMIDX when none
    MEMIDX output; // source router output; NULL_MEMIDX when none
    WORD onair;    // on-air bit 0-31; NULL_ONAIR when none
    SIGNAL_TYPE type;
    QUEUE_START reference; // REF_ROUTER_INPUT per destination, at most one REF_ONAIR
    NAME_LOC name_loc;     // entry in the signal name index; NULL_NAME_LOC when none
    MSG_COPY msg_copy;
    DWORD flags;
};

extern HASH_HDL ht_signal_names; // NULL_HASH_HDL until signal_init

// ---- Start-up and lookup ----
// Creates the signal name index; TRUE on success.
BOOL signal_init();
// The signal record for code that holds router_lock; null for an index not in use.
SIGNAL *signal_record(MEMIDX signal_index);
// No source, no bit, type SIGT_NULL, no references, no name, empty copy, flags 0.
void clear_signal(SIGNAL *signal);
// RETVAL_FOUND with the index of a known name; else a new cleared signal under that name,
// RETVAL_CREATED; RETVAL_FAIL (warning) when the name cannot be entered, nothing left behind.
RETVAL get_signal_index(const char *signal_name, MEMIDX *signal_index);
// Copies the name (at most name_length - 1 characters); TRUE when the signal has a name.
BOOL get_signal_name(char *name, WORD name_length, MEMIDX signal_index);
// The same, returning the length copied (0 when none).
WORD get_signal_name2(char *name, WORD name_length, MEMIDX signal_index);
// The source output of the signal feeding the input; NULL_MEMIDX when none.
MEMIDX signal_source(MEMIDX input_index);

// ---- The "DS" record ----
BOOL _signal_create(char *message_buffer, WORD *length, WORD messsage_content_length,
                    WORD message_source, WORD message_priority);
// Writes the body of the record that removes the named signal; with a null buffer builds it
// itself and executes it at once.
void signal_message_remove(const char *name, char *message_buffer, WORD message_buffer_length);
// Writes "DS" and, for a signal with name, source and destinations, its fields; the length.
WORD build_signal_definition_message(MEMIDX io_index, char *buffer, WORD buffersize);
// The predefined source of a "_PREDEF" record: the output made, or NULL_MEMIDX.
MEMIDX signal_source_create(const char *source_router, const char *source_name);

// ---- Connections ----
void signal_connect_by_index(const char *signal_name, MEMIDX srouter_index, MEMIDX output_index,
                             MEMIDX input_index);
void signal_disconnect_by_index(const char *signal_name, MEMIDX input_index);
void signal_connect(const char *signal_name, const char *srouter, const char *soutput,
                    WORD sname_type, const char *drouter, const char *dinput, WORD dname_type);
void signal_connect2(const char *signal_name, const char *srouter, const char *soutput,
                     const char *drouter, const char *dinput, BOOL create, MEMIDX *signal_index,
                     MEMIDX *srouter_index, MEMIDX *output_index);
void signal_disconnect(const char *signal_name, const char *drouter, const char *dinput,
                       WORD dname_type);
void signal_source_disconnect(MEMIDX signal_index);
// Every signal whose source is the output (being destroyed) loses its source and its reference
// on the source router; the tally hears of each of its destinations.
void signal_output_delete(MEMIDX output_index);
// Every REF_ROUTER_INPUT reference to router_input (NULL_MEMIDX: to any input) is freed and
// that input loses its source.
void signal_destination_disconnect(MEMIDX signal_index, MEMIDX router_input);
BOOL signal_reference_insert(MEMIDX signal_index, MEMIDX index, REFERENCE_TYPE type);
void signal_onair_reference_delete(MEMIDX signal_index, WORD onair);
void signal_remove(MEMIDX signal_index);
// flags = (flags & ~mask) | value; the previous flags, 0xFFFFFFFF when no signal can be had.
DWORD signal_flag_update(const char *signal_name, DWORD mask, DWORD value);

// The name slot of ROUTER_HOOKS: the signal's name, its length.
WORD signal_hook_name(char *buffer, WORD size, MEMIDX signal_index);

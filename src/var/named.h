// Named variables: the shared values of configuration, tally expressions and drivers, kept in
// a pool of VAR records under names in a global or a private name space. Owns the pool's
// records, the global name space, the "VC"/"VS" record handlers, the non-volatile store and
// its read-back after the load, the dependant queues of "$" variables and glbvar_printf.
#pragma once

#include "exec/task.h"
#include "hashtbl/hashtbl.h"
#include "log/logger.h"
#include "memory/array.h"
#include "port/wintypes.h"

constexpr WORD VARTYPE_STATIC = 0;
constexpr WORD VARTYPE_AUTO = 1;
constexpr WORD VARTYPE_PUBLIC = 2;
constexpr WORD MAX_VARTYPE = 3;

// Names of up to 39 characters (the longest a system variable builds) compare whole; a longer
// one is refused.
constexpr WORD VAR_NAME_MAX = 39;
constexpr WORD VARLENGTH = 0x200;
// The text slot of a "VC" record: name, NUL, value, NUL must fit.
constexpr WORD VC_RECORD_SIZE = 320;

constexpr RETVAL RETVAL_FAIL = 1;
constexpr RETVAL RETVAL_FOUND = 2;
constexpr RETVAL RETVAL_CREATED = 6;

constexpr WORD TQ_ITERATE = 0;
constexpr WORD TQ_UPDATE = 1;

// Record sources the variables tell apart (the record store's numbering).
constexpr WORD VAR_MSRC_FILE = 1;
constexpr WORD VAR_MSRC_CONSOLE = 2;
constexpr WORD VAR_MSRC_VC_PERM = 12;

struct GBLNET_CFGINFO {
    DWORD priority;
    DWORD update_marker;
};

typedef struct {
    GBLNET_CFGINFO gblnet_cfginfo;
    NAME_LOC name_loc;
    char value[VARLENGTH + 1];
    MEMIDX tvar_loc;
    WORD display_type;
    int display_model;
    WORD pport;
    WORD port_idx;
    DWORD display_index;
    LONG timer;
    DWORD timer_tick; // tick up to which timer has been counted down
    WORD change;
    BOOL tally_on_change;
    BOOL nonvolatile;
    BOOL read_only;
    BYTE eval_count;
    QUEUE_START tally_queue[2];
    MEMIDX tally_queue_change_list_loc;
    BOOL tq_state;
} VAR;

// Tells the memory table the size of a VAR; before pgm_memory_init.
BOOL variable_record_size_register();

BOOL variable_init();
BOOL variable_setup();
// The global name space (NULL_HASH_HDL before variable_init).
HASH_HDL variable_global_handle();

RETVAL get_variable_index(HASH_HDL static_handle, WORD type, const char *variable_name,
                          MEMIDX *variable_index);
RETVAL find_variable_index(HASH_HDL static_handle, WORD type, const char *variable_name,
                           MEMIDX *variable_index);
WORD set_variable(HASH_HDL static_handle, WORD type, const char *name, const char *value);
WORD set_variable2(HASH_HDL static_handle, WORD type, const char *name, const char *value,
                   WORD *chg, DWORD tooidx, WORD tootype);
WORD _get_variable3(HASH_HDL handle, WORD type, const char *name, char *value, WORD value_length,
                    DWORD tooidx, WORD tootype, const char *cfile, int line);
#define get_variable(h, t, n, v, l) _get_variable3(h, t, n, v, l, 0xFFFFFFFF, 0, __FILE__, __LINE__)
#define get_variable3(h, t, n, v, l, i, tt) _get_variable3(h, t, n, v, l, i, tt, __FILE__, __LINE__)
WORD get_variable2(HASH_HDL static_handle, WORD type, const char *name, char *value,
                   WORD value_length, BYTE *evt);
// The name space's delete result; 0 when the name is not there.
BOOL destroy_variable(HASH_HDL static_handle, WORD type, const char *name, const char *value);
void destroy_variables_in_namespace(HASH_HDL static_handle, WORD type);
// A new private name space (a record's own variables), or NULL_HASH_HDL when the name-index
// store has no type left to make one; the caller refuses what needed it.
HASH_HDL variable_name_space_create();
// Destroys the name space's variables, then the name space; nothing for NULL_HASH_HDL.
void variable_name_space_remove(HASH_HDL handle);
WORD variable_get_name(HASH_HDL handle, WORD type, char *name, WORD name_length,
                       MEMIDX variable_index);

WORD set_variable_by_index(MEMIDX variable_index, const char *value, WORD type);
// *change: bit value 2 when the value changed, 1 when it changed and tallies on change.
WORD set_variable_by_index2(MEMIDX variable_index, const char *value, WORD type, WORD *change);
WORD get_variable_by_index(MEMIDX variable_index, char *value, WORD value_length);
WORD get_variable_by_index2(MEMIDX variable_index, char *value, WORD value_length, BYTE *evt);
void clear_variable_by_index(MEMIDX variable_index);
BOOL variable_tallies_on_change(MEMIDX variable_index);
BOOL variable_change(MEMIDX variable_index, WORD change_flag_bit);
BOOL variable_nonvolatile(const char *name, WORD type);

// Installs vc_create/vs_create in the vocabulary, the record store behind the store hook, and
// the read-back's re-arm in the configuration buffer (variable_init calls it).
BOOL variable_records_register();

// Record create handlers of "VC" and "VS"; both answer TRUE.
BOOL vc_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
               WORD message_source, WORD message_priority);
BOOL vs_create(char *message_buffer, WORD *message_length, WORD messsage_content_length,
               WORD message_source, WORD message_priority);

// Non-volatile store decision and record for a changed "#" variable.
void variable_nonvolatile_store(const char *varname, const char *value);

// Keeps name=value as a "VC" record (source MSRC_VC_PERM). FALSE, reported with the name, when
// the record would not fit its text slot.
BOOL variable_record_store(const char *name, const char *value);

// The configuration buffer task's hooks: every record activity re-arms the read-back delay;
// variable_refresh, polled each quiet second, applies the kept non-volatile values once, 10 s
// after the last activity; variable_accumulate keeps a value loaded from the files.
// Read-back state at start (variable_init calls it).
void variable_refresh_init();
void variable_refresh_event();
void variable_refresh();
void variable_accumulate(const char *name, const char *value);

// Dependants of "$" variables, for the tally engine.
WORD variable_tally_queue(MEMIDX variable_index, DWORD tally_output_object_index, WORD totype,
                          const char *cfile, int line);
BOOL variable_tally_object_queued(MEMIDX variable_index, DWORD tooindex, WORD tootype);
void variable_tally_queue_shift(MEMIDX variable_index);
BOOL variable_tally_next(WORD queue, MEMIDX variable_index, WORD qindex, WORD *next,
                         DWORD *tooindex, WORD *tootype);
BOOL variable_tally_iterate_next(MEMIDX variable_index, WORD qindex, WORD *next, DWORD *tooindex,
                                 WORD *tootype);
BOOL variable_tally_update_next(MEMIDX variable_index, WORD qindex, WORD *next, DWORD *tooindex,
                                WORD *tootype);
WORD variable_tally_dump(WORD queue, MEMIDX variable_index, WORD qindex, char *buffer, WORD buflen);
WORD variable_tally_iterate_dump(MEMIDX variable_index, WORD qindex, char *buffer, WORD buflen);
WORD variable_tally_update_dump(MEMIDX variable_index, WORD qindex, char *buffer, WORD buflen);

// Name scans for the debug pages: a workspace starts a scan, null continues it.
WORD variable_global_dump(HASHSCAN_WKSPC *wkspc, char *name, WORD name_length, WORD *user_index);
WORD variable_static_dump(HASH_HDL variable_handle, HASHSCAN_WKSPC *wkspc, char *name,
                          WORD name_length, WORD *user_index);
void variable_lock();
void variable_unlock();

// Formats and writes a public variable once variable_setup has run (dropped before).
void glbvar_printf(const char *varname, const char *format, ...) ZEB_PRINTF(2, 3);

// The countdown fields of "*T", for the timed variables; the caller holds variable_lock.
VAR *variable_record(MEMIDX variable_index);

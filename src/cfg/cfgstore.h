// The configuration record store: the two store locks, the start-up events that about a
// hundred tasks wait on, the load of every record file at start (key indexes, slot pools,
// dispatch of each record), the replay of a file into the running configuration or a web
// folder, and the reads of single records by key or by slot from any task.
#pragma once

#include <atomic>

#include "cfg/cfgfile.h"
#include "core/settings.h" // cfg_file_fast_save
#include "exec/rws.h"

extern RW_SEMAPHORE cfg_rws;          // the file lock (123), always written, taken first
extern RW_SEMAPHORE cfg_hash_rws;     // the key index lock (124)
extern HANDLE cfg_setup_wait_ctrl[2]; // 0 unit active, 1 configuration loaded
extern DWORD cfg_setup_thid;          // the thread that ran the load (the buffer task)
// TRUE until the load has finished (and during a reload); every task reads it, the load writes it.
extern std::atomic<BOOL> cfg_file_startup;
extern BOOL cfg_initializing; // a loaded record is being executed by its handler

constexpr BYTE CFG_MAIN_FOLDER = 8;      // sub_index of the main configuration folder
extern const char sub_dir_prefix_name[]; // "cfg_"
extern const char sub_delete_file_msg[]; // "FFFFFFFF"

// Creates the locks and the events (both set), clears the working versions. TRUE.
BOOL cfg_init();
// Blocks until event 0 and then event 1 are set.
void _cfg_setup_wait(const char *cfile, int line);
#define cfg_setup_wait() _cfg_setup_wait(__FILE__, __LINE__)
void _cfg_setup_wait_ex(const char *cfile, int line, int user);
#define cfg_setup_wait_ex(u) _cfg_setup_wait_ex(__FILE__, __LINE__, u)
void cfg_setup_wait_start(int user); // resets event user (0 or 1)
void cfg_setup_wait_end(int user);   // sets it

// The load at start, in the buffer task: checks, loads and dispatches every type's file.
void cfg_setup();
// Loads (first 1, folders 8 and 8) or replays (first 0: folder sub_index1 into sub_index2)
// one type's file. FALSE when the type is skipped or keyless, or a missing or unsound file
// could not be made anew.
BOOL cfg_setup_one_file(WORD mtype, BOOL first, BYTE sub_index1, BYTE sub_index2,
                        WORD *total_record, WORD user_idx);
// Reloads every type in place; only in the thread of the load. TRUE.
BOOL cfg_resetup();

// The text of the record with the given key (buffer at least the text slot long). A key
// marked for deletion or without a slot reads FALSE.
WORD cfg_read(WORD mtype, const char *index_buffer, char *message, WORD message_buffer_length);
// The record of a slot as code and text; *message_length (when given) the code length plus
// the record's length. TRUE when both CRCs are right, used or free.
BOOL cfg_read2(WORD mtype, WORD record_no, char *message, WORD message_buffer_length,
               WORD *message_length);

// Runs a record text of the type through the dispatcher now.
BOOL cfgsave_message_execute(WORD mtype, const char *message, WORD message_length,
                             WORD message_source);
// Builds with the type's remove handler the record that clears `name` and runs it now.
BOOL cfgsave_message_remove_execute(WORD mtype, const char *name, WORD message_source);

void cfg_lock();   // both store locks, file lock first
void cfg_unlock(); // both, key index lock first

// ---- Shared with the storing and deleting of records ----

// The file name of a type in folder sub_index (8: the bare name; 0-7: "cfg_<n>/<name>").
void cfg_folder_file_name(BYTE sub_index, WORD mtype, char *name, size_t size);
// Builds key function k's key of message (length bytes, copied into a zeroed 323-byte
// buffer first) into key (323 bytes, zeroed). The key's length, 0 for none; over 127 is
// refused with a warning (0).
WORD cfg_key_build(WORD mtype, int k, const char *message, WORD length, char *key, WORD source);
// As cfg_key_build, reporting nothing: for a caller that only asks whether a record has a key
// (a record without one is no fault there).
WORD cfg_key_build_quiet(WORD mtype, int k, const char *message, WORD length, char *key,
                         WORD source);
// Key functions a type has (0 to 2).
int cfg_key_count(WORD mtype);
// TRUE when the type has a key length at its working version.
BOOL cfg_has_key(WORD mtype);
// The record text is never logged for web passwords.
BOOL cfg_text_secret(WORD mtype);

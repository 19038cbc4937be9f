// Storing and deleting configuration records while the unit runs: the request forms (any
// task) update the record's key entry at once and queue the request for the buffer task; the
// execute forms (buffer task only) write the slot, free it, or append to a web folder's file;
// cfg_files_close brings the headers of files left open by fast save up to date.
#pragma once

#include "cfg/cfgfile.h"

// Keeps a record: key entry now, write later. FALSE (nothing queued, no key entry) for a text
// longer than the type's slot or a key that cannot be built.
BOOL _cfg_store(WORD mtype, const char *message, WORD message_length, WORD message_source,
                const char *cfile, int line);
#define cfg_store(m, msg, len, src) _cfg_store(m, msg, len, src, __FILE__, __LINE__)
// cfg_store in the form the vocabulary's stand-in handlers call.
BOOL cfg_store_request(WORD mtype, char *message, WORD message_length, WORD message_source);
// The same for two pieces joined; FALSE when together they exceed 320 bytes.
BOOL cfg_append(WORD mtype, const char *message, WORD message_length, const char *append,
                WORD append_length, WORD message_source);
// Marks the record (by its text, or by its key) for deletion and queues the delete.
BOOL cfg_delete(WORD mtype, const char *message, WORD message_length);
// index_name is the key exactly as the type's key rule builds it, end mark included (for a key
// of one name: the name, its NUL and STREOT, all counted in length): a bare name matches no
// key and deletes nothing.
BOOL cfg_delete_by_index(WORD mtype, const char *index_name, WORD length);
// cfg_delete_by_index for a type keyed by one name: the name (at most name_size - 1 bytes of
// it, as its record field holds it) with the key's NUL and end mark.
BOOL cfg_delete_by_name(WORD mtype, const char *name, size_t name_size);

// The buffer task's side; FALSE when a file operation failed (reported).
BOOL cfg_store_execute(BYTE sub_index, WORD mtype, const char *message, WORD message_length,
                       WORD message_source);
BOOL cfg_delete_execute(BYTE sub_index, WORD mtype, const char *message, WORD message_length);
BOOL cfg_delete_by_index_execute(BYTE sub_index, WORD mtype, const char *index_name, WORD length);
BOOL cfg_store_local_execute(WORD mtype, const char *message, WORD message_length,
                             WORD message_source);
BOOL cfg_delete_local_execute(WORD mtype, const char *message, WORD message_length);
// Writes the header of every file left open and closes it; TRUE when any was open.
BOOL cfg_files_close();
// For a process about to end, from any thread: writes the stores and deletes still queued
// (cfgbuf_storage_drain), then the header of every file left open, and puts the files on disk.
// Waits at most wait_ms in all (nothing is done when the calling thread holds the file lock
// itself: it may be in the middle of a store); FALSE when the queue or the lock could not be
// had in time or a write failed. The lock is kept so that no store starts before the exit, and
// the files stay open for the exit to close.
BOOL cfg_files_close_at_exit(DWORD wait_ms);

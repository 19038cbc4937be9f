// The configuration key index: one per configuration record type, mapping a record's key
// (fields ended by zero bytes, then STREOT; zero bytes are ordinary bytes) to the record's data
// in the store. Keys compare whole, up to their delimiters; a key that does not fit its slot
// is refused. A member of the name-index family on the same store.
#pragma once

#include "hashtbl/hashtbl.h"

constexpr WORD CFG_NAME_SIZE = 128; // key slot of a record-file index: keys of up to 127 bytes
// Key slot of an identity-file index: the configuration store's key buffers, so that every key
// built in one fits with its delimiter.
constexpr WORD CFG_IDENTITY_KEY_SIZE = 323;
constexpr WORD CFG_IDENTITY_KEYS = 128; // most keys of an identity-file index

// A new empty index: new_header TRUE for a record-file type (8 bytes of record data per key,
// up to the store's 65520 keys), FALSE for an identity-file type (a 2-byte record number, at
// most 128 keys).
HASH_HDL hash_cfg_setup(BOOL new_header);
void hash_cfg_remove(HASH_HDL handle);
// Adds key with a copy of the record data (zeroes for null); a present key keeps its entry and
// takes the new data. FALSE, *object_index 0xFFFF, when the index is full or the key too long.
BOOL hash_cfg_insert(HASH_HDL handle, const char *key, WORD name_size, const void *data,
                     NAME_LOC *object_index);
BOOL hash_cfg_delete(HASH_HDL handle, const char *key, WORD name_size); // TRUE when present
// Looks the whole key up; the key ends at its end mark or at the end of its buffer of
// name_length + 1 bytes (0xFFFF: the slot's bytes). name_length must fit a record-file slot.
// Copies the record data when found and data is not null.
BOOL hash_cfg_find(HASH_HDL handle, const char *key, WORD name_length, void *data);
// The same lookup; the entry index, or 0xFFFF.
WORD hash_cfg_get(HASH_HDL handle, const char *key, WORD name_length, void *data);
// Copies the entry's key into a buffer of name_length + 1 bytes, ended by STREOT; the bytes
// copied before it. A buffer below the key slot is reported and the copy cut to fit.
WORD hash_cfg_get_name(HASH_HDL handle, char *name, WORD name_length, WORD object_index);
// Replaces the record data of an entry in use under the store's semaphore; length (0 or at
// most the data size) is only checked, the whole data size is copied.
void hash_cfg_write(HASH_HDL handle, NAME_LOC object_index, const void *data, WORD length,
                    BOOL rmw);
// The creation-order walk (as the name indexes'); data receives the whole record data and
// must have room for it.
BOOL hash_cfg_scan2(HASH_HDL handle, HASHSCAN_WKSPC *wkspc, char *name, WORD name_length,
                    void *data);
void hash_cfg_dump(HASH_HDL handle); // does nothing
void hash_cfg_initialize(void *ptr, WORD old_count, DWORD old_size, WORD new_count,
                         DWORD new_size); // does nothing

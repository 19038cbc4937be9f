// The configuration mirror in the configuration Redis server: the start-up load of the records
// of the configuration Redis names, the stores and deletes of the record store, the identity
// records' "flash::" hashes, queued records, and the changes owed to Redis while it is away
// (kept in order, written to the records' files meanwhile). Runs in the configuration buffer
// task only.
#pragma once

#include <cstddef>
#include <string_view>

#include "port/wintypes.h"

struct redisReply;

constexpr WORD REDIS_RECORD_MAX = 323;      // code and body of one record in Redis
constexpr WORD REDIS_INDEX_ENTRY_MAX = 128; // an index entry: the field and one end byte
constexpr size_t REDIS_OWED_MAX = 4096;     // changes kept for Redis while it is away

extern WORD redis_cfg_port; // the configuration connection's slot, 8 when none

// ---- Start-up (configuration buffer task) ----

// Before the files load: takes the connection, clears "newcmq", reads the configuration's name
// ("current:jb2"), announces the load ("readconfig" "start", "configserver" "on") and opens the
// subscription, whose slot goes to *pubsub_slot. 0, or 1 when no connection could be had.
int redis_flash_setup(WORD *pubsub_slot);
// After the files load: the records of the named configuration (TRUE when loaded), then
// "readconfig" "done" and the connection named "ZEB-Main".
BOOL redis_cfg_execute();

// ---- The record store's calls ----

// HSET of the record (code and body) under the key's field, in "flash::<code>" for the types
// whose files stay, in "config:<name>:<code>" otherwise. The server's count, 0 without Redis,
// negative when refused or not sent. *redis_only: TRUE when the file is to stay as it is.
int redis_store_record(WORD mtype, const char *key, WORD key_length, const char *body,
                       WORD body_length, BOOL *redis_only);
int redis_delete_record(WORD mtype, const char *key, WORD key_length, BOOL *redis_only);
// A record read from a file at start-up, into its "flash::" hash (cut at its first ETX or before
// a fourth NUL in a row). The HSET count or negative.
int flash_to_redis(WORD mtype, const char *key, WORD key_length, const char *body,
                   WORD body_length);
// TRUE for the types whose files stay in Redis mode (AI, DI, IP, NP, PI).
BOOL redis_keeps_file(WORD mtype);

// ---- Execution ----

// Runs one record (code and body) of a known type as read from a file.
void redis_execute_message(WORD mtype, const char *record, WORD length);
// Finds the type by the record's code and runs it; the identity types as console records, so
// that the store keeps them. FALSE (warning) for an unknown code.
BOOL redis_execute_record(const char *record, WORD length);
// Pops one record from the tail of list into buffer: its length, 0 when the list is empty, -1
// on failure, -4 when the record does not fit (reported).
int redis_cfg_poplist(const char *list, char *buffer, size_t size);

// ---- Connection and commands on the configuration connection ----
// Each connects first when needed; -1 no slot or no connection, -3 the previous reply's
// release found a broken connection, -2 the command failed.

// Commands that answer with a reply hand it over in *reply: the slot's reply, valid until the
// slot's next command. With the debug flag "C - REDIS debug" and verbosity bit 8 each key, field
// and value sent is logged (control bytes as "<?>", NUL as "<0>"; a "~UPwd" value never).

int redis_cfg_init();  // 0 ready, 1 none
int redis_cfg_close(); // 0, 1 without a slot
int redis_cfg_free();
int redis_cfg_jb2filename(char *buffer, size_t size);
// GET key: 0 and the reply.
int redis_cfg_get(const char *key, const redisReply **reply);
// SET key value: the integer reply, or 0 (SET answers with a status).
int redis_cfg_set(const char *key, const char *value, size_t length);
int redis_cfg_del(const char *key);
int redis_cfg_hset(const char *key, const char *field, const char *value, size_t length);
// HSET of the code followed by the body.
int redis_cfg_hset_type(const char *key, const char *field, const char *code, const char *body,
                        size_t length);
int redis_cfg_hdel(const char *key, const char *field);
int redis_cfg_hlen(const char *key, const char *suffix, long long *length);
// HGET: 0 and the reply, -4 when the hash or field is missing.
int redis_cfg_hget(const char *key, std::string_view field, const redisReply **reply);
// HGET of the position index (decimal) in the hash key followed by suffix; as redis_cfg_hget.
int redis_cfg_hgetidx(const char *key, const char *suffix, long long index,
                      const redisReply **reply);
// One HSCAN page from *cursor with a count hint: the number of elements of its field/value array
// (in *pairs), *cursor set to the next one (0: done); -2 when the reply is not such a page.
int redis_cfg_hscan(const char *key, unsigned long long *cursor, int count,
                    const redisReply **pairs);
int redis_cfg_publish(const char *channel, const char *message, size_t length);
// LPUSH list value: 0 (the reply holds the list's length); RPOP list: 0 and the reply.
int redis_cfg_lpush(const char *list, const char *value, size_t length);
int redis_cfg_rpop(const char *list, const redisReply **reply);
int redis_cfg_clientname(WORD slot, const char *name);

// The same on a synchronous slot of the caller's.
int redis_publish(WORD slot, const char *channel, const char *message, size_t length);
int redis_lpush(WORD slot, const char *list, const char *value, size_t length);
int redis_rpop(WORD slot, const char *list, const redisReply **reply);
// Pops one record from the tail of list into buffer: its length, 0 when the list is empty, -1
// on failure, -4 when the record does not fit (reported).
int redis_poplist(WORD slot, const char *list, char *buffer, size_t size);

// The hash field of a key: its bytes 0x20-0x7F; the field's length.
size_t redis_cfg_field(const char *key, size_t key_length, char *field, size_t size);
// Empties the password field of an "NP" record and of a "~UDef" "PI" record (body without the
// code), keeping the length; other records are left alone.
void redis_secret_blank(WORD mtype, char *body, size_t length);

// Every pass of the configuration buffer task: subscription messages, a lost subscription
// opened again, owed changes sent.
void redis_cfg_pass();
// Changes owed to Redis now.
size_t redis_cfg_owed();
// Back to the state before start-up (tests).
void redis_cfg_reset();

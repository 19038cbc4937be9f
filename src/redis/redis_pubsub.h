// Publish and subscribe on the configuration Redis server: the channels "restart", "newconfig"
// and "newcm" that the configuration buffer task follows (opened again when the connection
// breaks), and the changeover status published on "xover" and kept in "online:xover".
#pragma once

#include <cstddef>

#include "port/wintypes.h"

struct redisAsyncContext;

constexpr size_t XPUB_MSG_LEN = 256;
extern const char XPUB_CHANNEL[]; // "xover"
extern const char XOVER_ONLINE[]; // "online:xover"
extern char xpub_msg[XPUB_MSG_LEN];
extern WORD xpub_port;         // the publication connection's slot, 8 when none
extern WORD redis_pubsub_slot; // the subscription's slot, 4 when none

// ---- Subscription (configuration buffer task) ----

// 0 when Redis use is allowed, 4 (none) otherwise.
WORD redis_pubsub_getport();
// Creates and connects an asynchronous slot with the callbacks (null disconnect callback: the
// default one); its number, 4 when none.
WORD redis_pubsub_open(void (*fncommand)(redisAsyncContext *, void *, void *),
                       void (*fndisconnect)(const redisAsyncContext *, int));
// Subscribes to "restart", "newconfig" and "newcm"; 3.
int redis_subscribe_topics(WORD slot);
// Connects the slot when needed and sends SUBSCRIBE topic: 0, or 1 on failure.
int redis_subscribe(WORD slot, const char *topic);
// Runs the slot's event base once with the libevent loop flags (2: what is ready, no wait).
void redis_pubsub_loop(WORD slot, int flags);
// The reply callback: a message on a followed channel runs its handler.
void redis_pubsub_onmessage(redisAsyncContext *context, void *reply, void *private_data);
// Closes the slot: 0, or 1 for a slot above 3.
int redis_pubsub_close(WORD slot);
// Runs the slot's event base until it has nothing left to wait for (blocks while connected).
void redis_pubsub_dispatch(WORD slot);
// Queues any command on the slot with its reply callback and private data: 0, or 1 when the
// slot does not exist, is not connected or the command could not be queued.
int redis_pusub_command(WORD slot, void *private_data, const char *format, ...);
// Splits a copy of text at every delimiter character; empty tokens are kept. The array of
// tokens, null-ended, with their count in *count; one allocation that free() releases whole
// (null when it cannot be had).
char **strsplit(const char *text, const char *delimiters, size_t *count);
// One pass of the buffer task: the subscription opened again when its connection broke (one
// try a second), then the messages that have arrived handled.
void redis_pubsub_pass();

// ---- Changeover status publication (changeover check task) ----

// Takes the publication connection and publishes {"redis_allowed()":"1"} (or "0"): 0, or -1
// when no slot can be had.
int redis_xover_init();
// Appends PUBLISH "xover" and SET "online:xover" of the first length bytes of xpub_msg: 0, or
// -1 for length 0 or no slot. Nothing is sent yet.
int redis_xover_publish(size_t length);
// Sends what was appended and reads the replies that have arrived; after a broken connection
// connects again (one try a second) and sends the last status again. The number of commands
// still unanswered, -1 without a slot.
int redis_xover_execute();

// Back to the state before start-up (tests).
void redis_pubsub_reset();

// The Redis connection layer: a pool of 8 synchronous connection slots and 4 asynchronous
// (publish/subscribe) slots over hiredis, the commands and pipelines on them, the start-up check
// that both local servers answer, and the Redis state that decides whether any of it is used.
// A slot belongs to one user at a time; the pool locks guard only the free lists.
#pragma once

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

#include <cstdarg>
#include <cstddef>

#include "port/wintypes.h"

struct event_base;

constexpr WORD REDIS_MAX_PORT = 8;
constexpr WORD REDIS_NULLPORT = 8;
constexpr WORD REDISASYNC_MAX_PORT = 4;
constexpr WORD REDISASYNC_NULLPORT = 4;
constexpr int REDIS_ERR_PORT = -2;
constexpr const char *REDIS_IPLOCAL = "127.0.0.1";
constexpr WORD REDIS_IPPORT = 6379;
constexpr WORD REDIS_LIVE_IPPORT = 6380;
// A blocking connect, and every command on a synchronous connection, gives up after this long.
constexpr int REDIS_TIMEOUT_MS = 1000;
// A broken connection is tried again at most once in this many milliseconds.
constexpr DWORD REDIS_RECONNECT_INTERVAL_MS = 1000;

// Reply types as redis_gettype gives them.
constexpr int REDIS_TYPE_NONE = 0;
constexpr int REDIS_TYPE_STRING = 1;
constexpr int REDIS_TYPE_ARRAY = 2;
constexpr int REDIS_TYPE_INTEGER = 3;
constexpr int REDIS_TYPE_NIL = 4;
constexpr int REDIS_TYPE_STATUS = 5;
constexpr int REDIS_TYPE_ERROR = 6;

enum TRIBOOL : int32_t { TB_UNSET = 0, TB_FALSE = 1, TB_TRUE = 2 };

// One synchronous slot. The operation fields hold the functions of the same names below.
struct REDIS {
    WORD port;
    BOOL nonblock;
    BOOL connected; // a connection context exists
    BOOL ok;        // the last command's reply was the status "OK"
    redisContext *context;
    redisReply *reply; // the current reply, kept until the next command or release
    int (*connect)(WORD port);
    int (*connectnb)(WORD port);
    int (*reconnect)(WORD port);
    void (*disconnect)(WORD port);
    int (*free)(WORD port);
    void (*print)(WORD port, redisReply *reply);
    int (*gettype)(WORD port);
    int (*command)(WORD port, const char *format, ...);
    int (*append)(WORD port, const char *format, ...);
    int (*getreply)(WORD port, redisReply **reply);
    int (*commands)(WORD port, int argc, const char **argv, const size_t *argvlen);
    int (*appends)(WORD port, int argc, const char **argv, const size_t *argvlen);
    char ipaddr[17];
    WORD ipport;
    WORD multi; // commands appended and not yet answered
    // Reconnection bookkeeping: the tick of the last connect or reconnect try, and how many
    // times the connection was made again after it broke (users renew their state on a change).
    DWORD last_try;
    BOOL tried;
    DWORD reconnects;
};

using redisasync_reply_fn = void (*)(redisAsyncContext *context, void *reply, void *privdata);
using redisasync_disconnect_fn = void (*)(const redisAsyncContext *context, int status);

// One asynchronous slot.
struct REDISASYNC {
    WORD port;
    BOOL connected;
    BOOL ok;
    redisAsyncContext *context;
    redisReply *reply;
    struct event_base *base; // the libevent base of this connection
    redisasync_reply_fn fncommand;
    redisasync_disconnect_fn fndisconnect;
    int (*connect)(WORD port, redisasync_reply_fn fncommand, redisasync_disconnect_fn fndisc);
    int (*command)(WORD port, void *privdata, const char *format, ...);
    char ipaddr[17];
    WORD ipport;
};

// ---- Redis state ----
extern TRIBOOL RedisReady;
extern char jb2ServerStatus[100]; // "(Ready)", "(Down)" or empty
// Sets every synchronous slot to its initial values and fills the free list (lowest first).
void redis_init();
// The same for the asynchronous pool.
void redisasync_init();
// Once after the arguments are read: both servers answer PING -> TRUE and "(Ready)"; jb2read
// off -> FALSE, state left unset; a server silent -> FALSE, "(Down)", Redis use off.
BOOL redis_servers_availability();
// RedisReady is TB_TRUE and jb2read is set.
BOOL redis_allowed();
// 2 once the availability check ran, else 1 when jb2read is set, else 0.
int redis_state();
// The log mark of redis_state: "", "r " or "R ".
const char *redis_state_text();

// ---- Synchronous slots ----
// A free slot 0-7, or 8 when Redis use is not allowed or none is free.
WORD redis_assign_port();
// Frees the slot's context and reply, resets it (its server port kept) and frees the slot.
void redis_destroy(WORD port);
// The slot, or nullptr above 7.
REDIS *redis_object(WORD port);
// Sets the slot's server port; the slot number, or 8 when out of range.
WORD redis_ipport(WORD port, WORD ipport);
// Blocking (or non-blocking) connect to the slot's address and port; callers test `connected`.
// The context's error code when connected, else 0.
int redis_connect(WORD port);
int redis_connect_nonblock(WORD port);
// Makes a broken connection again (at most one try a second); 0 when the slot is connected
// and its context has no error afterwards, else the context's error code (or -1).
int redis_reconnect(WORD port);
// Closes the slot's connection; the slot stays with its owner.
void redis_disconnect(WORD port);
// Releases the current reply; the context's error code (0 when none).
int redis_free(WORD port);

// ---- Commands ----
// All: -2 above slot 7, -1 when the slot is not connected (nothing sent), else the context's
// error code, 0 on success. A command whose connection broke reconnects the slot (at most one
// try a second) and is sent once more.
int redis_command(WORD port, const char *format, ...);
int redis_vcommand(WORD port, const char *format, va_list ap);
int redis_appendcommand(WORD port, const char *format, ...);
int redis_commandargv(WORD port, int argc, const char **argv, const size_t *argvlen);
int redis_appendcommandargv(WORD port, int argc, const char **argv, const size_t *argvlen);
// Reads one reply; with `reply` given the caller owns it (freeReplyObject), else an error reply
// is logged and the reply released.
int redis_getreply(WORD port, redisReply **reply);
void redis_print_reply(WORD port, redisReply *reply);
void redis_print(WORD port, redisReply *reply);
// A reply's type (1 string ... 6 error, 0 none); redis_gettype: the slot's current reply.
int redis_getreply_type(redisReply *reply);
int redis_gettype(WORD port);

// ---- Pipelines ----
// Connects the slot when not connected: 0, -1 above slot 7, -2 when the slot does not exist.
int redis_multi_open(WORD port, BOOL nonblock);
// Appends one command and counts it.
int redis_multi(WORD port, const char *format, ...);
int redis_vmulti(WORD port, const char *format, va_list ap);
// Sends what was appended and reads one reply per pending command (a non-blocking slot takes
// only replies already read): the count still unanswered, -1 above slot 7.
int redis_multi_exec(WORD port);

// ---- Asynchronous slots ----
WORD redisasync_create();
void redisasync_destroy(WORD port);
REDISASYNC *redisasync_object(WORD port);
int redisasync_connect(WORD port, redisasync_reply_fn fncommand, redisasync_disconnect_fn fndisc);
int redisasync_command(WORD port, void *privdata, const char *format, ...);
int redisasync_vcommand(WORD port, void *privdata, const char *format, va_list ap);
void redisasync_disconnectFn(const redisAsyncContext *context, int status);
void redisasync_setdisconnectcallback(WORD port, redisasync_disconnect_fn fndisc);
void redisasync_setcommandcallback(WORD port, redisasync_reply_fn fncommand);
void redisasync_disconnect(WORD port);
// Runs the slot's event base once with the given libevent flags (EVLOOP_NONBLOCK = 2); a slot
// whose connection went away is marked not connected. The event_base_loop result, -1 without.
int redisasync_loop(WORD port, int flags);

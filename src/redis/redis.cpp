// The Redis connection layer: the synchronous slot table and its free list, commands, pipelines,
// reconnection of broken connections, the start-up availability check and the Redis state.
// Every synchronous connection gets a 1000 ms time-out and keep-alive, so no call waits for ever.
#include "redis/redis.h"

#include <cerrno>
#include <cstring>

#include "core/settings.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/snprintf.h"

TRIBOOL RedisReady = TB_UNSET;
char jb2ServerStatus[100] = "";

static REDIS redis_table[REDIS_MAX_PORT];
static RAW_CRITICAL_SECTION redis_pool_lock;
static WORD redis_free_list[REDIS_MAX_PORT];
static WORD redis_free_count;
static BOOL redis_pool_ready;

// Debug flag "C - REDIS debug".
static constexpr int REDIS_DEBUG_FLAG = 140;
static BOOL redis_debug() {
    return debug_flag[REDIS_DEBUG_FLAG];
}
static BOOL redis_debug_commands() {
    return redis_debug() && (debug_output_verbosity & 0x40);
}

static timeval redis_timeout() {
    return timeval{REDIS_TIMEOUT_MS / 1000, (REDIS_TIMEOUT_MS % 1000) * 1000};
}

// ---- Redis state ----

BOOL redis_allowed() {
    return RedisReady == TB_TRUE && jb2read;
}

int redis_state() {
    if (RedisReady != TB_UNSET)
        return 2;
    return jb2read ? 1 : 0;
}

const char *redis_state_text() {
    static const char *const marks[] = {"", "r ", "R "};
    return marks[redis_state()];
}

// Asks one server PING on a connection of its own: TRUE when it answers "PONG".
static BOOL redis_ping(WORD ipport) {
    redisContext *c = redisConnectWithTimeout(REDIS_IPLOCAL, ipport, redis_timeout());
    BOOL answered = FALSE;
    if (c && !c->err) {
        redisSetTimeout(c, redis_timeout());
        auto *reply = static_cast<redisReply *>(redisCommand(c, "PING"));
        answered =
            reply && reply->type == REDIS_REPLY_STATUS && std::strcmp(reply->str, "PONG") == 0;
        if (reply)
            freeReplyObject(reply);
    }
    if (c)
        redisFree(c);
    return answered;
}

BOOL redis_servers_availability() {
    if (!jb2read) {
        jb2ServerStatus[0] = '\0';
        return FALSE;
    }
    std_printf("\nChecking Redis Servers connections...\n");
    // Both servers are asked, whatever the first answers.
    BOOL cfg_up = redis_ping(redis_ipport_setting);
    BOOL live_up = redis_ping(redis_live_ipport_setting);
    if (cfg_up && live_up) {
        MySnprintf(jb2ServerStatus, sizeof jb2ServerStatus, "%s", "(Ready)");
        RedisReady = TB_TRUE;
        std_printf("\nREDIS: Servers %s", jb2ServerStatus);
        return TRUE;
    }
    RedisReady = TB_FALSE;
    MySnprintf(jb2ServerStatus, sizeof jb2ServerStatus, "%s", "(Down)");
    std_printf("\nREDIS: Servers %s", jb2ServerStatus);
    std_printf("\nREDIS: found connections error, forcing jb2_read Disabled!");
    return FALSE;
}

// ---- Synchronous slots ----

static int op_command(WORD port, const char *format, ...);
static int op_append(WORD port, const char *format, ...);
static void op_disconnect(WORD port) {
    redis_disconnect(port);
}

static void redis_slot_reset(REDIS *r, WORD port, WORD ipport) {
    *r = REDIS{};
    r->port = port;
    r->connect = redis_connect;
    r->connectnb = redis_connect_nonblock;
    r->reconnect = redis_reconnect;
    r->disconnect = op_disconnect;
    r->free = redis_free;
    r->print = redis_print;
    r->gettype = redis_gettype;
    r->command = op_command;
    r->append = op_append;
    r->getreply = redis_getreply;
    r->commands = redis_commandargv;
    r->appends = redis_appendcommandargv;
    MySnprintf(r->ipaddr, sizeof r->ipaddr, "%s", REDIS_IPLOCAL);
    r->ipport = ipport;
}

void redis_init() {
    if (!redis_pool_ready) {
        InitializeRawCriticalSection(&redis_pool_lock, 0, FALSE);
        redis_pool_ready = TRUE;
    }
    EnterRawCriticalSection(&redis_pool_lock);
    for (WORD i = 0; i < REDIS_MAX_PORT; i++) {
        redis_slot_reset(&redis_table[i], i, REDIS_IPPORT);
        // A stack: the lowest slot sits on top.
        redis_free_list[i] = static_cast<WORD>(REDIS_MAX_PORT - 1 - i);
    }
    redis_free_count = REDIS_MAX_PORT;
    LeaveRawCriticalSection(&redis_pool_lock);
}

REDIS *redis_object(WORD port) {
    return port < REDIS_MAX_PORT ? &redis_table[port] : nullptr;
}

WORD redis_assign_port() {
    if (!redis_allowed() || !redis_pool_ready)
        return REDIS_NULLPORT;
    EnterRawCriticalSection(&redis_pool_lock);
    WORD port = REDIS_NULLPORT;
    if (redis_free_count > 0)
        port = redis_free_list[--redis_free_count];
    LeaveRawCriticalSection(&redis_pool_lock);
    if (port == REDIS_NULLPORT) {
        dbg_printf("\nREDIS: Can't assign port %d", port);
        return port;
    }
    // A new owner talks to the configuration server unless it says otherwise.
    redis_table[port].ipport = redis_ipport_setting;
    dbg_printf("\nREDIS[%d]: port=%d created!", port, port);
    return port;
}

// Frees the context and the current reply, leaving the slot not connected.
static void redis_slot_close(REDIS *r) {
    if (r->reply) {
        freeReplyObject(r->reply);
        r->reply = nullptr;
    }
    if (r->context) {
        redisFree(r->context);
        r->context = nullptr;
    }
    r->connected = FALSE;
    r->nonblock = FALSE;
    r->ok = FALSE;
    r->multi = 0;
}

void redis_destroy(WORD port) {
    REDIS *r = redis_object(port);
    if (!r)
        return;
    redis_slot_close(r);
    redis_slot_reset(r, port, r->ipport);
    EnterRawCriticalSection(&redis_pool_lock);
    BOOL listed = FALSE;
    for (WORD i = 0; i < redis_free_count; i++)
        listed |= redis_free_list[i] == port;
    // Released slots are the next ones given out; a second release changes nothing.
    if (!listed && redis_free_count < REDIS_MAX_PORT)
        redis_free_list[redis_free_count++] = port;
    LeaveRawCriticalSection(&redis_pool_lock);
}

WORD redis_ipport(WORD port, WORD ipport) {
    REDIS *r = redis_object(port);
    if (!r)
        return REDIS_NULLPORT;
    r->ipport = ipport;
    return port;
}

// Time-out and keep-alive on a fresh blocking connection.
static void redis_context_setup(REDIS *r) {
    if (!r->nonblock)
        redisSetTimeout(r->context, redis_timeout());
    redisEnableKeepAlive(r->context);
}

static int redis_connect_with(WORD port, BOOL nonblock) {
    REDIS *r = redis_object(port);
    if (!r)
        return 0;
    redis_slot_close(r);
    // A refused connect makes the next try wait its second; a good one does not.
    r->last_try = read_timer_tick();
    r->tried = TRUE;
    r->context = nonblock ? redisConnectNonBlock(r->ipaddr, r->ipport)
                          : redisConnectWithTimeout(r->ipaddr, r->ipport, redis_timeout());
    if (!r->context) {
        dbg_printf("REDIS[%d]: Can't allocate redis context\n", port);
        return 0;
    }
    if (r->context->err) {
        dbg_printf("REDIS[%d]:Error: %s\n", port, r->context->errstr);
        redisFree(r->context);
        r->context = nullptr;
        return 0;
    }
    r->connected = TRUE;
    r->nonblock = nonblock;
    r->tried = FALSE;
    redis_context_setup(r);
    dbg_printf("\nREDIS[%d]: connected ip=%s ipport=%d", port, r->ipaddr, r->ipport);
    return r->context->err;
}

int redis_connect(WORD port) {
    return redis_connect_with(port, FALSE);
}

int redis_connect_nonblock(WORD port) {
    return redis_connect_with(port, TRUE);
}

int redis_reconnect(WORD port) {
    REDIS *r = redis_object(port);
    if (!r || !r->connected || !r->context)
        return -1;
    DWORD now = read_timer_tick();
    if (r->tried && now - r->last_try < REDIS_RECONNECT_INTERVAL_MS)
        return r->context->err ? r->context->err : -1;
    r->last_try = now;
    r->tried = TRUE;
    if (r->reply) {
        freeReplyObject(r->reply);
        r->reply = nullptr;
    }
    r->multi = 0;
    if (redisReconnect(r->context) != REDIS_OK || r->context->err) {
        if (redis_debug())
            dbg_printf("REDIS[%d]:Error: %s\n", port, r->context->errstr);
        return r->context->err ? r->context->err : -1;
    }
    redis_context_setup(r);
    r->reconnects++;
    if (redis_debug())
        dbg_printf("\nREDIS[%d]: reconnected ip=%s ipport=%d", port, r->ipaddr, r->ipport);
    return 0;
}

void redis_disconnect(WORD port) {
    REDIS *r = redis_object(port);
    if (!r)
        return;
    dbg_printf("\nREDIS[%d]: disconnecting ip=%s ipport=%d", port, r->ipaddr, r->ipport);
    redis_slot_close(r);
}

int redis_free(WORD port) {
    REDIS *r = redis_object(port);
    if (!r)
        return REDIS_ERR_PORT;
    if (r->reply) {
        freeReplyObject(r->reply);
        r->reply = nullptr;
    }
    return r->context ? r->context->err : 0;
}

// ---- Replies ----

int redis_getreply_type(redisReply *reply) {
    if (!reply)
        return REDIS_TYPE_NONE;
    switch (reply->type) {
    case REDIS_REPLY_STRING:
        return REDIS_TYPE_STRING;
    case REDIS_REPLY_ARRAY:
        return REDIS_TYPE_ARRAY;
    case REDIS_REPLY_INTEGER:
        return REDIS_TYPE_INTEGER;
    case REDIS_REPLY_NIL:
        return REDIS_TYPE_NIL;
    case REDIS_REPLY_STATUS:
        return REDIS_TYPE_STATUS;
    case REDIS_REPLY_ERROR:
        return REDIS_TYPE_ERROR;
    default:
        return REDIS_TYPE_NONE;
    }
}

int redis_gettype(WORD port) {
    REDIS *r = redis_object(port);
    return r ? redis_getreply_type(r->reply) : REDIS_TYPE_NONE;
}

void redis_print_reply(WORD port, redisReply *reply) {
    if (!reply)
        return;
    switch (reply->type) {
    case REDIS_REPLY_STRING:
        dbg_printf("\nREDIS[%d]: Reply string=%s (len=%d)", port, reply->str,
                   static_cast<int>(reply->len));
        break;
    case REDIS_REPLY_ARRAY:
        dbg_printf("\nREDIS[%d]: Reply Array of len=%d", port, static_cast<int>(reply->elements));
        break;
    case REDIS_REPLY_INTEGER:
        dbg_printf("\nREDIS[%d]: Reply integer=%d", port, static_cast<int>(reply->integer));
        break;
    case REDIS_REPLY_NIL:
        dbg_printf("\nREDIS[%d]: Reply NIL", port);
        break;
    case REDIS_REPLY_STATUS:
        dbg_printf("\nREDIS[%d]: Reply status=%s (len=%d)", port, reply->str,
                   static_cast<int>(reply->len));
        break;
    case REDIS_REPLY_ERROR:
        dbg_printf("\nREDIS[%d]: Reply error=%s (len=%d)", port, reply->str,
                   static_cast<int>(reply->len));
        break;
    default:
        dbg_printf("\nREDIS[%d]: Reply Unknown!", port);
        break;
    }
}

void redis_print(WORD port, redisReply *reply) {
    redis_print_reply(port, reply);
}

// ---- Commands ----

// Takes a fresh reply as the slot's current one: "OK" sets ok, an error reply is logged.
static void redis_take_reply(REDIS *r, redisReply *reply) {
    r->reply = reply;
    if (reply->type == REDIS_REPLY_STATUS && std::strcmp(reply->str, "OK") == 0)
        r->ok = TRUE;
    else if (reply->type == REDIS_REPLY_ERROR)
        redis_print_reply(r->port, reply);
}

// A blocking read or write that ran into the slot's time-out (the server is alive but silent).
static BOOL redis_timed_out(const redisContext *c) {
    return c->err == REDIS_ERR_IO && (std::strcmp(c->errstr, std::strerror(EAGAIN)) == 0 ||
                                      std::strcmp(c->errstr, std::strerror(EWOULDBLOCK)) == 0);
}

// One command sent and answered through `send`; a broken connection is made again (at most
// once a second) and the command sent once more.
template <typename Send> static int redis_send(WORD port, const char *what, Send send) {
    REDIS *r = redis_object(port);
    if (!r)
        return REDIS_ERR_PORT;
    if (!r->connected || !r->context) {
        if (redis_debug())
            dbg_printf("\nREDIS[%d]:Can not send command=%s (disconnected)", port, what);
        return -1;
    }
    if (r->reply) {
        freeReplyObject(r->reply);
        r->reply = nullptr;
    }
    r->ok = FALSE;
    if (redis_debug_commands())
        dbg_printf("\nREDIS[%d]:command=%s", port, what);
    // Replies of an unfinished pipeline would be taken for this command's: start clean.
    if (r->multi > 0 && redis_reconnect(port) != 0)
        return r->context->err ? r->context->err : -1;
    if (r->context->err && redis_reconnect(port) != 0)
        return r->context->err ? r->context->err : -1;
    auto *reply = static_cast<redisReply *>(send(r->context));
    if (!reply) {
        // A command that timed out may still run once the server wakes: it is not sent twice,
        // but its late reply must not be read as the next command's, so the slot reconnects.
        BOOL timed_out = redis_timed_out(r->context);
        int err = r->context->err ? r->context->err : -1;
        if (redis_reconnect(port) != 0 || timed_out)
            return err;
        reply = static_cast<redisReply *>(send(r->context));
        if (!reply)
            return r->context->err ? r->context->err : -1;
    }
    redis_take_reply(r, reply);
    return r->context->err;
}

int redis_vcommand(WORD port, const char *format, va_list ap) {
    return redis_send(port, format, [&](redisContext *c) {
        va_list copy;
        va_copy(copy, ap);
        void *reply = redisvCommand(c, format, copy);
        va_end(copy);
        return reply;
    });
}

int redis_command(WORD port, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redis_vcommand(port, format, ap);
    va_end(ap);
    return result;
}

static int op_command(WORD port, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redis_vcommand(port, format, ap);
    va_end(ap);
    return result;
}

int redis_commandargv(WORD port, int argc, const char **argv, const size_t *argvlen) {
    const char *what = argc > 0 ? argv[0] : "";
    return redis_send(port, what,
                      [&](redisContext *c) { return redisCommandArgv(c, argc, argv, argvlen); });
}

static int redis_vappend(WORD port, const char *format, va_list ap, const char *caller) {
    REDIS *r = redis_object(port);
    if (!r)
        return REDIS_ERR_PORT;
    if (!r->connected || !r->context) {
        if (redis_debug())
            dbg_printf("\nREDIS[%d]:%sCan not append command=%s (disconnected)", port, caller,
                       format);
        return -1;
    }
    if (r->context->err && redis_reconnect(port) != 0)
        return r->context->err ? r->context->err : -1;
    redisvAppendCommand(r->context, format, ap);
    if (r->context->err)
        return r->context->err;
    r->multi++;
    if (redis_debug_commands())
        dbg_printf("\nREDIS[%d]:Append command=%s", port, format);
    return 0;
}

int redis_appendcommand(WORD port, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redis_vappend(port, format, ap, "");
    va_end(ap);
    return result;
}

static int op_append(WORD port, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redis_vappend(port, format, ap, "");
    va_end(ap);
    return result;
}

int redis_appendcommandargv(WORD port, int argc, const char **argv, const size_t *argvlen) {
    REDIS *r = redis_object(port);
    if (!r)
        return REDIS_ERR_PORT;
    if (!r->connected || !r->context) {
        if (redis_debug())
            dbg_printf("\nREDIS[%d]:Can not append command=%s (disconnected)", port,
                       argc > 0 ? argv[0] : "");
        return -1;
    }
    if (r->context->err && redis_reconnect(port) != 0)
        return r->context->err ? r->context->err : -1;
    redisAppendCommandArgv(r->context, argc, argv, argvlen);
    if (r->context->err)
        return r->context->err;
    r->multi++;
    return 0;
}

int redis_getreply(WORD port, redisReply **reply) {
    REDIS *r = redis_object(port);
    if (!r)
        return REDIS_ERR_PORT;
    if (!r->connected || !r->context)
        return -1;
    void *aux = nullptr;
    if (redisGetReply(r->context, &aux) != REDIS_OK) {
        dbg_printf("\nREDIS[%d]: Reply error=%d", port, r->context->err);
        return r->context->err ? r->context->err : -1;
    }
    auto *got = static_cast<redisReply *>(aux);
    if (reply) {
        *reply = got;
    } else if (got) {
        if (got->type == REDIS_REPLY_ERROR)
            redis_print_reply(port, got);
        freeReplyObject(got);
    }
    return 0;
}

// ---- Pipelines ----

int redis_multi_open(WORD port, BOOL nonblock) {
    REDIS *r = redis_object(port);
    if (port >= REDIS_MAX_PORT)
        return -1;
    if (!r)
        return -2;
    if (!r->connected) {
        // A server that refused is asked again at most once a second.
        if (r->tried && read_timer_tick() - r->last_try < REDIS_RECONNECT_INTERVAL_MS)
            return 0;
        if (nonblock)
            redis_connect_nonblock(port);
        else
            redis_connect(port);
    }
    return 0;
}

int redis_vmulti(WORD port, const char *format, va_list ap) {
    return redis_vappend(port, format, ap, "redis_multi ");
}

int redis_multi(WORD port, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redis_vmulti(port, format, ap);
    va_end(ap);
    return result;
}

int redis_multi_exec(WORD port) {
    REDIS *r = redis_object(port);
    if (!r)
        return -1;
    if (!r->connected || !r->context) {
        if (redis_debug())
            dbg_printf("\nREDIS[%d]:redis_multi_exec Can not execute (disconnected)", port);
        return r->multi;
    }
    if (r->multi == 0)
        return 0;
    if (r->nonblock) {
        // One write without waiting, then whatever replies have arrived.
        int done = 0;
        if (redisBufferWrite(r->context, &done) != REDIS_OK ||
            redisBufferRead(r->context) != REDIS_OK) {
            // Its owner tries again once a second while the server is away: logged on demand.
            if (redis_debug())
                dbg_printf("\nREDIS[%d]: Reply error=%d", port, r->context->err);
            return r->multi;
        }
        while (r->multi > 0) {
            void *aux = nullptr;
            if (redisGetReply(r->context, &aux) != REDIS_OK || !aux)
                break;
            auto *got = static_cast<redisReply *>(aux);
            if (got->type == REDIS_REPLY_ERROR)
                redis_print_reply(port, got);
            freeReplyObject(got);
            r->multi--;
        }
        return r->multi;
    }
    while (r->multi > 0) {
        if (redis_getreply(port, nullptr) != 0)
            break;
        r->multi--;
    }
    return r->multi;
}

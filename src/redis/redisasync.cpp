// The asynchronous (publish/subscribe) slots: four hiredis asynchronous connections, each on a
// libevent base of its own that its user runs (redisasync_loop), and their free list.
#include <event2/event.h>
#include <hiredis/adapters/libevent.h>

#include "core/settings.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "redis/redis.h"
#include "util/snprintf.h"

static REDISASYNC redisasync_table[REDISASYNC_MAX_PORT];
static RAW_CRITICAL_SECTION redisasync_pool_lock;
static WORD redisasync_free_list[REDISASYNC_MAX_PORT];
static WORD redisasync_free_count;
static BOOL redisasync_pool_ready;

static BOOL redisasync_debug() {
    return debug_flag[140];
}

static int op_connect(WORD port, redisasync_reply_fn fncommand, redisasync_disconnect_fn fndisc) {
    return redisasync_connect(port, fncommand, fndisc);
}

static int op_command(WORD port, void *privdata, const char *format, ...);

static void redisasync_slot_reset(REDISASYNC *a, WORD port, WORD ipport) {
    *a = REDISASYNC{};
    a->port = port;
    a->fndisconnect = redisasync_disconnectFn;
    a->connect = op_connect;
    a->command = op_command;
    MySnprintf(a->ipaddr, sizeof a->ipaddr, "%s", REDIS_IPLOCAL);
    a->ipport = ipport;
}

void redisasync_init() {
    if (!redisasync_pool_ready) {
        InitializeRawCriticalSection(&redisasync_pool_lock, 0, FALSE);
        redisasync_pool_ready = TRUE;
    }
    EnterRawCriticalSection(&redisasync_pool_lock);
    for (WORD i = 0; i < REDISASYNC_MAX_PORT; i++) {
        redisasync_slot_reset(&redisasync_table[i], i, REDIS_IPPORT);
        redisasync_free_list[i] = static_cast<WORD>(REDISASYNC_MAX_PORT - 1 - i);
    }
    redisasync_free_count = REDISASYNC_MAX_PORT;
    LeaveRawCriticalSection(&redisasync_pool_lock);
}

REDISASYNC *redisasync_object(WORD port) {
    return port < REDISASYNC_MAX_PORT ? &redisasync_table[port] : nullptr;
}

// The slot whose context this is, or nullptr.
static REDISASYNC *redisasync_of(const redisAsyncContext *context) {
    for (REDISASYNC &a : redisasync_table)
        if (a.context == context)
            return &a;
    return nullptr;
}

WORD redisasync_create() {
    if (!redis_allowed() || !redisasync_pool_ready)
        return REDISASYNC_NULLPORT;
    EnterRawCriticalSection(&redisasync_pool_lock);
    WORD port = REDISASYNC_NULLPORT;
    if (redisasync_free_count > 0)
        port = redisasync_free_list[--redisasync_free_count];
    LeaveRawCriticalSection(&redisasync_pool_lock);
    if (port == REDISASYNC_NULLPORT) {
        dbg_printf("\nREDISASYNC: Can't assign port %d", port);
        return port;
    }
    redisasync_table[port].ipport = redis_ipport_setting;
    if (redisasync_debug())
        dbg_printf("\nREDISASYNC[%d]: port=%d created!", port, port);
    return port;
}

// Hiredis frees the context after the disconnect callback: forget it first.
static void redisasync_forget(const redisAsyncContext *context, int status) {
    REDISASYNC *a = redisasync_of(context);
    redisasync_disconnect_fn user = a ? a->fndisconnect : redisasync_disconnectFn;
    if (a) {
        a->connected = FALSE;
        a->context = nullptr;
    }
    if (user)
        user(context, status);
}

// A connect that failed once under way: hiredis frees the context after this call, and no
// disconnect callback follows, so the slot forgets it here and its user is told as for a drop.
static void redisasync_connected(const redisAsyncContext *context, int status) {
    if (status == REDIS_OK)
        return;
    dbg_printf("REDISASYNC: Connect Error: %s\n", context->errstr);
    redisasync_forget(context, status);
}

static void redisasync_free_base(REDISASYNC *a) {
    if (a->base) {
        event_base_free(a->base);
        a->base = nullptr;
    }
}

int redisasync_connect(WORD port, redisasync_reply_fn fncommand, redisasync_disconnect_fn fndisc) {
    REDISASYNC *a = redisasync_object(port);
    if (!a)
        return 0;
    // A context left from an earlier connection goes at once, with its events, before its base.
    if (a->context)
        redisAsyncFree(a->context);
    a->context = nullptr;
    a->connected = FALSE;
    redisasync_free_base(a);
    redisAsyncContext *c = redisAsyncConnect(a->ipaddr, a->ipport);
    if (!c) {
        dbg_printf("REDISASYNC[%d]: Can't allocate redis context\n", port);
        return 0;
    }
    if (c->err) {
        dbg_printf("REDISASYNC[%d]: Error: %s\n", port, c->errstr);
        redisAsyncFree(c);
        return 0;
    }
    a->context = c;
    a->connected = TRUE;
    a->base = event_base_new();
    redisLibeventAttach(c, a->base);
    if (fncommand)
        a->fncommand = fncommand;
    a->fndisconnect = fndisc ? fndisc : redisasync_disconnectFn;
    redisAsyncSetConnectCallback(c, redisasync_connected);
    int err = redisAsyncSetDisconnectCallback(c, redisasync_forget);
    if (err != REDIS_OK)
        dbg_printf("REDISASYNC[%d]: Can't setup redis disconnect callback (err=%d)\n", port, err);
    return c->err;
}

int redisasync_vcommand(WORD port, void *privdata, const char *format, va_list ap) {
    REDISASYNC *a = redisasync_object(port);
    if (!a)
        return REDIS_ERR_PORT;
    if (!a->connected || !a->context) {
        if (redisasync_debug())
            dbg_printf("\nREDISASYNC[%d]: Can not send command=%s (disconnected)", port, format);
        return -1;
    }
    if (redisasync_debug())
        dbg_printf("\nREDISASYNC[%d]: Async command=%s", port, format);
    return redisvAsyncCommand(a->context, a->fncommand, privdata, format, ap);
}

int redisasync_command(WORD port, void *privdata, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redisasync_vcommand(port, privdata, format, ap);
    va_end(ap);
    return result;
}

static int op_command(WORD port, void *privdata, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int result = redisasync_vcommand(port, privdata, format, ap);
    va_end(ap);
    return result;
}

void redisasync_disconnectFn(const redisAsyncContext *context, int status) {
    if (status != 0)
        dbg_printf("REDISASYNC: Disconnected Error: %s\n", context->errstr);
    else
        dbg_printf("REDISASYNC: Disconnected by user \n");
}

void redisasync_setdisconnectcallback(WORD port, redisasync_disconnect_fn fndisc) {
    if (REDISASYNC *a = redisasync_object(port))
        a->fndisconnect = fndisc ? fndisc : redisasync_disconnectFn;
}

void redisasync_setcommandcallback(WORD port, redisasync_reply_fn fncommand) {
    if (REDISASYNC *a = redisasync_object(port))
        a->fncommand = fncommand;
}

void redisasync_disconnect(WORD port) {
    REDISASYNC *a = redisasync_object(port);
    if (!a || !a->context)
        return;
    dbg_printf("\nREDISASYNC[%d]: disconnecting ip=%s ipport=%d", port, a->ipaddr, a->ipport);
    redisAsyncContext *c = a->context;
    // Hiredis calls the disconnect callback (which forgets the context) and frees it.
    redisAsyncDisconnect(c);
    a->connected = FALSE;
    if (a->base)
        event_base_loop(a->base, EVLOOP_NONBLOCK);
    (void)c;
}

void redisasync_destroy(WORD port) {
    REDISASYNC *a = redisasync_object(port);
    if (!a)
        return;
    if (redisasync_debug())
        dbg_printf("\nREDISASYNC[%d]: port=%d destroy!", port, port);
    if (a->context)
        redisAsyncFree(a->context);
    redisasync_free_base(a);
    redisasync_slot_reset(a, port, a->ipport);
    EnterRawCriticalSection(&redisasync_pool_lock);
    BOOL listed = FALSE;
    for (WORD i = 0; i < redisasync_free_count; i++)
        listed |= redisasync_free_list[i] == port;
    if (!listed && redisasync_free_count < REDISASYNC_MAX_PORT)
        redisasync_free_list[redisasync_free_count++] = port;
    LeaveRawCriticalSection(&redisasync_pool_lock);
}

int redisasync_loop(WORD port, int flags) {
    REDISASYNC *a = redisasync_object(port);
    if (!a || !a->base)
        return -1;
    return event_base_loop(a->base, flags);
}

// Publish and subscribe on the configuration Redis server. The subscription's event base runs
// only in the configuration buffer task, so its handlers store records in order with the rest;
// a restart it asks for waits in a task of its own while that task goes on storing. The
// changeover publication is written without waiting and its replies are read as they arrive.
#include "redis/redis_pubsub.h"

#include <event2/event.h>
#include <hiredis/async.h>
#include <hiredis/hiredis.h>
#include <strings.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "redis/redis.h"
#include "redis/redis_cfg.h"
#include "util/snprintf.h"
#include "web/jsonp.h"

const char XPUB_CHANNEL[] = "xover";
const char XOVER_ONLINE[] = "online:xover";
char xpub_msg[XPUB_MSG_LEN];
WORD xpub_port = REDIS_NULLPORT;
WORD redis_pubsub_slot = REDISASYNC_NULLPORT;

namespace {

constexpr int FLAG_REDIS_DEBUG = 140; // "C - REDIS debug"
constexpr int RESTART_DEFAULT_MS = 5000;
constexpr int NEWCONFIG_RESTART_MS = 1000;
constexpr DWORD RETRY_MS = 1000;

void redis_onrestart(const redisReply *reply);
void redis_onnewconfig(const redisReply *reply);
void redis_onnewcm(const redisReply *reply);

struct Topic {
    const char *topic;
    void (*handler)(const redisReply *reply);
};
constexpr Topic pubsub_topics[] = {
    {"restart", redis_onrestart},
    {"newconfig", redis_onnewconfig},
    {"newcm", redis_onnewcm},
};

std::string payload_of(const redisReply *reply) {
    if (reply->elements < 3 || reply->element[2]->type != REDIS_REPLY_STRING)
        return {};
    return std::string(reply->element[2]->str, reply->element[2]->len);
}

// The restart waits in a task of its own: the buffer task goes on storing until the end. One
// restart at a time: a flood of requests does not use up the tasks.
bool restart_pending;

void restart_later(int ms) {
    if (restart_pending)
        return;
    restart_pending = true;
    if (!web_sysrestart_later(ms, "REDIS"))
        web_sysrestart(ms, "REDIS");
}

void redis_onrestart(const redisReply *reply) {
    std::string payload = payload_of(reply);
    long ms = 0;
    for (char c : payload) {
        if (c < '0' || c > '9')
            break;
        ms = ms * 10 + (c - '0');
        if (ms > 0xFFFF)
            break;
    }
    if (ms == 0 || ms > RESTART_DEFAULT_MS)
        ms = RESTART_DEFAULT_MS;
    restart_later(static_cast<int>(ms));
}

void redis_onnewconfig(const redisReply *reply) {
    std::string name = payload_of(reply);
    // Shown as text only: a NUL or control byte in it ends what is shown.
    for (char &c : name)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?';
    dbg_printf("\nredis_onrestart: new config %.128s loaded", name.c_str());
    restart_later(NEWCONFIG_RESTART_MS);
}

void redis_onnewcm(const redisReply *reply) {
    std::string list = payload_of(reply);
    if (list.empty())
        return;
    if (list.find('\0') != std::string::npos) {
        report_error(ERR_WARNING, "Redis: queue name with a NUL refused");
        return;
    }
    int count = 0;
    for (;;) {
        char record[REDIS_RECORD_MAX + 1] = {};
        int n = redis_cfg_poplist(list.c_str(), record, REDIS_RECORD_MAX);
        if (n == -4)
            continue; // refused (reported): the next one
        if (n <= 0)
            break;
        redis_execute_record(record, static_cast<WORD>(n));
        count++;
    }
    if (count && debug_flag[FLAG_REDIS_DEBUG] && (debug_output_verbosity & 0x10))
        dbg_printf("\nredis_onnewcm:New queue %.128s of %d records executed.", list.c_str(), count);
}

DWORD subscribe_tick;
bool subscribe_tried;

// A null disconnect callback means the default one.
void (*pubsub_fncommand)(redisAsyncContext *, void *, void *);

} // namespace

// ---- Subscription ----

WORD redis_pubsub_getport() {
    return redis_allowed() ? 0 : REDISASYNC_NULLPORT;
}

WORD redis_pubsub_open(void (*fncommand)(redisAsyncContext *, void *, void *),
                       void (*fndisconnect)(const redisAsyncContext *, int)) {
    WORD slot = redisasync_create();
    if (slot >= REDISASYNC_MAX_PORT) {
        dbg_printf("\nWarning: redis_pubsub_init: failed to create redisasync port!");
        return REDISASYNC_NULLPORT;
    }
    pubsub_fncommand = fncommand;
    redisasync_connect(slot, fncommand, fndisconnect);
    if (!redisasync_object(slot)->connected)
        dbg_printf("\nWarning: redis_pubsub_init: failed to make async connection!");
    return slot;
}

int redis_subscribe_topics(WORD slot) {
    for (const Topic &t : pubsub_topics)
        redis_subscribe(slot, t.topic);
    return 3;
}

int redis_subscribe(WORD slot, const char *topic) {
    REDISASYNC *a = redisasync_object(slot);
    if (!a) {
        dbg_printf("\nWarning: redis_subscribe: no existing redisasync port!");
        return 1;
    }
    if (!a->connected)
        redisasync_connect(slot, pubsub_fncommand, nullptr);
    if (!a->connected) {
        dbg_printf("\nWarning: redis_subscribe: failed to make async connection!");
        return 1;
    }
    if (redis_pusub_command(slot, nullptr, "SUBSCRIBE %s", topic) != 0) {
        dbg_printf("\nWarning: redis_subscribe: failed to send command!");
        return 1;
    }
    return 0;
}

void redis_pubsub_loop(WORD slot, int flags) {
    REDISASYNC *a = redisasync_object(slot);
    if (!a) {
        if (debug_flag[FLAG_REDIS_DEBUG])
            dbg_printf("\nWarning: redis_pubsub_loop: no existing redisasync port!");
        return;
    }
    redisasync_loop(slot, flags);
}

void redis_pubsub_onmessage(redisAsyncContext *, void *reply_data, void *) {
    const redisReply *reply = static_cast<const redisReply *>(reply_data);
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements < 2)
        return;
    const redisReply *kind = reply->element[0], *channel = reply->element[1];
    if (!kind || kind->type != REDIS_REPLY_STRING || kind->len != 7 ||
        memcmp(kind->str, "message", 7) != 0)
        return;
    if (!channel || channel->type != REDIS_REPLY_STRING)
        return;
    for (const Topic &t : pubsub_topics)
        if (channel->len == strlen(t.topic) &&
            strncasecmp(channel->str, t.topic, channel->len) == 0) {
            t.handler(reply);
            return;
        }
}

int redis_pubsub_close(WORD slot) {
    if (slot >= REDISASYNC_MAX_PORT)
        return 1;
    redisasync_destroy(slot);
    return 0;
}

void redis_pubsub_dispatch(WORD slot) {
    redisasync_loop(slot, 0);
}

int redis_pusub_command(WORD slot, void *private_data, const char *format, ...) {
    if (!redisasync_object(slot))
        return 1;
    va_list ap;
    va_start(ap, format);
    int result = redisasync_vcommand(slot, private_data, format, ap);
    va_end(ap);
    return result == 0 ? 0 : 1;
}

char **strsplit(const char *text, const char *delimiters, size_t *count) {
    size_t length = strlen(text), tokens = 1;
    for (size_t i = 0; i < length; i++)
        tokens += strchr(delimiters, text[i]) ? 1 : 0;
    // The pointers (and a null after the last), then the text with every delimiter made a NUL.
    size_t pointers = (tokens + 1) * sizeof(char *);
    char **array = static_cast<char **>(malloc(pointers + length + 1));
    if (!array)
        return nullptr;
    char *copy = reinterpret_cast<char *>(array) + pointers;
    memcpy(copy, text, length + 1);
    size_t n = 0;
    array[n++] = copy;
    for (size_t i = 0; i < length; i++)
        if (strchr(delimiters, copy[i])) {
            copy[i] = 0;
            array[n++] = copy + i + 1;
        }
    array[n] = nullptr;
    if (count)
        *count = n;
    return array;
}

void redis_pubsub_pass() {
    if (redis_pubsub_slot >= REDISASYNC_MAX_PORT)
        return;
    REDISASYNC *a = redisasync_object(redis_pubsub_slot);
    if (!a)
        return;
    if (!a->connected) {
        // The connection broke: a new one, subscribed again, at most once a second.
        DWORD now = read_timer_tick();
        if (subscribe_tried && now - subscribe_tick < RETRY_MS)
            return;
        subscribe_tried = true;
        subscribe_tick = now;
        redisasync_connect(redis_pubsub_slot, pubsub_fncommand, nullptr);
        if (!a->connected)
            return;
        redis_subscribe_topics(redis_pubsub_slot);
        dbg_printf("\nRedis: subscription renewed ");
    }
    redis_pubsub_loop(redis_pubsub_slot, EVLOOP_NONBLOCK);
}

// ---- Changeover status publication ----

namespace {

std::string xpub_last; // the last status published, sent again after a reconnect
DWORD xpub_tick;
bool xpub_tried;

void xpub_append(const std::string &status) {
    redis_multi(xpub_port, "PUBLISH %s %b", XPUB_CHANNEL, status.data(), status.size());
    redis_multi(xpub_port, "SET %s %b", XOVER_ONLINE, status.data(), status.size());
}

bool xpub_broken(const REDIS *r) {
    return !r->connected || !r->context || r->context->err;
}

} // namespace

int redis_xover_init() {
    if (xpub_port >= REDIS_MAX_PORT)
        xpub_port = redis_assign_port();
    if (xpub_port >= REDIS_MAX_PORT) {
        xpub_port = REDIS_NULLPORT;
        if (debug_flag[FLAG_REDIS_DEBUG])
            dbg_printf("\nWarning: redis_xover_init failed to create redis port!");
        return -1;
    }
    int n = MySnprintf(xpub_msg, sizeof xpub_msg, "{\"redis_allowed()\":\"%d\"}",
                       redis_allowed() ? 1 : 0);
    redis_xover_publish(static_cast<size_t>(n));
    redis_xover_execute();
    return 0;
}

int redis_xover_publish(size_t length) {
    if (length == 0 || xpub_port >= REDIS_MAX_PORT)
        return -1;
    length = std::min(length, XPUB_MSG_LEN - 1);
    xpub_last.assign(xpub_msg, length);
    REDIS *r = redis_object(xpub_port);
    if (!r->connected)
        redis_multi_open(xpub_port, TRUE);
    xpub_append(xpub_last);
    return 0;
}

int redis_xover_execute() {
    if (xpub_port >= REDIS_MAX_PORT)
        return -1;
    REDIS *r = redis_object(xpub_port);
    if (xpub_broken(r)) {
        // Commands in a broken connection's buffer are lost: connect again and send the last
        // status, at most once a second.
        DWORD now = read_timer_tick();
        if (xpub_tried && now - xpub_tick < RETRY_MS)
            return r->multi;
        xpub_tried = true;
        xpub_tick = now;
        redis_disconnect(xpub_port);
        r->multi = 0;
        redis_multi_open(xpub_port, TRUE);
        if (xpub_broken(r))
            return r->multi;
        if (!xpub_last.empty())
            xpub_append(xpub_last);
    }
    // One write, then the replies that have arrived, without waiting for more.
    redis_multi_exec(xpub_port);
    return r->multi;
}

void redis_pubsub_reset() {
    xpub_port = REDIS_NULLPORT;
    xpub_last.clear();
    xpub_tried = false;
    redis_pubsub_slot = REDISASYNC_NULLPORT;
    subscribe_tried = false;
    pubsub_fncommand = nullptr;
    restart_pending = false;
}

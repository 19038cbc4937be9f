// The configuration mirror: start-up load from the configuration server, stores and deletes of
// the record store, the "flash::" hashes of the types whose files stay, queued records, and the
// changes owed to Redis while it does not answer. Everything here runs in the configuration
// buffer task, which alone uses the configuration connection.
#include "redis/redis_cfg.h"

#include <hiredis/hiredis.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgmaint.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "core/folders.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "redis/redis.h"
#include "redis/redis_pubsub.h"
#include "util/snprintf.h"

WORD redis_cfg_port = REDIS_NULLPORT;

namespace {

constexpr size_t KEY_SIZE = 145; // hash names: "config:", the name (128), ":", the code
constexpr int REFUSED = -6;      // the change was refused (reported); nothing sent
constexpr int SERVER_ERROR = -5; // the server answered with an error
constexpr DWORD RETRY_MS = 1000; // owed changes and the subscription: one try a second

const char *code_of(WORD mtype) {
    return cfg_message_type[mtype].name + 2;
}

BYTE code_length(WORD mtype) {
    return cfg_message_type[mtype].prefix_length;
}

// A failure of the connection (the change may be sent later), as against a refusal.
bool connection_failed(int result) {
    return result == -1 || result == -2 || result == -3;
}

constexpr int FLAG_REDIS_DEBUG = 140; // "C - REDIS debug"
constexpr WORD VERBOSE_KEYS = 0x08;   // with it: each key, field and value sent

// Readies a slot for its next command: connects it when needed, else releases its previous
// reply (a broken connection is made again by the command itself). 0, or -1 without a slot or
// a connection.
int slot_ready(WORD slot) {
    REDIS *r = slot < REDIS_MAX_PORT ? redis_object(slot) : nullptr;
    if (!r)
        return -1;
    if (!r->connected)
        redis_connect(slot);
    else
        redis_free(slot);
    return r->connected ? 0 : -1;
}

bool named(std::string_view command, std::string_view name) {
    return command.size() == name.size() &&
           strncasecmp(command.data(), name.data(), name.size()) == 0;
}

// A text as the debug log shows it: NUL as "<0>", other control and non-ASCII bytes as "<?>".
std::string shown(std::string_view text) {
    std::string out;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (c == 0)
            out += "<0>";
        else if (c < 0x20 || c > 0x7E)
            out += "<?>";
        else
            out += ch;
    }
    return out;
}

// TRUE when a value is (or holds) a web account's record, in any case.
bool holds_account(std::string_view value) {
    constexpr std::string_view mark = "~upwd";
    for (size_t i = 0; i + mark.size() <= value.size(); i++)
        if (strncasecmp(value.data() + i, mark.data(), mark.size()) == 0)
            return true;
    return false;
}

// Logs the key, field and value of a command. A web account's record ("~UPwd") carries its
// password hash: its value is never shown.
void log_command(WORD slot, const std::string_view *argv, int argc) {
    if (!debug_flag[FLAG_REDIS_DEBUG] || !(debug_output_verbosity & VERBOSE_KEYS) || argc < 2)
        return;
    std::string_view command = argv[0];
    std::string line = std::string(command) + " key=" + shown(argv[1]);
    int at = 2;
    if ((named(command, "HSET") || named(command, "HGET") || named(command, "HDEL")) && argc > 2)
        line += " field=" + shown(argv[at++]);
    bool writes = named(command, "HSET") || named(command, "SET") || named(command, "LPUSH") ||
                  named(command, "PUBLISH");
    if (writes && argc > at)
        line += " value=" + (holds_account(argv[at]) ? std::string("<withheld>") : shown(argv[at]));
    dbg_printf("\nREDIS[%d]: %s", slot, line.c_str());
}

// Sends one command of counted arguments on a slot; its reply (the slot's until the next
// command), or null with *result -1 (no connection), -3 (release failed) or -2 (no reply).
redisReply *slot_send(WORD slot, int *result, std::initializer_list<std::string_view> args) {
    *result = slot_ready(slot);
    if (*result)
        return nullptr;
    const char *argv[8];
    size_t lengths[8];
    std::string_view views[8];
    int argc = 0;
    for (std::string_view a : args) {
        views[argc] = a;
        argv[argc] = a.data();
        lengths[argc++] = a.size();
    }
    log_command(slot, views, argc);
    redis_commandargv(slot, argc, argv, lengths);
    redisReply *reply = redis_object(slot)->reply;
    if (!reply) {
        *result = -2;
        return nullptr;
    }
    return reply;
}

// The integer of a reply, SERVER_ERROR for an error reply, 0 for anything else.
int integer_of(const redisReply *reply) {
    if (reply->type == REDIS_REPLY_INTEGER)
        return static_cast<int>(reply->integer);
    return reply->type == REDIS_REPLY_ERROR ? SERVER_ERROR : 0;
}

// An integer-answered command: its count or a failure value.
int slot_count(WORD slot, std::initializer_list<std::string_view> args) {
    int result;
    redisReply *reply = slot_send(slot, &result, args);
    return reply ? integer_of(reply) : result;
}

int cfg_count(std::initializer_list<std::string_view> args) {
    return slot_count(redis_cfg_port, args);
}

// A command answered by a reply the caller reads: 0 with *reply set (the slot's reply until its
// next command), or a failure value with *reply null.
int slot_reply(WORD slot, const redisReply **reply, std::initializer_list<std::string_view> args) {
    int result;
    const redisReply *r = slot_send(slot, &result, args);
    if (reply)
        *reply = r;
    return r ? 0 : result;
}

// The same where a missing key or field is -4.
int slot_value(WORD slot, const redisReply **reply, std::initializer_list<std::string_view> args) {
    const redisReply *r = nullptr;
    int result = slot_reply(slot, &r, args);
    if (reply)
        *reply = r;
    return result == 0 && r->type == REDIS_REPLY_NIL ? -4 : result;
}

// The hash a type's records go to: "flash::<code>" for the types whose files stay, else
// "config:<name>:<code>". FALSE when the name does not fit.
BOOL store_hash(WORD mtype, char *hash) {
    int n = redis_keeps_file(mtype)
                ? MySnprintf(hash, KEY_SIZE, "flash::%s", code_of(mtype))
                : MySnprintf(hash, KEY_SIZE, "config:%s:%s", jb2file, code_of(mtype));
    return n > 0 && static_cast<size_t>(n) < KEY_SIZE;
}

// The hash the load reads a type from: the identity records from their flash hash.
BOOL load_hash(WORD mtype, char *hash) {
    int n = mtype == MSGTYPE_AI || mtype == MSGTYPE_DI
                ? MySnprintf(hash, KEY_SIZE, "flash::%s", code_of(mtype))
                : MySnprintf(hash, KEY_SIZE, "config:%s:%s", jb2file, code_of(mtype));
    return n > 0 && static_cast<size_t>(n) < KEY_SIZE;
}

// The record value: code and body with its password emptied. Empty when over the limit.
std::string record_value(WORD mtype, const char *body, size_t body_length) {
    if (code_length(mtype) + body_length > REDIS_RECORD_MAX)
        return {};
    std::string value(code_of(mtype), code_length(mtype));
    std::string text(body, body_length);
    redis_secret_blank(mtype, text.data(), text.size());
    return value + text;
}

// ---- Changes and the changes owed ----

struct Change {
    WORD mtype;
    bool remove;
    std::string key;   // the key's bytes as the store built them
    std::string value; // code and body (stores)
};

std::list<Change> owed;
std::map<std::pair<WORD, std::string>, std::list<Change>::iterator> owed_at;
DWORD owed_try_tick;
bool owed_tried;

// TRUE when the field holds a record whose key is not this change's key.
bool field_taken(const Change &c, const redisReply *held) {
    if (held->type != REDIS_REPLY_STRING)
        return false;
    WORD code = code_length(c.mtype);
    if (held->len <= code || held->len > REDIS_RECORD_MAX)
        return false;
    char key[CFG_MESSAGE_BUFFER];
    WORD n = cfg_key_build(c.mtype, 0, held->str + code, static_cast<WORD>(held->len - code), key,
                           MSRC_FILE);
    return n != 0 && std::string_view(key, n) != c.key;
}

// Sends one change: the server's count, REFUSED when the field holds another key's record,
// SERVER_ERROR, or a connection failure (-1, -2).
int change_send(const Change &c) {
    char hash[KEY_SIZE], field[CFG_MESSAGE_BUFFER];
    if (!store_hash(c.mtype, hash))
        return REFUSED;
    size_t n = redis_cfg_field(c.key.data(), c.key.size(), field, sizeof field);
    const redisReply *held = nullptr;
    int result = redis_cfg_hget(hash, std::string_view(field, n), &held);
    if (result != 0 && result != -4)
        return result;
    if (held->type == REDIS_REPLY_ERROR)
        return SERVER_ERROR;
    // Fields keep only the printable bytes of a key: two keys may share one.
    if (field_taken(c, held)) {
        dbg_printf("\nWarning: redis: %s field %s holds another record ", code_of(c.mtype), field);
        report_error(ERR_WARNING, "Redis: record refused, its field holds another record");
        return REFUSED;
    }
    if (c.remove)
        return redis_cfg_hdel(hash, field);
    return redis_cfg_hset(hash, field, c.value.data(), c.value.size());
}

void owed_drop_front() {
    owed_at.erase({owed.front().mtype, owed.front().key});
    owed.pop_front();
}

// Keeps a change for Redis, replacing an older one of the same record. FALSE when the list is
// full (reported: the change stays in the record's file only).
bool owe(const Change &c) {
    auto id = std::make_pair(c.mtype, c.key);
    auto at = owed_at.find(id);
    if (at != owed_at.end()) {
        owed.erase(at->second);
        owed_at.erase(at);
    } else if (owed.size() >= REDIS_OWED_MAX) {
        report_error(ERR_WARNING, "Redis: too many changes pending; record kept in its file only");
        return false;
    }
    owed.push_back(c);
    owed_at[id] = std::prev(owed.end());
    return true;
}

// Sends the owed changes in order; TRUE when none is left.
bool owed_send() {
    while (!owed.empty()) {
        int result = change_send(owed.front());
        if (connection_failed(result))
            return false;
        if (result == SERVER_ERROR)
            report_error(ERR_WARNING, "Redis: pending change refused by the server");
        owed_drop_front();
    }
    return true;
}

// A change in its turn: after every owed one. Owed itself when it cannot be sent now.
int change_in_turn(const Change &c, BOOL *redis_only) {
    BOOL keeps = redis_keeps_file(c.mtype);
    int result = owed_send() ? change_send(c) : -2;
    if (connection_failed(result)) {
        owe(c);
        *redis_only = FALSE; // the record's file has it meanwhile
        return result;
    }
    if (result == SERVER_ERROR) {
        report_error(ERR_WARNING, "Redis: change refused by the server; record kept in its file");
        *redis_only = FALSE;
        return result;
    }
    *redis_only = !keeps;
    return result;
}

BOOL mirror_on() {
    return redis_allowed() && jb2file[0];
}

// ---- Load ----

// Runs a record value read from Redis: code and body, at most the record limit.
BOOL value_run(WORD mtype, const char *value, size_t length, const char *hash) {
    if (length > REDIS_RECORD_MAX) {
        dbg_printf("\nWarning: redis: record of %s longer than %d bytes refused ", hash,
                   REDIS_RECORD_MAX);
        report_error(ERR_WARNING, "Redis: record too long, not loaded");
        return FALSE;
    }
    char record[CFG_MESSAGE_BUFFER + 1] = {};
    memcpy(record, value, length);
    redis_execute_message(mtype, record, static_cast<WORD>(length));
    return TRUE;
}

// The records of one type by its index hash; -1 when it has none.
int load_by_index(WORD mtype, const char *hash) {
    long long entries = 0;
    if (redis_cfg_hlen(hash, "IDX", &entries) != 0 || entries <= 0)
        return -1;
    int count = 0;
    for (long long i = 1; i <= entries; i++) {
        const redisReply *entry = nullptr;
        int result = redis_cfg_hgetidx(hash, "IDX", i, &entry);
        if (result == -4)
            continue;
        if (result != 0)
            break;
        if (entry->type != REDIS_REPLY_STRING || entry->len < 1) {
            dbg_printf("\nWarning: redis_setup_one_type_byidx: error in redis_cfg_hgetidx reply "
                       "of key=%sIDX index=%lld",
                       hash, i);
            continue;
        }
        if (entry->len > REDIS_INDEX_ENTRY_MAX) {
            report_error(ERR_WARNING, "Redis: index entry too long, refused");
            continue;
        }
        std::string field(entry->str, entry->len - 1);
        const redisReply *value = nullptr;
        result = redis_cfg_hget(hash, field, &value);
        if (result == -4)
            continue;
        if (result != 0)
            break;
        if (value->type != REDIS_REPLY_STRING) {
            dbg_printf("\nWarning: redis_setup_one_type_byidx: error in redis_cfg_hget reply of "
                       "key= %s field=%s",
                       hash, field.c_str());
            continue;
        }
        std::string record(value->str, value->len);
        if (value_run(mtype, record.data(), record.size(), hash))
            count++;
    }
    return count;
}

// The records of one type by scanning its hash; a field the scan returns again runs once.
int load_by_scan(WORD mtype, const char *hash) {
    std::set<std::string> run;
    int count = 0;
    unsigned long long cursor = 0;
    do {
        const redisReply *pairs = nullptr;
        int result = redis_cfg_hscan(hash, &cursor, 10, &pairs);
        if (result < 0) {
            dbg_printf("\nWarning: redis_setup_one_type: error in hscan of key= %s error=%d", hash,
                       result);
            break;
        }
        // The page is the slot's reply: copy it out before running anything.
        std::vector<std::pair<std::string, std::string>> fields;
        for (size_t i = 0; i + 1 < pairs->elements; i += 2) {
            const redisReply *f = pairs->element[i], *v = pairs->element[i + 1];
            if (f->type != REDIS_REPLY_STRING || v->type != REDIS_REPLY_STRING) {
                dbg_printf("\nWarning: redis_setup_one_type: error in hscan Array reply of key= "
                           "%s index=%zu",
                           hash, i + 1);
                continue;
            }
            fields.emplace_back(std::string(f->str, f->len), std::string(v->str, v->len));
        }
        for (auto &[field, value] : fields)
            if (run.insert(field).second && value_run(mtype, value.data(), value.size(), hash))
                count++;
    } while (cursor != 0);
    return count;
}

int load_type(WORD mtype) {
    char hash[KEY_SIZE];
    if (!load_hash(mtype, hash))
        return 0;
    int count = load_by_index(mtype, hash);
    return count >= 0 ? count : load_by_scan(mtype, hash);
}

void redis_cfg_setup() {
    dbg_printf("\nredis_cfg_setup:reading %s records...", jb2file);
    int total = 0;
    for (WORD m = first_message_type[0]; m != CFG_WALK_END; m = cfg_walk_next(0, m))
        if (!cfg_message_type[m].skip)
            total += load_type(m);
    redis_cfg_free();
    dbg_printf("\nredis_cfg_setup: total of %d record(s) read and executed!", total);
    redis_cfg_close();
}

} // namespace

// ---- Fields and secrets ----

size_t redis_cfg_field(const char *key, size_t key_length, char *field, size_t size) {
    size_t n = 0;
    for (size_t i = 0; i < key_length && n + 1 < size; i++) {
        unsigned char c = static_cast<unsigned char>(key[i]);
        if (c >= 0x20 && c <= 0x7F)
            field[n++] = static_cast<char>(c);
    }
    if (size)
        field[n] = 0;
    return n;
}

namespace {

// The end of the NUL-ended field that starts at `at` (the position of its NUL, or length).
size_t field_end(const char *body, size_t length, size_t at) {
    while (at < length && body[at])
        at++;
    return at;
}

// Removes the bytes [from, to) of body, moving the rest up and zeroing the freed tail.
void cut_out(char *body, size_t length, size_t from, size_t to) {
    if (from >= to || to > length)
        return;
    memmove(body + from, body + to, length - to);
    memset(body + length - (to - from), 0, to - from);
}

} // namespace

void redis_secret_blank(WORD mtype, char *body, size_t length) {
    if (mtype == MSGTYPE_NP) {
        // key, name, password
        size_t at = field_end(body, length, 0) + 1;
        at = field_end(body, length, at) + 1;
        if (at < length)
            cut_out(body, length, at, field_end(body, length, at));
    } else if (mtype == MSGTYPE_PI) {
        // device type, device name, record name, then the index (4 digits) and the password
        size_t type_end = field_end(body, length, 0);
        size_t name_end = field_end(body, length, type_end + 1);
        if (name_end >= length ||
            strncasecmp(body + type_end + 1, "~UDef", name_end - type_end - 1) != 0 ||
            name_end - type_end - 1 != 5)
            return;
        size_t at = field_end(body, length, name_end + 1) + 1 + 4;
        if (at < length)
            cut_out(body, length, at, field_end(body, length, at));
    }
}

BOOL redis_keeps_file(WORD mtype) {
    return mtype == MSGTYPE_AI || mtype == MSGTYPE_DI || mtype == MSGTYPE_IP ||
           mtype == MSGTYPE_NP || mtype == MSGTYPE_PI;
}

// ---- Connection and commands ----

int redis_cfg_init() {
    if (redis_cfg_port == REDIS_NULLPORT)
        redis_cfg_port = redis_assign_port();
    if (redis_cfg_port >= REDIS_MAX_PORT) {
        redis_cfg_port = REDIS_NULLPORT;
        dbg_printf("\nWarning: redis_cfg_init: failed to create redis port!");
        return 1;
    }
    return 0;
}

int redis_cfg_close() {
    if (redis_cfg_port >= REDIS_MAX_PORT)
        return 1;
    redis_destroy(redis_cfg_port);
    redis_cfg_port = REDIS_NULLPORT;
    return 0;
}

int redis_cfg_free() {
    return redis_cfg_port < REDIS_MAX_PORT ? redis_free(redis_cfg_port) : 0;
}

int redis_cfg_jb2filename(char *buffer, size_t size) {
    const redisReply *reply = nullptr;
    int result = redis_cfg_get("current:jb2", &reply);
    if (result != 0)
        return result;
    if (reply->type != REDIS_REPLY_STRING) {
        dbg_printf("\nWarning: redis_cfg_jb2filename: Could not get current jb2 filename!");
        return -1;
    }
    if (reply->len >= size || memchr(reply->str, 0, reply->len)) {
        report_error(ERR_WARNING, "Redis: configuration name too long or not text, ignored");
        return -1;
    }
    memcpy(buffer, reply->str, reply->len);
    buffer[reply->len] = 0;
    return 0;
}

int redis_cfg_get(const char *key, const redisReply **reply) {
    return slot_reply(redis_cfg_port, reply, {"GET", key});
}

int redis_cfg_set(const char *key, const char *value, size_t length) {
    return cfg_count({"SET", key, std::string_view(value, length)});
}

int redis_cfg_del(const char *key) {
    return cfg_count({"DEL", key});
}

int redis_cfg_hset(const char *key, const char *field, const char *value, size_t length) {
    return cfg_count({"HSET", key, field, std::string_view(value, length)});
}

int redis_cfg_hset_type(const char *key, const char *field, const char *code, const char *body,
                        size_t length) {
    std::string value = std::string(code) + std::string(body, length);
    return cfg_count({"HSET", key, field, value});
}

int redis_cfg_hdel(const char *key, const char *field) {
    return cfg_count({"HDEL", key, field});
}

int redis_cfg_hlen(const char *key, const char *suffix, long long *length) {
    std::string name = std::string(key) + suffix;
    const redisReply *reply = nullptr;
    int result = slot_reply(redis_cfg_port, &reply, {"HLEN", name});
    if (result != 0)
        return result;
    *length = reply->type == REDIS_REPLY_INTEGER ? reply->integer : 0;
    return 0;
}

int redis_cfg_hget(const char *key, std::string_view field, const redisReply **reply) {
    return slot_value(redis_cfg_port, reply, {"HGET", key, field});
}

int redis_cfg_hgetidx(const char *key, const char *suffix, long long index,
                      const redisReply **reply) {
    std::string name = std::string(key) + suffix;
    std::string position = std::to_string(index);
    return slot_value(redis_cfg_port, reply, {"HGET", name, position});
}

int redis_cfg_hscan(const char *key, unsigned long long *cursor, int count,
                    const redisReply **pairs) {
    std::string at = std::to_string(*cursor), hint = std::to_string(count);
    const redisReply *page = nullptr;
    int result = slot_reply(redis_cfg_port, &page, {"HSCAN", key, at, "COUNT", hint});
    if (result != 0)
        return result;
    if (page->type != REDIS_REPLY_ARRAY || page->elements != 2 ||
        page->element[0]->type != REDIS_REPLY_STRING || page->element[1]->type != REDIS_REPLY_ARRAY)
        return -2;
    // A cursor that is not a number ends the scan rather than restarting it.
    std::string next(page->element[0]->str, page->element[0]->len);
    char *end = nullptr;
    *cursor = strtoull(next.c_str(), &end, 10);
    if (next.empty() || *end)
        *cursor = 0;
    if (pairs)
        *pairs = page->element[1];
    return static_cast<int>(page->element[1]->elements);
}

int redis_cfg_publish(const char *channel, const char *message, size_t length) {
    return redis_publish(redis_cfg_port, channel, message, length);
}

int redis_cfg_lpush(const char *list, const char *value, size_t length) {
    return redis_lpush(redis_cfg_port, list, value, length);
}

int redis_cfg_rpop(const char *list, const redisReply **reply) {
    return redis_rpop(redis_cfg_port, list, reply);
}

int redis_cfg_clientname(WORD slot, const char *name) {
    if (slot != redis_cfg_port)
        return -2;
    const redisReply *reply = nullptr;
    if (slot_reply(slot, &reply, {"CLIENT", "SETNAME", name}) != 0 ||
        reply->type != REDIS_REPLY_STATUS || strcmp(reply->str, "OK") != 0)
        return -2;
    return 0;
}

int redis_cfg_poplist(const char *list, char *buffer, size_t size) {
    return redis_poplist(redis_cfg_port, list, buffer, size);
}

// ---- The same on a slot of the caller's ----

int redis_publish(WORD slot, const char *channel, const char *message, size_t length) {
    return slot_count(slot, {"PUBLISH", channel, std::string_view(message, length)});
}

int redis_lpush(WORD slot, const char *list, const char *value, size_t length) {
    const redisReply *reply = nullptr;
    int result = slot_reply(slot, &reply, {"LPUSH", list, std::string_view(value, length)});
    return result == 0 && reply->type == REDIS_REPLY_ERROR ? SERVER_ERROR : result;
}

int redis_rpop(WORD slot, const char *list, const redisReply **reply) {
    return slot_reply(slot, reply, {"RPOP", list});
}

int redis_poplist(WORD slot, const char *list, char *buffer, size_t size) {
    const redisReply *reply = nullptr;
    int result = redis_rpop(slot, list, &reply);
    if (result == 0 && reply->type == REDIS_REPLY_NIL)
        return 0;
    if (result != 0 || reply->type != REDIS_REPLY_STRING) {
        dbg_printf("\nWarning: redis_cfg_listitem: Could not pop list item!");
        return -1;
    }
    if (reply->len > size || reply->len > REDIS_RECORD_MAX) {
        report_error(ERR_WARNING, "Redis: queued record too long, refused");
        return -4;
    }
    memcpy(buffer, reply->str, reply->len);
    return static_cast<int>(reply->len);
}

// ---- Start-up ----

int redis_flash_setup(WORD *pubsub_slot) {
    if (!redis_allowed() || redis_cfg_init() != 0)
        return 1;
    redis_cfg_del("newcmq");
    jb2file[0] = 0;
    if (redis_cfg_jb2filename(jb2file, sizeof jb2file) == 0 && jb2file[0])
        dbg_printf("\nRedis: jb2 current filename= %s", jb2file);
    redis_cfg_publish("readconfig", "start", 5);
    redis_cfg_publish("configserver", "on", 2);
    MySnprintf(config_path, sizeof config_path, "%s", jb2file);
    *pubsub_slot = redis_pubsub_open(redis_pubsub_onmessage, nullptr);
    if (*pubsub_slot < REDISASYNC_MAX_PORT)
        redis_subscribe_topics(*pubsub_slot);
    return 0;
}

BOOL redis_cfg_execute() {
    BOOL loaded = FALSE;
    if (mirror_on() && redis_cfg_init() == 0) {
        redis_cfg_setup();
        loaded = TRUE;
    }
    if (redis_allowed() && redis_cfg_init() == 0) {
        redis_cfg_publish("readconfig", "done", 4);
        redis_cfg_clientname(redis_cfg_port, "ZEB-Main");
    }
    return loaded;
}

// ---- The record store's calls ----

int redis_store_record(WORD mtype, const char *key, WORD key_length, const char *body,
                       WORD body_length, BOOL *redis_only) {
    *redis_only = FALSE;
    if (mtype >= NUM_MSGTYPE || !mirror_on() || key_length == 0)
        return 0;
    Change c{mtype, false, std::string(key, key_length), record_value(mtype, body, body_length)};
    if (c.value.empty()) {
        report_error(ERR_WARNING, "Redis: record too long, not stored");
        *redis_only = !redis_keeps_file(mtype);
        return REFUSED;
    }
    if (redis_cfg_init() != 0)
        return -1;
    return change_in_turn(c, redis_only);
}

int redis_delete_record(WORD mtype, const char *key, WORD key_length, BOOL *redis_only) {
    *redis_only = FALSE;
    if (mtype >= NUM_MSGTYPE || !mirror_on() || key_length == 0)
        return 0;
    if (redis_cfg_init() != 0)
        return -1;
    return change_in_turn({mtype, true, std::string(key, key_length), {}}, redis_only);
}

int flash_to_redis(WORD mtype, const char *key, WORD key_length, const char *body,
                   WORD body_length) {
    if (mtype >= NUM_MSGTYPE || !mirror_on() || redis_cfg_init() != 0)
        return 0;
    // The record as far as its first ETX, or before a fourth NUL in a row.
    size_t n = 0, nuls = 0;
    for (; n < body_length && body[n] != 0x03; n++) {
        nuls = body[n] ? 0 : nuls + 1;
        if (nuls == 4)
            break;
    }
    n = std::min<size_t>(n, REDIS_RECORD_MAX - code_length(mtype));
    char hash[KEY_SIZE], field[CFG_MESSAGE_BUFFER];
    MySnprintf(hash, sizeof hash, "flash::%s", code_of(mtype));
    redis_cfg_field(key, key_length, field, sizeof field);
    std::string text(body, n);
    redis_secret_blank(mtype, text.data(), text.size());
    return redis_cfg_hset_type(hash, field, code_of(mtype), text.data(), text.size());
}

// ---- Execution ----

void redis_execute_message(WORD mtype, const char *record, WORD length) {
    if (mtype >= NUM_MSGTYPE || !cfgbuf_hooks.create_handler(mtype)) {
        dbg_printf("\nWarning: redis_execute_message: unknown message type!");
        report_error(ERR_WARNING, "Redis: record of an unknown type");
        return;
    }
    message_type_count1[mtype]++;
    cfg_door_scope door("Redis", "");
    cfgbuf_message_queue(record, length, MSRC_FILE, waq_message_default_priority);
}

BOOL redis_execute_record(const char *record, WORD length) {
    for (WORD m = first_message_type[0]; m != CFG_WALK_END; m = cfg_walk_next(0, m)) {
        BYTE n = code_length(m);
        if (length < n || strncasecmp(record, code_of(m), n) != 0)
            continue;
        if (!cfgbuf_hooks.create_handler(m))
            break;
        // The types whose files stay are kept by the store as console records are.
        message_type_count1[m]++;
        cfg_door_scope door("Redis", "");
        cfgbuf_message_queue(record, length, redis_keeps_file(m) ? MSRC_CONSOLE : MSRC_FILE,
                             waq_message_default_priority);
        return TRUE;
    }
    dbg_printf("\nWarning: redis_execute_record: unknown message type!");
    report_error(ERR_WARNING, "Redis: queued record of an unknown type");
    return FALSE;
}

// ---- Every pass ----

size_t redis_cfg_owed() {
    return owed.size();
}

void redis_cfg_pass() {
    redis_pubsub_pass();
    if (owed.empty())
        return;
    DWORD now = read_timer_tick();
    if (owed_tried && now - owed_try_tick < RETRY_MS)
        return;
    owed_tried = true;
    owed_try_tick = now;
    if (redis_cfg_init() == 0 && owed_send())
        dbg_printf("\nRedis: pending changes written ");
}

void redis_cfg_reset() {
    owed.clear();
    owed_at.clear();
    owed_tried = false;
    redis_cfg_port = REDIS_NULLPORT;
    jb2file[0] = 0;
}

// The live state on the live-state server. A status device or GPI input that changes hands its
// report to the live writer and returns at once, so a slow or hung server never holds up a
// driver. The writer task keeps the latest report of every device and input written since
// start and the last 512 changes not yet delivered, sends them as HSET/RPUSH/LTRIM pipelines in
// change order on a non-blocking connection, and sends everything again after a reconnection.
#include "redis/live.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <hiredis/sds.h>

#include "comm/devsetup.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "redis/redis.h"

WORD redis_live_port = REDIS_NULLPORT;

static constexpr const char *LIVE_KEYS[] = {"live::SR", "live::GR"};
// Debug flags "B - Disable Web SR" and "C - REDIS debug".
static constexpr int LIVE_DISABLE_FLAG = 91;
static constexpr int LIVE_DEBUG_FLAG = 140;
// How long the writer sleeps on the connection before it looks at new changes again.
static constexpr int LIVE_POLL_MS = 100;

namespace {

struct live_change {
    WORD kind;
    std::string field;
    std::string report; // the whole value, ending ETX ETX
    uint64_t seq;
};

struct live_field {
    std::string report;
    uint64_t seq = 0;
    bool dirty = false;
};

// The hand-over between the reporting tasks and the writer. The lock guards only these
// tables (no other lock is taken under it, nothing is sent while it is held).
struct live_handover {
    std::mutex lock;
    std::condition_variable wake;
    std::map<std::pair<WORD, std::string>, live_field> fields;
    std::deque<live_change> queue; // changes not yet delivered, at most LIVE_QUEUE_LENGTH
    size_t dirty = 0;              // fields marked to be written
    uint64_t seq = 0;
    bool writer_started = false;
};

// Never destroyed: the writer task may still run while the process exits.
live_handover &live() {
    static live_handover *h = new live_handover;
    return *h;
}

// Keeps the newest LIVE_QUEUE_LENGTH changes of the list; older ones only live on in their field.
void live_queue_trim(std::deque<live_change> &queue) {
    while (queue.size() > static_cast<size_t>(LIVE_QUEUE_LENGTH))
        queue.pop_front();
}

// The three commands of one report: the hash entry, the list append and its trim.
void live_append(WORD port, WORD kind, const std::string &field, const std::string &report,
                 const char *list) {
    redis_multi(port, "HSET %s %b %b", LIVE_KEYS[kind], field.data(), field.size(), report.data(),
                report.size());
    redis_multi(port, "RPUSH %s %b", list, report.data(), report.size());
    redis_multi(port, "LTRIM %s %s -1", list, "-512");
}

// The pipeline in flight (the writer task's own): what it carried, so that it can be given
// back when it fails. Never destroyed, as the hand-over.
std::vector<live_change> &live_batch_changes() {
    static auto *changes = new std::vector<live_change>;
    return *changes;
}
bool live_batch_out = false;
bool live_outage = false; // the live server has not answered since the connection broke

// A broken connection: the batch goes back before newer changes, and every field is sent
// again, since the server may have come back empty.
void live_batch_failed() {
    live_handover &h = live();
    std::lock_guard<std::mutex> guard(h.lock);
    std::vector<live_change> &batch = live_batch_changes();
    for (auto it = batch.rbegin(); it != batch.rend(); ++it)
        h.queue.push_front(*it);
    live_queue_trim(h.queue);
    for (auto &entry : h.fields)
        entry.second.dirty = true;
    h.dirty = h.fields.size();
    batch.clear();
    live_batch_out = false;
}

// Takes the pending changes and the fields still to be written, and appends their pipeline.
bool live_batch_start(WORD port) {
    live_handover &h = live();
    std::vector<live_change> &batch = live_batch_changes();
    std::vector<std::pair<WORD, std::pair<std::string, std::string>>> hash_only;
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (h.queue.empty() && h.dirty == 0)
            return false;
        batch.assign(h.queue.begin(), h.queue.end());
        h.queue.clear();
        // A field whose latest change travels in the batch is written by that change.
        std::unordered_set<uint64_t> carried;
        for (const live_change &c : batch)
            carried.insert(c.seq);
        for (auto &[key, f] : h.fields) {
            if (!f.dirty)
                continue;
            f.dirty = false;
            if (!carried.count(f.seq))
                hash_only.push_back({key.first, {key.second, f.report}});
        }
        h.dirty = 0;
    }
    for (const auto &[kind, fr] : hash_only)
        redis_multi(port, "HSET %s %b %b", LIVE_KEYS[kind], fr.first.data(), fr.first.size(),
                    fr.second.data(), fr.second.size());
    for (const live_change &c : batch)
        live_append(port, c.kind, c.field, c.report, QUEUE_LIVE);
    live_batch_out = true;
    return true;
}

bool live_work_waiting() {
    live_handover &h = live();
    return !h.queue.empty() || h.dirty > 0;
}

// Sleeps on the connection (readable, or writable while output is queued) for a short while.
void live_wait_connection(REDIS *r) {
    if (!r->context || r->context->fd < 0)
        return;
    pollfd p = {r->context->fd, POLLIN, 0};
    if (sdslen(r->context->obuf) > 0)
        p.events |= POLLOUT;
    poll(&p, 1, LIVE_POLL_MS);
}

DWORD live_writer_task(USER_PTR) {
    live_handover &h = live();
    WORD port = redis_live_port;
    REDIS *r = redis_object(port);
    for (;;) {
        if (!live_batch_out) {
            std::unique_lock<std::mutex> guard(h.lock);
            h.wake.wait_for(guard, std::chrono::milliseconds(1000), live_work_waiting);
            if (!live_work_waiting())
                continue;
        }
        if (!r->connected) {
            redis_multi_open(port, TRUE);
            if (!r->connected) {
                // Refused: asked again in a second; meanwhile the changes wait in the table.
                std::unique_lock<std::mutex> guard(h.lock);
                h.wake.wait_for(guard, std::chrono::milliseconds(REDIS_RECONNECT_INTERVAL_MS));
                continue;
            }
            live_batch_failed(); // a new connection: everything is sent again
        }
        if (r->context->err) {
            if (live_batch_out)
                live_batch_failed();
            if (redis_reconnect(port) != 0) {
                std::unique_lock<std::mutex> guard(h.lock);
                h.wake.wait_for(guard, std::chrono::milliseconds(REDIS_RECONNECT_INTERVAL_MS));
                continue;
            }
            live_batch_failed();
        }
        if (!live_batch_out && !live_batch_start(port))
            continue;
        int left = redis_multi_exec(port);
        if (r->context && r->context->err) {
            // Told once per outage; the writer keeps trying once a second meanwhile.
            if (!live_outage)
                dbg_printf("\nredis_live: live server connection lost (%s)", r->context->errstr);
            live_outage = true;
            live_batch_failed();
            continue;
        }
        if (left == 0) {
            if (live_outage)
                dbg_printf("\nredis_live: live server connection made again");
            live_outage = false;
            live_batch_changes().clear();
            live_batch_out = false;
            continue;
        }
        live_wait_connection(r);
    }
}

void live_writer_start() {
    live_handover &h = live();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        if (h.writer_started)
            return;
        h.writer_started = true;
    }
    TASKHDL task_no = exec_task_assign();
    if (task_no == NULL_TASK || exec_task_create_ex(task_no, live_writer_task, 0x10000, 0, 0, 0,
                                                    task_no, 0xFFFF) != RET_OK) {
        report_error(ERR_WARNING, "redis_live: no task for the live writer");
        std::lock_guard<std::mutex> guard(h.lock);
        h.writer_started = false;
    }
}

// Hands one report to the writer: the latest per field, and the change for the list.
int live_handover_report(WORD kind, const char *report, int length) {
    // The field is the text after the two-letter code up to the first NUL.
    int text = static_cast<int>(strnlen(report, static_cast<size_t>(length)));
    if (text > LIVE_REPORT_TEXT_MAX)
        text = LIVE_REPORT_TEXT_MAX;
    if (text <= 2)
        return -1;
    live_handover &h = live();
    {
        std::lock_guard<std::mutex> guard(h.lock);
        live_change c{kind, std::string(report + 2, static_cast<size_t>(text - 2)),
                      std::string(report, static_cast<size_t>(length)), ++h.seq};
        live_field &f = h.fields[{kind, c.field}];
        f.report = c.report;
        f.seq = c.seq;
        if (!f.dirty)
            h.dirty++;
        f.dirty = true;
        h.queue.push_back(std::move(c));
        live_queue_trim(h.queue);
    }
    h.wake.notify_one();
    return 0;
}

// Common to both kinds: Redis in use, live writes not switched off, a live slot.
bool live_enabled() {
    if (debug_flag[LIVE_DISABLE_FLAG] || !redis_allowed())
        return false;
    {
        // Start-up found no free slot: the first reporters try again, one at a time.
        live_handover &h = live();
        std::lock_guard<std::mutex> guard(h.lock);
        if (redis_live_port == REDIS_NULLPORT)
            redis_live_port = redis_live_assign_port();
        if (redis_live_port == REDIS_NULLPORT)
            return false;
    }
    live_writer_start();
    return true;
}

} // namespace

WORD redis_live_assign_port() {
    WORD port = redis_assign_port();
    if (port != REDIS_NULLPORT)
        redis_ipport(port, redis_live_ipport_setting);
    return port;
}

int redis_live_disconnect() {
    REDIS *r = redis_object(redis_live_port);
    if (!r || !r->connected)
        return 0;
    redis_disconnect(redis_live_port);
    return 0;
}

// The configuration wrappers' conventions: -1 no slot or connection, -3 release failure, -2
// command failure, else the integer reply.
static int live_integer_command(const char *format, ...) {
    REDIS *r = redis_object(redis_live_port);
    if (!r)
        return -1;
    redis_multi_open(redis_live_port, FALSE);
    if (!r->connected)
        return -1;
    if (redis_free(redis_live_port) != 0 && redis_reconnect(redis_live_port) != 0)
        return -3;
    va_list ap;
    va_start(ap, format);
    int err = redis_vcommand(redis_live_port, format, ap);
    va_end(ap);
    if (err != 0 || redis_gettype(redis_live_port) != REDIS_TYPE_INTEGER)
        return -2;
    return static_cast<int>(r->reply->integer);
}

int redis_live_del(const char *key) {
    return live_integer_command("DEL %s", key);
}

int redis_live_hset(const char *key, const char *field, const BYTE *value, int length) {
    return live_integer_command("HSET %s %s %b", key, field, value, static_cast<size_t>(length));
}

void redis_live_init() {
    if (redis_live_port == REDIS_NULLPORT)
        redis_live_port = redis_live_assign_port();
    if (redis_live_port == REDIS_NULLPORT)
        return;
    for (const char *key :
         {LIVE_KEYS[LIVE_TYPE_SR], LIVE_KEYS[LIVE_TYPE_GR], QUEUE_LIVE, QUEUE_TERM})
        redis_live_del(key);
    redis_live_disconnect();
    live_writer_start();
}

int redis_live_multi(WORD port, WORD kind, const BYTE *report, int length, const char *list) {
    REDIS *r = redis_object(port);
    if (!r || kind > LIVE_TYPE_GR || !report || length <= 0)
        return -1;
    redis_multi_open(port, FALSE);
    const char *text = reinterpret_cast<const char *>(report);
    int n = static_cast<int>(strnlen(text, static_cast<size_t>(length)));
    if (n > LIVE_REPORT_TEXT_MAX)
        n = LIVE_REPORT_TEXT_MAX;
    if (n <= 2)
        return -1;
    live_append(port, kind, std::string(text + 2, static_cast<size_t>(n - 2)),
                std::string(text, static_cast<size_t>(length)), list);
    return redis_multi_exec(port);
}

int redis_live_SR(DWORD statdev_index) {
    if (!live_enabled())
        return -1;
    char report[LIVE_REPORT_SIZE];
    WORD n = rstatdev_remote_update(statdev_index, report, LIVE_REPORT_SIZE - 1);
    if (n == 0)
        return -1;
    report[n++] = 0x03;
    int result = live_handover_report(LIVE_TYPE_SR, report, n);
    if (result != 0 && debug_flag[LIVE_DEBUG_FLAG])
        dbg_printf("redis_live_SR: left reply=%d", result);
    return result;
}

int redis_live_GR(WORD gpi_port, WORD gpi_address, BOOL state) {
    if (!live_enabled())
        return -1;
    char report[LIVE_REPORT_SIZE];
    WORD n = rgpi_remote_update(my_interface_no, gpi_port, gpi_address, state ? 1 : 0, report,
                                LIVE_REPORT_SIZE - 1);
    if (n == 0)
        return -1;
    report[n++] = 0x03;
    int result = live_handover_report(LIVE_TYPE_GR, report, n);
    if (result != 0 && debug_flag[LIVE_DEBUG_FLAG])
        dbg_printf("redis_live_GR: left reply=%d", result);
    return result;
}

// The front panel's data event queues: one bounded ring of events per link port, filled by
// reporters in any thread and emptied one event at a time by the port's link task.
#include "frontpanel/uipevent.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uiplink.h"
#include "log/debugflags.h"
#include "log/logger.h"

namespace {

// Debug switches: the front panel's trace, no data events at all, no queue limits.
constexpr int FLAG_UIP_DEBUG = 0x40;
constexpr int FLAG_QUEUE_NO_LIMIT = 0x56;
constexpr int FLAG_NO_DATA_EVENTS = 0x66;
// The verbosity bit of the queue's trace lines.
constexpr WORD VERBOSE_QUEUE = 0x0004;

BOOL queue_traced() {
    return debug_flag[FLAG_UIP_DEBUG] && (debug_output_verbosity & VERBOSE_QUEUE);
}

constexpr WORD UIP_EVENT_PORTS = 2;

const char *const event_names[MAX_UIP_DATA_EVENT] = {
    "UIPDEVT_PANEL_RESTART",
    "UIPDEVT_FIRMWARE_REQUEST",
    "UIPDEVT_PAGE_CHANGE",
    "UIPDEVT_DATA_ENTRY",
    "UIPDEVT_COMLED_CHANGE",
    "UIPDEVT_NEW_IPPORT",
    "UIPDEVT_DEL_IPPORT",
    "UIPDEVT_NEW_SRVPORT",
    "UIPDEVT_DEL_SRVPORT",
    "UIPDEVT_NEW_SOCKET",
    "UIPDEVT_DEL_SOCKET",
    "UIPDEVT_IPTX",
    "UIPDEVT_IPRX",
    "UIPDEVT_UDPTX",
    "UIPDEVT_UDPRX",
    "UIPDEVT_VCTX",
    "UIPDEVT_VCRX",
    "UIPDEVT_WSCTX",
    "UIPDEVT_WSCRX",
    "UIPDEVT_TICK",
    "UIPDEVT_IPPORT_TIMEOUT",
    "UIPDEVT_USER_MESSAGE",
    "UIPDEVT_SUMMARY_MESSAGE",
    "UIPDEVT_CELL_WRITE",
    "UIPDEVT_PAGE_REFRESH",
    "UIPDEVT_TIMER_PREVAL",
    "UIPDEVT_NEW_GPI_PORT",
    "UIPDEVT_GPI_OUTPUT_CHANGE",
    "UIPDEVT_GPI_INPUT_CHANGE",
    "UIPDEVT_LED_CHANGE",
};

struct queued_event {
    WORD kind;
    WORD count;
    UIP_DATA_EVENT_INFO info;
};

// A ring: events at first .. first + length - 1 (modulo the pool).
struct event_queue {
    std::mutex lock;
    int first = 0;
    int length = 0;
    std::array<queued_event, UIP_EVENT_QUEUE_POOL> events;
};

event_queue queues[UIP_EVENT_PORTS];
std::mutex debug_lock; // keeps one event's trace lines together; taken before a queue's lock

std::atomic<UIP_DATA_EVENT_EXECUTOR> executor{nullptr};
std::atomic<void (*)(WORD)> wake{nullptr};

void wake_port(WORD port_no) {
    if (auto w = wake.load())
        w(port_no);
}

// Drops the oldest event; the caller holds the queue's lock and the queue is not empty.
void drop_oldest(event_queue &q) {
    q.first = (q.first + 1) % UIP_EVENT_QUEUE_POOL;
    q.length--;
}

// Ports and sockets made and taken away: they build the executor's tables, which the panel
// shows when it is back. The other events tell activity of the moment.
bool registration(WORD kind) {
    switch (kind) {
    case UIPDEVT_NEW_IPPORT:
    case UIPDEVT_DEL_IPPORT:
    case UIPDEVT_NEW_SRVPORT:
    case UIPDEVT_DEL_SRVPORT:
    case UIPDEVT_NEW_SOCKET:
    case UIPDEVT_DEL_SOCKET:
    case UIPDEVT_NEW_GPI_PORT:
        return true;
    default:
        return false;
    }
}

// The place (from the head) of the oldest event that is no registration; length when none.
int oldest_activity(const event_queue &q) {
    int i = 0;
    while (i < q.length && registration(q.events[(q.first + i) % UIP_EVENT_QUEUE_POOL].kind))
        i++;
    return i;
}

// Drops the event at place i (from the head): the events before it move one place on.
void drop_at(event_queue &q, int i) {
    for (int j = i; j > 0; j--)
        q.events[(q.first + j) % UIP_EVENT_QUEUE_POOL] =
            q.events[(q.first + j - 1) % UIP_EVENT_QUEUE_POOL];
    drop_oldest(q);
}

} // namespace

void uip_debug_lock() {
    debug_lock.lock();
}

void uip_debug_unlock() {
    debug_lock.unlock();
}

const char *uip_data_event_name(WORD kind) {
    return kind < MAX_UIP_DATA_EVENT ? event_names[kind] : "?";
}

BOOL uip_data_event_values(WORD port_no, WORD kind, int line, const char *name1, const char *name2,
                           WORD count, const DWORD *values) {
    if (debug_flag[FLAG_NO_DATA_EVENTS] || !serial_enable)
        return FALSE;
    if (port_no >= UIP_EVENT_PORTS) {
        report_error(ERR_SOFTWARE, "Front panel data event for an unknown port");
        return FALSE;
    }
    if (count > MAX_DATA_EVENT_PARAM) {
        report_error(ERR_FATAL, "Front panel data event with more than 8 values");
        return FALSE;
    }
    queued_event e;
    e.kind = kind;
    e.count = count;
    e.info.line = static_cast<WORD>(line);
    e.info.name1 = NULL_DEVNAME;
    e.info.name2 = NULL_DEVNAME;
    int at = 4 * count;
    int room = UIP_DATA_EVENT_BUFFER - at;
    size_t length1 = name1 ? strlen(name1) : 0;
    size_t length2 = name2 ? strlen(name2) : 0;
    if (name1)
        room -= static_cast<int>(length1) + 1;
    if (name2)
        room -= static_cast<int>(length2) + 1;
    // The buffer keeps one byte spare: eight values and a 31-character text do not fit.
    if (room < 1) {
        uip_port_event_count(port_no, UPE_EVENT_REFUSED);
        report_error(ERR_SOFTWARE, "Front panel data event texts too long");
        return FALSE;
    }
    if (count)
        memcpy(e.info.buffer, values, 4 * count);
    if (name1) {
        e.info.name1 = static_cast<WORD>(at);
        memcpy(e.info.buffer + at, name1, length1 + 1);
        at += static_cast<int>(length1) + 1;
    }
    if (name2) {
        e.info.name2 = static_cast<WORD>(at);
        memcpy(e.info.buffer + at, name2, length2 + 1);
    }
    event_queue &q = queues[port_no];
    {
        std::lock_guard<std::mutex> hold_debug(debug_lock);
        std::lock_guard<std::mutex> hold(q.lock);
        DWORD now = read_timer_tick();
        e.info.gtick = now;
        // The pool is the hard bound whatever the limits: a full ring loses its oldest first.
        if (q.length == UIP_EVENT_QUEUE_POOL)
            drop_oldest(q);
        q.events[(q.first + q.length) % UIP_EVENT_QUEUE_POOL] = e;
        q.length++;
        uip_port_event_count(port_no, UPE_EVENT_QUEUED);
        uip_port_event_count(port_no, UPE_EVENT_KIND + kind);
        if (queue_traced())
            dbg_printf("\nuip_data_event qidx=%02d evt=%02d qlen=%04d %s line=%04d ",
                       (q.first + q.length - 1) % UIP_EVENT_QUEUE_POOL % 100, kind, q.length,
                       uip_data_event_name(kind), line);
        // The limits drop activity only: a registration dropped while the panel is away would
        // leave its device out of the panel's lists until a restart. The pool above still
        // bounds everything.
        int activity = oldest_activity(q);
        if (!debug_flag[FLAG_QUEUE_NO_LIMIT] && activity < q.length) {
            int32_t limit = event_queue_limit;
            int32_t timeout = event_queue_timeout;
            if (limit > 0 && q.length > limit) {
                drop_at(q, activity);
                uip_port_event_count(port_no, UPE_EVENT_DROP_LENGTH);
                if (debug_flag[FLAG_UIP_DEBUG])
                    dbg_printf("\n%sMain event dropped from queue (quecnt=%d) ",
                               port_no ? "ACO" : "UIP", q.length);
            } else if (timeout > 0) {
                DWORD age = now - q.events[(q.first + activity) % UIP_EVENT_QUEUE_POOL].info.gtick;
                if (static_cast<int32_t>(age) > timeout) {
                    drop_at(q, activity);
                    uip_port_event_count(port_no, UPE_EVENT_DROP_AGE);
                    if (debug_flag[FLAG_UIP_DEBUG])
                        dbg_printf("\n%s Main event dropped from queue (age=%ld) ",
                                   port_no ? "ACO" : "UIP", static_cast<long>(age));
                }
            }
        }
    }
    wake_port(port_no);
    return TRUE;
}

BOOL uip_data_event(WORD port_no, WORD kind, int line, const char *name1, const char *name2,
                    int count, ...) {
    if (count < 0 || count > MAX_DATA_EVENT_PARAM) {
        report_error(ERR_FATAL, "Front panel data event with more than 8 values");
        return FALSE;
    }
    DWORD values[MAX_DATA_EVENT_PARAM];
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; i++)
        values[i] = va_arg(args, DWORD);
    va_end(args);
    return uip_data_event_values(port_no, kind, line, name1, name2, static_cast<WORD>(count),
                                 values);
}

void uip_data_event_slot(WORD port_no, WORD kind, int line, const char *name1, const char *name2,
                         WORD count, const DWORD *values) {
    uip_data_event_values(port_no, kind, line, name1, name2, count, values);
}

BOOL uip_data_event_retrieve(WORD port_no, WORD *kind) {
    if (port_no >= UIP_EVENT_PORTS)
        return FALSE;
    event_queue &q = queues[port_no];
    queued_event e;
    BOOL more;
    {
        std::lock_guard<std::mutex> hold(q.lock);
        if (q.length == 0)
            return FALSE;
        e = q.events[q.first];
        if (queue_traced())
            dbg_printf("\nuip_data_unque qidx=%02d evt=%02d qlen=%04d %s ", q.first % 100, e.kind,
                       q.length - 1, uip_data_event_name(e.kind));
        drop_oldest(q);
        more = q.length > 0;
    }
    uip_port_event_count(port_no, UPE_EVENT_RETRIEVED);
    if (more)
        wake_port(port_no);
    if (kind)
        *kind = e.kind;
    // The texts were stored with their NULs inside the buffer; a position past it (never
    // written so) reads as empty.
    char text1[UIP_DATA_EVENT_BUFFER + 1] = "";
    char text2[UIP_DATA_EVENT_BUFFER + 1] = "";
    auto text_at = [&](WORD at, char *out) {
        if (at >= UIP_DATA_EVENT_BUFFER)
            return;
        size_t n =
            strnlen(reinterpret_cast<const char *>(e.info.buffer + at), UIP_DATA_EVENT_BUFFER - at);
        memcpy(out, e.info.buffer + at, n);
        out[n] = 0;
    };
    text_at(e.info.name1, text1);
    text_at(e.info.name2, text2);
    DWORD values[MAX_DATA_EVENT_PARAM];
    memcpy(values, e.info.buffer, 4 * e.count);
    UIP_DATA_EVENT_EXECUTOR run = executor.load();
    if (!run)
        return FALSE;
    return run(port_no, e.kind, e.info.line, text1, text2, e.count, values);
}

WORD uip_data_event_queue_length(WORD port_no) {
    if (port_no >= UIP_EVENT_PORTS)
        return 0;
    std::lock_guard<std::mutex> hold(queues[port_no].lock);
    return static_cast<WORD>(queues[port_no].length);
}

void uip_data_event_queue_clear(WORD port_no) {
    if (port_no >= UIP_EVENT_PORTS)
        return;
    std::lock_guard<std::mutex> hold(queues[port_no].lock);
    queues[port_no].first = 0;
    queues[port_no].length = 0;
}

void uip_data_event_executor_register(UIP_DATA_EVENT_EXECUTOR run) {
    executor = run;
}

void uip_data_event_wake_register(void (*w)(WORD port_no)) {
    wake = w;
}

void uip_tcpip_tx_event(WORD socket, DWORD timeout) {
    uip_data_event(0, UIPDEVT_IPTX, __LINE__, nullptr, nullptr, 3, DWORD{0}, DWORD{socket},
                   timeout);
}

void uip_tcpip_rx_event(WORD socket, DWORD timeout) {
    uip_data_event(0, UIPDEVT_IPRX, __LINE__, nullptr, nullptr, 3, DWORD{0}, DWORD{socket},
                   timeout);
}

// Small services on routers and outputs that readers, output control and the network code
// rely on: take timers and status-request stamps, the two take events of a router, the
// output-control start-up delay, preference texts, the net-router store, the IP ports of a
// networked router, the global-network fields and predicates over the device-model table.
// Owns the preference table, the net-router store and the start-up window of the delay.
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "comm/ports.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/pgmmem.h"
#include "router/lists.h"
#include "router/take.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"

// ---- Take timers and status-request stamps ----

LONG router_output_timer(MEMIDX output, LONG tvalue) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    // A record may destroy the output while a reader's task still works on it: nothing to time.
    if (!o)
        return 0;
    LONG was = o->timer;
    if (tvalue == -1) {
        o->timer = 0;
        exec_elapsed_time(&o->gtick);
    } else if (tvalue != 0) {
        o->timer = tvalue;
        exec_elapsed_time(&o->gtick);
    } else if (o->timer > 0) {
        o->timer -= exec_elapsed_time(&o->gtick);
        if (o->timer <= 0) {
            o->timer = -1;
            return -1;
        }
    }
    return was;
}

BOOL router_output_event_check(MEMIDX output, DWORD timeout) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o)
        return FALSE;
    // The stamp is the millisecond tick (router_output_event_set); the difference wraps with it.
    if (read_timer_tick() - static_cast<DWORD>(o->event_timer) < timeout)
        return FALSE;
    // The driver is told of the output again at its next use.
    o->flags &= ~RO_FLAG_REGISTERED;
    return TRUE;
}

// ---- Take events ----

namespace {

int take_event_create() {
    int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Routers are created on demand by names from outside; running out of descriptors leaves
    // this router without wake-ups (its reader still polls) instead of stopping the unit.
    if (fd < 0)
        report_error(ERR_WARNING, "Router take event not created");
    return fd;
}

void take_event_release(int *fd) {
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

// Adds 1 to the counter. A counter at its maximum has a waiter to wake already.
void take_event_signal(int fd) {
    if (fd < 0)
        return;
    uint64_t one = 1;
    if (write(fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one) && errno != EAGAIN)
        report_error(ERR_FATAL, "");
}

int take_event(MEMIDX router, BOOL set_event, bool indexed) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return -1;
    int fd = indexed ? r->indexed_take_event : r->roc_take_event;
    if (set_event)
        take_event_signal(fd);
    return fd;
}

} // namespace

void router_take_events_create(ROUTER *r) {
    r->indexed_take_event = take_event_create();
    r->roc_take_event = take_event_create();
}

void router_take_events_release(ROUTER *r) {
    take_event_release(&r->indexed_take_event);
    take_event_release(&r->roc_take_event);
}

int router_take_event(MEMIDX router, BOOL set_event) {
    return take_event(router, set_event, false);
}

int router_indexed_take_event(MEMIDX router, BOOL set_event) {
    return take_event(router, set_event, true);
}

// ---- Output-control readiness ----

namespace {

// The tally start time is read and written without the router lock (the tally task, the
// communication monitor and the configuration task); each access is one atomic word.
std::atomic_ref<int32_t> tally_start() {
    return std::atomic_ref<int32_t>(*router_hooks.tally_start_time);
}

// The start-up window of router_oc_reset: milliseconds left (-1 before the first call) and
// the tick it counts from. Only the communication monitor task touches them.
int32_t oc_window_ms = -1;
int32_t oc_window_tick = 0;

// Delays are compared on the 30-bit elapsed time, and a negative value means "no delay".
constexpr int32_t OC_ENABLE_TIME_MAX = 0x3FFFFFFF;

} // namespace

int32_t router_oc_tick_stamp() {
    int32_t now = 0;
    exec_elapsed_time(&now);
    // Kept positive, so the stamp never reads as "no delay" (negative) after the tick's top
    // bit is set, and never 0 ("not started"): a stamp at tick 0 is taken a moment earlier.
    now &= 0x7FFFFFFF;
    return now != 0 ? now : 0x7FFFFFFE;
}

void router_oc_enable_time(MEMIDX router, DWORD time) {
    {
        router_lock lock;
        ROUTER *r = router_record(router);
        if (!r)
            return;
        r->oc_enable_time = time > static_cast<DWORD>(OC_ENABLE_TIME_MAX)
                                ? OC_ENABLE_TIME_MAX
                                : static_cast<int32_t>(time);
    }
    // The first delay switches readiness checking on for the whole unit.
    int32_t expected = tally_start().load();
    while (expected < 0 && !tally_start().compare_exchange_weak(expected, 0)) {
    }
}

BOOL router_oc_ready(MEMIDX router) {
    int32_t start = tally_start().load();
    if (start < 0)
        return TRUE;
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r)
        return FALSE;
    if (r->oc_enable_time < 0)
        return TRUE;
    if (start == 0) {
        r->oc_ready = FALSE;
        return FALSE;
    }
    if (r->oc_ready)
        return TRUE;
    if (exec_elapsed_check(start) < r->oc_enable_time)
        return FALSE;
    dbg_printf("\nRoc forced update rtridx %d ready ", router);
    r->oc_ready = TRUE;
    return TRUE;
}

void router_oc_reset(BOOL online, BOOL offline) {
    if (tally_start().load() < 0)
        return;
    if (oc_window_ms < 0) {
        oc_window_ms = 30000;
        exec_elapsed_time(&oc_window_tick);
        return;
    }
    if (oc_window_ms > 0) {
        if (offline)
            oc_window_ms = 15000;
        oc_window_ms -= exec_elapsed_time(&oc_window_tick);
        if (oc_window_ms < 0)
            oc_window_ms = 0;
        return;
    }
    if (!online)
        return;
    dbg_printf("\nrouter_oc: device online detected ");
    int32_t largest = 0;
    {
        router_lock lock;
        for (WORD index = 0; array_scan2(atp_router, &index); index++) {
            ROUTER *r = router_record(index);
            if (!r || r->oc_enable_time < 0)
                continue;
            r->oc_ready = FALSE;
            if (r->oc_enable_time > largest)
                largest = r->oc_enable_time;
        }
        tally_start().store(router_oc_tick_stamp());
    }
    if (largest > 0)
        roc_forced_update_set(static_cast<DWORD>(largest) * 10 / 15);
}

// ---- Preferences ----

namespace {

constexpr WORD ROUTER_PREFS_COUNT = 32;

struct ROUTER_PREF {
    char router_name[ROUTER_NAME_SIZE];
    char prefs[ROUTER_PREFS_SIZE];
};

// Every text received, also for routers that do not exist yet; entries are never removed.
// The mutex is a leaf: nothing else is taken while it is held.
std::mutex router_prefs_mutex;
ROUTER_PREF router_prefs[ROUTER_PREFS_COUNT];
WORD router_prefs_put = 0;

// The entry of that name, ROUTER_PREFS_COUNT when none; the caller holds the mutex.
WORD prefs_find(const char *name) {
    for (WORD i = 0; i < router_prefs_put; i++) {
        if (strcmp(router_prefs[i].router_name, name) == 0)
            return i;
    }
    return ROUTER_PREFS_COUNT;
}

} // namespace

void router_prefs_init() {
    std::lock_guard hold(router_prefs_mutex);
    memset(router_prefs, 0, sizeof router_prefs);
    router_prefs_put = 0;
}

void router_prefs_save(int32_t, const char *vname_suffix, const char *text) {
    const char *name = vname_suffix ? vname_suffix : "";
    if (!router_name_ok(name, TRUE)) {
        if (name[0] == '\0')
            report_error(ERR_WARNING, "Router preferences without a router name");
        return;
    }
    {
        std::lock_guard hold(router_prefs_mutex);
        WORD entry = prefs_find(name);
        if (entry == ROUTER_PREFS_COUNT) {
            if (router_prefs_put >= ROUTER_PREFS_COUNT) {
                report_error(ERR_WARNING, "Router preference table full: text dropped");
                return;
            }
            entry = router_prefs_put++;
            strncopy2(router_prefs[entry].router_name, name, ROUTER_NAME_SIZE - 1);
        }
        strncopy2(router_prefs[entry].prefs, text ? text : "", ROUTER_PREFS_SIZE - 1);
    }
    router_prefs_store(name);
}

void router_prefs_store(const char *router_name) {
    if (!router_name || router_name[0] == '\0')
        return;
    char text[ROUTER_PREFS_SIZE];
    {
        std::lock_guard hold(router_prefs_mutex);
        WORD entry = prefs_find(router_name);
        if (entry == ROUTER_PREFS_COUNT)
            return;
        memcpy(text, router_prefs[entry].prefs, sizeof text);
    }
    router_lock lock;
    MEMIDX router = NULL_MEMIDX;
    if (!find_router_index(router_name, &router))
        return;
    ROUTER *r = router_record(router);
    if (!r)
        return;
    strncopy2(r->prefs, text, ROUTER_PREFS_SIZE - 1);
    if (r->init_fnc)
        router_event(router, NULL_MEMIDX, VAREVT_RTRPREF);
}

void router_prefs_retrieve(MEMIDX router, char *buffer, WORD buffer_length) {
    if (!buffer || buffer_length == 0)
        return;
    buffer[0] = '\0';
    router_lock lock;
    if (ROUTER *r = router_record(router))
        strncopy2(buffer, r->prefs, buffer_length - 1);
}

// ---- Net routers ----

namespace {

// Router names marked as network routers, also of routers that do not exist yet; each
// object is the 32-bit value 1.
OBTHDL obt_netrouter = NULL_OBTHDL;

} // namespace

void netrouter_init() {
    if (obt_netrouter == NULL_OBTHDL)
        obt_netrouter = object_type_create(4, sizeof(DWORD), ROUTER_NAME_SIZE, TRUE);
}

BOOL router_netrouter_set(const char *router_name) {
    if (!router_name || router_name[0] == '\0')
        return FALSE;
    MEMIDX router = NULL_MEMIDX;
    if (get_router_index(router_name, &router) == RETVAL_FAIL)
        return FALSE;
    router_flag_set(router, RF_NETROUTER, RF_NETROUTER);
    if (obt_netrouter != NULL_OBTHDL) {
        DWORD one = 1;
        object_create2(obt_netrouter, router_name, &one);
    }
    return TRUE;
}

void router_netrouter_clear(MEMIDX router) {
    char name[ROUTER_NAME_SIZE] = "";
    {
        router_lock lock;
        ROUTER *r = router_record(router);
        if (!r || r->name[0] == '\0')
            return;
        r->flags &= ~RF_NETROUTER;
        strncopy2(name, r->name, ROUTER_NAME_SIZE - 1);
    }
    if (obt_netrouter != NULL_OBTHDL)
        object_delete_by_name(obt_netrouter, name);
}

// Every mark goes, also the names of routers that no longer exist: the network-router list
// is set whole again after this.
void router_netrouter_clear_all() {
    {
        router_lock lock;
        for (WORD index = 0; array_scan2(atp_router, &index); index++) {
            if (ROUTER *r = router_record(index))
                r->flags &= ~RF_NETROUTER;
        }
    }
    if (obt_netrouter != NULL_OBTHDL)
        object_type_clear(obt_netrouter);
}

BOOL router_netrouter_get(MEMIDX router) {
    router_lock lock;
    ROUTER *r = router_record(router);
    return r && (r->flags & RF_NETROUTER) ? TRUE : FALSE;
}

BOOL router_netrouter_get2(const char *router_name) {
    if (obt_netrouter == NULL_OBTHDL || !router_name || router_name[0] == '\0')
        return FALSE;
    return object_find(obt_netrouter, router_name) != NULL_OBJIDX ? TRUE : FALSE;
}

// ---- IP ports of a networked router ----

namespace {

// The value of the global variable "<prefix><router name>" as a port; 0 when the variable is
// missing or empty. A value that is no port (not a whole number, or above 65535) is refused
// with a warning that names the variable, never cut to 16 bits into some other port.
WORD ipport_variable(const char *prefix, const char *router_name) {
    char variable[VAR_NAME_MAX + 1];
    MySnprintf(variable, sizeof variable, "%s%.25s", prefix, router_name);
    char value[32] = "";
    if (get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, variable, value, sizeof value) == 0 ||
        value[0] == '\0')
        return 0;
    WORD port = 0;
    if (!parse_number_as<WORD>(value, 10, 0, 0xFFFF, &port, variable))
        return 0;
    return port;
}

} // namespace

router_format_ports router_format_ports_read(const char *format) {
    router_format_ports r = {TRUE, 0, 0, ""};
    if (!format || format[0] != ':')
        return r;
    // The two fields after the first and second colon; what follows a third is no port.
    const char *field = format + 1;
    for (int which = 0; which < 2; which++) {
        const char *end = strchr(field, ':');
        size_t length = end ? static_cast<size_t>(end - field) : strlen(field);
        if (length > 0) {
            DWORD value = 0;
            bool digits = length <= 5;
            for (size_t i = 0; digits && i < length; i++) {
                digits = field[i] >= '0' && field[i] <= '9';
                value = value * 10 + static_cast<DWORD>(field[i] - '0');
            }
            if (!digits || value == 0 || value > 0xFFFF) {
                r.valid = FALSE;
                r.port1 = r.port2 = 0;
                size_t n = 0;
                for (size_t i = 0; i < length && n + 1 < sizeof r.bad; i++) {
                    char c = field[i];
                    r.bad[n++] = c >= 0x20 && c < 0x7F ? c : '?';
                }
                r.bad[n] = 0;
                return r;
            }
            (which == 0 ? r.port1 : r.port2) = static_cast<WORD>(value);
        }
        if (!end)
            break;
        field = end + 1;
    }
    return r;
}

BOOL router_get_ipport(WORD model, MEMIDX router, const char *format, WORD *ipport1,
                       WORD *ipport2) {
    *ipport1 = 0;
    *ipport2 = 0;
    if (!comm_network_router2(model))
        return FALSE;
    router_format_ports given = router_format_ports_read(format);
    if (!given.valid)
        return FALSE;
    WORD p1 = given.port1, p2 = given.port2;
    if (p1 == 0 || p2 == 0) {
        char name[ROUTER_NAME_SIZE] = "";
        {
            router_lock lock;
            if (ROUTER *r = router_record(router))
                strncopy2(name, r->name, ROUTER_NAME_SIZE - 1);
        }
        if (name[0] != '\0') {
            if (p1 == 0)
                p1 = ipport_variable("IPPORT1_", name);
            if (p2 == 0)
                p2 = ipport_variable("IPPORT2_", name);
        }
    }
    if (p1 == 0)
        p1 = p2;
    if (p2 == 0)
        p2 = p1;
    if (p1 == 0)
        p1 = p2 = comm_get_device_ipport(model, router);
    *ipport1 = p1;
    *ipport2 = p2;
    return TRUE;
}

// ---- Global-network fields ----

WORD router_host_index(MEMIDX router, WORD node_index, BOOL write) {
    router_lock lock;
    ROUTER *r = router_record(router);
    if (!r) {
        report_error(ERR_SOFTWARE, "");
        return NO_GBLNET_NODE;
    }
    WORD host = r->gblnet_host_node_index;
    if (write)
        r->gblnet_host_node_index = node_index;
    return host;
}

namespace {

// One of the four queue locations that locations_of() gives under the lock, replaced by qindex
// when write; the location before. The slot number is the caller's own constant, so one out of
// range is a program fault.
template <class Locations>
MEMIDX queue_location(WORD qloc_index, MEMIDX qindex, BOOL write, Locations locations_of) {
    if (qloc_index > 3) {
        report_error(ERR_FATAL, "Router host ID error ");
        return NULL_MEMIDX;
    }
    router_lock lock;
    MEMIDX *locations = locations_of();
    if (!locations) {
        report_error(ERR_SOFTWARE, "");
        return NULL_MEMIDX;
    }
    MEMIDX location = locations[qloc_index];
    if (write)
        locations[qloc_index] = qindex;
    return location;
}

} // namespace

MEMIDX router_queue_location(WORD qloc_index, MEMIDX router, MEMIDX qindex, BOOL write) {
    return queue_location(qloc_index, qindex, write, [router]() -> MEMIDX * {
        ROUTER *r = router_record(router);
        return r ? r->gblnet_qloc : nullptr;
    });
}

MEMIDX router_output_queue_location(WORD qloc_index, MEMIDX output, MEMIDX qindex, BOOL write) {
    return queue_location(qloc_index, qindex, write, [output]() -> MEMIDX * {
        ROUTER_OUTPUT *o = router_output_record(output);
        return o ? o->gblnet_info.qloc : nullptr;
    });
}

WORD router_output_host_index(MEMIDX output, WORD node_index, BOOL write) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        report_error(ERR_SOFTWARE, "");
        return NO_GBLNET_NODE;
    }
    ROUTER *r = router_record(o->router);
    WORD router_host = r ? r->gblnet_host_node_index : NO_GBLNET_NODE;
    char text[96];
    if (router_host == NO_GBLNET_NODE) {
        MySnprintf(text, sizeof text, "GLBNET: router %d::%d host node unknown ??? ", o->router,
                   output);
        report_error(ERR_SOFTWARE, text);
    } else if (node_index != NO_GBLNET_NODE && node_index != router_host) {
        MySnprintf(text, sizeof text, "GLBNET: dest'n %d::%d hostnode=%d != rtr=%d ", o->router,
                   output, node_index, router_host);
        report_error(ERR_SOFTWARE, text);
    }
    WORD host = o->gblnet_info.host_node_index;
    if (write)
        o->gblnet_info.host_node_index = node_index;
    return host;
}

// The node index comes from the global network's peers: a mismatch is reported, not fatal.
BOOL router_output_subscription_pending_query(MEMIDX output, WORD node_index) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    ROUTER *r = router_record(o->router);
    if (!r || node_index != r->gblnet_host_node_index)
        report_error(ERR_SOFTWARE, "Router host ID error ");
    return o->gblnet_info.qloc[1] != NULL_MEMIDX ? TRUE : FALSE;
}

WORD router_output_gblnet_node_insert(MEMIDX output, WORD node_index) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        report_error(ERR_SOFTWARE, "");
        return NULL_QINDEX;
    }
    if (node_index >= NO_GBLNET_NODE) {
        report_error(ERR_WARNING, "Global network node out of range");
        return o->gblnet_info.subscribed_node_list.end;
    }
    OUTPUT_GBLNET_INFO &info = o->gblnet_info;
    // The bitmap is passed fresh with every call: the record moves when its pool grows.
    if (!queueBMX_queued(&info.subscribed_node_list, info.subscribed_node_list_bitmap, node_index))
        queueBMX_after(&info.subscribed_node_list, info.subscribed_node_list_bitmap, node_index,
                       info.subscribed_node_list.end, &info.subscribed_node_list.start,
                       &info.subscribed_node_list.end);
    return info.subscribed_node_list.end;
}

void router_output_gblnet_node_delete(MEMIDX output, WORD qindex) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    OUTPUT_GBLNET_INFO &info = o->gblnet_info;
    WORD node = NO_GBLNET_NODE;
    unqueueBMX(&info.subscribed_node_list, info.subscribed_node_list_bitmap, &node, qindex,
               &info.subscribed_node_list.start, &info.subscribed_node_list.end);
}

void router_output_gblnet_list_scan(MEMIDX output, void (*fnc)(MEMIDX output, WORD node_index)) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    if (!o || !fnc)
        return;
    WORD at = o->gblnet_info.subscribed_node_list.start;
    while (at != NULL_QINDEX) {
        WORD node = NO_GBLNET_NODE;
        WORD next = queueBMX_forward(&node, at);
        if (next == at) {
            report_error(ERR_FATAL, "");
            return;
        }
        fnc(output, node);
        at = next;
    }
}

// ---- Predicates over the router and the device-model table ----

BOOL router_output_zebnet_shared(MEMIDX output) {
    MEMIDX router = NULL_MEMIDX;
    WORD model = 0;
    BOOL local = FALSE;
    {
        router_lock lock;
        ROUTER_OUTPUT *o = router_output_record(output);
        ROUTER *r = o ? router_record(o->router) : nullptr;
        if (!r)
            return FALSE;
        router = o->router;
        model = r->model;
        local = (r->flags & RF_REMOTE) ? FALSE : TRUE;
    }
    return comm_zebnet_shared_router(model, nullptr, router, TRUE, local);
}

namespace {

MEMIDX output_router(MEMIDX output) {
    router_lock lock;
    ROUTER_OUTPUT *o = router_output_record(output);
    return o ? o->router : NULL_MEMIDX;
}

} // namespace

BOOL router_output_is_static(MEMIDX output) {
    MEMIDX router = output_router(output);
    return router != NULL_MEMIDX ? router_is_static(router) : FALSE;
}

BOOL router_output_is_nonvolatile(MEMIDX output) {
    MEMIDX router = output_router(output);
    return router != NULL_MEMIDX ? router_is_nonvolatile(router) : FALSE;
}

MEMIDX router_alarm_device(const char *router_name) {
    if (!router_name || router_name[0] == '\0')
        return NULL_MEMIDX;
    MEMIDX router = NULL_MEMIDX;
    WORD model = 0;
    {
        router_lock lock;
        if (!find_router_index(router_name, &router))
            return NULL_MEMIDX;
        ROUTER *r = router_record(router);
        if (!r)
            return NULL_MEMIDX;
        model = r->model;
    }
    return model < max_device_model && comm_alarm_device(model) ? router : NULL_MEMIDX;
}

BOOL router_input_signal_referenced(MEMIDX signal, MEMIDX input) {
    router_lock lock;
    ROUTER_INPUT *i = router_input_record(input);
    return i && i->source == signal ? TRUE : FALSE;
}

WORD router_input_signal_state(MEMIDX input) {
    MEMIDX source = router_hooks.signal_source(input);
    if (source == NULL_MEMIDX)
        return 0;
    MEMIDX router = output_router(source);
    return router != NULL_MEMIDX && router_is_virtual(router) ? 1 : 2;
}

// The S-Core reader's core: the four slots and their free list, set-up and removal, the slot's
// task on the shared TCP client link (main and backup server), the request timing that polls
// /system and runs a full read when its timestamp changes, the options read from global
// variables, the receive buffer and node pool, the router I/O events, and the takes that
// create or change the flow feeding a controlled output.
#include <poll.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/net.h"
#include "readers/evs/score.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"

EVS_SCORE evs_score_ctrl[MAX_EVS_SCORE_PORT];

namespace {

CRITICAL_SECTION cs_evs_score;
WORD free_list[MAX_EVS_SCORE_PORT];
WORD free_top = 0;
constexpr WORD NULL_USER = 8;
constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr WORD XOVER_THIS_UNIT = 56;
BYTE unused_ring[2]; // the link's ring: this reader reads whole responses instead
// The last size value refused, by slot and kind: the options are read before every request,
// and a refused value is warned of once, not at every poll.
char refused_size[MAX_EVS_SCORE_PORT][2][24];

BOOL running(EVS_SCORE *s) {
    return __atomic_load_n(&s->run, __ATOMIC_ACQUIRE);
}

void start_timer(int32_t *timer, int32_t *gtick, int32_t ms) {
    *timer = ms;
    exec_elapsed_time(gtick);
}

// Counts a timer down by the time since its tick; TRUE while it is still above 0.
BOOL count_down(int32_t *timer, int32_t *gtick) {
    if (*timer > 0)
        *timer -= exec_elapsed_time(gtick);
    return *timer > 0;
}

void buffers_free(EVS_SCORE *s) {
    free(s->rx_buf);
    free(s->json_object);
    s->rx_buf = nullptr;
    s->json_object = nullptr;
    s->rx_buffer_held = s->json_object_held = 0;
}

const TCPSLOT_TABLE<EVS_SCORE> slots = {
    .ctrl = evs_score_ctrl,
    .count = MAX_EVS_SCORE_PORT,
    .freelist = free_list,
    .top = &free_top,
    .cs = &cs_evs_score,
    .rinfo_port = EVS_SCORE_RINFO_PORT,
    .clear = evs_score_port_clear,
};

TCPSLOT_LISTS lists_of(EVS_SCORE *s) {
    return {NULL_USER, &s->ctrl_oplist_handle, &s->oplist_handle, &s->iplist_handle1,
            &s->iplist_handle2};
}

void port_setup(EVS_SCORE *s) {
    tcpslot_register(&s->link, RM_EVS_SCORE, lists_of(s));
    if (s->watchdog_handle == NULL_WATCHDOG)
        s->watchdog_handle = xover_watchdog_register("evs_score");
}

// Run by the task as it ends: every registration given back, the slot free again.
void port_remove(EVS_SCORE *s) {
    if (s->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(s->watchdog_handle);
    tcpslot_unregister(&s->link, lists_of(s));
    buffers_free(s);
    tcpslot_free(slots, s);
}

void start_startup_period(EVS_SCORE *s) {
    start_timer(&s->startup_timer, &s->startup_timer_gtick, EVS_SCORE_STARTUP_TIMEOUT);
}

// The pass's wait: the request timer, at most 250 ms, cut short when output control has a
// take for the router.
void pass_wait(EVS_SCORE *s, int take_fd) {
    int32_t ms = s->request_timer;
    ms = ms < 1 ? 1 : ms > 250 ? 250 : ms;
    if (take_fd < 0) {
        Sleep(static_cast<DWORD>(ms));
        return;
    }
    struct pollfd p = {take_fd, POLLIN, 0};
    if (poll(&p, 1, ms) > 0 && (p.revents & POLLIN)) {
        uint64_t count;
        if (read(take_fd, &count, sizeof count) < 0 && errno != EAGAIN)
            Sleep(static_cast<DWORD>(ms));
    }
}

// A size option: bytes or nodes, rounded up to a power of two, only ever raised, at most cap.
void size_option(EVS_SCORE *s, const char *name, DWORD *field, DWORD cap, BOOL rx) {
    char text[64] = "";
    if (!(get_variable(0, VARTYPE_PUBLIC, name, text, sizeof text) & 0xFFFF))
        return;
    char *end = nullptr;
    errno = 0;
    long long value = strtoll(text, &end, 10);
    BOOL bad = end == text || errno != 0 || value < 0 || value > 0x80000000LL;
    DWORD rounded = bad ? 0 : binary_roundup(static_cast<DWORD>(value));
    char *last = refused_size[s->link.port % MAX_EVS_SCORE_PORT][rx ? 0 : 1];
    if (bad || rounded > cap || (value > 0 && rounded == 0)) {
        if (strncmp(last, text, sizeof refused_size[0][0]) == 0)
            return;
        MySnprintf(last, sizeof refused_size[0][0], "%s", text);
        report_error(ERR_WARNING, rx ? "S-Core interface RX buffer size out of range"
                                     : "S-Core interface json buffer size out of range");
        if (rx)
            dbg_printf("attempted value=%s ", text);
        else
            dbg_printf("attempted value=%s current value= %u ", text,
                       static_cast<unsigned>(*field));
        return;
    }
    last[0] = 0;
    if (rounded <= *field)
        return;
    *field = rounded;
    if (evs_score_debug())
        dbg_printf(rx ? "\nS-core RX buffer size adjusted to %u,%x "
                      : "\nS-core json buffer size adjusted to %u,%x ",
                   static_cast<unsigned>(rounded), static_cast<unsigned>(rounded));
}

BOOL on_option(const char *text) {
    return strcasecmp(text, "on") == 0;
}

} // namespace

// ---- Slots ----

void evs_score_port_clear(EVS_SCORE *s, WORD slot) {
    tcplink_clear(&s->link, "EVS_SCORE", unused_ring, sizeof unused_ring, EVS_SCORE_TCPIP_PORT);
    s->link.install_label = "evs_score:";
    s->link.byte_fnc = nullptr;
    s->link.context = s;
    s->link.port = slot;
    memset(s->router_name, 0, sizeof s->router_name);
    s->iplist_handle1 = s->iplist_handle2 = s->oplist_handle = s->ctrl_oplist_handle = NULL_USER;
    s->watchdog_handle = NULL_WATCHDOG;
    __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&s->task_no, NULL_TASK, __ATOMIC_RELEASE);
    s->remove_requested = FALSE;
    s->request_timer = s->request_timer_gtick = 0;
    s->request_interval = DEFAULT_REQUEST_TIME;
    s->transmit_timer = s->transmit_timer_gtick = 0;
    s->tx_holdoff = s->tx_holdoff_gtick = 0;
    s->startup_timer = s->startup_timer_gtick = 0;
    s->backoff = 0;
    s->level_bitmap = 0;
    memset(s->level_list, 0, sizeof s->level_list);
    s->level_put = 0;
    s->init_fnc_head = s->init_fnc_count = 0;
    s->request_state = EVS_RQS_POLL;
    s->rx_buffer_size = EVS_SCORE_MAX_RX;
    s->json_object_limit = EVS_SCORE_MAX_JSON;
    s->short_name_assignment = s->long_name_assignment = 1;
    s->use_native_io_names = FALSE;
    s->create_all_inputs = TRUE;
    s->create_all_outputs = FALSE;
    s->request_schedule_index = 16;
    memset(s->timestamp, 0, sizeof s->timestamp);
    s->timestamp_length = 0;
    s->timestamp_hash = 0;
    s->vrouter_id[0] = 0;
    clear_all_port_lookups(s);
    clear_all_vrouter_flows_lookup(s);
    s->pool_bytes_used = 0;
    memset(refused_size[slot % MAX_EVS_SCORE_PORT], 0, sizeof refused_size[0]);
}

EVS_SCORE *evs_score_slot_of(MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, EVS_SCORE_RINFO_PORT, nullptr);
    if (word == 0 || word > MAX_EVS_SCORE_PORT)
        return nullptr;
    return &evs_score_ctrl[word - 1];
}

BOOL evs_score_init() {
    static BOOL made = FALSE;
    if (!made) {
        evs_score_com_init();
        InitializeCriticalSection(&cs_evs_score, 0);
        for (EVS_SCORE &s : evs_score_ctrl) {
            tcplink_init(&s.link);
            InitializeCriticalSection(&s.cs_new_bus, 0);
        }
        evs_score_request_init();
        made = TRUE;
    }
    free_list_reset(free_list, free_top);
    for (WORD i = 0; i < MAX_EVS_SCORE_PORT; i++) {
        buffers_free(&evs_score_ctrl[i]);
        evs_score_port_clear(&evs_score_ctrl[i], i);
    }
    return TRUE;
}

BOOL evs_score_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                     DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    EnterCriticalSection(&cs_evs_score);
    EVS_SCORE *s = nullptr;
    for (EVS_SCORE &candidate : evs_score_ctrl)
        if (candidate.link.router_index == router && !candidate.remove_requested)
            s = &candidate;
    if (!s) {
        if (free_top == 0) {
            // Keep the stored record: the router is refused here, not deleted.
            reader_refusal_report_here("evs_score", "no slot free", router);
            LeaveCriticalSection(&cs_evs_score);
            return TRUE;
        }
        WORD slot = free_list[--free_top];
        s = &evs_score_ctrl[slot];
        s->link.router_index = router;
        s->link.port = slot;
        if (!get_router_name(s->router_name, sizeof s->router_name, router) && evs_score_debug())
            dbg_printf("\nevs_score router name not found ");
        tcplink_format_ports(&s->link, format);
        if (evs_score_debug())
            dbg_printf("(cfg'd IP ports=%u,%u (retcode=%d)) ",
                       static_cast<unsigned>(s->link.ip_port[0]),
                       static_cast<unsigned>(s->link.ip_port[1]), 0);
        router_info_set(router, EVS_SCORE_RINFO_PORT, static_cast<WORD>(slot + 1));
    }
    tcplink_hand_over(&s->link, address1, address2);
    if (s->task_no == NULL_TASK) {
        // No task uses the slot yet: its options and buffers are set here. Afterwards the task
        // reads the options before every due request and enlarges the buffers itself.
        evs_score_option_check(s);
        evs_score_buffers_check(s);
        reader_task_start(&s->task_no, &s->run, evs_score_task, reader_task_stack(10000),
                          s->link.port, 0);
    }
    LeaveCriticalSection(&cs_evs_score);
    return TRUE;
}

BOOL evs_score_remove(LPORT, DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    EnterCriticalSection(&cs_evs_score);
    EVS_SCORE *s = evs_score_slot_of(router);
    if (!s) {
        LeaveCriticalSection(&cs_evs_score);
        report_error(ERR_SOFTWARE, "evs_score_remove: router without a slot");
        return TRUE;
    }
    s->remove_requested = TRUE;
    __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
    BOOL no_task = __atomic_load_n(&s->task_no, __ATOMIC_ACQUIRE) == NULL_TASK;
    LeaveCriticalSection(&cs_evs_score);
    if (no_task) {
        port_remove(s);
        return TRUE;
    }
    while (__atomic_load_n(&s->task_no, __ATOMIC_ACQUIRE) != NULL_TASK) {
        if (evs_score_debug())
            dbg_printf("\n%s: Waiting for task exit ", "evs_score_remove");
        Sleep(50);
    }
    return TRUE;
}

BOOL evs_score_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    EVS_SCORE *s = evs_score_slot_of(router);
    if (!s) {
        report_error(ERR_WARNING, "evs_score I/O referenced before port set up ");
        return FALSE;
    }
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    EnterCriticalSection(&s->cs_new_bus);
    BOOL queued = s->init_fnc_count < EVS_SCORE_QUEUE_SIZE;
    if (queued) {
        s->init_fnc_queue[(s->init_fnc_head + s->init_fnc_count) % EVS_SCORE_QUEUE_SIZE] = {index,
                                                                                            event};
        s->init_fnc_count++;
    }
    LeaveCriticalSection(&s->cs_new_bus);
    if (!queued)
        report_error(ERR_WARNING, "evs_score router event queue full");
    return queued;
}

BOOL evs_score_register() {
    COMM_HANDLERS h =
        reader_handlers(evs_score_init, evs_score_setup, evs_score_remove, evs_score_init_fnc);
    // No take or update handler.
    h.take = nullptr;
    h.update = nullptr;
    return comm_model_driver_register(RM_EVS_SCORE, h);
}

// ---- Options and buffers ----

void evs_score_option_check(EVS_SCORE *s) {
    char name[64], text[64];
    auto read = [&](const char *prefix) {
        MySnprintf(name, sizeof name, "%s%s", prefix, s->router_name);
        text[0] = 0;
        return (get_variable(0, VARTYPE_PUBLIC, name, text, sizeof text) & 0xFFFF) != 0;
    };
    auto number = [&](WORD *field) {
        char *end = nullptr;
        long v = strtol(text, &end, 10);
        if (end != text && v >= 0 && v <= 0xFFFF)
            *field = static_cast<WORD>(v);
    };
    if (read("SNameSrc_"))
        number(&s->short_name_assignment);
    if (read("LNameSrc_"))
        number(&s->long_name_assignment);
    if (read("EvsIOnames_"))
        s->use_native_io_names = on_option(text);
    if (read("CreateInputs_"))
        s->create_all_inputs = on_option(text);
    if (read("CreateOutputs_"))
        s->create_all_outputs = on_option(text);
    MySnprintf(name, sizeof name, "RxBufSize_%s", s->router_name);
    size_option(s, name, &s->rx_buffer_size, EVS_SCORE_MAX_RX_CAP, TRUE);
    MySnprintf(name, sizeof name, "JsonObjectLimit_%s", s->router_name);
    size_option(s, name, &s->json_object_limit, EVS_SCORE_MAX_JSON_CAP, FALSE);
    text[0] = 0;
    if (get_variable(0, VARTYPE_PUBLIC, "S-CoreRequestTime", text, sizeof text) & 0xFFFF) {
        char *end = nullptr;
        long v = strtol(text, &end, 10);
        if (end != text) {
            int32_t ms = v <= 50 ? 50 : v >= 1000 ? 1000 : static_cast<int32_t>(v);
            if (ms != s->request_interval && evs_score_debug())
                dbg_printf("\nS-core request interval is now %d mS  ", ms);
            s->request_interval = ms;
        }
    }
}

BOOL evs_score_buffers_resize(EVS_SCORE *s, DWORD rx_bytes, DWORD nodes) {
    if (rx_bytes != s->rx_buffer_held || !s->rx_buf) {
        BYTE *b = static_cast<BYTE *>(malloc(rx_bytes));
        if (!b) {
            report_error(ERR_WARNING, "S-Core interface RX buffer not allocated");
            s->rx_buffer_size = s->rx_buffer_held;
        } else {
            free(s->rx_buf);
            s->rx_buf = b;
            s->rx_buffer_held = rx_bytes;
        }
    }
    if (nodes != s->json_object_held || !s->json_object) {
        void *p = malloc(static_cast<size_t>(nodes) * EVS_SCORE_NODE_BYTES + 64);
        if (!p) {
            report_error(ERR_WARNING, "S-Core interface json buffer not allocated");
            s->json_object_limit = s->json_object_held;
        } else {
            free(s->json_object);
            s->json_object = p;
            s->json_object_held = nodes;
        }
    }
    return s->rx_buf && s->json_object;
}

BOOL evs_score_buffers_check(EVS_SCORE *s) {
    if (s->rx_buf && s->json_object && s->rx_buffer_size <= s->rx_buffer_held &&
        s->json_object_limit <= s->json_object_held)
        return TRUE;
    DWORD rx = s->rx_buffer_size > s->rx_buffer_held ? s->rx_buffer_size : s->rx_buffer_held;
    DWORD nodes =
        s->json_object_limit > s->json_object_held ? s->json_object_limit : s->json_object_held;
    return evs_score_buffers_resize(s, rx, nodes);
}

// ---- Router I/O events ----

void evs_score_level_register(EVS_SCORE *s, MEMIDX index, BOOL input) {
    char name[IO_NAME_SIZE] = "";
    MEMIDX router = s->link.router_index;
    WORD n = input ? get_router_input_name(router, name, sizeof name, NT_SECONDARY, index)
                   : get_router_output_name(router, name, sizeof name, NT_SECONDARY, index);
    if (n == 0) {
        if (evs_score_debug())
            dbg_printf("\n%s-%d router i/o %d ", __FILE__, __LINE__, index);
        return;
    }
    const char *open = strrchr(name, '[');
    size_t length = strlen(name);
    if (!open || name[length - 1] != ']')
        return;
    DWORD level = 0;
    const char *c = open + 1;
    if (c == name + length - 1)
        return;
    for (; c < name + length - 1; c++) {
        if (*c < '0' || *c > '9' || level > 1000)
            return; // a level in letters is not one of the router's levels
        level = level * 10 + static_cast<DWORD>(*c - '0');
    }
    if (level > 8) {
        report_error(ERR_WARNING, "level out of range");
        return;
    }
    if (level == 0) {
        report_error(ERR_WARNING, "null level");
        return;
    }
    EnterCriticalSection(&s->cs_new_bus);
    BYTE bit = static_cast<BYTE>(1u << (level - 1));
    if (!(s->level_bitmap & bit) && s->level_put < 8) {
        s->level_list[s->level_put++] = static_cast<WORD>(level);
        s->level_bitmap |= bit;
    }
    LeaveCriticalSection(&s->cs_new_bus);
}

// The I/O's name is read from the router model outside cs_new_bus: the model calls
// evs_score_init_fnc holding its own lock, so the two are never taken in the other order here.
void evs_score_init_fnc_check(EVS_SCORE *s) {
    EnterCriticalSection(&s->cs_new_bus);
    BOOL got = s->init_fnc_count > 0;
    EVS_SCORE_EVENT e = {};
    if (got) {
        e = s->init_fnc_queue[s->init_fnc_head];
        s->init_fnc_head = static_cast<WORD>((s->init_fnc_head + 1) % EVS_SCORE_QUEUE_SIZE);
        s->init_fnc_count--;
    }
    LeaveCriticalSection(&s->cs_new_bus);
    if (!got)
        return;
    evs_score_level_register(s, e.index, e.event == INPEVT_CREATE);
    EnterCriticalSection(&s->cs_new_bus);
    start_timer(&s->transmit_timer, &s->transmit_timer_gtick, EVS_SCORE_PENDING_DELAY);
    s->request_state = EVS_RQS_PENDING;
    LeaveCriticalSection(&s->cs_new_bus);
}

// ---- Request timing ----

namespace {

void full_read_result(EVS_SCORE *s, EVS_SCORE_REQUEST_RESULT r) {
    switch (r) {
    case EVS_RQR_RUNNING:
        s->request_state = EVS_RQS_REQUEST;
        break;
    case EVS_RQR_IDLE:
    case EVS_RQR_SUCCESS:
        s->request_state = EVS_RQS_POLL;
        s->backoff = 0;
        break;
    case EVS_RQR_FAIL:
        // A read that keeps failing (no v-router of the router's name, say) is tried again
        // ever more slowly, not every millisecond.
        s->request_state = EVS_RQS_RESTART;
        s->backoff = s->backoff == 0                          ? EVS_SCORE_BACKOFF_FIRST
                     : s->backoff * 2 > EVS_SCORE_BACKOFF_MAX ? EVS_SCORE_BACKOFF_MAX
                                                              : s->backoff * 2;
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE[%02d] full read again in %d ms ", s->link.port, s->backoff);
        break;
    }
}

int32_t poll_interval(EVS_SCORE *s) {
    return s->startup_timer > 0 ? EVS_SCORE_STARTUP_POLL : s->request_interval;
}

} // namespace

BOOL evs_score_tx_request_check(EVS_SCORE *s) {
    MEMIDX router = s->link.router_index;
    ROUTER_KEPT controlled = reader_ctrl_output_next(s->ctrl_oplist_handle, router, TRUE);
    if (controlled.index != NULL_MEMIDX)
        router_control_output_update(s->link.port, router, controlled, 0, nullptr,
                                     EVS_SCORE_TAKE_OPTION, EVS_SCORE_TAKE_TIMEOUT,
                                     evs_score_take_event);
    if (count_down(&s->tx_holdoff, &s->tx_holdoff_gtick)) {
        comled_update(s->link.comled_handle, EVS_SCORE_COMLED_TIMEOUT);
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE[%02d] request holdoff %d", s->link.port, s->tx_holdoff);
        return FALSE;
    }
    if (s->startup_timer > 0 && !count_down(&s->startup_timer, &s->startup_timer_gtick))
        s->startup_timer = 0;
    if (s->request_timer <= 0) {
        start_timer(&s->request_timer, &s->request_timer_gtick, poll_interval(s));
        return TRUE;
    }
    if (count_down(&s->request_timer, &s->request_timer_gtick))
        return TRUE;
    evs_score_option_check(s);
    evs_score_buffers_check(s);
    if (evs_score_debug() && (debug_output_verbosity & 0x200))
        dbg_printf("\n%s-%d state=%d", __FILE__, __LINE__, s->request_state);
    BOOL failed = FALSE;
    switch (s->request_state) {
    case EVS_RQS_POLL:
        if (evs_score_request_system(s))
            s->request_state = EVS_RQS_RESTART;
        break;
    case EVS_RQS_PENDING: {
        EnterCriticalSection(&s->cs_new_bus);
        BOOL due = !count_down(&s->transmit_timer, &s->transmit_timer_gtick);
        if (due)
            s->request_state = EVS_RQS_RESTART;
        LeaveCriticalSection(&s->cs_new_bus);
        if (!due)
            break;
        s->backoff = 0;
        [[fallthrough]];
    }
    case EVS_RQS_RESTART: {
        EVS_SCORE_REQUEST_RESULT r = evs_score_request_status(s, TRUE);
        full_read_result(s, r);
        failed = r == EVS_RQR_FAIL;
        break;
    }
    case EVS_RQS_REQUEST: {
        EVS_SCORE_REQUEST_RESULT r = evs_score_request_status(s, FALSE);
        full_read_result(s, r);
        failed = r == EVS_RQR_FAIL;
        break;
    }
    }
    int32_t next = s->request_state == EVS_RQS_POLL ? poll_interval(s) : failed ? s->backoff : 1;
    start_timer(&s->request_timer, &s->request_timer_gtick, next);
    return TRUE;
}

// ---- Takes ----

void evs_score_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                          const MEMIDX *inputs, const char *, int) {
    EVS_SCORE *s = evs_score_slot_of(router);
    if (!s) {
        report_error(ERR_WARNING, "evs_score take for a router without a slot");
        return;
    }
    // Only a request or its retry with a wanted source makes a take.
    if ((event != CTE_REQUEST && event != CTE_RETRY) || count == 0 || !inputs)
        return;
    start_timer(&s->tx_holdoff, &s->tx_holdoff_gtick, EVS_SCORE_TAKE_HOLDOFF);
    if (evs_score_debug())
        dbg_printf("\n%s ipx=%d opx=%d ", "evs_score_take_event", inputs[0], output);
    evs_score_request_take(s, output, inputs[0], 1000);
}

namespace {

// The path of a Location value from "/v-routers/" on, when it holds only path characters.
BOOL location_path(const char *location, char *path, size_t size) {
    const char *at = strstr(location, "/v-routers/");
    if (!at)
        return FALSE;
    size_t n = strlen(at);
    if (n >= size)
        return FALSE;
    for (size_t i = 0; i < n; i++) {
        char c = at[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '~' || c == '-' || c == '/'))
            return FALSE;
    }
    memcpy(path, at, n + 1);
    return TRUE;
}

} // namespace

int evs_score_request_take(EVS_SCORE *s, MEMIDX output, MEMIDX input, WORD timeout) {
    if (!s->vrouter_id[0]) {
        dbg_printf("\nEVS take failed(1): opidx=%d ipidx=%d obt=%d ", output, input,
                   GET_ALL_VROUTERS);
        return 0;
    }
    DWORD source_serial = 0, receiver_serial = 0;
    std::string source = evs_score_port_of_io(s, MEMTYPE_INPUT, input, &source_serial);
    if (source.empty()) {
        dbg_printf("\nEVS take failed(2): opidx=%d ipidx=%d type=%d obt=%d ", output, input,
                   MEMTYPE_INPUT, GET_ALL_VROUTERS_PORTS);
        return 0;
    }
    std::string receiver = evs_score_port_of_io(s, MEMTYPE_OUTPUT, output, &receiver_serial);
    if (receiver.empty()) {
        dbg_printf("\nEVS take failed(3): opidx=%d ipidx=%d type=%d obt=%d ", output, input,
                   MEMTYPE_OUTPUT, GET_ALL_VROUTERS_PORTS);
        return 0;
    }
    // The reader's tables find a port by bare index and check only the record's name there: one
    // made at the output's or the input's index since output control checked the take, under the
    // same name, is found for the same port. A port counts only for the record the take was
    // handed; for another, nothing is sent and the take protocol warns.
    if (!router_take_record_kept(FALSE, input, source_serial) ||
        !router_take_record_kept(TRUE, output, receiver_serial))
        return 0;
    if (!evs_score_buffers_check(s))
        return 0;
    char body[200], path[120];
    int n = snprintf(body, sizeof body, "{  \"vReceiverId\": \"%s\",  \"vSourceId\": \"%s\"}\r\n",
                     receiver.c_str(), source.c_str());
    // The flow kept at the output's index feeds the record it was found for: a record made there
    // since the flows were read gets a flow of its own, never the deleted output's.
    auto flow = s->vflow_from_opidx->find(output);
    std::string flow_id =
        flow != s->vflow_from_opidx->end() && flow->second.serial == receiver_serial
            ? flow->second.id
            : std::string();
    COMERR sent;
    if (flow_id.empty()) {
        MySnprintf(path, sizeof path, "/v-routers/%s/flows/", s->vrouter_id);
        sent = evs_score_httppost(s, path, body, static_cast<WORD>(n), timeout);
    } else {
        MySnprintf(path, sizeof path, "/v-routers/%s/flows/%s/", s->vrouter_id, flow_id.c_str());
        sent = evs_score_httpput(s, path, body, static_cast<WORD>(n), timeout);
    }
    if (sent != COMERR_OK) {
        // Nothing went out: no reply can come, so none is waited for.
        dbg_printf("\nEVS take failed(4): opidx=%d ipidx=%d send error 0x%x ", output, input,
                   static_cast<unsigned>(sent));
        return 0;
    }
    DWORD held = 0, length = 0;
    char *reply = nullptr;
    WORD location_length = 0;
    if (evs_score_httpreceive(s, &held, &reply, &length, s->rx_hdr, sizeof s->rx_hdr,
                              &location_length, 1000) != COMERR_OK) {
        dbg_printf("\nno reply or invalid reply from S-Core server");
        return 0;
    }
    if (length > 0) {
        if (evs_score_debug())
            dbg_printf("\nRX during %s %u bytes ", "take", static_cast<unsigned>(length));
        evs_score_print_message(s, "RT", "take reply", reply, length, 0);
        evs_score_process(s, GET_A_VROUTERS_FLOW, reply, length);
        return 0;
    }
    if (location_length > 0) {
        char fetched[EVS_SCORE_MAX_HD];
        if (location_path(s->rx_hdr, fetched, sizeof fetched))
            request_and_process_vflow(s, fetched, s->vrouter_id, nullptr);
        else if (evs_score_debug())
            dbg_printf("\nEVS take: Location %.60s not followed ", s->rx_hdr);
        return 0;
    }
    if (!flow_id.empty()) {
        request_and_process_vflow(s, nullptr, s->vrouter_id, flow_id.c_str());
        return 0;
    }
    // No flow id to fetch: the next full read, after the hold-off, learns it.
    if (evs_score_debug())
        dbg_printf("\nEVS take: reply without flow, full read due ");
    EnterCriticalSection(&s->cs_new_bus);
    s->transmit_timer = 0;
    s->request_state = EVS_RQS_PENDING;
    LeaveCriticalSection(&s->cs_new_bus);
    return 0;
}

// ---- The task ----

DWORD evs_score_task(USER_PTR arg) {
    if (arg < 0 || arg >= MAX_EVS_SCORE_PORT) {
        report_error(ERR_FATAL, "evs_score_task: slot out of range");
        return 0;
    }
    EVS_SCORE *s = &evs_score_ctrl[arg];
    cfg_setup_wait();
    s->link.task_state = TSKS_IDLE;
    start_startup_period(s);
    s->transmit_timer = 0;
    int take_fd = router_take_event(s->link.router_index, FALSE);
    while (running(s)) {
        pass_wait(s, take_fd);
        port_setup(s);
        tcplink_new_socket_check(&s->link);
        if (!xover_local_active(XOVER_THIS_UNIT))
            s->link.task_state = TSKS_INACTIVE;
        switch (s->link.task_state) {
        case TSKS_IDLE:
            if (evs_score_debug() && (debug_output_verbosity & 0x400))
                dbg_printf("\nEVS_SCORE[%02d] task reset %d ", s->link.port, s->link.task_state);
            tcplink_idle_step(&s->link);
            break;
        case TSKS_RESET:
            if (evs_score_debug() && (debug_output_verbosity & 0x400))
                dbg_printf("\nEVS_SCORE[%02d] task reset %d started ", s->link.port,
                           s->link.task_state);
            if (tcplink_reset_step(&s->link))
                s->link.task_state = TSKS_NORMAL;
            break;
        case TSKS_INACTIVE:
            if (xover_local_active(XOVER_THIS_UNIT)) {
                start_startup_period(s);
                s->link.task_state = TSKS_RESET;
                tcplink_idle_step(&s->link);
            } else {
                Sleep(TCPLINK_IDLE_SLEEP_MS);
            }
            break;
        case TSKS_NORMAL:
            evs_score_init_fnc_check(s);
            evs_score_tx_request_check(s);
            break;
        }
        exec_task_return(s->task_no);
    }
    TASKHDL task = s->task_no;
    dbg_printf("\nevs_score task exiting %s-%d ", s->router_name, s->link.port);
    // Releasing the slot sets task_no to none, which the remover waits for; from then on the
    // slot may serve a new set-up, so nothing of it is touched afterwards.
    port_remove(s);
    exec_task_terminate(task);
}

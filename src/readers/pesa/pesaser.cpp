// The serial line-driver core of the PESA and Sierra readers: set-up and removal of a port,
// the byte callback's ring, the port task loop, router events and the new-output queue, the
// round-robin refresh, the take check, the transmit path and the options parser.
#include "readers/pesa/pesaser.h"
#include "readers/readtake.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/ports.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/optwalk.h"
#include "readers/pesa/pesaqueue.h"
#include "readers/serring.h"
#include "readers/sertask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/roc.h"
#include "router/xpt.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

DWORD pesaser_startup_wait_ms = 10000;
WORD (*pesaser_port_status)(LPORT logical_port, WORD request) = AsyncGetPortStatus;

namespace {

constexpr LPORT CTS_PORT = 0;
constexpr int DEBUG_IGNORE_CTS = 6;

BOOL running(const PESA_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

void router_text(MEMIDX router, char *text, size_t size, const char *format) {
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    MySnprintf(text, size, format, name);
}

// The task's start-up: the unit active and the configuration loaded, then the wait for the
// outputs to be defined. Each ends early when the port is removed, so that the removal (which
// may run in the very task that would end the wait) never waits for good.
BOOL startup_wait(PESA_PORT *p) {
    reader_setup_wait(&p->run);
    if (pesaser_debug_on(p, 1))
        dbg_printf("\nPSA[%d] wait for defined outputs ", p->logical_port);
    DWORD start = read_timer_tick();
    while (running(p) && read_timer_tick() - start < pesaser_startup_wait_ms)
        Sleep(20);
    return running(p);
}

// Settings change and are published under it: the task's first publish must not put back the
// values it read before an option text changed them.
std::mutex settings_lock;

void publish_time(const PESA_FAMILY *f, const char *what, WORD value) {
    char name[40];
    MySnprintf(name, sizeof name, "%s%s", f->variable_prefix, what);
    glbvar_printf(name, "%d mS", value);
}

void publish_text(const PESA_FAMILY *f, const char *what, const char *text) {
    char name[40];
    MySnprintf(name, sizeof name, "%s%s", f->variable_prefix, what);
    glbvar_printf(name, "%s", text);
}

// "on"/"enable" 1, "off"/"disable" 0, else -1.
int switch_value(const char *value, BOOL words) {
    if (strcasecmp(value, "on") == 0 || (words && strcasecmp(value, "enable") == 0))
        return 1;
    if (strcasecmp(value, "off") == 0 || (words && strcasecmp(value, "disable") == 0))
        return 0;
    return -1;
}

} // namespace

BOOL pesaser_debug_on(const PESA_PORT *p, WORD verbosity_bit) {
    return debug_channel_now() == p->logical_port &&
           (verbosity_bit == 0 || (debug_output_verbosity & verbosity_bit));
}

void pesaser_port_clear(PESA_PORT *p) {
    // The byte callback's side of the ring is its own: it starts afresh at its next byte.
    __atomic_store_n(&p->_rx_get, __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE),
                     __ATOMIC_RELEASE);
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    p->rx_timeout = 0;
    p->_tx_cycle = 0;
    __atomic_store_n(&p->_tx_take_timeout, 0, __ATOMIC_RELEASE);
    p->_tx_holdoff = p->_tx_gtick = p->_tx_timer = p->_rsp_timer = 0;
    p->device_index = NULL_MEMIDX;
    p->logical_port = PESA_LPORTS;
    __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->oplist_handle = p->ctrl_oplist_handle = PESA_NULL_USER;
    p->watchdog_handle = PESA_NULL_WATCHDOG;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->reset = FALSE;
    store_release(&p->use_ud1, TRUE);
    p->router_type = 0;
    p->take_event = nullptr;
    EnterCriticalSection(&p->cs_new_bus);
    p->new_bus_head = p->new_bus_count = 0;
    LeaveCriticalSection(&p->cs_new_bus);
    EnterCriticalSection(&p->cs_events);
    p->event_head = p->event_count = 0;
    LeaveCriticalSection(&p->cs_events);
}

BOOL pesaser_init(const PESA_FAMILY *f) {
    for (WORD i = 0; i < PESA_MAX_PORT; i++) {
        PESA_PORT *p = &f->ports[i];
        if (!p->ready) {
            exec_mailbox_setup(&p->rx_rdy);
            InitializeCriticalSection(&p->cs_new_bus, 0);
            InitializeCriticalSection(&p->cs_events, 0);
            p->ready = TRUE;
        }
        p->family = f;
        pesaser_port_clear(p);
        // Only the program's start sends the start-up sequence again.
        p->startup = 1;
    }
    free_list_reset(f->freelist, PESA_MAX_PORT, *f->top);
    for (WORD l = 0; l < PESA_LPORTS; l++)
        store_release(&f->by_lport[l], PESA_NULL_ID);
    return TRUE;
}

PESA_PORT *pesaser_port_of(const PESA_FAMILY *f, LPORT logical_port) {
    if (logical_port >= PESA_LPORTS)
        return nullptr;
    WORD record = load_acquire(&f->by_lport[logical_port]);
    return record < PESA_MAX_PORT ? &f->ports[record] : nullptr;
}

BOOL pesaser_setup(const PESA_FAMILY *f, LPORT logical_port, const char *format, MEMIDX router,
                   BOOL first_device, WORD model, ROC_TAKE_EVENT_PARAM take_event) {
    dbg_printf("%s", f->version_line);
    if (logical_port >= PESA_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    if (!first_device || pesaser_port_of(f, logical_port)) {
        report_error(ERR_WARNING, f->multiple_text);
        return TRUE;
    }
    if (!format || !format[0])
        format = "9600/8/n/2";
    if (*f->top == 0) {
        // Refused, not deleted: the stored record stays and the other routers go on.
        char text[100];
        char pattern[80];
        MySnprintf(pattern, sizeof pattern, "%s: no port record free for router %%s", f->name);
        router_text(router, text, sizeof text, pattern);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    lockw_logical_port(model, logical_port);
    WORD record = f->freelist[--*f->top];
    PESA_PORT *p = &f->ports[record];
    pesaser_port_clear(p);
    p->router_type = model;
    p->logical_port = logical_port;
    p->device_index = router;
    p->take_event = take_event;
    p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    p->oplist_handle = router_output_list_register(router);
    if (p->ctrl_oplist_handle == PESA_NULL_USER || p->oplist_handle == PESA_NULL_USER) {
        if (p->ctrl_oplist_handle != PESA_NULL_USER)
            router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
        if (p->oplist_handle != PESA_NULL_USER)
            router_output_list_unregister(p->oplist_handle, router);
        pesaser_port_clear(p);
        f->freelist[(*f->top)++] = record;
        unlockw_logical_port(model, logical_port);
        return FALSE;
    }
    p->watchdog_handle = xover_watchdog_register(f->watchdog_name);
    p->comled_handle = comled_register4(model, logical_port, PESA_LINK_MS, 0, 0, router);
    store_release(&f->by_lport[logical_port], record);
    if (AsyncInstallWaiting(logical_port, PS_STD, format, f->interrupt, nullptr)) {
        comm_paramset_register(logical_port, f->paramset);
        reader_task_start(&p->main_task_no, &p->run, f->task, reader_task_stack(4000), logical_port,
                          logical_port);
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    AsyncSetPortStatus(logical_port, 3, 3);
    unlockw_logical_port(model, logical_port);
    return TRUE;
}

BOOL pesaser_remove(const PESA_FAMILY *f, LPORT logical_port, MEMIDX router, WORD model) {
    if (logical_port >= PESA_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    lockw_logical_port(model, logical_port);
    PESA_PORT *p = pesaser_port_of(f, logical_port);
    // A router refused on this port (a second one, or beyond the records) owns nothing.
    if (!p || p->device_index != router) {
        unlockw_logical_port(model, logical_port);
        return TRUE;
    }
    serial_reader_task_stop(model, logical_port, &p->main_task_no, &p->run, &p->rx_rdy);
    AsyncUninstall(logical_port);
    comm_paramset_unregister(logical_port);
    router_output_list_unregister(p->oplist_handle, router);
    router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
    // A set-up that stopped early left these unregistered: nothing to give back.
    if (p->watchdog_handle != PESA_NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    else
        report_error(ERR_WARNING, "serial router port removed without a watchdog");
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->comled_handle);
    store_release(&f->by_lport[logical_port], PESA_NULL_ID);
    WORD record = static_cast<WORD>(p - f->ports);
    pesa_new_bus_empty(p, PESA_INFO_QUEUED);
    pesaser_port_clear(p);
    if (*f->top < PESA_MAX_PORT)
        f->freelist[(*f->top)++] = record;
    unlockw_logical_port(model, logical_port);
    return TRUE;
}

BOOL pesaser_init_fnc(const PESA_FAMILY *f, PPORT physical_port, MEMIDX router, MEMIDX output,
                      WORD event, WORD model) {
    PESA_PORT *p = pesaser_port_of(f, _get_logical_port(model, physical_port, FALSE));
    if (!p || p->device_index != router) {
        if (event == OUTEVT_CREATE)
            report_error(ERR_WARNING, "serial router output event for a port not set up");
        return TRUE;
    }
    if (event != OUTEVT_CREATE)
        return FALSE;
    // A full queue refuses the output, so that the router model offers it again.
    return reader_event_put(&p->cs_events, p->events, &p->event_head, &p->event_count, output,
                            "serial router event queue full");
}

void pesaser_init_fnc_check(PESA_PORT *p) {
    // Every event the new-output queue has room for is moved on; the rest wait for the room the
    // requests make, as an event dropped here would be an output never asked for.
    while (true) {
        EnterCriticalSection(&p->cs_new_bus);
        BOOL room = p->new_bus_count < PESA_QUEUE_SIZE;
        LeaveCriticalSection(&p->cs_new_bus);
        MEMIDX output = NULL_MEMIDX;
        if (!room ||
            !reader_event_get(&p->cs_events, p->events, &p->event_head, &p->event_count, &output))
            return;
        pesa_new_bus_put(p, p->device_index, output, PESA_INFO_QUEUED);
        if (pesaser_debug_on(p, 0x10))
            dbg_printf("\n%s[%d] output %d created ", p->family->name, p->logical_port, output);
    }
}

MEMIDX pesaser_new_bus_take(PESA_PORT *p) {
    return pesa_new_bus_take(p, PESA_INFO_QUEUED);
}

void pesaser_new_bus_forget(PESA_PORT *, const ROUTER_KEPT &output) {
    pesa_new_bus_forget(output, PESA_INFO_QUEUED);
}

BOOL pesaser_new_bus_waiting(PESA_PORT *p) {
    return pesa_new_bus_waiting(p);
}

BOOL pesaser_output_number(PESA_PORT *p, MEMIDX output, WORD *number, WORD *level, WORD *levels) {
    if (reader_output_word(output, PESA_INFO_PARSED)) {
        *number = reader_output_word(output, PESA_INFO_NUMBER);
        *level = reader_output_word(output, PESA_INFO_LEVEL);
        *levels = reader_output_word(output, PESA_INFO_LEVELS);
        return TRUE;
    }
    WORD n = 0, l = 0;
    if (!get_router_numeric_output_and_level(p->device_index, output, NT_SECONDARY, &n, &l)) {
        if (pesaser_debug_on(p, 0))
            dbg_printf("\n%s format error: opidx=%d ", p->family->name, output);
        report_error(ERR_WARNING, p->family->format_error);
        return FALSE;
    }
    reader_output_word_set(output, PESA_INFO_NUMBER, n);
    reader_output_word_set(output, PESA_INFO_LEVEL, l);
    reader_output_word_set(output, PESA_INFO_PARSED, 1);
    *number = n;
    *level = l;
    *levels = reader_output_word(output, PESA_INFO_LEVELS);
    return TRUE;
}

BOOL pesaser_next_refresh_bus(PESA_PORT *p, WORD *number, WORD *level) {
    MEMIDX output = router_output_next(p->oplist_handle, p->device_index);
    if (output == NULL_MEMIDX) {
        report_error(ERR_WARNING, p->family->no_dest);
        return FALSE;
    }
    WORD levels = 0;
    return pesaser_output_number(p, output, number, level, &levels);
}

int32_t pesaser_pacing(PESA_PORT *p) {
    return exec_elapsed_time(&p->_tx_gtick);
}

BOOL pesaser_tx_write(PESA_PORT *p, const char *text, WORD length) {
    if (length == 0)
        return FALSE;
    if (length >= PESA_MAX_TX_BYTE) {
        // Never cut: a shortened take or request would mean something else to the router.
        report_error(ERR_WARNING, "serial router message too long: not sent");
        return FALSE;
    }
    if (p->logical_port == CTS_PORT && !debug_flag[DEBUG_IGNORE_CTS] &&
        !(pesaser_port_status(p->logical_port, PSR_FLOW) & PSB_CTS)) {
        if (pesaser_debug_on(p, 1))
            dbg_printf("\nPSA[%d] CTS inactive", p->logical_port);
        return FALSE;
    }
    BYTE frame[PESA_MAX_TX_BYTE + 4];
    memcpy(frame, text, length);
    WORD n = length;
    if (p->family->framed) {
        BYTE sum = 0;
        for (WORD i = 0; i < length; i++)
            sum = static_cast<BYTE>(sum + static_cast<BYTE>(text[i]));
        frame[n++] = static_cast<BYTE>(0x30 + (sum >> 4));
        frame[n++] = static_cast<BYTE>(0x30 + (sum & 0x0F));
        frame[n++] = '\r';
        frame[n++] = '\n';
    }
    if (pesaser_debug_on(p, 0)) {
        dbg_printf("\nPSA[%d] TX: ", p->logical_port);
        for (WORD i = 0; i < n; i++)
            dbg_printf(frame[i] >= 0x20 && frame[i] < 0x7F ? "%c" : "[%02x]", frame[i]);
    }
    return AsyncSendChar2(p->logical_port, frame, n);
}

BOOL pesaser_rx_claim(PESA_PORT *p, WORD kind) {
    int next = (p->_rx_put1 + 1) % PESA_RX_SLOTS;
    if (next == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE))
        return FALSE;
    p->_rx_old_put = p->_rx_put1;
    p->_rx_put1 = next;
    p->rx_buf[next].kind = kind;
    p->rx_buf[next].bytecount = 0;
    p->_rx_upcount = 0;
    return TRUE;
}

void pesaser_rx_drop(PESA_PORT *p) {
    p->_rx_put1 = p->_rx_old_put;
}

void pesaser_rx_finish(PESA_PORT *p, int16_t count) {
    p->rx_buf[p->_rx_put1].bytecount = count;
    __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
}

void pesaser_interrupt(const PESA_FAMILY *f, WORD logical_port, WORD type) {
    PESA_PORT *p = pesaser_port_of(f, logical_port);
    switch (type) {
    case ASYNC_INT_RX: {
        BYTE b = 0;
        if (AsyncReceiveChar(logical_port, &b) != 0 || !p)
            return;
        if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
            p->_rx_put1 = p->_rx_old_put = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
            p->_rx_upcount = 0;
            p->_rx_checksum = 0;
            p->_rx_state = 0;
        }
        int post = f->rx_byte(p, b);
        if (post >= 0) {
            MAILBOX_DATA datum = {};
            datum.word = static_cast<WORD>(post);
            exec_mailbox_post(&datum, &p->rx_rdy);
        }
        return;
    }
    case ASYNC_INT_RXERROR:
        serial_rx_drop(logical_port);
        return;
    default:
        // Messages go out whole from the task; nothing waits for a transmitter-ready call.
        serial_tx_off(logical_port);
        return;
    }
}

void pesaser_message_check(PESA_PORT *p, int32_t elapsed) {
    if (DWORD lost = __atomic_exchange_n(&p->rx_overlong, 0, __ATOMIC_RELAXED)) {
        char text[90];
        MySnprintf(text, sizeof text, "%s port %d: %u frames too long for the receive buffer",
                   p->family->name, p->logical_port, static_cast<unsigned>(lost));
        report_error(ERR_WARNING, text);
    }
    // Decoded without the port's write lock: output control, which the decoder calls, takes
    // locks of a lower level. The record is the task's until its removal has ended the task.
    router_control_lock();
    // Only what had arrived when the pass began: a router that never stops sending must not
    // hold the task here.
    const int end = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    for (;;) {
        int get = __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE);
        if (get == end)
            break;
        get = (get + 1) % PESA_RX_SLOTS;
        p->rx_timeout = 0;
        p->_rsp_timer = 0;
        const PESA_RXBUFFER &frame = p->rx_buf[get];
        if (frame.bytecount > 0 && frame.bytecount <= static_cast<int16_t>(PESA_MAX_RX_BYTE))
            p->family->decode(p, frame);
        // The buffer goes back once its frame is decoded.
        __atomic_store_n(&p->_rx_get, get, __ATOMIC_RELEASE);
    }
    if (p->family->after_frames)
        p->family->after_frames(p, elapsed);
    router_control_unlock();
}

void pesaser_take_check(PESA_PORT *p, int32_t elapsed) {
    if (p->_tx_holdoff > 0)
        p->_tx_holdoff = p->_tx_holdoff > elapsed ? p->_tx_holdoff - elapsed : 0;
    int32_t t = __atomic_load_n(&p->_tx_take_timeout, __ATOMIC_ACQUIRE);
    if (t > 0) {
        t = t > elapsed ? t - elapsed : 0;
        // The byte callback may have ended the take meanwhile: only a running take counts down.
        int32_t expected = __atomic_load_n(&p->_tx_take_timeout, __ATOMIC_ACQUIRE);
        if (expected > 0)
            __atomic_compare_exchange_n(&p->_tx_take_timeout, &expected, t, FALSE, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE);
        if (t == 0 && pesaser_debug_on(p, 1))
            dbg_printf("\nPSA[%d] take timeout", p->logical_port);
        if (t > 0)
            return;
    }
    PESA_SETTINGS *s = p->family->settings;
    MEMIDX router = p->device_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE)) {
        router_control_output_update(p->logical_port, router, output, 0, nullptr,
                                     load_acquire(&s->take_mode), load_acquire(&s->take_timeout),
                                     p->take_event);
        if (__atomic_load_n(&p->_tx_take_timeout, __ATOMIC_ACQUIRE) > 0)
            break;
    }
}

DWORD pesaser_task(const PESA_FAMILY *f, USER_PTR arg) {
    PESA_PORT *p =
        arg >= 0 && arg < PESA_LPORTS ? pesaser_port_of(f, static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "serial router task: port without a reader");
        return 0;
    }
    if (startup_wait(p)) {
        exec_elapsed_time(&p->_tx_gtick);
        p->_tx_timer = p->_rsp_timer = 0;
        if (f->task_start)
            f->task_start(p);
        std::lock_guard<std::mutex> hold(settings_lock);
        publish_time(f, "TXTIME", load_acquire(&f->settings->tx_time));
        publish_time(f, "UD1TIME", load_acquire(&f->settings->ud1_time));
    }
    int32_t param_timer = PESA_PARAM_POLL_MS + 1; // the first pass reads the options at once
    while (running(p)) {
        MAILBOX_DATA datum;
        int32_t elapsed = 0;
        RET_CODE r = exec_mailbox_pend2(&datum, &p->rx_rdy, f->wait_ms(p), &elapsed);
        if (!running(p))
            break;
        if (elapsed < 0)
            elapsed = 0;
        if (r == RET_OK && pesaser_debug_on(p, 2))
            dbg_printf("\nPSA[%d] RX: retcode=%d", p->logical_port, datum.word);
        pesaser_init_fnc_check(p);
        pesaser_message_check(p, elapsed);
        pesaser_take_check(p, elapsed);
        f->request_check(p);
        if (serial_param_due(&param_timer, elapsed, PESA_PARAM_POLL_MS))
            f->paramset(p->logical_port, nullptr);
        p->_rsp_timer = p->_rsp_timer > elapsed ? p->_rsp_timer - elapsed : 0;
        if (exec_task_return(__atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    serial_task_end(&p->main_task_no);
    return 0;
}

void pesaser_paramset(const PESA_FAMILY *f, LPORT logical_port, const char *text) {
    PESA_PORT *p = pesaser_port_of(f, logical_port);
    if (!text || !text[0])
        text = comm_paramset_request(logical_port);
    size_t prefix = strlen(f->option_prefix);
    if (!text || strncmp(text, f->option_prefix, prefix) != 0)
        return;
    PESA_SETTINGS *s = f->settings;
    std::lock_guard<std::mutex> hold(settings_lock);
    reader_options_walk(text + prefix, [&](const char *name, const char *value) {
        long v = atoi(value);
        int on = switch_value(value, TRUE);
        if (strcasecmp(name, "UD1") == 0) {
            int ud1 = switch_value(value, FALSE);
            if (ud1 >= 0 && p)
                store_release(&p->use_ud1, ud1 ? TRUE : FALSE);
        } else if (strcasecmp(name, "RETAKE") == 0) {
            int retake = switch_value(value, FALSE);
            if (retake >= 0)
                store_release(&s->take_mode, static_cast<WORD>(retake ? ROCC_RETAKE : 0));
        } else if (strcasecmp(name, "TKTIME") == 0) {
            if (v >= 250 && v <= 10000)
                store_release(&s->take_timeout, static_cast<WORD>(v));
        } else if (strcasecmp(name, "RSPWAIT") == 0 || strcasecmp(name, "FASTREQ") == 0) {
            BOOL wait = strcasecmp(name, "RSPWAIT") == 0;
            BOOL *setting = wait ? &s->rsp_wait : &s->fast_req;
            if (on >= 0)
                store_release(setting, on ? TRUE : FALSE);
            publish_text(f, wait ? "RSPWAIT" : "FASTREQ",
                         load_acquire(setting) ? "enabled" : "disabled");
        } else if (strcasecmp(name, "TXTIME") == 0) {
            if (v >= 50 && v <= 5000) {
                store_release(&s->tx_time, static_cast<WORD>(v));
                if (load_acquire(&s->ud1_time) > v)
                    store_release(&s->ud1_time, static_cast<WORD>(v));
            }
            publish_time(f, "TXTIME", load_acquire(&s->tx_time));
            publish_time(f, "UD1TIME", load_acquire(&s->ud1_time));
        } else if (strcasecmp(name, "STRTXTIME") == 0) {
            if (v >= 50 && v <= 5000)
                store_release(&s->str_tx_time, static_cast<WORD>(v));
            publish_time(f, "STRTXTIME", load_acquire(&s->str_tx_time));
        } else if (strcasecmp(name, "UD1TIME") == 0) {
            if (v >= 50 && v <= 5000) {
                WORD tx = load_acquire(&s->tx_time);
                store_release(&s->ud1_time, static_cast<WORD>(v < tx ? v : tx));
            }
            publish_time(f, "UD1TIME", load_acquire(&s->ud1_time));
        } else if (strcasecmp(name, "LEVELS") == 0) {
            if (v >= 1 && v <= 32)
                store_release(&s->levels, static_cast<WORD>(v));
            char name_text[40];
            MySnprintf(name_text, sizeof name_text, "%sLEVELS", f->variable_prefix);
            glbvar_printf(name_text, "%d levels", load_acquire(&s->levels));
        } else if (f->outputs_create && strcasecmp(name, "OUTPUTS-CREATE") == 0) {
            if (strcasecmp(value, "all") == 0)
                store_release(&s->create_all_outputs, TRUE);
            else if (strcasecmp(value, "known") == 0)
                store_release(&s->create_all_outputs, FALSE);
            publish_text(f, "OUTPUTS", load_acquire(&s->create_all_outputs) ? "all" : "known");
        }
        if (p && pesaser_debug_on(p, 8))
            dbg_printf("\n%s option %s=%s ", f->name, name, value);
    });
}

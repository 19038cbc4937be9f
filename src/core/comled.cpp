// The link activity monitor: the registration table, the per-LED sets of registered
// and online links, the free-handle stack and the monitor task that counts time-outs down.
// Callbacks, LED writes, front-panel and web-status calls are gathered while the table lock is
// held and made after it is released, so a driver's callback may take its own port lock while
// another of its threads reports traffic under that lock.
#include "core/comled.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

#include "core/settings.h"
#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugfile.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "queue/queue.h"
#include "util/hooktable.h"
#include "util/parse.h"
#include "util/snprintf.h"

namespace {

constexpr int DEBUG_FLAG_COMLED = 0x1B;     // "B - COMLED debug"
constexpr int DEBUG_FLAG_TLYQ_DEBUG = 0x47; // "7 - TlyQ Debug"
constexpr WORD COMLED_FREE_LPORT = 14;
constexpr WORD NUM_PORT_ERROR = 21;
constexpr WORD THIS_UNIT = 56;

struct tag_comled_ctrl {
    BOOL used;
    WORD model;
    DWORD device_index;
    DWORD id1;
    DWORD id2;
    char name[20];
    WORD lport;
    WORD port_idx;
    WORD led_no;
    int32_t timer;
    COMLED_CALLBACK fnc;
    char cfile[20];
    DWORD line;
    DWORD timer_preval;
    int32_t errtimer;
    BOOL on;
    WORD webcom_hdl;
};

// One bit per handle.
struct COMLED_FLAGS {
    uint64_t bits[MAX_COMLED / 64];
    void set(WORD h) { bits[h / 64] |= uint64_t{1} << (h % 64); }
    void clear(WORD h) { bits[h / 64] &= ~(uint64_t{1} << (h % 64)); }
    bool test(WORD h) const { return (bits[h / 64] >> (h % 64)) & 1; }
    bool empty() const { return !(bits[0] | bits[1] | bits[2] | bits[3]); }
    bool operator==(const COMLED_FLAGS &o) const { return !memcmp(bits, o.bits, sizeof bits); }
};

tag_comled_ctrl comled_ctrl[MAX_COMLED];
COMLED_FLAGS comled_reg[NUM_LED];
COMLED_FLAGS comled_run[NUM_LED];
COMLED_FLAGS comled_reg_copy[NUM_LED];
COMLED_FLAGS comled_run_copy[NUM_LED];
COMLEDH comledfreelist[MAX_COMLED];
WORD comledtop;
WORD comled_high_handle;

CRITICAL_SECTION cs_comled;
CRITICAL_SECTION cs_comled_callback;
CRITICAL_SECTION cs_comled_test;
// Keeps the gathered LED, front-panel and web calls of one holder of cs_comled in order with
// those of the next: taken before cs_comled is left, left once they are made.
CRITICAL_SECTION cs_comled_out;
MAILBOX comled_rdy;
HANDLE comled_wait_wait_ctrl;
TASKHDL comled_timer_task_no = NULL_TASK;

constexpr const char *comled_name[NUM_LED] = {"COM2 ", "COM9 ", "COM1 ", "COM10", "COM3 ", "COM11",
                                              "COM4 ", "COM12", "COM5 ", "CLK  ", "COM6 ", "ENET ",
                                              "COM7 ", "CPU  ", "COM8 ", "CONS "};
constexpr WORD comled_cancel_list[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 14, 15};
constexpr WORD led_test_pattern[] = {LED_RED, LED_OFF, LED_GREEN, LED_OFF, LED_AMBER, LED_OFF};
BOOL comled_cancel_ctrl[NUM_LED];

// The monitor task's own state between passes.
BOOL xover_changed[NUM_LED];
int32_t all_green;
int32_t all_red;
BYTE port_error[NUM_PORT_ERROR];

COMLED_MODELS models;
BOOL models_registered;
COMLED_HOOKS hooks;

// --- gathered calls ---

enum class Out : BYTE { led_set, led_write, uip_event, web_status, web_set_hdl };

struct OUTCALL {
    Out kind;
    WORD a, b, c, d, e;
    DWORD values[7];
    WORD count;
    char name[20];
};

struct CALLBACK_CALL {
    COMLED_CALLBACK fnc;
    WORD lport;
    WORD event;
};

// A holder of cs_comled collects here; the batch is made after the lock is left.
struct Batch {
    OUTCALL out[MAX_COMLED * 6];
    WORD out_count;
    CALLBACK_CALL callbacks[MAX_COMLED];
    WORD callback_count;
};
// The monitor pass and the start-up test collect into this one (one task runs them); other
// callers collect a few calls on their stack.
Batch pass_batch;

struct SmallBatch {
    OUTCALL out[4];
    WORD out_count;
};

template <typename B> OUTCALL *out_add(B &batch) {
    constexpr size_t cap = sizeof(batch.out) / sizeof(batch.out[0]);
    if (batch.out_count >= cap)
        return nullptr; // cannot happen: at most five per slot, three per other caller
    OUTCALL *o = &batch.out[batch.out_count++];
    memset(o, 0, sizeof *o);
    return o;
}

// The LED of the link's port with mask and colour, and the front panel told of it.
template <typename B>
void out_led_change(B &batch, const tag_comled_ctrl &c, WORD mask, WORD colour) {
    if (OUTCALL *o = out_add(batch)) {
        o->kind = Out::led_set;
        o->a = c.model;
        o->b = c.lport;
        o->c = mask;
        o->d = colour;
    }
    if (OUTCALL *o = out_add(batch)) {
        o->kind = Out::uip_event;
        o->a = UIPDEVT_COMLED_CHANGE;
        memcpy(o->name, c.name, sizeof o->name);
        DWORD v[7] = {c.model, c.device_index, c.lport, c.led_no, c.id1, c.id2, colour};
        memcpy(o->values, v, sizeof v);
        o->count = 7;
    }
}

template <typename B>
void out_web_status(B &batch, WORD entry, WORD status, WORD code, WORD msg_flags, WORD flags) {
    if (OUTCALL *o = out_add(batch)) {
        o->kind = Out::web_status;
        o->a = entry;
        o->b = status;
        o->c = code;
        o->d = msg_flags;
        o->e = flags;
    }
}

void led_set(WORD model, WORD lport, WORD mask, WORD colour) {
    if (!models_registered || model >= models.max_device_model)
        return;
    if (models.comm_led_set) {
        models.comm_led_set(model, lport, mask, colour);
        return;
    }
    WORD led = models.comm_led_no ? models.comm_led_no(model, lport) : 0xFFFF;
    led_write(led, mask, colour);
}

void out_make(const OUTCALL &o) {
    switch (o.kind) {
    case Out::led_set:
        led_set(o.a, o.b, o.c, o.d);
        break;
    case Out::led_write:
        led_write(o.a, o.b, o.c);
        break;
    case Out::uip_event:
        if (hooks.uip_data_event)
            hooks.uip_data_event(0, o.a, __LINE__, o.name[0] ? o.name : nullptr, nullptr, o.count,
                                 o.values);
        break;
    case Out::web_status:
        if (hooks.webcomm_status_channel_update && o.a != 0xFFFF)
            hooks.webcomm_status_channel_update(o.a, o.b, o.c, o.d, o.e);
        break;
    case Out::web_set_hdl:
        if (hooks.webcomm_set_comled_hdl && o.a != 0xFFFF)
            hooks.webcomm_set_comled_hdl(o.a, o.b);
        break;
    }
}

// Leaves cs_comled and makes the gathered calls in order, callbacks last and with no lock.
template <typename B> void leave_and_deliver(B &batch) {
    EnterCriticalSection(&cs_comled_out);
    LeaveCriticalSection(&cs_comled);
    for (WORD i = 0; i < batch.out_count; i++)
        out_make(batch.out[i]);
    batch.out_count = 0;
    LeaveCriticalSection(&cs_comled_out);
}

void callbacks_deliver(Batch &batch) {
    for (WORD i = 0; i < batch.callback_count; i++)
        batch.callbacks[i].fnc(batch.callbacks[i].lport, batch.callbacks[i].event);
    batch.callback_count = 0;
}

void callback_add(Batch &batch, COMLEDH h, WORD event) {
    EnterCriticalSection(&cs_comled_callback);
    COMLED_CALLBACK fnc = comled_ctrl[h].fnc;
    LeaveCriticalSection(&cs_comled_callback);
    if (fnc && batch.callback_count < MAX_COMLED)
        batch.callbacks[batch.callback_count++] = {fnc, comled_ctrl[h].lport, event};
}

// Names and file names keep their first 19 characters; they only label dumps and events.
void copy_text(char (&dst)[20], const char *src) {
    size_t n = src ? strnlen(src, sizeof dst - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = 0;
}

const char *short_name(WORD model) {
    const char *n = models.comm_short_device_name ? models.comm_short_device_name(model) : nullptr;
    return n ? n : "";
}

void slot_free(tag_comled_ctrl &c) {
    c.used = FALSE;
    c.model = models.max_device_model;
    c.lport = COMLED_FREE_LPORT;
    c.cfile[0] = 0;
    c.line = 0;
    c.timer = 0;
    c.timer_preval = 0;
    c.webcom_hdl = 0xFFFF;
}

BOOL port_error_now(WORD lport) {
    if (lport >= NUM_PORT_ERROR || !models.comm_async_port_error)
        return FALSE;
    return __atomic_load_n(&models.comm_async_port_error[lport], __ATOMIC_RELAXED) & 1;
}

WORD runmode_locked(COMLEDH h) {
    WORD led = comled_ctrl[h].led_no;
    if (!comled_ctrl[h].used || led >= NUM_LED || !comled_reg[led].test(h))
        return 255;
    return comled_run[led].test(h) ? 1 : 0;
}

BOOL debug_on() {
    return debug_flag[DEBUG_FLAG_COMLED];
}

BOOL debug_verbose() {
    return debug_flag[DEBUG_FLAG_COMLED] && (debug_output_verbosity & 1);
}

void multiport_stop() {
    if (comled_multiport_failure_fatal) {
        if (debug_file_idle())
            debug_file_open_auto();
        EtsDumpThreads(dbg_printf);
        queue_dump_all(FALSE);
        if (debug_file_writeable())
            debug_file_close();
        report_error(ERR_FATAL, "");
    } else {
        report_error(ERR_FATAL, "Multiple ports offline");
    }
}

DWORD comled_timer_task(USER_PTR) {
    // Start-up LED test, during which nothing else may light an LED.
    EnterCriticalSection(&cs_comled_test);
    EnterCriticalSection(&cs_comled);
    for (WORD colour : led_test_pattern) {
        for (WORD led = 0; led < NUM_LED; led++)
            led_write(led, 3, colour);
        exec_task_delay(0, 500);
    }
    LeaveCriticalSection(&cs_comled);
    LeaveCriticalSection(&cs_comled_test);

    std_printf("\nCOMLED task comled wait ...");
    comled_wait_end();
    std_printf("\nCOMLED task cfg_setup wait ...");
    if (hooks.cfg_setup_wait)
        hooks.cfg_setup_wait();

    int32_t task_timer = 1;
    memset(xover_changed, 0, sizeof xover_changed);
    all_green = all_red = 0;
    memset(port_error, 0, sizeof port_error);
    std_printf("\nCOMLED task running ...");
    while (!exec_task_return(comled_timer_task_no)) {
        int32_t elapsed = 0;
        exec_mailbox_pend2(nullptr, &comled_rdy, static_cast<DWORD>(task_timer), &elapsed);
        task_timer = comled_pass(elapsed);
    }
    return 0;
}

} // namespace

std::atomic<BOOL> comled_using_HST{FALSE};
BOOL comled_fail_test = FALSE;

void comled_models_register(const COMLED_MODELS *m) {
    models_registered = m != nullptr;
    models = m ? *m : COMLED_MODELS{};
}

void comled_hooks_register(const COMLED_HOOKS *h) {
    // Several owners fill one table: each sets its own slots and keeps the others'.
    if (!h) {
        hooks = COMLED_HOOKS{};
        return;
    }
    hook_table_take(hooks, *h);
}

void comled_uip_data_event(WORD port, WORD type, int line, const char *text1, const char *text2,
                           WORD count, const DWORD *values) {
    if (hooks.uip_data_event)
        hooks.uip_data_event(port, type, line, text1, text2, count, values);
}

void comled_state_init() {
    for (auto &c : comled_ctrl) {
        memset(&c, 0, sizeof c);
        slot_free(c);
        c.port_idx = 0xFFFF;
        c.device_index = c.id1 = c.id2 = 0xFFFFFFFF;
        c.errtimer = 250;
    }
    memset(comled_reg, 0, sizeof comled_reg);
    memset(comled_run, 0, sizeof comled_run);
    memset(comled_reg_copy, 0, sizeof comled_reg_copy);
    memset(comled_run_copy, 0, sizeof comled_run_copy);
    // Handles come out in ascending order: the stack's top is handle 0.
    for (WORD i = 0; i < MAX_COMLED; i++)
        comledfreelist[i] = static_cast<COMLEDH>(MAX_COMLED - 1 - i);
    comledtop = MAX_COMLED;
    comled_high_handle = 0;
    memset(comled_cancel_ctrl, 0, sizeof comled_cancel_ctrl);
    for (WORD led : comled_cancel_list)
        comled_cancel_ctrl[led] = TRUE;
    memset(xover_changed, 0, sizeof xover_changed);
    all_green = all_red = 0;
    memset(port_error, 0, sizeof port_error);
    pass_batch.out_count = 0;
    pass_batch.callback_count = 0;
    InitializeCriticalSection(&cs_comled, 0);
    InitializeCriticalSection(&cs_comled_callback, 0);
    InitializeCriticalSection(&cs_comled_test, 0);
    InitializeCriticalSection(&cs_comled_out, 0);
    exec_mailbox_setup(&comled_rdy);
    exec_mailbox_set_name(&comled_rdy, "comled_rdy");
    comled_wait_init();
}

void comled_init() {
    comled_state_init();
    comled_timer_task_no = exec_task_assign();
    if (comled_timer_task_no == NULL_TASK) {
        report_error(ERR_FATAL, "Too many tasks");
        return;
    }
    exec_task_create(comled_timer_task_no, comled_timer_task, 8000, 0, 0, 0);
}

COMLEDH _comled_register2(WORD model, WORD lport, WORD port_idx, int32_t timeout, DWORD id1,
                          DWORD id2, const char *name, DWORD device_index, BOOL server_mode,
                          WORD socket, const char *cfile, int line) {
    if ((timeout < 500 && timeout != 1) || !models_registered || model >= models.max_device_model ||
        !models.comm_device_max_logical || lport >= models.comm_device_max_logical(model)) {
        report_error(ERR_FATAL, "");
        return NULL_COMLED_HANDLE;
    }
    WORD led = models.comm_led_no ? models.comm_led_no(model, lport) : 0xFFFF;
    if (led >= NUM_LED) {
        report_error(ERR_FATAL, "");
        return NULL_COMLED_HANDLE;
    }
    // The web look-up depends on the arguments only; it is made before the table is locked.
    WORD webhdl = hooks.webcomm_get_handle
                      ? hooks.webcomm_get_handle(name, model, device_index, lport)
                      : 0xFFFF;

    SmallBatch batch{};
    EnterCriticalSection(&cs_comled);
    if (comledtop == 0) {
        LeaveCriticalSection(&cs_comled);
        // Drivers register a link per accepted client, so a full table is outside input.
        char text[120];
        MySnprintf(text, sizeof text, "Link monitor full: %s:%d not monitored ",
                   extract_filename(cfile), line);
        report_error(ERR_WARNING, text);
        return NULL_COMLED_HANDLE;
    }
    COMLEDH h = comledfreelist[--comledtop];
    if (debug_on())
        dbg_printf("\ncomled_register  %s:%ld tmo=%d id1=%u,0x%x id2=%u,0x%x ",
                   extract_filename(cfile), static_cast<long>(line), timeout, id1, id1, id2, id2);
    if (h > comled_high_handle)
        comled_high_handle = h;
    tag_comled_ctrl &c = comled_ctrl[h];
    c.used = TRUE;
    c.model = model;
    c.lport = lport;
    c.port_idx = port_idx;
    c.timer = timeout;
    c.id1 = id1;
    c.id2 = id2;
    c.device_index = device_index;
    c.webcom_hdl = webhdl;
    if (webhdl != 0xFFFF) {
        if (OUTCALL *o = out_add(batch)) {
            o->kind = Out::web_set_hdl;
            o->a = webhdl;
            o->b = h;
        }
    }
    copy_text(c.name, name);
    c.line = static_cast<DWORD>(line);
    copy_text(c.cfile, extract_filename(cfile));
    c.led_no = led;
    comled_reg[led].set(h);
    comled_run[led].clear(h);
    if (OUTCALL *o = out_add(batch)) {
        o->kind = Out::led_set;
        o->a = model;
        o->b = lport;
        o->c = 1;
        o->d = 1;
    }
    if (socket == COMLED_NULL_SOCKET) {
        BOOL serial = models.comm_hardware_serial && models.comm_hardware_serial(model);
        if (!server_mode && serial) {
            if (OUTCALL *o = out_add(batch)) {
                o->kind = Out::uip_event;
                o->a = UIPDEVT_COMLED_CHANGE;
                memcpy(o->name, c.name, sizeof o->name);
                DWORD v[7] = {model, device_index, lport, led, id1, id2, 1};
                memcpy(o->values, v, sizeof v);
                o->count = 7;
            }
        }
    } else if (socket < 256) {
        if (OUTCALL *o = out_add(batch)) {
            o->kind = Out::uip_event;
            o->a = UIPDEVT_TIMER_PREVAL;
            WORD iptype = models.comm_device_iptype ? models.comm_device_iptype(model) : 0;
            o->values[0] = iptype;
            o->values[1] = socket;
            o->values[2] = static_cast<DWORD>(timeout);
            o->count = 3;
        }
    }
    leave_and_deliver(batch);
    if (debug_verbose())
        dbg_printf("wd_handle=%d ", h);
    return h;
}

static int32_t default_timeout(int32_t timeout) {
    return timeout ? timeout : COMLED_DEFAULT_TIMEOUT;
}

COMLEDH _comled_register(WORD model, WORD lport, int32_t timeout, const char *cfile, int line) {
    return _comled_register2(model, lport, 0xFFFF, default_timeout(timeout), 0, 0, nullptr,
                             COMLED_NULL_DEVIDX, FALSE, COMLED_NULL_SOCKET, cfile, line);
}

COMLEDH _comled_register3(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          const char *name, const char *cfile, int line) {
    return _comled_register2(model, lport, 0xFFFF, default_timeout(timeout), id1, id2, name,
                             COMLED_NULL_DEVIDX, FALSE, COMLED_NULL_SOCKET, cfile, line);
}

COMLEDH _comled_register4(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          DWORD device_index, const char *cfile, int line) {
    return _comled_register2(model, lport, 0xFFFF, default_timeout(timeout), id1, id2, nullptr,
                             device_index, FALSE, COMLED_NULL_SOCKET, cfile, line);
}

COMLEDH _comled_register5(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          const char *name, const char *cfile, int line) {
    return _comled_register2(model, lport, 0xFFFF, default_timeout(timeout), id1, id2, name,
                             COMLED_NULL_DEVIDX, TRUE, COMLED_NULL_SOCKET, cfile, line);
}

COMLEDH _comled_register6(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                          DWORD device_index, const char *name, const char *cfile, int line) {
    return _comled_register2(model, lport, 0xFFFF, default_timeout(timeout), id1, id2, name,
                             device_index, TRUE, COMLED_NULL_SOCKET, cfile, line);
}

COMLEDH _comled_register_uip(WORD model, WORD lport, int32_t timeout, DWORD id1, DWORD id2,
                             DWORD device_index, WORD socket, const char *cfile, int line) {
    return _comled_register2(model, lport, 0xFFFF, timeout, id1, id2, nullptr, device_index, FALSE,
                             socket, cfile, line);
}

void _comled_update(COMLEDH handle, int32_t timeout, const char *cfile, int line) {
    if (comled_fail_test || handle == NULL_COMLED_HANDLE)
        return;
    EnterCriticalSection(&cs_comled);
    if (debug_verbose())
        dbg_printf("\ncomled_update   %s:%ld wdhdl=%ld tmo=%d", extract_filename(cfile),
                   static_cast<long>(line), static_cast<long>(handle), timeout);
    if (timeout < 500 && timeout != 1) {
        LeaveCriticalSection(&cs_comled);
        report_error(ERR_FATAL, "");
        return;
    }
    if (handle >= MAX_COMLED) {
        LeaveCriticalSection(&cs_comled);
        _report_error(ERR_SOFTWARE, "Bad COMLED hdl ", cfile, line, FALSE, FALSE);
        char thread[32] = "";
        pthread_getname_np(pthread_self(), thread, sizeof thread);
        dbg_printf("thread=%s (%d) ", thread, line);
        dbg_printf("wdhdl=%d ", handle);
        return;
    }
    tag_comled_ctrl &c = comled_ctrl[handle];
    if (c.used) {
        c.timer = timeout;
        if (debug_verbose())
            dbg_printf("\ncomled_update   %s:%ld wdhdl=%ld tmo=%d,%d ", extract_filename(cfile),
                       static_cast<long>(line), static_cast<long>(handle), timeout, c.timer);
    }
    LeaveCriticalSection(&cs_comled);
}

void _comled_update2(COMLEDH handle, int32_t timeout, const char *cfile, int line) {
    if (handle == NULL_COMLED_HANDLE)
        return;
    EnterCriticalSection(&cs_comled);
    if (debug_verbose())
        dbg_printf("\ncomled_update2  %s:%ld wdhdl=%ld tmo=%d", extract_filename(cfile),
                   static_cast<long>(line), static_cast<long>(handle), timeout);
    if (handle >= MAX_COMLED) {
        LeaveCriticalSection(&cs_comled);
        _report_error(ERR_SOFTWARE, "Bad COMLED hdl ", cfile, line, FALSE, FALSE);
        report_error(ERR_FATAL, "");
        return;
    }
    if (timeout < 500 && timeout != 1) {
        LeaveCriticalSection(&cs_comled);
        report_error(ERR_FATAL, "");
        return;
    }
    if (comled_ctrl[handle].used)
        comled_ctrl[handle].timer = timeout;
    LeaveCriticalSection(&cs_comled);
    MAILBOX_DATA data{};
    exec_mailbox_post(&data, &comled_rdy);
}

void _comled_update_uip(COMLEDH handle, int32_t timeout, WORD socket, const char *cfile, int line) {
    if (handle == NULL_COMLED_HANDLE)
        return;
    if (handle < MAX_COMLED) {
        SmallBatch batch{};
        EnterCriticalSection(&cs_comled);
        tag_comled_ctrl &c = comled_ctrl[handle];
        if (c.used && timeout > 0 && c.timer_preval < static_cast<DWORD>(timeout) && socket < 256) {
            c.timer_preval = static_cast<DWORD>(timeout);
            if (OUTCALL *o = out_add(batch)) {
                o->kind = Out::uip_event;
                o->a = UIPDEVT_TIMER_PREVAL;
                o->values[0] = models.comm_device_iptype ? models.comm_device_iptype(c.model) : 0;
                o->values[1] = socket;
                o->values[2] = static_cast<DWORD>(timeout);
                o->count = 3;
            }
        }
        leave_and_deliver(batch);
    }
    _comled_update(handle, timeout, cfile, line);
}

void comled_unregister(COMLEDH handle) {
    if (handle == NULL_COMLED_HANDLE)
        return;
    if (handle >= MAX_COMLED) {
        report_error(ERR_FATAL, "");
        return;
    }
    SmallBatch batch{};
    EnterCriticalSection(&cs_comled);
    tag_comled_ctrl &c = comled_ctrl[handle];
    if (!c.used) {
        LeaveCriticalSection(&cs_comled);
        return;
    }
    WORD led = c.led_no;
    comled_reg[led].clear(handle);
    comled_run[led].clear(handle);
    WORD colour = comled_run[led].empty()                 ? LED_OFF
                  : !(comled_run[led] == comled_reg[led]) ? LED_AMBER
                                                          : LED_GREEN;
    out_led_change(batch, c, 3, colour);
    out_web_status(batch, c.webcom_hdl, 255, 0, 0, 1);
    slot_free(c);
    comledfreelist[comledtop++] = handle;
    leave_and_deliver(batch);
}

void comled_callback_register(COMLEDH handle, COMLED_CALLBACK fnc) {
    if (handle >= MAX_COMLED)
        return;
    EnterCriticalSection(&cs_comled_callback);
    comled_ctrl[handle].fnc = fnc;
    LeaveCriticalSection(&cs_comled_callback);
}

void comled_cancel() {
    for (WORD led : comled_cancel_list)
        led_write(led, 3, LED_OFF);
}

BOOL comled_wait_init() {
    if (!comled_wait_wait_ctrl)
        comled_wait_wait_ctrl = CreateEvent(nullptr, TRUE, FALSE, "comled_wait");
    else
        ResetEvent(comled_wait_wait_ctrl);
    return TRUE;
}

void comled_wait() {
    WaitForSingleObject(comled_wait_wait_ctrl, INFINITE);
}

void comled_wait_start() {
    ResetEvent(comled_wait_wait_ctrl);
}

void comled_wait_end() {
    SetEvent(comled_wait_wait_ctrl);
}

int32_t comled_pass(int32_t elapsed) {
    Batch &batch = pass_batch;
    BOOL online_found = FALSE;
    BOOL online_found2 = FALSE;
    BOOL offline_found = FALSE;
    WORD tally_posts = 0;
    BOOL stop = FALSE;
    BOOL xactive = hooks.xover_local_active ? hooks.xover_local_active(THIS_UNIT) : TRUE;
    BOOL standby = hooks.xover_local_mode ? !hooks.xover_local_mode() : FALSE;
    int32_t check = comled_multiport_failure_check;

    EnterCriticalSection(&cs_comled);
    int32_t task_timer = 500;
    int red_count = 0;
    for (WORD h = 0; h <= comled_high_handle; h++) {
        tag_comled_ctrl &c = comled_ctrl[h];
        if (!c.used)
            continue;
        WORD led = c.led_no;
        if (standby && comled_cancel_ctrl[led]) {
            out_led_change(batch, c, 3, LED_OFF);
            if (!xover_changed[led])
                out_web_status(batch, c.webcom_hdl, 255, 0, 0, 1);
            xover_changed[led] = TRUE;
            continue;
        }
        BOOL perr = port_error_now(c.lport);
        if (perr) {
            port_error[c.lport] = 1;
            if (c.errtimer > 0)
                c.errtimer -= elapsed;
            if (c.errtimer <= 0) {
                c.on = !c.on;
                out_led_change(batch, c, 3, c.on ? LED_RED : LED_OFF);
                c.errtimer = 250;
            }
            task_timer = std::min(task_timer, c.errtimer);
            c.timer = 0;
            // The copy forgets the link too, so that its return after the error redraws the
            // LED instead of leaving the error's red on an online port.
            comled_run[led].clear(h);
            comled_run_copy[led].clear(h);
            continue;
        }
        if (c.lport < NUM_PORT_ERROR && port_error[c.lport]) {
            // The port's error has just ended: red until the link is heard again.
            out_led_change(batch, c, 3, LED_RED);
            port_error[c.lport] = 0;
            c.errtimer = 250;
        }
        BOOL was_running = c.timer > 0;
        if (was_running) {
            if (debug_verbose())
                dbg_printf("\nCOMLED(%02d) : Device %s mod=%02d:%s lp=%02d id=%08x,%08x elp=%d "
                           "tmr=%d ",
                           h, c.name, c.model, short_name(c.model), c.lport, c.id1, c.id2, elapsed,
                           c.timer);
            c.timer -= elapsed;
            if (c.timer > 0) {
                if (!comled_run[led].test(h)) {
                    std_printf("\nCOMLED(%02d) : Device %s mod=%02d:%s lp=%02d id=%08x,%08x newly "
                               "online ",
                               h, c.name, c.model, short_name(c.model), c.lport, c.id1, c.id2);
                    comled_run[led].set(h);
                    callback_add(batch, h,
                                 comled_run[led] == comled_reg[led] ? COMLED_EVENT_ONLINE_GREEN
                                                                    : COMLED_EVENT_ONLINE_AMBER);
                    if (comled_using_HST)
                        tally_posts++;
                    online_found = TRUE;
                    // Each link decides for itself, so a link that asks for no evaluation
                    // cannot cancel another's request of the same pass.
                    if (strcmp(c.name, "EXTPORT") != 0 && !(console1_enable && c.lport == 1))
                        online_found2 = TRUE;
                }
                task_timer = std::min(task_timer, c.timer);
            } else {
                if (debug_verbose())
                    dbg_printf("\nCOMLED(%02d) : timed out ", h);
                comled_run[led].clear(h);
                callback_add(batch, h,
                             comled_run[led].empty() ? COMLED_EVENT_OFFLINE_RED
                                                     : COMLED_EVENT_OFFLINE_AMBER);
                c.timer = 0;
                if (comled_using_HST)
                    tally_posts++;
                offline_found = TRUE;
            }
            if (!(comled_run[led] == comled_run_copy[led]) ||
                !(comled_reg[led] == comled_reg_copy[led]) || xover_changed[led]) {
                xover_changed[led] = FALSE;
                comled_run_copy[led] = comled_run[led];
                comled_reg_copy[led] = comled_reg[led];
                out_web_status(batch, c.webcom_hdl, runmode_locked(h), 0, 0, 1);
                WORD colour;
                if (comled_run[led].empty()) {
                    colour = LED_RED;
                    if (debug_on() && c.lport == debug_channel_now() &&
                        (debug_output_verbosity & 2))
                        dbg_printf("\nCOMLED: red - lport=%d ledno=%d ", c.lport, led);
                } else {
                    colour = comled_run[led] == comled_reg[led] ? LED_GREEN : LED_AMBER;
                }
                out_led_change(batch, c, 3, colour);
            }
        }
        if (check && !(comled_run[led] == comled_reg[led]) && (led != LED_ENET || check >= 2))
            red_count++;
    }
    if (check) {
        if (!xactive) {
            all_red = all_green = 0;
        } else if (red_count == 0) {
            all_red = 0;
            if (comled_high_handle > 2 && all_green <= 9999) {
                all_green += elapsed;
                if (all_green > 9999)
                    std_printf("\nPort comms monitor is now running ");
            }
        } else if (red_count < 3) {
            // Once armed (10000 ms all green) the watch stays armed; before, a gap restarts it.
            all_red = 0;
            if (all_green < 10000)
                all_green = 0;
        } else {
            // Armed and 10000 ms of three or more links offline: passes of exactly 500 ms
            // reach both marks exactly, so each counts from 10000 on.
            all_red += elapsed;
            if (all_red >= 10000 && all_green >= 10000)
                stop = TRUE;
        }
    }
    leave_and_deliver(batch);
    callbacks_deliver(batch);
    if (stop)
        multiport_stop();
    if (hooks.router_oc_reset)
        hooks.router_oc_reset(online_found, offline_found);
    for (WORD i = 0; i < tally_posts && hooks.tally_calc_post; i++)
        hooks.tally_calc_post(1, __FILE__, __LINE__);
    if (debug_flag[DEBUG_FLAG_TLYQ_DEBUG] && online_found2)
        dbg_printf("\nCOMLED: Device newly online: requesting all-device evaluation ");
    if (online_found2 && hooks.tally_evaluate_all_request)
        hooks.tally_evaluate_all_request(TRUE, __FILE__, __LINE__);
    return task_timer;
}

DWORD comled_port_status(WORD lport) {
    DWORD status = 0;
    EnterCriticalSection(&cs_comled);
    for (WORD h = 0; h <= comled_high_handle; h++) {
        const tag_comled_ctrl &c = comled_ctrl[h];
        if (!c.used || c.lport != lport)
            continue;
        if (c.timer != 0)
            status |= 1;
        if (comled_run[c.led_no] == comled_reg[c.led_no])
            status |= 2;
        break;
    }
    LeaveCriticalSection(&cs_comled);
    return status;
}

WORD comled_get_runmode(COMLEDH handle) {
    if (handle >= MAX_COMLED)
        return 255;
    EnterCriticalSection(&cs_comled);
    WORD mode = runmode_locked(handle);
    LeaveCriticalSection(&cs_comled);
    return mode;
}

BOOL comled_device_status(WORD) {
    return FALSE;
}

// Read by the debug pages' threads while the link's task updates it: under the lock.
int32_t comled_debug_get_timer(COMLEDH handle) {
    if (handle >= MAX_COMLED)
        return 0;
    EnterCriticalSection(&cs_comled);
    int32_t timer = comled_ctrl[handle].timer;
    LeaveCriticalSection(&cs_comled);
    return timer;
}

int comled_dump(WORD mode, WORD index, char *buffer, WORD buffer_length) {
    if (!buffer || buffer_length == 0)
        return 0;
    buffer[0] = 0;
    if (mode == 0 && index < MAX_COMLED) {
        const tag_comled_ctrl &c = comled_ctrl[index];
        WORD led = c.led_no < NUM_LED ? c.led_no : 0;
        WORD port = 0;
        if (c.used)
            port = models.comm_hardware_serial && models.comm_hardware_serial(c.model) ? c.lport
                                                                                       : c.port_idx;
        return MySnprintf(buffer, buffer_length,
                          "%02d:%12s-%04d %s pt=%02d id=%08x,%08x tm=%05d reg/run=%d,%d ", index,
                          c.cfile, static_cast<int>(c.line), comled_name[led], port, c.id1, c.id2,
                          c.timer, comled_reg[led].test(index) && c.used ? 1 : 0,
                          comled_run[led].test(index) && c.used ? 1 : 0);
    }
    if (mode == 1 && index < NUM_LED) {
        int n = MySnprintf(buffer, buffer_length, "%02d:%s reg: ", index, comled_name[index]);
        auto sets = [&](const COMLED_FLAGS &f) {
            for (WORD w = 0; w < 32 && n < buffer_length; w++) {
                auto byte = static_cast<unsigned>((f.bits[w / 8] >> ((w % 8) * 8)) & 0xFF);
                n += MySnprintf(buffer + n, buffer_length - n, "%02x ", byte);
            }
        };
        sets(comled_reg[index]);
        if (n < buffer_length)
            n += MySnprintf(buffer + n, buffer_length - n, "run: ");
        sets(comled_run[index]);
        return n < buffer_length ? n : buffer_length - 1;
    }
    return 0;
}

void comled_dump_all() {
    char line[240];
    for (WORD h = 0; h < MAX_COMLED; h++) {
        if (!comled_ctrl[h].cfile[0])
            continue;
        comled_dump(0, h, line, sizeof line);
        dbg_printf("\n%s", line);
    }
}

// The Leitch terminal protocol reader on a serial port, shared by the Leitch row (8) and the
// Harris row (47): the serial callback that sends queued commands byte by byte and cuts what the
// router says into CR-ended lines, the port task that polls one output per interval (with null
// commands between), parses "S:" status lines into router output control and sends its takes,
// and the port's options text. Owns the eight port records of both rows.
#include "readers/harris/leitcha.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/message.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
#include "readers/optwalk.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serring.h"
#include "readers/sertask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

LEITCH_PORT leitch_port_ctrl[MAX_LEITCH_PORT];
BOOL leitcha_echo_nospace = FALSE;

namespace {

constexpr WORD NULL_USER = 8;
constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr WORD SIMULATE_NETWORK_FLAG = 47;
constexpr WORD COMMAND_SIZE = 40;
constexpr DWORD NO_INPUT = 999;

WORD leitch_port_by_logical_port[LEITCH_LPORTS]; // atomic access
WORD leitchprtfreelist[MAX_LEITCH_PORT];
WORD leitchprttop = 0;
BOOL locks_made = FALSE;

BOOL running(const LEITCH_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debug_on(const LEITCH_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

BOOL simulating() {
    return debug_flag[SIMULATE_NETWORK_FLAG] != 0;
}

void debug_bytes(const LEITCH_PORT *p, const char *what, const BYTE *bytes, WORD n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nLTC[%d] %s: %c", p->logical_port, what, '(');
    if (n == 0)
        dbg_printf("[nullmsg]");
    for (WORD i = 0; i < n; i++)
        if (bytes[i] >= 0x20 && bytes[i] < 0x7F)
            dbg_printf("%c", bytes[i]);
        else
            dbg_printf("[%02x]", bytes[i]);
    dbg_printf(")");
}

// Starts the command after _tx_get; cs_tx held, transmitter idle, a command queued.
void tx_start_next(LEITCH_PORT *p) {
    p->_tx_get = (p->_tx_get + 1) % MAX_TX_BUFFER;
    const LEITCH_BUFFER &slot = p->tx_buf[p->_tx_get];
    p->_tx_dncount = slot.bytecount - 1;
    p->_tx_upcount = 1;
    store_release(&p->_rx_timeout, 2 * p->tx_timeout);
    AsyncSendChar(p->logical_port, slot.buffer[0]);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

// The transmitter is ready for another byte.
void tx_ready(LEITCH_PORT *p) {
    EnterCriticalSection(&p->cs_tx);
    if (p->_tx_dncount >= 1) {
        p->_tx_dncount--;
        AsyncSendChar(p->logical_port, p->tx_buf[p->_tx_get].buffer[p->_tx_upcount++]);
    } else if (p->_tx_get == p->_tx_put) {
        p->_tx_dncount = -1;
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    } else {
        tx_start_next(p);
    }
    LeaveCriticalSection(&p->cs_tx);
}

// The number and level of an output from its long name number[level]; levels 1-16 only, since
// a poll or a take carries level - 1 as one hexadecimal digit.
BOOL output_number_and_level(MEMIDX router, MEMIDX output, WORD *number, WORD *level) {
    if (get_router_numeric_output_and_level(router, output, NT_SECONDARY, number, level) &&
        *level >= 1 && *level <= 16)
        return TRUE;
    report_error(ERR_WARNING, "Leitch bus non-numeric or missing level");
    return FALSE;
}

void send_text(LEITCH_PORT *p, const char *text) {
    leitcha_tx_write(p->logical_port, text, static_cast<WORD>(strlen(text)));
}

void null_command(LEITCH_PORT *p) {
    if (p->tx_echo_off) {
        send_text(p, __atomic_load_n(&leitcha_echo_nospace, __ATOMIC_ACQUIRE) ? "TF\r" : "T F\r");
        p->tx_echo_off = FALSE;
    } else {
        send_text(p, "@ ?\r");
        p->tx_echo_off = TRUE;
    }
}

// The poll of the router's next output; FALSE when there is none to poll.
BOOL poll_next(LEITCH_PORT *p) {
    MEMIDX router = p->device_index;
    if (p->oplist_handle == NULL_USER)
        return FALSE;
    MEMIDX output = router_output_next(p->oplist_handle, router);
    if (output == NULL_MEMIDX) {
        report_error(ERR_INFO, "No dest defined on LEITCH port");
        return FALSE;
    }
    WORD number = 0, level = 0;
    if (!output_number_and_level(router, output, &number, &level))
        return FALSE;
    LEITCH_PROTOCOL protocol =
        static_cast<LEITCH_PROTOCOL>(__atomic_load_n(&p->protocol, __ATOMIC_ACQUIRE));
    BOOL harris = protocol == PRT_HARRIS || (protocol == PRT_MODEL && p->model == RM_HARRIS);
    char text[COMMAND_SIZE];
    MySnprintf(text, sizeof text, harris ? "@ X^%X%X\r" : "@ X?%X%X\r", level - 1, number);
    send_text(p, text);
    return TRUE;
}

void status_update(LEITCH_PORT *p, DWORD output_number, DWORD input_number, WORD level) {
    if (output_number > 0xFFFF || input_number > 0xFFFF)
        return; // beyond any name the router can hold
    reader_crosspoint_update(p->logical_port, p->device_index, output_number, input_number, level,
                             ROCC_NORMAL, LEITCHA_TAKE_TIMEOUT, leitcha_take_event, nullptr,
                             nullptr);
}

void output_ctrl_check(LEITCH_PORT *p) {
    MEMIDX router = p->device_index;
    if (p->ctrl_oplist_handle == NULL_USER)
        return;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE)) {
        WORD number = 0, level = 0;
        if (output_number_and_level(router, output.index, &number, &level))
            router_control_output_update(p->logical_port, router, output, 0, nullptr, ROCC_NORMAL,
                                         LEITCHA_TAKE_TIMEOUT, leitcha_take_event);
    }
}

// The lines the callback completed before this check began.
void message_check(LEITCH_PORT *p) {
    const int32_t end = load_acquire(&p->_rx_put2);
    while (p->_rx_get != end) {
        int32_t get = (p->_rx_get + 1) % MAX_RX_BUFFER;
        LEITCH_BUFFER line = p->rx_buf[get];
        store_release(&p->_rx_get, get);
        WORD length = line.bytecount > MAX_RX_BYTE ? MAX_RX_BYTE : line.bytecount;
        debug_bytes(p, "RX", line.buffer, length);
        DWORD output = 0, input = 0;
        WORD level = 0;
        if (leitcha_status_parse(line.buffer, length, &output, &input, &level)) {
            status_update(p, output, input, level);
            comled_update(p->comled_handle, LEITCHA_LINK_MS);
        }
    }
}

DWORD leitcha_task(USER_PTR arg) {
    LEITCH_PORT *p =
        arg >= 0 && arg < LEITCH_LPORTS ? leitcha_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "leitcha_task: port without a reader");
        return 0;
    }
    exec_elapsed_time(&p->tx_timer_gtick);
    while (running(p)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &p->rx_rdy, LEITCHA_TASK_TIME, &waited);
        if (!running(p))
            break;
        if (waited < 0)
            waited = 0;
        if (const char *text = comm_paramset_request3(p->logical_port))
            leitcha_paramset_fnc(p->logical_port, text);
        BOOL wait_on = FALSE;
        if (simulating()) {
            store_release(&p->_rx_timeout, 0);
        } else if (int32_t left = load_acquire(&p->_rx_timeout); left > 0) {
            // The callback may re-arm or clear the timer meanwhile; only this count-down is ours.
            int32_t rest = left - waited;
            if (rest > 0) {
                // A line or the prompt meanwhile re-armed or cleared it: that value stands.
                __atomic_compare_exchange_n(&p->_rx_timeout, &left, rest, FALSE, __ATOMIC_ACQ_REL,
                                            __ATOMIC_ACQUIRE);
                wait_on = load_acquire(&p->_rx_timeout) > 0;
            } else {
                store_release(&p->_rx_timeout, 0);
            }
        }
        if (!wait_on) {
            // Router output control takes locks below the port's: only the request check runs
            // under it.
            output_ctrl_check(p);
            lockw_logical_port(RM_LEITCH32A, p->logical_port);
            leitcha_request_check(p);
            unlockw_logical_port(RM_LEITCH32A, p->logical_port);
            message_check(p);
        }
        if (exec_task_return(__atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    serial_task_end(&p->main_task_no);
}

void port_clear_line(LEITCH_PORT *p) {
    // A callback of the port's last installation may still be on its way out.
    EnterCriticalSection(&p->cs_tx);
    store_release(&p->_rx_timeout, 0);
    store_release(&p->_rx_get, 0);
    store_release(&p->_rx_put2, 0);
    p->_rx_put1 = p->_rx_old_put = p->_rx_upcount = 0;
    p->_rx_state = LTC_RXS_IDLE;
    p->_tx_get = p->_tx_put = p->_tx_upcount = 0;
    p->_tx_dncount = -1;
    LeaveCriticalSection(&p->cs_tx);
}

// Gives back what a set-up took; the port lock held.
void port_release(LEITCH_PORT *p, WORD record) {
    MEMIDX router = p->device_index;
    if (router != NULL_MEMIDX) {
        if (p->oplist_handle != NULL_USER)
            router_output_list_unregister(p->oplist_handle, router);
        if (p->ctrl_oplist_handle != NULL_USER)
            router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
    }
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    if (p->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    p->watchdog_handle = NULL_WATCHDOG;
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->comled_handle);
    p->comled_handle = NULL_COMLED_HANDLE;
    if (p->logical_port < LEITCH_LPORTS)
        store_release(&leitch_port_by_logical_port[p->logical_port], NULL_LEITCH_ID);
    p->logical_port = 0xFFFF;
    p->device_index = NULL_MEMIDX;
    if (leitchprttop < MAX_LEITCH_PORT)
        leitchprtfreelist[leitchprttop++] = record;
}

BOOL shared_init() {
    if (!locks_made) {
        for (LEITCH_PORT &p : leitch_port_ctrl) {
            InitializeCriticalSection(&p.cs_tx, 0);
            p.ready = FALSE;
        }
        locks_made = TRUE;
    } else if (leitchprttop < MAX_LEITCH_PORT) {
        // Both rows run this; records the ports already hold are not taken back.
        return TRUE;
    }
    free_list_reset(leitchprtfreelist, leitchprttop);
    for (WORD i = 0; i < MAX_LEITCH_PORT; i++) {
        LEITCH_PORT &p = leitch_port_ctrl[i];
        p.tx_timeout = LEITCHA_TXTIME_MIN;
        p.tx_timer_gtick = p.tx_timer = 0;
        p.tx_nul_freq = 8;
        p.tx_req_freq = 0;
        p.tx_cycle = 0;
        p.tx_echo_off = FALSE;
        __atomic_store_n(&p.main_task_no, NULL_TASK, __ATOMIC_RELEASE);
        __atomic_store_n(&p.run, FALSE, __ATOMIC_RELEASE);
        p.watchdog_handle = NULL_WATCHDOG;
        p.comled_handle = NULL_COMLED_HANDLE;
        p.oplist_handle = p.ctrl_oplist_handle = NULL_USER;
        p.device_index = NULL_MEMIDX;
        p.logical_port = 0xFFFF;
        p.protocol = PRT_LEITCH;
        p.model = RM_LEITCH32A;
        port_clear_line(&p);
        memset(p.rx_buf, 0, sizeof p.rx_buf);
        memset(p.tx_buf, 0, sizeof p.tx_buf);
    }
    for (WORD &record : leitch_port_by_logical_port)
        store_release(&record, NULL_LEITCH_ID);
    return TRUE;
}

BOOL shared_setup(LPORT logical_port, const char *format, MEMIDX router, BOOL first_device,
                  WORD model) {
    if (logical_port >= LEITCH_LPORTS) {
        report_error(ERR_SOFTWARE, "Leitch port out of range");
        return FALSE;
    }
    if (!first_device)
        return TRUE;
    lockw_logical_port(RM_LEITCH32A, logical_port);
    if (leitcha_port_of(logical_port)) {
        unlockw_logical_port(RM_LEITCH32A, logical_port);
        return TRUE;
    }
    if (leitchprttop == 0) {
        // Refused, not deleted: the stored record stays and the eight ports go on.
        unlockw_logical_port(RM_LEITCH32A, logical_port);
        reader_refusal_report_here("Leitch", "no port record free", router);
        return TRUE;
    }
    WORD record = leitchprtfreelist[--leitchprttop];
    LEITCH_PORT *p = &leitch_port_ctrl[record];
    p->logical_port = logical_port;
    p->model = model;
    __atomic_store_n(&p->protocol, PRT_MODEL, __ATOMIC_RELEASE);
    p->device_index = router;
    port_clear_line(p);
    store_release(&leitch_port_by_logical_port[logical_port], record);
    p->oplist_handle = router_output_list_register(router);
    p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (p->oplist_handle == NULL_USER || p->ctrl_oplist_handle == NULL_USER) {
        report_error(ERR_WARNING, "Leitch: router list refused a user");
        port_release(p, record);
        unlockw_logical_port(RM_LEITCH32A, logical_port);
        return FALSE;
    }
    if (p->watchdog_handle == NULL_WATCHDOG)
        p->watchdog_handle = xover_watchdog_register("Leitch");
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle =
            comled_register4(RM_LEITCH32A, logical_port, LEITCHA_LINK_MS, 0, 0, router);
    comm_paramset_register(logical_port, leitcha_paramset_fnc);
    if (!p->ready) {
        exec_mailbox_setup(&p->rx_rdy);
        p->ready = TRUE;
    }
    if (AsyncInstallWaiting(logical_port, PS_STD, format && format[0] ? format : LEITCHA_LINE,
                            leitcha_interrupt, nullptr)) {
        comm_device_port_register(router, record);
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->main_task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
            exec_message_setup(task, TRUE);
            DWORD stack =
                static_cast<DWORD>(expression_complexity) * expression_handler_stack + 4000;
            if (exec_task_create_ex(task, leitcha_task, stack, 1, 0, 0, logical_port,
                                    logical_port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
            }
        }
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    unlockw_logical_port(RM_LEITCH32A, logical_port);
    return TRUE;
}

BOOL shared_remove(LPORT logical_port, MEMIDX router, BOOL last_device) {
    if (logical_port >= LEITCH_LPORTS) {
        report_error(ERR_SOFTWARE, "Leitch port out of range");
        return TRUE;
    }
    lockw_logical_port(RM_LEITCH32A, logical_port);
    LEITCH_PORT *p = leitcha_port_of(logical_port);
    // A router refused at set-up (beyond the records) owns nothing.
    if (!p || p->device_index != router) {
        unlockw_logical_port(RM_LEITCH32A, logical_port);
        return TRUE;
    }
    if (!last_device) {
        report_error(ERR_WARNING, "Leitch port removed more than once");
        unlockw_logical_port(RM_LEITCH32A, logical_port);
        return TRUE;
    }
    serial_reader_task_stop(RM_LEITCH32A, logical_port, &p->main_task_no, &p->run, &p->rx_rdy);
    AsyncUninstall(logical_port);
    comm_paramset_unregister(logical_port);
    port_release(p, static_cast<WORD>(p - leitch_port_ctrl));
    unlockw_logical_port(RM_LEITCH32A, logical_port);
    return TRUE;
}

BOOL shared_init_fnc(MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE)
        return FALSE;
    router_output_timer(io_index, -1);
    return TRUE;
}

// The duty read-back of the record's duties.
void duty_readback(const LEITCH_PORT *p) {
    if (p->tx_req_freq) {
        glbvar_printf("_READVAR_LTCH_REQDUTY", "1 in %d", p->tx_req_freq);
        glbvar_printf("_READVAR_LTCH_NULDUTY", "%d in %d", p->tx_req_freq - 1, p->tx_req_freq);
    } else if (p->tx_nul_freq) {
        glbvar_printf("_READVAR_LTCH_NULDUTY", "1 in %d", p->tx_nul_freq);
        glbvar_printf("_READVAR_LTCH_REQDUTY", "%d in %d", p->tx_nul_freq - 1, p->tx_nul_freq);
    }
}

} // namespace

LEITCH_PORT *leitcha_port_of(LPORT logical_port) {
    if (logical_port >= LEITCH_LPORTS)
        return nullptr;
    WORD record = load_acquire(&leitch_port_by_logical_port[logical_port]);
    return record < MAX_LEITCH_PORT ? &leitch_port_ctrl[record] : nullptr;
}

BOOL leitcha_tx_write(LPORT logical_port, const char *text, WORD count) {
    if (count == 0)
        return FALSE;
    if (count >= MAX_TX_BYTE) {
        report_error(ERR_SOFTWARE, "Leitch command too long");
        return FALSE;
    }
    LEITCH_PORT *p = leitcha_port_of(logical_port);
    if (!p) {
        std_printf("\nLTC tx_write failed: port not set up");
        return FALSE;
    }
    EnterCriticalSection(&p->cs_tx);
    int32_t next = (p->_tx_put + 1) % MAX_TX_BUFFER;
    if (next == p->_tx_get) {
        LeaveCriticalSection(&p->cs_tx);
        dbg_printf("\nLTC no tx buffers");
        return FALSE;
    }
    memcpy(p->tx_buf[next].buffer, text, count);
    p->tx_buf[next].bytecount = count;
    p->_tx_put = next;
    if (p->_tx_dncount < 0)
        tx_start_next(p);
    LeaveCriticalSection(&p->cs_tx);
    debug_bytes(p, "TX", reinterpret_cast<const BYTE *>(text), count);
    return TRUE;
}

BOOL leitcha_rx_byte(LEITCH_PORT *p, BYTE ch) {
    if (ch == '\n')
        return FALSE;
    if (ch == '>') {
        // The prompt ends the wait for a response and lets a queued command go.
        store_release(&p->_rx_timeout, 0);
        if (p->_tx_dncount < 0 && p->_tx_get != p->_tx_put)
            tx_start_next(p);
        return FALSE;
    }
    if (p->_rx_state == LTC_RXS_IDLE) {
        if (ch == '\r')
            return FALSE;
        int32_t next = (p->_rx_put1 + 1) % MAX_RX_BUFFER;
        if (next == load_acquire(&p->_rx_get))
            return FALSE; // every slot holds a line for the task: this one is lost
        p->_rx_old_put = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_upcount = 0;
        p->_rx_state = LTC_RXS_RECEIVING;
    }
    if (p->_rx_upcount >= MAX_RX_BYTE) {
        // Too long: the line and this byte go; what follows begins a new line.
        p->_rx_put1 = p->_rx_old_put;
        p->_rx_state = LTC_RXS_IDLE;
        return FALSE;
    }
    LEITCH_BUFFER &slot = p->rx_buf[p->_rx_put1];
    slot.buffer[p->_rx_upcount++] = ch;
    if (ch != '\r')
        return FALSE;
    slot.bytecount = static_cast<WORD>(p->_rx_upcount);
    store_release(&p->_rx_timeout, 2 * p->tx_timeout);
    p->_rx_state = LTC_RXS_IDLE;
    store_release(&p->_rx_put2, p->_rx_put1);
    return TRUE;
}

BOOL leitcha_status_parse(const BYTE *line, WORD length, DWORD *output, DWORD *input, WORD *level) {
    auto hex = [](BYTE c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        c = static_cast<BYTE>(toupper(c));
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    // A number beyond 16 bits saturates, so that it names nothing the router holds.
    auto add = [](DWORD value, int digit) {
        value = value * 16 + static_cast<DWORD>(digit);
        return value > 0xFFFF ? 0x10000 : value;
    };
    if (length < 3 || line[0] != 'S' || line[1] != ':')
        return FALSE;
    int l = hex(line[2]);
    if (l < 0)
        return FALSE;
    *level = static_cast<WORD>(l + 1);
    WORD i = 3;
    DWORD o = 0;
    BOOL digits = FALSE;
    for (; i < length && line[i] != ','; i++) {
        int d = hex(line[i]);
        if (d < 0)
            return FALSE;
        o = add(o, d);
        digits = TRUE;
    }
    if (i >= length || !digits)
        return FALSE;
    i++;
    DWORD in = 0;
    BOOL any = FALSE;
    for (; i < length; i++) {
        BYTE c = line[i];
        if (c == '\r') {
            if (!any)
                return FALSE;
            *output = o;
            *input = in;
            return TRUE;
        }
        if (c == 'X' && !any) {
            in = NO_INPUT;
            any = TRUE;
            // Only the CR may follow the X.
            if (i + 1 < length && line[i + 1] != '\r')
                return FALSE;
            continue;
        }
        int d = hex(c);
        if (d < 0 || in == NO_INPUT)
            return FALSE;
        in = add(in, d);
        any = TRUE;
    }
    return FALSE;
}

void leitcha_request_check(LEITCH_PORT *p) {
    p->tx_timer += exec_elapsed_time(&p->tx_timer_gtick);
    if (p->tx_timer < __atomic_load_n(&p->tx_timeout, __ATOMIC_ACQUIRE))
        return;
    p->tx_timer = 0;
    WORD req = load_acquire(&p->tx_req_freq), nul = load_acquire(&p->tx_nul_freq);
    BOOL poll;
    if (req)
        poll = p->tx_cycle % req == 0;
    else
        poll = nul == 0 || p->tx_cycle % nul != 0;
    if (!poll || !poll_next(p))
        null_command(p);
    p->tx_cycle++;
}

// ---- Row slots ----

BOOL leitcha_init() {
    return shared_init();
}
BOOL harrisa_init() {
    return shared_init();
}

BOOL leitcha_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL first_device) {
    return shared_setup(logical_port, format, static_cast<MEMIDX>(device_index), first_device,
                        RM_LEITCH32A);
}
BOOL harrisa_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL first_device) {
    return shared_setup(logical_port, format, static_cast<MEMIDX>(device_index), first_device,
                        RM_HARRIS);
}

BOOL leitcha_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    return shared_remove(logical_port, static_cast<MEMIDX>(device_index), last_device);
}
BOOL harrisa_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    return shared_remove(logical_port, static_cast<MEMIDX>(device_index), last_device);
}

BOOL leitcha_init_fnc(PPORT, MEMIDX, MEMIDX io_index, WORD io_event) {
    return shared_init_fnc(io_index, io_event);
}
BOOL harrisa_init_fnc(PPORT, MEMIDX, MEMIDX io_index, WORD io_event) {
    return shared_init_fnc(io_index, io_event);
}

void leitcha_change(LPORT logical_port, UNIT_TYPE, MEMIDX) {
    if (LEITCH_PORT *p = leitcha_port_of(logical_port)) {
        MAILBOX_DATA datum = {};
        exec_mailbox_post(&datum, &p->rx_rdy);
    }
}
void harrisa_change(LPORT logical_port, UNIT_TYPE type, MEMIDX index) {
    leitcha_change(logical_port, type, index);
}

BOOL leitcha_register() {
    // Both rows register the router's port, so that the router model hands their outputs to
    // the output-init slot.
    COMM_HANDLERS h =
        reader_handlers(leitcha_init, leitcha_setup, leitcha_remove, leitcha_init_fnc);
    h.change = leitcha_change;
    BOOL ok = comm_model_driver_register(RM_LEITCH32A, h);
    h.init = harrisa_init;
    h.setup = harrisa_setup;
    h.remove = harrisa_remove;
    h.init_fnc = harrisa_init_fnc;
    h.change = harrisa_change;
    return comm_model_driver_register(RM_HARRIS, h) && ok;
}

void leitcha_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    serial_interrupt(
        logical_port, interrupt_type,
        [](WORD lport) {
            if (LEITCH_PORT *p = leitcha_port_of(lport))
                tx_ready(p);
            else
                serial_tx_off(lport);
        },
        [](WORD lport) {
            // The byte handler shares the line state with the transmit side.
            serial_rx_take(
                lport, leitcha_port_of,
                [](LEITCH_PORT *p, BYTE b) {
                    EnterCriticalSection(&p->cs_tx);
                    BOOL line = leitcha_rx_byte(p, b);
                    LeaveCriticalSection(&p->cs_tx);
                    return line;
                },
                [](WORD) {}, [](WORD, int) {});
        },
        [] { report_error(ERR_SOFTWARE, "leitcha_interrupt: unknown callback type"); });
}

void leitcha_paramset_fnc(LPORT logical_port, const char *text) {
    if (!text || !text[0])
        return;
    LEITCH_PORT *p = leitcha_port_of(logical_port);
    if (!p || strncmp(text, "LEITCH:", 7) != 0)
        return;
    reader_options_walk(text + 7, [&](const char *name, const char *value) {
        long v = strtol(value, nullptr, 10);
        if (strcasecmp(name, "TxTime") == 0) {
            v = v < LEITCHA_TXTIME_MIN ? LEITCHA_TXTIME_MIN
                                       : (v > LEITCHA_TXTIME_MAX ? LEITCHA_TXTIME_MAX : v);
            __atomic_store_n(&p->tx_timeout, static_cast<int32_t>(v), __ATOMIC_RELEASE);
            glbvar_printf("_READVAR_LTCH_TXTIME", "%ld", v);
        } else if (strcasecmp(name, "TxNulDuty") == 0) {
            WORD n = static_cast<WORD>(v);
            if (n != 0) {
                store_release(&p->tx_nul_freq, n > 100 ? 100 : n);
                store_release(&p->tx_req_freq, 0);
            }
        } else if (strcasecmp(name, "TxReqDuty") == 0) {
            WORD n = static_cast<WORD>(v);
            if (n != 0) {
                store_release(&p->tx_req_freq, n > 100 ? 100 : n);
                store_release(&p->tx_nul_freq, 0);
            }
            duty_readback(p);
        } else if (strcasecmp(name, "Protocol") == 0) {
            if (strncasecmp(value, "Harris", 6) == 0) {
                __atomic_store_n(&p->protocol, PRT_HARRIS, __ATOMIC_RELEASE);
                glbvar_printf("_READVAR_LTCH_PTCL", "%s", value);
            } else if (strncasecmp(value, "Leitch", 6) == 0) {
                __atomic_store_n(&p->protocol, PRT_LEITCH, __ATOMIC_RELEASE);
                glbvar_printf("_READVAR_LTCH_PTCL", "%s", value);
            } else if (strncasecmp(value, "Test0", 5) == 0) {
                __atomic_store_n(&leitcha_echo_nospace, FALSE, __ATOMIC_RELEASE);
                glbvar_printf("_READVAR_LTCH_TEST", "0");
            } else if (strncasecmp(value, "Test1", 5) == 0) {
                __atomic_store_n(&leitcha_echo_nospace, TRUE, __ATOMIC_RELEASE);
                glbvar_printf("_READVAR_LTCH_TEST", "1");
            } else {
                glbvar_printf("_READVAR_LTCH_PTCL", "???");
            }
        }
    });
}

void leitcha_take_event(WORD, WORD logical_port, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    LEITCH_PORT *p = leitcha_port_of(logical_port);
    if (!p || p->device_index != router || count == 0 || !inputs)
        return;
    WORD number = 0, level = 0, input_number = 0, input_level = 0;
    if (!output_number_and_level(router, output, &number, &level) ||
        !get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &input_number,
                                            &input_level))
        return;
    // The input's level is the one the command carries.
    if (input_level < 1 || input_level > 16) {
        report_error(ERR_WARNING, "Leitch bus non-numeric or missing level");
        return;
    }
    char text[COMMAND_SIZE];
    MySnprintf(text, sizeof text, "@ X:%X/%X,%X\r", input_level - 1, number, input_number);
    send_text(p, text);
    if (simulating())
        status_update(p, number, input_number, input_level);
}

// The PERC2000 link of the PESA readers: frame building, the message receiver and parser, set-up
// and removal of a router's record, the router events, the take check and the port task's
// states over the shared TCP client link.
#include "readers/pesa/pesaelink.h"
#include "readers/readtake.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/pesa/pesaqueue.h"
#include "readers/readtask.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"

WORD pesaelink_drain_ms = 5000;

namespace {

constexpr WORD NULL_USER = 8;
constexpr int32_t PASSES_MAX = 1024;
constexpr int DEBUG_IGNORE_CHECKSUMS = 0x3F;

enum STEP : int {
    STEP_START = 16,
    STEP_POLL = 17,
    STEP_ONE = 25,
    STEP_TAKE = 26,
    STEP_NAMES = 27,
    STEP_MODE = 28
};
enum STATE : int { ST_IDLE = 0, ST_CONNECT, ST_SEND, ST_AWAIT, ST_POLLWAIT, ST_QUIET };

BOOL running(const PESAE_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL byte_handler(void *context, BYTE ch) {
    return pesaelink_rx_byte(static_cast<PESAE_PORT *>(context), ch);
}

// The connection is gone: a message part way through is not joined to the next one's bytes.
void restart_handler(void *context) {
    static_cast<PESAE_PORT *>(context)->message_length = 0;
}

int hex_digit(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<BYTE>(tolower(c));
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

BOOL data_is(const char *data, WORD length, const char *pattern) {
    size_t n = strlen(pattern);
    return length >= n && memcmp(data, pattern, n) == 0;
}

void timer_restart(int32_t *timer, int32_t *gtick, int32_t value) {
    *timer = value;
    exec_elapsed_time(gtick);
}

COMERR send(PESAE_PORT *p, const char *command, const char *body) {
    BYTE frame[PESAE_FRAME_MAX];
    WORD n = pesaelink_frame(command, body, frame);
    if (n == 0) {
        report_error(ERR_WARNING, "PESA frame too long for its buffer: not sent");
        return COMERR_OK;
    }
    WORD socket = p->link.sock_current;
    if (socket == TCPLINK_NULL) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_OK;
    }
    COMERR r = tcplink_send(&p->link, socket, frame, n);
    if (r != COMERR_OK && debug_flag[0x0C])
        dbg_printf("\n%s_message_send: TXERR:%x ", p->dialect->numeric ? "pesane" : "pesae", r);
    return r;
}

// One receive step: the result of the message processed, MSR_TRAFFIC for bytes that completed
// none, 0 when nothing arrived or the read failed. A pending take counts as answered.
WORD receive(PESAE_PORT *p, WORD window, BOOL reset) {
    if (reset)
        tcplink_reset_ring(&p->link);
    p->complete = FALSE;
    DWORD bits = tcplink_receive(&p->link, window, __LINE__);
    p->tx_take_timeout = 0;
    if (p->complete)
        return p->last.mr == MSR_NONE ? static_cast<WORD>(MSR_TRAFFIC) : p->last.mr;
    return (bits & (TCPLINK_RX_READ | TCPLINK_RX_ENDED)) ? MSR_TRAFFIC : 0;
}

// TRUE after ms without traffic; FALSE when traffic came or the task is to end. Listens in
// short windows, so that a removal is seen within a quarter of a second.
BOOL quiet(PESAE_PORT *p, int32_t ms, BOOL reset) {
    DWORD start = read_timer_tick();
    while (running(p)) {
        int32_t spent = static_cast<int32_t>(read_timer_tick() - start);
        if (spent >= ms)
            return TRUE;
        int32_t window = ms - spent < 250 ? ms - spent : 250;
        if (receive(p, static_cast<WORD>(window), reset) != 0)
            return FALSE;
    }
    return FALSE;
}

// The per-pass registrations, each while still missing.
void port_setup(PESAE_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->link.comled_handle == TCPLINK_NULL)
        p->link.comled_handle = comled_register4(p->dialect->model, 0, 6000, 0, 0, router);
    if (p->ctrl_oplist_handle == NULL_USER)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (p->oplist_handle == NULL_USER)
        p->oplist_handle = router_output_list_register(router);
}

// Run by the task as it ends (or by removal when there never was a task).
void port_release(PESAE_PORT *p) {
    const PESAE_DIALECT *d = p->dialect;
    MEMIDX router = p->link.router_index;
    if (router != NULL_MEMIDX) {
        if (p->oplist_handle != NULL_USER)
            router_output_list_unregister(p->oplist_handle, router);
        if (p->ctrl_oplist_handle != NULL_USER)
            router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
    }
    if (p->link.comled_handle != TCPLINK_NULL)
        comled_unregister(p->link.comled_handle);
    tcplink_release(&p->link);
    pesa_new_bus_empty(p, PESAE_INFO_QUEUED);
    WORD index = p->link.port;
    EnterCriticalSection(d->cs);
    if (router != NULL_MEMIDX && router_info_get(router, PESAE_RINFO_PORT, nullptr) == index + 1)
        router_info_set(router, PESAE_RINFO_PORT, 0);
    EnterCriticalSection(&p->cs_new_bus);
    pesaelink_port_clear(p, d, index);
    LeaveCriticalSection(&p->cs_new_bus);
    if (*d->top < PESAE_MAX_PORT)
        d->freelist[(*d->top)++] = index;
    LeaveCriticalSection(d->cs);
}

void new_bus_empty(PESAE_PORT *p) {
    pesa_new_bus_empty(p, PESAE_INFO_QUEUED);
}

// The status request of one output: a new one first, else the next in round robin.
BOOL one_send(PESAE_PORT *p) {
    MEMIDX output = pesaelink_new_bus_take(p);
    if (output == NULL_MEMIDX)
        output = router_output_next(p->oplist_handle, p->link.router_index);
    if (output == NULL_MEMIDX) {
        report_error(ERR_WARNING, p->dialect->no_dest);
        return FALSE;
    }
    char body[PESAE_FRAME_MAX];
    if (!p->dialect->one_body(p, output, body, sizeof body))
        return FALSE;
    if (send(p, p->dialect->one_command, body) != COMERR_OK) {
        p->boolSwitchSocket = TRUE;
        return FALSE;
    }
    return TRUE;
}

// TRUE while a take awaits its reply, or when one was sent now.
BOOL take_check(PESAE_PORT *p) {
    int32_t ms = exec_elapsed_time(&p->take_timer_gtick);
    if (p->tx_take_timeout > 0) {
        p->tx_take_timeout -= ms;
        if (p->tx_take_timeout > 0)
            return TRUE;
        p->tx_take_timeout = 0;
        if (debug_flag[0x0C] && (debug_output_verbosity & 1))
            dbg_printf("\nPSAE[%d] take timeout", p->link.port);
    }
    MEMIDX router = p->link.router_index;
    for (ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, FALSE)) {
        router_control_output_update(p->link.port, router, output, 0, nullptr, ROCC_RETAKE,
                                     PESAE_TAKE_TIMEOUT, p->dialect->take_event);
        if (p->tx_take_timeout > 0)
            break;
    }
    return p->tx_take_timeout > 0;
}

// The mode and name timers of the Numeric dialect; TRUE when one of them moved the task on.
BOOL numeric_timers(PESAE_PORT *p) {
    if (p->mode_request_timer <= 7999) {
        p->mode_request_timer += exec_elapsed_time(&p->mode_request_timer_gtick);
        if (p->mode_request_timer > 7999) {
            p->mode_request_timer = 0;
            p->state = ST_SEND;
            p->step = STEP_MODE;
            return TRUE;
        }
    }
    int32_t names = __atomic_load_n(&p->name_request_timer, __ATOMIC_ACQUIRE);
    if (names <= 4999) {
        int32_t gtick = __atomic_load_n(&p->name_request_timer_gtick, __ATOMIC_ACQUIRE);
        int32_t ms = exec_elapsed_time(&gtick);
        __atomic_store_n(&p->name_request_timer_gtick, gtick, __ATOMIC_RELEASE);
        int32_t expected = names;
        __atomic_compare_exchange_n(&p->name_request_timer, &expected, names + ms, FALSE,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        if (names + ms > 4999) {
            p->state = ST_SEND;
            p->step = STEP_NAMES;
            return TRUE;
        }
    }
    if (p->name_request_holdoff_timer <= 49999) {
        p->name_request_holdoff_timer += exec_elapsed_time(&p->name_request_holdoff_timer_gtick);
        if (p->name_request_holdoff_timer > 49999) {
            p->state = ST_SEND;
            p->step = STEP_NAMES;
            return TRUE;
        }
    }
    return FALSE;
}

void connect_state(PESAE_PORT *p) {
    tcplink_connection_gone(&p->link);
    if (!tcplink_reset_step(&p->link)) {
        p->state = ST_IDLE;
        return;
    }
    for (int32_t passes = 0; passes < PASSES_MAX && running(p); passes++)
        if (quiet(p, pesaelink_drain_ms, TRUE))
            break;
    if (!running(p) || send(p, "URD", nullptr) != COMERR_OK)
        return;
    if (!p->dialect->numeric)
        dbg_printf("(URD) ");
    if (receive(p, 1000, FALSE) != MSR_OK)
        return;
    EnterCriticalSection(&p->link.cs_port);
    if (p->link.sock_current != p->link.sock_main)
        TCPIPReset(p->link.sock_main);
    else if (p->link.sock_backup != p->link.sock_main)
        TCPIPReset(p->link.sock_backup);
    LeaveCriticalSection(&p->link.cs_port);
    new_bus_empty(p);
    p->state = ST_SEND;
    p->step = STEP_POLL;
}

void send_state(PESAE_PORT *p) {
    timer_restart(&p->delay_timer, &p->delay_timer_gtick, 0);
    if (p->step == STEP_START)
        p->step = STEP_POLL;
    if (p->step >= STEP_POLL && p->step <= STEP_ONE) {
        if (take_check(p)) {
            p->state = ST_AWAIT;
            p->step = STEP_TAKE;
        } else if (p->step < STEP_ONE) {
            if (send(p, p->dialect->poll_command, nullptr) == COMERR_OK)
                p->state = ST_AWAIT;
            else
                p->boolSwitchSocket = TRUE;
        } else if (one_send(p)) {
            p->state = ST_AWAIT;
        } else {
            p->step = STEP_POLL;
        }
    } else if (p->step == STEP_NAMES || p->step == STEP_MODE) {
        if (p->step == STEP_NAMES)
            timer_restart(&p->name_request_holdoff_timer, &p->name_request_holdoff_timer_gtick, 0);
        if (send(p, p->step == STEP_NAMES ? "KQSRC" : "KCM", nullptr) == COMERR_OK)
            p->state = ST_AWAIT;
        else
            p->boolSwitchSocket = TRUE;
    } else {
        report_error(ERR_WARNING, "PESA task: no send for this step");
        p->step = STEP_POLL;
    }
}

void await_state(PESAE_PORT *p) {
    receive(p, 1000, FALSE);
    if (!p->complete) {
        p->state = ST_QUIET;
        return;
    }
    const PESAE_MSGINFO &m = p->last;
    if (p->step == STEP_START) {
        p->state = ST_QUIET;
    } else if (p->step >= STEP_POLL && p->step < STEP_ONE) {
        if (m.mc == PMC_POLL && m.mp)
            return;
        p->state = m.mc == PMC_POLL ? ST_POLLWAIT : ST_QUIET;
        p->step++;
    } else if (p->step == STEP_ONE) {
        if (m.mc == PMC_ONE && !m.mp) {
            p->state = ST_POLLWAIT;
            p->step = STEP_POLL;
        } else {
            p->state = ST_QUIET;
        }
    } else if (p->step == STEP_TAKE) {
        if (m.mc != PMC_TAKE || m.mp)
            p->state = ST_QUIET;
        else if (m.mr == MSR_OK) {
            p->state = ST_SEND;
            p->step = STEP_POLL;
        }
    } else if (p->step == STEP_NAMES) {
        if (m.mc == PMC_KQ && m.mp)
            return;
        if (m.mc == PMC_KQ) {
            p->state = ST_SEND;
            p->step = STEP_POLL;
        } else {
            p->state = ST_QUIET;
        }
    } else if (p->step == STEP_MODE) {
        if (m.mc == PMC_KCM && !m.mp) {
            p->state = ST_POLLWAIT;
            p->step = STEP_POLL;
        } else {
            p->state = ST_QUIET;
        }
    }
}

void pollwait_state(PESAE_PORT *p) {
    if (p->dialect->numeric && numeric_timers(p))
        return;
    if (take_check(p)) {
        p->state = ST_AWAIT;
        p->step = STEP_TAKE;
        return;
    }
    if (pesa_new_bus_waiting(p)) {
        p->state = ST_SEND;
        p->step = STEP_ONE;
        return;
    }
    p->delay_timer += exec_elapsed_time(&p->delay_timer_gtick);
    if (p->delay_timer > 249) {
        p->state = ST_SEND;
        return;
    }
    if (receive(p, 100, FALSE) != 0)
        p->state = ST_QUIET;
}

BOOL startup_wait(PESAE_PORT *p) {
    // Ends early when the router is removed: the removal may run in the very task that would
    // end the wait.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(p) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    return running(p);
}

} // namespace

WORD pesaelink_frame(const char *command, const char *body, BYTE *frame) {
    char text[PESAE_FRAME_MAX + 1];
    size_t n = body && body[0]
                   ? MySnprintf(text, sizeof text, "%cP1N,0,C,%s,%s,", PESAE_SOH, command, body)
                   : MySnprintf(text, sizeof text, "%cP1N,0,C,%s,", PESAE_SOH, command);
    // Two checksum digits and the end byte must fit behind it.
    if (n + 3 > PESAE_FRAME_MAX || n >= sizeof text - 1)
        return 0;
    BYTE sum = 0;
    for (size_t i = 1; i < n; i++)
        sum = static_cast<BYTE>(sum + static_cast<BYTE>(text[i]));
    MySnprintf(text + n, sizeof text - n, "%02x%c", sum, PESAE_EOT);
    memcpy(frame, text, n + 3);
    return static_cast<WORD>(n + 3);
}

BOOL pesaelink_fields(const char *data, WORD length, void (*field)(void *, int, const char *),
                      void (*group)(void *), void *context) {
    if (length == 0 || data[0] != '(')
        return FALSE;
    // A field too long for its buffer refuses the message: cut, it would name something else.
    WORD run = 0;
    for (WORD i = 0; i < length; i++) {
        char c = data[i];
        run = (c == '(' || c == ',' || c == ')') ? 0 : static_cast<WORD>(run + 1);
        if (run > PESAE_FIELD_MAX) {
            report_error(ERR_WARNING, "PESA status field over 80 characters: message refused");
            return FALSE;
        }
    }
    char text[PESAE_FIELD_MAX + 1];
    WORD n = 0;
    int index = 0;
    BOOL open = FALSE;
    for (WORD i = 0; i < length; i++) {
        char c = data[i];
        if (!open) {
            if (c == '(') {
                open = TRUE;
                index = 0;
                n = 0;
                group(context);
            }
            continue;
        }
        if (c == ',' || c == ')') {
            text[n] = 0;
            field(context, index++, text);
            n = 0;
            open = c != ')';
        } else if (c == '(') {
            index = 0;
            n = 0;
            group(context);
        } else {
            text[n++] = c;
        }
    }
    return TRUE;
}

void pesaelink_label(MEMIDX router, BOOL output, ROUTER_KEPT index, const char *short_text,
                     const char *long_text) {
    WORD s = static_cast<WORD>(strlen(short_text)), l = static_cast<WORD>(strlen(long_text));
    if (output)
        reader_output_label(router, index, short_text, s, long_text, l, reader_tell::changed);
    else
        reader_input_label(router, index, short_text, s, long_text, l, reader_tell::changed);
}

MEMIDX pesaelink_new_bus_take(PESAE_PORT *p) {
    return pesa_new_bus_take(p, PESAE_INFO_QUEUED);
}

void pesaelink_new_bus_forget(PESAE_PORT *, const ROUTER_KEPT &output) {
    pesa_new_bus_forget(output, PESAE_INFO_QUEUED);
}

PESAE_MSGINFO pesaelink_parse(PESAE_PORT *p, const BYTE *message, WORD length) {
    PESAE_MSGINFO m = {FALSE, PMC_UKWN, MSR_MERR};
    const char *t = reinterpret_cast<const char *>(message);
    if (length < 8 || message[0] != PESAE_SOH || memcmp(t + 1, "P1N,", 4) != 0)
        return m;
    if (message[length - 1] != PESAE_EOT || message[length - 4] != ',')
        return m;
    WORD at = 5;
    WORD f1 = at;
    while (at < length && t[at] != ',')
        at++;
    if (at >= length)
        return m;
    m.mp = !(at - f1 == 1 && t[f1] == '0');
    at++;
    if (at + 2 > length || t[at] != 'R' || t[at + 1] != ',')
        return m;
    at += 2;
    WORD command = at;
    while (at < length && t[at] != ',')
        at++;
    if (at >= length)
        return m;
    WORD command_length = static_cast<WORD>(at - command);
    const char *c = t + command;
    const PESAE_DIALECT *d = p->dialect;
    if (!d->numeric) {
        if (command_length >= 3 && memcmp(c, "URD", 3) == 0)
            m.mc = PMC_URD;
        else if (command_length >= 3 && memcmp(c, "UDN", 3) == 0)
            m.mc = PMC_POLL;
        else if (command_length >= 3 && memcmp(c, "UDO", 3) == 0)
            m.mc = PMC_ONE;
        else if (command_length >= 2 && memcmp(c, "IS", 2) == 0)
            m.mc = PMC_TAKE;
    } else {
        if (command_length >= 3 && memcmp(c, "KCM", 3) == 0)
            m.mc = PMC_KCM;
        else if (command_length >= 3 && memcmp(c, "URD", 3) == 0)
            m.mc = PMC_URD;
        else if (command_length >= 3 && memcmp(c, "UD1", 3) == 0)
            m.mc = PMC_POLL;
        else if (command_length >= 3 && memcmp(c, "UD2", 3) == 0)
            m.mc = PMC_ONE;
        else if (command_length >= 3 && memcmp(c, "IS1", 3) == 0)
            m.mc = PMC_TAKE;
        else if (command_length >= 5 && memcmp(c, "KQSRC", 5) == 0)
            m.mc = PMC_KQ;
    }
    WORD data = static_cast<WORD>(at + 1);
    WORD data_end = static_cast<WORD>(length - 4); // the comma before the checksum digits
    WORD data_length = data_end > data ? static_cast<WORD>(data_end - data) : 0;
    int hi = hex_digit(message[length - 3]), lo = hex_digit(message[length - 2]);
    BYTE sum = 0;
    for (WORD i = 1; i <= data_end; i++)
        sum = static_cast<BYTE>(sum + message[i]);
    if (hi < 0 || lo < 0 || sum != static_cast<BYTE>(hi * 16 + lo)) {
        if (!(d->numeric && debug_flag[DEBUG_IGNORE_CHECKSUMS])) {
            report_error(ERR_WARNING, "Pesa Checksum Error");
            return m;
        }
    }
    const char *field = t + data;
    switch (m.mc) {
    case PMC_URD:
        if (data_is(field, data_length, "(G)"))
            m.mr = MSR_OK;
        else if (data_is(field, data_length, "(E)") || data_is(field, data_length, "(N)"))
            m.mr = MSR_MERR;
        else
            m.mr = MSR_UKWN;
        break;
    case PMC_POLL:
    case PMC_ONE:
        if (data_length == 0 || data_is(field, data_length, "(E)") ||
            data_is(field, data_length, "(N)"))
            m.mr = MSR_OK;
        else
            m.mr = d->status_process(p, field, data_length);
        break;
    case PMC_TAKE:
        if (data_is(field, data_length, "(G)"))
            m.mr = MSR_OK;
        else if (data_is(field, data_length, "(E)") || data_is(field, data_length, "(N)") ||
                 data_is(field, data_length, "(L)") || data_is(field, data_length, "(B)") ||
                 data_is(field, data_length, "(T)"))
            m.mr = MSR_RERR;
        else
            m.mr = MSR_MERR;
        break;
    case PMC_KCM:
        if (data_length == 8 && data_is(field, data_length, "(Active)")) {
            m.mr = MSR_OK;
        } else if (data_length == 9 && data_is(field, data_length, "(Standby)")) {
            m.mr = MSR_OK;
            p->boolSwitchSocket = TRUE;
        } else {
            m.mr = MSR_UKWN;
        }
        break;
    case PMC_KQ:
        if (data_length == 0)
            m.mr = MSR_OK;
        else if (d->names_process)
            m.mr = d->names_process(p, field, data_length);
        else
            m.mr = MSR_UKWN;
        break;
    default:
        m.mr = MSR_UKWN;
        break;
    }
    return m;
}

BOOL pesaelink_rx_byte(PESAE_PORT *p, BYTE ch) {
    if (p->message_length >= PESAE_RXBUFLEN) {
        // A ring's worth without an end byte: emptied, and the link made again.
        p->message_length = 0;
        p->overflow = TRUE;
        report_error(ERR_WARNING, "PESA receive buffer full without a message end: emptied");
        return TRUE;
    }
    p->message[p->message_length++] = ch;
    if (ch != PESAE_EOT)
        return FALSE;
    comled_update(p->link.comled_handle, 4000);
    p->last = pesaelink_parse(p, p->message, p->message_length);
    p->complete = TRUE;
    p->message_length = 0;
    return TRUE;
}

void pesaelink_port_clear(PESAE_PORT *p, const PESAE_DIALECT *d, WORD index) {
    p->dialect = d;
    tcplink_clear(&p->link, d->label, p->ring, PESAE_RXBUFLEN, PESAE_TCPIP_PORT);
    p->link.install_label = d->socket_text;
    p->link.byte_fnc = byte_handler;
    p->link.restart_fnc = restart_handler;
    p->link.context = p;
    p->link.port = index;
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->remove_requested = FALSE;
    p->boolSwitchSocket = FALSE;
    p->state = ST_IDLE;
    p->step = STEP_START;
    p->delay_timer = p->tx_take_timeout = 0;
    p->mode_request_timer = 0;
    __atomic_store_n(&p->name_request_timer, 5000, __ATOMIC_RELEASE);
    p->name_request_holdoff_timer = 0;
    p->new_bus_head = p->new_bus_count = 0;
    p->message_length = 0;
    p->overflow = p->complete = FALSE;
    p->last = {FALSE, PMC_UKWN, MSR_NONE};
}

BOOL pesaelink_init(const PESAE_DIALECT *d) {
    static BOOL made[2] = {FALSE, FALSE};
    BOOL &once = made[d->numeric ? 1 : 0];
    if (!once) {
        InitializeCriticalSection(d->cs, 0);
        for (WORD i = 0; i < PESAE_MAX_PORT; i++) {
            tcplink_init(&d->ports[i].link);
            InitializeCriticalSection(&d->ports[i].cs_new_bus, 0);
        }
        once = TRUE;
    }
    free_list_reset(d->freelist, PESAE_MAX_PORT, *d->top);
    for (WORD i = 0; i < PESAE_MAX_PORT; i++)
        pesaelink_port_clear(&d->ports[i], d, i);
    return TRUE;
}

PESAE_PORT *pesaelink_port_of(const PESAE_DIALECT *d, MEMIDX router) {
    if (router == NULL_MEMIDX)
        return nullptr;
    WORD word = router_info_get(router, PESAE_RINFO_PORT, nullptr);
    if (word == 0 || word > PESAE_MAX_PORT)
        return nullptr;
    PESAE_PORT *p = &d->ports[word - 1];
    return p->link.router_index == router ? p : nullptr;
}

BOOL pesaelink_setup(const PESAE_DIALECT *d, DWORD address1, DWORD address2, MEMIDX router) {
    EnterCriticalSection(d->cs);
    PESAE_PORT *p = nullptr;
    for (WORD i = 0; i < PESAE_MAX_PORT; i++)
        if (d->ports[i].link.router_index == router && !d->ports[i].remove_requested)
            p = &d->ports[i];
    if (!p) {
        if (*d->top == 0) {
            // Refused, not deleted: the stored record stays and the four routers go on.
            reader_refusal_report_here(d->label, "no port record free", router);
            LeaveCriticalSection(d->cs);
            return TRUE;
        }
        WORD index = d->freelist[--*d->top];
        p = &d->ports[index];
        pesaelink_port_clear(p, d, index);
        p->link.router_index = router;
        router_info_set(router, PESAE_RINFO_PORT, static_cast<WORD>(index + 1));
    }
    tcplink_hand_over(&p->link, address1, address2);
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
            DWORD stack =
                static_cast<DWORD>(expression_handler_stack) * expression_complexity + 10000;
            if (exec_task_create_ex(task, d->task, stack, 1, 0, 0, p->link.port, 0) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
            }
        }
    }
    LeaveCriticalSection(d->cs);
    return TRUE;
}

BOOL pesaelink_remove(const PESAE_DIALECT *d, MEMIDX router) {
    EnterCriticalSection(d->cs);
    PESAE_PORT *p = pesaelink_port_of(d, router);
    if (!p) {
        LeaveCriticalSection(d->cs);
        report_error(ERR_SOFTWARE, "Bad port index - port remove aborted");
        return TRUE;
    }
    p->remove_requested = TRUE;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    BOOL no_task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK;
    LeaveCriticalSection(d->cs);
    if (no_task) {
        port_release(p);
        return TRUE;
    }
    while (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) != NULL_TASK)
        Sleep(20);
    return TRUE;
}

BOOL pesaelink_init_fnc(const PESAE_DIALECT *d, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && !(d->numeric && event == INPEVT_CREATE))
        return FALSE;
    PESAE_PORT *p = pesaelink_port_of(d, router);
    if (!p) {
        report_error(ERR_WARNING, "PESA router event for a router without a port");
        return FALSE;
    }
    if (event == INPEVT_CREATE) {
        // A name request follows five seconds after the last input was made.
        int32_t gtick = 0;
        exec_elapsed_time(&gtick);
        __atomic_store_n(&p->name_request_timer_gtick, gtick, __ATOMIC_RELEASE);
        __atomic_store_n(&p->name_request_timer, 0, __ATOMIC_RELEASE);
        return FALSE;
    }
    if (!pesa_new_bus_put(p, router, index, PESAE_INFO_QUEUED)) {
        // Not taken, so that the router model offers it again.
        report_error(ERR_WARNING, "PESA new output queue full");
        return FALSE;
    }
    if (debug_flag[0x0C] && (debug_output_verbosity & 1))
        dbg_printf(d->created_line, index);
    return TRUE;
}

void pesaelink_take(const PESAE_DIALECT *d, MEMIDX router, MEMIDX output, WORD count,
                    const MEMIDX *inputs) {
    if (count != 1 || !inputs)
        return;
    PESAE_PORT *p = pesaelink_port_of(d, router);
    if (!p) {
        report_error(ERR_WARNING, "PESA take for a router without a port");
        return;
    }
    char body[PESAE_FRAME_MAX];
    if (!d->take_body(p, output, inputs[0], body, sizeof body))
        return;
    if (send(p, d->take_command, body) != COMERR_OK)
        p->boolSwitchSocket = TRUE;
    timer_restart(&p->tx_take_timeout, &p->take_timer_gtick, PESAE_TAKE_TIMEOUT);
}

DWORD pesaelink_task(const PESAE_DIALECT *d, USER_PTR arg) {
    if (arg < 0 || arg >= PESAE_MAX_PORT) {
        report_error(ERR_WARNING, "PESA task: record index out of range");
        return 0;
    }
    PESAE_PORT *p = &d->ports[arg];
    if (startup_wait(p)) {
        p->state = ST_IDLE;
        p->step = STEP_START;
    }
    while (running(p)) {
        port_setup(p);
        tcplink_new_socket_check(&p->link);
        p->boolSwitchSocket = FALSE;
        switch (p->state) {
        case ST_IDLE:
            tcplink_reset_ring(&p->link);
            if (tcplink_idle_step(&p->link))
                p->state = ST_CONNECT;
            timer_restart(&p->mode_request_timer, &p->mode_request_timer_gtick, 0);
            timer_restart(&p->name_request_holdoff_timer, &p->name_request_holdoff_timer_gtick, 0);
            {
                int32_t gtick = 0;
                exec_elapsed_time(&gtick);
                __atomic_store_n(&p->name_request_timer_gtick, gtick, __ATOMIC_RELEASE);
                __atomic_store_n(&p->name_request_timer, 5000, __ATOMIC_RELEASE);
            }
            break;
        case ST_CONNECT:
            connect_state(p);
            break;
        case ST_SEND:
            send_state(p);
            break;
        case ST_AWAIT:
            await_state(p);
            break;
        case ST_POLLWAIT:
            pollwait_state(p);
            break;
        default:
            if (quiet(p, 5000, FALSE)) {
                p->state = ST_SEND;
                p->step = STEP_POLL;
            }
            break;
        }
        if (p->overflow) {
            p->overflow = FALSE;
            p->boolSwitchSocket = TRUE;
        }
        if (p->boolSwitchSocket)
            p->state = ST_CONNECT;
        if (exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    // Releasing the record sets task_no to none, which the remover waits for.
    port_release(p);
    exec_task_terminate(task);
    return 0;
}

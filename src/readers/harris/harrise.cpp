// The Leitch terminal protocol over Telnet for Harris routers, both rows: port records and their
// task on the shared TCP client link, the login (greeting, login name, the password setting,
// its echo, the first prompt, echo off and reporting on), the poll cycle of six polls and two
// null commands a second, first polls of new outputs, status lines into output control, takes,
// and the reconnection of a router that stops answering or never shows its prompt.
#include "readers/harris/harrise.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/harris/leitcha.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "tally/exp.h"
#include "util/snprintf.h"

HARRISE_PORT harrise_port_ctrl[MAX_HARRISE_PORT];

namespace {

constexpr WORD NULL_USER = 8;
constexpr WORD ENET_TRAFFIC_FLAG = 12;  // "C - 7000 Enet traffic"
constexpr WORD HARRIS_ROUTER_FLAG = 75; // "B - HarrisRtr"
constexpr int32_t PASSES_MAX = 11;      // receive calls of one normal pass
constexpr const char *GREETING = "Welcome to LEITCH Telnet\n\n";
constexpr const char *LOGIN = "login: ";
constexpr const char *PASSWORD = "password: ";
constexpr const char *ECHO = "***********";

CRITICAL_SECTION cs_harrise;
WORD harrisePortfreelist[MAX_HARRISE_PORT];
WORD harrisePorttop = 0;
BOOL locks_made = FALSE;
const TCPSLOT_TABLE<HARRISE_PORT> slots = {
    .ctrl = harrise_port_ctrl,
    .count = MAX_HARRISE_PORT,
    .freelist = harrisePortfreelist,
    .top = &harrisePorttop,
    .cs = &cs_harrise,
    .rinfo_port = HARRISE_RINFO_PORT,
    .clear = harrise_port_clear,
};

BOOL running(const HARRISE_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL tracing() {
    return debug_flag[ENET_TRAFFIC_FLAG] || debug_flag[HARRIS_ROUTER_FLAG];
}

BOOL byte_handler(void *context, BYTE ch) {
    return harrise_rx_byte(static_cast<HARRISE_PORT *>(context), ch);
}

void restart_handler(void *context) {
    HARRISE_PORT *p = static_cast<HARRISE_PORT *>(context);
    p->line_length = 0;
    p->line_skip = FALSE;
}

HARRISE_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

// A response timer already running keeps its deadline: the poll every second must not push it
// back, or a router that stopped answering would never be noticed.
void response_start(HARRISE_PORT *p) {
    if (p->request_response_timer <= 0)
        reader_timer_start(&p->request_response_timer, &p->request_response_timer_gtick,
                           HARRISE_RESPONSE_MS);
}

// secret: the text is the password line, traced masked.
void message_send(HARRISE_PORT *p, const char *text, BOOL secret = FALSE) {
    WORD n = static_cast<WORD>(strlen(text));
    if (tracing()) {
        char shown[80];
        if (secret)
            MySnprintf(shown, sizeof shown, "********[0d]");
        else
            harrise_trace_text(shown, sizeof shown, text, n);
        dbg_printf("\nHRSE[%02d]%s:%s", n, "TX", shown);
    }
    tcplink_send(&p->link, p->link.sock_current, reinterpret_cast<const BYTE *>(text), n);
}

void send_password(HARRISE_PORT *p) {
    char text[HARRIS_PASSWORD_SIZE + 2];
    MySnprintf(text, sizeof text, "%s\r", harris_telnet_password);
    message_send(p, text, TRUE);
    memset(text, 0, sizeof text);
}

// A bus's number and level as read (named: its name is a number with a level) fit for a poll;
// otherwise warned.
BOOL level_check(BOOL named, WORD level) {
    if (named && level >= 1 && level <= 16)
        return TRUE;
    report_error(ERR_WARNING, "harris bus non-numeric or missing level");
    return FALSE;
}

BOOL number_and_level(MEMIDX router, MEMIDX output, WORD *number, WORD *level) {
    BOOL named = get_router_numeric_output_and_level(router, output, NT_SECONDARY, number, level);
    return level_check(named, *level);
}

void poll(HARRISE_PORT *p, WORD number, WORD level) {
    char text[40];
    MySnprintf(text, sizeof text, p->model == RM_HARRISE ? "@ X^%X%X\r" : "@ X?%X%X\r", level - 1,
               number);
    message_send(p, text);
}

void status_update(HARRISE_PORT *p, DWORD output_number, DWORD input_number, WORD level) {
    if (output_number > 0xFFFF || input_number > 0xFFFF)
        return;
    reader_crosspoint_update(p->link.port, p->link.router_index, output_number, input_number, level,
                             ROCC_NORMAL, HARRISE_TAKE_TIMEOUT, harrise_take_event, nullptr,
                             nullptr);
}

// One item or line of the scan is done: its bytes go from the text held.
BOOL item(HARRISE_PORT *p, DWORD flag) {
    p->rx_flags |= flag;
    p->line_length = 0;
    comled_update(p->link.comled_handle, 4000);
    return TRUE;
}

// A line ended by CR, LF or (after the first) the prompt.
BOOL line_end(HARRISE_PORT *p, BOOL prompt) {
    DWORD output = 0, input = 0;
    WORD level = 0;
    char line[HARRISE_LINE_MAX + 1];
    memcpy(line, p->line, p->line_length);
    line[p->line_length] = '\r';
    if (leitcha_status_parse(reinterpret_cast<const BYTE *>(line), p->line_length + 1, &output,
                             &input, &level)) {
        p->rx_flags |= HRS_RXR_STS;
        status_update(p, output, input, level);
    }
    if (p->rx_flags & HRS_RXR_STS) {
        p->request_response_timer = 0;
    } else if (p->request_response_timer > 0 && prompt) {
        // The router answered without a status.
        p->request_response_timer = 0;
        reader_timer_start(&p->transmit_timer, &p->transmit_timer_gtick, 0);
    } else {
        reader_timer_start(&p->transmit_timer, &p->transmit_timer_gtick, 0);
    }
    return item(p, 0);
}

// Receive calls until one brings none of the wanted flags (or any, with until_quiet: until one
// reads nothing); the flags of the last call.
DWORD receive(HARRISE_PORT *p) {
    p->rx_flags = 0;
    DWORD bits = tcplink_receive(&p->link, HARRISE_RXTIMEOUT, __LINE__);
    DWORD flags = p->rx_flags;
    if (bits & TCPLINK_RX_READ)
        flags |= HRS_RXR_MSGRCVD;
    if (bits & TCPLINK_RX_REMAINING)
        flags |= HRS_RXR_MORE;
    return flags;
}

void go_reset(HARRISE_PORT *p, const char *why) {
    p->link.task_state = TSKS_RESET;
    dbg_printf("\nHRSE task reset %s ", why);
}

// The login on the connection the reset step chose; FALSE when it did not complete.
BOOL login(HARRISE_PORT *p) {
    int32_t gtick = 0;
    exec_elapsed_time(&gtick);
    for (;;) {
        if (!running(p))
            return FALSE;
        if (exec_elapsed_time_int(&gtick) >= HARRISE_LOGIN_MS) {
            dbg_printf("\nHRSE[%02d] no prompt: the other connection ", p->link.port);
            return FALSE;
        }
        DWORD flags = receive(p);
        if (flags & HRS_RXR_LOGIN) {
            dbg_printf("\nResponding to Leitch login prompt ");
            message_send(p, "gjlgve\r");
        }
        if (flags & HRS_RXR_PSWD) {
            dbg_printf("\nResponding to Leitch password prompt ");
            send_password(p);
        }
        if (flags & HRS_RXR_PROMPT)
            break;
    }
    dbg_printf("\nHarris prompt found - turn echo off ");
    message_send(p, "T F\r");
    while (running(p) && (receive(p) & HRS_RXR_MSGRCVD)) {
    }
    dbg_printf("\nHarris responses cleared - enable reporting ");
    message_send(p, "@ ?\r");
    while (running(p) && (receive(p) & HRS_RXR_MSGRCVD)) {
    }
    dbg_printf("\nHarris responses cleared - go to main task ");
    return running(p);
}

void message_transmit(HARRISE_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->ctrl_oplist_handle != NULL_USER)
        reader_take_walk(p->link.port, router, p->ctrl_oplist_handle, ROCC_RETAKE,
                         HARRISE_TAKE_TIMEOUT, harrise_take_event, [] { return FALSE; });
    if (p->request_response_timer > 0) {
        p->request_response_timer -= exec_elapsed_time(&p->request_response_timer_gtick);
        if (p->request_response_timer <= 0) {
            p->request_response_timer = 0;
            go_reset(p, "(no response)");
            return;
        }
    }
    if (p->new_bus_count) {
        READER_KEPT output = p->new_bus_queue[p->new_bus_head];
        p->new_bus_head = static_cast<WORD>((p->new_bus_head + 1) % HARRISE_QUEUE_SIZE);
        p->new_bus_count--;
        // An output destroyed while it waited is not polled: the record made at its index since
        // is another router's, or this router's with an event of its own.
        WORD number = 0, level = 0;
        BOOL named = FALSE;
        if (reader_output_kept_number(router, output, NT_SECONDARY, &number, &level, &named) &&
            level_check(named, level)) {
            poll(p, number, level);
            response_start(p);
            dbg_printf("\nHRSE: query new bus %03d[%d] ", number, level);
        }
        reader_timer_start(&p->transmit_timer, &p->transmit_timer_gtick, 0);
        return;
    }
    p->transmit_timer += exec_elapsed_time(&p->transmit_timer_gtick);
    if (p->transmit_timer < HARRISE_CYCLE_MS)
        return;
    p->transmit_timer = 0;
    switch (p->tx_cycle % 8) {
    case 6:
        message_send(p, "@ ?\r");
        break;
    case 7:
        message_send(p, "T F\r");
        break;
    default: {
        MEMIDX output = p->oplist_handle == NULL_USER
                            ? NULL_MEMIDX
                            : router_output_next(p->oplist_handle, router);
        WORD number = 0, level = 0;
        if (output == NULL_MEMIDX) {
            report_error(ERR_INFO, "No dest defined on HARRIS port");
            message_send(p, "@ ?\r");
        } else if (number_and_level(router, output, &number, &level)) {
            poll(p, number, level);
            response_start(p);
        } else {
            message_send(p, "@ ?\r");
        }
    }
    }
    p->tx_cycle++;
}

void normal_pass(HARRISE_PORT *p) {
    EnterCriticalSection(&p->cs_events);
    if (p->init_fnc_count) {
        READER_KEPT output = p->init_fnc_queue[p->init_fnc_head];
        p->init_fnc_head = static_cast<WORD>((p->init_fnc_head + 1) % HARRISE_QUEUE_SIZE);
        p->init_fnc_count--;
        if (p->new_bus_count < HARRISE_QUEUE_SIZE) {
            p->new_bus_queue[(p->new_bus_head + p->new_bus_count) % HARRISE_QUEUE_SIZE] = output;
            p->new_bus_count++;
        }
    }
    LeaveCriticalSection(&p->cs_events);
    message_transmit(p);
    if (p->link.task_state != TSKS_NORMAL)
        return;
    for (int32_t calls = 0; calls < PASSES_MAX && running(p); calls++)
        if (!(receive(p) & HRS_RXR_MORE))
            break;
}

void port_setup(HARRISE_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->link.comled_handle == TCPLINK_NULL)
        p->link.comled_handle = comled_register4(RM_HARRISE, 0, 6000, 0, 0, router);
    if (p->oplist_handle == NULL_USER)
        p->oplist_handle = router_output_list_register(router);
    if (p->ctrl_oplist_handle == NULL_USER)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
}

void port_remove(HARRISE_PORT *p) {
    tcpslot_unregister(&p->link,
                       {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, nullptr, nullptr});
    tcpslot_free(slots, p, &p->cs_events);
}

BOOL shared_setup(DWORD address1, DWORD address2, const char *format, MEMIDX router, WORD model) {
    tcpslot_setup(
        slots, router, address1, address2, "HRSE", "no port record free",
        [&](HARRISE_PORT *q) {
            q->model = model;
            get_router_name(q->router_name, sizeof q->router_name, router);
            tcplink_format_ports(&q->link, format);
        },
        [](HARRISE_PORT *q) {
            reader_task_start(&q->task_no, &q->run, harrise_task, reader_task_stack(10000),
                              q->link.port, 0);
        });
    return TRUE;
}

} // namespace

void harrise_trace_text(char *out, WORD size, const char *text, WORD length) {
    // The password never shows, even where a router would echo it back into a command.
    size_t pw = strlen(harris_telnet_password);
    size_t k = 0;
    for (WORD i = 0; i < length && k + 5 < size; i++) {
        if (pw && i + pw <= length && memcmp(text + i, harris_telnet_password, pw) == 0) {
            for (size_t j = 0; j < 8 && k + 5 < size; j++)
                out[k++] = '*';
            i = static_cast<WORD>(i + pw - 1);
            continue;
        }
        BYTE c = static_cast<BYTE>(text[i]);
        if (c >= 0x20 && c < 0x7F)
            out[k++] = static_cast<char>(c);
        else
            k += static_cast<size_t>(snprintf(out + k, size - k, "[%02x]", c));
    }
    out[k < size ? k : size - 1] = 0;
}

void harrise_port_clear(HARRISE_PORT *p, WORD index) {
    tcpslot_clear(p, index, "HRSE", p->ring, HARRISE_RXBUFLEN, HARRISE_TCPIP_PORT,
                  "harrise:", byte_handler, restart_handler);
    p->model = RM_HARRISE;
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->prompt_found = FALSE;
    p->request_response_timer = p->request_response_timer_gtick = 0;
    p->transmit_timer = p->transmit_timer_gtick = 0;
    p->tx_cycle = 0;
    p->init_fnc_head = p->init_fnc_count = 0;
    p->new_bus_head = p->new_bus_count = 0;
    p->line_length = 0;
    p->line_skip = FALSE;
    p->rx_flags = 0;
}

BOOL harrise_rx_byte(HARRISE_PORT *p, BYTE ch) {
    // Telnet option requests and other control bytes go unanswered and join nothing.
    if (!isprint(ch) && !isspace(ch))
        return FALSE;
    if (p->line_skip) {
        if (ch == '\r' || ch == '\n')
            p->line_skip = FALSE;
        return ch == '\r' || ch == '\n';
    }
    if (p->line_length >= HARRISE_LINE_MAX) {
        report_error(ERR_WARNING, "harrise: line too long, dropped");
        p->line_length = 0;
        p->line_skip = TRUE;
        return TRUE;
    }
    p->line[p->line_length++] = static_cast<char>(ch);
    // The dialogue's texts, matched from the front of what is held.
    struct TEXT {
        const char *text;
        DWORD flag;
    };
    const TEXT texts[] = {{GREETING, HRS_RXR_GREET},
                          {LOGIN, HRS_RXR_LOGIN},
                          {PASSWORD, HRS_RXR_PSWD},
                          {ECHO, 0},
                          {">", p->prompt_found ? 0xFFFFFFFFu : HRS_RXR_PROMPT}};
    BOOL partial = FALSE;
    for (const TEXT &t : texts) {
        if (t.flag == 0xFFFFFFFFu)
            continue;
        size_t n = strlen(t.text);
        if (p->line_length > n || memcmp(p->line, t.text, p->line_length) != 0)
            continue;
        if (p->line_length == n) {
            if (t.flag == HRS_RXR_PROMPT)
                p->prompt_found = TRUE;
            return item(p, t.flag);
        }
        partial = TRUE;
    }
    if (partial)
        return FALSE; // a text not yet complete waits for more
    if (ch == '\r' || ch == '\n' || (ch == '>' && p->prompt_found)) {
        p->line_length--;
        return line_end(p, ch == '>');
    }
    return FALSE;
}

BOOL harrise_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_harrise, 0);
        for (HARRISE_PORT &p : harrise_port_ctrl) {
            tcplink_init(&p.link);
            InitializeCriticalSection(&p.cs_events, 0);
        }
        locks_made = TRUE;
    } else if (harrisePorttop < MAX_HARRISE_PORT) {
        return TRUE; // both rows run this; records in use stay
    }
    tcpslot_start(slots);
    return TRUE;
}

BOOL harrise_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL) {
    return shared_setup(address1, address2, format, static_cast<MEMIDX>(device_index), RM_HARRISE);
}

BOOL harrise_setup2(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                    DEVIDX device_index, BOOL) {
    return shared_setup(address1, address2, format, static_cast<MEMIDX>(device_index), RM_HARRIS2E);
}

BOOL harrise_remove(LPORT, DEVIDX device_index, BOOL) {
    tcpslot_remove(slots, static_cast<MEMIDX>(device_index), nullptr, port_remove);
    return TRUE;
}

BOOL harrise_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE)
        return FALSE;
    HARRISE_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "harrise output event for a router without a record");
        return FALSE;
    }
    // The model holds its lock: the record is kept as it is now, before this record's lock.
    return reader_event_put(&p->cs_events, p->init_fnc_queue, &p->init_fnc_head, &p->init_fnc_count,
                            reader_output_keep(router, index), nullptr);
}

BOOL harrise_register() {
    COMM_HANDLERS h =
        reader_handlers(harrise_init, harrise_setup, harrise_remove, harrise_init_fnc);
    BOOL ok = comm_model_driver_register(RM_HARRISE, h);
    h.setup = harrise_setup2;
    return comm_model_driver_register(RM_HARRIS2E, h) && ok;
}

DWORD harrise_task(USER_PTR arg) {
    HARRISE_PORT *p = tcpslot_task_slot(harrise_port_ctrl, MAX_HARRISE_PORT, arg, ERR_WARNING,
                                        "harrise_task: record index out of range");
    if (!p)
        return 0;
    reader_setup_wait(&p->run);
    tcpslot_task_ready(p);
    while (running(p)) {
        port_setup(p);
        BOOL moved = tcplink_moved_check(&p->link);
        // New addresses are logged in at once, not after the next response time-out.
        if (moved && p->link.task_state == TSKS_NORMAL)
            go_reset(p, "(new addresses)");
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_connection_gone(&p->link);
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            tcplink_connection_gone(&p->link);
            p->prompt_found = FALSE;
            p->request_response_timer = 0;
            p->tx_cycle = 0;
            if (tcplink_reset_step(&p->link) && login(p)) {
                p->link.task_state = TSKS_NORMAL;
                // What is left of the login exchange goes.
                tcplink_connection_gone(&p->link);
                reader_timer_start(&p->transmit_timer, &p->transmit_timer_gtick, HARRISE_CYCLE_MS);
            }
            break;
        default:
            normal_pass(p);
            break;
        }
        if (exec_task_return(p->task_no))
            break;
    }
    TASKHDL task = p->task_no;
    port_remove(p);
    exec_task_terminate(task);
}

void harrise_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                        const char *, int) {
    HARRISE_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "harrise take for a router without a record");
        return;
    }
    if (count == 0 || !inputs)
        return;
    WORD number = 0, level = 0, input_number = 0, input_level = 0;
    if (!number_and_level(router, output, &number, &level) ||
        !get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &input_number,
                                            &input_level) ||
        input_level < 1 || input_level > 16)
        return;
    char text[40];
    MySnprintf(text, sizeof text, "@ X:%X/%X,%X\r", input_level - 1, number, input_number);
    message_send(p, text);
}

// The VikinX router reader: port records and their task on the shared TCP client link (port
// 4381 always), the connection handshake ("ping" answered "pong"), the line receiver and
// parser of "x" crosspoint and "s" level status lines, level polling and keep-alive, and takes
// sent as "x" lines for the outputs router output control asks for.
#include "readers/routers/vikinx.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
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

VIKINX_PORT vikinx_port_ctrl[MAX_VIKINX_PORT];

namespace {

constexpr WORD NULL_USER = 8;
constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr int32_t PASSES_MAX = 1024; // receive passes of one drain or one normal pass

CRITICAL_SECTION cs_vikinx;
WORD VikinXPortfreelist[MAX_VIKINX_PORT];
WORD VikinXPorttop = 0;
BOOL locks_made = FALSE;
const TCPSLOT_TABLE<VIKINX_PORT> slots = {
    .ctrl = vikinx_port_ctrl,
    .count = MAX_VIKINX_PORT,
    .freelist = VikinXPortfreelist,
    .top = &VikinXPorttop,
    .cs = &cs_vikinx,
    .rinfo_port = VIKINX_RINFO_PORT,
    .clear = vikinx_port_clear,
};

BOOL running(VIKINX_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debug_on(const VIKINX_PORT *p) {
    return debug_channel_now() == p->link.port;
}

BOOL byte_handler(void *context, BYTE ch) {
    return vikinx_rx_byte(static_cast<VIKINX_PORT *>(context), ch);
}

// The connection is gone: a line part way through is not joined to the next one's bytes.
void restart_handler(void *context) {
    VIKINX_PORT *p = static_cast<VIKINX_PORT *>(context);
    p->line_length = 0;
    p->line_skip = FALSE;
    p->connection_ended = TRUE;
}

VIKINX_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

// A response timer already running keeps its deadline: a ping every second must not push it
// back, or a router that stopped answering would never be noticed.
void response_start(int32_t *timer, int32_t *gtick) {
    if (*timer <= 0)
        reader_timer_start(timer, gtick, VIKINX_RESPONSE_MS);
}

COMERR message_send(VIKINX_PORT *p, const char *text) {
    if (debug_on(p))
        dbg_printf("\nVikinX[%02d]TX:%s", p->link.port, text);
    WORD socket = p->link.sock_current;
    if (socket == TCPLINK_NULL)
        return COMERR_NOHANDLE;
    return tcplink_send(&p->link, socket, reinterpret_cast<const BYTE *>(text),
                        static_cast<WORD>(strlen(text)));
}

// The per-pass registrations, each while still missing.
void port_setup(VIKINX_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->link.comled_handle == TCPLINK_NULL)
        p->link.comled_handle = comled_register4(RM_VIKINX, 0, 6000, 0, 0, router);
    if (p->ctrl_oplist_handle == NULL_USER)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    if (p->oplist_handle == NULL_USER)
        p->oplist_handle = router_output_list_register(router);
    if (p->watchdog_handle == NULL_WATCHDOG)
        p->watchdog_handle = xover_watchdog_register("VikinX");
}

// Run by the task as it ends (or by removal when there never was a task).
void port_remove(VIKINX_PORT *p) {
    if (p->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    tcpslot_unregister(&p->link,
                       {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, nullptr, nullptr});
    tcpslot_free(slots, p, &p->cs_events);
}

// The level number of a level text that is all digits; -1 otherwise (or above 65535).
long level_value(const char *text) {
    if (!text[0])
        return -1;
    long n = 0;
    for (const char *c = text; *c; c++) {
        if (!isdigit(static_cast<unsigned char>(*c)))
            return -1;
        n = n * 10 + (*c - '0');
        if (n > 0xFFFF)
            return -1;
    }
    return n;
}

// A new output: its level joins the list (or the cycle starts again), and the next status
// request goes out a second later in any case.
void level_register(VIKINX_PORT *p, MEMIDX output) {
    WORD number = 0;
    char level_text[40] = "";
    if (get_router_numeric_output_and_levelname(p->link.router_index, output, NT_SECONDARY, &number,
                                                level_text, sizeof level_text)) {
        long n = level_value(level_text);
        if (n > VIKINX_NUM_LEVEL) {
            report_error(ERR_WARNING, "level out of range");
        } else if (n == 0) {
            report_error(ERR_WARNING, "null level");
        } else if (n > 0) {
            WORD bit = static_cast<WORD>(n - 1);
            if (p->level_bitmap[bit / 8] & (1u << (bit % 8))) {
                p->level_get = 0;
            } else if (p->level_put < VIKINX_NUM_LEVEL) {
                p->level_list[p->level_put++] = static_cast<WORD>(n);
                p->level_bitmap[bit / 8] |= static_cast<BYTE>(1u << (bit % 8));
            }
        }
    }
    reader_timer_start(&p->request_timer, &p->request_timer_gtick, 1000);
}

void init_fnc_drain(VIKINX_PORT *p) {
    for (;;) {
        EnterCriticalSection(&p->cs_events);
        BOOL got = p->init_fnc_count > 0;
        MEMIDX output = NULL_MEMIDX;
        if (got) {
            output = p->init_fnc_queue[p->init_fnc_head];
            p->init_fnc_head = static_cast<WORD>((p->init_fnc_head + 1) % VIKINX_QUEUE_SIZE);
            p->init_fnc_count--;
        }
        LeaveCriticalSection(&p->cs_events);
        if (!got)
            return;
        // The output's name is read outside cs_events: the router model calls the init
        // function holding its own lock.
        level_register(p, output);
    }
}

// One crosspoint the router reported.
void router_update(VIKINX_PORT *p, DWORD destination, DWORD source, DWORD level) {
    if (destination > 0xFFFF || source > 0xFFFF || level > 0xFFFF)
        return;
    char output_name[READER_XPOINT_NAME_SIZE], input_name[READER_XPOINT_NAME_SIZE];
    if (!reader_crosspoint_update(p->link.port, p->link.router_index, destination, source, level,
                                  ROCC_RETAKE, VIKINX_TAKE_TIMEOUT, vikinx_take_event, output_name,
                                  input_name))
        return;
    if (debug_on(p) && (debug_output_verbosity & 2))
        dbg_printf("\nVikinX[%02d] stsupd %s,%s ", p->link.port, output_name, input_name);
}

// A reported crosspoint or status entry: the link is alive and nothing is awaited any more.
void answered(VIKINX_PORT *p) {
    comled_update(p->link.comled_handle, 4000);
    p->request_response_timer = 0;
    p->ping_response_timer = 0;
}

// At most one take waits for its confirmation; TRUE while one does.
BOOL take_check(VIKINX_PORT *p) {
    if (p->tx_take_timeout > 0) {
        p->tx_take_timeout -= exec_elapsed_time(&p->take_timer_gtick);
        if (p->tx_take_timeout > 0)
            return TRUE;
        p->tx_take_timeout = 0;
    }
    reader_take_walk(p->link.port, p->link.router_index, p->ctrl_oplist_handle, ROCC_RETAKE,
                     VIKINX_TAKE_TIMEOUT, vikinx_take_event,
                     [p] { return p->tx_take_timeout > 0; });
    return p->tx_take_timeout > 0;
}

void go_reset(VIKINX_PORT *p, const char *why) {
    p->link.task_state = TSKS_RESET;
    dbg_printf("\nVikinX task reset %s ", why);
}

// Takes, then one level status request when due, else the response watch and the keep-alive.
void message_transmit(VIKINX_PORT *p) {
    if (take_check(p))
        return;
    if (p->request_timer > 0)
        p->request_timer -= exec_elapsed_time(&p->request_timer_gtick);
    if (p->request_timer <= 0 && p->level_get < p->level_put) {
        char text[32];
        MySnprintf(text, sizeof text, "s l%d \n\n", p->level_list[p->level_get]);
        message_send(p, text);
        response_start(&p->request_response_timer, &p->request_response_timer_gtick);
        p->level_get++;
        reader_timer_start(&p->request_timer, &p->request_timer_gtick,
                           p->level_get < p->level_put ? VIKINX_LEVEL_MS : 0);
        return;
    }
    if (reader_timer_expired(&p->request_response_timer, &p->request_response_timer_gtick)) {
        go_reset(p, "(no status reply)");
        return;
    }
    if (reader_timer_expired(&p->ping_response_timer, &p->ping_response_timer_gtick)) {
        go_reset(p, "(no pong)");
        return;
    }
    p->transmit_timer += exec_elapsed_time(&p->transmit_timer_gtick);
    if (p->transmit_timer < VIKINX_PING_MS)
        return;
    p->transmit_timer = 0;
    message_send(p, "ping\n\n");
    response_start(&p->ping_response_timer, &p->ping_response_timer_gtick);
}

// The reset state's handshake once the socket is chosen: what the router sends is worked off,
// then a ping that a pong must answer within a second.
void handshake(VIKINX_PORT *p) {
    for (int32_t passes = 0; passes < PASSES_MAX && running(p); passes++)
        if (!(tcplink_receive(&p->link, 3000, __LINE__) & (TCPLINK_RX_READ | TCPLINK_RX_ENDED)))
            break;
    if (!running(p) || message_send(p, "ping\n\n") != COMERR_OK)
        return;
    p->rx_bits = 0;
    DWORD start = read_timer_tick();
    for (int32_t passes = 0; passes < PASSES_MAX && running(p); passes++) {
        DWORD spent = read_timer_tick() - start;
        if ((p->rx_bits & VIKINX_RXR_PONG) || spent >= 1000)
            break;
        tcplink_receive(&p->link, static_cast<WORD>(1000 - spent), __LINE__);
    }
    if (!(p->rx_bits & VIKINX_RXR_PONG))
        return;
    EnterCriticalSection(&p->link.cs_port);
    if (p->link.sock_current != p->link.sock_main)
        TCPIPReset(p->link.sock_main);
    else if (p->link.sock_backup != p->link.sock_main)
        TCPIPReset(p->link.sock_backup);
    LeaveCriticalSection(&p->link.cs_port);
    p->link.task_state = TSKS_NORMAL;
    p->connection_ended = FALSE;
    dbg_printf("\nVikinX task: go to normal state ");
    p->request_response_timer = p->ping_response_timer = 0;
    p->level_get = 0;
    reader_timer_start(&p->request_timer, &p->request_timer_gtick, 1);
    reader_timer_start(&p->transmit_timer, &p->transmit_timer_gtick, 0);
}

void normal_pass(VIKINX_PORT *p) {
    init_fnc_drain(p);
    DWORD bits = tcplink_receive(&p->link, 250, __LINE__);
    for (int32_t passes = 1; (bits & TCPLINK_RX_REMAINING) && running(p); passes++) {
        if (passes >= PASSES_MAX) {
            dbg_printf("\nVikinX[%02d] %d lines this pass, the rest next pass ", p->link.port,
                       passes);
            break;
        }
        bits = tcplink_receive(&p->link, 250, __LINE__);
    }
    // The link connects again by itself on the next use, and the pings would go on being
    // answered; the router's state is learnt again only through the handshake.
    if (p->connection_ended) {
        go_reset(p, "(connection ended)");
        return;
    }
    message_transmit(p);
}

// A status entry: the source of the destination at its position in the reply.
void status_entry(VIKINX_PORT *p, DWORD destination, DWORD source, DWORD level, DWORD *bits) {
    router_update(p, destination, source, level);
    answered(p);
    *bits |= VIKINX_RXR_STS;
}

} // namespace

void vikinx_port_clear(VIKINX_PORT *p, WORD index) {
    tcpslot_clear(p, index, "VikinX", p->ring, VIKINX_RXBUFLEN, VIKINX_TCPIP_PORT,
                  "vikinx:", byte_handler, restart_handler);
    p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->watchdog_handle = NULL_WATCHDOG;
    p->boolSwitchSocket = FALSE;
    p->connection_ended = FALSE;
    p->request_timer = p->request_timer_gtick = 0;
    p->request_response_timer = p->request_response_timer_gtick = 0;
    p->ping_response_timer = p->ping_response_timer_gtick = 0;
    p->transmit_timer = p->transmit_timer_gtick = 0;
    p->take_timer_gtick = 0;
    p->tx_take_timeout = 0;
    memset(p->level_bitmap, 0, sizeof p->level_bitmap);
    p->level_put = p->level_get = 0;
    p->init_fnc_head = p->init_fnc_count = 0;
    p->line_length = 0;
    p->line_skip = FALSE;
    p->rx_bits = 0;
}

DWORD vikinx_process_message(VIKINX_PORT *p, const char *text, WORD length) {
    if (debug_on(p)) {
        dbg_printf("\nVikinX[%02d]RX:", p->link.port);
        for (WORD i = 0; i < length; i++)
            if (text[i] >= 0x20 && text[i] < 0x7F)
                dbg_printf("%c", text[i]);
            else
                dbg_printf("[%02X]", static_cast<BYTE>(text[i]));
    }
    DWORD bits = 0;
    VIKINX_PARSE_STATE state = PS_IDLE;
    DWORD level = 0, source = 0, destination = 0;
    auto number = [](DWORD value, char c) {
        value = value * 10 + static_cast<DWORD>(c - '0');
        return value > 0x10000 ? 0x10000 : value; // beyond any name: applies to nothing
    };
    for (WORD i = 0; i < length;) {
        if (state == PS_IDLE) {
            if (length - i >= 4 && memcmp(text + i, "pong", 4) == 0) {
                comled_update(p->link.comled_handle, 4000);
                p->ping_response_timer = 0;
                bits |= VIKINX_RXR_PONG;
                i = static_cast<WORD>(i + 4);
                continue;
            }
            if (length - i >= 5 && memcmp(text + i, "event", 5) == 0) {
                comled_update(p->link.comled_handle, 4000);
                i = static_cast<WORD>(i + 5);
                state = PS_IGNORE;
                continue;
            }
        }
        char c = text[i++];
        BOOL digit = isdigit(static_cast<unsigned char>(c)) != 0;
        switch (state) {
        case PS_IDLE:
            level = source = destination = 0;
            if (c == '*' || c == '?' || c == '%')
                state = PS_IGNORE;
            else if (c == 'x')
                state = PS_XLVL1;
            else if (c == 's')
                state = PS_SLVL1;
            break;
        case PS_IGNORE:
            if (c == '\n')
                state = PS_IDLE;
            break;
        case PS_XLVL1:
        case PS_SLVL1:
            if (digit) {
                level = number(0, c);
                state = state == PS_XLVL1 ? PS_XLVL2 : PS_SLVL2;
            }
            break;
        case PS_XLVL2:
            if (digit)
                level = number(level, c);
            else
                state = PS_XSRC1;
            break;
        case PS_XSRC1:
            if (digit) {
                source = number(0, c);
                state = PS_XSRC2;
            }
            break;
        case PS_XSRC2:
            if (digit)
                source = number(source, c);
            else
                state = PS_XDST1;
            break;
        case PS_XDST1:
            if (digit) {
                destination = number(0, c);
                state = PS_XDST2;
            }
            break;
        case PS_XDST2:
            if (digit) {
                destination = number(destination, c);
            } else {
                router_update(p, destination, source, level);
                answered(p);
                p->tx_take_timeout = 0;
                bits |= VIKINX_RXR_STS;
                state = PS_IDLE;
            }
            break;
        case PS_SLVL2:
            // The fields after the level are the sources of destinations 0, 1, 2 ... in turn.
            if (digit) {
                level = number(level, c);
            } else {
                destination = 0;
                state = c == '\n' ? PS_IDLE : PS_SSRC1;
            }
            break;
        case PS_SSRC1:
            // Separators between fields; a run of them is one separator, not an entry.
            if (digit) {
                source = number(0, c);
                state = PS_SSRC2;
            } else if (c == '\n') {
                state = PS_IDLE;
            } else if (c != ' ' && c != '\t' && c != '\r') {
                state = PS_SSKIP;
            }
            break;
        case PS_SSRC2:
            if (digit) {
                source = number(source, c);
            } else {
                status_entry(p, destination, source, level, &bits);
                destination++;
                state = c == '\n' ? PS_IDLE : PS_SSRC1;
            }
            break;
        case PS_SSKIP:
            // A field the router could not give ("u"): its destination is passed over.
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                destination++;
                state = c == '\n' ? PS_IDLE : PS_SSRC1;
            }
            break;
        }
    }
    return bits;
}

BOOL vikinx_rx_byte(VIKINX_PORT *p, BYTE ch) {
    if (ch == '\n') {
        BOOL skipped = p->line_skip;
        WORD length = p->line_length;
        p->line_length = 0;
        p->line_skip = FALSE;
        if (!skipped) {
            p->line[length++] = '\n';
            p->rx_bits |= vikinx_process_message(p, p->line, length);
        }
        return TRUE;
    }
    if (p->line_skip)
        return FALSE;
    if (p->line_length + 1u >= VIKINX_LINE_MAX) {
        // Nothing unread is overwritten: what was held is dropped and the rest of the line
        // passed over up to its line feed.
        report_error(ERR_WARNING, "vikinx: line too long without a line feed, dropped");
        p->line_length = 0;
        p->line_skip = TRUE;
        return TRUE;
    }
    p->line[p->line_length++] = static_cast<char>(ch);
    return FALSE;
}

// ---- Row slots ----

BOOL vikinx_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_vikinx, 0);
        for (VIKINX_PORT &p : vikinx_port_ctrl) {
            tcplink_init(&p.link);
            InitializeCriticalSection(&p.cs_events, 0);
        }
        locks_made = TRUE;
    }
    tcpslot_start(slots);
    return TRUE;
}

BOOL vikinx_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *, WORD,
                  DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    tcpslot_setup(
        slots, router, address1, address2, "VikinX", "no port record free",
        [&](VIKINX_PORT *q) { get_router_name(q->router_name, sizeof q->router_name, router); },
        [](VIKINX_PORT *q) {
            reader_task_start(&q->task_no, &q->run, vikinx_task, reader_task_stack(10000),
                              q->link.port, 0);
        });
    return TRUE;
}

BOOL vikinx_remove(LPORT, DEVIDX router_index, BOOL) {
    // A router refused at set-up (beyond the records) owns nothing.
    tcpslot_remove(slots, static_cast<MEMIDX>(router_index), nullptr, port_remove);
    return TRUE;
}

BOOL vikinx_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE)
        return FALSE;
    VIKINX_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_SOFTWARE, "vikinx I/O referenced before port set up ");
        return FALSE;
    }
    // A name that gives no destination and level is not taken: an output a display looked up
    // before its record came has the record's primary name until the record names it, and the
    // router model offers it again then. Queued, it would be dropped when the task reads it.
    WORD number = 0;
    char level_text[40] = "";
    if (!get_router_numeric_output_and_levelname(router, index, NT_SECONDARY, &number, level_text,
                                                 sizeof level_text) ||
        level_value(level_text) < 0)
        return FALSE;
    return reader_event_put(&p->cs_events, p->init_fnc_queue, &p->init_fnc_head, &p->init_fnc_count,
                            index, "vikinx router event queue full");
}

BOOL vikinx_register() {
    COMM_HANDLERS h = reader_handlers(vikinx_init, vikinx_setup, vikinx_remove, vikinx_init_fnc);
    return comm_model_driver_register(RM_VIKINX, h);
}

DWORD vikinx_task(USER_PTR arg) {
    VIKINX_PORT *p = tcpslot_task_slot(vikinx_port_ctrl, MAX_VIKINX_PORT, arg, ERR_FATAL,
                                       "vikinx_task: record index out of range");
    if (!p)
        return 0;
    cfg_setup_wait();
    tcpslot_task_ready(p);
    while (running(p)) {
        port_setup(p);
        tcplink_new_socket_check(&p->link);
        p->boolSwitchSocket = FALSE;
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            // Each handshake starts from an empty ring.
            tcplink_connection_gone(&p->link);
            if (tcplink_reset_step(&p->link))
                handshake(p);
            break;
        default:
            normal_pass(p);
            break;
        }
        if (p->boolSwitchSocket)
            go_reset(p, "(take not sent)");
        exec_task_return(p->task_no);
    }
    tcpslot_task_end(p, "vikinx", port_remove);
}

void vikinx_take_event(WORD, WORD, MEMIDX router, MEMIDX output, WORD count, const MEMIDX *inputs,
                       const char *, int) {
    if (count != 1 || !inputs)
        return;
    VIKINX_PORT *p = record_of_router(router);
    if (!p)
        return;
    WORD destination = 0, source = 0;
    char level_text[40] = "";
    if (!get_router_numeric_output_and_levelname(router, output, NT_SECONDARY, &destination,
                                                 level_text, sizeof level_text) ||
        !get_router_numeric_input_and_levelname(router, inputs[0], NT_SECONDARY, &source, nullptr,
                                                0))
        return;
    long level = level_value(level_text);
    if (level < 0)
        return;
    char text[100];
    MySnprintf(text, sizeof text, "x l%ld %d %d\n\n", level, source, destination);
    if (message_send(p, text) != COMERR_OK)
        p->boolSwitchSocket = TRUE;
    reader_timer_start(&p->tx_take_timeout, &p->take_timer_gtick, VIKINX_TAKE_TIMEOUT);
}

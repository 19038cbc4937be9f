// The EVS DYVI reader: the four slots and their task on the shared TCP client link, the line
// parser of the switcher's tally lines ("I;CAM1:5"), each entry applied as it completes to the
// outputs "PGM01"-"PGM32" in mixer mode, the router events and the takes sent as "I;" lines.
// Owns the slot table and its free list.
#include "readers/evs/evsswrc.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

EVSSWRC_PORT evsswrc_port_ctrl[MAX_EVSSWRC_PORT];
BYTE evsswrc_event[128];

namespace {

constexpr WORD NULL_USER = 8;
constexpr int DYVI_DEBUG_FLAG = 7;
constexpr int SIMULATE_NETWORK_FLAG = 47;
constexpr DWORD PASS_RX_MS = 1000; // receive time of one normal pass at most

CRITICAL_SECTION cs_evsswrc;
WORD evsswrcPortfreelist[MAX_EVSSWRC_PORT];
WORD evsswrcPorttop;
BOOL locks_made;

BOOL running(EVSSWRC_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debugging() {
    return debug_flag[DYVI_DEBUG_FLAG] != 0;
}

// Counted from every slot's task: a lost count is no harm, a torn one is not allowed.
void count_event(int n) {
    BYTE seen = __atomic_load_n(&evsswrc_event[n], __ATOMIC_RELAXED);
    if (seen < 0xFF)
        __atomic_store_n(&evsswrc_event[n], static_cast<BYTE>(seen + 1), __ATOMIC_RELAXED);
}

BOOL byte_handler(void *context, BYTE ch) {
    return evsswrc_rx_byte(static_cast<EVSSWRC_PORT *>(context), ch);
}

// The connection is gone: a line part way through is not continued by the next one's bytes.
void restart_handler(void *context) {
    evsswrc_rx_reset(static_cast<EVSSWRC_PORT *>(context));
}

const TCPSLOT_TABLE<EVSSWRC_PORT> slots = {
    .ctrl = evsswrc_port_ctrl,
    .count = MAX_EVSSWRC_PORT,
    .freelist = evsswrcPortfreelist,
    .top = &evsswrcPorttop,
    .cs = &cs_evsswrc,
    .rinfo_port = EVSSWRC_RINFO_PORT,
    .clear = evsswrc_port_clear,
};

EVSSWRC_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

void no_slot_report(MEMIDX router, const char *what) {
    tcpslot_no_slot_report("EVSSWRC", router, what);
}

TCPSLOT_LISTS lists_of(EVSSWRC_PORT *p) {
    return {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, &p->iplist_handle, nullptr};
}

void port_setup(EVSSWRC_PORT *p) {
    tcpslot_register(&p->link, RM_EVSSWRC, lists_of(p));
}

// Run by the task as it ends (or by removal when there never was a task).
void port_remove(EVSSWRC_PORT *p) {
    tcpslot_unregister(&p->link, lists_of(p));
    tcpslot_free(slots, p);
}

void output_name(char *name, size_t size, WORD n) {
    MySnprintf(name, size, "PGM%02u", static_cast<unsigned>(n + 1));
}

// Every source off output n of the 32.
void output_clear(EVSSWRC_PORT *p, WORD n) {
    char name[8];
    output_name(name, sizeof name, n);
    const ROUTER_KEPT o = reader_output_kept(p->link.router_index, name, NT_SECONDARY);
    if (o.index != NULL_MEMIDX)
        router_update8(p->link.router_index, o, 0, nullptr);
}

// The source on (or off) output n, the output's other sources left as they are. The source was
// made before the outputs are looked up: it is written only while it is still the record made.
void status_update(EVSSWRC_PORT *p, WORD n, ROUTER_KEPT input, BOOL on) {
    char name[8];
    output_name(name, sizeof name, n);
    MEMIDX router = p->link.router_index;
    const ROUTER_KEPT o = reader_output_kept(router, name, NT_SECONDARY);
    if (o.index == NULL_MEMIDX) {
        if (debugging())
            dbg_printf("\n%s op %s unknon ", p->router_name, name);
        return;
    }
    router_update3(router, o, on, TRUE, 1, &input);
}

// A completed entry of the line: the source's map applied to the 32 outputs.
void entry_apply(EVSSWRC_PORT *p) {
    if (p->reset_request == EVSRST_REQ) {
        for (WORD n = 0; n < EVSSWRC_OUTPUTS; n++)
            output_clear(p, n);
        p->reset_request = EVSRST_DONE;
        count_event(1);
    }
    BYTE cmd = static_cast<BYTE>(toupper(p->cmd));
    if (cmd != 'I' && cmd != 'R' && cmd != 'N' && cmd != 'D')
        return;
    MEMIDX router = p->link.router_index;
    const ROUTER_KEPT input = reader_input_made(router, p->name, NT_SECONDARY);
    if (input.index == NULL_MEMIDX) {
        report_error(ERR_WARNING, "EVSSWRC: source name refused");
        return;
    }
    DWORD map = cmd == 'D' ? 0 : static_cast<DWORD>(static_cast<uint64_t>(p->value) & 0xFFFFFFFFu);
    if (debugging())
        dbg_printf("\nEVSSWRC[%02d] entry %c %s:%08x ", p->link.port, cmd, p->name,
                   static_cast<unsigned>(map));
    for (WORD n = 0; n < EVSSWRC_OUTPUTS; n++)
        status_update(p, n, input, (map >> n) & 1);
    count_event(2);
}

void parse_error(EVSSWRC_PORT *p, BYTE ch) {
    if (debugging() && ch != '\r' && ch != '\n')
        dbg_printf("\n%s parse error (%d,%d) state=%d ", p->router_name, p->name_length,
                   p->value_length, p->rx_state);
    count_event(3);
    p->rx_state = EVS_RXS_CMD_START;
}

BOOL command_letter(BYTE ch) {
    switch (toupper(ch)) {
    case 'P':
    case 'R':
    case 'N':
    case 'I':
    case 'D':
        return TRUE;
    default:
        return FALSE;
    }
}

void init_fnc_check(EVSSWRC_PORT *p) {
    EnterCriticalSection(&p->cs_new_bus);
    if (p->event_count) {
        p->event_head = static_cast<WORD>((p->event_head + 1) % EVSSWRC_QUEUE_SIZE);
        p->event_count--;
    }
    LeaveCriticalSection(&p->cs_new_bus);
}

void message_send(EVSSWRC_PORT *p, const char *text, WORD length) {
    WORD socket = p->link.sock_current;
    if (debugging()) {
        dbg_printf("\nEVSSWRC[%02d]TX:", p->link.port);
        for (WORD i = 0; i < length; i++) {
            BYTE c = static_cast<BYTE>(text[i]);
            if (c >= 0x20 && c < 0x7F)
                dbg_printf("%c", c);
            else
                dbg_printf("[%02x]", c);
        }
    }
    if (debug_flag[SIMULATE_NETWORK_FLAG])
        return;
    if (socket != TCPLINK_NULL && !TCPIP_installed)
        return;
    tcplink_send(&p->link, socket, reinterpret_cast<const BYTE *>(text), length);
}

void take_check(EVSSWRC_PORT *p) {
    MEMIDX router = p->link.router_index;
    BOOL first = TRUE;
    for (int n = 0; n < 0x10000; n++) {
        ROUTER_KEPT output = reader_ctrl_output_next(p->ctrl_oplist_handle, router, first);
        first = FALSE;
        if (output.index == NULL_MEMIDX)
            break;
        router_control_output_update(p->link.port, router, output, 0, nullptr, ROCC_NO_TIMER, -1,
                                     evsswrc_take_event);
    }
}

// Receive passes while lines end, at most PASS_RX_MS in all.
void receive_phase(EVSSWRC_PORT *p, WORD window) {
    DWORD start = read_timer_tick();
    while (running(p)) {
        DWORD bits = tcplink_receive(&p->link, window, __LINE__);
        if (read_timer_tick() - start >= PASS_RX_MS)
            break;
        if (!(bits & (TCPLINK_RX_ENDED | TCPLINK_RX_REMAINING)))
            break;
    }
}

void start_task(EVSSWRC_PORT *p) {
    reader_task_start(&p->task_no, &p->run, evsswrc_task, reader_task_stack(10000), p->link.port,
                      0);
}

// Ports: from the format text; only when it gives none, the router's port variables.
void ports_of(EVSSWRC_PORT *p, const char *format) {
    static const char *const variables[2] = {"_EVSSWRP1:%s", "_EVSSWRP2:%s"};
    tcpslot_ports_of(&p->link, format, p->router_name, variables, TRUE);
}

} // namespace

void evsswrc_rx_reset(EVSSWRC_PORT *p) {
    p->rx_state = EVS_RXS_CMD_START;
    p->cmd = 0xFF;
    p->reset_request = EVSRST_IDLE;
    p->name[0] = 0;
    p->name_length = p->value_length = 0;
    p->value = 0;
}

void evsswrc_port_clear(EVSSWRC_PORT *p, WORD slot) {
    tcpslot_clear(p, slot, "EVSSWRC", p->ring, EVSSWRC_RXBUFLEN, EVSSWRC_TCPIP_PORT,
                  "EVSSWRC:", byte_handler, restart_handler);
    p->iplist_handle = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->event_head = p->event_count = 0;
    evsswrc_rx_reset(p);
}

// A line end is one whatever its form (CR, LF or CR LF): at the start of a line it is passed
// over, so the LF of a CR LF never stands as the next line's command and an "R" line keeps its
// reset. An entry is applied only when its value has ended; one cut short is let go whole.
BOOL evsswrc_rx_byte(EVSSWRC_PORT *p, BYTE ch) {
    BOOL line_end = ch == '\r' || ch == '\n';
    if (!line_end && p->link.rx.message_length + 1 >= EVSSWRC_LINE_MAX) {
        // A run of bytes that never ends a line: let go, and the parser starts again.
        if (debugging())
            dbg_printf("\n%s overflow (RXS_CMD_START) ", p->router_name);
        count_event(4);
        evsswrc_rx_reset(p);
        return TRUE;
    }
    switch (p->rx_state) {
    case EVS_RXS_CMD_START:
        if (line_end)
            return TRUE;
        p->cmd = ch;
        p->reset_request = toupper(ch) == 'R' ? EVSRST_REQ : EVSRST_IDLE;
        p->name_length = 0;
        if (command_letter(ch))
            p->rx_state = EVS_RXS_CMD_END;
        return FALSE;
    case EVS_RXS_CMD_END:
        if (ch == ';') {
            p->rx_state = EVS_RXS_NAME_START;
            return FALSE;
        }
        parse_error(p, ch);
        return line_end;
    case EVS_RXS_NAME_START:
        // A control byte would end or hide part of the name: the entry is a parse error.
        if (ch == ':' || line_end || ch < 0x20 || ch == 0x7F) {
            parse_error(p, ch);
            return line_end;
        }
        p->name[0] = static_cast<char>(ch);
        p->name_length = 1;
        p->rx_state = EVS_RXS_NAME_BODY;
        return FALSE;
    case EVS_RXS_NAME_BODY:
        if (ch == ':') {
            p->name[p->name_length] = 0;
            p->rx_state = EVS_RXS_VALUE_START;
            return FALSE;
        }
        if (line_end) {
            parse_error(p, ch);
            return TRUE;
        }
        if (ch < 0x20 || ch == 0x7F) {
            parse_error(p, ch);
            return FALSE;
        }
        if (p->name_length >= EVSSWRC_NAME_MAX) {
            if (debugging())
                dbg_printf("\n%s name too long  (RXS_CMD_START) ", p->router_name);
            count_event(5);
            p->rx_state = EVS_RXS_CMD_START;
            return FALSE;
        }
        p->name[p->name_length++] = static_cast<char>(ch);
        return FALSE;
    case EVS_RXS_VALUE_START:
        if (!isdigit(ch)) {
            parse_error(p, ch);
            return line_end;
        }
        p->value = ch - '0';
        p->value_length = 1;
        p->rx_state = EVS_RXS_VALUE_BODY;
        return FALSE;
    case EVS_RXS_VALUE_BODY:
        if (isdigit(ch)) {
            if (p->value_length >= EVSSWRC_NAME_MAX) {
                if (debugging())
                    dbg_printf("\n%s value too long  (RXS_CMD_START) ", p->router_name);
                count_event(6);
                p->rx_state = EVS_RXS_CMD_START;
                return FALSE;
            }
            p->value_length++;
            int digit = ch - '0';
            if (p->value > (INT64_MAX - digit) / 10)
                p->value = INT64_MAX;
            else
                p->value = p->value * 10 + digit;
            return FALSE;
        }
        entry_apply(p);
        if (ch == ';') {
            p->rx_state = EVS_RXS_NAME_START;
            return FALSE;
        }
        if (line_end) {
            p->rx_state = EVS_RXS_CMD_START;
            return TRUE;
        }
        parse_error(p, ch);
        return FALSE;
    default:
        p->rx_state = EVS_RXS_CMD_START;
        return line_end;
    }
}

// ---- Row slots ----

BOOL evsswrc_init() {
    tcpslot_init(slots, &locks_made);
    return TRUE;
}

BOOL evsswrc_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                   DEVIDX router_index, BOOL) {
    if (address1 == 0 || address1 == 0xFFFFFFFF) {
        report_error(ERR_WARNING, "Invalid IP address - setup ignored");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(router_index);
    tcpslot_setup(
        slots, router, address1, address2, "EVSSWRC", "no slot free",
        [&](EVSSWRC_PORT *q) {
            get_router_name(q->router_name, sizeof q->router_name, router);
            ports_of(q, format);
        },
        start_task);
    return TRUE;
}

BOOL evsswrc_remove(LPORT, DEVIDX router_index, BOOL) {
    tcpslot_remove(slots, static_cast<MEMIDX>(router_index), "EVSSWRC", port_remove);
    return TRUE;
}

BOOL evsswrc_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    EVSSWRC_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "an I/O event");
        return FALSE;
    }
    return reader_event_put(&p->cs_new_bus, p->events, &p->event_head, &p->event_count,
                            {index, event}, "evsswrc router event queue full");
}

DWORD evsswrc_task(USER_PTR arg) {
    EVSSWRC_PORT *p = tcpslot_task_slot(evsswrc_port_ctrl, MAX_EVSSWRC_PORT, arg, ERR_FATAL,
                                        "evsswrc task: slot out of range");
    if (!p)
        return 0;
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    reader_setup_wait(&p->run);
    tcpslot_task_ready(p);
    while (running(p)) {
        port_setup(p);
        // Addresses that cannot be installed leave no connection: back to idle until the next
        // set-up hands new ones over.
        if (!tcplink_new_socket_check(&p->link))
            p->link.task_state = TSKS_IDLE;
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            if (tcplink_reset_step(&p->link)) {
                evsswrc_rx_reset(p);
                if (!debug_flag[SIMULATE_NETWORK_FLAG])
                    receive_phase(p, 50);
                evsswrc_rx_reset(p);
                p->link.task_state = TSKS_NORMAL;
            }
            break;
        default:
            init_fnc_check(p);
            receive_phase(p, EVSSWRC_RXTIME);
            take_check(p);
            tcplink_connected_mark(&p->link);
            break;
        }
        exec_task_return(p->task_no);
    }
    tcpslot_task_end(p, "evsswrc", port_remove);
}

void evsswrc_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    if (count == 0 || !inputs)
        return;
    EVSSWRC_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "a take");
        return;
    }
    char output_text[IO_NAME_SIZE] = "", input_text[IO_NAME_SIZE] = "",
         input_long[IO_NAME_SIZE] = "";
    // The output's name and its record are read in one hold, and the switch the take reports
    // goes to that record only: the output may be destroyed while the line is sent.
    ROUTER_KEPT kept;
    {
        router_lock lock;
        kept = router_output_kept(output);
        get_router_output_name(router, output_text, sizeof output_text, NT_PRIMARY, output);
        if (!output_text[0])
            get_router_output_name(router, output_text, sizeof output_text, NT_SECONDARY, output);
    }
    get_router_input_name(router, input_long, sizeof input_long, NT_SECONDARY, inputs[0]);
    get_router_input_name(router, input_text, sizeof input_text, NT_PRIMARY, inputs[0]);
    if (!input_text[0])
        memcpy(input_text, input_long, sizeof input_text);
    if (debugging())
        dbg_printf("\nEVSSWRC[%02d] take evt=%d %s:%s ", p->link.port, event, output_text,
                   input_text);
    if (!output_text[0] || !input_text[0] || !input_long[0])
        return;
    // Room for two names of the longest kind: a take line is never cut.
    char line[2 * IO_NAME_SIZE + 8];
    int length = MySnprintf(line, sizeof line, "I;%s:%s\n", output_text, input_text);
    message_send(p, line, static_cast<WORD>(length));
    router_control_output_update(p->link.port, router, kept, 1, input_long, ROCC_NO_TIMER, -1,
                                 nullptr);
}

BOOL evsswrc_register() {
    COMM_HANDLERS h =
        reader_handlers(evsswrc_init, evsswrc_setup, evsswrc_remove, evsswrc_init_fnc);
    return comm_model_driver_register(RM_EVSSWRC, h);
}

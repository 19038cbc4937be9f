// The Stage Tec Nexus reader: the byte handler's receiver (escapes undone, frames checked by
// their CRC, acknowledgements recognised) and transmitter (one frame of the ring at a time), the
// port task that answers every frame, follows the node list, asks the nodes of its routers for
// their crosspoints and sends the queued takes first, the crosspoints into router output
// control, the routers sharing a port and the outputs they put under the reader. Owns the four
// port records and their lookup by logical port.
#include "readers/routers/nexus.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/freelist.h"
#include "util/snprintf.h"

NEXUS_PORT nexus_port_ctrl[MAX_NEXUS_PORT];
BYTE nexus_event[MAX_NEXUS_EVENT];

namespace {

constexpr WORD NO_RECORD = 0xFFFF;
constexpr DWORD NO_WATCHDOG = 0xFFFF;
constexpr DWORD ALL_NODES = 0xFFFFFFFE; // a router bitmap of 0: every node but node 0
constexpr BYTE FRAME_END = 0xFF, ESCAPE = 0xFE, ESC_FF = 0x01, ESC_FE = 0x00, WIRE_ACK = 0xFE,
               WIRE_NAK = 0xFD;

WORD nexus_port_by_logical_port[NEXUS_LPORTS]; // atomic access
WORD nexusprtfreelist[MAX_NEXUS_PORT];
WORD nexusprttop = 0;
CRITICAL_SECTION cs_port[NEXUS_LPORTS];
BOOL nexus_made = FALSE;
WORD crctable[256];

void count(BYTE event) {
    __atomic_fetch_add(&nexus_event[event], 1, __ATOMIC_RELAXED);
}

BOOL running(const NEXUS_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debug_on(const NEXUS_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

WORD load16(const WORD *w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}
void store16(WORD *w, WORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

DWORD be32(const BYTE *b) {
    return static_cast<DWORD>(b[0]) << 24 | static_cast<DWORD>(b[1]) << 16 |
           static_cast<DWORD>(b[2]) << 8 | b[3];
}

// The port lock: the port layer's write lock of the logical port, then its critical section.
struct port_lock {
    explicit port_lock(LPORT lp) : lp_(lp) {
        lockw_logical_port(RM_NEXUS, lp_);
        EnterCriticalSection(&cs_port[lp_]);
    }
    ~port_lock() {
        LeaveCriticalSection(&cs_port[lp_]);
        unlockw_logical_port(RM_NEXUS, lp_);
    }
    port_lock(const port_lock &) = delete;
    port_lock &operator=(const port_lock &) = delete;
    LPORT lp_;
};

struct cs_guard {
    explicit cs_guard(CRITICAL_SECTION *cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~cs_guard() { LeaveCriticalSection(cs_); }
    cs_guard(const cs_guard &) = delete;
    cs_guard &operator=(const cs_guard &) = delete;
    CRITICAL_SECTION *cs_;
};

// The number name of an output or input: at least three digits, plain from 1000 on.
void number_name(char *name, size_t size, unsigned number) {
    MySnprintf(name, size, number < 1000 ? "%03u" : "%u", number);
}

// Whether text is a name the reader can put under it: 3 to 5 decimal digits.
BOOL output_name_valid(const char *text) {
    size_t n = strlen(text);
    if (n < 3 || n > NEXUS_NAME_MAX)
        return FALSE;
    for (size_t i = 0; i < n; i++)
        if (!isdigit(static_cast<unsigned char>(text[i])))
            return FALSE;
    return TRUE;
}

// A decimal name as a 16-bit number of the wire; FALSE when it is none.
BOOL wire_number(const char *text, WORD *number) {
    if (!text[0])
        return FALSE;
    DWORD v = 0;
    for (const char *c = text; *c; c++) {
        if (!isdigit(static_cast<unsigned char>(*c)))
            return FALSE;
        v = v * 10 + static_cast<DWORD>(*c - '0');
        if (v > 0xFFFF)
            return FALSE;
    }
    *number = static_cast<WORD>(v);
    return TRUE;
}

DWORD router_bitmap(DWORD bitmap) {
    return bitmap ? bitmap : ALL_NODES;
}

// The nodes of every router on the port, kept whole so that one router's outputs never narrow
// the nodes another router is read from. Under the port's critical section.
void bitmap_rebuild(NEXUS_PORT *p) {
    DWORD nodes = 0;
    for (WORD i = 0; i < p->router_count; i++)
        nodes |= router_bitmap(p->routers[i].bitmap);
    p->bitmap_router = nodes;
}

void debug_frame(const NEXUS_PORT *p, const char *what, const BYTE *bytes, size_t n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nNexus[%d] %s: ", p->logical_port, what);
    for (size_t i = 0; i < n; i++)
        dbg_printf("%02x ", bytes[i]);
}

// ---- Receive side (the byte handler's thread) ----

void drop_frame(NEXUS_PORT *p) {
    p->_rx_put1 = p->_rx_old_put;
}

void owe(NEXUS_PORT *p, WORD ack) {
    store16(&p->_tx_ack, ack);
}

BOOL end_of_frame(NEXUS_PORT *p) {
    __atomic_store_n(&p->_rx_timeout, NEXUS_RX_TIMEOUT, __ATOMIC_RELEASE);
    NEXUS_RXBUFFER &slot = p->rx_buf[p->_rx_put1];
    int32_t n = p->_rx_upcount; // the end byte included
    BOOL good = n >= 3 && nexus_crc16(slot.buffer, static_cast<size_t>(n - 3)) ==
                              (static_cast<WORD>(slot.buffer[n - 3]) << 8 | slot.buffer[n - 2]);
    p->_rx_state = NEXUS_RXS_IDLE;
    if (!good) {
        count(NEXUS_EV_CRC);
        owe(p, NEXUS_NAK);
        drop_frame(p);
        return TRUE;
    }
    owe(p, NEXUS_ACK);
    slot.bytecount = static_cast<WORD>(n - 1);
    if (slot.bytecount < 6) {
        count(NEXUS_EV_RX_SHORT);
        drop_frame(p);
        return TRUE;
    }
    count(NEXUS_EV_RX_GOOD);
    __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
    return TRUE;
}

BOOL data_byte(NEXUS_PORT *p, BYTE b) {
    NEXUS_RXBUFFER &slot = p->rx_buf[p->_rx_put1];
    if (p->_rx_upcount >= NEXUS_MAX_RX_BYTE) {
        count(NEXUS_EV_OVERFLOW);
        drop_frame(p);
        owe(p, NEXUS_NAK);
        p->_rx_state = NEXUS_RXS_IDLE;
        return TRUE;
    }
    BYTE &last = slot.buffer[p->_rx_upcount - 1];
    // A 0xFE as it came off the line opens an escape pair or is the first half of an answer;
    // one decoded from 0xFE 0x00 is data, whatever follows.
    if (last == ESCAPE && !p->_rx_pre_decode) {
        if (b == WIRE_ACK || b == WIRE_NAK) {
            count(b == WIRE_ACK ? NEXUS_EV_ACK : NEXUS_EV_NAK);
            store16(&p->_rx_response, b == WIRE_ACK ? NEXUS_RESPONSE_ACK : NEXUS_RESPONSE_NAK);
            drop_frame(p);
            p->_rx_state = NEXUS_RXS_IDLE;
            return TRUE;
        }
        if (b == ESC_FF || b == ESC_FE) {
            last = b == ESC_FF ? 0xFF : ESCAPE;
            p->_rx_pre_decode = TRUE;
            return FALSE;
        }
        count(NEXUS_EV_ESCAPE);
        drop_frame(p);
        if (b == FRAME_END) {
            owe(p, NEXUS_NAK);
            p->_rx_state = NEXUS_RXS_IDLE;
            return TRUE;
        }
        p->_rx_state = NEXUS_RXS_ERROR;
        return FALSE;
    }
    slot.buffer[p->_rx_upcount++] = b;
    p->_rx_pre_decode = FALSE;
    return b == FRAME_END ? end_of_frame(p) : FALSE;
}

// ---- Transmit side ----

// Transmitter ready: the next byte of the frame, the next frame, or idle.
void tx_ready(NEXUS_PORT *p, LPORT lp) {
    cs_guard lock(&p->cs_tx);
    if (p->_tx_dncount > 0) {
        AsyncSendChar(lp, p->tx_buf[p->_tx_get].buffer[p->_tx_upcount++]);
        p->_tx_dncount--;
        return;
    }
    if (p->_tx_put2 == p->_tx_get) {
        AsyncEnableInterrupt(lp, ASYNC_ENABLE_TX, 0);
        p->_tx_end_flag = TRUE;
        return;
    }
    p->_tx_get = (p->_tx_get + 1) % NEXUS_TX_SLOTS;
    AsyncSendChar(lp, p->tx_buf[p->_tx_get].buffer[0]);
    p->_tx_dncount = p->tx_buf[p->_tx_get].bytecount - 1;
    p->_tx_upcount = 1;
    p->_tx_end_flag = FALSE;
}

// A frame: its bytes escaped, the end byte after them, written as a command.
BOOL send_frame(NEXUS_PORT *p, const BYTE *frame, size_t n) {
    BYTE wire[NEXUS_MAX_TX_BYTE];
    size_t w = 0;
    for (size_t i = 0; i < n && w + 2 < sizeof wire; i++) {
        if (frame[i] == 0xFF || frame[i] == ESCAPE) {
            wire[w++] = ESCAPE;
            wire[w++] = frame[i] == 0xFF ? ESC_FF : ESC_FE;
        } else {
            wire[w++] = frame[i];
        }
    }
    wire[w++] = FRAME_END;
    debug_frame(p, "TX", frame, n);
    return nexus_tx_write(p, 1, wire, static_cast<WORD>(w));
}

// Command, source, destination, data and the CRC over them.
BOOL send_command_frame(NEXUS_PORT *p, WORD command, BYTE destination, const BYTE *data, size_t n) {
    BYTE frame[4 + NEXUS_MAX_DATA + 2];
    frame[0] = static_cast<BYTE>(command >> 8);
    frame[1] = static_cast<BYTE>(command);
    frame[2] = p->source_addr;
    frame[3] = destination;
    if (n)
        memcpy(frame + 4, data, n);
    WORD crc = nexus_crc16(frame, 4 + n);
    frame[4 + n] = static_cast<BYTE>(crc >> 8);
    frame[5 + n] = static_cast<BYTE>(crc);
    return send_frame(p, frame, 6 + n);
}

void send_query_cmd(NEXUS_PORT *p, BOOL repeat) {
    if (p->available_base == 0 || (repeat && p->_current_query == 0xFFFF) ||
        (!repeat && p->_query_flag == 0)) {
        p->_current_cmd = p->_current_query = 0xFFFF;
        return;
    }
    p->_current_cmd = CMD_COMM_REQ_PIONTS;
    if (!repeat) {
        WORD node = static_cast<WORD>(__builtin_ctz(p->_query_flag));
        p->_query_flag &= ~(1u << node);
        p->_current_query = node;
    }
    send_command_frame(p, CMD_COMM_REQ_PIONTS, static_cast<BYTE>(p->_current_query), nullptr, 0);
}

void send_take_cmd(NEXUS_PORT *p, BOOL repeat) {
    if (p->available_base == 0 || (repeat && p->_current_cmd == NEXUS_CMD_NULL) ||
        (!repeat && p->take_count == 0)) {
        p->_current_cmd = NEXUS_CMD_NULL;
        return;
    }
    p->_current_cmd = CMD_COMM_SWITCH_PIONT;
    if (!repeat) {
        DWORD take = p->_take_queue[0];
        memmove(p->_take_queue, p->_take_queue + 1, --p->take_count * sizeof(DWORD));
        p->current_take_out = static_cast<WORD>(take >> 16);
        p->current_take_in = static_cast<WORD>(take);
    }
    BYTE data[4] = {
        static_cast<BYTE>(p->current_take_in >> 8), static_cast<BYTE>(p->current_take_in),
        static_cast<BYTE>(p->current_take_out >> 8), static_cast<BYTE>(p->current_take_out)};
    send_command_frame(p, CMD_COMM_SWITCH_PIONT, 0x00, data, sizeof data);
}

// The next command (takes before queries), or the one in flight again.
void send_command(NEXUS_PORT *p, BOOL repeat) {
    if (repeat) {
        count(NEXUS_EV_RETRY);
        if (p->_current_cmd == CMD_COMM_REQ_PIONTS)
            send_query_cmd(p, TRUE);
        else if (p->_current_cmd == CMD_COMM_SWITCH_PIONT)
            send_take_cmd(p, TRUE);
        return;
    }
    if (p->take_count)
        send_take_cmd(p, FALSE);
    else if (p->_query_flag)
        send_query_cmd(p, FALSE);
    else
        p->_current_cmd = p->_current_query = 0xFFFF;
}

void send_ack(NEXUS_PORT *p, WORD ack) {
    BYTE wire[2] = {ESCAPE, ack == NEXUS_ACK ? WIRE_ACK : WIRE_NAK};
    nexus_tx_write(p, 0, wire, 2);
}

// ---- Frames into the router model ----

NEXUS_OUTPUT *output_entry(NEXUS_PORT *p, const char *name) {
    for (WORD i = 0; i < p->output_count; i++)
        if (strcmp(p->outputs[i].name, name) == 0)
            return &p->outputs[i];
    return nullptr;
}

NEXUS_ROUTER *router_entry(NEXUS_PORT *p, DEVIDX device_index) {
    for (WORD i = 0; i < p->router_count; i++)
        if (p->routers[i].device_index == device_index)
            return &p->routers[i];
    return nullptr;
}

void status_update(NEXUS_PORT *p, const BYTE *data, size_t entries) {
    for (size_t e = 0; e < entries; e++, data += 4) {
        char output_name[12], input_name[12];
        number_name(input_name, sizeof input_name, static_cast<unsigned>(data[0] << 8 | data[1]));
        number_name(output_name, sizeof output_name, static_cast<unsigned>(data[2] << 8 | data[3]));
        MEMIDX router = NULL_MEMIDX;
        {
            cs_guard lock(&p->cs_outputs);
            if (const NEXUS_OUTPUT *entry = output_entry(p, output_name))
                router = entry->router;
        }
        if (router == NULL_MEMIDX)
            continue;
        ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
        if (output.index == NULL_MEMIDX)
            continue;
        router_control_output_update(p->logical_port, router, output, 1, input_name, ROCC_NORMAL,
                                     NEXUS_TAKE_TIMEOUT, nexus_take_event);
        if (debug_on(p) && (debug_output_verbosity & 2))
            dbg_printf("\nNexus[%d] stsupd %s,%s ", p->logical_port, output_name, input_name);
    }
}

void node_list(NEXUS_PORT *p, BYTE source, BYTE destination, const BYTE *data) {
    p->source_addr = destination;
    p->dest_addr = source;
    p->config_base = be32(data);
    p->available_base = be32(data + 4);
    p->_online = TRUE;
}

void length_error(NEXUS_PORT *p, const char *what) {
    count(NEXUS_EV_LENGTH);
    dbg_printf("\nNexus[%d]:rx %s message length error", p->logical_port, what);
}

void take_check(NEXUS_PORT *p) {
    for (WORD i = 0;; i++) {
        NEXUS_OUTPUT entry;
        {
            cs_guard lock(&p->cs_outputs);
            if (i >= p->output_count)
                return;
            entry = p->outputs[i];
        }
        MEMIDX router = entry.router;
        ROUTER_KEPT output = reader_output_kept(router, entry.name, NT_SECONDARY);
        if (output.index != NULL_MEMIDX)
            router_control_output_update(p->logical_port, router, output, 0, nullptr, ROCC_RETAKE,
                                         NEXUS_TAKE_TIMEOUT, nexus_take_event);
    }
}

// The task: the start-up events, then a pass every frame or 100 ms.
DWORD nexus_task(USER_PTR arg) {
    NEXUS_PORT *p =
        arg >= 0 && arg < NEXUS_LPORTS ? nexus_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "nexus_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    if (reader_setup_wait(&p->run)) {
        {
            port_lock lock(p->logical_port);
            nexus_task_reset(p);
        }
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    }
    while (running(p)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &p->rx_rdy, NEXUS_TASK_TIMEOUT, &waited);
        if (!running(p))
            break;
        nexus_task_pass(p, waited < 0 ? 0 : waited);
        if (exec_task_return(__atomic_load_n(&p->main_task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    reader_task_finish(&p->main_task_no);
}

void record_clear(NEXUS_PORT *p) {
    __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->watchdog_handle = NO_WATCHDOG;
    p->comled_handle = NULL_COMLED_HANDLE;
    p->logical_port = 0xFFFF;
    // The receive side is the byte handler's: it starts that afresh itself.
    __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
    store16(&p->_rx_response, NEXUS_RESPONSE_NONE);
    p->_rx_response_timeout = 0;
    __atomic_store_n(&p->_rx_timeout, NEXUS_RX_TIMEOUT, __ATOMIC_RELEASE);
    {
        cs_guard lock(&p->cs_tx);
        p->_tx_get = p->_tx_put2 = p->_tx_upcount = p->_tx_dncount = 0;
        p->_tx_end_flag = TRUE;
    }
    p->_tx_retry = 1;
    store16(&p->_tx_ack, NEXUS_ACK_NONE);
    p->_online = FALSE;
    p->_query_flag = 0;
    p->_current_query = p->_current_cmd = 0xFFFF;
    p->take_count = 0;
    p->current_take_out = p->current_take_in = 0;
    p->no_answer = 1;
    p->config_base = p->available_base = p->bitmap_router = 0;
    __atomic_store_n(&p->_new_dest, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->new_nodes, 0, __ATOMIC_RELEASE);
    {
        cs_guard lock(&p->cs_outputs);
        p->output_count = 0;
        p->router_count = 0;
    }
    p->source_addr = p->dest_addr = 0;
    p->port_format[0] = 0;
    p->_task_status = NEXUS_TASK_IDLE;
}

} // namespace

NEXUS_PORT *nexus_port_of(LPORT logical_port) {
    if (logical_port >= NEXUS_LPORTS)
        return nullptr;
    WORD record = load16(&nexus_port_by_logical_port[logical_port]);
    return record < MAX_NEXUS_PORT ? &nexus_port_ctrl[record] : nullptr;
}

WORD nexus_crc16(const BYTE *bytes, size_t n) {
    WORD crc = 0xFFFF;
    for (size_t i = 0; i < n; i++)
        crc = static_cast<WORD>(crc << 8) ^ crctable[((crc >> 8) ^ bytes[i]) & 0xFF];
    return crc;
}

BOOL nexus_rx_byte(NEXUS_PORT *p, BYTE b) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL)) {
        p->_rx_state = NEXUS_RXS_IDLE;
        p->_rx_upcount = 0;
        p->_rx_pre_decode = FALSE;
        p->_rx_put1 = p->_rx_old_put = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    }
    switch (p->_rx_state) {
    case NEXUS_RXS_IDLE: {
        if (b == FRAME_END)
            return FALSE;
        p->_rx_old_put = p->_rx_put1;
        p->_rx_put1 = (p->_rx_put1 + 1) % NEXUS_RX_SLOTS;
        if (p->_rx_put1 == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE)) {
            count(NEXUS_EV_RX_FULL);
            drop_frame(p);
            p->_rx_state = NEXUS_RXS_ERROR;
            return FALSE;
        }
        p->rx_buf[p->_rx_put1].buffer[0] = b;
        p->_rx_upcount = 1;
        p->_rx_pre_decode = FALSE;
        p->_rx_state = NEXUS_RXS_DATA;
        return FALSE;
    }
    case NEXUS_RXS_ERROR:
        if (b != FRAME_END)
            return FALSE;
        owe(p, NEXUS_NAK);
        p->_rx_state = NEXUS_RXS_IDLE;
        return TRUE;
    default:
        return data_byte(p, b);
    }
}

void nexus_rx_error(NEXUS_PORT *p) {
    count(NEXUS_EV_LINE_ERROR);
    if (p->_rx_state != NEXUS_RXS_DATA)
        return;
    drop_frame(p);
    p->_rx_state = NEXUS_RXS_ERROR;
}

BOOL nexus_tx_write(NEXUS_PORT *p, int kind, const BYTE *bytes, WORD n) {
    if (n == 0)
        return FALSE;
    if (n > NEXUS_MAX_TX_BYTE) {
        report_error(ERR_SOFTWARE, "Nexus: frame longer than the transmit slot");
        return FALSE;
    }
    // A transmitter that never gets idle (a line that stopped taking bytes) must not hold the
    // port lock for good: the frame goes after a bounded wait.
    DWORD start = read_timer_tick();
    for (;;) {
        EnterCriticalSection(&p->cs_tx);
        if (p->_tx_end_flag && p->_tx_dncount <= 0)
            break;
        LeaveCriticalSection(&p->cs_tx);
        if (static_cast<int32_t>(read_timer_tick() - start) >= NEXUS_TX_WAIT_LIMIT) {
            count(NEXUS_EV_TX_DROPPED);
            char text[80];
            MySnprintf(text, sizeof text, "Nexus[%d] transmitter busy for %d ms: frame dropped",
                       p->logical_port, NEXUS_TX_WAIT_LIMIT);
            report_error(ERR_WARNING, text);
            return FALSE;
        }
        Sleep(1);
    }
    int32_t slot = (p->_tx_put2 + 1) % NEXUS_TX_SLOTS;
    memcpy(p->tx_buf[slot].buffer, bytes, n);
    p->tx_buf[slot].bytecount = n;
    p->_tx_put2 = slot;
    // The answer may come back before the last byte has left: it is awaited from here on.
    if (kind == 1) {
        store16(&p->_rx_response, NEXUS_RESPONSE_AWAITED);
        p->_rx_response_timeout = NEXUS_RX_ACK_TIMEOUT;
    } else {
        store16(&p->_tx_ack, NEXUS_ACK_NONE);
    }
    p->_tx_get = slot;
    p->_tx_upcount = 1;
    p->_tx_dncount = n - 1;
    p->_tx_end_flag = FALSE;
    AsyncSendChar(p->logical_port, bytes[0]);
    LeaveCriticalSection(&p->cs_tx);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    return TRUE;
}

void nexus_frames_process(NEXUS_PORT *p) {
    // What has come by now: a router that never stops sending must not hold the task here.
    int32_t end = __atomic_load_n(&p->_rx_put2, __ATOMIC_ACQUIRE);
    for (;;) {
        int32_t get = __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE);
        if (get == end)
            return;
        get = (get + 1) % NEXUS_RX_SLOTS;
        NEXUS_RXBUFFER frame = p->rx_buf[get];
        // The slot goes back only once its frame is copied out.
        __atomic_store_n(&p->_rx_get, get, __ATOMIC_RELEASE);
        if (frame.bytecount > NEXUS_MAX_RX_BYTE)
            continue;
        debug_frame(p, "RX", frame.buffer, frame.bytecount);
        int32_t length = frame.bytecount - 2; // without the CRC
        if (length <= 4)
            continue;
        WORD command = static_cast<WORD>(frame.buffer[0] << 8 | frame.buffer[1]);
        BYTE source = frame.buffer[2], destination = frame.buffer[3];
        const BYTE *data = frame.buffer + 4;
        size_t data_length = static_cast<size_t>(length - 4);
        MAILBOX_DATA datum = {};
        if (p->_task_status == NEXUS_TASK_IDLE) {
            if (command != CMD_COMM_THE_NODES)
                continue;
            if (data_length < 12) {
                length_error(p, "NODES");
                continue;
            }
            node_list(p, source, destination, data);
            __atomic_store_n(&p->new_nodes, 0, __ATOMIC_RELEASE);
            p->_query_flag = p->available_base & p->bitmap_router;
            store16(&p->_rx_response, NEXUS_RESPONSE_NONE);
            p->_current_cmd = NEXUS_CMD_NULL;
            p->_task_status = NEXUS_TASK_QUERY;
            exec_mailbox_post(&datum, &p->rx_rdy);
            continue;
        }
        if (!p->_online)
            continue;
        switch (command) {
        case CMD_COMM_SWITCH_PIONT:
            if (data_length % 4) {
                length_error(p, "SWITCH");
                break;
            }
            status_update(p, data, data_length / 4);
            break;
        case CMD_COMM_ERROR_OCCURED:
            for (size_t at = 0; at + 6 <= data_length; at += 6)
                dbg_printf("\nNexus[%d]:ERROR #=%d ERROR desc=%08x", p->logical_port,
                           data[at] << 8 | data[at + 1],
                           static_cast<unsigned>(be32(data + at + 2)));
            if (data_length % 6)
                length_error(p, "ERROR");
            break;
        case CMD_COMM_THE_NODES: {
            if (data_length < 12) {
                length_error(p, "NODES");
                break;
            }
            DWORD before = p->available_base;
            node_list(p, source, destination, data);
            if (p->config_base & 1) {
                p->_query_flag = p->available_base & p->bitmap_router;
            } else {
                p->_query_flag |= p->available_base & ~before;
                p->_query_flag &= p->available_base;
                p->_query_flag &= p->bitmap_router;
            }
            exec_mailbox_post(&datum, &p->rx_rdy);
            break;
        }
        default:
            break;
        }
    }
}

void nexus_task_reset(NEXUS_PORT *p) {
    p->_task_status = NEXUS_TASK_IDLE;
    p->_query_flag = 0;
    p->_current_query = p->_current_cmd = 0xFFFF;
    p->_online = FALSE;
    __atomic_store_n(&p->_new_dest, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->_rx_timeout, NEXUS_RX_TIMEOUT, __ATOMIC_RELEASE);
    p->no_answer = 1;
    p->take_count = 0;
}

void nexus_task_pass(NEXUS_PORT *p, int32_t waited) {
    port_lock lock(p->logical_port);
    if (__atomic_sub_fetch(&p->_rx_timeout, waited, __ATOMIC_ACQ_REL) < 0) {
        // No frame end for 10 s: offline until the next node list, the queued takes dropped.
        if (p->_online || p->_task_status != NEXUS_TASK_IDLE)
            count(NEXUS_EV_OFFLINE);
        nexus_task_reset(p);
    }
    if (!p->_online) {
        store16(&p->_rx_response, NEXUS_RESPONSE_NONE);
    } else if (p->_task_status == NEXUS_TASK_QUERY) {
        // Nodes of a router that has a new output are asked for again.
        p->_query_flag |=
            p->available_base & __atomic_exchange_n(&p->new_nodes, 0, __ATOMIC_ACQ_REL);
        WORD response = load16(&p->_rx_response);
        if (response == NEXUS_RESPONSE_NONE || response == NEXUS_RESPONSE_ACK) {
            p->_tx_retry = 1;
            store16(&p->_rx_response, NEXUS_RESPONSE_NONE);
            p->no_answer = 1;
            send_command(p, FALSE);
        } else if (response == NEXUS_RESPONSE_NAK) {
            store16(&p->_rx_response, NEXUS_RESPONSE_NONE);
            p->no_answer = 1;
            if (p->_tx_retry < NEXUS_TX_RETRY_COUNT) {
                send_command(p, TRUE);
                p->_tx_retry++;
            } else {
                p->_tx_retry = 1;
                send_command(p, FALSE);
            }
        } else {
            p->_rx_response_timeout -= waited;
            if (p->_rx_response_timeout < 0) {
                if (p->no_answer < 3) {
                    send_command(p, TRUE);
                    p->no_answer++;
                } else {
                    p->no_answer = 1;
                    store16(&p->_rx_response, NEXUS_RESPONSE_NONE);
                    p->_rx_response_timeout = 0;
                }
            }
        }
        take_check(p);
    }
    nexus_frames_process(p);
    WORD ack = __atomic_exchange_n(&p->_tx_ack, NEXUS_ACK_NONE, __ATOMIC_ACQ_REL);
    if (ack != NEXUS_ACK_NONE) {
        if (ack == NEXUS_ACK)
            comled_update(p->comled_handle, NEXUS_LINK_MS);
        send_ack(p, ack);
    }
    __atomic_store_n(&p->_new_dest, FALSE, __ATOMIC_RELEASE);
}

void nexus_take_event(WORD event, WORD lport, MEMIDX router, MEMIDX output, WORD count_in,
                      const MEMIDX *inputs, const char *, int) {
    NEXUS_PORT *p = nexus_port_of(lport);
    if (!p) {
        dbg_printf("\nNexus[%d] take execute failed: port not set up", lport);
        return;
    }
    if (debug_on(p))
        dbg_printf("\nNexus take evt=%d opidx=%d ipidx=%d", event, output,
                   count_in && inputs ? inputs[0] : NULL_MEMIDX);
    if (count_in == 0 || !inputs)
        return;
    char output_name[10] = "", input_name[10] = "";
    get_router_output_name(router, output_name, sizeof output_name, NT_SECONDARY, output);
    get_router_input_name(router, input_name, sizeof input_name, NT_SECONDARY, inputs[0]);
    if (!output_name[0] || !input_name[0])
        return;
    // Numbers the 16-bit fields cannot carry would take another crosspoint.
    WORD out_number = 0, in_number = 0;
    if (!wire_number(output_name, &out_number) || !wire_number(input_name, &in_number)) {
        if (debug_on(p))
            dbg_printf("\nNexus[%d] take %s to %s refused: not a router number", lport, input_name,
                       output_name);
        return;
    }
    // Called by output control inside the task's pass, under the port lock already.
    cs_guard lock(&cs_port[lport]);
    if (p->take_count >= NEXUS_TAKE_QUEUE) {
        count(NEXUS_EV_TAKE_FULL);
        report_error(ERR_WARNING, "Nexus: take queue full, take dropped");
        return;
    }
    p->_take_queue[p->take_count++] = static_cast<DWORD>(out_number) << 16 | in_number;
}

void nexus_interrupt(WORD logical_port, WORD type, void *) {
    switch (type) {
    case ASYNC_INT_MODEM:
    case ASYNC_INT_TX: {
        NEXUS_PORT *p = nexus_port_of(logical_port);
        if (!p) {
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
            return;
        }
        tx_ready(p, logical_port);
        return;
    }
    case ASYNC_INT_RX:
    case ASYNC_INT_RXERROR: {
        BYTE b = 0;
        int error = AsyncReceiveChar(logical_port, &b);
        NEXUS_PORT *p = nexus_port_of(logical_port);
        if (!p) {
            dbg_printf("\n%s: interrupt on unused port %d ", "nexus_interrupt", logical_port);
            return;
        }
        BOOL wake = FALSE;
        if (type == ASYNC_INT_RXERROR || error != 0)
            nexus_rx_error(p);
        else
            wake = nexus_rx_byte(p, b);
        if (wake) {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &p->rx_rdy);
        }
        return;
    }
    default:
        report_error(ERR_FATAL, "nexus_interrupt: unknown event");
        return;
    }
}

BOOL nexus_init() {
    if (!nexus_made) {
        for (NEXUS_PORT &p : nexus_port_ctrl) {
            exec_mailbox_setup(&p.rx_rdy);
            InitializeCriticalSection(&p.cs_tx, 0);
            exec_set_cs_debug_name(&p.cs_tx, __FILE__, __LINE__);
            InitializeCriticalSection(&p.cs_outputs, 0);
            exec_set_cs_debug_name(&p.cs_outputs, __FILE__, __LINE__);
            p.ready = TRUE;
        }
        for (CRITICAL_SECTION &cs : cs_port) {
            InitializeCriticalSection(&cs, 0);
            exec_set_cs_debug_name(&cs, __FILE__, __LINE__);
        }
        for (WORD i = 0; i < 256; i++) {
            WORD crc = static_cast<WORD>(i << 8);
            for (int bit = 0; bit < 8; bit++)
                crc = static_cast<WORD>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
            crctable[i] = crc;
        }
        nexus_made = TRUE;
    }
    free_list_reset(nexusprtfreelist, nexusprttop);
    for (WORD i = 0; i < MAX_NEXUS_PORT; i++)
        record_clear(&nexus_port_ctrl[i]);
    for (WORD &record : nexus_port_by_logical_port)
        store16(&record, NO_RECORD);
    return TRUE;
}

BOOL nexus_setup(LPORT logical_port, DWORD device_address1, DWORD, WORD, WORD, const char *format,
                 WORD, DEVIDX device_index, BOOL) {
    if (logical_port >= NEXUS_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    if (!format || !format[0]) {
        report_error(ERR_WARNING, "Nexus: Pls. set port baud rate");
        return TRUE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[120];
    port_lock lock(logical_port);
    NEXUS_PORT *p = nexus_port_of(logical_port);
    if (!p) {
        if (nexusprttop == 0) {
            // Refused, not deleted: the stored record stays and the port is left alone.
            MySnprintf(text, sizeof text, "Nexus: no port record free for router %s", name);
            report_error(ERR_WARNING, text);
            return TRUE;
        }
        WORD record = nexusprtfreelist[--nexusprttop];
        p = &nexus_port_ctrl[record];
        record_clear(p);
        // A frame cut short under an earlier router would prefix the first one of this one.
        __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
        p->logical_port = logical_port;
        strncopy(p->port_format, format, sizeof p->port_format);
        p->watchdog_handle = xover_watchdog_register("Nexus");
        p->comled_handle = comled_register4(RM_NEXUS, logical_port, NEXUS_LINK_MS, 0, 0, router);
        store16(&nexus_port_by_logical_port[logical_port], record);
        if (AsyncInstallWaiting(logical_port, PS_STD, format, nexus_interrupt, nullptr)) {
            reader_task_start(&p->main_task_no, &p->run, nexus_task, reader_task_stack(4000),
                              logical_port, logical_port);
            // The task switches reception on once it has started.
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, 0);
        }
    } else if (strcmp(p->port_format, format) != 0) {
        MySnprintf(text, sizeof text, "Nexus: port format conflict: (%s,%s) on port %d ",
                   p->port_format, format, logical_port);
        report_error(ERR_WARNING, text);
    }
    {
        cs_guard routers(&p->cs_outputs);
        if (NEXUS_ROUTER *known = router_entry(p, device_index)) {
            // Set up again without a removal: its bitmap is the new one.
            known->bitmap = device_address1;
        } else if (p->router_count >= NEXUS_MAX_ROUTERS) {
            MySnprintf(text, sizeof text, "Nexus: too many routers on port %d, %s not read",
                       logical_port, name);
            report_error(ERR_WARNING, text);
            return TRUE;
        } else {
            p->routers[p->router_count++] = {device_index, device_address1};
        }
        bitmap_rebuild(p);
    }
    comm_device_port_register(router, logical_port);
    return TRUE;
}

BOOL nexus_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= NEXUS_LPORTS)
        return TRUE;
    lockw_logical_port(RM_NEXUS, logical_port);
    NEXUS_PORT *p = nexus_port_of(logical_port);
    // A router refused on this port (no format, beyond the records or the routers) owns nothing.
    BOOL known = FALSE, last = FALSE;
    if (p) {
        cs_guard lock(&p->cs_outputs);
        known = router_entry(p, device_index) != nullptr;
        last = p->router_count == 1;
    }
    if (!known) {
        unlockw_logical_port(RM_NEXUS, logical_port);
        return TRUE;
    }
    if (last)
        serial_reader_task_stop(RM_NEXUS, logical_port, &p->main_task_no, &p->run, &p->rx_rdy);
    EnterCriticalSection(&cs_port[logical_port]);
    EnterCriticalSection(&p->cs_outputs);
    MEMIDX router = static_cast<MEMIDX>(device_index);
    WORD kept = 0;
    for (WORD i = 0; i < p->output_count; i++)
        if (p->outputs[i].router != router)
            p->outputs[kept++] = p->outputs[i];
    p->output_count = kept;
    kept = 0;
    for (WORD i = 0; i < p->router_count; i++)
        if (p->routers[i].device_index != device_index)
            p->routers[kept++] = p->routers[i];
    p->router_count = kept;
    bitmap_rebuild(p);
    LeaveCriticalSection(&p->cs_outputs);
    p->_query_flag &= p->bitmap_router;
    if (last) {
        AsyncUninstall(logical_port);
        store16(&nexus_port_by_logical_port[logical_port], NO_RECORD);
        if (p->comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(p->comled_handle);
        if (p->watchdog_handle != NO_WATCHDOG)
            xover_watchdog_unregister(p->watchdog_handle);
        WORD record = static_cast<WORD>(p - nexus_port_ctrl);
        record_clear(p);
        if (nexusprttop < MAX_NEXUS_PORT)
            nexusprtfreelist[nexusprttop++] = record;
    }
    LeaveCriticalSection(&cs_port[logical_port]);
    unlockw_logical_port(RM_NEXUS, logical_port);
    return TRUE;
}

BOOL nexus_init_fnc(PPORT, MEMIDX router, MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE && io_event != OUTEVT_ODELETE)
        return FALSE;
    WORD logical_port = get_device_logical_port(router);
    NEXUS_PORT *p = logical_port < NEXUS_LPORTS ? nexus_port_of(logical_port) : nullptr;
    if (!p)
        return FALSE;
    char name[20] = "";
    get_router_output_name(router, name, sizeof name, NT_SECONDARY, io_index);
    if (!name[0])
        return FALSE;
    if (!output_name_valid(name)) {
        dbg_printf("\nNexus: invalid dest. name=%s", name);
        return FALSE;
    }
    cs_guard lock(&p->cs_outputs);
    NEXUS_OUTPUT *entry = output_entry(p, name);
    if (io_event == OUTEVT_ODELETE) {
        if (entry && entry->router == router) {
            size_t at = static_cast<size_t>(entry - p->outputs);
            memmove(entry, entry + 1, (p->output_count - at - 1) * sizeof *entry);
            p->output_count--;
        }
        return TRUE;
    }
    const NEXUS_ROUTER *owner = router_entry(p, router);
    if (!owner)
        return FALSE;
    if (!entry) {
        if (p->output_count >= MAX_OUT_NO_PER_ROUTER) {
            report_error(ERR_WARNING, "Nexus: output list full, output not read");
            return FALSE;
        }
        entry = &p->outputs[p->output_count++];
        strncopy(entry->name, name, sizeof entry->name);
    }
    entry->router = router;
    __atomic_store_n(&p->_new_dest, TRUE, __ATOMIC_RELEASE);
    __atomic_fetch_or(&p->new_nodes, router_bitmap(owner->bitmap), __ATOMIC_ACQ_REL);
    return TRUE;
}

BOOL nexus_register() {
    COMM_HANDLERS h = reader_handlers(nexus_init, nexus_setup, nexus_remove, nexus_init_fnc);
    return comm_model_driver_register(RM_NEXUS, h);
}

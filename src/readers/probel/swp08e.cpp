// The Pro-Bel SW-P-08 reader: port records and their task on the shared TCP client link, the
// receive framer and the frame builder, the decoding table and its decoders, polling and name
// requests, and the meeting with router output control for crosspoints and takes.
#include "readers/probel/swp08e.h"

#include <strings.h>

#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/net.h"
#include "readers/handlers.h"
#include "readers/probel/swp08connect.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

SWP08_PORT swp08e_port_ctrl[MAX_SWP08_PORT];
int32_t swp08e_response_timeout = 250;

namespace {

CRITICAL_SECTION cs_swp08e;
WORD free_list[MAX_SWP08_PORT];
WORD free_top = 0;
constexpr WORD NULL_USER = 8;
constexpr WORD NULL_WATCHDOG = 0xFFFF;
constexpr WORD XOVER_THIS_UNIT = 56;
constexpr WORD NO_VALUE = 0xFFFF;

// ---- Bounded queues ----

BOOL wq_put(SWP08E_WQUEUE &q, WORD item) {
    if (q.count >= SWP08E_QUEUE_SIZE)
        return FALSE;
    q.item[(q.head + q.count) % SWP08E_QUEUE_SIZE] = item;
    q.count++;
    return TRUE;
}

BOOL wq_get(SWP08_PORT *p, SWP08E_WQUEUE &q, WORD *item) {
    EnterCriticalSection(&p->cs_new_bus);
    BOOL got = q.count > 0;
    if (got) {
        *item = q.item[q.head];
        q.head = static_cast<WORD>((q.head + 1) % SWP08E_QUEUE_SIZE);
        q.count--;
    }
    LeaveCriticalSection(&p->cs_new_bus);
    return got;
}

void wq_clear(SWP08E_WQUEUE &q) {
    q.head = q.count = 0;
}

BOOL running(SWP08_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL byte_handler(void *context, BYTE ch) {
    return swp08e_framing_process(static_cast<SWP08_PORT *>(context), ch);
}

void restart_handler(void *context) {
    swp08e_framing_restart(static_cast<SWP08_PORT *>(context));
}

// Initial state of a record; its locks stay.
void port_clear(SWP08_PORT *p, WORD index) {
    tcpslot_clear(p, index, "SWP08", p->ring, SWP08E_RING_SIZE, SWP08E_TCPIP_PORT, nullptr,
                  byte_handler, restart_handler);
    p->iplist_handle1 = p->iplist_handle2 = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    p->watchdog_handle = NULL_WATCHDOG;
    p->request_timer = p->request_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->startup_timer = p->startup_timer_gtick = 0;
    p->tx_cycle = 0;
    p->tx_cycle_max = 3;
    p->take_event = FALSE;
    for (SWP08E_WQUEUE *q : {&p->new_bus_queue, &p->new_inp_queue1, &p->new_inp_queue2,
                             &p->new_level_queue1, &p->new_level_queue2})
        wq_clear(*q);
    p->init_fnc_head = p->init_fnc_count = 0;
    memset(p->level_seen, 0, sizeof p->level_seen);
    p->rx_state = RXS_IDLE;
    p->rx_prev = p->rx_checksum = p->rx_bcpos = p->rx_upcount = 0;
    p->rx_put1 = p->rx_put2 = p->rx_get = p->rx_frame_start = 0;
    p->current_destination = p->current_source = p->current_matrix = NO_VALUE;
    p->current_multiplier = p->current_level = p->current_list_count = NO_VALUE;
    p->current_name_length = NO_VALUE;
    p->current_command = p->current_command_hash = NO_VALUE;
    memset(p->current_source_name, 0, sizeof p->current_source_name);
    p->current_source_name_end = NO_VALUE;
    p->tx_option = {FALSE, FALSE, FALSE, FALSE, TRUE, SNAME, LNAME, NNAME};
}

const TCPSLOT_TABLE<SWP08_PORT> slots = {
    .ctrl = swp08e_port_ctrl,
    .count = MAX_SWP08_PORT,
    .freelist = free_list,
    .top = &free_top,
    .cs = &cs_swp08e,
    .rinfo_port = SWP08E_RINFO_PORT,
    .clear = port_clear,
};

TCPSLOT_LISTS lists_of(SWP08_PORT *p) {
    return {NULL_USER, &p->ctrl_oplist_handle, &p->oplist_handle, &p->iplist_handle1,
            &p->iplist_handle2};
}

SWP08_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

// The per-pass registrations, each while still missing.
void port_setup(SWP08_PORT *p) {
    tcpslot_register(&p->link, RM_SWP08E, lists_of(p));
    if (p->watchdog_handle == NULL_WATCHDOG)
        p->watchdog_handle = xover_watchdog_register("swp08e");
}

// Run by the task as it ends: every registration given back, the record free again.
void port_remove(SWP08_PORT *p) {
    if (p->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(p->watchdog_handle);
    tcpslot_unregister(&p->link, lists_of(p));
    tcpslot_free(slots, p);
}

BOOL numbers_of(SWP08_PORT *p, MEMIDX index, BOOL output, WORD *number, WORD *matrix, WORD *level) {
    const READER_IO_WORDS io = {index, output};
    if (io.address_get(number, matrix, level))
        return TRUE;
    char level_text[16] = "";
    WORD n = NO_VALUE;
    BOOL ok =
        output ? get_router_numeric_output_and_levelname(p->link.router_index, index, NT_SECONDARY,
                                                         &n, level_text, sizeof level_text)
               : get_router_numeric_input_and_levelname(p->link.router_index, index, NT_SECONDARY,
                                                        &n, level_text, sizeof level_text);
    WORD value = 0;
    if (!ok || n == NO_VALUE || !parse_number_as<WORD>(level_text, 10, 0, 255, &value, nullptr))
        return FALSE;
    *number = n;
    *matrix = static_cast<WORD>(value / 16);
    *level = static_cast<WORD>(value % 16);
    io.address_set(*number, *matrix, *level);
    return TRUE;
}

void register_new_level(SWP08_PORT *p, WORD matrix, WORD level) {
    if (matrix > 15 || level > 15)
        return;
    WORD pair = static_cast<WORD>(matrix * 16 + level);
    if (p->level_seen[pair / 8] & (1u << (pair % 8)))
        return;
    p->level_seen[pair / 8] |= static_cast<BYTE>(1u << (pair % 8));
    wq_put(p->new_level_queue1, pair);
    wq_put(p->new_level_queue2, pair);
}

// One queued router event per pass. The output's or input's numbers are read from the router
// model outside cs_new_bus: the model calls swp08e_init_fnc holding its own lock, so the two
// locks must never be taken in the other order here.
void init_fnc_check(SWP08_PORT *p) {
    READER_EVENT e = {};
    if (!reader_event_get(&p->cs_new_bus, p->init_fnc_queue, &p->init_fnc_head, &p->init_fnc_count,
                          &e))
        return;
    BOOL output = e.event == OUTEVT_CREATE;
    WORD number, matrix, level;
    BOOL known = numbers_of(p, e.index, output, &number, &matrix, &level);
    EnterCriticalSection(&p->cs_new_bus);
    if (output) {
        wq_put(p->new_bus_queue, e.index);
    } else {
        wq_put(p->new_inp_queue1, e.index);
        wq_put(p->new_inp_queue2, e.index);
    }
    if (known)
        register_new_level(p, matrix, level);
    LeaveCriticalSection(&p->cs_new_bus);
}

// Starts the wait for the router's answer. An answer already awaited keeps its deadline:
// requests sent meanwhile must not push it back, or a silent router would never be noticed.
void restart_response(SWP08_PORT *p) {
    if (p->response_timer > 0)
        return;
    p->response_timer = swp08e_response_timeout;
    exec_elapsed_time(&p->response_timer_gtick);
}

void send_interrogate(SWP08_PORT *p, WORD number, WORD matrix, WORD level) {
    if (p->tx_option.ioBits16) {
        BYTE m[] = {0x81, static_cast<BYTE>(matrix), static_cast<BYTE>(level),
                    static_cast<BYTE>(number >> 8), static_cast<BYTE>(number)};
        tx_write(p, m, sizeof m);
    } else {
        BYTE m[] = {0x01, static_cast<BYTE>((matrix << 4) | (level & 0x0F)),
                    static_cast<BYTE>(((number >> 7) & 7) << 4), static_cast<BYTE>(number & 0x7F)};
        tx_write(p, m, sizeof m);
    }
    restart_response(p);
}

void send_source_name_request(SWP08_PORT *p, MEMIDX input, BYTE size) {
    WORD number, matrix, level;
    if (!numbers_of(p, input, FALSE, &number, &matrix, &level))
        return;
    BYTE m[] = {0x65, static_cast<BYTE>((matrix << 4) | (level & 0x0F)), size,
                static_cast<BYTE>(number >> 8), static_cast<BYTE>(number)};
    tx_write(p, m, sizeof m);
    restart_response(p);
}

void take_check(SWP08_PORT *p) {
    reader_take_walk(p->link.port, p->link.router_index, p->ctrl_oplist_handle, ROCC_NO_TIMER,
                     SWP08E_TAKE_TIMEOUT, swp08e_take_event, [] { return FALSE; });
}

void normal_pass(SWP08_PORT *p) {
    init_fnc_check(p);
    take_check(p);
    if (!swp08e_tx_request_check(p))
        return;
    WORD window = p->startup_timer > 0 ? 50 : 250;
    DWORD bits = tcplink_receive(&p->link, window, __LINE__);
    // Messages the ring already holds are worked off at once, but only so many per pass: the
    // rest stay in the ring for the next pass, so that polls and takes keep their turn under a
    // router that reports a burst.
    for (int further = 1; (bits & TCPLINK_RX_REMAINING) && running(p); further++) {
        if (further >= SWP08E_MESSAGES_PER_PASS) {
            dbg_printf("\nSWP08[%02d] %d messages this pass, the rest next pass ", p->link.port,
                       further);
            break;
        }
        bits = tcplink_receive(&p->link, window, __LINE__);
    }
}

void start_startup_period(SWP08_PORT *p) {
    p->startup_timer = SWP08E_STARTUP_TIMEOUT;
    exec_elapsed_time(&p->startup_timer_gtick);
}

} // namespace

// ---- Row slots ----

BOOL swp08e_init() {
    static BOOL locks_made = FALSE;
    tcpslot_init(slots, &locks_made);
    swp08e_response_timeout = 250;
    return TRUE;
}

BOOL swp08e_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                  DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    tcpslot_setup(
        slots, router, address1, address2, "SWP08e", "no port record free",
        [&](SWP08_PORT *q) {
            get_router_name(q->router_name, sizeof q->router_name, router);
            tcplink_format_ports(&q->link, format);
        },
        [](SWP08_PORT *q) {
            reader_task_start(&q->task_no, &q->run, swp08e_task, reader_task_stack(10000),
                              q->link.port, 0);
        });
    return TRUE;
}

BOOL swp08e_remove(LPORT, DEVIDX router_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(router_index);
    EnterCriticalSection(&cs_swp08e);
    SWP08_PORT *p = record_of_router(router);
    if (!p) {
        LeaveCriticalSection(&cs_swp08e);
        report_error(ERR_SOFTWARE, "swp08e_remove: router without a port record");
        return TRUE;
    }
    p->remove_requested = TRUE;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    BOOL no_task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK;
    LeaveCriticalSection(&cs_swp08e);
    if (no_task) {
        // The task was never made: release the record here instead of waiting for it.
        port_remove(p);
        return TRUE;
    }
    while (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) != NULL_TASK) {
        dbg_printf("\n%s: Waiting for task exit ", "swp08e_remove");
        Sleep(50);
    }
    return TRUE;
}

BOOL swp08e_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    SWP08_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_SOFTWARE, "swp08e I/O referenced before port set up ");
        return FALSE;
    }
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    // A name that gives no number and level is not taken: an output a display looked up before
    // its record came has the record's primary name until the record names it, and the router
    // model offers it again then. Queued, its first interrogate and its level would be lost.
    WORD number, matrix, level;
    if (event == OUTEVT_CREATE && !numbers_of(p, index, TRUE, &number, &matrix, &level))
        return FALSE;
    return reader_event_put(&p->cs_new_bus, p->init_fnc_queue, &p->init_fnc_head,
                            &p->init_fnc_count, {index, event}, "swp08e router event queue full");
}

BOOL swp08e_register() {
    COMM_HANDLERS h = reader_handlers(swp08e_init, swp08e_setup, swp08e_remove, swp08e_init_fnc);
    // No take or update handler.
    h.take = nullptr;
    h.update = nullptr;
    return comm_model_driver_register(RM_SWP08E, h);
}

// ---- The port task ----

DWORD swp08e_task(USER_PTR arg) {
    SWP08_PORT *p = tcpslot_task_slot(swp08e_port_ctrl, MAX_SWP08_PORT, arg, ERR_FATAL,
                                      "swp08e_task: record index out of range");
    if (!p)
        return 0;
    cfg_setup_wait();
    tcpslot_task_ready(p);
    start_startup_period(p);
    while (running(p)) {
        port_setup(p);
        tcplink_new_socket_check(&p->link);
        if (!xover_local_active(XOVER_THIS_UNIT))
            p->link.task_state = TSKS_INACTIVE;
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            p->tx_cycle = 0;
            if (tcplink_reset_step(&p->link)) {
                tcplink_drain(&p->link, 50);
                p->link.task_state = TSKS_NORMAL;
            }
            break;
        case TSKS_INACTIVE:
            if (xover_local_active(XOVER_THIS_UNIT)) {
                start_startup_period(p);
                p->response_timer = 0;
                p->link.task_state = TSKS_RESET;
                tcplink_idle_step(&p->link);
            } else {
                Sleep(TCPLINK_IDLE_SLEEP_MS);
            }
            break;
        case TSKS_NORMAL:
            normal_pass(p);
            break;
        }
        exec_task_return(p->task_no);
    }
    tcpslot_task_end(p, "swp08", port_remove);
}

// ---- Framing ----

namespace {

void store_byte(SWP08_PORT *p, BYTE ch) {
    WORD next = (p->rx_put1 + 1) & (SWP08E_STORE_SIZE - 1);
    if (next == p->rx_get) {
        // Too long for the store: the rest of the frame is passed over and the frame is refused
        // at its end, so that the router hears of it.
        p->rx_put1 = p->rx_frame_start;
        p->rx_state = RXS_EOM;
        return;
    }
    p->rx_put1 = next;
    p->rx_buf[next] = ch;
    p->rx_checksum = static_cast<WORD>(p->rx_checksum + ch);
    p->rx_upcount++;
}

void abandon(SWP08_PORT *p) {
    if (p->rx_state == RXS_DATA)
        p->rx_put1 = p->rx_frame_start;
    p->rx_state = RXS_SOM;
}

// DLE STX: a frame begins, its count position reserved.
void frame_start(SWP08_PORT *p) {
    p->rx_frame_start = p->rx_put1;
    p->rx_checksum = p->rx_upcount = 0;
    WORD next = (p->rx_put1 + 1) & (SWP08E_STORE_SIZE - 1);
    if (next == p->rx_get) {
        p->rx_state = RXS_SOM;
    } else {
        p->rx_put1 = next;
        p->rx_buf[next] = 0;
        p->rx_bcpos = next;
        p->rx_state = RXS_DATA;
    }
}

void acknak_send(SWP08_PORT *p, BOOL ack) {
    static const BYTE msg_ACK[2] = {SWP_DLE, SWP_ACK};
    static const BYTE msg_NAK[2] = {SWP_DLE, SWP_NAK};
    tcplink_send(&p->link, p->link.sock_current, ack ? msg_ACK : msg_NAK, 2);
}

void rx_service(SWP08_PORT *p) {
    comled_update(p->link.comled_handle, 4000);
    WORD remaining = 0;
    WORD position = 0;
    BOOL count_read = FALSE;
    while (p->rx_get != p->rx_put2) {
        p->rx_get = (p->rx_get + 1) & (SWP08E_STORE_SIZE - 1);
        BYTE ch = p->rx_buf[p->rx_get];
        if (!count_read) {
            remaining = ch;
            count_read = TRUE;
        } else if (remaining) {
            swp08e_rx_process(p, ch, position++);
            remaining--;
        }
    }
}

void frame_check(SWP08_PORT *p) {
    // The last two bytes stored are the count and the checksum.
    WORD mask = SWP08E_STORE_SIZE - 1;
    BYTE btc = p->rx_upcount >= 2 ? p->rx_buf[(p->rx_put1 - 1) & mask] : 0xFF;
    if (p->rx_upcount < 2 || btc != p->rx_upcount - 2) {
        acknak_send(p, FALSE);
        dbg_printf("\nBad bytecount ");
        abandon(p);
        return;
    }
    if (p->rx_checksum & 0xFF) {
        dbg_printf("\nBad checksum ");
        acknak_send(p, FALSE);
        abandon(p);
        return;
    }
    p->rx_buf[p->rx_bcpos] = btc;
    p->rx_put1 = (p->rx_put1 - 2) & mask;
    p->rx_put2 = p->rx_put1;
    p->rx_state = RXS_SOM;
    acknak_send(p, TRUE);
    rx_service(p);
    p->response_timer = 0;
}

} // namespace

BOOL swp08e_framing_process(SWP08_PORT *p, BYTE ch) {
    BOOL end = FALSE;
    if (p->rx_state == RXS_IDLE) {
        p->rx_state = RXS_SOM;
        p->rx_prev = ch;
        return FALSE;
    }
    if (p->rx_prev == SWP_DLE) {
        switch (ch) {
        case SWP_DLE:
            if (p->rx_state == RXS_DATA) {
                store_byte(p, SWP_DLE);
            } else if (p->rx_state == RXS_SOM) {
                // Outside a frame a doubled DLE means nothing: the second one may open the
                // next frame's DLE STX, after a stray DLE.
                return FALSE;
            }
            break;
        case SWP_STX:
            // DLE STX never occurs inside a frame (data DLEs are doubled): a frame left
            // unfinished is dropped and this one is read, not lost with it.
            if (p->rx_state == RXS_DATA)
                dbg_printf("\nSWP08[%02d] frame without its end dropped ", p->link.port);
            else if (p->rx_state == RXS_EOM)
                dbg_printf("\nSWP08[%02d] frame too long dropped ", p->link.port);
            abandon(p);
            frame_start(p);
            break;
        case SWP_ETX:
            if (p->rx_state == RXS_DATA) {
                frame_check(p);
            } else if (p->rx_state == RXS_EOM) {
                dbg_printf("\nSWP08[%02d] frame too long for the store refused ", p->link.port);
                acknak_send(p, FALSE);
            }
            p->rx_state = RXS_SOM;
            end = TRUE;
            break;
        case SWP_ACK:
        case SWP_NAK:
            abandon(p);
            end = TRUE;
            break;
        default:
            abandon(p);
            break;
        }
        p->rx_prev = 0; // a third DLE starts a new pair
        return end;
    }
    if (ch != SWP_DLE && p->rx_state == RXS_DATA)
        store_byte(p, ch);
    p->rx_prev = ch;
    return FALSE;
}

void swp08e_framing_restart(SWP08_PORT *p) {
    abandon(p);
    p->rx_prev = 0;
}

WORD swp08e_frame_build(const BYTE *message, WORD count, BYTE *out, WORD out_size) {
    if (out_size < 4 * count + 8)
        return 0;
    WORD n = 0;
    BYTE sum = 0;
    auto put = [&](BYTE b) {
        out[n++] = b;
        if (b == SWP_DLE)
            out[n++] = SWP_DLE;
    };
    out[n++] = SWP_DLE;
    out[n++] = SWP_STX;
    for (WORD i = 0; i < count; i++) {
        put(message[i]);
        sum = static_cast<BYTE>(sum + message[i]);
    }
    put(static_cast<BYTE>(count));
    put(static_cast<BYTE>(-(sum + count)));
    out[n++] = SWP_DLE;
    out[n++] = SWP_ETX;
    return n;
}

WORD tx_write(SWP08_PORT *p, const BYTE *message, WORD count) {
    BYTE frame[80];
    WORD n = swp08e_frame_build(message, count, frame, sizeof frame);
    if (n)
        tcplink_send(&p->link, p->link.sock_current, frame, n);
    return n;
}

// ---- Decoding ----

namespace {

typedef void (*SWP_RX_FNC)(SWP08_PORT *p, SWP8_MSG_TYPE type, BYTE b, WORD name_counter);

void report_xpt(SWP08_PORT *p) {
    swp08e_status_update(p, p->current_destination, p->current_source,
                         static_cast<int8_t>(p->current_matrix & 0xFF),
                         static_cast<int8_t>(p->current_level & 0xFF));
}

void Set4BitLevelMatrix(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_matrix = b >> 4;
    p->current_level = b & 0x0F;
}
void SetMultipler(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_multiplier = b;
}
void Set10BitDest(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_destination = static_cast<WORD>(((p->current_multiplier >> 4) & 7) * 128 + b);
}
void Set10BitSource(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_source = static_cast<WORD>((p->current_multiplier & 7) * 128 + b);
    report_xpt(p);
}
void Set8BitDest(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_destination = b;
}
void Set8BitSource2(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_source = b;
    report_xpt(p);
    p->current_destination++;
}
void Set8BitMatrix(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_matrix = b;
}
void Set8BitLevel(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_level = b;
}
void Set16BitDestMSB(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_destination = static_cast<WORD>(b << 8);
}
void Set16BitDestLSB(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_destination = static_cast<WORD>(p->current_destination + b);
}
void Set16BitSourceMSB(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_source = static_cast<WORD>(b << 8);
}
void Set16BitSourceLSB(SWP08_PORT *p, SWP8_MSG_TYPE type, BYTE b, WORD) {
    p->current_source = static_cast<WORD>(p->current_source + b);
    if (type == SWP8MT_XPT)
        report_xpt(p);
}
void SetListCount(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    p->current_list_count = b;
}
void SetNameLength(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD) {
    if (b <= 2)
        p->current_name_length = static_cast<WORD>(4 * b + 4);
    else
        report_error(ERR_WARNING, "invalid name length index");
}
void SetErrStatus(SWP08_PORT *, SWP8_MSG_TYPE, BYTE, WORD) {}

void SetSourceName(SWP08_PORT *p, SWP8_MSG_TYPE, BYTE b, WORD n) {
    WORD length = p->current_name_length;
    if (length != 4 && length != 8 && length != 12)
        return; // the length byte was invalid: its names are ignored
    if (n >= 12)
        return;
    p->current_source_name[n] = static_cast<char>(b);
    if (b == ' ') {
        if (p->current_source_name_end == NO_VALUE)
            p->current_source_name_end = n;
    } else {
        p->current_source_name_end = NO_VALUE;
    }
    p->current_source_name[n + 1] = 0;
    if (n + 1 < length)
        return;
    char name[24];
    if (p->current_level != NO_VALUE && p->current_matrix != NO_VALUE)
        MySnprintf(name, sizeof name, "%03d[%d]", p->current_source,
                   p->current_matrix * 16 + p->current_level);
    else
        MySnprintf(name, sizeof name, "%03d", p->current_source);
    p->current_source++;
    const ROUTER_KEPT input = reader_input_found(p->link.router_index, name, FALSE, FALSE);
    if (p->current_source_name_end != NO_VALUE)
        p->current_source_name[p->current_source_name_end] = 0;
    p->current_source_name_end = NO_VALUE;
    if (input.index == NULL_MEMIDX)
        return;
    SWP08E_ASN_SRC option = length == 4   ? p->tx_option.asnSrcName4
                            : length == 8 ? p->tx_option.asnSrcName8
                                          : p->tx_option.asnSrcName12;
    WORD n_chars = static_cast<WORD>(strlen(p->current_source_name));
    if (option == SNAME)
        set_router_input_label_kept(input, p->current_source_name, n_chars, nullptr, 0);
    else if (option == LNAME)
        set_router_input_label_kept(input, nullptr, 0, p->current_source_name, n_chars);
}

struct SWP08_RX_TABLE {
    WORD list_start;
    WORD list_modulus;
    SWP8_MSG_TYPE message_type;
    SWP_RX_FNC fnc[8];
};

constexpr WORD RX_ROWS = 32;
const SWP08_RX_TABLE rx_table[RX_ROWS] = {
    {0, 0, SWP8MT_XPT, {Set4BitLevelMatrix, SetMultipler, Set10BitDest}},
    {0, 0, SWP8MT_XPT, {Set4BitLevelMatrix, SetMultipler, Set10BitDest, Set10BitSource}},
    {0, 0, SWP8MT_XPT, {Set4BitLevelMatrix, SetMultipler, Set10BitDest, Set10BitSource}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_XPT, {Set4BitLevelMatrix, SetMultipler, Set10BitDest, Set10BitSource}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0,
     0,
     SWP8MT_XPT,
     {Set8BitMatrix, Set8BitLevel, SetListCount, Set16BitDestMSB, Set16BitDestLSB}},
    {0,
     0,
     SWP8MT_XPT,
     {Set8BitMatrix, Set8BitLevel, Set16BitDestMSB, Set16BitDestLSB, Set16BitSourceMSB,
      Set16BitSourceLSB}},
    {0,
     0,
     SWP8MT_XPT,
     {Set8BitMatrix, Set8BitLevel, Set16BitDestMSB, Set16BitDestLSB, Set16BitSourceMSB,
      Set16BitSourceLSB, SetErrStatus}},
    {0, 0, SWP8MT_NULL, {}},
    {0,
     0,
     SWP8MT_XPT,
     {Set8BitMatrix, Set8BitLevel, Set16BitDestMSB, Set16BitDestLSB, Set16BitSourceMSB,
      Set16BitSourceLSB, SetErrStatus}},
    {0, 0, SWP8MT_XPT, {Set4BitLevelMatrix}},
    {3, 1, SWP8MT_XPT, {Set4BitLevelMatrix, SetListCount, Set8BitDest, Set8BitSource2}},
    {4,
     2,
     SWP8MT_XPT,
     {Set4BitLevelMatrix, SetListCount, Set16BitDestMSB, Set16BitDestLSB, Set16BitSourceMSB,
      Set16BitSourceLSB}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
    {5,
     1,
     SWP8MT_NAMELIST,
     {Set4BitLevelMatrix, SetNameLength, Set16BitSourceMSB, Set16BitSourceLSB, SetListCount,
      SetSourceName}},
    {0, 0, SWP8MT_NAME, {Set4BitLevelMatrix, SetNameLength}},
    {0, 0, SWP8MT_NAME, {Set4BitLevelMatrix, SetNameLength, Set16BitSourceMSB, Set16BitSourceLSB}},
    {0, 0, SWP8MT_NULL, {}},
    {0, 0, SWP8MT_NULL, {}},
};

} // namespace

WORD swp08e_command_row(BYTE c) {
    int row = ((c & 0x80) >> 4) + ((c & 0x70) >> 2) + ((c & 0x1C) >> 2) + (c & 0x07) - 1;
    return row >= 0 && row < RX_ROWS ? static_cast<WORD>(row) : 0xFFFF;
}

void swp08e_rx_process(SWP08_PORT *p, BYTE ch, WORD position) {
    if (position == 0) {
        p->current_command = ch;
        p->current_command_hash = swp08e_command_row(ch);
        if (p->current_command_hash == 0xFFFF)
            dbg_printf("\nswp08e command %02x has no row ", ch);
        p->current_destination = p->current_source = p->current_level = NO_VALUE;
        p->current_matrix = p->current_multiplier = p->current_list_count = NO_VALUE;
        p->current_name_length = p->current_source_name_end = NO_VALUE;
        return;
    }
    if (p->current_command_hash >= RX_ROWS)
        return; // a command without a row decodes nothing
    const SWP08_RX_TABLE &row = rx_table[p->current_command_hash];
    WORD at = static_cast<WORD>(position - 1);
    SWP_RX_FNC fnc = nullptr;
    WORD counter = 0;
    if (row.list_start && at >= row.list_start) {
        WORD q = static_cast<WORD>(at - row.list_start);
        fnc = row.fnc[row.list_start + q % row.list_modulus];
        WORD length = p->current_name_length;
        counter = length && length != NO_VALUE ? static_cast<WORD>((q % length) & 0xFF) : 0;
    } else if (at < 8) {
        fnc = row.fnc[at];
    }
    if (fnc)
        fnc(p, row.message_type, ch, counter);
}

// ---- Crosspoints and takes ----

void swp08e_status_update(SWP08_PORT *p, WORD destination, WORD source, int8_t matrix,
                          int8_t level) {
    if (destination == NO_VALUE || source == NO_VALUE)
        return;
    int number = static_cast<BYTE>(matrix) * 16 + static_cast<BYTE>(level);
    char output_name[24], input_name[24];
    MySnprintf(output_name, sizeof output_name, "%03d[%d]", destination, number);
    MySnprintf(input_name, sizeof input_name, "%03d[%d]", source, number);
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    MEMIDX input =
        create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    if (input == NULL_MEMIDX)
        return;
    router_control_output_update(p->link.port, router, output, 1, input_name, ROCC_NO_TIMER,
                                 SWP08E_TAKE_TIMEOUT, swp08e_take_event);
}

void swp08e_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                       const MEMIDX *inputs, const char *, int) {
    SWP08_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_SOFTWARE, "swp08e_take_event: router without a port record");
        return;
    }
    dbg_printf("\nSWP08[%02d] take evt=%d opidx=%d ", p->link.port, event, output);
    // Only a running link of the active unit sends takes.
    if (p->link.task_state != TSKS_NORMAL || !xover_local_active(XOVER_THIS_UNIT))
        return;
    WORD dst, dst_matrix, dst_level, src, src_matrix, src_level;
    if (count == 0 || !inputs || !numbers_of(p, output, TRUE, &dst, &dst_matrix, &dst_level) ||
        !numbers_of(p, inputs[0], FALSE, &src, &src_matrix, &src_level))
        return;
    BYTE m[SWP08_CONNECT_SIZE];
    WORD n =
        swp08_connect_build("swp08e", p->tx_option.ioBits16, dst_matrix, dst_level, dst, src, m);
    if (n == 0)
        return;
    tx_write(p, m, n);
    restart_response(p);
    p->take_event = TRUE;
    p->request_timer = SWP08E_POLL_MS;
    exec_elapsed_time(&p->request_timer_gtick);
}

// ---- Transmit step and options ----

namespace {

const char *name_option_text(SWP08E_ASN_SRC v) {
    switch (v) {
    case NNAME:
        return "None";
    case SNAME:
        return "Short";
    case LNAME:
        return "Long";
    }
    return "(unknown)";
}

void apply_option(SWP08_PORT *p, const char *key, const char *value) {
    struct BoolKey {
        const char *key;
        BOOL tag_tx_option::*field;
    };
    static const BoolKey bools[] = {{"stXptList", &tag_tx_option::stXptList},
                                    {"stSrcNameList", &tag_tx_option::stSrcNameList},
                                    {"bgSrcName4", &tag_tx_option::bgSrcName4},
                                    {"bgSrcName8", &tag_tx_option::bgSrcName8},
                                    {"ioBits16", &tag_tx_option::ioBits16}};
    struct NameKey {
        const char *key;
        SWP08E_ASN_SRC tag_tx_option::*field;
    };
    static const NameKey names[] = {{"asnSrcName4", &tag_tx_option::asnSrcName4},
                                    {"asnSrcName8", &tag_tx_option::asnSrcName8},
                                    {"asnSrcName12", &tag_tx_option::asnSrcName12}};
    char published[64];
    for (const NameKey &n : names) {
        if (strcasecmp(key, n.key) != 0)
            continue;
        SWP08E_ASN_SRC v = strcasecmp(value, "Long") == 0    ? LNAME
                           : strcasecmp(value, "Short") == 0 ? SNAME
                                                             : NNAME;
        if (v == NNAME && strcasecmp(value, "None") != 0)
            dbg_printf("\nswp08e tx name option unknown");
        p->tx_option.*n.field = v;
        MySnprintf(published, sizeof published, "%s_%s", p->router_name, n.key);
        glbvar_printf(published, "%s", name_option_text(v));
        return;
    }
    BOOL on = strcasecmp(value, "on") == 0;
    if (!on && strcasecmp(value, "off") != 0) {
        dbg_printf("\nswp08e tx option parse error");
        return;
    }
    for (const BoolKey &b : bools) {
        if (strcasecmp(key, b.key) != 0)
            continue;
        p->tx_option.*b.field = on;
        MySnprintf(published, sizeof published, "%s_%s", p->router_name, b.key);
        glbvar_printf(published, "%s", on ? "on" : "off");
        return;
    }
}

BOOL next_refresh_output(SWP08_PORT *p, WORD *number, WORD *matrix, WORD *level) {
    MEMIDX output = router_output_next(p->oplist_handle, p->link.router_index);
    if (output == NULL_MEMIDX)
        return FALSE;
    return numbers_of(p, output, TRUE, number, matrix, level);
}

} // namespace

void swp08e_option_check(SWP08_PORT *p) {
    char name[40], text[512] = "";
    MySnprintf(name, sizeof name, "TxOpt_%s", p->router_name);
    if (!(get_variable(0, VARTYPE_PUBLIC, name, text, sizeof text) & 0xFFFF))
        return;
    const char *at = text;
    while (*at) {
        char key[41] = "", value[41] = "";
        size_t klen = strcspn(at, "=;");
        if (at[klen] != '=' || klen == 0 || klen > 40)
            break;
        memcpy(key, at, klen);
        at += klen + 1;
        size_t vlen = strcspn(at, ";");
        if (vlen > 40)
            break;
        memcpy(value, at, vlen);
        at += vlen;
        // Blanks around keys and values do not count.
        for (char *s : {key, value}) {
            size_t n = strlen(s);
            while (n && s[n - 1] == ' ')
                s[--n] = 0;
            size_t lead = strspn(s, " ");
            memmove(s, s + lead, n - lead + 1);
        }
        apply_option(p, key, value);
        if (*at == ';')
            at++;
    }
}

BOOL swp08e_tx_request_check(SWP08_PORT *p) {
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT controlled = reader_ctrl_output_next(p->ctrl_oplist_handle, router, TRUE);
    if (controlled.index != NULL_MEMIDX)
        router_control_output_update(p->link.port, router, controlled, 0, nullptr, ROCC_NO_TIMER,
                                     SWP08E_TAKE_TIMEOUT, swp08e_take_event);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE;
    }
    reader_timer_run_down(&p->startup_timer, &p->startup_timer_gtick);
    if (p->response_timer > 0) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (p->response_timer <= 0) {
            p->response_timer = 0;
            p->link.task_state = TSKS_RESET;
            dbg_printf("\nSWP08[%02d] task reset %d ", p->link.port, p->link.task_state);
            return FALSE;
        }
    }
    WORD item;
    if (wq_get(p, p->new_level_queue1, &item)) {
        if (p->tx_option.stXptList) {
            BYTE m[] = {0x15, static_cast<BYTE>(item)};
            tx_write(p, m, sizeof m);
            restart_response(p);
        }
        return TRUE;
    }
    if (wq_get(p, p->new_level_queue2, &item)) {
        if (p->tx_option.stSrcNameList) {
            BYTE m[] = {0x64, static_cast<BYTE>(item)};
            tx_write(p, m, sizeof m);
            restart_response(p);
        }
        return TRUE;
    }
    if (wq_get(p, p->new_bus_queue, &item)) {
        WORD number, matrix, level;
        if (numbers_of(p, item, TRUE, &number, &matrix, &level))
            send_interrogate(p, number, matrix, level);
        return TRUE;
    }
    if (p->tx_option.bgSrcName4 && wq_get(p, p->new_inp_queue1, &item)) {
        send_source_name_request(p, item, 0);
        return TRUE;
    }
    if (p->tx_option.bgSrcName8 && wq_get(p, p->new_inp_queue2, &item)) {
        send_source_name_request(p, item, 1);
        return TRUE;
    }
    int32_t period = p->startup_timer > 0 ? SWP08E_STARTUP_POLL_MS : SWP08E_POLL_MS;
    if (p->request_timer <= 0) {
        p->request_timer = period;
        exec_elapsed_time(&p->request_timer_gtick);
        return TRUE;
    }
    p->request_timer -= exec_elapsed_time(&p->request_timer_gtick);
    if (p->request_timer > 0)
        return TRUE;
    swp08e_option_check(p);
    for (WORD tries = 0; tries < p->tx_cycle_max; tries++) {
        p->tx_cycle++;
        WORD c = p->tx_cycle % 3;
        if (c == 0) {
            WORD number, matrix, level;
            if (next_refresh_output(p, &number, &matrix, &level))
                send_interrogate(p, number, matrix, level);
            break;
        }
        if (c == 1 && p->tx_option.bgSrcName4) {
            MEMIDX input = router_input_next(p->iplist_handle1, router);
            if (input != NULL_MEMIDX)
                send_source_name_request(p, input, 0);
            break;
        }
        if (c == 2 && p->tx_option.bgSrcName8) {
            MEMIDX input = router_input_next(p->iplist_handle2, router);
            if (input != NULL_MEMIDX)
                send_source_name_request(p, input, 1);
            break;
        }
    }
    p->request_timer = p->startup_timer > 0 ? SWP08E_STARTUP_POLL_MS : SWP08E_POLL_MS;
    exec_elapsed_time(&p->request_timer_gtick);
    return TRUE;
}

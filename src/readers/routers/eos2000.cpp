// The Talia EOS-2000 reader: the byte callback's frame receiver (tables straight into the table
// buffer being filled, crosspoint reports into a ring) and transmitter, the main task that asks
// for the three tables, makes each complete set a new table generation, maps router outputs to
// virtual outputs by name, follows reports and polls destinations, and the transmit task that
// ends a frame under handshake. Owns the four port records and the per-port option records.
#include "readers/routers/eos2000.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"
#include "readers/handlers.h"
#include "readers/readatomic.h"
#include "readers/readtask.h"
#include "readers/serremove.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "util/crc.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/sysvar.h"

EOS2000_PORT eos2000_port[MAX_EOS2000_PORT];
EOS2000_PORT_SETUP eos2000_port_setup[EOS_LPORTS];
std::atomic<EOS2000_MODEM_STATUS> eos2000_modem_status{nullptr};

namespace {

constexpr WORD NO_TABLE = 0xFFFF;
constexpr WORD NULL_USER = 8;
constexpr WORD MAP_END = EOS_MAP_SIZE;
constexpr WORD NO_PLACE = 0xFFFF;
constexpr int32_t LINK_MS = 4000;
constexpr DWORD CTS_WAIT_MS = 1000;
constexpr DWORD RTS_DROP_MS = 250;
constexpr WORD STUCK_SECONDS = 10;
constexpr WORD TABLE_REQUEST_SECONDS = 15;
constexpr WORD DEST_REPLY_SECONDS = 3;
constexpr WORD DEST_POLL_SECONDS = 3;
constexpr WORD MAX_IDLE_SECONDS = 3600; // counted at one pass
constexpr DWORD XPT_DATA_LIMIT = 274;
constexpr BYTE FNC_DEST_REQUEST = 0, FNC_XPOINT = 1, FNC_MNEMONIC_REQUEST = 8;
constexpr BYTE FNC_MNEMONICS1 = 9, FNC_MNEMONICS2 = 10, FNC_MNEMONIC_CHANGE = 11;
constexpr BYTE FNC_LABEL_REQUEST = 12, FNC_LABELS1 = 13, FNC_LABELS2 = 14, FNC_LABEL_CHANGE = 15;
constexpr BYTE FNC_MXPOINT_REQUEST = 116, FNC_MXPOINTS = 117;
constexpr BYTE table_request_function[3] = {FNC_MNEMONIC_REQUEST, FNC_LABEL_REQUEST,
                                            FNC_MXPOINT_REQUEST};

WORD eos_port_lookup[EOS_LPORTS]; // atomic access
WORD eos_free_list[MAX_EOS2000_PORT];
WORD eos_free_top = 0;
BOOL eos_made = FALSE;

WORD be16(const BYTE *b) {
    return static_cast<WORD>((b[0] << 8) | b[1]);
}

BOOL running(const EOS2000_PORT *p) {
    return load_acquire(&p->run);
}

BOOL handshake_on(const EOS2000_PORT *p) {
    return load_acquire(&p->use_handshake) && eos2000_modem_status.load() != nullptr;
}

BYTE *table_of(EOS2000_PORT *p, WORD which) {
    return which < 3 ? p->table[which] : nullptr;
}

// The mnemonic area's mnemonic m, the label area's label n.
const BYTE *mnemonic_at(const BYTE *table, WORD m) {
    return table + EOS_MNEMONIC_AREA + 2 + EOS_MNEMONIC_CHARS * m;
}
const BYTE *label_at(const BYTE *table, WORD n) {
    return table + EOS_LABEL_AREA + 4 + 4 * n;
}

int label_compare(const BYTE *a, const BYTE *b) {
    int d = static_cast<int>(be16(a)) - static_cast<int>(be16(b));
    return d ? d : static_cast<int>(a[2]) - static_cast<int>(b[2]);
}

// Queues one frame: the first byte now, the others on transmit-ready events. 0 queued, 1 the
// queue full, 2 no CTS within its time (the frame given up; asked again at a later pass).
WORD eos2000_message(EOS2000_PORT *p, BYTE function, BYTE dst, BYTE src, BYTE flag, WORD length,
                     BYTE byte1, BYTE byte2) {
    WORD put = load_acquire(&p->_tx_put);
    WORD next = static_cast<WORD>((put + 1) % EOS_TX_SLOTS);
    if (next == load_acquire(&p->_tx_get1) || length > 2)
        return 1;
    EOS2000_TXBUFFER &slot = p->_tx_buffer[next];
    BYTE *f = slot.frame;
    f[0] = 'E';
    f[1] = 'O';
    f[2] = 'S';
    f[3] = dst;
    f[4] = src;
    f[5] = 1;
    f[6] = function;
    f[7] = flag;
    f[8] = static_cast<BYTE>(length >> 8);
    f[9] = static_cast<BYTE>(length);
    if (length >= 1)
        f[10] = byte1;
    if (length >= 2)
        f[11] = byte2;
    WORD crc = calculate_array_CRC2(f, length + 10, 0xFFFF);
    f[length + 10] = static_cast<BYTE>(crc);
    f[length + 11] = static_cast<BYTE>(crc >> 8);
    if (handshake_on(p)) {
        AsyncSetPortStatus(p->logical_port, 2, 2);
        MAILBOX_DATA datum;
        if (exec_mailbox_pend(&datum, &p->tx_rdy, CTS_WAIT_MS) != RET_OK) {
            AsyncSetPortStatus(p->logical_port, 2, 0);
            Sleep(RTS_DROP_MS);
            return 2;
        }
    }
    slot.bytecount = static_cast<WORD>(length + 11);
    slot.sent = 1;
    store_release(&p->_tx_put, next);
    AsyncSendChar(p->logical_port, f[0]);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    return 0;
}

WORD eos2000_request_message(EOS2000_PORT *p, BYTE function, WORD length, BYTE byte1, BYTE byte2) {
    return eos2000_message(p, function, load_acquire(&p->eos_id), p->slv_id, 0, length, byte1,
                           byte2);
}

// The name tables asked for again.
void request_names(EOS2000_PORT *p) {
    __atomic_fetch_and(&p->_tbl_present, static_cast<WORD>(~(TBS_MNEMONICS | TBS_LABELS)),
                       __ATOMIC_ACQ_REL);
    store_release(&p->_tbl_write_req, static_cast<WORD>(TBS_MNEMONICS | TBS_LABELS));
    store_release(&p->_tbl_written, static_cast<WORD>(0));
    p->_tbl_timeout = 0;
    p->_tbl_req_timeout = 0;
    p->tbl_requested = NO_TABLE;
}

// Every table asked for again.
void request_all(EOS2000_PORT *p) {
    store_release(&p->_tbl_present, static_cast<WORD>(0));
    store_release(&p->_tbl_write_req, TBS_READY);
    store_release(&p->_tbl_written, static_cast<WORD>(0));
    p->_tbl_req_timeout = 0;
    p->tbl_requested = NO_TABLE;
}

// Whether a mapped output is still the one it was mapped for, under the caller's hold of the
// model: another writer may have deleted it since, and the model gives its index to the next
// record made (of this router or another), which this port must never route nor mark. An output
// made again under the name is offered to the port and mapped afresh.
bool mapped_current(const EOS2000_PORT *p, const EOS2000_MAPPED &m) {
    return m.output != NULL_MEMIDX &&
           router_output_named_held(m.output, p->device_index, m.name, NT_SECONDARY);
}

void mapping_clear(EOS2000_PORT *p) {
    router_lock lock;
    for (WORD i = 0; i < p->mapped_count; i++)
        if (mapped_current(p, p->mapped[i]))
            router_output_info_set(p->mapped[i].output, EOS_OPINFO_QLOC, NO_PLACE);
    p->mapped_count = 0;
    for (auto &levels : p->output_head)
        for (WORD &head : levels)
            head = MAP_END;
}

void eos2000_router_update(EOS2000_PORT *p, WORD voutput, WORD vinput, WORD level) {
    WORD at = p->output_head[voutput][level];
    if (at == MAP_END)
        return;
    const BYTE *t = table_of(p, p->_tbl_new);
    if (!t)
        return;
    const BYTE *label = label_at(t, vinput);
    WORD mnemonic = be16(label);
    if (mnemonic >= EOS_NUM_MNEMONIC) {
        char text[64];
        MySnprintf(text, sizeof text, "mnemonic index range error (%d)", mnemonic);
        report_error(ERR_WARNING, text);
        return;
    }
    char name[IO_NAME_SIZE];
    eos2000_input_name(name, sizeof name, mnemonic_at(t, mnemonic), static_cast<WORD>(label[2] + 1),
                       level);
    create_router_input(p->device_index, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    BOOL changed = FALSE;
    for (; at != MAP_END; at = p->mapped[at].next) {
        EOS2000_MAPPED &m = p->mapped[at];
        // The output is routed only while it is the record found current here, which the
        // update checks again under its own hold.
        ROUTER_KEPT output;
        {
            router_lock lock;
            if (!mapped_current(p, m)) {
                m.output = NULL_MEMIDX;
                continue;
            }
            output = router_output_kept(m.output);
        }
        if (router_update2(p->device_index, output, NT_SECONDARY, TRUE, FALSE, 1, name))
            changed = TRUE;
    }
    if (changed)
        tally_calc_post();
}

void vinput_update(EOS2000_PORT *p, WORD voutput, WORD vinput, WORD level) {
    if (vinput < EOS_NUM_VOUTPUT)
        eos2000_router_update(p, voutput, vinput, level);
    else if (vinput != EOS_NO_SOURCE)
        report_error(ERR_WARNING, "vinput range error");
}

void new_bus_setup(EOS2000_PORT *p) {
    for (;;) {
        MEMIDX output = NULL_MEMIDX;
        EnterCriticalSection(&p->cs_new_bus);
        if (p->new_bus_count > 0) {
            output = p->new_bus_list[p->new_bus_head];
            p->new_bus_head = static_cast<WORD>((p->new_bus_head + 1) % EOS_QUEUE_SIZE);
            p->new_bus_count--;
        }
        LeaveCriticalSection(&p->cs_new_bus);
        if (output == NULL_MEMIDX)
            return;
        char name[IO_NAME_SIZE] = "";
        if (get_router_output_name(p->device_index, name, sizeof name, NT_SECONDARY, output))
            eos2000_bus_setup(p, name, output);
    }
}

void reports_process(EOS2000_PORT *p) {
    const WORD end = load_acquire(&p->_rx_xpt_put2);
    WORD get = p->_rx_xpt_get;
    BYTE *t = table_of(p, p->_tbl_new);
    while (get != end) {
        get = static_cast<WORD>((get + 1) % EOS_XPT_SLOTS);
        BYTE report[EOS_XPT_SIZE];
        memcpy(report, p->_rx_xpt_buffer[get], sizeof report);
        // The slot goes back once its report is copied out.
        store_release(&p->_rx_xpt_get, get);
        WORD destination = be16(report + 2);
        if (destination >= EOS_NUM_VOUTPUT)
            continue;
        for (WORD level = 0; level < EOS_NUM_LEVEL; level++)
            vinput_update(p, destination, be16(report + 6 + 2 * level), level);
        WORD offset = p->mxpoint_lookup[destination];
        if (t && offset != NO_PLACE)
            memcpy(t + EOS_MXPOINT_AREA + offset + 4, report + 6, 2 * EOS_NUM_LEVEL);
    }
}

// A complete request set: the buffer just filled becomes the generation in use.
void generation_rotate(EOS2000_PORT *p, WORD request) {
    WORD filled = load_acquire(&p->_tbl_buffer1);
    WORD former = p->_tbl_new;
    WORD oldest = p->_tbl_old;
    BYTE *t = table_of(p, filled);
    BYTE *before = table_of(p, former);
    if (!t)
        return;
    if (!(request & TBS_MXPOINTS) && before)
        memcpy(t + EOS_MXPOINT_AREA, before + EOS_MXPOINT_AREA, EOS_MXPOINT_SIZE);
    p->_tbl_old = former;
    p->_tbl_new = filled;
    WORD next = 0;
    if (p->_tbl_bufalloc < 2)
        next = ++p->_tbl_bufalloc;
    else
        next = oldest < 3 ? oldest : static_cast<WORD>((filled + 1) % 3);
    store_release(&p->_tbl_buffer1, next);
    // A new crosspoint table is always applied: the offsets into it are this generation's.
    BOOL process = !before || (request & TBS_MXPOINTS) || memcmp(t, before, EOS_MXPOINT_AREA) != 0;
    if (process && !eos2000_table_process(p)) {
        request_all(p);
        return;
    }
    store_release(&p->_tbl_written, static_cast<WORD>(0));
    store_release(&p->_tbl_write_req, static_cast<WORD>(0));
}

enum class IdleStep { next, end_pass, reset };

// One idle second of the main task.
IdleStep idle_second(EOS2000_PORT *p) {
    LONG quiet = load_acquire(&p->_tx_quiet_timer);
    while (quiet > 0 && !__atomic_compare_exchange_n(&p->_tx_quiet_timer, &quiet, quiet - 1, FALSE,
                                                     __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
        ;
    if (quiet > 0) {
        if (quiet == 1)
            request_names(p);
        comled_update(p->_comled_handle, LINK_MS);
    }
    // A second in which bytes came is not idle for the receiver: a large table takes longer on
    // the line than the receiver's limit.
    if (__atomic_exchange_n(&p->rx_byte_seen, FALSE, __ATOMIC_ACQ_REL))
        p->_rx_timeout = 0;
    else
        p->_rx_timeout++;
    if (load_acquire(&p->_rx_state) != EOS_RXS_IDLE) {
        if (p->_rx_timeout < STUCK_SECONDS)
            return IdleStep::end_pass;
        char text[64];
        MySnprintf(text, sizeof text, "Receiver stuck port %d ", p->logical_port);
        eos2000_port_reset(p);
        report_error(ERR_WARNING, text);
        return IdleStep::reset;
    }
    if (++p->_tbl_timeout >= EOS_TBL_REQUEST_TIMEOUT)
        request_names(p);
    WORD request = load_acquire(&p->_tbl_write_req);
    if (request && (load_acquire(&p->_tbl_written) & 7) != (request & 7)) {
        if (++p->_tbl_req_timeout >= TABLE_REQUEST_SECONDS) {
            eos2000_port_reset(p);
            report_error(ERR_WARNING, "Table request timeout ");
            return IdleStep::reset;
        }
        return IdleStep::next;
    }
    p->_tbl_req_timeout = 0;
    if (p->_rx_dst_timeout > 0 && --p->_rx_dst_timeout == 0) {
        char text[64];
        MySnprintf(text, sizeof text, "Dest request timeout %d ", p->logical_port);
        eos2000_port_reset(p);
        report_error(ERR_WARNING, text);
        return IdleStep::reset;
    }
    return IdleStep::next;
}

void tables_step(EOS2000_PORT *p, WORD idle_seconds) {
    if (__atomic_exchange_n(&p->_tbl_change, static_cast<WORD>(0), __ATOMIC_ACQ_REL))
        request_names(p);
    WORD present = load_acquire(&p->_tbl_present);
    if ((present & TBS_READY) != TBS_READY) {
        for (WORD bit = 0; bit < 3; bit++)
            if (!(present & (1u << bit))) {
                // Asked again at most once a second: every report wakes the task, and a
                // controller that reports all the while would otherwise be flooded with the
                // same request (and answer each with the whole table).
                DWORD now = read_timer_tick();
                if (p->tbl_requested == bit && now - p->tbl_request_tick < 1000)
                    return;
                if (eos2000_request_message(p, table_request_function[bit], 0, 0, 0) == 0) {
                    p->tbl_requested = bit;
                    p->tbl_request_tick = now;
                }
                return;
            }
        return;
    }
    WORD request = load_acquire(&p->_tbl_write_req);
    if (request && (load_acquire(&p->_tbl_written) & request) == request)
        generation_rotate(p, request);
    if ((load_acquire(&p->_tbl_present) & TBS_READY) != TBS_READY)
        return; // refused: every table is asked for at the next pass
    reports_process(p);
    new_bus_setup(p);
    if (idle_seconds == 0 || load_acquire(&p->_tbl_write_req) || p->_rx_dst_timeout > 0 ||
        load_acquire(&p->_tx_quiet_timer) > 0)
        return;
    p->_dst_timeout = static_cast<WORD>(p->_dst_timeout + idle_seconds);
    if (p->_dst_timeout < DEST_POLL_SECONDS)
        return;
    p->_dst_timeout = 0;
    MEMIDX output = router_output_next(p->oplist_handle, p->device_index);
    if (output == NULL_MEMIDX) {
        report_error(ERR_WARNING, "No dest defined on EOS2000 port");
        return;
    }
    WORD voutput = 0;
    router_output_info_get(output, EOS_OPINFO_VOUTPUT, &voutput);
    if (eos2000_request_message(p, FNC_DEST_REQUEST, 2, static_cast<BYTE>(voutput >> 8),
                                static_cast<BYTE>(voutput)) == 0)
        p->_rx_dst_timeout = DEST_REPLY_SECONDS;
}

DWORD eos2000_task(USER_PTR arg) {
    EOS2000_PORT *p =
        arg >= 0 && arg < EOS_LPORTS ? eos2000_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "eos2000_task: port without a reader");
        return 0;
    }
    DWORD mark = read_timer_tick();
    while (running(p)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        RET_CODE got = exec_mailbox_pend2(&datum, &p->rx_rdy, 1000, &waited);
        if (!running(p))
            break;
        DWORD now = read_timer_tick();
        WORD idle = 0;
        if (got == RET_OK) {
            mark = now;
        } else {
            // Whole seconds on the tick, so a clock moved ahead counts every second it skipped.
            DWORD seconds = (now - mark) / 1000;
            if (seconds == 0)
                seconds = 1;
            mark += seconds * 1000;
            idle = static_cast<WORD>(std::min<DWORD>(seconds, MAX_IDLE_SECONDS));
        }
        eos2000_main_pass(p, idle);
        if (exec_task_return(load_acquire(&p->main_task_no)))
            break;
    }
    serial_task_end(&p->main_task_no);
}

// Ends a frame sent under handshake: RTS dropped at least 1 ms after its last byte.
DWORD eos2000_tx_task(USER_PTR arg) {
    EOS2000_PORT *p =
        arg >= 0 && arg < EOS_LPORTS ? eos2000_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "eos2000_tx_task: port without a reader");
        return 0;
    }
    while (running(p)) {
        MAILBOX_DATA datum;
        RET_CODE got = exec_mailbox_pend(&datum, &p->rts_rdy, 5000);
        if (!running(p))
            break;
        if (got == RET_OK && load_acquire(&p->_tx_state) == EOS_TXS_SEND) {
            while (read_timer_tick() - load_acquire(&p->_tx_rts_timer) < 1)
                Sleep(1);
            AsyncSetPortStatus(p->logical_port, 2, 0);
            store_release(&p->_tx_state, static_cast<WORD>(EOS_TXS_IDLE));
            store_release(&p->_tx_get2, load_acquire(&p->_tx_get1));
        }
        if (exec_task_return(load_acquire(&p->tx_task_no)))
            break;
    }
    serial_task_end(&p->tx_task_no);
}

void tx_ready(EOS2000_PORT *p, LPORT port) {
    if (load_acquire(&p->_tx_state) == EOS_TXS_IDLE) {
        WORD get = load_acquire(&p->_tx_get1);
        if (get == load_acquire(&p->_tx_put)) {
            AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, 0);
            return;
        }
        get = static_cast<WORD>((get + 1) % EOS_TX_SLOTS);
        store_release(&p->_tx_get1, get);
        store_release(&p->_tx_state, static_cast<WORD>(EOS_TXS_SEND));
    }
    EOS2000_TXBUFFER &slot = p->_tx_buffer[load_acquire(&p->_tx_get1)];
    if (slot.bytecount > 0) {
        slot.bytecount--;
        AsyncSendChar(port, slot.frame[slot.sent++]);
        return;
    }
    AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, 0);
    if (handshake_on(p)) {
        store_release(&p->_tx_rts_timer, read_timer_tick());
        MAILBOX_DATA datum = {};
        exec_mailbox_post(&datum, &p->rts_rdy);
        return;
    }
    AsyncSetPortStatus(port, 2, 0);
    store_release(&p->_tx_state, static_cast<WORD>(EOS_TXS_IDLE));
    store_release(&p->_tx_get2, load_acquire(&p->_tx_get1));
}

// Where the data of a frame of this function goes, and how much its function may carry.
void rx_place(EOS2000_PORT *p, BYTE function, WORD length) {
    p->_rx_data = nullptr;
    p->_rx_limit = 0xFFFFFFFF;
    BYTE *t = table_of(p, load_acquire(&p->_tbl_buffer1));
    switch (function) {
    case FNC_XPOINT: {
        p->_rx_limit = XPT_DATA_LIMIT;
        WORD slot = static_cast<WORD>((load_acquire(&p->_rx_xpt_put2) + 1) % EOS_XPT_SLOTS);
        p->_rx_slot = slot;
        if (slot != load_acquire(&p->_rx_xpt_get)) {
            p->_rx_data = p->_rx_xpt_buffer[slot];
            memset(p->_rx_data, 0, EOS_XPT_SIZE);
        }
        break;
    }
    case FNC_MNEMONICS1:
    case FNC_MNEMONICS2:
        p->_rx_limit = EOS_MNEMONIC_SIZE;
        p->_rx_data = t ? t + EOS_MNEMONIC_AREA : nullptr;
        break;
    case FNC_LABELS1:
    case FNC_LABELS2:
        p->_rx_limit = 1834;
        p->_rx_data = t ? t + EOS_LABEL_AREA : nullptr;
        break;
    case FNC_MXPOINTS:
        p->_rx_limit = EOS_MXPOINT_SIZE;
        p->_rx_data = t ? t + EOS_MXPOINT_AREA : nullptr;
        break;
    default:
        break;
    }
    (void)length;
}

// A frame that passed its CRC; TRUE when the task is to be woken.
BOOL rx_frame_done(EOS2000_PORT *p) {
    BYTE function = p->_rx_header[6];
    BYTE flag = p->_rx_header[7];
    BOOL post = FALSE;
    WORD bits = 0;
    switch (function) {
    case FNC_XPOINT:
        if (p->_rx_data) {
            bits = TBS_XPOINTS;
            store_release(&p->_rx_xpt_put2, p->_rx_slot);
            post = TRUE;
        }
        break;
    case FNC_MNEMONICS1:
    case FNC_MNEMONICS2:
        bits = p->_rx_data ? TBS_MNEMONICS : 0;
        break;
    case FNC_LABELS1:
    case FNC_LABELS2:
        bits = p->_rx_data ? TBS_LABELS : 0;
        break;
    case FNC_MXPOINTS:
        bits = p->_rx_data ? TBS_MXPOINTS : 0;
        break;
    case FNC_MNEMONIC_CHANGE:
        if (flag) {
            __atomic_fetch_or(&p->_tbl_change, TBS_MNEMONICS, __ATOMIC_ACQ_REL);
            post = TRUE;
        }
        break;
    case FNC_LABEL_CHANGE:
        if (flag) {
            __atomic_fetch_or(&p->_tbl_change, TBS_LABELS, __ATOMIC_ACQ_REL);
            post = TRUE;
        }
        break;
    default:
        break;
    }
    if (bits) {
        __atomic_fetch_or(&p->_tbl_present, bits, __ATOMIC_ACQ_REL);
        __atomic_fetch_or(&p->_tbl_written, bits, __ATOMIC_ACQ_REL);
    }
    WORD written = load_acquire(&p->_tbl_written) & 7;
    WORD request = load_acquire(&p->_tbl_write_req) & 7;
    if (written == 7 || (request && request == written))
        post = TRUE;
    return post;
}

// "1 off" style entries: the COM number, then the value, each entry taking effect at once.
enum class OptionKind { address, handshake };

LPORT com_to_lport(int com) {
    if (com == 1)
        return 1;
    if (com == 2)
        return 0;
    return static_cast<LPORT>(com - 1);
}

void setup_addr(LPORT port, BYTE address) {
    eos2000_port_setup[port].eos_id = address;
    eos2000_port_setup[port].init |= PSETUP_ADDR;
    if (EOS2000_PORT *p = eos2000_port_of(port))
        store_release(&p->eos_id, address);
}

void setup_handshake(LPORT port, BOOL on) {
    eos2000_port_setup[port].use_handshake = on;
    eos2000_port_setup[port].init |= PSETUP_HS;
    if (EOS2000_PORT *p = eos2000_port_of(port))
        store_release(&p->use_handshake, on);
}

void options_apply(OptionKind kind, const char *value) {
    const char *c = value ? value : "";
    for (;;) {
        while (*c && !isdigit(static_cast<unsigned char>(*c)) && *c != ',')
            c++;
        if (!*c)
            return;
        if (*c == ',')
            break; // a comma where a COM number is due
        int com = 0;
        while (isdigit(static_cast<unsigned char>(*c)) && com < 1000)
            com = com * 10 + (*c++ - '0');
        if (com < 1 || com > 13)
            break;
        while (*c == ' ')
            c++;
        if (*c == ',') {
            c++;
            while (*c == ' ')
                c++;
        }
        LPORT port = com_to_lport(com);
        if (kind == OptionKind::address) {
            if (!isdigit(static_cast<unsigned char>(*c)))
                break;
            int address = 0;
            while (isdigit(static_cast<unsigned char>(*c)) && address < 1000)
                address = address * 10 + (*c++ - '0');
            if (address > 255)
                break;
            setup_addr(port, static_cast<BYTE>(address));
        } else {
            size_t n = strncasecmp(c, "ON", 2) == 0 ? 2 : strncasecmp(c, "OFF", 3) == 0 ? 3 : 0;
            if (n == 0 || (c[n] && c[n] != ' ' && c[n] != ','))
                break;
            setup_handshake(port, n == 2);
            c += n;
        }
        while (*c == ' ')
            c++;
        if (*c == ',')
            c++;
    }
    // Malformed: the entries before it stay in force.
    report_error(ERR_WARNING, "");
}

void give_back(EOS2000_PORT *p, WORD record) {
    mapping_clear(p);
    if (p->oplist_handle != NULL_USER)
        router_output_list_unregister(p->oplist_handle, p->device_index);
    p->oplist_handle = NULL_USER;
    if (p->_comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->_comled_handle);
    p->_comled_handle = NULL_COMLED_HANDLE;
    for (BYTE *&t : p->table) {
        free(t);
        t = nullptr;
    }
    p->device_index = NULL_MEMIDX;
    p->logical_port = 0xFFFF;
    EnterCriticalSection(&p->cs_new_bus);
    p->new_bus_head = p->new_bus_count = 0;
    LeaveCriticalSection(&p->cs_new_bus);
    if (eos_free_top < MAX_EOS2000_PORT)
        eos_free_list[eos_free_top++] = record;
}

// A record at the reader's start: no task, the defaults, no tables, no mapping, the ring idle.
void record_start(EOS2000_PORT *p) {
    store_release(&p->main_task_no, static_cast<TASKHDL>(NULL_TASK));
    store_release(&p->tx_task_no, static_cast<TASKHDL>(NULL_TASK));
    store_release(&p->run, FALSE);
    p->logical_port = 0xFFFF;
    p->device_index = NULL_MEMIDX;
    p->slv_id = EOS_DEFAULT_SLAVE_ID;
    store_release(&p->eos_id, EOS_DEFAULT_EOS2000_ID);
    store_release(&p->use_handshake, TRUE);
    for (BYTE *&t : p->table)
        t = nullptr;
    p->oplist_handle = NULL_USER;
    p->_comled_handle = NULL_COMLED_HANDLE;
    p->mapped_count = 0;
    for (auto &levels : p->output_head)
        for (WORD &head : levels)
            head = MAP_END;
    store_release(&p->_rx_xpt_put2, static_cast<WORD>(0));
    store_release(&p->_rx_xpt_get, static_cast<WORD>(0));
    store_release(&p->_tx_quiet_timer, static_cast<LONG>(0));
    eos2000_port_reset(p);
    store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
}

const SERSLOT_TABLE<EOS2000_PORT> records = {eos2000_port,
                                             MAX_EOS2000_PORT,
                                             eos_free_list,
                                             &eos_free_top,
                                             eos_port_lookup,
                                             EOS_LPORTS,
                                             RM_TALIAA,
                                             &EOS2000_PORT::device_index,
                                             record_start,
                                             "EOS2000",
                                             "attempt to assign multiple eos2000s on one port",
                                             "no port record free",
                                             TRUE};

} // namespace

EOS2000_PORT *eos2000_port_of(LPORT port) {
    return serslot_of(records, port);
}

void eos2000_port_reset(EOS2000_PORT *p) {
    // The byte callback starts afresh at its next byte; until then no frame counts as begun.
    store_release(&p->rx_restart, TRUE);
    store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
    p->_rx_timeout = 0;
    if (p->logical_port < EOS_LPORTS)
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    store_release(&p->_tx_put, static_cast<WORD>(0));
    store_release(&p->_tx_get1, static_cast<WORD>(0));
    store_release(&p->_tx_get2, static_cast<WORD>(0));
    store_release(&p->_tx_state, static_cast<WORD>(EOS_TXS_IDLE));
    store_release(&p->_tbl_change, static_cast<WORD>(0));
    store_release(&p->_tbl_buffer1, static_cast<WORD>(0));
    request_all(p);
    p->tbl_requested = NO_TABLE;
    p->_tbl_new = p->_tbl_old = NO_TABLE;
    p->_tbl_bufalloc = 0;
    p->_tbl_timeout = 0;
    p->_rx_dst_timeout = 0;
    p->_dst_timeout = 0;
    if (p->logical_port < EOS_LPORTS)
        AsyncSetPortStatus(p->logical_port, 2, 0);
}

BOOL eos2000_rx_byte(EOS2000_PORT *p, BYTE b) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL))
        store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
    store_release(&p->rx_byte_seen, TRUE);
    switch (load_acquire(&p->_rx_state)) {
    case EOS_RXS_IDLE:
        p->_rx_crc = 0xFFFF;
        p->_rx_bytecount = 0;
        [[fallthrough]];
    case EOS_RXS_GET_HEADER: {
        LONG at = p->_rx_bytecount;
        static const char header[] = "EOS";
        if (at < 3 && b != static_cast<BYTE>(header[at])) {
            store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
            return FALSE;
        }
        if (at == 3 && b != EOS_BROADCAST_ID && b != p->slv_id) {
            // Another station is addressed: this one keeps quiet for a while.
            store_release(&p->_tx_quiet_timer, static_cast<LONG>(EOS_TX_QUIET_TIME));
            store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
            return FALSE;
        }
        p->_rx_header[at] = b;
        p->_rx_crc = calculate_CRC(b, p->_rx_crc);
        p->_rx_bytecount = at + 1;
        if (at < 9) {
            store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_GET_HEADER));
            return FALSE;
        }
        WORD length = be16(p->_rx_header + 8);
        rx_place(p, p->_rx_header[6], length);
        if (length > p->_rx_limit) {
            store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
            return FALSE;
        }
        p->_rx_put = 0;
        p->_rx_bytecount = length;
        store_release(&p->_rx_state,
                      static_cast<WORD>(length == 0 ? EOS_RXS_GET_CRC1 : EOS_RXS_GET_DATA));
        return FALSE;
    }
    case EOS_RXS_GET_DATA:
        if (p->_rx_data && p->_rx_put < p->_rx_limit)
            p->_rx_data[p->_rx_put] = b;
        p->_rx_put++;
        p->_rx_crc = calculate_CRC(b, p->_rx_crc);
        if (--p->_rx_bytecount <= 0)
            store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_GET_CRC1));
        return FALSE;
    case EOS_RXS_GET_CRC1:
        store_release(&p->_rx_state,
                      static_cast<WORD>(b == static_cast<BYTE>(p->_rx_crc) ? EOS_RXS_GET_CRC2
                                                                           : EOS_RXS_IDLE));
        return FALSE;
    default: // EOS_RXS_GET_CRC2
        store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
        if (b != static_cast<BYTE>(p->_rx_crc >> 8))
            return FALSE;
        return rx_frame_done(p);
    }
}

void eos2000_main_pass(EOS2000_PORT *p, WORD idle_seconds) {
    if (idle_seconds == 0) {
        p->_rx_timeout = 0;
        p->_rx_dst_timeout = 0;
        p->_dst_timeout = 0;
        __atomic_store_n(&p->rx_byte_seen, FALSE, __ATOMIC_RELEASE);
        comled_update(p->_comled_handle, LINK_MS);
    }
    BOOL end_pass = FALSE;
    for (WORD i = 0; i < idle_seconds; i++) {
        IdleStep step = idle_second(p);
        if (step == IdleStep::end_pass)
            end_pass = TRUE; // a frame half received: each second is still counted
        if (step == IdleStep::reset) {
            end_pass = FALSE;
            idle_seconds = 0; // polling waits for idle seconds after the reset
            break;
        }
    }
    if (end_pass)
        return;
    // One frame at a time: nothing new while one is being sent.
    if (load_acquire(&p->_tx_get2) != load_acquire(&p->_tx_put))
        return;
    tables_step(p, idle_seconds);
}

BOOL eos2000_table_process(EOS2000_PORT *p) {
    report_error(ERR_DEBUG, "Table process");
    mapping_clear(p);
    const BYTE *t = table_of(p, p->_tbl_new);
    if (!t)
        return FALSE;
    // The output labels follow the inputs' labels; above 254 inputs they would lie past the
    // label area.
    WORD num_vinput = be16(t + EOS_LABEL_AREA);
    if (num_vinput >= EOS_NUM_VOUTPUT) {
        report_error(ERR_WARNING, "label table num_vinput range error");
        return FALSE;
    }
    const BYTE *output_labels = label_at(t, static_cast<WORD>(num_vinput + 1));
    for (WORD v = 0; v < EOS_NUM_VOUTPUT; v++)
        p->voutput_lookup[v] = v;
    std::sort(p->voutput_lookup, p->voutput_lookup + EOS_NUM_VOUTPUT, [&](WORD a, WORD b) {
        return label_compare(output_labels + 4 * a, output_labels + 4 * b) < 0;
    });
    for (WORD m = 0; m < EOS_NUM_MNEMONIC; m++) {
        const BYTE *chars = mnemonic_at(t, m);
        WORD n = EOS_MNEMONIC_CHARS;
        while (n > 0 && (chars[n - 1] == '#' || chars[n - 1] == ' '))
            n--;
        p->mnemonic_length[m] = n;
    }
    for (WORD &offset : p->mxpoint_lookup)
        offset = NO_PLACE;
    DWORD offset = 0;
    for (WORD r = 0; r < EOS_NUM_VOUTPUT; r++) {
        const BYTE *record = t + EOS_MXPOINT_AREA + offset;
        WORD destination = be16(record);
        if (destination >= EOS_NUM_VOUTPUT) {
            report_error(ERR_WARNING, "table dest_no range error");
            return FALSE;
        }
        p->mxpoint_lookup[destination] = static_cast<WORD>(offset);
        BYTE resources = record[20];
        if (resources == 255) {
            report_error(ERR_WARNING, "table num_resource range error");
            return FALSE;
        }
        offset += resources + 22u;
    }
    WORD user = p->oplist_handle;
    if (user == NULL_USER)
        return TRUE;
    for (MEMIDX output = router_output_list_scan(user, p->device_index, TRUE);
         output != NULL_MEMIDX; output = router_output_list_scan(user, p->device_index, FALSE)) {
        char name[IO_NAME_SIZE] = "";
        if (get_router_output_name(p->device_index, name, sizeof name, NT_SECONDARY, output))
            eos2000_bus_setup(p, name, output);
    }
    return TRUE;
}

void eos2000_bus_setup(EOS2000_PORT *p, const char *name, MEMIDX output) {
    const BYTE *t = table_of(p, p->_tbl_new);
    if (!t || !name)
        return;
    char base[IO_NAME_SIZE] = "", level_text[16] = "";
    extract_levelname(base, sizeof base, level_text, sizeof level_text, name);
    char *end = nullptr;
    long level_number = strtol(level_text, &end, 10);
    WORD level = 0;
    if (end != level_text && !*end && level_number >= 1 && level_number <= EOS_NUM_LEVEL)
        level = static_cast<WORD>(level_number - 1);
    size_t base_length = strlen(base);
    WORD num_vinput = be16(t + EOS_LABEL_AREA);
    if (num_vinput >= EOS_NUM_VOUTPUT)
        return;
    const BYTE *output_labels = label_at(t, static_cast<WORD>(num_vinput + 1));
    for (WORD m = 0; m < EOS_NUM_MNEMONIC; m++) {
        WORD n = p->mnemonic_length[m];
        if (n == 0 || n > base_length || memcmp(base, mnemonic_at(t, m), n) != 0)
            continue;
        // The rest: spaces, an optional number, and after the number nothing looked at once a
        // space follows it.
        DWORD number = 0;
        BOOL digits = FALSE, match = TRUE;
        for (size_t i = n; i < base_length; i++) {
            unsigned char c = static_cast<unsigned char>(base[i]);
            if (isspace(c)) {
                if (digits)
                    break;
                continue;
            }
            if (!isdigit(c)) {
                match = FALSE;
                break;
            }
            digits = TRUE;
            if (number <= 255)
                number = number * 10 + (c - '0');
        }
        // A number above 255 names no extension: it must not wrap onto a smaller one.
        if (!match || number > 255)
            continue;
        BYTE key[4] = {static_cast<BYTE>(m >> 8), static_cast<BYTE>(m),
                       static_cast<BYTE>((number + 255) & 0xFF), 0};
        const WORD *found = std::lower_bound(
            p->voutput_lookup, p->voutput_lookup + EOS_NUM_VOUTPUT, key,
            [&](WORD v, const BYTE *k) { return label_compare(output_labels + 4 * v, k) < 0; });
        if (found == p->voutput_lookup + EOS_NUM_VOUTPUT ||
            label_compare(output_labels + 4 * *found, key) != 0) {
            report_error(ERR_WARNING, "unknown output");
            continue;
        }
        WORD voutput = *found;
        router_output_info_set(output, EOS_OPINFO_VOUTPUT, voutput);
        router_output_info_set(output, EOS_OPINFO_QLOC, NO_PLACE);
        if (p->mapped_count >= EOS_MAP_SIZE) {
            report_error(ERR_WARNING, "eos2000: too many mapped outputs");
            continue;
        }
        WORD at = p->mapped_count++;
        p->mapped[at].output = output;
        p->mapped[at].next = p->output_head[voutput][level];
        MySnprintf(p->mapped[at].name, sizeof p->mapped[at].name, "%s", name);
        p->output_head[voutput][level] = at;
        router_output_info_set(output, EOS_OPINFO_QLOC, at);
        WORD offset = p->mxpoint_lookup[voutput];
        if (offset == NO_PLACE) {
            report_error(ERR_WARNING, "No output status in MXtable");
            continue;
        }
        vinput_update(p, voutput, be16(t + EOS_MXPOINT_AREA + offset + 4 + 2 * level), level);
    }
}

void eos2000_input_name(char *buffer, WORD size, const BYTE *mnemonic, WORD number, WORD level) {
    char base[EOS_MNEMONIC_CHARS + 1] = "";
    WORD n = 0;
    BOOL numbered = FALSE;
    while (n < EOS_MNEMONIC_CHARS && mnemonic[n] && mnemonic[n] != '#') {
        base[n] = static_cast<char>(mnemonic[n]);
        n++;
    }
    numbered = n < EOS_MNEMONIC_CHARS && mnemonic[n] == '#';
    while (n > 0 && base[n - 1] == ' ')
        n--;
    base[n] = 0;
    if (numbered)
        MySnprintf(buffer, size, "%s %d[%d]", base, number, level + 1);
    else
        MySnprintf(buffer, size, "%s[%d]", base, level + 1);
}

void eos2000_interrupt(WORD port, WORD event, void *) {
    EOS2000_PORT *p = eos2000_port_of(port);
    switch (event) {
    case ASYNC_INT_MODEM: {
        EOS2000_MODEM_STATUS status = eos2000_modem_status.load();
        if (p && status && load_acquire(&p->use_handshake) && (status(port) & PSB_CTS)) {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &p->tx_rdy);
        }
        return;
    }
    case ASYNC_INT_TX:
        if (p)
            tx_ready(p, port);
        else
            AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, 0);
        return;
    case ASYNC_INT_RX:
        // A damaged byte ends the message it falls in: the next one starts from idle.
        serial_rx_take(
            port, [p](WORD) { return p; }, eos2000_rx_byte, [](WORD) {},
            [p](WORD, int) {
                if (p)
                    store_release(&p->_rx_state, static_cast<WORD>(EOS_RXS_IDLE));
            });
        return;
    case ASYNC_INT_RXERROR:
        serial_rx_drop(port);
        return;
    default:
        return;
    }
}

void eos2000a_variable_hdlr(int32_t type, const char *value) {
    if (type == SV_EOS2000_CTLADDR)
        options_apply(OptionKind::address, value);
    else if (type == SV_EOS2000_HANDSHAKE)
        options_apply(OptionKind::handshake, value);
}

BOOL eos2000a_init() {
    if (!eos_made) {
        for (EOS2000_PORT &p : eos2000_port) {
            exec_mailbox_setup(&p.rx_rdy);
            exec_mailbox_setup(&p.tx_rdy);
            exec_mailbox_setup(&p.rts_rdy);
            InitializeCriticalSection(&p.cs_new_bus, 0);
            exec_set_cs_debug_name(&p.cs_new_bus, __FILE__, __LINE__);
            p.ready = TRUE;
        }
        eos_made = TRUE;
    }
    serslot_start(records);
    for (EOS2000_PORT_SETUP &s : eos2000_port_setup)
        s = {};
    return TRUE;
}

BOOL eos2000a_setup(LPORT port, DWORD address1, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX device_index, BOOL first_device) {
    if (port >= EOS_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!serslot_claim(records, port, router, first_device))
        return TRUE;
    char name[21] = "";
    get_router_name(name, sizeof name, router);
    char text[96];
    WORD record = eos_free_list[--eos_free_top];
    EOS2000_PORT *p = &eos2000_port[record];
    p->device_index = router;
    p->logical_port = port;
    p->oplist_handle = router_output_list_register(router);
    if (p->oplist_handle == NULL_USER) {
        give_back(p, record);
        unlockw_logical_port(RM_TALIAA, port);
        MySnprintf(text, sizeof text, "EOS2000: router %s list refused a user", name);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    p->_comled_handle = comled_register4(RM_TALIAA, port, LINK_MS, 0, 0, router);
    BOOL allocated = TRUE;
    for (BYTE *&t : p->table) {
        t = static_cast<BYTE *>(calloc(1, EOS_TABLE_SIZE));
        allocated = allocated && t;
    }
    if (!allocated) {
        give_back(p, record);
        unlockw_logical_port(RM_TALIAA, port);
        report_error(ERR_WARNING, "EOS2000: no memory for the router tables");
        return FALSE;
    }
    p->mapped_count = 0;
    mapping_clear(p);
    store_release(&p->_rx_xpt_get, load_acquire(&p->_rx_xpt_put2));
    store_release(&p->_tx_quiet_timer, static_cast<LONG>(0));
    eos2000_port_reset(p);
    p->slv_id = static_cast<BYTE>(address1);
    // Logical ports 0 and 1 keep the handshake as set, the others start without; the port's
    // options then apply. The handshake needs a line that reports CTS.
    BOOL handshake = port <= 1 ? load_acquire(&p->use_handshake) : FALSE;
    BYTE controller = EOS_DEFAULT_EOS2000_ID;
    const EOS2000_PORT_SETUP &options = eos2000_port_setup[port];
    if (options.init & PSETUP_HS)
        handshake = options.use_handshake;
    if (options.init & PSETUP_ADDR)
        controller = options.eos_id;
    store_release(&p->use_handshake, handshake);
    store_release(&p->eos_id, controller);
    if (handshake && !eos2000_modem_status.load()) {
        MySnprintf(text, sizeof text, "EOS2000: port COM%d reports no CTS: RTS/CTS handshake off",
                   port + 1);
        report_error(ERR_WARNING, text);
    }
    std_printf("\nEOS2000: port COM%d handshake %s ", port + 1, handshake_on(p) ? "ON" : "OFF");
    if (!AsyncInstallWaiting(port, PS_STD, EOS_LINE, eos2000_interrupt, nullptr)) {
        give_back(p, record);
        unlockw_logical_port(RM_TALIAA, port);
        MySnprintf(text, sizeof text, "EOS2000: router %s: serial port %d did not install", name,
                   port);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    serslot_bind(records, port, p);
    comm_device_port_register(router, port);
    // Reception on and transmit-ready off before the tasks start: once the main task runs, its
    // first frame turns transmit-ready on, which this must not undo.
    AsyncEnableInterrupt(port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    store_release(&p->run, TRUE);
    reader_task_start(&p->main_task_no, nullptr, eos2000_task, reader_task_stack(4000), port, port);
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        store_release(&p->tx_task_no, task);
        if (exec_task_create_ex(task, eos2000_tx_task, 4000, 0, 0, 0, port, port) != RET_OK) {
            exec_task_unassign(task);
            store_release(&p->tx_task_no, static_cast<TASKHDL>(NULL_TASK));
        }
    }
    unlockw_logical_port(RM_TALIAA, port);
    return TRUE;
}

BOOL eos2000a_remove(LPORT port, DEVIDX device_index, BOOL) {
    if (port >= EOS_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    EOS2000_PORT *p = serial_remove_begin(records, port, device_index, &EOS2000_PORT::main_task_no,
                                          &EOS2000_PORT::rx_rdy);
    if (!p)
        return TRUE;
    BOOL run = FALSE;
    serial_reader_task_stop(RM_TALIAA, port, &p->tx_task_no, &run, &p->rts_rdy);
    AsyncUninstall(port);
    serslot_unbind(records, port);
    give_back(p, static_cast<WORD>(p - eos2000_port));
    unlockw_logical_port(RM_TALIAA, port);
    return TRUE;
}

BOOL eos2000a_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    LPORT port = _get_logical_port(RM_TALIAA, pport, FALSE);
    EOS2000_PORT *p = eos2000_port_of(port);
    if (!p) {
        // A router whose port record was refused (or not yet made): said, not a broken table.
        report_error(ERR_WARNING, "EOS2000 bus initialized before port");
        return FALSE;
    }
    if (io_event != OUTEVT_CREATE || p->device_index != router_index)
        return FALSE;
    return reader_event_put(&p->cs_new_bus, p->new_bus_list, &p->new_bus_head, &p->new_bus_count,
                            io_index, "eos2000: router event queue full");
}

BOOL eos2000a_register() {
    COMM_HANDLERS h =
        reader_handlers(eos2000a_init, eos2000a_setup, eos2000a_remove, eos2000a_init_fnc);
    // No change handler.
    h.change = nullptr;
    return comm_model_driver_register(RM_TALIAA, h);
}

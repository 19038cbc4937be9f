// The M60 reader on the coax bus: the byte handler that cuts the master's bytes into frames
// (escapes, 14-bit checksum) in a ring of eight, acknowledges them and answers the unit's poll
// from a transmit ring of eight; the port task that walks each frame's items into the router
// model and the preset store, keeps the link monitor alive while poll lists arrive and saves the
// presets after their delay; the router preferences. Owns the four port records.
#include "readers/zeb/qrm60.h"

#include <cctype>
#include <cstring>
#include <strings.h>

#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readatomic.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serline.h"
#include "readers/serring.h"
#include "readers/sertask.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/tally.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/named.h"

QRM60_PORT qrm60_port_ctrl[MAX_QRM60_PORT];
BYTE qrm60_event[MAX_QRM60_EVENT];

namespace {

// Diagnostic counters (qrm60_event).
enum : WORD {
    EV_CALLBACK = 0,
    EV_RX_BYTE = 1,
    EV_TX_BYTE = 2,
    EV_LINE_ERROR = 3,
    EV_FRAME = 4,
    EV_FRAME_DROP = 5,
    EV_RING_FULL = 6,
    EV_POLL_LIST = 7,
    EV_POLL = 8,
    EV_NTS = 9,
    EV_ACK = 10,
    EV_TX_FRAME = 11,
    EV_ITEM = 12,
    EV_ITEM_BB = 13,
    EV_ITEM_OTHER = 14,
    EV_ITEM_SHORT = 15,
    EV_STATUS = 16
};

WORD qrm60_port_by_logical_port[QRM60_LPORTS]; // atomic access
WORD qrm60prtfreelist[MAX_QRM60_PORT];
WORD qrm60prttop = 0;
BOOL qrm60_made = FALSE;

void count(WORD what) {
    __atomic_fetch_add(&qrm60_event[what], 1, __ATOMIC_RELAXED);
}

BYTE slave_of(const QRM60_PORT *p) {
    return __atomic_load_n(&p->my_poll_no, __ATOMIC_ACQUIRE);
}
BOOL tx_on(const QRM60_PORT *p) {
    return load_acquire(&p->_tx_enable) != 0;
}
BOOL debug_on(const QRM60_PORT *p) {
    return debug_channel_now() == p->logical_port;
}

// A 14-bit number as it travels: high seven bits first.
WORD p5long(BYTE high, BYTE low) {
    return static_cast<WORD>(((high & 0x7F) << 7) + (low & 0x7F));
}

void send(QRM60_PORT *p, BYTE b) {
    count(EV_TX_BYTE);
    AsyncSendChar(p->logical_port, b);
}

// Stops a frame under way: transmit-ready calls off, nothing more of it is sent.
void tx_stop(QRM60_PORT *p) {
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    p->_tx_state = QRM60_TXS_IDLE;
}

BOOL tx_queued(const QRM60_PORT *p) {
    return load_acquire(&p->_tx_get) != load_acquire(&p->_tx_put);
}

// The oldest queued frame leaves the ring and its first byte goes out; the transmit-ready calls
// send the rest.
void tx_start(QRM60_PORT *p) {
    int32_t get = (load_acquire(&p->_tx_get) + 1) % QRM60_TX_BUFFERS;
    p->_tx_dncount = p->_tx_buf[get].bytecount;
    p->_tx_upcount = 0;
    p->_tx_checksum = 0;
    store_release(&p->_tx_get, get);
    count(EV_TX_FRAME);
    send(p, QRM60_SOM);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    p->_tx_state = QRM60_TXS_BCT;
}

void tx_step(QRM60_PORT *p) {
    const QRM60_TXBUFFER &t = p->_tx_buf[load_acquire(&p->_tx_get)];
    switch (p->_tx_state) {
    case QRM60_TXS_BCT: {
        BYTE bct = static_cast<BYTE>(t.bytecount + 1);
        send(p, bct);
        p->_tx_checksum += bct;
        p->_tx_state = QRM60_TXS_SLV;
        break;
    }
    case QRM60_TXS_SLV: {
        BYTE slave = slave_of(p);
        send(p, slave);
        p->_tx_checksum += slave;
        p->_tx_state = QRM60_TXS_MSG;
        break;
    }
    case QRM60_TXS_MSG:
        if (p->_tx_dncount > 0) {
            BYTE b = t.buffer[p->_tx_upcount++];
            p->_tx_dncount--;
            send(p, b);
            p->_tx_checksum += b;
        } else {
            send(p, static_cast<BYTE>((p->_tx_checksum >> 7) & 0x7F));
            p->_tx_state = QRM60_TXS_CS2;
        }
        break;
    case QRM60_TXS_CS2:
        send(p, static_cast<BYTE>(p->_tx_checksum & 0x7F));
        p->_tx_state = QRM60_TXS_EOM;
        break;
    case QRM60_TXS_EOM:
        send(p, QRM60_EOM);
        tx_stop(p);
        break;
    default:
        // Nothing under way: the transmit-ready calls stop.
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        break;
    }
}

// A bad or unwanted frame: its buffer goes back, the ring keeps its earlier frames.
void rx_drop(QRM60_PORT *p) {
    count(EV_FRAME_DROP);
    p->_rx_put1 = p->_rx_old_put;
    p->_rx_decode = 0;
    p->_rx_state = QRM60_RXS_IDLE;
}

void rx_idle(QRM60_PORT *p, BYTE b) {
    BYTE slave = slave_of(p);
    if (b == QRM60_MPL) {
        count(EV_POLL_LIST);
        store_release(&p->_rx_timer, QRM60_LINK_MS);
        if (!tx_on(p))
            return;
        if (tx_queued(p)) {
            // Asks the master to poll this unit.
            send(p, static_cast<BYTE>(QRM60_POLL + slave));
            p->_rx_state = QRM60_RXS_POL;
        }
        if (p->_tx_state != QRM60_TXS_IDLE)
            tx_stop(p);
        return;
    }
    if (b == QRM60_SOM) {
        p->_rx_old_put = p->_rx_put1;
        int32_t next = (p->_rx_put1 + 1) % QRM60_RX_BUFFERS;
        if (next == load_acquire(&p->_rx_get)) {
            // Every buffer waits for the task: this frame is ignored.
            count(EV_RING_FULL);
            return;
        }
        p->_rx_put1 = next;
        p->_rx_upcount = p->_rx_dncount = p->_rx_checksum = p->_rx_decode = 0;
        p->_rx_state = QRM60_RXS_BCT;
        return;
    }
    if (b == QRM60_POLL + slave && tx_on(p)) {
        count(EV_POLL);
        if (!tx_queued(p)) {
            count(EV_NTS);
            send(p, QRM60_NTS);
            tx_stop(p);
        } else {
            tx_start(p);
        }
    }
}

} // namespace

QRM60_PORT *qrm60_port_of(LPORT logical_port) {
    if (logical_port >= QRM60_LPORTS)
        return nullptr;
    WORD slot = __atomic_load_n(&qrm60_port_by_logical_port[logical_port], __ATOMIC_ACQUIRE);
    return slot < MAX_QRM60_PORT ? &qrm60_port_ctrl[slot] : nullptr;
}

BOOL qrm60_rx_byte(QRM60_PORT *p, BYTE b) {
    count(EV_RX_BYTE);
    switch (p->_rx_state) {
    case QRM60_RXS_IDLE:
        rx_idle(p, b);
        return FALSE;
    case QRM60_RXS_BCT:
        if (b < 2 || b > 206) {
            rx_drop(p);
            return FALSE;
        }
        p->_rx_dncount = b;
        p->_rx_checksum += b;
        p->_rx_state = QRM60_RXS_SLV;
        return FALSE;
    case QRM60_RXS_SLV:
        if (b != slave_of(p)) {
            rx_drop(p);
            return FALSE;
        }
        p->_rx_checksum += b;
        p->_rx_dncount--;
        p->_rx_state = QRM60_RXS_MSG;
        return FALSE;
    case QRM60_RXS_MSG: {
        if (b > QRM60_EXT) {
            rx_drop(p);
            return FALSE;
        }
        if (b == QRM60_EXT) {
            p->_rx_decode = 0x80;
        } else {
            if (p->_rx_upcount >= QRM60_MAX_BYTE) {
                rx_drop(p);
                return FALSE;
            }
            p->_rx_buf[p->_rx_put1].buffer[p->_rx_upcount++] = static_cast<BYTE>(b | p->_rx_decode);
            p->_rx_checksum += b;
            p->_rx_decode = 0;
        }
        if (--p->_rx_dncount <= 0)
            p->_rx_state = QRM60_RXS_CS1;
        return FALSE;
    }
    case QRM60_RXS_CS1:
        p->_rx_buf[p->_rx_put1].checksum = static_cast<WORD>((b & 0x7F) << 7);
        p->_rx_state = QRM60_RXS_CS2;
        return FALSE;
    case QRM60_RXS_CS2:
        p->_rx_buf[p->_rx_put1].checksum =
            static_cast<WORD>(p->_rx_buf[p->_rx_put1].checksum + (b & 0x7F));
        p->_rx_state = QRM60_RXS_EOM;
        return FALSE;
    case QRM60_RXS_EOM: {
        QRM60_RXBUFFER &r = p->_rx_buf[p->_rx_put1];
        if (b != QRM60_EOM || r.checksum != (p->_rx_checksum & 0x3FFF)) {
            rx_drop(p);
            return FALSE;
        }
        count(EV_FRAME);
        r.bytecount = static_cast<WORD>(p->_rx_upcount);
        store_release(&p->_rx_put2, p->_rx_put1);
        p->_rx_state = QRM60_RXS_IDLE;
        if (tx_on(p)) {
            count(EV_ACK);
            send(p, QRM60_ACK);
        }
        return TRUE;
    }
    case QRM60_RXS_POL:
        p->_rx_state = QRM60_RXS_IDLE;
        if (tx_on(p) && b == QRM60_POLL + slave_of(p) && tx_queued(p)) {
            tx_start(p);
            return FALSE;
        }
        // Not the poll the unit asked for: the byte is read as on an idle line, so a frame the
        // master sends instead (its SOM) is not lost.
        rx_idle(p, b);
        return FALSE;
    default:
        p->_rx_state = QRM60_RXS_IDLE;
        return FALSE;
    }
}

void qrm60_interrupt(WORD logical_port, WORD type, void *) {
    serial_ring_interrupt(logical_port, type, qrm60_port_of(logical_port),
                          &qrm60_event[EV_CALLBACK], &qrm60_event[EV_LINE_ERROR], qrm60_rx_byte,
                          tx_step);
}

BOOL qrm60_tx_write(QRM60_PORT *p, WORD bytecount, const BYTE *bytes) {
    if (!tx_on(p) || bytecount == 0)
        return FALSE;
    int32_t next = (load_acquire(&p->_tx_put) + 1) % QRM60_TX_BUFFERS;
    if (next == load_acquire(&p->_tx_get)) {
        dbg_printf("\nQRM60 no tx buffers");
        return FALSE;
    }
    // The code byte travels as it is; every later byte with bit 7 set goes behind an escape.
    // The frame must fit its buffer and its byte count byte (206 with the slave number).
    QRM60_TXBUFFER &t = p->_tx_buf[next];
    WORD n = 0;
    for (WORD i = 0; i < bytecount; i++) {
        BOOL escape = i > 0 && (bytes[i] & 0x80);
        if (n + 1 + escape > 205) {
            report_error(ERR_WARNING, "QRM60: frame too long for the coax bus, not sent");
            return FALSE;
        }
        if (escape)
            t.buffer[n++] = QRM60_EXT;
        t.buffer[n++] = escape ? static_cast<BYTE>(bytes[i] & 0x7F) : bytes[i];
    }
    t.bytecount = n;
    if (debug_on(p)) {
        dbg_printf("\nQRM60[%d] TX: ", p->logical_port);
        for (WORD i = 0; i < n; i++)
            dbg_printf(i + 1 < n ? "%02x," : "%02x", t.buffer[i]);
    }
    store_release(&p->_tx_put, next);
    return TRUE;
}

void qrm60_send_powerup(QRM60_PORT *p) {
    QRM60_BUSRANGE ranges[QRM60_MAXCHN];
    EnterCriticalSection(&p->cs_prefs);
    memcpy(ranges, p->bus_range, sizeof ranges);
    LeaveCriticalSection(&p->cs_prefs);
    BYTE message[1 + 5 * QRM60_MAXCHN];
    WORD n = 0;
    message[n++] = 0xB4;
    int last = -1;
    for (int c = 0; c < QRM60_MAXCHN; c++)
        if (ranges[c].start < QRM60_MAXBUS)
            last = c;
    if (last < 0)
        return;
    for (int c = 0; c <= last; c++) {
        const QRM60_BUSRANGE &r = ranges[c];
        if (r.start >= QRM60_MAXBUS)
            continue;
        message[n++] = static_cast<BYTE>((1u << c) | (c == last ? 0x40 : 0));
        message[n++] = static_cast<BYTE>((r.start >> 7) & 0x7F);
        message[n++] = static_cast<BYTE>(r.start & 0x7F);
        message[n++] = static_cast<BYTE>((r.length >> 7) & 0x7F);
        message[n++] = static_cast<BYTE>(r.length & 0x7F);
    }
    qrm60_tx_write(p, n, message);
}

void qrm60_status_update(QRM60_PORT *p, WORD output_number, WORD input_number, WORD level_number) {
    char output_name[24], input_name[24];
    MySnprintf(output_name, sizeof output_name, "%03d[%d]", output_number + 1, level_number);
    MySnprintf(input_name, sizeof input_name, "%03d[%d]", input_number + 1, level_number);
    MEMIDX router = p->device_index;
    // The reader never makes outputs: only those the configuration defines are followed. Kept as
    // found: making the input raises the router's events, and a record made at the output's
    // index meanwhile is not written.
    const ROUTER_KEPT output = reader_output_kept(router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    count(EV_STATUS);
    if (get_router_input_index(router, input_name, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, 0);
    if (router_update2(router, output, NT_SECONDARY, TRUE, FALSE, 1, input_name))
        tally_calc_post();
}

namespace {

// The six inputs an item's entries give the channels of its mask; entries at *at, at most six,
// the last marked 0x40. A channel no entry names keeps its input and stays unmarked in given.
// Returns the item's end, or 0 when its entries run past count: the item is then refused
// whole, so nothing is taken from it before its end is known.
WORD entries_read(const BYTE *bytes, WORD count, WORD at, BYTE mask, WORD inputs[QRM60_MAXCHN],
                  bool given[QRM60_MAXCHN]) {
    for (int e = 0; e < QRM60_MAXCHN; e++) {
        if (at + 3 > count)
            return 0;
        BYTE bits = bytes[at];
        WORD input = p5long(bytes[at + 1], bytes[at + 2]);
        at = static_cast<WORD>(at + 3);
        for (WORD c = 0; c < QRM60_MAXCHN; c++) {
            if (!(bits & mask & (1u << c)))
                continue;
            inputs[c] = input;
            given[c] = true;
        }
        if (bits & 0x40)
            break;
    }
    return at;
}

void item_short(QRM60_PORT *p, BYTE code) {
    count(EV_ITEM_SHORT);
    char text[80];
    MySnprintf(text, sizeof text, "QRM60: item %02x runs past the end of its frame on port %d",
               code, p->logical_port);
    report_error(ERR_WARNING, text);
}

} // namespace

void qrm60_message_decode(QRM60_PORT *p, const BYTE *bytes, WORD count) {
    WORD at = 0;
    while (at < count) {
        BYTE code = bytes[at];
        ::count(EV_ITEM);
        switch (code) {
        case 0xB1:
        case 0xB6: {
            // Load: code, group, mask, bus (2), entries. Status: code, mask, bus (2), entries.
            BOOL status = code == 0xB6;
            WORD head = status ? 4 : 5;
            if (at + head > count) {
                item_short(p, code);
                return;
            }
            BYTE group = status ? 0 : bytes[at + 1];
            BYTE mask = bytes[at + head - 3];
            WORD bus = p5long(bytes[at + head - 2], bytes[at + head - 1]);
            WORD inputs[QRM60_MAXCHN];
            for (WORD &i : inputs)
                i = QRM60_MAXINP;
            bool given[QRM60_MAXCHN] = {};
            WORD end =
                entries_read(bytes, count, static_cast<WORD>(at + head), mask, inputs, given);
            if (end == 0) {
                item_short(p, code);
                return;
            }
            if (status) {
                for (WORD c = 0; c < QRM60_MAXCHN; c++)
                    if (given[c])
                        qrm60_status_update(p, bus, inputs[c], static_cast<WORD>(c + 1));
            } else {
                qrm60_preset_load(p, group, bus, inputs);
                p->pstsave_timer = QRM60_SAVE_LOAD_MS;
            }
            at = end;
            break;
        }
        case 0xB2:
        case 0xB3:
            if (at + 3 > count) {
                item_short(p, code);
                return;
            }
            if (code == 0xB2) {
                qrm60_preset_take(p, bytes[at + 1]);
            } else {
                qrm60_preset_clear_group(p, bytes[at + 1]);
                p->pstsave_timer = QRM60_SAVE_CLEAR_MS;
            }
            at = static_cast<WORD>(at + 3);
            break;
        case 0xB5:
            // The request's second byte belongs to it whether or not the unit answers.
            qrm60_send_powerup(p);
            at = static_cast<WORD>(at + 2);
            break;
        case 0xB8:
            qrm60_preset_clear_all(p);
            p->pstsave_timer = QRM60_SAVE_CLEAR_MS;
            at++;
            break;
        case 0xBA:
            // Code, group, bus (2): its data bytes are not codes of further items.
            if (at + 4 > count) {
                item_short(p, code);
                return;
            }
            qrm60_preset_clear(p, bytes[at + 1], p5long(bytes[at + 2], bytes[at + 3]));
            p->pstsave_timer = QRM60_SAVE_CLEAR_MS;
            at = static_cast<WORD>(at + 4);
            break;
        case 0xBB:
            ::count(EV_ITEM_BB);
            at++;
            break;
        default:
            ::count(EV_ITEM_OTHER);
            at++;
            break;
        }
    }
}

namespace {

// Decodes the frames that arrived, under the port's write lock.
void qrm60_message_check(QRM60_PORT *p) {
    lockw_logical_port(RM_QRM60, p->logical_port);
    const int32_t end = load_acquire(&p->_rx_put2);
    while (load_acquire(&p->_rx_get) != end) {
        int32_t get = (load_acquire(&p->_rx_get) + 1) % QRM60_RX_BUFFERS;
        // The buffer the task took last is never refilled, so it is read in place.
        store_release(&p->_rx_get, get);
        const QRM60_RXBUFFER &r = p->_rx_buf[get];
        WORD n = r.bytecount > QRM60_MAX_BYTE ? QRM60_MAX_BYTE : r.bytecount;
        if (debug_on(p)) {
            dbg_printf("\nQRM60[%d] RX: ", p->logical_port);
            for (WORD i = 0; i < n; i++)
                dbg_printf(i + 1 < n ? "%02x," : "%02x", r.buffer[i]);
        }
        qrm60_message_decode(p, r.buffer, n);
    }
    unlockw_logical_port(RM_QRM60, p->logical_port);
}

void presets_save(QRM60_PORT *p) {
    if (qrm60_preset_store(p))
        dbg_printf("\nQRM60 presets stored ");
}

DWORD qrm60_task(USER_PTR arg) {
    QRM60_PORT *p =
        arg >= 0 && arg < QRM60_LPORTS ? qrm60_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "qrm60_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    if (reader_setup_wait(&p->run)) {
        dbg_page_type_enable("QRM60 presets");
        // Under the port lock, as every other change of the store: readers of the store on other
        // threads take it too.
        lockw_logical_port(RM_QRM60, p->logical_port);
        qrm60_preset_retrieve(p);
        unlockw_logical_port(RM_QRM60, p->logical_port);
        qrm60_send_powerup(p);
    }
    exec_elapsed_time(&p->_rx_gtick);
    exec_elapsed_time(&p->pstsave_gtick);
    store_release(&p->_rx_timer, QRM60_LINK_MS);
    // The bus lost (its poll list gone for the link time, or the line opened again after a
    // hang-up) and back: the master's statuses of that time are lost to the unit, which
    // announces its buses again, as at its start, for the master to send them anew.
    DWORD opens = comasync_line_breaks(p->logical_port);
    bool lost = false;
    serial_task_loop_of(
        p, &p->main_task_no, [] { return QRM60_TASK_TIME; },
        [p, &opens, &lost](int32_t) {
            DWORD now_opens = comasync_line_breaks(p->logical_port);
            if (now_opens != opens) {
                opens = now_opens;
                lost = true;
            }
            if (lost && load_acquire(&p->_rx_timer) > 0) {
                lost = false;
                qrm60_send_powerup(p);
            }
            qrm60_message_check(p);
            // The link timer: poll-list bytes set it, the task counts it down.
            int32_t elapsed = exec_elapsed_time(&p->_rx_gtick);
            int32_t timer = load_acquire(&p->_rx_timer);
            int32_t left;
            do {
                left = timer > elapsed ? timer - elapsed : 0;
            } while (!__atomic_compare_exchange_n(&p->_rx_timer, &timer, left, false,
                                                  __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
            if (left > 0)
                comled_update(p->comled_handle, QRM60_LINK_MS);
            else
                lost = true;
            if (p->pstsave_timer > 0) {
                p->pstsave_timer -= exec_elapsed_time(&p->pstsave_gtick);
                if (p->pstsave_timer <= 0) {
                    p->pstsave_timer = 0;
                    presets_save(p);
                }
            } else {
                exec_elapsed_time(&p->pstsave_gtick);
            }
        });
    // A removal does not lose presets still waiting for their delayed save.
    if (p->pstsave_timer > 0) {
        p->pstsave_timer = 0;
        presets_save(p);
    }
    serial_task_end(&p->main_task_no);
}

// A slot's record made ready for a set-up: everything cleared, the data model's defaults.
void qrm60_port_init(QRM60_PORT *p) {
    p->_rx_get = p->_rx_put1 = p->_rx_put2 = p->_rx_old_put = 0;
    p->_rx_upcount = p->_rx_dncount = p->_rx_checksum = p->_rx_decode = 0;
    p->_rx_state = QRM60_RXS_IDLE;
    p->_rx_gtick = 0;
    store_release(&p->_rx_timer, 0);
    p->_tx_get = p->_tx_put = 0;
    p->_tx_upcount = p->_tx_checksum = 0;
    p->_tx_dncount = -1;
    p->_tx_state = QRM60_TXS_IDLE;
    store_release(&p->_tx_enable, 0);
    p->device_index = NULL_MEMIDX;
    p->logical_port = NULL_LPORT;
    memset(p->_rx_buf, 0, sizeof p->_rx_buf);
    memset(p->_tx_buf, 0, sizeof p->_tx_buf);
    __atomic_store_n(&p->main_task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    EnterCriticalSection(&p->cs_prefs);
    for (WORD c = 0; c < QRM60_MAXCHN; c++)
        p->bus_range[c] = c < 3 ? QRM60_BUSRANGE{0, 40} : QRM60_BUSRANGE{250, 250};
    LeaveCriticalSection(&p->cs_prefs);
    __atomic_store_n(&p->my_poll_no, 0, __ATOMIC_RELEASE);
    p->pstsave_gtick = 0;
    p->pstsave_timer = 0;
    qrm60_preset_init(p);
}

// Digits up to ";" or the end of the text from at: their value (modulo 2^32), and where it
// stopped.
size_t number_to_semicolon(const char *text, size_t at, DWORD *value) {
    *value = 0;
    for (; text[at] && text[at] != ';'; at++)
        if (isdigit(static_cast<unsigned char>(text[at])))
            *value = *value * 10 + static_cast<DWORD>(text[at] - '0');
    return at;
}

} // namespace

void qrm60_prefs_process(QRM60_PORT *p, MEMIDX router_index) {
    char text[128] = "";
    router_prefs_retrieve(router_index, text, sizeof text);
    size_t length = strlen(text);
    size_t at = 0;
    while (at < length) {
        if (length - at >= 7 && strncasecmp(text + at, "BusSize", 7) == 0) {
            QRM60_BUSRANGE ranges[QRM60_MAXCHN] = {};
            at += 8;
            WORD channel = 0;
            BOOL length_next = FALSE, in_number = FALSE;
            DWORD number = 0;
            // Numbers alternate start and length, channel by channel, up to ";" or the end.
            for (; at < length && text[at] != ';'; at++) {
                if (isdigit(static_cast<unsigned char>(text[at]))) {
                    number = number * 10 + static_cast<DWORD>(text[at] - '0');
                    if (number > 0xFFFF)
                        number = 0xFFFF;
                    in_number = TRUE;
                    continue;
                }
                if (!in_number || channel >= QRM60_MAXCHN)
                    continue;
                (length_next ? ranges[channel].length : ranges[channel].start) =
                    static_cast<WORD>(number);
                if (length_next)
                    channel++;
                length_next = !length_next;
                number = 0;
                in_number = FALSE;
            }
            if (in_number && channel < QRM60_MAXCHN)
                (length_next ? ranges[channel].length : ranges[channel].start) =
                    static_cast<WORD>(number);
            EnterCriticalSection(&p->cs_prefs);
            memcpy(p->bus_range, ranges, sizeof ranges);
            LeaveCriticalSection(&p->cs_prefs);
        } else if (length - at >= 12 && strncasecmp(text + at, "SlaveAddress", 12) == 0) {
            DWORD value = 0;
            at = number_to_semicolon(text, at + 13 > length ? length : at + 13, &value);
            if ((value & 0xFF) < 32)
                __atomic_store_n(&p->my_poll_no, static_cast<BYTE>(value & 0xFF), __ATOMIC_RELEASE);
        } else if (length - at >= 8 && strncasecmp(text + at, "TxEnable", 8) == 0) {
            DWORD value = 0;
            at = number_to_semicolon(text, at + 9 > length ? length : at + 9, &value);
            store_release(&p->_tx_enable, static_cast<int32_t>(value));
        } else {
            at++;
        }
    }
}

BOOL qrm60_init() {
    if (!qrm60_made) {
        for (QRM60_PORT &p : qrm60_port_ctrl) {
            exec_mailbox_setup(&p.rx_rdy);
            InitializeCriticalSection(&p.cs_prefs, 0);
            exec_set_cs_debug_name(&p.cs_prefs, __FILE__, __LINE__);
        }
        qrm60_made = TRUE;
    }
    free_list_reset(qrm60prtfreelist, qrm60prttop);
    for (WORD i = 0; i < MAX_QRM60_PORT; i++) {
        qrm60_port_init(&qrm60_port_ctrl[i]);
        qrm60_port_ctrl[i].comled_handle = NULL_COMLED_HANDLE;
    }
    for (WORD &slot : qrm60_port_by_logical_port)
        __atomic_store_n(&slot, NULL_QRM60_ID, __ATOMIC_RELEASE);
    return TRUE;
}

BOOL qrm60_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                 DEVIDX device_index, BOOL first_device) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (logical_port >= QRM60_LPORTS) {
        reader_refusal_report_here("QRM60", "logical port out of range", router);
        return FALSE;
    }
    if (!first_device || qrm60_port_of(logical_port)) {
        report_error(ERR_WARNING, "attempt to assign multiple QRM60 routers on one port");
        return TRUE;
    }
    char line[COMM_ASYNC_FORMAT_SIZE + 1] = "";
    const char *own = reader_own_line(logical_port, reader_line_set);
    MySnprintf(line, sizeof line, "%s", own ? own : QRM60_LINE);
    lockw_logical_port(RM_QRM60, logical_port);
    if (qrm60prttop == 0) {
        // Refused, not fatal: the router stays configured and the port is left alone.
        unlockw_logical_port(RM_QRM60, logical_port);
        reader_refusal_report_here("QRM60", "no port record free", router);
        return TRUE;
    }
    WORD slot = qrm60prtfreelist[--qrm60prttop];
    QRM60_PORT *p = &qrm60_port_ctrl[slot];
    COMLEDH led = p->comled_handle;
    qrm60_port_init(p);
    p->comled_handle = led;
    p->logical_port = logical_port;
    qrm60_prefs_process(p, router);
    memset(qrm60_event, 0, sizeof qrm60_event);
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(RM_QRM60, logical_port, QRM60_LINK_MS, 0, 0, router);
    p->device_index = router;
    __atomic_store_n(&qrm60_port_by_logical_port[logical_port], slot, __ATOMIC_RELEASE);
    if (AsyncInstallWaiting(logical_port, PS_COAX, line, qrm60_interrupt, nullptr)) {
        comm_device_port_register(router, slot);
        reader_task_start(&p->main_task_no, &p->run, qrm60_task, 4000, logical_port, logical_port);
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    unlockw_logical_port(RM_QRM60, logical_port);
    return TRUE;
}

BOOL qrm60_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    QRM60_PORT *p = qrm60_port_of(logical_port);
    // A router refused on this port (a second one, or beyond the records) owns nothing.
    if (!p || p->device_index != static_cast<MEMIDX>(device_index))
        return TRUE;
    lockw_logical_port(RM_QRM60, logical_port);
    if (last_device) {
        // The task stores presets still waiting for their save before it ends.
        serial_reader_task_stop(RM_QRM60, logical_port, &p->main_task_no, &p->run, &p->rx_rdy);
        AsyncUninstall(logical_port);
        __atomic_store_n(&qrm60_port_by_logical_port[logical_port], NULL_QRM60_ID,
                         __ATOMIC_RELEASE);
        WORD slot = static_cast<WORD>(p - qrm60_port_ctrl);
        if (qrm60prttop < MAX_QRM60_PORT)
            qrm60prtfreelist[qrm60prttop++] = slot;
    }
    if (p->comled_handle == NULL_COMLED_HANDLE) {
        report_error(ERR_WARNING, "QRM60: removed port had no link monitor");
    } else {
        comled_unregister(p->comled_handle);
        p->comled_handle = NULL_COMLED_HANDLE;
    }
    unlockw_logical_port(RM_QRM60, logical_port);
    return TRUE;
}

BOOL qrm60_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX, WORD io_event) {
    if (io_event == VAREVT_RTRPREF) {
        LPORT logical_port = _get_logical_port(RM_QRM60, physical_port, FALSE);
        QRM60_PORT *p = qrm60_port_of(logical_port);
        if (p && p->device_index == router_index)
            qrm60_prefs_process(p, router_index);
    }
    return io_event == OUTEVT_CREATE;
}

BOOL qrm60_register() {
    COMM_HANDLERS h = reader_handlers(qrm60_init, qrm60_setup, qrm60_remove, qrm60_init_fnc);
    return comm_model_driver_register(RM_QRM60, h);
}

// The serial configuration console link: the byte handler that frames and unframes, the
// receive and transmit buffer pools with their queues (one short lock of the link's own guards
// them all, taken by the byte handler and by every task that sends), the console task that
// executes, relays and acknowledges records and retransmits unacknowledged reports, the
// receive log, flow control and the IP report request ring.
#include "console/links/zebcona.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "cfg/cfgbuf.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "comm/devsetup.h"
#include "comm/serial/async.h"
#include "console/conrpt.h"
#include "console/links/waqnet.h"
#include "console/reports.h"
#include "core/leds.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/changeover/changeover.h"
#include "net/changeover/xover.h"
#include "net/queues.h"
#include "net/transmit.h"
#include "port/win32.h"
#include "tally/sdvtally.h"
#include "util/crc.h"
#include "util/snprintf.h"
#include "util/strings.h"

const char *ZEBcona_format = "38400/7/e/1";
std::atomic<BYTE> ZEBcona_event[MAX_ZEBCONA_EVENT];
std::atomic<BOOL> zeb_console_stopack{FALSE};
std::atomic<BOOL> ZEBcona_standin_online{FALSE};
std::atomic<BOOL> zebcona_tx_hold{FALSE};
std::atomic<BOOL> ZEBcona_standin_configuring{FALSE};

namespace {

enum : WORD { RXB_IDLE = 0, RXB_BUSY = 1, RXB_DONE = 2 };

struct RXBUF_CTRL {
    BYTE buffer[MAX_CONSOLE_MSG_SIZE];
    WORD status;
    WORD bytecount;
    WORD port;
    WORD crc;
    WORD next, prev;
};

struct TXBUF_CTRL {
    BYTE buffer[CONSOLE_FRAME_SIZE];
    WORD status;
    WORD bytecount;
    WORD port;
    WORD crc;
    WORD next, prev;
    WORD retry;
    WORD type;
    DWORD device;
    DWORD generation;
    int timer;
    BOOL queued;
};

struct LIST {
    WORD start = ZEBCONA_NO_BUFFER, end = ZEBCONA_NO_BUFFER;
};

// The byte handler's receive state (only port 1 carries the console).
struct RX_STATE {
    WORD state = 0, substate = 0;
    WORD bytecount = 0; // frame characters still expected
    WORD checksum = 0, accum = 0;
    WORD handle = ZEBCONA_NO_BUFFER;
    WORD put = 0;
    BOOL in_escape = FALSE;
};

// Everything below is guarded by link_lock.
std::mutex link_lock;
RXBUF_CTRL rxbuf[ZEBCONA_RXBUFS];
TXBUF_CTRL txbuf[ZEBCONA_TXBUFS];
WORD rxfree[ZEBCONA_RXBUFS];
WORD rxtop = 0; // entries on the receive free list
WORD txfree[ZEBCONA_TXBUFS];
WORD txtop = 0;
LIST rxqueue;
LIST txqueue[ZEBCONA_PORTS];
RX_STATE rx;
WORD tx_handle = ZEBCONA_NO_BUFFER; // the buffer on the wire
WORD tx_get = 0;

std::atomic<WORD> logical_port{0xFFFF}; // the port the link is set up on
std::atomic<int> rx_timer{0};           // ms left before the console counts as offline
std::atomic<BOOL> rx_just_online{FALSE};
std::atomic<BOOL> console_found{FALSE};
HANDLE rx_wake = 0;
TASKHDL console_task = NULL_TASK;
TASKHDL led_task = NULL_TASK;
// Set by each record and each acknowledged status-device report: LED 15 blinks meanwhile.
std::atomic<int> led_blink_ms{0};
BOOL initialised = FALSE;

// Flow control's high-water flag.
std::mutex tx_available_lock;
BOOL tx_high_water = FALSE;

// Receive log: intervals between records.
constexpr int RX_LOG_SIZE = 32;
constexpr DWORD RX_LOG_NONE = 0x7FFFFFFF;
std::mutex rx_log_lock;
DWORD rx_log[RX_LOG_SIZE];
int rx_log_index = 0;
int rx_log_count = 0;
DWORD rx_interval = RX_LOG_NONE;
DWORD rx_tick = RX_LOG_NONE;
BOOL rx_tick_known = FALSE;

// IP report requests: a ring with room for every node, each pending at most once.
std::mutex ipr_lock;
WORD ipr_ring[ZEBCONA_IPR_NODES];
BOOL ipr_pending[ZEBCONA_IPR_NODES];
WORD ipr_get = 0, ipr_count = 0;

void count(int event) {
    if (event >= 0 && event < MAX_ZEBCONA_EVENT)
        ZEBcona_event[event].fetch_add(1, std::memory_order_relaxed);
}

int hex_digit(BYTE c) {
    return hex_value(static_cast<char>(c));
}

// ---- Lists (link_lock held) ----

template <class B> void list_append(B *bufs, LIST &l, WORD h) {
    bufs[h].next = ZEBCONA_NO_BUFFER;
    bufs[h].prev = l.end;
    if (l.end == ZEBCONA_NO_BUFFER)
        l.start = h;
    else
        bufs[l.end].next = h;
    l.end = h;
}

template <class B> void list_unlink(B *bufs, LIST &l, WORD h) {
    WORD n = bufs[h].next, p = bufs[h].prev;
    if (p == ZEBCONA_NO_BUFFER)
        l.start = n;
    else
        bufs[p].next = n;
    if (n == ZEBCONA_NO_BUFFER)
        l.end = p;
    else
        bufs[n].prev = p;
    bufs[h].next = bufs[h].prev = ZEBCONA_NO_BUFFER;
}

WORD tx_take() {
    if (txtop == 0)
        return ZEBCONA_NO_BUFFER;
    WORD h = txfree[--txtop];
    TXBUF_CTRL &b = txbuf[h];
    b.status = TXB_IDLE;
    b.bytecount = 0;
    b.retry = 0;
    b.type = TXTYPE_STD;
    b.device = ZEBCONA_NO_DEVICE;
    b.generation = 0;
    b.timer = 0;
    b.queued = FALSE;
    b.next = b.prev = ZEBCONA_NO_BUFFER;
    return h;
}

void tx_free(WORD h) {
    TXBUF_CTRL &b = txbuf[h];
    b.status = TXB_IDLE;
    b.type = TXTYPE_STD;
    b.device = ZEBCONA_NO_DEVICE;
    b.queued = FALSE;
    if (txtop < ZEBCONA_TXBUFS)
        txfree[txtop++] = h;
}

void tx_queue_unlink(WORD h) {
    TXBUF_CTRL &b = txbuf[h];
    if (b.queued && b.port < ZEBCONA_PORTS)
        list_unlink(txbuf, txqueue[b.port], h);
    b.queued = FALSE;
}

// Puts the buffer on the wire: its first byte out, the transmit event on.
void tx_wire_finished(WORD port);

void tx_wire_start(WORD port, WORD h) {
    tx_handle = h;
    tx_get = 1;
    if (txbuf[h].bytecount == 0) {
        count(48);
        tx_get = 0;
    } else {
        AsyncSendChar(port, txbuf[h].buffer[0]);
    }
    AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

// Starts an idle transmitter with the first frame of the queue still to go (an earlier one may
// wait behind a frame given up on the wire, or queued while the transmitter was held).
void tx_kick_locked(WORD port) {
    if (tx_handle != ZEBCONA_NO_BUFFER || zebcona_tx_hold.load() || port >= ZEBCONA_PORTS)
        return;
    for (WORD h = txqueue[port].start; h != ZEBCONA_NO_BUFFER; h = txbuf[h].next)
        if (txbuf[h].status == TXB_MSG || txbuf[h].status == TXB_ACK) {
            tx_wire_start(port, h);
            return;
        }
}

void tx_start_locked(WORD port, WORD h, BOOL start) {
    TXBUF_CTRL &b = txbuf[h];
    b.timer = ZEBCONA_TX_TIMEOUT;
    b.port = port;
    if (port >= ZEBCONA_PORTS)
        return;
    list_append(txbuf, txqueue[port], h);
    b.queued = TRUE;
    if (start)
        tx_kick_locked(port);
}

// Escapes and frames a message into b; FALSE (b untouched) when the escaped payload would be
// over 320 characters.
BOOL frame_into(TXBUF_CTRL &b, const BYTE *message, WORD length) {
    BYTE payload[MAX_CONSOLE_MSG_SIZE];
    WORD n = 0;
    for (WORD i = 0; i < length; i++) {
        BYTE c = message[i];
        BOOL escape = c >= 0x80 || c == '$' || c == ';' || c == '/';
        if (n + (escape ? 3 : 1) > MAX_CONSOLE_MSG_SIZE)
            return FALSE;
        if (escape) {
            static const char digits[] = "0123456789ABCDEF";
            payload[n++] = '/';
            payload[n++] = static_cast<BYTE>(digits[c >> 4]);
            payload[n++] = static_cast<BYTE>(digits[c & 15]);
        } else {
            payload[n++] = c;
        }
    }
    char head[8];
    MySnprintf(head, sizeof head, "$%03x", n);
    memcpy(b.buffer, head, 4);
    memcpy(b.buffer + 4, payload, n);
    WORD crc = ZEBcona_crc(b.buffer + 1, static_cast<size_t>(n) + 3);
    char tail[12];
    int t = MySnprintf(tail, sizeof tail, "%x;\r\n", crc);
    memcpy(b.buffer + 4 + n, tail, static_cast<size_t>(t));
    b.bytecount = static_cast<WORD>(4 + n + t);
    b.crc = crc;
    return TRUE;
}

void print_message(WORD h, const BYTE *bytes, WORD n) {
    if (debug_channel_now() != CONSOLE_COMPORT ||
        !(debug_output_verbosity == 0 || (debug_output_verbosity & 1)))
        return;
    dbg_printf("\nTX(%03d):", h);
    for (WORD i = 0; i < n; i++) {
        if (bytes[i])
            dbg_printf("%c", bytes[i]);
        else
            dbg_printf("<0>");
    }
}

// ---- Byte handler ----

void rx_byte(WORD port, BYTE c) {
    // Completed frame: handed to the console task after the lock is let go.
    if (c == '\r')
        rx_timer = ZEBCONA_ONLINE_MS;
    if (c == '$') {
        count(77);
        rx.state = 1;
        rx.substate = 3;
        rx.bytecount = 0;
        rx.checksum = 0;
        rx.accum = 0;
        rx.in_escape = FALSE;
        rx_timer = ZEBCONA_ONLINE_MS;
        return;
    }
    switch (rx.state) {
    case 0:
        count(80);
        count(c == '\r' || c == '\n' ? 76 : 52);
        return;
    case 1: {
        count(81);
        int d = hex_digit(c);
        if (d < 0) {
            count(53);
            rx.state = 0;
            return;
        }
        rx.bytecount = static_cast<WORD>(rx.bytecount * 16 + d);
        rx.checksum = calculate_CRC(c, rx.checksum);
        if (--rx.substate > 0)
            return;
        if (rx.bytecount > MAX_CONSOLE_MSG_SIZE) {
            count(54);
            rx.state = 0;
            return;
        }
        if (rx.handle == ZEBCONA_NO_BUFFER) {
            if (rxtop == 0) {
                count(71);
                count(54);
                rx.state = 0;
                return;
            }
            rx.handle = rxfree[--rxtop];
        }
        RXBUF_CTRL &b = rxbuf[rx.handle];
        rx.put = 0;
        b.status = RXB_BUSY;
        b.port = port;
        b.bytecount = rx.bytecount;
        rx.state = rx.bytecount == 0 ? 3 : 2;
        return;
    }
    case 2: {
        count(82);
        RXBUF_CTRL &b = rxbuf[rx.handle];
        rx.checksum = calculate_CRC(c, rx.checksum);
        if (!rx.in_escape) {
            if (c == '/') {
                b.buffer[rx.put] = 0;
                rx.in_escape = TRUE;
                rx.substate = 2;
            } else {
                b.buffer[rx.put++] = c;
            }
        } else {
            int d = hex_digit(c);
            if (d < 0) {
                count(53);
                rx.state = 0;
                rx.in_escape = FALSE;
                return;
            }
            b.buffer[rx.put] = static_cast<BYTE>(b.buffer[rx.put] * 16 + d);
            if (--rx.substate == 0) {
                rx.in_escape = FALSE;
                b.bytecount = static_cast<WORD>(b.bytecount - 2);
                rx.put++;
            }
        }
        if (--rx.bytecount == 0) {
            // An escape cut short by the length keeps what it read; the record is its bytes.
            if (rx.in_escape) {
                rx.in_escape = FALSE;
                count(53);
                rx.state = 0;
                return;
            }
            rx.state = 3;
        }
        return;
    }
    case 3: {
        count(83);
        int d = hex_digit(c);
        if (d >= 0) {
            rx.accum = static_cast<WORD>(rx.accum * 16 + d);
            return;
        }
        if (c != ';') {
            count(53);
            return;
        }
        rx.state = 0;
        RXBUF_CTRL &b = rxbuf[rx.handle];
        if (rx.accum == rx.checksum) {
            b.crc = rx.accum;
            b.status = RXB_DONE;
            list_append(rxbuf, rxqueue, rx.handle);
            rx.handle = ZEBCONA_NO_BUFFER;
            console_found = TRUE;
            if (rx_wake)
                SetEvent(rx_wake);
        } else {
            b.status = RXB_IDLE;
            count(55);
        }
        return;
    }
    default:
        rx.state = 0;
    }
}

// The buffer on the wire has gone out whole: a message now waits for its acknowledgement (and
// may be acknowledged at once), an acknowledgement is freed by the console task; the next
// queued frame starts.
void tx_wire_finished(WORD port) {
    TXBUF_CTRL &b = txbuf[tx_handle];
    if (b.status == TXB_MSG) {
        b.status = TXB_DONE;
    } else if (b.status == TXB_ACK) {
        b.status = TXB_DELETE;
        if (rx_wake)
            SetEvent(rx_wake);
    }
    tx_handle = ZEBCONA_NO_BUFFER;
    tx_kick_locked(port);
    if (tx_handle == ZEBCONA_NO_BUFFER)
        count(74); // the next transmit-ready event turns the transmitter off
    else
        count(73);
}

void tx_ready(WORD port) {
    count(68);
    if (tx_handle == ZEBCONA_NO_BUFFER) {
        AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, 0);
        return;
    }
    TXBUF_CTRL &b = txbuf[tx_handle];
    if (tx_get < b.bytecount)
        AsyncSendChar(port, b.buffer[tx_get++]);
    if (tx_get >= b.bytecount)
        tx_wire_finished(port);
}

// ---- Records ----

// The create handler of the record's code; FALSE for a text of no known code.
BOOL lookup(const char *record, WORD length, ZEBM_CREATE *fnc) {
    return ZEBM_record_type(record, length, nullptr, fnc) < NUM_MSGTYPE;
}

void rx_log_record() {
    DWORD now = read_timer_tick();
    std::lock_guard<std::mutex> hold(rx_log_lock);
    if (!rx_tick_known) {
        rx_tick_known = TRUE;
        rx_tick = now;
        return;
    }
    DWORD interval = (now - rx_tick) & 0x3FFFFFFF;
    rx_tick = now;
    rx_log[rx_log_index] = interval;
    rx_log_index = (rx_log_index + 1) % RX_LOG_SIZE;
    if (rx_log_count < RX_LOG_SIZE - 1) {
        rx_log_count++;
        return;
    }
    uint64_t sum = 0;
    for (int i = 0; i < RX_LOG_SIZE - 1; i++)
        sum += rx_log[i];
    rx_interval = static_cast<DWORD>(sum / (RX_LOG_SIZE - 1));
}

void rx_log_reset() {
    std::lock_guard<std::mutex> hold(rx_log_lock);
    rx_log_index = 0;
    rx_log_count = 0;
    for (DWORD &d : rx_log)
        d = RX_LOG_NONE;
    rx_interval = RX_LOG_NONE;
    rx_tick = RX_LOG_NONE;
    rx_tick_known = FALSE;
}

WORD rx_free_count() {
    std::lock_guard<std::mutex> hold(link_lock);
    return rxtop;
}

// Releases a report buffer by its type (no link lock held: the releases lock the device).
void release_by_type(WORD port, WORD h, WORD type, BOOL acknowledged) {
    switch (type) {
    case TXTYPE_SDR:
        release_console_sdr(port, h, TRUE);
        break;
    case TXTYPE_TMR:
        release_console_tmr(port, h);
        break;
    case TXTYPE_DTR:
        release_console_dtr(port, h);
        break;
    case TXTYPE_IPR:
        release_console_ipr(port, h);
        break;
    case TXTYPE_RDT:
        release_console_rdt(port, h);
        if (acknowledged)
            send_RDT_report();
        break;
    default:
        break;
    }
}

void handle_ack(WORD port, const BYTE *payload, WORD length) {
    if (zeb_console_stopack.exchange(FALSE)) {
        report_error(ERR_DEBUG, "one rx ack tossed (test)");
        return;
    }
    if (length > 5) {
        count(61); // matches nothing
        report_error(ERR_WARNING, "console: acknowledgement too long");
        return;
    }
    WORD value = 0;
    for (WORD i = 1; i < length; i++) {
        int d = hex_digit(payload[i]);
        if (d < 0) {
            report_error(ERR_WARNING, "console: bad acknowledgement digit");
            break;
        }
        value = static_cast<WORD>(value * 16 + d);
    }
    count(65);
    WORD found = ZEBCONA_NO_BUFFER, type = TXTYPE_STD;
    {
        std::lock_guard<std::mutex> hold(link_lock);
        if (port >= ZEBCONA_PORTS)
            return;
        for (WORD h = txqueue[port].start; h != ZEBCONA_NO_BUFFER; h = txbuf[h].next) {
            if (txbuf[h].status != TXB_DONE || txbuf[h].crc != value)
                continue;
            if (h == tx_handle) {
                count(57);
                continue;
            }
            found = h;
            type = txbuf[h].type;
            tx_queue_unlink(h);
            break;
        }
    }
    if (found == ZEBCONA_NO_BUFFER) {
        count(61);
        report_error(ERR_INFO, "CRC not found");
        return;
    }
    count(60);
    if (type == TXTYPE_SDR)
        led_blink_ms = 250;
    release_by_type(port, found, type, TRUE);
    std::lock_guard<std::mutex> hold(link_lock);
    tx_free(found);
}

void handle_record(WORD port, const BYTE *payload, WORD length, WORD crc) {
    const char *record = reinterpret_cast<const char *>(payload);
    ZEBM_CREATE fnc = nullptr;
    cfg_door_scope door("console link", "serial");
    if (!lookup(record, length, &fnc)) {
        count(58);
        cfg_record_refuse_text(record, length, "no record type has its code");
        return;
    }
    BOOL status_record =
        length >= 2 && (memcmp(record, "SD", 2) == 0 || memcmp(record, "SC", 2) == 0);
    xover_delay(1000, status_record);
    rx_log_record();
    BOOL local = !(waqnet_enabled && ZEBcona_local_console_ignore) ||
                 (length >= 2 && strncasecmp(record, "VC", 2) == 0);
    // Run first: a record refused here goes to no peer and no console either.
    CFG_OUTCOME outcome = CFG_OUTCOME::run;
    if (local)
        outcome =
            cfgbuf_message_run(record, length, MSRC_CONSOLE, waq_message_default_priority, nullptr);
    if (outcome != CFG_OUTCOME::refused) {
        zebnet_cfg_update_request(record, length, MSRC_CONSOLE, fnc);
        waqnet_message_output(record, length);
    }
    led_blink_ms = 250;
    if (rx_free_count() <= 8) {
        count(84);
    } else {
        ZEBcona_send_ack(port, crc, cfgbuf_hold_console(0) ? 0 : 1);
    }
    count(66);
}

void receive_pass() {
    if (!ZEBcona_is_setup())
        return;
    count(64);
    for (;;) {
        BYTE payload[MAX_CONSOLE_MSG_SIZE];
        WORD h, length, crc, port;
        {
            std::lock_guard<std::mutex> hold(link_lock);
            h = rxqueue.start;
            if (h == ZEBCONA_NO_BUFFER)
                break;
            list_unlink(rxbuf, rxqueue, h);
            length = rxbuf[h].bytecount;
            if (length > MAX_CONSOLE_MSG_SIZE)
                length = MAX_CONSOLE_MSG_SIZE;
            memcpy(payload, rxbuf[h].buffer, length);
            crc = rxbuf[h].crc;
            port = rxbuf[h].port;
        }
        if (length == 0) {
            ZEBcona_send_ack(port, crc, 1);
            if (!cfgbuf_activity()) {
                send_time_report();
                send_date_report();
            }
            send_RDT_report();
        } else if (payload[0] == '@') {
            handle_ack(port, payload, length);
        } else {
            handle_record(port, payload, length, crc);
        }
        // Freed only now, so that the record's own buffer counts as in use above.
        std::lock_guard<std::mutex> hold(link_lock);
        rxbuf[h].status = RXB_IDLE;
        if (rxtop < ZEBCONA_RXBUFS)
            rxfree[rxtop++] = h;
    }
    if (rx_just_online.exchange(FALSE))
        zebnet_console_online_detect();
}

void ipr_step() {
    for (;;) {
        WORD node;
        {
            std::lock_guard<std::mutex> hold(ipr_lock);
            if (ipr_count == 0)
                return;
            node = ipr_ring[ipr_get];
            ipr_get = static_cast<WORD>((ipr_get + 1) % ZEBCONA_IPR_NODES);
            ipr_count--;
            if (node < ZEBCONA_IPR_NODES)
                ipr_pending[node] = FALSE;
        }
        if (node < ZEBCONA_IPR_NODES)
            send_ipr_report(node);
    }
}

void reset_all_buffers_locked() {
    txtop = 0;
    for (int h = ZEBCONA_TXBUFS - 1; h >= 0; h--) {
        txbuf[h] = TXBUF_CTRL{};
        txbuf[h].next = txbuf[h].prev = ZEBCONA_NO_BUFFER;
        txbuf[h].device = ZEBCONA_NO_DEVICE;
        txfree[txtop++] = static_cast<WORD>(h);
    }
    for (LIST &l : txqueue)
        l = LIST{};
    tx_handle = ZEBCONA_NO_BUFFER;
}

void transmit_pass(DWORD elapsed) {
    if (!ZEBcona_is_setup())
        return;
    count(85);
    int t = rx_timer.load();
    if (t > 0 && t <= ZEBCONA_ONLINE_MS) {
        int left = t - static_cast<int>(elapsed > ZEBCONA_ONLINE_MS ? ZEBCONA_ONLINE_MS : elapsed);
        if (left < 0)
            left = 0;
        // A '$' or carriage return meanwhile set the timer anew: it is left alone.
        if (rx_timer.compare_exchange_strong(t, left) && left == 0) {
            rx_log_reset();
            conrpt_rdt_restart();
            dbg_printf("(offline) ");
        }
    } else if (t > ZEBCONA_ONLINE_MS) {
        rx_timer = 0;
    }

    WORD port = CONSOLE_COMPORT;
    WORD h = ZEBCONA_NO_BUFFER, status = TXB_IDLE, type = TXTYPE_STD;
    BOOL retry = FALSE, on_wire = FALSE;
    {
        std::lock_guard<std::mutex> hold(link_lock);
        for (WORD b = txqueue[port].start; b != ZEBCONA_NO_BUFFER; b = txbuf[b].next) {
            count(86);
            TXBUF_CTRL &x = txbuf[b];
            if (x.timer > static_cast<int>(elapsed) && x.status != TXB_DELETE) {
                x.timer -= static_cast<int>(elapsed);
                continue;
            }
            count(87);
            x.timer = 0;
            if (x.status == TXB_IDLE) {
                reset_all_buffers_locked();
                report_error(ERR_SOFTWARE, "console: transmit queue corrupt, buffers reset");
                return;
            }
            h = b;
            status = x.status;
            type = x.type;
            break;
        }
        if (h == ZEBCONA_NO_BUFFER)
            goto done;
        count(status == TXB_ACK ? 88 : status == TXB_MSG ? 89 : status == TXB_DELETE ? 90 : 91);
        // A buffer still on the wire stays there until its last byte is out.
        if (h == tx_handle && status != TXB_DELETE) {
            on_wire = TRUE;
            tx_handle = ZEBCONA_NO_BUFFER;
            AsyncEnableInterrupt(port, ASYNC_ENABLE_TX, 0);
        }
        tx_queue_unlink(h);
        if (on_wire)
            tx_kick_locked(port); // the frames behind it go on
        retry = txbuf[h].retry > 0 && status != TXB_DELETE;
        if (retry) {
            txbuf[h].retry--;
            txbuf[h].status = TXB_MSG;
            if (type == TXTYPE_STD) {
                tx_start_locked(port, h, TRUE);
                count(70);
                dbg_printf("(TXretry-%d) ", txbuf[h].retry);
                goto done;
            }
        }
    }
    if (status == TXB_MSG)
        report_error(ERR_WARNING, "TX timeout (Message failed to go) ");
    else if (status == TXB_ACK)
        report_error(ERR_INFO, "TX timeout (Ack failed to go, probably pacing) ");
    if (retry) {
        // Rebuilt from what it reports; one that can no longer be built goes back to the pool.
        if (conrpt_resend(port, h, type)) {
            count(70);
            dbg_printf("(TXretry) ");
            goto done;
        }
    }
    if (status != TXB_DELETE) {
        dbg_printf("(TXfail) ");
        count(67);
    }
    release_by_type(port, h, type, FALSE);
    count(92);
    {
        std::lock_guard<std::mutex> hold(link_lock);
        tx_free(h);
    }
    if (status != TXB_DELETE) {
        if (on_wire)
            report_error(ERR_WARNING, "TX timeout (transmit fail #3)");
        else
            report_error(ERR_INFO, "TX timeout (no ack ?)");
    }
done:
    SDRwait_release();
}

// Panel LED 2 shows the changeover's local mode; LED 15 the console: while it is online in
// local mode its colour, blinking after traffic; online otherwise the idle colour; offline the
// TCP console link's activity (3 for peer units on 10005, 1 for Vexo on 10015) or idle.
void led_step(DWORD elapsed, BOOL *blink_on) {
    WORD online_colour = waqnet_autosetup ? 2 : 1;
    WORD idle_colour = waqnet_autosetup ? 2 : 0;
    BOOL local = xover_local_mode();
    led_write(2, 3, local ? 1 : 0);
    WORD colour = idle_colour;
    if (ZEBcona_online()) {
        if (local) {
            int left = led_blink_ms.load();
            if (left > 0) {
                led_blink_ms =
                    left > static_cast<int>(elapsed) ? left - static_cast<int>(elapsed) : 0;
                *blink_on = !*blink_on;
                colour = *blink_on ? online_colour : 0;
            } else {
                colour = online_colour;
            }
        }
    } else if (waqnet_client_active_check(0)) {
        colour = 3;
    } else if (waqnet_client_active_check(1)) {
        colour = 1;
    }
    led_write(15, 3, colour);
}

DWORD led_task_body(USER_PTR) {
    TASKHDL self = led_task;
    DWORD last = read_timer_tick();
    BOOL blink_on = FALSE;
    for (;;) {
        Sleep(50);
        DWORD now = read_timer_tick();
        led_step(now - last, &blink_on);
        last = now;
        exec_task_return(self);
    }
}

DWORD console_task_body(USER_PTR) {
    TASKHDL self = console_task;
    DWORD last = read_timer_tick();
    for (;;) {
        WaitForSingleObject(rx_wake, 100);
        DWORD now = read_timer_tick();
        DWORD elapsed = now - last;
        last = now;
        receive_pass();
        ipr_step();
        transmit_pass(elapsed);
        exec_task_return(self);
    }
}

} // namespace

// ---- Wire layer ----

WORD ZEBcona_crc(const BYTE *bytes, size_t length) {
    WORD crc = 0;
    for (size_t i = 0; i < length; i++)
        crc = calculate_CRC(bytes[i], crc);
    return crc;
}

void ZEBcona_receive_byte(WORD port, BYTE c) {
    if (!console_found && rx_wake)
        SetEvent(rx_wake);
    std::lock_guard<std::mutex> hold(link_lock);
    rx_byte(port, c);
}

void ZEBcona_interrupt(WORD port, WORD event, void *) {
    if (event == ASYNC_INT_RX) {
        count(69);
        if (rx_timer.load() == 0)
            rx_just_online = TRUE;
        BYTE c = 0;
        int r = AsyncReceiveChar(port, &c);
        if (r != 0) {
            if (r & RXCODE_NODATA)
                count(49);
            else if (r & RXCODE_OVERRUN)
                count(50);
            else if (r & RXCODE_ERROR)
                count(51);
            return;
        }
        ZEBcona_receive_byte(port, c);
    } else if (event == ASYNC_INT_TX) {
        std::lock_guard<std::mutex> hold(link_lock);
        tx_ready(port);
    }
}

BOOL ZEBcona_build_message(WORD port, WORD handle, const BYTE *buffer, WORD length) {
    if (handle >= ZEBCONA_TXBUFS || (length && !buffer))
        return FALSE;
    std::lock_guard<std::mutex> hold(link_lock);
    TXBUF_CTRL &b = txbuf[handle];
    if (!frame_into(b, buffer, length))
        return FALSE;
    b.port = port;
    print_message(handle, b.buffer, b.bytecount);
    return TRUE;
}

WORD ZEBcona_send_message(WORD port, const BYTE *buffer, WORD length) {
    if (length > MAX_CONSOLE_PLAIN || (length && !buffer))
        return ZEBCONA_NO_BUFFER;
    std::lock_guard<std::mutex> hold(link_lock);
    WORD h = tx_take();
    if (h == ZEBCONA_NO_BUFFER) {
        count(72);
        report_error(ERR_WARNING, "txbuf exhaustion");
        return h;
    }
    TXBUF_CTRL &b = txbuf[h];
    if (!frame_into(b, buffer, length)) {
        tx_free(h);
        report_error(ERR_WARNING, "console: message too long once escaped, not sent");
        return ZEBCONA_NO_BUFFER;
    }
    b.status = TXB_MSG;
    b.retry = ZEBCONA_MAX_RETRY;
    b.port = port;
    print_message(h, b.buffer, b.bytecount);
    return h;
}

int ZEBcona_send_ack(WORD port, WORD crc, int start) {
    std::lock_guard<std::mutex> hold(link_lock);
    WORD h = tx_take();
    if (h == ZEBCONA_NO_BUFFER) {
        count(72);
        report_error(ERR_WARNING, "txbuf exhaustion");
        return 0;
    }
    TXBUF_CTRL &b = txbuf[h];
    b.status = TXB_ACK;
    b.type = TXTYPE_STD;
    b.retry = 0;
    char text[24];
    MySnprintf(text, sizeof text, "$005@%04x", crc);
    WORD own = ZEBcona_crc(reinterpret_cast<const BYTE *>(text) + 1, 8);
    int n = MySnprintf(text + 9, sizeof text - 9, "%04x;\r\n", own);
    memcpy(b.buffer, text, static_cast<size_t>(9 + n));
    b.bytecount = static_cast<WORD>(9 + n);
    b.crc = own;
    print_message(h, b.buffer, b.bytecount);
    tx_start_locked(port, h, start != 0);
    return 0;
}

void ZEBcona_tx_start(WORD port, WORD handle) {
    ZEBcona_tx_start2(port, handle, 1);
}

void ZEBcona_tx_start2(WORD port, WORD handle, int start) {
    if (handle >= ZEBCONA_TXBUFS)
        return;
    std::lock_guard<std::mutex> hold(link_lock);
    if (!txbuf[handle].queued)
        tx_start_locked(port, handle, start != 0);
}

BOOL zebcona_tx_replace(WORD handle, WORD type, DWORD device, DWORD generation, const BYTE *message,
                        WORD length) {
    if (handle >= ZEBCONA_TXBUFS)
        return FALSE;
    std::lock_guard<std::mutex> hold(link_lock);
    TXBUF_CTRL &b = txbuf[handle];
    if (!b.queued || b.status != TXB_MSG || handle == tx_handle || b.type != type ||
        b.device != device || b.generation != generation)
        return FALSE;
    if (!frame_into(b, message, length))
        return FALSE;
    print_message(handle, b.buffer, b.bytecount);
    WORD port = b.port;
    tx_queue_unlink(handle);
    tx_start_locked(port, handle, TRUE);
    return TRUE;
}

void zebcona_tx_mark(WORD handle, WORD type, DWORD device, DWORD generation) {
    if (handle >= ZEBCONA_TXBUFS)
        return;
    std::lock_guard<std::mutex> hold(link_lock);
    txbuf[handle].type = type;
    txbuf[handle].device = device;
    txbuf[handle].generation = generation;
}

void zebcona_tx_what(WORD handle, WORD *type, DWORD *device, DWORD *generation) {
    std::lock_guard<std::mutex> hold(link_lock);
    BOOL ok = handle < ZEBCONA_TXBUFS;
    if (type)
        *type = ok ? txbuf[handle].type : static_cast<WORD>(TXTYPE_STD);
    if (device)
        *device = ok ? txbuf[handle].device : ZEBCONA_NO_DEVICE;
    if (generation)
        *generation = ok ? txbuf[handle].generation : 0;
}

BOOL zebcona_tx_rebuild(WORD port, WORD handle, const BYTE *message, WORD length) {
    if (handle >= ZEBCONA_TXBUFS)
        return FALSE;
    std::lock_guard<std::mutex> hold(link_lock);
    TXBUF_CTRL &b = txbuf[handle];
    if (b.queued || !frame_into(b, message, length))
        return FALSE;
    print_message(handle, b.buffer, b.bytecount);
    tx_start_locked(port, handle, TRUE);
    return TRUE;
}

void zebcona_tx_drop(WORD handle) {
    if (handle >= ZEBCONA_TXBUFS)
        return;
    std::lock_guard<std::mutex> hold(link_lock);
    TXBUF_CTRL &b = txbuf[handle];
    if (handle == tx_handle || b.status == TXB_DONE) {
        // On the wire or sent: it ends as a plain message, never rebuilt.
        b.type = TXTYPE_STD;
        b.device = ZEBCONA_NO_DEVICE;
        b.retry = 0;
        return;
    }
    if (!b.queued)
        return;
    tx_queue_unlink(handle);
    tx_free(handle);
}

WORD ZEBcona_rx_free_count() {
    return rx_free_count();
}

void zebcona_tx_release() {
    zebcona_tx_hold = FALSE;
    std::lock_guard<std::mutex> hold(link_lock);
    tx_kick_locked(CONSOLE_COMPORT);
}

WORD ZEBcona_tx_free_count() {
    std::lock_guard<std::mutex> hold(link_lock);
    return txtop;
}

// ---- Records ----

BOOL ZEBcona_record_execute(const char *record, WORD length, WORD source) {
    ZEBM_CREATE fnc = nullptr;
    if (!record || !lookup(record, length, &fnc)) {
        count(58);
        cfg_record_refuse_text(record, record ? length : 0, "no record type has its code");
        return FALSE;
    }
    cfgbuf_message_execute(record, length, source, waq_message_default_priority);
    return TRUE;
}

// ---- State ----

BOOL ZEBcona_online() {
    return rx_timer.load() != 0 || ZEBcona_standin_online.load(std::memory_order_relaxed);
}

BOOL ZEBcona_configuring() {
    if (ZEBcona_standin_configuring.load(std::memory_order_relaxed))
        return TRUE;
    std::lock_guard<std::mutex> hold(rx_log_lock);
    return rx_log_count >= RX_LOG_SIZE - 1 && rx_interval != RX_LOG_NONE && rx_interval < 250;
}

BOOL ZEBcona_tx_busy() {
    return ZEBcona_tx_free_count() < ZEBCONA_TXBUFS / 2;
}

BOOL ZEBcona_tx_available() {
    WORD free = ZEBcona_tx_free_count();
    std::lock_guard<std::mutex> hold(tx_available_lock);
    if (!tx_high_water) {
        if (free <= 491)
            tx_high_water = TRUE;
    } else if (free >= 533) {
        tx_high_water = FALSE;
    }
    return !tx_high_water;
}

void ZEBcona_ipr_request(WORD zebnode) {
    if (zebnode >= ZEBCONA_IPR_NODES) {
        report_error(ERR_WARNING, "console: IP report request for an unknown node");
        return;
    }
    {
        std::lock_guard<std::mutex> hold(ipr_lock);
        if (ipr_pending[zebnode])
            return;
        ipr_ring[(ipr_get + ipr_count) % ZEBCONA_IPR_NODES] = zebnode;
        ipr_count++;
        ipr_pending[zebnode] = TRUE;
    }
    if (rx_wake)
        SetEvent(rx_wake);
}

WORD zebcona_ipr_pending() {
    std::lock_guard<std::mutex> hold(ipr_lock);
    return ipr_count;
}

void zebcona_task_pass(DWORD elapsed) {
    receive_pass();
    ipr_step();
    transmit_pass(elapsed);
}

// ---- Start-up, set-up, removal ----

BOOL ZEBcona_is_setup() {
    return logical_port.load() != 0xFFFF;
}

BOOL ZEBcona_init() {
    logical_port = 0xFFFF;
    rx_log_reset();
    {
        std::lock_guard<std::mutex> hold(ipr_lock);
        ipr_get = ipr_count = 0;
        for (BOOL &b : ipr_pending)
            b = FALSE;
    }
    if (!rx_wake)
        rx_wake = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    {
        std::lock_guard<std::mutex> hold(link_lock);
        reset_all_buffers_locked();
        rxtop = 0;
        for (int h = ZEBCONA_RXBUFS - 1; h >= 0; h--) {
            rxbuf[h] = RXBUF_CTRL{};
            rxbuf[h].next = rxbuf[h].prev = ZEBCONA_NO_BUFFER;
            rxfree[rxtop++] = static_cast<WORD>(h);
        }
        rxqueue = LIST{};
        rx = RX_STATE{};
    }
    conrpt_reset();
    initialised = TRUE;
    // The record-code index the console looks codes up in.
    return cfg_record_index_build();
}

BOOL ZEBcona_uninit() {
    logical_port = 0xFFFF;
    initialised = FALSE;
    return TRUE;
}

BOOL ZEBcona_setup(LPORT port, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX,
                   BOOL first_device) {
    if (!console1_enable)
        return TRUE;
    if (port != CONSOLE_COMPORT) {
        report_error(ERR_WARNING, "console: the console model serves logical port 1 only");
        return TRUE;
    }
    if (ZEBcona_is_setup()) {
        report_error(ERR_WARNING, "console: link already set up");
        return TRUE;
    }
    if (!initialised && !ZEBcona_init())
        return FALSE;
    if (!format || !format[0])
        format = ZEBcona_format;
    {
        std::lock_guard<std::mutex> hold(link_lock);
        rx = RX_STATE{};
        if (rx.handle != ZEBCONA_NO_BUFFER)
            rx.handle = ZEBCONA_NO_BUFFER;
        tx_handle = ZEBCONA_NO_BUFFER;
    }
    {
        std::lock_guard<std::mutex> hold(tx_available_lock);
        tx_high_water = FALSE;
    }
    rx_timer = 0;
    rx_just_online = FALSE;
    conrpt_rdt_restart();
    if (first_device) {
        if (AsyncInstall(port, PS_STD, format, ZEBcona_interrupt, nullptr) != 1) {
            report_error(ERR_WARNING, "console: serial port not installed");
            return TRUE;
        }
        if (console_task == NULL_TASK) {
            TASKHDL t = exec_task_assign();
            if (t != NULL_TASK) {
                console_task = t;
                if (exec_task_create_ex(t, console_task_body, 8000 + EXPRESSION_TASK_STACK, 0, 0, 0,
                                        0, 0) != 0) {
                    exec_task_unassign(t);
                    console_task = NULL_TASK;
                    report_error(ERR_WARNING, "console: task not started");
                }
            }
        }
        if (led_task == NULL_TASK) {
            TASKHDL t = exec_task_assign();
            if (t != NULL_TASK) {
                led_task = t;
                if (exec_task_create_ex(t, led_task_body, 8000, 0, 0, 0, 0, 0) != 0) {
                    exec_task_unassign(t);
                    led_task = NULL_TASK;
                }
            }
        }
        AsyncEnableInterrupt(port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    logical_port = port;
    return TRUE;
}

BOOL ZEBcona_remove(LPORT port, DEVIDX, BOOL last_device) {
    if (!console1_enable)
        return TRUE;
    if (!ZEBcona_is_setup() || port != logical_port.load()) {
        report_error(ERR_WARNING, "console: removal of a link not set up");
        return TRUE;
    }
    logical_port = 0xFFFF;
    if (console_task != NULL_TASK) {
        TASKHDL t = console_task;
        if (rx_wake)
            SetEvent(rx_wake);
        exec_task_delete(t);
        console_task = NULL_TASK;
    }
    if (led_task != NULL_TASK) {
        TASKHDL t = led_task;
        exec_task_delete(t);
        led_task = NULL_TASK;
    }
    if (last_device)
        AsyncUninstall(port);
    std::lock_guard<std::mutex> hold(link_lock);
    tx_handle = ZEBCONA_NO_BUFFER;
    return TRUE;
}

void ZEBcona_register(PPORT, WORD, BOOL, COMM_INIT_FNC) {}

void ZEBcona_prelock(BOOL) {}

void ZEBcona_sdr_delete(DWORD statdev_index) {
    conrpt_sdr_delete(statdev_index);
}

void ZEBcona_bind() {
    COMM_HANDLERS h;
    h.setup = ZEBcona_setup;
    h.remove = ZEBcona_remove;
    h.register_port = ZEBcona_register;
    h.lock = ZEBcona_prelock;
    comm_model_driver_register(RM_ZEBCONA, h);
}

BOOL ZEBcona_port_setup() {
    if (!console1_enable)
        return TRUE;
    // Through the device set-up, so the port list and the port's LED follow the row like any
    // other device; as a changeover request, since a backup unit keeps its console too.
    return comm_device_setup(my_interface_no, CONSOLE_COMPORT, 0, 0, 0, 0, RM_ZEBCONA, 0xFFFF, "",
                             0, TRUE);
}

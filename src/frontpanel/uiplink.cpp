// The framed serial link of the front panel and the changeover unit: the byte handler's
// receive and transmit state machines, the transmit and receive rings and their queue
// operations, all under one recursive link lock shared by both ports.
#include "frontpanel/uiplink.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/serial/async.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "frontpanel/uipevent.h"
#include "log/debugflags.h"
#include "log/logger.h"

UIP_PORT uip_control[MAX_UIP_PORT];
DWORD uip_port_event[MAX_UIP_PORT][UIP_PORT_EVENTS];
const char *const uip_port_name[MAX_UIP_PORT] = {"UIP", "ACO"};
WORD uip_port_lookup[13] = {UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT,
                            UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT,
                            UIP_NO_PORT, UIP_NO_PORT, UIP_NO_PORT};

namespace {

// The front panel's trace switch and the verbosity bits of the message dumps.
constexpr int FLAG_UIP_DEBUG = 0x40;
constexpr WORD VERBOSE_MESSAGES = 0x0002;
constexpr WORD VERBOSE_HEX = 0x0080;
constexpr WORD VERBOSE_QUEUED = 0x0100;

std::recursive_mutex link_mutex;
// The transmit ring of a port ran full and is not yet drained: a panel that does not answer
// fills it, which is said once, not at every status record that finds it full.
bool tx_full_said[MAX_UIP_PORT];

void count(const UIP_PORT &p, unsigned point) {
    uip_port_event_count(p.port_no, point);
}

std::atomic<void (*)(WORD, UIP_LINK_NOTICE)> notify_fn{nullptr};
std::atomic<UIP_RX_PROCESS> rx_process[MAX_UIP_PORT];

BOOL loader_refuses(WORD, BYTE) {
    return FALSE;
}
BOOL loader_refuses_port(WORD) {
    return FALSE;
}
void loader_idle(WORD) {}
UIP_LINK_LOADER loader = {loader_refuses, loader_idle, uip_AsyncSendChar, loader_refuses_port};

constexpr WORD ring_next(WORD index) {
    return static_cast<WORD>((index + 1) & (MAX_TX_BUFFER - 1));
}
static_assert(MAX_TX_BUFFER == 64 && MAX_RX_BUFFER == 64);

void notify(WORD port_no, UIP_LINK_NOTICE notice) {
    if (auto n = notify_fn.load())
        n(port_no, notice);
}

void enable_tx(WORD port_no, BOOL on) {
    AsyncEnableInterrupt(uip_logical_port(port_no), ASYNC_ENABLE_TX, on ? ASYNC_ENABLE_TX : 0);
}

// Starts the frame in the slot after _tx_get1 (new) or in _tx_get1 again (repeat); label
// names the cause in the message dump.
void frame_start(UIP_PORT &p, BOOL repeat, const char *label, int line) {
    p._tx_upcount = 0;
    if (!repeat) {
        p._tx_get1 = ring_next(p._tx_get1);
        p._tx_retry = 0;
    }
    count(p, repeat ? UPE_TX_REPEAT : UPE_TX_FRAME);
    const UIP_TXBUFFER &slot = p._tx_buffer[p._tx_get1];
    uip_print_message(p.port_no, label, slot.buffer, slot.bytecount, line);
    p._tx_dncount = p._tx_buffer[p._tx_get1].bytecount;
    p._tx_state = TXS_BCH;
    p._tx_timer = 50;
    p._tx_timer_gtick = read_timer_tick();
    uip_AsyncSendChar(p.port_no, UIP_SOM);
    enable_tx(p.port_no, TRUE);
}

// A new frame may start: none in progress or awaiting its answer, no answer byte owed, and
// a queued frame that has not gone out yet.
BOOL frame_may_start(const UIP_PORT &p) {
    return p._tx_dncount < 0 && p._tx_timer == 0 && p._tx_acknak == TAK_IDLE &&
           p._tx_get1 == p._tx_get2 && p._tx_put1 != p._tx_get1;
}

// A frame that failed after it took a receive slot gives the slot back.
void rx_release(UIP_PORT &p) {
    if (p._rx_state >= RXS_DATA1 && p._rx_state <= RXS_EOM)
        p._rx_put1 = p._rx_put3;
}

void send_owed_answer(UIP_PORT &p) {
    if ((p._tx_acknak == TAK_ACK || p._tx_acknak == TAK_NAK) && p._tx_dncount < 0) {
        BOOL nak = p._tx_acknak == TAK_NAK;
        p._tx_acknak = nak ? TAK_NAK_BUSY : TAK_ACK_BUSY;
        count(p, nak ? UPE_TX_NAK_SENT : UPE_TX_ACK_SENT);
        uip_AsyncSendChar(p.port_no, nak ? UIP_NAK : UIP_ACK);
        enable_tx(p.port_no, TRUE);
    }
}

void rx_frame_byte(UIP_PORT &p, BYTE byte) {
    switch (p._rx_state) {
    case RXS_IDLE:
        if (byte == UIP_SOM) {
            p._rx_state = RXS_BCH;
            p._rx_checksum = 0;
            // A new frame from the panel ends its menu pause.
            if (p._remote_menu_timer > 0)
                p._remote_menu_timer = 1;
        }
        break;
    case RXS_BCH:
        p._rx_checksum = static_cast<WORD>(p._rx_checksum + byte);
        p._rx_dncount = (byte & 0x7F) << 7;
        p._rx_state = RXS_BCL;
        break;
    case RXS_BCL: {
        p._rx_checksum = static_cast<WORD>(p._rx_checksum + byte);
        p._rx_dncount |= byte & 0x7F;
        // An empty frame carries nothing to take: it is refused like an over-long one.
        if (p._rx_dncount > MAX_RX_BYTE || p._rx_dncount == 0) {
            p._rx_state = RXS_ERR;
            break;
        }
        WORD next = ring_next(p._rx_put1);
        if (next == p._rx_get1) {
            count(p, UPE_RX_RING_FULL);
            p._rx_state = RXS_IDLE; // no room: unanswered, so the peer sends it again
            break;
        }
        p._rx_put3 = p._rx_put1;
        p._rx_put1 = next;
        p._rx_upcount = 0;
        p._rx_state = RXS_DATA1;
        break;
    }
    case RXS_DATA1:
    case RXS_DATA2:
        if (p._rx_state == RXS_DATA1 && byte == UIP_ESC) {
            p._rx_state = RXS_DATA2;
            break;
        }
        if (p._rx_state == RXS_DATA2)
            byte = static_cast<BYTE>(byte + 0xF0);
        p._rx_buffer[p._rx_put1].buffer[p._rx_upcount++] = byte;
        p._rx_checksum = static_cast<WORD>(p._rx_checksum + byte);
        p._rx_state = --p._rx_dncount > 0 ? RXS_DATA1 : RXS_CSH;
        break;
    case RXS_CSH:
        if ((byte ^ (p._rx_checksum >> 7)) & 0x7F) {
            p._rx_put1 = p._rx_put3;
            p._rx_state = RXS_ERR;
        } else {
            p._rx_state = RXS_CSL;
        }
        break;
    case RXS_CSL:
        if ((byte ^ p._rx_checksum) & 0x7F) {
            p._rx_put1 = p._rx_put3;
            p._rx_state = RXS_ERR;
        } else {
            p._rx_state = RXS_EOM;
        }
        break;
    case RXS_EOM:
        if (byte == UIP_EOM) {
            p._rx_buffer[p._rx_put1].bytecount = static_cast<WORD>(p._rx_upcount);
            p._rx_put2 = p._rx_put1;
            p._rx_state = RXS_IDLE;
            p._tx_acknak = TAK_ACK;
            count(p, UPE_RX_FRAME);
            notify(p.port_no, UIP_LINK_NOTICE::rx_msg);
        } else {
            p._rx_put1 = p._rx_put3;
            p._rx_state = RXS_ERR;
        }
        break;
    case RXS_ERR:
    case RXS_BTL:
        p._rx_state = RXS_IDLE;
        break;
    }
}

void rx_byte(UIP_PORT &p, BYTE byte, BOOL error) {
    count(p, UPE_RX_BYTE);
    count(p, UPE_RX_STATE + static_cast<unsigned>(p._rx_state));
    if (error) {
        count(p, UPE_RX_LINE_ERROR);
        rx_release(p);
        p._tx_acknak = TAK_NAK;
        p._rx_state = RXS_IDLE;
        send_owed_answer(p);
        return;
    }
    // The firmware loader's frames and answers.
    if (p._rx_state == RXS_BTL || p._tx_state == TXS_BTL || byte == UIP_BTL_START)
        count(p, UPE_RX_LOADER);
    // A loader frame outlives no loader exchange: the byte is the link's again.
    if (p._rx_state == RXS_BTL && !loader.expected(p.port_no))
        p._rx_state = RXS_IDLE;
    if (p._rx_state == RXS_BTL) {
        if (!loader.rx(p.port_no, byte))
            p._rx_state = RXS_IDLE;
        return;
    }
    if (p._tx_state == TXS_BTL) {
        if (byte == 0xFA || byte == 0xFB) {
            loader.rx(p.port_no, byte);
            p._tx_state = TXS_IDLE;
        }
        return;
    }
    if (byte == UIP_BTL_START && p._rx_state == RXS_IDLE && p._tx_state == TXS_IDLE) {
        // Taken for the loader, a noise byte would make the link deaf to every frame and
        // answer until the next loss of contact, and for good without the loader.
        if (!loader.expected(p.port_no)) {
            count(p, UPE_RX_STRAY);
            return;
        }
        p._rx_state = RXS_BTL;
        if (!loader.rx(p.port_no, byte))
            p._rx_state = RXS_IDLE;
        return;
    }
    switch (byte) {
    case UIP_ACK:
        count(p, UPE_RX_ACK);
        if (p._tx_get1 != p._tx_get2)
            p._tx_get2 = ring_next(p._tx_get2);
        notify(p.port_no, UIP_LINK_NOTICE::tx_ack);
        p._tx_timer = -1;
        return;
    case UIP_NAK:
        if (p._tx_get1 == p._tx_get2) {
            count(p, UPE_RX_NAK_IGNORED);
            return;
        }
        count(p, UPE_RX_NAK);
        notify(p.port_no, UIP_LINK_NOTICE::tx_nak);
        p._tx_timer = 1;
        p._tx_timer_gtick = read_timer_tick();
        return;
    case UIP_MENU:
        count(p, UPE_RX_MENU);
        p._remote_menu_timer = UIP_REMOTE_MENU_PAUSE;
        p._remote_menu_timer_gtick = read_timer_tick();
        return;
    default:
        break;
    }
    // A start byte never stands inside a frame (data from 0xF0 up is escaped, the length and
    // checksum bytes are below 0x80): inside one it drops the partial frame unanswered and
    // starts the next, so junk ahead of a good frame costs that frame nothing.
    if ((byte == UIP_SOM && p._rx_state != RXS_IDLE) ||
        (byte == UIP_EOM && p._rx_state != RXS_EOM)) {
        count(p, UPE_RX_ABANDONED);
        rx_release(p);
        p._rx_state = RXS_IDLE;
        if (byte != UIP_SOM)
            return;
    }
    rx_frame_byte(p, byte);
    if (p._rx_state == RXS_ERR) {
        count(p, UPE_RX_REFUSED);
        p._tx_acknak = TAK_NAK;
        p._rx_state = RXS_IDLE;
    }
    send_owed_answer(p);
}

void tx_ready(UIP_PORT &p) {
    count(p, UPE_TX_READY);
    count(p, UPE_TX_STATE + static_cast<unsigned>(p._tx_state));
    if (p._tx_acknak == TAK_ACK_BUSY || p._tx_acknak == TAK_NAK_BUSY) {
        p._tx_acknak = TAK_IDLE;
        if (p._tx_state == TXS_IDLE)
            enable_tx(p.port_no, FALSE);
    } else if (p._tx_acknak == TAK_ACK || p._tx_acknak == TAK_NAK) {
        // Slipped in between two bytes of an outgoing frame.
        BOOL nak = p._tx_acknak == TAK_NAK;
        count(p, nak ? UPE_TX_NAK_SENT : UPE_TX_ACK_SENT);
        uip_AsyncSendChar(p.port_no, nak ? UIP_NAK : UIP_ACK);
        p._tx_acknak = nak ? TAK_NAK_BUSY : TAK_ACK_BUSY;
        return;
    }
    const UIP_TXBUFFER &slot = p._tx_buffer[p._tx_get1];
    switch (p._tx_state) {
    case TXS_IDLE:
        break;
    case TXS_BCH: {
        if (p._tx_dncount < 1 || p._tx_dncount > MAX_TX_BYTE) {
            enable_tx(p.port_no, FALSE);
            p._tx_state = TXS_IDLE;
            p._tx_dncount = -1;
            break;
        }
        BYTE b = static_cast<BYTE>((slot.bytecount >> 7) & 0x7F);
        uip_AsyncSendChar(p.port_no, b);
        p._tx_checksum = b;
        p._tx_state = TXS_BCL;
        break;
    }
    case TXS_BCL: {
        BYTE b = static_cast<BYTE>(slot.bytecount & 0x7F);
        uip_AsyncSendChar(p.port_no, b);
        p._tx_checksum = static_cast<WORD>(p._tx_checksum + b);
        p._tx_state = slot.bytecount ? TXS_DATA : TXS_CSH;
        break;
    }
    case TXS_DATA: {
        BYTE b = slot.buffer[p._tx_upcount];
        p._tx_checksum = static_cast<WORD>(p._tx_checksum + b);
        if (b < UIP_ESC) {
            uip_AsyncSendChar(p.port_no, b);
            p._tx_upcount++;
            p._tx_state = --p._tx_dncount > 0 ? TXS_DATA : TXS_CSH;
        } else {
            uip_AsyncSendChar(p.port_no, UIP_ESC);
            p._tx_state = TXS_DATA2;
        }
        break;
    }
    case TXS_DATA2:
        uip_AsyncSendChar(p.port_no, static_cast<BYTE>(slot.buffer[p._tx_upcount] + 0x10));
        p._tx_upcount++;
        p._tx_state = --p._tx_dncount > 0 ? TXS_DATA : TXS_CSH;
        break;
    case TXS_CSH:
        uip_AsyncSendChar(p.port_no, static_cast<BYTE>((p._tx_checksum >> 7) & 0x7F));
        p._tx_state = TXS_CSL;
        break;
    case TXS_CSL:
        uip_AsyncSendChar(p.port_no, static_cast<BYTE>(p._tx_checksum & 0x7F));
        p._tx_state = TXS_EOM;
        break;
    case TXS_EOM:
        uip_AsyncSendChar(p.port_no, UIP_EOM);
        enable_tx(p.port_no, FALSE);
        p._tx_upcount = 0;
        p._tx_state = TXS_IDLE;
        p._tx_dncount = -1;
        break;
    case TXS_BTL:
        loader.tx(p.port_no);
        break;
    }
}

} // namespace

LPORT uip_logical_port(WORD port_no) {
    return port_no == UIP_STD_PORT ? uip_com1_port : uip_com2_port;
}

void uip_link_lock() {
    link_mutex.lock();
}

void uip_link_unlock() {
    link_mutex.unlock();
}

void uip_link_clear(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    UIP_PORT &p = uip_control[port_no];
    // An answer owed to the peer survives: the frame that asked for the re-initialisation
    // (a peer's "device has started") is otherwise never acknowledged, and a peer that
    // repeats it would have the link re-initialised once per repeat.
    UIP_TX_ACKNAK owed = p._tx_acknak;
    p.port_no = port_no;
    p._rx_state = RXS_IDLE;
    p._tx_state = TXS_IDLE;
    p._tx_acknak = TAK_IDLE;
    memset(p._rx_buffer, 0, sizeof p._rx_buffer);
    memset(p._tx_buffer, 0, sizeof p._tx_buffer);
    p._rx_upcount = p._rx_dncount = 0;
    p._rx_put1 = p._rx_put2 = p._rx_put3 = p._rx_get1 = p._rx_get2 = 0;
    p._rx_checksum = 0;
    p._tx_get1 = p._tx_get2 = p._tx_put1 = p._tx_put2 = 0;
    tx_full_said[port_no] = false;
    p._tx_upcount = p._tx_dncount = -1;
    p._tx_checksum = 0;
    p._tx_retry = 0;
    p._tx_timer = 0;
    if (owed == TAK_ACK || owed == TAK_NAK) {
        p._tx_acknak = owed;
        send_owed_answer(p); // nothing is going out now
    } else if (owed == TAK_ACK_BUSY || owed == TAK_NAK_BUSY) {
        p._tx_acknak = owed; // its transmitter-ready event still comes
    }
}

void uip_link_notify_register(void (*n)(WORD, UIP_LINK_NOTICE)) {
    notify_fn = n;
}

void uip_rx_process_register(WORD port_no, UIP_RX_PROCESS process) {
    if (port_no < MAX_UIP_PORT)
        rx_process[port_no] = process;
}

void uip_link_loader_register(const UIP_LINK_LOADER *l) {
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    if (!l) {
        loader = {loader_refuses, loader_idle, uip_AsyncSendChar, loader_refuses_port};
        return;
    }
    if (l->rx)
        loader.rx = l->rx;
    if (l->tx)
        loader.tx = l->tx;
    if (l->send)
        loader.send = l->send;
    if (l->expected)
        loader.expected = l->expected;
}

void uip_interrupt(WORD logical_port, WORD interrupt_type, void *) {
    if (logical_port >= 13)
        return;
    WORD port_no = uip_port_lookup[logical_port];
    if (port_no >= MAX_UIP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    UIP_PORT &p = uip_control[port_no];
    switch (interrupt_type) {
    case ASYNC_INT_MODEM:
        AsyncGetPortStatus(logical_port, PSR_FLOW);
        break;
    case ASYNC_INT_TX:
        tx_ready(p);
        break;
    case ASYNC_INT_RX: {
        BYTE byte = 0;
        int error = AsyncReceiveChar(logical_port, &byte);
        rx_byte(p, byte, error != 0);
        break;
    }
    case ASYNC_INT_RXERROR: {
        BYTE byte;
        AsyncReceiveChar(logical_port, &byte);
        break;
    }
    default:
        report_error(ERR_FATAL, "Front panel link: unknown serial event");
        break;
    }
}

void uip_link_rx_byte(WORD port_no, BYTE byte, BOOL error) {
    if (port_no >= MAX_UIP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    rx_byte(uip_control[port_no], byte, error);
}

BOOL uip_link_install(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return FALSE;
    LPORT lport = uip_logical_port(port_no);
    if (lport > 12)
        return FALSE;
    uip_port_lookup[lport] = port_no;
    uip_control[port_no].port_no = port_no;
    if (!AsyncInstallUIP(lport, PS_STD, "38400/8/n/1", uip_interrupt, nullptr))
        return FALSE;
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    return TRUE;
}

WORD uip_tx_write(WORD port_no, const BYTE *wpt, WORD bytecount, int line) {
    if (port_no >= MAX_UIP_PORT)
        return UIPTX_NULL;
    if (bytecount == 0)
        return UIPTX_IDLE;
    if (bytecount > MAX_TX_BYTE) {
        uip_port_event_count(port_no, UPE_TX_TOO_LONG);
        report_error(ERR_SOFTWARE, "Front panel message too long");
        return UIPTX_NULL;
    }
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    UIP_PORT &p = uip_control[port_no];
    count(p, UPE_TX_WRITE);
    WORD slot = ring_next(p._tx_put1);
    if (slot == p._tx_get2) {
        count(p, UPE_TX_BUFFER_FULL);
        if (!tx_full_said[port_no])
            report_error(ERR_WARNING, "****** out of transmit buffers ****** ");
        tx_full_said[port_no] = true;
        return UIPTX_BUFFER;
    }
    tx_full_said[port_no] = false;
    memcpy(p._tx_buffer[slot].buffer, wpt, bytecount);
    p._tx_buffer[slot].bytecount = bytecount;
    p._tx_put1 = slot;
    if (!frame_may_start(p)) {
        if (debug_output_verbosity & VERBOSE_QUEUED)
            uip_print_message(port_no, "T2 ", wpt, bytecount, line);
        return UIPTX_BUSY;
    }
    frame_start(p, FALSE, "T1 ", line);
    return UIPTX_SENT;
}

WORD uip_tx_start(WORD port_no, int line) {
    if (port_no >= MAX_UIP_PORT)
        return UIPTX_NULL;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    UIP_PORT &p = uip_control[port_no];
    if (!frame_may_start(p))
        return UIPTX_NULL;
    frame_start(p, FALSE, "T4 ", line);
    return UIPTX_SENT;
}

WORD uip_tx_retry(WORD port_no, BOOL timeout, int line) {
    if (port_no >= MAX_UIP_PORT)
        return UIPTX_IDLE;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    UIP_PORT &p = uip_control[port_no];
    if (p._tx_put1 == p._tx_get2)
        return UIPTX_IDLE;
    if (!timeout && p._tx_dncount >= 0)
        return UIPTX_BUSY;
    // Nothing is out awaiting its answer (the last frame sent was acknowledged): the oldest
    // unacknowledged frame has not gone out yet, so it starts now as a new frame. Repeating
    // the slot at _tx_get1 would send the acknowledged frame again and, on the third time,
    // drop the queued one unsent.
    if (p._tx_get1 == p._tx_get2) {
        if (p._tx_dncount >= 0 || p._tx_acknak != TAK_IDLE)
            return UIPTX_BUSY;
        frame_start(p, FALSE, "T4 ", line);
        return UIPTX_SENT;
    }
    p._tx_retry++;
    if (p._tx_retry <= 2) {
        frame_start(p, TRUE, "T3 ", line);
        return UIPTX_SENT;
    }
    count(p, UPE_TX_ABORT);
    p._tx_get2 = ring_next(p._tx_get2);
    p._tx_state = TXS_IDLE;
    p._tx_dncount = -1;
    p._tx_timer = 0;
    p._tx_retry = 0;
    enable_tx(port_no, FALSE);
    return UIPTX_ABORT;
}

void uip_tx_timer_clear(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    uip_control[port_no]._tx_timer = 0;
}

BOOL uip_tx_ack(WORD port_no, int) {
    if (port_no >= MAX_UIP_PORT)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    UIP_PORT &p = uip_control[port_no];
    if (p._tx_acknak != TAK_IDLE)
        return FALSE;
    if (p._tx_dncount < 0 && p._tx_timer < 1) {
        p._tx_acknak = TAK_ACK_BUSY;
        uip_AsyncSendChar(port_no, UIP_ACK);
        enable_tx(port_no, TRUE);
        return TRUE;
    }
    p._tx_acknak = TAK_ACK;
    return FALSE;
}

BOOL uip_tx_btlmsg(WORD port_no, BYTE chr) {
    if (port_no >= MAX_UIP_PORT)
        return FALSE;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    uip_control[port_no]._tx_state = TXS_BTL;
    loader.send(port_no, chr);
    enable_tx(port_no, TRUE);
    return TRUE;
}

void uip_AsyncSendChar(WORD port_no, BYTE chr) {
    if (port_no < MAX_UIP_PORT)
        AsyncSendChar(uip_logical_port(port_no), chr);
}

int uip_rx_take(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return 0;
    UIP_PORT &p = uip_control[port_no];
    int taken = 0;
    for (;;) {
        UIP_RXBUFFER message;
        {
            std::lock_guard<std::recursive_mutex> hold(link_mutex);
            if (p._rx_get1 == p._rx_put2)
                break;
            p._rx_get1 = ring_next(p._rx_get1);
            message.bytecount = p._rx_buffer[p._rx_get1].bytecount;
            memcpy(message.buffer, p._rx_buffer[p._rx_get1].buffer, message.bytecount);
        }
        taken++;
        uip_port_event_count(port_no, UPE_RX_TAKEN);
        if (UIP_RX_PROCESS process = rx_process[port_no].load())
            process(port_no, RXE_READY, message.buffer, message.bytecount);
    }
    return taken;
}

int uip_tx_queued(WORD port_no) {
    if (port_no >= MAX_UIP_PORT)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(link_mutex);
    const UIP_PORT &p = uip_control[port_no];
    return (p._tx_put1 - p._tx_get2) & (MAX_TX_BUFFER - 1);
}

void uip_port_event_count(WORD port_no, unsigned point) {
    if (port_no < MAX_UIP_PORT && point < UIP_PORT_EVENTS)
        __atomic_fetch_add(&uip_port_event[port_no][point], 1u, __ATOMIC_RELAXED);
}

namespace {

BOOL message_dump_on() {
    return debug_flag[FLAG_UIP_DEBUG] && (debug_output_verbosity & VERBOSE_MESSAGES);
}

const char *dump_port_name(WORD port_no) {
    return port_no < MAX_UIP_PORT ? uip_port_name[port_no] : "?";
}

} // namespace

void uip_print_message(WORD port_no, const char *str, const BYTE *buffer, WORD bytecount,
                       int line) {
    if (!message_dump_on())
        return;
    if (debug_output_verbosity & VERBOSE_HEX) {
        uip_print_message2(port_no, str, buffer, bytecount, line);
        return;
    }
    std::string text;
    if (!buffer || bytecount == 0) {
        text = "<zero length message> ";
    } else {
        for (WORD i = 0; i < bytecount; i++) {
            if (buffer[i] >= 32) {
                text += static_cast<char>(buffer[i]);
            } else {
                char hex[8];
                snprintf(hex, sizeof hex, "[%02x]", buffer[i]);
                text += hex;
            }
        }
    }
    uip_debug_lock();
    dbg_printf("\n%s[%d,%04d] %s: %s", dump_port_name(port_no), port_no, line, str, text.c_str());
    uip_debug_unlock();
}

void uip_print_message2(WORD port_no, const char *str, const BYTE *buffer, WORD bytecount,
                        int line) {
    if (!message_dump_on())
        return;
    std::string text;
    if (!buffer || bytecount == 0)
        text = "<zero length message> ";
    for (WORD i = 0; buffer && i < bytecount; i++) {
        char hex[8];
        snprintf(hex, sizeof hex, "%s%02x ", i > 0 && i % 20 == 0 ? "\n" : "", buffer[i]);
        text += hex;
    }
    uip_debug_lock();
    dbg_printf("\n%s[%d,%04d] %s: %s", dump_port_name(port_no), port_no, line, str, text.c_str());
    uip_debug_unlock();
}

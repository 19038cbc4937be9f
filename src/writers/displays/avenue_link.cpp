// The Avenue link: framed requests with a checksum, one at a time, each answered by its chassis.
// The port task sends and waits (the exchange); the serial callback receives byte by byte, checks
// the answer against the outstanding request and publishes it in a ring of 32 slots.
#include <cstring>

#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "util/bytetrace.h"
#include "writers/displays/avenue.h"
#include "writers/serintpt.h"
#include "writers/sertx.h"

AVENUE_COMM_CTRL avenue_comm[AVENUE_LPORTS];
std::atomic<SDVIDX> avenue_disable{NULL_SDVIDX};

namespace {

constexpr DWORD AVNU_TX_LONG_TIMEOUT = 500;
constexpr DWORD AVNU_TX_SHORT_TIMEOUT = 250;
constexpr LONG AVNU_RX_GAP = 20;

bool debug_port(LPORT lport) {
    return debug_channel_now() == lport;
}

// The receive side drops the frame under way.
void rx_abandon(AVENUE_COMM_CTRL &c) {
    c._rx_put.store(c.rx_put_old.load());
    c._rx_state.store(RXS_BCH);
}

void rx_refuse(AVENUE_COMM_CTRL &c) {
    c._tx_state.store(AVTXS_NAKD, std::memory_order_release);
}

// Whether a type 2 answer fits the outstanding request.
bool reply_fits(AVENUE_COMM_CTRL &c, AVENUE_RXBUFFER &slot) {
    WORD expected = c.tx_cmd.load();
    if (slot.type != c.tx_type.load())
        return false;
    switch (slot.cmd) {
    case AVRSP_CHH:
    case AVRSP_CNT:
        return expected == 0x0002;
    case AVRSP_MDH:
        return expected == 0x0005;
    case AVRSP_MNT:
        return expected == 0x0027 || expected == 0x0029 || expected == 0x0015 || expected == 0x0005;
    case AVRSP_SCV:
        if ((expected & 0xFF) != 0x15)
            return false;
        slot.reply = (expected & 0x0100) != 0;
        return true;
    case AVRPL_STR:
    case AVRSP_STR:
        return expected == slot.cmd;
    default:
        return true;
    }
}

} // namespace

WORD avenue_frame_build(WORD type, WORD address, const BYTE *payload, WORD length, BYTE *out) {
    if (length == 0 || length > AVENUE_PAYLOAD_MAX || (type != 1 && type != 2))
        return 0;
    WORD n = 2;
    out[n++] = static_cast<BYTE>(type);
    if (type == 2) {
        WORD id = static_cast<WORD>(address + 1);
        out[n++] = static_cast<BYTE>(id >> 8);
        out[n++] = static_cast<BYTE>(id);
    }
    memcpy(out + n, payload, length);
    n = static_cast<WORD>(n + length);
    WORD total = static_cast<WORD>(n + 1);
    out[0] = static_cast<BYTE>(total >> 8);
    out[1] = static_cast<BYTE>(total);
    BYTE sum = 0;
    for (WORD i = 0; i < n; i++)
        sum = static_cast<BYTE>(sum + out[i]);
    out[n] = static_cast<BYTE>(-sum);
    return total;
}

void avenue_link_reset_state(LPORT lport) {
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    c._rx_get = c._rx_put2 = c._rx_put = 0;
    c._rx_state = RXS_BCH;
    c._tx_get = c._tx_put = 0;
    c._tx_state.store(AVTXS_IDLE, std::memory_order_release);
}

void avenue_rx_byte(LPORT lport, BYTE byte, WORD code) {
    if (lport >= AVENUE_LPORTS)
        return;
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    int32_t tick = c.rx_gtick.load();
    LONG gap = exec_elapsed_time(&tick);
    c.rx_gtick.store(tick);
    if (gap > AVNU_RX_GAP && c._rx_state.load() != RXS_BCH)
        rx_abandon(c);
    if (code != 0)
        return;
    WORD state = c._rx_state.load();
    AVENUE_RXBUFFER &slot = c.rxbuffer[c._rx_put.load() % MAX_AVNURXBUF];
    if (state != RXS_BCH) {
        c._rx_checksum = static_cast<WORD>(c._rx_checksum + byte);
        if (state >= RXS_TYPE)
            c._rx_dncount = static_cast<int16_t>(c._rx_dncount - 1);
    }
    auto body_follows = [&](WORD next_state) {
        // A length below the frame's least drops the frame at once.
        c._rx_state = c._rx_dncount < 1 ? static_cast<WORD>(RXS_CS) : next_state;
        if (c._rx_dncount < 0)
            rx_abandon(c);
    };
    switch (state) {
    case RXS_BCH: {
        c.rx_put_old = c._rx_put.load();
        WORD put = static_cast<WORD>((c._rx_put + 1) % MAX_AVNURXBUF);
        if (put == c._rx_get.load()) {
            // The ring is full: it is emptied whole and the byte dropped.
            c._rx_get = c._rx_put2 = c._rx_put = 0;
            break;
        }
        c._rx_put = put;
        c._rx_checksum = byte;
        c._rx_dncount = byte;
        c._rx_state = RXS_BCL;
        break;
    }
    case RXS_BCL: {
        int total = c._rx_dncount * 256 + byte;
        c._rx_dncount = static_cast<int16_t>(total - 2);
        if (total < 5) {
            rx_abandon(c);
            break;
        }
        c._rx_state = RXS_TYPE;
        break;
    }
    case RXS_TYPE: {
        AVENUE_RXBUFFER &s = c.rxbuffer[c._rx_put.load() % MAX_AVNURXBUF];
        s.type = byte;
        s.bytecount = 0;
        s.reply = FALSE;
        if (byte == 1) {
            c._rx_state = RXS_CMD;
        } else if (byte == 2) {
            // A type 2 frame is at least 8 bytes long: 3 remain after its id and command.
            if (c._rx_dncount < 5)
                rx_abandon(c);
            else
                c._rx_state = RXS_IDH;
        }
        break;
    }
    case RXS_IDH:
        slot.id = byte;
        c._rx_state = RXS_IDL;
        break;
    case RXS_IDL:
        slot.id = static_cast<WORD>(slot.id * 256 + byte);
        c._rx_state = RXS_CMDH;
        break;
    case RXS_CMD:
        slot.cmd = byte;
        slot.bytecount = 0;
        slot.channel = static_cast<BYTE>(c.tx_channel.load());
        body_follows(c._rx_dncount < 2 ? RXS_CS : RXS_DATA);
        break;
    case RXS_CMDH:
        slot.cmd = byte;
        slot.channel = static_cast<BYTE>(c.tx_channel.load());
        c._rx_state = RXS_CMDL;
        break;
    case RXS_CMDL:
        slot.cmd = static_cast<WORD>(slot.cmd * 256 + byte);
        slot.bytecount = 0;
        slot.reply = FALSE;
        body_follows(c._rx_dncount < 2 ? RXS_CS : RXS_DATA);
        if (c._rx_state != RXS_BCH && !reply_fits(c, slot))
            rx_refuse(c);
        break;
    case RXS_DATA:
        if (slot.bytecount >= 128) {
            rx_abandon(c);
            break;
        }
        slot.buffer[slot.bytecount++] = byte;
        if (c._rx_dncount == 1)
            c._rx_state = RXS_CS;
        break;
    case RXS_CS: {
        if (slot.bytecount < 128)
            slot.buffer[slot.bytecount++] = byte;
        bool good = c._rx_dncount == 0 && (c._rx_checksum & 0xFF) == 0;
        WORD tx = c._tx_state.load(std::memory_order_acquire);
        if (good && tx == AVTXS_WAITING) {
            c._tx_state.store(AVTXS_ACKD, std::memory_order_release);
            c._rx_put2.store(c._rx_put.load(), std::memory_order_release);
            MAILBOX_DATA data = {};
            exec_mailbox_post(&data, &c.avenue_tx_rdy);
        } else {
            // Refused, broken or unasked for: the frame never reaches the ring.
            if (tx == AVTXS_WAITING || tx == AVTXS_NAKD) {
                c._tx_state.store(AVTXS_NAKD, std::memory_order_release);
                MAILBOX_DATA data = {};
                exec_mailbox_post(&data, &c.avenue_tx_rdy);
            }
            c._rx_put = c.rx_put_old.load();
        }
        c._rx_state = RXS_BCH;
        break;
    }
    default:
        c._rx_state = RXS_BCH;
        break;
    }
}

BOOL avenue_rx_take(LPORT lport, AVENUE_RXBUFFER *frame) {
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    WORD published = c._rx_put2.load(std::memory_order_acquire);
    WORD get = c._rx_get.load();
    if (get == published)
        return FALSE;
    get = static_cast<WORD>((get + 1) % MAX_AVNURXBUF);
    *frame = c.rxbuffer[get];
    c._rx_get.store(get);
    return TRUE;
}

void avenue_intpt(WORD lport, WORD code, void *) {
    if (lport >= AVENUE_LPORTS)
        return;
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    switch (code) {
    case ASYNC_INT_TX: {
        WORD state = c._tx_state.load(std::memory_order_acquire);
        if (state == AVTXS_SENDING) {
            WORD get = c._tx_get.load();
            WORD put = c._tx_put.load();
            if (get + 1 >= put) {
                // Waiting before the last byte leaves: a quick answer finds the request open.
                AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
                c._tx_state.store(AVTXS_WAITING, std::memory_order_release);
            }
            if (get < put) {
                c._tx_get = static_cast<WORD>(get + 1);
                if (!sertx_send(lport, &c.tx_breaks, false, c.txbuffer[get])) {
                    // Dropped whole: nothing of it reaches a reopened line, and no answer
                    // counts for it. A frame begun meanwhile keeps its state.
                    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
                    c._tx_get = c._tx_put.load();
                    WORD from = get + 1 >= put ? AVTXS_WAITING : AVTXS_SENDING;
                    c._tx_state.compare_exchange_strong(from, AVTXS_IDLE);
                }
            }
        } else if (state != AVTXS_IDLE) {
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        }
        break;
    }
    default:
        serintpt_rest(lport, code, avenue_rx_byte);
        break;
    }
}

void comm_reset(LPORT lport) {
    if (lport >= AVENUE_LPORTS)
        return;
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    if (debug_port(lport))
        dbg_printf("\nAVNU(%d) comm RESET ", lport);
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
    exec_task_delay(0, 100);
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, &c.avenue_tx_rdy);
    exec_mailbox_pend(nullptr, &c.avenue_tx_rdy, 20);
    avenue_link_reset_state(lport);
}

DWORD _avenue_buffer_write(LPORT lport, WORD address, WORD type, const BYTE *payload, WORD length,
                           BOOL wait, int line, const char *file) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    if (avenue_disable.load() != NULL_SDVIDX)
        return COMERR_OK;
    if (length > AVENUE_PAYLOAD_MAX) {
        _report_error(ERR_SOFTWARE, "avenue tx string too long", file, line, FALSE, FALSE);
        return COMERR_GENERAL;
    }
    if (length == 0)
        return COMERR_GENERAL;
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    WORD n = avenue_frame_build(type, address, payload, length, c.txbuffer);
    c._tx_get = 0;
    c._tx_put = n;
    if (debug_port(lport)) {
        dbg_printf("\nAVNU(%d) tx: ", lport);
        WORD header = type == 1 ? 4 : 7;
        bytes_trace(c.txbuffer, n, [header, n](WORD i, BYTE b) {
            return i < header || i == n - 1 || b < 0x20 || b >= 0x80;
        });
    }
    // A late answer of an earlier exchange must not count for this one.
    exec_mailbox_pend(nullptr, &c.avenue_tx_rdy, 1);
    c._tx_state.store(AVTXS_SENDING, std::memory_order_release);
    int pauses = 0;
    while (c._rx_state.load() != RXS_BCH && pauses < 100) {
        if (debug_port(lport))
            dbg_printf("\nAVNU(%d) tx wait for RXdone: ", lport);
        exec_task_delay(0, 10);
        pauses++;
    }
    if (c._rx_state.load() != RXS_BCH) {
        if (debug_port(lport))
            dbg_printf("\nAVNU(%d) Receiver reset: ", lport);
        c._rx_get = c._rx_put = c._rx_put2 = 0;
        c._rx_state = RXS_BCH;
    }
    c._tx_get = 1;
    if (!sertx_send(lport, &c.tx_breaks, true, c.txbuffer[0])) {
        // The line broke at the first byte: the frame is dropped and waits out its answer.
        c._tx_get = n;
        c._tx_state.store(AVTXS_IDLE, std::memory_order_release);
    } else if (n <= 1)
        c._tx_state.store(AVTXS_WAITING, std::memory_order_release);
    else
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    RET_CODE r = exec_mailbox_pend(nullptr, &c.avenue_tx_rdy,
                                   wait ? AVNU_TX_LONG_TIMEOUT : AVNU_TX_SHORT_TIMEOUT);
    DWORD result;
    WORD state = c._tx_state.load(std::memory_order_acquire);
    if (r != RET_OK) {
        result = wait ? COMERR_TIMEOUT : COMERR_OK;
        if (debug_port(lport))
            dbg_printf("\nAVNU(%d) tx timeout: code 0x%04x ", lport, static_cast<unsigned>(result));
        comm_reset(lport);
    } else if (state == AVTXS_NAKD) {
        if (debug_port(lport))
            dbg_printf("\nAVNU(%d) tx NAKD ", lport);
        comm_reset(lport);
        result = COMERR_TIMEOUT;
    } else if (state == AVTXS_ACKD) {
        if (debug_port(lport))
            dbg_printf("\nAVNU(%d) tx ACKD ", lport);
        avenue_link_answered(lport);
        result = COMERR_OK;
    } else {
        dbg_printf("\nAVNU(%d) error: tx_state = %d", lport, state);
        report_error(ERR_SOFTWARE, "Invalid TX state");
        comm_reset(lport);
        result = COMERR_TIMEOUT;
    }
    WORD record = c.avenue_port_index.load();
    if (record < MAX_AVENUE_PORT) {
        avenue_model_lock(record);
        if (result == COMERR_TIMEOUT)
            chassis_offline(record, address, 1);
        else
            chassis_comm_ok(record, address);
        avenue_model_unlock(record);
    }
    c._tx_state.store(AVTXS_IDLE, std::memory_order_release);
    return result;
}

namespace {
DWORD request(LPORT lport, WORD address, WORD type, WORD expect, WORD channel, const BYTE *p,
              WORD n, BOOL wait) {
    AVENUE_COMM_CTRL &c = avenue_comm[lport];
    c.tx_type = type;
    c.tx_cmd = expect;
    c.tx_channel = channel;
    return avenue_buffer_write(lport, address, type, p, n, wait);
}
} // namespace

DWORD avenue_write_sync(LPORT lport) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    const BYTE p[] = {AVCMD_SYN};
    return request(lport, 0, 1, AVRSP_SYN, avenue_comm[lport].tx_channel, p, sizeof p, TRUE);
}

DWORD avenue_write_chassis_request(LPORT lport, WORD address) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    const BYTE p[] = {0x00, 0x01};
    return request(lport, address, 2, 0x0002, 255, p, sizeof p, FALSE);
}

DWORD avenue_write_module_request(LPORT lport, WORD address, BYTE slot) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    const BYTE p[] = {0x00, 0x04, static_cast<BYTE>(slot + 1)};
    return request(lport, address, 2, 0x0005, 255, p, sizeof p, TRUE);
}

DWORD avenue_channel_select(LPORT lport, AVNUSELECT at, BOOL select) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    AVNUSELECT &was = avenue_comm[lport].select;
    if (!select && was.address == at.address && was.slot == at.slot && was.channel == at.channel)
        return COMERR_OK;
    WORD value = static_cast<WORD>(at.channel + 1);
    const BYTE p[] = {0x00,
                      0x16,
                      static_cast<BYTE>(at.slot + 1),
                      AVPAR_SELECT,
                      static_cast<BYTE>(value >> 8),
                      static_cast<BYTE>(value),
                      0x00};
    DWORD r = request(lport, at.address, 2, 0x0015, at.channel, p, sizeof p, TRUE);
    was = at;
    return r;
}

DWORD avenue_send_control(LPORT lport, AVNUSELECT at, BYTE parameter, WORD value) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    const BYTE p[] = {0x00,
                      0x16,
                      static_cast<BYTE>(at.slot + 1),
                      parameter,
                      static_cast<BYTE>(value >> 8),
                      static_cast<BYTE>(value),
                      0x00};
    return request(lport, at.address, 2, 0x0015, at.channel, p, sizeof p, TRUE);
}

DWORD avenue_send_text(LPORT lport, AVNUSELECT at, const char *text) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    BYTE p[AVENUE_PAYLOAD_MAX];
    p[0] = 0x00;
    p[1] = 0x28;
    p[2] = static_cast<BYTE>(at.slot + 1);
    p[3] = static_cast<BYTE>(at.channel + 1);
    size_t n = strnlen(text, 95);
    memcpy(p + 4, text, n);
    p[4 + n] = 0x00;
    return request(lport, at.address, 2, 0x0029, 255, p, static_cast<WORD>(5 + n), TRUE);
}

DWORD avenue_read_text(LPORT lport, AVNUSELECT at) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    const BYTE p[] = {0x00, 0x26, static_cast<BYTE>(at.slot + 1),
                      static_cast<BYTE>(at.channel + 1)};
    return request(lport, at.address, 2, 0x0027, 255, p, sizeof p, TRUE);
}

DWORD avenue_read_control(LPORT lport, AVNUSELECT at, BYTE parameter, BOOL select) {
    if (lport >= AVENUE_LPORTS)
        return COMERR_GENERAL;
    DWORD r = avenue_channel_select(lport, at, select);
    if (r != COMERR_OK)
        return r;
    const BYTE p[] = {0x00, 0x14, static_cast<BYTE>(at.slot + 1), parameter};
    return request(lport, at.address, 2, AVRPL_SCV, at.channel, p, sizeof p, TRUE);
}

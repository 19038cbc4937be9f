// The SOH/EOT receiver shared by the Encore and Indexed Native transports: frames are checked
// as they come, a good one is left in its slot as a string (the checksum cut off), and every
// frame gets the answer it is due. A frame that was answered with an error is dropped then and
// there, so that the next frame is not answered a second time for it.
#include "readers/gv/encore/receiver.h"

#include <cstring>

namespace {

const char HEX_UPPER[] = "0123456789ABCDEF";

WORD load16(const WORD *w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

// Starts a new slot on SOH; an unfinished message is dropped with 0x78.
void new_slot(GVRX *rx, GVRX_RESULT *r) {
    if (rx->rx_msg_put2 != rx->rx_msg_put1) {
        rx->rx_msg_put1 = rx->rx_msg_put2;
        r->ack = GVRX_NAK_SOH;
    }
    WORD candidate = static_cast<WORD>((rx->rx_msg_put1 + 1) % GVRX_SLOTS);
    if (candidate == load16(&rx->rx_msg_get)) {
        rx->rxstate = RX_DISCARD;
    } else {
        rx->rx_msg_put1 = candidate;
        memset(rx->data[candidate], 0, GVRX_SLOT_SIZE);
        rx->rxptr = 0;
        rx->rxstate = RX_MSG;
    }
    rx->rxcs = 0;
    rx->rxcnt = 0;
    rx->rxerr = 0;
    rx->last_rxchr1 = rx->last_rxchr2 = 0;
}

// The answered frame goes: its slot is free for the next one.
void drop_frame(GVRX *rx, BYTE code, GVRX_RESULT *r) {
    r->ack = code;
    rx->rx_msg_put1 = rx->rx_msg_put2;
    rx->rxstate = RX_IDLE;
    rx->rxerr = 0;
}

BOOL checksum_right(const GVRX *rx) {
    BYTE cs = static_cast<BYTE>(-(rx->rxcs - static_cast<signed char>(rx->last_rxchr1) -
                                  static_cast<signed char>(rx->last_rxchr2)));
    return rx->rxcnt >= rx->min_count && HEX_UPPER[cs >> 4] == rx->last_rxchr2 &&
           HEX_UPPER[cs & 0x0F] == rx->last_rxchr1;
}

void count_byte(GVRX *rx, BYTE ch, BOOL store) {
    rx->last_rxchr2 = rx->last_rxchr1;
    rx->last_rxchr1 = ch;
    if (store && rx->rxptr < GVRX_SLOT_SIZE - 1)
        rx->data[rx->rx_msg_put1][rx->rxptr++] = ch;
    rx->rxcs = static_cast<WORD>(rx->rxcs + static_cast<signed char>(ch));
    rx->rxcnt++;
    if (rx->rxcnt > GVRX_MAX_COUNT) {
        rx->rxerr = GVRX_NAK_LONG;
        rx->rx_msg_put1 = rx->rx_msg_put2;
        rx->rxstate = RX_IDLE;
    }
}

} // namespace

void gvrx_reset(GVRX *rx, WORD min_count) {
    rx->min_count = min_count;
    rx->rxstate = RX_IDLE;
    rx->rxerr = 0;
    rx->rxcnt = rx->rxcs = 0;
    rx->rxptr = 0;
    rx->last_rxchr1 = rx->last_rxchr2 = 0;
    rx->rx_msg_put1 = 0;
    __atomic_store_n(&rx->rx_msg_put2, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&rx->rx_msg_get, 0, __ATOMIC_RELEASE);
}

GVRX_RESULT gvrx_byte(GVRX *rx, BYTE ch, BOOL rxerror) {
    GVRX_RESULT r = {FALSE, GVRX_NO_ACK, NO_ACK_RCVD};
    if (rxerror)
        rx->rxerr = GVRX_NAK_RXERR;
    rx->any_chr_rcvd = TRUE;
    if (ch == GVRX_SOH) {
        new_slot(rx, &r);
        return r;
    }
    if (ch == GVRX_ACK) {
        if (rx->rxstate == RX_NAK)
            rx->rxstate = RX_IDLE;
        else
            r.received = MSG_OKAY;
        return r;
    }
    if (ch == GVRX_NAK) {
        rx->rxstate = RX_NAK;
        rx->rxcnt = 0;
        rx->last_rxchr1 = rx->last_rxchr2 = 0;
        return r;
    }
    switch (rx->rxstate) {
    case RX_IDLE:
        if (ch == GVRX_EOT) {
            r.ack = rx->rxerr ? rx->rxerr : GVRX_NAK_NOSOH;
            rx->rxerr = 0;
        }
        break;
    case RX_MSG:
        if (ch != GVRX_EOT) {
            count_byte(rx, ch, TRUE);
            break;
        }
        if (rx->rxerr) {
            drop_frame(rx, rx->rxerr, &r);
        } else if (rx->ignore_checksum ? rx->rxcnt >= 2 : checksum_right(rx)) {
            rx->data[rx->rx_msg_put1][rx->rxptr - 2] = 0;
            __atomic_store_n(&rx->rx_msg_put2, rx->rx_msg_put1, __ATOMIC_RELEASE);
            rx->rxstate = RX_IDLE;
            r.ack = 0;
            r.buffered = TRUE;
        } else {
            drop_frame(rx, GVRX_NAK_CHECKSUM, &r);
        }
        break;
    case RX_DISCARD:
        if (ch != GVRX_EOT) {
            count_byte(rx, ch, FALSE);
            break;
        }
        if (rx->rxerr)
            drop_frame(rx, rx->rxerr, &r);
        else
            drop_frame(rx, checksum_right(rx) ? GVRX_NAK_FULL : GVRX_NAK_CHECKSUM, &r);
        break;
    case RX_NAK:
        if (ch == GVRX_EOT) {
            if (rx->last_rxchr2 == '7') {
                if (rx->last_rxchr1 == '1')
                    r.received = RESEND_ABORT;
                else if (rx->last_rxchr1 == '2')
                    r.received = RESEND_DELAY_FOREVER;
                else if (rx->last_rxchr1 >= '3' && rx->last_rxchr1 <= '9')
                    r.received = RESEND_IMMED;
            }
            rx->rxstate = RX_IDLE;
            break;
        }
        rx->rxcnt++;
        if (rx->rxcnt < 3) {
            rx->last_rxchr2 = rx->last_rxchr1;
            rx->last_rxchr1 = ch;
        } else {
            rx->rxstate = RX_IDLE;
        }
        break;
    }
    return r;
}

BOOL gvrx_waiting(const GVRX *rx) {
    return load16(&rx->rx_msg_get) != load16(&rx->rx_msg_put2);
}

const char *gvrx_take(GVRX *rx, WORD *slot) {
    if (!gvrx_waiting(rx))
        return nullptr;
    WORD get = static_cast<WORD>((load16(&rx->rx_msg_get) + 1) % GVRX_SLOTS);
    __atomic_store_n(&rx->rx_msg_get, get, __ATOMIC_RELEASE);
    if (slot)
        *slot = get;
    return reinterpret_cast<const char *>(rx->data[get]);
}

BYTE gvrx_checksum(const BYTE *bytes, size_t length) {
    BYTE sum = 0;
    for (size_t i = 0; i < length; i++)
        sum = static_cast<BYTE>(sum + bytes[i]);
    return static_cast<BYTE>(-sum);
}

WORD gvrx_ack_bytes(WORD code, BYTE *out) {
    if (code == 0) {
        out[0] = GVRX_ACK;
        return 1;
    }
    const char hex[] = "0123456789abcdef";
    out[0] = GVRX_NAK;
    out[1] = static_cast<BYTE>(hex[(code >> 4) & 0x0F]);
    out[2] = static_cast<BYTE>(hex[code & 0x0F]);
    out[3] = GVRX_EOT;
    return 4;
}

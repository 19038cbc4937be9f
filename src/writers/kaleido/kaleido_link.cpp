// The Kaleido serial link: one framed command at a time (STX, text, two hexadecimal checksum
// characters, 0x04), answered by ACK or NAK, and the SYN probe. The port task builds a frame,
// sends its first byte and waits; the serial callback paces the rest, takes the answers, and
// tests, answers and buffers the frames the multiviewer sends, in a ring of 16 slots.
#include <cstring>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "util/bytetrace.h"
#include "writers/kaleido/kaleido.h"
#include "writers/serintpt.h"
#include "writers/sertx.h"
#include "writers/serwalk.h"

KLDO_LINK kldo_link[KLDO_LPORTS];

// The line answered: its link monitor is told (kaleido.cpp).
void kldo_link_answered(LPORT lport);

namespace {

bool debug_port(LPORT lport) {
    return debug_channel_now() == lport;
}

// The value of a checksum character: 0xFF for anything but a hexadecimal digit, so a broken
// checksum can still sum to 0 by chance, as on the multiviewer.
BYTE hexcalc(BYTE c) {
    if (c >= '0' && c <= '9')
        return static_cast<BYTE>(c - '0');
    if (c >= 'A' && c <= 'F')
        return static_cast<BYTE>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f')
        return static_cast<BYTE>(c - 'a' + 10);
    return 0xFF;
}

char hex_digit(BYTE v) {
    return "0123456789ABCDEF"[v & 0x0F];
}

void post(MAILBOX *mailbox) {
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, mailbox);
}

void trace_bytes(const BYTE *bytes, WORD n) {
    bytes_trace(bytes, n, [](WORD, BYTE b) { return b < 0x20 || b >= 0x7F; });
}

// A frame whose line broke under it is dropped whole: nothing of it reaches a reopened line,
// and no answer counts for it (the wait for one runs out). Under cs_tx.
void frame_drop(LPORT lport, KLDO_LINK &k) {
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
    k._tx_get = k._tx_put.load();
    k._tx_state.store(KTXS_IDLE, std::memory_order_release);
}

// An answer to a frame of the multiviewer: held for the gap between two bytes of ours while a
// frame of ours is going out, else sent at once.
void answer_frame(LPORT lport, KLDO_LINK &k, bool good) {
    if (k._tx_get.load() < k._tx_put.load() && k._tx_state.load() == KTXS_SENDING) {
        k._tx_substate.store(good ? KTXSS_ACK_REQD : KTXSS_NAK_REQD, std::memory_order_release);
        return;
    }
    k._tx_substate.store(KTXSS_IDLE);
    AsyncSendChar(lport, good ? KLDO_ACK : KLDO_NAK);
}

// Waits for the answer to what was just sent; the outcome as a link result.
DWORD answer_wait(LPORT lport, KLDO_LINK &k, const char *what) {
    RET_CODE r = exec_mailbox_pend(nullptr, &k.kldo_tx_ack, KLDO_TX_TIMEOUT);
    if (r != RET_OK) {
        // No answer in time, but the frame may still be leaving (a loaded machine, a slow
        // line): it goes out whole, or the next frame would follow a cut one on the line and
        // the multiviewer read the two as one with a wrong checksum.
        for (int i = 0; i < 200 && k._tx_state.load(std::memory_order_acquire) == KTXS_SENDING; i++)
            Sleep(10);
    }
    WORD state = k._tx_state.load(std::memory_order_acquire);
    DWORD result;
    if (r != RET_OK) {
        if (debug_port(lport))
            dbg_printf("\nKLDO(%d) tx timeout%s ", lport, what);
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        result = COMERR_TIMEOUT;
    } else if (state == KTXS_NAKD) {
        if (debug_port(lport))
            dbg_printf("\nKLDO(%d) tx NAKD%s ", lport, what);
        kldo_link_answered(lport);
        result = COMERR_TIMEOUT;
    } else if (state == KTXS_ACKD) {
        if (debug_port(lport) && *what)
            dbg_printf("\nKLDO(%d) tx ACKD%s ", lport, what);
        kldo_link_answered(lport);
        result = COMERR_OK;
    } else {
        dbg_printf("\nKLDO(%d) error: tx_state = %d%s ", lport, state, what);
        report_error(ERR_SOFTWARE, "Invalid TX state");
        result = COMERR_TIMEOUT;
    }
    k._tx_state.store(KTXS_IDLE, std::memory_order_release);
    k._tx_substate.store(KTXSS_IDLE);
    return result;
}

} // namespace

WORD kldo_frame_build(const BYTE *text, WORD length, BYTE *out) {
    if (length == 0 || length > KLDO_TEXT_MAX)
        return 0;
    WORD n = 0;
    out[n++] = KLDO_STX;
    BYTE sum = 0;
    for (WORD i = 0; i < length; i++) {
        out[n++] = text[i];
        sum = static_cast<BYTE>(sum + text[i]);
    }
    BYTE check = static_cast<BYTE>(-sum);
    out[n++] = static_cast<BYTE>(hex_digit(static_cast<BYTE>(check >> 4)));
    out[n++] = static_cast<BYTE>(hex_digit(check));
    out[n++] = KLDO_ETX;
    return n;
}

void kldo_link_reset(LPORT lport) {
    if (lport >= KLDO_LPORTS)
        return;
    KLDO_LINK &k = kldo_link[lport];
    k._tx_get = k._tx_put = 0;
    k._tx_substate = KTXSS_IDLE;
    k._tx_state.store(KTXS_IDLE, std::memory_order_release);
    k._rx_state = KLDO_RXS_IDLE;
    k._rx_put = k._rx_handle = k._rx_get = 0;
    k._rx_put2.store(0, std::memory_order_release);
    k._rx_bytecount = k._rx_accum = k._rx_checksum = 0;
}

void kldo_rx_byte(LPORT lport, BYTE byte) {
    if (lport >= KLDO_LPORTS)
        return;
    KLDO_LINK &k = kldo_link[lport];
    if (byte == KLDO_ACK || byte == KLDO_NAK) {
        // An answer wherever it comes, also inside a frame being received. Taken under the
        // lock a write starts its frame with: an answer of an exchange that has just timed
        // out, read as waiting before the next frame starts and stored after, would stop that
        // frame after its first byte (or count as its answer) and the retry would follow the
        // cut frame on the line.
        CsHold hold(&k.cs_tx);
        WORD state = k._tx_state.load(std::memory_order_acquire);
        if (state == KTXS_WAITING) {
            k._tx_state.store(byte == KLDO_ACK ? KTXS_ACKD : KTXS_NAKD, std::memory_order_release);
            post(&k.kldo_tx_ack);
        } else if (state == KTXS_SENDING) {
            // The multiviewer answers a frame once it has all of it: an answer while this one
            // is still leaving is a late one of an earlier frame. Taken as this frame's, it
            // would cut the frame short and the next would follow the cut one on the line.
        } else if (state == KTXS_ACKD || state == KTXS_NAKD) {
            // The exchange has its answer and its waiter is on the way to it: a second answer
            // (a multiviewer answering the frames a stalled line let through at once, say) is
            // the device's, and leaves the first standing.
        } else if (state != KTXS_RXERR) {
            k._tx_state.store(KTXS_RXERR, std::memory_order_release);
        }
        return;
    }
    if (k._rx_state.load() == KLDO_RXS_IDLE) {
        if (byte != KLDO_STX)
            return;
        WORD put = k._rx_put.load();
        k._rx_handle = put;
        put = static_cast<WORD>((put + 1) % MAX_KLDORXBUF);
        if (put == k._rx_get.load())
            return; // every slot holds a frame not yet read: this one gets no answer
        k._rx_put = put;
        k.rxbuffer[put][0] = byte;
        k._rx_bytecount = 1;
        k._rx_accum = 0;
        k._rx_checksum = 0;
        k._rx_state = KLDO_RXS_GET_DATA;
        return;
    }
    WORD put = k._rx_put.load();
    WORD count = k._rx_bytecount.load();
    if (count >= KLDO_TXBUF_SIZE) {
        k._rx_put = k._rx_handle.load();
        k._rx_state = KLDO_RXS_IDLE;
        return;
    }
    k.rxbuffer[put][count++] = byte;
    k._rx_bytecount = count;
    if (byte != KLDO_ETX) {
        if (count > 3)
            k._rx_accum = static_cast<WORD>((k._rx_accum + k.rxbuffer[put][count - 3]) & 0xFF);
        k._rx_checksum = static_cast<WORD>((k._rx_checksum << 8) | byte);
        return;
    }
    WORD cs = k._rx_checksum.load();
    BYTE value = static_cast<BYTE>(hexcalc(static_cast<BYTE>(cs >> 8)) * 16 +
                                   hexcalc(static_cast<BYTE>(cs & 0xFF)));
    // A frame too short to hold a text and a checksum is never correct.
    bool good = count >= 5 && static_cast<BYTE>(k._rx_accum + value) == 0;
    // Kept before it is answered: once the multiviewer has its ACK the frame is there for the
    // reader, and counts against the ring's room for the next one.
    if (good) {
        k._rx_put2.store(put, std::memory_order_release);
        post(&k.kldo_rdy);
    } else {
        k._rx_put = k._rx_handle.load();
    }
    k._rx_state = KLDO_RXS_IDLE;
    answer_frame(lport, k, good);
}

void kldo_intpt(WORD lport, WORD type, void *) {
    if (lport >= KLDO_LPORTS)
        return;
    KLDO_LINK &k = kldo_link[lport];
    switch (type) {
    case ASYNC_INT_TX: {
        // Under the lock a write takes the buffer with: a byte of a frame being replaced
        // never goes out from the new one.
        CsHold hold(&k.cs_tx);
        WORD sub = k._tx_substate.load(std::memory_order_acquire);
        WORD get = k._tx_get.load();
        WORD put = k._tx_put.load();
        if (sub != KTXSS_IDLE) {
            AsyncSendChar(lport, sub == KTXSS_ACK_REQD ? KLDO_ACK : KLDO_NAK);
            if (get >= put)
                AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            k._tx_substate.store(KTXSS_IDLE);
            break;
        }
        WORD state = k._tx_state.load(std::memory_order_acquire);
        if (state == KTXS_SENDING) {
            if (get < put) {
                k._tx_get = static_cast<WORD>(get + 1);
                if (get + 1 >= put) {
                    // Waiting before the last byte leaves: a quick answer finds us waiting.
                    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
                    k._tx_state.store(KTXS_WAITING, std::memory_order_release);
                }
                if (!sertx_send(lport, &k.tx_breaks, false, k.txbuffer[get]))
                    frame_drop(lport, k);
            } else {
                AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
                k._tx_state.store(KTXS_WAITING, std::memory_order_release);
            }
        } else if (state != KTXS_IDLE) {
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        }
        break;
    }
    default:
        serintpt_rest(lport, type, kldo_rx_byte);
        break;
    }
}

DWORD _kldo_buffer_write(LPORT lport, const char *buffer, WORD length, int line, const char *file) {
    if (lport >= KLDO_LPORTS || length == 0 || buffer == nullptr)
        return COMERR_GENERAL;
    if (length > KLDO_TEXT_MAX) {
        _report_error(ERR_SOFTWARE, "kldo tx string too long", file, line, FALSE, FALSE);
        return COMERR_GENERAL;
    }
    KLDO_LINK &k = kldo_link[lport];
    WORD n;
    {
        CsHold hold(&k.cs_tx);
        k._tx_get = 0;
        n = kldo_frame_build(reinterpret_cast<const BYTE *>(buffer), length, k.txbuffer);
        k._tx_put = n;
        if (debug_port(lport)) {
            dbg_printf("\nKLDO(%d) tx: ", lport);
            trace_bytes(k.txbuffer, n);
        }
        // A late answer of an earlier exchange must not count for this one.
        serwalk_mailbox_drain(&k.kldo_tx_ack);
        k._tx_substate = KTXSS_IDLE;
        k._tx_state.store(KTXS_SENDING, std::memory_order_release);
        // The first byte too: a transmit callback still under way from a timed-out frame
        // would otherwise send it a second time.
        k._tx_get = 1;
        if (sertx_send(lport, &k.tx_breaks, true, k.txbuffer[0]))
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
        else
            frame_drop(lport, k);
    }
    // A dropped frame waits out its answer as for a silent multiviewer.
    return answer_wait(lport, k, "");
}

DWORD kldo_sync_write(LPORT lport) {
    if (lport >= KLDO_LPORTS)
        return COMERR_GENERAL;
    KLDO_LINK &k = kldo_link[lport];
    {
        CsHold hold(&k.cs_tx);
        serwalk_mailbox_drain(&k.kldo_tx_ack);
        k.txbuffer[0] = KLDO_SYN;
        k._tx_get = 1;
        k._tx_put = 1;
        k._tx_substate = KTXSS_IDLE;
        // One byte: the answer may come before any transmit callback.
        k._tx_state.store(KTXS_WAITING, std::memory_order_release);
    }
    AsyncSendChar(lport, KLDO_SYN);
    return answer_wait(lport, k, " on sync");
}

BOOL kldo_rx_take(LPORT lport, char *text, WORD size, WORD *length) {
    if (lport >= KLDO_LPORTS)
        return FALSE;
    KLDO_LINK &k = kldo_link[lport];
    WORD published = k._rx_put2.load(std::memory_order_acquire);
    WORD get = k._rx_get.load();
    if (get == published)
        return FALSE;
    get = static_cast<WORD>((get + 1) % MAX_KLDORXBUF);
    const BYTE *slot = k.rxbuffer[get];
    WORD n = 0;
    // The text runs from after STX to the two checksum characters before the end byte.
    WORD end = 1;
    while (end < KLDO_TXBUF_SIZE && slot[end] != KLDO_ETX)
        end++;
    WORD text_end = end >= 3 ? static_cast<WORD>(end - 2) : 1;
    if (debug_port(lport)) {
        dbg_printf("\nKLDO(%d) RX: ", lport);
        trace_bytes(slot, static_cast<WORD>(end < KLDO_TXBUF_SIZE ? end + 1 : end));
    }
    for (WORD i = 1; i < text_end && size > 0 && n + 1 < size; i++)
        text[n++] = static_cast<char>(slot[i]);
    if (size > 0)
        text[n] = '\0';
    if (length)
        *length = n;
    k._rx_get.store(get);
    return TRUE;
}

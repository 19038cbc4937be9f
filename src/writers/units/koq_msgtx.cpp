// The serial display ports' transmit buffers: one message at a time per port, between an open
// that takes the buffer token and a close that hands the message to the port's transmit task,
// which paces it onto the line through the byte callback.
#include <cstring>

#include "comm/serial/async.h"
#include "exec/report.h"
#include "log/logger.h"
#include "util/snprintf.h"
#include "writers/serwalk.h"
#include "writers/units/koq_msge.h"
#include "writers/units/koq_txstep.h"

KOQ_MSG_CTRL koq_msg_ctrl[KOQ_MSG_PORTS];
BYTE koq_msg_txbuffer[KOQ_MSG_PORTS][KOQ_TXBUF_SIZE];

std::atomic<BOOL> koq_msg_pace{FALSE};
std::atomic<WORD> koq_msg_delay{1};
std::atomic<WORD> koq_msg_maxchar{46};
std::atomic<BOOL> koq_msg_testmode_delete{FALSE};

void koq_msg_buffer_open(LPORT lport) {
    if (lport >= KOQ_MSG_PORTS)
        return;
    koq_tx_open(lport, &koq_msg_ctrl[lport]);
}

WORD koq_msg_buffer_write(LPORT lport, const void *bytes, WORD n) {
    if (lport >= KOQ_MSG_PORTS)
        return 0;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (p->_tx_put + n > KOQ_MESSAGE_MAX) {
        report_error(ERR_SOFTWARE, "");
        return 0;
    }
    memcpy(koq_msg_txbuffer[lport] + p->_tx_put, bytes, n);
    p->_tx_put += n;
    return n;
}

void koq_msg_buffer_close(LPORT lport) {
    if (lport >= KOQ_MSG_PORTS)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (p->_tx_state != TXS_OPEN) {
        report_error(ERR_SOFTWARE, "Unexpected txState in KoqBufferClose ");
        return;
    }
    MAILBOX_DATA data = {};
    if (p->tx_task_no == KOQ_NO_TASK) {
        // Nothing would send it: the message is dropped and the buffer free again.
        p->_tx_put = p->_tx_get = 0;
        p->_tx_state = TXS_IDLE;
        exec_mailbox_post(&data, &p->tx_open);
        return;
    }
    p->_tx_state = TXS_RDY;
    exec_mailbox_post(&data, &p->tx_task_rdy);
}

void koq_msg_buffer_write_direct(LPORT lport, const void *bytes, WORD n) {
    if (lport >= KOQ_MSG_PORTS || n == 0)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    CsHold hold(&p->cs_tx);
    if (n > KOQ_MESSAGE_MAX)
        n = KOQ_MESSAGE_MAX;
    if (p->tx_task_no == KOQ_NO_TASK || !p->installed) {
        p->_tx_put = p->_tx_get = 0;
        p->_tx_state = TXS_IDLE;
        MAILBOX_DATA data = {};
        exec_mailbox_post(&data, &p->tx_open);
        return;
    }
    memcpy(koq_msg_txbuffer[lport], bytes, n);
    p->_tx_put = n;
    p->_tx_get = 0;
    p->_tx_bytecount = n - 1;
    p->_tx_state = TXS_SENDING;
    p->_tx_count = 1;
    BYTE first = koq_msg_txbuffer[lport][p->_tx_get++];
    if (first == SPC_DELAY1_CHAR || first == SPC_DELAY2_CHAR) {
        // A marker is never sent: the transmit task holds the line there.
        p->_tx_state = first == SPC_DELAY1_CHAR ? TXS_ADDR_DELAY1 : TXS_ADDR_DELAY2;
        MAILBOX_DATA data = {};
        exec_mailbox_post(&data, &p->tx_task_rdy);
        return;
    }
    AsyncSendChar(lport, first);
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
}

namespace {

// Pacing: the 9600-baud true 3590 units, or every port when switched on.
bool paced(const KOQ_MSG_CTRL *p) {
    return koq_msg_pace || p->koq_3590_count > 0;
}

void burst_start(LPORT lport, KOQ_MSG_CTRL *p, int room) {
    koq_tx_burst(lport, p, room, koq_msg_intpt);
}

} // namespace

void koq_msg_intpt(WORD lport, WORD type, void *) {
    if (lport >= KOQ_MSG_PORTS)
        return;
    koq_tx_interrupt(lport, type, &koq_msg_ctrl[lport], &KOQ_MSG_CTRL::_tx_count,
                     koq_msg_txbuffer[lport]);
}

DWORD koq_msg_tx_task(USER_PTR arg) {
    LPORT lport = static_cast<LPORT>(arg);
    if (lport >= KOQ_MSG_PORTS)
        return 0;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    return serport_tx_task_run(p, [&] {
        const bool pace = paced(p);
        const int count = p->txmaxchar_count ? p->txmaxchar_count : DEFAULY_TX_MAXCHAR;
        switch (p->_tx_state) {
        case TXS_RDY:
            if (pace && p->_tx_count >= count) {
                if (!koq_tx_hold(p, p->txmaxchar_time, TXS_RDY))
                    break;
            }
            p->_tx_count = 0;
            if (p->_tx_put == 0) {
                koq_tx_free(p);
                break;
            }
            burst_start(lport, p, pace ? count - p->_tx_count : p->_tx_put);
            break;
        case TXS_ADDR_DELAY1:
        case TXS_ADDR_DELAY2: {
            int state = p->_tx_state;
            if (!koq_tx_hold(p, state == TXS_ADDR_DELAY1 ? 160 : koq_msg_delay.load(), state))
                break;
            if (p->_tx_get < p->_tx_put) {
                p->_tx_count = 0;
                burst_start(lport, p, pace ? count : p->_tx_put - p->_tx_get);
            } else {
                koq_tx_free(p);
            }
            break;
        }
        case TXS_DONE:
            if (p->_tx_get < p->_tx_put) {
                if (!pace) {
                    p->_tx_count = 0;
                } else if (p->_tx_count >= count) {
                    if (!koq_tx_hold(p, p->txmaxchar_time, TXS_DONE))
                        break;
                    p->_tx_count = 0;
                }
                burst_start(lport, p, pace ? count - p->_tx_count : p->_tx_put - p->_tx_get);
            } else {
                koq_tx_free(p);
            }
            break;
        default:
            break;
        }
    });
}

void koq_msg_tx_init() {
    static bool locks_made = false;
    for (LPORT lport = 0; lport < KOQ_MSG_PORTS; lport++) {
        KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
        if (!locks_made) {
            InitializeCriticalSection(&p->cs_tx, 0);
            InitializeCriticalSection(&p->cs_direct_text, 0);
            exec_mailbox_setup(&p->tx_task_rdy);
            exec_mailbox_setup(&p->tx_open);
            exec_mailbox_setup(&p->tx_delay);
        }
        serwalk_mailbox_drain(&p->tx_task_rdy, 1);
        serwalk_mailbox_drain(&p->tx_open, 1);
        serwalk_mailbox_drain(&p->tx_delay, 1);
        MAILBOX_DATA token = {};
        exec_mailbox_post(&token, &p->tx_open);
        p->_tx_put = p->_tx_get = p->_tx_bytecount = p->_tx_count = 0;
        p->_tx_state = TXS_IDLE;
        p->tx_cut = FALSE;
        p->tx_timeout_said = FALSE;
        p->port_intensity1 = p->port_intensity2 = 0;
        p->centrio_count = p->koq_3590_count = 0;
        DIRECT_TEXT_CTL &dt = p->koq_direct_text;
        memset(dt.text, 0, sizeof dt.text);
        direct_text_end(dt);
    }
    locks_made = true;
    koq_msg_pace = FALSE;
    koq_msg_delay = 1;
    koq_msg_maxchar = 46;
    koq_msg_testmode_delete = FALSE;
}

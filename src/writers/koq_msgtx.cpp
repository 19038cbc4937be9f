// The serial display ports' transmit buffers: one message at a time per port, between an open
// that takes the buffer token and a close that hands the message to the port's transmit task.
#include <cstring>

#include "comm/async.h"
#include "exec/report.h"
#include "util/snprintf.h"
#include "writers/koq_msge.h"

KOQ_MSG_CTRL koq_msg_ctrl[KOQ_MSG_PORTS];
BYTE koq_msg_txbuffer[KOQ_MSG_PORTS][KOQ_TXBUF_SIZE];

BOOL koq_msg_pace = FALSE;
WORD koq_msg_delay = 1;
WORD koq_msg_maxchar = 46;
BOOL koq_msg_testmode_delete = FALSE;

namespace {

// Empties a mailbox, which keeps one pending post: post, then take it.
void mailbox_drain(MAILBOX *mailbox) {
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, mailbox);
    exec_mailbox_pend(nullptr, mailbox, 1);
}

} // namespace

void koq_msg_buffer_open(LPORT lport) {
    if (lport >= KOQ_MSG_PORTS)
        return;
    KOQ_MSG_CTRL *p = &koq_msg_ctrl[lport];
    if (exec_mailbox_pend(nullptr, &p->tx_open, 500) != RET_OK) {
        char text[64];
        MySnprintf(text, sizeof text, "KOQ transmit timeout on COM%d", lport + 1);
        report_error(ERR_SOFTWARE, text);
        // The message still leaving is abandoned before the buffer is written again: the
        // callback is stopped and the indexes reset, so the two never mix on the line.
        CsHold hold(&p->cs_tx);
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
    }
    CsHold hold(&p->cs_tx);
    p->_tx_put = p->_tx_get = 0;
    p->_tx_bytecount = 0;
    p->_tx_state = TXS_OPEN;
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
    p->_tx_state = TXS_RDY;
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, &p->tx_task_rdy);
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
        mailbox_drain(&p->tx_task_rdy);
        mailbox_drain(&p->tx_open);
        mailbox_drain(&p->tx_delay);
        MAILBOX_DATA token = {};
        exec_mailbox_post(&token, &p->tx_open);
        p->_tx_put = p->_tx_get = p->_tx_bytecount = p->_tx_count = 0;
        p->_tx_state = TXS_IDLE;
        p->port_intensity1 = p->port_intensity2 = 0;
        p->centrio_count = p->koq_3590_count = 0;
        DIRECT_TEXT_CTL &dt = p->koq_direct_text;
        memset(dt.text, 0, sizeof dt.text);
        dt.put = dt.get = 0;
        dt.start = dt.stop = FALSE;
        dt.device = DIRECT_TEXT_NO_DEVICE;
    }
    locks_made = true;
    koq_msg_pace = FALSE;
    koq_msg_delay = 1;
    koq_msg_maxchar = 46;
    koq_msg_testmode_delete = FALSE;
}

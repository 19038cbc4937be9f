// Transmit channels: the channel table with its free list, the gathering of messages and the
// sends with tries. Each channel is driven by one task; cs_tcptx guards the free list, the
// waiting count that tcptx_nospace reads and the whole of tcptx_flush.
#include "comm/ip/txchan.h"

#include <cstring>

#include "comm/ip/tcpip.h"
#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "util/parse.h"

TCPTX_CTRL tcptx_ctrl[MAX_TCPTX_USER];

namespace {

WORD tcptxuserfreelist[MAX_TCPTX_USER];
WORD tcptxusertop = 0;
CRITICAL_SECTION cs_tcptx = 0;
char empty_text[1] = "";

constexpr int SEND_TRIES = 3;
constexpr DWORD SEND_RETRY_PAUSE = 250;

bool user_valid(WORD user) {
    if (user < MAX_TCPTX_USER && tcptx_ctrl[user].inuse)
        return true;
    report_error(ERR_SOFTWARE, "TCPTX: channel not registered");
    return false;
}

// Sends a block with up to three tries while it times out; the caller drops the block after.
COMERR send_with_tries(TCPTX_CTRL *ch, WORD socket, const BYTE *block, WORD length, WORD timeout) {
    if (ch->prn)
        ch->prn(ch->str ? ch->str : empty_text, const_cast<BYTE *>(block), length);
    COMERR result = COMERR_OK;
    for (int attempt = 0; attempt < SEND_TRIES; attempt++) {
        result = send_message(socket, block, length, timeout);
        if (result != COMERR_SNDTIMEOUT)
            break;
        if (debug_flag[0x59] && (debug_output_verbosity & 0x100)) {
            report_error(ERR_SOFTWARE, "TCPTX transmit timedout!");
            dbg_printf("(retry=%d errcode=%x) ", attempt, result);
        }
        exec_task_delay(0, SEND_RETRY_PAUSE);
    }
    return result;
}

COMERR flush_with_tries(TCPTX_CTRL *ch, WORD socket, WORD timeout) {
    COMERR result = send_with_tries(ch, socket, ch->txmsg_buffer, ch->txmsg_put, timeout);
    EnterCriticalSection(&cs_tcptx);
    ch->txmsg_put = 0;
    LeaveCriticalSection(&cs_tcptx);
    return result;
}

} // namespace

void tcptx_init() {
    for (TCPTX_CTRL &ch : tcptx_ctrl) {
        memset(ch.txmsg_buffer, 0, sizeof ch.txmsg_buffer);
        ch.txmsg_put = 0;
        ch.prn = nullptr;
        ch.str = nullptr;
        ch.dbg_level = 0;
        ch.inuse = FALSE;
    }
    if (cs_tcptx == 0)
        _CS_INITIALIZE(cs_tcptx, 0);
    // A stack: channel 0 on top, so channels go out 0, 1, 2, ...
    for (WORD i = 0; i < MAX_TCPTX_USER; i++)
        tcptxuserfreelist[i] = static_cast<WORD>(MAX_TCPTX_USER - 1 - i);
    tcptxusertop = MAX_TCPTX_USER;
}

WORD tcptx_register(TXPTXPRN_FNC prn, char *str) {
    EnterCriticalSection(&cs_tcptx);
    WORD user = MAX_TCPTX_USER;
    if (tcptxusertop > 0) {
        user = tcptxuserfreelist[--tcptxusertop];
        TCPTX_CTRL &ch = tcptx_ctrl[user];
        ch.prn = prn;
        ch.str = str;
        ch.txmsg_put = 0;
        ch.dbg_level = 0;
        ch.inuse = TRUE;
    }
    LeaveCriticalSection(&cs_tcptx);
    return user;
}

void tcptx_unregister(WORD user) {
    EnterCriticalSection(&cs_tcptx);
    // A channel given back twice would be handed out twice.
    if (user < MAX_TCPTX_USER && tcptx_ctrl[user].inuse && tcptxusertop < MAX_TCPTX_USER) {
        tcptx_ctrl[user].inuse = FALSE;
        tcptx_ctrl[user].txmsg_put = 0;
        tcptxuserfreelist[tcptxusertop++] = user;
        LeaveCriticalSection(&cs_tcptx);
        return;
    }
    LeaveCriticalSection(&cs_tcptx);
    report_error(ERR_SOFTWARE, "TCPTX: unregister of a channel not registered");
}

BOOL tcptx_nospace(WORD user, WORD length) {
    if (user >= MAX_TCPTX_USER)
        return TRUE;
    EnterCriticalSection(&cs_tcptx);
    BOOL full = tcptx_ctrl[user].txmsg_put + static_cast<DWORD>(length) > TXPTX_BUFFER_SIZE;
    LeaveCriticalSection(&cs_tcptx);
    return full;
}

COMERR tcptx_send_message(WORD user, WORD socket, const BYTE *message, WORD length, WORD timeout,
                          BOOL immediate) {
    if (!user_valid(user))
        return COMERR_SOFTWARE;
    TCPTX_CTRL *ch = &tcptx_ctrl[user];
    ch->dbg_level++;
    COMERR result = COMERR_BUFFERING;
    if (message) {
        if (ch->txmsg_put + static_cast<DWORD>(length) > TXPTX_BUFFER_SIZE && ch->txmsg_put > 0)
            result = flush_with_tries(ch, socket, timeout);
        if (length > TXPTX_BUFFER_SIZE) {
            // Too long for the buffer even when empty: it goes out on its own.
            result = send_with_tries(ch, socket, message, length, timeout);
        } else {
            memcpy(ch->txmsg_buffer + ch->txmsg_put, message, length);
            EnterCriticalSection(&cs_tcptx);
            ch->txmsg_put = static_cast<WORD>(ch->txmsg_put + length);
            LeaveCriticalSection(&cs_tcptx);
            if (length != 0 && immediate)
                result = flush_with_tries(ch, socket, timeout);
        }
    } else if (ch->txmsg_put > 0) {
        result = flush_with_tries(ch, socket, timeout);
    }
    ch->dbg_level--;
    return result;
}

COMERR tcptx_flush(WORD user, WORD socket, WORD timeout) {
    if (!user_valid(user))
        return COMERR_SOFTWARE;
    TCPTX_CTRL *ch = &tcptx_ctrl[user];
    COMERR result = COMERR_OK;
    EnterCriticalSection(&cs_tcptx);
    if (ch->txmsg_put > 0) {
        if (ch->prn)
            ch->prn(ch->str ? ch->str : empty_text, ch->txmsg_buffer, ch->txmsg_put);
        result = send_message(socket, ch->txmsg_buffer, ch->txmsg_put, timeout);
        if (result == COMERR_OK)
            ch->txmsg_put = 0;
    }
    LeaveCriticalSection(&cs_tcptx);
    return result;
}

COMERR send_message(WORD socket, const BYTE *message, WORD length, WORD timeout) {
    if (debug_flag[0x2F])
        return COMERR_OK;
    // Nothing went out: say so rather than count it as sent.
    if (!TCPIP_installed)
        return COMERR_NOTCPIP;
    if (socket == NULL_SOCKET) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_NULL_SOCKET;
    }
    WORD size = length;
    COMERR result = TCPIPSendBuffer(socket, message, &size, timeout);
    while (result == COMERR_OK && size < length) {
        result = TCPIPSendBuffer(socket, nullptr, &size, timeout);
    }
    if (result != COMERR_OK && debug_flag[0x22]) {
        DWORD ip = TCPIPgetIPaddr(socket);
        char text[16];
        show_ip_address2(text, sizeof text, ip);
        dbg_printf("\nTCPTX: tx comerr 0x04%x on %s", result, text);
    }
    return result;
}

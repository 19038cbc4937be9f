// Zandar commands and replies: the window command of one window from its evaluated text and
// colours, the colour names, one command at a time with its answer wait, and the byte-by-byte
// reply parser (a line break and ">" accepts, a line beginning "F" refuses).
#include <cctype>
#include <cstring>

#include "comm/serial/async.h"
#include "core/settings.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "statdev/info.h"
#include "util/bytetrace.h"
#include "util/snprintf.h"
#include "writers/multiviewers/zandar.h"
#include "writers/mv_layout.h"
#include "writers/mvwindow.h"
#include "writers/serintpt.h"
#include "writers/sertx.h"
#include "writers/serwalk.h"

ZNDR_LINK zndr_link[ZNDR_LPORTS];

void zndr_link_answered(LPORT lport); // zandar.cpp

namespace {

struct ColourName {
    const char *name;
    BYTE value;
};

constexpr ColourName fixed_colours[] = {{"Y", 27}, {"C", 41}, {"G", 55}, {"M", 69},
                                        {"R", 84}, {"B", 98}, {"O", 119}};

bool debug_port(LPORT lport) {
    return debug_channel_now() == lport;
}

void post(MAILBOX *mailbox) {
    MAILBOX_DATA data = {};
    exec_mailbox_post(&data, mailbox);
}

bool kept(char c) {
    return isalnum(static_cast<unsigned char>(c)) || c == ' ' || strchr("+,-./", c) != nullptr;
}

} // namespace

WORD zandar_colour_lookup(const char *name) {
    if (!name || !name[0] || strlen(name) > 3)
        return ZNDR_COLOUR_NONE;
    char u[4] = "";
    for (int i = 0; name[i]; i++) {
        char c = static_cast<char>(toupper(static_cast<unsigned char>(name[i])));
        if (!(isdigit(static_cast<unsigned char>(c)) || (c >= 'A' && c <= 'Z')))
            return ZNDR_COLOUR_NONE;
        u[i] = c;
    }
    for (const ColourName &f : fixed_colours)
        if (strcmp(u, f.name) == 0)
            return f.value;
    // G1-G9, G01-G16 and H1-H9, H01-H16.
    if ((u[0] == 'G' || u[0] == 'H') && isdigit(static_cast<unsigned char>(u[1]))) {
        int n = -1;
        if (u[2] == '\0' && u[1] != '0')
            n = u[1] - '0';
        else if (u[2] && isdigit(static_cast<unsigned char>(u[2])) && u[1] <= '1')
            n = (u[1] - '0') * 10 + (u[2] - '0');
        if (n >= 1 && n <= 16 && (u[2] || n <= 9))
            return static_cast<WORD>(u[0] == 'G' ? n - 1 : 239 + n);
    }
    return ZNDR_COLOUR_NONE;
}

void zandar_colours(const char *cmdvar, BYTE *foreground, BYTE *background) {
    if (!cmdvar)
        return;
    char field[2][40] = {"", ""};
    int f = 0;
    WORD n = 0;
    for (const char *s = cmdvar; *s && f < 2; s++) {
        if (*s == ';') {
            f++;
            n = 0;
        } else if (n < 39) {
            field[f][n++] = *s;
            field[f][n] = '\0';
        }
    }
    WORD fg = zandar_colour_lookup(field[0]);
    WORD bg = zandar_colour_lookup(field[1]);
    if (fg != ZNDR_COLOUR_NONE)
        *foreground = static_cast<BYTE>(fg);
    if (bg != ZNDR_COLOUR_NONE)
        *background = static_cast<BYTE>(bg);
}

BOOL zandar_text_filter(char *text) {
    BOOL space = FALSE;
    WORD w = 0;
    for (WORD r = 0; text[r]; r++) {
        if (!kept(text[r]))
            continue;
        if (text[r] == ' ')
            space = TRUE;
        text[w++] = text[r];
    }
    text[w] = '\0';
    return space;
}

WORD zandar_window_command(const char *evaluated, WORD id, WORD size, BYTE foreground,
                           BYTE background, char *out, WORD out_size) {
    BYTE fg = foreground;
    char work[MV_WINDOW_TEXT];
    int kept = mv_window_text(
        evaluated, size, work,
        [](void *context, WORD value) { *static_cast<BYTE *>(context) = static_cast<BYTE>(value); },
        &fg);
    if (kept < 0)
        return 0;
    WORD w = static_cast<WORD>(kept);
    int n = id % 16 + 1;
    if (w == 0)
        return static_cast<WORD>(MySnprintf(out, out_size, "PIP_TEXT_OFF %d\r", n));
    BOOL space = zandar_text_filter(work);
    int length = space ? MySnprintf(out, out_size, "PIP_TXT_SET %d '%.14s' 0x%02x 0x%02x\r", n,
                                    work, fg, background)
                       : MySnprintf(out, out_size, "PIP_TXT_SET %d %.16s 0x%02x 0x%02x\r", n, work,
                                    fg, background);
    return static_cast<WORD>(length > 0 ? length : 0);
}

void zndr_link_reset(LPORT lport) {
    if (lport >= ZNDR_LPORTS)
        return;
    ZNDR_LINK &z = zndr_link[lport];
    z._tx_get = z._tx_put = 0;
    z._rx_state = ZRXS_IDLE;
    z._tx_state.store(ZTXS_IDLE, std::memory_order_release);
}

void zndr_rx_byte(LPORT lport, BYTE byte) {
    if (lport >= ZNDR_LPORTS)
        return;
    ZNDR_LINK &z = zndr_link[lport];
    bool line_break = byte == '\r' || byte == '\n';
    auto decide = [&](WORD state) {
        z._tx_state.store(state, std::memory_order_release);
        z._rx_state = ZRXS_IDLE;
        post(&z.zndr_tx_ack);
    };
    switch (z._rx_state.load()) {
    case ZRXS_IDLE: {
        WORD tx = z._tx_state.load(std::memory_order_acquire);
        if (tx == ZTXS_IDLE || tx == ZTXS_ACKD || tx == ZTXS_NAKD)
            return; // nothing in flight
        if (line_break)
            z._rx_state = ZRXS_PROMPT;
        else if (byte == 'F')
            z._rx_state = ZRXS_ERRCODE;
        break;
    }
    case ZRXS_ERRCODE:
        if (line_break)
            z._rx_state = ZRXS_ERRPROMPT;
        break;
    case ZRXS_PROMPT:
        if (byte == '>')
            decide(ZTXS_ACKD);
        else if (!line_break)
            decide(ZTXS_NAKD);
        break;
    case ZRXS_ERRPROMPT:
        if (!line_break)
            decide(ZTXS_NAKD);
        break;
    default:
        z._rx_state = ZRXS_IDLE;
        break;
    }
}

void zndr_intpt(WORD lport, WORD type, void *) {
    if (lport >= ZNDR_LPORTS)
        return;
    ZNDR_LINK &z = zndr_link[lport];
    switch (type) {
    case ASYNC_INT_TX: {
        WORD state = z._tx_state.load(std::memory_order_acquire);
        if (state >= ZTXS_SEND_EO && state <= ZTXS_SEND_LO) {
            WORD get = z._tx_get.load();
            if (get < z._tx_put.load()) {
                z._tx_get = static_cast<WORD>(get + 1);
                if (!sertx_send(lport, &z.tx_breaks, false, z.txbuffer[get])) {
                    // Dropped whole: nothing of it reaches a reopened line, and no answer
                    // counts for it. A command begun meanwhile keeps its state.
                    AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
                    z._tx_get = z._tx_put.load();
                    z._tx_state.compare_exchange_strong(state, ZTXS_IDLE);
                }
            } else {
                AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
            }
        } else if (state != ZTXS_IDLE) {
            AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        }
        break;
    }
    default:
        serintpt_rest(lport, type, zndr_rx_byte);
        break;
    }
}

DWORD _zndr_buffer_write(LPORT lport, const char *text, WORD length, DWORD timeout, WORD state,
                         int line, const char *file) {
    if (lport >= ZNDR_LPORTS || !text)
        return COMERR_GENERAL;
    if (length >= ZNDR_TXBUF_SIZE) {
        _report_error(ERR_SOFTWARE, "zndr tx string too long", file, line, FALSE, FALSE);
        return COMERR_GENERAL;
    }
    if (length == 0)
        return COMERR_GENERAL;
    ZNDR_LINK &z = zndr_link[lport];
    {
        CsHold hold(&z.cs_tx);
        z._tx_get = 0;
        memcpy(z.txbuffer, text, length);
        z._tx_put = length;
        if (debug_port(lport)) {
            dbg_printf("\nZNDR(%d) tx: ", lport);
            bytes_trace(z.txbuffer, length, [](WORD, BYTE b) { return b < 0x20 || b >= 0x7F; });
        }
    }
    // A late answer to an earlier command must not count for this one.
    serwalk_mailbox_drain(&z.zndr_tx_ack);
    z._rx_state = ZRXS_IDLE;
    z._tx_state.store(state, std::memory_order_release);
    z._tx_get = 1;
    if (sertx_send(lport, &z.tx_breaks, true, z.txbuffer[0])) {
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    } else {
        // The line broke at the first byte: the command is dropped and waits out its answer
        // as for a silent multiviewer, so a dead line is not driven in a loop.
        z._tx_get = z._tx_put.load();
        z._tx_state.store(ZTXS_IDLE, std::memory_order_release);
    }
    RET_CODE r = exec_mailbox_pend(nullptr, &z.zndr_tx_ack, timeout);
    WORD now = z._tx_state.load(std::memory_order_acquire);
    if (r != RET_OK) {
        AsyncEnableInterrupt(lport, ASYNC_ENABLE_TX, 0);
        if (debug_port(lport))
            dbg_printf("\nZNDR(%d) tx timeout ", lport);
        return COMERR_TIMEOUT;
    }
    if (now == ZTXS_NAKD) {
        zndr_link_answered(lport);
        return COMERR_TIMEOUT;
    }
    if (now == ZTXS_ACKD) {
        zndr_link_answered(lport);
        return COMERR_OK;
    }
    report_error(ERR_SOFTWARE, "Invalid TX state");
    return COMERR_TIMEOUT;
}

BOOL zndr_dspy_message_output(LPORT lport, SDVIDX statdev_index, WORD attempts) {
    if (statdev_index == NULL_SDVIDX) {
        report_error(ERR_SOFTWARE, "Invalid statdev index");
        return FALSE;
    }
    BYTE fg = ZNDR_FG_DEFAULT, bg = ZNDR_BG_DEFAULT;
    DWORD result = COMERR_OK;
    for (WORD attempt = 0; attempt < (attempts ? attempts : 1); attempt++) {
        if (statdev_cmdvar_status(statdev_index) & 2) {
            char cmdvar[120] = "";
            statdev_cmdvar_copy(statdev_index, cmdvar, sizeof cmdvar);
            zandar_colours(cmdvar, &fg, &bg);
        }
        char text[STATDEV_TEXT_SIZE];
        WORD id, size;
        if (!mv_window_read(statdev_index, text, &id, &size))
            return TRUE;
        if (id >= ZNDR_INVALID_ID)
            return TRUE; // no window to show it in
        char command[ZNDR_TXBUF_SIZE + 64];
        WORD n = zandar_window_command(text, id, size, fg, bg, command, sizeof command);
        if (n == 0)
            return TRUE;
        result = zndr_buffer_write(lport, command, n, ZNDR_TX_TIMEOUT, ZTXS_SEND_UD);
        if (result != COMERR_TIMEOUT)
            break;
    }
    return result == COMERR_OK;
}

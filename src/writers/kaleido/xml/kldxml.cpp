// Kaleido XML shared by the K2/Alto and KMX drivers: message building with one escaper, UMD
// addresses from names, the reply framer and receiver, reply recognition (pugixml), the
// evaluated-text parser, the option list and the console copy.
#include "writers/kaleido/xml/kldxml.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <span>

#include <pugixml.hpp>

#include "comm/comerr.h"
#include "comm/ip/tcpip.h"
#include "exec/report.h"
#include "log/logger.h"
#include "port/dos.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "writers/mvtoken.h"

const KLDXML_MSG_TERM kldxml_msg_term_table[KLDXML_MSG_TERM_ROWS] = {
    {"kx", "\r"}, {"alto", "\r"},   {"solo", "\r\n"}, {"cr", "\r"},
    {"lf", "\n"}, {"lfcr", "\n\r"}, {"crlf", "\r\n"},
};
const char *const kldxml_default_term = "\r";

const char *const kldxml_vgpi_state[4] = {"DISABLE", "ERROR", "OK", "WARNING"};

const char *kldxml_msg_term_find(const char *value) {
    for (const KLDXML_MSG_TERM &row : kldxml_msg_term_table)
        if (strlen(value) == strlen(row.name) && memicmp(value, row.name, strlen(row.name)) == 0)
            return row.term;
    return nullptr;
}

const char *kldxml_msg_term_read(const char *node_name, const char *current) {
    char name[26];
    MySnprintf(name, sizeof name, "KxMsgTerm_%.15s", node_name);
    char value[512];
    if (get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, name, value, sizeof value) == 0)
        return current;
    const char *term = kldxml_msg_term_find(value);
    return term ? term : current;
}

const char *kldxml_status_word(BOOL colour_present, BYTE colour, BOOL combined) {
    int state = colour_present ? colour % 4 : 2;
    if (state == 2 && combined)
        return "NORMAL";
    return kldxml_vgpi_state[state];
}

// ---- Message building ----

int kldxml_escape(char *dst, size_t size, const char *src) {
    size_t n = 0;
    if (size == 0)
        return -1;
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(src); *s; s++) {
        const char *piece;
        char one[2] = {static_cast<char>(*s), 0};
        switch (*s) {
        case '&':
            piece = "&amp;";
            break;
        case '<':
            piece = "&lt;";
            break;
        case '>':
            piece = "&gt;";
            break;
        case '"':
            piece = "&quot;";
            break;
        default:
            if (*s < 0x20)
                one[0] = '?';
            piece = one;
            break;
        }
        size_t len = strlen(piece);
        if (n + len >= size) {
            dst[0] = 0;
            return -1;
        }
        memcpy(dst + n, piece, len);
        n += len;
    }
    dst[n] = 0;
    return static_cast<int>(n);
}

namespace {

// The longest escaped text: a 299-character text of double quotes.
constexpr size_t ESCAPED_SIZE = 6 * KLDXML_TEXT_SIZE;

// Appends piece to the buffer whole, or nothing.
BOOL tx_append(KLDXML_TX *tx, const char *piece, size_t length) {
    if (tx->length + length >= tx->size)
        return FALSE;
    memcpy(tx->buf + tx->length, piece, length);
    tx->length = static_cast<WORD>(tx->length + length);
    tx->buf[tx->length] = 0;
    return TRUE;
}

// Formats one message into a work buffer large enough for any escaped argument (a message that
// would still not fit is refused, never cut), then appends it.
BOOL tx_put(KLDXML_TX *tx, const char *format, ...) ZEB_PRINTF(2, 3);
BOOL tx_put(KLDXML_TX *tx, const char *format, ...) {
    char work[2 * ESCAPED_SIZE + 256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(work, sizeof work, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof work)
        return FALSE;
    return tx_append(tx, work, static_cast<size_t>(n));
}

struct Escaped {
    char text[ESCAPED_SIZE];
    bool ok;
    explicit Escaped(const char *src) { ok = kldxml_escape(text, sizeof text, src) >= 0; }
};

} // namespace

BOOL kldxml_put_open(KLDXML_TX *tx, const char *id, const char *term) {
    Escaped e(id);
    return e.ok && tx_put(tx, "<openID>%s</openID>%s", e.text, term);
}

BOOL kldxml_put_close(KLDXML_TX *tx, const char *id, const char *term) {
    Escaped e(id);
    return e.ok && tx_put(tx, "<closeID>%s</closeID>%s", e.text, term);
}

BOOL kldxml_put_static_text(KLDXML_TX *tx, const char *umd_name, const char *text,
                            const char *term) {
    Escaped n(umd_name), t(text);
    return n.ok && t.ok &&
           tx_put(tx, "<setKText>set channelname=\"%s\" level=\"1\" text=\"%s\"</setKText>%s",
                  n.text, t.text, term);
}

BOOL kldxml_put_dynamic_text(KLDXML_TX *tx, const char *address, const char *text,
                             const char *term) {
    Escaped a(address), t(text);
    return a.ok && t.ok &&
           tx_put(tx, "<setKDynamicText>set address=\"%s\" text=\"%s\"</setKDynamicText>%s", a.text,
                  t.text, term);
}

BOOL kldxml_put_dynamic_text_id(KLDXML_TX *tx, WORD id, BOOL kx, const char *text,
                                const char *term) {
    Escaped t(text);
    if (!t.ok)
        return FALSE;
    return kx ? tx_put(tx, "<setKDynamicText>set address=\"%03d\" text=\"%s\"</setKDynamicText>%s",
                       id, t.text, term)
              : tx_put(tx, "<setKDynamicText>set address=\"%d\" text=\"%s\"</setKDynamicText>%s",
                       id, t.text, term);
}

BOOL kldxml_put_combined(KLDXML_TX *tx, WORD id, const char *text, const char *status,
                         const char *term) {
    Escaped t(text);
    return t.ok &&
           tx_put(tx, "<setKDynamicText>set address=\"%03d\" text=\"%s;%s\"</setKDynamicText>%s",
                  id, t.text, status, term);
}

BOOL kldxml_put_status(KLDXML_TX *tx, const char *id, const char *status, const char *term) {
    Escaped i(id);
    return i.ok && tx_put(tx,
                          "<setKStatusMessage>set id=\"%s\" status=\"%s\" "
                          "message=\"\"</setKStatusMessage>%s",
                          i.text, status, term);
}

BOOL kldxml_put_status_id(KLDXML_TX *tx, LONG id, BOOL kx, const char *status, const char *term) {
    return kx ? tx_put(tx,
                       "<setKStatusMessage>set id=\"%03ld\" status=\"%s\" "
                       "message=\"\"</setKStatusMessage>%s",
                       static_cast<long>(id), status, term)
              : tx_put(tx,
                       "<setKStatusMessage>set id=\"%ld\" status=\"%s\" "
                       "message=\"\"</setKStatusMessage>%s",
                       static_cast<long>(id), status, term);
}

BOOL kldxml_put_layout(KLDXML_TX *tx, const char *node_name, const char *layout, const char *term) {
    Escaped l(layout);
    if (!l.ok)
        return FALSE;
    if (node_name[0] == '$') {
        Escaped room(node_name + 1);
        return room.ok && tx_put(tx, "<setKCurrentLayout>set %s/%s</setKCurrentLayout>%s",
                                 room.text, l.text, term);
    }
    return tx_put(tx, "<setKCurrentLayout>set %s</setKCurrentLayout>%s", l.text, term);
}

BOOL kldxml_put_status_request(KLDXML_TX *tx, const char *term) {
    return tx_put(tx, "%s%s", "<getParameterInfo key=\"kStatusMessage\"/>", term);
}

BOOL kldxml_put_layout_list_request(KLDXML_TX *tx, const char *term) {
    return tx_put(tx, "%s%s", "<getKLayoutList/>", term);
}

void kldxml_connection_address(char *dst, WORD size, DWORD ip) {
    MySnprintf(dst, size, "%u.%u.%u.%u:%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF,
               ip & 0xFF, KLDXML_TCP_PORT);
}

void kldxml_connection_id(char *dst, WORD size, DWORD ip) {
    MySnprintf(dst, size, "%u.%u.%u.%u_0_4_0_0", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF,
               (ip >> 8) & 0xFF, ip & 0xFF);
}

char *kldxml_address_from_name(char *address, WORD address_length, const char *name,
                               BOOL *too_long) {
    if (too_long)
        *too_long = FALSE;
    if (address_length == 0) {
        report_error(ERR_FATAL, "kldxml_address_from_name: zero-length address");
        return address;
    }
    address[0] = 0;
    size_t end = strlen(name);
    size_t start = end;
    while (start > 0 && isdigit(static_cast<unsigned char>(name[start - 1])))
        start--;
    if (start == end)
        return address;
    while (start < end - 1 && name[start] == '0')
        start++;
    size_t n = end - start;
    if (n >= address_length) {
        if (too_long)
            *too_long = TRUE;
        return address;
    }
    memcpy(address, name + start, n);
    address[n] = 0;
    return address;
}

// ---- Replies ----

BOOL xml_parse(char ch, XMLPARSE *p, BOOL reset) {
    if (reset)
        *p = XMLPARSE{XMLT_NONE, FALSE, FALSE, 0, 0};
    if (ch == 0)
        return FALSE;
    if (ch == '"') {
        p->inside_quote = !p->inside_quote;
    } else if (!p->inside_quote) {
        if (ch == '<') {
            if (p->tag_type != XMLT_NONE)
                p->parse_error = TRUE;
            p->tag_type = XMLT_TAG;
        } else if (ch == '/' && p->tag_type == XMLT_TAG && p->previous_char == '<') {
            p->tag_type = XMLT_PTAG;
        } else if (ch == '>') {
            if (p->tag_type == XMLT_NONE)
                p->parse_error = TRUE;
            else if (p->tag_type == XMLT_TAG) {
                if (p->previous_char != '/')
                    p->ptag_count++;
            } else if (p->previous_char == '/')
                p->parse_error = TRUE;
            else
                p->ptag_count--;
            p->tag_type = XMLT_NONE;
        }
    }
    p->previous_char = ch;
    return p->tag_type == XMLT_NONE && p->ptag_count <= 0 && !p->inside_quote && !p->parse_error;
}

void kldxml_rx_init(KLDXML_RXCTL *ctl, WORD slots, const char *who) {
    memset(ctl, 0, sizeof *ctl);
    ctl->slots = slots > KLDXML_KMX_SLOTS ? KLDXML_KMX_SLOTS : slots;
    ctl->who = who;
}

void kldxml_rx_begin(KLDXML_RXCTL *ctl) {
    WORD tail = static_cast<WORD>(ctl->fill - ctl->start);
    if (ctl->skip || tail == 0) {
        ctl->fill = 0;
        ctl->skip = FALSE;
    } else if (ctl->start > 0) {
        memmove(ctl->buffer, ctl->buffer + ctl->start, tail);
        ctl->fill = tail;
    }
    ctl->start = 0;
    ctl->put = 0;
}

KLDXML_RX kldxml_rx_chunk(KLDXML_RXCTL *ctl, const char *bytes, WORD length) {
    if (length > KLDXML_RXBUF_SIZE - ctl->fill) {
        // The reply cannot be whole: drop what is held and this chunk, start clean.
        report_error(ERR_SOFTWARE, "possible tcpip buffer overrun (2) ");
        ctl->fill = ctl->start;
        ctl->skip = FALSE;
        ctl->parse_ctrl = XMLPARSE{};
        return KLDXML_RX::OVERRUN;
    }
    for (WORD i = 0; i < length; i++) {
        char ch = bytes[i];
        bool first = ctl->fill == ctl->start;
        // Line ends and blanks between replies belong to no message.
        if (first && (ch == '\r' || ch == '\n' || ch == ' ' || ch == '\t' || ch == 0))
            continue;
        if (ctl->skip)
            continue;
        ctl->buffer[ctl->fill++] = ch;
        if (ch == '\r' || ch == '\n')
            continue;
        if (!xml_parse(ch, &ctl->parse_ctrl, first)) {
            if (ctl->parse_ctrl.parse_error)
                ctl->skip = TRUE; // never ends: drop it at the end of the call
            continue;
        }
        WORD len = static_cast<WORD>(ctl->fill - ctl->start);
        if (ctl->put + 1 >= ctl->slots) {
            report_error(ERR_SOFTWARE, "possible tcpip buffer overrun ");
            ctl->fill = ctl->start;
            return KLDXML_RX::FULL;
        }
        ctl->select[ctl->put].ptr = ctl->buffer + ctl->start;
        ctl->select[ctl->put].length = len;
        ctl->put++;
        // The NUL that ends each message takes the place of the next message's first byte, so
        // it is written once the message has its slot; fill moves past it.
        if (ctl->fill < KLDXML_RXBUF_SIZE)
            ctl->buffer[ctl->fill++] = 0;
        ctl->start = ctl->fill;
    }
    return KLDXML_RX::MORE;
}

BOOL kldxml_rx_end(KLDXML_RXCTL *ctl, BOOL data_arrived) {
    BOOL unfinished = ctl->fill > ctl->start && !ctl->skip;
    if (ctl->put == 0 && data_arrived && unfinished)
        report_error(ERR_SOFTWARE, "Lost message segment");
    if (ctl->skip) {
        ctl->fill = ctl->start;
        ctl->skip = FALSE;
    }
    if (ctl->fill >= KLDXML_RXBUF_SIZE) {
        // An unfinished message as large as the buffer can never end.
        ctl->fill = ctl->start;
    }
    ctl->buffer[ctl->fill] = 0;
    return ctl->put > 0;
}

BOOL kldxml_receive(WORD handle, KLDXML_RXCTL *ctl, WORD timeout, WORD more_wait) {
    kldxml_rx_begin(ctl);
    BOOL arrived = FALSE;
    WORD wait = timeout;
    for (;;) {
        BYTE chunk[KLDXML_RXCHUNK_SIZE];
        WORD size = sizeof chunk;
        COMERR err = TCPIPReceiveBuffer(handle, chunk, &size, wait);
        if (err != COMERR_OK)
            break;
        arrived = TRUE;
        if (size == 0)
            break;
        KLDXML_RX r = kldxml_rx_chunk(ctl, reinterpret_cast<const char *>(chunk), size);
        if (r == KLDXML_RX::OVERRUN)
            return FALSE;
        if (r == KLDXML_RX::FULL)
            break;
        wait = ctl->put > 0 ? more_wait : timeout;
    }
    return kldxml_rx_end(ctl, arrived);
}

COMERR kldxml_send(WORD handle, const char *message, WORD length, WORD timeout) {
    if (handle == 0xFFFF) {
        report_error(ERR_SOFTWARE, "tx with null socket");
        return COMERR_OK;
    }
    if (!TCPIP_installed)
        return COMERR_OK;
    const BYTE *next = reinterpret_cast<const BYTE *>(message);
    WORD left = length;
    while (left > 0) {
        WORD size = left;
        COMERR err = TCPIPSendBuffer(handle, next, &size, timeout);
        if (err != COMERR_OK)
            return err;
        if (size == 0)
            return COMERR_GENERAL; // no progress and no error: never loop on it
        if (size >= left)
            break;
        next += size;
        left = static_cast<WORD>(left - size);
    }
    return COMERR_OK;
}

KLDXML_REPLY kldxml_reply_kind(const char *message, WORD length) {
    pugi::xml_document doc;
    pugi::xml_parse_result r =
        doc.load_buffer(message, length, pugi::parse_default, pugi::encoding_latin1);
    if (!r)
        return KLDXML_REPLY::BAD;
    pugi::xml_node root = doc.first_child();
    if (!root || root.type() != pugi::node_element || root.next_sibling())
        return KLDXML_REPLY::BAD;
    if (strcmp(root.name(), "ack") == 0)
        return KLDXML_REPLY::ACK;
    if (strcmp(root.name(), "nack") == 0)
        return KLDXML_REPLY::NACK;
    return KLDXML_REPLY::OTHER;
}

// ---- Evaluated text ----

namespace {

enum class TOK { AC, AJ, AF, LIN };

bool at_name(const char *s, const char *name) {
    size_t n = strlen(name);
    return strlen(s) >= n && memicmp(s, name, n) == 0;
}

struct Out {
    char *buf;
    WORD len = 0;
    bool put(char c) {
        if (len >= KLDXML_TEXT_SIZE - 1)
            return false;
        buf[len++] = c;
        return true;
    }
};

} // namespace

void kldxml_text_parse(const char *src, KLDXML_PARSED *out) {
    memset(out, 0, sizeof *out);
    Out text{out->text}, vgpi{out->vgpi};
    bool in_token = false;
    mvtoken::Step step = mvtoken::Step::findlp;
    TOK tok = TOK::AC;
    const char *start = nullptr;
    DWORD value = 0; // 8 bits: each digit wraps it
    BYTE line = 0;
    auto dest = [&]() -> Out & { return line == 16 ? vgpi : text; };
    // The token's text read so far back into the text; false when there is no room.
    auto copy_back = [&](const char *to) {
        size_t n = static_cast<size_t>(to - start);
        if (text.len + n >= KLDXML_TEXT_SIZE)
            return false;
        memcpy(out->text + text.len, start, n);
        text.len = static_cast<WORD>(text.len + n);
        return true;
    };
    const char *p = src;
    while (*p) {
        if (text.len >= KLDXML_TEXT_SIZE - 1 || vgpi.len >= KLDXML_TEXT_SIZE - 1) {
            out->error = TRUE;
            break;
        }
        char c = *p;
        if (!in_token) {
            if (at_name(p, "ac") || at_name(p, "aj") || at_name(p, "af")) {
                tok = at_name(p, "ac") ? TOK::AC : at_name(p, "aj") ? TOK::AJ : TOK::AF;
                start = p;
                p += 2;
                in_token = true;
                step = mvtoken::Step::findlp;
            } else if (at_name(p, "lin")) {
                tok = TOK::LIN;
                start = p;
                p += 3;
                in_token = true;
                step = mvtoken::Step::findlp;
            } else {
                dest().put(c);
                p++;
            }
            continue;
        }
        mvtoken::Event event = mvtoken::param_step(step, c, tok == TOK::AJ, 0xFF, &value);
        if (event == mvtoken::Event::malformed) {
            // The character is read again outside the token.
            if (!copy_back(p))
                goto stop;
            in_token = false;
            continue;
        }
        if (event == mvtoken::Event::copy)
            dest().put(c);
        p++;
        if (event != mvtoken::Event::complete)
            continue;
        // A token ends with ")".
        in_token = false;
        if (tok == TOK::AC) {
            out->colour = static_cast<BYTE>(value);
            out->colour_present = TRUE;
        } else if (tok == TOK::LIN) {
            line = static_cast<BYTE>(value);
            if (line == 16)
                vgpi.put(':');
        }
        continue;
    stop:
        out->error = TRUE;
        break;
    }
    if (!*p && in_token && !out->error && !copy_back(p))
        out->error = TRUE;
    out->text[text.len] = 0;
    out->vgpi[vgpi.len] = 0;
    if (text.len >= KLDXML_TEXT_SIZE - 1 || vgpi.len >= KLDXML_TEXT_SIZE - 1)
        out->error = TRUE;
}

void kldxml_vgpi_pairs(const char *vgpi, void (*fn)(void *user, LONG id, BYTE state), void *user) {
    const char *p = vgpi;
    auto to_digit = [&]() {
        while (*p && !isdigit(static_cast<unsigned char>(*p)))
            p++;
    };
    while (*p) {
        const char *q = p;
        while (*q == ' ')
            q++;
        bool negative = false;
        if (*q == '-' || *q == '+')
            negative = *q++ == '-';
        if (!isdigit(static_cast<unsigned char>(*q))) {
            p++;
            to_digit();
            continue;
        }
        long id = 0;
        while (isdigit(static_cast<unsigned char>(*q)) && id < 100000000L)
            id = id * 10 + (*q++ - '0');
        while (isdigit(static_cast<unsigned char>(*q)))
            q++;
        if (*q != '=') {
            p = q > p ? q : p + 1;
            to_digit();
            continue;
        }
        q++;
        while (*q == ' ')
            q++;
        bool state_negative = false;
        if (*q == '-' || *q == '+')
            state_negative = *q++ == '-';
        if (!isdigit(static_cast<unsigned char>(*q))) {
            p = q;
            to_digit();
            continue;
        }
        long state = 0;
        while (isdigit(static_cast<unsigned char>(*q))) {
            if (state < 1000)
                state = state * 10 + (*q - '0');
            q++;
        }
        if (state_negative || state > 3)
            state = 0;
        fn(user, static_cast<LONG>(negative ? -id : id), static_cast<BYTE>(state));
        p = q;
        to_digit();
    }
}

void kldxml_cmdvar_parse(const char *text, WORD *id, WORD *fmt) {
    WORD a = 0, b = 0;
    const char *p = text;
    while (isdigit(static_cast<unsigned char>(*p)))
        a = static_cast<WORD>(a * 10 + (*p++ - '0'));
    for (; *p; p++)
        if (isdigit(static_cast<unsigned char>(*p)))
            b = static_cast<WORD>(b * 10 + (*p - '0'));
    *id = a;
    *fmt = b;
}

// ---- The messages of one UMD ----

namespace {

// Collects messages into the transmit buffer and hands full buffers on.
struct UmdSender {
    UmdSender(KLDXML_SEND s, void *u, BOOL c) : send(s), user(u), compress(c) {}
    KLDXML_SEND send;
    void *user;
    BOOL compress;
    char buf[KLDXML_TXBUF_SIZE] = {};
    KLDXML_TX tx{buf, sizeof buf, 0};
    WORD messages = 0;
    bool stopped = false;

    bool flush(BOOL wait) {
        if (tx.length == 0 || stopped)
            return !stopped;
        if (!send(user, buf, tx.length, wait))
            stopped = true;
        tx.length = 0;
        buf[0] = 0;
        return !stopped;
    }
    // put builds one message into the buffer; alone: sent by itself with that wait.
    template <class Put> void message(Put put, bool alone, BOOL wait) {
        if (stopped)
            return;
        if (alone && !flush(TRUE))
            return;
        if (!put(&tx)) {
            // A full buffer goes first; a message that fits no buffer is reported.
            if (!flush(TRUE))
                return;
            if (!put(&tx)) {
                report_error(ERR_WARNING, "KX message longer than the transmit buffer");
                return;
            }
        }
        messages++;
        if (alone || !compress)
            flush(wait);
    }
};

// The parsed text cut to the device's size; "Parse error" when the parse stopped short.
void umd_cut(char *text, BOOL error, WORD size) {
    if (error)
        report_error(ERR_WARNING, "Parse error");
    else if (strlen(text) > size)
        text[size] = 0;
}

} // namespace

WORD kldxml_umd_output(const KLDXML_UMD *umd, const KLDXML_OPTIONS *o, KLDXML_SEND send,
                       void *user) {
    KLDXML_PARSED p;
    kldxml_text_parse(umd->evaluated, &p);
    umd_cut(p.text, p.error, umd->size);
    umd_cut(p.vgpi, p.error, umd->size);
    WORD cr71_id = 0, cr71_fmt = 0;
    if (umd->cmdvar)
        kldxml_cmdvar_parse(umd->cmdvar, &cr71_id, &cr71_fmt);
    UmdSender out(send, user, o->tx_compress);
    const char *term = umd->term;
    BOOL kx = o->use_kx_style_address;

    if (cr71_fmt == 1) {
        const char *status = kldxml_status_word(p.colour_present, p.colour, TRUE);
        out.message(
            [&](KLDXML_TX *tx) { return kldxml_put_combined(tx, cr71_id, p.text, status, term); },
            true, FALSE);
        return out.messages;
    }

    char address[4] = "";
    BOOL too_long = FALSE;
    if (!o->use_alto2) {
        kldxml_address_from_name(address, sizeof address, umd->umd_name, &too_long);
        if (too_long) {
            char text[96];
            MySnprintf(text, sizeof text, "KX UMD %.40s: number too long for an address, skipped",
                       umd->umd_name);
            report_error(ERR_WARNING, text);
            return 0;
        }
    }
    bool no_id = o->use_alto2 && umd->device_id == 0xFFFF;
    if (o->text_dynamic == K2DYN_FALSE) {
        out.message(
            [&](KLDXML_TX *tx) { return kldxml_put_static_text(tx, umd->umd_name, p.text, term); },
            false, TRUE);
    } else if (no_id) {
        report_error(ERR_WARNING, "KX Device ID is null");
    } else if (o->use_alto2) {
        out.message(
            [&](KLDXML_TX *tx) {
                return kldxml_put_dynamic_text_id(tx, umd->device_id, kx, p.text, term);
            },
            false, TRUE);
    } else {
        out.message(
            [&](KLDXML_TX *tx) { return kldxml_put_dynamic_text(tx, address, p.text, term); },
            false, TRUE);
    }
    if (p.colour_present && !no_id) {
        const char *status = kldxml_status_word(TRUE, p.colour, FALSE);
        // Without compression the status goes alone and is not waited for.
        bool alone = !o->tx_compress;
        if (o->use_alto2)
            out.message(
                [&](KLDXML_TX *tx) {
                    return kldxml_put_status_id(tx, umd->device_id, kx, status, term);
                },
                alone, FALSE);
        else
            out.message([&](KLDXML_TX *tx) { return kldxml_put_status(tx, address, status, term); },
                        alone, FALSE);
    }
    struct Pairs {
        UmdSender *out;
        BOOL kx;
        const char *term;
    } pairs{&out, kx, term};
    kldxml_vgpi_pairs(
        p.vgpi,
        [](void *user, LONG id, BYTE state) {
            Pairs *q = static_cast<Pairs *>(user);
            q->out->message(
                [&](KLDXML_TX *tx) {
                    return kldxml_put_status_id(tx, id, q->kx, kldxml_vgpi_state[state], q->term);
                },
                false, TRUE);
        },
        &pairs);
    out.flush(TRUE);
    return out.messages;
}

// ---- Options ----

namespace {

bool word_is(const char *value, const char *word) {
    return strlen(value) == strlen(word) && memicmp(value, word, strlen(word)) == 0;
}

// A number: optional sign, then digits. False when there are no digits or it is below 1.
bool option_number(const char *value, LONG *out) {
    const char *p = value;
    bool negative = false;
    if (*p == '-' || *p == '+')
        negative = *p++ == '-';
    if (!isdigit(static_cast<unsigned char>(*p)))
        return false;
    long long n = 0;
    while (isdigit(static_cast<unsigned char>(*p))) {
        n = n * 10 + (*p++ - '0');
        if (n > 0x7FFFFFFF)
            return false;
    }
    if (negative || n < 1)
        return false;
    *out = static_cast<LONG>(n);
    return true;
}

void unrecognised_value(const char *name, const char *value) {
    dbg_printf("\nSV_KALEIDO_PARM unrecognized value %s:%s ", name, value);
}

// on/enable TRUE, off/disable FALSE; -1 for another word.
int on_off(const char *value) {
    if (word_is(value, "on") || word_is(value, "enable"))
        return 1;
    if (word_is(value, "off") || word_is(value, "disable"))
        return 0;
    return -1;
}

// The options that take a number, each shown back in its variable.
struct NumberOption {
    const char *name;
    LONG KLDXML_OPTIONS::*field;
    const char *variable;
};
constexpr NumberOption number_options[] = {
    {"TxTime", &KLDXML_OPTIONS::txtime, "_READVAR_K2TXTIME"},
    {"RxTime", &KLDXML_OPTIONS::rxtimeout, "_READVAR_K2RXTIME"},
    {"StartupTxDelay", &KLDXML_OPTIONS::tx_startup_delay, "_READVAR_K2STTXDLY"},
    {"DeviceWaitTime", &KLDXML_OPTIONS::device_wait_delay, "_READVAR_K2DEVDLY"},
};

// The options that take one of a few words, each shown back in its variable as the word's
// echo ("?" for a word it does not know).
struct Choice {
    const char *word;
    int32_t value;
    const char *back;
};
constexpr Choice text_choices[] = {{"dynamic", K2DYN_TRUE, "ON"}, {"static", K2DYN_FALSE, "OFF"}};
constexpr Choice background_choices[] = {
    {"on", KXTXB_K2STYLE, "ON"},
    {"enable", KXTXB_K2STYLE, "ON"},
    {"off", TXKXB_LAYOUT, "OFF"},
    {"disable", TXKXB_LAYOUT, "OFF"},
    {"LayoutRequest", TXKXB_LAYOUT, "LayoutRequest"},
    {"KstsRequest", TXKXB_KSTSMSG, "KstsRequest"},
    {"silent", KXTXB_OFF, "silent"},
};
struct ChoiceOption {
    const char *name;
    int32_t KLDXML_OPTIONS::*field;
    const char *variable;
    std::span<const Choice> choices;
};
constexpr ChoiceOption choice_options[] = {
    {"text", &KLDXML_OPTIONS::text_dynamic, "_READVAR_K2TXTDYN", text_choices},
    {"TxBackground", &KLDXML_OPTIONS::tx_background, "_READVAR_K2BKGND", background_choices},
};

void apply_pair(KLDXML_OPTIONS *o, const char *name, const char *value) {
    for (const ChoiceOption &option : choice_options) {
        if (!word_is(name, option.name))
            continue;
        const char *back = "?";
        bool known = false;
        for (const Choice &choice : option.choices) {
            if (word_is(value, choice.word)) {
                o->*option.field = choice.value;
                back = choice.back;
                known = true;
                break;
            }
        }
        if (!known)
            unrecognised_value(name, value);
        glbvar_printf(option.variable, "%s", back);
        return;
    }
    for (const NumberOption &option : number_options) {
        if (!word_is(name, option.name))
            continue;
        LONG n = 0;
        if (!option_number(value, &n)) {
            unrecognised_value(name, value);
            return;
        }
        o->*option.field = n;
        // The link time-out is kept 3 s above the transmit time.
        if (option.field == &KLDXML_OPTIONS::txtime && o->rxtimeout < n + 3000)
            o->rxtimeout = n + 3000;
        glbvar_printf(option.variable, "%ld", static_cast<long>(n));
        return;
    }
    if (word_is(name, "UseKxStyleAddress") || word_is(name, "TxCompress")) {
        bool kx = word_is(name, "UseKxStyleAddress");
        int v = on_off(value);
        if (v >= 0)
            (kx ? o->use_kx_style_address : o->tx_compress) = v ? TRUE : FALSE;
        else
            unrecognised_value(name, value);
        glbvar_printf(kx ? "_READVAR_KXADDRESS" : "_READVAR_KXCOMPRESS", "%s",
                      v < 0 ? "?"
                      : v   ? "ON"
                            : "OFF");
    } else {
        dbg_printf("\nSV_KALEIDO_PARM unrecognized name %s:%s ", name, value);
    }
}

} // namespace

void kldxml_options_apply(KLDXML_OPTIONS *o, const char *text) {
    constexpr size_t PART = 40;
    const char *p = text;
    for (;;) {
        char name[PART], value[PART];
        size_t n = 0, v = 0;
        while (*p == ' ')
            p++;
        while (*p && *p != '=' && *p != '\r' && *p != '\n' && n < PART - 1)
            name[n++] = *p++;
        name[n] = 0;
        if (*p != '=')
            return; // no value, or a name too long
        p++;
        while (*p == ' ')
            p++;
        while (*p && *p != ';' && *p != '\r' && *p != '\n' && v < PART - 1)
            value[v++] = *p++;
        value[v] = 0;
        apply_pair(o, name, value);
        if (*p != ';')
            return;
        p++;
    }
}

BOOL kldxml_params_apply(KLDXML_OPTIONS *o, const char *text) {
    LONG *targets[3] = {&o->rxtimeout, &o->open_id_wait, &o->txtime};
    const char *p = text;
    int taken = 0;
    for (LONG *target : targets) {
        while (*p == ' ')
            p++;
        const char *s = p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        if (!isdigit(static_cast<unsigned char>(*p)))
            break;
        long long n = 0;
        while (isdigit(static_cast<unsigned char>(*p))) {
            if (n < 100000000LL)
                n = n * 10 + (*p - '0');
            p++;
        }
        if (negative)
            n = -n;
        taken++;
        if (n >= 1000 && n <= 30000)
            *target = static_cast<LONG>(n);
        else
            std_printf("\nkldk2_params: %.*s out of range 1000-30000, ignored",
                       static_cast<int>(p - s), s);
        while (*p == ' ')
            p++;
        if (*p != ',')
            break;
        p++;
    }
    return taken > 0;
}

// ---- Console copy ----

namespace {

enum class CK { COLOUR, LINE, SKIPPED };

} // namespace

WORD kldxml_text_copy(char *dst, const char *src, WORD dst_length, const char *who) {
    constexpr size_t WORK = 256;
    constexpr int MAX_STATES = 16;
    char work[WORK + 1];
    size_t wl = 0;
    BYTE states[MAX_STATES];
    int nstates = 0;
    int state = 0;
    CK kind = CK::SKIPPED;
    size_t token = 0; // start of the last token
    long number = 0, line = 0;
    bool stopped = false;
    size_t len = strlen(src);
    size_t i = 0;
    char report[64];

    auto copy = [&](char c) {
        if (wl < WORK)
            work[wl++] = c;
    };
    // The token's raw characters up to position to; false (scan stops) when they do not fit.
    auto copy_back = [&](size_t to) {
        size_t n = to - token;
        if (n > WORK - wl)
            return false;
        memcpy(work + wl, src + token, n);
        wl += n;
        return true;
    };
    auto fits = [&](size_t to) { return to - token <= WORK - wl; };
    auto upper = [&](size_t at) { return toupper(static_cast<unsigned char>(src[at])); };
    auto colour_end = [&]() {
        if (number <= 255) {
            char piece[16];
            int n = MySnprintf(piece, sizeof piece, "AC(%ld)", number % 4);
            for (int k = 0; k < n; k++)
                copy(piece[k]);
        }
    };

    while (!stopped) {
        if (i >= len || wl >= WORK)
            break;
        if (i - token > 255) {
            MySnprintf(report, sizeof report, "%s source overflow", who);
            report_error(ERR_SOFTWARE, report);
            return 0;
        }
        char c = src[i];
        bool digit = isdigit(static_cast<unsigned char>(c));
        switch (state) {
        case 0:
            if (upper(i) == 'A' && i + 1 < len && upper(i + 1) == 'C') {
                kind = CK::COLOUR, token = i, i += 2, state = 1;
            } else if (i + 2 < len && upper(i) == 'L' && upper(i + 1) == 'I' &&
                       upper(i + 2) == 'N') {
                kind = CK::LINE, token = i, i += 3, state = 1;
            } else if (upper(i) == 'A' && i + 1 < len && strchr("JGFT", upper(i + 1)) != nullptr) {
                kind = CK::SKIPPED, token = i, i += 2, state = 1;
            } else if (upper(i) == 'A') {
                copy(c), i++;
            } else if (i + 1 < len && ((upper(i) == 'G' && upper(i + 1) == 'C') ||
                                       (upper(i) == 'S' && upper(i + 1) == 'P'))) {
                kind = CK::SKIPPED, token = i, i += 2, state = 1;
            } else if (line == 16) {
                if (kind != CK::LINE)
                    stopped = true;
                else
                    state = 5;
            } else {
                copy(c), i++;
            }
            break;
        case 1:
            if (c == '(')
                state = 2, i++;
            else if (c == ' ')
                i++;
            else if (!copy_back(i))
                stopped = true;
            else
                state = 0;
            break;
        case 2:
            if (kind == CK::SKIPPED) {
                if (c == ')')
                    state = 0;
                i++;
            } else if (digit) {
                number = c - '0', state = 3, i++;
            } else if (c == ' ') {
                copy(c), i++;
            } else if (!copy_back(i)) {
                stopped = true;
            } else {
                state = 0;
            }
            break;
        case 3:
        case 4:
            if (digit && state == 3) {
                if (number < 100000)
                    number = number * 10 + (c - '0');
                i++;
            } else if (c == ')') {
                if (!fits(i + 1)) {
                    stopped = true;
                    break;
                }
                i++;
                if (kind == CK::COLOUR) {
                    colour_end();
                    state = 0;
                } else {
                    line = number;
                    state = line == 16 && state == 3 ? 5 : 0;
                }
            } else if (c == ' ') {
                if (state == 3)
                    state = 4;
                else
                    copy(c);
                i++;
            } else if (state == 3) {
                copy(c), i++;
            } else if (!copy_back(i)) {
                stopped = true;
            } else {
                state = 0;
            }
            break;
        case 5:
        case 6:
        case 7:
            if (kind != CK::LINE) {
                stopped = true;
                break;
            }
            if (state == 5 && digit)
                state = 6;
            else if (state == 6 && c == '=')
                state = 7;
            else if (state == 7 && digit) {
                if (nstates < MAX_STATES)
                    states[nstates++] = static_cast<BYTE>(c - '0');
                state = 0;
            }
            i++;
            break;
        }
    }
    if (wl >= WORK) {
        MySnprintf(report, sizeof report, "%s dest overflow", who);
        report_error(ERR_SOFTWARE, report);
        return 0;
    }
    // An open call at the end of the text stays as written; an open virtual-GPI pair is no call.
    if (!stopped && state >= 1 && state <= 4)
        copy_back(len);
    work[wl] = 0;

    char out[1024];
    size_t ol = 0;
    auto add = [&](const char *piece) {
        size_t n = strlen(piece);
        if (ol + n < sizeof out) {
            memcpy(out + ol, piece, n);
            ol += n;
        } else {
            ol = sizeof out; // cannot fit any dst_length
        }
    };
    auto blocks = [&](int first) {
        for (int k = first; k < nstates; k += 2) {
            char piece[32];
            if (k != first)
                add("AF(0) ");
            MySnprintf(piece, sizeof piece, "AF(16)AC(%u)CHR(219)", states[k]);
            add(piece);
        }
    };
    add("AJ(0)");
    blocks(0);
    add("AC(2)AJ(1)");
    add(work);
    add("AJ(2)");
    blocks(1);
    if (ol > dst_length || ol >= sizeof out)
        return 0;
    memcpy(dst, out, ol);
    dst[ol] = 0;
    return static_cast<WORD>(ol);
}

WORD kldk2_text_copy(PPORT, char *dst, const char *src, WORD dst_length) {
    return kldxml_text_copy(dst, src, dst_length, "kldk2_text_copy");
}

WORD kldkmx_text_copy(PPORT, char *dst, const char *src, WORD dst_length) {
    return kldxml_text_copy(dst, src, dst_length, "kldkmx_text_copy");
}

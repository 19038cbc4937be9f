// The S-Core reader's HTTP/1.1 client: GET, POST and PUT requests written over the slot's TCP
// handle in use, one response at a time read into the slot's receive buffer and checked line by
// line against the headers such a server sends, the message dumps, and the reason phrases of
// the status codes. No request is pipelined; everything runs on the slot's task.
#include <strings.h>

#include <cstring>

#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "readers/evs/score.h"
#include "util/snprintf.h"

const char *const evs_score_http_header_table[NUMBER_OF_KNOWN_HEADERS] = {
    "HTTP/1.1",
    "X-Powered-By:",
    "Access-Control-Allow-Origin:",
    "Access-Control-Allow-Headers:",
    "Access-Control-Expose-Headers:",
    "Access-Control-Allow-Methods:",
    "Content-Type:",
    "Content-Length:",
    "ETag:",
    "Date:",
    "Connection:",
    "\r\n",
    "Location:",
};
WORD evs_score_http_header_length[NUMBER_OF_KNOWN_HEADERS];

namespace {

constexpr WORD HDR_STATUS = 0, HDR_CONTENT_LENGTH = 7, HDR_END = 11, HDR_LOCATION = 12;

struct cs_guard {
    explicit cs_guard(CRITICAL_SECTION *cs) : cs_(cs) { EnterCriticalSection(cs_); }
    ~cs_guard() { LeaveCriticalSection(cs_); }
    cs_guard(const cs_guard &) = delete;
    cs_guard &operator=(const cs_guard &) = delete;
    CRITICAL_SECTION *cs_;
};

// A decimal number after blanks, ended by ',', a blank or the line's end; FALSE for none or
// one beyond 32 bits.
BOOL line_number(const char *at, const char *end, DWORD *value) {
    while (at < end && *at == ' ')
        at++;
    DWORD v = 0;
    const char *start = at;
    for (; at < end && *at >= '0' && *at <= '9'; at++) {
        if (v > (0xFFFFFFFFu - 9) / 10)
            return FALSE;
        v = v * 10 + static_cast<DWORD>(*at - '0');
    }
    if (at == start || (at < end && *at != ',' && *at != ' '))
        return FALSE;
    *value = v;
    return TRUE;
}

BOOL prefix_ci(const char *text, DWORD length, const char *prefix) {
    size_t n = strlen(prefix);
    return length >= n && strncasecmp(text, prefix, n) == 0;
}

} // namespace

BOOL evs_score_debug() {
    return debug_flag[EVS_SCORE_DEBUG_FLAG];
}

BOOL evs_score_dump_on() {
    return debug_flag[EVS_SCORE_DUMP_FLAG];
}

void evs_score_http_header_init() {
    for (WORD i = 0; i < NUMBER_OF_KNOWN_HEADERS; i++)
        evs_score_http_header_length[i] = static_cast<WORD>(strlen(evs_score_http_header_table[i]));
}

void evs_score_com_init() {
    evs_score_http_header_init();
}

// Header field names compare without case, as HTTP has them (a gateway that speaks HTTP/2 on
// its other side sends them in lower case); the protocol version of the status line is exact.
BOOL evs_score_header_compare(const char *text, DWORD length, WORD index) {
    if (index >= NUMBER_OF_KNOWN_HEADERS)
        return FALSE;
    WORD n = evs_score_http_header_length[index];
    if (!n || length < n)
        return FALSE;
    const char *known = evs_score_http_header_table[index];
    return (index == HDR_STATUS ? memcmp(text, known, n) : strncasecmp(text, known, n)) == 0;
}

WORD evs_score_http_header_index(const char *text, DWORD length) {
    for (WORD i = 0; i < NUMBER_OF_KNOWN_HEADERS; i++)
        if (evs_score_header_compare(text, length, i))
            return i;
    return NUMBER_OF_KNOWN_HEADERS;
}

// ---- Dumps ----

void evs_score_print_message(EVS_SCORE *s, const char *label, const char *summary, const char *data,
                             DWORD length, WORD verbosity) {
    if (!evs_score_dump_on())
        return;
    BOOL monitor = verbosity == 0 || (verbosity & debug_output_verbosity);
    BOOL file = !(debug_output_verbosity & 0x20);
    if (!monitor && !file)
        return;
    if (!monitor && summary)
        dbg_printf("\nSCORE[%d] len=%04u %s ", s->link.port, static_cast<unsigned>(length),
                   summary);
    dbg_printf("\nSCORE[%d,%04u] %.8s:", s->link.port, static_cast<unsigned>(length), label);
    char chunk[256];
    size_t put = 0;
    for (DWORD i = 0; i < length; i++) {
        BYTE c = static_cast<BYTE>(data[i]);
        if (put + 5 >= sizeof chunk) {
            chunk[put] = 0;
            dbg_printf_raw("%s", chunk);
            put = 0;
        }
        if (c >= 0x20 && c <= 0x7F)
            chunk[put++] = static_cast<char>(c);
        else
            put += static_cast<size_t>(snprintf(chunk + put, sizeof chunk - put, "<%02x>", c));
    }
    chunk[put] = 0;
    dbg_printf_raw("%s", chunk);
}

// ---- Send ----

COMERR evs_score_send2(EVS_SCORE *s, const char *text, WORD length, WORD timeout, WORD verbosity) {
    if (debug_flag[EVS_SCORE_SIMULATE_FLAG]) {
        evs_score_print_message(s, "TX", nullptr, text, length, verbosity);
        return COMERR_OK;
    }
    cs_guard lock(&s->cs_tx);
    WORD socket = s->link.sock_current;
    if (socket == TCPLINK_NULL)
        return COMERR_GENERAL;
    evs_score_print_message(s, "TX", nullptr, text, length, verbosity);
    WORD sent = length;
    COMERR r = TCPIPSendBuffer(socket, reinterpret_cast<const BYTE *>(text), &sent, timeout);
    while (r == COMERR_OK && sent < length) {
        WORD more = length;
        r = TCPIPSendBuffer(socket, nullptr, &more, timeout);
        if (more <= sent) {
            r = r == COMERR_OK ? COMERR_SNDTIMEOUT : r;
            break;
        }
        sent = more;
    }
    if (r != COMERR_OK && evs_score_debug())
        dbg_printf("\nEVS_SCORE(%d,%d): ipa=0x%08lx TxErr=0x%02x ", s->link.port, socket,
                   static_cast<unsigned long>(TCPIPgetIPaddr(socket)), static_cast<unsigned>(r));
    return r;
}

namespace {

// "host:port" of the handle in use, for the Host header an HTTP/1.1 server requires.
void host_text(EVS_SCORE *s, char *buffer, size_t size) {
    WORD socket = s->link.sock_current;
    const char *host = socket != TCPLINK_NULL ? TCPIPgetHostname(socket) : nullptr;
    WORD port = socket != TCPLINK_NULL ? TCPIPgetHostPort(socket) : 0;
    MySnprintf(buffer, size, "%s:%u", host ? host : "", static_cast<unsigned>(port));
}

void link_failed(EVS_SCORE *s) {
    comled_update(s->link.comled_handle, 1);
}

// Bytes waiting before a request are the rest of an earlier answer (a second response, a body
// longer than announced): read away, so that they are never taken for this request's answer.
void stale_drop(EVS_SCORE *s) {
    WORD socket = s->link.sock_current;
    if (!s->rx_buf || !(TCPIPgetState(socket) & 1))
        return;
    DWORD dropped = 0;
    for (int reads = 0; reads < 64; reads++) {
        WORD n = static_cast<WORD>(s->rx_buffer_held < 0xFFFF ? s->rx_buffer_held : 0xFFFF);
        if (TCPIPReadBuffer(socket, s->rx_buf, &n, 0) != COMERR_OK || n == 0)
            break;
        dropped += n;
    }
    if (dropped && evs_score_debug())
        dbg_printf("\nEVS_SCORE(%d): %u stale bytes dropped ", s->link.port,
                   static_cast<unsigned>(dropped));
}

} // namespace

COMERR evs_score_httpsend(EVS_SCORE *s, const char *path, WORD timeout, WORD verbosity) {
    if (s->link.sock_current == TCPLINK_NULL) {
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE(%d) NULL socket (1) ", s->link.port);
        return COMERR_GENERAL;
    }
    char host[96], request[EVS_SCORE_MAX_TX];
    host_text(s, host, sizeof host);
    int n = snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: %s\r\n\r\n", path, host);
    if (n < 0 || static_cast<size_t>(n) >= sizeof request) {
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE(%d): POSSIBLE TX BUFFER OVERFLOW  %s-%d ", s->link.port,
                       __FILE__, __LINE__);
        return COMERR_BUFFER;
    }
    stale_drop(s);
    COMERR r = evs_score_send2(s, request, static_cast<WORD>(n), timeout, verbosity);
    if (r != COMERR_OK) {
        link_failed(s);
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE(%d): %s offline (2) ", s->link.port,
                       TCPIPgetHostname(s->link.sock_current));
    }
    return r;
}

namespace {

COMERR http_output(EVS_SCORE *s, const char *path, const char *body, WORD length, WORD timeout,
                   const char *method) {
    if (s->link.sock_current == TCPLINK_NULL) {
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE(%d) NULL socket (1) ", s->link.port);
        return COMERR_GENERAL;
    }
    char host[96], head[EVS_SCORE_MAX_TX], request[EVS_SCORE_MAX_OUTPUT];
    host_text(s, host, sizeof host);
    int h = snprintf(head, sizeof head,
                     "%s %s HTTP/1.1\r\naccept: application/json\r\nContent-Type: "
                     "application/json\r\nContent-Length: %u\r\nHost: %s\r\n\r\n",
                     method, path, static_cast<unsigned>(length), host);
    // The body follows the empty line at once: exactly Content-Length bytes, nothing before.
    if (h < 0 || static_cast<size_t>(h) >= sizeof head ||
        static_cast<size_t>(h) + length + 10 > sizeof request) {
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE(%d): POSSIBLE TX BUFFER OVERFLOW  %s-%d ", s->link.port,
                       __FILE__, __LINE__);
        return COMERR_BUFFER;
    }
    memcpy(request, head, static_cast<size_t>(h));
    memcpy(request + h, body, length);
    stale_drop(s);
    COMERR r = evs_score_send2(s, request, static_cast<WORD>(h + length), timeout, 0);
    if (r == COMERR_OK)
        comled_update(s->link.comled_handle, EVS_SCORE_COMLED_TIMEOUT);
    else
        link_failed(s);
    return r;
}

} // namespace

COMERR evs_score_httppost(EVS_SCORE *s, const char *path, const char *body, WORD length,
                          WORD timeout) {
    return http_output(s, path, body, length, timeout, "POST");
}

COMERR evs_score_httpput(EVS_SCORE *s, const char *path, const char *body, WORD length,
                         WORD timeout) {
    return http_output(s, path, body, length, timeout, "PUT");
}

// ---- Response ----

void evs_score_http_parse_start(EVS_HTTP_PARSE *state) {
    *state = {0, 0, 0, 0, 0};
}

EVS_HTTP_STEP evs_score_http_step(EVS_SCORE *s, EVS_HTTP_PARSE *st, const BYTE *bytes, DWORD held,
                                  char *location, WORD location_size) {
    const char *text = reinterpret_cast<const char *>(bytes);
    WORD slot = s ? s->link.port : 0;
    while (!(st->flags & EVS_HTTP_HEADERS_END)) {
        DWORD at = st->header_length;
        const void *lf = at < held ? memchr(text + at, '\n', held - at) : nullptr;
        if (!lf)
            return EVS_HTTP_MORE; // the line's end is still to come
        DWORD end = static_cast<DWORD>(static_cast<const char *>(lf) - text); // at the LF
        if (end == at || text[end - 1] != '\r')
            return EVS_HTTP_FAILED; // a line ends in CR LF
        const char *line = text + at;
        DWORD length = end + 1 - at;            // CR LF included
        const char *value_end = text + end - 1; // at the CR
        WORD index = evs_score_http_header_index(line, length);
        if (!(st->flags & EVS_HTTP_STATUS_SEEN) && index != HDR_STATUS)
            return EVS_HTTP_FAILED; // the status line comes first
        switch (index) {
        case HDR_STATUS: {
            DWORD code = 0;
            if ((st->flags & EVS_HTTP_STATUS_SEEN) || length < 11 || line[8] != ' ' ||
                !line_number(line + 8, value_end, &code))
                return EVS_HTTP_FAILED;
            st->flags |= EVS_HTTP_STATUS_SEEN;
            st->status = static_cast<int>(code);
            if (code == 201 || code == 202 || code == 204) {
                if (evs_score_debug())
                    dbg_printf("\n%s-%d server has returned %d (%s) ", __FILE__, __LINE__,
                               st->status, http_code(st->status));
            } else if (code != 200) {
                if (evs_score_debug())
                    dbg_printf("\n%s-%d server has returned error %d (%s) ", __FILE__, __LINE__,
                               st->status, http_code(st->status));
                return EVS_HTTP_FAILED;
            }
            break;
        }
        case HDR_CONTENT_LENGTH: {
            DWORD n = 0;
            if (!line_number(line + evs_score_http_header_length[index], value_end, &n))
                return EVS_HTTP_FAILED;
            st->content_length = n;
            st->flags |= EVS_HTTP_LENGTH_SEEN;
            break;
        }
        case HDR_END:
            st->flags |= EVS_HTTP_HEADERS_END;
            break;
        case HDR_LOCATION:
            if (location && location_size) {
                const char *v = line + evs_score_http_header_length[index];
                while (v < value_end && *v == ' ')
                    v++;
                size_t n = static_cast<size_t>(value_end - v);
                // An over-long value is refused whole, never cut into another path.
                if (n >= location_size) {
                    if (evs_score_debug())
                        dbg_printf("\nS-CORE Location too long (%u) ", static_cast<unsigned>(n));
                    n = 0;
                }
                memcpy(location, v, n);
                location[n] = 0;
                st->location_length = static_cast<WORD>(n);
            }
            break;
        case NUMBER_OF_KNOWN_HEADERS:
            // A transfer coding changes how the body ends, which this reader cannot follow;
            // any other header it does not know is passed over.
            if (prefix_ci(line, length, "Transfer-Encoding:")) {
                char warning[96];
                MySnprintf(warning, sizeof warning,
                           "S-Core[%d] response refused: Transfer-Encoding header", slot);
                report_error(ERR_WARNING, warning);
                return EVS_HTTP_FAILED;
            }
            if (evs_score_debug())
                dbg_printf("\nS-CORE UNRECOGNIZED HEADER %.40s", line);
            break;
        default:
            break; // a known header whose value is not needed
        }
        st->header_length = end + 1;
    }
    DWORD whole = st->header_length + st->content_length;
    if (st->content_length > 0xFFFFFFFFu - st->header_length || held > whole)
        return EVS_HTTP_FAILED; // more than the response: an extra byte or a second response
    return held == whole ? EVS_HTTP_COMPLETE : EVS_HTTP_MORE;
}

COMERR evs_score_httpreceive(EVS_SCORE *s, DWORD *held_out, char **body, DWORD *body_length,
                             char *header, WORD header_size, WORD *header_length, WORD timeout) {
    *held_out = 0;
    *body = nullptr;
    *body_length = 0;
    if (header && header_size)
        header[0] = 0;
    if (header_length)
        *header_length = 0;
    WORD socket = s->link.sock_current;
    if (socket == TCPLINK_NULL) {
        if (evs_score_debug())
            dbg_printf("\nEVS_SCORE(%d) NULL socket (1) ", s->link.port);
        return COMERR_GENERAL;
    }
    if (!s->rx_buf || s->rx_buffer_held <= EVS_SCORE_RX_ROOM) {
        link_failed(s);
        return COMERR_RCVTIMEOUT;
    }
    // One byte is kept past the bytes read, for the NUL that ends the body in place.
    const DWORD capacity = s->rx_buffer_held - 1;
    EVS_HTTP_PARSE st;
    evs_score_http_parse_start(&st);
    DWORD start = read_timer_tick();
    DWORD held = 0;
    EVS_HTTP_STEP step = EVS_HTTP_MORE;
    for (BOOL first = TRUE; step == EVS_HTTP_MORE; first = FALSE) {
        DWORD spent = read_timer_tick() - start;
        if (spent >= timeout)
            break;
        if (!first && held + EVS_SCORE_RX_ROOM > capacity) {
            if (evs_score_debug())
                dbg_printf("\n%s-%d (len=%u) RX BUFFER OVERRUN ", __FILE__, __LINE__,
                           static_cast<unsigned>(held));
            step = EVS_HTTP_FAILED;
            break;
        }
        DWORD size = capacity;
        COMERR r = TCPIPReceiveBuffer2(socket, first ? s->rx_buf : nullptr, &size,
                                       static_cast<WORD>(timeout - spent));
        // A failed read (its time-out is what is left of the response's) ends the response.
        if (r != COMERR_OK || size > capacity || size < held)
            break;
        if (size > held)
            evs_score_print_message(s, "RP", nullptr, reinterpret_cast<char *>(s->rx_buf) + held,
                                    size - held, 0);
        held = size;
        step = evs_score_http_step(s, &st, s->rx_buf, held, header, header_size);
    }
    *held_out = held;
    if (step != EVS_HTTP_COMPLETE) {
        link_failed(s);
        return COMERR_RCVTIMEOUT;
    }
    s->rx_buf[held] = 0;
    *body = reinterpret_cast<char *>(s->rx_buf) + st.header_length;
    *body_length = st.content_length;
    if (header_length)
        *header_length = st.location_length;
    comled_update(s->link.comled_handle, EVS_SCORE_COMLED_TIMEOUT);
    return COMERR_OK;
}

BOOL evs_score_httpget(EVS_SCORE *s, const char *path, char **body, DWORD *body_length,
                       WORD verbosity) {
    *body = nullptr;
    *body_length = 0;
    if (s->rx_buf)
        s->rx_buf[0] = 0;
    COMERR r = evs_score_httpsend(s, path, EVS_SCORE_HTTP_SEND_TIMEOUT, verbosity);
    DWORD held = 0;
    if (r == COMERR_OK)
        r = evs_score_httpreceive(s, &held, body, body_length, nullptr, 0, nullptr,
                                  EVS_SCORE_HTTP_RECV_TIMEOUT);
    if (r != COMERR_OK) {
        if (evs_score_debug())
            dbg_printf("\r\nHTTP TX[%d]: GET Failed!", s->link.port);
        return FALSE;
    }
    return TRUE;
}

// ---- Reason phrases ----

namespace {

struct HTTP_CODE_TEXT {
    int code;
    const char *text;
};

constexpr HTTP_CODE_TEXT http_codes[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {306, "(Unused)"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
static_assert(sizeof http_codes / sizeof http_codes[0] == 62);

} // namespace

const char *http_code(int code) {
    for (const HTTP_CODE_TEXT &c : http_codes)
        if (c.code == code)
            return c.text;
    return "(unknown code";
}

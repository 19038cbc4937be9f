// The TSL 5.0 switcher tally readers: the decoder the three rows share (packet parser and its
// ring, the DLE/STX wrapper of TCP streams, tally rows, labels, bus outputs, options and the
// Ross Acuity re-entry names) and the UDP reader of row 98 with its slots, sockets and task.
#include "readers/tsl/tsl5swr.h"

#include <strings.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

#include "cfg/cfgstore.h"
#include "comm/ip/udp2.h"
#include "console/console.h"
#include "core/comled.h"
#include "core/zebarg.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "readers/readtake.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/optvar.h"

using namespace tsl5swr;

const TSL5SWR_OUTPUT tsl5swr_output_info[TSL5SWR_OUTPUTS] = {
    {"PGM01", 0x03, 0x01}, {"PGM02", 0x03, 0x02}, {"PGM03", 0x03, 0x03}, {"PGM04", 0x0C, 0x04},
    {"PGM05", 0x0C, 0x08}, {"PGM06", 0x0C, 0x0C}, {"PGM07", 0x30, 0x10}, {"PGM08", 0x30, 0x20},
    {"PGM09", 0x30, 0x30}, {"RPGM", 0x01, 0x01},  {"RPST", 0x02, 0x02},  {"TPGM", 0x04, 0x04},
    {"TPST", 0x08, 0x08},  {"LPGM", 0x10, 0x10},  {"LPST", 0x20, 0x20},
};

const TSL5SWR_ROW tsl5swrc_row = {.label = "TSL5SWRC",
                                  .model = RM_TSL5SWRC,
                                  .input_offset = 1,
                                  .named_default = FALSE,
                                  .bus_outputs = FALSE,
                                  .restart_per_block = FALSE,
                                  .diagnostics = TRUE,
                                  .default_port = TSL5SWRC_TCPIP_PORT};
const TSL5SWR_ROW tsl5swrs_row = {.label = "TSL5SWRS",
                                  .model = RM_TSL5SWRS,
                                  .input_offset = 1,
                                  .named_default = TRUE,
                                  .bus_outputs = FALSE,
                                  .restart_per_block = FALSE,
                                  .diagnostics = FALSE,
                                  .default_port = TSL5SWRS_TCPIP_PORT};
const TSL5SWR_ROW tsl5swru_row = {.label = "TSL5SWRU",
                                  .model = RM_TSL5SWRU,
                                  .input_offset = 0,
                                  .named_default = FALSE,
                                  .bus_outputs = TRUE,
                                  .restart_per_block = TRUE,
                                  .diagnostics = TRUE,
                                  .default_port = TSL5SWRU_SOURCE_PORT};

namespace {

// ---- Re-entry name tables ----

constexpr WORD REENTRY_A = 97, REENTRY_B = 27, REENTRY_AUX = 96;
using ReentryName = std::array<char, 12>;

constexpr ReentryName text_of(const char *a, int n1 = -1, const char *b = "", int n2 = -1,
                              const char *c = "") {
    ReentryName out{};
    size_t at = 0;
    auto put = [&](const char *s) {
        while (*s && at + 1 < out.size())
            out[at++] = *s++;
    };
    auto num = [&](int n) {
        if (n < 0)
            return;
        char digits[8] = {};
        int k = 0;
        do {
            digits[k++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n);
        while (k && at + 1 < out.size())
            out[at++] = digits[--k];
    };
    put(a);
    num(n1);
    put(b);
    num(n2);
    put(c);
    return out;
}

constexpr std::array<ReentryName, REENTRY_A> names_A() {
    std::array<ReentryName, REENTRY_A> t{};
    const char *const pgm[] = {"-PGMA", "-PGMB", "-PGMC", "-PGMD", "-PGME", "-PGMF"};
    for (int bus = 0; bus < 8; bus++) {
        t[bus] = text_of("ME", bus + 1, pgm[0]);
        for (int ss = 0; ss < 4; ss++)
            t[8 + bus * 4 + ss] = text_of("ME", bus + 1, "-SS", ss + 1);
        for (int k = 1; k < 6; k++)
            t[40 + (k - 1) * 8 + bus] = text_of("ME", bus + 1, pgm[k]);
        t[80 + bus] = text_of("ME", bus + 1, "-PVWA");
        t[88 + bus] = text_of("ME", bus + 1, "-PVWB");
    }
    t[96] = text_of("PVW-Overlay");
    return t;
}

constexpr std::array<ReentryName, REENTRY_B> names_B() {
    std::array<ReentryName, REENTRY_B> t{};
    t[0] = text_of("BKGD1");
    t[1] = text_of("BKGD2");
    for (int i = 0; i < 8; i++) {
        t[2 + i] = text_of("MV", i + 1, "A");
        t[10 + i] = text_of("MV", i + 1, "B");
    }
    for (int i = 0; i < 9; i++)
        t[18 + i] = text_of("Shift", i + 1);
    return t;
}

constexpr std::array<ReentryName, REENTRY_AUX> names_aux() {
    std::array<ReentryName, REENTRY_AUX> t{};
    for (int i = 0; i < 48; i++)
        t[i] = text_of("Aux-", i / 8 + 1, ":", i % 8 + 1);
    for (int i = 48; i < 94; i++)
        t[i] = text_of("AUX-", 4000 + i);
    t[94] = text_of("BLACK");
    t[95] = text_of("AUX-4095");
    return t;
}

constexpr auto tsl5swr5_short_names_A = names_A();
constexpr auto tsl5swr_short_names_B = names_B();
constexpr auto tsl5swr5_short_aux_names = names_aux();

BYTE *filter_of(TSL5SWR_DECODER *d, WORD offset) {
    return offset == 2000   ? d->reentry_filter_A
           : offset == 3000 ? d->reentry_filter_B
                            : d->aux_bus_filter;
}

// The range a display index from 2000 up belongs to (its offset and table), by thousands.
BOOL reentry_range(WORD index, WORD *offset, WORD *size, const ReentryName **names) {
    if (index >= 4000) {
        *offset = 4000;
        *size = REENTRY_AUX;
        *names = tsl5swr5_short_aux_names.data();
    } else if (index >= 3000) {
        *offset = 3000;
        *size = REENTRY_B;
        *names = tsl5swr_short_names_B.data();
    } else if (index >= 2000) {
        *offset = 2000;
        *size = REENTRY_A;
        *names = tsl5swr5_short_names_A.data();
    } else {
        return FALSE;
    }
    return TRUE;
}

// ---- Small helpers ----

// The debug page sets the flag while the reader tasks run.
BOOL debug_on() {
    return __atomic_load_n(&debug_flag[TSL5SWR_DEBUG_FLAG], __ATOMIC_RELAXED);
}

void input_out_of_range(const char *format, WORD value) {
    report_error(ERR_WARNING, "input out of range ");
    dbg_printf(format, value);
}

// The decimal text of value after prefix, cut to the buffer like the bounded print. Made by hand:
// every display message names its input and its bus output so, and a format call costs more
// than the rest of a message that finds its state standing.
void number_text(char *out, WORD size, DWORD value, const char *prefix = "") {
    if (size == 0)
        return;
    char digits[10];
    WORD count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    WORD at = 0;
    while (*prefix && at + 1 < size)
        out[at++] = *prefix++;
    while (count && at + 1 < size)
        out[at++] = digits[--count];
    out[at] = 0;
}

// Drops the packet being filled: its ring place is given back.
void drop_partial(TSL5SWR_DECODER *d) {
    if (d->_rx_state == RXS_SKIP) {
        d->_rx_state = RXS_PBC1; // its place was never taken
    } else if (d->_rx_state != RXS_PBC1) {
        d->_rx_put1 = d->_rx_put_old;
        d->_rx_state = RXS_PBC1;
        d->dropped++;
    }
}

constexpr int32_t RING_MASK = TSL5SWR_RING_SIZE - 1;
constexpr int32_t PACKET_HEADER = 6;  // PBC, VER, FLAGS, SCREEN
constexpr int32_t MESSAGE_HEADER = 6; // INDEX, CONTROL, LENGTH

// The next ring place for a message, nullptr when the ring is full (the byte is dropped).
TSL5SWR_RXBUFFER *ring_place(TSL5SWR_DECODER *d, BOOL apply) {
    int32_t next = (d->_rx_put1 + 1) & RING_MASK;
    if (next == d->_rx_get && apply) {
        // The ring is full of completed messages: apply them now, so no message of a
        // switcher's refresh burst is lost however many one read holds.
        tsl5swr_rx_message_process(d);
    }
    if (next == d->_rx_get) {
        if (d->row->diagnostics && debug_on())
            dbg_printf("\n%s out of buffers %d ", d->row->label, d->_rx_put1);
        d->dropped++;
        return nullptr;
    }
    d->_rx_put_old = d->_rx_put1;
    d->_rx_put1 = next;
    return &d->_rx_buf[next];
}

// The message being read is complete. A packet whose byte count leaves room for another
// display message carries it next, with the packet's header; otherwise the next byte begins a
// packet. A count too small for the message read is not held against it.
void message_done(TSL5SWR_DECODER *d, BOOL apply) {
    d->_rx_put2 = d->_rx_put1;
    d->packets++;
    d->_rx_state = RXS_PBC1;
    if (d->_rx_left < MESSAGE_HEADER)
        return;
    const TSL5SWR_RXBUFFER done = d->_rx_buf[d->_rx_put1];
    TSL5SWR_RXBUFFER *m = ring_place(d, apply);
    if (m == nullptr) {
        // No room: the rest of the packet is not read as a packet of its own.
        d->_rx_state = RXS_SKIP;
        return;
    }
    m->pbc = done.pbc;
    m->version = done.version;
    m->flags = done.flags;
    m->screen = done.screen;
    d->_rx_state = RXS_UMDIDX1;
}

// The message's LENGTH is read: a text too long drops the packet, an empty one completes the
// message, any other is read next.
void length_read(TSL5SWR_DECODER *d, TSL5SWR_RXBUFFER *m, BOOL apply) {
    if (m->length > TSL5SWR_TEXT_MAX) {
        if (d->row->diagnostics && debug_on())
            dbg_printf("\n%s too many characters (2) ", d->row->label);
        drop_partial(d);
        if (!d->row->restart_per_block)
            d->stream_lost = TRUE;
    } else if (m->length == 0) {
        m->data[0] = 0;
        message_done(d, apply);
    } else {
        d->_rx_count = 0;
        d->_rx_state = RXS_DATA;
    }
}

// One byte of a packet.
void parse_byte(TSL5SWR_DECODER *d, BYTE ch, BOOL apply) {
    TSL5SWR_RXBUFFER *m = &d->_rx_buf[d->_rx_put1];
    if (d->_rx_state != RXS_PBC1 && d->_rx_state != RXS_PBC2)
        d->_rx_left--;
    switch (d->_rx_state) {
    case RXS_PBC1: {
        m = ring_place(d, apply);
        if (m == nullptr)
            return;
        m->pbc = ch;
        d->_rx_state = RXS_PBC2;
        break;
    }
    case RXS_PBC2:
        m->pbc = static_cast<WORD>(m->pbc | ch << 8);
        d->_rx_left = m->pbc;
        d->_rx_state = RXS_VER;
        break;
    case RXS_VER:
        m->version = ch;
        d->_rx_state = RXS_FLAGS;
        break;
    case RXS_FLAGS:
        m->flags = ch;
        d->_rx_state = RXS_SCREEN1;
        break;
    case RXS_SCREEN1:
        m->screen = ch;
        d->_rx_state = RXS_SCREEN2;
        break;
    case RXS_SCREEN2:
        m->screen = static_cast<WORD>(m->screen | ch << 8);
        d->_rx_state = RXS_UMDIDX1;
        break;
    case RXS_UMDIDX1:
        m->addr = ch;
        d->_rx_state = RXS_UMDIDX2;
        break;
    case RXS_UMDIDX2:
        m->addr = static_cast<WORD>(m->addr | ch << 8);
        d->_rx_state = RXS_CONTROL1;
        break;
    case RXS_CONTROL1:
        m->ctrl = ch;
        d->_rx_state = RXS_CONTROL2;
        break;
    case RXS_CONTROL2:
        m->ctrl = static_cast<WORD>(m->ctrl | ch << 8);
        d->_rx_state = RXS_LENGTH1;
        break;
    case RXS_LENGTH1:
        m->length = ch;
        d->_rx_state = RXS_LENGTH2;
        break;
    case RXS_LENGTH2:
        m->length = static_cast<WORD>(m->length | ch << 8);
        length_read(d, m, apply);
        break;
    case RXS_DATA:
        m->data[d->_rx_count++] = static_cast<char>(ch);
        if (d->_rx_count >= m->length) {
            m->data[d->_rx_count] = 0;
            message_done(d, apply);
        }
        break;
    case RXS_SKIP:
        if (d->_rx_left <= 0)
            d->_rx_state = RXS_PBC1;
        break;
    }
}

// The text bytes of the message being read that lie in bytes[0, n), taken at once as
// parse_byte takes them one by one; the count taken (at least one).
int32_t text_bytes(TSL5SWR_DECODER *d, const BYTE *bytes, int32_t n, BOOL apply) {
    TSL5SWR_RXBUFFER *m = &d->_rx_buf[d->_rx_put1];
    int32_t want = m->length - d->_rx_count;
    int32_t take = want < n ? want : n;
    memcpy(m->data + d->_rx_count, bytes, static_cast<size_t>(take));
    d->_rx_count += take;
    d->_rx_left -= take;
    if (d->_rx_count >= m->length) {
        m->data[d->_rx_count] = 0;
        message_done(d, apply);
    }
    return take;
}

// A header that lies whole in bytes[0, n), taken at once as parse_byte takes it byte by byte: a
// packet's (PBC to LENGTH) where a packet begins, the next display message's (INDEX to LENGTH)
// within a packet. The count taken; 0 when the parser stands elsewhere or the header is cut.
int32_t header_bytes(TSL5SWR_DECODER *d, const BYTE *bytes, int32_t n, BOOL apply) {
    TSL5SWR_RXBUFFER *m;
    int32_t at = 0;
    if (d->_rx_state == RXS_PBC1 && n >= PACKET_HEADER + MESSAGE_HEADER) {
        m = ring_place(d, apply);
        if (m == nullptr)
            return 1; // the ring is full: the byte is dropped, as it would be alone
        m->pbc = static_cast<WORD>(bytes[0] | bytes[1] << 8);
        m->version = bytes[2];
        m->flags = bytes[3];
        m->screen = static_cast<WORD>(bytes[4] | bytes[5] << 8);
        d->_rx_left = m->pbc - (PACKET_HEADER - 2); // the count starts after the PBC
        at = PACKET_HEADER;
    } else if (d->_rx_state == RXS_UMDIDX1 && n >= MESSAGE_HEADER) {
        m = &d->_rx_buf[d->_rx_put1];
    } else {
        return 0;
    }
    m->addr = static_cast<WORD>(bytes[at] | bytes[at + 1] << 8);
    m->ctrl = static_cast<WORD>(bytes[at + 2] | bytes[at + 3] << 8);
    m->length = static_cast<WORD>(bytes[at + 4] | bytes[at + 5] << 8);
    d->_rx_left -= MESSAGE_HEADER;
    d->_rx_state = RXS_LENGTH2;
    length_read(d, m, apply);
    return at + MESSAGE_HEADER;
}

// ---- Packets of a datagram ----

WORD word_at(const BYTE *b, int32_t at) {
    return static_cast<WORD>(b[at] | b[at + 1] << 8);
}

// Where the packet at `at` of a datagram of n bytes ends as the parser reads it: its first
// display message, then another while its byte count leaves room for one. -1 when that reading
// does not lie whole in the datagram or a further message passes the count. *first_end is the
// end of the first message, -1 when even that is not whole.
int32_t packet_end(const BYTE *b, int32_t n, int32_t at, int32_t *first_end) {
    *first_end = -1;
    if (at + PACKET_HEADER + MESSAGE_HEADER > n)
        return -1;
    WORD length = word_at(b, at + PACKET_HEADER + 4);
    int32_t end = at + PACKET_HEADER + MESSAGE_HEADER + length;
    if (length > TSL5SWR_TEXT_MAX || end > n)
        return -1;
    *first_end = end;
    const int32_t counted = at + 2 + word_at(b, at);
    while (counted - end >= MESSAGE_HEADER) {
        if (end + MESSAGE_HEADER > n)
            return -1;
        length = word_at(b, end + 4);
        end += MESSAGE_HEADER + length;
        if (length > TSL5SWR_TEXT_MAX || end > counted || end > n)
            return -1;
    }
    return end;
}

// Whether the datagram from `at` on is whole packets, each read as packet_end reads it.
bool whole_packets(const BYTE *b, int32_t n, int32_t at) {
    int32_t first;
    while (at < n) {
        at = packet_end(b, n, at, &first);
        if (at < 0)
            return false;
    }
    return true;
}

// A packet whose byte count claims display messages that are in truth the next packets of the
// datagram: the bytes after its first message are whole packets, and the count does not leave
// them so. Read by its count, the next packet's header would be taken for a display message
// (a wrong tally on the display its PBC names) and the rest of that packet lost.
bool count_overruns(const BYTE *b, int32_t n, int32_t at) {
    int32_t first;
    int32_t end = packet_end(b, n, at, &first);
    if (first < 0 || first == n || end == first)
        return false;
    if (end > first && whole_packets(b, n, end))
        return false;
    return whole_packets(b, n, first);
}

// One text a port, so that a switcher whose every packet has the fault makes one report and
// its repeats, not a line a packet; the display and the count follow it on the debug output.
void packet_count_refused(TSL5SWR_DECODER *d, const BYTE *b, int32_t at) {
    char text[128];
    MySnprintf(text, sizeof text,
               "%s[%d] router %s: a packet refused, its byte count passes its display message "
               "into the next packet",
               d->row->label, d->port, d->router_name);
    report_error(ERR_SYSTEM, text);
    dbg_printf(" display=%u pbc=%u ", static_cast<unsigned>(word_at(b, at + PACKET_HEADER)),
               static_cast<unsigned>(word_at(b, at)));
    d->dropped++;
}

// A byte of a wrapped stream that belongs to the packet.
void wrapped_byte(TSL5SWR_DECODER *d, BYTE ch, BOOL apply) {
    parse_byte(d, ch, apply);
    if (d->_rx_state == RXS_PBC1)
        d->wrap_in_packet = FALSE; // done (or refused): bytes up to the next DLE STX are not ours
}

// The header bytes a wrapped reading of the probe gives (DLE DLE as one DLE), up to want; -1
// when the probe cannot be a wrapped packet (a DLE followed by anything but a DLE).
int probe_unstuffed(const TSL5SWR_DECODER *d, BYTE *out, int want) {
    int n = 0;
    for (WORD i = 0; i < d->wrap_probe_count && n < want; i++) {
        BYTE b = d->wrap_probe[i];
        if (b == TSL5SWR_DLE) {
            if (i + 1 >= d->wrap_probe_count)
                break; // its partner is still to come
            if (d->wrap_probe[++i] != TSL5SWR_DLE)
                return -1;
        }
        out[n++] = b;
    }
    return n;
}

// A probe byte: once the header of the first packet is in, the stream is taken as wrapped only
// when that header reads as one (its PBC counts the header and the text its LENGTH gives);
// otherwise the DLE STX was a raw packet's PBC and every byte is parsed raw.
void probe_byte(TSL5SWR_DECODER *d, BYTE ch, BOOL apply) {
    constexpr int HEADER = 12; // PBC, VER, FLAGS, SCREEN, INDEX, CONTROL, LENGTH
    if (d->wrap_probe_count < sizeof d->wrap_probe)
        d->wrap_probe[d->wrap_probe_count++] = ch;
    BYTE u[HEADER];
    int n = probe_unstuffed(d, u, HEADER);
    if (n >= 0 && n < HEADER)
        return;
    bool wrapped = false;
    if (n == HEADER) {
        WORD pbc = static_cast<WORD>(u[0] | u[1] << 8);
        WORD length = static_cast<WORD>(u[10] | u[11] << 8);
        wrapped = length <= TSL5SWR_TEXT_MAX && pbc >= length + 10;
    }
    WORD count = d->wrap_probe_count;
    d->wrap_probe_count = 0;
    if (wrapped) {
        d->wrap_mode = WRAP_WRAPPED;
        d->wrap_in_packet = TRUE;
        for (int i = 0; i < HEADER; i++)
            wrapped_byte(d, u[i], apply);
        return;
    }
    d->wrap_mode = WRAP_RAW;
    parse_byte(d, TSL5SWR_DLE, apply);
    parse_byte(d, TSL5SWR_STX, apply);
    for (WORD i = 0; i < count; i++)
        parse_byte(d, d->wrap_probe[i], apply);
}

// One byte of a TCP stream: the stream's first bytes tell whether it is wrapped.
void stream_byte(TSL5SWR_DECODER *d, BYTE ch, BOOL apply) {
    switch (d->wrap_mode) {
    case WRAP_UNKNOWN:
        if (!d->wrap_escape) {
            if (ch == TSL5SWR_DLE) {
                d->wrap_escape = TRUE;
                return;
            }
            d->wrap_mode = WRAP_RAW;
            parse_byte(d, ch, apply);
            return;
        }
        d->wrap_escape = FALSE;
        if (ch == TSL5SWR_STX) {
            d->wrap_mode = WRAP_PROBE;
            d->wrap_probe_count = 0;
            return;
        }
        d->wrap_mode = WRAP_RAW;
        parse_byte(d, TSL5SWR_DLE, apply);
        parse_byte(d, ch, apply);
        return;
    case WRAP_RAW:
        parse_byte(d, ch, apply);
        return;
    case WRAP_PROBE:
        probe_byte(d, ch, apply);
        return;
    case WRAP_WRAPPED:
        break;
    }
    if (d->wrap_escape) {
        d->wrap_escape = FALSE;
        if (ch == TSL5SWR_DLE) {
            if (d->wrap_in_packet)
                wrapped_byte(d, ch, apply);
            return;
        }
        // DLE STX begins a packet, cutting short one not finished; any other byte after a DLE
        // loses the framing until the next DLE STX.
        drop_partial(d);
        d->wrap_in_packet = ch == TSL5SWR_STX;
        if (ch != TSL5SWR_STX)
            d->dropped++;
        return;
    }
    if (ch == TSL5SWR_DLE) {
        d->wrap_escape = TRUE;
        return;
    }
    if (d->wrap_in_packet)
        wrapped_byte(d, ch, apply);
}

// The label texts: the first 19 bytes at most, leading then trailing spaces removed.
WORD label_text(char *out, const char *text, WORD length) {
    WORD n = length < TSL5SWR_LABEL_MAX ? length : TSL5SWR_LABEL_MAX;
    WORD start = 0;
    while (start < n && text[start] == ' ')
        start++;
    WORD end = n;
    while (end > start && text[end - 1] == ' ')
        end--;
    WORD count = static_cast<WORD>(end - start);
    memcpy(out, text + start, count);
    out[count] = 0;
    return count;
}

// The display's last short label, cut to the table's 16 characters.
void umd_name_store(TSL5SWR_DECODER *d, WORD input, const char *short_text) {
    char *entry = d->umd_name[input];
    if (strncmp(entry, short_text, TSL5SWR_NAME_SIZE - 1) != 0 ||
        strnlen(short_text, TSL5SWR_NAME_SIZE) > TSL5SWR_NAME_SIZE - 1) {
        memcpy(entry, short_text, TSL5SWR_NAME_SIZE - 1);
        entry[TSL5SWR_NAME_SIZE - 1] = 0;
    }
}

// The input a re-entry display index selects; FALSE ends the update (out of its table or on
// its ignore-list).
BOOL reentry_input_name(TSL5SWR_DECODER *d, WORD input, char *name, WORD size) {
    WORD offset, count;
    const ReentryName *names;
    reentry_range(input, &offset, &count, &names);
    WORD i = static_cast<WORD>(input - offset);
    if (i >= count) {
        input_out_of_range("%d ", input);
        return FALSE;
    }
    if (filter_of(d, offset)[i])
        return FALSE;
    if (d->use_named_xpt)
        MySnprintf(name, size, "%s", names[i].data());
    else
        number_text(name, size, i);
    return TRUE;
}

// The name a keyword's option variable of this router goes by: the full name when such a
// variable exists, else the name cut to 25 characters that older configurations use.
constexpr WORD OPTION_NAME_CUT = 25;
BOOL option_get(const TSL5SWR_DECODER *d, const char *keyword, char *value, WORD value_size,
                char *name, WORD name_size) {
    WORD keyword_length = static_cast<WORD>(strlen(keyword));
    WORD cut = keyword_length < OPTION_NAME_CUT ? OPTION_NAME_CUT - keyword_length : 0;
    return optvar_get(keyword, d->router_name, cut, value, value_size, name, name_size);
}

void option_invalid(const char *name, const char *value) {
    dbg_printf("\ninvalid KOQ-TSL option %s value <%s> (ignored) ", name, value);
}

// ---- Link and names to the rest of the unit ----

void link_feed(TSL5SWR_DECODER *d) {
    if (d->link_feed)
        d->link_feed(d->owner);
}

// The page type that shows debug_tally_status.
void tally_status_page_enable() {
    dbg_page_type_enable("Generic tally status");
}

void names_to_peer_units(MEMIDX router, MEMIDX input, const char *short_name, WORD short_length,
                         const char *long_name, WORD long_length) {
    _zebnet_IO_name_update(FALSE, router, input, short_name, short_length, long_name, long_length,
                           __FILE__, __LINE__);
}

} // namespace

// ---- The decoder ----

void tsl5swr_decoder_clear(TSL5SWR_DECODER *d, const TSL5SWR_ROW *row, WORD port) {
    memset(static_cast<void *>(d), 0, sizeof *d);
    d->row = row;
    d->port = port;
    d->router_index = NULL_MEMIDX;
    d->use_named_xpt = row->named_default;
    d->_rx_state = RXS_PBC1;
    d->wrap_mode = row->restart_per_block ? WRAP_RAW : WRAP_UNKNOWN;
    d->stream_socket = TSL5SWR_NULL;
    std::fill(std::begin(d->input_index), std::end(d->input_index), NULL_MEMIDX);
}

void tsl5swr_stream_restart(TSL5SWR_DECODER *d) {
    drop_partial(d);
    d->wrap_mode = d->row->restart_per_block ? WRAP_RAW : WRAP_UNKNOWN;
    d->wrap_escape = FALSE;
    d->wrap_in_packet = FALSE;
    d->wrap_probe_count = 0;
    d->stream_lost = FALSE;
}

void tsl5swr_reset_port(TSL5SWR_DECODER *d) {
    drop_partial(d);
    d->_rx_get = d->_rx_put1 = d->_rx_put2 = d->_rx_put_old = 0;
    // A wrapped stream goes on at its next packet; an escape half read is forgotten with it.
    d->wrap_escape = FALSE;
    d->wrap_in_packet = FALSE;
}

void tsl5swr_receive_block(TSL5SWR_DECODER *d, const BYTE *bytes, WORD count, BOOL apply) {
    if (d->row->restart_per_block) {
        // A datagram holds whole packets: the parser starts afresh with each, and a packet the
        // datagram cut short is dropped, never joined to the next one. A packet whose count
        // would run into the next one is refused alone, the next read from its own PBC.
        int32_t at = 0;
        while (at < count) {
            int32_t first;
            int32_t end = packet_end(bytes, count, at, &first);
            if (count_overruns(bytes, count, at)) {
                packet_count_refused(d, bytes, at);
                at = first;
                continue;
            }
            if (end < 0)
                end = count; // read as it comes: what is whole of it is kept
            for (int32_t i = at; i < end;) {
                if (d->_rx_state == RXS_DATA)
                    i += text_bytes(d, bytes + i, end - i, apply);
                else if (int32_t taken = header_bytes(d, bytes + i, end - i, apply))
                    i += taken;
                else
                    parse_byte(d, bytes[i++], apply);
            }
            drop_partial(d);
            at = end;
        }
    } else {
        for (WORD i = 0; i < count && !d->stream_lost; i++)
            stream_byte(d, bytes[i], apply);
    }
    if (apply)
        tsl5swr_rx_message_process(d);
}

namespace {

// The tally rows the port's router has, found once a hold of the model: their outputs in table
// order and the table rows they stand for.
struct router_rows {
    MEMIDX output[TSL5SWR_OUTPUTS];
    BYTE row[TSL5SWR_OUTPUTS];
    WORD count;
};

// Under the caller's hold of the model; each output found is marked looked up, as the look-up
// by name marks it.
void rows_find(const TSL5SWR_DECODER *d, router_rows *rows) {
    rows->count = 0;
    for (WORD row = 0; row < TSL5SWR_OUTPUTS; row++) {
        MEMIDX o =
            router_output_index_held(d->router_index, tsl5swr_output_info[row].name, NT_SECONDARY);
        if (o == NULL_MEMIDX)
            continue;
        router_output_event_set(o);
        rows->output[rows->count] = o;
        rows->row[rows->count++] = static_cast<BYTE>(row);
    }
}

// Whether CONTROL puts the display's input on each of the rows.
void rows_on(const router_rows &rows, WORD ctrl, BOOL *on) {
    for (WORD i = 0; i < rows.count; i++) {
        const TSL5SWR_OUTPUT &o = tsl5swr_output_info[rows.row[i]];
        on[i] = (ctrl & o.mask) == o.value;
    }
}

// The tally rows of one display message whose input is its plain number, making the input when
// it is missing: the input is found once for all the rows, and the rows that stand as they were
// are told apart under one lock of the model before the others are updated. The rows are written
// as kept (kept[i] for rows.output[i]) and the input as made: making it raises the router's
// events, and a record made at a row's index meanwhile gets nothing.
BOOL status_rows_update(TSL5SWR_DECODER *d, const router_rows &rows, const ROUTER_KEPT *kept,
                        WORD addr, WORD ctrl) {
    BOOL on[TSL5SWR_OUTPUTS], idle[TSL5SWR_OUTPUTS];
    const WORD count = rows.count;
    rows_on(rows, ctrl, on);
    if (count == 0)
        return FALSE;
    char name[TSL5SWR_LABEL_MAX + 1];
    number_text(name, sizeof name, static_cast<DWORD>(addr) + d->row->input_offset);
    const ROUTER_KEPT input = reader_input_made(d->router_index, name, NT_SECONDARY);
    if (input.index == NULL_MEMIDX)
        return FALSE;
    router_xpt_updates_idle(rows.output, count, input.index, on, idle);
    BOOL changed = FALSE;
    for (WORD i = 0; i < count; i++)
        if (!idle[i])
            changed |= router_update3(d->router_index, kept[i], on[i] ? 1 : 0, 1, 1, &input);
    return changed;
}

// A display message of a plain index (its input named by its number) held to the model as it
// stands. Under the caller's hold of the model (taken here when it is not held) the input is
// found by its name, and each tally row, the bus output and the labels are compared with the
// model: a switcher's table tells every index as it stands, and a message that finds all of it
// standing changes nothing and costs those looks alone, with no second take of the model's
// gate. Nothing of an earlier message is trusted, so a change any other writer made since is
// found and undone. A message that differs lets the hold go and applies what differs as every
// message did before: the rows and the bus through the model's updates, the label through the
// label update; one whose input is missing takes the whole path that makes it.
BOOL plain_message_apply(TSL5SWR_DECODER *d, const router_rows &rows, const TSL5SWR_RXBUFFER *m,
                         std::optional<router_lock> &gate) {
    const WORD addr = m->addr;
    BOOL on[TSL5SWR_OUTPUTS], idle[TSL5SWR_OUTPUTS];
    const WORD count = rows.count;
    rows_on(rows, m->ctrl, on);
    char name[TSL5SWR_LABEL_MAX + 1];
    number_text(name, sizeof name, static_cast<DWORD>(addr) + d->row->input_offset);
    char label[TSL5SWR_LABEL_MAX + 1];
    const WORD label_length = label_text(label, m->data, m->length);
    char bus_name[12];
    if (!gate)
        gate.emplace();
    MEMIDX input = d->input_index[addr];
    if (!router_input_named_held(input, d->router_index, name, NT_SECONDARY)) {
        input = router_input_index_held(d->router_index, name, NT_SECONDARY);
        d->input_index[addr] = input;
    }
    MEMIDX bus = NULL_MEMIDX;
    if (d->row->bus_outputs) {
        number_text(bus_name, sizeof bus_name, addr, "OP");
        bus = router_output_index_held(d->router_index, bus_name, NT_SECONDARY);
    }
    bool label_stands = false, rows_stand = true;
    if (input != NULL_MEMIDX) {
        router_xpt_updates_idle_held(rows.output, count, input, on, idle);
        for (WORD i = 0; i < count; i++)
            rows_stand = rows_stand && idle[i];
        label_stands =
            router_input_labels_idle_held(input, label, label_length, label, label_length) != FALSE;
    }
    if (input != NULL_MEMIDX && rows_stand && label_stands && bus == NULL_MEMIDX) {
        umd_name_store(d, addr, label);
        link_feed(d);
        return FALSE;
    }
    // The records as checked, so that the updates below write only while each index is still
    // the record found here (one destroyed meanwhile may have given its index to another).
    const ROUTER_KEPT kept_input = router_input_kept(input);
    ROUTER_KEPT kept_rows[TSL5SWR_OUTPUTS];
    for (WORD i = 0; i < count; i++)
        kept_rows[i] = router_output_kept(rows.output[i]);
    gate.reset();
    BOOL changed = FALSE;
    if (input == NULL_MEMIDX) {
        changed |= status_rows_update(d, rows, kept_rows, addr, m->ctrl);
        if (d->row->bus_outputs)
            changed |= tsl5swr_bus_status_update(d, addr);
        changed |= tsl5swr_update_input_name(d, addr, m->data, m->length, m->data, m->length);
        link_feed(d);
        return changed;
    }
    for (WORD i = 0; i < count; i++)
        if (!idle[i])
            changed |=
                router_update3(d->router_index, kept_rows[i], on[i] ? 1 : 0, 1, 1, &kept_input);
    // The bus sees the labels as they stood before this message's text.
    if (bus != NULL_MEMIDX)
        changed |= tsl5swr_bus_status_update(d, addr);
    if (label_stands)
        umd_name_store(d, addr, label);
    else
        changed |= tsl5swr_update_input_name(d, addr, m->data, m->length, m->data, m->length);
    link_feed(d);
    return changed;
}

} // namespace

void tsl5swr_rx_message_process(TSL5SWR_DECODER *d) {
    BOOL changed = FALSE;
    router_rows rows;
    BOOL rows_found = FALSE;
    // The model's gate, held across a run of messages that find their state standing and let go
    // before anything is applied, reported or told to another task: the tally and display tasks
    // wait for it while it is held, and a message of a switcher's table costs little more than
    // a take of it.
    std::optional<router_lock> gate;
    while (d->_rx_get != d->_rx_put2) {
        // Rows found under a hold since let go may have been deleted, and their places given to
        // other records: they are found again under each new hold.
        if (!gate)
            rows_found = FALSE;
        d->_rx_get = (d->_rx_get + 1) & RING_MASK;
        const TSL5SWR_RXBUFFER *m = &d->_rx_buf[d->_rx_get];
        WORD addr = m->addr;
        // Every TSL 5.0 reader's task writes the one table the tally status page shows.
        if (addr < DEBUG_TALLY_STATUS_SIZE)
            __atomic_store_n(&debug_tally_status[addr], static_cast<BYTE>(m->ctrl & 0xFF),
                             __ATOMIC_RELAXED);
        if (addr < TSL5SWR_MAX_INDEX && !(d->subtype_RossAcuity && addr >= 2000)) {
            if (!gate)
                gate.emplace();
            if (!rows_found) {
                // The fifteen look-ups once a hold, not once a message.
                rows_find(d, &rows);
                rows_found = TRUE;
            }
            changed |= plain_message_apply(d, rows, m, gate);
            continue;
        }
        gate.reset();
        if (addr >= TSL5SWR_MAX_INDEX) {
            report_error(ERR_WARNING, "TSL address ok? ");
            dbg_printf("addr=%d ", addr);
        }
        for (WORD row = 0; row < TSL5SWR_OUTPUTS; row++) {
            const TSL5SWR_OUTPUT &o = tsl5swr_output_info[row];
            changed |= tsl5swr_status_update(d, row, addr, (m->ctrl & o.mask) == o.value);
        }
        // The bus sees the labels as they stood before this message's text.
        if (d->row->bus_outputs && addr < TSL5SWR_MAX_INDEX)
            changed |= tsl5swr_bus_status_update(d, addr);
        if (!d->subtype_RossAcuity || addr < 2000) {
            changed |= tsl5swr_update_input_name(d, addr, m->data, m->length, m->data, m->length);
        } else {
            WORD offset, count;
            const ReentryName *names;
            if (reentry_range(addr, &offset, &count, &names) && addr - offset < count) {
                const char *long_name = names[addr - offset].data();
                changed |= tsl5swr_update_input_name(d, addr, m->data, m->length, long_name,
                                                     static_cast<WORD>(strlen(long_name)));
            }
        }
        link_feed(d);
    }
    gate.reset();
    if (changed && debug_on())
        dbg_printf("(changed) ");
}

BOOL tsl5swr_status_update(TSL5SWR_DECODER *d, WORD output, WORD input, BOOL active) {
    if (input >= TSL5SWR_MAX_INDEX) {
        input_out_of_range("%d ", input);
        return FALSE;
    }
    if (output >= TSL5SWR_OUTPUTS)
        return FALSE;
    const ROUTER_KEPT o =
        reader_output_kept(d->router_index, tsl5swr_output_info[output].name, NT_SECONDARY);
    if (o.index == NULL_MEMIDX)
        return FALSE;
    char name[TSL5SWR_LABEL_MAX + 1];
    if (d->subtype_RossAcuity && input >= 2000) {
        if (!reentry_input_name(d, input, name, sizeof name))
            return FALSE;
    } else {
        number_text(name, sizeof name, static_cast<DWORD>(input) + d->row->input_offset);
    }
    return tsl5swr_status_assign(d, o, name, active);
}

BOOL tsl5swr_status_assign(TSL5SWR_DECODER *d, ROUTER_KEPT output, const char *iname, BOOL active) {
    const ROUTER_KEPT input = reader_input_made(d->router_index, iname, NT_SECONDARY);
    if (input.index == NULL_MEMIDX)
        return FALSE;
    // A switcher tells every index's state at start and periodically: an index that stands as
    // it was costs one look at the output, not a compare of its whole selection.
    if (router_xpt_update_is_idle(output.index, input.index, active))
        return FALSE;
    return router_update3(d->router_index, output, active ? 1 : 0, 1, 1, &input);
}

BOOL tsl5swr_update_input_name(TSL5SWR_DECODER *d, WORD input, const char *sname, WORD slength,
                               const char *lname, WORD llength) {
    if (input >= TSL5SWR_MAX_INDEX) {
        input_out_of_range("(%d) ", input);
        return FALSE;
    }
    char short_text[TSL5SWR_LABEL_MAX + 1], long_text[TSL5SWR_LABEL_MAX + 1];
    WORD short_length = label_text(short_text, sname, slength);
    WORD long_length = label_text(long_text, lname, llength);
    umd_name_store(d, input, short_text);
    char name[12];
    number_text(name, sizeof name, static_cast<DWORD>(input) + d->row->input_offset);
    const ROUTER_KEPT index = reader_input_found(d->router_index, name, TRUE, FALSE);
    if (index.index == NULL_MEMIDX)
        return FALSE;
    // The peers hear of the labels in the hold that checks the record is still the one written:
    // the write's events may have destroyed it and given its index to another.
    router_lock lock;
    BOOL changed =
        set_router_input_label_kept(index, short_text, short_length, long_text, long_length);
    if (changed && d->names_to_peers && router_input_kept_held(index))
        d->names_to_peers(d->router_index, index.index, short_text, short_length, long_text,
                          long_length);
    return changed;
}

BOOL tsl5swr_bus_status_update(TSL5SWR_DECODER *d, WORD output) {
    if (output >= TSL5SWR_MAX_INDEX)
        return FALSE;
    char name[12];
    number_text(name, sizeof name, output, "OP");
    // Kept as found: making the input below raises the router's events, and a record made at
    // the output's index meanwhile is not written.
    const ROUTER_KEPT o = reader_output_kept(d->router_index, name, NT_SECONDARY);
    if (o.index == NULL_MEMIDX)
        return FALSE;
    const char *label = d->umd_name[output];
    WORD hit = TSL5SWR_NULL;
    if (label[0])
        for (WORD i = 0; i < 128 && hit == TSL5SWR_NULL; i++)
            if (strcmp(d->umd_name[i], label) == 0)
                hit = i;
    if (hit == TSL5SWR_NULL) {
        // Cleared like any other change of the output, so the tally engine hears of it.
        return router_update8(d->router_index, o, 0, nullptr);
    }
    char input_name[12];
    number_text(input_name, sizeof input_name, hit);
    const ROUTER_KEPT input = reader_input_made(d->router_index, input_name, NT_SECONDARY);
    if (input.index == NULL_MEMIDX)
        return FALSE;
    return router_updateA(d->router_index, o, 1, &input);
}

void tsl5swr_option_filter_process(const char *varname, BYTE *filter, WORD offset, WORD size) {
    if (find_variable_index(NULL_HASH_HDL, VARTYPE_PUBLIC, varname, nullptr) != RETVAL_FOUND)
        return;
    char value[512] = "";
    get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, varname, value, sizeof value);
    memset(filter, 0, size);
    // Decimal numbers, each followed by ';' but perhaps the last; spaces are skipped; the list
    // ends at its first item that is not a number.
    const char *c = value;
    for (;;) {
        while (*c == ' ')
            c++;
        if (*c < '0' || *c > '9')
            break;
        DWORD n = 0;
        while (*c >= '0' && *c <= '9') {
            if (n < 100000000)
                n = n * 10 + static_cast<DWORD>(*c - '0');
            c++;
        }
        if (n >= offset && n - offset < size)
            filter[n - offset] = 1;
        while (*c == ' ')
            c++;
        if (*c != ';')
            break;
        c++;
    }
}

void tsl5swr_option_check(TSL5SWR_DECODER *d) {
    if (d->poll_timer != 0) {
        d->poll_timer -= exec_elapsed_time(&d->poll_timer_gtick);
        if (d->poll_timer >= 0)
            return;
    }
    d->poll_timer = 1000;
    exec_elapsed_time(&d->poll_timer_gtick);
    if (!d->router_name[0])
        return;
    char value[512];
    char name[VAR_NAME_MAX + 1];
    char published[VAR_NAME_MAX + 1];
    if (option_get(d, "UseNamedReentry_", value, sizeof value, name, sizeof name)) {
        if (strcasecmp(value, "off") == 0)
            d->use_named_xpt = FALSE;
        else if (strcasecmp(value, "on") == 0)
            d->use_named_xpt = TRUE;
        else
            option_invalid(name, value);
        MySnprintf(published, sizeof published, "%s_NamedReentry", d->router_name);
        glbvar_printf(published, "%s", d->use_named_xpt ? "on" : "off");
    }
    if (option_get(d, "SubType_", value, sizeof value, name, sizeof name)) {
        if (strcasecmp(value, "RossAcuity") == 0)
            d->subtype_RossAcuity = TRUE;
        else if (strcasecmp(value, "on") == 0)
            d->subtype_RossAcuity = FALSE;
        else
            option_invalid(name, value);
        MySnprintf(published, sizeof published, "%s_RossAcuity", d->router_name);
        glbvar_printf(published, "%s", d->subtype_RossAcuity ? "on" : "off");
    }
    if (!d->subtype_RossAcuity)
        return;
    struct {
        const char *keyword;
        BYTE *filter;
        WORD offset, size;
    } const lists[] = {{"filter1_", d->reentry_filter_A, 2000, REENTRY_A},
                       {"filter2_", d->reentry_filter_B, 3000, REENTRY_B},
                       {"filter3_", d->aux_bus_filter, 4000, REENTRY_AUX}};
    for (const auto &l : lists)
        if (option_get(d, l.keyword, value, sizeof value, name, sizeof name))
            tsl5swr_option_filter_process(name, l.filter, l.offset, l.size);
}

// ---- Rows 79 and 80: the TCP readers ----

namespace {

TSL5SWR_DECODER tsl5swrc_dec[MAX_TSL5SWRC_PORT], tsl5swrs_dec[MAX_TSL5SWRS_PORT];
TSLSWR_SLOT tsl5swrc_slots[MAX_TSL5SWRC_PORT], tsl5swrs_slots[MAX_TSL5SWRS_PORT];
WORD tsl5swrcPortfreelist[MAX_TSL5SWRC_PORT], tsl5swrsPortfreelist[MAX_TSL5SWRS_PORT];

TSL5SWR_DECODER *dec_of(TSLSWR_SLOT *slot) {
    return static_cast<TSL5SWR_DECODER *>(slot->proto);
}

void tcp_frame_applied(void *owner) {
    tslswr_frame_applied(static_cast<TSLSWR_SLOT *>(owner));
}

void tcp_state_clear(TSLSWR_SLOT *slot) {
    TSL5SWR_DECODER *d = dec_of(slot);
    WORD model = slot->reader->protocol->model;
    const TSL5SWR_ROW *row = model == RM_TSL5SWRC   ? &tsl5swrc_row
                             : model == RM_TSL5SWRS ? &tsl5swrs_row
                                                    : &tsl5swru_row;
    tsl5swr_decoder_clear(d, row, tslswr_slot_number(slot));
    d->link_feed = tcp_frame_applied;
    d->owner = slot;
    d->names_to_peers = names_to_peer_units;
}

// A set-up of the slot's router, on the slot's task: its router and name, the labels cleared.
void tcp_setup_clear(TSLSWR_SLOT *slot) {
    TSL5SWR_DECODER *d = dec_of(slot);
    d->router_index = tslswr_router(slot);
    d->port = tslswr_slot_number(slot);
    MySnprintf(d->router_name, sizeof d->router_name, "%s", slot->router_name);
    memset(d->umd_name, 0, sizeof d->umd_name);
}

// The bytes of one read. The stream's state belongs to one connection: bytes of another one
// (the backup, a newer client) begin a stream of their own.
void tcp_receive(TSLSWR_SLOT *slot, const BYTE *bytes, WORD count, BOOL apply) {
    TSL5SWR_DECODER *d = dec_of(slot);
    if (d->stream_socket != slot->link.rx_socket) {
        tsl5swr_stream_restart(d);
        d->stream_socket = slot->link.rx_socket;
    }
    if (d->stream_lost)
        return; // the connection is being closed: nothing more of it is read
    tsl5swr_receive_block(d, bytes, count, apply);
    if (!d->stream_lost)
        return;
    char text[96];
    MySnprintf(text, sizeof text,
               "%s[%d] router %s: a packet header refused on the stream, "
               "connection closed",
               d->row->label, d->port, d->router_name);
    report_error(ERR_WARNING, text);
    if (slot->link.rx_socket != TCPLINK_NULL)
        TCPIPReset(slot->link.rx_socket);
}

void tcp_process(TSLSWR_SLOT *slot) {
    tsl5swr_rx_message_process(dec_of(slot));
}

void tcp_ring_reset(TSLSWR_SLOT *slot) {
    tsl5swr_reset_port(dec_of(slot));
}

void tcp_connection_restart(TSLSWR_SLOT *slot) {
    TSL5SWR_DECODER *d = dec_of(slot);
    tsl5swr_stream_restart(d);
    d->stream_socket = TSL5SWR_NULL;
}

void tcp_normal_pass(TSLSWR_SLOT *slot) {
    tsl5swr_option_check(dec_of(slot));
}

void tcp_task_start(TSLSWR_SLOT *slot) {
    TSL5SWR_DECODER *d = dec_of(slot);
    d->poll_timer = 0;
    exec_elapsed_time(&d->poll_timer_gtick);
}

void *client_state_of(WORD slot) {
    return &tsl5swrc_dec[slot];
}
void *server_state_of(WORD slot) {
    return &tsl5swrs_dec[slot];
}

const TSLSWR_PROTOCOL tsl5swrc_protocol = {
    "TSL5SWRC",
    RM_TSL5SWRC,
    TSLSWR_CONNECTION::TCP_CLIENT,
    MAX_TSL5SWRC_PORT,
    TSL5SWRC_TCPIP_PORT,
    FALSE, // the client's task runs on the active unit alone
    TRUE,  // the link restarts after every message
    client_state_of,
    tcp_state_clear,
    tcp_setup_clear,
    tcp_receive,
    tcp_process,
    tcp_ring_reset,
    tcp_connection_restart,
    tcp_normal_pass,
    tcp_task_start,
    nullptr, // no accept callback
    nullptr,
    nullptr,
};

// The server applies what it reads on a standby unit too.
const TSLSWR_PROTOCOL tsl5swrs_protocol = {
    "TSL5SWRS",
    RM_TSL5SWRS,
    TSLSWR_CONNECTION::TCP_SERVER,
    MAX_TSL5SWRS_PORT,
    TSL5SWRS_TCPIP_PORT,
    TRUE,
    TRUE,
    server_state_of,
    tcp_state_clear,
    tcp_setup_clear,
    tcp_receive,
    tcp_process,
    tcp_ring_reset,
    tcp_connection_restart,
    tcp_normal_pass,
    tcp_task_start,
    tsl5swrs_Callback,
    nullptr,
    nullptr,
};

} // namespace

// Their tables are bound by the rows' init.
TSLSWR_READER tsl5swrc_reader, tsl5swrs_reader;

TSL5SWR_DECODER *tsl5swrc_decoder(WORD slot) {
    return slot < MAX_TSL5SWRC_PORT ? &tsl5swrc_dec[slot] : nullptr;
}
TSL5SWR_DECODER *tsl5swrs_decoder(WORD slot) {
    return slot < MAX_TSL5SWRS_PORT ? &tsl5swrs_dec[slot] : nullptr;
}

BOOL tsl5swrc_init() {
    tsl5swrc_reader.protocol = &tsl5swrc_protocol;
    tsl5swrc_reader.slots = tsl5swrc_slots;
    tsl5swrc_reader.free_list = tsl5swrcPortfreelist;
    return tslswr_reader_init(&tsl5swrc_reader);
}
BOOL tsl5swrc_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD,
                    const char *format, WORD, DEVIDX device_index, BOOL) {
    if (!tslswr_reader_setup(&tsl5swrc_reader, device_address1, device_address2, format,
                             device_index))
        return FALSE;
    tally_status_page_enable();
    return TRUE;
}
BOOL tsl5swrc_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&tsl5swrc_reader, device_index);
}
BOOL tsl5swrc_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return tslswr_reader_init_fnc(&tsl5swrc_reader, physical_port, router_index, io_index,
                                  io_event);
}

BOOL tsl5swrs_init() {
    tsl5swrs_reader.protocol = &tsl5swrs_protocol;
    tsl5swrs_reader.slots = tsl5swrs_slots;
    tsl5swrs_reader.free_list = tsl5swrsPortfreelist;
    return tslswr_reader_init(&tsl5swrs_reader);
}
BOOL tsl5swrs_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX device_index,
                    BOOL) {
    if (!tslswr_reader_setup(&tsl5swrs_reader, 0, 0, format, device_index))
        return FALSE;
    tally_status_page_enable();
    return TRUE;
}
BOOL tsl5swrs_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&tsl5swrs_reader, device_index);
}
BOOL tsl5swrs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return tslswr_reader_init_fnc(&tsl5swrs_reader, physical_port, router_index, io_index,
                                  io_event);
}
void tsl5swrs_Callback(WORD socket, WORD event_code) {
    tslswr_server_callback(&tsl5swrs_reader, socket, event_code);
}

// ---- Row 98: the UDP reader ----
// The framework keeps its slots, set-up, removal and creation events; the reader's own pass
// binds second-layer UDP handles to the local main and backup addresses (kept in the slot's
// link: ip_addr1/ip_addr2, sock_main/sock_backup/sock_current, new_ip, ip_port) and reads one
// of them at a time, turning to the other after 5 s without a datagram.

TSL5SWRU_PORT tsl5swru_port_ctrl[MAX_TSL5SWRU_PORT];

namespace {

TSLSWR_SLOT tsl5swru_slots[MAX_TSL5SWRU_PORT];
WORD tsl5swruPortfreelist[MAX_TSL5SWRU_PORT];
constexpr WORD UDP_RECEIVE_MS = 250;
constexpr int UDP_IDLE_MS = 500;
constexpr int32_t UDP_SILENCE_MS = 5000;
constexpr int32_t UDP_RESET_MS = 5000;
constexpr WORD UIPDEVT_NEW_SOCKET = 9, UIPDEVT_DEL_SOCKET = 10;
constexpr DWORD UIP_IPTYPE_UDP = 2;

TSL5SWRU_PORT *udp_of(TSLSWR_SLOT *slot) {
    return &tsl5swru_port_ctrl[tslswr_slot_number(slot)];
}

void address_text(char *out, WORD size, DWORD address, DWORD port) {
    MySnprintf(out, size, "%lu.%lu.%lu.%lu:%lu", static_cast<unsigned long>(address >> 24),
               static_cast<unsigned long>((address >> 16) & 0xFF),
               static_cast<unsigned long>((address >> 8) & 0xFF),
               static_cast<unsigned long>(address & 0xFF), static_cast<unsigned long>(port));
}

BOOL real_address(DWORD address) {
    return address != 0 && address != 0xFFFFFFFF;
}

// A UDP socket of the slot made or closed, for the front panel.
void socket_event(WORD event, WORD socket, DWORD address, DWORD port) {
    if (socket == TSL5SWR_NULL || !real_address(address))
        return;
    DWORD values[4] = {UIP_IPTYPE_UDP, socket, address, port};
    comled_uip_data_event(0, event, __LINE__, nullptr, nullptr, 4, values);
}

BOOL udp_install(DWORD address, DWORD port, WORD *socket) {
    char text[32];
    address_text(text, sizeof text, address, port);
    WORD handle = TSL5SWR_NULL;
    COMERR e = UDP2Install2(0, address, 0, static_cast<WORD>(port), TRUE, &handle);
    if (e != COMERR_OK) {
        if (debug_on())
            dbg_printf("\nTSL5SWRU: port NOT installed at %s ", text);
        *socket = TSL5SWR_NULL;
        return FALSE;
    }
    if (debug_on())
        dbg_printf("\nTSL5SWRU: port installed at %s ", text);
    *socket = handle;
    return TRUE;
}

// Closes both sockets (each once); the caller holds the link's lock.
void udp_sockets_close(TCPLINK *l) {
    if (l->sock_main != TSL5SWR_NULL) {
        socket_event(UIPDEVT_DEL_SOCKET, l->sock_main, l->ip_addr1, l->ip_port[0]);
        UDP2Uninstall(l->sock_main);
    }
    if (l->sock_backup != TSL5SWR_NULL && l->sock_backup != l->sock_main) {
        socket_event(UIPDEVT_DEL_SOCKET, l->sock_backup, l->ip_addr2, l->ip_port[1]);
        UDP2Uninstall(l->sock_backup);
    }
    l->sock_main = l->sock_backup = l->sock_current = TSL5SWR_NULL;
}

// Takes the addresses of the latest set-up and binds the sockets to them. FALSE when a socket
// could not be bound (the slot then has none until the next set-up).
BOOL udp_new_socket_check(TSLSWR_SLOT *slot) {
    TCPLINK *l = &slot->link;
    EnterCriticalSection(&l->cs_port);
    if (l->new_ip[0] == 0 && l->new_ip[1] == 0) {
        LeaveCriticalSection(&l->cs_port);
        return TRUE;
    }
    udp_sockets_close(l);
    l->ip_addr1 = l->new_ip[0];
    l->ip_addr2 = l->new_ip[1];
    l->new_ip[0] = l->new_ip[1] = 0;
    if (l->ip_addr1 == 0 && l->ip_addr2 != 0)
        l->ip_addr1 = l->ip_addr2;
    BOOL ok = TRUE;
    char text[32];
    if (l->ip_addr1) {
        ok = udp_install(l->ip_addr1, l->ip_port[0], &l->sock_main);
        address_text(text, sizeof text, l->ip_addr1, l->ip_port[0]);
        if (ok && debug_on())
            dbg_printf("\nTSL5SWRU: main port installed at %s ", text);
    }
    l->sock_backup = l->sock_main;
    if (ok && l->ip_addr2 && l->ip_addr2 != l->ip_addr1) {
        ok = udp_install(l->ip_addr2, l->ip_port[1], &l->sock_backup);
        address_text(text, sizeof text, l->ip_addr2, l->ip_port[1]);
        if (ok && debug_on())
            dbg_printf("\nTSL5SWRU: bckp port installed at %s ", text);
    }
    l->sock_current = l->sock_backup;
    if (!ok) {
        dbg_printf("\nTSL5SWRU: can't create SOCKET for IP address %s ", text);
        if (l->sock_main != TSL5SWR_NULL)
            UDP2Uninstall(l->sock_main);
        if (l->sock_backup != TSL5SWR_NULL && l->sock_backup != l->sock_main)
            UDP2Uninstall(l->sock_backup);
        l->sock_main = l->sock_backup = l->sock_current = TSL5SWR_NULL;
    } else {
        socket_event(UIPDEVT_NEW_SOCKET, l->sock_main, l->ip_addr1, l->ip_port[0]);
        if (l->sock_backup != l->sock_main)
            socket_event(UIPDEVT_NEW_SOCKET, l->sock_backup, l->ip_addr2, l->ip_port[1]);
    }
    LeaveCriticalSection(&l->cs_port);
    return ok;
}

void udp_idle_step(TSLSWR_SLOT *slot) {
    TCPLINK *l = &slot->link;
    tsl5swr_reset_port(&udp_of(slot)->dec);
    EnterCriticalSection(&l->cs_port);
    BOOL something = l->new_ip[0] || l->new_ip[1] || l->sock_main != TSL5SWR_NULL ||
                     l->sock_backup != TSL5SWR_NULL;
    LeaveCriticalSection(&l->cs_port);
    l->reset_timer = 0;
    exec_elapsed_time(&l->reset_timer_gtick);
    if (something)
        l->task_state = TSKS_RESET;
    else
        tslswr_wait_stop(slot, UDP_IDLE_MS);
}

void udp_reset_step(TSLSWR_SLOT *slot) {
    TCPLINK *l = &slot->link;
    tsl5swr_reset_port(&udp_of(slot)->dec);
    if (l->sock_main == TSL5SWR_NULL) {
        l->task_state = TSKS_IDLE;
        return;
    }
    l->reset_timer += exec_elapsed_time(&l->reset_timer_gtick);
    if (l->reset_timer > UDP_RESET_MS)
        l->reset_timer = 0;
    // Main and backup take turns; with one socket it stays.
    if (l->sock_backup != TSL5SWR_NULL) {
        if (l->sock_current != l->sock_main)
            l->sock_current = l->sock_main;
        else if (l->sock_current != l->sock_backup)
            l->sock_current = l->sock_backup;
    }
    exec_elapsed_time(&slot->rx_timer_gtick);
    l->task_state = TSKS_NORMAL;
}

void udp_normal_step(TSLSWR_SLOT *slot) {
    TCPLINK *l = &slot->link;
    if (l->sock_current == TSL5SWR_NULL) {
        l->task_state = TSKS_IDLE;
        return;
    }
    tsl5swr_option_check(&udp_of(slot)->dec);
    tslswr_init_fnc_check(slot);
    tsl5swru_message_receive(slot, UDP_RECEIVE_MS);
    slot->rx_timer -= exec_elapsed_time(&slot->rx_timer_gtick);
    if (slot->rx_timer < 0) {
        slot->rx_timer = 0;
        l->task_state = TSKS_RESET;
        if (debug_on())
            dbg_printf("\nTSL5SWRU task reset %d ", tslswr_slot_number(slot));
    }
}

// One pass of the slot's task after the framework's per-pass set-up.
void udp_pass(TSLSWR_SLOT *slot) {
    udp_new_socket_check(slot);
    switch (slot->link.task_state) {
    case TSKS_IDLE:
    case TSKS_INACTIVE:
        udp_idle_step(slot);
        break;
    case TSKS_RESET:
        udp_reset_step(slot);
        break;
    case TSKS_NORMAL:
        udp_normal_step(slot);
        break;
    }
}

// The slot is given back: its sockets closed (the link then holds none for the framework).
void udp_release(TSLSWR_SLOT *slot) {
    EnterCriticalSection(&slot->link.cs_port);
    udp_sockets_close(&slot->link);
    LeaveCriticalSection(&slot->link.cs_port);
}

void udp_state_clear(TSLSWR_SLOT *slot) {
    tcp_state_clear(slot);
    // A reused slot starts from the row's ports, not the last router's (the framework gives the
    // row's default, which here is the switcher's port, never port 0).
    slot->link.ip_addr1 = slot->link.ip_addr2 = 0;
}

void *udp_state_of(WORD slot) {
    return &tsl5swru_port_ctrl[slot].dec;
}

const TSLSWR_PROTOCOL tsl5swru_protocol = {
    "TSL5SWRU",
    RM_TSL5SWRU,
    TSLSWR_CONNECTION::CUSTOM,
    MAX_TSL5SWRU_PORT,
    TSL5SWRU_SOURCE_PORT,
    FALSE,
    TRUE, // the link restarts after every message
    udp_state_of,
    udp_state_clear,
    tcp_setup_clear,
    nullptr, // reads are the pass's own
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    tcp_task_start,
    nullptr,
    udp_pass,
    udp_release,
};

} // namespace

// The table is bound by the row's init.
TSLSWR_READER tsl5swru_reader;

BOOL tsl5swru_init() {
    tsl5swru_reader.protocol = &tsl5swru_protocol;
    tsl5swru_reader.slots = tsl5swru_slots;
    tsl5swru_reader.free_list = tsl5swruPortfreelist;
    return tslswr_reader_init(&tsl5swru_reader);
}
BOOL tsl5swru_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD,
                    const char *format, WORD, DEVIDX device_index, BOOL) {
    if (!tslswr_reader_setup(&tsl5swru_reader, device_address1, device_address2, format,
                             device_index))
        return FALSE;
    tally_status_page_enable();
    return TRUE;
}
BOOL tsl5swru_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&tsl5swru_reader, device_index);
}
BOOL tsl5swru_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return tslswr_reader_init_fnc(&tsl5swru_reader, physical_port, router_index, io_index,
                                  io_event);
}

DWORD tsl5swru_message_receive(TSLSWR_SLOT *slot, WORD timeout) {
    TSL5SWRU_PORT *p = udp_of(slot);
    TCPLINK *l = &slot->link;
    DWORD result = 0x100;
    // The datagrams already waiting are read in the same pass, and their changes are executed
    // once for all of them at its end: a switcher's burst (a macro, its full table) then costs
    // one evaluation of each display it moved, not a hand-over between the threads a datagram.
    // The tally task's pass for them runs here where the task is between passes (this task
    // holds no lock here), so a change reaches the display task without waking the tally task.
    // Each is applied whole before the next is read. The bound is half of what a socket holds
    // by default (256 short datagrams), so a burst the socket kept is taken in one or two
    // passes: handed on in small parts, the reader, the tally task and the display task took
    // turns at the model's gate a part at a time wherever each had a core of its own, and the
    // burst's last states came later and at twice the CPU. A flood still comes back to the
    // pass's link checks.
    tally_post_hold hold(TRUE);
    for (WORD taken = 0; taken < TSL5SWRU_BATCH; taken++) {
        WORD length = static_cast<WORD>(sizeof p->rx_ctrl);
        DWORD from = 0;
        WORD from_port = 0;
        COMERR e = UDP2ReceiveBuffer(l->sock_current, &from, &from_port, p->rx_ctrl, &length,
                                     taken == 0 ? timeout : 0);
        if (e == COMERR_OK && length > 0) {
            result = 0x1;
            slot->rx_timer = UDP_SILENCE_MS;
            if (debug_on()) {
                dbg_printf("\nTSL5SWRU[%02d]RX:", tslswr_slot_number(slot));
                for (WORD i = 0; i < length; i++)
                    dbg_printf(i < 12 || p->rx_ctrl[i] < 0x20 || p->rx_ctrl[i] > 0x7E ? "[%02X]"
                                                                                      : "%c",
                               p->rx_ctrl[i]);
            }
            comudp2_uip_report(l->sock_current, UIPDEVT_UDPRX, UIP_IPTYPE_UDP, from,
                               static_cast<WORD>(l->ip_port[0]), __LINE__);
            tsl5swr_receive_block(&p->dec, p->rx_ctrl, length, TRUE);
            // A removal waits for the pass: what is read stands applied, the rest is not read.
            if (!tslswr_running(slot))
                break;
            continue;
        }
        if (taken == 0 && e != COMERR_OK && e != COMERR_TIMEOUT && e != COMERR_RCVTIMEOUT) {
            // A socket that fails at once is not read again at once; a wait that only timed
            // out goes straight back to the socket, or a datagram would lie unread through
            // the pause.
            tslswr_wait_stop(slot, UDP_RECEIVE_MS);
        }
        break;
    }
    comled_update(l->comled_handle, 8000);
    return result;
}

BOOL tsl5swr_register() {
    BOOL ok = tslswr_register_row(RM_TSL5SWRC, tsl5swrc_init, tsl5swrc_setup, tsl5swrc_remove,
                                  tsl5swrc_init_fnc);
    ok &= tslswr_register_row(RM_TSL5SWRS, tsl5swrs_init, tsl5swrs_setup, tsl5swrs_remove,
                              tsl5swrs_init_fnc);
    ok &= tslswr_register_row(RM_TSL5SWRU, tsl5swru_init, tsl5swru_setup, tsl5swru_remove,
                              tsl5swru_init_fnc);
    return ok;
}

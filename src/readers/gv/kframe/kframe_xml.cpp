// The K-Frame receive call and its XML scanner: the stream read into the port's 8192-byte buffer,
// scanned by a small purpose-built scanner that tracks the nesting of elements and hands each
// element, with its attributes and text value, to the table handlers; an element cut off at the
// end of the bytes waits, from its first byte, for the rest. Ends early at a set-complete and
// then hands the collected changes to the derivation.
#include <strings.h>

#include <cstring>

#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/global/gblholdoff.h"
#include "readers/gv/kframe/kframe.h"
#include "util/snprintf.h"

const char *const kframe_tag_names[] = {"LogSrc",
                                        "VSrc",
                                        "Name",
                                        "EngSrc",
                                        "VPE_ID",
                                        "OUT_ID",
                                        "BNC_V",
                                        "BNC_K",
                                        "PKey",
                                        "Panel",
                                        "OLED",
                                        "Menu",
                                        "KType",
                                        "Input",
                                        "Output",
                                        "ETP",
                                        "ProtocolVersion",
                                        "AppName",
                                        "AppVersion",
                                        "Suite",
                                        "Authentication",
                                        "Protocol",
                                        "Version",
                                        "Manufacturer",
                                        "Model",
                                        "SystemVersion",
                                        "TallySubscription",
                                        "Configuration",
                                        "Type",
                                        "ConfigTypes",
                                        "ME",
                                        "eDPM",
                                        "SuiteConfig",
                                        "RName",
                                        "EngineeringSourceMap",
                                        "LogicalSourceMap",
                                        "VPEInputContribution",
                                        "VPE",
                                        "VPEOutputContribution",
                                        "OutputTally",
                                        "SetComplete",
                                        "Heartbeat",
                                        "notfound",
                                        "Heartbeat-Request",
                                        "Authentication-Request",
                                        "TallySubscription-Request",
                                        "Configuration-Request",
                                        "EngineeringSourceMap-Request",
                                        "LogicalSourceMap-Request",
                                        "VPEOutputMap-Request",
                                        "VPEInputMap-Request",
                                        "OutputTallyMap-Request",
                                        "ECP",
                                        "ESet",
                                        "ESrc",
                                        "LSet",
                                        "LSrc"};

namespace {

const char *const attribute_names[] = {"ID",         "Type",   "Name",    "SType",  "Num",
                                       "Suite",      "OutNum", "LogSrc",  "Method", "NumInputs",
                                       "NumOutputs", "NumVPE", "Acquired"};

constexpr int MAXATTR = 6;
constexpr int MAXTAGLEVEL = 6;

WORD index_in(const char *const *list, WORD count, const char *text, size_t length) {
    for (WORD i = 0; i < count; i++)
        if (strlen(list[i]) == length && strncasecmp(list[i], text, length) == 0)
            return i;
    return count;
}

// White space: control bytes and space, and bytes of 128 and above.
bool white(unsigned char c) {
    return c <= 32 || c >= 128;
}
bool name_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

size_t skip_whitespace(const char *t, size_t max) {
    size_t n = 0;
    while (n < max && white(static_cast<unsigned char>(t[n])))
        n++;
    return n;
}
size_t skip_name(const char *t, size_t max) {
    size_t n = 0;
    while (n < max && name_char(static_cast<unsigned char>(t[n])))
        n++;
    return n;
}

// Tags the switcher sends for its configuration: each shows the global network that the device
// is still loading. Those of the running tally do not.
void kframe_config_tag_event(WORD tag) {
    switch (tag) {
    case TN_ETP:
    case TN_Authentication:
    case TN_Protocol:
    case TN_TallySubscription:
    case TN_VPEInputContribution:
    case TN_VPEOutputContribution:
    case TN_SetComplete:
    case TN_Heartbeat:
        return;
    default:
        gblnet_startup_event(GLBEV_DRSTART, 0, 0);
    }
}

// Skips from the byte after "<" to the end of a tag that cannot be read: the position after
// its ">", whether it ended "/>", or 0 when the bytes end first.
size_t tag_end(const char *b, size_t at, size_t length, BOOL *self_closed) {
    for (size_t i = at; i < length; i++)
        if (b[i] == '>') {
            *self_closed = i > at && b[i - 1] == '/';
            return i + 1;
        }
    return 0;
}

} // namespace

WORD getIndexForTag(const char *text, size_t length) {
    return index_in(kframe_tag_names, TN_NULL, text, length);
}

WORD getIndexForAttribute(const char *text, size_t length) {
    return index_in(attribute_names, TA_NULL, text, length);
}

void decode_value(char *destination, const char *source, size_t length) {
    static const struct {
        const char *name;
        char c;
    } entities[] = {{"quot", '"'}, {"amp", '&'}, {"apos", '\''}, {"lt", '<'}, {"gt", '>'}};
    size_t out = 0;
    for (size_t i = 0; i < length; i++) {
        if (source[i] != '&') {
            destination[out++] = source[i];
            continue;
        }
        const char *semi = static_cast<const char *>(memchr(source + i, ';', length - i));
        if (!semi) {
            destination[out++] = source[i];
            continue;
        }
        size_t name_length = static_cast<size_t>(semi - (source + i + 1));
        for (const auto &e : entities)
            if (strlen(e.name) == name_length && strncmp(e.name, source + i + 1, name_length) == 0)
                destination[out++] = e.c;
        i = static_cast<size_t>(semi - source);
    }
    destination[out] = 0;
}

void kframe_scan_begin(KFRM_PORT *p, KFRAME_SCAN *s) {
    memset(s, 0, sizeof *s);
    s->skip_level = -1;
    s->engine = -1;
    s->last_level1 = TN_NULL;
    p->xml_pool[0] = 0;
}

size_t kframe_scan(KFRM_PORT *p, KFRAME_SCAN *s, const char *b, size_t length) {
    size_t pos = 0;
    for (;;) {
        pos += skip_whitespace(b + pos, length - pos);
        if (pos >= length)
            return length;
        if (b[pos] != '<') {
            kframe_count(130);
            pos++;
            continue;
        }
        const size_t start = pos++;
        if (pos >= length)
            return start;
        BOOL closing = b[pos] == '/';
        if (closing)
            pos++;
        pos += skip_whitespace(b + pos, length - pos);
        size_t name_length = skip_name(b + pos, length - pos);
        if (pos + name_length >= length)
            return start;
        WORD tag = getIndexForTag(b + pos, name_length);
        BOOL bad = name_length == 0;
        pos += name_length;
        WORD attr_index[MAXATTR];
        char attr_value[MAXATTR][64];
        int attr_count = 0;
        BOOL self_closed = FALSE;
        BOOL ended = FALSE;
        // Attributes, then ">" or "/>".
        while (!bad && !ended) {
            pos += skip_whitespace(b + pos, length - pos);
            if (pos >= length)
                return start;
            char c = b[pos];
            if (c == '>') {
                pos++;
                ended = TRUE;
            } else if (c == '/' && !closing) {
                if (pos + 1 >= length)
                    return start;
                if (b[pos + 1] != '>') {
                    bad = TRUE;
                    break;
                }
                pos += 2;
                self_closed = ended = TRUE;
            } else if (!closing && name_char(static_cast<unsigned char>(c))) {
                size_t an = skip_name(b + pos, length - pos);
                if (pos + an >= length)
                    return start;
                WORD ai = getIndexForAttribute(b + pos, an);
                pos += an;
                pos += skip_whitespace(b + pos, length - pos);
                if (pos >= length)
                    return start;
                if (b[pos] != '=') {
                    bad = TRUE;
                    break;
                }
                pos++;
                pos += skip_whitespace(b + pos, length - pos);
                if (pos >= length)
                    return start;
                if (b[pos] != '"') {
                    bad = TRUE;
                    break;
                }
                pos++;
                const char *quote = static_cast<const char *>(memchr(b + pos, '"', length - pos));
                if (!quote)
                    return start;
                size_t vn = static_cast<size_t>(quote - (b + pos));
                if (attr_count < MAXATTR) {
                    attr_index[attr_count] = ai;
                    if (vn >= 1 && vn < KF_VALUE_MAX)
                        decode_value(attr_value[attr_count], b + pos, vn);
                    else
                        attr_value[attr_count][0] = 0;
                    attr_count++;
                }
                pos = static_cast<size_t>(quote - b) + 1;
            } else {
                bad = TRUE;
            }
        }
        if (bad) {
            // A byte that cannot continue a tag: the element is passed over whole, as an
            // unknown one, so that the scan never stalls on it.
            size_t end = tag_end(b, pos, length, &self_closed);
            if (!end)
                return start;
            pos = end;
            kframe_count(131);
            if (closing) {
                s->error = TRUE;
                if (s->level > 0)
                    s->level--;
                continue;
            }
            // Without a name ("<!...>", "<?...?>") it stands alone; after a name it opens an
            // element like any other.
            if (name_length == 0)
                self_closed = TRUE;
            if (s->skip_level < 0 && !self_closed)
                s->skip_level = s->level;
            if (!self_closed)
                s->level++;
            s->skipped++;
            continue;
        }
        if (s->level < MAXTAGLEVEL && !closing)
            s->tag[s->level] = tag;
        kframe_config_tag_event(tag);
        if (closing) {
            if (s->level == 0) {
                if (kframe_debug_on(p))
                    dbg_printf("\n%sunexpected closing tag - %s", p->dbg_prefix,
                               tag < TN_NULL ? kframe_tag_names[tag] : "?");
                s->error = TRUE;
                continue;
            }
            s->level--;
            if (s->level < MAXTAGLEVEL && s->tag[s->level] != tag) {
                if (kframe_debug_on(p))
                    dbg_printf("\n%sopening/closing tags do not match - %s", p->dbg_prefix,
                               tag < TN_NULL ? kframe_tag_names[tag] : "?");
                s->error = TRUE;
            }
            if (s->skip_level >= 0) {
                if (s->skip_level == s->level)
                    s->skip_level = -1;
                continue;
            }
            if (s->level < MAXTAGLEVEL)
                kframe_element_close(p, s, s->tag[s->level]);
            continue;
        }
        // The text value of an opening element: up to the next "<".
        char value[KF_VALUE_MAX] = "";
        if (!self_closed) {
            size_t at = pos + skip_whitespace(b + pos, length - pos);
            const char *lt =
                at < length ? static_cast<const char *>(memchr(b + at, '<', length - at)) : nullptr;
            if (!lt)
                return start;
            size_t vn = static_cast<size_t>(lt - (b + at));
            if (vn >= 1 && vn < KF_VALUE_MAX)
                decode_value(value, b + at, vn);
            pos = static_cast<size_t>(lt - b);
        }
        if (s->skip_level >= 0) {
            if (!self_closed)
                s->level++;
            continue;
        }
        s->elements++;
        BOOL handled = kframe_element(p, s, attr_index, attr_value, attr_count, value);
        if (!handled) {
            kframe_count(132);
            if (s->skipped++ == 0)
                if (kframe_debug_on(p))
                    dbg_printf("\n%sskipping unrecognized tag - level %d", p->dbg_prefix, s->level);
            if (!self_closed)
                s->skip_level = s->level;
        }
        if (self_closed) {
            if (handled)
                kframe_element_close(p, s, tag);
        } else {
            s->level++;
        }
    }
}

void kframe_pool_check(KFRM_PORT *p) {
    int config_left = KF_POOL_SIZE_CONFIG - p->xml_pool_index_config;
    int tally_left = KF_POOL_SIZE_TALLY - p->xml_pool_index_tally;
    int tally_used = p->xml_pool_index_tally_base - KF_POOL_MIN_TALLY;
    if (config_left < 100 || tally_left < tally_used) {
        if (kframe_debug_on(p))
            dbg_printf("\n%sremaining/base tally pool space is %d/%d - requesting all tally data",
                       p->dbg_prefix, tally_left, tally_used);
        p->tx_cycle = 8;
    }
}

namespace {

// The end of a receive call: the link kept alive by what came, the pool checked, and the changes
// of a completed set derived.
DWORD receive_end(KFRM_PORT *p, KFRAME_SCAN *sp, BOOL ran_out) {
    KFRAME_SCAN &s = *sp;
    DWORD bits = s.result;
    if (bits & (KF_RXR_ETP | KF_RXR_HBEAT)) {
        comled_update(p->link.comled_handle, 25000);
        p->response_timer = KFRAME_RX_QUIET;
        if (p->link.task_state == TSKS_NORMAL) {
            p->heartbeat_timer = KFRAME_HBTIME_LONG;
            exec_elapsed_time(&p->heartbeat_timer_gtick);
        }
    }
    if (ran_out)
        bits |= KF_RXR_TIMEOUT;
    if (s.elements) {
        MySnprintf(kframe_info[0], KFRAME_INFO_LENGTH, "Pool location - %08xh",
                   static_cast<unsigned>(reinterpret_cast<uintptr_t>(p->xml_pool)));
        MySnprintf(
            kframe_info[1], KFRAME_INFO_LENGTH, "Pool config, tally use/size - %d/%d, %d/%d",
            p->xml_pool_index_config - KF_POOL_MIN_CONFIG, KF_POOL_SIZE_CONFIG - KF_POOL_MIN_CONFIG,
            p->xml_pool_index_tally - KF_POOL_MIN_TALLY, KF_POOL_SIZE_TALLY - KF_POOL_MIN_TALLY);
    }
    kframe_pool_check(p);
    if (s.set_complete && s.changes) {
        router_lock lock;
        kframe_tally_process(p, s.changes);
    }
    return bits;
}

} // namespace

DWORD kframe_message_receive(KFRM_PORT *p, WORD window, int line) {
    (void)line;
    KFRAME_SCAN s;
    kframe_scan_begin(p, &s);
    int32_t tick = 0;
    exec_elapsed_time(&tick);
    int32_t spent = 0, quiet = 0;
    int32_t limit = window;
    const int32_t element_limit = __atomic_load_n(&kframe_rx_timeout, __ATOMIC_ACQUIRE);
    size_t fill = 0;
    BOOL ran_out = FALSE;
    for (;;) {
        int32_t step = exec_elapsed_time(&tick);
        spent += step;
        quiet += step;
        // An element left open extends the call only while its bytes keep coming: a switcher
        // that stops inside one must not hold the task for good.
        if (spent >= limit && !(s.level > 0 && quiet < element_limit)) {
            ran_out = TRUE;
            break;
        }
        if (s.level > 0 && quiet >= element_limit) {
            ran_out = TRUE;
            break;
        }
        if (KFRAME_RXBUFLEN - fill < KFRAME_RX_FREE_MIN) {
            p->link.task_state = TSKS_RESET;
            if (kframe_debug_on(p))
                dbg_printf("\nKFrame %d recive buffer overflow len=%d (port will re-handshake) ",
                           p->link.port, static_cast<int>(fill));
            kframe_count(20);
            break;
        }
        WORD socket = p->link.sock_current;
        if (socket == TCPLINK_NULL) {
            Sleep(20);
            continue;
        }
        BOOL got = FALSE;
        COMERR r = COMERR_OK;
        while (KFRAME_RXBUFLEN - fill >= KFRAME_RX_FREE_MIN) {
            WORD n = static_cast<WORD>(KFRAME_RXBUFLEN - fill);
            r = TCPIPReceiveBuffer(socket, p->rx_ctrl + fill, &n, 20);
            // A peer that closed is dropped here, and the next read may connect again at once,
            // or this one may have done so already.
            kframe_connection_check(p, socket);
            if (r != COMERR_OK || n == 0 || n > KFRAME_RXBUFLEN - fill)
                break;
            fill += n;
            got = TRUE;
            quiet = 0;
            if (limit - spent < 2000)
                limit = spent + 2000 > 0xFFFF ? 0xFFFF : spent + 2000;
        }
        if (r != COMERR_OK && r != COMERR_NODATA && r != COMERR_RCVTIMEOUT &&
            p->link.task_state == TSKS_NORMAL) {
            p->tx_cycle = 8;
            kframe_count(21);
            // A connection that is gone answers at once: not a busy loop meanwhile.
            Sleep(20);
        }
        if (got && p->tx_cycle != 8) {
            size_t used = kframe_scan(p, &s, reinterpret_cast<const char *>(p->rx_ctrl), fill);
            if (used < fill)
                memmove(p->rx_ctrl, p->rx_ctrl + used, fill - used);
            fill -= used;
        }
        if (s.set_complete && s.level == 0)
            break;
    }
    return receive_end(p, &s, ran_out);
}

DWORD kframe_receive_replay(KFRM_PORT *p, const char *bytes, size_t length, size_t read_size) {
    KFRAME_SCAN s;
    kframe_scan_begin(p, &s);
    size_t fill = 0, at = 0;
    if (read_size == 0)
        read_size = length;
    while (at < length) {
        if (KFRAME_RXBUFLEN - fill < KFRAME_RX_FREE_MIN) {
            p->link.task_state = TSKS_RESET;
            break;
        }
        size_t n = length - at;
        n = n < read_size ? n : read_size;
        n = n < KFRAME_RXBUFLEN - fill ? n : KFRAME_RXBUFLEN - fill;
        memcpy(p->rx_ctrl + fill, bytes + at, n);
        at += n;
        fill += n;
        if (p->tx_cycle != 8) {
            size_t used = kframe_scan(p, &s, reinterpret_cast<const char *>(p->rx_ctrl), fill);
            if (used < fill)
                memmove(p->rx_ctrl, p->rx_ctrl + used, fill - used);
            fill -= used;
        }
        if (s.set_complete && s.level == 0)
            break;
    }
    return receive_end(p, &s, FALSE);
}

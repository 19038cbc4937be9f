// The OES scoreboard reader, serial and UDP rows: the STX ... CR receiver with its 7-bit sum,
// the task that decodes each message's fields (bit 7 flags, separators, indicator bits) into
// input labels of the router by the tables of its layout, layout detection from the message id
// and length, and the "SubType_" and "Auto_" variables. Owns the 21 port records.
#include "readers/scoreboards/oesinp.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/queues.h"
#include "readers/scoreboards/scoreboard.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "tally/exp.h"
#include "util/snprintf.h"
#include "var/named.h"

OESINP_PORT oesinp_port[OESINP_MAX_PORT];
BYTE oesinp_event[MAX_OESINP_EVENT];

namespace {

constexpr BYTE STX = 0x02, CR = 0x0D;
constexpr int DEBUG_IGNORE_CHECKSUMS = 63;
constexpr WORD LABEL_MAX = 19;
constexpr WORD EVENT_VARIABLE_LAYOUT = 127;

enum : WORD {
    OE_RXBYTE = 0,
    OE_RXERROR,
    OE_STX,
    OE_ACCEPTED,
    OE_RING_FULL,
    OE_OVERRUN,
    OE_BAD_CHECKSUM,
    OE_CUT,
    OE_SHORT,
};

WORD oesinp_port_lookup[OESINP_MAX_PORT]; // atomic access
WORD oesinpportfreelist[OESINP_MAX_PORT];
WORD oesinpporttop = 0;
BOOL oesinp_made = FALSE;

void count_event(WORD event) {
    __atomic_fetch_add(&oesinp_event[event], 1, __ATOMIC_RELAXED);
}

WORD feed_type(const OESINP_PORT *p) {
    return __atomic_load_n(&p->feed_type, __ATOMIC_ACQUIRE);
}

void drop(OESINP_PORT *p, WORD event) {
    count_event(event);
    p->_rx_put1 = p->_rx_put_old;
    p->_rx_state = ORXS_SOH;
}

void label_set(OESINP_PORT *p, const char *input_name, const char *text, WORD length) {
    const ROUTER_KEPT input = reader_input_found(p->router_index, input_name, TRUE, FALSE);
    if (input.index == NULL_MEMIDX)
        return;
    reader_input_label(p->router_index, input, nullptr, 0, text, length, reader_tell::written);
}

void set_feed_type(OESINP_PORT *p, const OESINP_RXBUFFER &m) {
    int n = m.length - 1;
    BYTE id = m.msgid;
    const BYTE *d = m.data;
    WORD type = OESINP_NUM_FEED_TYPE;
    if (n == 43 && id == 'l')
        type = OESFT_LACROSSE;
    else if (n == 21 && id == 'f')
        type = OESFT_FOOTBALL;
    else if (n == 41 && id == 'v')
        type = OESFT_VOLLEYBALL;
    else if (n == 28 && id == 's')
        type = OESFT_SOCCER;
    else if (n == 45 && id == 'w')
        type = OESFT_WRESTLING;
    else if (n == 28 && id == 'r')
        type = OESFT_RUGBY;
    else if (n == 22 && id == 't')
        type = OESFT_TEST;
    else if (n == 41 && id == 't')
        type = memcmp(d + 7, "::::", 4) == 0 ? OESFT_TENNIS : OESFT_HOCKEY;
    else if (n == 21 && id == 't')
        type = memcmp(d + 11, "::::", 4) == 0 ? OESFT_TRACK : OESFT_BASKETBALL;
    if (type == OESINP_NUM_FEED_TYPE) {
        if (scoreboard_debug_on(p))
            dbg_printf("\nOESINP[%d] unrecognised message length/type %d,%d ", p->logical_port, n,
                       id);
        return;
    }
    if (type == feed_type(p))
        return;
    if (scoreboard_debug_on(p))
        dbg_printf("\nOESINP[%d] feed type is now %s ", p->logical_port, oesinp_feed_name(type));
    __atomic_store_n(&p->feed_type, type, __ATOMIC_RELEASE);
    scoreboard_field_reset(p, OESINP_NULL_USER);
}

void frame_apply(OESINP_PORT *p, const OESINP_RXBUFFER &m) {
    if (scoreboard_debug_on(p) && (debug_output_verbosity & 1)) {
        dbg_printf("\nRX(%03d,%03d):", p->logical_port, m.length);
        for (WORD i = 0; i < m.length; i++)
            dbg_printf("%02x ", m.data[i]);
    }
    if (__atomic_load_n(&p->automatic, __ATOMIC_ACQUIRE) && m.length != 0)
        set_feed_type(p, m);
    p->shots_period_h = p->shots_period_g = 0;
    p->colon_upper = p->colon_lower = FALSE;
    WORD type = feed_type(p);
    WORD at = 1;
    for (WORD field = 0;; field++) {
        WORD width = get_field_width(type, m.msgid, m.msgid_pro, m.mstn, field);
        if (width == 0 || at + width > OESINP_RX_DATA)
            break;
        DWORD attributes = get_field_attributes(type, field);
        char text[LABEL_MAX + 1];
        WORD n = oesinp_field_decode(p, attributes, m.data + at, width, text, sizeof text);
        if (scoreboard_debug_on(p) && (debug_output_verbosity & 8))
            dbg_printf("\n%x ", static_cast<unsigned>(attributes));
        for (WORD kind : {WORD{0}, WORD{2}}) {
            const char *name = get_field_name(type, m.msgid, m.msgid_pro, m.mstn, field, kind);
            if (!name)
                continue;
            if (scoreboard_debug_on(p) && (debug_output_verbosity & 4))
                dbg_printf("\noes field:%s=%s ", name, text);
            label_set(p, name, text, n);
        }
        at = static_cast<WORD>(at + width);
    }
    comled_update(p->comled_handle, OESINP_LINK_MS);
}

DWORD oesinp_task(USER_PTR arg);

// What of a port record's life, shared by both scoreboard readers, is this reader's own.
const SCOREBOARD_SLOTS<OESINP_PORT> oesinp_slots = {
    .ctrl = oesinp_port,
    .count = OESINP_MAX_PORT,
    .lookup = oesinp_port_lookup,
    .freelist = oesinpportfreelist,
    .top = &oesinpporttop,
    .null_user = OESINP_NULL_USER,
    .made = &oesinp_made,
    .first_feed_type = OESFT_BASKETBALL,
    .serial_ports = OESINP_SERIAL_PORTS,
    .serial_model = RM_OESINP,
    .virtual_model = RM_OESINPE,
    .file = __FILE__,
    .line = OESINP_LINE,
    .link_ms = OESINP_LINK_MS,
    .tag = "OESINP",
    .multiple = "attempt to assign multiple oesinp's on one port",
    .interrupt = oesinp_interrupt,
    .comled_callback = oesinp_comled_callback,
    .paramset = oesinp_paramset_fnc,
    .task = oesinp_task,
    .clear = oesinp_port_clear,
    .attribute_check = oesinp_device_attribute_check,
    .task_refused = "oesinp_task: port without a reader",
    .online_step = scoreboard_online_step<OESINP_PORT>,
    .message_process = oesinp_rx_message_process,
    .after_messages = oesinp_sport_label,
    .events = oesinp_event,
    .rx_error_event = OE_RXERROR,
    .interrupt_name = "oesinp_interrupt",
    .rx_byte = oesinp_rx_byte,
};

DWORD oesinp_task(USER_PTR arg) {
    return scoreboard_task(oesinp_slots, arg);
}

void append(char *text, WORD size, WORD *n, char c) {
    if (*n + 1 < size)
        text[(*n)++] = c;
}

} // namespace

BYTE oesinp_checksum(const BYTE *bytes, WORD n) {
    BYTE sum = STX;
    for (WORD i = 0; i < n; i++)
        sum = static_cast<BYTE>(sum + bytes[i]);
    sum &= 0x7F;
    return sum <= 0x1F ? static_cast<BYTE>(sum + 0x20) : sum;
}

OESINP_PORT *oesinp_port_of(LPORT logical_port) {
    return scoreboard_port_of(oesinp_slots, logical_port);
}

void oesinp_port_clear(OESINP_PORT *p, WORD slot) {
    scoreboard_record_clear(p, slot, OESINP_NULL_USER);
    p->clock_status = CS_IDLE;
}

BOOL oesinp_rx_byte(OESINP_PORT *p, BYTE b) {
    count_event(OE_RXBYTE);
    scoreboard_rx_restart(p);
    if (b == STX) {
        // A frame cut short is withdrawn rather than handed over with stale bytes behind it.
        if (p->_rx_state != ORXS_SOH)
            drop(p, OE_CUT);
        count_event(OE_STX);
        if (scoreboard_rx_debug_on(p) && !(debug_output_verbosity & 1))
            dbg_printf("\nOES(%d,%s):RX: %02x ", scoreboard_rx_port(p),
                       oesinp_feed_name(feed_type(p)), b);
        DWORD next = (p->_rx_put1 + 1) % OESINP_RX_SLOTS;
        // Every slot holds a frame the task has not taken: not received, no index moves.
        if (next == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE)) {
            count_event(OE_RING_FULL);
            return FALSE;
        }
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_count = 0;
        p->_rx_buf[next].length = 0;
        p->_rx_state = ORXS_MSGID;
        return FALSE;
    }
    if (scoreboard_rx_debug_on(p) && !(debug_output_verbosity & 1))
        dbg_printf("%02x ", b);
    OESINP_RXBUFFER &slot = p->_rx_buf[p->_rx_put1];
    switch (p->_rx_state) {
    case ORXS_SOH:
        return FALSE;
    case ORXS_MSGID:
        slot.msgid = b;
        p->_rx_buf[(p->_rx_put1 + 1) % OESINP_RX_SLOTS].msgid_pro = b;
        slot.mstn = b == 'g' || b == 'h' ? 'n' : 'b';
        p->_rx_state = ORXS_OESDATA;
        [[fallthrough]];
    case ORXS_OESDATA: {
        if (b != CR) {
            if (p->_rx_count >= OESINP_FRAME_MAX) {
                drop(p, OE_OVERRUN);
                return FALSE;
            }
            slot.data[p->_rx_count++] = b;
            return FALSE;
        }
        if (scoreboard_rx_debug_on(p) && (debug_output_verbosity & 1))
            dbg_printf("(len=%d,%d) ", p->_rx_count + 2, static_cast<int>(p->_rx_count) - 2);
        if (p->_rx_count < 2) {
            drop(p, OE_SHORT);
            return FALSE;
        }
        WORD n = static_cast<WORD>(p->_rx_count - 1);
        slot.length = static_cast<BYTE>(n);
        slot.cs = slot.data[n];
        slot.data[n] = 0;
        if (oesinp_checksum(slot.data, n) != slot.cs && !debug_flag[DEBUG_IGNORE_CHECKSUMS]) {
            dbg_printf("\noes: cs2 bad checksum");
            drop(p, OE_BAD_CHECKSUM);
            return FALSE;
        }
        count_event(OE_ACCEPTED);
        p->_rx_state = ORXS_SOH;
        __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
        return TRUE;
    }
    }
    return FALSE;
}

WORD oesinp_field_decode(OESINP_PORT *p, DWORD a, const BYTE *bytes, WORD width, char *text,
                         WORD size) {
    WORD n = 0;
    if (width > LABEL_MAX)
        width = LABEL_MAX;
    for (WORD j = 0; j < width; j++) {
        BYTE c = bytes[j] == ':' ? ' ' : bytes[j];
        BOOL c7 = (c & 0x80) != 0;
        char v = static_cast<char>(c & 0x7F);
        if (a & (FT_MINUTES | FT_STOPPAGE)) {
            if (j == 0) {
                if ((a & FT_STOPPAGE) && c7)
                    append(text, size, &n, '*');
            } else {
                p->colon_upper = c7;
            }
            append(text, size, &n, v);
        } else if (a & (FT_SECONDS | FT_PSECONDS)) {
            if (j == 0 && c7)
                append(text, size, &n, p->colon_upper ? ':' : '.');
            append(text, size, &n, v);
        } else if (a & FT_PMINUTES) {
            p->colon_upper = c7;
            append(text, size, &n, v);
        } else if (a & FT_OUTPUTS) {
            append(text, size, &n, (c & 1) ? 'G' : ' ');
            append(text, size, &n, (c & 2) ? 'S' : ' ');
            append(text, size, &n, (c & 4) ? 'P' : ' ');
            append(text, size, &n, (c & 8) ? '*' : ' ');
        } else if (a & FT_SCORE) {
            if (j == 0 && c7)
                append(text, size, &n, '1');
            append(text, size, &n, v);
        } else if (a & (FT_SHOTS_H | FT_SHOTS_G)) {
            WORD &period = (a & FT_SHOTS_H) ? p->shots_period_h : p->shots_period_g;
            if (c7)
                period = static_cast<WORD>(period + (j == 0 ? 2 : 1));
            append(text, size, &n, v);
            if (j == 1) {
                append(text, size, &n, ':');
                append(text, size, &n, static_cast<char>('0' + period % 10));
            }
        } else if (a & FT_TOL) {
            append(text, size, &n, v);
            append(text, size, &n, c7 ? '+' : ' ');
        } else if (a & FT_POSSESSION_H) {
            if (c == 0xB8)
                append(text, size, &n, 'p');
        } else if (a & FT_POSSESSION_G) {
            if (c == 0xB8)
                append(text, size, &n, 'P');
        } else if (a & FT_VALUES_BSK) {
            append(text, size, &n, (c & 1) ? 'P' : '.');
            append(text, size, &n, (c & 2) ? 'B' : '.');
            append(text, size, &n, static_cast<char>('0' + ((c & 4) ? 2 : 0) + ((c & 8) ? 1 : 0)));
        } else if (a & FT_SHOTCLOCK) {
            if (j == 0) {
                p->msd_flag = c7;
            } else {
                p->lsd_flag = c7;
                if (p->lsd_flag || p->msd_flag)
                    append(text, size, &n, '.');
            }
            append(text, size, &n, v);
        } else if (a & (FT_VALUES_HOC | FT_VALUES_TEN)) {
            append(text, size, &n, static_cast<char>(c));
        } else if (a & (FT_VALUES_LOC | FT_VALUES_VOL)) {
            append(text, size, &n, (c & 1) ? 'P' : '.');
        } else if (a & FT_VALUES_WRE) {
            append(text, size, &n, (c & 1) ? 'R' : '.');
            append(text, size, &n, (c & 2) ? 'G' : '.');
        } else {
            append(text, size, &n, v);
        }
    }
    text[n] = 0;
    return n;
}

void oesinp_rx_message_process(OESINP_PORT *p) {
    serial_ring_drain(p, frame_apply);
}

void oesinp_sport_label(OESINP_PORT *p) {
    const char *name = oesinp_feeds[feed_type(p)].name;
    label_set(p, "SPORT", name, static_cast<WORD>(strlen(name)));
}

void oesinp_device_attribute_check(OESINP_PORT *p) {
    char value[512] = "";
    BOOL automatic = __atomic_load_n(&p->automatic, __ATOMIC_ACQUIRE);
    if (!automatic) {
        // The layout is one of the reader's own values whatever the variable holds.
        WORD type = OESFT_BASKETBALL;
        if (scoreboard_router_variable("SubType_", p->router_name, value, sizeof value)) {
            WORD found = OESINP_NUM_FEED_TYPE;
            for (WORD t = 0; t < OESINP_NUM_FEED_TYPE; t++)
                if (oesinp_feeds[t].table && strcmp(value, oesinp_feeds[t].name) == 0)
                    found = t;
            if (found < OESINP_NUM_FEED_TYPE) {
                type = found;
                if (scoreboard_debug_on(p) && (debug_output_verbosity & 2))
                    dbg_printf("\nOES feed type is %s ", oesinp_feeds[type].name);
            } else {
                automatic = TRUE;
                if (scoreboard_debug_on(p) && (debug_output_verbosity & 2))
                    dbg_printf("\nOES feed type is unrecognised: %s by default", "Basketball");
            }
        } else if (scoreboard_debug_on(p) && (debug_output_verbosity & 2)) {
            dbg_printf("\nOES feed type is unknown: %s by default", "Basketball");
        }
        __atomic_store_n(&p->feed_type, type, __ATOMIC_RELEASE);
        oesinp_event[EVENT_VARIABLE_LAYOUT] = static_cast<BYTE>(type);
    }
    __atomic_store_n(&p->automatic, scoreboard_auto_mode(p->router_name, automatic),
                     __ATOMIC_RELEASE);
}

void oesinp_interrupt(WORD logical_port, WORD type, void *) {
    scoreboard_interrupt(oesinp_slots, logical_port, type);
}

void oesinp_comled_callback(WORD logical_port, WORD event) {
    OESINP_PORT *p = oesinp_port_of(logical_port);
    if (!p) {
        report_error(ERR_WARNING, "oesinp port invalid ");
        return;
    }
    scoreboard_link_event(p, event);
}

void oesinp_paramset_fnc(LPORT logical_port, const char *text) {
    scoreboard_paramset(oesinp_slots, logical_port, text);
}

BOOL oesinp_init() {
    return scoreboard_init(oesinp_slots);
}

BOOL oesinpe_init() {
    return TRUE;
}

BOOL oesinp_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                  const char *, WORD, DEVIDX device_index, BOOL first_device) {
    return scoreboard_serial_setup(oesinp_slots, logical_port, address1, address2, ip_port1,
                                   ip_port2, device_index, first_device);
}

BOOL oesinpe_setup(LPORT, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *, WORD, DEVIDX device_index, BOOL first_device) {
    return scoreboard_virtual_setup(oesinp_slots, address1, address2, ip_port1, ip_port2,
                                    device_index, first_device);
}

BOOL oesinp_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    return scoreboard_remove(oesinp_slots, RM_OESINP, logical_port, device_index);
}

BOOL oesinpe_remove(LPORT, DEVIDX device_index, BOOL) {
    return scoreboard_virtual_remove(oesinp_slots, device_index);
}

BOOL oesinp_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) {
    return TRUE;
}

BOOL oesinp_register() {
    static_assert(ORXS_SOH == 0);
    static_assert(OOLS_IDLE == 0 && OOLS_WENT_OFFLINE == 1 && OOLS_WENT_ONLINE == 2 &&
                  OOLS_ONLINE == 3);
    return scoreboard_register(oesinp_slots, {oesinp_init, oesinp_setup, oesinp_remove},
                               {oesinpe_init, oesinpe_setup, oesinpe_remove}, oesinp_init_fnc);
}

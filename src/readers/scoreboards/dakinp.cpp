// The Daktronics scoreboard reader, serial and UDP rows: the frame receiver (fixed length or up
// to EOT, with its hexadecimal sum), the task that splits each frame into the fields of its
// sport layout and labels the router's inputs with them, layout detection and the "SubType_"
// and "Auto_" variables. Owns the 21 port records and the seven layouts.
#include "readers/scoreboards/dakinp.h"

#include <array>
#include <cctype>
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
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

DAKINP_PORT dakinp_port[DAKINP_MAX_PORT];
BYTE dakinp_event[MAX_DAKINP_EVENT];

namespace {

constexpr DAKINP_FIELD football[] = {
    {5, "F_2", "F_GCT"},   {10, "F_3", "F_HTN"},  {10, "F_4", "F_GTN"}, {2, "F_5", "F_HTS"},
    {2, "F_6", "F_GTS"},   {1, "F_7", "F_QU"},    {2, "F_8", "F_BO"},   {1, "F_9", "F_DN"},
    {2, "F_10", "F_TG"},   {1, "F_11", "F_HPF"},  {1, "F_12", "F_GPF"}, {2, "F_13", "F_PCT"},
    {1, "F_14", "F_HTOL"}, {1, "F_15", "F_GTOL"},
};
constexpr DAKINP_FIELD hockey[] = {
    {7, "H_2", "H_GCT"},   {1, "H_3", "H_GCS"},   {2, "H_4", "H_HTS"},   {2, "H_5", "H_GTS"},
    {1, "H_6", "H_HTOL"},  {1, "H_7", "H_GTOL"},  {2, "H_8", "H_HSOG"},  {2, "H_9", "H_GSOG"},
    {2, "H_10", "H_PER"},  {2, "H_11", "H_HP1N"}, {5, "H_12", "H_HP1T"}, {2, "H_13", "H_HP2N"},
    {5, "H_14", "H_HP2T"}, {2, "H_15", "H_GP1N"}, {5, "H_16", "H_GP1T"}, {2, "H_17", "H_GP2N"},
    {5, "H_18", "H_GP2T"},
};
constexpr DAKINP_FIELD basketball[] = {
    {7, "B_2", "B_GCT"},    {1, "B_3", "B_GCS"},    {4, "B_4", "B_SCT"},    {3, "B_5", "B_HTS"},
    {3, "B_6", "B_GTS"},    {2, "B_7", "B_HTF"},    {2, "B_8", "B_GTF"},    {1, "B_9", "B_HTOLF"},
    {1, "B_10", "B_HTOLP"}, {1, "B_11", "B_HTOLT"}, {1, "B_12", "B_GTOLF"}, {1, "B_13", "B_GTOLP"},
    {1, "B_14", "B_GTOLT"}, {1, "B_15", "B_PER"},
};
constexpr DAKINP_FIELD basketball_v0[] = {
    {7, "B_2", "B_GCT"},    {1, "B_3", "B_GCS"},    {2, "B_4", "B_SCT"},    {3, "B_5", "B_HTS"},
    {3, "B_6", "B_GTS"},    {2, "B_7", "B_HTF"},    {2, "B_8", "B_GTF"},    {1, "B_9", "B_HTOLF"},
    {1, "B_10", "B_HTOLP"}, {1, "B_11", "B_HTOLT"}, {1, "B_12", "B_GTOLF"}, {1, "B_13", "B_GTOLP"},
    {1, "B_14", "B_GTOLT"}, {1, "B_15", "B_PER"},
};
constexpr DAKINP_FIELD soccer[] = {
    {5, "S_1", "S_GT"},  {10, "S_2", "S_HTN"},  {10, "S_3", "S_GTN"}, {2, "S_4", "S_HTS"},
    {2, "S_5", "S_GTS"}, {1, "S_6", "S_H"},     {2, "S_7", "S_HSOG"}, {2, "S_8", "S_HS"},
    {2, "S_9", "S_HCK"}, {2, "S_10", "S_GSOG"}, {2, "S_11", "S_GS"},  {2, "S_12", "S_GCK"},
    {2, "S_13", "S_HF"}, {2, "S_14", "S_GF"},
};
constexpr DAKINP_FIELD volleyball[] = {
    {7, "V_1", "V_GCT"},   {1, "V_2", "V_GCS"},   {2, "V_3", "V_HCGS"},  {2, "V_4", "V_GCGS"},
    {1, "V_5", "V_HTOL"},  {1, "V_6", "V_GTOL"},  {1, "V_7", "V_HSI"},   {1, "V_8", "V_GSI"},
    {1, "V_9", "V_HGW"},   {1, "V_10", "V_GGW"},  {1, "V_11", "V_GN"},   {2, "V_12", "V_HG1S"},
    {2, "V_13", "V_HG2S"}, {2, "V_14", "V_HG3S"}, {2, "V_15", "V_HG4S"}, {2, "V_16", "V_GG1S"},
    {2, "V_17", "V_GG2S"}, {2, "V_18", "V_GG3S"}, {2, "V_19", "V_GG4S"},
};
constexpr DAKINP_FIELD baseball[] = {
    {4, "A_1", "A_HTS"},    {4, "A_2", "A_GTS"},     {2, "A_3", "A_I"},
    {4, "A_4", "A_IT"},     {12, "A_5", "A_ID"},     {1, "A_6", "A_HABI"},
    {1, "A_7", "A_GABI"},   {2, "A_8", "A_HH"},      {2, "A_9", "A_HE"},
    {2, "A_10", "A_HLB"},   {2, "A_11", "A_GH"},     {2, "A_12", "A_GE"},
    {2, "A_13", "A_GLB"},   {2, "A_14", "A_BN"},     {5, "A_15", "A_BA"},
    {1, "A_16", "A_B"},     {1, "A_17", "A_S"},      {1, "A_18", "A_O"},
    {1, "A_19", "A_HI"},    {1, "A_20", "A_EI"},     {5, "A_21", "A_HET"},
    {2, "A_22", "A_EP"},    {2, "A_23", "A_IL1"},    {2, "A_24", "A_IL2"},
    {2, "A_25", "A_IL3"},   {2, "A_26", "A_IL4"},    {2, "A_27", "A_IL5"},
    {2, "A_28", "A_IL6"},   {2, "A_29", "A_IL7"},    {2, "A_30", "A_IL8"},
    {2, "A_31", "A_IL9"},   {2, "A_32", "A_IL10"},   {2, "A_33", "A_IL11"},
    {2, "A_34", "A_IL12"},  {2, "A_35", "A_HIS1"},   {2, "A_36", "A_HIS2"},
    {2, "A_37", "A_HIS3"},  {2, "A_38", "A_HIS4"},   {2, "A_39", "A_HIS5"},
    {2, "A_40", "A_HIS6"},  {2, "A_41", "A_HIS7"},   {2, "A_42", "A_HIS8"},
    {2, "A_43", "A_HIS9"},  {2, "A_44", "A_HIS10"},  {2, "A_45", "A_HIS11"},
    {2, "A_46", "A_HIS12"}, {2, "A_47", "A_GIS1"},   {2, "A_48", "A_GIS2"},
    {2, "A_49", "A_GIS3"},  {2, "A_50", "A_GIS4"},   {2, "A_51", "A_GIS5"},
    {2, "A_52", "A_GIS6"},  {2, "A_53", "A_GIS7"},   {2, "A_54", "A_GIS8"},
    {2, "A_55", "A_GIS9"},  {2, "A_56", "A_GIS10"},  {2, "A_57", "A_GIS11"},
    {2, "A_58", "A_GIS12"}, {2, "A_59", "A_HPN"},    {3, "A_60", "A_HPT-B"},
    {3, "A_61", "A_HPT-S"}, {3, "A_62", "A_HPT-FB"}, {3, "A_63", "A_HPT-IP"},
    {3, "A_64", "A_HPT-T"}, {2, "A_65", "A_GPN"},    {3, "A_66", "A_GPT-B"},
    {3, "A_67", "A_GPT-S"}, {3, "A_68", "A_GPT-FB"}, {3, "A_69", "A_GPT-IP"},
    {3, "A_70", "A_GPT-T"},
};

constexpr BYTE SOH = 0x01, EOT = 0x04, STX = 0x02;
constexpr int DEBUG_IGNORE_CHECKSUMS = 63;
constexpr WORD LABEL_MAX = 19;

// Event counters.
enum : WORD {
    DKE_RXBYTE = 0,
    DKE_RXERROR,
    DKE_SOH,
    DKE_ACCEPTED,
    DKE_RING_FULL,
    DKE_OVERRUN,
    DKE_BAD_HEX,
    DKE_BAD_CHECKSUM,
    DKE_NO_EOT,
    DKE_CUT,
};

WORD dakinp_port_lookup[DAKINP_MAX_PORT]; // atomic access
WORD dakinpportfreelist[DAKINP_MAX_PORT];
WORD dakinpporttop = 0;
BOOL dakinp_made = FALSE;

void count_event(WORD event) {
    __atomic_fetch_add(&dakinp_event[event], 1, __ATOMIC_RELAXED);
}

WORD feed_type(const DAKINP_PORT *p) {
    WORD type = __atomic_load_n(&p->feed_type, __ATOMIC_ACQUIRE);
    return type < NUM_FEED_TYPE ? type : static_cast<WORD>(DKFT_FOOTBALL);
}

int hex_value(BYTE b) {
    if (b >= '0' && b <= '9')
        return b - '0';
    if (b >= 'A' && b <= 'F')
        return b - 'A' + 10;
    if (b >= 'a' && b <= 'f')
        return b - 'a' + 10;
    return -1;
}

BOOL ignore_checksums() {
    return debug_flag[DEBUG_IGNORE_CHECKSUMS] != 0;
}

void drop(DAKINP_PORT *p, WORD event) {
    count_event(event);
    p->_rx_put1 = p->_rx_put_old;
    p->_rx_state = DRXS_SOH;
}

BOOL hand_over(DAKINP_PORT *p) {
    count_event(DKE_ACCEPTED);
    p->_rx_state = DRXS_SOH;
    __atomic_store_n(&p->_rx_put2, p->_rx_put1, __ATOMIC_RELEASE);
    return TRUE;
}

BYTE data_sum(const BYTE *data, DWORD n) {
    BYTE sum = 0;
    for (DWORD i = 0; i < n; i++)
        sum = static_cast<BYTE>(sum + data[i]);
    return sum;
}

void label_set(DAKINP_PORT *p, const char *input_name, const char *text, WORD length,
               BOOL always_send) {
    const ROUTER_KEPT input = reader_input_found(p->router_index, input_name, TRUE, FALSE);
    if (input.index == NULL_MEMIDX)
        return;
    reader_input_label(p->router_index, input, nullptr, 0, text, length,
                       always_send ? reader_tell::written : reader_tell::changed);
}

void set_feed_type(DAKINP_PORT *p, const DAKINP_RXBUFFER &m) {
    WORD length = m.length;
    WORD before = feed_type(p);
    WORD type = NUM_FEED_TYPE;
    if (length == dakinp_layouts[DKFT_FOOTBALL].length && m.data[5] != '.')
        type = DKFT_FOOTBALL;
    else if (length == dakinp_layouts[DKFT_HOCKEY].length && m.data[5] == '.')
        type = DKFT_HOCKEY;
    else
        for (WORD t :
             {DKFT_BASKETBALL, DKFT_BASKETBALL_V0, DKFT_VOLLEYBALL, DKFT_SOCCER, DKFT_BASEBALL})
            if (length == dakinp_layouts[t].length) {
                type = t;
                break;
            }
    if (type == NUM_FEED_TYPE) {
        type = before;
        if (scoreboard_debug_on(p))
            dbg_printf("\nDAKINP[%d] unrecognized message length %d (%d,%d,%d,%d) ",
                       p->logical_port, length, 41, 48, 29, 27);
    }
    const char *name = dakinp_layouts[type].name;
    label_set(p, "SPORT", name, static_cast<WORD>(strlen(name)), FALSE);
    if (type != before) {
        if (scoreboard_debug_on(p))
            dbg_printf("\nDAKINP[%d] feed type is now %s ", p->logical_port, name);
        __atomic_store_n(&p->feed_type, type, __ATOMIC_RELEASE);
        scoreboard_field_reset(p, DAKINP_NULL_USER);
    } else if (scoreboard_debug_on(p)) {
        dbg_printf("\nDAKINP[%d] feed type is %s (len=%d) ", p->logical_port, name, length);
    }
}

void frame_apply(DAKINP_PORT *p, const DAKINP_RXBUFFER &m) {
    if (scoreboard_debug_on(p) && !(debug_output_verbosity & 1)) {
        dbg_printf("\nDAKINP[%d] RX: ", p->logical_port);
        for (WORD i = 0; i < m.length; i++)
            dbg_printf("%c", m.data[i]);
    }
    if (m.length != 0)
        set_feed_type(p, m);
    const DAKINP_LAYOUT &layout = dakinp_layouts[feed_type(p)];
    WORD at = 0;
    for (size_t f = 0; f < layout.fields.size(); f++) {
        const DAKINP_FIELD &field = layout.fields[f];
        WORD width = field.width;
        if (at + width > DAKINP_RX_DATA)
            break;
        WORD n = width;
        // Team names are padded with spaces; one is kept so that an empty name still shows.
        if (f == 1 || f == 2)
            while (n > 1 && m.data[at + n - 1] == ' ')
                n--;
        if (n > LABEL_MAX)
            n = LABEL_MAX;
        char text[LABEL_MAX + 1];
        memcpy(text, m.data + at, n);
        text[n] = 0;
        for (const char *name : {field.number_name, field.short_name}) {
            if (scoreboard_debug_on(p))
                dbg_printf("\ndak field:%s=%s ", name, text);
            label_set(p, name, text, n, TRUE);
        }
        at = static_cast<WORD>(at + width);
    }
    comled_update(p->comled_handle, DAKINP_LINK_MS);
}

DWORD dakinp_task(USER_PTR arg);

// What of a port record's life, shared by both scoreboard readers, is this reader's own.
const SCOREBOARD_SLOTS<DAKINP_PORT> dakinp_slots = {
    .ctrl = dakinp_port,
    .count = DAKINP_MAX_PORT,
    .lookup = dakinp_port_lookup,
    .freelist = dakinpportfreelist,
    .top = &dakinpporttop,
    .null_user = DAKINP_NULL_USER,
    .made = &dakinp_made,
    .first_feed_type = DKFT_FOOTBALL,
    .serial_ports = DAKINP_SERIAL_PORTS,
    .serial_model = RM_DAKINP,
    .virtual_model = RM_DAKINPE,
    .file = __FILE__,
    .line = DAKINP_LINE,
    .link_ms = DAKINP_LINK_MS,
    .tag = "DAKINP",
    .multiple = "attempt to assign multiple dakinp's on one port",
    .interrupt = dakinp_interrupt,
    .comled_callback = dakinp_comled_callback,
    .paramset = dakinp_paramset_fnc,
    .task = dakinp_task,
    .clear = dakinp_port_clear,
    .attribute_check = dakinp_device_attribute_check,
    .task_refused = "dakinp_task: port without a reader",
    .online_step = scoreboard_online_step<DAKINP_PORT>,
    .message_process = dakinp_rx_message_process,
    .after_messages = nullptr,
    .events = dakinp_event,
    .rx_error_event = DKE_RXERROR,
    .interrupt_name = "dakinp_interrupt",
    .rx_byte = dakinp_rx_byte,
};

DWORD dakinp_task(USER_PTR arg) {
    return scoreboard_task(dakinp_slots, arg);
}

} // namespace

const DAKINP_LAYOUT dakinp_layouts[NUM_FEED_TYPE] = {
    {"Football", 41, football},           {"Hockey", 48, hockey}, {"Basketball", 29, basketball},
    {"Basketball_v0", 27, basketball_v0}, {"Soccer", 46, soccer}, {"Volleyball", 35, volleyball},
    {"Baseball", 165, baseball},
};

DAKINP_PORT *dakinp_port_of(LPORT logical_port) {
    return scoreboard_port_of(dakinp_slots, logical_port);
}

void dakinp_port_clear(DAKINP_PORT *p, WORD slot) {
    scoreboard_record_clear(p, slot, DAKINP_NULL_USER);
}

BOOL dakinp_rx_byte(DAKINP_PORT *p, BYTE b) {
    count_event(DKE_RXBYTE);
    scoreboard_rx_restart(p);
    if (b == SOH) {
        // A frame cut short is withdrawn: its slot would otherwise reach the task later with
        // an earlier frame's bytes behind the new ones.
        if (p->_rx_state != DRXS_SOH)
            drop(p, DKE_CUT);
        count_event(DKE_SOH);
        if (scoreboard_rx_debug_on(p) && (debug_output_verbosity & 1))
            dbg_printf("\nDAKINP[%d] rx: ", scoreboard_rx_port(p));
        DWORD next = (p->_rx_put1 + 1) % DAKINP_RX_SLOTS;
        // Every slot holds a frame the task has not taken: this one is not received, and no
        // index moves.
        if (next == __atomic_load_n(&p->_rx_get, __ATOMIC_ACQUIRE)) {
            count_event(DKE_RING_FULL);
            return FALSE;
        }
        p->_rx_put_old = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_count = 0;
        p->_rx_state = __atomic_load_n(&p->automatic, __ATOMIC_ACQUIRE) ? DRXS_DATA2 : DRXS_DATA1;
        return FALSE;
    }
    if (scoreboard_rx_debug_on(p) && (debug_output_verbosity & 1))
        dbg_printf("%02x,%02x,%02x ", b, p->_rx_state, p->_rx_count);
    DAKINP_RXBUFFER &slot = p->_rx_buf[p->_rx_put1];
    switch (p->_rx_state) {
    case DRXS_SOH:
        return FALSE;
    case DRXS_DATA1: {
        WORD length = dakinp_layouts[feed_type(p)].length;
        if (p->_rx_count >= length) {
            drop(p, DKE_OVERRUN);
            return FALSE;
        }
        slot.data[p->_rx_count++] = b;
        if (p->_rx_count == length) {
            slot.length = 0;
            slot.cs = 0;
            p->_rx_state = DRXS_CS1;
        }
        return FALSE;
    }
    case DRXS_DATA2: {
        if (p->_rx_count >= DAKINP_RX_DATA) {
            drop(p, DKE_OVERRUN);
            return FALSE;
        }
        slot.data[p->_rx_count++] = b;
        if (b != EOT)
            return FALSE;
        if (p->_rx_count < 3) {
            drop(p, DKE_BAD_HEX);
            return FALSE;
        }
        DWORD n = p->_rx_count - 3;
        slot.length = static_cast<BYTE>(n);
        int high = hex_value(slot.data[n]), low = hex_value(slot.data[n + 1]);
        if (high < 0 || low < 0) {
            drop(p, DKE_BAD_HEX);
            return FALSE;
        }
        BYTE received = static_cast<BYTE>(high * 16 + low);
        BYTE sum = data_sum(slot.data, n);
        if (scoreboard_rx_debug_on(p))
            dbg_printf("\nDakInp: cs=%d,%d rx_count=%d i=%d ", received, sum, p->_rx_count, n);
        if (received != 0xFF && received != sum && !ignore_checksums()) {
            if (scoreboard_rx_debug_on(p))
                dbg_printf("\nDakInp: bad checksum: rx'd=0x%02x calc'd=0x%02x ", received, sum);
            drop(p, DKE_BAD_CHECKSUM);
            return FALSE;
        }
        return hand_over(p);
    }
    case DRXS_CS1:
    case DRXS_CS2: {
        if (ignore_checksums()) {
            if (b == STX || b == EOT)
                return hand_over(p);
            return FALSE;
        }
        int digit = hex_value(b);
        if (scoreboard_rx_debug_on(p))
            dbg_printf("\nDakInp: chr=%c csr=%d ", b, digit);
        if (digit < 0) {
            drop(p, DKE_BAD_HEX);
            return FALSE;
        }
        slot.cs = static_cast<BYTE>(slot.cs * 16 + digit);
        if (p->_rx_state == DRXS_CS1) {
            p->_rx_state = DRXS_CS2;
            return FALSE;
        }
        BYTE sum = data_sum(slot.data, p->_rx_count);
        if (slot.cs != 0xFF && slot.cs != sum) {
            drop(p, DKE_BAD_CHECKSUM);
            return FALSE;
        }
        p->_rx_state = DRXS_EOT;
        return FALSE;
    }
    case DRXS_EOT:
        if (b == EOT)
            return hand_over(p);
        drop(p, DKE_NO_EOT);
        return FALSE;
    }
    return FALSE;
}

void dakinp_rx_message_process(DAKINP_PORT *p) {
    serial_ring_drain(p, frame_apply);
}

void dakinp_device_attribute_check(DAKINP_PORT *p) {
    WORD type = feed_type(p);
    if (scoreboard_debug_on(p))
        dbg_printf("\nDaktronics(%d) feed check for device %s (%s) ", p->logical_port,
                   p->router_name, dakinp_layouts[type].name);
    char value[512] = "";
    BOOL automatic = TRUE;
    if (scoreboard_router_variable("SubType_", p->router_name, value, sizeof value)) {
        automatic = FALSE;
        WORD found = NUM_FEED_TYPE;
        for (WORD t = 0; t < NUM_FEED_TYPE; t++)
            if (strcmp(value, dakinp_layouts[t].name) == 0)
                found = t;
        if (strcmp(value, "Auto") == 0) {
            automatic = TRUE;
            if (scoreboard_debug_on(p))
                dbg_printf("\nDaktronics(%d) auto detect ", p->logical_port);
        } else if (found < NUM_FEED_TYPE) {
            __atomic_store_n(&p->feed_type, found, __ATOMIC_RELEASE);
            if (scoreboard_debug_on(p))
                dbg_printf("\nDaktronics(%d) feed type is %s ", p->logical_port,
                           dakinp_layouts[found].name);
        } else {
            automatic = TRUE;
            if (scoreboard_debug_on(p))
                dbg_printf("\nDaktronics(%d) feed type is unrecognized: auto-detect ",
                           p->logical_port);
        }
    } else if (scoreboard_debug_on(p)) {
        dbg_printf("\nDaktronics(%d) sub type not set for this port : auto-detect ",
                   p->logical_port);
    }
    __atomic_store_n(&p->automatic, scoreboard_auto_mode(p->router_name, automatic),
                     __ATOMIC_RELEASE);
}

void dakinp_interrupt(WORD logical_port, WORD type, void *) {
    scoreboard_interrupt(dakinp_slots, logical_port, type);
}

void dakinp_comled_callback(WORD logical_port, WORD event) {
    DAKINP_PORT *p = dakinp_port_of(logical_port);
    if (!p) {
        report_error(ERR_WARNING, "dakinp port invalid ");
        return;
    }
    if (scoreboard_debug_on(p))
        dbg_printf("\nDAKINP[%d] comledcallback %d ", logical_port, event);
    scoreboard_link_event(p, event);
}

void dakinp_paramset_fnc(LPORT logical_port, const char *text) {
    scoreboard_paramset(dakinp_slots, logical_port, text);
}

BOOL dakinp_init() {
    return scoreboard_init(dakinp_slots);
}

BOOL dakinpe_init() {
    return TRUE;
}

BOOL dakinp_setup(LPORT logical_port, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                  const char *, WORD, DEVIDX device_index, BOOL first_device) {
    return scoreboard_serial_setup(dakinp_slots, logical_port, address1, address2, ip_port1,
                                   ip_port2, device_index, first_device);
}

BOOL dakinpe_setup(LPORT, DWORD address1, DWORD address2, WORD ip_port1, WORD ip_port2,
                   const char *, WORD, DEVIDX device_index, BOOL first_device) {
    return scoreboard_virtual_setup(dakinp_slots, address1, address2, ip_port1, ip_port2,
                                    device_index, first_device);
}

BOOL dakinp_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    return scoreboard_remove(dakinp_slots, RM_DAKINP, logical_port, device_index);
}

BOOL dakinpe_remove(LPORT, DEVIDX device_index, BOOL) {
    return scoreboard_virtual_remove(dakinp_slots, device_index);
}

BOOL dakinp_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) {
    return TRUE;
}

BOOL dakinp_register() {
    static_assert(DRXS_SOH == 0);
    static_assert(DOLS_IDLE == 0 && DOLS_WENT_OFFLINE == 1 && DOLS_WENT_ONLINE == 2 &&
                  DOLS_ONLINE == 3);
    return scoreboard_register(dakinp_slots, {dakinp_init, dakinp_setup, dakinp_remove},
                               {dakinpe_init, dakinpe_setup, dakinpe_remove}, dakinp_init_fnc);
}

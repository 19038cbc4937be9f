// The Model 4000-3 and 3000 reader: the byte handler that frames the table by the idle gap
// before it and checks its 7-bit sum, the task that takes a new table, compares it with the last
// and decodes what changed (keeping the link monitor and the changeover watchdog "GVG4000"
// alive while frames come), the switcher's router model (97 names: select, mixer, DVE and aux
// status buses, sources and re-entries with their off-air signals) and the table-4 list.
// Owns the two switcher slots.
#include "readers/gv/gvg4000a.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "net/changeover/watchdog.h"
#include "net/queues.h"
#include "readers/gv/gvswitcher.h"
#include "readers/handlers.h"
#include "readers/offair.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serring.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "var/sysvar.h"
#include "var/varhooks.h"

GVG4000A_SLOT gvg4000a_slot[GVG4000A_MAX_SLOT];

const char *const gvg4000a_names[GVG4000A_NUM_NAME] = {
    "PGMOUTV", "PGMOUTK", "ME1PGMV", "ME1PGMK", "ME2PGMV", "ME2PGMK", "ME3PGMV", "ME3PGMK",
    "PST",     "PGMV",    "PGMK",    "PSTV",    "PSTK",    "DSK1V",   "DSK1K",   "DSK2V",
    "DSK2K",   "ME1K1V",  "ME1K1K",  "ME1K2V",  "ME1K2K",  "ME1B1V",  "ME1B1K",  "ME1B2V",
    "ME1B2K",  "ME2K1V",  "ME2K1K",  "ME2K2V",  "ME2K2K",  "ME2B1V",  "ME2B1K",  "ME2B2V",
    "ME2B2K",  "ME3K1V",  "ME3K1K",  "ME3K2V",  "ME3K2K",  "ME3B1V",  "ME3B1K",  "ME3B2V",
    "ME3B2K",  "PVW",     "MASK",    "AUX1V",   "AUX1K",   "AUX2V",   "AUX2K",   "AUX3V",
    "AUX3K",   "AUX4V",   "AUX4K",   "AUX5V",   "AUX5K",   "AUX6V",   "AUX6K",   "AUX7V",
    "AUX7K",   "AUX8V",   "AUX8K",   "AUX9V",   "AUX9K",   "FRAMEV",  "FRAMEK",  "TEST",
    "BLACK",   "BGND1",   "BGND2",   "MSKBUS",  "MSKSTO",  "DVE1K",   "DVE1V",   "DVE2K",
    "DVE2V",   "DVE3K",   "DVE3V",   "DVE4K",   "DVE4V",   "DVE5K",   "DVE5V",   "DVE6K",
    "DVE6V",   "DVE7K",   "DVE7V",   "DVE8K",   "DVE8V",   "DVE9K",   "DVE9V",   "AUX1CTL",
    "AUX2CTL", "AUX3CTL", "AUX4CTL", "AUX1TLY", "AUX2TLY", "AUX3TLY", "AUX4TLY", "DVEA",
    "DVEB"};

// Name indexes.
namespace {
constexpr WORD N_PGMOUTV = 0, N_PST = 8, N_PGMV = 9, N_MSKBUS = 67, N_AUX1V = 43, N_AUX8V = 57,
               N_AUX1CTL = 87, N_AUX1TLY = 91, N_DVE1K = 69;
constexpr WORD NO_NAME = 0xFFFF;
constexpr WORD TABLE1[16] = {0, 1, 6, 7, 61, 62, 63, 64, 65, 66, 67, 68, 4, 5, 2, 3};
constexpr WORD TABLE2[4][8] = {{9, 10, 11, 12, 13, 14, 15, 16},
                               {21, 22, 23, 24, 17, 18, 19, 20},
                               {29, 30, 31, 32, 25, 26, 27, 28},
                               {37, 38, 39, 40, 33, 34, 35, 36}};
constexpr WORD MASKBUS_OUTPUT[8] = {14, 16, 18, 20, 26, 28, 34, 36};
constexpr WORD TABLE3[3][8] = {{59, 60, NO_NAME, NO_NAME, NO_NAME, NO_NAME, NO_NAME, NO_NAME},
                               {51, 52, 53, 54, 55, 56, 57, 58},
                               {43, 44, 45, 46, 47, 48, 49, 50}};
constexpr int32_t LINK_MS = 2000;
constexpr DWORD CHECK_MS = 250;
constexpr int32_t MAX_SILENT_MS = 1000;

WORD gvg4000a_port_index[GVG4000A_LPORTS]; // atomic access
WORD slot_free[GVG4000A_MAX_SLOT];
WORD slot_top = 0;
CRITICAL_SECTION cs_rx[GVG4000A_MAX_SLOT]; // the receive buffer between handler and task
BOOL made = FALSE;
} // namespace

WORD table4_selection[GVG4000A_TABLE4_SIZE] = {17, 19, 21, 23, 25, 27, 29, 31, 33, 35, 37, 39};

namespace {

WORD slot_index(const GVG4000A_SLOT *s) {
    return static_cast<WORD>(s - gvg4000a_slot);
}

// Buses and inputs are kept as found: an input found for several buses is written to each only
// while it is still the record found, and a bus only while it is still the record looked up.
ROUTER_KEPT output_of(MEMIDX router, WORD name) {
    return reader_output_kept(router, gvg4000a_names[name], NT_SECONDARY);
}
ROUTER_KEPT input_named(MEMIDX router, const char *name) {
    return reader_input_kept(router, name, NT_SECONDARY);
}
ROUTER_KEPT input_of(MEMIDX router, WORD name) {
    return input_named(router, gvg4000a_names[name]);
}
constexpr ROUTER_KEPT NO_INPUT = {NULL_MEMIDX, 0};

void select(MEMIDX router, WORD bus, ROUTER_KEPT input) {
    const ROUTER_KEPT output = output_of(router, bus);
    if (output.index == NULL_MEMIDX)
        return;
    if (input.index == NULL_MEMIDX) {
        router_xpt_clear(output, nullptr, 0);
        return;
    }
    router_update3(router, output, SX_ON, SX_SWITCH, 1, &input);
}

void mix(MEMIDX router, WORD bus, ROUTER_KEPT input, BOOL on) {
    const ROUTER_KEPT output = output_of(router, bus);
    if (output.index == NULL_MEMIDX || input.index == NULL_MEMIDX)
        return;
    router_update3(router, output, on ? SX_ON : SX_OFF, SX_MIXER, 1, &input);
}

// A source byte onto a select bus: 1-64 a primary input, 65-80 the internal sources, 0 clears
// the bus; above 80 is refused and the bus stays.
void source_write(MEMIDX router, WORD bus, BYTE v) {
    if (v > 80) {
        report_error(ERR_WARNING, "");
        return;
    }
    if (v == 0) {
        select(router, bus, NO_INPUT);
        return;
    }
    char name[8];
    MySnprintf(name, sizeof name, "%d", v);
    select(router, bus, v <= 64 ? input_named(router, name) : input_of(router, TABLE1[v - 65]));
}

void es_aux_block(GVG4000A_SLOT *s, MEMIDX router) {
    const BYTE *N = s->new_table;
    const BYTE *O = s->old_table;
    for (WORD q = 1; q <= 4; q++) {
        BYTE T = N[98 + q];
        BOOL H = (N[105] >> (q - 1)) & 1;
        BOOL source_mode = (T & 0x1F) == 0x10;
        ROUTER_KEPT tally = input_of(router, static_cast<WORD>(N_AUX1TLY + q - 1));
        for (WORD j = 0; j < 2; j++) {
            WORD bus = static_cast<WORD>(N_AUX1V + 2 * (q - 1) + j);
            WORD program = static_cast<WORD>(N_PGMOUTV + j);
            ROUTER_KEPT reentry = input_of(router, bus);
            if (source_mode) {
                if (s->old_table_valid && (O[98 + q] & 0x1F) != 0x10 &&
                    (O[98 + q] & 0x0F) < GVG4000A_TABLE4_SIZE) {
                    ROUTER_KEPT was = input_of(router, table4_selection[O[98 + q] & 0x0F]);
                    mix(router, bus, was, FALSE);
                }
                BYTE A = N[35 + 2 * (q - 1) + j];
                if (A != 0) {
                    source_write(router, bus, A);
                    mix(router, program, reentry, (T & 0x80) || H);
                }
                mix(router, program, tally, (T & 0x40) ? H : ((T & 0x80) || H));
            } else {
                WORD entry = T & 0x0F;
                if (entry >= GVG4000A_TABLE4_SIZE) {
                    // The list has 12 entries: such an aux bus carries nothing.
                    report_error(ERR_WARNING, "GVG4000: table-4 entry beyond the list");
                    select(router, bus, NO_INPUT);
                } else {
                    select(router, bus, input_of(router, table4_selection[entry]));
                }
                BOOL on = (T & 0x40) ? H : ((T & 0x80) || H);
                mix(router, program, reentry, on);
                mix(router, program, tally, on);
            }
        }
        int k =
            1 + (H ? 2 : 0) + ((T & 0x40) ? 4 : 0) + ((T & 0x80) ? 8 : 0) + (source_mode ? 0 : 16);
        char name[8];
        MySnprintf(name, sizeof name, "%d", k);
        select(router, static_cast<WORD>(N_AUX1CTL + q - 1), input_named(router, name));
    }
}

void remote_signal_connect(const char *signal, const char *router_name, const char *output,
                           const char *input) {
    char destinations[64];
    size_t r = strlen(router_name), i = strlen(input);
    if (r + i + 2 > sizeof destinations)
        return;
    memcpy(destinations, router_name, r + 1);
    memcpy(destinations + r + 1, input, i + 1);
    zebnet_signal_connect(signal, TRUE, router_name, output, 1, destinations);
    signal_flag_update(signal, 1, 1);
}

// The re-entries: names 0-7, 9-40 and 43-60 (PST, PVW and MASK do not re-enter).
BOOL is_reentry(WORD name) {
    return name <= 60 && name != N_PST && name != 41 && name != 42;
}

// The off-air signal of a re-entry, from the bus of its name to the input of its name; without
// source the same record takes the signal's source away.
BOOL reentry_signal(const char *router_name, const char *name, BOOL with_source) {
    return reader_offair_signal(router_name, with_source ? router_name : "",
                                with_source ? name : "", name);
}

void gvg4000a_interrupt(WORD logical_port, WORD type, void *) {
    serial_rx_other_interrupt(
        logical_port, type,
        [](WORD lport) {
            BYTE b = 0;
            GVG4000A_SLOT *s = gvg4000a_slot_of(lport);
            if (AsyncReceiveChar(lport, &b) != 0) {
                if (s)
                    __atomic_store_n(&s->rx_state, RS_IDLE, __ATOMIC_RELEASE);
                return;
            }
            if (!s)
                return;
            // The receiver's fields are set up afresh by a set-up of the slot: both under its
            // lock.
            EnterCriticalSection(&cs_rx[slot_index(s)]);
            DWORD now = read_timer_tick();
            BOOL gap = now - s->rx_last_ms > GVG4000A_GAP_MS;
            s->rx_last_ms = now;
            BOOL ended = gvg4000a_rx_byte(s, b, gap);
            LeaveCriticalSection(&cs_rx[slot_index(s)]);
            if (ended) {
                MAILBOX_DATA datum = {};
                exec_mailbox_post(&datum, &s->rx_data_rdy);
            }
        },
        [](WORD lport) { AsyncGetPortStatus(lport, PSR_FLOW); });
}

DWORD gvg4000a_receive_task(USER_PTR arg) {
    GVG4000A_SLOT *s =
        arg >= 0 && arg < GVG4000A_LPORTS ? gvg4000a_slot_of(static_cast<LPORT>(arg)) : nullptr;
    if (!s) {
        report_error(ERR_WARNING, "gvg4000a_receive_task: port without a reader");
        return 0;
    }
    while (__atomic_load_n(&s->run, __ATOMIC_ACQUIRE)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        RET_CODE got = exec_mailbox_pend2(&datum, &s->rx_data_rdy, CHECK_MS, &waited);
        if (!__atomic_load_n(&s->run, __ATOMIC_ACQUIRE))
            break;
        gvg4000a_table_take(s, got == RET_OK, got == RET_OK ? 0 : static_cast<int32_t>(CHECK_MS));
        if (exec_task_return(__atomic_load_n(&s->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&s->task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(&s->task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}

} // namespace

GVG4000A_SLOT *gvg4000a_slot_of(LPORT logical_port) {
    if (logical_port >= GVG4000A_LPORTS)
        return nullptr;
    WORD slot = __atomic_load_n(&gvg4000a_port_index[logical_port], __ATOMIC_ACQUIRE);
    return slot < GVG4000A_MAX_SLOT ? &gvg4000a_slot[slot] : nullptr;
}

BOOL gvg4000a_rx_byte(GVG4000A_SLOT *s, BYTE b, BOOL gap) {
    EnterCriticalSection(&cs_rx[slot_index(s)]);
    BOOL ended = FALSE;
    BYTE state = __atomic_load_n(&s->rx_state, __ATOMIC_ACQUIRE);
    if (gap) {
        s->rx_bytecount = s->rx_checksum = s->btc = b;
        s->rx_put = 0;
        state = RS_GET_MESSAGE;
    } else if (state == RS_GET_MESSAGE) {
        if (s->rx_put >= GVG4000A_TABLE) {
            state = RS_IDLE;
        } else {
            s->rx_buffer[s->rx_put++] = b;
            s->rx_checksum = static_cast<BYTE>(s->rx_checksum + b);
            if (--s->rx_bytecount == 1)
                state = RS_GET_CHECKSUM;
        }
    } else if (state == RS_GET_CHECKSUM) {
        s->cks = b;
        s->len = static_cast<BYTE>(s->rx_put);
        state = (s->rx_checksum & 0x7F) == b ? RS_DONE : RS_IDLE;
        ended = TRUE;
    } else if (state != RS_DONE) {
        state = RS_IDLE;
    }
    __atomic_store_n(&s->rx_state, state, __ATOMIC_RELEASE);
    LeaveCriticalSection(&cs_rx[slot_index(s)]);
    return ended;
}

BOOL gvg4000a_table_take(GVG4000A_SLOT *s, BOOL posted, int32_t waited) {
    lockw_logical_port(RM_GVG4000A, s->logical_port);
    if (posted) {
        comled_update(s->comled_handle, LINK_MS);
        xover_watchdog_update(s->watchdog_handle, LINK_MS);
    }
    BOOL changed = FALSE;
    EnterCriticalSection(&cs_rx[slot_index(s)]);
    if (__atomic_load_n(&s->rx_state, __ATOMIC_ACQUIRE) == RS_DONE) {
        memcpy(s->new_table, s->rx_buffer, GVG4000A_TABLE);
        s->copy_btc = s->btc;
        s->copy_cks = s->cks;
        s->copy_len = s->len;
        __atomic_store_n(&s->rx_state, RS_IDLE, __ATOMIC_RELEASE);
        changed = memcmp(s->new_table, s->old_table, GVG4000A_TABLE) != 0;
    }
    LeaveCriticalSection(&cs_rx[slot_index(s)]);
    BOOL decoded = FALSE;
    if (changed) {
        // A table that fails the check replaces nothing: the same table sent again is decoded.
        if (gvg4000a_table_process(s)) {
            memcpy(s->old_table, s->new_table, GVG4000A_TABLE);
            s->old_table_valid = TRUE;
            router_tally_calc_post(TEO_STATUS_CHANGE);
            decoded = TRUE;
        }
    } else if (!posted) {
        s->rx_timer += waited;
        if (s->rx_timer >= MAX_SILENT_MS) {
            EnterCriticalSection(&cs_rx[slot_index(s)]);
            __atomic_store_n(&s->rx_state, RS_IDLE, __ATOMIC_RELEASE);
            s->rx_put = 0;
            LeaveCriticalSection(&cs_rx[slot_index(s)]);
            s->rx_timer = 0;
        }
    }
    unlockw_logical_port(RM_GVG4000A, s->logical_port);
    return decoded;
}

BOOL gvg4000a_table_process(GVG4000A_SLOT *s) {
    MEMIDX router = s->router_index;
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return FALSE;
    BYTE *N = s->new_table;
    BYTE *O = s->old_table;
    BYTE sum = s->copy_btc;
    for (WORD i = 0; i < s->copy_len; i++)
        sum = static_cast<BYTE>(sum + N[i]);
    if ((sum & 0x7F) != s->copy_cks) {
        report_error(ERR_SOFTWARE, "gvg4000 table checksum error");
        return FALSE;
    }
    for (WORD i = 1; i <= 48; i++) {
        if ((i >= 35 && i <= 42) || N[i] == O[i])
            continue;
        source_write(router, static_cast<WORD>(N_PGMV + i - 1), N[i]);
        O[i] = N[i];
    }
    BOOL es_changed =
        N[105] != O[105] || memcmp(N + 35, O + 35, 8) != 0 || memcmp(N + 99, O + 99, 4) != 0;
    if (es_changed) {
        es_aux_block(s, router);
        memcpy(O + 35, N + 35, 8);
        memcpy(O + 99, N + 99, 4);
        O[105] = N[105];
    }
    for (WORD i = 106; i <= 109; i++) {
        if (N[i] == O[i])
            continue;
        source_write(router, static_cast<WORD>(N_AUX8V + i - 106), N[i]);
        O[i] = N[i];
    }
    for (WORD i = 49; i <= 52; i++) {
        BYTE diff = static_cast<BYTE>(N[i] ^ O[i]);
        for (WORD bit = 0; bit < 8; bit++) {
            if (!(diff & (1u << bit)))
                continue;
            ROUTER_KEPT input = input_of(router, TABLE2[i - 49][bit]);
            BOOL on = (N[i] >> bit) & 1;
            mix(router, static_cast<WORD>(N_PGMOUTV + 2 * (i - 49)), input, on);
            mix(router, static_cast<WORD>(N_PGMOUTV + 2 * (i - 49) + 1), input, on);
        }
        O[i] = N[i];
    }
    BYTE diff = static_cast<BYTE>(N[53] ^ O[53]);
    for (WORD bit = 0; bit < 8; bit++)
        if (diff & (1u << bit))
            select(router, MASKBUS_OUTPUT[bit],
                   ((N[53] >> bit) & 1) ? input_of(router, N_MSKBUS) : NO_INPUT);
    O[53] = N[53];
    // DVE groups: bit bytes and the returns' disconnections first, then the connections, so
    // that two channels that swap inputs stay connected.
    for (WORD pass = 0; pass < 2; pass++)
        for (WORD n = 1; n <= 9; n++) {
            WORD at = static_cast<WORD>(54 + 5 * (n - 1));
            WORD key_bus = static_cast<WORD>(N_DVE1K + 2 * (n - 1)), video_bus = key_bus + 1;
            if (pass == 0)
                for (WORD b = 2; b < 5; b++) {
                    if (N[at + b] == O[at + b])
                        continue;
                    for (WORD bit = 0; bit < 8; bit++) {
                        WORD name = TABLE3[b - 2][bit];
                        if (name == NO_NAME)
                            continue;
                        mix(router, bit % 2 ? key_bus : video_bus, input_of(router, name),
                            (N[at + b] >> bit) & 1);
                    }
                    O[at + b] = N[at + b];
                }
            for (WORD r = 0; r < 2; r++) {
                if (N[at + r] == O[at + r])
                    continue;
                const char *bus = gvg4000a_names[r == 0 ? video_bus : key_bus];
                char signal[48], input[8];
                MySnprintf(signal, sizeof signal, "%s%s", router_name, bus);
                if (pass == 0) {
                    if (s->old_table_valid && O[at + r] >= 1 && O[at + r] <= 64) {
                        MySnprintf(input, sizeof input, "%d", O[at + r]);
                        signal_disconnect(signal, router_name, input, NT_SECONDARY);
                    }
                    continue;
                }
                if (N[at + r] >= 1 && N[at + r] <= 64) {
                    MySnprintf(input, sizeof input, "%d", N[at + r]);
                    signal_connect(signal, router_name, bus, NT_SECONDARY, router_name, input,
                                   NT_SECONDARY);
                    remote_signal_connect(signal, router_name, bus, input);
                }
                O[at + r] = N[at + r];
            }
        }
    diff = static_cast<BYTE>(N[103] ^ O[103]);
    for (WORD bit = 0; bit < 8; bit++)
        if (diff & (1u << bit))
            mix(router, N_PST, input_of(router, static_cast<WORD>(N_PGMV + bit)),
                (N[103] >> bit) & 1);
    O[103] = N[103];
    return TRUE;
}

BOOL gvg4000a_router_setup(MEMIDX router) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return FALSE;
    router_lock lock;
    auto output = [&](WORD name, OUTPUT_TYPE type) {
        return create_router_output(router, gvg4000a_names[name], NT_SECONDARY, type, CT_PREDEFINED,
                                    CM_CREATE_NEW, NULL_MEMIDX) != NULL_MEMIDX;
    };
    auto input = [&](const char *name) {
        return create_router_input(router, name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) !=
               NULL_MEMIDX;
    };
    for (WORD n = 9; n <= 60; n++)
        if (!output(n, OPT_SWITCH))
            return FALSE;
    for (WORD n = 0; n <= 8; n++)
        if (!output(n, OPT_MIXER))
            return FALSE;
    for (WORD n = 69; n <= 86; n++)
        if (!output(n, OPT_MIXER))
            return FALSE;
    for (WORD n = 87; n <= 90; n++)
        if (!output(n, OPT_SWITCH))
            return FALSE;
    for (WORD n = 91; n <= 94; n++)
        if (!input(gvg4000a_names[n]))
            return FALSE;
    for (WORD n = 95; n <= 96; n++)
        if (!output(n, OPT_SWITCH))
            return FALSE;
    for (int i = 1; i <= 64; i++) {
        char name[8];
        MySnprintf(name, sizeof name, "%d", i);
        if (!input(name))
            return FALSE;
    }
    for (WORD n = 61; n <= 68; n++)
        if (!input(gvg4000a_names[n]))
            return FALSE;
    for (WORD n = 0; n <= 60; n++) {
        if (!is_reentry(n))
            continue;
        const char *name = gvg4000a_names[n];
        if (!input(name))
            return FALSE;
        if (!reentry_signal(router_name, name, TRUE))
            return FALSE;
    }
    return TRUE;
}

BOOL gvg4000a_router_signal_delete(MEMIDX router) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router)) {
        report_error(ERR_SOFTWARE, "signal delete - router name unknown");
        return FALSE;
    }
    for (WORD n = 0; n <= 60; n++) {
        if (!is_reentry(n))
            continue;
        if (!reentry_signal(router_name, gvg4000a_names[n], FALSE)) {
            report_error(ERR_SOFTWARE, "signal delete failure");
            return FALSE;
        }
    }
    return TRUE;
}

void gvg4000a_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_GVG4000_TABLE4 || !text)
        return;
    WORD count = 0;
    const char *c = text;
    while (count < GVG4000A_TABLE4_SIZE && *c) {
        if (!isdigit(static_cast<unsigned char>(*c)))
            break;
        long n = 0;
        while (isdigit(static_cast<unsigned char>(*c))) {
            n = n * 10 + (*c - '0');
            if (n > 1000)
                n = 1000;
            c++;
        }
        if (n < 1 || n > 24)
            break;
        table4_selection[count++] = static_cast<WORD>(n + 16);
        if (*c != ',' && !isspace(static_cast<unsigned char>(*c)))
            break;
        while (*c == ',' || isspace(static_cast<unsigned char>(*c)))
            c++;
    }
}

BOOL gvg4000a_init() {
    if (!made) {
        for (WORD i = 0; i < GVG4000A_MAX_SLOT; i++) {
            InitializeCriticalSection(&cs_rx[i], 0);
            exec_mailbox_setup(&gvg4000a_slot[i].rx_data_rdy);
        }
        made = TRUE;
    }
    free_list_reset(slot_free, slot_top);
    for (WORD i = 0; i < GVG4000A_MAX_SLOT; i++) {
        GVG4000A_SLOT &s = gvg4000a_slot[i];
        s.old_table_valid = FALSE;
        s.task_no = NULL_TASK;
        s.run = FALSE;
        s.comled_handle = NULL_COMLED_HANDLE;
        s.watchdog_handle = GVG4000A_NO_WATCHDOG;
        s.router_index = NULL_MEMIDX;
        s.rx_state = RS_IDLE;
    }
    for (WORD &slot : gvg4000a_port_index)
        __atomic_store_n(&slot, GVG4000A_MAX_SLOT, __ATOMIC_RELEASE);
    return TRUE;
}

BOOL gvg4000a_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                    DEVIDX device_index, BOOL first_device) {
    if (logical_port >= GVG4000A_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    if (!first_device) {
        dbg_printf("\nAttempt to set up more that one GVG4000 on one port");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    lockw_logical_port(RM_GVG4000A, logical_port);
    if (gvg4000a_slot_of(logical_port) || slot_top == 0) {
        unlockw_logical_port(RM_GVG4000A, logical_port);
        reader_refusal_report_here("GVG4000", "no switcher slot free", router);
        return TRUE;
    }
    if (!AsyncInstallWaiting(logical_port, PS_STD, GVG4000A_LINE, gvg4000a_interrupt, nullptr)) {
        unlockw_logical_port(RM_GVG4000A, logical_port);
        dbg_printf("\nGVG4000s serial install failure");
        return FALSE;
    }
    WORD index = slot_free[--slot_top];
    GVG4000A_SLOT *s = &gvg4000a_slot[index];
    s->logical_port = logical_port;
    s->router_index = router;
    s->rx_timer = 0;
    EnterCriticalSection(&cs_rx[index]);
    s->rx_put = 0;
    s->rx_last_ms = read_timer_tick();
    __atomic_store_n(&s->rx_state, RS_IDLE, __ATOMIC_RELEASE);
    LeaveCriticalSection(&cs_rx[index]);
    if (s->watchdog_handle == GVG4000A_NO_WATCHDOG)
        s->watchdog_handle = xover_watchdog_register("GVG4000");
    if (s->comled_handle == NULL_COMLED_HANDLE)
        s->comled_handle = comled_register4(RM_GVG4000A, logical_port, 4000, 0, 0, router);
    BOOL built = gvg4000a_router_setup(router);
    memset(s->old_table, 0, sizeof s->old_table);
    memset(s->new_table, 0, sizeof s->new_table);
    __atomic_store_n(&gvg4000a_port_index[logical_port], index, __ATOMIC_RELEASE);
    if (built && s->task_no == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task == NULL_TASK) {
            report_error(ERR_WARNING, "GVG4000: no task free");
        } else {
            __atomic_store_n(&s->task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&s->run, TRUE, __ATOMIC_RELEASE);
            if (exec_task_create_ex(task, gvg4000a_receive_task, 65536, 1, 0, 0, logical_port,
                                    logical_port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&s->task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
            }
        }
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    unlockw_logical_port(RM_GVG4000A, logical_port);
    return built;
}

BOOL gvg4000a_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    if (logical_port >= GVG4000A_LPORTS)
        return FALSE;
    lockw_logical_port(RM_GVG4000A, logical_port);
    GVG4000A_SLOT *s = gvg4000a_slot_of(logical_port);
    if (!s || s->router_index != static_cast<MEMIDX>(device_index)) {
        unlockw_logical_port(RM_GVG4000A, logical_port);
        return TRUE;
    }
    serial_reader_task_stop(RM_GVG4000A, logical_port, &s->task_no, &s->run, &s->rx_data_rdy);
    if (s->watchdog_handle != GVG4000A_NO_WATCHDOG) {
        xover_watchdog_unregister(s->watchdog_handle);
        s->watchdog_handle = GVG4000A_NO_WATCHDOG;
    }
    if (s->comled_handle != NULL_COMLED_HANDLE) {
        comled_unregister(s->comled_handle);
        s->comled_handle = NULL_COMLED_HANDLE;
    }
    gvg4000a_router_signal_delete(s->router_index);
    __atomic_store_n(&gvg4000a_port_index[logical_port], GVG4000A_MAX_SLOT, __ATOMIC_RELEASE);
    AsyncUninstall(logical_port);
    (void)last_device;
    s->router_index = NULL_MEMIDX;
    if (slot_top < GVG4000A_MAX_SLOT)
        slot_free[slot_top++] = slot_index(s);
    unlockw_logical_port(RM_GVG4000A, logical_port);
    return TRUE;
}

BOOL gvg4000a_register() {
    COMM_HANDLERS h = reader_handlers(gvg4000a_init, gvg4000a_setup, gvg4000a_remove, nullptr);
    h.remote_setup = gvg4000a_router_setup;
    return comm_model_driver_register(RM_GVG4000A, h) && comm_model_driver_register(RM_GVG3000A, h);
}

// The Snell & Wilcox HD1000 reader on a serial port: the byte handler that receives one state
// table at a time and checks its sum, the task that normalises a changed table's blocks and
// mirrors its bus sources, mixer masks and fade to black into the router, the router's shape
// with its re-entry signals, and the two switcher slots.
#include "readers/switchers/snellwilcox.h"

#include <array>
#include <cstring>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/asyncled.h"
#include "comm/serial/serstop.h"
#include "exec/report.h"
#include "log/logger.h"
#include "memory/array.h"
#include "net/changeover/watchdog.h"
#include "readers/handlers.h"
#include "readers/offair.h"
#include "readers/readtask.h"
#include "readers/serremove.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/signal.h"
#include "util/snprintf.h"

SNELLWILCOX_SLOT snellwilcox_slot[MAX_SNELLWILCOX];
BYTE snellwilcox_event[MAX_SNELLWILCOX_EVENT];

const char *const snellwilcox_names[SNELLWILCOX_NUM_OUTPUT] = {
    "PGMOUTC", "PGMOUTN",    "CLEANC",     "CLEANN",    "ME1OUTC",   "ME1OUTN", "ME2OUTC",
    "ME2OUTN", "PGMOUTCFTB", "PGMOUTNFTB", "CLEANCFTB", "CLEANNFTB", "PGM",     "PST",
    "KDF",     "KDK",        "PV1",        "PV2",       "ME1BGA",    "ME1BGB",  "ME1K1F",
    "ME1K1K",  "ME1K2F",     "ME1K2K",     "ME2BGA",    "ME2BGB",    "ME2K1F",  "ME2K1K",
    "ME2K2F",  "ME2K2K",     "AUX1",       "AUX2",      "AUX3",      "AUX4",    "AUX5",
    "AUX6",    "AUX7",       "AUX8",
};

const char *const snellwilcox_in_names[SNELLWILCOX_NUM_SOURCE] = {
    "0",       "1",       "2",        "3",        "4",       "5",      "6",       "7",
    "8",       "9",       "10",       "11",       "12",      "13",     "14",      "15",
    "16",      "17",      "18",       "19",       "20",      "21",     "22",      "23",
    "24",      "25",      "26",       "27",       "28",      "29",     "30",      "31",
    "32",      "FRAMES1", "FRAMES2",  "FRAMES3",  "FRAMES4", "BLACK",  "MATTE",   "WASH",
    "ME2OUTC", "ME2OUTN", "ME1OUTC",  "ME1OUTN",  "CLEANC",  "CLEANN", "PGMOUTC", "PGMOUTN",
    "PCLEANC", "PCLEANN", "PPGMOUTC", "PPGMOUTN", "",        "",       "",        "",
    "",        "",        "",         "",         "",        "",       "",        "",
    "",        "33",      "34",       "35",       "36",      "37",     "38",      "39",
    "40",      "41",      "42",       "43",       "44",      "45",     "46",      "47",
    "48",      "49",      "50",       "51",       "52",      "53",     "54",      "55",
    "56",      "57",      "58",       "59",       "60",      "61",     "62",      "63",
    "64",      "65",      "66",       "67",       "68",      "69",     "70",      "71",
    "72",      "73",      "74",       "75",       "76",      "77",     "78",      "79",
    "80",      "81",      "82",       "83",       "84",      "85",     "86",      "87",
    "88",      "89",      "90",       "91",       "92",      "93",     "94",      "95",
    "96",      "97",      "98",       "99",       "100",     "101",    "102",     "103",
    "104",     "105",     "106",      "107",      "108",     "109",    "110",     "111",
    "112",     "113",     "114",      "115",      "116",     "117",    "118",     "119",
    "120",     "121",     "122",      "123",      "124",     "125",    "126",     "127",
    "128",
};

namespace {

constexpr DWORD NULL_WATCHDOG = 0xFFFF;
constexpr DWORD PEND_MS = 250;
constexpr int32_t RX_RESET_MS = 1000;
constexpr WORD LINK_MS = 2000;
constexpr BYTE START = 0xF0, END = 0xFF;
constexpr BYTE FTB_POSITION = 9, FTB_BIT = 0x80;
constexpr BYTE KEY_ONLY_BIT = 0x10;
constexpr int NONE = -1;
const char *const IFTB = "IFTB";

// Output name indexes.
enum : int {
    PGMOUTC = 0,
    PGMOUTN,
    CLEANC,
    CLEANN,
    ME1OUTC,
    ME1OUTN,
    ME2OUTC,
    ME2OUTN,
    PGMOUTCFTB,
    PGMOUTNFTB,
    CLEANCFTB,
    CLEANNFTB,
    PGM,
    PST,
    KDF,
    KDK,
    PV1,
    PV2,
    ME1BGA,
    ME1BGB,
    ME1K1F,
    ME1K1K,
    ME1K2F,
    ME1K2K,
    ME2BGA,
    ME2BGB,
    ME2K1F,
    ME2K1K,
    ME2K2F,
    ME2K2K,
    AUX1,
    AUX2,
    AUX3,
    AUX4,
    AUX5,
    AUX6,
    AUX7,
    AUX8,
};

constexpr std::array<int, 30> single_buses = {
    PGM,    PST,    KDF,    KDK,    PV1,    PV2,    ME1BGA,     ME1BGB,     ME1K1F,    ME1K1K,
    ME1K2F, ME1K2K, ME2BGA, ME2BGB, ME2K1F, ME2K1K, ME2K2F,     ME2K2K,     AUX1,      AUX2,
    AUX3,   AUX4,   AUX5,   AUX6,   AUX7,   AUX8,   PGMOUTCFTB, PGMOUTNFTB, CLEANCFTB, CLEANNFTB};
constexpr std::array<int, 8> mixer_buses = {PGMOUTC, PGMOUTN, CLEANC,  CLEANN,
                                            ME1OUTC, ME1OUTN, ME2OUTC, ME2OUTN};
constexpr std::array<int, SNELLWILCOX_NUM_REENTRY> reentries = {
    PGM,     PST,     KDF,    KDK,    ME1BGA,  ME1BGB,  ME1K1F,  ME1K1K, ME1K2F, ME1K2K,
    ME2BGA,  ME2BGB,  ME2K1F, ME2K1K, ME2K2F,  ME2K2K,  AUX1,    AUX2,   AUX3,   AUX4,
    PGMOUTC, PGMOUTN, CLEANC, CLEANN, ME1OUTC, ME1OUTN, ME2OUTC, ME2OUTN};

// Normalised position of each output's source byte; 0 for none.
constexpr std::array<BYTE, SNELLWILCOX_NUM_OUTPUT> single_selection_input_index = [] {
    std::array<BYTE, SNELLWILCOX_NUM_OUTPUT> t{};
    for (int i = 0; i < 6; i++) {
        t[PGM + i] = static_cast<BYTE>(1 + i);
        t[ME1BGA + i] = static_cast<BYTE>(12 + i);
        t[ME2BGA + i] = static_cast<BYTE>(23 + i);
    }
    for (int i = 0; i < 8; i++)
        t[AUX1 + i] = static_cast<BYTE>(41 + i);
    return t;
}();

struct MIXER_CHECK {
    BYTE mask_position;
    int main_output, second_output;
    std::array<int, 8> bits; // the input (by output name) of each mask bit
};
constexpr std::array<MIXER_CHECK, 12> mixer_checks = {{
    {7, PGMOUTC, CLEANC, {PGM, PST, KDF, KDK, NONE, NONE, ME1OUTC, ME2OUTC}},
    {8, PGMOUTN, CLEANN, {PGM, PST, KDF, KDK, NONE, NONE, ME1OUTN, ME2OUTN}},
    {9, CLEANC, NONE, {AUX1, AUX2, AUX3, AUX4, NONE, NONE, NONE, NONE}},
    {10, CLEANN, NONE, {AUX1, AUX2, AUX3, AUX4, NONE, NONE, NONE, NONE}},
    {18, ME1OUTC, NONE, {ME1BGA, ME1BGB, ME1K1F, ME1K1K, ME1K2F, ME1K2K, NONE, NONE}},
    {19, ME1OUTN, NONE, {ME1BGA, ME1BGB, ME1K1F, ME1K1K, ME1K2F, ME1K2K, NONE, NONE}},
    {20, ME1OUTC, NONE, {AUX1, AUX2, AUX3, AUX4, NONE, NONE, NONE, NONE}},
    {21, ME1OUTN, NONE, {AUX1, AUX2, AUX3, AUX4, NONE, NONE, NONE, NONE}},
    {29, ME2OUTC, NONE, {ME2BGA, ME2BGB, ME2K1F, ME2K1K, ME2K2F, ME2K2K, NONE, NONE}},
    {30, ME2OUTN, NONE, {ME2BGA, ME2BGB, ME2K1F, ME2K1K, ME2K2F, ME2K2K, NONE, NONE}},
    {31, ME2OUTC, NONE, {AUX1, AUX2, AUX3, AUX4, NONE, NONE, NONE, NONE}},
    {32, ME2OUTN, NONE, {AUX1, AUX2, AUX3, AUX4, NONE, NONE, NONE, NONE}},
}};

struct BLOCK {
    BYTE marker, length, position;
};
constexpr std::array<BLOCK, 4> blocks = {
    {{0xF1, 11, 11}, {0xF2, 11, 22}, {0xF8, 7, 33}, {0xFA, 9, 40}}};

WORD snellwilcox_port_index[SNELLWILCOX_LPORTS]; // atomic access
WORD slot_free_list[MAX_SNELLWILCOX];
WORD slot_top = 0;
BOOL slots_made = FALSE;

void count_event(WORD event) {
    __atomic_fetch_add(&snellwilcox_event[event], 1, __ATOMIC_RELAXED);
}

BOOL running(const SNELLWILCOX_SLOT *s) {
    return __atomic_load_n(&s->run, __ATOMIC_ACQUIRE);
}

void update(MEMIDX router, int output, BOOL on, BOOL mixer, const char *input) {
    router_update(router, snellwilcox_names[output], NT_SECONDARY, on, mixer, 1, input);
}

void check_xpt_mix(const SNELLWILCOX_SLOT *s, MEMIDX router, WORD check) {
    const MIXER_CHECK &c = mixer_checks[check];
    BYTE mask = s->normalised[c.mask_position];
    BOOL programme = check < 2;
    BOOL key_only = programme && (mask & KEY_ONLY_BIT);
    if (programme) {
        if (key_only) {
            update(router, c.main_output, TRUE, FALSE, snellwilcox_names[KDF]);
        } else {
            update(router, c.second_output, FALSE, TRUE, snellwilcox_names[KDF]);
            update(router, c.second_output, FALSE, TRUE, snellwilcox_names[KDK]);
        }
    }
    for (WORD bit = 0; bit < 8; bit++) {
        int input = c.bits[bit];
        if (input == NONE)
            continue;
        int output = c.main_output;
        if (programme)
            output = !key_only && (bit == 2 || bit == 3) ? c.main_output : c.second_output;
        update(router, output, (mask >> bit) & 1, TRUE, snellwilcox_names[input]);
    }
}

// A source byte of 0, of an empty name or beyond the table leaves the bus as it was.
void check_single_bus(const SNELLWILCOX_SLOT *s, MEMIDX router, int output) {
    BYTE position = single_selection_input_index[output];
    if (position == 0)
        return;
    BYTE source = s->normalised[position];
    if (source == 0 || source >= SNELLWILCOX_NUM_SOURCE || !snellwilcox_in_names[source][0])
        return;
    update(router, output, TRUE, FALSE, snellwilcox_in_names[source]);
}

void check_FTB_bit(const SNELLWILCOX_SLOT *s, MEMIDX router) {
    BOOL black = (s->normalised[FTB_POSITION] & FTB_BIT) != 0;
    const int ftb[4] = {PGMOUTCFTB, PGMOUTNFTB, CLEANCFTB, CLEANNFTB};
    const int mixer[4] = {PGMOUTC, PGMOUTN, CLEANC, CLEANN};
    for (int i = 0; i < 4; i++)
        update(router, ftb[i], TRUE, FALSE, black ? IFTB : snellwilcox_names[mixer[i]]);
}

// The internal signal tying a bus to its re-entry input; with remove, the record deleting it.
BOOL reentry_signal(const char *router_name, const char *bus, BOOL remove) {
    return reader_offair_signal(router_name, remove ? "" : router_name, remove ? "" : bus, bus);
}

DWORD snellwilcox_receive_task(USER_PTR arg) {
    SNELLWILCOX_SLOT *s = arg >= 0 && arg < SNELLWILCOX_LPORTS
                              ? snellwilcox_slot_of(static_cast<LPORT>(arg))
                              : nullptr;
    if (!s) {
        report_error(ERR_WARNING, "snellwilcox_receive_task: port without a switcher");
        return 0;
    }
    while (running(s)) {
        MAILBOX_DATA datum;
        RET_CODE got = exec_mailbox_pend(&datum, &s->mailbox, PEND_MS);
        if (!running(s))
            break;
        lock_logical_port(RM_SNELLWILCOX, s->logical_port);
        snellwilcox_task_pass(s, got == RET_OK);
        unlock_logical_port(RM_SNELLWILCOX, s->logical_port);
        if (exec_task_return(__atomic_load_n(&s->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    serial_task_end(&s->task_no);
}

void slot_clear(SNELLWILCOX_SLOT *s) {
    __atomic_store_n(&s->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&s->run, FALSE, __ATOMIC_RELEASE);
    s->logical_port = 0xFFFF;
    s->router_index = NULL_MEMIDX;
    s->watchdog_handle = NULL_WATCHDOG;
    s->comled_handle = NULL_COMLED_HANDLE;
    s->last_valid = FALSE;
    s->rx_timer = 0;
}

// The set-up words its refusals itself: the table has no texts of its own.
const SERSLOT_TABLE<SNELLWILCOX_SLOT> slots = {snellwilcox_slot,
                                               MAX_SNELLWILCOX,
                                               slot_free_list,
                                               &slot_top,
                                               snellwilcox_port_index,
                                               SNELLWILCOX_LPORTS,
                                               RM_SNELLWILCOX,
                                               &SNELLWILCOX_SLOT::router_index,
                                               slot_clear,
                                               nullptr,
                                               nullptr,
                                               nullptr,
                                               FALSE};

// Gives back what a set-up took: its handles, its slot and the port.
void slot_release(SNELLWILCOX_SLOT *s, LPORT logical_port) {
    if (s->watchdog_handle != NULL_WATCHDOG)
        xover_watchdog_unregister(s->watchdog_handle);
    serslot_comled_release(&s->comled_handle);
    serslot_unbind(slots, logical_port);
    serslot_free(slots, s);
}

} // namespace

SNELLWILCOX_SLOT *snellwilcox_slot_of(LPORT logical_port) {
    return serslot_of(slots, logical_port);
}

BOOL snellwilcox_rx_byte(SNELLWILCOX_SLOT *s, BYTE b) {
    count_event(SWE_RXBYTE);
    // A table the task has not taken yet is kept: the reset is for a receiver stuck part way.
    if (__atomic_load_n(&s->rx_state, __ATOMIC_ACQUIRE) != SWRX_DONE &&
        __atomic_exchange_n(&s->rx_reset, FALSE, __ATOMIC_ACQ_REL)) {
        count_event(SWE_RX_RESET);
        s->rx_count = 0;
        __atomic_store_n(&s->rx_state, SWRX_IDLE, __ATOMIC_RELEASE);
    }
    switch (__atomic_load_n(&s->rx_state, __ATOMIC_ACQUIRE)) {
    case SWRX_IDLE:
        if (b != START)
            return FALSE;
        count_event(SWE_START);
        s->rx_buffer[0] = START;
        s->rx_count = 1;
        s->rx_sum = START;
        __atomic_store_n(&s->rx_state, SWRX_TABLE, __ATOMIC_RELEASE);
        return FALSE;
    case SWRX_TABLE:
        if (s->rx_count >= RXBUFSIZE_SNELLWILCOX) {
            count_event(SWE_OVERRUN);
            __atomic_store_n(&s->rx_state, SWRX_IDLE, __ATOMIC_RELEASE);
            return FALSE;
        }
        s->rx_buffer[s->rx_count++] = b;
        s->rx_sum = static_cast<WORD>(s->rx_sum + b);
        if (b == END) {
            count_event(SWE_END);
            __atomic_store_n(&s->rx_state, SWRX_CHECKSUM, __ATOMIC_RELEASE);
        }
        return FALSE;
    case SWRX_CHECKSUM:
        s->chksum = b;
        s->len = static_cast<BYTE>(s->rx_count);
        if (((s->rx_sum + b) & 0xFF) != 0) {
            count_event(SWE_CHECKSUM_BAD);
            __atomic_store_n(&s->rx_state, SWRX_IDLE, __ATOMIC_RELEASE);
        } else {
            __atomic_store_n(&s->rx_state, SWRX_DONE, __ATOMIC_RELEASE);
        }
        return TRUE;
    case SWRX_DONE:
        return FALSE;
    }
    __atomic_store_n(&s->rx_state, SWRX_IDLE, __ATOMIC_RELEASE);
    return FALSE;
}

void snellwilcox_task_pass(SNELLWILCOX_SLOT *s, BOOL posted) {
    int32_t silence = PEND_MS;
    if (posted) {
        silence = 0;
        xover_watchdog_update(s->watchdog_handle, LINK_MS);
        comled_update(s->comled_handle, LINK_MS);
    } else {
        count_event(SWE_PEND_TIMEOUT);
    }
    BOOL changed = FALSE;
    BYTE chksum = 0, len = 0;
    if (__atomic_load_n(&s->rx_state, __ATOMIC_ACQUIRE) == SWRX_DONE) {
        memcpy(s->received, s->rx_buffer, sizeof s->received);
        changed = memcmp(s->received, s->last, sizeof s->received) != 0;
        chksum = s->chksum;
        len = s->len;
        __atomic_store_n(&s->rx_state, SWRX_IDLE, __ATOMIC_RELEASE);
    }
    if (changed) {
        count_event(SWE_TABLE_CHANGED);
        snellwilcox_table_process(s, s->router_index, chksum, len);
        memcpy(s->last, s->received, sizeof s->last);
        s->last_valid = TRUE;
        router_tally_calc_post(TEO_STATUS_CHANGE);
        return;
    }
    s->rx_timer += silence;
    if (s->rx_timer >= RX_RESET_MS) {
        __atomic_store_n(&s->rx_reset, TRUE, __ATOMIC_RELEASE);
        s->rx_timer = 0;
    }
}

BOOL snellwilcox_table_process(SNELLWILCOX_SLOT *s, MEMIDX router, BYTE chksum, BYTE len) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return FALSE;
    BYTE sum = chksum;
    for (WORD i = 0; i < len && i < RXBUFSIZE_SNELLWILCOX; i++)
        sum = static_cast<BYTE>(sum + s->received[i]);
    if (sum != 0) {
        report_error(ERR_SOFTWARE, "snell wilcox table checksum error");
        return FALSE;
    }
    memset(s->normalised, 0, sizeof s->normalised);
    memcpy(s->normalised, s->received, 11);
    for (WORD at = 11; at <= 50 && s->received[at] != END;) {
        const BLOCK *block = nullptr;
        for (const BLOCK &candidate : blocks)
            if (candidate.marker == s->received[at])
                block = &candidate;
        if (!block)
            return FALSE;
        // A block running past the table keeps only what the table holds.
        WORD n = block->length;
        if (at + n > RXBUFSIZE_SNELLWILCOX)
            n = static_cast<WORD>(RXBUFSIZE_SNELLWILCOX - at);
        memcpy(s->normalised + block->position, s->received + at, n);
        at = static_cast<WORD>(at + block->length);
    }
    for (WORD check = 0; check < mixer_checks.size(); check++)
        check_xpt_mix(s, router, check);
    for (int output : single_buses)
        check_single_bus(s, router, output);
    check_FTB_bit(s, router);
    return TRUE;
}

BOOL snellwilcox_router_setup(MEMIDX router) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router))
        return FALSE;
    halloc_check(__FILE__, __LINE__);
    for (int output : single_buses)
        if (create_router_output(router, snellwilcox_names[output], NT_SECONDARY, OPT_SWITCH,
                                 CT_PREDEFINED, CM_CREATE_NEW, 0) == NULL_MEMIDX)
            return FALSE;
    halloc_check(__FILE__, __LINE__);
    for (int output : mixer_buses)
        if (create_router_output(router, snellwilcox_names[output], NT_SECONDARY, OPT_MIXER,
                                 CT_PREDEFINED, CM_CREATE_NEW, 0) == NULL_MEMIDX)
            return FALSE;
    for (WORD source = 1; source < SNELLWILCOX_NUM_SOURCE; source++)
        if (snellwilcox_in_names[source][0] &&
            create_router_input(router, snellwilcox_in_names[source], NT_SECONDARY, CM_CREATE_NEW,
                                0) == NULL_MEMIDX)
            return FALSE;
    if (create_router_input(router, IFTB, NT_SECONDARY, CM_CREATE_NEW, 0) == NULL_MEMIDX)
        return FALSE;
    for (int bus : reentries) {
        if (create_router_input(router, snellwilcox_names[bus], NT_SECONDARY, CM_CREATE_NEW, 0) ==
            NULL_MEMIDX)
            return FALSE;
        if (!reentry_signal(router_name, snellwilcox_names[bus], FALSE))
            return FALSE;
    }
    return TRUE;
}

void snellwilcox_router_signal_delete(MEMIDX router) {
    char router_name[21] = "";
    if (!get_router_name(router_name, sizeof router_name, router)) {
        report_error(ERR_SOFTWARE, "signal delete - router name unknown");
        return;
    }
    for (int bus : reentries)
        if (!reentry_signal(router_name, snellwilcox_names[bus], TRUE)) {
            report_error(ERR_SOFTWARE, "signal delete failure");
            return;
        }
}

void snellwilcox_interrupt(WORD logical_port, WORD type, void *) {
    serial_interrupt(
        logical_port, type, serial_tx_off,
        [](WORD lport) {
            BYTE b = 0;
            int code = AsyncReceiveChar(lport, &b);
            SNELLWILCOX_SLOT *s = snellwilcox_slot_of(lport);
            if (!s)
                return;
            if (code & (RXCODE_NODATA | RXCODE_OVERRUN | RXCODE_ERROR)) {
                count_event(SWE_ERROR_BITS);
                __atomic_store_n(&s->rx_reset, TRUE, __ATOMIC_RELEASE);
                return;
            }
            if (snellwilcox_rx_byte(s, b)) {
                MAILBOX_DATA datum = {};
                exec_mailbox_post(&datum, &s->mailbox);
            }
        },
        [](WORD lport) { AsyncGetPortStatus(lport, 8); }, [] {});
}

BOOL snellwilcox_init() {
    if (!slots_made) {
        for (SNELLWILCOX_SLOT &s : snellwilcox_slot)
            exec_mailbox_setup(&s.mailbox);
        slots_made = TRUE;
    }
    serslot_start(slots);
    return TRUE;
}

BOOL snellwilcox_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                       DEVIDX device_index, BOOL first_device) {
    if (logical_port >= SNELLWILCOX_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    if (!first_device || snellwilcox_slot_of(logical_port)) {
        dbg_printf("\nAttempt to set up more that one Snell & Wilcox on one port");
        return FALSE;
    }
    lockw_logical_port(RM_SNELLWILCOX, logical_port);
    if (!AsyncInstallWaiting(logical_port, PS_STD, SNELLWILCOX_LINE, snellwilcox_interrupt,
                             nullptr)) {
        dbg_printf("\nSnell & Wilcoxs serial install failure");
        unlockw_logical_port(RM_SNELLWILCOX, logical_port);
        return FALSE;
    }
    if (slot_top == 0) {
        dbg_printf("\nToo many Snell & Wilcoxs config'd");
        AsyncUninstall(logical_port);
        unlockw_logical_port(RM_SNELLWILCOX, logical_port);
        return FALSE;
    }
    SNELLWILCOX_SLOT *s = serslot_take(slots);
    s->logical_port = logical_port;
    s->router_index = router;
    s->rx_count = 0;
    __atomic_store_n(&s->rx_reset, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&s->rx_state, SWRX_IDLE, __ATOMIC_RELEASE);
    s->watchdog_handle = xover_watchdog_register("SnellWilcox");
    s->comled_handle = comled_register4(RM_SNELLWILCOX, logical_port, 4000, 0, 0, router);
    serslot_bind(slots, logical_port, s);
    if (!snellwilcox_router_setup(router)) {
        // Nothing is left holding the port or the slot: a corrected record can take them.
        slot_release(s, logical_port);
        AsyncUninstall(logical_port);
        unlockw_logical_port(RM_SNELLWILCOX, logical_port);
        return FALSE;
    }
    memset(s->last, 0, sizeof s->last);
    memset(s->received, 0, sizeof s->received);
    if (!reader_task_start(&s->task_no, &s->run, snellwilcox_receive_task, 10000, logical_port,
                           logical_port))
        report_error(ERR_WARNING, "Snell & Wilcox: no task free");
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX, ASYNC_ENABLE_RX);
    AsyncFifo(logical_port, FALSE, 0, 0, 0);
    unlockw_logical_port(RM_SNELLWILCOX, logical_port);
    return TRUE;
}

BOOL snellwilcox_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
    if (logical_port >= SNELLWILCOX_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    // A switcher refused on this port owns nothing here.
    SNELLWILCOX_SLOT *s = serial_remove_begin(
        slots, logical_port, device_index, &SNELLWILCOX_SLOT::task_no, &SNELLWILCOX_SLOT::mailbox);
    if (!s)
        return TRUE;
    if (s->watchdog_handle == NULL_WATCHDOG || s->comled_handle == NULL_COMLED_HANDLE)
        report_error(ERR_WARNING, "Snell & Wilcox: removal found no watchdog or link handle");
    snellwilcox_router_signal_delete(s->router_index);
    // The byte handler is done with the slot before it is cleared.
    serslot_unbind(slots, logical_port);
    BOOL result = TRUE;
    if (last_device)
        result = AsyncUninstall(logical_port);
    slot_release(s, logical_port);
    unlockw_logical_port(RM_SNELLWILCOX, logical_port);
    return result;
}

BOOL snellwilcox_register() {
    COMM_HANDLERS h =
        reader_handlers(snellwilcox_init, snellwilcox_setup, snellwilcox_remove, null_init_fnc);
    h.remote_setup = snellwilcox_router_setup;
    // No change handler.
    h.change = nullptr;
    return comm_model_driver_register(RM_SNELLWILCOX, h);
}

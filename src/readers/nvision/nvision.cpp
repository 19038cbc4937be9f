// The NVISION serial reader: the byte callback that cuts the line into checksummed frames in a
// ring of sixteen, the per-router transmit rings sent byte by byte, the request state machine of
// each router (destination status at start, status-change polls per level, single destination
// polls where those are refused, takes), the port task, set-up and removal. Owns the four port
// records and the model table.
#include "readers/nvision/nvision.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "util/freelist.h"
#include "util/snprintf.h"

using enum NVISION_RX_STATE;
using enum NVISION_STATE;

NVISION_PORT nvision_port[NVISION_MAX_PORT];
BYTE nvision_event[MAX_NVISION_EVENT];

namespace {

constexpr WORD NO_RECORD = NVISION_MAX_PORT;
constexpr WORD CODE_NONE = 0xFFFF;
constexpr DWORD POLLS_PER_DEST_REQUEST = 40;
constexpr WORD TAKE_TIMEOUT_MS = 2000;

struct MODEL {
    const char *name;
    BYTE ddid;
};
constexpr MODEL nvision_router_models[] = {
    {"NV1308", 8},  {"NV3512", 12}, {"NV3128", 28}, {"NV3256", 56}, {"NV3064", 64},
    {"EN6064", 96}, {"EN6128", 97}, {"EN6256", 98}, {"EN7256", 99},
};

const char *const nvision_error_codes[] = {"undefined",
                                           "invalid data",
                                           "not executed",
                                           "checksum error",
                                           "unknown command",
                                           "overrun",
                                           "byte count error",
                                           "bad source or destination",
                                           "parity error",
                                           "command not supported",
                                           "busy (typically a queue overflow)",
                                           "invalid address mode"};

WORD nvision_port_lookup[NVISION_LPORTS]; // atomic access
WORD nvisionportfreelist[NVISION_MAX_PORT];
WORD nvisionporttop = 0;
BOOL nvision_made = FALSE;

WORD load16(const WORD *w) {
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}
void store16(WORD *w, WORD v) {
    __atomic_store_n(w, v, __ATOMIC_RELEASE);
}

BOOL debug_on(const NVISION_PORT *p) {
    return debug_channel_now() == p->logical_port;
}
BOOL verbose(const NVISION_PORT *p, WORD bit) {
    return debug_on(p) && (debug_output_verbosity & bit);
}

BOOL router_used(const NVISION_ROUTER &r) {
    return r.router_index != NULL_MEMIDX;
}

void nvision_router_clear(NVISION_ROUTER &r) {
    r.oplist_takchk_handle = r.oplist_dstreq_handle = NVISION_NULL_USER;
    r.router_index = NULL_MEMIDX;
    r.oplist_firstcall = r.stspoll_supported = TRUE;
    r.ddid = NVISION_NO_DDID;
    r.ssid = NVISION_STD_SSID;
    r.ssad = NVISION_STD_SSAD;
    r.stschg_level = 0;
    r.state = PST_RESET;
    r.poll_count = 0;
    r.reqd_dst = 0xFFFF;
    r.reqd_lvl = 0x80;
    exec_elapsed_time(&r.tx_gtick);
    exec_elapsed_time(&r.rx_gtick);
    exec_elapsed_time(&r.take_gtick);
    r.tx_timer = r.rx_timer = r.take_timer = 0;
    r.rx_retry = 0;
    store16(&r._tx_get, 0);
    store16(&r._tx_put, 0);
    for (WORD &l : r.level_lookup)
        l = NVISION_NO_LEVEL;
    r.level_high_index = 0;
    free_list_reset(r.nvlevelfreelist, r.nvleveltop);
    for (WORD i = 0; i < MAX_LEVEL_PER_ROUTER; i++) {
        r.level[i].used = FALSE;
        r.level[i].level_number = 1;
    }
}

// The receive side belongs to the byte handler, which may still be running: it is cleared
// only at start (no handler yet) and otherwise by the handler itself on rx_restart.
void nvision_rx_side_clear(NVISION_PORT *p) {
    p->_rx_state = RXS_IDLE;
    p->_rx_put1 = p->_rx_old_put = load16(&p->_rx_put2);
    p->_rx_dncount = p->_rx_upcount = 0;
    p->_rx_checksum = 0;
}

void nvision_port_clear(NVISION_PORT *p) {
    // Nothing unread is for the record's next router.
    store16(&p->_rx_get, load16(&p->_rx_put2));
    p->_tx_dncount = -1;
    p->_tx_upcount = 0;
    p->global = FALSE;
    p->comled_handle = NULL_COMLED_HANDLE;
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    p->router_high_index = 0xFFFF;
    p->txrtr = 0;
    for (WORD &l : p->router_lookup)
        l = NVISION_NO_ROUTER;
    for (NVISION_ROUTER &r : p->router)
        nvision_router_clear(r);
    free_list_reset(p->nvrouterfreelist, p->nvroutertop);
}

WORD router_by_device_id(const NVISION_PORT *p, BYTE ssid) {
    if (p->global)
        return router_used(p->router[0]) ? 0 : NVISION_NO_ROUTER;
    return p->router_lookup[ssid];
}

WORD router_by_memidx(const NVISION_PORT *p, MEMIDX router) {
    for (WORD i = 0; i < MAX_ROUTER_PER_PORT; i++)
        if (p->router[i].router_index == router)
            return i;
    return NVISION_NO_ROUTER;
}

// ---- Transmission ----

BOOL ring_empty(const NVISION_ROUTER &r) {
    return load16(&r._tx_get) == load16(&r._tx_put);
}

void dump(const NVISION_PORT *p, const char *what, WORD index, const BYTE *bytes, WORD n) {
    if (!debug_on(p))
        return;
    dbg_printf("\nNVSN[%d] %s(%02d): ", p->logical_port, what, index);
    for (WORD i = 0; i < n; i++)
        dbg_printf("%02X ", bytes[i]);
}

BOOL tx_start(NVISION_PORT *p, WORD slot) {
    NVISION_ROUTER &r = p->router[slot];
    CsHold lock(&p->cs_tx);
    if (p->_tx_dncount >= 0 || ring_empty(r))
        return FALSE;
    WORD get = static_cast<WORD>((load16(&r._tx_get) + 1) % NVISION_NUM_TXBUFFER);
    store16(&r._tx_get, get);
    const NVISION_TXBUFFER &f = r._tx_buffer[get];
    if (f.bytecount == 0) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    dump(p, "TX", get, f.buffer, f.bytecount);
    p->txrtr = slot;
    p->_tx_dncount = static_cast<int16_t>(f.bytecount - 1);
    p->_tx_upcount = 1;
    AsyncSendChar(p->logical_port, f.buffer[0]);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
    return TRUE;
}

// The transmit callback: the next byte of the frame, or of the next frame of the same ring.
void tx_ready(NVISION_PORT *p) {
    BOOL wake = FALSE;
    {
        CsHold lock(&p->cs_tx);
        if (p->_tx_dncount < 0) {
            AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
            return;
        }
        NVISION_ROUTER &r = p->router[p->txrtr];
        if (p->_tx_dncount-- <= 0) {
            if (ring_empty(r)) {
                p->_tx_dncount = -1;
                AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
                wake = TRUE;
            } else {
                WORD get = static_cast<WORD>((load16(&r._tx_get) + 1) % NVISION_NUM_TXBUFFER);
                store16(&r._tx_get, get);
                const NVISION_TXBUFFER &f = r._tx_buffer[get];
                p->_tx_dncount = static_cast<int16_t>(f.bytecount - 1);
                p->_tx_upcount = 1;
                AsyncSendChar(p->logical_port, f.buffer[0]);
            }
        } else {
            const NVISION_TXBUFFER &f = r._tx_buffer[load16(&r._tx_get)];
            AsyncSendChar(p->logical_port, f.buffer[p->_tx_upcount++]);
        }
    }
    if (wake) {
        MAILBOX_DATA datum = {};
        exec_mailbox_post(&datum, &p->rx_rdy);
    }
}

// ---- Requests ----

void status_change_request(NVISION_PORT *p, WORD slot, WORD level, int32_t interval) {
    BYTE data[1] = {0x5A};
    nvision_tx_write(p, slot, static_cast<BYTE>(level), 1, data);
    p->router[slot].tx_timer = interval;
}

BOOL output_number_and_level(NVISION_ROUTER &r, MEMIDX output, WORD *dst, WORD *lvl) {
    return get_router_numeric_output_and_level(r.router_index, output, NT_SECONDARY, dst, lvl) &&
           *dst != 0xFFFF && *lvl != 0xFFFF;
}

void queue_destination(NVISION_PORT *p, WORD slot, WORD dst, WORD lvl) {
    BYTE data[3] = {0x51, static_cast<BYTE>(dst >> 8), static_cast<BYTE>(dst)};
    nvision_tx_write(p, slot, static_cast<BYTE>(lvl), 3, data);
    p->router[slot].tx_timer = TXINTERVAL_LONG;
}

BOOL destination_request(NVISION_PORT *p, WORD slot, BOOL next) {
    NVISION_ROUTER &r = p->router[slot];
    if (r.oplist_dstreq_handle >= NVISION_NULL_USER)
        return FALSE;
    MEMIDX o = next ? router_output_next(r.oplist_dstreq_handle, r.router_index)
                    : router_output_current(r.oplist_dstreq_handle, r.router_index);
    if (o == NULL_MEMIDX)
        return FALSE;
    WORD dst = 0xFFFF, lvl = 0xFFFF;
    if (!output_number_and_level(r, o, &dst, &lvl))
        return FALSE;
    r.reqd_dst = dst;
    r.reqd_lvl = lvl;
    queue_destination(p, slot, dst, lvl);
    return TRUE;
}

BOOL destination_refresh(NVISION_PORT *p, WORD slot, BOOL restart) {
    NVISION_ROUTER &r = p->router[slot];
    if (restart)
        r.oplist_firstcall = TRUE;
    r.reqd_dst = 0xFFFF;
    r.reqd_lvl = 0x80;
    if (r.oplist_dstreq_handle >= NVISION_NULL_USER)
        return FALSE;
    for (;;) {
        MEMIDX o =
            router_output_list_scan(r.oplist_dstreq_handle, r.router_index, r.oplist_firstcall);
        r.oplist_firstcall = FALSE;
        if (o == NULL_MEMIDX)
            return FALSE;
        if (router_output_info_get(o, NVISION_STATUS_INFO, nullptr))
            continue;
        WORD dst = 0xFFFF, lvl = 0xFFFF;
        if (!output_number_and_level(r, o, &dst, &lvl)) {
            report_error(ERR_WARNING, "Nvision invalid bus name (missing level ?)");
            continue;
        }
        r.reqd_dst = dst;
        r.reqd_lvl = lvl;
        queue_destination(p, slot, dst, lvl);
        return TRUE;
    }
}

void destination_reset(NVISION_ROUTER &r) {
    if (r.oplist_dstreq_handle >= NVISION_NULL_USER)
        return;
    for (MEMIDX o = router_output_list_scan(r.oplist_dstreq_handle, r.router_index, TRUE);
         o != NULL_MEMIDX;
         o = router_output_list_scan(r.oplist_dstreq_handle, r.router_index, FALSE))
        router_output_info_set(o, NVISION_STATUS_INFO, 0);
    r.oplist_firstcall = TRUE;
}

BOOL next_level(NVISION_ROUTER &r) {
    WORD n = static_cast<WORD>(r.level_high_index + 1);
    for (WORD i = 0; i < n; i++) {
        WORD s = static_cast<WORD>((r.stschg_level + 1 + i) % n);
        if (r.level[s].used) {
            r.stschg_level = s;
            r.reqd_lvl = r.level[s].level_number;
            return TRUE;
        }
    }
    return FALSE;
}

// A router without a level in use is left on destination requests.
void level_poll(NVISION_PORT *p, WORD slot, BOOL keep_count) {
    NVISION_ROUTER &r = p->router[slot];
    if (!next_level(r)) {
        destination_request(p, slot, TRUE);
        r.state = PST_DEST_REQ;
        return;
    }
    status_change_request(p, slot, r.reqd_lvl, TXINTERVAL_SHORT);
    r.state = PST_STSPOLL;
    if (!keep_count)
        r.poll_count = 0;
}

BOOL output_ctrl_check(NVISION_PORT *p, WORD slot) {
    NVISION_ROUTER &r = p->router[slot];
    if (r.oplist_takchk_handle >= NVISION_NULL_USER)
        return FALSE;
    BOOL due = FALSE;
    for (ROUTER_KEPT o = reader_ctrl_output_next(r.oplist_takchk_handle, r.router_index, TRUE);
         o.index != NULL_MEMIDX;
         o = reader_ctrl_output_next(r.oplist_takchk_handle, r.router_index, FALSE))
        due |= router_control_output_update(p->logical_port, r.router_index, o, 0, nullptr,
                                            ROCC_RETAKE, TAKE_TIMEOUT_MS, nvision_take_event) != 0;
    return due;
}

// ---- Received frames ----

void crosspoint_report(NVISION_PORT *p, BYTE ssid, WORD level, WORD destination, WORD source) {
    WORD slot = router_by_device_id(p, ssid);
    if (slot >= MAX_ROUTER_PER_PORT || !router_used(p->router[slot])) {
        if (verbose(p, 2))
            dbg_printf("\nNvision router update err %d ", slot >= MAX_ROUTER_PER_PORT ? 1 : 2);
        return;
    }
    MEMIDX router = p->router[slot].router_index;
    char oname[81], iname[81];
    MySnprintf(oname, sizeof oname, "%d[%d]", destination, level);
    MySnprintf(iname, sizeof iname, "%d[%d]", source, level);
    ROUTER_KEPT output = reader_output_kept(router, oname, NT_SECONDARY);
    if (output.index == NULL_MEMIDX) {
        if (verbose(p, 2))
            dbg_printf("\nNvision router update err %d (output %s not found) ", 3, oname);
        return;
    }
    if (router_control_output_update(p->logical_port, router, output, 1, iname, ROCC_RETAKE, 1000,
                                     nullptr))
        tally_calc_post();
    // A deletion may come between the look-up and here: the mark goes only on an output that
    // is still the record found, not on one made at its index since.
    router_lock lock;
    if (router_output_valid(router, output.index) &&
        router_output_serial(output.index) == output.serial)
        router_output_info_set(output.index, NVISION_STATUS_INFO, 1);
}

WORD word_at(const BYTE *b) {
    return static_cast<WORD>(b[0] << 8 | b[1]);
}

} // namespace

NVISION_PORT *nvision_port_of(LPORT logical_port) {
    if (logical_port >= NVISION_LPORTS)
        return nullptr;
    WORD record = load16(&nvision_port_lookup[logical_port]);
    return record < NVISION_MAX_PORT ? &nvision_port[record] : nullptr;
}

void nvision_line_format(const char *format, char *line, WORD size) {
    const char *slash = format ? strchr(format, '/') : nullptr;
    if (!format || !format[0] || !slash || strcmp(slash + 1, "8/n/1") != 0)
        MySnprintf(line, size, "%s", NVISION_LINE);
    else
        MySnprintf(line, size, "%s", format);
}

BOOL nvision_tx_write(NVISION_PORT *p, WORD slot, BYTE level, BYTE n, const BYTE *data) {
    if (n == 0)
        return TRUE;
    if (n >= 40) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    NVISION_ROUTER &r = p->router[slot];
    WORD next = static_cast<WORD>((load16(&r._tx_put) + 1) % NVISION_NUM_TXBUFFER);
    if (next == load16(&r._tx_get)) {
        if (debug_on(p))
            dbg_printf("\nGNR[%d] no tx buffers", p->logical_port);
        return FALSE;
    }
    NVISION_TXBUFFER &f = r._tx_buffer[next];
    BYTE *b = f.buffer;
    b[0] = NVISION_STX;
    b[1] = r.ddid;
    b[2] = level;
    b[3] = r.ssid;
    b[4] = r.ssad;
    b[5] = n;
    memcpy(b + 6, data, n);
    BYTE sum = 0;
    for (WORD i = 1; i < 6u + n; i++)
        sum = static_cast<BYTE>(sum + b[i]);
    b[6 + n] = sum;
    f.bytecount = static_cast<WORD>(n + 7);
    store16(&r._tx_put, next);
    return TRUE;
}

BOOL nvision_rx_byte(NVISION_PORT *p, BYTE b) {
    if (__atomic_exchange_n(&p->rx_restart, FALSE, __ATOMIC_ACQ_REL))
        nvision_rx_side_clear(p);
    NVISION_RXBUFFER &slot = p->_rx_buffer[p->_rx_put1];
    switch (p->_rx_state) {
    case RXS_IDLE: {
        if (b != NVISION_STX)
            return FALSE;
        WORD next = static_cast<WORD>((p->_rx_put1 + 1) % NVISION_NUM_RXBUFFER);
        if (next == load16(&p->_rx_get))
            return FALSE; // the ring is full: the frame is lost
        p->_rx_old_put = p->_rx_put1;
        p->_rx_put1 = next;
        p->_rx_checksum = 0;
        p->_rx_state = RXS_DDID;
        return FALSE;
    }
    case RXS_DDID:
        slot.ddid = b;
        break;
    case RXS_DDAD:
        slot.ddad = b;
        break;
    case RXS_SSID:
        slot.ssid = b;
        break;
    case RXS_SSAD:
        slot.ssad = b;
        break;
    case RXS_COUNT:
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        p->_rx_dncount = b;
        p->_rx_upcount = 0;
        slot.bytecount = 0;
        p->_rx_state = b == 0 ? RXS_CHECKSUM : RXS_DATA;
        return FALSE;
    case RXS_DATA:
        p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
        slot.buffer[p->_rx_upcount++] = b;
        if (p->_rx_upcount >= p->_rx_dncount) {
            slot.bytecount = p->_rx_upcount;
            p->_rx_state = RXS_CHECKSUM;
        }
        return FALSE;
    case RXS_CHECKSUM:
        p->_rx_state = RXS_IDLE;
        if (b == p->_rx_checksum) {
            store16(&p->_rx_put2, p->_rx_put1);
            return TRUE;
        }
        p->_rx_put1 = p->_rx_old_put;
        return FALSE;
    }
    // The four header bytes.
    p->_rx_checksum = static_cast<BYTE>(p->_rx_checksum + b);
    p->_rx_state = static_cast<NVISION_RX_STATE>(static_cast<int32_t>(p->_rx_state) + 1);
    return FALSE;
}

void nvision_rx_error(NVISION_PORT *p) {
    if (p->_rx_state != RXS_IDLE)
        p->_rx_put1 = p->_rx_old_put;
    p->_rx_state = RXS_IDLE;
}

NVISION_CHECK nvision_message_check(NVISION_PORT *p) {
    NVISION_CHECK c = {CODE_NONE, 0, 0xFFFF, 0x80, 0, 0};
    const WORD end = load16(&p->_rx_put2);
    while (load16(&p->_rx_get) != end) {
        WORD get = static_cast<WORD>((load16(&p->_rx_get) + 1) % NVISION_NUM_RXBUFFER);
        NVISION_RXBUFFER m = p->_rx_buffer[get];
        store16(&p->_rx_get, get);
        if (m.bytecount == 0)
            continue;
        const BYTE *d = m.buffer;
        WORD n = m.bytecount;
        if (verbose(p, 2))
            dbg_printf("\nmsgRX'd %02x ", d[0]);
        WORD slot = router_by_device_id(p, m.ssid);
        if (slot >= MAX_ROUTER_PER_PORT) {
            if (verbose(p, 2))
                dbg_printf("\nNvision router at level 0x%x not found ", m.ssid);
            continue;
        }
        NVISION_CHECK f = {CODE_NONE, slot, 0xFFFF, m.ssad, 0, 0};
        switch (d[0]) {
        case NVISION_ACK:
            f.code = 4;
            if (n >= 2)
                f.sequence = d[1];
            break;
        case NVISION_NAK:
            f.code = 5;
            break;
        case 0x80:
        case 0x81:
            if (n < (d[0] == 0x80 ? 2 : 3))
                break;
            f.code = d[0];
            f.error = d[1];
            if (d[0] == 0x81)
                f.sequence = d[2];
            if (debug_on(p))
                dbg_printf("\nNVSN[%d] errcode: 0x%02x %s ", p->logical_port, d[1],
                           d[1] <= 11 ? nvision_error_codes[d[1]] : "");
            break;
        case 0x8F:
            dbg_printf("\nNVSN[%d] text: %.*s", p->logical_port, n - 1,
                       reinterpret_cast<const char *>(d + 1));
            f.code = 0x8F;
            break;
        case 0xD0:
            if (n < 5)
                break;
            f.code = 0xD0;
            f.destination = word_at(d + 3);
            crosspoint_report(p, m.ssid, m.ssad, f.destination, word_at(d + 1));
            break;
        case 0xDA: {
            if (n < 3)
                break;
            f.code = 0xDA;
            WORD entries = d[2];
            f.sequence = entries ? d[1] : 0;
            // Entries beyond the frame's data are not applied.
            for (WORD e = 0; e < entries && 3u + 4u * e + 4u <= n; e++)
                crosspoint_report(p, m.ssid, m.ssad, word_at(d + 3 + 4 * e + 2),
                                  word_at(d + 3 + 4 * e));
            break;
        }
        default:
            break;
        }
        if (debug_on(p)) {
            dbg_printf("\nNVSN[%d] RX(%02d): FF %02X %02X %02X %02X %02X ", p->logical_port, get,
                       m.ddid, m.ddad, m.ssid, m.ssad, n);
            for (WORD i = 0; i < n; i++)
                dbg_printf("%02X ", d[i]);
        }
        if (f.code != CODE_NONE)
            c = f;
    }
    return c;
}

namespace {

// What a reply does to its router's requests.
void handle_code(NVISION_PORT *p, const NVISION_CHECK &c) {
    if (c.router >= MAX_ROUTER_PER_PORT)
        return;
    NVISION_ROUTER &r = p->router[c.router];
    if (!router_used(r) || c.code == 0x8F)
        return;
    r.rx_timer = 0;
    switch (c.code) {
    case 4:
    case 5:
        r.rx_retry = 0;
        r.state = PST_RESYNC;
        return;
    case 0x80:
    case 0x81:
        if (debug_on(p))
            dbg_printf("\nNVSN[%d] ERRRSP: rxc:%02x st:%d op:%d lvl%d seq:%d err:%02x %s",
                       p->logical_port, c.code, static_cast<int>(r.state), c.destination, c.level,
                       c.sequence, c.error, c.error == 10 ? "(busy) " : "(other error) ");
        if (c.error == 9) {
            if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ) {
                r.rx_retry = 0;
                r.state = PST_RESYNC;
            } else if (r.state == PST_STSPOLL) {
                r.stspoll_supported = FALSE;
            }
        } else if (c.error == 10) {
            if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ || r.state == PST_TAKE) {
                r.rx_retry = 0;
                r.state = PST_RESYNC;
            } else if (r.state == PST_STSPOLL) {
                status_change_request(p, c.router, r.reqd_lvl, TXINTERVAL_LONG);
            }
        } else if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ || r.state == PST_STSPOLL) {
            r.rx_retry = 0;
            r.state = PST_RESYNC;
        }
        return;
    case 0xD0:
        if (r.state == PST_DEST_INIT || r.state == PST_DEST_REQ) {
            if (c.destination == 0xFFFF || c.level > 127)
                return;
            if (c.destination == r.reqd_dst && c.level == r.reqd_lvl) {
                if (r.state == PST_DEST_REQ) {
                    if (!r.stspoll_supported)
                        destination_request(p, c.router, TRUE);
                    else
                        level_poll(p, c.router, FALSE);
                } else if (!destination_refresh(p, c.router, FALSE)) {
                    if (!r.stspoll_supported) {
                        destination_request(p, c.router, TRUE);
                        r.state = PST_DEST_REQ;
                    } else {
                        level_poll(p, c.router, FALSE);
                    }
                }
            } else {
                if (debug_on(p) && (debug_output_verbosity & 1))
                    dbg_printf("\nNVSN[%d] DESTINIT bus/level mismatch op:%d,%d lvl:%d,%d ",
                               p->logical_port, c.destination, r.reqd_dst, c.level, r.reqd_lvl);
                r.state = PST_RESYNC;
                r.rx_retry = 0;
            }
        } else if (r.state == PST_STSPOLL) {
            r.rx_retry = 0;
            r.state = PST_RESYNC;
        }
        return;
    case 0xDA:
        r.stspoll_supported = TRUE;
        if (r.state == PST_STSPOLL && c.sequence == 0) {
            if (output_ctrl_check(p, c.router)) {
                r.state = PST_TAKE;
                r.take_timer = 1000;
                exec_elapsed_time(&r.take_gtick);
            } else if (r.poll_count++ < POLLS_PER_DEST_REQUEST) {
                level_poll(p, c.router, TRUE);
            } else {
                destination_request(p, c.router, TRUE);
                r.state = PST_DEST_REQ;
            }
        }
        return;
    default:
        return;
    }
}

// The state step of a router in a pass that brought no reply.
void state_step(NVISION_PORT *p, WORD slot) {
    NVISION_ROUTER &r = p->router[slot];
    switch (r.state) {
    case PST_RESET:
        if (r.rx_timer < NVISION_RESET_TIMEOUT)
            return;
        r.rx_timer = 0;
        destination_reset(r);
        if (destination_refresh(p, slot, TRUE))
            r.state = PST_DEST_INIT;
        else
            report_error(ERR_WARNING, "No Nvision dest's defined");
        return;
    case PST_RESYNC:
        if (r.rx_timer < NVISION_RESET_TIMEOUT)
            return;
        r.rx_timer = 0;
        level_poll(p, slot, FALSE);
        return;
    case PST_DEST_INIT:
        if (r.rx_timer < TXINTERVAL_LONG)
            return;
        r.rx_timer = 0;
        if (++r.rx_retry < NVISION_MAX_RETRY) {
            if (!destination_refresh(p, slot, FALSE) && !destination_refresh(p, slot, TRUE))
                r.state = PST_RESET;
        } else {
            r.state = PST_RESET;
            r.rx_retry = 0;
        }
        return;
    case PST_DEST_REQ:
    case PST_TAKE:
        if (r.rx_timer < (r.state == PST_TAKE ? TXINTERVAL_LONG : 500))
            return;
        r.rx_timer = 0;
        if (++r.rx_retry < NVISION_MAX_RETRY) {
            destination_request(p, slot, FALSE);
        } else {
            destination_reset(r);
            if (destination_refresh(p, slot, TRUE))
                r.state = PST_DEST_INIT;
            r.rx_retry = 0;
        }
        return;
    case PST_STSPOLL:
        if (!r.stspoll_supported) {
            destination_request(p, slot, TRUE);
            r.state = PST_DEST_REQ;
            r.rx_timer = 0;
            return;
        }
        if (r.rx_timer < TXINTERVAL_LONG)
            return;
        r.rx_timer = 0;
        if (++r.rx_retry < NVISION_MAX_RETRY) {
            status_change_request(p, slot, r.reqd_lvl, TXINTERVAL_SHORT);
        } else {
            destination_reset(r);
            if (destination_refresh(p, slot, TRUE))
                r.state = PST_DEST_INIT;
            r.rx_retry = 0;
        }
        return;
    default:
        return;
    }
}

} // namespace

void nvision_task_pass(NVISION_PORT *p, const NVISION_CHECK &check) {
    if (check.code != CODE_NONE) {
        comled_update(p->comled_handle, 2000);
        handle_code(p, check);
    } else if (p->router_high_index != 0xFFFF) {
        for (WORD s = 0; s <= p->router_high_index; s++) {
            NVISION_ROUTER &r = p->router[s];
            if (!router_used(r))
                continue;
            r.rx_timer += exec_elapsed_time(&r.rx_gtick);
            if (r.take_timer > 0)
                continue;
            state_step(p, s);
            if (r.take_timer <= 0 && r.tx_timer > 0)
                r.tx_timer = 1;
        }
    }
    if (p->router_high_index == 0xFFFF)
        return;
    for (WORD s = 0; s <= p->router_high_index; s++) {
        NVISION_ROUTER &r = p->router[s];
        if (!router_used(r))
            continue;
        if (r.take_timer > 0) {
            r.take_timer -= exec_elapsed_time(&r.take_gtick);
            if (r.take_timer <= 0) {
                if (r.state == PST_TAKE)
                    level_poll(p, s, FALSE);
            } else if (output_ctrl_check(p, s)) {
                r.state = PST_TAKE;
                r.take_timer = 1000;
                exec_elapsed_time(&r.take_gtick);
            }
        }
        if (r.tx_timer > 0)
            r.tx_timer -= exec_elapsed_time(&r.tx_gtick);
        else
            exec_elapsed_time(&r.tx_gtick);
        // A frame waiting behind another router's is started as soon as the line is free.
        if (r.tx_timer <= 0 && !ring_empty(r)) {
            if (tx_start(p, s)) {
                r.tx_timer = 0;
                break;
            }
        }
    }
}

namespace {

DWORD nvision_task(USER_PTR arg) {
    NVISION_PORT *p =
        arg >= 0 && arg < NVISION_LPORTS ? nvision_port_of(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_WARNING, "nvision_task: port without a reader");
        return 0;
    }
    BOOL started = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (started && __atomic_load_n(&p->run, __ATOMIC_ACQUIRE) &&
               WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            started = __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
    lock_logical_port(RM_NVISION, p->logical_port);
    for (NVISION_ROUTER &r : p->router)
        exec_elapsed_time(&r.rx_gtick);
    unlock_logical_port(RM_NVISION, p->logical_port);
    while (__atomic_load_n(&p->run, __ATOMIC_ACQUIRE)) {
        MAILBOX_DATA datum;
        int32_t waited = 0;
        exec_mailbox_pend2(&datum, &p->rx_rdy, NVISION_MAINLOOP_TIME, &waited);
        if (!__atomic_load_n(&p->run, __ATOMIC_ACQUIRE))
            break;
        lock_logical_port(RM_NVISION, p->logical_port);
        NVISION_CHECK check = nvision_message_check(p);
        nvision_task_pass(p, check);
        unlock_logical_port(RM_NVISION, p->logical_port);
        if (exec_task_return(__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}

void release_router(NVISION_ROUTER &r) {
    if (r.oplist_dstreq_handle < NVISION_NULL_USER)
        router_output_list_unregister(r.oplist_dstreq_handle, r.router_index);
    if (r.oplist_takchk_handle < NVISION_NULL_USER)
        router_ctrl_output_list_unregister(r.oplist_takchk_handle, r.router_index);
}

} // namespace

void nvision_take_event(WORD, WORD lport, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    NVISION_PORT *p = nvision_port_of(lport);
    if (p && debug_on(p))
        dbg_printf("\nNVSN[%d] take: ", lport);
    if (!p || count == 0 || !inputs)
        return;
    WORD slot = router_by_memidx(p, router);
    if (slot >= MAX_ROUTER_PER_PORT)
        return;
    WORD dst = 0xFFFF, lvl = 0xFFFF, src = 0xFFFF, src_lvl = 0xFFFF;
    if (!output_number_and_level(p->router[slot], output, &dst, &lvl) ||
        !get_router_numeric_input_and_level(router, inputs[0], NT_SECONDARY, &src, &src_lvl) ||
        src == 0xFFFF)
        return;
    if (debug_on(p))
        dbg_printf("(sent) ");
    BYTE data[5] = {0x50, static_cast<BYTE>(src >> 8), static_cast<BYTE>(src),
                    static_cast<BYTE>(dst >> 8), static_cast<BYTE>(dst)};
    nvision_tx_write(p, slot, static_cast<BYTE>(lvl), 5, data);
    p->router[slot].tx_timer = TXINTERVAL_IMMEDIATE;
}

void nvision_interrupt(WORD logical_port, WORD reason, void *) {
    NVISION_PORT *p = nvision_port_of(logical_port);
    switch (reason) {
    case ASYNC_INT_TX:
        if (!p) {
            AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_TX, 0);
            return;
        }
        tx_ready(p);
        return;
    case ASYNC_INT_RX: {
        BYTE b = 0;
        int error = AsyncReceiveChar(logical_port, &b);
        if (!p)
            return;
        if (error != 0) {
            nvision_rx_error(p);
            return;
        }
        if (nvision_rx_byte(p, b)) {
            MAILBOX_DATA datum = {};
            exec_mailbox_post(&datum, &p->rx_rdy);
        }
        return;
    }
    case ASYNC_INT_RXERROR:
        return;
    default: {
        BYTE b = 0;
        AsyncReceiveChar(logical_port, &b);
        return;
    }
    }
}

BOOL nvision_init() {
    if (!nvision_made) {
        for (NVISION_PORT &p : nvision_port) {
            exec_mailbox_setup(&p.rx_rdy);
            InitializeCriticalSection(&p.cs_tx, 0);
        }
        nvision_made = TRUE;
    }
    free_list_reset(nvisionportfreelist, nvisionporttop);
    for (WORD i = 0; i < NVISION_MAX_PORT; i++) {
        store16(&nvision_port[i]._rx_put2, 0);
        nvision_rx_side_clear(&nvision_port[i]);
        nvision_port_clear(&nvision_port[i]);
    }
    for (WORD &record : nvision_port_lookup)
        store16(&record, NO_RECORD);
    return TRUE;
}

BOOL nvision_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *format, WORD,
                   DEVIDX device_index, BOOL first_device) {
    if (logical_port >= NVISION_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char line[40];
    nvision_line_format(format, line, sizeof line);
    char name[22] = "";
    get_router_name(name, sizeof name, router);
    lockw_logical_port(RM_NVISION, logical_port);
    NVISION_PORT *p = nvision_port_of(logical_port);
    BOOL fresh = p == nullptr;
    if (fresh) {
        if (nvisionporttop == 0) {
            // Refused, not deleted: the stored record stays and the other ports go on.
            unlockw_logical_port(RM_NVISION, logical_port);
            char text[80];
            MySnprintf(text, sizeof text, "NVISION: no port record free for router %s", name);
            report_error(ERR_WARNING, text);
            return TRUE;
        }
        WORD record = nvisionportfreelist[--nvisionporttop];
        p = &nvision_port[record];
        nvision_port_clear(p);
        __atomic_store_n(&p->rx_restart, TRUE, __ATOMIC_RELEASE);
        p->logical_port = logical_port;
        store16(&nvision_port_lookup[logical_port], record);
    }
    (void)first_device;
    // The device id: the first model whose name begins the router's; none: the port's global.
    BYTE ddid = NVISION_NO_DDID;
    BOOL any_router = FALSE;
    for (const NVISION_ROUTER &r : p->router)
        any_router |= router_used(r);
    for (const MODEL &m : nvision_router_models)
        if (strncmp(name, m.name, strlen(m.name)) == 0) {
            ddid = m.ddid;
            break;
        }
    BOOL global = FALSE;
    if (ddid == NVISION_NO_DDID) {
        if (!any_router)
            global = TRUE, ddid = NVISION_GLOBAL_DDID;
        else
            report_error(ERR_WARNING,
                         "More than one global Nvision routers on one port (bad router name ?)");
    } else if (p->global) {
        report_error(ERR_WARNING,
                     "Global Nvision router found after specific model (bad router name ?)");
        ddid = NVISION_NO_DDID;
    }
    WORD slot = NVISION_NO_ROUTER;
    if (ddid == NVISION_NO_DDID) {
        report_error(ERR_WARNING, "Could not resolve Nvision router model");
    } else if (p->router_lookup[ddid] != NVISION_NO_ROUTER) {
        report_error(ERR_WARNING, "Nvision router type assigned to port more than once");
    } else if (p->nvroutertop == 0) {
        report_error(ERR_WARNING, "Too Nvision routers on one port");
    } else {
        slot = p->nvrouterfreelist[--p->nvroutertop];
    }
    if (slot == NVISION_NO_ROUTER) {
        if (fresh) {
            store16(&nvision_port_lookup[logical_port], NO_RECORD);
            nvisionportfreelist[nvisionporttop++] = static_cast<WORD>(p - nvision_port);
        }
        unlockw_logical_port(RM_NVISION, logical_port);
        return TRUE;
    }
    if (global)
        p->global = TRUE;
    NVISION_ROUTER &r = p->router[slot];
    nvision_router_clear(r);
    r.router_index = router;
    r.ddid = ddid;
    p->router_lookup[ddid] = slot;
    if (p->router_high_index == 0xFFFF || p->router_high_index < slot)
        p->router_high_index = slot;
    r.oplist_takchk_handle = router_ctrl_output_list_register(router);
    r.oplist_dstreq_handle = router_output_list_register(router);
    if (r.oplist_takchk_handle >= NVISION_NULL_USER || r.oplist_dstreq_handle >= NVISION_NULL_USER)
        report_error(ERR_WARNING, "NVISION: router list refused a user");
    // Outputs made before the set-up register their levels now.
    if (r.oplist_dstreq_handle < NVISION_NULL_USER)
        for (MEMIDX o = router_output_list_scan(r.oplist_dstreq_handle, router, TRUE);
             o != NULL_MEMIDX; o = router_output_list_scan(r.oplist_dstreq_handle, router, FALSE))
            nvision_init_fnc(0xFFFF, router, o, OUTEVT_CREATE);
    r.oplist_firstcall = TRUE;
    if (p->comled_handle == NULL_COMLED_HANDLE)
        p->comled_handle = comled_register4(RM_NVISION, logical_port, 4000, 0, 0, router);
    if (fresh) {
        AsyncInstallWaiting(logical_port, PS_STD, line, nvision_interrupt, nullptr);
        AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    }
    if (__atomic_load_n(&p->task_no, __ATOMIC_ACQUIRE) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            __atomic_store_n(&p->task_no, task, __ATOMIC_RELEASE);
            __atomic_store_n(&p->run, TRUE, __ATOMIC_RELEASE);
            DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity;
            if (exec_task_create_ex(task, nvision_task, stack, 1, 0, 0, logical_port,
                                    logical_port) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
                __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
            }
        }
    }
    unlockw_logical_port(RM_NVISION, logical_port);
    return TRUE;
}

BOOL nvision_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= NVISION_LPORTS)
        return TRUE;
    lockw_logical_port(RM_NVISION, logical_port);
    NVISION_PORT *p = nvision_port_of(logical_port);
    WORD slot = p ? router_by_memidx(p, static_cast<MEMIDX>(device_index)) : NVISION_NO_ROUTER;
    if (!p || slot >= MAX_ROUTER_PER_PORT) {
        unlockw_logical_port(RM_NVISION, logical_port);
        return TRUE;
    }
    // Only this router's slot goes; the port, its task and link go with its last router.
    NVISION_ROUTER &r = p->router[slot];
    release_router(r);
    if (r.ddid != NVISION_NO_DDID)
        p->router_lookup[r.ddid] = NVISION_NO_ROUTER;
    if (r.ddid == NVISION_GLOBAL_DDID)
        p->global = FALSE;
    nvision_router_clear(r);
    p->nvrouterfreelist[p->nvroutertop++] = slot;
    BOOL any = FALSE;
    for (const NVISION_ROUTER &other : p->router)
        any |= router_used(other);
    if (!any) {
        serial_reader_task_stop(RM_NVISION, logical_port, &p->task_no, &p->run, &p->rx_rdy);
        if (p->comled_handle != NULL_COMLED_HANDLE)
            comled_unregister(p->comled_handle);
        AsyncUninstall(logical_port);
        WORD record = static_cast<WORD>(p - nvision_port);
        nvision_port_clear(p);
        store16(&nvision_port_lookup[logical_port], NO_RECORD);
        if (nvisionporttop < NVISION_MAX_PORT)
            nvisionportfreelist[nvisionporttop++] = record;
    }
    unlockw_logical_port(RM_NVISION, logical_port);
    return TRUE;
}

BOOL nvision_init_fnc(PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE)
        return FALSE;
    // An output made from a stored record is offered while it holds only its primary name; its
    // number and level come with the secondary name. Left unaccepted, it is offered again once
    // that name is given, instead of being refused its level for good.
    char secondary[IO_NAME_SIZE];
    if (!get_router_output_name(router, secondary, sizeof secondary, NT_SECONDARY, io_index))
        return FALSE;
    NVISION_PORT *ports[NVISION_MAX_PORT] = {};
    if (physical_port == 0xFFFF) {
        for (WORD i = 0; i < NVISION_MAX_PORT; i++)
            ports[i] = &nvision_port[i];
    } else {
        ports[0] = nvision_port_of(_get_logical_port(RM_NVISION, physical_port, FALSE));
    }
    for (NVISION_PORT *p : ports) {
        if (!p)
            continue;
        for (NVISION_ROUTER &r : p->router) {
            if (r.router_index != router)
                continue;
            WORD dst = 0xFFFF, lvl = 0xFFFF;
            if (!get_router_numeric_output_and_level(router, io_index, NT_SECONDARY, &dst, &lvl) ||
                dst == 0xFFFF || lvl == 0xFFFF) {
                report_error(ERR_WARNING, "Nvision bus non-numeric or missing level");
                // Not taken: the router model offers the output again when it is named anew.
                return FALSE;
            }
            if (lvl == 0) {
                report_error(ERR_WARNING, "Bad Nvision level specified");
                continue;
            }
            if (lvl > 127 || r.level_lookup[lvl] != NVISION_NO_LEVEL)
                continue;
            if (r.nvleveltop == 0) {
                report_error(ERR_WARNING, "Too many levels specified");
                continue;
            }
            WORD s = r.nvlevelfreelist[--r.nvleveltop];
            r.level[s].used = TRUE;
            r.level[s].level_number = static_cast<BYTE>(lvl);
            r.level_lookup[lvl] = s;
            if (s > r.level_high_index)
                r.level_high_index = s;
        }
    }
    return TRUE;
}

BOOL nvision_register() {
    COMM_HANDLERS h =
        reader_handlers(nvision_init, nvision_setup, nvision_remove, nvision_init_fnc);
    return comm_model_driver_register(RM_NVISION, h);
}

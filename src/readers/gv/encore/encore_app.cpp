// The Encore application task, one per device: opens the session, subscribes to and queries
// every destination of every area the device serves, keeps polling, subscribes new outputs at
// once, enters destination-status replies and notifications as crosspoints through output
// control, and between polls lets output control send its takes. On a standby unit it only
// watches the changeover. Full names are sent whole; one the router cannot take is refused.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "core/settings.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/object.h"
#include "net/changeover/xover.h"
#include "readers/gv/encore/encore.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "util/snprintf.h"
#include "var/varhooks.h"

namespace {

constexpr DWORD INITIAL_TIMEOUT = 10000;
constexpr DWORD DEFAULT_PACE_TIME = 40;
constexpr DWORD LOOP_TIMEOUT = 500;
constexpr DWORD MIN_SERIAL_TX_DELAY = 150;
constexpr DWORD DRAIN_MS = 3000;
constexpr WORD MAX_DEST_NUMBER_PER_PORT = 1024;
constexpr WORD THIS_UNIT = 56;
constexpr DWORD SLEEP_SLICE = 50;

enum TASK_STATE : int { TASKENCORE_RESET = 0, TASKENCORE_RX = 1, TASKENCORE_TX = 2 };
enum ENC_MSG_TYPE : int {
    MSG_RC = 0,
    MSG_BK_E_ON_TX = 1,
    MSG_BK_D = 2,
    MSG_QD = 3,
    MSG_SB_DST = 4,
    MSG_QD_DST = 5
};
enum ACTIVE_STATE : int { AS_IDLE = 0, AS_ACTIVE = 1, AS_INACTIVE = 2 };
enum SB_KIND : int { SB_SWEEP = 0, SB_POLL = 1, SB_NEW = 2, SB_NEW_QUERY = 3 };

struct TASKVARS {
    WORD device;
    const ENCORE_BUILD *build;
    TASK_STATE state;
    ENC_MSG_TYPE tx_state, prev_tx_state;
    ACTIVE_STATE active;
    BOOL first_reset;
    ENCORE_CURSOR output_area;
    BOOL first_sb_tx;
    char sb_area[ENCORE_AREA_NAME], sb_dest[ENCORE_NAME_SIZE];
    WORD sb_level;
    WORD next_dst, next_msg;
    BOOL special_rx;
    DWORD sb_tick, tx_tick;
    BOOL sleep;
    DWORD rx_wait; // the next wait of the receive loop
};

BOOL running(const TASKVARS &t) {
    return __atomic_load_n(&encore_device[t.device].run, __ATOMIC_ACQUIRE);
}

// Sleeps ms in slices, ending early when the task is to end.
void nap(const TASKVARS &t, DWORD ms) {
    DWORD start = read_timer_tick();
    while (running(t) && read_timer_tick() - start < ms)
        Sleep(std::min<DWORD>(SLEEP_SLICE, ms - (read_timer_tick() - start)));
}

BOOL tracing(const TASKVARS &t) {
    return debug_flag[0x0C] || debug_flag[0x4E] ||
           (!t.build->tcp && debug_channel_now() == encore_device[t.device].pc.logical_port);
}

// A receive of up to ms, in slices, so that a removal never waits for a long listen.
COMERR receive(const TASKVARS &t, ENCORE_RX_MSG_INFO *info, DWORD ms) {
    DWORD start = read_timer_tick();
    for (;;) {
        DWORD passed = read_timer_tick() - start;
        DWORD slice = passed >= ms ? 0 : std::min<DWORD>(ms - passed, 100);
        COMERR r = encore_receive_message(*t.build, t.device, info, slice ? slice : 1);
        if (info->type != MSG_NONE || r != COMERR_NODATA || !running(t) || passed + slice >= ms)
            return r;
    }
}

COMERR send(const TASKVARS &t, const char *text, DWORD timeout = 1000) {
    return encore_send_message(*t.build, t.device, text, timeout);
}

void reset_log(const TASKVARS &t, int place) {
    if (tracing(t))
        dbg_printf("\nENCORE apl(%d): reset %d txstate=%d ",
                   encore_device[t.device].pc.logical_port, place, t.tx_state);
}

LPORT lport_of(WORD device) {
    return encore_device[device].pc.logical_port;
}

// The area entry a destination walk step stands on.
BOOL area_at(WORD device, WORD index, ROUTER_AREA *area) {
    ENCORE_DEVICE &d = encore_device[device];
    if (index >= ENCORE_MAX_AREA)
        return FALSE;
    EnterCriticalSection(&d.cs_area);
    *area = d.pc.areas[index];
    LeaveCriticalSection(&d.cs_area);
    return area->name[0] != 0;
}

// The next area after index in round-robin order; ENCORE_NONE when the device has none.
WORD next_area(WORD device, WORD index) {
    for (WORD step = 1; step <= ENCORE_MAX_AREA; step++) {
        WORD i = static_cast<WORD>(((index == ENCORE_NONE ? ENCORE_MAX_AREA - 1 : index) + step) %
                                   ENCORE_MAX_AREA);
        ROUTER_AREA a;
        if (area_at(device, i, &a))
            return i;
    }
    return ENCORE_NONE;
}

BOOL find_area(WORD device, const char *name, ROUTER_AREA *area) {
    for (WORD i = 0; i < ENCORE_MAX_AREA; i++)
        if (area_at(device, i, area) && strcmp(area->name, name) == 0)
            return TRUE;
    return FALSE;
}

void mark_subscribed(MEMIDX output) {
    if (output != NULL_MEMIDX)
        router_output_info_bitset(output, 0, ENCORE_BIT_DEST_SB, ENCORE_BIT_DEST_SB);
}

// The request flag of a full name; null when the name store holds it beyond the flags.
BYTE *request_flag(WORD device, const char *full_name) {
    ENCORE_DEVICE &d = encore_device[device];
    if (d.name_store == NULL_OBTHDL)
        return nullptr;
    OBJIDX index = object_create(d.name_store, full_name);
    return index < ENCORE_REQUEST_FLAGS ? &d.request_flag[index] : nullptr;
}

void clear_request_flags(WORD device) {
    memset(encore_device[device].request_flag, 0, ENCORE_REQUEST_FLAGS);
}

// A subscription or query of one destination; -1 when nothing was sent.
int64_t send_sb_qd_message(const TASKVARS &t, SB_KIND kind, const char *area_name, char *dest_name,
                           MEMIDX output) {
    char full[MAX_SD_FULL_NAME + 1];
    if (!encore_full_name(area_name, dest_name, full, sizeof full)) {
        report_error(ERR_WARNING, "ENCORE: dest name too long");
        return -1;
    }
    MySnprintf(dest_name, ENCORE_NAME_SIZE, "%s", full);
    BYTE *flag = request_flag(t.device, full);
    if ((kind == SB_SWEEP || kind == SB_POLL) && flag && *flag) {
        if (kind == SB_SWEEP)
            mark_subscribed(output);
        return -1;
    }
    char first[64], second[64] = "";
    if (kind == SB_SWEEP || kind == SB_NEW) {
        MySnprintf(first, sizeof first, "SB\tDS\t%s", full);
        mark_subscribed(output);
        if (kind == SB_SWEEP && !__atomic_load_n(&encore_qd_all_flag, __ATOMIC_ACQUIRE))
            MySnprintf(second, sizeof second, "QD\t%s\t", full);
    } else {
        MySnprintf(first, sizeof first, "QD\t%s\t", full);
        if (kind == SB_POLL && __atomic_load_n(&encore_subscribe_background, __ATOMIC_ACQUIRE))
            MySnprintf(second, sizeof second, "SB\tDS\t%s\t", full);
    }
    COMERR r = send(t, first);
    if (r == COMERR_OK && second[0])
        r = send(t, second);
    if ((kind == SB_SWEEP || kind == SB_POLL) && flag)
        *flag = 1;
    return r;
}

// Moves the destination walk on and counts the destination in the sweep; TRUE when the sweep
// came round (the destination equals the sweep's first, or the sweep passed its limit).
BOOL sweep_count(TASKVARS &t, const char *area, const char *dest, WORD level) {
    t.next_dst++;
    if (t.first_sb_tx) {
        t.first_sb_tx = FALSE;
        MySnprintf(t.sb_area, sizeof t.sb_area, "%s", area);
        MySnprintf(t.sb_dest, sizeof t.sb_dest, "%s", dest);
        t.sb_level = level;
        clear_request_flags(t.device);
        return FALSE;
    }
    return (strcmp(t.sb_area, area) == 0 && strcmp(t.sb_dest, dest) == 0 && t.sb_level == level) ||
           t.next_dst > MAX_DEST_NUMBER_PER_PORT - 1;
}

void output_ctrl_step(WORD device) {
    ENCORE_DEVICE &d = encore_device[device];
    WORD index = next_area(device, d.pc.next_area2);
    ROUTER_AREA a;
    if (index == ENCORE_NONE || !area_at(device, index, &a))
        return;
    d.pc.next_area2 = index;
    encore_output_ctrl_check(lport_of(device), a.router_index);
}

// ---- Reset ----

// The TCP connection test: "RD\t" until something answers. FALSE when it gave up this pass.
BOOL connection_test(TASKVARS &t) {
    ENCORE_DEVICE &d = encore_device[t.device];
    for (int attempt = 0; running(t); attempt++) {
        if (attempt == 15)
            return FALSE;
        if (attempt % 10 == 0) {
            if (d.hw.backup != ENCORE_NONE && d.hw.backup != d.hw.main)
                TCPIPReset(d.hw.backup);
            if (d.hw.main != ENCORE_NONE)
                TCPIPReset(d.hw.main);
        }
        encore_hardware_lockw(t.device);
        if (d.hw.backup != ENCORE_NONE && attempt > 0)
            d.hw.current = d.hw.current != d.hw.main ? d.hw.main : d.hw.backup;
        encore_hardware_unlockw(t.device);
        if (send(t, "RD\t", 500) != COMERR_OK) {
            nap(t, 100);
            continue;
        }
        ENCORE_RX_MSG_INFO info;
        if (receive(t, &info, 1000) == COMERR_OK) {
            encore_release_message(t.device, &info);
            return TRUE;
        }
    }
    return FALSE;
}

void reset_step(TASKVARS &t) {
    ENCORE_DEVICE &d = encore_device[t.device];
    encore_clear_sb_dest_bit(t.device);
    if (t.build->tcp) {
        if (!connection_test(t))
            return;
    }
    // For at most the quiet time in all: a router that never stops sending must not keep the
    // link in its reset for good.
    ENCORE_RX_MSG_INFO info;
    for (DWORD start = read_timer_tick(), passed = 0;
         passed < DRAIN_MS && running(t) && receive(t, &info, DRAIN_MS - passed) == COMERR_OK;
         passed = read_timer_tick() - start)
        encore_release_message(t.device, &info);
    d.pc.session_id = 0;
    d.pc.message_id = 0;
    // The short pace of the poll ends with it: the session's opening waits for the router's
    // answers in full, or a router slow to answer RC would have BK and SB sent over it and its
    // late RA taken for a stray one that resets the session again.
    t.special_rx = FALSE;
    t.state = TASKENCORE_TX;
    t.tx_state = MSG_RC;
    t.next_dst = t.next_msg = 0;
    t.first_sb_tx = TRUE;
    t.sb_area[0] = t.sb_dest[0] = 0;
    encore_transport_reset(t.device);
    DWORD entry;
    while (encore_new_output_take(t.device, &entry)) {
    }
}

// ---- Transmit ----

void transmit_step(TASKVARS &t) {
    t.first_reset = FALSE;
    BOOL tx_flag = TRUE;
    int64_t result = 0;
    t.prev_tx_state = t.tx_state;
    DWORD now = read_timer_tick();
    switch (t.tx_state) {
    case MSG_RC:
        t.tx_state = MSG_BK_E_ON_TX;
        result = send(t, "RC\t");
        break;
    case MSG_BK_E_ON_TX:
        if (__atomic_load_n(&encore_qd_all_flag, __ATOMIC_ACQUIRE)) {
            t.tx_state = MSG_BK_D;
        } else {
            t.tx_state = MSG_SB_DST;
            t.output_area.area = ENCORE_NONE;
            t.sb_tick = now;
        }
        result = send(t, "BK\tE\tON\t");
        break;
    case MSG_BK_D:
        t.tx_state = MSG_QD;
        result = send(t, "BK\tD\t");
        break;
    case MSG_QD:
        t.tx_state = MSG_SB_DST;
        t.output_area.area = ENCORE_NONE;
        t.sb_tick = now;
        result = send(t, "QD\t");
        break;
    case MSG_SB_DST: {
        DWORD delay = __atomic_load_n(&encore_sb_delay, __ATOMIC_ACQUIRE);
        DWORD passed = read_timer_tick() - t.sb_tick;
        if (passed < delay)
            nap(t, delay - passed);
        t.sb_tick = read_timer_tick();
        char area[ENCORE_AREA_NAME], dest[ENCORE_NAME_SIZE];
        WORD level = 0;
        MEMIDX output = NULL_MEMIDX;
        if (!encore_get_next_router_output(t.device, area, dest, &t.output_area, &level, &output)) {
            tx_flag = FALSE;
            nap(t, 50);
            dbg_printf("\nENCORE: no destination defined ");
            break;
        }
        if (sweep_count(t, area, dest, level)) {
            t.tx_state = MSG_QD_DST;
            t.next_dst = t.next_msg = 0;
            t.first_sb_tx = TRUE;
            t.output_area.area = ENCORE_NONE;
            t.tx_tick = read_timer_tick();
        }
        result = send_sb_qd_message(t, SB_SWEEP, area, dest, output);
        if (result == -1)
            tx_flag = FALSE;
        break;
    }
    default: {
        // New outputs first: subscribed and queried at once.
        DWORD entry;
        while (encore_new_output_take(t.device, &entry)) {
            MEMIDX router = static_cast<MEMIDX>(entry >> 16);
            MEMIDX output = static_cast<MEMIDX>(entry & 0xFFFF);
            char router_name[21] = "", dest[ENCORE_NAME_SIZE] = "";
            WORD level = 0;
            if (!get_router_name(router_name, sizeof router_name, router) ||
                !get_router_output_name_and_numeric_level(router, output, dest, sizeof dest,
                                                          NT_SECONDARY, &level))
                continue;
            char port[21], area[21];
            if (!rcl_get_port_area_name_from_router_name(router_name, port, area, 21))
                continue;
            char copy[ENCORE_NAME_SIZE];
            MySnprintf(copy, sizeof copy, "%s", dest);
            result = send_sb_qd_message(t, SB_NEW, area, dest, output);
            if (result == -1)
                continue;
            nap(t, t.build->tcp ? 20 : MIN_SERIAL_TX_DELAY);
            result = send_sb_qd_message(t, SB_NEW_QUERY, area, copy, output);
            if (result != -1)
                goto sent;
        }
        {
            DWORD interval = static_cast<DWORD>(encore_polltime > 0 ? encore_polltime : 500);
            if (!t.build->tcp && interval < MIN_SERIAL_TX_DELAY)
                interval = MIN_SERIAL_TX_DELAY;
            if (read_timer_tick() - t.tx_tick < interval) {
                t.special_rx = TRUE;
                output_ctrl_step(t.device);
                result = 0;
                break;
            }
            t.special_rx = FALSE;
            t.tx_tick = read_timer_tick();
            t.next_msg++;
            if (t.next_msg % 8 == 3) {
                result = send(t, "BK\tE\tON\t");
                break;
            }
            char area[ENCORE_AREA_NAME], dest[ENCORE_NAME_SIZE];
            WORD level = 0;
            MEMIDX output = NULL_MEMIDX;
            if (!encore_get_next_router_output(t.device, area, dest, &t.output_area, &level,
                                               &output)) {
                tx_flag = FALSE;
                break;
            }
            if (sweep_count(t, area, dest, level)) {
                t.next_dst = 0;
                t.first_sb_tx = TRUE;
                clear_request_flags(t.device);
            }
            result = send_sb_qd_message(t, SB_POLL, area, dest, output);
            if (result == -1)
                tx_flag = FALSE;
        }
        break;
    }
    }
sent:
    if (!tx_flag)
        return;
    if (result == 0) {
        t.state = TASKENCORE_RX;
    } else {
        reset_log(t, 1);
        t.state = TASKENCORE_RESET;
    }
}

// ---- Receive ----

// Copies one TAB-ended field (at most size - 1 characters); null when it is longer or the
// text ends without TAB (unless end_ok, when the end also ends the field).
const char *field(const char *at, char *out, size_t size, BOOL end_ok, BOOL *ended) {
    const char *tab = strchr(at, '\t');
    size_t n = tab ? static_cast<size_t>(tab - at) : strlen(at);
    if ((!tab && !end_ok) || n >= size)
        return nullptr;
    memcpy(out, at, n);
    out[n] = 0;
    *ended = tab == nullptr;
    return tab ? tab + 1 : at + n;
}

BOOL hex_bitmap(const char *text, DWORD *value) {
    size_t n = strlen(text);
    if (n == 0 || n > 8)
        return FALSE;
    DWORD v = 0;
    for (size_t i = 0; i < n; i++) {
        char c = static_cast<char>(tolower(static_cast<unsigned char>(text[i])));
        if (!isxdigit(static_cast<unsigned char>(c)))
            return FALSE;
        v = v * 16 + static_cast<DWORD>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    *value = v;
    return TRUE;
}

struct SOURCE_ENTRY {
    char name[ENCORE_NAME_SIZE];
    char area[AREA_NAME_SIZE + 1];
    DWORD bitmap;
};

const char *normal_area(const char *area) {
    return strcmp(area, ENCORE_DEF_AREA) == 0 ? "" : area;
}

BOOL count_bits_at_most_one(DWORD v) {
    return (v & (v - 1)) == 0;
}

void handle_message(TASKVARS &t, ENCORE_RX_MSG_INFO &info, BOOL *reset) {
    switch (info.type) {
    case MSG_RA:
        if (t.prev_tx_state == MSG_RC)
            encore_device[t.device].pc.session_id = info.session_id;
        else
            *reset = TRUE;
        break;
    case MSG_DQ:
        if (t.prev_tx_state != MSG_QD && t.prev_tx_state != MSG_SB_DST &&
            t.prev_tx_state < MSG_QD_DST) {
            reset_log(t, 2);
            *reset = TRUE;
            break;
        }
        if (encore_destination_status(t.device, info.data_ptr) && info.seq_flag)
            t.rx_wait = LOOP_TIMEOUT;
        break;
    case MSG_NY:
        if (encore_destination_status(t.device, info.data_ptr) && info.seq_flag)
            t.rx_wait = LOOP_TIMEOUT;
        break;
    case MSG_ER_XX_YY:
        if (info.error_code == 0 && (strcmp(info.cmd, "BK") == 0 || strcmp(info.cmd, "QD") == 0 ||
                                     strcmp(info.cmd, "SB") == 0))
            break;
        if (info.error_code) {
            if (tracing(t)) {
                dbg_printf("\nENCORE: rx'd error_code=%d  req_cmd=%s ", info.error_code, info.cmd);
                dbg_printf("\nENCORE: error_description=%s", info.error_desc);
            }
            if (info.error_code == 0xA8 || info.error_code == 0x8D || info.error_code == 0xAF)
                *reset = TRUE;
        }
        break;
    case MSG_RN:
        *reset = TRUE;
        break;
    default:
        break;
    }
}

void receive_step(TASKVARS &t) {
    DWORD first_wait = t.special_rx ? DEFAULT_PACE_TIME : INITIAL_TIMEOUT;
    t.rx_wait = first_wait;
    BOOL reset = FALSE, any = FALSE;
    while (running(t)) {
        ENCORE_RX_MSG_INFO info;
        COMERR r = receive(t, &info, t.rx_wait);
        if (info.type == MSG_NONE) {
            if (r == COMERR_RXERR) {
                if (tracing(t))
                    dbg_printf("\nENCORE (%d): RX err ", lport_of(t.device));
                reset = TRUE;
            }
            break;
        }
        any = TRUE;
        t.rx_wait = DEFAULT_PACE_TIME;
        handle_message(t, info, &reset);
        encore_release_message(t.device, &info);
        if (reset)
            break;
    }
    t.first_reset = FALSE;
    if (reset || (!any && first_wait == INITIAL_TIMEOUT)) {
        reset_log(t, 3);
        t.state = TASKENCORE_RESET;
    } else {
        t.state = TASKENCORE_TX;
    }
}

// TCP: new addresses handed over by a further router's set-up.
void new_address_check(TASKVARS &t) {
    ENCORE_DEVICE &d = encore_device[t.device];
    EnterCriticalSection(&d.cs_new);
    DWORD a1 = d.new_ip[0], a2 = d.new_ip[1];
    d.new_ip[0] = d.new_ip[1] = 0;
    LeaveCriticalSection(&d.cs_new);
    if (!a1 && !a2)
        return;
    encore_hardware_lockw(t.device);
    WORD main = d.hw.main, backup = d.hw.backup;
    d.hw.main = d.hw.backup = d.hw.current = ENCORE_NONE;
    encore_hardware_unlockw(t.device);
    if (main != ENCORE_NONE)
        TCPIPUninstall(main);
    if (backup != ENCORE_NONE && backup != main)
        TCPIPUninstall(backup);
    d.pc.ip_addr1 = a1;
    d.pc.ip_addr2 = a2;
    WORD new_main = ENCORE_NONE, new_backup = ENCORE_NONE;
    MEMIDX router = NULL_MEMIDX;
    ROUTER_AREA a;
    if (area_at(t.device, next_area(t.device, ENCORE_NONE), &a))
        router = a.router_index;
    BOOL ok = TRUE;
    if (a1)
        ok = encore_install(*t.build, t.device, router, &new_main, a1, d.pc.format, 0);
    if (ok && a2 && a2 != a1)
        ok = encore_install(*t.build, t.device, router, &new_backup, a2, d.pc.format, 0);
    if (!ok) {
        dbg_printf("\nENCORE: can't create the SOCKET for IP address %08x", a1);
        if (new_main != ENCORE_NONE)
            TCPIPUninstall(new_main);
        new_main = new_backup = ENCORE_NONE;
    }
    if (new_backup == ENCORE_NONE)
        new_backup = new_main;
    if (new_main == ENCORE_NONE)
        new_main = new_backup;
    encore_hardware_lockw(t.device);
    d.hw.main = new_main;
    d.hw.backup = new_backup;
    d.hw.current = new_backup;
    encore_hardware_unlockw(t.device);
    t.state = TASKENCORE_RESET;
}

} // namespace

BOOL encore_destination_status(WORD device, const char *text) {
    if (!text || !text[0])
        return FALSE; // an empty reply changes nothing
    char dest[ENCORE_NAME_SIZE], dest_area[AREA_NAME_SIZE + 1];
    BOOL ended = FALSE;
    const char *at = field(text, dest, sizeof dest, FALSE, &ended);
    if (!at || !rcl_get_area_name(dest, dest_area, sizeof dest) || !dest[0])
        return FALSE;
    char number[12];
    at = field(at, number, sizeof number, TRUE, &ended);
    if (!at || !number[0] || strspn(number, "0123456789") != strlen(number))
        return FALSE;
    long count = atol(number);
    if (count > ENCORE_MAX_SOURCES)
        return FALSE;
    SOURCE_ENTRY entries[ENCORE_MAX_SOURCES];
    WORD n = 0;
    DWORD all_levels = 0;
    while (n < count && !ended && *at) {
        char ignored[ENCORE_NAME_SIZE], bitmap[12];
        SOURCE_ENTRY &e = entries[n];
        if (!(at = field(at, ignored, sizeof ignored, FALSE, &ended)) ||
            !(at = field(at, ignored, sizeof ignored, FALSE, &ended)) ||
            !(at = field(at, e.name, sizeof e.name, FALSE, &ended)) ||
            !(at = field(at, bitmap, sizeof bitmap, FALSE, &ended)) ||
            !(at = field(at, ignored, sizeof ignored, FALSE, &ended)) ||
            !(at = field(at, ignored, sizeof ignored, TRUE, &ended)))
            return FALSE;
        if (!hex_bitmap(bitmap, &e.bitmap) || !rcl_get_area_name(e.name, e.area, sizeof e.name) ||
            !e.name[0])
            return FALSE;
        all_levels |= e.bitmap;
        n++;
    }
    if (n == 0)
        return TRUE;
    ROUTER_AREA area;
    const char *area_name = dest_area[0] ? dest_area : ENCORE_DEF_AREA;
    if (!find_area(device, area_name, &area)) {
        dbg_printf("\nENCORE: no such area : %s", area_name);
        return TRUE;
    }
    for (WORD i = 0; i < n; i++) {
        char source[ENCORE_NAME_SIZE];
        if (__atomic_load_n(&encore_unique_sources, __ATOMIC_ACQUIRE) &&
            strcmp(normal_area(entries[i].area), normal_area(dest_area)) != 0)
            MySnprintf(source, sizeof source, "%s-%s", entries[i].area, entries[i].name);
        else
            MySnprintf(source, sizeof source, "%s", entries[i].name);
        encore_router_update(lport_of(device), area.router_index, dest, source, entries[i].bitmap,
                             all_levels);
    }
    router_tally_calc_post(TEO_STATUS_CHANGE);
    return TRUE;
}

void encore_router_update(LPORT lport, MEMIDX router, const char *dest_name,
                          const char *source_name, DWORD bitmap, DWORD all_levels) {
    if (count_bits_at_most_one(all_levels)) {
        create_router_input(router, source_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        encore_status_update(lport, router, dest_name, source_name);
    }
    for (int b = 0; b < 32; b++) {
        if (!(bitmap & (1u << b)))
            continue;
        char output[ENCORE_NAME_SIZE + 8], input[ENCORE_NAME_SIZE + 8];
        MySnprintf(output, sizeof output, "%s[%d]", dest_name, b + 1);
        MySnprintf(input, sizeof input, "%s[%d]", source_name, b + 1);
        create_router_input(router, input, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
        encore_status_update(lport, router, output, input);
    }
}

BOOL encore_get_next_router_output(WORD device, char *area_name, char *dest_name,
                                   ENCORE_CURSOR *cursor, WORD *level, MEMIDX *output) {
    area_name[0] = dest_name[0] = 0;
    *output = NULL_MEMIDX;
    WORD start = ENCORE_NONE;
    for (int guard = 0; guard <= ENCORE_MAX_AREA; guard++) {
        BOOL first = FALSE;
        if (cursor->area == ENCORE_NONE) {
            WORD next = next_area(device, cursor->last_area);
            if (next == ENCORE_NONE) {
                report_error(ERR_WARNING, "ENCORE: missing area name");
                return FALSE;
            }
            if (start == ENCORE_NONE)
                start = next;
            else if (next == start)
                return FALSE;
            cursor->area = cursor->last_area = next;
            first = TRUE;
        }
        ROUTER_AREA a;
        if (!area_at(device, cursor->area, &a)) {
            cursor->area = ENCORE_NONE;
            continue;
        }
        for (MEMIDX o = router_output_list_scan(a.oplist_handle, a.router_index, first);
             o != NULL_MEMIDX;
             o = router_output_list_scan(a.oplist_handle, a.router_index, FALSE)) {
            if (router_output_is_salvo(o))
                continue;
            char name[ENCORE_NAME_SIZE] = "";
            WORD l = 0xFFFF;
            if (!get_router_output_name_and_numeric_level(a.router_index, o, name, sizeof name,
                                                          NT_SECONDARY, &l))
                continue;
            MySnprintf(area_name, ENCORE_AREA_NAME, "%s", a.name);
            MySnprintf(dest_name, ENCORE_NAME_SIZE, "%s", name);
            *level = l;
            *output = o;
            return TRUE;
        }
        // Exhausted: on to the next area; FALSE once every area was walked from its start.
        cursor->area = ENCORE_NONE;
    }
    return FALSE;
}

void encore_clear_sb_dest_bit(WORD device) {
    for (WORD i = 0; i < ENCORE_MAX_AREA; i++) {
        ROUTER_AREA a;
        if (!area_at(device, i, &a))
            continue;
        WORD user = router_output_list_register(a.router_index);
        if (user >= 8)
            continue;
        WORD n = 0;
        for (MEMIDX o = router_output_list_scan(user, a.router_index, TRUE);
             o != NULL_MEMIDX && n < MAX_DEST_NUMBER_PER_PORT;
             o = router_output_list_scan(user, a.router_index, FALSE), n++)
            router_output_info_bitset(o, 0, ENCORE_BIT_DEST_SB, 0);
        router_output_list_unregister(user, a.router_index);
    }
}

DWORD encore_task(USER_PTR arg) {
    TASKVARS t = {};
    t.device = static_cast<WORD>(arg);
    ENCORE_DEVICE &d = encore_device[t.device];
    t.build = d.build;
    if (d.name_store == NULL_OBTHDL)
        d.name_store = object_type_create(4, 4, MAX_SD_FULL_NAME + 1, TRUE);
    t.state = TASKENCORE_RESET;
    t.active = AS_IDLE;
    t.first_reset = TRUE;
    t.output_area = {ENCORE_NONE, ENCORE_NONE};
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (running(t) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0) {
        }
    while (running(t)) {
        if (t.sleep) {
            t.sleep = FALSE;
            nap(t, 500);
        }
        BOOL active = xover_local_active(THIS_UNIT);
        if (t.active == AS_IDLE) {
            t.active = active ? AS_ACTIVE : AS_INACTIVE;
        } else if (active && t.active == AS_INACTIVE) {
            t.active = AS_ACTIVE;
            t.state = TASKENCORE_RESET;
        } else if (!active && t.active == AS_ACTIVE) {
            t.active = AS_INACTIVE;
        }
        if (t.active == AS_INACTIVE) {
            nap(t, 500);
        } else {
            encore_port_lock(t.device, 0);
            if (t.build->tcp)
                new_address_check(t);
            if (d.hw.main == ENCORE_NONE && d.hw.backup == ENCORE_NONE)
                t.sleep = TRUE;
            else if (t.state == TASKENCORE_RESET)
                reset_step(t);
            else if (t.state == TASKENCORE_TX)
                transmit_step(t);
            else
                receive_step(t);
            encore_port_unlock(t.device, 0);
            // A set-up or removal waiting for the device goes first (for 100 ms at most).
            for (int i = 0; i < 100 && __atomic_load_n(&d.lockw_waiting, __ATOMIC_ACQUIRE) > 0; i++)
                Sleep(1);
        }
        if (exec_task_return(__atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE)))
            break;
    }
    TASKHDL task = __atomic_load_n(&d.task_no, __ATOMIC_ACQUIRE);
    // The remover waits for this; nothing of the device is touched afterwards.
    __atomic_store_n(&d.task_no, NULL_TASK, __ATOMIC_RELEASE);
    exec_task_terminate(task);
}

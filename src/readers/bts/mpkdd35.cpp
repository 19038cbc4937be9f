// The MPK panel bus reader of the DD35 and Kayak switchers: the byte handler's receive state
// machine (breaks, poll numbers, counts, checksums, ACK and NAK, poll answers), the per-device
// reply rings, poll-number assignment and resets, the port task, lamp bytes into crosspoints,
// display texts into input names, the port options and the set-up and removal of switchers.
// The router model announces outputs under its own lock, so bus creation is handed to the port
// task through a small request ring and never takes the port lock there.
#include "readers/bts/mpkdd35.h"

#include <cctype>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/zebarg.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "port/win32.h"
#include "readers/handlers.h"
#include "readers/readtake.h"
#include "readers/serline.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"

MPKDD35_PORT mpkDD35_port[MPK_MAX_PORT];
MPKDD35_DEVICE mpkDD35_device_ctrl[MPK_MAX_DEVICE];
MPKDD35_SWTR mpkDD35_swtr[MPK_MAX_SWTR];
MPKDD35_BUS mpkDD35_bus_ctrl[MPK_MAX_BUS];
MPKDD35_LOOKUP mpkDD35_port_lookup[MPK_LPORTS];
BYTE mpkDD35a_event[MAX_MPKDD35A_EVENT];

namespace {

// The tables' rows: a name per lamp bit of five status bytes.
struct NameTable {
    char n[3][40][MPK_MAX_INAME_SIZE + 1];
};

constexpr NameTable dd35_table() {
    NameTable t{};
    auto put = [](char *dst, const char *src) {
        for (int i = 0; src[i] && i < MPK_MAX_INAME_SIZE; i++)
            dst[i] = src[i];
    };
    auto number = [](char *dst, int v) {
        if (v >= 100)
            *dst++ = static_cast<char>('0' + v / 100);
        if (v >= 10)
            *dst++ = static_cast<char>('0' + v / 10 % 10);
        *dst = static_cast<char>('0' + v % 10);
    };
    auto named = [&](char *dst, const char *head, int v) {
        int i = 0;
        while (head[i]) {
            dst[i] = head[i];
            i++;
        }
        number(dst + i, v);
    };
    for (int c = 0; c < 32; c++)
        number(t.n[0][c], c + 1);
    const char *row0[] = {"MAIN", "ME1", "ME2", "ME3", "CLEAN", "DSK1", "DSK2", "DSK3"};
    for (int c = 0; c < 8; c++)
        put(t.n[0][32 + c], row0[c]);
    for (int c = 0; c < 16; c++)
        number(t.n[1][c], 33 + c);
    for (int c = 0; c < 15; c++)
        named(t.n[1][16 + c], "AUX", c + 1);
    const char *row1[] = {"", "XDSK1V", "XDSK1K", "", "XDSK2V", "XDSK2K", "", "XDSK3V", "XDSK3K"};
    for (int c = 0; c < 9; c++)
        put(t.n[1][31 + c], row1[c]);
    for (int c = 0; c < 35; c++)
        number(t.n[2][c], 49 + c);
    for (int c = 0; c < 5; c++)
        named(t.n[2][35 + c], "AUX", 16 + c);
    return t;
}

constexpr NameTable kayak_table() {
    NameTable t{};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 40; c++) {
            int v = r * 40 + c + 1;
            char *dst = t.n[r][c];
            if (v >= 100)
                *dst++ = static_cast<char>('0' + v / 100);
            if (v >= 10)
                *dst++ = static_cast<char>('0' + v / 10 % 10);
            *dst = static_cast<char>('0' + v % 10);
        }
    return t;
}

constexpr NameTable DD35_NAMES = dd35_table();
constexpr NameTable KAYAK_NAMES = kayak_table();

constexpr WORD NO_SWTR = MPK_MAX_SWTR;
constexpr WORD NO_PORT = MPK_MAX_PORT;
constexpr WORD NO_BUS = MPK_MAX_BUS;
constexpr WORD NO_DEVICE = MPK_MAX_DEVICE;
constexpr LPORT NO_LPORT = 0xFFFF;
constexpr WORD NAME_LIST_SIZE = 500;
constexpr DWORD TAKE_TIMEOUT = 1000;
constexpr int32_t NUM_IPNAME_PER_DEVICE = 3;
constexpr WORD NUM_IPNAME_PER_PORT = 62;
constexpr WORD EV_TXFULL = 15, EV_BREAK = 2, EV_POLL = 3, EV_ACK = 4, EV_NAK = 5, EV_BADCOUNT = 6,
               EV_OVERRUN = 7;

WORD mpkdd35portfreelist[MPK_MAX_PORT];
WORD mpkdd35porttop = 0;
WORD mpkDD35devfreelist[MPK_MAX_DEVICE];
WORD mpkDD35devtop = 0;
WORD mpkdd35swtrfreelist[MPK_MAX_SWTR];
WORD mpkdd35swtrtop = 0;
WORD mpkDD35busfreelist[MPK_MAX_BUS];
WORD mpkDD35bustop = 0;
BOOL mailboxes_made = FALSE;
BOOL timer_hooked = FALSE;

// Bus creations the router model asked for, one per port of the switcher, each done by that
// port's task under its port lock. bus_request_cs also guards the device and bus free lists
// and the bus records' allocation, which the two ports of a switcher share; nothing else is
// taken inside it.
struct BusRequest {
    WORD port_idx;
    MEMIDX router;
    MEMIDX output;
    DWORD address;
    char name[IO_NAME_SIZE]; // the output's, when it was offered
};
constexpr WORD BUS_REQUESTS = 64;
BusRequest bus_requests[BUS_REQUESTS];
WORD bus_request_count = 0;
RAW_CRITICAL_SECTION bus_request_cs;
BOOL bus_request_cs_made = FALSE;

BYTE mpk_nibble(char c) {
    return static_cast<BYTE>(isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                    : (toupper(c) - 'A' + 10));
}

template <typename T> T load(const T *v) {
    return __atomic_load_n(v, __ATOMIC_ACQUIRE);
}
template <typename T> void store(T *v, T x) {
    __atomic_store_n(v, x, __ATOMIC_RELEASE);
}

void count_event(LPORT lport, WORD event) {
    if (event < MAX_MPKDD35A_EVENT && (debug_channel_now() == lport || debug_channel_now() == 0xFF))
        __atomic_fetch_add(&mpkDD35a_event[event], 1, __ATOMIC_RELAXED);
}

BOOL debug_on(LPORT lport) {
    return debug_channel_now() == lport;
}

WORD port_index(const MPKDD35_PORT *p) {
    return static_cast<WORD>(p - mpkDD35_port);
}

// The byte handler's way to a port record: the lookup is written under the port lock by
// set-up and removal, and removal stops the handler's calls before the record goes.
MPKDD35_PORT *port_of_handler(LPORT lport) {
    if (lport >= MPK_LPORTS)
        return nullptr;
    WORD idx = load(&mpkDD35_port_lookup[lport].port_idx);
    return idx < MPK_MAX_PORT ? &mpkDD35_port[idx] : nullptr;
}

void send_single(LPORT lport, BYTE b) {
    AsyncTXECtrl(lport, TRUE);
    AsyncSendSingleChar(lport, b);
    AsyncTXEOff(lport);
}

void rx_discard(MPKDD35_PORT *p) {
    p->_rx_put1 = p->_rx_put2;
    p->_rx_state = MPK_RXS_IDLE;
}

void rx_post(MPKDD35_PORT *p) {
    MAILBOX_DATA datum = {};
    exec_mailbox_post(&datum, &p->rx_rdy);
}

// A reply cut off part way, by the next poll or a break, is dropped with the rest of its
// device's queue: the main gave up on it. A reply whose last byte is out is only finished.
void tx_abort_partial(MPKDD35_PORT *p) {
    WORD dev = load(&p->_tx_device);
    if (dev >= MPK_MAX_DEVICE)
        return;
    MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
    if (load(&d._tx_buffer[load(&d._tx_get)].bytecount) > 0)
        store(&d._tx_get, load(&d._tx_put2));
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    AsyncTXEOff(p->logical_port);
    store(&p->_tx_device, MPK_NULL_DEVICE);
}

void rx_poll(MPKDD35_PORT *p, BYTE poll) {
    store(&p->poll_time[poll], static_cast<LONG>(read_timer_tick()));
    __atomic_fetch_or(&p->poll_event[poll / 8], static_cast<BYTE>(1u << (poll % 8)),
                      __ATOMIC_RELAXED);
    count_event(p->logical_port, EV_POLL);
    WORD dev = load(&p->device_by_poll[poll]);
    if (dev < MPK_MAX_DEVICE) {
        tx_abort_partial(p);
        store(&p->_tx_device, dev);
        MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
        WORD get = load(&d._tx_get);
        if (get == load(&d._tx_put2)) {
            send_single(p->logical_port, MPK_ACK);
            count_event(p->logical_port, EV_ACK);
            store(&p->_tx_device, MPK_NULL_DEVICE);
        } else {
            get = static_cast<WORD>((get + 1) % MPK_TX_SLOTS);
            MPK_TXBUFFER &t = d._tx_buffer[get];
            store(&d._tx_get, get);
            AsyncTXECtrl(p->logical_port, TRUE);
            store(&t.sent, WORD{1});
            store(&t.bytecount, static_cast<WORD>(t.bytecount - 1));
            AsyncSendChar(p->logical_port, t.buffer[0]);
            AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, ASYNC_ENABLE_TX);
        }
    }
    rx_discard(p);
    rx_post(p);
}

// Every message is checked; one for a poll number no device of the port holds is dropped
// once its checksum is found good.
const MPK_RX_RULES<MPKDD35_PORT> rx_rules = {
    .poll = rx_poll,
    .held = [](MPKDD35_PORT *p, BYTE poll) -> BOOL {
        return load(&p->device_by_poll[poll]) < MPK_MAX_DEVICE;
    },
    .answer =
        [](MPKDD35_PORT *p, BYTE b) {
            send_single(p->logical_port, b);
            count_event(p->logical_port, b == MPK_ACK ? EV_ACK : EV_NAK);
        },
    .post = rx_post,
    .foreign_dropped_at_count = FALSE,
    .bad_count = [](MPKDD35_PORT *p) { count_event(p->logical_port, EV_BADCOUNT); },
};

void rx_byte(MPKDD35_PORT *p, BYTE b) {
    mpk_rx_byte(p, b, rx_rules);
}

void rx_break(MPKDD35_PORT *p) {
    count_event(p->logical_port, EV_BREAK);
    tx_abort_partial(p);
    p->_rx_checksum = 0;
    WORD next = static_cast<WORD>((p->_rx_put2 + 1) % MPK_RX_SLOTS);
    // A full ring drops the new message: writing over the newest unread entry could hand the
    // task a message half old, half new.
    if (next == load(&p->_rx_get)) {
        count_event(p->logical_port, EV_OVERRUN);
        rx_discard(p);
        return;
    }
    p->_rx_put1 = next;
    p->_rx_state = MPK_RXS_GET_POLL_NO;
}

void tx_ready(MPKDD35_PORT *p) {
    WORD dev = load(&p->_tx_device);
    if (dev >= MPK_MAX_DEVICE) {
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        return;
    }
    MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
    MPK_TXBUFFER &t = d._tx_buffer[load(&d._tx_get)];
    WORD left = load(&t.bytecount), sent = load(&t.sent);
    if (left > 0 && sent < MPK_MSG_SIZE) {
        store(&t.bytecount, static_cast<WORD>(left - 1));
        store(&t.sent, static_cast<WORD>(sent + 1));
        AsyncSendChar(p->logical_port, t.buffer[sent]);
        return;
    }
    AsyncTXEOff(p->logical_port);
    AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
    store(&p->_tx_device, MPK_NULL_DEVICE);
}

// ---- Replies ----

// Queues a whole frame for the device holding poll; FALSE when none or its ring is full.
BOOL tx_queue(MPKDD35_PORT *p, BYTE poll, const BYTE *frame, WORD length, BOOL report) {
    WORD dev = p->device_by_poll[poll];
    if (dev >= MPK_MAX_DEVICE) {
        if (report)
            report_error(ERR_SOFTWARE, "Null device after main_def_poll");
        return FALSE;
    }
    if (!mpk_tx_ring_put(mpkDD35_device_ctrl[dev], frame, length)) {
        count_event(p->logical_port, EV_TXFULL);
        if (report)
            report_error(ERR_SOFTWARE, "tx buffer full");
        return FALSE;
    }
    if (debug_on(p->logical_port)) {
        dbg_printf("\nDD35(%d) TX: SX %02x %02x %s ", p->logical_port, frame[1], frame[2],
                   frame[3] == PFX_MAIN_IS_BACK ? "MIB" : "PIN");
        for (WORD i = 4; i < length; i++)
            dbg_printf("%02x ", frame[i]);
    }
    return TRUE;
}

void device_lose_poll(MPKDD35_PORT *p, WORD dev) {
    MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
    if (d.poll_no != MPK_NULL_POLL_NO && load(&p->device_by_poll[d.poll_no]) == dev)
        store(&p->device_by_poll[d.poll_no], MPK_NULL_DEVICE);
    d.poll_no = MPK_NULL_POLL_NO;
    d.reset = TRUE;
}

void device_clear(WORD dev) {
    MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
    d.poll_no = MPK_NULL_POLL_NO;
    d.long_poll_no = 0;
    d.queued = FALSE;
    d.reset = TRUE;
    d.bus_idx = NO_BUS;
    d.dno = 0;
    memset(d.parallel_in_bytes, 0, sizeof d.parallel_in_bytes);
    memset(d._tx_buffer, 0, sizeof d._tx_buffer);
    store(&d._tx_get, static_cast<WORD>(0));
    d._tx_put1 = 0;
    store(&d._tx_put2, static_cast<WORD>(0));
}

// A free device record appended to the port's devices; NO_DEVICE (reported) when none is free.
WORD device_take(MPKDD35_PORT *p) {
    EnterRawCriticalSection(&bus_request_cs);
    WORD dev = NO_DEVICE;
    if (mpkDD35devtop > 0 && p->device_count < MPK_MAX_DEVICE)
        dev = mpkDD35devfreelist[--mpkDD35devtop];
    LeaveRawCriticalSection(&bus_request_cs);
    if (dev == NO_DEVICE) {
        report_error(ERR_WARNING, "too many MPK devices");
        return NO_DEVICE;
    }
    device_clear(dev);
    mpkDD35_device_ctrl[dev].queued = TRUE;
    p->devices[p->device_count++] = dev;
    return dev;
}

// Takes the device off the port (its poll number given back) and frees the record.
void device_release(MPKDD35_PORT *p, WORD dev) {
    WORD i = 0;
    while (i < p->device_count && p->devices[i] != dev)
        i++;
    if (i == p->device_count || !mpkDD35_device_ctrl[dev].queued) {
        report_error(ERR_SOFTWARE, "MPK device without queue element");
    } else {
        memmove(&p->devices[i], &p->devices[i + 1],
                (p->device_count - i - 1) * sizeof p->devices[0]);
        p->device_count--;
    }
    device_lose_poll(p, dev);
    if (load(&p->_tx_device) == dev) {
        AsyncEnableInterrupt(p->logical_port, ASYNC_ENABLE_TX, 0);
        store(&p->_tx_device, MPK_NULL_DEVICE);
    }
    mpkDD35_device_ctrl[dev].queued = FALSE;
    mpkDD35_device_ctrl[dev].bus_idx = NO_BUS;
    EnterRawCriticalSection(&bus_request_cs);
    if (mpkDD35devtop < MPK_MAX_DEVICE)
        mpkDD35devfreelist[mpkDD35devtop++] = dev;
    LeaveRawCriticalSection(&bus_request_cs);
}

void port_clear(MPKDD35_PORT *p) {
    p->logical_port = NO_LPORT;
    store(&p->task_no, static_cast<TASKHDL>(NULL_TASK));
    store(&p->run, FALSE);
    p->router_index = NULL_MEMIDX;
    p->oplist_handle = MPK_NULL_USER;
    p->poll_timeout = MPK_POLL_TIMEOUT;
    p->_rx_bytecount = 0;
    p->_rx_checksum = 0;
    p->_rx_state = MPK_RXS_IDLE;
    store(&p->_rx_get, static_cast<WORD>(0));
    p->_rx_put1 = 0;
    store(&p->_rx_put2, static_cast<WORD>(0));
    p->device_count = 0;
    p->bus_count = 0;
    LONG now = static_cast<LONG>(read_timer_tick());
    for (int i = 0; i < 256; i++) {
        store(&p->device_by_poll[i], MPK_NULL_DEVICE);
        store(&p->poll_time[i], now);
    }
    memset(p->poll_event, 0, sizeof p->poll_event);
    p->device_delete = FALSE;
    store(&p->_tx_device, MPK_NULL_DEVICE);
    p->comled_handle = NULL_COMLED_HANDLE;
    p->input_names = DD35_NAMES.n;
    p->main_is_back_sent = FALSE;
    memset(p->parallel_in_bytes, 0, sizeof p->parallel_in_bytes);
    p->pi_count = 0;
    p->silence = 0;
}

void bus_clear(MPKDD35_BUS &b) {
    b.router_index = NULL_MEMIDX;
    b.output_index = NULL_MEMIDX;
    b.output_name[0] = 0;
    for (auto &row : b.device_list)
        for (WORD &d : row)
            d = NO_DEVICE;
    memset(b.status_new, 0, sizeof b.status_new);
    memset(b.status, 0, sizeof b.status);
    b.port_bitmap = 0;
    b.used = FALSE;
}

// The switcher's ports, the given one first: their records (NO_PORT where none).
WORD swtr_ports(LPORT lport, WORD out[MPK_MAX_PORT_PER_SWTR]) {
    out[0] = out[1] = NO_PORT;
    if (lport >= MPK_LPORTS)
        return 0;
    WORD s = mpkDD35_port_lookup[lport].swtr_idx;
    if (s >= MPK_MAX_SWTR)
        return 0;
    WORD n = 0;
    WORD own = mpkDD35_port_lookup[lport].port_idx;
    if (own < MPK_MAX_PORT)
        out[n++] = own;
    for (WORD i = 0; i < mpkDD35_swtr[s].port_asn && i < MPK_MAX_PORT_PER_SWTR; i++)
        if (mpkDD35_swtr[s].port_idx[i] != own && n < MPK_MAX_PORT_PER_SWTR)
            out[n++] = mpkDD35_swtr[s].port_idx[i];
    return n;
}

// The output of name on router now: output while it still has the name, else the one that has
// it (NULL_MEMIDX when none does).
MEMIDX output_named(MEMIDX router, MEMIDX output, const char *name) {
    router_lock lock;
    if (router_output_named_held(output, router, name, NT_SECONDARY))
        return output;
    return router_output_index_held(router, name, NT_SECONDARY);
}

// The bus's output now, kept again when it was made again under its name; NULL_MEMIDX when the
// bus has none (its output deleted and not made again). With the serial of the record found, read
// in the hold that found it, for a write that follows in holds of its own.
ROUTER_KEPT bus_output_kept(MPKDD35_BUS &bus) {
    MEMIDX router = load(&bus.router_index), kept = load(&bus.output_index);
    if (router == NULL_MEMIDX || kept == NULL_MEMIDX)
        return {NULL_MEMIDX, 0};
    ROUTER_KEPT output;
    {
        router_lock lock;
        output = router_output_kept(output_named(router, kept, bus.output_name));
    }
    if (output.index != NULL_MEMIDX && output.index != kept) {
        EnterRawCriticalSection(&bus_request_cs);
        if (load(&bus.output_index) == kept)
            store(&bus.output_index, output.index);
        LeaveRawCriticalSection(&bus_request_cs);
    }
    return output;
}

MEMIDX bus_output(MPKDD35_BUS &bus) {
    return bus_output_kept(bus).index;
}

// This port's share of the bus of an output: the bus record (found, or taken when the switcher's
// other port has not made it yet) and three devices on this port. The bus of an output is the
// bus of its name: an output deleted and made again under it joins the bus it had.
void bus_join(MPKDD35_PORT *p, MEMIDX router, MEMIDX output, DWORD address, const char *name) {
    output = output_named(router, output, name);
    if (output == NULL_MEMIDX)
        return; // deleted since it was offered: its name, made again, is offered again
    WORD pi = port_index(p);
    WORD bi = NO_BUS;
    EnterRawCriticalSection(&bus_request_cs);
    for (WORD b = 0; b < MPK_MAX_BUS && bi == NO_BUS; b++)
        if (mpkDD35_bus_ctrl[b].used && load(&mpkDD35_bus_ctrl[b].router_index) == router &&
            (load(&mpkDD35_bus_ctrl[b].output_index) == output ||
             strcmp(mpkDD35_bus_ctrl[b].output_name, name) == 0))
            bi = b;
    BOOL mine = bi != NO_BUS && (mpkDD35_bus_ctrl[bi].port_bitmap & (1u << pi));
    if (bi == NO_BUS && mpkDD35bustop > 0) {
        bi = mpkDD35busfreelist[--mpkDD35bustop];
        bus_clear(mpkDD35_bus_ctrl[bi]);
        mpkDD35_bus_ctrl[bi].used = TRUE;
        store(&mpkDD35_bus_ctrl[bi].router_index, router);
    }
    if (bi != NO_BUS) {
        MySnprintf(mpkDD35_bus_ctrl[bi].output_name, sizeof mpkDD35_bus_ctrl[bi].output_name, "%s",
                   name);
        store(&mpkDD35_bus_ctrl[bi].output_index, output);
    }
    if (bi != NO_BUS)
        mpkDD35_bus_ctrl[bi].port_bitmap |= 1u << pi;
    LeaveRawCriticalSection(&bus_request_cs);
    if (bi == NO_BUS) {
        report_error(ERR_WARNING, "too many buses");
        return;
    }
    if (mine)
        return; // made already
    MPKDD35_BUS &bus = mpkDD35_bus_ctrl[bi];
    if (p->bus_count < MPK_MAX_BUS)
        p->buses[p->bus_count++] = bi;
    for (WORD i = 0; i < 3; i++) {
        WORD dev = device_take(p);
        if (dev == NO_DEVICE)
            break;
        MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
        d.long_poll_no = address + i;
        d.bus_idx = bi;
        d.dno = i;
        bus.device_list[pi][i] = dev;
    }
}

void bus_requests_run(MPKDD35_PORT *p) {
    BusRequest mine[BUS_REQUESTS];
    WORD n = 0, kept = 0;
    EnterRawCriticalSection(&bus_request_cs);
    for (WORD i = 0; i < bus_request_count; i++) {
        if (bus_requests[i].port_idx == port_index(p))
            mine[n++] = bus_requests[i];
        else
            bus_requests[kept++] = bus_requests[i];
    }
    bus_request_count = kept;
    LeaveRawCriticalSection(&bus_request_cs);
    for (WORD i = 0; i < n; i++)
        bus_join(p, mine[i].router, mine[i].output, mine[i].address, mine[i].name);
}

void bus_requests_drop(WORD port_idx) {
    EnterRawCriticalSection(&bus_request_cs);
    WORD kept = 0;
    for (WORD i = 0; i < bus_request_count; i++)
        if (bus_requests[i].port_idx != port_idx)
            bus_requests[kept++] = bus_requests[i];
    bus_request_count = kept;
    LeaveRawCriticalSection(&bus_request_cs);
}

void display_set(MPKDD35_PORT *p, WORD dev, const MPK_RXBUFFER &m) {
    if (p->router_index == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "DD35 display text without a router");
        return;
    }
    if (m.bytecount < 2)
        return;
    WORD input_no = lpoll_ipnum(mpkDD35_device_ctrl[dev].long_poll_no, m.buffer[1]);
    if (input_no == 0)
        return;
    char name[16];
    MySnprintf(name, sizeof name, "%d", input_no);
    const ROUTER_KEPT input = reader_input_made(p->router_index, name, NT_SECONDARY);
    if (input.index == NULL_MEMIDX) {
        report_error(ERR_SOFTWARE, "DD35 input not made");
        return;
    }
    WORD length = m.bytecount > 4 ? m.buffer[4] : 0;
    WORD avail = m.bytecount > 5 ? static_cast<WORD>(m.bytecount - 5) : 0;
    if (length > avail)
        length = avail;
    const char *text = reinterpret_cast<const char *>(m.buffer + 5);
    WORD start = 0;
    while (start < length && text[start] == ' ')
        start++;
    WORD end = length;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == 0))
        end--;
    char label[81];
    MySnprintf(label, sizeof label, "%.*s", static_cast<int>(end - start), text + start);
    set_router_input_name_kept(input, label, label);
}

} // namespace

// ---- Tables and look-ups ----

const char (*mpkDD35_inputs)[40][MPK_MAX_INAME_SIZE + 1] = DD35_NAMES.n;
const char (*kayak_inputs)[40][MPK_MAX_INAME_SIZE + 1] = KAYAK_NAMES.n;

MPKDD35_PORT *mpkDD35_port_of(LPORT lport) {
    return port_of_handler(lport);
}

BOOL ipname_lpoll(DWORD long_poll_no) {
    if (long_poll_no < 0x1000 || long_poll_no > 0x10FF)
        return FALSE;
    DWORD low = long_poll_no & 0xF, second = (long_poll_no >> 4) & 0xF;
    if (low > 9 || second > 9)
        return FALSE;
    DWORD n = second * 10 + low;
    return n >= 1 && n <= 21;
}

WORD lpoll_ipnum(DWORD long_poll_no, WORD ip_no) {
    if (!ipname_lpoll(long_poll_no) || ip_no >= NUM_IPNAME_PER_DEVICE)
        return 0;
    DWORD n = ((long_poll_no >> 4) & 0xF) * 10 + (long_poll_no & 0xF);
    DWORD input = 3 * n - 2 + ip_no;
    return input > NUM_IPNAME_PER_PORT ? 0 : static_cast<WORD>(input);
}

WORD mpkdd35_find_device_by_lpoll(WORD port_idx, DWORD long_poll_no) {
    if (port_idx >= MPK_MAX_PORT)
        return MPK_NULL_DEVICE;
    const MPKDD35_PORT &p = mpkDD35_port[port_idx];
    for (WORD i = 0; i < p.device_count; i++)
        if (mpkDD35_device_ctrl[p.devices[i]].long_poll_no == long_poll_no)
            return p.devices[i];
    return MPK_NULL_DEVICE;
}

// ---- Byte handler ----

void mpkDD35_interrupt(WORD port, WORD interrupt_type, void *) {
    static constexpr MPK_BYTE_HANDLER<MPKDD35_PORT> handler = {
        .rx_byte = rx_byte,
        .rx_break = rx_break,
        .rx_fault = [](MPKDD35_PORT *p) { p->_rx_state = MPK_RXS_IDLE; },
        .tx_ready = tx_ready,
        .trace =
            [](WORD port, BYTE b) {
                if (debug_on(port) && (debug_output_verbosity & 0x100))
                    dbg_printf("%d:%02x ", port, b);
            },
    };
    mpk_interrupt(port, interrupt_type, port_of_handler(port), handler);
}

void mpkDD35_rx_byte(MPKDD35_PORT *p, BYTE b, BOOL brk) {
    if (brk)
        rx_break(p);
    else
        rx_byte(p, b);
}

// ---- Replies, poll numbers and resets (port task) ----

BOOL mpkDD35_send_main_is_back(MPKDD35_PORT *p, BYTE poll_no) {
    p->main_is_back_sent = TRUE;
    BYTE frame[5] = {MPK_STX, poll_no, 2, PFX_MAIN_IS_BACK, static_cast<BYTE>(-(poll_no + 7))};
    return tx_queue(p, poll_no, frame, sizeof frame, TRUE);
}

BOOL mpkDD35_send_byte_in(MPKDD35_PORT *p, BYTE poll_no, BYTE byte_no) {
    WORD dev = p->device_by_poll[poll_no];
    BYTE v = dev < MPK_MAX_DEVICE && byte_no < 5
                 ? mpkDD35_device_ctrl[dev].parallel_in_bytes[byte_no]
                 : 0;
    BYTE frame[7] = {MPK_STX, poll_no, 4, PFX_PARALLEL_IN, byte_no, v, 0};
    frame[6] = static_cast<BYTE>(-(poll_no + 4 + PFX_PARALLEL_IN + byte_no + v));
    return tx_queue(p, poll_no, frame, sizeof frame, FALSE);
}

// The device takes poll_no from whoever holds it; a device marked reset announces itself.
static void device_take_poll(MPKDD35_PORT *p, WORD dev, BYTE poll_no) {
    WORD holder = p->device_by_poll[poll_no];
    if (holder < MPK_MAX_DEVICE && holder != dev) {
        mpkDD35_device_ctrl[holder].poll_no = MPK_NULL_POLL_NO;
        mpkDD35_device_ctrl[holder].reset = TRUE;
        if (debug_on(p->logical_port))
            dbg_printf("\nDD35(%d) device %08lx spoll nulled by spoll reassignment",
                       p->logical_port,
                       static_cast<unsigned long>(mpkDD35_device_ctrl[holder].long_poll_no));
    }
    MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
    if (d.poll_no != MPK_NULL_POLL_NO && d.poll_no != poll_no &&
        p->device_by_poll[d.poll_no] == dev)
        store(&p->device_by_poll[d.poll_no], MPK_NULL_DEVICE);
    d.poll_no = poll_no;
    store(&p->device_by_poll[poll_no], dev);
    if (d.reset && mpkDD35_send_main_is_back(p, poll_no))
        d.reset = FALSE;
    store(&p->poll_time[poll_no], static_cast<LONG>(read_timer_tick()));
}

void mpkdd35_assign_device_poll(WORD port_idx, DWORD long_poll_no, BYTE poll_no) {
    if (port_idx >= MPK_MAX_PORT || poll_no == MPK_NULL_POLL_NO)
        return;
    MPKDD35_PORT *p = &mpkDD35_port[port_idx];
    WORD dev = mpkdd35_find_device_by_lpoll(port_idx, long_poll_no);
    if (dev == MPK_NULL_DEVICE) {
        if (!ipname_lpoll(long_poll_no))
            return;
        dev = device_take(p);
        if (dev == NO_DEVICE)
            return;
        mpkDD35_device_ctrl[dev].long_poll_no = long_poll_no;
    }
    device_take_poll(p, dev, poll_no);
    for (WORD i = 0; i < p->pi_count && i < MPK_PIBYTES; i++)
        if (p->parallel_in_bytes[i].mpk_address == long_poll_no)
            memcpy(mpkDD35_device_ctrl[dev].parallel_in_bytes, p->parallel_in_bytes[i].bytes, 5);
}

void mpkDD35_reset(MPKDD35_PORT *p, BYTE poll_no) {
    if (poll_no == MPK_NULL_POLL_NO) {
        for (WORD i = 0; i < p->device_count; i++)
            if (mpkDD35_device_ctrl[p->devices[i]].poll_no != MPK_NULL_POLL_NO)
                device_lose_poll(p, p->devices[i]);
    } else {
        WORD dev = p->device_by_poll[poll_no];
        if (dev < MPK_MAX_DEVICE && mpkDD35_device_ctrl[dev].poll_no != MPK_NULL_POLL_NO)
            device_lose_poll(p, dev);
    }
    if (debug_on(p->logical_port))
        dbg_printf("\ndevc reset %d at %u ", poll_no, static_cast<unsigned>(read_timer_tick()));
}

void mpkDD35_device_reset_check(MPKDD35_PORT *p) {
    LONG now = static_cast<LONG>(read_timer_tick());
    for (WORD i = 0; i < p->device_count; i++) {
        WORD dev = p->devices[i];
        MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
        if (d.poll_no == MPK_NULL_POLL_NO)
            continue;
        LONG since = now - load(&p->poll_time[d.poll_no]);
        if (since < p->poll_timeout) {
            comled_update(p->comled_handle, MPK_LINK_MS);
            continue;
        }
        if (debug_on(p->logical_port))
            dbg_printf("\ndevc reset %d at %ld lpoll=%08lx ", d.poll_no, static_cast<long>(now),
                       static_cast<unsigned long>(d.long_poll_no));
        device_lose_poll(p, dev);
    }
}

// ---- Lamp bytes and buses ----

void mpkDD35_status_update(MPKDD35_PORT *p, WORD device, WORD parallel_port, BYTE data) {
    if (parallel_port >= MPK_STATUS_BYTES || device >= MPK_MAX_DEVICE)
        return;
    MPKDD35_DEVICE &d = mpkDD35_device_ctrl[device];
    if (d.bus_idx >= MPK_MAX_BUS || d.dno > 2)
        return;
    mpkDD35_bus_ctrl[d.bus_idx].status_new[d.dno][parallel_port] = data;
    if (debug_on(p->logical_port) && (debug_output_verbosity & 4))
        dbg_printf("\nDD35(%d): stsupd: bus=%d dno=%d prt=%d data=%d ", p->logical_port, d.bus_idx,
                   d.dno, parallel_port, data);
}

WORD mpkDD35_input_list(const MPKDD35_PORT *p, WORD dno, WORD parallel_port, BYTE status,
                        char *list, WORD length) {
    if (length)
        list[0] = 0;
    WORD row = static_cast<WORD>(dno + parallel_port / 5);
    if (row > 2 || !p->input_names)
        return 0;
    WORD count = 0, used = 0;
    for (WORD k = 0; k < 8; k++) {
        if (!(status & (1u << k)))
            continue;
        if (length - used <= MPK_MAX_INAME_SIZE)
            break;
        const char *name = p->input_names[row][(parallel_port % 5) * 8 + k];
        size_t n = strnlen(name, MPK_MAX_INAME_SIZE);
        memcpy(list + used, name, n);
        used = static_cast<WORD>(used + n);
        list[used++] = 0;
        count++;
    }
    return count;
}

void mpkDD35_bus_status_evaluate(MPKDD35_PORT *p) {
    WORD pi = port_index(p);
    BOOL change = FALSE;
    for (WORD k = 0; k < p->bus_count; k++) {
        MPKDD35_BUS &bus = mpkDD35_bus_ctrl[p->buses[k]];
        MEMIDX router = load(&bus.router_index);
        ROUTER_KEPT output = bus_output_kept(bus);
        if (router == NULL_MEMIDX || output.index == NULL_MEMIDX)
            continue;
        for (WORD i = 0; i < 3; i++) {
            WORD dev = bus.device_list[pi][i];
            if (dev >= MPK_MAX_DEVICE || mpkDD35_device_ctrl[dev].poll_no == MPK_NULL_POLL_NO)
                continue;
            for (WORD j = 0; j < MPK_STATUS_BYTES; j++) {
                BYTE old = bus.status[i][j], now = bus.status_new[i][j];
                if (old == now)
                    continue;
                char list[NAME_LIST_SIZE];
                BYTE off = static_cast<BYTE>(old & ~now);
                WORD n = mpkDD35_input_list(p, i, j, off, list, sizeof list);
                if (n && (router_control_output_update(p->logical_port, router, output, n, list,
                                                       ROCC_MIXER | ROCC_OFF | ROCC_HOLDPOST,
                                                       TAKE_TIMEOUT, nullptr) &
                          ROC_RESULT_APPLIED))
                    change = TRUE;
                n = mpkDD35_input_list(p, i, j, now, list, sizeof list);
                if (n && (router_control_output_update(p->logical_port, router, output, n, list,
                                                       ROCC_MIXER | ROCC_HOLDPOST, TAKE_TIMEOUT,
                                                       nullptr) &
                          ROC_RESULT_APPLIED))
                    change = TRUE;
                bus.status[i][j] = now;
            }
        }
    }
    if (change)
        tally_calc_post();
}

void mpkdd35_bus_event_init(WORD port_idx) {
    if (port_idx >= MPK_MAX_PORT)
        return;
    const MPKDD35_PORT &p = mpkDD35_port[port_idx];
    for (WORD k = 0; k < p.bus_count; k++) {
        MEMIDX output = bus_output(mpkDD35_bus_ctrl[p.buses[k]]);
        if (output != NULL_MEMIDX)
            router_output_event_set(output);
    }
}

void mpkDD35_device_delete_check(WORD port_idx, BOOL do_delete) {
    if (port_idx >= MPK_MAX_PORT)
        return;
    MPKDD35_PORT *p = &mpkDD35_port[port_idx];
    for (WORD k = 0; k < p->bus_count;) {
        WORD bi = p->buses[k];
        MPKDD35_BUS &bus = mpkDD35_bus_ctrl[bi];
        MEMIDX output = bus_output(bus);
        BOOL gone = load(&bus.router_index) == NULL_MEMIDX || output == NULL_MEMIDX;
        if (!do_delete && !gone &&
            !(p->device_delete && router_output_event_check(output, MPK_DELETE_TIME))) {
            k++;
            continue;
        }
        for (WORD i = 0; i < 3; i++) {
            WORD dev = bus.device_list[port_idx][i];
            if (dev >= MPK_MAX_DEVICE)
                continue;
            bus.device_list[port_idx][i] = NO_DEVICE;
            device_release(p, dev);
        }
        memmove(&p->buses[k], &p->buses[k + 1], (p->bus_count - k - 1) * sizeof p->buses[0]);
        p->bus_count--;
        EnterRawCriticalSection(&bus_request_cs);
        store(&bus.router_index, NULL_MEMIDX);
        store(&bus.output_index, NULL_MEMIDX);
        bus.port_bitmap &= ~(1u << port_idx);
        if (bus.port_bitmap == 0 && bus.used) {
            bus.used = FALSE;
            if (mpkDD35bustop < MPK_MAX_BUS)
                mpkDD35busfreelist[mpkDD35bustop++] = bi;
        }
        LeaveRawCriticalSection(&bus_request_cs);
    }
    if (do_delete)
        while (p->device_count > 0)
            device_release(p, p->devices[p->device_count - 1]);
}

// ---- Port task ----

void mpkDD35_message_process(MPKDD35_PORT *p, const MPK_RXBUFFER &m) {
    if (m.bytecount == 0)
        return;
    const BYTE *b = m.buffer;
    BYTE poll = m.poll_no;
    WORD dev = poll != MPK_NULL_POLL_NO ? p->device_by_poll[poll] : MPK_NULL_DEVICE;
    switch (b[0]) {
    case PFX_MAIN_DEF_POLL:
        if (m.bytecount >= 6)
            mpkdd35_assign_device_poll(
                port_index(p),
                (DWORD{b[1]} << 24) | (DWORD{b[2]} << 16) | (DWORD{b[3]} << 8) | b[4], b[5]);
        return;
    case PFX_MAIN_RESET:
        if (poll != MPK_NULL_POLL_NO) {
            if (debug_on(p->logical_port))
                dbg_printf("\nDD35(%d): rx'd main reset ", p->logical_port);
            mpkDD35_reset(p, poll);
        }
        return;
    case PFX_PARALLEL_IN:
        if (poll != MPK_NULL_POLL_NO && m.bytecount >= 2)
            mpkDD35_send_byte_in(p, poll, b[1]);
        return;
    case PFX_PARALLEL_OUT:
        if (dev < MPK_MAX_DEVICE && m.bytecount >= 3)
            mpkDD35_status_update(p, dev, b[1], b[2]);
        return;
    case PFX_PARALLEL_OUTS:
        if (dev < MPK_MAX_DEVICE && m.bytecount >= 3)
            for (WORD i = 0; i < b[2] && b[1] + i < MPK_STATUS_BYTES && 3u + i < m.bytecount; i++)
                mpkDD35_status_update(p, dev, static_cast<WORD>(b[1] + i), b[3 + i]);
        return;
    case PFX_DISPLAY_SET:
        if (dev < MPK_MAX_DEVICE)
            display_set(p, dev, m);
        return;
    default:
        return;
    }
}

void mpkDD35_task_pass(MPKDD35_PORT *p, BOOL timed_out) {
    if (timed_out) {
        p->silence += static_cast<int32_t>(MPK_RX_CHECK_TIME);
        if (p->silence > MPK_RX_TIMEOUT - 1) {
            mpkDD35_reset(p, MPK_NULL_POLL_NO);
            if (debug_on(p->logical_port) && (debug_output_verbosity & 1))
                dbg_printf("\nDD35(%d): rx timeout reset ", p->logical_port);
            p->silence = 0;
        }
    } else {
        p->silence = 0;
    }
    if (p->main_is_back_sent) {
        report_error(ERR_INFO, "mkpDD35 main_is_back sent");
        p->main_is_back_sent = FALSE;
    }
    bus_requests_run(p);
    mpkDD35_device_reset_check(p);
    mpkDD35_device_delete_check(port_index(p), FALSE);
    if (debug_on(p->logical_port) && (debug_output_verbosity & 2)) {
        dbg_printf("\nDD35(%d) RX: polls ", p->logical_port);
        for (int i = 0; i < 256; i++)
            if (__atomic_fetch_and(&p->poll_event[i / 8], static_cast<BYTE>(~(1u << (i % 8))),
                                   __ATOMIC_RELAXED) &
                (1u << (i % 8)))
                dbg_printf("%02x ", i);
    }
    // Only what had arrived when the pass began: a bus that never stops must not hold the task.
    const WORD end = load(&p->_rx_put2);
    while (p->_rx_get != end) {
        WORD get = static_cast<WORD>((p->_rx_get + 1) % MPK_RX_SLOTS);
        MPK_RXBUFFER m = p->_rx_buffer[get];
        store(&p->_rx_get, get);
        if (m.bytecount > MPK_MSG_SIZE)
            continue;
        mpkDD35_message_process(p, m);
        comled_update(p->comled_handle, MPK_LINK_MS);
    }
    mpkDD35_bus_status_evaluate(p);
}

static DWORD mpkDD35_task(USER_PTR arg) {
    MPKDD35_PORT *p =
        arg >= 0 && arg < MPK_LPORTS ? port_of_handler(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        report_error(ERR_SOFTWARE, "mpkDD35_task: port without a record");
        return 0;
    }
    LPORT lport = p->logical_port;
    BOOL started = TRUE;
    for (HANDLE h : cfg_setup_wait_ctrl)
        while (started && load(&p->run) && WaitForSingleObject(h, 50) != WAIT_OBJECT_0)
            started = load(&p->run);
    if (load(&p->run)) {
        lockw_logical_port(RM_PHILDD35, lport);
        LONG now = static_cast<LONG>(read_timer_tick());
        for (LONG &t : p->poll_time)
            store(&t, now);
        memset(p->poll_event, 0, sizeof p->poll_event);
        mpkdd35_bus_event_init(port_index(p));
        unlockw_logical_port(RM_PHILDD35, lport);
    }
    while (load(&p->run)) {
        MAILBOX_DATA datum;
        RET_CODE r = exec_mailbox_pend(&datum, &p->rx_rdy, MPK_RX_CHECK_TIME);
        if (!load(&p->run))
            break;
        lockw_logical_port(RM_PHILDD35, lport);
        if (load(&p->run))
            mpkDD35_task_pass(p, r != RET_OK);
        unlockw_logical_port(RM_PHILDD35, lport);
        if (exec_task_return(load(&p->task_no)))
            break;
    }
    TASKHDL task = load(&p->task_no);
    store(&p->task_no, static_cast<TASKHDL>(NULL_TASK));
    exec_task_terminate(task);
}

// ---- Options ----

static void set_poll_timeout(MPKDD35_PORT *p, const char *str) {
    long v = 0;
    BOOL digits = FALSE;
    while (isdigit(static_cast<unsigned char>(*str)) && v < 0x7FFFFFF) {
        v = v * 10 + (*str++ - '0');
        digits = TRUE;
    }
    if (!digits || v < 11)
        report_error(ERR_WARNING, "invalid poll timeout");
    else
        p->poll_timeout = static_cast<LONG>(v);
    char name[40];
    MySnprintf(name, sizeof name, "MPKDD35_POLL_TIMEOUT(%d)", p->logical_port);
    glbvar_printf(name, "%ld", static_cast<long>(p->poll_timeout));
}

static void set_parallel_in_bytes(MPKDD35_PORT *p, const char *str) {
    WORD entry = 0;
    while (*str && entry < MPK_PIBYTES) {
        DWORD address = 0;
        int digits = 0;
        while (isxdigit(static_cast<unsigned char>(*str)) && digits < 8) {
            address = address << 4 | static_cast<DWORD>(mpk_nibble(*str++));
            digits++;
        }
        while (isxdigit(static_cast<unsigned char>(*str)))
            str++;
        if (digits == 0 || !*str)
            break;
        str++; // the separator
        BYTE bytes[5] = {};
        int i = 0;
        for (; isxdigit(static_cast<unsigned char>(*str)); str++, i++)
            if (i < 10)
                bytes[i / 2] = static_cast<BYTE>(bytes[i / 2] << 4 | mpk_nibble(*str));
        p->parallel_in_bytes[entry].mpk_address = address;
        memcpy(p->parallel_in_bytes[entry].bytes, bytes, 5);
        entry++;
        if (entry > p->pi_count)
            p->pi_count = entry;
        if (!*str)
            break;
        str++;
    }
}

void mpkdd35_paramset_fnc(LPORT port, const char *str) {
    MPKDD35_PORT *p = port_of_handler(port);
    if (!p) {
        report_error(ERR_SOFTWARE, "mpkdd35 paramset without a port record");
        return;
    }
    if (!str)
        str = comm_paramset_request(port);
    if (!str || !str[0])
        return;
    if (strncmp(str, "DD35PI", 6) == 0 && str[6]) {
        set_parallel_in_bytes(p, str + 7);
    } else if (strncmp(str, "DD35DD", 6) == 0 && str[6]) {
        const char *w = str + 7;
        if (strcasecmp(w, "enable") == 0 || strcasecmp(w, "on") == 0)
            p->device_delete = TRUE;
        else if (strcasecmp(w, "disable") == 0 || strcasecmp(w, "off") == 0)
            p->device_delete = FALSE;
        char name[40];
        MySnprintf(name, sizeof name, "MPKDD35_DEVICE_DELETE(%d)", port);
        glbvar_printf(name, "%ld", static_cast<long>(p->device_delete));
    } else if (strncmp(str, "DD35PT", 6) == 0 && str[6]) {
        set_poll_timeout(p, str + 7);
    } else if (strncmp(str, "DD35", 4) == 0 && str[4]) {
        set_poll_timeout(p, str + 5);
    } else {
        report_error(ERR_WARNING, "invalid paramset command");
    }
}

void mpkDD35_variable_hdlr(int32_t, const char *) {}

// ---- Router events ----

BOOL mpkDD35_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE && io_event != OUTEVT_RECREATE)
        return TRUE;
    LPORT lport = _get_logical_port(RM_PHILDD35, physical_port, FALSE);
    MPKDD35_PORT *p = port_of_handler(lport);
    if (!p || p->router_index != router_index)
        return TRUE;
    char name[81] = "";
    // A record names an output in two steps: without its long name yet, the output is not
    // taken, and the router model offers it again at its next use.
    if (get_router_output_name(router_index, name, sizeof name, NT_SECONDARY, io_index) == 0)
        return FALSE;
    if (!strn_hex(name, 8)) {
        char text[120];
        MySnprintf(text, sizeof text, "Invalid (non-hex) output name %s", name);
        report_error(ERR_WARNING, text);
        // Not taken: the router model offers the output again when it is named anew, as an
        // output a display looked up before its record came is by the record.
        return FALSE;
    }
    DWORD address = static_cast<DWORD>(ascii_hex_to_long(name, 8));
    WORD ports[MPK_MAX_PORT_PER_SWTR];
    swtr_ports(lport, ports);
    for (WORD pi : ports) {
        if (pi >= MPK_MAX_PORT)
            continue;
        EnterRawCriticalSection(&bus_request_cs);
        BOOL queued = bus_request_count < BUS_REQUESTS;
        if (queued) {
            BusRequest &r = bus_requests[bus_request_count++];
            r = {pi, router_index, io_index, address, ""};
            MySnprintf(r.name, sizeof r.name, "%s", name);
        }
        LeaveRawCriticalSection(&bus_request_cs);
        if (!queued) {
            report_error(ERR_WARNING, "too many buses");
            return TRUE;
        }
        rx_post(&mpkDD35_port[pi]);
    }
    return TRUE;
}

void mpkDD35_change(LPORT lport, UNIT_TYPE, MEMIDX) {
    if (lport >= MPK_LPORTS)
        return;
    WORD s = mpkDD35_port_lookup[lport].swtr_idx;
    if (s >= MPK_MAX_SWTR)
        return;
    for (WORD i = 0; i < mpkDD35_swtr[s].port_asn && i < MPK_MAX_PORT_PER_SWTR; i++) {
        WORD pi = mpkDD35_swtr[s].port_idx[i];
        if (pi >= MPK_MAX_PORT) {
            report_error(ERR_SOFTWARE, "mpkDD35_change: bad port record");
            return;
        }
        rx_post(&mpkDD35_port[pi]);
    }
}

// ---- Start-up, set-up and removal ----

BOOL mpkDD35_init() {
    if (!mailboxes_made) {
        for (MPKDD35_PORT &p : mpkDD35_port)
            exec_mailbox_setup(&p.rx_rdy);
        InitializeRawCriticalSection(&bus_request_cs, 0, TRUE);
        bus_request_cs_made = TRUE;
        mailboxes_made = TRUE;
    }
    mpkdd35porttop = MPK_MAX_PORT;
    for (WORD i = 0; i < MPK_MAX_PORT; i++) {
        mpkdd35portfreelist[i] = static_cast<WORD>(MPK_MAX_PORT - 1 - i);
        port_clear(&mpkDD35_port[i]);
    }
    mpkDD35devtop = MPK_MAX_DEVICE;
    for (WORD i = 0; i < MPK_MAX_DEVICE; i++) {
        mpkDD35devfreelist[i] = static_cast<WORD>(MPK_MAX_DEVICE - 1 - i);
        device_clear(i);
    }
    mpkdd35swtrtop = MPK_MAX_SWTR;
    for (WORD i = 0; i < MPK_MAX_SWTR; i++) {
        mpkdd35swtrfreelist[i] = static_cast<WORD>(MPK_MAX_SWTR - 1 - i);
        mpkDD35_swtr[i] = {{NO_PORT, NO_PORT}, 0, FALSE};
    }
    mpkDD35bustop = MPK_MAX_BUS;
    for (WORD i = 0; i < MPK_MAX_BUS; i++) {
        mpkDD35busfreelist[i] = static_cast<WORD>(MPK_MAX_BUS - 1 - i);
        bus_clear(mpkDD35_bus_ctrl[i]);
    }
    for (MPKDD35_LOOKUP &l : mpkDD35_port_lookup)
        l = {NO_SWTR, NO_PORT, NO_LPORT};
    bus_request_count = 0;
    for (auto &row : DD35_NAMES.n)
        for (const char *name : row)
            if (strnlen(name, MPK_MAX_INAME_SIZE + 1) > MPK_MAX_INAME_SIZE)
                report_error(ERR_SOFTWARE, "DD35 input name too long");
    return TRUE;
}

// One port of a switcher: record, link monitor, serial port, task and options.
static BOOL port_setup(LPORT lport, WORD swtr, MEMIDX router) {
    const char *format = reader_own_line(lport, reader_line_feedback);
    if (!format)
        format = "38400/8/e/2";
    if (mpkdd35porttop == 0) {
        report_error(ERR_WARNING, "MPKDD35: no port record free");
        return FALSE;
    }
    WORD pi = mpkdd35portfreelist[--mpkdd35porttop];
    MPKDD35_PORT *p = &mpkDD35_port[pi];
    port_clear(p);
    MPKDD35_SWTR &s = mpkDD35_swtr[swtr];
    s.port_idx[s.port_asn++] = pi;
    p->logical_port = lport;
    p->router_index = router;
    p->comled_handle = comled_register4(RM_PHILDD35, lport, MPK_LINK_MS, 0, 0, router);
    mpkDD35_port_lookup[lport].swtr_idx = swtr;
    store(&mpkDD35_port_lookup[lport].port_idx, pi);
    // A device missing now is opened by the port's task when it appears.
    if (!AsyncInstallEx2(lport, PS_STD, format, mpkDD35_interrupt, nullptr,
                         ASYNC_INSTALL_OPTION_BRK | ASYNC_INSTALL_OPTION_WAIT))
        report_error(ERR_WARNING, "MPKDD35: serial port not installed");
    AsyncTXERegister(lport, format);
    AsyncTXECtrl(lport, FALSE);
    AsyncEnableInterrupt(lport, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX, ASYNC_ENABLE_RX);
    TASKHDL task = exec_task_assign();
    if (task != NULL_TASK) {
        store(&p->task_no, task);
        store(&p->run, TRUE);
        if (exec_task_create_ex(task, mpkDD35_task, 8000, 1, 0, 0, lport, lport) != RET_OK) {
            exec_task_unassign(task);
            store(&p->task_no, static_cast<TASKHDL>(NULL_TASK));
            store(&p->run, FALSE);
        }
    }
    comm_paramset_register(lport, mpkdd35_paramset_fnc);
    p->oplist_handle = router_output_list_register(router);
    if (p->oplist_handle == MPK_NULL_USER)
        report_error(ERR_WARNING, "MPKDD35: router output list refused a user");
    mpkdd35_paramset_fnc(lport, nullptr);
    return TRUE;
}

static void port_remove(LPORT lport) {
    MPKDD35_PORT *p = port_of_handler(lport);
    if (!p)
        return;
    WORD pi = port_index(p);
    serial_reader_task_stop(RM_PHILDD35, lport, &p->task_no, &p->run, &p->rx_rdy);
    // The byte handler's calls end here, before the records it reads go.
    AsyncUninstall(lport);
    AsyncTXEUnregister(lport);
    comm_paramset_unregister(lport);
    if (p->oplist_handle != MPK_NULL_USER)
        router_output_list_unregister(p->oplist_handle, p->router_index);
    p->oplist_handle = MPK_NULL_USER;
    if (p->comled_handle != NULL_COMLED_HANDLE)
        comled_unregister(p->comled_handle);
    p->comled_handle = NULL_COMLED_HANDLE;
    bus_requests_drop(pi);
    mpkDD35_device_delete_check(pi, TRUE);
    store(&mpkDD35_port_lookup[lport].port_idx, NO_PORT);
    mpkDD35_port_lookup[lport].swtr_idx = NO_SWTR;
    mpkDD35_port_lookup[lport].other_lport = NO_LPORT;
    port_clear(p);
    if (mpkdd35porttop < MPK_MAX_PORT)
        mpkdd35portfreelist[mpkdd35porttop++] = pi;
}

static WORD swtr_in_use() {
    return static_cast<WORD>(MPK_MAX_SWTR - mpkdd35swtrtop);
}

BOOL mpkDD35_setup(LPORT lport, DWORD device_address1, DWORD, WORD, WORD, const char *, WORD,
                   DEVIDX device_index, BOOL first_device) {
    if (lport >= MPK_LPORTS) {
        report_error(ERR_WARNING, "MPKDD35: logical port out of range");
        return FALSE;
    }
    if (!first_device) {
        report_error(ERR_WARNING, "attempt to assign multiple MPKDD35's on one port");
        return TRUE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    LPORT second = NO_LPORT;
    if (device_address1 != 0xFFFFFFFF && device_address1 != 0 && device_address1 != lport) {
        second = _get_logical_port(RM_PHILDD35, static_cast<PPORT>(device_address1), FALSE);
        if (second >= MPK_LPORTS || second == lport) {
            report_error(ERR_WARNING, "MPKDD35: second port is not an MPK serial port");
            second = NO_LPORT;
        }
    }
    lockw_logical_port(RM_PHILDD35, lport);
    if (mpkDD35_port_lookup[lport].swtr_idx < MPK_MAX_SWTR) {
        unlockw_logical_port(RM_PHILDD35, lport);
        report_error(ERR_WARNING, "attempt to assign multiple MPKDD35's on one port");
        return TRUE;
    }
    if (mpkdd35swtrtop == 0 || mpkdd35porttop == 0) {
        unlockw_logical_port(RM_PHILDD35, lport);
        report_error(ERR_WARNING, "MPKDD35: no switcher or port record free");
        return FALSE;
    }
    WORD swtr = mpkdd35swtrfreelist[--mpkdd35swtrtop];
    mpkDD35_swtr[swtr] = {{NO_PORT, NO_PORT}, 0, TRUE};
    dbg_page_type_enable("MPKDD35 devices");
    if (swtr_in_use() == 1 && !timer_hooked) {
        timer_hook(AsyncTXETimer);
        timer_hooked = TRUE;
    }
    BOOL ok = port_setup(lport, swtr, router);
    unlockw_logical_port(RM_PHILDD35, lport);
    if (!ok) {
        mpkDD35_swtr[swtr].used = FALSE;
        mpkdd35swtrfreelist[mpkdd35swtrtop++] = swtr;
        return FALSE;
    }
    if (second != NO_LPORT) {
        lockw_logical_port(RM_PHILDD35, second);
        if (mpkDD35_port_lookup[second].swtr_idx < MPK_MAX_SWTR ||
            !port_setup(second, swtr, router)) {
            report_error(ERR_WARNING, "MPKDD35: second port refused");
        } else {
            mpkDD35_port_lookup[second].other_lport = lport;
            mpkDD35_port_lookup[lport].other_lport = second;
        }
        unlockw_logical_port(RM_PHILDD35, second);
    }
    return TRUE;
}

BOOL mpkDD35_remove(LPORT lport, DEVIDX, BOOL) {
    if (lport >= MPK_LPORTS || mpkDD35_port_lookup[lport].swtr_idx >= MPK_MAX_SWTR) {
        report_error(ERR_WARNING, "MPKDD35: removal of a port without a switcher");
        return FALSE;
    }
    WORD swtr = mpkDD35_port_lookup[lport].swtr_idx;
    LPORT other = mpkDD35_port_lookup[lport].other_lport;
    for (LPORT port : {lport, other}) {
        if (port >= MPK_LPORTS)
            continue;
        lockw_logical_port(RM_PHILDD35, port);
        port_remove(port);
        unlockw_logical_port(RM_PHILDD35, port);
    }
    mpkDD35_swtr[swtr] = {{NO_PORT, NO_PORT}, 0, FALSE};
    if (mpkdd35swtrtop < MPK_MAX_SWTR)
        mpkdd35swtrfreelist[mpkdd35swtrtop++] = swtr;
    if (swtr_in_use() == 0 && timer_hooked) {
        timer_unhook(AsyncTXETimer);
        timer_hooked = FALSE;
    }
    return TRUE;
}

BOOL kayak_setup(LPORT lport, DWORD device_address1, DWORD device_address2, WORD ipport1,
                 WORD ipport2, const char *format, WORD device_model, DEVIDX device_index,
                 BOOL first_device) {
    if (!mpkDD35_setup(lport, device_address1, device_address2, ipport1, ipport2, format,
                       device_model, device_index, first_device))
        return FALSE;
    if (MPKDD35_PORT *p = port_of_handler(lport)) {
        lockw_logical_port(RM_PHILDD35, lport);
        p->input_names = KAYAK_NAMES.n;
        unlockw_logical_port(RM_PHILDD35, lport);
        dbg_printf("\nMPK port %d: Kayak input names selected ", lport);
    }
    return TRUE;
}

BOOL kayak_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
    if (MPKDD35_PORT *p = port_of_handler(lport))
        p->input_names = DD35_NAMES.n;
    return mpkDD35_remove(lport, device_index, last_device);
}

void mpkDD35_port_dump(void (*fnc)(const char *, WORD, WORD, WORD, WORD)) {
    for (WORD pi = 0; pi < MPK_MAX_PORT; pi++) {
        const MPKDD35_PORT &p = mpkDD35_port[pi];
        if (load(&p.task_no) == NULL_TASK)
            continue;
        for (WORD i = 0; i < p.device_count; i++) {
            WORD dev = p.devices[i];
            const MPKDD35_DEVICE &d = mpkDD35_device_ctrl[dev];
            char line[200];
            if (ipname_lpoll(d.long_poll_no)) {
                MySnprintf(line, sizeof line,
                           "port %02d dev %02d lp %08lx sp %03d ip %02d,%02d,%02d %*s",
                           p.logical_port, dev, static_cast<unsigned long>(d.long_poll_no),
                           d.poll_no, lpoll_ipnum(d.long_poll_no, 0),
                           lpoll_ipnum(d.long_poll_no, 1), lpoll_ipnum(d.long_poll_no, 2), 16, "");
                fnc(line, MPKDD35_DTYPE_INPDEVICE, pi, dev, 0);
            } else if (d.bus_idx < MPK_MAX_BUS &&
                       mpkDD35_bus_ctrl[d.bus_idx].output_index != NULL_MEMIDX) {
                const MPKDD35_BUS &bus = mpkDD35_bus_ctrl[d.bus_idx];
                int n = MySnprintf(line, sizeof line, "port %02d dev %02d lp %08lx sp %03d ",
                                   p.logical_port, dev, static_cast<unsigned long>(d.long_poll_no),
                                   d.poll_no);
                for (WORD j = 0; j < MPK_STATUS_BYTES && n > 0 && n < 190; j++)
                    n += MySnprintf(line + n, sizeof line - n, "%02x ", bus.status[d.dno][j]);
                char out[100];
                router_output_name_dump(out, sizeof out, bus.router_index, bus.output_index);
                if (n > 0 && n < static_cast<int>(sizeof line))
                    MySnprintf(line + n, sizeof line - n, "%s ", out);
                fnc(line, MPKDD35_DTYPE_BUSDEVICE, pi, dev, 0);
            }
        }
    }
}

static BOOL register_row(WORD model, COMM_SETUP_HDLR setup, COMM_REMOVE_HDLR remove) {
    COMM_HANDLERS h = reader_handlers(mpkDD35_init, setup, remove, mpkDD35_init_fnc);
    h.take = model == RM_KAYAK
        ? [](COMTAKE_EVENT, MEMIDX, MEMIDX, WORD, const MEMIDX *) -> BOOL { return TRUE; }
    : null_take_fnc;
    h.change = mpkDD35_change;
    return comm_model_driver_register(model, h);
}

BOOL mpkdd35_register() {
    return register_row(RM_PHILDD35, mpkDD35_setup, mpkDD35_remove);
}

BOOL kayak_register() {
    return register_row(RM_KAYAK, kayak_setup, kayak_remove);
}

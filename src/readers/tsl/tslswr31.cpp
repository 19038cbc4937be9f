// TSL UMD 3.1/4.0 switcher tally: the framing of the byte stream into a ring of frames, the
// processing of each frame into the router model (address -> input, tally bit -> output, bus
// displays "OP<address>"), and the three rows that read it: 71 TCP client and 72 TCP server on
// the switcher reader framework, 70 on a serial line with its own byte callback and task.
#include <atomic>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/ports.h"
#include "comm/serial/async.h"
#include "comm/serial/serstop.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/serrecord.h"
#include "readers/serring.h"
#include "readers/serslot.h"
#include "readers/sertask.h"
#include "readers/tsl/tslswr.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/task.h"
#include "util/bytetrace.h"
#include "util/snprintf.h"

using namespace tsl31;

// ---- Framing ----

namespace {

// The debug page sets the channel while the tasks run.
BOOL debug_channel_is(WORD logical_port) {
    return __atomic_load_n(&debug_channel, __ATOMIC_RELAXED) == logical_port;
}

DWORD get_of(const TSL31_STATE *st) {
    return __atomic_load_n(&st->_rx_get, __ATOMIC_ACQUIRE);
}

void drop(TSL31_STATE *st, TSL31_COUNTER why) {
    st->_rx_put1 = st->_rx_put_old;
    st->_rx_state = RXS_ADDR;
    __atomic_fetch_add(&st->counters[why], 1, __ATOMIC_RELAXED);
}

// The frame in the slot being filled is complete: published for the processing side.
void commit(TSL31_STATE *st) {
    st->_rx_state = RXS_ADDR;
    __atomic_fetch_add(&st->counters[TSL31_EVT_DONE], 1, __ATOMIC_RELAXED);
    __atomic_store_n(&st->_rx_put2, st->_rx_put1, __ATOMIC_RELEASE);
}

} // namespace

void tsl31_state_init(TSL31_STATE *st, WORD ring_size, BOOL serial) {
    memset(st, 0, sizeof *st);
    st->ring_size = ring_size < 2 ? 2 : (ring_size > TSL31_RING_MAX ? TSL31_RING_MAX : ring_size);
    st->serial = serial;
    st->router = NULL_MEMIDX;
    st->prefix = "TSLSWR";
}

BOOL tsl31_ring_full(const TSL31_STATE *st) {
    return (st->_rx_put1 + 1) % st->ring_size == get_of(st);
}

void tsl31_reset_port(TSL31_STATE *st) {
    // The frame being filled goes with the ring: its slot numbers no longer exist.
    st->_rx_state = RXS_ADDR;
    st->_rx_put1 = st->_rx_put_old = 0;
    __atomic_store_n(&st->_rx_put2, 0, __ATOMIC_RELEASE);
    __atomic_store_n(&st->_rx_get, 0, __ATOMIC_RELEASE);
}

void tsl31_names_clear(TSL31_STATE *st) {
    memset(st->umd_name, 0, sizeof st->umd_name);
}

BOOL tsl31_frame_byte(TSL31_STATE *st, BYTE b, BOOL ignore_checksum) {
    // An address byte always begins a frame; one that was being filled is cut short.
    if ((b & 0x80) && st->_rx_state != RXS_ADDR)
        drop(st, TSL31_EVT_CUT);
    TSL31_RXBUFFER &f = st->_rx_buf[st->_rx_put1 % st->ring_size];
    switch (st->_rx_state) {
    case RXS_ADDR: {
        if (!(b & 0x80))
            return FALSE;
        st->_rx_put_old = st->_rx_put1;
        DWORD next = (st->_rx_put1 + 1) % st->ring_size;
        if (next == get_of(st)) {
            __atomic_fetch_add(&st->counters[TSL31_EVT_FULL], 1, __ATOMIC_RELAXED);
            return FALSE; // the frame's further bytes have bit 7 clear and are passed over
        }
        st->_rx_put1 = next;
        st->_rx_buf[next].addr = b & 0x7F;
        st->_rx_state = RXS_CTRL;
        return FALSE;
    }
    case RXS_CTRL:
        f.ctrl = b;
        f.vbc = 0;
        st->_rx_count = 0;
        st->_rx_state = RXS_DATA;
        return FALSE;
    case RXS_DATA:
        f.data[st->_rx_count++] = b;
        if (st->_rx_count < 16)
            return FALSE;
        if (!(f.ctrl & 0x40)) {
            commit(st);
            return TRUE;
        }
        {
            BYTE sum = static_cast<BYTE>(f.addr + f.ctrl);
            for (BYTE &c : f.data) {
                if (c == 0)
                    c = ' ';
                sum = static_cast<BYTE>(sum + c);
            }
            f.cs = static_cast<BYTE>((0 - sum) & 0x7F);
        }
        st->_rx_state = RXS_CS;
        return FALSE;
    case RXS_CS:
        if (b == f.cs || ignore_checksum)
            st->_rx_state = RXS_VBC;
        else
            drop(st, TSL31_EVT_CHECKSUM);
        return FALSE;
    case RXS_VBC:
        f.vbc = b;
        if (b > 16) {
            drop(st, TSL31_EVT_COUNT);
            return FALSE;
        }
        // No extra bytes: the frame ends here rather than waiting for a byte that would only
        // drop it.
        if (b == 0) {
            commit(st);
            return TRUE;
        }
        st->_rx_count = 0;
        st->_rx_state = RXS_XDATA;
        return FALSE;
    case RXS_XDATA:
        if (st->_rx_count >= f.vbc) {
            drop(st, TSL31_EVT_XDATA);
            return FALSE;
        }
        f.xdata[st->_rx_count++] = b;
        if (st->_rx_count < f.vbc)
            return FALSE;
        commit(st);
        return TRUE;
    }
    st->_rx_state = RXS_ADDR;
    return FALSE;
}

// ---- Processing ----

namespace {

void debug_frame(const TSL31_STATE *st, const TSL31_RXBUFFER &f) {
    dbg_printf("\n%s[%d] RX: {%02x}{%02x}", st->prefix, st->number, f.addr, f.ctrl);
    for (BYTE c : f.data)
        dbg_printf("%c", c >= 0x20 && c < 0x7F ? c : '.');
    dbg_printf("{%02x}{%02x}", f.cs, f.vbc);
    bytes_trace(f.xdata, f.vbc < 16 ? f.vbc : 16);
}

BOOL st_debug(const TSL31_STATE *st) {
    return st->serial ? debug_channel_is(st->number) : tslswr_debug();
}

// The input of an address, made when new, kept as the record made or found.
ROUTER_KEPT input_of(const TSL31_STATE *st, WORD address) {
    char name[8];
    MySnprintf(name, sizeof name, "%u", address);
    return reader_input_made(st->router, name, NT_SECONDARY);
}

void status_update(const TSL31_STATE *st, WORD bit, WORD address, BOOL on) {
    char name[8];
    MySnprintf(name, sizeof name, "%u", bit);
    // Kept as found: making the input raises the router's events, and a record made at the
    // output's index meanwhile is not written.
    const ROUTER_KEPT output = reader_output_kept(st->router, name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    const ROUTER_KEPT input = input_of(st, address);
    if (input.index == NULL_MEMIDX)
        return;
    router_update3(st->router, output, on, TRUE, 1, &input);
    if (st_debug(st) && (debug_output_verbosity & 4))
        dbg_printf("\n%s[%d] stsupd %s,%u %s", st->prefix, st->number, name, address,
                   on ? "on" : "off");
}

BOOL update_input_name(TSL31_STATE *st, WORD address, const BYTE *data) {
    if (address >= TSL31_ADDRESSES)
        return FALSE;
    WORD start = 0, end = 16;
    while (start < end && data[start] == ' ')
        start++;
    while (end > start && data[end - 1] == ' ')
        end--;
    char text[17];
    WORD length = static_cast<WORD>(end - start);
    memcpy(text, data + start, length);
    text[length] = 0;
    if (strcmp(st->umd_name[address], text) != 0)
        memcpy(st->umd_name[address], text, length + 1);
    char name[8];
    MySnprintf(name, sizeof name, "%u", address);
    const ROUTER_KEPT input = reader_input_found(st->router, name, TRUE, FALSE);
    if (input.index == NULL_MEMIDX)
        return FALSE;
    return reader_input_label(st->router, input, text, length, text, length, reader_tell::changed);
}

void bus_status_update(TSL31_STATE *st, WORD address) {
    char name[8];
    MySnprintf(name, sizeof name, "OP%u", address);
    const ROUTER_KEPT output = reader_output_kept(st->router, name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    const char *text = st->umd_name[address];
    WORD found = TSL31_ADDRESSES;
    if (text[0])
        for (WORD a = 0; a < TSL31_ADDRESSES && found == TSL31_ADDRESSES; a++)
            if (!(st->serial && a == address) && strcmp(st->umd_name[a], text) == 0)
                found = a;
    if (found < TSL31_ADDRESSES) {
        const ROUTER_KEPT input = input_of(st, found);
        if (input.index == NULL_MEMIDX)
            return;
        router_update3(st->router, output, TRUE, FALSE, 1, &input);
    } else {
        // Cleared like any other crosspoint change, so that the tally engine hears of it.
        router_update8(st->router, output, 0, nullptr);
    }
    if (st_debug(st) && (debug_output_verbosity & 4))
        dbg_printf("\n%s[%d] bus stsupd %s,%s", st->prefix, st->number, name, text);
}

void apply(TSL31_STATE *st, const TSL31_RXBUFFER &f) {
    if (st_debug(st))
        debug_frame(st, f);
    DWORD tally = f.ctrl & 0x0F;
    WORD bits = 4;
    if (f.ctrl & 0x40) {
        if (f.vbc >= 1) {
            tally |= static_cast<DWORD>(f.xdata[0] & 0x3F) << 4;
            bits = 10;
        }
        if (f.vbc >= 2) {
            tally |= static_cast<DWORD>(f.xdata[1] & 0x3F) << 10;
            bits = 16;
        }
    }
    for (WORD i = 0; i < bits; i++) {
        status_update(st, static_cast<WORD>(i + 1), f.addr, (tally >> i) & 1);
        // The label and the bus follow the first bit; later bits would find nothing new.
        if (i == 0) {
            update_input_name(st, f.addr, f.data);
            bus_status_update(st, f.addr);
        }
    }
    if (st->applied)
        st->applied(st->owner);
}

} // namespace

void tsl31_process(TSL31_STATE *st) {
    if (st->router == NULL_MEMIDX)
        return;
    for (;;) {
        DWORD get = st->_rx_get;
        if (get == __atomic_load_n(&st->_rx_put2, __ATOMIC_ACQUIRE))
            break;
        get = (get + 1) % st->ring_size;
        TSL31_RXBUFFER f = st->_rx_buf[get];
        // The slot is handed back only once its frame is copied out.
        __atomic_store_n(&st->_rx_get, get, __ATOMIC_RELEASE);
        apply(st, f);
    }
}

// ---- Rows 71 and 72 on the framework ----

namespace {

TSL31_STATE client_state[MAX_TSLSWRC_PORT];
TSL31_STATE server_state[MAX_TSLSWRS_PORT];
TSLSWR_SLOT client_slots[MAX_TSLSWRC_PORT];
TSLSWR_SLOT server_slots[MAX_TSLSWRS_PORT];
WORD client_free[MAX_TSLSWRC_PORT];
WORD server_free[MAX_TSLSWRS_PORT];

TSL31_STATE *state_of(TSLSWR_SLOT *slot) {
    TSL31_STATE *st = static_cast<TSL31_STATE *>(slot->proto);
    st->router = tslswr_router(slot);
    st->number = tslswr_slot_number(slot);
    st->owner = slot;
    return st;
}

void frame_applied(void *owner) {
    tslswr_frame_applied(static_cast<TSLSWR_SLOT *>(owner));
}

void tcp_state_clear(TSLSWR_SLOT *slot) {
    TSL31_STATE *st = static_cast<TSL31_STATE *>(slot->proto);
    tsl31_state_init(st, TSL31_TCP_RING, FALSE);
    st->prefix = slot->reader->protocol->prefix;
    st->applied = frame_applied;
    st->owner = slot;
}

void tcp_setup_clear(TSLSWR_SLOT *slot) {
    tsl31_names_clear(state_of(slot));
}

// Frames a read; whenever the ring fills, what it holds is applied first, so that no frame of
// a long read (a switcher's full refresh) is lost. Held (standby), frames wait and a full ring
// drops.
void tcp_receive(TSLSWR_SLOT *slot, const BYTE *bytes, WORD count, BOOL apply_frames) {
    TSL31_STATE *st = state_of(slot);
    BOOL ignore = __atomic_load_n(&debug_flag[TSLSWR_IGNORE_CHECKSUM_FLAG], __ATOMIC_RELAXED);
    for (WORD i = 0; i < count; i++)
        if (tsl31_frame_byte(st, bytes[i], ignore) && apply_frames && tsl31_ring_full(st))
            tsl31_process(st);
    if (apply_frames)
        tsl31_process(st);
}

void tcp_process(TSLSWR_SLOT *slot) {
    tsl31_process(state_of(slot));
}

void tcp_ring_reset(TSLSWR_SLOT *slot) {
    tsl31_reset_port(state_of(slot));
}

void *client_state_of(WORD slot) {
    return &client_state[slot];
}
void *server_state_of(WORD slot) {
    return &server_state[slot];
}

const TSLSWR_PROTOCOL client_protocol = {
    .prefix = "TSLSWRC",
    .model = RM_TSLSWRC,
    .connection = TSLSWR_CONNECTION::TCP_CLIENT,
    .slot_count = MAX_TSLSWRC_PORT,
    .default_port = TSLSWRC_TCPIP_PORT,
    .apply_on_standby = FALSE,
    .link_per_frame = TRUE,
    .state = client_state_of,
    .state_clear = tcp_state_clear,
    .setup_clear = tcp_setup_clear,
    .receive = tcp_receive,
    .process = tcp_process,
    .ring_reset = tcp_ring_reset,
    .connection_restart = nullptr,
    .normal_pass = nullptr,
    .task_start = nullptr,
    .accept_callback = nullptr,
    .custom_pass = nullptr,
    .custom_release = nullptr,
};

const TSLSWR_PROTOCOL server_protocol = {
    .prefix = "TSLSWRS",
    .model = RM_TSLSWRS,
    .connection = TSLSWR_CONNECTION::TCP_SERVER,
    .slot_count = MAX_TSLSWRS_PORT,
    .default_port = TSLSWRS_TCPIP_PORT,
    .apply_on_standby = FALSE,
    .link_per_frame = FALSE,
    .state = server_state_of,
    .state_clear = tcp_state_clear,
    .setup_clear = tcp_setup_clear,
    .receive = tcp_receive,
    .process = tcp_process,
    .ring_reset = nullptr,
    .connection_restart = nullptr,
    .normal_pass = nullptr,
    .task_start = nullptr,
    .accept_callback = tslswrs_Callback,
    .custom_pass = nullptr,
    .custom_release = nullptr,
};

} // namespace

BYTE tslswrc_event[MAX_TSLSWRC_EVENT], tslswrs_event[MAX_TSLSWRS_EVENT],
    tslswr_event[MAX_TSLSWR_EVENT];
TSLSWR_READER tslswrc_reader = {&client_protocol, client_slots,      client_free, 0, {},
                                tslswrc_event,    MAX_TSLSWRC_EVENT, FALSE,       0, FALSE};
TSLSWR_READER tslswrs_reader = {&server_protocol, server_slots,      server_free, 0, {},
                                tslswrs_event,    MAX_TSLSWRS_EVENT, FALSE,       0, FALSE};

TSL31_STATE *tslswrc_state(WORD slot) {
    return slot < MAX_TSLSWRC_PORT ? &client_state[slot] : nullptr;
}
TSL31_STATE *tslswrs_state(WORD slot) {
    return slot < MAX_TSLSWRS_PORT ? &server_state[slot] : nullptr;
}

BOOL tslswrc_init() {
    return tslswr_reader_init(&tslswrc_reader);
}
BOOL tslswrc_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD,
                   const char *format, WORD, DEVIDX device_index, BOOL) {
    return tslswr_reader_setup(&tslswrc_reader, device_address1, device_address2, format,
                               device_index);
}
BOOL tslswrc_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&tslswrc_reader, device_index);
}
BOOL tslswrc_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return tslswr_reader_init_fnc(&tslswrc_reader, physical_port, router_index, io_index, io_event);
}

BOOL tslswrs_init() {
    return tslswr_reader_init(&tslswrs_reader);
}
BOOL tslswrs_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX device_index,
                   BOOL) {
    return tslswr_reader_setup(&tslswrs_reader, 0, 0, format, device_index);
}
BOOL tslswrs_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&tslswrs_reader, device_index);
}
BOOL tslswrs_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return tslswr_reader_init_fnc(&tslswrs_reader, physical_port, router_index, io_index, io_event);
}
void tslswrs_Callback(WORD socket, WORD event_code) {
    tslswr_server_callback(&tslswrs_reader, socket, event_code);
}

// ---- Row 70: serial ----

namespace {

constexpr int32_t PARAM_POLL_MS = 5000;
constexpr WORD PARAM_TEXT_MAX = 100;

struct TSLSWR_PORT {
    TSL31_STATE st;
    TASKHDL task_no; // atomic access
    BOOL run;        // atomic access
    LPORT logical_port;
    MEMIDX router_index;
    COMLEDH comled_handle;
    MAILBOX rx_rdy;
    WORD ctrl_oplist_handle, oplist_handle;
};

TSLSWR_PORT tslswr_port[MAX_TSLSWR_PORT];
WORD tslswr_port_lookup[TSLSWR_SERIAL_LPORTS]; // slot of each logical port; atomic access
WORD serial_free[MAX_TSLSWR_PORT];
WORD serial_top = 0;
BOOL serial_made = FALSE;
void serial_slot_clear(TSLSWR_PORT *p);
const SERSLOT_TABLE<TSLSWR_PORT> slots = {tslswr_port,
                                          MAX_TSLSWR_PORT,
                                          serial_free,
                                          &serial_top,
                                          tslswr_port_lookup,
                                          TSLSWR_SERIAL_LPORTS,
                                          RM_TSLSWR,
                                          &TSLSWR_PORT::router_index,
                                          serial_slot_clear,
                                          "TSLSWR",
                                          "attempt to assign multiple tslswr's on one port",
                                          "no port slot free",
                                          FALSE};

TSLSWR_PORT *serial_slot(LPORT logical_port) {
    return serslot_of(slots, logical_port);
}

void serial_count(WORD counter) {
    if (counter < MAX_TSLSWR_EVENT)
        __atomic_fetch_add(&tslswr_event[counter], 1, __ATOMIC_RELAXED);
}

void serial_applied(void *owner) {
    comled_update(static_cast<TSLSWR_PORT *>(owner)->comled_handle, TSLSWR_SERIAL_LINK_MS);
}

void serial_slot_clear(TSLSWR_PORT *p) {
    tsl31_state_init(&p->st, TSL31_SERIAL_RING, TRUE);
    p->st.prefix = "TSLSWR";
    p->st.applied = serial_applied;
    p->st.owner = p;
    serial_record_clear(p);
    p->ctrl_oplist_handle = p->oplist_handle = TSLSWR_NULL_USER;
}

void tslswr_interrupt(WORD logical_port, WORD type, void *) {
    serial_count(0);
    serial_interrupt(
        logical_port, type, serial_tx_off,
        [](WORD lport) {
            serial_rx_take(
                lport,
                [](WORD read_port) {
                    serial_count(1);
                    return serial_slot(read_port);
                },
                [](TSLSWR_PORT *p, BYTE b) { return tsl31_frame_byte(&p->st, b, FALSE); },
                [](WORD unused_port) {
                    dbg_printf("\n%s: interrupt on unused port %d ", "tslswr_interrupt",
                               unused_port);
                },
                [](WORD, int code) { serial_count(static_cast<WORD>(2 + (code & 7))); });
        },
        [] { report_error(ERR_FATAL, ""); });
}

void tslswr_comled_callback(WORD logical_port, WORD status) {
    if (!serial_slot(logical_port)) {
        report_error(ERR_WARNING, "tslswr port invalid ");
        return;
    }
    if (debug_channel_is(logical_port))
        dbg_printf("\nTSLSWR[%d] comledcallback %d ", logical_port, status);
}

DWORD tslswr_task(USER_PTR arg) {
    TSLSWR_PORT *p =
        arg >= 0 && arg < TSLSWR_SERIAL_LPORTS ? serial_slot(static_cast<LPORT>(arg)) : nullptr;
    if (!p) {
        // The argument is the record's port: a bad one ends this task, nothing else.
        report_error(ERR_WARNING, "tslswr_task: port without a reader");
        return 0;
    }
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    reader_setup_wait(&p->run);
    int32_t param_timer = 0;
    serial_task_loop(
        p, [] { return DWORD{100}; },
        [&](int32_t waited) {
            p->st.router = p->router_index;
            p->st.number = p->logical_port;
            // The frames the line brought since the last pass are one batch: the tally task's
            // pass for their changes runs here at its end, holding no lock.
            {
                tally_post_hold hold(TRUE);
                tsl31_process(&p->st);
            }
            if (serial_param_due(&param_timer, waited, PARAM_POLL_MS))
                tslswr_paramset_fnc(p->logical_port, nullptr);
        });
    serial_task_end(&p->task_no);
}

} // namespace

TSL31_STATE *tslswr_state_of_port(LPORT logical_port) {
    TSLSWR_PORT *p = serial_slot(logical_port);
    return p ? &p->st : nullptr;
}

void tslswr_paramset_fnc(LPORT logical_port, const char *text) {
    if (!text || !text[0])
        text = comm_paramset_request(logical_port);
    if (!text || strncmp(text, "TSLSWR:", 7) != 0)
        return;
    // name=value pairs, each ended by ';'. The reader has no parameter of its own: pairs are
    // read (bounded) and shown, and change nothing.
    const char *c = text + 7;
    while (*c) {
        size_t name_length = strcspn(c, "=;");
        if (c[name_length] != '=')
            break;
        const char *value = c + name_length + 1;
        size_t value_length = strcspn(value, ";");
        if (name_length > PARAM_TEXT_MAX || value_length > PARAM_TEXT_MAX)
            break;
        if (debug_channel_is(logical_port))
            dbg_printf("\nTSLSWR[%d] parameter %.*s=%.*s ", logical_port,
                       static_cast<int>(name_length), c, static_cast<int>(value_length), value);
        c = value + value_length;
        if (*c == ';')
            c++;
    }
}

BOOL tslswr_init() {
    if (!serial_made) {
        for (TSLSWR_PORT &p : tslswr_port)
            exec_mailbox_setup(&p.rx_rdy);
        serial_made = TRUE;
    }
    serslot_start(slots);
    memset(tslswr_event, 0, sizeof tslswr_event);
    return TRUE;
}

BOOL tslswr_setup(LPORT logical_port, DWORD, DWORD, WORD, WORD, const char *, WORD,
                  DEVIDX device_index, BOOL first_device) {
    if (logical_port >= TSLSWR_SERIAL_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    // The line is the protocol's whatever the record says.
    TSLSWR_PORT *p = serslot_open(slots, logical_port, router, first_device, TSLSWR_SERIAL_FORMAT,
                                  tslswr_interrupt);
    if (!p)
        return TRUE;
    p->logical_port = logical_port;
    p->st.router = router;
    p->st.number = logical_port;
    p->comled_handle = comled_register4(RM_TSLSWR, logical_port, 4000, 0, 0, router);
    comled_callback_register(p->comled_handle, tslswr_comled_callback);
    if (!serslot_lists_register(router, &p->oplist_handle, &p->ctrl_oplist_handle,
                                TSLSWR_NULL_USER))
        report_error(ERR_WARNING, "TSLSWR: router list refused a user");
    serslot_bind(slots, logical_port, p);
    comm_paramset_register(logical_port, tslswr_paramset_fnc);
    serslot_run(slots, logical_port, &p->task_no, &p->run, tslswr_task);
    return TRUE;
}

BOOL tslswr_remove(LPORT logical_port, DEVIDX device_index, BOOL) {
    if (logical_port >= TSLSWR_SERIAL_LPORTS) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    // A router refused on this port (a second one) owns nothing: the first keeps the port.
    TSLSWR_PORT *p = serslot_lock_router(slots, logical_port, static_cast<MEMIDX>(device_index));
    if (!p)
        return TRUE;
    serslot_comled_release(&p->comled_handle);
    serial_reader_task_stop(RM_TSLSWR, logical_port, &p->task_no, &p->run, &p->rx_rdy);
    comm_paramset_unregister(logical_port);
    serslot_lists_unregister(p->router_index, &p->oplist_handle, &p->ctrl_oplist_handle,
                             TSLSWR_NULL_USER);
    serslot_close(slots, logical_port, p);
    return TRUE;
}

BOOL tslswr_init_fnc(PPORT physical_port, MEMIDX, MEMIDX, WORD) {
    // The serial reader reacts to no router event; the port is only checked.
    static std::atomic<BOOL> said{FALSE};
    if (_get_logical_port(RM_TSLSWR, physical_port, FALSE) >= TSLSWR_SERIAL_LPORTS &&
        !said.exchange(TRUE))
        report_error(ERR_WARNING, "tslswr: router event on a port without a reader");
    return TRUE;
}

// ---- Registration ----

BOOL tslswr_register() {
    BOOL ok =
        tslswr_register_row(RM_TSLSWR, tslswr_init, tslswr_setup, tslswr_remove, tslswr_init_fnc);
    ok &= tslswr_register_row(RM_TSLSWRC, tslswrc_init, tslswrc_setup, tslswrc_remove,
                              tslswrc_init_fnc);
    ok &= tslswr_register_row(RM_TSLSWRS, tslswrs_init, tslswrs_setup, tslswrs_remove,
                              tslswrs_init_fnc);
    return ok;
}

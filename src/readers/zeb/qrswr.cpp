// Label-protocol switcher readers (rows 86 and 87): the framer that cuts the escape protocol's
// byte stream into frames "%<address>D...%Z", the decoder of a frame into four section texts
// and colour words, and the router updates (labels, colour outputs, bus displays), on the
// switcher reader framework's TCP client and server connections.
#include "readers/zeb/qrswr.h"

#include <cstring>

#include "exec/report.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/net.h"
#include "net/queues.h"
#include "readers/readtake.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/xpt.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"

// ---- Framing ----

namespace {

BOOL is_digit(BYTE b) {
    return b >= '0' && b <= '9';
}

// Command letters the decoder reads after '%' and leaves the command on (the D of the address
// aside).
BOOL ends_command(BYTE b) {
    switch (b | 0x20) {
    case 's':
    case 'c':
    case 'a':
    case 'f':
    case 'i':
    case 'j':
    case 'l':
    case 'n':
    case 'q':
    case 't':
    case 'u':
    case 'v':
    case 'w':
    case 'x':
    case 'y':
        return TRUE;
    default:
        return FALSE;
    }
}

void flags_clear(QRSWR_STATE *st) {
    st->percent_found = st->character_d_found = st->number_found = st->in_command = FALSE;
    st->_rx_count = 0;
}

// The open slot is given back; the next byte may open a frame again.
void abandon(QRSWR_STATE *st) {
    flags_clear(st);
    st->_rx_put1 = st->_rx_put_old;
    __atomic_fetch_add(&st->dropped, 1, __ATOMIC_RELAXED);
}

BOOL store(QRSWR_STATE *st, BYTE b) {
    if (st->_rx_count >= QRSWR_MAX_DATA - 1) {
        abandon(st);
        return FALSE;
    }
    st->_rx_buf[st->_rx_put1].data[st->_rx_count++] = b;
    return TRUE;
}

} // namespace

void qrswr_state_init(QRSWR_STATE *st) {
    memset(st, 0, sizeof *st);
    st->router = NULL_MEMIDX;
    st->prefix = "QRSWR";
}

void qrswr_reset_port(QRSWR_STATE *st) {
    flags_clear(st);
    st->_rx_get = st->_rx_put1 = st->_rx_put2 = st->_rx_put_old = 0;
}

void qrswr_names_clear(QRSWR_STATE *st) {
    memset(st->umd_name, 0, sizeof st->umd_name);
}

QRSWR_FRAMED qrswr_frame_byte(QRSWR_STATE *st, BYTE b) {
    if (!st->percent_found && !st->character_d_found && !st->number_found) {
        DWORD next = (st->_rx_put1 + 1) % QRSWR_RING;
        if (next == st->_rx_get)
            return QRSWR_FRAMED::RING_FULL;
        st->_rx_put_old = st->_rx_put1;
        st->_rx_put1 = next;
        st->_rx_count = 0;
        st->in_command = FALSE;
    }
    if (b == '%') {
        if (store(st, b)) {
            st->percent_found = TRUE;
            st->number_found = FALSE;
            // "%%" is a literal the decoder reads while it stays in the command.
            st->in_command = TRUE;
        }
    } else if (is_digit(b) && st->percent_found) {
        if (store(st, b))
            st->number_found = TRUE;
    } else if (b == 'D' || (b == 'd' && st->number_found)) {
        if (store(st, b)) {
            st->character_d_found = TRUE;
            st->number_found = FALSE;
            st->in_command = FALSE;
        }
    } else if ((b == 'Z' || b == 'z') && st->percent_found && st->character_d_found &&
               st->in_command) {
        // A Z or z ends the frame only as a command, never inside label text ("ZOOM").
        if (st->_rx_count + 2 > QRSWR_MAX_DATA) {
            abandon(st);
            return QRSWR_FRAMED::NOTHING;
        }
        BYTE *data = st->_rx_buf[st->_rx_put1].data;
        data[st->_rx_count++] = b;
        data[st->_rx_count] = 0;
        st->_rx_put2 = st->_rx_put1;
        __atomic_fetch_add(&st->frames, 1, __ATOMIC_RELAXED);
        flags_clear(st);
        return QRSWR_FRAMED::FRAME;
    } else if (st->character_d_found) {
        if (store(st, b)) {
            st->number_found = FALSE;
            if (st->in_command && ends_command(b))
                st->in_command = FALSE;
        }
    } else {
        abandon(st);
    }
    return QRSWR_FRAMED::NOTHING;
}

// ---- Decoding ----

namespace {

enum class COMD { IDLE, START, END };

void text_insert(BYTE c, char text[QRSWR_MAX_SECTION][QRSWR_TEXTBUFF], BYTE bitmap,
                 WORD put[QRSWR_MAX_SECTION]) {
    for (WORD s = 0; s < QRSWR_MAX_SECTION; s++) {
        BOOL selected = bitmap == 0 ? s == 3 : (s < 3 && (bitmap >> s) & 1);
        // A frame is shorter than a text, so the bound never cuts a frame's text.
        if (!selected || put[s] >= QRSWR_TEXTBUFF - 1)
            continue;
        text[s][put[s]++] = static_cast<char>(c);
        text[s][put[s]] = 0;
    }
}

void colour_insert(WORD code, DWORD colour[QRSWR_MAX_SECTION], BYTE bitmap) {
    if (code > 31)
        return;
    for (WORD s = 0; s < QRSWR_MAX_SECTION; s++) {
        BOOL selected = bitmap == 0 ? s == 3 : (s < 3 && (bitmap >> s) & 1);
        if (selected)
            colour[s] |= 1u << code;
    }
}

} // namespace

BOOL QRProtocolParse(const BYTE *data, WORD length, char text[QRSWR_MAX_SECTION][QRSWR_TEXTBUFF],
                     WORD put[QRSWR_MAX_SECTION], DWORD colour[QRSWR_MAX_SECTION], WORD *address) {
    COMD state = COMD::IDLE;
    BYTE bitmap = 0;
    WORD value = 0;
    BOOL string_receive = FALSE;
    for (WORD i = 0; i < length && data[i]; i++) {
        BYTE b = data[i];
        switch (state) {
        case COMD::IDLE:
        case COMD::END:
            if (b == '%') {
                state = COMD::START;
                value = 0;
            } else if (state == COMD::END) {
                text_insert(b, text, bitmap, put);
                string_receive = TRUE;
            }
            break;
        case COMD::START:
            if (is_digit(b)) {
                value = static_cast<WORD>(value * 10 + (b - '0'));
            } else if (b == 'D' || b == 'd') {
                *address = value;
                value = 0;
                state = COMD::END;
            } else if (b == 'S' || b == 's') {
                bitmap = static_cast<BYTE>(value);
                value = 0;
                state = COMD::END;
            } else if (b == 'C' || b == 'c') {
                colour_insert(static_cast<BYTE>(value), colour, bitmap);
                value = 0;
                state = COMD::END;
            } else if (b == 'Z' || b == 'z') {
                for (WORD s = 0; s < QRSWR_MAX_SECTION; s++)
                    text[s][put[s]] = 0;
                return FALSE;
            } else if (b == '%') {
                text_insert(b, text, bitmap, put);
            } else if (ends_command(b)) {
                value = 0;
                state = COMD::END;
            } else {
                value = 0;
            }
            break;
        }
    }
    return string_receive;
}

// ---- Router updates ----

namespace {

BOOL debug_on() {
    return tslswr_debug() && (debug_output_verbosity & 4);
}

void io_name(char *name, WORD size, WORD number, WORD s) {
    if (s < 3)
        MySnprintf(name, size, "%u.%u", static_cast<unsigned>(number), s + 1u);
    else
        MySnprintf(name, size, "%u", static_cast<unsigned>(number));
}

BOOL update_input_name(QRSWR_STATE *st, const char *input_name, const char *text, WORD address,
                       WORD s) {
    char *entry = st->umd_name[address * QRSWR_MAX_SECTION + s];
    if (strcmp(entry, text) != 0)
        MySnprintf(entry, QRSWR_MAX_TEXT, "%.63s", text);
    const ROUTER_KEPT input = reader_input_found(st->router, input_name, TRUE, FALSE);
    if (input.index == NULL_MEMIDX)
        return FALSE;
    WORD length = static_cast<WORD>(strlen(text));
    return reader_input_label(st->router, input, text, length, text, length, reader_tell::changed);
}

void bus_status_update(QRSWR_STATE *st, const char *input_name, WORD address, WORD s) {
    char bus[16];
    MySnprintf(bus, sizeof bus, "OP%s", input_name);
    // Kept as found: each input made below raises the router's events, and a record made at the
    // output's index meanwhile is not written.
    const ROUTER_KEPT output = reader_output_kept(st->router, bus, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    const char *own = st->umd_name[address * QRSWR_MAX_SECTION + s];
    if (!own[0]) {
        // Cleared like any other crosspoint change, so the tally engine and the peers hear.
        router_update8(st->router, output, 0, nullptr);
        return;
    }
    WORD count = 0;
    for (WORD a = 0; a < QRSWR_MAX_ADDRESS; a++) {
        if (a == address)
            continue;
        char name[16];
        io_name(name, sizeof name, a, s);
        // The bus output is checked in the hold that makes the input: one destroyed meanwhile
        // has its one write refused with a warning, and the walk ends there, not an address on.
        ROUTER_KEPT input;
        {
            router_lock lock;
            if (router_output_serial(output.index) != output.serial)
                return;
            input = reader_input_made(st->router, name, NT_SECONDARY);
        }
        if (input.index == NULL_MEMIDX)
            continue;
        BOOL same = strcmp(st->umd_name[a * QRSWR_MAX_SECTION + s], own) == 0;
        if (same && ++count > QRSWR_BUS_LIMIT) {
            report_error(ERR_SOFTWARE, "Out of input range 32");
            break;
        }
        router_update3(st->router, output, same, TRUE, 1, &input);
        if (same && debug_on())
            dbg_printf("\nQRSWRS[%d] bus stsupd %s,%s", st->number, bus, name);
    }
}

void status_update(QRSWR_STATE *st, const char *output_name, const char *input_name, BOOL on) {
    const ROUTER_KEPT output = reader_output_kept(st->router, output_name, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    const ROUTER_KEPT input = reader_input_made(st->router, input_name, NT_SECONDARY);
    if (input.index == NULL_MEMIDX)
        return;
    router_update3(st->router, output, on, TRUE, 1, &input);
    if (debug_on())
        dbg_printf("\n%s[%d] stsupd %s,%s %s", st->prefix, st->number, output_name, input_name,
                   on ? "on" : "off");
}

void apply(QRSWR_STATE *st, const BYTE *data) {
    if (data[0] != '%')
        return;
    char text[QRSWR_MAX_SECTION][QRSWR_TEXTBUFF] = {};
    WORD put[QRSWR_MAX_SECTION] = {};
    DWORD colour[QRSWR_MAX_SECTION] = {};
    WORD address = 0;
    if (QRProtocolParse(data, QRSWR_MAX_DATA, text, put, colour, &address))
        return;
    if (address < 1 || address >= QRSWR_MAX_ADDRESS)
        return;
    // Every section is written, also those the frame did not name: a frame replaces the whole
    // state of its address.
    for (WORD s = 0; s < QRSWR_MAX_SECTION; s++) {
        char input_name[16];
        io_name(input_name, sizeof input_name, address, s);
        update_input_name(st, input_name, text[s], address, s);
        bus_status_update(st, input_name, address, s);
        for (WORD n = 0; n < 32; n++) {
            char output_name[16];
            io_name(output_name, sizeof output_name, static_cast<WORD>(n + 1), s);
            status_update(st, output_name, input_name, (colour[s] >> n) & 1);
        }
    }
}

} // namespace

void qrswr_process(QRSWR_STATE *st) {
    if (st->router == NULL_MEMIDX)
        return;
    while (st->_rx_get != st->_rx_put2) {
        st->_rx_get = (st->_rx_get + 1) % QRSWR_RING;
        apply(st, st->_rx_buf[st->_rx_get].data);
        if (st->taken)
            st->taken(st->owner);
    }
}

// ---- Rows 86 and 87 on the framework ----

namespace {

QRSWR_STATE client_state[MAX_QRSWRC_PORT];
QRSWR_STATE server_state[MAX_QRSWRS_PORT];
TSLSWR_SLOT client_slots[MAX_QRSWRC_PORT];
TSLSWR_SLOT server_slots[MAX_QRSWRS_PORT];
WORD client_free[MAX_QRSWRC_PORT];
WORD server_free[MAX_QRSWRS_PORT];

QRSWR_STATE *state_of(TSLSWR_SLOT *slot) {
    QRSWR_STATE *st = static_cast<QRSWR_STATE *>(slot->proto);
    st->router = tslswr_router(slot);
    st->number = tslswr_slot_number(slot);
    st->owner = slot;
    return st;
}

void slot_taken(void *owner) {
    tslswr_frame_applied(static_cast<TSLSWR_SLOT *>(owner));
}

void state_clear(TSLSWR_SLOT *slot) {
    QRSWR_STATE *st = static_cast<QRSWR_STATE *>(slot->proto);
    qrswr_state_init(st);
    st->prefix = slot->reader->protocol->prefix;
    st->taken = slot_taken;
    st->owner = slot;
}

void setup_clear(TSLSWR_SLOT *slot) {
    qrswr_names_clear(state_of(slot));
}

// Frames are applied only on the active unit of a changeover pair; a standby unit keeps them.
// Asked as a reader, so a takeover that waits for its readers' first reads gets them.
BOOL active(BOOL apply_frames) {
    return apply_frames && xover_local_active2(TSLSWR_XOVER_THIS_UNIT, FALSE);
}

// Frames a read. Applying, a full ring is emptied into the router model first, so no frame of a
// long read is lost; held, a full ring drops the rest of the read.
void receive(TSLSWR_SLOT *slot, const BYTE *bytes, WORD count, BOOL apply_frames) {
    QRSWR_STATE *st = state_of(slot);
    BOOL go = active(apply_frames);
    for (WORD i = 0; i < count; i++) {
        QRSWR_FRAMED r = qrswr_frame_byte(st, bytes[i]);
        if (r != QRSWR_FRAMED::RING_FULL)
            continue;
        if (go) {
            qrswr_process(st);
            if (qrswr_frame_byte(st, bytes[i]) != QRSWR_FRAMED::RING_FULL)
                continue;
        }
        dbg_printf("\nout of buffers ");
        return;
    }
    if (go)
        qrswr_process(st);
}

void process(TSLSWR_SLOT *slot) {
    if (active(TRUE))
        qrswr_process(state_of(slot));
}

void ring_reset(TSLSWR_SLOT *slot) {
    QRSWR_STATE *st = state_of(slot);
    if (tslswr_debug())
        dbg_printf("\n%s port %u,%u reset ", st->prefix,
                   static_cast<unsigned>(slot->link.ip_port[0]),
                   static_cast<unsigned>(slot->link.ip_port[1]));
    qrswr_reset_port(st);
}

// A frame part way through is forgotten when its connection goes.
void connection_restart(TSLSWR_SLOT *slot) {
    QRSWR_STATE *st = state_of(slot);
    if (st->percent_found || st->character_d_found || st->number_found)
        abandon(st);
}

// The client has no silence switch: a switcher that says nothing for a while is still the
// switcher, so the silence timer never runs out.
void client_normal_pass(TSLSWR_SLOT *slot) {
    slot->rx_timer = TSLSWR_SILENCE_MS;
}

void *client_state_of(WORD slot) {
    return &client_state[slot];
}
void *server_state_of(WORD slot) {
    return &server_state[slot];
}

const TSLSWR_PROTOCOL client_protocol = {
    .prefix = "QRSWRC",
    .model = RM_QRSWRC,
    .connection = TSLSWR_CONNECTION::TCP_CLIENT,
    .slot_count = MAX_QRSWRC_PORT,
    .default_port = QRSWRC_TCPIP_PORT,
    .apply_on_standby = FALSE,
    .link_per_frame = TRUE,
    .state = client_state_of,
    .state_clear = state_clear,
    .setup_clear = setup_clear,
    .receive = receive,
    .process = process,
    .ring_reset = ring_reset,
    .connection_restart = connection_restart,
    .normal_pass = client_normal_pass,
    .task_start = nullptr,
    .accept_callback = nullptr,
    .custom_pass = nullptr,
    .custom_release = nullptr,
};

const TSLSWR_PROTOCOL server_protocol = {
    .prefix = "QRSWRS",
    .model = RM_QRSWRS,
    .connection = TSLSWR_CONNECTION::TCP_SERVER,
    .slot_count = MAX_QRSWRS_PORT,
    .default_port = QRSWRS_TCPIP_PORT,
    .apply_on_standby = FALSE,
    .link_per_frame = FALSE,
    .state = server_state_of,
    .state_clear = state_clear,
    .setup_clear = setup_clear,
    .receive = receive,
    .process = process,
    .ring_reset = nullptr,
    .connection_restart = connection_restart,
    .normal_pass = nullptr,
    .task_start = nullptr,
    .accept_callback = qrswrs_Callback,
    .custom_pass = nullptr,
    .custom_release = nullptr,
};

// The record's ports, or when it gives none those of the "_QRSWRP1:<router>" and
// "_QRSWRP2:<router>" variables (the row's 9800 where neither is set), as the format the
// framework reads.
const char *ports_format(const char *format, DEVIDX router, char *buffer, WORD size) {
    DWORD p1 = 0, p2 = 0;
    if (format && extract_ip_port(format, &p1, &p2))
        return format;
    DWORD port[2] = {QRSWRC_TCPIP_PORT, QRSWRC_TCPIP_PORT};
    char name[21] = "";
    if (get_router_name(name, sizeof name, static_cast<MEMIDX>(router)) && name[0]) {
        for (int which = 0; which < 2; which++) {
            char variable[40];
            char value[32] = "";
            MySnprintf(variable, sizeof variable, "_QRSWRP%d:%s", which + 1, name);
            DWORD number = 0;
            if (get_variable(NULL_HASH_HDL, VARTYPE_PUBLIC, variable, value, sizeof value) &&
                parse_number_as<DWORD>(value, 10, 0, 0xFFFF, &number, nullptr))
                port[which] = number;
        }
    }
    MySnprintf(buffer, size, ":%u:%u", static_cast<unsigned>(port[0]),
               static_cast<unsigned>(port[1]));
    return buffer;
}

// The router's driver callback. These readers react to no creation event, and a bus display
// creates up to 511 inputs in one frame: queued, they would only fill the slot's event queue.
// TRUE for the creation events of a router with a slot, FALSE otherwise.
BOOL creation_event(const TSLSWR_READER *reader, MEMIDX router, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    return tslswr_slot_of_router(reader, router) != nullptr;
}

} // namespace

BYTE qrswrc_event[MAX_QRSWRC_EVENT], qrswrs_event[MAX_QRSWRS_EVENT];
TSLSWR_READER qrswrc_reader = {&client_protocol, client_slots,     client_free, 0, {},
                               qrswrc_event,     MAX_QRSWRC_EVENT, FALSE,       0, FALSE};
TSLSWR_READER qrswrs_reader = {&server_protocol, server_slots,     server_free, 0, {},
                               qrswrs_event,     MAX_QRSWRS_EVENT, FALSE,       0, FALSE};

QRSWR_STATE *qrswrc_state(WORD slot) {
    return slot < MAX_QRSWRC_PORT ? &client_state[slot] : nullptr;
}
QRSWR_STATE *qrswrs_state(WORD slot) {
    return slot < MAX_QRSWRS_PORT ? &server_state[slot] : nullptr;
}

BOOL qrswrc_init() {
    return tslswr_reader_init(&qrswrc_reader);
}
BOOL qrswrc_setup(LPORT, DWORD device_address1, DWORD device_address2, WORD, WORD,
                  const char *format, WORD, DEVIDX device_index, BOOL) {
    char buffer[24];
    return tslswr_reader_setup(&qrswrc_reader, device_address1, device_address2,
                               ports_format(format, device_index, buffer, sizeof buffer),
                               device_index);
}
BOOL qrswrc_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&qrswrc_reader, device_index);
}
BOOL qrswrc_init_fnc(PPORT, MEMIDX router_index, MEMIDX, WORD io_event) {
    return creation_event(&qrswrc_reader, router_index, io_event);
}

BOOL qrswrs_init() {
    return tslswr_reader_init(&qrswrs_reader);
}
BOOL qrswrs_setup(LPORT, DWORD, DWORD, WORD, WORD, const char *format, WORD, DEVIDX device_index,
                  BOOL) {
    char buffer[24];
    return tslswr_reader_setup(&qrswrs_reader, 0, 0,
                               ports_format(format, device_index, buffer, sizeof buffer),
                               device_index);
}
BOOL qrswrs_remove(LPORT, DEVIDX device_index, BOOL) {
    return tslswr_reader_remove(&qrswrs_reader, device_index);
}
BOOL qrswrs_init_fnc(PPORT, MEMIDX router_index, MEMIDX, WORD io_event) {
    return creation_event(&qrswrs_reader, router_index, io_event);
}
void qrswrs_Callback(WORD socket, WORD event_code) {
    tslswr_server_callback(&qrswrs_reader, socket, event_code);
}

BOOL qrswr_register() {
    BOOL ok =
        tslswr_register_row(RM_QRSWRC, qrswrc_init, qrswrc_setup, qrswrc_remove, qrswrc_init_fnc);
    ok &= tslswr_register_row(RM_QRSWRS, qrswrs_init, qrswrs_setup, qrswrs_remove, qrswrs_init_fnc);
    return ok;
}

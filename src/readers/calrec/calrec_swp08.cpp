// The Calrec console reader over SW-P-08: the sixteen slots and their task on the shared TCP
// client link, the SW-P-08 framing (DLE escapes, byte count and checksum, each message answered
// with DLE ACK or DLE NAK), the 32-row parser of the console's messages, the requests for new
// outputs, inputs and levels with the refresh cycle, the options and the takes. Owns the slot
// table and its free list.
#include "readers/calrec/calrec_swp08.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/ip/tcpip.h"
#include "core/comled.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "readers/calrec/calrec_common.h"
#include "readers/handlers.h"
#include "readers/probel/swp08connect.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/snprintf.h"
#include "var/named.h"

CALRECS_PORT calrecs_port_ctrl[MAX_CALRECS_PORT];

namespace {

constexpr WORD NULL_USER = CALREC_NULL_USER;
constexpr WORD NONE = 0xFFFF;
constexpr BYTE DLE = 0x10, STX = 0x02, ETX = 0x03, ACK = 0x06, NAK = 0x15;
constexpr int ENET_DEBUG_FLAG = 0x0C;
constexpr int SWP08_DEBUG_FLAG = 0x8B;
constexpr int SIMULATE_NETWORK_FLAG = 0x2F;
constexpr int32_t STARTUP_MS = 15000;
constexpr DWORD PASS_RX_MS = 1000; // receive time of one normal pass at most

CRITICAL_SECTION cs_calrecs;
WORD calrecsPortfreelist[MAX_CALRECS_PORT];
WORD calrecsPorttop;
BOOL locks_made;

BOOL debugging();

// What of the slot table's life, shared by both Calrec readers, is this reader's own.
const CALREC_SLOTS<CALRECS_PORT> calrecs_slots = {.ctrl = calrecs_port_ctrl,
                                                  .count = MAX_CALRECS_PORT,
                                                  .freelist = calrecsPortfreelist,
                                                  .top = &calrecsPorttop,
                                                  .cs = &cs_calrecs,
                                                  .locks_made = &locks_made,
                                                  .rinfo_port = CALRECS_RINFO_PORT,
                                                  .model = RM_CALRECS,
                                                  .tag = "CALRECS",
                                                  .debug_tag = "calrecs",
                                                  .task = calrecs_task,
                                                  .clear = calrecs_port_clear,
                                                  .debugging = debugging};

BOOL running(CALRECS_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL debugging() {
    return debug_flag[ENET_DEBUG_FLAG] || debug_flag[SWP08_DEBUG_FLAG];
}

BOOL queue_put(CALRECS_QUEUE *q, WORD item) {
    return calrec_queue_put(q, item);
}

BOOL queue_get(CALRECS_PORT *p, CALRECS_QUEUE *q, WORD *item) {
    return calrec_queue_get(&p->cs_new_bus, q, item);
}

BOOL byte_handler(void *context, BYTE ch) {
    return calrecs_framing_process(static_cast<CALRECS_PORT *>(context), ch);
}

// The connection is gone: a message part way through is not continued by the next one's bytes.
void restart_handler(void *context) {
    CALRECS_PORT *p = static_cast<CALRECS_PORT *>(context);
    p->rx_state = CALRECS_RXS_SOM;
    p->rx_escape = FALSE;
}

CALRECS_PORT *record_of_router(MEMIDX router) {
    return calrec_record_of_router(calrecs_slots, router);
}

void no_slot_report(MEMIDX router, const char *what) {
    tcpslot_no_slot_report("CALRECS", router, what);
}

void port_setup(CALRECS_PORT *p) {
    calrec_port_setup(calrecs_slots, p);
}

// Run by the task as it ends (or by removal when there never was a task).
void port_remove(CALRECS_PORT *p) {
    calrec_port_remove(calrecs_slots, p);
}

// An output's (input's) number, matrix and level, from its name "%03d[%d]", cached in its driver
// words 0-3. A name without them is refused (reported while debugging).
BOOL io_address(CALRECS_PORT *p, MEMIDX index, BOOL output, WORD *number, WORD *matrix,
                WORD *level) {
    const READER_IO_WORDS io = {index, output};
    auto valid = [&] {
        return output ? router_output_valid(p->link.router_index, index)
                      : router_input_valid(p->link.router_index, index);
    };
    {
        // Checked and read under the router model's lock: an output or input deleted since it
        // was queued is let go.
        router_lock lock;
        if (!valid())
            return FALSE;
        if (io.address_get(number, matrix, level))
            return TRUE;
    }
    char level_name[40] = "";
    WORD n = 0;
    MEMIDX router = p->link.router_index;
    BOOL ok = output ? get_router_numeric_output_and_levelname(router, index, NT_SECONDARY, &n,
                                                               level_name, sizeof level_name)
                     : get_router_numeric_input_and_levelname(router, index, NT_SECONDARY, &n,
                                                              level_name, sizeof level_name);
    char *end = nullptr;
    long number_of_level = ok ? strtol(level_name, &end, 10) : -1;
    if (!ok || !level_name[0] || (end && *end) || number_of_level < 0 || number_of_level > 255) {
        if (debugging())
            report_error(ERR_SYSTEM, "calrec bus non-numeric or missing level");
        return FALSE;
    }
    *number = n;
    *matrix = static_cast<WORD>(number_of_level / 16);
    *level = static_cast<WORD>(number_of_level % 16);
    router_lock lock;
    if (!valid())
        return FALSE;
    io.address_set(*number, *matrix, *level);
    return TRUE;
}

// A (matrix, level) pair not met before waits for its tally dump and its names.
void register_new_level(CALRECS_PORT *p, WORD matrix, WORD level) {
    WORD number = static_cast<WORD>((matrix * 16 + level) & 0xFF);
    if (p->level_known[number])
        return;
    p->level_known[number] = TRUE;
    queue_put(&p->new_level_queue1, number);
    queue_put(&p->new_level_queue2, number);
}

void message_send(CALRECS_PORT *p, const BYTE *frame, WORD length) {
    WORD socket = p->link.sock_current;
    if (debugging()) {
        dbg_printf("\nCALREC[%02d]%s(%02d):", p->link.port, "TX", length);
        for (WORD i = 0; i < length; i++)
            dbg_printf("%02x ", frame[i]);
    }
    if (debug_flag[SIMULATE_NETWORK_FLAG])
        return;
    if (socket != TCPLINK_NULL && !TCPIP_installed)
        return;
    tcplink_send(&p->link, socket, frame, length);
}

// A message of command and data: DLE STX, the bytes and BTC and checksum with every DLE doubled,
// DLE ETX.
void tx_write(CALRECS_PORT *p, const BYTE *bytes, WORD count) {
    BYTE frame[2 * 16 + 8];
    WORD n = 0;
    frame[n++] = DLE;
    frame[n++] = STX;
    BYTE sum = 0;
    auto put = [&](BYTE b) {
        frame[n++] = b;
        if (b == DLE)
            frame[n++] = DLE;
    };
    for (WORD i = 0; i < count; i++) {
        put(bytes[i]);
        sum = static_cast<BYTE>(sum + bytes[i]);
    }
    put(static_cast<BYTE>(count));
    sum = static_cast<BYTE>(sum + count);
    put(static_cast<BYTE>(-sum));
    frame[n++] = DLE;
    frame[n++] = ETX;
    message_send(p, frame, n);
}

void acknak_send(CALRECS_PORT *p, BYTE code) {
    const BYTE frame[2] = {DLE, code};
    message_send(p, frame, 2);
}

void response_start(CALRECS_PORT *p) {
    p->response_timer = CALRECS_RXTIME;
    exec_elapsed_time(&p->response_timer_gtick);
}

void interrogate_send(CALRECS_PORT *p, WORD destination, WORD matrix, WORD level) {
    if (p->tx_option.ioBits16) {
        const BYTE m[] = {0x81, static_cast<BYTE>(matrix), static_cast<BYTE>(level),
                          static_cast<BYTE>(destination >> 8), static_cast<BYTE>(destination)};
        tx_write(p, m, sizeof m);
    } else {
        const BYTE m[] = {0x01, static_cast<BYTE>(matrix * 16 + level),
                          static_cast<BYTE>((destination / 128 % 8) * 16),
                          static_cast<BYTE>(destination % 128)};
        tx_write(p, m, sizeof m);
    }
    response_start(p);
}

void name_request_send(CALRECS_PORT *p, WORD source, WORD matrix, WORD level, BYTE code) {
    const BYTE m[] = {0x65, static_cast<BYTE>(matrix * 16 + level), code,
                      static_cast<BYTE>(source >> 8), static_cast<BYTE>(source)};
    tx_write(p, m, sizeof m);
    response_start(p);
}

// The crosspoint of a console message: the output must exist; its input is made when missing.
void status_update(CALRECS_PORT *p, WORD destination, WORD source, WORD matrix, WORD level) {
    if (destination == NONE || source == NONE || matrix == NONE || level == NONE)
        return;
    WORD number = static_cast<WORD>(matrix * 16 + level);
    char output_name[24], input_name[24];
    MySnprintf(output_name, sizeof output_name, "%03u[%u]", destination, number);
    MySnprintf(input_name, sizeof input_name, "%03u[%u]", source, number);
    MEMIDX router = p->link.router_index;
    ROUTER_KEPT o = reader_output_kept(router, output_name, NT_SECONDARY);
    if (o.index == NULL_MEMIDX) {
        if (debugging())
            dbg_printf("\ncalrecs stsupd: op %s not found ", output_name);
        return;
    }
    if (create_router_input(router, input_name, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX) ==
        NULL_MEMIDX)
        return;
    router_control_output_update(p->link.port, router, o, 1, input_name, ROCC_NO_TIMER,
                                 CALRECS_TAKETIME, calrecs_take_event);
}

// One character of a source name; a complete name labels its input when the input exists.
void source_name_char(CALRECS_PORT *p, BYTE ch, WORD counter) {
    if (p->current_name_length == NONE || counter >= 12)
        return;
    p->current_source_name[counter] = static_cast<char>(ch);
    p->current_source_name[counter + 1] = 0;
    if (ch == ' ') {
        if (p->current_source_name_end == NONE)
            p->current_source_name_end = counter;
    } else {
        p->current_source_name_end = NONE;
    }
    if (counter + 1 != p->current_name_length)
        return;
    char input_name[24];
    if (p->current_matrix == NONE || p->current_level == NONE)
        MySnprintf(input_name, sizeof input_name, "%03u", p->current_source);
    else
        MySnprintf(input_name, sizeof input_name, "%03u[%u]", p->current_source,
                   p->current_matrix * 16 + p->current_level);
    p->current_source++;
    if (p->current_source_name_end != NONE)
        p->current_source_name[p->current_source_name_end] = 0;
    p->current_source_name_end = NONE;
    const ROUTER_KEPT i = reader_input_kept(p->link.router_index, input_name, NT_SECONDARY);
    if (i.index == NULL_MEMIDX)
        return;
    CALRECS_ASN_SRC how = p->current_name_length == 4   ? p->tx_option.asnSrcName4
                          : p->current_name_length == 8 ? p->tx_option.asnSrcName8
                                                        : p->tx_option.asnSrcName12;
    const char *name = p->current_source_name;
    WORD length = static_cast<WORD>(strlen(name));
    if (how == CALRECS_SNAME)
        set_router_input_label_kept(i, name, length, nullptr, 0);
    else if (how == CALRECS_LNAME)
        set_router_input_label_kept(i, nullptr, 0, name, length);
}

// The parser's field handlers.
enum FIELD : BYTE {
    F_NONE,
    F_LEVEL_MATRIX, // matrix high nibble, level low nibble
    F_MULTIPLIER,
    F_DEST10,
    F_SRC10, // then a crosspoint
    F_MATRIX8,
    F_LEVEL8,
    F_LIST_COUNT,
    F_DEST_HIGH,
    F_DEST_LOW,
    F_SRC_HIGH,
    F_SRC_LOW, // then a crosspoint (XPT rows)
    F_DEST8,
    F_DUMP_SRC8,    // a crosspoint, then the next destination
    F_DUMP_SRC_LOW, // a crosspoint, then the next destination
    F_STATUS,
    F_NAME_LENGTH,
    F_NAME_CHAR,
};
enum MSG_TYPE : BYTE { MT_NULL, MT_XPT, MT_NAME, MT_NAMELIST };

struct RX_ROW {
    BYTE list_start, list_modulus;
    MSG_TYPE type;
    FIELD fnc[8];
};

constexpr RX_ROW XPT_ROW = {0, 0, MT_XPT, {F_LEVEL_MATRIX, F_MULTIPLIER, F_DEST10, F_SRC10}};
constexpr RX_ROW EXT_ROW = {
    0, 0, MT_XPT, {F_MATRIX8, F_LEVEL8, F_DEST_HIGH, F_DEST_LOW, F_SRC_HIGH, F_SRC_LOW, F_STATUS}};

// Indexed by the command byte's hash, less one; commands of one index decode alike.
constexpr RX_ROW calrecs_rx_table[32] = {
    /* 0 interrogate */ {0, 0, MT_XPT, {F_LEVEL_MATRIX, F_MULTIPLIER, F_DEST10}},
    /* 1 connect */ XPT_ROW,
    /* 2 tally */ XPT_ROW,
    {},
    /* 4 connected */ XPT_ROW,
    {},
    {},
    {},
    /* 8 extended interrogate */
    {0, 0, MT_XPT, {F_MATRIX8, F_LEVEL8, F_LIST_COUNT, F_DEST_HIGH, F_DEST_LOW}},
    /* 9 extended connect */
    {0, 0, MT_XPT, {F_MATRIX8, F_LEVEL8, F_DEST_HIGH, F_DEST_LOW, F_SRC_HIGH, F_SRC_LOW}},
    /* 10 extended tally */ EXT_ROW,
    {},
    /* 12 extended connected */ EXT_ROW,
    /* 13 tally dump request */ {0, 0, MT_XPT, {F_LEVEL_MATRIX}},
    /* 14 tally dump (byte) */
    {3, 1, MT_XPT, {F_LEVEL_MATRIX, F_LIST_COUNT, F_DEST8, F_DUMP_SRC8}},
    /* 15 tally dump (word) */
    {4,
     2,
     MT_XPT,
     {F_LEVEL_MATRIX, F_LIST_COUNT, F_DEST_HIGH, F_DEST_LOW, F_SRC_HIGH, F_DUMP_SRC_LOW}},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    /* 27 source names */
    {5,
     1,
     MT_NAMELIST,
     {F_LEVEL_MATRIX, F_NAME_LENGTH, F_SRC_HIGH, F_SRC_LOW, F_LIST_COUNT, F_NAME_CHAR}},
    /* 28 all source names request */ {0, 0, MT_NAME, {F_LEVEL_MATRIX, F_NAME_LENGTH}},
    /* 29 single source name request */
    {0, 0, MT_NAME, {F_LEVEL_MATRIX, F_NAME_LENGTH, F_SRC_HIGH, F_SRC_LOW}},
    {},
    {},
};

int cmd_byte_hash(BYTE x) {
    return ((x & 0x80) >> 4) + ((x & 0x70) >> 2) + ((x & 0x1C) >> 2) + (x & 0x07);
}

void field_apply(CALRECS_PORT *p, const RX_ROW &row, FIELD f, BYTE b, WORD counter) {
    switch (f) {
    case F_LEVEL_MATRIX:
        p->current_matrix = b >> 4;
        p->current_level = b & 0x0F;
        break;
    case F_MULTIPLIER:
        p->current_multiplier = b;
        break;
    case F_DEST10:
        if (p->current_multiplier != NONE)
            p->current_destination =
                static_cast<WORD>(((p->current_multiplier >> 4) & 7) * 128 + b);
        break;
    case F_SRC10:
        if (p->current_multiplier != NONE)
            p->current_source = static_cast<WORD>((p->current_multiplier & 7) * 128 + b);
        status_update(p, p->current_destination, p->current_source, p->current_matrix,
                      p->current_level);
        break;
    case F_MATRIX8:
        p->current_matrix = b;
        break;
    case F_LEVEL8:
        p->current_level = b;
        break;
    case F_LIST_COUNT:
        p->current_list_count = b;
        break;
    case F_DEST_HIGH:
        p->current_destination = static_cast<WORD>(b << 8);
        break;
    case F_DEST_LOW:
        if (p->current_destination != NONE)
            p->current_destination = static_cast<WORD>(p->current_destination + b);
        break;
    case F_SRC_HIGH:
        p->current_source = static_cast<WORD>(b << 8);
        break;
    case F_SRC_LOW:
        if (p->current_source != NONE)
            p->current_source = static_cast<WORD>(p->current_source + b);
        if (row.type == MT_XPT)
            status_update(p, p->current_destination, p->current_source, p->current_matrix,
                          p->current_level);
        break;
    case F_DEST8:
        p->current_destination = b;
        break;
    case F_DUMP_SRC8:
        status_update(p, p->current_destination, b, p->current_matrix, p->current_level);
        if (p->current_destination != NONE)
            p->current_destination++;
        break;
    case F_DUMP_SRC_LOW:
        if (p->current_source != NONE)
            status_update(p, p->current_destination, static_cast<WORD>(p->current_source + b),
                          p->current_matrix, p->current_level);
        if (p->current_destination != NONE)
            p->current_destination++;
        break;
    case F_NAME_LENGTH:
        if (b > 2) {
            report_error(ERR_SYSTEM, "invalid name length index");
            p->current_name_length = NONE;
        } else {
            p->current_name_length = static_cast<WORD>(4 * (b + 1));
        }
        break;
    case F_NAME_CHAR:
        source_name_char(p, b, counter);
        break;
    default:
        break;
    }
}

void init_fnc_check(CALRECS_PORT *p) {
    WORD index = 0, event = 0;
    EnterCriticalSection(&p->cs_new_bus);
    BOOL got = queue_get(p, &p->init_fnc_item, &index) && queue_get(p, &p->init_fnc_event, &event);
    LeaveCriticalSection(&p->cs_new_bus);
    if (!got)
        return;
    WORD number = 0, matrix = 0, level = 0;
    BOOL output = event == OUTEVT_CREATE;
    BOOL known = io_address(p, index, output, &number, &matrix, &level);
    EnterCriticalSection(&p->cs_new_bus);
    if (output) {
        queue_put(&p->new_bus_queue, index);
    } else {
        queue_put(&p->new_inp_queue1, index);
        queue_put(&p->new_inp_queue2, index);
    }
    if (known)
        register_new_level(p, matrix, level);
    LeaveCriticalSection(&p->cs_new_bus);
}

void take_check(CALRECS_PORT *p) {
    int n = 0;
    reader_take_walk(p->link.port, p->link.router_index, p->ctrl_oplist_handle, ROCC_NO_TIMER,
                     CALRECS_TAKETIME, calrecs_take_event, [&n] { return ++n >= 0x10000; });
}

// The next output (input) of a list from its cursor on with a usable address.
BOOL next_io(CALRECS_PORT *p, BOOL output, WORD user, MEMIDX *found, WORD *number, WORD *matrix,
             WORD *level) {
    MEMIDX router = p->link.router_index;
    MEMIDX first = NULL_MEMIDX;
    for (int tries = 0; tries < 0x10000; tries++) {
        MEMIDX i = output ? router_output_next(user, router) : router_input_next(user, router);
        if (i == NULL_MEMIDX || i == first)
            break;
        if (first == NULL_MEMIDX)
            first = i;
        if (io_address(p, i, output, number, matrix, level)) {
            *found = i;
            return TRUE;
        }
    }
    if (first == NULL_MEMIDX)
        report_error(ERR_INFO,
                     output ? "No dest defined on CALREC port" : "No input defined on CALREC port");
    return FALSE;
}

void request_timer_reload(CALRECS_PORT *p) {
    p->request_timer = p->startup_timer > 0 ? 40 : 1000;
    exec_elapsed_time(&p->request_timer_gtick);
}

// Receive passes while messages end, at most PASS_RX_MS in all.
void receive_phase(CALRECS_PORT *p, WORD window) {
    DWORD start = read_timer_tick();
    while (running(p)) {
        DWORD bits = tcplink_receive(&p->link, window, __LINE__);
        if (read_timer_tick() - start >= PASS_RX_MS)
            break;
        if (!(bits & (TCPLINK_RX_ENDED | TCPLINK_RX_REMAINING)))
            break;
    }
}

const char *on_off(BOOL on) {
    return on ? "on" : "off";
}

const char *asn_text(CALRECS_ASN_SRC a) {
    switch (a) {
    case CALRECS_NNAME:
        return "None";
    case CALRECS_SNAME:
        return "Short";
    case CALRECS_LNAME:
        return "Long";
    default:
        return "(unknown)";
    }
}

} // namespace

void calrecs_port_clear(CALRECS_PORT *p, WORD slot) {
    tcpslot_clear(p, slot, "CALRECS", p->ring, CALRECS_RXBUFLEN, CALRECS_TCPIP_PORT,
                  "CALRECS:", byte_handler, restart_handler);
    p->iplist_handle1 = p->iplist_handle2 = p->oplist_handle = p->ctrl_oplist_handle = NULL_USER;
    for (CALRECS_QUEUE *q :
         {&p->new_bus_queue, &p->new_inp_queue1, &p->new_inp_queue2, &p->new_level_queue1,
          &p->new_level_queue2, &p->init_fnc_item, &p->init_fnc_event})
        q->head = q->count = 0;
    memset(p->level_known, 0, sizeof p->level_known);
    p->request_timer = p->request_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->startup_timer = p->startup_timer_gtick = 0;
    p->tx_cycle = 0;
    p->take_event = FALSE;
    p->rx_state = CALRECS_RXS_IDLE;
    p->rx_escape = FALSE;
    p->rx_checksum = 0;
    p->rx_upcount = 0;
    p->tx_option = {FALSE, FALSE, FALSE, FALSE, TRUE, CALRECS_SNAME, CALRECS_LNAME, CALRECS_NNAME};
}

BOOL calrecs_framing_process(CALRECS_PORT *p, BYTE ch) {
    if (p->rx_state == CALRECS_RXS_IDLE) {
        p->rx_state = CALRECS_RXS_SOM;
        p->rx_escape = ch == DLE;
        return FALSE;
    }
    auto store = [&](BYTE b) {
        if (p->rx_upcount >= CALRECS_MAX_RX) {
            // Longer than any message: dropped, and the next DLE STX starts again.
            p->rx_state = CALRECS_RXS_SOM;
            return;
        }
        p->rx_buf[p->rx_upcount++] = b;
        p->rx_checksum = static_cast<BYTE>(p->rx_checksum + b);
    };
    if (p->rx_escape) {
        p->rx_escape = FALSE;
        switch (ch) {
        case STX:
            // Always a new message: one cut short before it is dropped, and the message that
            // follows is read, not taken for noise up to its DLE ETX.
            p->rx_state = CALRECS_RXS_DATA;
            p->rx_checksum = 0;
            p->rx_upcount = 0;
            return FALSE;
        case ETX: {
            if (p->rx_state != CALRECS_RXS_DATA) {
                p->rx_state = CALRECS_RXS_SOM;
                return TRUE;
            }
            p->rx_state = CALRECS_RXS_SOM;
            if (p->rx_upcount < 2 || p->rx_upcount != p->rx_buf[p->rx_upcount - 2] + 2) {
                acknak_send(p, NAK);
                dbg_printf("\nBad bytecount ");
                return TRUE;
            }
            if (p->rx_checksum != 0) {
                acknak_send(p, NAK);
                dbg_printf("\nBad checksum ");
                return TRUE;
            }
            acknak_send(p, ACK);
            calrecs_rx_service(p, p->rx_buf, static_cast<WORD>(p->rx_upcount - 2));
            p->response_timer = 0;
            return TRUE;
        }
        case ACK:
        case NAK:
            p->rx_state = CALRECS_RXS_SOM;
            return TRUE;
        case DLE:
            if (p->rx_state == CALRECS_RXS_DATA)
                store(DLE);
            else
                p->rx_state = CALRECS_RXS_SOM;
            return FALSE;
        default:
            p->rx_state = CALRECS_RXS_SOM;
            return FALSE;
        }
    }
    if (ch == DLE) {
        p->rx_escape = TRUE;
        return FALSE;
    }
    if (p->rx_state == CALRECS_RXS_DATA)
        store(ch);
    return FALSE;
}

void calrecs_rx_service(CALRECS_PORT *p, const BYTE *message, WORD length) {
    comled_update(p->link.comled_handle, 4000);
    if (length == 0)
        return;
    p->current_command = message[0];
    p->current_destination = p->current_source = p->current_level = p->current_matrix = NONE;
    p->current_multiplier = p->current_list_count = p->current_name_length = NONE;
    p->current_source_name_end = NONE;
    p->current_source_name[0] = 0;
    int index = cmd_byte_hash(message[0]) - 1;
    if (index < 0 || index > 31)
        return;
    const RX_ROW &row = calrecs_rx_table[index];
    for (WORD at = 1; at < length; at++) {
        WORD pos = static_cast<WORD>(at - 1);
        BYTE b = message[at];
        if (row.list_start && pos >= row.list_start) {
            WORD step = static_cast<WORD>(pos - row.list_start);
            WORD name_length = p->current_name_length == NONE || p->current_name_length == 0
                                   ? 1
                                   : p->current_name_length;
            field_apply(p, row, row.fnc[row.list_start + step % row.list_modulus], b,
                        static_cast<WORD>(step % name_length));
        } else if (pos < 8 && row.fnc[pos] != F_NONE) {
            field_apply(p, row, row.fnc[pos], b, 0);
        } else if (debugging()) {
            dbg_printf("\ncalrecs parse error ch=0x%02x byteno=%d dst=%d src=%d lvl=%d mtx=%d ", b,
                       pos, p->current_destination, p->current_source, p->current_level,
                       p->current_matrix);
        }
    }
}

void calrecs_option_check(CALRECS_PORT *p) {
    char name[48], text[256] = "";
    MySnprintf(name, sizeof name, "TxOpt_%s", p->router_name);
    if (!(get_variable(0, VARTYPE_PUBLIC, name, text, sizeof text) & 0xFFFF))
        return;
    const char *at = text;
    for (;;) {
        char keyword[41] = "", value[41] = "";
        int used = 0;
        if (sscanf(at, " %40[^=]=%40[^;]%n", keyword, value, &used) != 2)
            break;
        at += used;
        if (*at == ';')
            at++;
        struct {
            const char *key;
            BOOL *option;
        } switches[] = {{"stXptList", &p->tx_option.stXptList},
                        {"stSrcNameList", &p->tx_option.stSrcNameList},
                        {"bgSrcName4", &p->tx_option.bgSrcName4},
                        {"bgSrcName8", &p->tx_option.bgSrcName8},
                        {"ioBits16", &p->tx_option.ioBits16}};
        struct {
            const char *key;
            CALRECS_ASN_SRC *option;
        } names[] = {{"asnSrcName4", &p->tx_option.asnSrcName4},
                     {"asnSrcName8", &p->tx_option.asnSrcName8},
                     {"asnSrcName12", &p->tx_option.asnSrcName12}};
        BOOL on = strcasecmp(value, "on") == 0, off = strcasecmp(value, "off") == 0;
        BOOL done = FALSE;
        char echo[64];
        for (auto &s : switches)
            if (strcasecmp(keyword, s.key) == 0 && (on || off)) {
                *s.option = on;
                MySnprintf(echo, sizeof echo, "%s_%s", p->router_name, s.key);
                glbvar_printf(echo, "%s", on_off(on));
                done = TRUE;
            }
        for (auto &n : names)
            if (!done && !on && !off && strcasecmp(keyword, n.key) == 0) {
                if (strcasecmp(value, "Long") == 0)
                    *n.option = CALRECS_LNAME;
                else if (strcasecmp(value, "Short") == 0)
                    *n.option = CALRECS_SNAME;
                else {
                    *n.option = CALRECS_NNAME;
                    if (strcasecmp(value, "None") != 0 && debugging())
                        dbg_printf("\ncalrecs tx name option unknown");
                }
                MySnprintf(echo, sizeof echo, "%s_%s", p->router_name, n.key);
                glbvar_printf(echo, "%s", asn_text(*n.option));
                done = TRUE;
            }
        if (!done && !on && !off && debugging())
            dbg_printf("\ncalrecs tx option parse error");
    }
}

BOOL calrecs_tx_request_check(CALRECS_PORT *p) {
    take_check(p);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE;
    }
    reader_timer_run_down(&p->startup_timer, &p->startup_timer_gtick);
    if (p->response_timer > 0) {
        p->response_timer -= exec_elapsed_time(&p->response_timer_gtick);
        if (debugging())
            dbg_printf("\nCALREC[%02d] rxtim=%d ", p->link.port, p->response_timer);
        if (p->response_timer <= 0) {
            p->response_timer = 0;
            if (!debug_flag[SIMULATE_NETWORK_FLAG]) {
                p->link.task_state = TSKS_RESET;
                dbg_printf("\nCALREC[%02d] task reset %d ", p->link.port, __LINE__);
                return FALSE;
            }
        }
    }
    WORD item = 0, number = 0, matrix = 0, level = 0;
    if (queue_get(p, &p->new_level_queue1, &item)) {
        if (p->tx_option.stXptList) {
            const BYTE m[] = {0x15, static_cast<BYTE>(item)};
            tx_write(p, m, sizeof m);
            response_start(p);
        }
        return TRUE;
    }
    if (queue_get(p, &p->new_level_queue2, &item)) {
        if (p->tx_option.stSrcNameList) {
            const BYTE m[] = {0x64, static_cast<BYTE>(item)};
            tx_write(p, m, sizeof m);
            response_start(p);
        }
        return TRUE;
    }
    if (queue_get(p, &p->new_bus_queue, &item)) {
        if (io_address(p, item, TRUE, &number, &matrix, &level)) {
            interrogate_send(p, number, matrix, level);
            if (debugging())
                dbg_printf("\nCALREC: query new bus %03d[%d] ", number, matrix * 16 + level);
        }
        return TRUE;
    }
    if (p->tx_option.bgSrcName4 && queue_get(p, &p->new_inp_queue1, &item)) {
        if (io_address(p, item, FALSE, &number, &matrix, &level))
            name_request_send(p, number, matrix, level, 0);
        return TRUE;
    }
    if (p->tx_option.bgSrcName8 && queue_get(p, &p->new_inp_queue2, &item)) {
        if (io_address(p, item, FALSE, &number, &matrix, &level))
            name_request_send(p, number, matrix, level, 1);
        return TRUE;
    }
    if (p->request_timer <= 0) {
        request_timer_reload(p);
        return TRUE;
    }
    p->request_timer -= exec_elapsed_time(&p->request_timer_gtick);
    if (p->request_timer > 0)
        return TRUE;
    calrecs_option_check(p);
    for (int step = 0; step < 3; step++) {
        WORD phase = static_cast<WORD>(p->tx_cycle++ % 3);
        MEMIDX found = NULL_MEMIDX;
        if (phase == 0) {
            if (next_io(p, TRUE, p->oplist_handle, &found, &number, &matrix, &level))
                interrogate_send(p, number, matrix, level);
            break;
        }
        if (phase == 1 && p->tx_option.bgSrcName4) {
            if (next_io(p, FALSE, p->iplist_handle1, &found, &number, &matrix, &level))
                name_request_send(p, number, matrix, level, 0);
            break;
        }
        if (phase == 2 && p->tx_option.bgSrcName8) {
            if (next_io(p, FALSE, p->iplist_handle2, &found, &number, &matrix, &level))
                name_request_send(p, number, matrix, level, 1);
            break;
        }
    }
    request_timer_reload(p);
    return TRUE;
}

// ---- Row slots ----

BOOL calrecs_init() {
    return calrec_slots_init(calrecs_slots);
}

BOOL calrecs_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                   DEVIDX router_index, BOOL) {
    return calrec_slots_setup(calrecs_slots, address1, address2, format,
                              static_cast<MEMIDX>(router_index));
}

BOOL calrecs_remove(LPORT, DEVIDX router_index, BOOL) {
    return calrec_slots_remove(calrecs_slots, static_cast<MEMIDX>(router_index));
}

BOOL calrecs_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    CALRECS_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "calrecs I/O referenced before port set up ");
        return FALSE;
    }
    // A name that gives no number and level is not taken: an output a display looked up before
    // its record came has the record's primary name until the record names it, and the router
    // model offers it again then. Queued, its first interrogate and its level would be lost.
    WORD number, matrix, level;
    if (event == OUTEVT_CREATE && !io_address(p, index, TRUE, &number, &matrix, &level))
        return FALSE;
    EnterCriticalSection(&p->cs_new_bus);
    BOOL queued = p->init_fnc_item.count < CALRECS_QUEUE_SIZE &&
                  queue_put(&p->init_fnc_item, index) && queue_put(&p->init_fnc_event, event);
    LeaveCriticalSection(&p->cs_new_bus);
    if (!queued)
        report_error(ERR_WARNING, "calrecs router event queue full");
    return queued;
}

DWORD calrecs_task(USER_PTR arg) {
    CALRECS_PORT *p = tcpslot_task_slot(calrecs_port_ctrl, MAX_CALRECS_PORT, arg, ERR_FATAL,
                                        "calrecs task: slot out of range");
    if (!p)
        return 0;
    calrec_task_begin(p, STARTUP_MS);
    while (running(p)) {
        port_setup(p);
        calrec_pass_state(p);
        switch (p->link.task_state) {
        case TSKS_INACTIVE:
            if (calrec_standby_wait(p, STARTUP_MS))
                break;
            tcplink_idle_step(&p->link);
            break;
        case TSKS_IDLE:
            dbg_printf("\nCALREC[%02d] task idle ", p->link.port);
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            dbg_printf("\nCALREC[%02d] task reset %d started ", p->link.port, __LINE__);
            p->tx_cycle = 0;
            p->rx_state = CALRECS_RXS_SOM;
            p->rx_escape = FALSE;
            if (tcplink_reset_step(&p->link)) {
                if (!debug_flag[SIMULATE_NETWORK_FLAG])
                    receive_phase(p, 50);
                p->link.task_state = TSKS_NORMAL;
            }
            break;
        default:
            init_fnc_check(p);
            if (calrecs_tx_request_check(p))
                receive_phase(p, p->startup_timer > 0 ? 50 : CALRECS_RXTIME);
            break;
        }
        exec_task_return(p->task_no);
    }
    tcpslot_task_end(p, "calrec", port_remove);
}

void calrecs_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                        const MEMIDX *inputs, const char *, int) {
    CALRECS_PORT *p = record_of_router(router);
    if (!p) {
        no_slot_report(router, "a take");
        return;
    }
    if (debugging())
        dbg_printf("\nCALREC[%02d] take evt=%d opidx=%d ipidx=%d ", p->link.port, event, output,
                   count && inputs ? inputs[0] : NULL_MEMIDX);
    if (count == 0 || !inputs)
        return;
    WORD destination = 0, matrix = 0, level = 0, source = 0, imatrix = 0, ilevel = 0;
    if (!io_address(p, output, TRUE, &destination, &matrix, &level) ||
        !io_address(p, inputs[0], FALSE, &source, &imatrix, &ilevel))
        return;
    BYTE m[SWP08_CONNECT_SIZE];
    WORD n = swp08_connect_build("CALRECS", p->tx_option.ioBits16, matrix, level, destination,
                                 source, m);
    if (n == 0)
        return;
    tx_write(p, m, n);
    response_start(p);
    p->take_event = TRUE;
    p->request_timer = 1000;
    exec_elapsed_time(&p->request_timer_gtick);
}

BOOL calrecs_register() {
    COMM_HANDLERS h =
        reader_handlers(calrecs_init, calrecs_setup, calrecs_remove, calrecs_init_fnc);
    return comm_model_driver_register(RM_CALRECS, h);
}

// Configuration records to the pages in series ("CR"), the "QR" query of one status device or
// GPI input, and the live reports of status devices and GPI inputs. Owns the eight reply
// queues, the pool of their elements (each holds a whole reply) and their locks.
#include "web/api/wapi_console.h"

#include <cstring>
#include <mutex>

#include "cfg/cfgfile.h"
#include "cfg/rectype.h"
#include "cfg/vocab.h"
#include "comm/devsetup.h"
#include "console/extport.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "gpi/gpi.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "memory/atoms.h"
#include "memory/pgmmem.h"
#include "net/net.h"
#include "router/rdef.h"
#include "router/roc.h"
#include "statdev/address.h"
#include "statdev/record.h"
#include "tally/signal.h"
#include "tally/tally.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi.h"
#include "web/api/wapi_dispatch.h"
#include "web/api/wapi_private.h"
#include "web/api/wapi_rights.h"
#include "web/api/wapi_rpdb.h"
#include "web/api/wapi_tx.h"
#include "web/websocket.h"

namespace {

constexpr int DEBUG_WEBC_REQ = 0x7E;       // "E - WEBC req debug"
constexpr int DEBUG_DISABLE_WEB_SR = 0x5B; // "B - Disable Web SR"
constexpr WORD NONE = 0xFFFF;

// The element pool grows a block at a time up to its limit and never shrinks: at most 16384
// replies wait over all connections (some 7 MB), enough for a series of every output of a
// large router set to a few pages at once.
constexpr WORD BLOCK = 256;
constexpr WORD BLOCKS = 64;

// Name type 0 holds the record type names of the record permissions; its names are at most 63
// characters.
constexpr WORD RECORD_TYPE_NAMES = 0;
constexpr WORD RECORD_TYPE_NAME_SIZE = 64;

// A connection's record requests waiting in the external interface port carry a tag: the
// connection in the low 3 bits and its queue's generation in the high 5. Closing a connection
// moves the generation on, so replies still to come for the closed one are told apart.
constexpr BYTE TAG_SLOT = 0x07;
constexpr int TAG_SHIFT = 3;
constexpr BYTE GENERATIONS = 32;

struct REPLY_ELEMENT {
    WORD length; // text bytes kept
    WORD source; // always 1
    WORD mtype;  // the record type of the series
    WORD action; // the connection the reply is for
    WORD next;
    BYTE text[WAPI_REPLY_ELEMENT_MAX]; // count, total (little-endian), record, end mark
};

struct REPLY_QUEUE {
    WORD start, end, count;
    BYTE generation;
};

std::once_flag made;
CRITICAL_SECTION cs_wapi_reply_queue[MAX_WEBSOCKET];
CRITICAL_SECTION cs_reply_pool;
REPLY_QUEUE wapi_console_message_reply_queue[MAX_WEBSOCKET];
REPLY_ELEMENT *reply_blocks[BLOCKS];
WORD reply_blocks_made;
WORD reply_free = NONE;

void make() {
    std::call_once(made, [] {
        InitializeCriticalSection(&cs_reply_pool, 0);
        exec_set_cs_debug_name(&cs_reply_pool, __FILE__, __LINE__);
        for (WORD s = 0; s < MAX_WEBSOCKET; s++) {
            InitializeCriticalSection(&cs_wapi_reply_queue[s], 0);
            exec_set_cs_debug_name(&cs_wapi_reply_queue[s], __FILE__, __LINE__);
            wapi_console_message_reply_queue[s] = {NONE, NONE, 0, 0};
        }
    });
}

REPLY_ELEMENT &element(WORD index) {
    return reply_blocks[index / BLOCK][index % BLOCK];
}

// A zeroed element from the pool; NONE when the pool is at its limit.
WORD element_take() {
    EnterCriticalSection(&cs_reply_pool);
    if (reply_free == NONE && reply_blocks_made < BLOCKS) {
        REPLY_ELEMENT *block = new REPLY_ELEMENT[BLOCK]();
        reply_blocks[reply_blocks_made] = block;
        WORD first = static_cast<WORD>(reply_blocks_made * BLOCK);
        for (WORD i = 0; i < BLOCK; i++)
            block[i].next = i + 1 < BLOCK ? static_cast<WORD>(first + i + 1) : NONE;
        reply_free = first;
        reply_blocks_made++;
    }
    WORD index = reply_free;
    if (index != NONE) {
        reply_free = element(index).next;
        element(index) = REPLY_ELEMENT{};
        element(index).next = NONE;
    }
    LeaveCriticalSection(&cs_reply_pool);
    return index;
}

void element_give(WORD index) {
    EnterCriticalSection(&cs_reply_pool);
    element(index).next = reply_free;
    reply_free = index;
    LeaveCriticalSection(&cs_reply_pool);
}

const char *type_code(WORD mtype) {
    return mtype < NUM_MSGTYPE ? cfgsave_mtype_name_get(mtype) : nullptr;
}

// Appends one element to the slot's queue, the slot's lock held. A reply that cannot go whole
// is not queued: a cut record would reach the page as a different one.
void queue_put_held(WORD slot, WORD mtype, const BYTE *message, WORD length) {
    if (!message)
        length = 0;
    if (length > WAPI_REPLY_ELEMENT_MAX) {
        report_error(ERR_WARNING, "WAPI reply queue: record too long for one reply, not queued");
        return;
    }
    WORD index = element_take();
    if (index == NONE) {
        report_error(ERR_WARNING, "WAPI reply queue full, reply dropped");
        return;
    }
    REPLY_ELEMENT &e = element(index);
    e.length = length;
    e.source = 1;
    e.mtype = mtype;
    e.action = slot;
    if (length)
        memcpy(e.text, message, length);
    REPLY_QUEUE &q = wapi_console_message_reply_queue[slot];
    if (q.end == NONE)
        q.start = index;
    else
        element(q.end).next = index;
    q.end = index;
    q.count++;
}

BYTE tag_of(WORD slot) {
    make();
    EnterCriticalSection(&cs_wapi_reply_queue[slot]);
    BYTE generation = wapi_console_message_reply_queue[slot].generation;
    LeaveCriticalSection(&cs_wapi_reply_queue[slot]);
    return static_cast<BYTE>(slot | generation << TAG_SHIFT);
}

void extport_reply(BYTE tag, WORD mtype, WORD count, WORD total, const BYTE *message, WORD length) {
    wapi_console_extport_reply_put(tag, mtype, count, total, message, length, FALSE);
}

// ---- Records built from memory ----

WORD signal_definition(DWORD element, char *buffer, WORD size) {
    return build_signal_definition_message(static_cast<MEMIDX>(element), buffer, size);
}
WORD statdev_definition(DWORD element, char *buffer, WORD size) {
    return build_status_device_definition(element, buffer, size);
}
WORD statdev_control(DWORD element, char *buffer, WORD size) {
    return build_status_device_control_message(element, buffer, size);
}
WORD output_control(DWORD element, char *buffer, WORD size) {
    return build_router_output_control_message_2(static_cast<MEMIDX>(element), buffer, size);
}

// The pool and builder of a type that can be rebuilt from memory; FALSE for the others.
BOOL memory_source(WORD mtype, WORD *pool, EXTPORT_ITEM_FNC *builder) {
    switch (mtype) {
    case MSGTYPE_DR:
        *pool = atp_router;
        *builder = build_router_report;
        return TRUE;
    case MSGTYPE_DN:
        *pool = atp_router_output;
        *builder = build_router_output_report;
        return TRUE;
    case MSGTYPE_SN:
        *pool = atp_router_input;
        *builder = build_router_input_report;
        return TRUE;
    case MSGTYPE_DS:
        *pool = atp_signal;
        *builder = signal_definition;
        return TRUE;
    case MSGTYPE_SD:
        *pool = EXTPORT_POOL_STATDEV;
        *builder = statdev_definition;
        return TRUE;
    case MSGTYPE_SC:
        *pool = EXTPORT_POOL_STATDEV;
        *builder = statdev_control;
        return TRUE;
    case MSGTYPE_OC:
        *pool = atp_vrouter_info;
        *builder = output_control;
        return TRUE;
    default:
        return FALSE;
    }
}

// The store of record type names is made by the first request that needs it, when nothing
// made it before.
void record_type_names_ready() {
    if (name_type_ctrl[RECORD_TYPE_NAMES].name_type == NULL_OBTHDL)
        name_type_create(RECORD_TYPE_NAMES, RECORD_TYPE_NAME_SIZE);
}

// The end of a string field at p within n bytes (through its NUL); 0 when it does not end.
WORD field(const BYTE *p, WORD n) {
    const void *z = memchr(p, 0, n);
    return z ? static_cast<WORD>(static_cast<const BYTE *>(z) - p + 1) : 0;
}

int hex_digit(BYTE c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c |= 0x20;
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The live and query replies: "WE" NUL "00" NUL "CM", the user, NUL, the report as the unit
// network sends it (ended by its own ETX) and the message's end mark, into message; the
// length, 0 when there is no report.
WORD live_message(BYTE *message, WORD size, const char *user, WORD (*report)(char *, WORD, void *),
                  void *context) {
    size_t user_length = strnlen(user, 64);
    WORD head = static_cast<WORD>(8 + user_length + 1);
    if (head + 3 > size)
        return 0;
    memcpy(message,
           "WE\0"
           "00\0"
           "CM",
           8);
    memcpy(message + 8, user, user_length);
    message[8 + user_length] = 0;
    WORD n = report(reinterpret_cast<char *>(message + head), static_cast<WORD>(size - head - 1),
                    context);
    if (n == 0)
        return 0;
    message[head + n] = WAPI_ETX;
    return static_cast<WORD>(head + n + 1);
}

struct GPI_REPORT {
    WORD interface_number, port, address, state;
};

WORD statdev_report(char *buffer, WORD size, void *context) {
    return rstatdev_remote_update(*static_cast<SDVIDX *>(context), buffer, size);
}

WORD gpi_report(char *buffer, WORD size, void *context) {
    const GPI_REPORT &g = *static_cast<GPI_REPORT *>(context);
    return rgpi_remote_update(g.interface_number, g.port, g.address, g.state, buffer, size);
}

// Whether this unit answers the pages' status queries now: the switch is off and it is the
// active unit of its pair. With no page connected the broadcast rings are emptied and nothing
// is answered.
bool status_answered() {
    if (debug_flag[DEBUG_DISABLE_WEB_SR] || !xover_local_active(0))
        return false;
    if (!websocket_online()) {
        wapi_ringbuffer_clear(WAPI_RBUSER_TX);
        wapi_ringbuffer_clear(WAPI_RBUSER_LV);
        return false;
    }
    return true;
}

void live_put(WORD (*report)(char *, WORD, void *), void *context) {
    if (!status_answered())
        return;
    if (!websocket_liveenable() || Websocket_global_event_state(WSE_CFG_REQ_STATE, WSRS_RUN))
        return;
    BYTE message[WEBSOCKET_BUFFER_SIZE];
    WORD n = live_message(message, WEBSOCKET_PAYLOAD_MAX, "", report, context);
    if (n)
        wapi_ringbuffer_buffer_put2(1, WAPI_RBUSER_LV, message, n);
}

} // namespace

void wapi_console_message_reply_queue_init() {
    make();
    for (WORD s = 0; s < MAX_WEBSOCKET; s++)
        wapi_console_message_reply_queue_clear(s);
}

void _wapi_console_message_reply_queue_put(WORD slot, WORD mtype, WORD, WORD, const BYTE *message,
                                           WORD length, BOOL, const char *file, int line) {
    make();
    if (debug_flag[DEBUG_WEBC_REQ]) {
        const char *code = type_code(mtype);
        dbg_printf("\n%s mtype=%s %s-%d ", __func__, code ? code : "NULL", extract_filename(file),
                   line);
    }
    if (slot >= MAX_WEBSOCKET) {
        report_error(ERR_WARNING, "WAPI reply queue: no such connection");
        return;
    }
    EnterCriticalSection(&cs_wapi_reply_queue[slot]);
    queue_put_held(slot, mtype, message, length);
    LeaveCriticalSection(&cs_wapi_reply_queue[slot]);
}

void wapi_console_extport_reply_put(BYTE tag, WORD mtype, WORD, WORD, const BYTE *message,
                                    WORD length, BOOL) {
    make();
    WORD slot = tag & TAG_SLOT;
    BYTE generation = static_cast<BYTE>(tag >> TAG_SHIFT);
    if (debug_flag[DEBUG_WEBC_REQ]) {
        const char *code = type_code(mtype);
        dbg_printf("\n%s mtype=%s wsidx=%d ", __func__, code ? code : "NULL", slot);
    }
    EnterCriticalSection(&cs_wapi_reply_queue[slot]);
    if (wapi_console_message_reply_queue[slot].generation == generation)
        queue_put_held(slot, mtype, message, length);
    LeaveCriticalSection(&cs_wapi_reply_queue[slot]);
}

BOOL wapi_console_message_reply_queue_get(WORD slot, BOOL immediate) {
    if (slot >= MAX_WEBSOCKET)
        return FALSE;
    make();
    // The websocket task asks only while the connection's queue is below its high-water mark.
    EnterCriticalSection(&cs_wapi_reply_queue[slot]);
    REPLY_QUEUE &q = wapi_console_message_reply_queue[slot];
    if (q.start == NONE) {
        LeaveCriticalSection(&cs_wapi_reply_queue[slot]);
        return FALSE;
    }
    WORD index = q.start;
    REPLY_ELEMENT e = element(index);
    q.start = e.next;
    if (q.start == NONE)
        q.end = NONE;
    q.count--;
    element_give(index);
    LeaveCriticalSection(&cs_wapi_reply_queue[slot]);

    const char *code = type_code(e.mtype);
    if (debug_flag[DEBUG_WEBC_REQ])
        dbg_printf("\n%s mtype=%s wsidx=%d ", __func__, code ? code : "NULL", slot);
    WORD count = static_cast<WORD>(e.text[0] | e.text[1] << 8);
    WORD total = static_cast<WORD>(e.text[2] | e.text[3] << 8);
    BYTE reply[WAPI_REPLY_SIZE];
    WORD n = 0;
    if (total != 0) {
        if (e.length < 5) {
            report_error(ERR_SOFTWARE, "Zero-length WAPI message unexpected");
            return TRUE;
        }
        DWORD number = count + 1u > 0xFFFF ? 0xFFFF : count + 1u;
        n = static_cast<WORD>(
            MySnprintf(reinterpret_cast<char *>(reply), sizeof reply, "WE%c04,%04x,%04x%c00%cCM%c",
                       0, static_cast<unsigned>(number), static_cast<unsigned>(total), 0, 0, 0));
        memcpy(reply + n, e.text + 4, e.length - 4u);
        n = static_cast<WORD>(n + e.length - 4);
    } else if (code) {
        n = static_cast<WORD>(MySnprintf(reinterpret_cast<char *>(reply), sizeof reply,
                                         "WE%c04,0000,0000%c00%cCM%c%s%c%c", 0, 0, 0, 0, code, 0,
                                         WAPI_ETX));
    } else {
        n = static_cast<WORD>(MySnprintf(reinterpret_cast<char *>(reply), sizeof reply,
                                         "WE%c04,0000,0000%c00%cCM%c%c", 0, 0, 0, 0, WAPI_ETX));
    }
    wapi_send(slot, reply, n, immediate);
    return TRUE;
}

void wapi_console_message_reply_queue_clear(WORD slot) {
    if (slot >= MAX_WEBSOCKET)
        return;
    make();
    EnterCriticalSection(&cs_wapi_reply_queue[slot]);
    REPLY_QUEUE &q = wapi_console_message_reply_queue[slot];
    while (q.start != NONE) {
        WORD next = element(q.start).next;
        element_give(q.start);
        q.start = next;
    }
    q.end = NONE;
    q.count = 0;
    q.generation = static_cast<BYTE>((q.generation + 1) % GENERATIONS);
    LeaveCriticalSection(&cs_wapi_reply_queue[slot]);
}

WORD wapi_console_message_reply_queue_length(WORD slot) {
    if (slot >= MAX_WEBSOCKET)
        return 0;
    make();
    EnterCriticalSection(&cs_wapi_reply_queue[slot]);
    WORD n = wapi_console_message_reply_queue[slot].count;
    LeaveCriticalSection(&cs_wapi_reply_queue[slot]);
    return n;
}

// ---- "CR": record series ----

void wapi_cr_request(WORD slot, const char *user, BOOL admin, BOOL service, const BYTE *request,
                     WORD length, WORD served) {
    // The code, the user, the record type name, the count and the codes the dispatcher served.
    WORD at = 2;
    WORD f = at < length ? field(request + at, static_cast<WORD>(length - at)) : 0;
    at = static_cast<WORD>(at + f);
    WORD g = f && at < length ? field(request + at, static_cast<WORD>(length - at)) : 0;
    if (!g)
        return;
    const char *record_type_name = reinterpret_cast<const char *>(request + at);
    at = static_cast<WORD>(at + g);
    for (int i = 0; i < 3 && at < length && hex_digit(request[at]) >= 0; i++)
        at++;
    for (WORD i = 0; i < served && at < length; i++) {
        WORD c = field(request + at, static_cast<WORD>(length - at));
        WORD mtype = NUM_MSGTYPE;
        if (!c || !ZEBM_lookup4(reinterpret_cast<const char *>(request + at), c - 1, &mtype))
            return;
        at = static_cast<WORD>(at + c);
        if (!wapi_rights_may_read(mtype, user, admin, service)) {
            // Refused without a reply, as any request that fails: an empty series would tell
            // the page that the unit holds no such records.
            char text[128];
            MySnprintf(text, sizeof text,
                       "Web: %s series refused: no record permission, from %.23s",
                       type_code(mtype) ? type_code(mtype) : "?", user ? user : "");
            report_error(ERR_WARNING, text);
            continue;
        }
        wapi_console_message_requestEx(slot, user, record_type_name, mtype);
    }
}

void wapi_console_message_requestEx(WORD slot, const char *user, const char *record_type_name,
                                    WORD mtype) {
    const char *code = type_code(mtype);
    if (debug_flag[DEBUG_WEBC_REQ])
        dbg_printf("\n%s-%d %s ", __func__, __LINE__, code ? code : "NULL");
    if (slot >= MAX_WEBSOCKET || !code) {
        report_error(ERR_WARNING, "WAPI: record request for no record type or connection");
        return;
    }
    WORD user_index = wapi_user_index_retrieve(user);
    record_type_names_ready();
    WORD name_index = name_create(RECORD_TYPE_NAMES, record_type_name);
    // The built-in administrator has no user object of its own but an administrator's rights.
    OBJIDX user_object = user ? wapi_user_object_index(user) : NULL_OBJIDX;
    if (name_index == NONE || user_index == WAPI_NO_USER_INDEX || user_object == NULL_OBJIDX)
        dbg_printf("\nWAPI: Console message requestEx error user=%d RecTypeNameIdx=%d ", user_index,
                   name_index);

    // The pages' own records and the GPI names are sent by their keepers at once, whatever the
    // record source: the stored private records hold the credential records, which never leave.
    switch (mtype) {
    case MSGTYPE_PI:
        wapi_private_info_transmit(slot, mtype);
        return;
    case MSGTYPE_WO:
        wapi_user_option_transmit(slot, mtype);
        return;
    case MSGTYPE_TA:
        wapi_tally_area_transmit(slot, mtype);
        return;
    case MSGTYPE_DG:
        wapi_gpiport_transmit(slot, mtype, FALSE);
        return;
    case MSGTYPE_DT:
        wapi_gpiport_transmit(slot, mtype, TRUE);
        return;
    case MSGTYPE_GN:
        wapi_gpi_input_name_transmit(static_cast<BYTE>(slot), mtype);
        return;
    default:
        break;
    }
    BYTE tag = tag_of(slot);
    WORD pool = 0;
    EXTPORT_ITEM_FNC builder = nullptr;
    // Router outputs and inputs are never stored whole: always from memory.
    if (memory_source(mtype, &pool, &builder) &&
        (wcm_from_mem || mtype == MSGTYPE_DN || mtype == MSGTYPE_SN)) {
        ExtPortCfgGenericRequest(tag, user_index, user_object, mtype, pool, builder);
        return;
    }
    if (name_index == NONE) {
        report_error(ERR_WARNING, "WAPI: record request with an unusable record type name");
        return;
    }
    ExtPortCfgRequest2(mtype, tag, user_index, user_object, name_index, extport_reply);
}

// ---- "QR": one status device or GPI input, and live reports ----

void wapi_qr_request(WORD slot, const char *user, const BYTE *request, WORD length) {
    WORD at = 2;
    WORD f = at < length ? field(request + at, static_cast<WORD>(length - at)) : 0;
    if (!f)
        return;
    at = static_cast<WORD>(at + f);
    wapi_console_message_query_return(slot, request + at, static_cast<WORD>(length - at), user,
                                      TRUE);
}

WORD wapi_console_message_query_return(WORD slot, const BYTE *query, WORD length, const char *user,
                                       BOOL immediate) {
    // Type, interface, port, the address, for "GR" one more string, and one more.
    if (length < 4)
        return length;
    bool gr = (query[0] | 0x20) == 'g' && (query[1] | 0x20) == 'r';
    bool sr = (query[0] | 0x20) == 's' && (query[1] | 0x20) == 'r';
    WORD at = 4;
    WORD address_length = field(query + at, static_cast<WORD>(length - at));
    WORD used = at;
    for (int i = 0; i < (gr ? 3 : 2); i++) {
        WORD f = used < length ? field(query + used, static_cast<WORD>(length - used)) : 0;
        if (!f)
            return length;
        used = static_cast<WORD>(used + f);
    }
    if (!(sr || gr) || slot >= MAX_WEBSOCKET || !status_answered())
        return used;
    const char *address = reinterpret_cast<const char *>(query + at);
    BYTE reply[WEBSOCKET_BUFFER_SIZE];
    WORD n = 0;
    if (sr) {
        char key[STATDEV_ADDR_SIZE] = {};
        SDVIDX found = NULL_SDVIDX;
        if (address_length <= STATDEV_ADDR_SIZE)
            found = statdev_find(key, sizeof key, static_cast<char>(query[2]),
                                 static_cast<char>(query[3]), address);
        if (found == NULL_SDVIDX) {
            report_error(ERR_WARNING, "SR request: status device not found: ");
            dbg_printf("%.28s ", address);
        } else {
            n = live_message(reply, WEBSOCKET_PAYLOAD_MAX, user, statdev_report, &found);
        }
    } else {
        int interface_digit = hex_digit(query[2]);
        int port = hex_digit(query[3]);
        int value = 0;
        WORD digits = 0;
        for (; digits < 4 && hex_digit(static_cast<BYTE>(address[digits])) >= 0; digits++)
            value = value * 16 + hex_digit(static_cast<BYTE>(address[digits]));
        // A query for another unit's input is not this unit's to answer.
        if (interface_digit < 0 || port < 0 || digits == 0 || interface_digit != my_interface_no)
            return used;
        WORD channel = gpiport_input_channel(static_cast<WORD>(port), static_cast<WORD>(value));
        if (channel >= NUM_GPI_INPUT) {
            report_error(ERR_WARNING, "GR request: GPI input out of range");
            return used;
        }
        GPI_REPORT g = {my_interface_no, static_cast<WORD>(port), static_cast<WORD>(value),
                        static_cast<WORD>(gpiport_input_read2(channel) ? 1 : 0)};
        n = live_message(reply, WEBSOCKET_PAYLOAD_MAX, user, gpi_report, &g);
    }
    if (n)
        wapi_send(slot, reply, n, immediate);
    websocket_live_enable(slot, n != 0);
    return used;
}

void wapi_statdev_report_request(SDVIDX statdev_index) {
    live_put(statdev_report, &statdev_index);
}

void wapi_gpi_report_request(WORD port, WORD address, WORD state) {
    GPI_REPORT g = {my_interface_no, port, address, state};
    live_put(gpi_report, &g);
}

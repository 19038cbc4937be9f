// The GPI port model's tables: the 14 ports and the rule by which a port's kind may change, the
// DG and DT records, the queued configuration events with their restart rule, the channel map
// (rebuilt aside and swapped in, so a read never sees half a map), the front-panel announcement
// and the set-up wait the board tasks block on.
#include "gpi/gpiport.h"

#include <array>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include "cfg/cfgbuf.h"
#include "cfg/cfgfile.h"
#include "cfg/cfgsave.h"
#include "cfg/recrun.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/report.h"
#include "gpi/gpiport_private.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "redis/redis.h"
#include "statdev/types.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "web/api/wapi_private.h"

GPIPORT gpiport_ctrl[MAX_GPI_PORT];
GPIPORT_LIST port_list_5910, port_list_5911, port_list_qrrpp;
MSGEVT gpiport_dg_rxd = ME_IDLE, gpiport_dt_rxd = ME_IDLE, gpiport_iv_rxd = ME_IDLE;
MSGSTS gpiport_dg_sts = MS_IDLE, gpiport_dt_sts = MS_IDLE;
BOOL gpiport_events_finished = FALSE, gpiport_events_finished_copy = FALSE;

namespace {

const char *const event_names[NUM_GPIPEVT] = {"DR", "DG", "DT", "OC", "SD", "IV", "EVL", "CFG"};
const char *const type_names[7] = {"UNKN", "GPI ", "5910", "591V", "5911", "RPP ", "OTHR"};

// The channel map readers see, and the lock a rebuild takes only to swap the new one in.
GPIPORT_INPUT input_map[MAX_GPI_IO];
std::shared_mutex input_map_lock;

HANDLE setup_wait_ctrl = 0;

} // namespace

gpiport_event_queue gpiport_event_ctrl[NUM_GPIPEVT];
std::recursive_mutex cs_event_found;
std::recursive_mutex gpiport_apply_lock;

BOOL gpiport_debug() {
    return debug_flag[GPIPORT_DEBUG_FLAG];
}

const char *gpiport_event_name(WORD event) {
    return event < NUM_GPIPEVT ? event_names[event] : "?";
}

static void list_clear(GPIPORT_LIST *list) {
    for (DWORD &e : list->entry)
        e = 0xFFFFFFFF;
    list->put = 0;
    list->bitmap = 0;
}

BOOL gpiport_init() {
    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
    gpiport_dg_rxd = gpiport_dt_rxd = gpiport_iv_rxd = ME_IDLE;
    gpiport_dg_sts = gpiport_dt_sts = MS_IDLE;
    gpiport_events_finished = gpiport_events_finished_copy = FALSE;
    if (!setup_wait_ctrl)
        setup_wait_ctrl = CreateEvent(nullptr, TRUE, FALSE, "gpiport_setup_wait");
    else
        ResetEvent(setup_wait_ctrl);
    list_clear(&port_list_5910);
    list_clear(&port_list_5911);
    list_clear(&port_list_qrrpp);
    for (GPIPORT &p : gpiport_ctrl)
        p = {GPIPORTTYPE_UNKNOWN, 0, GPI_NO_LPORT, static_cast<int16_t>(MAX_GPI_IO)};
    for (gpiport_event_queue &q : gpiport_event_ctrl) {
        q.queue.clear();
        q.change_gtick = 0;
        q.change_timer = 0;
    }
    {
        std::unique_lock<std::shared_mutex> map(input_map_lock);
        for (GPIPORT_INPUT &c : input_map)
            c = {GPIPORTTYPE_UNKNOWN, MAX_GPI_PORT};
    }
    gpi_board_hooks_fill();
    gpiport_tally_queues_clear();
    gpiport_configure_reset();
    gpiport_input_name_init();
    gpiport_gpi_input_init();
    return TRUE;
}

void gpiport_setup() {}

void gpiport_setup_reset() {
    gpiport_dg_rxd = gpiport_dt_rxd = gpiport_iv_rxd = ME_IDLE;
    gpiport_dg_sts = gpiport_dt_sts = MS_IDLE;
    port_list_5910.put = port_list_5911.put = port_list_qrrpp.put = 0;
    port_list_5910.bitmap = port_list_5911.bitmap = port_list_qrrpp.bitmap = 0;
}

// ---- The port type rule ----

GPIPORTTYPE _gpiport_type_update(WORD port, GPIPORTEVENT event, GPIPORTTYPE c, GPIPORTTYPE n,
                                 const char *function, int line) {
    GPIPORTTYPE r = c;
    bool known = event == GPIPEVT_DR || event == GPIPEVT_DG || event == GPIPEVT_DT ||
                 event == GPIPEVT_SD || event == GPIPEVT_OC;
    if (c > GPIPORTTYPE_OTHER || n > GPIPORTTYPE_OTHER || !known) {
        report_error(ERR_FATAL, "gpiport type update");
        return c;
    }
    switch (c) {
    case GPIPORTTYPE_UNKNOWN:
    case GPIPORTTYPE_GPI:
        r = n;
        break;
    case GPIPORTTYPE_5910:
    case GPIPORTTYPE_5910V:
        if (event == GPIPEVT_DR)
            r = n == GPIPORTTYPE_QRRPP ? n : c;
        else if (event == GPIPEVT_OC)
            r = GPIPORTTYPE_OTHER;
        break;
    case GPIPORTTYPE_5911:
        if (event == GPIPEVT_OC)
            r = GPIPORTTYPE_OTHER;
        break;
    case GPIPORTTYPE_QRRPP:
        break;
    case GPIPORTTYPE_OTHER:
        break;
    }
    if (gpiport_debug())
        dbg_printf("\ngpi_port_type port=%02d event=%s cur=%s new=%s ret=%s %s-%d ", port,
                   gpiport_event_name(event), type_names[c], type_names[n], type_names[r], function,
                   line);
    return r;
}

WORD get_5910gpio_model(WORD port) {
    if (port < MAX_GPI_PORT && gpiport_ctrl[port].type == GPIPORTTYPE_5910V)
        return RM_DIO5910V;
    return RM_DIO5910A;
}

// ---- DG and DT records ----

namespace {

struct parsed_list {
    WORD count;
    WORD port[GPIPORT_MAX_LIST];
    WORD value[GPIPORT_MAX_LIST];
};

// The GPI port a list entry's digit names; MAX_GPI_PORT when it names none.
WORD list_port(char digit) {
    WORD d = ascii_hex_to_int(&digit, 1);
    if (d >= 14)
        return MAX_GPI_PORT;
    if (d >= 12)
        return INDEX_5911_PORT;
    LPORT lport = _get_logical_port(RM_DIO5910A, d, FALSE);
    return lport > 13 ? MAX_GPI_PORT : d;
}

enum class list_fault { none, length, too_long, bad_port };

// Checks every entry before anything is applied, so a record is taken whole or not at all.
list_fault parse_list(const char *list, size_t length, parsed_list *out) {
    if (length % 5)
        return list_fault::length;
    for (size_t i = 0; i < length; i++)
        if (!isxdigit(static_cast<unsigned char>(list[i])))
            return list_fault::length;
    if (length / 5 > GPIPORT_MAX_LIST)
        return list_fault::too_long;
    out->count = static_cast<WORD>(length / 5);
    for (WORD i = 0; i < out->count; i++) {
        out->port[i] = list_port(list[i * 5]);
        if (out->port[i] >= MAX_GPI_PORT)
            return list_fault::bad_port;
        out->value[i] = ascii_hex_to_int(list + i * 5 + 1, 4);
    }
    return list_fault::none;
}

BOOL is_this_unit(char interface_char) {
    return ascii_faux_hex_to_int(&interface_char, 1) == my_interface_no;
}

// The refusal of a list fault.
BOOL list_refuse(list_fault fault) {
    switch (fault) {
    case list_fault::length:
        return cfg_record_refuse("the list is not entries of 5 hexadecimal digits");
    case list_fault::too_long:
        return cfg_record_refuse("the list has more than 14 entries");
    default:
        return cfg_record_refuse("an entry names no GPI port");
    }
}

// The list after the interface character, its length, and its copy for the web pages.
struct list_text {
    size_t length;
    char copy[GPIPORT_MAX_LIST * 5 + 8];
};

list_text list_of(const char *record, WORD content_length) {
    list_text l = {strnlen(record + 1, content_length - 1), {}};
    memcpy(l.copy, record + 1, std::min<size_t>(l.length, sizeof l.copy - 1));
    return l;
}

// The web pages keep the first list of each interface, this unit's or another's.
void list_show(char interface_char, const list_text &l, BOOL types) {
    if (webserver_enable && l.length <= GPIPORT_MAX_LIST * 5)
        wapi_gpiport_retrieve(interface_char, l.copy, types);
}

} // namespace

BOOL gpiport_port_create(char *record, WORD *length, WORD content_length, WORD source, WORD) {
    if (!record || content_length < 1)
        return cfg_record_refuse("no interface character");
    if (!is_faux_hex_digit(record[0]))
        return cfg_record_refuse("bad interface digit");
    list_text l = list_of(record, content_length);
    WORD record_length = static_cast<WORD>(1 + l.length + 1);
    dbg_printf("\nDG:PL=%s ", l.copy);
    if (length)
        *length = record_length;
    if (!debug_flag[MESSAGE_PROCESS_FLAG] || !is_this_unit(record[0])) {
        list_show(record[0], l, FALSE);
        if (!debug_flag[MESSAGE_PROCESS_FLAG])
            return TRUE;
        return cfg_record_elsewhere();
    }
    parsed_list entries = {};
    if (list_fault fault = parse_list(record + 1, l.length, &entries); fault != list_fault::none)
        return list_refuse(fault);
    list_show(record[0], l, FALSE);
    if (entries.count == 0) {
        gpiport_event(GPIPEVT_DG, TRUE, MAX_GPI_PORT, MAX_GPI_IO, 1, 0);
        cfg_store(MSGTYPE_DG, record, record_length, source);
        return TRUE;
    }
    for (WORD i = 0; i < entries.count; i++) {
        WORD port = entries.port[i];
        WORD base = entries.value[i];
        if (base >= MAX_GPI_IO) {
            if (gpiport_debug())
                dbg_printf("\nGPIRT PORT DG: lport %02d bad base address %d - PORT EXCLUDED !",
                           port, base);
            continue;
        }
        if (base % 8) {
            if (gpiport_debug())
                dbg_printf(
                    "\nGPIPORT DG: lport %02d base_address %d rounded down to multiple of 8 ", port,
                    base);
            base = static_cast<WORD>(base & ~7u);
            if (gpiport_debug())
                dbg_printf("(%d) ", base);
        }
        dbg_printf("\nGPI port %02d base %d ", port, base);
        gpiport_event(GPIPEVT_DG, TRUE, port, base, i + 1 == entries.count ? 1 : 0, 0);
    }
    cfg_store(MSGTYPE_DG, record, record_length, source);
    return TRUE;
}

BOOL gpiport_device_type(char *record, WORD *length, WORD content_length, WORD source, WORD) {
    if (!record || content_length < 1)
        return cfg_record_refuse("no interface character");
    if (!is_faux_hex_digit(record[0]))
        return cfg_record_refuse("bad interface digit");
    list_text l = list_of(record, content_length);
    WORD record_length = static_cast<WORD>(1 + l.length + 1);
    if (length)
        *length = record_length;
    if (ignore_console_dt && source == MSRC_CONSOLE) {
        list_show(record[0], l, TRUE);
        cfg_store(MSGTYPE_DT, record, record_length, MSRC_CONSOLE);
        return TRUE;
    }
    if (!debug_flag[MESSAGE_PROCESS_FLAG] || !is_this_unit(record[0])) {
        list_show(record[0], l, TRUE);
        if (!debug_flag[MESSAGE_PROCESS_FLAG])
            return TRUE;
        return cfg_record_elsewhere();
    }
    parsed_list entries = {};
    if (list_fault fault = parse_list(record + 1, l.length, &entries); fault != list_fault::none)
        return list_refuse(fault);
    for (WORD i = 0; i < entries.count; i++)
        if (entries.value[i] < max_gpioport_types() && gpiport_type_disabled(entries.value[i]))
            return cfg_record_refuse("an entry names a GPI port kind that is switched off");
    list_show(record[0], l, TRUE);
    if (entries.count == 0) {
        gpiport_event(GPIPEVT_DT, TRUE, MAX_GPI_PORT, MAX_GPI_IO, 1, 0);
        cfg_store(MSGTYPE_DT, record, record_length, source);
        return TRUE;
    }
    for (WORD i = 0; i < entries.count; i++) {
        WORD port = entries.port[i];
        WORD code = entries.value[i];
        if (code >= max_gpioport_types()) {
            if (gpiport_debug())
                dbg_printf("\nGPIRT PORT DT: lport %02d bad type %d - PORT EXCLUDED !", port, code);
            continue;
        }
        WORD sdtype = get_statdev_type(code);
        dbg_printf("\nGPI port %02d type %d ", port, sdtype);
        gpiport_event(GPIPEVT_DT, TRUE, port, sdtype, i + 1 == entries.count ? 1 : 0, 0);
    }
    cfg_store(MSGTYPE_DT, record, record_length, source);
    return TRUE;
}

// ---- Events ----

void gpiport_event(WORD event, BOOL create, DWORD info1, DWORD info2, DWORD info3, DWORD info4) {
    if (event == GPIPEVT_IV)
        return;
    if (event >= NUM_GPIPEVT) {
        report_error(ERR_WARNING, "GPIPORT event: unknown kind");
        return;
    }
    // A port outside the table would index past it when the pass applies the event.
    bool port_named = event == GPIPEVT_DG || event == GPIPEVT_DT || event == GPIPEVT_OC;
    bool list_end = (event == GPIPEVT_DG || event == GPIPEVT_DT) && info1 == MAX_GPI_PORT;
    if (port_named && info1 >= MAX_GPI_PORT && !list_end) {
        char text[80];
        MySnprintf(text, sizeof text, "GPIPORT %s event: port %u out of range",
                   gpiport_event_name(event), static_cast<unsigned>(info1));
        report_error(ERR_WARNING, text);
        return;
    }
    if (gpiport_debug())
        dbg_printf("\ngpiport_event %s: create=%d info(hex)=%x,%x,%x,%x ",
                   gpiport_event_name(event), create, info1, info2, info3, info4);
    // A GPI device deleted before the pass set it up is not set up afterwards: its index may by
    // then be another device's. Its waiting events are marked done in place (the pass walks
    // the queue by position), after any element the pass is applying has been applied.
    std::unique_lock<std::recursive_mutex> applying(gpiport_apply_lock, std::defer_lock);
    if (event == GPIPEVT_SD && !create)
        applying.lock();
    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
    if (applying.owns_lock())
        for (std::array<DWORD, 5> &e : gpiport_event_ctrl[GPIPEVT_SD].queue)
            if (e[3] == info3)
                e[0] = FALSE;
    gpiport_event_queue &q = gpiport_event_ctrl[event];
    if (q.queue.size() >= GPIPORT_EVENT_QUEUE_LIMIT) {
        report_error(ERR_WARNING, "GPIPORT event queue full: event dropped");
        return;
    }
    q.queue.push_back({static_cast<DWORD>(create), info1, info2, info3, info4});
    q.change_timer = GPIPORT_CHANGE_TIMEOUT;
    BOOL was_finished = gpiport_events_finished;
    BOOL mirror = redis_allowed();
    if (gpiport_events_finished && !mirror) {
        gpiport_setup_reset();
        if (gpiport_debug())
            dbg_printf("\nGPIPortSetup restarting ");
    }
    if (!(mirror && (event == GPIPEVT_DG || event == GPIPEVT_DT)))
        gpiport_events_finished = FALSE;
    if (was_finished && !gpiport_events_finished)
        dbg_printf("\nGpiConfig process restarted by event %d ", event);
}

WORD gpiport_event_pending(WORD event) {
    if (event >= NUM_GPIPEVT)
        return 0;
    std::lock_guard<std::recursive_mutex> hold(cs_event_found);
    return static_cast<WORD>(gpiport_event_ctrl[event].queue.size());
}

// ---- The channel map ----

void gpiport_input_map() {
    struct owner {
        WORD port;
        WORD base;
    };
    owner collected[MAX_GPI_PORT];
    WORD n = 0;
    for (WORD p = 0; p < MAX_GPI_PORT; p++) {
        const GPIPORT &g = gpiport_ctrl[p];
        if (g.base_address < 0 || g.base_address >= static_cast<int16_t>(MAX_GPI_IO))
            continue;
        switch (g.type) {
        case GPIPORTTYPE_5911:
            collected[n++] = {INDEX_5911_PORT, static_cast<WORD>(g.base_address)};
            break;
        case GPIPORTTYPE_5910:
        case GPIPORTTYPE_5910V:
        case GPIPORTTYPE_QRRPP:
            collected[n++] = {p, static_cast<WORD>(g.base_address)};
            break;
        default:
            if (gpiport_debug())
                dbg_printf("\nGPIPORT: input map: port %02d type unknown ", p);
            break;
        }
    }
    // Stable, so of two ports with one base the later port in table order owns the channels.
    for (WORD i = 1; i < n; i++)
        for (WORD j = i; j > 0 && collected[j - 1].base > collected[j].base; j--)
            std::swap(collected[j - 1], collected[j]);
    // Built aside and swapped in whole: a read sees the old map or the new one.
    static GPIPORT_INPUT fresh[MAX_GPI_IO];
    for (GPIPORT_INPUT &c : fresh)
        c = {GPIPORTTYPE_UNKNOWN, MAX_GPI_PORT};
    for (WORD i = 0; i < n; i++) {
        WORD end = i + 1 < n ? collected[i + 1].base : MAX_GPI_IO;
        GPIPORTTYPE type = gpiport_ctrl[collected[i].port].type;
        for (WORD ch = collected[i].base; ch < end; ch++)
            fresh[ch] = {type, collected[i].port};
    }
    std::unique_lock<std::shared_mutex> map(input_map_lock);
    memcpy(input_map, fresh, sizeof input_map);
}

GPIPORT_INPUT gpiport_input_owner(WORD channel) {
    if (channel >= MAX_GPI_IO)
        return {GPIPORTTYPE_UNKNOWN, MAX_GPI_PORT};
    std::shared_lock<std::shared_mutex> map(input_map_lock);
    return input_map[channel];
}

void gpiport_input_map_lock_shared() {
    input_map_lock.lock_shared();
}
void gpiport_input_map_unlock_shared() {
    input_map_lock.unlock_shared();
}
const GPIPORT_INPUT *gpiport_input_map_table() {
    return input_map;
}

WORD gpiport_input_channel(WORD port, WORD address) {
    if (port < MAX_GPI_PORT && gpiport_ctrl[port].base_address >= 0 &&
        gpiport_ctrl[port].base_address < static_cast<int16_t>(MAX_GPI_IO))
        return static_cast<WORD>(gpiport_ctrl[port].base_address + address);
    return address;
}

// ---- Front panel and set-up wait ----

void gpiport_uip_register() {
    for (WORD p = 0; p < MAX_GPI_PORT; p++) {
        DWORD values[2];
        switch (gpiport_ctrl[p].type) {
        case GPIPORTTYPE_5910:
            values[0] = _get_logical_port(RM_DIO5910A, p, FALSE);
            values[1] = RM_DIO5910A;
            break;
        case GPIPORTTYPE_5910V:
            values[0] = _get_logical_port(RM_DIO5910V, p, FALSE);
            values[1] = RM_DIO5910V;
            break;
        case GPIPORTTYPE_5911:
            values[0] = INDEX_5911_PORT;
            values[1] = RM_DEV5911E;
            break;
        case GPIPORTTYPE_QRRPP:
            values[0] = _get_logical_port(RM_QRRPP, p, FALSE);
            values[1] = RM_QRRPP;
            break;
        default:
            continue;
        }
        comled_uip_data_event(0, UIPDEVT_NEW_GPI_PORT, __LINE__, nullptr, nullptr, 2, values);
    }
}

void gpiport_setup_wait_start() {
    if (setup_wait_ctrl)
        ResetEvent(setup_wait_ctrl);
}

void gpiport_setup_wait_end() {
    if (setup_wait_ctrl)
        SetEvent(setup_wait_ctrl);
}

void gpiport_setup_wait() {
    if (!setup_wait_ctrl)
        return;
    if (gpiport_debug())
        dbg_printf("\nWaiting for gpiport setup done ...");
    WaitForSingleObject(setup_wait_ctrl, INFINITE);
    if (gpiport_debug())
        dbg_printf("\nGpiport setup done ");
}

BOOL gpiport_setup_wait_until(DWORD ms) {
    if (!setup_wait_ctrl)
        return TRUE;
    return WaitForSingleObject(setup_wait_ctrl, ms) == 0;
}

BOOL gpiport_setup_wait_in_progress() {
    if (!setup_wait_ctrl)
        return FALSE;
    return WaitForSingleObject(setup_wait_ctrl, 10) != 0;
}

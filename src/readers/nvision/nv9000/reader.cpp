// The NV9000 router reader's set-up, removal, options, level merge and router model side: the
// device-model row 37, the port and hardware locks both NV9000 readers share, the cursors over
// a router's "%03d[level]" outputs and inputs, the request builder, the replies' handlers, the
// crosspoint and name updates and the take path.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "comm/ip/tcpip.h"
#include "comm/ports.h"
#include "core/leds.h"
#include "exec/report.h"
#include "log/logger.h"
#include "net/changeover/xover.h"
#include "net/queues.h"
#include "readers/handlers.h"
#include "readers/nvision/nv9000/nv9000.h"
#include "readers/readtake.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "tally/tally.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "var/named.h"
#include "var/sysvar.h"

DWORD tx_subscription_holdoff = 60000;

namespace {

constexpr WORD XOVER_THIS_UNIT = 56;
constexpr WORD TAKE_TIMEOUT_MS = 1000;
constexpr WORD MERGE_TABLE = 16;
constexpr DWORD CONNECT_DELAY_MAX = 1800;
constexpr int32_t REMOVAL_WAIT_STEPS = 60; // of 250 ms

CRITICAL_SECTION nv9000_port_locks[MAX_NV9000];
int nv9000_port_waiting[MAX_NV9000]; // callers waiting for a device's port lock; atomic access
CRITICAL_SECTION nv9000_hardware_locks[MAX_NV9000];
BOOL locks_made = FALSE;

struct LEVEL_MERGE {
    char name[21];
    BYTE bitmap[NUM_MERGE_LEVEL / 8];
    BOOL used;
};
LEVEL_MERGE obt_level_merge[MERGE_TABLE];
CRITICAL_SECTION level_merge_cs;

const NV9000_KIND nv9000_kind = {
    "NV9000", "nv9000", RM_NV9000, FALSE, _nv9000_send_client_message, nv9000_dispatch};

BOOL debug(WORD bit) {
    return nv9000_debug_on() && (debug_output_verbosity & bit);
}

void make_locks() {
    if (locks_made)
        return;
    for (WORD d = 0; d < MAX_NV9000; d++) {
        InitializeCriticalSection(&nv9000_port_locks[d], 0);
        InitializeCriticalSection(&nv9000_hardware_locks[d], 0);
    }
    InitializeCriticalSection(&level_merge_cs, 0);
    locks_made = TRUE;
}

// The level read from a level name: a leading "m" or "M" skipped; 0xFFFF when no number.
WORD level_of(const char *level_name) {
    const char *p = level_name;
    if (*p == 'm' || *p == 'M')
        p++;
    if (!isdigit(static_cast<unsigned char>(*p)))
        return 0xFFFF;
    DWORD v = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++)
        if ((v = v * 10 + static_cast<DWORD>(*p - '0')) > 0xFFFF)
            return 0xFFFF;
    return *p ? 0xFFFF : static_cast<WORD>(v);
}

DWORD number_of(const char *text) {
    return static_cast<DWORD>(strtoul(text, nullptr, 10));
}

void reader_clear_device(NV9000_READER *r, WORD d) {
    NV9000_PORT_CTRL &p = r->port_ctrl[d];
    p.router_name[0] = 0;
    p.router_index = NULL_MEMIDX;
    p.oplist_handle = p.oplist_handle1 = p.iplist_handle = NV9000_NULL_USER;
    p.ip_addr1 = p.ip_addr2 = 0;
    __atomic_store_n(&p.running, FALSE, __ATOMIC_RELEASE);
    p.level_merge_idx = NULL_OBJIDX;
    p.ip_port[0] = p.ip_port[1] = NV9000_TCPIP_PORT;
    p.nameReqType = NRT_EXTENDED;
    p.poll_timer = 0;
    r->logical_port[d] = 0xFFFF;
    r->device_handle[d].main = r->device_handle[d].backup = r->device_handle[d].current =
        NULL_SOCKET;
    r->new_ip[d][0] = r->new_ip[d][1] = 0;
}

} // namespace

NV9000_READER nv9000_reader = {&nv9000_kind, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};

// ---- Locks ----

void nv9000_port_lockw(WORD device_no) {
    __atomic_add_fetch(&nv9000_port_waiting[device_no], 1, __ATOMIC_ACQ_REL);
    EnterCriticalSection(&nv9000_port_locks[device_no]);
    __atomic_sub_fetch(&nv9000_port_waiting[device_no], 1, __ATOMIC_ACQ_REL);
}
// The task lets go of its device's lock between passes but would take it straight back: a
// set-up or removal waiting for it goes first (for 100 ms at most).
void nv9000_port_yield(WORD device_no) {
    for (int i = 0;
         i < 100 && __atomic_load_n(&nv9000_port_waiting[device_no], __ATOMIC_ACQUIRE) > 0; i++)
        Sleep(1);
}
void nv9000_port_unlockw(WORD device_no) {
    LeaveCriticalSection(&nv9000_port_locks[device_no]);
}
void nv9000_hardware_lockw(WORD device_no) {
    EnterCriticalSection(&nv9000_hardware_locks[device_no]);
}
void nv9000_hardware_unlockw(WORD device_no) {
    LeaveCriticalSection(&nv9000_hardware_locks[device_no]);
}

// ---- Queues ----

BOOL nv9000_queue_put(NV9000_QUEUE *q, DWORD entry) {
    EnterCriticalSection(&q->cs);
    BOOL room = q->count < NV9000_QUEUE_SIZE;
    if (room)
        q->entry[(q->get + q->count++) % NV9000_QUEUE_SIZE] = entry;
    LeaveCriticalSection(&q->cs);
    if (!room)
        report_error(ERR_WARNING, "NV9000: queue full, entry dropped");
    return room;
}
BOOL nv9000_queue_get(NV9000_QUEUE *q, DWORD *entry) {
    EnterCriticalSection(&q->cs);
    BOOL any = q->count > 0;
    if (any) {
        *entry = q->entry[q->get];
        q->get = static_cast<WORD>((q->get + 1) % NV9000_QUEUE_SIZE);
        q->count--;
    }
    LeaveCriticalSection(&q->cs);
    return any;
}
void nv9000_queue_clear(NV9000_QUEUE *q) {
    EnterCriticalSection(&q->cs);
    q->get = q->count = 0;
    LeaveCriticalSection(&q->cs);
}
WORD nv9000_queue_count(NV9000_QUEUE *q) {
    EnterCriticalSection(&q->cs);
    WORD n = q->count;
    LeaveCriticalSection(&q->cs);
    return n;
}

WORD nv9000_device_of(const NV9000_READER *r, MEMIDX router_index) {
    for (WORD d = 0; d < MAX_NV9000; d++)
        if (r->port_ctrl[d].router_index == router_index)
            return d;
    return NULL_DEVICE_NO;
}

// ---- Level merge ----

void nv9000_level_merge_init() {
    make_locks();
    EnterCriticalSection(&level_merge_cs);
    memset(obt_level_merge, 0, sizeof obt_level_merge);
    LeaveCriticalSection(&level_merge_cs);
}

BOOL nv9000_level_merge_create(const char *router_name, const BYTE *bitmap) {
    EnterCriticalSection(&level_merge_cs);
    LEVEL_MERGE *slot = nullptr;
    for (LEVEL_MERGE &m : obt_level_merge)
        if (m.used && strcmp(m.name, router_name) == 0)
            slot = &m;
    for (LEVEL_MERGE &m : obt_level_merge)
        if (!slot && !m.used)
            slot = &m;
    if (slot) {
        MySnprintf(slot->name, sizeof slot->name, "%s", router_name);
        memcpy(slot->bitmap, bitmap, sizeof slot->bitmap);
        slot->used = TRUE;
    }
    LeaveCriticalSection(&level_merge_cs);
    if (!slot)
        report_error(ERR_WARNING, "level merge table full");
    return slot != nullptr;
}

OBJIDX nv9000_level_merge_install(const char *router_name) {
    OBJIDX found = NULL_OBJIDX;
    EnterCriticalSection(&level_merge_cs);
    for (WORD i = 0; i < MERGE_TABLE; i++)
        if (obt_level_merge[i].used && strcmp(obt_level_merge[i].name, router_name) == 0)
            found = i;
    LeaveCriticalSection(&level_merge_cs);
    return found;
}

BOOL nv9000_level_merge(OBJIDX objidx, WORD level) {
    if (level >= NUM_MERGE_LEVEL) {
        report_error(ERR_WARNING, "NV9000: level out ofrange");
        return FALSE;
    }
    if (objidx >= MERGE_TABLE)
        return FALSE;
    EnterCriticalSection(&level_merge_cs);
    BOOL merged = obt_level_merge[objidx].used &&
                  (obt_level_merge[objidx].bitmap[level / 8] & (1u << (level % 8)));
    LeaveCriticalSection(&level_merge_cs);
    return merged;
}

// ---- Requests ----

WORD convert_string_to_dword(char *text, WORD length) {
    WORD words = static_cast<WORD>(length / 8);
    DWORD *out = reinterpret_cast<DWORD *>(text);
    for (WORD i = 0; i < words; i++) {
        char group[9];
        memcpy(group, text + 8 * i, 8);
        group[8] = 0;
        DWORD v = static_cast<DWORD>(strtoul(group, nullptr, 16));
        memcpy(out + i, &v, 4);
    }
    return static_cast<WORD>(words * 4);
}

COMERR nv9000_compose_and_send(WORD device_no, WORD socket, DWORD cmd, const DWORD *data,
                               WORD count, BOOL flush) {
    alignas(4) char text[208];
    nv9000_send_lock(device_no);
    DWORD seq = nv9000_next_seq(device_no);
    int n = MySnprintf(text, sizeof text, "%08x%08x%08x%08x", static_cast<unsigned>(14),
                       static_cast<unsigned>(seq), static_cast<unsigned>(16 + 4 * count),
                       static_cast<unsigned>(cmd));
    for (WORD i = 0; i < count && n + 8 < static_cast<int>(sizeof text); i++)
        n += MySnprintf(text + n, sizeof text - static_cast<size_t>(n), "%08x",
                        static_cast<unsigned>(data[i]));
    COMERR rc = COMERR_OK;
    if (n >= 32) {
        WORD length = convert_string_to_dword(text, static_cast<WORD>(n));
        rc = nv9000_send_message(device_no, socket, reinterpret_cast<DWORD *>(text), length, 2000,
                                 flush);
    }
    nv9000_send_unlock(device_no);
    if (debug_flag[0x2F])
        rc = COMERR_OK;
    return rc;
}

COMERR _nv9000_send_client_message(WORD device_no, WORD flag, const char *destname, WORD level,
                                   const char *inname, BOOL flush, int line) {
    if (device_no >= MAX_NV9000)
        return COMERR_SOFTWARE;
    WORD socket =
        __atomic_load_n(&nv9000_reader.device_handle[device_no].current, __ATOMIC_ACQUIRE);
    DWORD dest = destname ? number_of(destname) : 0;
    DWORD src = inname ? number_of(inname) : 0;
    DWORD data[6];
    static const char *const lines[] = {"TxSubReq", "TxDstReq", "TxNameReq", "TxTake"};
    if (flag <= 3 && debug(2))
        dbg_printf("\nNV9000(%d,%d): %s", device_no, line, lines[flag]);
    switch (flag) {
    case 0:
        data[0] = 1, data[1] = 0, data[2] = level, data[3] = dest;
        return nv9000_compose_and_send(device_no, socket, CMD_SB, data, 4, flush);
    case 1:
        data[0] = 1, data[1] = level, data[2] = dest;
        return nv9000_compose_and_send(device_no, socket, CMD_QD, data, 3, flush);
    case 2: // a source name when inname is given, else a destination name
        data[0] = 0, data[1] = 1, data[2] = level, data[3] = inname ? src : dest,
        data[4] = inname ? 1 : 0;
        return nv9000_compose_and_send(device_no, socket, CMD_GN, data, 5, flush);
    case 3:
        data[0] = __atomic_load_n(&nv9000_reader.options.requestor_user_id, __ATOMIC_ACQUIRE);
        data[1] = 1, data[2] = src, data[3] = level, data[4] = dest, data[5] = 0xFF00FFFF;
        return nv9000_compose_and_send(device_no, socket, CMD_TA, data, 6, flush);
    default:
        return COMERR_SOFTWARE;
    }
}

// ---- Router model ----

void nv9000_status_update(NV9000_READER *r, WORD logical_port, MEMIDX router_index,
                          const char *oname, const char *iname, BOOL force_zebnet_report) {
    ROUTER_KEPT output = reader_output_kept(router_index, oname, NT_SECONDARY);
    if (output.index == NULL_MEMIDX)
        return;
    if (debug(0x40))
        dbg_printf("\n%s: update xpt (out=%s in=%s)", r->kind->label, oname, iname);
    DWORD rc = router_control_output_update(
        logical_port, router_index, output, 1, iname, ROCC_NORMAL, TAKE_TIMEOUT_MS,
        r->kind->logical ? nv9000l_take_event : nv9000_take_event);
    if (rc & 1) {
        if (debug(0x40))
            dbg_printf("Output changed ");
    } else if (force_zebnet_report) {
        router_hooks.zebnet_xpt_update_request(output.index);
    }
}

void nv9000_router_update(WORD device_no, const char *output_name, const char *input_name,
                          WORD level, BOOL force_zebnet_report) {
    if (device_no >= MAX_NV9000)
        return;
    NV9000_PORT_CTRL &p = nv9000_reader.port_ctrl[device_no];
    MEMIDX router = p.router_index;
    if (router == NULL_MEMIDX)
        return;
    BOOL merged = nv9000_level_merge(p.level_merge_idx, level);
    char oname[88], iname[88];
    MySnprintf(oname, sizeof oname, "%s[%d]", output_name, level);
    MySnprintf(iname, sizeof iname, "%s[%d]", input_name, merged ? 0 : level);
    if (get_router_input_index(router, iname, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, iname, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    WORD lport = nv9000_reader.logical_port[device_no];
    nv9000_status_update(&nv9000_reader, lport, router, oname, iname, force_zebnet_report);
    for (const char *form : {"%s[m%d]", "%s[M%d]"}) {
        MySnprintf(oname, sizeof oname, form, output_name, level);
        nv9000_status_update(&nv9000_reader, lport, router, oname, iname, force_zebnet_report);
    }
}

BOOL nv9000_io_short_long_name(WORD device_no, WORD io_no, WORD level, const char *name,
                               DWORD type) {
    if (device_no >= MAX_NV9000)
        return FALSE;
    NV9000_PORT_CTRL &p = nv9000_reader.port_ctrl[device_no];
    MEMIDX router = p.router_index;
    if (router == NULL_MEMIDX)
        return FALSE;
    BOOL merged = nv9000_level_merge(p.level_merge_idx, level);
    WORD n = static_cast<WORD>(strlen(name));
    if (debug(0x10))
        dbg_printf("\nNv9000Names: io=%d lvl=%d name=%s type=%d %s", io_no, level, name,
                   static_cast<int>(type), merged ? "(merge) " : "(no merge) ");
    BOOL changed = FALSE;
    char io[88];
    for (int form = 0; form < 3; form++) {
        WORD at = form == 0 && type != 0 && merged ? 0 : level;
        MySnprintf(io, sizeof io,
                   form == 0   ? "%03d[%d]"
                   : form == 1 ? "%03d[m%d]"
                               : "%03d[M%d]",
                   io_no, at);
        if (type != 0) {
            const ROUTER_KEPT input = reader_input_kept(router, io, NT_SECONDARY);
            if (input.index != NULL_MEMIDX &&
                reader_input_label(router, input, name, n, name, n, reader_tell::changed))
                changed = TRUE;
        } else {
            const ROUTER_KEPT output = reader_output_kept(router, io, NT_SECONDARY);
            if (output.index != NULL_MEMIDX &&
                reader_output_label(router, output, name, n, name, n, reader_tell::changed))
                changed = TRUE;
        }
    }
    return changed;
}

BOOL nv9000_get_next_router_output(NV9000_READER *r, WORD device_no, char *dest_name, WORD size,
                                   WORD *level, WORD type) {
    NV9000_PORT_CTRL &p = r->port_ctrl[device_no];
    WORD user = type == 0 ? p.oplist_handle : p.oplist_handle1;
    if (user >= NV9000_NULL_USER || p.router_index == NULL_MEMIDX)
        return FALSE;
    MEMIDX first = NULL_MEMIDX;
    for (;;) {
        MEMIDX o = router_output_next(user, p.router_index);
        if (o == NULL_MEMIDX || o == first)
            return FALSE;
        if (first == NULL_MEMIDX)
            first = o;
        WORD number = 0xFFFF;
        char level_name[11] = "";
        BOOL ok =
            r->kind->logical
                ? get_router_numeric_output_and_levelname(p.router_index, o, NT_SECONDARY, &number,
                                                          nullptr, 0)
                : get_router_numeric_output_and_levelname(p.router_index, o, NT_SECONDARY, &number,
                                                          level_name, sizeof level_name);
        if (!ok || number == 0xFFFF) {
            if (debug(2))
                dbg_printf("\n%s: output (index=%d) is error", r->kind->label, o);
            continue;
        }
        MySnprintf(dest_name, size, "%03d", number);
        if (r->kind->logical) {
            *level = 0;
            return TRUE;
        }
        WORD l = level_of(level_name);
        if (l == 0xFFFF) {
            if (debug(2))
                dbg_printf("\nNV9000: output=%s has invalid level", dest_name);
            continue;
        }
        if (l == 0)
            continue;
        *level = l;
        return TRUE;
    }
}

BOOL nv9000_get_next_router_input(NV9000_READER *r, WORD device_no, char *src_name, WORD size,
                                  WORD *level, MEMIDX *index) {
    NV9000_PORT_CTRL &p = r->port_ctrl[device_no];
    *index = NULL_MEMIDX;
    if (p.iplist_handle >= NV9000_NULL_USER || p.router_index == NULL_MEMIDX)
        return FALSE;
    MEMIDX first = NULL_MEMIDX;
    for (;;) {
        MEMIDX i = router_input_next(p.iplist_handle, p.router_index);
        if (i == NULL_MEMIDX || i == first)
            return FALSE;
        if (first == NULL_MEMIDX)
            first = i;
        WORD number = 0xFFFF;
        char level_name[11] = "";
        BOOL ok =
            r->kind->logical
                ? get_router_numeric_input_and_levelname(p.router_index, i, NT_SECONDARY, &number,
                                                         nullptr, 0)
                : get_router_numeric_input_and_levelname(p.router_index, i, NT_SECONDARY, &number,
                                                         level_name, sizeof level_name);
        if (!ok || number == 0xFFFF) {
            if (debug(2))
                dbg_printf("\n%s: input (index=%d) is error", r->kind->label, i);
            continue;
        }
        MySnprintf(src_name, size, "%03d", number);
        WORD l = r->kind->logical ? 0 : level_of(level_name);
        if (!r->kind->logical && (l == 0 || l == 0xFFFF))
            continue;
        *level = l;
        *index = i;
        return TRUE;
    }
}

void nv9000_take_event(WORD, WORD, MEMIDX router_index, MEMIDX output_index, WORD num_input,
                       const MEMIDX *input_list, const char *, int) {
    WORD d = nv9000_device_of(&nv9000_reader, router_index);
    if (d >= MAX_NV9000 ||
        __atomic_load_n(&nv9000_reader.task_no[d], __ATOMIC_ACQUIRE) == NULL_TASK)
        return;
    WORD destination = 0xFFFF, source = 0xFFFF;
    char level_name[11] = "";
    if (!get_router_numeric_output_and_levelname(router_index, output_index, NT_SECONDARY,
                                                 &destination, level_name, sizeof level_name) ||
        destination == 0xFFFF) {
        if (debug(2))
            dbg_printf("\nNV9000(fail3): take check output");
        return;
    }
    if (!level_name[0]) {
        if (debug(2))
            dbg_printf("\nNV9000(fail2): take check output level");
        return;
    }
    if (num_input == 0 || !input_list ||
        !get_router_numeric_input_and_levelname(router_index, input_list[0], NT_SECONDARY, &source,
                                                nullptr, 0) ||
        source == 0xFFFF) {
        if (debug(2))
            dbg_printf("\nNV9000(fail1): take check input");
        return;
    }
    if (level_name[0] == 'm' || level_name[0] == 'M') {
        report_error(ERR_WARNING, "NV9000:take on machine control router isn't supported now");
        return;
    }
    WORD level = level_of(level_name);
    if (level == 0xFFFF)
        return;
    char dn[8], sn[8];
    MySnprintf(dn, sizeof dn, "%03d", destination);
    MySnprintf(sn, sizeof sn, "%03d", source);
    _nv9000_send_client_message(d, 3, dn, level, sn, TRUE, __LINE__);
}

BOOL nv9000_output_ctrl_check(NV9000_READER *r, WORD logical_port, MEMIDX router_index) {
    if (!xover_local_active(XOVER_THIS_UNIT))
        return FALSE;
    WORD user = router_ctrl_output_list_register(router_index);
    if (user >= NV9000_NULL_USER)
        return FALSE;
    BOOL result = FALSE;
    ROC_TAKE_EVENT_PARAM take = r->kind->logical ? nv9000l_take_event : nv9000_take_event;
    for (ROUTER_KEPT o = reader_ctrl_output_next(user, router_index, TRUE); o.index != NULL_MEMIDX;
         o = reader_ctrl_output_next(user, router_index, FALSE))
        result = router_control_output_update(logical_port, router_index, o, 0, nullptr,
                                              ROCC_RETAKE, TAKE_TIMEOUT_MS, take) != 0;
    router_ctrl_output_list_unregister(user, router_index);
    return result;
}

// ---- Replies ----

namespace {

// The data words a message carries (after its header).
DWORD data_words(const RX_MSG_INFO *info) {
    return info->rx_count >= 16 ? (info->rx_count - 16) / 4 : 0;
}
DWORD word_at(const RX_MSG_INFO *info, DWORD i) {
    return get_dword(info->data_ptr + 4 * i);
}
// A reply whose count reaches past its end is dropped whole.
BOOL fits(const RX_MSG_INFO *info, DWORD head, DWORD count, DWORD entry_words) {
    if (count > MAX_MSG_LEN / 4 || head + count * entry_words > data_words(info)) {
        char text[96];
        MySnprintf(text, sizeof text, "NV9000: %s with %lu entries runs past its end: dropped",
                   nv9000_cmd_name(info->cmd), static_cast<unsigned long>(count));
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    return TRUE;
}

void status_words(const RX_MSG_INFO *info, const char *what) {
    if (data_words(info) < 2)
        return;
    DWORD count = word_at(info, 1);
    if (!fits(info, 2, count, 1))
        return;
    for (DWORD i = 0; i < count; i++) {
        DWORD status = word_at(info, 2 + i);
        if (status && debug(2))
            dbg_printf("\nNV9000:rx'd  error_code=%ld reply_cmd=%s", static_cast<long>(status),
                       what);
    }
}

} // namespace

BOOL nv9000_dispatch(WORD device_no, const RX_MSG_INFO *info) {
    NV9000_READER *r = &nv9000_reader;
    BOOL force = __atomic_load_n(&r->options.force_zebnet_report, __ATOMIC_ACQUIRE);
    char dn[16], sn[16];
    switch (info->cmd) {
    case CMD_TA_RES:
        status_words(info, "take");
        return FALSE;
    case CMD_SB_RES:
        status_words(info, "port registration");
        return FALSE;
    case CMD_NY: {
        if (data_words(info) < 1)
            return FALSE;
        DWORD count = word_at(info, 0);
        if (!fits(info, 1, count, 6))
            return FALSE;
        for (DWORD e = 0; e < count; e++) {
            DWORD at = 1 + 6 * e;
            DWORD type = word_at(info, at), level = word_at(info, at + 1);
            MySnprintf(dn, sizeof dn, "%03ld", static_cast<long>(word_at(info, at + 2)));
            MySnprintf(sn, sizeof sn, "%03ld", static_cast<long>(word_at(info, at + 3)));
            DWORD status = word_at(info, at + 5);
            if (debug(0x40))
                dbg_printf("\nNV9000:rx phy output change (out=%s level=%d in=%s)", dn,
                           static_cast<int>(level), sn);
            if (type != 0 || level >= NUM_MERGE_LEVEL)
                continue;
            if (status && debug(2))
                dbg_printf("\nNV9000:rx'd  error_code=%ld reply_cmd=%s", static_cast<long>(status),
                           "bus crosspoint change");
            if (status)
                report_error(ERR_INFO, "NV9000: crosspoint change with a non-zero status");
            nv9000_router_update(device_no, dn, sn, static_cast<WORD>(level), force);
        }
        return FALSE;
    }
    case CMD_QD_RES: {
        if (data_words(info) < 2)
            return FALSE;
        DWORD count = word_at(info, 1);
        if (!fits(info, 2, count, 4))
            return FALSE;
        for (DWORD e = 0; e < count; e++) {
            DWORD at = 2 + 4 * e;
            DWORD level = word_at(info, at);
            MySnprintf(dn, sizeof dn, "%03ld", static_cast<long>(word_at(info, at + 1)));
            MySnprintf(sn, sizeof sn, "%03ld", static_cast<long>(word_at(info, at + 2)));
            DWORD status = word_at(info, at + 3);
            if (status && debug(2))
                dbg_printf("\nNV9000:rx'd  error_code=%ld reply_cmd=%s", static_cast<long>(status),
                           "query bus status");
            if (level < NUM_MERGE_LEVEL)
                nv9000_router_update(device_no, dn, sn, static_cast<WORD>(level), FALSE);
        }
        return FALSE;
    }
    case CMD_GN_RES: {
        if (data_words(info) < 2)
            return FALSE;
        DWORD count = word_at(info, 1);
        if (!fits(info, 2, count, 6))
            return FALSE;
        for (DWORD e = 0; e < count; e++) {
            DWORD at = 2 + 6 * e;
            DWORD level = word_at(info, at), number = word_at(info, at + 1),
                  type = word_at(info, at + 2);
            char name[9];
            memcpy(name, info->data_ptr + 4 * (at + 4), 8);
            name[8] = 0;
            size_t n = strlen(name);
            while (n > 0 && name[n - 1] == ' ')
                name[--n] = 0;
            if (n == 0 || strcmp(name, "********") == 0 || level >= NUM_MERGE_LEVEL ||
                number > 0xFFFF)
                continue;
            if (nv9000_io_short_long_name(device_no, static_cast<WORD>(number),
                                          static_cast<WORD>(level), name, type))
                tally_calc_post();
        }
        return FALSE;
    }
    case CMD_ERR_RES: {
        if (data_words(info) < 2)
            return FALSE;
        DWORD code = word_at(info, 1);
        if (code == 20 && __atomic_load_n(&r->options.use_offline_report, __ATOMIC_ACQUIRE)) {
            if (debug(2))
                dbg_printf("\nNV9000 offline controller notification received - ZEB will now "
                           "reset interface ");
            return TRUE;
        }
        return FALSE;
    }
    default:
        if (nv9000_debug_on())
            dbg_printf("\nNV9000: unknown cmd=0x%x ", static_cast<unsigned>(info->cmd));
        return FALSE;
    }
}

// ---- Set-up and removal, shared by both readers ----

BOOL nv9000_common_setup(NV9000_READER *r, LPORT logical_port, DWORD address1, DWORD address2,
                         const char *format, DEVIDX device_index) {
    const char *label = r->kind->label;
    char text[120];
    if ((address1 == 0 && address2 == 0) || (address1 == 0xFFFFFFFF && address2 == 0xFFFFFFFF)) {
        MySnprintf(text, sizeof text, "%s: invalid IP address - setup ignored", label);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    MEMIDX router = static_cast<MEMIDX>(device_index);
    char name[21] = "";
    if (get_router_name(name, sizeof name, router) == 0) {
        MySnprintf(text, sizeof text, "%s: no such router", label);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    WORD d = nv9000_device_of(r, router);
    // A removal still being carried out by the device's task: the set-up waits for it.
    for (int32_t step = 0; d < MAX_NV9000 && step < REMOVAL_WAIT_STEPS &&
                           !__atomic_load_n(&r->port_ctrl[d].running, __ATOMIC_ACQUIRE) &&
                           __atomic_load_n(&r->task_no[d], __ATOMIC_ACQUIRE) != NULL_TASK;
         step++) {
        Sleep(250);
        d = nv9000_device_of(r, router);
    }
    if (d >= MAX_NV9000)
        d = nv9000_device_allocate();
    if (d >= MAX_NV9000) {
        // Refused, not deleted: the stored record stays and the other routers go on.
        MySnprintf(text, sizeof text, "%s: install too many routers: router %s is not read", label,
                   name);
        report_error(ERR_WARNING, text);
        return TRUE;
    }
    NV9000_PORT_CTRL &p = r->port_ctrl[d];
    NV9000_HARDWARE_PORT &h = r->device_handle[d];
    nv9000_port_lockw(d);
    if (p.router_index != router) {
        reader_clear_device(r, d);
        nv9000_seq_reset(d);
    }
    r->logical_port[d] = logical_port;
    MySnprintf(p.router_name, sizeof p.router_name, "%s", name);
    p.router_index = router;
    // A repeated set-up keeps the cursors it registered before.
    if (p.oplist_handle >= NV9000_NULL_USER)
        p.oplist_handle = router_output_list_register(router);
    if (p.oplist_handle1 >= NV9000_NULL_USER)
        p.oplist_handle1 = router_output_list_register(router);
    if (p.iplist_handle >= NV9000_NULL_USER)
        p.iplist_handle = router_input_list_register(router);
    if (p.oplist_handle >= NV9000_NULL_USER || p.oplist_handle1 >= NV9000_NULL_USER ||
        p.iplist_handle >= NV9000_NULL_USER) {
        MySnprintf(text, sizeof text, "%s: no router cursor free for router %s", label, name);
        report_error(ERR_WARNING, text);
    }
    BOOL new_ip = address1 != p.ip_addr1 || address2 != p.ip_addr2;
    if (format && format[0] && strpbrk(format, "0123456789")) {
        DWORD port1 = p.ip_port[0], port2 = p.ip_port[1];
        WORD rc = extract_ip_port(format, &port1, &port2);
        if (rc) {
            p.ip_port[0] = port1;
            p.ip_port[1] = port2;
        }
        if (nv9000_debug_on())
            dbg_printf(rc ? "(cfg'd IP ports=%d,%d (retcode=%d)) "
                          : "(IP ports setup error (retcode=%d)) ",
                       rc ? static_cast<int>(port1) : rc, static_cast<int>(port2), rc);
    }
    BOOL ok = TRUE;
    WORD delay = static_cast<WORD>(__atomic_load_n(&r->options.connect_delay, __ATOMIC_ACQUIRE));
    if (new_ip) {
        p.ip_addr1 = address1;
        p.ip_addr2 = address2;
        if (h.main == NULL_SOCKET && h.backup == NULL_SOCKET) {
            // The first set-up connects here; later address changes go to the task.
            WORD main = NULL_SOCKET, backup = NULL_SOCKET;
            if (address1 != 0)
                ok = nv9000_install(r->kind->model, logical_port, d, router, p.ip_port[0], &main,
                                    address1, delay);
            backup = main;
            if (ok && address2 != 0 && address2 != address1)
                ok = nv9000_install(r->kind->model, logical_port, d, router, p.ip_port[1], &backup,
                                    address2, delay);
            if (main == NULL_SOCKET)
                main = backup;
            __atomic_store_n(&h.main, main, __ATOMIC_RELEASE);
            __atomic_store_n(&h.backup, backup, __ATOMIC_RELEASE);
            __atomic_store_n(&h.current, backup, __ATOMIC_RELEASE);
        } else {
            EnterCriticalSection(&r->new_ip_lock);
            r->new_ip[d][0] = address1;
            r->new_ip[d][1] = address2;
            LeaveCriticalSection(&r->new_ip_lock);
        }
    }
    led_write(11, 1, 1);
    if (!r->kind->logical)
        p.level_merge_idx = nv9000_level_merge_install(name);
    else
        nv9000l_option_check(d);
    if (__atomic_load_n(&r->task_no[d], __ATOMIC_ACQUIRE) == NULL_TASK) {
        TASKHDL task = exec_task_assign();
        if (task != NULL_TASK) {
            if (nv9000_debug_on())
                dbg_printf("\n%s task created ", r->kind->lower);
            __atomic_store_n(&p.running, TRUE, __ATOMIC_RELEASE);
            __atomic_store_n(&r->task_no[d], task, __ATOMIC_RELEASE);
            DWORD stack =
                18000 + static_cast<DWORD>(expression_complexity) * expression_handler_stack;
            if (exec_task_create_ex(task, r->kind->logical ? nv9000l_task : nv9000_task, stack, 1,
                                    0, 0, d, d) != RET_OK) {
                exec_task_unassign(task);
                __atomic_store_n(&r->task_no[d], NULL_TASK, __ATOMIC_RELEASE);
            }
        }
    } else {
        __atomic_store_n(&p.running, TRUE, __ATOMIC_RELEASE);
    }
    nv9000_port_unlockw(d);
    return ok;
}

void nv9000_common_remove(NV9000_READER *r, DEVIDX device_index) {
    WORD d = nv9000_device_of(r, static_cast<MEMIDX>(device_index));
    if (d >= MAX_NV9000)
        return;
    if (nv9000_debug_on() && (!r->kind->logical || debug(2)))
        dbg_printf("\n%s devidx=%d device_no=%d ",
                   r->kind->logical ? "nv9000l_remove" : "nv9000_remove",
                   static_cast<int>(device_index), d);
    __atomic_store_n(&r->port_ctrl[d].running, FALSE, __ATOMIC_RELEASE);
    if (__atomic_load_n(&r->task_no[d], __ATOMIC_ACQUIRE) == NULL_TASK) {
        // No task to carry the removal out (it could not be created): release here.
        nv9000_port_lockw(d);
        nv9000_uninstall(d, r->device_handle[d].main);
        if (r->device_handle[d].backup != r->device_handle[d].main)
            nv9000_uninstall(d, r->device_handle[d].backup);
        NV9000_PORT_CTRL &p = r->port_ctrl[d];
        if (p.oplist_handle < NV9000_NULL_USER)
            router_output_list_unregister(p.oplist_handle, p.router_index);
        if (p.oplist_handle1 < NV9000_NULL_USER)
            router_output_list_unregister(p.oplist_handle1, p.router_index);
        if (p.iplist_handle < NV9000_NULL_USER)
            router_input_list_unregister(p.iplist_handle, p.router_index);
        reader_clear_device(r, d);
        nv9000_port_unlockw(d);
        nv9000_device_release(d);
    }
}

BOOL nv9000_common_init_fnc(NV9000_READER *r, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    if (io_event != OUTEVT_CREATE && io_event != INPEVT_CREATE)
        return FALSE;
    WORD d = nv9000_device_of(r, router_index);
    if (d >= MAX_NV9000)
        return FALSE;
    BOOL output = io_event == OUTEVT_CREATE;
    const char *label = r->kind->label;
    char name[88] = "";
    WORD n = output
                 ? get_router_output_name(router_index, name, sizeof name, NT_SECONDARY, io_index)
                 : get_router_input_name(router_index, name, sizeof name, NT_SECONDARY, io_index);
    if (n == 0)
        return FALSE;
    if (!r->kind->logical) {
        char number[88], level[88];
        if (!extract_levelname(number, sizeof number, level, sizeof level, name)) {
            dbg_printf("\n%s(%d): %s=%s has no level", label, d, output ? "output" : "input", name);
            return FALSE;
        }
        for (const char *c = number; *c; c++)
            if (!isdigit(static_cast<unsigned char>(*c))) {
                dbg_printf("\n%s(%d): %s=%s isn't numeric", label, d, output ? "output" : "input",
                           name);
                return FALSE;
            }
    }
    if (!output && io_index < MAX_INPUT_NAMES) {
        if (__atomic_exchange_n(&r->query_input_name_flag[io_index], 1, __ATOMIC_ACQ_REL))
            return FALSE;
    }
    if (debug(0x40))
        dbg_printf("\n%s(%d): %s=%s is created for router %s", label, d,
                   output ? "output" : "input", name, r->port_ctrl[d].router_name);
    DWORD entry = static_cast<DWORD>(router_index) << 16 | io_index;
    nv9000_queue_put(output ? &r->new_bus_queue[d] : &r->new_input_queue[d], entry);
    return TRUE;
}

// ---- Options ----

void nv9000_common_variable(NV9000_READER *r, const char *text) {
    const char *L = r->kind->logical ? "NV9000L" : "NV9000";
    NV9000_OPTIONS &o = r->options;
    char var[48], warn[96];
    for (const char *c = text; c && *c;) {
        char name[101] = "", value[101] = "";
        UINT used = 0;
        if (my_sscanf(c, "%100s=%100s;%n", name, value, &used) < 2)
            break;
        auto is = [&](const char *a, const char *b) {
            return strcasecmp(name, a) == 0 || strcasecmp(name, b) == 0;
        };
        auto onoff = [&](BOOL *flag, const char *readback) {
            if (strcasecmp(value, "on") == 0)
                __atomic_store_n(flag, TRUE, __ATOMIC_RELEASE);
            else if (strcasecmp(value, "off") == 0)
                __atomic_store_n(flag, FALSE, __ATOMIC_RELEASE);
            glbvar_printf(readback, "%d", __atomic_load_n(flag, __ATOMIC_ACQUIRE) ? 1 : 0);
        };
        long v = strtol(value, nullptr, 10);
        if (is("user_id", "UserId")) {
            __atomic_store_n(&o.requestor_user_id, static_cast<DWORD>(v), __ATOMIC_RELEASE);
            MySnprintf(var, sizeof var, "_READVAR_%s_USERID", L);
            glbvar_printf(var, "%d", static_cast<int>(v));
        } else if (is("subscribe_delay", "SubscribeDelay")) {
            if (v > 0)
                __atomic_store_n(&o.sb_delay, static_cast<DWORD>(v), __ATOMIC_RELEASE);
            MySnprintf(var, sizeof var, "_READVAR_%s_SUBSDELAY", L);
            glbvar_printf(var, "%d mS", static_cast<int>(o.sb_delay));
        } else if (is("subscribe_holdoff", "SubscribeHoldoff")) {
            if (v > 0)
                __atomic_store_n(&tx_subscription_holdoff, static_cast<DWORD>(v), __ATOMIC_RELEASE);
            MySnprintf(var, sizeof var, "_READVAR_%s_SUBSHOLDOFF", L);
            glbvar_printf(var, "%d mS", static_cast<int>(tx_subscription_holdoff));
        } else if (is("connect_delay", "ConnectDelay")) {
            if (v < 0)
                v = 0;
            if (v > static_cast<long>(CONNECT_DELAY_MAX)) {
                MySnprintf(warn, sizeof warn, "%s:Connect delay too long (set to max of %lumS)", L,
                           static_cast<unsigned long>(CONNECT_DELAY_MAX));
                report_error(ERR_WARNING, warn);
                v = CONNECT_DELAY_MAX;
            }
            __atomic_store_n(&o.connect_delay, static_cast<DWORD>(v), __ATOMIC_RELEASE);
            MySnprintf(var, sizeof var, "_READVAR_%s_CONDELAY", L);
            glbvar_printf(var, "%d mS", static_cast<int>(v));
        } else if (is("tx_delay", "TxDelay")) {
            if (v > 0) {
                if (v < 200) {
                    MySnprintf(warn, sizeof warn, "%s:Tx delay is too short,use min. value(200 ms)",
                               L);
                    report_error(ERR_WARNING, warn);
                    v = 200;
                }
                __atomic_store_n(&o.polltime, static_cast<DWORD>(v), __ATOMIC_RELEASE);
            }
            MySnprintf(var, sizeof var, "_READVAR_%s_TXDELAY", L);
            glbvar_printf(var, "%d mS", static_cast<int>(o.polltime));
        } else if (is("tx_compact", "TxCompact")) {
            if (!strcasecmp(value, "on") || !strcasecmp(value, "enable") || !strcmp(value, "1"))
                __atomic_store_n(&o.tx_compact, TRUE, __ATOMIC_RELEASE);
            else if (!strcasecmp(value, "off") || !strcasecmp(value, "disable") ||
                     !strcmp(value, "0"))
                __atomic_store_n(&o.tx_compact, FALSE, __ATOMIC_RELEASE);
            MySnprintf(var, sizeof var, "_READVAR_%s_TXCOMP", L);
            glbvar_printf(var, "%s", o.tx_compact ? "on" : "off");
        } else if (is("rx_timeout", "RxTimeout")) {
            DWORD t = strcasecmp(value, "off") == 0 ? 0 : static_cast<DWORD>(v < 0 ? 0 : v);
            __atomic_store_n(&o.rx_timeout, t, __ATOMIC_RELEASE);
            MySnprintf(var, sizeof var, "_READVAR_%s_RXTMO", L);
            glbvar_printf(var, "%d", static_cast<int>(t));
        } else if (is("force_zebnet_report", "ForceZebnetReport")) {
            MySnprintf(var, sizeof var, "_READVAR_%s_REPORT", L);
            onoff(&o.force_zebnet_report, var);
        } else if (is("use_offline_report", "UseOfflineReport")) {
            onoff(&o.use_offline_report, "_READVAR_NV9000_REPOFL");
        } else if (r->kind->logical && is("process_NY", "ProcessNY")) {
            onoff(&o.process_NY, "_READVAR_NV9000_PROCNY");
        } else if (!r->kind->logical && is("level_merge", "LevelMerge")) {
            const char *comma = strchr(value, ',');
            if (!comma || comma - value > 20) {
                report_error(ERR_WARNING, "level merge setup invalid");
            } else {
                char router[21];
                memcpy(router, value, static_cast<size_t>(comma - value));
                router[comma - value] = 0;
                BYTE bitmap[NUM_MERGE_LEVEL / 8] = {};
                DWORD level = 0;
                for (const char *q = comma + 1;; q++) {
                    if (isdigit(static_cast<unsigned char>(*q))) {
                        level = level * 10 + static_cast<DWORD>(*q - '0');
                        if (level > 0xFFFF)
                            level = 0xFFFF;
                        continue;
                    }
                    if (level < NUM_MERGE_LEVEL)
                        bitmap[level / 8] |= static_cast<BYTE>(1u << (level % 8));
                    level = 0;
                    if (!*q)
                        break;
                }
                nv9000_level_merge_create(router, bitmap);
            }
        }
        if (used == 0 || used > strlen(c))
            break;
        c += used;
    }
}

void nv9000_variable_hdlr(int32_t type, const char *text) {
    if (type != SV_NV9000_PARM || !text || !text[0])
        return;
    nv9000_common_variable(&nv9000_reader, text);
}

// ---- The device-model row ----

void nv9000_reader_locks_make(NV9000_READER *r, BOOL *made) {
    if (*made)
        return;
    InitializeCriticalSection(&r->new_ip_lock, 0);
    for (WORD d = 0; d < MAX_NV9000; d++) {
        InitializeCriticalSection(&r->new_bus_queue[d].cs, 0);
        InitializeCriticalSection(&r->new_input_queue[d].cs, 0);
        InitializeCriticalSection(&r->changed_bus_queue[d].cs, 0);
    }
    *made = TRUE;
}

BOOL nv9000_init() {
    make_locks();
    NV9000_READER *r = &nv9000_reader;
    static BOOL made = FALSE;
    nv9000_reader_locks_make(r, &made);
    for (WORD d = 0; d < MAX_NV9000; d++) {
        reader_clear_device(r, d);
        __atomic_store_n(&r->task_no[d], NULL_TASK, __ATOMIC_RELEASE);
        nv9000_queue_clear(&r->new_bus_queue[d]);
        nv9000_queue_clear(&r->new_input_queue[d]);
    }
    memset(r->query_input_name_flag, 0, sizeof r->query_input_name_flag);
    r->options = {200, 400, 1000, 10000, FALSE, FALSE, TRUE, FALSE, 0};
    tx_subscription_holdoff = 60000;
    nv9000_level_merge_init();
    return nv9000_transport_init();
}

BOOL nv9000_setup(LPORT logical_port, DWORD device_address1, DWORD device_address2, WORD, WORD,
                  const char *format, WORD, DEVIDX device_index, BOOL) {
    if (nv9000_debug_on())
        dbg_printf("\nNVISION dual port router setup ");
    return nv9000_common_setup(&nv9000_reader, logical_port, device_address1, device_address2,
                               format, device_index);
}

BOOL nv9000_remove(LPORT, DEVIDX device_index, BOOL) {
    nv9000_common_remove(&nv9000_reader, device_index);
    return TRUE;
}

BOOL nv9000_init_fnc(PPORT, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
    return nv9000_common_init_fnc(&nv9000_reader, router_index, io_index, io_event);
}

BOOL nv9000_register() {
    COMM_HANDLERS h = reader_handlers(nv9000_init, nv9000_setup, nv9000_remove, nv9000_init_fnc);
    return comm_model_driver_register(RM_NV9000, h);
}

// The Harris LRC reader: port records and their task on the shared TCP client link, the option
// variable, the request step (takes first, then a first query of new router I/O or the next
// step of the four-step poll cycle), the take callback, the router's I/O events with the level
// pool and companion outputs, and the reconnection of a router that stopped answering.
#include "readers/harris/hlrce.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "cfg/cfgstore.h"
#include "core/comled.h"
#include "core/settings.h"
#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "readers/handlers.h"
#include "readers/optwalk.h"
#include "readers/readtake.h"
#include "readers/readtask.h"
#include "readers/tcpslot.h"
#include "router/forms.h"
#include "router/lists.h"
#include "router/names.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"
#include "tally/exp.h"
#include "util/parse.h"
#include "util/snprintf.h"
#include "util/strings.h"
#include "var/named.h"
#include "var/sysvar.h"

HLRC_PORT hlrce_port_ctrl[MAX_HLRC_PORT];
HLRC_OPTIONS hlrc_options = {150, FALSE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, IONLVL_DEFAULT};

namespace {

constexpr WORD NULL_USER = 8;
constexpr WORD ENET_TRAFFIC_FLAG = 12;  // "C - 7000 Enet traffic"
constexpr WORD HARRIS_ROUTER_FLAG = 75; // "B - HarrisRtr"
constexpr WORD SIMULATE_NETWORK_FLAG = 47;
constexpr WORD REQUEST_SIZE = 40;
constexpr WORD TAKE_SIZE = 128;
constexpr WORD NAME_SIZE = 81;
constexpr WORD TAKE_NAME_SIZE = 113;
constexpr WORD LEVEL_SIZE = 32;
constexpr int32_t PASSES_MAX = 64; // receive passes of one normal pass

CRITICAL_SECTION cs_hlrce;
WORD hlrcePortfreelist[MAX_HLRC_PORT];
WORD hlrcePorttop = 0;
BOOL locks_made = FALSE;
const TCPSLOT_TABLE<HLRC_PORT> slots = {
    .ctrl = hlrce_port_ctrl,
    .count = MAX_HLRC_PORT,
    .freelist = hlrcePortfreelist,
    .top = &hlrcePorttop,
    .cs = &cs_hlrce,
    .rinfo_port = HLRCE_RINFO_PORT,
    .clear = hlrce_port_clear,
};

BOOL running(const HLRC_PORT *p) {
    return __atomic_load_n(&p->run, __ATOMIC_ACQUIRE);
}

BOOL simulating() {
    return debug_flag[SIMULATE_NETWORK_FLAG] != 0;
}

BOOL option(const BOOL *word) {
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

BOOL byte_handler(void *context, BYTE ch) {
    return hlrce_rx_byte(static_cast<HLRC_PORT *>(context), ch);
}

// The connection is gone: a message part way through is not joined to the next one's bytes.
void restart_handler(void *context) {
    static_cast<HLRC_PORT *>(context)->message_length = 0;
}

HLRC_PORT *record_of_router(MEMIDX router) {
    return tcpslot_of_router(slots, router);
}

void timer_update(int32_t *timer, int32_t *gtick) {
    *timer -= exec_elapsed_time(gtick);
}

int32_t poll_interval(const HLRC_PORT *p) {
    return p->startup_timer > 0 ? HLRCE_TXTIME_FAST : HLRCE_TXTIME;
}

void message_send(HLRC_PORT *p, const char *text) {
    WORD n = static_cast<WORD>(strlen(text));
    if (debug_flag[ENET_TRAFFIC_FLAG] || debug_flag[HARRIS_ROUTER_FLAG]) {
        dbg_printf("\nHLRCE[%02d]%s:", p->link.port, "TX");
        for (WORD i = 0; i < n; i++)
            if (text[i] >= 0x20 && text[i] < 0x7F)
                dbg_printf("%c", text[i]);
            else
                dbg_printf("[%02x]", static_cast<BYTE>(text[i]));
    }
    if (simulating())
        return;
    tcplink_send(&p->link, p->link.sock_current, reinterpret_cast<const BYTE *>(text), n);
}

// A level sent in a query: one lower with "ApplyLevelOffset", a level 0 unchanged.
const char *query_level(char *buffer, WORD size, const char *level) {
    if (!option(&hlrc_options.apply_level_offset) || !str_numeric(level))
        return level;
    DWORD v = 0;
    for (const char *c = level; *c; c++)
        v = (v * 10 + static_cast<DWORD>(*c - '0')) & 0xFFFF;
    if (v == 0)
        return level;
    MySnprintf(buffer, size, "%u", static_cast<unsigned>(v - 1));
    return buffer;
}

// A name as a number in a message: without its leading zeros ("007" is sent as "7").
const char *number_text(const char *name) {
    const char *n = strip_lzero(name, NAME_SIZE);
    return n && n[0] ? n : "0";
}

// Queries: a crosspoint by number or name, a source or destination name by number.
void query(HLRC_PORT *p, const char *form_plain, const char *form_level, const char *name,
           const char *level, BOOL with_level) {
    char adjusted[LEVEL_SIZE];
    char text[REQUEST_SIZE];
    if (with_level)
        MySnprintf(text, sizeof text, form_level, name,
                   query_level(adjusted, sizeof adjusted, level));
    else
        MySnprintf(text, sizeof text, form_plain, name);
    message_send(p, text);
}

void crosspoint_query(HLRC_PORT *p, const char *name, const char *level, BOOL has_level) {
    BOOL with_level = has_level && option(&hlrc_options.xpt_req_uses_level);
    if (str_numeric(name))
        query(p, "~XPOINT?D#{%s}\\", "~XPOINT?D#{%s.%s}\\", number_text(name), level, with_level);
    else
        query(p, "~XPOINT?D${%s}\\", "~XPOINT?D${%s.%s}\\", name, level, with_level);
    reader_timer_start(&p->response_timer, &p->response_timer_gtick, HLRCE_RXTIME);
    p->unanswered = TRUE;
}

// A source (or destination) name query; names that are not numbers are never queried.
void name_query(HLRC_PORT *p, BOOL source, const char *name, const char *level, BOOL has_level) {
    if (!str_numeric(name)) {
        if (debug_output_verbosity & 1)
            dbg_printf("\nHLRCE: Non-numeric input query disallowed on %s", name);
        return;
    }
    BOOL with_level = has_level && option(&hlrc_options.name_req_uses_level);
    if (source)
        query(p, "~SRC?Q${NAME};I#{%s}\\", "~SRC?Q${NAME};I#{%s.%s}\\", number_text(name), level,
              with_level);
    else
        query(p, "~DEST?Q${NAME};I#{%s}\\", "~DEST?Q${NAME};I#{%s.%s}\\", number_text(name), level,
              with_level);
    MySnprintf(p->queried_level, sizeof p->queried_level, "%s", with_level ? level : "");
    reader_timer_start(&p->response_timer, &p->response_timer_gtick, HLRCE_RXTIME);
    p->unanswered = TRUE;
}

// An output of the port's router for its first crosspoint query, once. The queue keeps the
// record, not the index alone: an index that is no longer one of the router's outputs is not
// queued, and another record's word is never read or set as this port's mark.
void new_bus_queue(HLRC_PORT *p, const READER_KEPT &kept) {
    if (kept.serial == 0 || reader_output_word(kept.index, HLRCE_IOINFO_QUEUED))
        return;
    if (reader_event_put(&p->cs_new_bus, p->new_bus_queue, &p->new_bus_head, &p->new_bus_count,
                         kept, nullptr))
        reader_output_kept_word_set(kept, HLRCE_IOINFO_QUEUED, 1);
}

void new_input_queue(HLRC_PORT *p, const READER_KEPT &kept) {
    if (kept.serial != 0 && reader_event_put(&p->cs_new_bus, p->new_inp_queue, &p->new_inp_head,
                                             &p->new_inp_count, kept, nullptr))
        reader_input_kept_word_set(kept, HLRCE_IOINFO_QUEUED, 1);
}

// The next queued output (or input) still the record it was queued for, its mark cleared:
// entries whose record was destroyed while they waited are dropped. FALSE when none is left.
template <size_t N>
BOOL new_io_take(HLRC_PORT *p, READER_KEPT (&queue)[N], WORD *head, WORD *count, BOOL output,
                 MEMIDX *index) {
    for (READER_KEPT k; reader_event_get(&p->cs_new_bus, queue, head, count, &k);) {
        WORD mark = 0;
        if (output ? reader_output_kept_word_take(k, HLRCE_IOINFO_QUEUED, &mark)
                   : reader_input_kept_word_take(k, HLRCE_IOINFO_QUEUED, &mark)) {
            *index = k.index;
            return TRUE;
        }
    }
    return FALSE;
}

// Outputs and inputs still waiting for their first query lose their mark, so that a reader set
// up again for the router, which passes over an output it finds marked, queues them afresh.
void new_io_forget(HLRC_PORT *p) {
    MEMIDX waiting = NULL_MEMIDX;
    while (new_io_take(p, p->new_bus_queue, &p->new_bus_head, &p->new_bus_count, TRUE, &waiting)) {
    }
    while (new_io_take(p, p->new_inp_queue, &p->new_inp_head, &p->new_inp_count, FALSE, &waiting)) {
    }
}

// The level of a new output (its name of kind, as get_router_output_name_and_level gives it)
// joins the pool when it is new there.
void level_create(HLRC_PORT *p, WORD kind, const char *level) {
    if (kind != 2)
        return;
    if (strlen(level) > HLRC_LEVEL_CHARS) {
        // Cut, it would compare unequal to itself and fill the pool with copies.
        report_error(ERR_WARNING, "hlrce: level name too long for the level pool");
        return;
    }
    for (WORD i = 0; i < p->level_put; i++)
        if (strcmp(p->level_pool[i], level) == 0)
            return;
    if (p->level_put < HLRC_NUM_LEVEL) {
        MySnprintf(p->level_pool[p->level_put], HLRC_LEVEL_CHARS + 1, "%s", level);
        // Read by the debug pages and tests from other threads: the entry first, then the count.
        __atomic_store_n(&p->level_put, static_cast<WORD>(p->level_put + 1), __ATOMIC_RELEASE);
    }
}

void companion(HLRC_PORT *p, const char *name, const char *level, int which) {
    char full[2 * NAME_SIZE];
    if (level)
        MySnprintf(full, sizeof full, "%s[%s]", name, level);
    else
        MySnprintf(full, sizeof full, "%s", name);
    if (strlen(full) > NAME_SIZE - 1) {
        dbg_printf("\nI/O name <%s> too long (%d) %d ", full, static_cast<int>(strlen(full)),
                   which);
        return;
    }
    BOOL created = FALSE;
    MEMIDX output = find_router_output6(p->link.router_index, full, &created);
    if (output != NULL_MEMIDX && created) {
        dbg_printf("\nHLRCE[%02d] created extra ouput %s (%d) ", p->link.port, full, which);
        new_bus_queue(p, reader_output_keep(p->link.router_index, output));
    }
}

// A named output (its name of kind without its level) gets companions: the bare name and the
// name on every pool level.
void output_create(HLRC_PORT *p, WORD kind, const char *name) {
    if (!option(&hlrc_options.create_extra_outputs))
        return;
    if (kind == 0 || str_numeric(name))
        return;
    if (kind == 2)
        companion(p, name, nullptr, 1);
    for (WORD i = 0; i < p->level_put; i++)
        companion(p, name, p->level_pool[i], kind == 2 ? 2 : 3);
}

// Takes for the controlled outputs; with check_all every one is examined.
void take_walk(HLRC_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->ctrl_oplist_handle == NULL_USER)
        return;
    BOOL direct = option(&hlrc_options.take_direct);
    for (ROUTER_KEPT output = reader_ctrl_output_next2(p->ctrl_oplist_handle, router, TRUE, direct);
         output.index != NULL_MEMIDX;
         output = reader_ctrl_output_next2(p->ctrl_oplist_handle, router, FALSE, direct))
        router_control_output_update(p->link.port, router, output, 0, nullptr,
                                     direct ? ROCC_NO_TIMER : ROCC_NORMAL, HLRCE_TAKETIME,
                                     hlrce_take_event);
}

void take_check(HLRC_PORT *p) {
    if (p->change_event && option(&hlrc_options.take_direct))
        take_walk(p);
    p->change_event = FALSE;
}

// The per-pass registrations, each while still missing.
void port_setup(HLRC_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (p->link.comled_handle == TCPLINK_NULL)
        p->link.comled_handle = comled_register4(RM_HLRCE, 0, 6000, 0, 0, router);
    if (p->ctrl_oplist_handle == NULL_USER)
        p->ctrl_oplist_handle = router_ctrl_output_list_register(router);
    for (WORD &user : p->oplist_handle)
        if (user == NULL_USER)
            user = router_output_list_register(router);
    for (WORD &user : p->iplist_handle)
        if (user == NULL_USER)
            user = router_input_list_register(router);
}

// Run by the task as it ends (or by removal when there never was a task).
void port_remove(HLRC_PORT *p) {
    MEMIDX router = p->link.router_index;
    if (router != NULL_MEMIDX) {
        if (p->ctrl_oplist_handle != NULL_USER)
            router_ctrl_output_list_unregister(p->ctrl_oplist_handle, router);
        for (WORD user : p->oplist_handle)
            if (user != NULL_USER)
                router_output_list_unregister(user, router);
        for (WORD user : p->iplist_handle)
            if (user != NULL_USER)
                router_input_list_unregister(user, router);
    }
    if (p->link.comled_handle != TCPLINK_NULL)
        comled_unregister(p->link.comled_handle);
    tcplink_release(&p->link);
    new_io_forget(p);
    WORD index = p->link.port;
    EnterCriticalSection(&cs_hlrce);
    if (router != NULL_MEMIDX && router_info_get(router, HLRCE_RINFO_PORT, nullptr) == index + 1)
        router_info_set(router, HLRCE_RINFO_PORT, 0);
    EnterCriticalSection(&p->cs_newdv);
    EnterCriticalSection(&p->cs_new_bus);
    hlrce_port_clear(p, index);
    LeaveCriticalSection(&p->cs_new_bus);
    LeaveCriticalSection(&p->cs_newdv);
    if (hlrcePorttop < MAX_HLRC_PORT)
        hlrcePortfreelist[hlrcePorttop++] = index;
    LeaveCriticalSection(&cs_hlrce);
}

void go_reset(HLRC_PORT *p, const char *why) {
    p->link.task_state = TSKS_RESET;
    dbg_printf("\nHLRCE[%02d] task reset %s ", p->link.port, why);
}

void normal_pass(HLRC_PORT *p) {
    hlrce_init_fnc_check(p);
    if (hlrce_tx_request_check(p)) {
        WORD window = static_cast<WORD>(
            p->startup_timer > 0 ? 100
                                 : __atomic_load_n(&hlrc_options.rx_timeout, __ATOMIC_ACQUIRE));
        DWORD bits = tcplink_receive(&p->link, window, __LINE__);
        take_check(p);
        // Messages that arrived together are worked off now, a bounded number per pass.
        for (int32_t passes = 1; (bits & TCPLINK_RX_REMAINING) && running(p); passes++) {
            if (passes >= PASSES_MAX)
                break;
            bits = tcplink_receive(&p->link, window, __LINE__);
            take_check(p);
        }
    }
    // A router that stopped answering is connected again, on the other address when there
    // is one.
    if (p->unanswered && exec_elapsed_time_int(&p->silence_gtick) >= HLRCE_SILENCE_MS)
        go_reset(p, "(no answer)");
    if (simulating() && p->request_timer <= 0)
        reader_timer_start(&p->request_timer, &p->request_timer_gtick, poll_interval(p));
}

} // namespace

void hlrce_port_clear(HLRC_PORT *p, WORD index) {
    tcplink_clear(&p->link, "HLRCE", p->ring, HLRCE_RXBUFLEN, HLRC_TCPIP_PORT);
    p->link.install_label = "HLRCE:";
    p->link.byte_fnc = byte_handler;
    p->link.restart_fnc = restart_handler;
    p->link.context = p;
    p->link.port = index;
    memset(p->router_name, 0, sizeof p->router_name);
    p->iplist_handle[0] = p->iplist_handle[1] = NULL_USER;
    p->oplist_handle[0] = p->oplist_handle[1] = NULL_USER;
    p->ctrl_oplist_handle = NULL_USER;
    __atomic_store_n(&p->run, FALSE, __ATOMIC_RELEASE);
    __atomic_store_n(&p->task_no, NULL_TASK, __ATOMIC_RELEASE);
    p->remove_requested = FALSE;
    p->request_timer = p->request_timer_gtick = 0;
    p->response_timer = p->response_timer_gtick = 0;
    p->startup_timer = p->startup_timer_gtick = 0;
    p->silence_gtick = 0;
    p->unanswered = FALSE;
    p->new_device_counter = 0;
    p->new_bus_head = p->new_bus_count = 0;
    p->new_inp_head = p->new_inp_count = 0;
    p->init_fnc_head = p->init_fnc_count = 0;
    memset(p->level_pool, 0, sizeof p->level_pool);
    p->level_put = 0;
    p->tx_cycle = 0;
    p->take_event = p->change_event = FALSE;
    p->queried_level[0] = 0;
    p->message_length = 0;
    p->rx_bits = 0;
}

BOOL hlrce_tx_request_check(HLRC_PORT *p) {
    MEMIDX router = p->link.router_index;
    take_walk(p);
    if (p->take_event) {
        p->take_event = FALSE;
        return TRUE; // the take's reply is read before anything else is sent
    }
    if (p->response_timer > 0) {
        timer_update(&p->response_timer, &p->response_timer_gtick);
        if (p->response_timer <= 0) {
            p->response_timer = 0;
            return FALSE;
        }
    }
    char name[NAME_SIZE], level[LEVEL_SIZE];
    BOOL first = FALSE;
    MEMIDX index = NULL_MEMIDX;
    if (new_io_take(p, p->new_bus_queue, &p->new_bus_head, &p->new_bus_count, TRUE, &index)) {
        WORD kind = get_router_output_name_and_level(router, index, name, sizeof name, level,
                                                     sizeof level, NT_SECONDARY);
        if (kind) {
            crosspoint_query(p, name, level, kind == 2);
            dbg_printf("\nHLRCE: query new bus %s[%s] ", name, level);
        }
        first = TRUE;
    } else if (new_io_take(p, p->new_inp_queue, &p->new_inp_head, &p->new_inp_count, FALSE,
                           &index)) {
        WORD kind = get_router_input_name_and_level(router, index, name, sizeof name, level,
                                                    sizeof level, NT_SECONDARY);
        if (kind && str_numeric(name)) {
            BOOL with_level = kind == 2 && option(&hlrc_options.name_req_uses_level);
            char saved[sizeof p->queried_level];
            MySnprintf(saved, sizeof saved, "%s", p->queried_level);
            name_query(p, TRUE, name, level, kind == 2);
            if (!with_level) // a query without a level leaves the one remembered
                MySnprintf(p->queried_level, sizeof p->queried_level, "%s", saved);
        } else if (kind && (debug_output_verbosity & 1)) {
            dbg_printf("\nHLRCE: Non-numeric input query disallowed on %s", name);
        }
        first = TRUE;
    }
    EnterCriticalSection(&p->cs_newdv);
    if (p->new_device_counter) {
        if (p->startup_timer < HLRCE_NEWIO_MS)
            reader_timer_start(&p->startup_timer, &p->startup_timer_gtick, HLRCE_NEWIO_MS);
        p->new_device_counter = 0;
    }
    LeaveCriticalSection(&p->cs_newdv);
    if (p->startup_timer > 0) {
        timer_update(&p->startup_timer, &p->startup_timer_gtick);
        if (p->startup_timer < 0)
            p->startup_timer = 0;
    }
    if (first) {
        reader_timer_start(&p->request_timer, &p->request_timer_gtick, poll_interval(p));
        return TRUE;
    }
    // The interval holds in the start-up window too, where it is 40 ms: without it a router
    // that answers at once is asked again at once, thousands of times a second.
    if (p->request_timer > 0) {
        timer_update(&p->request_timer, &p->request_timer_gtick);
        if (p->request_timer > 0)
            return TRUE;
    }
    switch (p->tx_cycle % 4) {
    case 0:
        message_send(p, "~CONNECTION:MODE${$}\\");
        break;
    case 1: {
        MEMIDX output = p->oplist_handle[0] == NULL_USER
                            ? NULL_MEMIDX
                            : router_output_next(p->oplist_handle[0], router);
        if (output == NULL_MEMIDX) {
            if (p->oplist_handle[0] != NULL_USER)
                report_error(ERR_INFO, "No dest defined on HLRC port");
            break;
        }
        WORD kind = get_router_output_name_and_level(router, output, name, sizeof name, level,
                                                     sizeof level, NT_SECONDARY);
        if (kind)
            crosspoint_query(p, name, level, kind == 2);
        break;
    }
    case 2:
    case 3: {
        BOOL source = p->tx_cycle % 4 == 2;
        WORD user = source ? p->iplist_handle[0] : p->oplist_handle[1];
        if (user == NULL_USER)
            break;
        MEMIDX io = source ? router_input_next(user, router) : router_output_next(user, router);
        if (io == NULL_MEMIDX) {
            report_error(ERR_INFO,
                         source ? "No input defined on HLRC port" : "No dest defined on HLRC port");
            break;
        }
        WORD kind = source ? get_router_input_name_and_level(router, io, name, sizeof name, level,
                                                             sizeof level, NT_SECONDARY)
                           : get_router_output_name_and_level(router, io, name, sizeof name, level,
                                                              sizeof level, NT_SECONDARY);
        if (kind)
            name_query(p, source, name, level, kind == 2);
        break;
    }
    }
    p->tx_cycle++;
    reader_timer_start(&p->request_timer, &p->request_timer_gtick, poll_interval(p));
    return TRUE;
}

void hlrce_init_fnc_check(HLRC_PORT *p) {
    READER_KEPT_EVENT e = {};
    if (!reader_event_get(&p->cs_newdv, p->init_fnc_queue, &p->init_fnc_head, &p->init_fnc_count,
                          &e))
        return;
    // The router model calls the init function holding its own lock: the names are read here,
    // with no lock of this record held. An event whose record was destroyed while it waited is
    // dropped: the record made at its index since, of this router or another, is not the one it
    // named, and one of this router has an event of its own.
    if (e.event == OUTEVT_CREATE) {
        char name[NAME_SIZE], level[LEVEL_SIZE];
        WORD kind = 0;
        if (!reader_output_kept_name(p->link.router_index, e.record, name, sizeof name, level,
                                     sizeof level, NT_SECONDARY, &kind))
            return;
        new_bus_queue(p, e.record);
        level_create(p, kind, level);
        output_create(p, kind, name);
    } else if (e.event == INPEVT_CREATE) {
        new_input_queue(p, e.record);
    }
}

void hlrce_router_update(HLRC_PORT *p, ROUTER_KEPT output, const char *iname) {
    MEMIDX router = p->link.router_index;
    if (get_router_input_index(router, iname, NT_SECONDARY) == NULL_MEMIDX)
        create_router_input(router, iname, NT_SECONDARY, CM_CREATE_NEW, NULL_MEMIDX);
    DWORD result = router_control_output_update(p->link.port, router, output, 1, iname,
                                                ROCC_NO_TIMER, HLRCE_TAKETIME, hlrce_take_event);
    if (result & ROC_RESULT_APPLIED)
        p->change_event = TRUE;
}

void hlrce_take_event(WORD event, WORD, MEMIDX router, MEMIDX output, WORD count,
                      const MEMIDX *inputs, const char *, int) {
    HLRC_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "hlrce take for a router without a record");
        return;
    }
    if (count == 0 || !inputs)
        return;
    dbg_printf("\nHLRCE take evt=%d opidx=%d ipidx=%d", event, output, inputs[0]);
    char oname[TAKE_NAME_SIZE], iname[TAKE_NAME_SIZE], level[LEVEL_SIZE], olevel[LEVEL_SIZE];
    WORD okind = get_router_output_name_and_level(router, output, oname, sizeof oname, olevel,
                                                  sizeof olevel, NT_SECONDARY);
    if (okind == 0)
        return;
    level[0] = 0;
    if (get_router_input_name_and_level(router, inputs[0], iname, sizeof iname, level, sizeof level,
                                        NT_SECONDARY) == 0)
        return;
    // Names go into the message framed by braces: one holding a frame byte would break it.
    for (const char *name : {static_cast<const char *>(oname), static_cast<const char *>(iname),
                             static_cast<const char *>(level)})
        if (strpbrk(name, "{};~\\")) {
            report_error(ERR_WARNING, "hlrce take refused: a name holds a message frame byte");
            return;
        }
    BOOL numbers = str_numeric(oname) && str_numeric(iname);
    char text[TAKE_SIZE];
    if (okind == 2 && option(numbers ? &hlrc_options.numeric_take_uses_level
                                     : &hlrc_options.named_take_uses_level)) {
        // The level is the input's in both fields, empty when the input has none.
        if (numbers)
            MySnprintf(text, sizeof text, "~XPOINT:S#{%s.%s};D#{%s.%s}\\", number_text(iname),
                       level, number_text(oname), level);
        else
            MySnprintf(text, sizeof text, "~XPOINT:S${%s.%s};D${%s.%s}\\", iname, level, oname,
                       level);
    } else if (numbers) {
        MySnprintf(text, sizeof text, "~XPOINT:S#{%s};D#{%s}\\", number_text(iname),
                   number_text(oname));
    } else {
        MySnprintf(text, sizeof text, "~XPOINT:S${%s};D${%s}\\", iname, oname);
    }
    message_send(p, text);
    p->take_event = TRUE;
    reader_timer_start(&p->response_timer, &p->response_timer_gtick, HLRCE_RXTIME);
    p->unanswered = TRUE;
    reader_timer_start(&p->request_timer, &p->request_timer_gtick, HLRCE_TXTIME);
}

// ---- Row slots ----

BOOL hlrce_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_hlrce, 0);
        for (HLRC_PORT &p : hlrce_port_ctrl) {
            tcplink_init(&p.link);
            InitializeCriticalSection(&p.cs_newdv, 0);
            InitializeCriticalSection(&p.cs_new_bus, 0);
        }
        locks_made = TRUE;
    }
    tcpslot_start(slots);
    return TRUE;
}

BOOL hlrce_setup(LPORT, DWORD address1, DWORD address2, WORD, WORD, const char *format, WORD,
                 DEVIDX device_index, BOOL) {
    MEMIDX router = static_cast<MEMIDX>(device_index);
    tcpslot_setup(
        slots, router, address1, address2, "HLRCE", "no port record free",
        [&](HLRC_PORT *q) {
            get_router_name(q->router_name, sizeof q->router_name, router);
            tcplink_format_ports(&q->link, format);
        },
        [](HLRC_PORT *q) {
            reader_task_start(&q->task_no, &q->run, hlrce_task, reader_task_stack(10000),
                              q->link.port, 0);
        });
    return TRUE;
}

BOOL hlrce_remove(LPORT, DEVIDX device_index, BOOL) {
    // A router refused at set-up (beyond the records) owns nothing.
    tcpslot_remove(slots, static_cast<MEMIDX>(device_index), nullptr, port_remove);
    return TRUE;
}

BOOL hlrce_init_fnc(PPORT, MEMIDX router, MEMIDX index, WORD event) {
    if (event != OUTEVT_CREATE && event != INPEVT_CREATE)
        return FALSE;
    HLRC_PORT *p = record_of_router(router);
    if (!p) {
        report_error(ERR_WARNING, "hlrce I/O event for a router without a record");
        return FALSE;
    }
    // The model holds its lock: the record is kept as it is now, before this record's lock.
    READER_KEPT record = event == OUTEVT_CREATE ? reader_output_keep(router, index)
                                                : reader_input_keep(router, index);
    EnterCriticalSection(&p->cs_newdv);
    BOOL queued = p->init_fnc_count < HLRCE_QUEUE_SIZE;
    if (queued) {
        p->init_fnc_queue[(p->init_fnc_head + p->init_fnc_count) % HLRCE_QUEUE_SIZE] = {record,
                                                                                        event};
        p->init_fnc_count++;
    }
    // New router I/O keeps the fast polling going a while.
    p->new_device_counter++;
    LeaveCriticalSection(&p->cs_newdv);
    if (!queued)
        report_error(ERR_WARNING, "hlrce router event queue full");
    return queued;
}

BOOL hlrce_register() {
    COMM_HANDLERS h = reader_handlers(hlrce_init, hlrce_setup, hlrce_remove, hlrce_init_fnc);
    return comm_model_driver_register(RM_HLRCE, h);
}

void hlrc_variable_hdlr(int32_t type, const char *str) {
    if (type != SV_HLRC_PARAM || !str || !str[0])
        return;
    struct SWITCH {
        const char *name;
        BOOL *word;
        const char *readback;
    };
    const SWITCH switches[] = {
        {"TakeDirect", &hlrc_options.take_direct, "_READVAR_TAKE_DIR"},
        {"XptReqUsesLevel", &hlrc_options.xpt_req_uses_level, "_READVAR_HLRC_XPTRQLVL"},
        {"NamedTakeUsesLevel", &hlrc_options.named_take_uses_level, "_READVAR_HLRC_NATKLVL"},
        {"NumericTakeUsesLevel", &hlrc_options.numeric_take_uses_level, "_READVAR_HLRC_NUTKLVL"},
        {"NameReqUsesLevel", &hlrc_options.name_req_uses_level, "_READVAR_HLRC_NAMRQLVL"},
        {"ApplyLevelOffset", &hlrc_options.apply_level_offset, "_READVAR_HLRC_LVLOFFSET"},
        {"CreateExtraOutputs", &hlrc_options.create_extra_outputs, "_READVAR_HLRC_EXTRAOP"},
    };
    reader_options_walk(str, [&](const char *name, const char *value) {
        if (strcasecmp(name, "RxTimeout") == 0) {
            long v = strtol(value, nullptr, 10);
            v = v < 20 ? 20 : (v > 250 ? 250 : v);
            __atomic_store_n(&hlrc_options.rx_timeout, static_cast<int32_t>(v), __ATOMIC_RELEASE);
            glbvar_printf("_READVAR_HLRC_RXTMO", "%ld", v);
        } else if (strcasecmp(name, "IONameUsesLevel") == 0) {
            int32_t *word = &hlrc_options.io_name_uses_level;
            if (strcasecmp(value, "on") == 0)
                __atomic_store_n(word, IONLVL_INCLUDE, __ATOMIC_RELEASE);
            else if (strcasecmp(value, "off") == 0)
                __atomic_store_n(word, IONLVL_EXCLUDE, __ATOMIC_RELEASE);
            else if (strcasecmp(value, "default") == 0)
                __atomic_store_n(word, IONLVL_DEFAULT, __ATOMIC_RELEASE);
            int32_t now = __atomic_load_n(word, __ATOMIC_ACQUIRE);
            glbvar_printf("_READVAR_HLRC_IONLVL", "%s",
                          now == IONLVL_INCLUDE ? "on"
                                                : (now == IONLVL_EXCLUDE ? "off" : "default"));
        } else {
            for (const SWITCH &s : switches) {
                if (strcasecmp(name, s.name) != 0)
                    continue;
                if (strcasecmp(value, "on") == 0)
                    __atomic_store_n(s.word, TRUE, __ATOMIC_RELEASE);
                else if (strcasecmp(value, "off") == 0)
                    __atomic_store_n(s.word, FALSE, __ATOMIC_RELEASE);
                glbvar_printf(s.readback, "%s", option(s.word) ? "on" : "off");
            }
        }
    });
}

DWORD hlrce_task(USER_PTR arg) {
    HLRC_PORT *p = tcpslot_task_slot(hlrce_port_ctrl, MAX_HLRC_PORT, arg, ERR_WARNING,
                                     "hlrce_task: record index out of range");
    if (!p)
        return 0;
    // The unit active and the configuration loaded, or the removal: whichever comes first.
    reader_setup_wait(&p->run);
    tcpslot_task_ready(p);
    reader_timer_start(&p->startup_timer, &p->startup_timer_gtick, HLRCE_STARTUP_MS);
    while (running(p)) {
        port_setup(p);
        BOOL moved = tcplink_moved_check(&p->link);
        // New addresses are taken at once, starting on the main connection.
        if (moved && p->link.task_state == TSKS_NORMAL)
            go_reset(p, "(new addresses)");
        switch (p->link.task_state) {
        case TSKS_IDLE:
            tcplink_connection_gone(&p->link);
            tcplink_idle_step(&p->link);
            break;
        case TSKS_RESET:
            p->tx_cycle = 0;
            if (tcplink_reset_step(&p->link)) {
                tcplink_connection_gone(&p->link);
                if (!simulating())
                    tcplink_drain(&p->link, 50);
                p->response_timer = 0;
                p->unanswered = FALSE;
                exec_elapsed_time(&p->silence_gtick);
                p->link.task_state = TSKS_NORMAL;
            }
            break;
        default:
            normal_pass(p);
            break;
        }
        if (exec_task_return(p->task_no))
            break;
    }
    tcpslot_task_end(p, "hlrce", port_remove);
}

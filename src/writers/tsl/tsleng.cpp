// The TSL display drivers' port engine, written once: per-port display queues, posts and
// evaluation requests, removal requests, named-port slots, and the port task that counts the
// start-up down, runs the identity phase and paces every round (change window, hold-off,
// one-display background refresh, standby). Each driver's constant table says how it differs.
#include "writers/devlist.h"
#include "writers/evalreq.h"
#include "writers/serwalk.h"
#include "writers/tsl/tsl.h"

#include <cstring>

#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "exec/ets.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "memory/sdvalloc.h"
#include "net/changeover/activation.h"
#include "net/net.h"
#include "queue/queue.h"
#include "statdev/dispatch.h"
#include "statdev/ids.h"
#include "statdev/info.h"
#include "statdev/names.h"
#include "statdev/portreg.h"
#include "statdev/sdvqueue.h"
#include "statdev/statdev.h"
#include "statdev/types.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "tally/task.h"
#include "util/freelist.h"
#include "util/snprintf.h"
#include "util/strings.h"

namespace {

constexpr WORD NO_ELEMENT = 0xFFFF;
constexpr WORD XOVER_NODE = 56;
constexpr LONG WINDOW_CAP = 0x3FFFFFFF;

TSL_PORT &port_of(const TSL_DRIVER &drv, WORD port) {
    return drv.ports[port];
}

WORD word_port(const TSL_DRIVER &drv) {
    return drv.serial ? 2 : 1;
}
WORD word_element(const TSL_DRIVER &drv) {
    return drv.serial ? 1 : 2;
}

void mailbox_post(MAILBOX *mailbox) {
    serwalk_mailbox_post(mailbox);
}

// A post followed by a short pend leaves the mailbox empty.
void mailbox_empty(MAILBOX *mailbox) {
    serwalk_mailbox_drain(mailbox);
}

void mask_set(const TSL_DRIVER &drv, WORD port) {
    if (port < 64)
        drv.state->changed_port.fetch_or(uint64_t{1} << port, std::memory_order_acq_rel);
}

void mask_clear(const TSL_DRIVER &drv, WORD port) {
    if (port < 64)
        drv.state->changed_port.fetch_and(~(uint64_t{1} << port), std::memory_order_acq_rel);
}

BOOL queue_empty(const QUEUE_START &queue) {
    return queue.start == NO_ELEMENT;
}

void comled_restart(TSL_PORT &p, int32_t timeout) {
    if (p.comled_handle != NULL_COMLED_HANDLE)
        comled_update(p.comled_handle, timeout);
}

// Evaluates one display; a changed text is posted to the port and the status report told.
void evaluate_one(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    if (__tally_single(statdev_index, nullptr, __FILE__, __LINE__) & 0xFFFF) {
        tsl_change_post(drv, statdev_index);
        tally_sdr_update_request(statdev_index);
    }
}

// Moves the head of device_list to its tail (the element keeps its number), giving its display.
SDVIDX device_list_rotate(TSL_PORT &p) {
    return devlist_rotate(p.sdv_queue_user[SDVQ_USER_DEVL], p.device_list);
}

// The next element of a walk; one that equals the current is a broken queue.
MEMIDX walk_next(WORD user, SDVIDX *statdev_index, MEMIDX element) {
    MEMIDX next = queueSDV_forward(user, statdev_index, element);
    if (next == element)
        report_error(ERR_FATAL, "");
    return next;
}

void output_display(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    port_of(drv, port).round.last_device = statdev_index;
    // A display that reads a router not yet read since a takeover keeps what it last showed.
    if (xover_display_held(statdev_index))
        return;
    tsl_output(drv, port, statdev_index);
}

// A display just sent with its evaluated text has had its first send: it leaves new_koq, so
// that the short rounds do not send it again. The caller holds the port lock.
void first_send_done(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_new_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_NEW_KOQ];
    for (MEMIDX element = p.new_koq.start; user != TSL_NO_QUEUE_USER && element != NO_ELEMENT;) {
        SDVIDX held = TSL_NO_DEVICE;
        MEMIDX next = walk_next(user, &held, element);
        if (held == statdev_index) {
            unqueueSDV(user, nullptr, element, &p.new_koq);
            break;
        }
        element = next;
    }
    LeaveCriticalSection(&p.cs_new_koq);
}

// Once the countdown is over every display of the port is owed a send with its evaluated
// text, whatever came before: an evaluation made before the display was bound (its change
// went to no port), queues dropped by a changeover, an evaluation that found the text as it
// was. Each display of device_list goes on new_koq (which holds a display once); the identity
// phase and the evaluation pass take off those they send, the short rounds send the others.
void first_sends_queue(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    tsl_port_lock(drv, port);
    EnterCriticalSection(&p.cs_new_koq);
    WORD devl = p.sdv_queue_user[SDVQ_USER_DEVL];
    WORD user = p.sdv_queue_user[SDVQ_USER_NEW_KOQ];
    for (MEMIDX element = p.device_list.start;
         devl != TSL_NO_QUEUE_USER && user != TSL_NO_QUEUE_USER && element != NO_ELEMENT;) {
        SDVIDX statdev_index = TSL_NO_DEVICE;
        MEMIDX next = walk_next(devl, &statdev_index, element);
        queueSDV_after(user, statdev_index, p.new_koq.end, &p.new_koq);
        element = next;
    }
    LeaveCriticalSection(&p.cs_new_koq);
    tsl_port_unlock(drv, port);
    mailbox_post(&p.rdy);
}

// Before a step that outputs one display under the port's locks: a driver whose writes wait
// for the line waits here, holding nothing, so its output under the locks finds the line free.
// The wait can last a second (a line hung up or not read): the evaluations asked for meanwhile
// are made before the output, or a line back would be sent the text its display had before.
void tx_ready(const TSL_DRIVER &drv, WORD port) {
    if (!drv.tx_wait)
        return;
    drv.tx_wait(port);
    tsl_single_evaluate(drv, port);
}

// The status-device framework's entries of the TSL types, adapted to the drivers' thin entries.
struct TSL_TYPE_ENTRIES {
    BOOL (*evaluation_request)(UNIT_TYPE, WORD, WORD, SDVIDX);
    void (*change_post)(SDVIDX);
    void (*direct_text)(SDVIDX, WORD, const char *);
};
TSL_TYPE_ENTRIES type_entries[60];

BOOL entry_evaluation_request(UNIT_TYPE unit_type, SDTYPE type, PPORT pport, WORD, SDVIDX index,
                              const char *, int) {
    if (type >= 60 || type_entries[type].evaluation_request == nullptr)
        return TRUE;
    return type_entries[type].evaluation_request(unit_type, type, pport, index);
}

void entry_change_post(SDVIDX index, WORD, const char *, int) {
    SDTYPE type = statdev_get_type(index);
    if (type < 60 && type_entries[type].change_post)
        type_entries[type].change_post(index);
}

void entry_direct_text(SDVIDX index, WORD logical_port, const char *text) {
    SDTYPE type = statdev_get_type(index);
    if (type < 60 && type_entries[type].direct_text)
        type_entries[type].direct_text(index, logical_port, text);
}

DWORD tsl_task_entry(USER_PTR user_ptr) {
    TSL_PORT *p = reinterpret_cast<TSL_PORT *>(user_ptr);
    tsl_task(*p->driver, p->index);
    return 0;
}

} // namespace

// ---- Waits on the tick ----

BOOL tsl_wait(MAILBOX *mailbox, DWORD ms) {
    if (tick_clock_hook == nullptr)
        return exec_mailbox_pend(nullptr, mailbox, ms == 0 ? 1 : ms) == RET_OK;
    // A test drives the tick: short host waits, so that its clock decides when this ends.
    DWORD start = read_timer_tick();
    for (;;) {
        if (read_timer_tick() - start >= ms)
            return FALSE;
        if (exec_mailbox_pend(nullptr, mailbox, 1) == RET_OK)
            return TRUE;
    }
}

void tsl_sleep(DWORD ms) {
    if (tick_clock_hook == nullptr) {
        exec_task_delay(0, ms);
        return;
    }
    DWORD start = read_timer_tick();
    while (read_timer_tick() - start < ms)
        exec_task_delay(0, 1);
}

// ---- Driver-wide ----

BOOL tsl_engine_init(const TSL_DRIVER &drv) {
    TSL_DRIVER_STATE &st = *drv.state;
    st.changed_port.store(0);
    InitializeCriticalSection(&st.cs_removed_koq, 0);
    exec_set_cs_debug_name(&st.cs_removed_koq, __FILE__, __LINE__);
    InitializeCriticalSection(&st.cs_portfree, 0);
    exec_set_cs_debug_name(&st.cs_portfree, __FILE__, __LINE__);
    // Free lists are stacks: filled so that slot 0 is handed out first.
    free_list_reset(st.remfreelist, st.remtop);
    memset(st.remove_request_list, 0, sizeof st.remove_request_list);
    free_list_reset(st.portfreelist, drv.port_count, st.porttop);
    st.obt_port_name = 0xFFFF;
    if (drv.default_port_name != nullptr)
        st.obt_port_name = object_type_create(4, sizeof(WORD), TSL_PORT_NAME_SIZE, TRUE);
    memset(st.event, 0, sizeof st.event);

    for (WORD n = 0; n < drv.port_count; n++) {
        TSL_PORT &p = drv.ports[n];
        p.driver = &drv;
        p.index = n;
        for (CRITICAL_SECTION *cs :
             {&p.cs_new_koq, &p.cs_changed_koq, &p.cs_startup, &p.cs_direct_text, &p.cs_evaluate,
              &p.cs_tx, &p.cs_socket_list}) {
            InitializeCriticalSection(cs, 0);
            exec_set_cs_debug_name(cs, __FILE__, __LINE__);
        }
        if (drv.port_lock_name != nullptr)
            rws_init2(&p.port_rws, drv.port_lock_name, n, drv.port_lock_level);
        p.task_no = NULL_TASK;
        for (QUEUE_START *q : {&p.new_koq, &p.changed_koq, &p.evaluation_list, &p.device_list,
                               &p.removed_koq, &p.socket_list})
            *q = {NO_ELEMENT, NO_ELEMENT};
        p.comled_handle = NULL_COMLED_HANDLE;
        memset(p.port_format, 0, sizeof p.port_format);
        p.holdoff_time = 0;
        p.startup_time = KOQ_INITIAL_STARTUP_TIME;
        tsl_direct_text_reset(&p.direct_text);
        p.evaluation_request = FALSE;
        p.round_waiting = FALSE;
        SDVALLOC_SET_NULL(p.sdvalloc_port);
        for (WORD &user : p.sdv_queue_user)
            user = TSL_NO_QUEUE_USER;
        p.port_intensity = drv.serial ? TSL_DEFAULT_INTENSITY : 0;
        p.port_intensity1 = p.port_intensity2 = 0;
        p.txbuf_index = 0;
        p.comm_port_lookup = 0xFFFF;
        p.round = {};
        p.round.last_device = TSL_NO_DEVICE;
        p.round.last_group = 0xFFFF;
        p._tx_put = 0;
        p._tx_get.store(0);
        p._tx_state.store(0);
        p._tx_bytecount.store(0);
        p._tx_count = 0;
        p.udp_handle = 0xFFFF;
        p.port_objidx = 0xFFFF;
        p.ipaddress = 0xFFFFFFFF;
        p.ipport = 0;
        p.server_handle = 0xFFFF;
        p.ip_port = 0;
        p.clients_no = 0;
        p.koqtsls_socket_timeout = 0;
        p.gtick = 0;
        p.buddy_logic_enable = FALSE;
        p.version = 4;
        memset(p.port_name, 0, sizeof p.port_name);
        p._task_state = TASK_INACTIVE;
        p.obt_socket_name = 0xFFFF;
        p.comled_timeout = 0;
        p._watchdog_handle = 0xFFFF;
        p.offline = 0;
        p.offline_gtick = 0;
        p.device_model = NUM_DEVICE_MODEL;
        p.subtype = TSLCST_NONE;
        p.wrapper = FALSE;
        p.option = 0;
        mask_clear(drv, n);
        exec_mailbox_setup(&p.rdy);
        exec_mailbox_setup(&p.startup);
        if (drv.serial)
            exec_mailbox_setup(&p.koq_tx_rdy);
    }
    return TRUE;
}

void tsl_message_output_register(const TSL_DRIVER &drv, TSL_OUTPUT_FNC output) {
    drv.state->message_output = output;
}

void tsl_option_check_register(const TSL_DRIVER &drv, TSL_OPTION_FNC option_check) {
    drv.state->option_check = option_check;
}

BOOL tsl_output(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    TSL_OUTPUT_FNC output = drv.state->message_output;
    if (output == nullptr)
        return FALSE;
    output(port, statdev_index, FALSE);
    return TRUE;
}

void tsl_statdev_entries_register(SDTYPE type,
                                  BOOL (*evaluation_request)(UNIT_TYPE, WORD, WORD, SDVIDX),
                                  void (*change_post)(SDVIDX),
                                  void (*direct_text)(SDVIDX, WORD, const char *)) {
    if (type >= 60)
        return;
    type_entries[type] = {evaluation_request, change_post, direct_text};
    STATDEV_TYPE_ENTRIES entries = {};
    entries.evaluation_request = entry_evaluation_request;
    entries.change_post = entry_change_post;
    if (direct_text)
        entries.direct_text = entry_direct_text;
    statdev_type_entries_register(type, &entries);
}

// ---- Displays ----

WORD tsl_get_port(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    if (drv.serial) {
        if (drv.logical_port == nullptr)
            return drv.port_count;
        WORD port = drv.logical_port(statdev_get_pport(statdev_index));
        return port < drv.port_count ? port : drv.port_count;
    }
    WORD signature = 0, port = 0;
    statdev_info_get_pair(statdev_index, TSLINFO_VALID, TSLINFO_PORT, &signature, &port);
    if (signature != drv.signature)
        return drv.port_count;
    return port < drv.port_count ? port : drv.port_count;
}

void tsl_change_post(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    WORD port = tsl_get_port(drv, statdev_index);
    if (port >= drv.port_count)
        return;
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    if (user != TSL_NO_QUEUE_USER) {
        queueSDV_after(user, statdev_index, p.changed_koq.end, &p.changed_koq);
        mask_set(drv, port);
        p.holdoff_time = KOQTSL5U_HOLDOFF_TIME;
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    mailbox_post(&p.rdy);
}

void tsl_changed_drop(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    for (MEMIDX element = p.changed_koq.start;
         user != TSL_NO_QUEUE_USER && element != NO_ELEMENT;) {
        SDVIDX held = TSL_NO_DEVICE;
        MEMIDX next = walk_next(user, &held, element);
        if (held == statdev_index) {
            unqueueSDV(user, nullptr, element, &p.changed_koq);
            break;
        }
        element = next;
    }
    if (queue_empty(p.changed_koq))
        mask_clear(drv, port);
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
}

void tsl_evaluate_before_output(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    // A display that went while it waited in a queue is not evaluated (its record may be
    // gone); the port lock keeps one that is still there from going meanwhile.
    if (!sdvalloc_device_in_use(statdev_index))
        return;
    // A change the evaluation posts (of its text or of a local variable it reads) is taken
    // back: the output about to be made carries it, and a second send would only cost the
    // port a round, or, while a direct text owns a serial line, take the text's turn.
    DWORD change = __tally_single(statdev_index, nullptr, __FILE__, __LINE__);
    tsl_changed_drop(drv, port, statdev_index);
    if (change & 0xFFFF)
        tally_sdr_update_request(statdev_index);
}

void tsl_new_post(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    WORD port = tsl_get_port(drv, statdev_index);
    if (port >= drv.port_count)
        return;
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_new_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_NEW_KOQ];
    if (user != TSL_NO_QUEUE_USER)
        queueSDV_after(user, statdev_index, p.new_koq.end, &p.new_koq);
    LeaveCriticalSection(&p.cs_new_koq);
    mailbox_post(&p.rdy);
}

namespace {

// A network port that sends a display as soon as its evaluation changed it.
bool sends_at_once(const TSL_DRIVER &drv) {
    return drv.kind == tsl_kind::udp || drv.kind == tsl_kind::udp5;
}

// The evaluations a pass asked of a port, where the pass was run for the tally task by another
// thread (a switcher reader at the end of its batch): run on that thread while the port task
// waits for work between rounds and the unit's displays are active, so that a change's datagram
// leaves without waking the port task. Otherwise the task is woken for them as for any request.
void evaluate_here(void *arg) {
    TSL_PORT &p = *static_cast<TSL_PORT *>(arg);
    const TSL_DRIVER &drv = *p.driver;
    std::unique_lock<std::mutex> round(p.round_mutex, std::try_to_lock);
    if (!round.owns_lock() || !p.round_waiting ||
        (drv.follows_changeover && !(p.round.active && xover_displays_active(XOVER_NODE)))) {
        if (round.owns_lock())
            round.unlock();
        mailbox_post(&p.rdy);
        return;
    }
    tsl_evaluate(drv, p.index);
    SDRwait_release();
}

} // namespace

BOOL tsl_evaluation_request(const TSL_DRIVER &drv, UNIT_TYPE display_type, SDTYPE sd_type,
                            PPORT pport, SDVIDX statdev_index) {
    if (display_type != EXP_STATDEV)
        return drv.kind == tsl_kind::tcp_server ? FALSE : TRUE;
    if (statdev_model(sd_type) != drv.model)
        return TRUE;
    WORD port = drv.serial ? (drv.logical_port ? drv.logical_port(pport) : drv.port_count)
                           : tsl_get_port(drv, statdev_index);
    if (port >= drv.port_count)
        return TRUE;
    TSL_PORT &p = port_of(drv, port);
    if (p.task_no == NULL_TASK)
        return TRUE;
    if (drv.check_store_port &&
        SDVALLOC_GET_PORT(statdev_index) != SDVALLOC_GET_PORT(p.sdvalloc_port)) {
        // A display of another store port than the port's own: refused, the port untouched.
        report_error(ERR_WARNING, "Invalid sdvalloc port");
        return TRUE;
    }
    WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    if (user == TSL_NO_QUEUE_USER)
        return TRUE;
    // The tally task, the record handlers and the port task fill and empty this list under no
    // common lock of their own: its end is read under the queue lock.
    queueSDV_append(user, statdev_index, &p.evaluation_list);
    if (!drv.serial) {
        // Set under the lock the port task takes and clears it under: a request set between
        // the task's reading and its clearing would be lost, and the display left unevaluated.
        EnterCriticalSection(&p.cs_evaluate);
        BOOL pending = p.evaluation_request;
        p.evaluation_request = TRUE;
        LeaveCriticalSection(&p.cs_evaluate);
        // A request still pending has its post on the way: the task takes this display with it.
        // A change that many displays read so wakes the task once, not once a display.
        if (pending)
            return TRUE;
        if (sends_at_once(drv) && tally_pass_then(evaluate_here, &p))
            return TRUE;
    }
    mailbox_post(&p.rdy);
    return TRUE;
}

void tsl_change_fnc(const TSL_DRIVER &drv, LPORT logical_port) {
    WORD first = 0, last = drv.port_count;
    if (drv.serial) {
        if (logical_port >= drv.port_count)
            return;
        first = logical_port;
        last = logical_port + 1;
    }
    for (WORD n = first; n < last; n++) {
        TSL_PORT &p = port_of(drv, n);
        if (p.task_no == NULL_TASK)
            continue;
        evalreq_raise(p);
    }
}

void tsl_new_device(const TSL_DRIVER &drv) {
    for (WORD n = 0; n < drv.port_count; n++) {
        TSL_PORT &p = port_of(drv, n);
        EnterCriticalSection(&p.cs_startup);
        if (p.startup_time > 0 && p.startup_time < KOQTSL5U_STARTUP_TIME)
            p.startup_time = KOQTSL5U_STARTUP_INCREMENT;
        LeaveCriticalSection(&p.cs_startup);
    }
}

BOOL tsl_busy(const TSL_DRIVER &drv) {
    return drv.state->changed_port.load(std::memory_order_acquire) != 0;
}

// Takes a bound display off its port's device list and clears its signature; its port, or
// port_count when it was not bound.
static WORD display_unbind(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    if (statdev_info_get(statdev_index, TSLINFO_VALID, nullptr) != drv.signature)
        return drv.port_count;
    WORD port = statdev_info_get(statdev_index, word_port(drv), nullptr);
    MEMIDX element = statdev_info_get(statdev_index, word_element(drv), nullptr);
    statdev_info_set(statdev_index, TSLINFO_VALID, 0);
    if (port >= drv.port_count)
        return drv.port_count;
    TSL_PORT &p = port_of(drv, port);
    tsl_port_lock(drv, port);
    WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
    if (user != TSL_NO_QUEUE_USER && element != NO_ELEMENT)
        unqueueSDV(user, nullptr, element, &p.device_list);
    tsl_port_unlock(drv, port);
    return port;
}

BOOL tsl_remove_request(const TSL_DRIVER &drv, SDVIDX statdev_index) {
    WORD port = drv.port_count;
    if (!drv.serial || drv.kind == tsl_kind::serial31)
        port = display_unbind(drv, statdev_index);

    char address[TSL_REMOVE_NAME_SIZE] = {};
    if (statdev_get_address(address, TSL_PORT_NAME_SIZE + 1, statdev_index) == 0 ||
        address[0] == '\0')
        return FALSE;
    if (drv.serial) {
        WORD pport = address[1] ? ascii_hex_to_int(address + 1, 1) : 0xFFFF;
        port = drv.logical_port ? drv.logical_port(pport) : drv.port_count;
    }
    if (port >= drv.port_count) {
        report_error(ERR_WARNING, drv.kind == tsl_kind::serial ? "Invalid logical port" : "");
        return FALSE;
    }
    TSL_PORT &p = port_of(drv, port);

    if (drv.kind != tsl_kind::serial31) {
        // The display's pairing partner loses it.
        tsl_port_lock(drv, port);
        WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
        if (user != TSL_NO_QUEUE_USER) {
            for (MEMIDX element = p.device_list.start; element != NO_ELEMENT;) {
                SDVIDX other = TSL_NO_DEVICE;
                MEMIDX next = walk_next(user, &other, element);
                if (other != statdev_index &&
                    statdev_info_dw_get(other, TSLINFO_DW_BUDDY, nullptr) == statdev_index) {
                    statdev_info_dw_set(other, TSLINFO_DW_BUDDY, TSL_NO_DEVICE);
                    break;
                }
                element = next;
            }
        }
        tsl_port_unlock(drv, port);
    }

    TSL_DRIVER_STATE &st = *drv.state;
    EnterCriticalSection(&st.cs_removed_koq);
    if (st.remtop == 0) {
        LeaveCriticalSection(&st.cs_removed_koq);
        report_error(ERR_WARNING, drv.remove_full_text);
        return FALSE;
    }
    WORD slot = st.remfreelist[--st.remtop];
    MySnprintf(st.remove_request_list[slot], TSL_REMOVE_NAME_SIZE, "%s", address);
    if (!queue_after(slot, p.removed_koq.end, &p.removed_koq.start, &p.removed_koq.end))
        st.remfreelist[st.remtop++] = slot;
    LeaveCriticalSection(&st.cs_removed_koq);
    mailbox_post(&p.rdy);

    if (drv.kind == tsl_kind::serial) {
        if (statdev_info_get(statdev_index, TSLINFO_VALID, nullptr) != drv.signature) {
            report_error(ERR_WARNING, "uninit'd statdev found on port remove");
            return FALSE;
        }
        display_unbind(drv, statdev_index);
    }
    return TRUE;
}

BOOL tsl_remove_execute(const TSL_DRIVER &drv, WORD port) {
    if (port >= drv.port_count) {
        report_error(ERR_SOFTWARE, "");
        return FALSE;
    }
    TSL_PORT &p = port_of(drv, port);
    TSL_DRIVER_STATE &st = *drv.state;
    char address[TSL_REMOVE_NAME_SIZE] = {};
    BOOL executed = FALSE;
    tsl_port_lock(drv, port);
    EnterCriticalSection(&st.cs_removed_koq);
    WORD slot = 0xFFFF;
    if (!queue_empty(p.removed_koq) &&
        unqueue(&slot, p.removed_koq.start, &p.removed_koq.start, &p.removed_koq.end) &&
        slot < MAX_KOQTSL5U_REMOVE) {
        memcpy(address, st.remove_request_list[slot], sizeof address);
        if (st.remtop < MAX_KOQTSL5U_REMOVE)
            st.remfreelist[st.remtop++] = slot;
        executed = TRUE;
    }
    LeaveCriticalSection(&st.cs_removed_koq);
    BOOL blank = executed && drv.serial && p.direct_text.start && drv.buffer_write != nullptr;
    tsl_port_unlock(drv, port);
    if (blank) {
        // The removed display is blanked while a direct text owns the line; written after the
        // port lock, as the write may wait for the line.
        char frame[2 + 20];
        WORD spaces = drv.blank_frame_spaces > 20 ? 20 : drv.blank_frame_spaces;
        WORD id = 0;
        for (int n = 2; n < 5 && address[n] >= '0' && address[n] <= '9'; n++)
            id = static_cast<WORD>(id * 10 + (address[n] - '0'));
        frame[0] = static_cast<char>(0x80 + (id & 0x7F));
        frame[1] = 0x30;
        memset(frame + 2, ' ', spaces);
        drv.buffer_write(port, frame, static_cast<WORD>(2 + spaces));
    }
    return executed;
}

void tsl_direct_text_reset(DIRECT_TEXT_CTL *direct_text) {
    memset(direct_text->text, 0, sizeof direct_text->text);
    direct_text->put = 0;
    direct_text->get = 0;
    direct_text->start = FALSE;
    direct_text->stop = FALSE;
    direct_text->device = TSL_NO_DEVICE;
}

void tsl_direct_text_write(const TSL_DRIVER &drv, SDVIDX statdev_index, WORD port,
                           const char *text) {
    if (port >= drv.port_count || text == nullptr)
        return;
    TSL_PORT &p = port_of(drv, port);
    DIRECT_TEXT_CTL &dt = p.direct_text;
    if (strcmp(text, "***SSN1") == 0 || strcmp(text, "***SSN0") == 0) {
        // The global updates lock every device and port: never inside the channel's section,
        // which a port task takes inside its port lock.
        statdev_flag_global_update(32, text[6] == '1');
        statdev_text_global_refresh_request();
        statdev_change_post(statdev_index, TRUE);
        return;
    }
    EnterCriticalSection(&p.cs_direct_text);
    if (text[0] == '\0') {
        if (dt.device != TSL_NO_DEVICE)
            dt.stop = TRUE;
    } else {
        if (dt.device != statdev_index) {
            dt.start = TRUE;
            dt.device = statdev_index;
        }
        WORD room = dt.put < TSL_DIRECT_TEXT_SIZE - 1 ? TSL_DIRECT_TEXT_SIZE - 1 - dt.put : 0;
        WORD length = static_cast<WORD>(strnlen(text, room));
        memcpy(dt.text + dt.put, text, length);
        dt.put = static_cast<WORD>(dt.put + length);
        dt.text[dt.put] = '\0';
    }
    LeaveCriticalSection(&p.cs_direct_text);
    statdev_change_post(statdev_index, TRUE);
}

// ---- Named ports ----

WORD tsl_port_find(const TSL_DRIVER &drv, const char *port_name) {
    TSL_DRIVER_STATE &st = *drv.state;
    WORD slot = drv.port_count;
    EnterCriticalSection(&st.cs_portfree);
    if (st.obt_port_name != 0xFFFF) {
        WORD datum = 0xFFFF;
        if (object_find2(st.obt_port_name, port_name, &datum) != NULL_OBJIDX && datum < slot)
            slot = datum;
    }
    LeaveCriticalSection(&st.cs_portfree);
    return slot;
}

WORD tsl_port_take(const TSL_DRIVER &drv, const char *port_name, BOOL *created) {
    TSL_DRIVER_STATE &st = *drv.state;
    *created = FALSE;
    if (st.obt_port_name == 0xFFFF)
        return drv.port_count;
    EnterCriticalSection(&st.cs_portfree);
    WORD datum = 0xFFFF;
    WORD slot = drv.port_count;
    if (object_find2(st.obt_port_name, port_name, &datum) != NULL_OBJIDX &&
        datum < drv.port_count) {
        slot = datum;
    } else if (st.porttop > 0) {
        WORD candidate = st.portfreelist[st.porttop - 1];
        OBJIDX objidx = object_create2(st.obt_port_name, port_name, &candidate);
        if (objidx != NULL_OBJIDX) {
            st.porttop--;
            slot = candidate;
            port_of(drv, slot).port_objidx = objidx;
            MySnprintf(port_of(drv, slot).port_name, TSL_PORT_NAME_SIZE, "%s", port_name);
            *created = TRUE;
        }
    }
    LeaveCriticalSection(&st.cs_portfree);
    return slot;
}

void tsl_port_release(const TSL_DRIVER &drv, WORD port) {
    if (port >= drv.port_count)
        return;
    TSL_DRIVER_STATE &st = *drv.state;
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&st.cs_portfree);
    if (p.port_objidx != 0xFFFF) {
        object_delete_by_index(st.obt_port_name, p.port_objidx);
        p.port_objidx = 0xFFFF;
        BOOL listed = FALSE;
        for (WORD n = 0; n < st.porttop; n++)
            listed = listed || st.portfreelist[n] == port;
        if (!listed && st.porttop < drv.port_count)
            st.portfreelist[st.porttop++] = port;
    }
    LeaveCriticalSection(&st.cs_portfree);
}

void tsl_queue_users_alloc(const TSL_DRIVER &drv, WORD port) {
    for (WORD &user : port_of(drv, port).sdv_queue_user)
        if (user == TSL_NO_QUEUE_USER)
            user = queueSDV_user_alloc();
}

void tsl_queue_users_free(const TSL_DRIVER &drv, WORD port) {
    for (WORD &user : port_of(drv, port).sdv_queue_user) {
        if (user == TSL_NO_QUEUE_USER) {
            sdvq_error_report(__FILE__, __LINE__);
            continue;
        }
        queueSDV_user_free(user);
        user = TSL_NO_QUEUE_USER;
    }
}

void tsl_port_queues_drop(const TSL_DRIVER &drv, WORD port) {
    if (port >= drv.port_count)
        return;
    TSL_PORT &p = port_of(drv, port);
    tsl_port_lock(drv, port);
    WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    while (user != TSL_NO_QUEUE_USER && queueSDV_take_first(user, nullptr, &p.evaluation_list)) {
    }
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
    while (user != TSL_NO_QUEUE_USER && !queue_empty(p.changed_koq))
        if (!unqueueSDV(user, nullptr, p.changed_koq.start, &p.changed_koq))
            break;
    mask_clear(drv, port);
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_new_koq);
    user = p.sdv_queue_user[SDVQ_USER_NEW_KOQ];
    while (user != TSL_NO_QUEUE_USER && !queue_empty(p.new_koq))
        if (!unqueueSDV(user, nullptr, p.new_koq.start, &p.new_koq))
            break;
    LeaveCriticalSection(&p.cs_new_koq);
    TSL_DRIVER_STATE &st = *drv.state;
    EnterCriticalSection(&st.cs_removed_koq);
    while (!queue_empty(p.removed_koq)) {
        WORD slot = 0xFFFF;
        if (!unqueue(&slot, p.removed_koq.start, &p.removed_koq.start, &p.removed_koq.end))
            break;
        if (slot < MAX_KOQTSL5U_REMOVE && st.remtop < MAX_KOQTSL5U_REMOVE)
            st.remfreelist[st.remtop++] = slot;
    }
    LeaveCriticalSection(&st.cs_removed_koq);
    tsl_port_unlock(drv, port);
}

BOOL tsl_display_bind(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    if (port >= drv.port_count)
        return FALSE;
    TSL_PORT &p = port_of(drv, port);
    tsl_port_lock(drv, port);
    SDVIDX store = statdev_index;
    SDVALLOC_SET_DEVICE(store, NULL_SDVIDX_DEVICE);
    SDVIDX null_index;
    SDVALLOC_SET_NULL(null_index);
    if (p.sdvalloc_port != null_index &&
        SDVALLOC_GET_PORT(p.sdvalloc_port) != SDVALLOC_GET_PORT(statdev_index)) {
        tsl_port_unlock(drv, port);
        // The displays of one port come from one store port; this one is refused.
        report_error(ERR_WARNING, "Invalid sdvalloc port");
        return FALSE;
    }
    p.sdvalloc_port = store;
    mask_clear(drv, port);

    // Already bound (setup is also the update slot): it moves to the end of its new list.
    display_unbind(drv, statdev_index);

    WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
    if (user == TSL_NO_QUEUE_USER ||
        !queueSDV_after(user, statdev_index, p.device_list.end, &p.device_list)) {
        tsl_port_unlock(drv, port);
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    MEMIDX element = p.device_list.end;
    WORD id = 0;
    statdev_get_info(statdev_index, SDINFO_ID, &id);
    statdev_info_dw_set(statdev_index, TSLINFO_DW_BUDDY, TSL_NO_DEVICE);
    statdev_port_idx_register(statdev_index, port);
    if (p.buddy_logic_enable) {
        for (MEMIDX at = p.device_list.start; at != NO_ELEMENT;) {
            SDVIDX other = TSL_NO_DEVICE;
            MEMIDX next = walk_next(user, &other, at);
            WORD other_id = 0;
            if (other != statdev_index) {
                statdev_get_info(other, SDINFO_ID, &other_id);
                if (other_id == id) {
                    statdev_info_dw_set(statdev_index, TSLINFO_DW_BUDDY, other);
                    statdev_info_dw_set(other, TSLINFO_DW_BUDDY, statdev_index);
                    break;
                }
            }
            at = next;
        }
    }
    statdev_info_set(statdev_index, TSLINFO_VALID, drv.signature);
    statdev_info_set(statdev_index, word_element(drv), element);
    statdev_info_set(statdev_index, word_port(drv), port);

    EnterCriticalSection(&p.cs_startup);
    p.startup_time = KOQTSL5U_INITIAL_STARTUP_TIME;
    LeaveCriticalSection(&p.cs_startup);
    BOOL result = TRUE;
    if (p.task_no == NULL_TASK)
        result = tsl_task_start(drv, port);
    tsl_port_unlock(drv, port);
    return result;
}

BOOL tsl_task_start(const TSL_DRIVER &drv, WORD port) {
    if (port >= drv.port_count)
        return FALSE;
    TSL_PORT &p = port_of(drv, port);
    mailbox_empty(&p.rdy);
    mailbox_empty(&p.startup);
    if (drv.serial)
        mailbox_empty(&p.koq_tx_rdy);
    TASKHDL task = exec_task_assign();
    if (task == NULL_TASK)
        return FALSE;
    p.task_no = task;
    p.round = {};
    p.round.last_device = TSL_NO_DEVICE;
    p.round.last_group = 0xFFFF;
    DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity;
    if (stack < EXPRESSION_TASK_STACK)
        stack = EXPRESSION_TASK_STACK; // the sanitizers' frames need more
    if (exec_task_create_ex(task, tsl_task_entry, stack, 1, 0, 0, reinterpret_cast<USER_PTR>(&p),
                            0) != RET_OK) {
        p.task_no = NULL_TASK;
        exec_task_unassign(task);
        report_error(ERR_WARNING, "");
        return FALSE;
    }
    return TRUE;
}

// ---- The port task ----

void tsl_port_lock(const TSL_DRIVER &drv, WORD port) {
    if (drv.port_lock)
        drv.port_lock(port);
    else
        rws_lockw(&port_of(drv, port).port_rws);
}

void tsl_port_unlock(const TSL_DRIVER &drv, WORD port) {
    if (drv.port_unlock)
        drv.port_unlock(port);
    else
        rws_unlockw(&port_of(drv, port).port_rws);
}

void tsl_window_restart(TSL_PORT *p) {
    exec_elapsed_time(&p->round.window_gtick);
    p->round.window_elapsed = 0;
}

LONG tsl_window_update(TSL_PORT *p) {
    LONG elapsed = exec_elapsed_time(&p->round.window_gtick);
    p->round.window_elapsed += elapsed;
    if (p->round.window_elapsed > WINDOW_CAP || p->round.window_elapsed < 0)
        p->round.window_elapsed = WINDOW_CAP;
    return p->round.window_elapsed;
}

void tsl_round_holdoff(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    if (p.holdoff_time > 0) {
        int remaining = p.holdoff_time - p.round.wait;
        p.holdoff_time = static_cast<int16_t>(remaining < 1 ? 0 : remaining);
    }
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
}

// The most displays one round of evaluations takes; a longer list is taken in several.
constexpr int TSL_ROUND_DISPLAYS = 256;

// A UDP port sends a display whose evaluation changed it at once, before the rest of the pass:
// a change that many displays read is otherwise sent only once all of them were evaluated (a
// TSL 5.0 port gathers it into its round's packet, which leaves when the round is evaluated).
// Its post is taken back, as the send carries it.
static void evaluate_pass_one(const TSL_DRIVER &drv, WORD port, SDVIDX statdev_index) {
    if (!sends_at_once(drv)) {
        evaluate_one(drv, statdev_index);
        return;
    }
    if (__tally_single(statdev_index, nullptr, __FILE__, __LINE__) & 0xFFFF) {
        tsl_changed_drop(drv, port, statdev_index);
        output_display(drv, port, statdev_index);
        first_send_done(drv, port, statdev_index);
        tally_sdr_update_request(statdev_index);
    }
}

void tsl_evaluate(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    EnterCriticalSection(&p.cs_evaluate);
    BOOL requested = p.evaluation_request;
    p.evaluation_request = FALSE;
    LeaveCriticalSection(&p.cs_evaluate);
    if (!requested)
        return;
    tsl_port_lock(drv, port);
    if (!drv.serial && drv.round_open) {
        // The requests that came while the task was busy are one round: each display is
        // evaluated once for all of them, and those it changed leave together at its end.
        // Requests made during the round are the next one's.
        WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        SDVIDX round[TSL_ROUND_DISPLAYS];
        for (;;) {
            int count = 0;
            while (user != TSL_NO_QUEUE_USER && count < TSL_ROUND_DISPLAYS &&
                   queueSDV_take_first(user, &round[count], &p.evaluation_list))
                count++;
            if (count == 0)
                break;
            drv.round_open(port);
            for (int n = 0; n < count; n++)
                evaluate_pass_one(drv, port, round[n]);
            drv.round_close(port);
        }
    } else if (!drv.serial) {
        WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
        SDVIDX statdev_index = TSL_NO_DEVICE;
        while (user != TSL_NO_QUEUE_USER &&
               queueSDV_take_first(user, &statdev_index, &p.evaluation_list))
            evaluate_pass_one(drv, port, statdev_index);
    }
    if (!tally_queue_logic_enable) {
        WORD user = p.sdv_queue_user[SDVQ_USER_DEVL];
        for (MEMIDX element = p.device_list.start;
             user != TSL_NO_QUEUE_USER && element != NO_ELEMENT;) {
            SDVIDX statdev_index = TSL_NO_DEVICE;
            MEMIDX next = walk_next(user, &statdev_index, element);
            evaluate_one(drv, statdev_index);
            element = next;
        }
    }
    tsl_port_unlock(drv, port);
}

void tsl_single_evaluate(const TSL_DRIVER &drv, WORD port) {
    if (port >= drv.port_count) {
        report_error(ERR_SOFTWARE, "");
        return;
    }
    TSL_PORT &p = port_of(drv, port);
    tsl_port_lock(drv, port);
    WORD user = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
    SDVIDX statdev_index = TSL_NO_DEVICE;
    while (user != TSL_NO_QUEUE_USER &&
           queueSDV_take_first(user, &statdev_index, &p.evaluation_list))
        evaluate_one(drv, statdev_index);
    tsl_port_unlock(drv, port);
}

BOOL tsl_round_changed(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    BOOL busy = FALSE;
    tsl_port_lock(drv, port);
    EnterCriticalSection(&p.cs_direct_text);
    EnterCriticalSection(&p.cs_changed_koq);
    if (drv.evaluation == tsl_evaluation::list_in_lock)
        tsl_single_evaluate(drv, port);
    if (drv.direct_text_holds_window &&
        (p.direct_text.start || p.direct_text.device != TSL_NO_DEVICE))
        tsl_window_restart(&p);
    LONG elapsed = tsl_window_update(&p);
    // A network display takes a change whenever it comes: nothing on a UDP datagram or a TCP
    // stream asks for the pause, and on air a tally shown a second late is a wrong tally. The
    // window still paces the serial lines, whose displays share one line's bytes.
    BOOL open = !drv.serial || elapsed <= TSL_WINDOW_TIME;
    if (open) {
        if (drv.evaluation == tsl_evaluation::flag_then_list)
            tsl_single_evaluate(drv, port);
        if (drv.round_open)
            drv.round_open(port);
        WORD user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
        while (user != TSL_NO_QUEUE_USER && !queue_empty(p.changed_koq)) {
            if (drv.tx_wait) {
                // A driver whose writes wait for the line gets it ready with every lock let go,
                // one display at a time: change posts and records never wait for the line.
                LeaveCriticalSection(&p.cs_changed_koq);
                LeaveCriticalSection(&p.cs_direct_text);
                tsl_port_unlock(drv, port);
                tx_ready(drv, port);
                tsl_port_lock(drv, port);
                EnterCriticalSection(&p.cs_direct_text);
                EnterCriticalSection(&p.cs_changed_koq);
                user = p.sdv_queue_user[SDVQ_USER_CHGD_KOQ];
                if (user == TSL_NO_QUEUE_USER || queue_empty(p.changed_koq))
                    break;
            }
            SDVIDX statdev_index = TSL_NO_DEVICE;
            if (!unqueueSDV(user, &statdev_index, p.changed_koq.start, &p.changed_koq))
                break;
            if (drv.kind == tsl_kind::serial31 && queue_empty(p.changed_koq))
                mask_clear(drv, port);
            output_display(drv, port, statdev_index);
            first_send_done(drv, port, statdev_index);
            busy = TRUE;
        }
        if (drv.round_close)
            drv.round_close(port);
    }
    if (queue_empty(p.changed_koq) || !open)
        mask_clear(drv, port);
    LeaveCriticalSection(&p.cs_changed_koq);
    LeaveCriticalSection(&p.cs_direct_text);
    tsl_port_unlock(drv, port);
    SDRwait_release();
    return busy;
}

BOOL tsl_round_new(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    BOOL busy = FALSE;
    if (drv.tx_wait) {
        EnterCriticalSection(&p.cs_new_koq);
        BOOL waiting = !queue_empty(p.new_koq);
        LeaveCriticalSection(&p.cs_new_koq);
        if (waiting)
            tx_ready(drv, port);
    }
    tsl_port_lock(drv, port);
    // The new list's lock is held for the take alone: the evaluation and the send below take
    // the direct-text and changed-list locks, which the change round holds around its own
    // take from this list.
    EnterCriticalSection(&p.cs_new_koq);
    WORD user = p.sdv_queue_user[SDVQ_USER_NEW_KOQ];
    SDVIDX statdev_index = TSL_NO_DEVICE;
    BOOL taken = user != TSL_NO_QUEUE_USER && !queue_empty(p.new_koq) &&
                 unqueueSDV(user, &statdev_index, p.new_koq.start, &p.new_koq);
    LeaveCriticalSection(&p.cs_new_koq);
    if (taken) {
        // Sent at once, so evaluated first: a display bound while the port runs has had no
        // evaluation yet. It is sent whether or not the evaluation changed its text: one
        // evaluated before it was bound, or whose change a dropped queue took, has never been
        // sent, and would show nothing until the refresh came round to it.
        tsl_evaluate_before_output(drv, port, statdev_index);
        // The evaluation's own change post woke the task for a send made here: the next new
        // display waits for its short round. A change or an evaluation request that came
        // meanwhile posted too, and its post goes with the emptied one: it is made again, or
        // the request (whose post is made once until the task takes it) would wait for the
        // round's end, and a display on air would show its change a short round late.
        mailbox_empty(&p.rdy);
        EnterCriticalSection(&p.cs_evaluate);
        BOOL requested = p.evaluation_request;
        LeaveCriticalSection(&p.cs_evaluate);
        EnterCriticalSection(&p.cs_changed_koq);
        BOOL changes = !queue_empty(p.changed_koq);
        LeaveCriticalSection(&p.cs_changed_koq);
        if (requested || changes)
            mailbox_post(&p.rdy);
        tally_sdr_update_request(statdev_index);
        output_display(drv, port, statdev_index);
        p.round.wait = TSL_NEW_DEVICE_WAIT;
        busy = TRUE;
    }
    tsl_port_unlock(drv, port);
    return busy;
}

// The start: the port opened, the unit and configuration awaited, the countdown.
static void task_start_phase(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    if (drv.port_setup)
        drv.port_setup(port);
    comled_restart(p, 10000);
    // A port that follows the changeover waits for the configuration, not the unit's
    // activation: a standby counts its start down as well, so that a takeover costs no
    // countdown, and its rounds hold its sends. The end waits for the unit's first decision,
    // which says whether the identity phase sends. The others send from their identity phase
    // on, so they start only on the active unit.
    if (drv.follows_changeover)
        cfg_setup_wait_ex(1);
    else
        cfg_setup_wait();
    if (!drv.serial)
        comm_wait(-1);
    p.round.active = TRUE;
    for (;;) {
        tsl_wait(&p.startup, drv.startup_step);
        comled_restart(p, 4000);
        EnterCriticalSection(&p.cs_startup);
        BOOL done = p.startup_time < 1;
        if (!done) {
            p.startup_time = static_cast<int16_t>(p.startup_time - drv.startup_step);
            done = p.startup_time < 1;
        }
        LeaveCriticalSection(&p.cs_startup);
        if (done && drv.follows_changeover && xover_first_decision_pending())
            done = FALSE;
        exec_task_return(p.task_no);
        if (done)
            break;
    }
    if (drv.serial)
        mailbox_post(&p.koq_tx_rdy);
}

static void task_identity_phase(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    switch (drv.identity) {
    case tsl_identity::five: {
        // A standby unit's first sends would drive the displays against its active partner.
        if (!xover_local_active2(XOVER_NODE, TRUE)) {
            std_printf("\n%s_ startup done, standby: no IDs sent ", drv.prefix);
            break;
        }
        std_printf("\n%s_ startup done, sending IDs... ", drv.prefix);
        comled_restart(p, 4000);
        tsl_port_lock(drv, port);
        // These are the displays' first sends: each is evaluated before it, or a display
        // bound at start would go out blank with its tallies off until its first round. A
        // port of fewer than five displays comes back to its first one, evaluated already.
        SDVIDX first = TSL_NO_DEVICE;
        BOOL wrapped = FALSE;
        for (int n = 0; n < 5 && !queue_empty(p.device_list); n++) {
            SDVIDX head = TSL_NO_DEVICE;
            queueSDV_forward(p.sdv_queue_user[SDVQ_USER_DEVL], &head, p.device_list.start);
            if (n == 0)
                first = head;
            else if (head == first)
                wrapped = TRUE;
            if (!wrapped)
                tsl_evaluate_before_output(drv, port, head);
            output_display(drv, port, head);
            first_send_done(drv, port, head);
            device_list_rotate(p);
        }
        tsl_port_unlock(drv, port);
        std_printf("\n%s refreshes done ", drv.prefix);
        exec_task_return(p.task_no);
        break;
    }
    case tsl_identity::mark:
    case tsl_identity::mark_send: {
        BOOL found = TRUE;
        while (found) {
            found = FALSE;
            comled_restart(p, 4000);
            for (int n = 0; n < 4; n++) {
                if (drv.identity == tsl_identity::mark_send)
                    tx_ready(drv, port);
                tsl_port_lock(drv, port);
                if (queue_empty(p.device_list)) {
                    tsl_port_unlock(drv, port);
                    break;
                }
                SDVIDX head = TSL_NO_DEVICE;
                queueSDV_forward(p.sdv_queue_user[SDVQ_USER_DEVL], &head, p.device_list.start);
                if (!statdev_id_init_flag(head)) {
                    found = TRUE;
                    if (drv.identity == tsl_identity::mark_send) {
                        tsl_evaluate_before_output(drv, port, head);
                        output_display(drv, port, head);
                        first_send_done(drv, port, head);
                    }
                }
                device_list_rotate(p);
                tsl_port_unlock(drv, port);
            }
            exec_task_return(p.task_no);
        }
        break;
    }
    case tsl_identity::none:
        if (drv.identity_hook)
            drv.identity_hook(port);
        break;
    }
}

// One round; TRUE when the port was released and the task must end.
static BOOL task_round(const TSL_DRIVER &drv, WORD port) {
    TSL_PORT &p = port_of(drv, port);
    TSL_ROUND &r = p.round;
    if (drv.options_each_round && drv.state->option_check)
        drv.state->option_check(&p, p.port_name);
    exec_task_return(p.task_no);

    p.round_waiting = TRUE;
    p.round_mutex.unlock();
    tsl_wait(&p.rdy, r.wait);
    p.round_mutex.lock();
    p.round_waiting = FALSE;

    if (drv.follows_changeover) {
        BOOL active = xover_displays_active(XOVER_NODE);
        if (active != r.active) {
            if (!active) {
                if (drv.port_standby)
                    drv.port_standby(port);
            } else {
                if (drv.port_standby && drv.port_setup && !drv.port_setup(port))
                    report_error(ERR_WARNING, "");
                // Changes were dropped while standby: every display is evaluated again, with
                // the tally engine's queue logic on as well.
                tsl_port_lock(drv, port);
                WORD devl = p.sdv_queue_user[SDVQ_USER_DEVL];
                WORD eval = p.sdv_queue_user[SDVQ_USER_EVAL_KOQ];
                for (MEMIDX element = p.device_list.start; devl != TSL_NO_QUEUE_USER &&
                                                           eval != TSL_NO_QUEUE_USER &&
                                                           element != NO_ELEMENT;) {
                    SDVIDX statdev_index = TSL_NO_DEVICE;
                    MEMIDX next = walk_next(devl, &statdev_index, element);
                    queueSDV_append(eval, statdev_index, &p.evaluation_list);
                    element = next;
                }
                tsl_port_unlock(drv, port);
                evalreq_raise(p);
            }
            r.active = active;
        }
        if (!active) {
            if (drv.kind == tsl_kind::tcp_server)
                tsl_sleep(100);
            return FALSE;
        }
    }
    if (drv.kind != tsl_kind::tcp_server)
        comled_restart(p, 4000);

    tsl_round_holdoff(drv, port);
    if (drv.evaluation != tsl_evaluation::list_in_lock)
        tsl_evaluate(drv, port);

    if (tsl_round_changed(drv, port))
        return FALSE;
    if (tsl_round_new(drv, port))
        return FALSE;
    if (tsl_remove_execute(drv, port))
        return FALSE;
    if (drv.direct_text_holds_window) {
        EnterCriticalSection(&p.cs_direct_text);
        BOOL holding = p.direct_text.start || p.direct_text.device != TSL_NO_DEVICE;
        LeaveCriticalSection(&p.cs_direct_text);
        if (holding)
            return FALSE;
    }
    if (drv.admit_clients)
        drv.admit_clients(port);

    // Background refresh: one display of the round robin once the hold-off and the window
    // are over; the refresh reopens the window.
    r.wait = drv.idle_wait;
    if (drv.tx_wait) {
        tsl_port_lock(drv, port);
        BOOL displays = !queue_empty(p.device_list);
        tsl_port_unlock(drv, port);
        if (displays)
            tx_ready(drv, port);
    }
    tsl_port_lock(drv, port);
    EnterCriticalSection(&p.cs_changed_koq);
    BOOL holdoff_over = p.holdoff_time == 0;
    LeaveCriticalSection(&p.cs_changed_koq);
    BOOL window_over = r.window_elapsed > TSL_WINDOW_TIME;
    BOOL due =
        drv.refresh_on_window_alone ? (holdoff_over || window_over) : (holdoff_over && window_over);
    if (due) {
        if (!queue_empty(p.device_list)) {
            // The refresh goes to every client socket as one; the direct-text lock comes first,
            // in the order a change's output takes the two (direct text, then the send's socket
            // list), so that the two rounds never wait for each other.
            if (drv.kind == tsl_kind::tcp_server) {
                EnterCriticalSection(&p.cs_direct_text);
                EnterCriticalSection(&p.cs_socket_list);
            }
            SDVIDX head = TSL_NO_DEVICE;
            queueSDV_forward(p.sdv_queue_user[SDVQ_USER_DEVL], &head, p.device_list.start);
            output_display(drv, port, head);
            device_list_rotate(p);
            if (drv.kind == tsl_kind::tcp_server) {
                LeaveCriticalSection(&p.cs_socket_list);
                LeaveCriticalSection(&p.cs_direct_text);
            }
        }
        tsl_window_restart(&p);
    }
    tsl_port_unlock(drv, port);

    if (drv.client_timer)
        drv.client_timer(port);
    // The changed queue is the posters' too: read under its lock.
    EnterCriticalSection(&p.cs_changed_koq);
    BOOL changes = !queue_empty(p.changed_koq);
    LeaveCriticalSection(&p.cs_changed_koq);
    if (changes)
        mailbox_post(&p.rdy);

    // End check: the port is released under its lock, with its queue users, so that a setup
    // waiting for the lock finds it free (no task, no users) and starts it afresh.
    BOOL released = FALSE;
    if (drv.serial)
        statdev_port_prelock(TRUE);
    tsl_port_lock(drv, port);
    if (queue_empty(p.device_list)) {
        if (drv.port_remove)
            drv.port_remove(port);
        // Entries of displays removed meanwhile must not outlive the users they belong to.
        tsl_port_queues_drop(drv, port);
        tsl_queue_users_free(drv, port);
        p.task_no = NULL_TASK;
        released = TRUE;
    }
    tsl_port_unlock(drv, port);
    if (drv.serial)
        statdev_port_prelock(FALSE);
    return released;
}

void tsl_task(const TSL_DRIVER &drv, WORD port) {
    if (port >= drv.port_count)
        report_error(ERR_FATAL, "");
    TSL_PORT &p = port_of(drv, port);
    TASKHDL task = p.task_no;
    p.round_mutex.lock();
    task_start_phase(drv, port);
    first_sends_queue(drv, port);
    task_identity_phase(drv, port);
    tsl_window_restart(&p);
    p.round.wait = drv.idle_wait;
    p.round.client_timer = 15000;
    exec_elapsed_time(&p.round.client_gtick);
    p.round.found_new_client = FALSE;
    p.round.update_clients = FALSE;
    while (!task_round(drv, port)) {
    }
    p.round_mutex.unlock();
    _exec_task_terminate(task, __FILE__, __LINE__);
}

// ---- Token check ----

BOOL check_function_text(const char *buffer, const char *str, BOOL numeric) {
    if (buffer == nullptr || str == nullptr)
        return FALSE;
    size_t name_length = strnlen(str, 4);
    if (name_length == 0 || name_length > 3)
        return FALSE;
    if (strncmp(buffer, str, name_length) != 0 || buffer[name_length] != '(')
        return FALSE;
    const char *argument = buffer + name_length + 1;
    for (int n = 0; n < 30 && argument[n] != '\0'; n++) {
        if (argument[n] == ')')
            return TRUE;
        if (numeric && (argument[n] < '0' || argument[n] > '9'))
            return FALSE;
    }
    return FALSE;
}

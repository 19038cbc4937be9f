// The configuration buffer task: owns the storage and execute queues, the activity and burst
// state, the console hold, the ring buffer of handed-over work and the task itself. Records
// are executed in the caller's task; files are written here only, after a quiet second or when
// a request falls due.
#include "cfg/cfgbuf.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "queue/queuemsg.h"

#include "cfg/cfgmaint.h"
#include "cfg/cfgsave.h"
#include "cfg/cfgstore.h"
#include "cfg/recrun.h"
#include "cfg/vocab.h"
#include "cfg/webfolders.h"
#include "core/restart.h"
#include "core/settings.h"
#include "core/zebarg.h"
#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "exec/watchdog.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"

namespace {

constexpr int FLAG_NO_CFG_SAVE = 80;  // "0 - No cfg save"
constexpr int FLAG_SHOW_CFG_LOAD = 9; // "9 - Show cfg load"
constexpr DWORD HOLD_ON = 500;        // queued records that set the console hold
constexpr DWORD HOLD_OFF = 400;       // and that release it
constexpr DWORD NET_RESTART_WAIT = 30000;
constexpr int EXP_NULL = 0;
// The quiet second is the normal moment to write; under steady traffic it never comes, so a
// request is written at the latest this long after it was queued (a process killed outright
// then loses at most the last two seconds of records).
constexpr DWORD STORE_DELAY_MAX = 1500;

struct NamedStep {
    const char *name;
    void (*step)();
};
NamedStep steps[CFGBUF_STEPS];

// The vocabulary: three letters first, then two.
CFG_CREATE_HANDLER vocab_lookup(const char *record, WORD length, WORD *mtype) {
    ZEBM_CREATE fnc = nullptr;
    *mtype = ZEBM_record_type(record, length, nullptr, &fnc);
    return fnc;
}
CFG_CREATE_HANDLER vocab_create(WORD mtype) {
    const char *code = cfg_message_type[mtype].name + 2;
    ZEBM_CREATE fnc = nullptr;
    return ZEBM_lookup2(code, cfg_message_type[mtype].prefix_length, &fnc) ? fnc : nullptr;
}
CFG_REMOVE_HANDLER vocab_remove(WORD mtype) {
    ZEBM_REMOVE rem = nullptr;
    return ZEBM_index(mtype, nullptr, &rem) ? rem : nullptr;
}
void nothing_int(int) {}
void nothing_eval(int, int, BOOL) {}
void nothing() {}
BOOL no_master_event(int) {
    return FALSE;
}
BOOL answer_no() {
    return FALSE;
}
BOOL no_network_save(BOOL *) {
    return FALSE;
}
BOOL no_ext_request(int, BOOL) {
    return FALSE;
}
void no_xpt(WORD) {}
void zero_info(WORD, void *info) {
    memset(info, 0, 8);
}
void no_user(WORD, const char *, WORD) {}
int no_redis_store(WORD, const char *, WORD, const char *, WORD, BOOL *redis_only) {
    *redis_only = FALSE;
    return 0;
}
int no_redis_delete(WORD, const char *, WORD, BOOL *redis_only) {
    *redis_only = FALSE;
    return 0;
}
int no_flash(WORD, const char *, WORD, const char *, WORD) {
    return 0;
}
void restart_now() {
    watchdog_reboot();
}

struct RingHandlers {
    CFGBUF_RINGBUF_HDLR fn[CFGBUF_RB_HANDLERS];
    WORD count;
};
RingHandlers ring_handlers;
BYTE cfgbuf_ringbuffer[CFGBUF_RB_LENGTH];
DWORD cfgbuf_ringbuffer_put;
DWORD cfgbuf_ringbuffer_get;

CRITICAL_SECTION cs_cfgbuf;
QUEUE_START cfgbuf_storage_queue{0xFFFF, 0xFFFF};
QUEUE_START cfgbuf_execute_queue{0xFFFF, 0xFFFF};
// When the oldest request still in the storage queue was queued (under cs_cfgbuf), and whether
// any is: the latter for a thread on its way out, which must not wait for the lock.
DWORD storage_oldest_tick;
std::atomic<bool> storage_pending{false};
// A thread that ends the process asks the task to write the queue (asked) and waits until the
// task has written every request queued before the question (done); the event wakes the task.
HANDLE drain_event;
std::atomic<unsigned> drain_asked{0};
std::atomic<unsigned> drain_done{0};
DWORD activity_gtick;
DWORD close_gtick;
DWORD full_upload_gtick;
// The state last said: the configuration task and the web status both ask for it.
std::atomic<BOOL> full_upload_state_report{FALSE};
LONG hold_timer;
DWORD hold_gtick;
BOOL refresh_all_tally;
BOOL memory_reported;
BOOL ext_first[2] = {TRUE, TRUE};

// Counts a count-down down by the time since its tick; TRUE when this step brought it to 0.
BOOL countdown(LONG *value, DWORD *gtick) {
    DWORD now = read_timer_tick();
    LONG gone = static_cast<LONG>(now - *gtick);
    *gtick = now;
    if (*value <= 0)
        return FALSE;
    *value = std::max<LONG>(*value - gone, 0);
    return *value == 0;
}

void activity_reload() {
    cfgbuf_activity_elapsed = CFGBUF_ACTIVITY_TIME;
    activity_gtick = read_timer_tick();
}

// Writes every queued store and delete, and restarts the close count-down after each. The
// deadline (steady clock) bounds a caller that must not be kept by a flood of new requests.
void storage_run(std::chrono::steady_clock::time_point until = {}) {
    while ((until == std::chrono::steady_clock::time_point{} ||
            std::chrono::steady_clock::now() < until) &&
           cfgbuf_storage_execute()) {
        cfgbuf_close_timeout_elapsed = CFGBUF_CLOSE_TIME;
        close_gtick = read_timer_tick();
    }
}

// Milliseconds until the oldest queued request must be written: 0 when it is due, INFINITE when
// nothing is queued.
DWORD storage_due_in() {
    EnterCriticalSection(&cs_cfgbuf);
    DWORD due = INFINITE;
    if (cfgbuf_storage_queue.start != 0xFFFF) {
        DWORD age = read_timer_tick() - storage_oldest_tick;
        due = age >= STORE_DELAY_MAX ? 0 : STORE_DELAY_MAX - age;
    }
    LeaveCriticalSection(&cs_cfgbuf);
    return due;
}

// The task's side of a drain: what was queued when a thread asked is written now.
void drain_answer() {
    unsigned asked = drain_asked.load();
    if (asked == drain_done.load())
        return;
    storage_run();
    drain_done.store(asked);
}

// TRUE when the calling thread holds no checked lock: it is between operations, not inside one.
bool holds_no_lock() {
    DWORD id = FindCurrentThreadId();
    return id < static_cast<DWORD>(MAX_RWLOCK_THREADS) && rws_thread_lock_level[id].put == 0;
}

// A tick-measured wait, so a test clock can shorten it.
void tick_wait(DWORD ms) {
    DWORD start = read_timer_tick();
    for (DWORD gone; (gone = read_timer_tick() - start) < ms;)
        exec_task_delay(0, std::min<DWORD>(ms - gone, 50));
}

void burst_watch() {
    if (full_upload_gtick)
        return;
    dbg_printf("\npossible full upload started ");
    full_upload_gtick = read_timer_tick() | 1;
    cfgbuf_full_upload_state = TRUE;
    cfgbuf_full_upload_status();
}

// The record dump of "Show cfg load"; web passwords show their code and length only.
void print_message(const char *record, WORD length, WORD mtype) {
    const char *code = mtype < NUM_MSGTYPE ? cfg_message_type[mtype].name + 2 : "??";
    dbg_printf("\nCfgLoad %s: ", code);
    if (cfg_text_secret(mtype)) {
        dbg_printf("len=%d", length);
        return;
    }
    int nulls = 0;
    for (WORD i = 0; i < length; i++) {
        char c = record[i];
        if (c == 0) {
            if (nulls++ == 0)
                dbg_printf("<0>");
            continue;
        }
        if (nulls > 1)
            dbg_printf("(%d nulls)", nulls - 1);
        nulls = 0;
        if (c == 3) {
            dbg_printf("<EOM>");
            return;
        }
        dbg_printf("%c", c);
    }
}

// Leaves the loop for a restart after new network settings have been saved; the unit's
// address files go when an interface's address changed.
void network_restart(BOOL ip_changed) {
    int busy = 0;
    for (int i = 0; i < 101 && cfgbuf_storage_execute(); i++)
        busy++;
    if (busy >= 100)
        report_error(ERR_SOFTWARE, "Unexpectedly high number of network info saves");
    report_error(ERR_WARNING, "rebooting ZEB2200 in 30 seconds...");
    tick_wait(NET_RESTART_WAIT);
    if (ip_changed)
        cfgbuf_step_run("cfg_ipid_files_delete");
    // With restarts switched off the buffer task must keep storing records.
    if (!ZEB8800_exit_enabled) {
        report_error(ERR_WARNING, "restart after network settings suppressed (ZEB8800_exit=off)");
        return;
    }
    cfgbuf_hooks.restart();
}

} // namespace

cfgbuf_hook_table cfgbuf_hooks = {
    .lookup = vocab_lookup,
    .create_handler = vocab_create,
    .remove_handler = vocab_remove,
    .tally_calc_post2 = nothing_int,
    .tally_evaluate_request = nothing_eval,
    .tally_setup = nothing,
    .variable_refresh_event = nothing,
    .variable_refresh = nothing,
    .gpiport_configure = answer_no,
    .network_info_save = answer_no,
    .network_info_save2 = no_network_save,
    .ext_cfg_request = no_ext_request,
    .console_online = answer_no,
    .xover_master_event = no_master_event,
    .zebnet_wapi_user_refresh_execute = nothing,
    .router_xpt_store_execute = no_xpt,
    .redis_allowed = answer_no,
    .redis_store_record = no_redis_store,
    .redis_delete_record = no_redis_delete,
    .flash_to_redis = no_flash,
    .redis_pubsub_loop = nothing,
    .web_set_default_info = zero_info,
    .web_account_init = nothing,
    .wapi_user_default_setup = nothing,
    .web_update_user = no_user,
    .restart = restart_now,
};

WORD cfgbuf_task_no = NULL_TASK;
int cfgbuf_task_time = CFGBUF_TASK_TIME;
std::atomic<LONG> cfgbuf_activity_elapsed;
LONG cfgbuf_close_timeout_elapsed;
BOOL cfgbuf_new_message;
DWORD cfgbuf_qlength;
BOOL cfgbuf_wait;
BOOL cfgbuf_startup = TRUE;
std::atomic<BOOL> cfgbuf_intial_wait = TRUE;
CFGBUF_STATE cfgbuf_state = CFGS_IDLE;
BOOL cfgbuf_full_refresh_request;
std::atomic<BOOL> cfgbuf_full_upload_state{FALSE};
BOOL cfgbuf_files_delete, cfgbuf_net_rules_restart, cfgbuf_ipidfiles_delete,
    cfgbuf_filecheck_required;
WORD waq_message_default_priority = 128;

// ---- Start-up ----

BOOL cfgbuf_step_register(const char *name, void (*step)()) {
    for (NamedStep &s : steps)
        if (!s.name || strcmp(s.name, name) == 0) {
            s = {name, step};
            return TRUE;
        }
    report_error(ERR_WARNING, "cfgbuf step table full");
    return FALSE;
}

void cfgbuf_step_run(const char *name) {
    for (const NamedStep &s : steps)
        if (s.name && strcmp(s.name, name) == 0 && s.step) {
            s.step();
            return;
        }
    dbg_printf("\nstand-in %s ", name);
}

BOOL cfgbuf_init() {
    cfgbuf_qlength = 0;
    cfgbuf_wait = FALSE;
    cfgbuf_storage_queue = {0xFFFF, 0xFFFF};
    cfgbuf_execute_queue = {0xFFFF, 0xFFFF};
    storage_pending = false;
    InitializeCriticalSection(&cs_cfgbuf, 0);
    if (!drain_event)
        drain_event = CreateEvent(nullptr, FALSE, FALSE, "cfgbuf_drain");
    cfg_setup_wait_start(1);
    return TRUE;
}

void cfgbuf_setup() {
    cfgbuf_task_no = exec_task_assign();
    if (cfgbuf_task_no == NULL_TASK) {
        report_error(ERR_FATAL, "cfgbuf task");
        return;
    }
    exec_message_setup_ex(cfgbuf_task_no, TRUE, TRUE);
    // Records it runs may evaluate expressions.
    exec_task_create(cfgbuf_task_no, cfgbuf_task, EXPRESSION_TASK_STACK, 2, 0, 0);
}

void cfgbuf_task_startup() {
    cfgbuf_step_run("zebstate_retrieve");
    cfgbuf_step_run("comm_device_setup");
    cfgbuf_step_run("comm_interface_no_change");
    cfgbuf_step_run("cfgsave_file_check");
    std_printf("\nLoading user configuration ... ");
    cfgbuf_step_run("redis_flash_setup");
    cfg_setup();
    cfgbuf_step_run("jb2file_blank_config_setup");
    cfgbuf_step_run("redis_cfg_execute");
    zebarg_auto_configure_check();
    cfgbuf_hooks.wapi_user_default_setup();
    cfgbuf_hooks.gpiport_configure();
    cfgbuf_step_run("router_xpt_refresh");
    // Said before the wait ends: what the end lets go (the take hold-off among them) reports
    // after the load it waited for.
    dbg_printf("\nConfiguration file load done");
    cfg_setup_wait_end(1);
    cfgbuf_step_run("comm_post_cfg_init");
    cfgbuf_step_run("xover_watchdog_start");
    cfgbuf_step_run("statdev_intensity_init");
    cfgbuf_step_run("xover_check_activate");
    cfgbuf_step_run("watchdog_reboot_check");
    cfgbuf_step_run("clocktime_refresh");
    cfgbuf_hooks.tally_setup();
    cfgbuf_startup = TRUE;
    cfgbuf_task_time = CFGBUF_TASK_TIME;
    cfgbuf_close_timeout_elapsed = 0;
    close_gtick = read_timer_tick();
    // Records may already be arriving: the activity and burst state are theirs too.
    EnterCriticalSection(&cs_cfgbuf);
    activity_reload();
    full_upload_gtick = 0;
    LeaveCriticalSection(&cs_cfgbuf);
}

DWORD cfgbuf_task(USER_PTR) {
    cfgbuf_task_startup();
    for (;;) {
        WORD type = 0;
        BYTE message[MAX_MESSAGE_LENGTH] = {};
        // The wait ends early when a queued request falls due, and then it is no quiet second.
        DWORD due = storage_due_in();
        BOOL shortened = due < static_cast<DWORD>(cfgbuf_task_time);
        int32_t wait = !shortened ? cfgbuf_task_time : due == 0 ? -1 : static_cast<int32_t>(due);
        HANDLE events[2] = {drain_event, 0};
        RET_CODE got = exec_message_pend2(cfgbuf_task_no, &type, message, sizeof message, wait,
                                          nullptr, drain_event ? 1 : 0, events);
        BOOL timed_out = got == EXEC_RET_TIMEOUT && !shortened;
        cfgbuf_task_pass(got == EXEC_RET_MAILBOX_FULL ? type : 0, message, timed_out);
        exec_task_return(cfgbuf_task_no);
    }
    return 0;
}

void cfgbuf_task_pass(WORD type, const void *message, BOOL timed_out) {
    cfgbuf_task_time = CFGBUF_TASK_TIME;
    cfgbuf_hooks.redis_pubsub_loop();
    cfgbuf_hooks.zebnet_wapi_user_refresh_execute();
    drain_answer();
    if (!timed_out && !cfgbuf_wait && storage_due_in() == 0)
        storage_run();
    if (type == CFGBUF_MSG_XPT_STORE) {
        WORD output;
        memcpy(&output, message, sizeof output);
        cfgbuf_hooks.router_xpt_store_execute(output);
    }
    if (timed_out) {
        BOOL *requests[] = {&cfgbuf_files_delete, &cfgbuf_net_rules_restart,
                            &cfgbuf_ipidfiles_delete, &cfgbuf_filecheck_required};
        const char *names[] = {"delete_configuration_files2", "cfgbuf_net_rules_modify",
                               "delete_ipid_files", "cfgsave_file_check"};
        for (int i = 0; i < 4; i++)
            if (*requests[i]) {
                cfgbuf_step_run(names[i]);
                *requests[i] = FALSE;
            }
        cfgbuf_hooks.xover_master_event(cfgbuf_hooks.console_online() ? 3 : 0);
        cfgbuf_hooks.variable_refresh();
        // The unit state and the serial number are written on a quiet second, so a failed
        // write is tried again at the next one.
        cfgbuf_step_run("zebstate_save");
        cfgbuf_step_run("pswd_output_serial_number");
    }
    BOOL ended = FALSE;
    if (timed_out || cfgbuf_wait) {
        storage_run();
        if (countdown(&cfgbuf_close_timeout_elapsed, &close_gtick) && cfg_file_fast_save)
            cfg_files_close();
        EnterCriticalSection(&cs_cfgbuf);
        LONG activity_left = cfgbuf_activity_elapsed;
        BOOL activity_ended = countdown(&activity_left, &activity_gtick);
        cfgbuf_activity_elapsed = activity_left;
        if (activity_ended) {
            dbg_printf("\nCfgBuf  config activity timed out ");
            if (cfgbuf_state == CFGS_INPROGRESS)
                cfgbuf_state = CFGS_DONE;
            full_upload_gtick = 0;
            refresh_all_tally = TRUE;
            cfgbuf_full_upload_state = FALSE;
            cfgbuf_full_upload_status();
            cfgbuf_intial_wait = FALSE;
            ended = TRUE;
        }
        LeaveCriticalSection(&cs_cfgbuf);
        if (cfgbuf_activity_elapsed == 0) {
            BOOL ip_changed = FALSE;
            if (cfgbuf_hooks.network_info_save() || cfgbuf_hooks.network_info_save2(&ip_changed)) {
                network_restart(ip_changed);
            } else if (!cfgbuf_hooks.gpiport_configure() && cfgbuf_startup) {
                dbg_printf("\ncfgbuf_startup done ");
                cfgbuf_startup = FALSE;
            }
            EnterCriticalSection(&cs_cfgbuf);
            if (full_upload_gtick)
                dbg_printf("\nfull upload complete (2) ");
            full_upload_gtick = 0;
            LeaveCriticalSection(&cs_cfgbuf);
        }
        if (ended) {
            memory_reported = TRUE;
            if (cfgbuf_full_refresh_request) {
                dbg_printf("\ncfgbuf: refresh all device status ");
                cfgbuf_hooks.tally_calc_post2(2);
                cfgbuf_full_refresh_request = FALSE;
            }
            if (refresh_all_tally) {
                dbg_printf("\ncfgbuf: refresh_all_tally update queue ");
                cfgbuf_hooks.tally_evaluate_request(EXP_NULL, -1, TRUE);
                refresh_all_tally = FALSE;
            }
        } else if (cfgbuf_activity_elapsed == 0) {
            cfgbuf_full_refresh_request = FALSE;
        }
    }
    // Copies between a web folder and the running configuration, asked for by web users.
    if (!timed_out)
        web_sub_dir_queue_run();
    if (cfgbuf_activity_elapsed == 0 && !cfgbuf_startup && !cfgbuf_wait && !ended) {
        for (int which = 0; which < 2; which++) {
            if (cfgbuf_hooks.ext_cfg_request(which, ext_first[which])) {
                ext_first[which] = FALSE;
                cfgbuf_post();
            } else {
                ext_first[which] = TRUE;
            }
        }
        cfgbuf_ringbuffer_data_get();
    }
}

// ---- Records ----

CFG_OUTCOME cfgbuf_message_run(const char *message, WORD length, WORD source, WORD priority,
                               WORD *consumed) {
    EnterCriticalSection(&cs_cfgbuf);
    activity_reload();
    burst_watch();
    LeaveCriticalSection(&cs_cfgbuf);
    length = std::min<WORD>(length, CFG_MESSAGE_BUFFER);
    // The vocabulary's own typing, not the record path's: it only decides what follows.
    WORD mtype = ZEBM_record_type(message, length, nullptr, nullptr);
    if (debug_flag[FLAG_SHOW_CFG_LOAD] && mtype < NUM_MSGTYPE)
        print_message(message, length, mtype);
    CFG_OUTCOME outcome = cfg_record_run(message, length, source, priority, consumed);
    if (mtype == MSGTYPE_DS || source == MSRC_FILE)
        cfgbuf_full_refresh_request = TRUE;
    cfgbuf_hooks.variable_refresh_event();
    return outcome;
}

void cfgbuf_message_execute(const char *message, WORD length, WORD source, WORD priority) {
    cfgbuf_message_run(message, length, source, priority, nullptr);
}

void cfgbuf_message_queue(const char *message, WORD length, WORD source, WORD priority) {
    cfgbuf_message_execute(message, length, source, priority);
}

void cfgbuf_message_queue_1(const char *message, WORD length, WORD source, WORD priority) {
    cfgbuf_hooks.variable_refresh_event();
    EnterCriticalSection(&cs_cfgbuf);
    _queueCFGBUF_after(0, message, std::min<WORD>(length, MAX_CFGBUF_LENGTH), source, priority,
                       cfgbuf_execute_queue.end, &cfgbuf_execute_queue.start,
                       &cfgbuf_execute_queue.end, __FILE__, __LINE__);
    cfgbuf_new_message = TRUE;
    LeaveCriticalSection(&cs_cfgbuf);
    cfgbuf_post();
}

BOOL cfgbuf_message_unqueue_1() {
    char record[420] = {};
    WORD mtype = 0, copied = 0, source = 0, priority = 0;
    EnterCriticalSection(&cs_cfgbuf);
    BOOL taken = cfgbuf_execute_queue.start != 0xFFFF &&
                 _unqueueCFGBUF(&mtype, record, sizeof record, &copied, &source, &priority,
                                cfgbuf_execute_queue.start, &cfgbuf_execute_queue.start,
                                &cfgbuf_execute_queue.end, __FILE__, __LINE__);
    LeaveCriticalSection(&cs_cfgbuf);
    if (!taken)
        return FALSE;
    cfgbuf_message_execute(record, copied, source, priority);
    cfgbuf_hooks.variable_refresh_event();
    return TRUE;
}

void _cfgbuf_message_store(BYTE sub_index, WORD mtype, const char *message, WORD length,
                           WORD source, WORD action, const char *, int) {
    if (debug_flag[FLAG_NO_CFG_SAVE])
        return;
    bool never_stored = source == MSRC_UNKNOWN || source == MSRC_FILE || source == MSRC_INTERNAL ||
                        source == MSRC_EXTERNAL || source == MSRC_GCF || source == MSRC_ZEBTM_TEMP;
    if (never_stored && action == CFGMSG_STORE)
        return;
    EnterCriticalSection(&cs_cfgbuf);
    if (cfgbuf_storage_queue.start == 0xFFFF)
        storage_oldest_tick = read_timer_tick();
    _queueCFGBUF_after(mtype, message, std::min<WORD>(length, MAX_CFGBUF_LENGTH), source,
                       static_cast<WORD>(action + 256 * sub_index), cfgbuf_storage_queue.end,
                       &cfgbuf_storage_queue.start, &cfgbuf_storage_queue.end, __FILE__, __LINE__);
    storage_pending = cfgbuf_storage_queue.start != 0xFFFF;
    if (cfgbuf_wait_enable && ++cfgbuf_qlength > HOLD_ON) {
        if (!cfgbuf_wait)
            dbg_printf("\nConsole wait on cfgbuf enforced ");
        cfgbuf_wait = TRUE;
    }
    if (source != MSRC_VC_PERM) {
        cfgbuf_new_message = TRUE;
        activity_reload();
    }
    LeaveCriticalSection(&cs_cfgbuf);
    cfgbuf_post();
}

BOOL cfgbuf_storage_execute() {
    char text[420] = {};
    WORD mtype = 0, copied = 0, source = 0, action = 0;
    EnterCriticalSection(&cs_cfgbuf);
    BOOL taken = cfgbuf_storage_queue.start != 0xFFFF &&
                 _unqueueCFGBUF(&mtype, text, sizeof text, &copied, &source, &action,
                                cfgbuf_storage_queue.start, &cfgbuf_storage_queue.start,
                                &cfgbuf_storage_queue.end, __FILE__, __LINE__);
    storage_pending = cfgbuf_storage_queue.start != 0xFFFF;
    if (taken && cfgbuf_wait_enable) {
        if (cfgbuf_qlength > 0)
            cfgbuf_qlength--;
        if (cfgbuf_qlength < HOLD_OFF) {
            if (cfgbuf_wait)
                dbg_printf("\nConsole wait on cfgbuf released ");
            cfgbuf_wait = FALSE;
        }
    }
    BOOL result = TRUE;
    if (!taken) {
        result = cfgbuf_new_message;
        cfgbuf_new_message = FALSE;
    }
    if (result && !(taken && source == MSRC_VC_PERM))
        activity_reload();
    LeaveCriticalSection(&cs_cfgbuf);
    if (!taken)
        return result;
    BYTE folder = static_cast<BYTE>(action >> 8);
    action &= 0xFF;
    BOOL done = TRUE;
    if (source == MSRC_WEBSOCK && action != CFGMSG_STORE)
        return TRUE; // the web channel's deletes are its own business
    if (action == CFGMSG_STORE)
        done = cfg_store_execute(folder, mtype, text, copied, source);
    else if (action == CFGMSG_DELMSG)
        done = cfg_delete_execute(folder, mtype, text, copied);
    else if (action == CFGMSG_DELIDX)
        done = cfg_delete_by_index_execute(folder, mtype, text, copied);
    cfgbuf_hooks.variable_refresh_event();
    if (mtype < NUM_MSGTYPE && cfg_message_type[mtype].filename[0] && mtype != MSGTYPE_PI &&
        mtype != MSGTYPE_PD) {
        if (!done)
            cfgbuf_state = CFGS_ERROR;
        else if (cfgbuf_state != CFGS_ERROR)
            cfgbuf_state = CFGS_INPROGRESS;
    }
    return TRUE;
}

BOOL cfgbuf_storage_drain(DWORD wait_ms) {
    if (!storage_pending.load())
        return TRUE;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    if (cfg_setup_thid != 0 && FindCurrentThreadId() == cfg_setup_thid) {
        // The buffer task itself asks (a restart it ran into): it writes the queue here when it
        // is between operations. Holding a lock it may be inside a store; a fatal report of its
        // own may have come from the middle of a queue change: then nothing is written.
        if (fatal_in_progress.load() || !holds_no_lock())
            return FALSE;
        storage_run(until);
        return !storage_pending.load();
    }
    if (cfgbuf_task_no == NULL_TASK || !drain_event)
        return FALSE;
    unsigned ticket = drain_asked.fetch_add(1) + 1;
    SetEvent(drain_event);
    while (static_cast<int>(drain_done.load() - ticket) < 0) {
        if (std::chrono::steady_clock::now() >= until)
            return FALSE;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return TRUE;
}

void cfgbuf_post() {
    if (cfgbuf_task_no != NULL_TASK)
        exec_message_send(cfgbuf_task_no, CFGBUF_MSG_POST, nullptr, 0);
}

void cfgbuf_task_messge_send(WORD msgtype, WORD count, const WORD *message) {
    if (cfgbuf_task_no != NULL_TASK)
        exec_message_send(cfgbuf_task_no, msgtype, message,
                          static_cast<WORD>(count * sizeof(WORD)));
}

// ---- Status ----

BOOL cfgbuf_activity() {
    return cfgbuf_activity_elapsed != 0 || cfgbuf_execute_queue.start != 0xFFFF;
}

BOOL cfgbuf_busy() {
    return cfgbuf_close_timeout_elapsed > 0;
}

BOOL cfgbuf_busy2() {
    return cfgbuf_activity_elapsed > 0 || cfgbuf_close_timeout_elapsed > 0;
}

BOOL cfgbuf_hold_console(DWORD delay) {
    if (!cfgbuf_wait_enable)
        return FALSE;
    if (delay) {
        if (cfgbuf_wait)
            Sleep(static_cast<DWORD>(cfgbuf_wait_time));
        return !cfgbuf_wait;
    }
    if (!cfgbuf_wait) {
        hold_timer = 0;
        return FALSE;
    }
    if (hold_timer == 0) {
        hold_timer = cfgbuf_wait_time;
        hold_gtick = read_timer_tick();
        return TRUE;
    }
    if (countdown(&hold_timer, &hold_gtick))
        return FALSE;
    return TRUE;
}

BOOL cfgbuf_full_upload_status() {
    BOOL state = cfgbuf_full_upload_state;
    if (full_upload_state_report.exchange(state) != state)
        log_error(ERR_DEBUG, state ? "Full Upload Started!" : "Full Upload Done!");
    return state;
}

// ---- Ring buffer ----

WORD cfgbuf_ringbuffer_handler_register(CFGBUF_RINGBUF_HDLR handler) {
    for (WORD i = 0; i < ring_handlers.count; i++)
        if (ring_handlers.fn[i] == handler)
            return i;
    if (!handler || ring_handlers.count >= CFGBUF_RB_HANDLERS)
        return 0xFFFF;
    ring_handlers.fn[ring_handlers.count] = handler;
    return ring_handlers.count++;
}

void cfgbuf_lock_enter() {
    EnterCriticalSection(&cs_cfgbuf);
}

void cfgbuf_lock_exit() {
    LeaveCriticalSection(&cs_cfgbuf);
}

DWORD cfgbuf_ringbuffer_free() {
    return (cfgbuf_ringbuffer_get - cfgbuf_ringbuffer_put - 1) % CFGBUF_RB_LENGTH;
}

DWORD cfgbuf_ringbuffer_data_put_nolock(const void *buffer, DWORD length) {
    if (length > cfgbuf_ringbuffer_free()) {
        report_error(ERR_WARNING, "cfgbuf ring buffer full");
        return 0;
    }
    const BYTE *in = static_cast<const BYTE *>(buffer);
    for (DWORD i = 0; i < length; i++)
        cfgbuf_ringbuffer[(cfgbuf_ringbuffer_put + i) % CFGBUF_RB_LENGTH] = in[i];
    cfgbuf_ringbuffer_put = (cfgbuf_ringbuffer_put + length) % CFGBUF_RB_LENGTH;
    return length;
}

BOOL cfgbuf_ringbuffer_entry_put(WORD handler, const void *data, WORD length) {
    if (handler >= ring_handlers.count || length > 0xFFFF - CFGBUF_RB_HEADER) {
        report_error(ERR_WARNING, "cfgbuf ring buffer entry refused");
        return FALSE;
    }
    BYTE header[CFGBUF_RB_HEADER] = {};
    WORD total = static_cast<WORD>(length + CFGBUF_RB_HEADER);
    uint64_t index = handler;
    memcpy(header, &total, 2);
    memcpy(header + 2, &index, 8);
    memcpy(header + 10, &index, 8);
    cfgbuf_lock_enter();
    BOOL fits = total <= cfgbuf_ringbuffer_free();
    if (fits) {
        cfgbuf_ringbuffer_data_put_nolock(header, sizeof header);
        cfgbuf_ringbuffer_data_put_nolock(data, length);
    } else {
        report_error(ERR_WARNING, "cfgbuf ring buffer full");
    }
    cfgbuf_lock_exit();
    if (fits)
        cfgbuf_post();
    return fits;
}

void cfgbuf_ringbuffer_data_get() {
    cfgbuf_lock_enter();
    if (cfgbuf_ringbuffer_put != cfgbuf_ringbuffer_get) {
        BYTE header[CFGBUF_RB_HEADER];
        for (DWORD i = 0; i < sizeof header; i++)
            header[i] = cfgbuf_ringbuffer[(cfgbuf_ringbuffer_get + i) % CFGBUF_RB_LENGTH];
        WORD total;
        uint64_t first, second;
        memcpy(&total, header, 2);
        memcpy(&first, header + 2, 8);
        memcpy(&second, header + 10, 8);
        if (first != second || first >= ring_handlers.count || total < CFGBUF_RB_HEADER) {
            cfgbuf_lock_exit();
            report_error(ERR_FATAL, "cfgbuf ring buffer entry");
            return;
        }
        ring_handlers.fn[first](cfgbuf_ringbuffer,
                                (cfgbuf_ringbuffer_get + CFGBUF_RB_HEADER) % CFGBUF_RB_LENGTH,
                                CFGBUF_RB_LENGTH);
        cfgbuf_ringbuffer_get = (cfgbuf_ringbuffer_get + total) % CFGBUF_RB_LENGTH;
    }
    cfgbuf_lock_exit();
}

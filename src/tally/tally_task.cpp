// The tally task and the posts other threads make to it. Its timing is one message wait with a
// variable time-out and a set of count-downs checked on every return from the wait: the
// hold-off, name migration, the pending change list, the forced periodic step and the
// evaluate-all delay. The periodic step runs either a requested refresh (update or evaluation,
// each with its own scan positions) or one step of the endless background scans.
#include "tally/task.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

#include "cfg/cfgbuf.h"
#include "cfg/cfgstore.h"
#include "comm/commvar.h"
#include "comm/devmodel.h"
#include "comm/devsetup.h"
#include "comm/ports.h"
#include "core/settings.h"
#include "exec/ets.h"
#include "exec/mailbox.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/taskcheck.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "queue/queuevalue.h"
#include "router/router.h"
#include "router/take.h"
#include "statdev/names.h"
#include "statdev/refresh.h"
#include "tally/exp.h"
#include "tally/sdvtally.h"
#include "tally/trace.h"
#include "util/snprintf.h"

TASKHDL tally_task_no = NULL_TASK;
TASKHDL refresh_task_no = NULL_TASK;
DWORD tally_task_thread_id = 0xFFFFFFFF;
std::atomic<BOOL> tally_task_running{FALSE};
DWORD tally_message_event[NUM_TALLY_MESSAGE_EVENT];
int32_t tally_single_time = 3000;

namespace {

constexpr int DEBUG_FLAG_TLYQ_DEBUG = 0x47;      // "7 - TlyQ Debug"
constexpr int DEBUG_FLAG_TLYQ_BGND_OFF = 0x48;   // "8 - TlyQ Bgnd off"
constexpr int DEBUG_FLAG_TLYQ_RECOMM_OFF = 0x49; // "9 - TlyQ ReComm off"
constexpr int32_t NAME_MIGRATE_TIME = 15000;
constexpr int32_t PENDING_TIME = 15000;
constexpr int32_t HOLDOFF_WAIT = 50;
constexpr int32_t IDLE_WAIT = 500;
constexpr WORD MESSAGE_BUFFER = 240;
constexpr WORD WEB_ALL_CLIENTS = 8;

// A count-down in ms: each check takes off the time since the last stamp and restamps.
struct Countdown {
    int32_t value = 0;
    DWORD stamp = 0;
};

CRITICAL_SECTION cs_tally_holdoff;
CRITICAL_SECTION cs_tally_event;
// The other count-downs are set from any thread and run by the task.
std::mutex timers_lock;
HANDLE tally_wait_ctrl;
BOOL locks_made = FALSE;

Countdown holdoff;
Countdown name_migrate;
Countdown pending;
Countdown single_timer;
Countdown evaluate_all;
int32_t evaluate_all_repeats;

// Posts counted by origin: every task posts, so the counts are atomic.
std::atomic<BYTE> tally_event[96];
std::atomic<BYTE> tally_calc_count;
// A status change whose message the message store refused: the post wakes the task without a
// message instead, and the task runs the pass on its next return from the wait, whatever woke
// it, rather than leaving the change to a time-out that a stream of other messages may put off.
std::atomic<bool> change_unsent{false};

// One thread at a time runs a pass: the task, or a thread running one for it (tally_pass_hold).
std::recursive_mutex pass_mutex;
// Set while the thread runs a pass for the task.
thread_local bool executing_for_task = false;

// The update list: objects whose dependencies the task rebuilds at the head of its loop.
struct UpdateEntry {
    DWORD index;
    BYTE type;
};
std::mutex update_list_lock;
std::deque<UpdateEntry> update_list;
BOOL refresh_execute_first = TRUE;

// Refresh and evaluation requests made while the configuration is busy, sent by the task once
// it is quiet: during a burst of records they would only start the same walk over and over,
// but a request that is dropped leaves its displays showing what they showed before. Each
// request is kept once; past the bound the kind's full refresh stands for them all.
struct Deferred {
    WORD type; // EXECMSG_UPDATE_T00BJ or EXECMSG_EVALUATE_T00BJ
    DWORD display_type;
    DWORD index;
    bool operator==(const Deferred &) const = default;
};
constexpr size_t DEFERRED_MAX = 256;
std::mutex deferred_lock;
std::vector<Deferred> deferred;
std::atomic<bool> deferred_waiting{false};
// An on-air trace asked for while the configuration files are busy, run once they are not.
std::atomic<bool> trace_deferred{false};

// Refresh machines. Each refresh has its own scan positions, so that one started while the
// other runs never ends the other's pass early.
int update_state;
int evaluation_state;
STATDEV_SCAN_CTRL update_statdev;
STATDEV_SCAN_CTRL evaluation_statdev;
STATDEV_SCAN_CTRL background_statdev;
MEMIDX update_roc;
MEMIDX evaluation_roc;
MEMIDX background_roc;

void countdown_set(Countdown &c, int32_t value) {
    c.value = value;
    c.stamp = read_timer_tick();
}

// Counts a running count-down down; TRUE once when it runs out (it stays at 0).
BOOL countdown_expired(Countdown &c) {
    if (c.value <= 0)
        return FALSE;
    DWORD now = read_timer_tick();
    c.value -= static_cast<int32_t>(now - c.stamp);
    c.stamp = now;
    if (c.value > 0)
        return FALSE;
    c.value = 0;
    return TRUE;
}

BOOL bgnd_off() {
    return debug_flag[DEBUG_FLAG_TLYQ_BGND_OFF];
}

BOOL tlyq_debug() {
    return debug_flag[DEBUG_FLAG_TLYQ_DEBUG];
}

void send_pair(WORD type, DWORD display_type, DWORD index, const char *file, int line) {
    DWORD body[2] = {display_type, index};
    _exec_message_send(tally_task_no, type, body, sizeof body, file, line);
}

// A full refresh of a kind: what the task's message handling takes for "everything".
Deferred full_request(WORD type) {
    return {type, EXP_NULL, type == EXECMSG_UPDATE_T00BJ ? 0xFFFFu : NULL_TOOBJ_INDEX};
}

bool is_full(const Deferred &d) {
    return d.display_type == 0 || d.index == 0xFFFF;
}

void defer(WORD type, DWORD display_type, DWORD index) {
    Deferred d = {type, display_type, index};
    std::lock_guard<std::mutex> guard(deferred_lock);
    auto full = std::find_if(deferred.begin(), deferred.end(),
                             [type](const Deferred &e) { return e.type == type && is_full(e); });
    if (full != deferred.end() || std::find(deferred.begin(), deferred.end(), d) != deferred.end())
        return;
    if (is_full(d) || deferred.size() >= DEFERRED_MAX) {
        // The full refresh covers every single request of its kind.
        std::erase_if(deferred, [type](const Deferred &e) { return e.type == type; });
        d = full_request(type);
    }
    deferred.push_back(d);
    deferred_waiting = true;
}

// Sends what was put off once the configuration is quiet; the task takes it with its next wait.
void deferred_send() {
    if (trace_deferred && !cfgbuf_busy2() && trace_deferred.exchange(false))
        exec_message_send(tally_task_no, EXECMSG_EVALUATE_ONAIR_TRACE, nullptr, 0);
    if (!deferred_waiting || cfgbuf_activity())
        return;
    std::vector<Deferred> taken;
    {
        std::lock_guard<std::mutex> guard(deferred_lock);
        taken.swap(deferred);
        deferred_waiting = false;
    }
    for (const Deferred &d : taken)
        send_pair(d.type, d.display_type, d.index, __FILE__, __LINE__);
}

// TRUE while the hold-off runs (counted down here).
BOOL holdoff_running() {
    EnterCriticalSection(&cs_tally_holdoff);
    countdown_expired(holdoff);
    BOOL running = holdoff.value > 0;
    LeaveCriticalSection(&cs_tally_holdoff);
    return running;
}

void status_change_pass() {
    EnterCriticalSection(&cs_tally_event);
    DWORD &n = tally_message_event[EXECMSG_EVALUATE_NONSTATIC];
    if (n > 1)
        n = 1;
    else if (n == 1)
        n = 0;
    LeaveCriticalSection(&cs_tally_event);
    _tally_queue_change_list_execute(__FILE__, __LINE__);
    trace_all_onair();
    trace_all_tally_areas();
    tally_wait_end();
}

void update_refresh_step() {
    BOOL statdev_done, roc_done, web_done;
    if (update_state == 1) {
        if (tlyq_debug())
            dbg_printf("\nRefreshing all update queues ");
        statdev_done = statdev_update_refresh_next(&update_statdev, TRUE);
        roc_done = roc_update_refresh_next(&update_roc);
        web_done = tally_hooks.wapi_ir_request_execute(WEB_ALL_CLIENTS, TRUE);
    } else {
        statdev_done = roc_done = TRUE;
        if (!update_statdev.done)
            statdev_done = statdev_update_refresh_next(&update_statdev, FALSE);
        if (update_roc != 0)
            roc_done = roc_update_refresh_next(&update_roc);
        web_done = tally_hooks.wapi_ir_request_execute(WEB_ALL_CLIENTS, FALSE);
    }
    update_state = statdev_done && roc_done && web_done ? 0 : 2;
}

void evaluation_refresh_step() {
    BOOL statdev_done, roc_done;
    if (evaluation_state == 1) {
        if (tlyq_debug())
            dbg_printf("\nRefreshing all evaluation queues repeat count=%d of %d ",
                       tally_evaluate_all_repeat_count_value - evaluate_all_repeats,
                       tally_evaluate_all_repeat_count_value);
        statdev_done = statdev_evaluation_refresh_next(&evaluation_statdev, TRUE);
        roc_done = roc_evaluation_refresh_next(&evaluation_roc);
    } else {
        statdev_done = roc_done = TRUE;
        if (!evaluation_statdev.done)
            statdev_done = statdev_evaluation_refresh_next(&evaluation_statdev, FALSE);
        if (evaluation_roc != 0)
            roc_done = roc_evaluation_refresh_next(&evaluation_roc);
    }
    evaluation_state = statdev_done && roc_done ? 0 : 2;
}

// The update refresh goes first; the evaluation refresh advances while it is idle.
void refresh_machines_step() {
    if (update_state)
        update_refresh_step();
    else if (evaluation_state)
        evaluation_refresh_step();
}

void evaluate_all_timer_step() {
    std::lock_guard<std::mutex> guard(timers_lock);
    if (bgnd_off()) {
        evaluate_all.value = 0;
        return;
    }
    if (!countdown_expired(evaluate_all))
        return;
    if (evaluation_state) {
        countdown_set(evaluate_all, tally_evaluate_all_timer_value);
    } else if (evaluate_all_repeats <= 0) {
        evaluate_all.value = 0;
        if (tlyq_debug())
            dbg_printf("\nGeneral evaluation procedure repeats completed ");
    } else {
        if (tlyq_debug())
            dbg_printf("\nGeneral evaluation procedure being repeated ");
        evaluation_state = 1;
        countdown_set(evaluate_all, tally_evaluate_all_timer_value);
        evaluate_all_repeats--;
    }
}

// The periodic step; TRUE when it found unconsumed status changes on a time-out and so the
// step is to be handled as a status-change message.
BOOL periodic_step(BOOL for_timeout) {
    EnterCriticalSection(&cs_tally_event);
    BOOL unconsumed = tally_message_event[EXECMSG_EVALUATE_NONSTATIC] != 0;
    LeaveCriticalSection(&cs_tally_event);
    evaluate_all_timer_step();
    if (unconsumed && for_timeout)
        return TRUE;
    if (bgnd_off() || update_state || evaluation_state) {
        refresh_machines_step();
    } else {
        statdev_update_refresh_next(&background_statdev, FALSE);
        roc_update_refresh_next(&background_roc);
    }
    return FALSE;
}

void handle_message(WORD type, const DWORD *body) {
    DWORD display_type = body[0];
    DWORD index = body[1];
    switch (type) {
    case EXECMSG_SINGLE_EVALUATION_REQUEST:
        if (display_type == EXP_STATDEV)
            tally_single(index);
        else if (display_type == EXP_ROPC)
            roc_evaluate_single(static_cast<WORD>(index & 0xFFFF));
        break;
    case EXECMSG_EVALUATE_NONSTATIC:
        status_change_pass();
        break;
    case EXECMSG_UPDATE_T00BJ:
        if (display_type != 0 && index != 0xFFFF)
            tally_single_update(static_cast<WORD>(display_type), index);
        else if (!bgnd_off())
            update_state = 1;
        break;
    case EXECMSG_EVALUATE_T00BJ:
        if (display_type != 0 && index != 0xFFFF) {
            dbg_printf("\nsingle device evaluation requested (%d,%d) ",
                       static_cast<int>(display_type), static_cast<int>(index));
            tally_single_evaluate(static_cast<WORD>(display_type), index);
        } else if (!bgnd_off()) {
            evaluation_state = 1;
        }
        break;
    case EXECMSG_UPDATE_T00BJ_TEST:
        update_state = 1;
        break;
    case EXECMSG_EVALUATE_T00BJ_TEST:
        evaluation_state = 1;
        dbg_printf("\nGeneral evaluation procedure test ");
        break;
    case EXECMSG_EVALUATE_ONAIR_TRACE:
        trace_all_onair();
        trace_all_tally_areas();
        break;
    default:
        // Only this program posts to the task.
        report_error(ERR_FATAL, "");
        break;
    }
}

void scan_positions_start() {
    update_statdev = evaluation_statdev = background_statdev = STATDEV_SCAN_CTRL_INIT;
    update_roc = evaluation_roc = background_roc = 0;
}

DWORD tally_task(USER_PTR) {
    scan_positions_start();
    tally_task_thread_id = GetCurrentThreadId_raw();
    cfg_setup_wait();
    comm_wait(-1);
    exec_task_delay(0, 20);
    exec_task_report_setup(GetCurrentThread());
    {
        tally_pass_hold pass;
        tally_task_start();
    }
    while (!exec_task_return(tally_task_no))
        tally_task_loop_once(0);
    return 0;
}

} // namespace

BOOL tally_task_init() {
    if (!locks_made) {
        InitializeCriticalSection(&cs_tally_holdoff, 0);
        InitializeCriticalSection(&cs_tally_event, 0);
        tally_wait_ctrl = CreateEvent(nullptr, TRUE, FALSE, "tally_wait");
        locks_made = TRUE;
    } else {
        ResetEvent(tally_wait_ctrl);
    }
    holdoff = Countdown{};
    name_migrate = pending = single_timer = evaluate_all = Countdown{};
    evaluate_all_repeats = 0;
    tally_start_time = -1;
    tally_task_running = FALSE;
    memset(tally_message_event, 0, sizeof tally_message_event);
    for (std::atomic<BYTE> &count : tally_event)
        count = 0;
    tally_calc_count = 0;
    change_unsent = false;
    {
        std::lock_guard<std::mutex> guard(update_list_lock);
        update_list.clear();
    }
    refresh_execute_first = TRUE;
    {
        std::lock_guard<std::mutex> guard(deferred_lock);
        deferred.clear();
        deferred_waiting = false;
    }
    trace_deferred = false;
    update_state = evaluation_state = 0;
    scan_positions_start();
    if (tally_task_no == NULL_TASK) {
        tally_task_no = exec_task_assign();
        if (tally_task_no != NULL_TASK)
            exec_message_setup_ex(tally_task_no, TRUE, TRUE);
    }
    return TRUE;
}

void tally_setup() {
    if (tally_task_no == NULL_TASK) {
        report_error(ERR_FATAL, "");
        return;
    }
    exec_task_create(tally_task_no, tally_task, EXPRESSION_TASK_STACK,
                     tally_task_priority_high ? 0 : 1, 0, 0);
    refresh_task_start();
}

void tally_task_start() {
    scan_positions_start();
    {
        std::lock_guard<std::mutex> guard(timers_lock);
        countdown_set(name_migrate, NAME_MIGRATE_TIME);
        if (tally_start_time == 0)
            tally_start_time = static_cast<int32_t>(read_timer_tick() & 0x7FFFFFFF);
        countdown_set(single_timer, tally_single_time);
        evaluate_all.value = 0;
    }
    tally_task_running = TRUE;
    tally_general(TRUE);
    comm_change_update(EXP_NULL, 0xFFFF);
    update_state = evaluation_state = 0;
}

void tally_task_loop_once(int32_t wait_ms) {
    {
        tally_pass_hold pass;
        tally_refresh_execute();
        deferred_send();
    }
    // A hold-off is waited out without taking messages, so that requests sent meanwhile are
    // handled after it rather than dropped.
    if (holdoff_running()) {
        if (wait_ms >= 0)
            exec_task_delay(0, HOLDOFF_WAIT);
        if (holdoff_running())
            return;
    }
    int32_t timeout = update_state || evaluation_state ? tally_evaluate_all_interval : IDLE_WAIT;
    if (wait_ms < 0)
        timeout = -1;
    else if (wait_ms > 0 && wait_ms < timeout)
        timeout = wait_ms;
    WORD type = 0;
    DWORD body[MESSAGE_BUFFER / sizeof(DWORD)] = {};
    RET_CODE result = exec_message_pend(tally_task_no, &type, body, sizeof body, timeout, nullptr);
    tally_pass_hold pass;

    BOOL migrate, pending_out;
    {
        std::lock_guard<std::mutex> guard(timers_lock);
        migrate = countdown_expired(name_migrate);
        if (migrate)
            countdown_set(name_migrate, NAME_MIGRATE_TIME);
        pending_out = countdown_expired(pending);
    }
    if (migrate)
        trace_and_migrate_names();
    if (pending_out)
        _tally_queue_change_list_execute(__FILE__, __LINE__);
    if (change_unsent.exchange(false))
        status_change_pass();

    switch (result) {
    case EXEC_RET_TIMEOUT:
    case EXEC_RET_MAILBOX_EMPTY:
        if (periodic_step(TRUE))
            status_change_pass();
        return;
    case EXEC_RET_MAILBOX_FULL: {
        BOOL forced;
        {
            std::lock_guard<std::mutex> guard(timers_lock);
            forced = countdown_expired(single_timer);
            if (forced)
                countdown_set(single_timer, tally_single_time);
        }
        if (forced)
            periodic_step(FALSE);
        handle_message(type, body);
        return;
    }
    case EXEC_RET_MAILBOX_FLAGGED:
        return; // woken to look at the executive's end request
    default:
        report_error(ERR_FATAL, "");
        return;
    }
}

int tally_update_refresh_state() {
    return update_state;
}

int tally_evaluation_refresh_state() {
    return evaluation_state;
}

namespace {

// A thread's hold on its status-change posts: how deep, and whether a post it held back would
// have sent the task its message.
thread_local int post_hold_depth = 0;
thread_local bool post_held = false;
thread_local bool post_execute_here = false;

// Work the pass run on this thread asked of the drivers, run once it is over (tally_pass_then).
struct PassThen {
    void (*run)(void *);
    void *arg;
};
constexpr int PASS_THEN_MAX = 16;
thread_local std::array<PassThen, PASS_THEN_MAX> pass_then;
thread_local int pass_then_count = 0;

void status_change_send() {
    if (exec_message_send(tally_task_no, EXECMSG_EVALUATE_NONSTATIC, nullptr, 0) ==
        NULL_QUEUE_INDEX) {
        change_unsent = true;
        exec_message_wake(tally_task_no);
    }
}

// The task's status-change pass run on this thread for it, where nothing can stand in the way:
// the thread holds no checked lock, no hold-off runs and the task is between passes. FALSE
// when it did not run.
bool pass_here() {
    if (rws_thread_holds_checked_lock() || holdoff_running())
        return false;
    std::unique_lock<std::recursive_mutex> pass(pass_mutex, std::try_to_lock);
    if (!pass.owns_lock())
        return false;
    executing_for_task = true;
    status_change_pass();
    executing_for_task = false;
    pass.unlock();
    // What the pass asked of the drivers to be run here: taken off first, as a run may start
    // another pass of its own on this thread.
    std::array<PassThen, PASS_THEN_MAX> runs = pass_then;
    int count = std::exchange(pass_then_count, 0);
    for (int n = 0; n < count; n++)
        runs[n].run(runs[n].arg);
    return true;
}

} // namespace

BOOL tally_pass_then(void (*run)(void *), void *arg) {
    if (!executing_for_task || run == nullptr || pass_then_count >= PASS_THEN_MAX)
        return FALSE;
    pass_then[pass_then_count++] = {run, arg};
    return TRUE;
}

tally_pass_hold::tally_pass_hold() {
    pass_mutex.lock();
}

tally_pass_hold::~tally_pass_hold() {
    pass_mutex.unlock();
}

void _tally_calc_post(WORD origin, const char *, int) {
    if (!tally_task_running || tally_task_no == NULL_TASK)
        return;
    tally_calc_count++;
    if (origin < std::size(tally_event))
        tally_event[origin]++;
    if (origin != TEO_STATUS_CHANGE)
        return;
    EnterCriticalSection(&cs_tally_event);
    DWORD n = tally_message_event[EXECMSG_EVALUATE_NONSTATIC]++;
    LeaveCriticalSection(&cs_tally_event);
    // A change only counted is picked up by the task's next time-out.
    if (tally_hooks.ExtPortTrafficBusy(0))
        return;
    if (n > 1)
        return;
    // Counted now, so that a pass the task runs meanwhile takes the change with the others;
    // the message waits for the hold's end.
    if (post_hold_depth > 0) {
        post_held = true;
        return;
    }
    status_change_send();
}

void tally_post_hold_begin(BOOL execute) {
    post_hold_depth++;
    if (execute)
        post_execute_here = true;
}

void tally_post_hold_end() {
    if (post_hold_depth <= 0) {
        report_error(ERR_SOFTWARE, "tally post hold ended without a begin");
        return;
    }
    if (--post_hold_depth > 0)
        return;
    bool execute = std::exchange(post_execute_here, false);
    if (!std::exchange(post_held, false))
        return;
    // The task may have gone since the post was held: a post it would ignore now is dropped.
    if (!tally_task_running || tally_task_no == NULL_TASK)
        return;
    if (!execute || !pass_here())
        status_change_send();
}

void _tally_calc_post2(WORD origin, const char *file, int line) {
    if (tally_task_no != NULL_TASK)
        _tally_calc_post(origin, file, line);
}

void _tally_single_evaluation_request(WORD display_type, DWORD device_index, const char *file,
                                      int line) {
    if (tally_task_no != NULL_TASK)
        send_pair(EXECMSG_SINGLE_EVALUATION_REQUEST, display_type, device_index, file, line);
}

void tally_update_queue_refresh_request(WORD display_type, DWORD device_index, BOOL force) {
    if (tally_task_no == NULL_TASK)
        return;
    if (!force && cfgbuf_activity())
        defer(EXECMSG_UPDATE_T00BJ, display_type, device_index);
    else
        send_pair(EXECMSG_UPDATE_T00BJ, display_type, device_index, __FILE__, __LINE__);
}

void tally_evaluate_request(int display_type, int device_index, BOOL force) {
    if (tally_task_no == NULL_TASK)
        return;
    auto index = static_cast<DWORD>(device_index);
    if (display_type != 0 && !statdev_index_is_valid(display_type, index, TRUE)) {
        report_error(ERR_FATAL, "");
        return;
    }
    if (!force && cfgbuf_activity())
        defer(EXECMSG_EVALUATE_T00BJ, static_cast<DWORD>(display_type), index);
    else
        send_pair(EXECMSG_EVALUATE_T00BJ, static_cast<DWORD>(display_type), index, __FILE__,
                  __LINE__);
}

void tally_update_queue_refresh_test_request() {
    if (tally_task_no != NULL_TASK)
        exec_message_send(tally_task_no, EXECMSG_UPDATE_T00BJ_TEST, nullptr, 0);
}

void tally_evaluate_test_request() {
    if (tally_task_no != NULL_TASK)
        exec_message_send(tally_task_no, EXECMSG_EVALUATE_T00BJ_TEST, nullptr, 0);
}

void tally_onair_trace_request(BOOL force) {
    if (tally_task_no == NULL_TASK)
        return;
    if (!force && cfgbuf_busy2())
        trace_deferred = true;
    else
        exec_message_send(tally_task_no, EXECMSG_EVALUATE_ONAIR_TRACE, nullptr, 0);
}

void _tally_evaluate_all_request(BOOL request, const char *, int) {
    if (!request || debug_flag[DEBUG_FLAG_TLYQ_RECOMM_OFF])
        return;
    std::lock_guard<std::mutex> guard(timers_lock);
    countdown_set(evaluate_all, tally_evaluate_all_timer_value);
    evaluate_all_repeats = tally_evaluate_all_repeat_count_value;
}

void tally_hold(BOOL hold) {
    EnterCriticalSection(&cs_tally_holdoff);
    if (hold)
        countdown_set(holdoff, tally_holdoff_time);
    else
        holdoff.value = 0;
    LeaveCriticalSection(&cs_tally_holdoff);
    if (!hold)
        tally_calc_post();
}

void tally_name_migrate_time_holdoff() {
    std::lock_guard<std::mutex> guard(timers_lock);
    countdown_set(name_migrate, NAME_MIGRATE_TIME);
}

void tally_pending_set() {
    std::lock_guard<std::mutex> guard(timers_lock);
    countdown_set(pending, PENDING_TIME);
}

void _tally_refresh_request(DWORD tooidx, BYTE tootype, const char *, int) {
    std::lock_guard<std::mutex> guard(update_list_lock);
    update_list.push_back({tooidx, tootype});
}

void tally_sdr_update_request(SDVIDX) {}

BOOL is_tally_task() {
    if (executing_for_task)
        return TRUE;
    if (tally_task_no == NULL_TASK || refresh_task_no == NULL_TASK)
        return FALSE;
    THREAD_HANDLE self = GetCurrentThreadId_raw();
    return self == exec_thread_handle(tally_task_no) || self == exec_thread_handle(refresh_task_no);
}

BOOL in_tally_task(char *thread_name, DWORD thread_name_length) {
    DWORD self = GetCurrentThreadId_raw();
    if (tally_task_thread_id == 0xFFFFFFFF || tally_task_thread_id == self)
        return TRUE;
    if (thread_name && thread_name_length)
        EtsGetDebugName(self, thread_name, thread_name_length);
    return FALSE;
}

void tally_index_clear() {
    scan_positions_start();
}

void tally_wait() {
    WaitForSingleObject(tally_wait_ctrl, INFINITE);
}

void tally_wait_start() {
    ResetEvent(tally_wait_ctrl);
}

void tally_wait_end() {
    SetEvent(tally_wait_ctrl);
}

void tally_single_update(WORD display_type, DWORD device_index) {
    if (display_type == EXP_STATDEV) {
        statdev_single_update(device_index);
    } else if (display_type == EXP_ROPC) {
        tally_queue_roc_debug_lock(TRUE);
        roc_single_update(device_index);
        tally_queue_roc_debug_unlock(TRUE);
    }
}

void tally_single_evaluate(WORD display_type, DWORD tally_output_object) {
    BYTE type = tally_queue_output_object_type(display_type, tally_output_object);
    if (type != 0)
        _tally_queue_output_object_request_evaluate(tally_output_object, type, __FILE__, __LINE__);
}

// Evaluates every status device on the ports of one display family that the tally task
// evaluates itself, one read-locked port at a time.
static void family_evaluate(WORD model, const TALLY_PORT_WALK &walk) {
    WORD lport = 0xFFFF, current = 0xFFFF, next = 0xFFFF;
    for (BOOL held = walk.lock(&lport, &current, &next); held;
         held = walk.lock(&lport, &current, &next)) {
        if (const COMCTRL *port = get_logical_port_info(model, lport)) {
            uint64_t entry = 0;
            for (WORD at = port->device_list.start; at != NULL_QINDEX;) {
                at = queueDD_forward(&entry, at);
                tally_single(static_cast<SDVIDX>(entry)); // the low half: the device index
            }
        }
        if (!walk.unlock(lport, &current, &next))
            break;
    }
}

void tally_general(BOOL all) {
    tally_hooks.sonyname_output_trace();
    tally_hooks.sonyname_input_trace();
    tally_queue_roc_debug_lock(FALSE);
    router_control_update(all);
    tally_queue_roc_debug_unlock(FALSE);
    router_control_lock2();
    comm_remove_lock();
    trace_all_onair();
    trace_all_tally_areas();
    tally_hooks.koq_msg_intensity_update();
    tally_hooks.tsl_msg_intensity_update();
    tally_hooks.koq3590e_msg_intensity_update();
    family_evaluate(RM_KOQ9050, tally_hooks.koq9050_ports);
    family_evaluate(RM_KLDOHDLR, tally_hooks.kldo_ports);
    family_evaluate(RM_ZANDHDLR, tally_hooks.zndr_ports);
    comm_remove_unlock();
    router_control_unlock2();
    _tally_queue_change_list_execute(__FILE__, __LINE__);
}

void tally_refresh_execute() {
    BOOL first = refresh_execute_first;
    if (first)
        std_printf("\nexecuting initial evaluation updates ...");
    for (;;) {
        UpdateEntry e;
        {
            std::lock_guard<std::mutex> guard(update_list_lock);
            if (update_list.empty())
                break;
            e = update_list.front();
            update_list.pop_front();
        }
        switch (e.type) {
        case TOOBJ_UMD:
        case TOOBJ_GPO:
            statdev_single_update(e.index);
            break;
        case TOOBJ_ROC:
            tally_queue_roc_debug_lock(TRUE);
            roc_single_update(e.index);
            tally_queue_roc_debug_unlock(TRUE);
            break;
        case TOOBJ_BTN:
            break;
        default:
            report_error(ERR_FATAL, "");
            break;
        }
    }
    if (first) {
        std_printf("\n Finished initial evaluation updates");
        refresh_execute_first = FALSE;
    }
}

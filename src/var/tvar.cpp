// Timed variables: "*T" writes start, restart or end a countdown; the timer task counts every
// running countdown down by the time since its own start or last round, so a countdown started
// while the task waited never loses time it did not run.
#include "var/tvar.h"

#include <cstdlib>
#include <cstring>

#include "exec/mailbox.h"
#include "exec/report.h"
#include "exec/rws.h"
#include "exec/tick.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/locklevel.h"
#include "queue/queue.h"
#include "util/parse.h"
#include "var/named.h"
#include "var/varhooks.h"

namespace {

const char TVAR_NAME[] = "*T";

RW_SEMAPHORE rws_tvar;
MAILBOX tvar_timer_rdy;
QUEUE_START tvar_queue = {NULL_QINDEX, NULL_QINDEX};
TASKHDL tvar_task_no = NULL_TASK;
bool tvar_ready = false;

// A decimal number of milliseconds; any other text (the variable may hold one) counts as 0.
LONG tvar_number(const char *text) {
    int64_t n;
    if (!parse_number(text, 10, INT64_MIN, INT64_MAX, &n, nullptr) || n <= 0)
        return 0;
    return n > MAX_TVAR_TIME - 1 ? MAX_TVAR_TIME - 1 : static_cast<LONG>(n);
}

void tvar_post() {
    MAILBOX_DATA data{};
    exec_mailbox_post(&data, &tvar_timer_rdy);
}

struct binding {
    WORD display_type;
    int display_model;
    WORD pport, port_idx;
    DWORD display_index;
    MEMIDX varidx;
};

DWORD tvar_timer_task(USER_PTR) {
    LONG tvar_timer = MAX_TVAR_TIME;
    for (;;) {
        DWORD wait = tvar_timer == MAX_TVAR_TIME ? 15000 : static_cast<DWORD>(tvar_timer);
        RET_CODE rc = exec_mailbox_pend(nullptr, &tvar_timer_rdy, wait ? wait : 1);
        if (debug_flag[0])
            dbg_printf("\n%-10s pend_time %ld (%s) tvart %ld ", "tvar_task",
                       static_cast<long>(wait), rc == RET_OK ? "post" : "tout",
                       static_cast<long>(tvar_timer));
        tvar_timer = tvar_round();
        exec_task_return(tvar_task_no);
    }
    return 0;
}

} // namespace

void tvar_prepare() {
    if (tvar_ready)
        return;
    rws_init(&rws_tvar, "rws_tvar", RLL_RWS_TVAR);
    exec_mailbox_setup(&tvar_timer_rdy);
    exec_mailbox_set_name(&tvar_timer_rdy, "tvar_timer_rdy");
    tvar_queue = {NULL_QINDEX, NULL_QINDEX};
    tvar_ready = true;
}

BOOL tvar_init() {
    tvar_prepare();
    tvar_task_no = exec_task_assign();
    if (tvar_task_no == NULL_TASK)
        return FALSE;
    exec_task_create(tvar_task_no, tvar_timer_task, 4000, 1, 0, 0);
    return TRUE;
}

void tvar_lock() {
    if (tvar_ready)
        rws_lockw(&rws_tvar);
}

void tvar_unlock() {
    if (tvar_ready)
        rws_unlockw(&rws_tvar);
}

void tvar_write(HASH_HDL handle, const char *value, WORD display_type, int display_model,
                WORD pport, WORD port_idx, DWORD display_index) {
    MEMIDX index = NULL_MEMIDX;
    RETVAL r = get_variable_index(handle, VARTYPE_STATIC, TVAR_NAME, &index);
    if ((r != RETVAL_FOUND && r != RETVAL_CREATED) || !tvar_ready)
        return;
    if (!value)
        value = "";
    tvar_lock();
    variable_lock();
    char old[VARLENGTH + 1];
    get_variable_by_index(index, old, sizeof old);
    set_variable_by_index(index, value, VARTYPE_STATIC);
    LONG n = tvar_number(value);
    const char *how;
    if (VAR *v = variable_record(index)) {
        DWORD now = read_timer_tick();
        if (v->tvar_loc != NULL_MEMIDX) {
            if (n == 0) {
                v->timer = 0;
                how = "(zero) ";
            } else if (n != tvar_number(old)) {
                v->timer = n;
                v->timer_tick = now;
                how = "(new) ";
            } else {
                how = "(unchanged) ";
            }
        } else if (n != 0) {
            if (queue_after(index, tvar_queue.end, &tvar_queue.start, &tvar_queue.end)) {
                v = variable_record(index);
                v->tvar_loc = tvar_queue.end;
                v->timer = n;
                v->timer_tick = now;
            }
            how = "(new) ";
        } else {
            how = "(!running) ";
        }
        v = variable_record(index);
        v->display_type = display_type;
        v->display_model = display_model;
        v->pport = pport;
        v->port_idx = port_idx;
        v->display_index = display_index;
        if (debug_flag[0])
            dbg_printf(
                "\n%-10s sdvidx %x varidx %02d gtick %ld handle %02d value %-5s timer %05d %s",
                "tvar_write", static_cast<unsigned>(display_index), index, static_cast<long>(now),
                handle, value, static_cast<int>(v->timer), how);
    }
    tvar_post();
    variable_unlock();
    tvar_unlock();
}

void tvar_string_write(HASH_HDL handle, const char *value) {
    set_variable(handle, VARTYPE_STATIC, TVAR_NAME, value);
}

WORD tvar_read(HASH_HDL handle, char *value, WORD length) {
    if (!value || length == 0)
        return 0;
    if (length < 2) {
        value[0] = 0;
        return 0;
    }
    return get_variable(handle, VARTYPE_STATIC, TVAR_NAME, value, static_cast<WORD>(length - 1));
}

void tvar_delete(MEMIDX qindex) {
    if (qindex == NULL_MEMIDX || !tvar_ready)
        return;
    tvar_lock();
    if (tvar_queue.start != NULL_QINDEX)
        unqueue(nullptr, qindex, &tvar_queue.start, &tvar_queue.end);
    tvar_unlock();
}

LONG tvar_round() {
    if (!tvar_ready)
        return MAX_TVAR_TIME;
    LONG shortest = MAX_TVAR_TIME;
    constexpr int ENDED_MAX = 64;
    binding ended[ENDED_MAX];
    int ended_count = 0;
    bool more = false;
    tvar_lock();
    DWORD now = read_timer_tick();
    WORD at = tvar_queue.start;
    while (at != NULL_QINDEX) {
        WORD varidx = 0;
        WORD next = queue_forward(&varidx, at);
        if (next == at) {
            report_error(ERR_FATAL, "Timed variable queue element names itself");
            break;
        }
        variable_lock();
        VAR *v = variable_record(varidx);
        if (v) {
            LONG spent = static_cast<LONG>(now - v->timer_tick);
            v->timer_tick = now;
            if (v->timer < 0 || spent >= v->timer)
                v->timer = 0;
            else
                v->timer -= spent;
        }
        // More ended countdowns than one round reports are left due for the next round.
        if (v && v->timer == 0 && ended_count < ENDED_MAX) {
            ended[ended_count++] = {v->display_type, v->display_model, v->pport,
                                    v->port_idx,     v->display_index, varidx};
            unqueue(nullptr, at, &tvar_queue.start, &tvar_queue.end);
            v = variable_record(varidx);
            v->tvar_loc = NULL_MEMIDX;
            set_variable_by_index(varidx, "0", VARTYPE_STATIC);
        } else if (v && v->timer == 0) {
            more = true;
        } else if (v && v->timer < shortest) {
            shortest = v->timer;
        } else if (!v) {
            unqueue(nullptr, at, &tvar_queue.start, &tvar_queue.end);
        }
        variable_unlock();
        at = next;
    }
    tvar_unlock();
    // Evaluation requests take the status devices' locks, which come before ours.
    for (int i = 0; i < ended_count; i++) {
        const binding &b = ended[i];
        if (debug_flag[0])
            dbg_printf("\nTvar: varidx=%d dt=%d mod=%d ppt=%d idx=0x%x ", b.varidx, b.display_type,
                       b.display_model, b.pport, static_cast<unsigned>(b.display_index));
        if (var_hooks.statdev_evaluation_request)
            var_hooks.statdev_evaluation_request(b.display_type, b.display_model, b.pport,
                                                 b.port_idx, b.display_index);
    }
    return more ? 1 : shortest;
}

// Take requests for routers whose model has a take handler, and the two output-control tasks.
// Evaluations queue a request with the timer task, which sends it through comm_take, retries
// it on the record's counters until the router's reported crosspoint agrees or the retries are
// given up. The start-up task ends the take hold-off; the changeover stops the timer task on
// standby and brings both back when the unit is active again.
#include <cstring>

#include "cfg/cfgstore.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/tick.h"
#include "log/logger.h"
#include "queue/queue.h"
#include "router/lists.h"
#include "router/routerio.h"
#include "router/take.h"
#include "router/xpt.h"

TASKHDL router_control_timer_task_no = NULL_TASK;
TASKHDL router_control_startup_task_no = NULL_TASK;
BOOL router_control_task_required = FALSE;
DWORD roc_timer = ROC_TIMER_IDLE;
void (*roc_status_update_observer)(MEMIDX router, MEMIDX output, BOOL changed) = nullptr;

namespace {

constexpr DWORD ROC_WAIT_SLICE = 50;     // ms between looks at a stop request while waiting
constexpr int ROC_MESSAGES_A_WALK = 256; // queued messages taken before the queue is walked
constexpr WORD ROC_STATUS_MAX = 16384;

// Message bodies as the timer task gets them: words in host order.
// A request names its output's control record by the record's serial, not by the router: the
// output may be destroyed while the request waits, and its index given to another output at once.
// Its inputs may be destroyed too: a list short enough to leave the last two words free carries
// there the highest serial its inputs had when it was sent (0 when one named no record then).
// Any record made later has a higher one, so an input whose index now gives no serial or a
// higher one is not the one the request named.
struct ROC_REQUEST_MSG {
    WORD serial;
    WORD output;
    WORD count;
    WORD inputs[ROC_REQUEST_MAX_INPUTS];
};
static_assert(sizeof(ROC_REQUEST_MSG) == MAX_MESSAGE_LENGTH);
constexpr WORD ROC_REQUEST_CHECKED_INPUTS = ROC_REQUEST_MAX_INPUTS - 2;

void request_inputs_serial_set(ROC_REQUEST_MSG *msg, DWORD serial) {
    msg->inputs[ROC_REQUEST_CHECKED_INPUTS] = static_cast<WORD>(serial & 0xFFFF);
    msg->inputs[ROC_REQUEST_CHECKED_INPUTS + 1] = static_cast<WORD>(serial >> 16);
}

// Whether every input of the request is still the record it named; under gate_router.
BOOL request_inputs_unchanged(const ROC_REQUEST_MSG &msg, WORD count) {
    if (count > ROC_REQUEST_CHECKED_INPUTS)
        return TRUE;
    DWORD sent = msg.inputs[ROC_REQUEST_CHECKED_INPUTS] |
                 static_cast<DWORD>(msg.inputs[ROC_REQUEST_CHECKED_INPUTS + 1]) << 16;
    if (sent == 0)
        return TRUE;
    for (WORD i = 0; i < count; i++) {
        DWORD serial = router_input_serial(msg.inputs[i]);
        if (serial == 0 || serial > sent)
            return FALSE;
    }
    return TRUE;
}
struct ROC_STATUS_MSG {
    WORD router;
    WORD output;
    WORD changed;
};

// The output's present status for a retry; used by the timer task only.
MEMIDX retry_status[ROC_STATUS_MAX];

BOOL router_has_take_handler(MEMIDX router) {
    return comm_routeroc_version(router_model(router)) == 1;
}

// Sends CTE_END when the record's take sequence is open and closes it. Under the queue lock;
// the record pointer must be fetched again afterwards.
void take_sequence_end(MEMIDX vrouter_info) {
    VROUTER_INFO *info = vrouter_info_record(vrouter_info);
    if (!info || !info->cteflg)
        return;
    info->cteflg = FALSE;
    comm_take(router_model(info->router), CTE_END, info->router, info->output, 0, nullptr);
}

// Appends the record to the request queue; FALSE when the queue could not take it.
BOOL roc_queue_append(VROUTER_INFO *info) {
    if (!queue_after(info->vrouter_info, roc_queue.end, &roc_queue.start, &roc_queue.end))
        return FALSE;
    info->control.request_loc = roc_queue.end;
    return TRUE;
}

// Whether the task's block is still its own: a block set up afresh under the running task (the
// executive initialised again, as test set-ups do) belongs to whoever is handed the number next,
// so the task then leaves it alone for good.
BOOL block_own(TASKHDL self, THREAD_HANDLE thread) {
    return tcb[self].handle == thread;
}

[[noreturn]] void task_park() {
    for (;;)
        Sleep(60000);
}

// Pauses a slice at the task's loop check, where a deleter ends it.
void wait_slice(TASKHDL self, THREAD_HANDLE thread) {
    if (!block_own(self, thread))
        task_park();
    exec_task_return(self);
    Sleep(ROC_WAIT_SLICE);
}

// Waits until the unit is active and its configuration loaded, then for the start-up delay as
// it stands when that wait begins, measured on the tick. Messages wait meanwhile; status reports
// are not posted while the hold-off lasts.
void holdoff_wait(TASKHDL self, THREAD_HANDLE thread) {
    for (HANDLE event : cfg_setup_wait_ctrl)
        while (event && WaitForSingleObject(event, 0) != WAIT_OBJECT_0)
            wait_slice(self, thread);
    DWORD delay = router_control_startup_delay;
    DWORD start = read_timer_tick();
    while (read_timer_tick() - start < delay)
        wait_slice(self, thread);
}

// Ends the hold-off. Both tasks wait it out; the one that ends it tells.
BOOL holdoff_end() {
    rws_lockw(&router_control_task_rws);
    BOOL ended = router_control_takes_startup != 0;
    router_control_takes_startup = 0;
    rws_unlockw(&router_control_task_rws);
    return ended;
}

// Stopping: the queue goes, then the task waits at its loop check for the deleter.
// A request or status message taken from the timer task's queue.
void message_execute(WORD type, const BYTE *body) {
    if (type == EXECMSG_ROC_REQUEST) {
        ROC_REQUEST_MSG msg;
        memcpy(&msg, body, sizeof msg);
        WORD count = msg.count < ROC_REQUEST_MAX_INPUTS ? msg.count : ROC_REQUEST_MAX_INPUTS;
        // Under one hold: the records checked are the records the request goes to.
        router_control_queue_lock();
        VROUTER_INFO *info = vrouter_info_record(router_output_vrouter_info(msg.output));
        BOOL stale_input = FALSE;
        if (info && info->serial == msg.serial) {
            stale_input = !request_inputs_unchanged(msg, count);
            if (!stale_input)
                router_control_request_execute(info->router, msg.output, count, msg.inputs);
        }
        router_control_queue_unlock();
        if (stale_input)
            report_error(ERR_WARNING, "Take request input destroyed while it waited (not sent)");
    } else if (type == EXECMSG_ROC_STATUS) {
        ROC_STATUS_MSG msg;
        memcpy(&msg, body, sizeof msg);
        router_control_status_execute(msg.router, msg.output, msg.changed);
    }
}

[[noreturn]] void timer_task_stop(TASKHDL self, THREAD_HANDLE thread) {
    if (block_own(self, thread))
        exec_message_queue_clear(self);
    for (;;) {
        if (!block_own(self, thread))
            task_park();
        exec_task_return(self);
        Sleep(10);
    }
}

// Under router_control_task_rws (write).
void timer_task_create_locked() {
    if (router_control_timer_task_no != NULL_TASK)
        return;
    TASKHDL no = exec_task_assign();
    if (no == NULL_TASK)
        return;
    exec_message_setup(no, TRUE);
    if (exec_task_create_ex(no, router_control_timer_task, ROC_TASK_STACK, 1, 0, 0, no, 0) !=
        RET_OK) {
        exec_message_setup(no, FALSE);
        exec_task_unassign(no);
        return;
    }
    router_control_timer_task_no = no;
}

BOOL startup_task_create_locked() {
    if (router_control_startup_task_no != NULL_TASK)
        return FALSE;
    TASKHDL no = exec_task_assign();
    if (no == NULL_TASK)
        return FALSE;
    if (exec_task_create_ex(no, router_control_startup_task, ROC_TASK_STACK, 1, 0, 0, no, 0) !=
        RET_OK) {
        exec_task_unassign(no);
        return FALSE;
    }
    router_control_startup_task_no = no;
    return TRUE;
}

} // namespace

// ---- Requests and status reports ----

void router_control_request_update(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *list) {
    if (!router_control_takes_enabled || count == 0 || !list)
        return;
    ROC_REQUEST_MSG msg = {};
    {
        router_lock lock;
        const VROUTER_INFO *info = vrouter_info_record(router_output_vrouter_info(output));
        if (info && info->router == router)
            msg.serial = info->serial;
        if (count <= ROC_REQUEST_CHECKED_INPUTS) {
            DWORD highest = 0;
            bool named = true;
            for (WORD i = 0; i < count; i++) {
                DWORD serial = router_input_serial(list[i]);
                named = named && serial != 0;
                if (serial > highest)
                    highest = serial;
            }
            request_inputs_serial_set(&msg, named ? highest : 0);
        }
    }
    if (msg.serial == 0)
        return;
    rws_lockw(&router_control_task_rws);
    if (router_control_timer_task_no != NULL_TASK) {
        if (count > ROC_REQUEST_MAX_INPUTS) {
            report_error(ERR_WARNING, "Too many inputs in take command (truncated)");
            count = ROC_REQUEST_MAX_INPUTS;
        }
        msg.output = output;
        msg.count = count;
        memcpy(msg.inputs, list, count * sizeof(MEMIDX));
        exec_message_send(router_control_timer_task_no, EXECMSG_ROC_REQUEST, &msg, sizeof msg);
    }
    rws_unlockw(&router_control_task_rws);
}

void router_control_status_update(MEMIDX router, MEMIDX output, BOOL changed) {
    if (roc_status_update_observer)
        roc_status_update_observer(router, output, changed);
    // Nothing reads the timer task's messages during the hold-off: the readers' start-up
    // reports would only pile up there.
    if (!router_control_takes_enabled || router_control_takes_startup != 0)
        return;
    rws_lockw(&router_control_task_rws);
    if (router_control_timer_task_no != NULL_TASK) {
        ROC_STATUS_MSG msg = {router, output, static_cast<WORD>(changed ? 1 : 0)};
        exec_message_send(router_control_timer_task_no, EXECMSG_ROC_STATUS, &msg, sizeof msg);
    }
    rws_unlockw(&router_control_task_rws);
}

void router_control_request_execute(MEMIDX router, MEMIDX output, WORD count, const MEMIDX *list) {
    if (!router_control_takes_enabled || !router_has_take_handler(router))
        return;
    router_control_queue_lock();
    MEMIDX vrouter_info = router_output_vrouter_info(output);
    VROUTER_INFO *info = vrouter_info_record(vrouter_info);
    if (info && info->control.request_loc == NULL_MEMIDX) {
        BOOL accepted = comm_take(router_model(router), CTE_REQUEST, router, output, count, list);
        info = vrouter_info_record(vrouter_info);
        if (info && !accepted)
            info->control.restart.topcount = ROC_REFUSED_RESTART;
        if (info && info->control.retry.topcount) {
            if (roc_queue_append(info)) {
                info->control.failure.counter = 0;
                info->control.retry.counter = info->control.retry.topcount;
            }
        } else if (info) {
            take_sequence_end(vrouter_info);
        }
    } else if (info) {
        NVCONTROL &c = info->control;
        if (c.retry.counter == 0 && c.restart.counter == 0 && c.retry.topcount) {
            c.failure.counter = 0;
            c.retry.counter = c.retry.topcount;
        }
    }
    router_control_queue_unlock();
}

void router_control_status_execute(MEMIDX router, MEMIDX output, BOOL) {
    if (!router_control_takes_enabled || !router_has_take_handler(router))
        return;
    router_control_queue_lock();
    MEMIDX vrouter_info = router_output_vrouter_info(output);
    VROUTER_INFO *info = vrouter_info_record(vrouter_info);
    BOOL complete = FALSE;
    if (!info) {
        complete = FALSE;
    } else if (info->inputs) {
        complete = info->control.request_loc != NULL_MEMIDX &&
                   !router_xpt_changed(output, info->inputs, XPT_MAP_SIZE);
    } else {
        complete = !router_xpt_changed2(output, info->input_index);
    }
    info = vrouter_info_record(vrouter_info);
    if (complete && info) {
        roc_queue_unlink(info);
        take_sequence_end(vrouter_info);
    }
    router_control_queue_unlock();
}

// ---- Retry counters and the queue walk ----

NVCTRL_CODE router_control_counter_update(VROUTER_INFO *info, DWORD elapsed) {
    NVCONTROL &c = info->control;
    if (c.retry.topcount == 0) {
        dbg_printf("\nroc_cntr : ABORT1");
        return NVC_ABORT;
    }
    if (c.retry.counter) {
        if (elapsed < c.retry.counter) {
            c.retry.counter -= elapsed;
            return NVC_WAIT;
        }
        if (c.failure.topcount && c.failure.counter >= c.failure.topcount) {
            c.failure.counter = 0;
            c.retry.counter = 0;
            if (c.restart.topcount) {
                c.restart.counter = c.restart.topcount;
                return NVC_WAIT;
            }
            dbg_printf("\nroc_cntr : ABORT3");
            c.restart.counter = 0;
            return NVC_ABORT;
        }
        if (c.failure.topcount) {
            dbg_printf("\nroc_cntr : RETRY2");
            c.failure.counter++;
        } else {
            dbg_printf("\nroc_cntr : RETRY1");
        }
        c.retry.counter = c.retry.topcount;
        return NVC_RETRY;
    }
    if (c.restart.counter) {
        if (elapsed < c.restart.counter) {
            c.restart.counter -= elapsed;
            return NVC_WAIT;
        }
        dbg_printf("\nroc_cntr : RETRY3");
        c.restart.counter = 0;
        c.failure.counter = 0;
        c.retry.counter = c.retry.topcount;
        return NVC_RETRY;
    }
    return NVC_WAIT;
}

void router_control_queue_walk(DWORD elapsed) {
    router_control_queue_lock();
    DWORD minimum = ROC_TIMER_IDLE;
    BOOL charge = roc_timer != ROC_TIMER_IDLE;
    for (WORD node = roc_queue.start; node != NULL_QINDEX;) {
        WORD vrouter_info = NULL_MEMIDX;
        WORD next = queue_forward(&vrouter_info, node);
        node = next;
        VROUTER_INFO *info = vrouter_info_record(vrouter_info);
        if (!info)
            continue;
        MEMIDX router = info->router, output = info->output;
        NVCTRL_CODE code = charge ? router_control_counter_update(info, elapsed) : NVC_WAIT;
        if (code == NVC_RETRY) {
            WORD model = router_model(router);
            comm_take(model, CTE_RETRY, router, output, 0, nullptr);
            WORD n = get_router_status5(output, retry_status, ROC_STATUS_MAX);
            if (n && comm_take(model, CTE_REQUEST, router, output, n, retry_status))
                if (VROUTER_INFO *again = vrouter_info_record(vrouter_info))
                    again->control.restart.topcount = 0;
        } else if (code == NVC_ABORT) {
            roc_queue_unlink(info);
            take_sequence_end(vrouter_info);
        }
        info = vrouter_info_record(vrouter_info);
        if (!info)
            continue;
        for (DWORD left : {info->control.retry.counter, info->control.restart.counter})
            if (left && left < minimum)
                minimum = left;
    }
    roc_timer = minimum;
    router_control_queue_unlock();
}

// ---- The tasks ----

DWORD router_control_timer_task(USER_PTR task_no) {
    TASKHDL self = static_cast<TASKHDL>(task_no);
    THREAD_HANDLE thread = tcb[self].handle;
    holdoff_wait(self, thread);
    if (holdoff_end())
        report_error(ERR_WARNING, "Non-virtual takes allowed ");
    for (;;) {
        if (!block_own(self, thread))
            task_park();
        exec_task_return(self);
        WORD type = 0;
        BYTE body[MAX_MESSAGE_LENGTH] = {};
        int32_t elapsed = 0;
        RET_CODE rc = exec_message_pend(self, &type, body, sizeof body,
                                        static_cast<int32_t>(roc_timer), &elapsed);
        if (rc == EXEC_RET_MAILBOX_FULL && type == EXECMSG_DEVICE_SHUTDOWN)
            timer_task_stop(self, thread);
        if (!router_control_takes_enabled)
            continue;
        if (rc == EXEC_RET_MAILBOX_FULL) {
            // What else waits is taken before the request queue is walked: a busy router
            // reports statuses faster than a walk after each one keeps up with.
            for (int taken = 1;; taken++) {
                message_execute(type, body);
                if (taken >= ROC_MESSAGES_A_WALK)
                    break;
                int32_t spent = 0;
                rc = exec_message_pend(self, &type, body, sizeof body, -1, &spent);
                elapsed += spent > 0 ? spent : 0;
                if (rc != EXEC_RET_MAILBOX_FULL)
                    break;
                if (type == EXECMSG_DEVICE_SHUTDOWN)
                    timer_task_stop(self, thread);
            }
        } else if (rc != EXEC_RET_TIMEOUT) {
            continue;
        }
        router_control_queue_walk(elapsed > 0 ? static_cast<DWORD>(elapsed) : 0);
    }
}

DWORD router_control_startup_task(USER_PTR task_no) {
    TASKHDL self = static_cast<TASKHDL>(task_no);
    THREAD_HANDLE thread = tcb[self].handle;
    holdoff_wait(self, thread);
    BOOL ended = holdoff_end();
    Sleep(1000);
    rws_lockw(&router_control_task_rws);
    if (router_control_startup_task_no == self)
        router_control_startup_task_no = NULL_TASK;
    rws_unlockw(&router_control_task_rws);
    Sleep(1000);
    if (ended)
        report_error(ERR_WARNING, "Non-virtual takes allowed ");
    Sleep(1000);
    if (!block_own(self, thread))
        task_park();
    exec_task_terminate(self);
}

void router_control_task_setup() {
    rws_lockw(&router_control_task_rws);
    timer_task_create_locked();
    rws_unlockw(&router_control_task_rws);
}

BOOL router_control_startup_task_start() {
    rws_lockw(&router_control_task_rws);
    BOOL created = startup_task_create_locked();
    rws_unlockw(&router_control_task_rws);
    return created;
}

void router_control_task_shutdown() {
    // The task is noted gone and told under the lock, but waited for outside it: it may itself
    // be waiting for gate_router, held by a crosspoint update that waits for this lock.
    rws_lockw(&router_control_task_rws);
    TASKHDL task = router_control_timer_task_no;
    if (task != NULL_TASK) {
        router_control_task_required = TRUE;
        router_control_timer_task_no = NULL_TASK;
        exec_message_send(task, EXECMSG_DEVICE_SHUTDOWN, nullptr, 0);
    }
    rws_unlockw(&router_control_task_rws);
    if (task != NULL_TASK)
        exec_task_delete(task);
}

void router_control_task_restart() {
    rws_lockw(&router_control_task_rws);
    if (router_control_task_required) {
        router_control_takes_startup = router_control_startup_delay.load();
        router_control_task_required = FALSE;
        startup_task_create_locked();
        timer_task_create_locked();
    }
    rws_unlockw(&router_control_task_rws);
}

// The take side fills no slot of a lower layer's table yet: readers, panels and the changeover
// call it by name. Kept so that router_bind has one place to bind it when that changes.
void roc_take_bind() {}

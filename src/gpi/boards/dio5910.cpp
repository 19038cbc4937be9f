// The 5910 port records: the 12 records and the lookup by logical port, their set-up on first
// demand and removal, the locks of each record, the evaluation requests, the poll message and
// the parsing of board replies and virtual-peer messages.
#include "gpi/boards/dio5910.h"

#include <cstring>

#include "cfg/recrun.h"
#include "comm/devmodel.h"
#include "comm/serial/async.h"
#include "core/comled.h"
#include "core/folders.h"
#include "core/settings.h"
#include "exec/message.h"
#include "exec/report.h"
#include "exec/task.h"
#include "exec/tick.h"
#include "gpi/gpiport.h"
#include "gpi/gpiport_private.h"
#include "log/debugflags.h"
#include "log/logger.h"
#include "port/win32.h"
#include "statdev/portreg.h"
#include "statdev/types.h"
#include "tally/sdvtally.h"
#include "tally/tally.h"
#include "util/snprintf.h"

DIO5910PORT dio5910_port_ctrl[MAX_5910_PORT];
std::atomic<DWORD> dio5910_busy_count{0}, dio5910_busy_reports{0};
BYTE dio5910_event[DIO5910_EVENTS];

// The debug keys change the channel while the ports count: read it as it is at the moment.
void dio5910_count(LPORT logical_port, BYTE which) {
    WORD channel = __atomic_load_n(&debug_channel, __ATOMIC_RELAXED);
    if (which < DIO5910_EVENTS && (channel == 255 || logical_port == channel))
        __atomic_fetch_add(&dio5910_event[which], 1, __ATOMIC_RELAXED);
}

namespace {

WORD port_lookup[DIO5910_LOGICAL_PORTS]; // record index, MAX_5910_PORT = none
WORD free_list[MAX_5910_PORT];
WORD free_top = 0;
std::recursive_mutex records_lock; // the lookup and the free list
std::recursive_mutex port_locks[MAX_5910_PORT];
std::recursive_mutex tally_info_locks[MAX_5910_PORT];
std::mutex changebits_locks[MAX_5910_PORT];
std::shared_mutex input_lock;

} // namespace

std::recursive_mutex &dio5910_port_lock(WORD port_idx) {
    return port_locks[port_idx % MAX_5910_PORT];
}
std::recursive_mutex &dio5910_tally_info(WORD port_idx) {
    return tally_info_locks[port_idx % MAX_5910_PORT];
}
std::mutex &dio5910_changebits(WORD port_idx) {
    return changebits_locks[port_idx % MAX_5910_PORT];
}
std::shared_mutex &dio5910_input_lock() {
    return input_lock;
}

void dio5910_port_ctrl_clear(WORD port_idx) {
    if (port_idx >= MAX_5910_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(port_idx));
    DIO5910PORT &p = dio5910_port_ctrl[port_idx];
    p.logical_port = 0xFFFF;
    p.main_task_no = p.tx_task_no = p.virtual_task_no = 512;
    p.tx_task_running = FALSE;
    p.virtual_task_running = FALSE;
    p.virtual_gpio = FALSE;
    p.input_start_group = 0xFFFF;
    p.comled_handle = 0xFFFF;
    memset(p.group, 0, sizeof p.group);
    for (DIO5910GROUP &g : p.group)
        g.model = RM_DIO5910A;
    for (SDVIDX &s : p.gpiout)
        s = 0xFFFFFFFF;
    p.gpiout_count = 0;
    p.change_count = 0;
    p.message_count = 0;
}

void dio5910_inputs_reset(); // dio5910_io.cpp

void dio5910_init() {
    dio5910_inputs_reset();
    std::lock_guard<std::recursive_mutex> hold(records_lock);
    for (WORD i = 0; i < MAX_5910_PORT; i++) {
        dio5910_port_ctrl_clear(i);
        dio5910_port_ctrl[i].online_timer = 0;
        dio5910_port_ctrl[i].sdv_port = 0;
    }
    free_top = 0;
    for (int i = MAX_5910_PORT - 1; i >= 0; i--)
        free_list[free_top++] = static_cast<WORD>(i);
    for (WORD &l : port_lookup)
        l = MAX_5910_PORT;
}

WORD dio5910_port_of(LPORT logical_port) {
    if (logical_port >= DIO5910_LOGICAL_PORTS)
        return MAX_5910_PORT;
    std::lock_guard<std::recursive_mutex> hold(records_lock);
    return port_lookup[logical_port];
}

LPORT dio5910_get_logical_port(WORD port_idx) {
    return port_idx < MAX_5910_PORT ? dio5910_port_ctrl[port_idx].logical_port : 0xFFFF;
}

namespace {

// A port task's argument: the port's index and the task's own number. A task reads its number
// from here, not from the port record: a task that starts running only after its port was
// removed (or made again with new tasks) would find another number there, or none.
USER_PTR task_argument(WORD idx, TASKHDL task) {
    return static_cast<USER_PTR>(idx) | (static_cast<USER_PTR>(task) << 16);
}
WORD argument_port(USER_PTR arg) {
    return static_cast<WORD>(arg & 0xFFFF);
}
TASKHDL argument_task(USER_PTR arg) {
    return static_cast<TASKHDL>((arg >> 16) & 0xFFFF);
}

// One warning for a board whose serial device is not there at its set-up.
void device_missing_report(LPORT logical_port) {
    DWORD open_no;
    char path[FOLDER_MAX];
    if (comasync_fd_open_no(logical_port, &open_no) >= 0 ||
        !comasync_port_path(logical_port, path, sizeof path))
        return;
    char text[FOLDER_MAX + 80];
    MySnprintf(text, sizeof text,
               "GPI 5910 board on port %u: serial device %s missing; it is opened when it appears",
               logical_port, path);
    report_error(ERR_WARNING, text);
}

} // namespace

BOOL dio5910_port_setup(SDVIDX statdev_index, WORD model, LPORT logical_port) {
    if (logical_port >= DIO5910_LOGICAL_PORTS) {
        report_error(ERR_SOFTWARE, "DIO5910: logical port out of range");
        return FALSE;
    }
    if (comm_device_disabled(model))
        return TRUE;
    std::lock_guard<std::recursive_mutex> hold(records_lock);
    if (port_lookup[logical_port] < MAX_5910_PORT)
        return TRUE;
    if (free_top == 0) {
        dio5910_count(logical_port, DIO5910EV_TOO_MANY);
        report_error(ERR_WARNING, "Too many 5910 ports defined");
        return FALSE;
    }
    WORD idx = free_list[--free_top];
    dio5910_port_ctrl_clear(idx);
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    p.logical_port = logical_port;
    p.sdv_port = static_cast<WORD>((statdev_index >> 16) & 0x7FF);
    p.virtual_gpio = model == RM_DIO5910V;
    port_lookup[logical_port] = idx;
    // A port whose serial line does not install stays assigned, without LED, tasks or traffic.
    // A line whose device is missing now (an adapter plugged in later) is installed all the
    // same: the port task opens it when it appears, and the board is polled from then on.
    if (!AsyncInstallExWaiting(logical_port, PS_STD, "38400/8/e/2", nullptr))
        return FALSE;
    device_missing_report(logical_port);
    dio5910_count(logical_port, DIO5910EV_SETUP);
    p.comled_handle = static_cast<WORD>(
        comled_register3(model, logical_port, 4000, 0, 0, const_cast<char *>("DIO5910")));
    if (p.comled_handle != 0xFFFF)
        comled_update(p.comled_handle, 4000);
    BOOL started = FALSE;
    TASKHDL main_task = exec_task_assign();
    if (main_task == NULL_TASK) {
        report_error(ERR_WARNING, "");
    } else {
        exec_message_setup(main_task, TRUE);
        p.main_task_no = main_task;
        DWORD stack = static_cast<DWORD>(expression_complexity) * expression_handler_stack + 10000;
        if (exec_task_create_ex(main_task, dio5910_main_task, stack, 1, 0, 0,
                                task_argument(idx, main_task), 0) == RET_OK)
            started = TRUE;
        else
            p.main_task_no = 512;
    }
    // A virtual peer is polled by the virtual task, a board chain by the transmit task.
    WORD &poll_no = p.virtual_gpio ? p.virtual_task_no : p.tx_task_no;
    TASKHDL poll_task = exec_task_assign();
    if (poll_task == NULL_TASK) {
        report_error(ERR_WARNING, "");
    } else {
        poll_no = poll_task;
        if (exec_task_create_ex(poll_task, p.virtual_gpio ? dio5910_virtual_task : dio5910_tx_task,
                                STACK_SIZE_5910_TX, 1, 0, 0, task_argument(idx, poll_task),
                                0) == RET_OK)
            started = TRUE;
        else
            poll_no = 512;
    }
    AsyncEnableInterrupt(logical_port, ASYNC_ENABLE_RX | ASYNC_ENABLE_TX,
                         ASYNC_ENABLE_RX | ASYNC_ENABLE_TX);
    return started;
}

void dio5910_port_remove_execute(WORD port_idx, LPORT logical_port, BOOL wait) {
    if (port_idx >= MAX_5910_PORT || logical_port >= DIO5910_LOGICAL_PORTS) {
        report_error(ERR_SOFTWARE, "DIO5910: port removal out of range");
        return;
    }
    if (dio5910_port_of(logical_port) != port_idx)
        return;
    DIO5910PORT &p = dio5910_port_ctrl[port_idx];
    // The tasks are stopped before any lock of the port is taken: each takes the port lock in
    // its cycle, so a removal holding it would wait for a task that waits for the removal.
    TASKHDL poll_task, main_task;
    {
        std::lock_guard<std::recursive_mutex> hold(records_lock);
        poll_task = p.virtual_gpio ? p.virtual_task_no : p.tx_task_no;
        main_task = p.main_task_no;
        p.tx_task_no = p.virtual_task_no = 512;
        if (wait)
            p.main_task_no = 512;
    }
    if (poll_task < 512)
        exec_task_delete(poll_task);
    p.tx_task_running = FALSE;
    p.virtual_task_running = FALSE;
    if (main_task < 512) {
        if (wait) {
            exec_message_wake(main_task);
            exec_task_delete(main_task);
        } else {
            exec_message_setup(main_task, FALSE);
        }
    }
    std::lock_guard<std::recursive_mutex> hold(records_lock);
    if (port_lookup[logical_port] != port_idx)
        return;
    std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(port_idx));
    if (async_port_ctrl[logical_port].installed)
        AsyncUninstall(logical_port);
    if (p.comled_handle != 0xFFFF)
        comled_unregister(p.comled_handle);
    dio5910_count(logical_port, DIO5910EV_REMOVE);
    WORD keep_main = wait ? 512 : p.main_task_no;
    dio5910_port_ctrl_clear(port_idx);
    p.main_task_no = keep_main;
    free_list[free_top++] = port_idx;
    port_lookup[logical_port] = MAX_5910_PORT;
}

void dio5910_port_remove(LPORT logical_port) {
    WORD idx = dio5910_port_of(logical_port);
    if (idx < MAX_5910_PORT)
        dio5910_port_remove_execute(idx, logical_port, TRUE);
}

BOOL dio5910_port_create(char *record, WORD *, WORD content_length, WORD, WORD) {
    // The record names a unit and a port and is otherwise not read; one that names neither
    // is a typing error.
    if (!record || content_length < 2 || memchr(record, '\0', 2))
        return cfg_record_refuse("no unit number and port");
    return TRUE;
}

void dio5910_change_fnc(LPORT logical_port, UNIT_TYPE type, MEMIDX) {
    if (type != EXP_NULL) // a change that asks every output of the port again
        return;
    WORD idx = dio5910_port_of(logical_port);
    if (idx < MAX_5910_PORT)
        dio5910_task_message_send(idx, EXECMSG_GENERAL_EVALUATION_REQUEST, 0);
}

void dio5910_evaluation_request(WORD display_type, WORD sd_type, PPORT pport, SDVIDX device) {
    if (display_type != 1)
        return;
    WORD model = statdev_model(static_cast<SDTYPE>(sd_type));
    if ((model != RM_DIO5910A && model != RM_DIO5910V) || comm_device_disabled(model))
        return;
    WORD idx = dio5910_port_of(_get_logical_port(model, pport, FALSE));
    if (idx >= MAX_5910_PORT)
        return;
    dio5910_task_message_send(idx, EXECMSG_SINGLE_EVALUATION_REQUEST, device);
}

void dio5910_task_message_send(WORD port_idx, WORD msgtype, DWORD datum) {
    if (port_idx >= MAX_5910_PORT)
        return;
    std::lock_guard<std::recursive_mutex> hold(records_lock);
    TASKHDL task = dio5910_port_ctrl[port_idx].main_task_no;
    if (task < 512)
        exec_message_send_dword(task, msgtype, datum);
}

// ---- The tasks of a port ----

namespace {

void evaluate(WORD idx, SDVIDX device) {
    std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(idx));
    __tally_single(device, nullptr, __FILE__, __LINE__);
}

// Waits for the end of the GPI set-up, looking for its own end in between.
void setup_wait(TASKHDL task) {
    while (!gpiport_setup_wait_until(100))
        exec_task_return(task);
}

} // namespace

DWORD dio5910_main_task(USER_PTR arg) {
    WORD idx = argument_port(arg);
    TASKHDL self = argument_task(arg);
    if (idx >= MAX_5910_PORT || self >= NUM_TASKS)
        return 0;
    setup_wait(self);
    LPORT lport = dio5910_port_ctrl[idx].logical_port;
    dio5910_count(lport, DIO5910EV_MAIN_START);
    dio5910_port_ctrl[idx].online_timer = 0;
    DWORD last = read_timer_tick();
    for (;;) {
        bool timed_out = false;
        for (int n = 0; n < DIO5910_BURST && !timed_out; n++) {
            WORD type = 0;
            DWORD datum = 0;
            int32_t elapsed = 0;
            RET_CODE r = exec_message_pend(self, &type, &datum, sizeof datum,
                                           NORMAL_MAIN_TASK_TIMEOUT, &elapsed);
            if (r == EXEC_RET_TIMEOUT || r == EXEC_RET_MAILBOX_EMPTY) {
                dio5910_count(lport, DIO5910EV_PEND_TIMEOUT);
                timed_out = true;
                break;
            }
            if (r == EXEC_RET_MAILBOX_FLAGGED)
                continue; // woken without a message: nothing to do
            if (r != EXEC_RET_MAILBOX_FULL) {
                report_error(ERR_SOFTWARE, "DIO5910: main task pend failed");
                timed_out = true;
                break;
            }
            switch (type) {
            case EXECMSG_GENERAL_EVALUATION_REQUEST:
                dio5910_count(lport, DIO5910EV_EVALUATE);
                if (!tally_queue_logic_enable) {
                    SDVIDX list[MAX_5910_IO_PER_PORT];
                    WORD count = 0;
                    {
                        std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(idx));
                        for (SDVIDX d : dio5910_port_ctrl[idx].gpiout)
                            if (d != 0xFFFFFFFF)
                                list[count++] = d;
                    }
                    for (WORD i = 0; i < count; i++)
                        evaluate(idx, list[i]);
                    Sleep(10);
                }
                break;
            case EXECMSG_SINGLE_EVALUATION_REQUEST:
                dio5910_count(lport, DIO5910EV_EVALUATE_ONE);
                evaluate(idx, datum);
                break;
            case EXECMSG_DEVICE_DELETE:
                dio5910_count(lport, DIO5910EV_DEVICE_DELETE);
                dio5910_output_remove_execute(idx, datum);
                break;
            case EXECMSG_PORT_REMOVE: {
                dio5910_count(lport, DIO5910EV_PORT_REMOVE);
                dio5910_port_remove_execute(idx, lport, FALSE);
                dio5910_port_ctrl[idx].main_task_no = 512;
                exec_task_terminate(self);
            }
            default:
                break;
            }
            dio5910_busy_count++;
        }
        if (!timed_out) {
            dio5910_count(lport, DIO5910EV_BUSY);
            if (lport == debug_channel_now())
                dbg_printf("\n5910 port %d busy", lport);
            report_error(ERR_INFO, "");
            dio5910_busy_reports++;
            Sleep(10);
        }
        DWORD now = read_timer_tick();
        DIO5910PORT &p = dio5910_port_ctrl[idx];
        // A reply that sets the timer meanwhile is counted down from, never overwritten.
        int32_t passed = static_cast<int32_t>(now - last);
        int32_t left = p.online_timer.load();
        while (left > 0 &&
               !p.online_timer.compare_exchange_weak(left, left > passed ? left - passed : 0)) {
        }
        last = now;
        exec_task_return(self);
    }
}

namespace {

// The cycles of a poll task until it is told to end: about once a second of cycles a 10 ms
// pause more.
void poll_cycles(WORD idx, TASKHDL self) {
    DWORD spent = 0;
    for (;;) {
        DWORD start = read_timer_tick();
        dio5910_poll_cycle(idx);
        spent += read_timer_tick() - start;
        if (spent > 1000) {
            Sleep(10);
            spent = 0;
        }
        exec_task_return(self);
    }
}

// A real port's cycle: the poll, the message delay, up to 4 collections of the reply 10 ms
// apart, then a 10 ms pause outside the port lock.
void board_cycle(WORD idx) {
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    LPORT lport = p.logical_port;
    BYTE message[DIO5910_MESSAGE_SIZE];
    BYTE bitmap[64];
    WORD length = dio5910_poll_build(idx, message, bitmap, FALSE);
    dio5910_count(lport, DIO5910EV_POLL);
    std::unique_lock<std::recursive_mutex> port(dio5910_port_lock(idx));
    WORD sent = length;
    AsyncSendBuffer(lport, message, &sent, 100);
    Sleep(dio5910_delay ? static_cast<DWORD>(dio5910_delay_time) : 0);
    BYTE reply[DIO5910_REPLY_SIZE + 2];
    WORD expected = static_cast<WORD>(2 * message[1]);
    WORD have = 0;
    DWORD began = read_timer_tick();
    for (int request = 0; request < 4; request++) {
        WORD got = static_cast<WORD>(sizeof reply - have);
        COMERR err = AsyncReceiveBuffer(lport, reply + have, &got, 0, nullptr);
        have = static_cast<WORD>(have + got);
        if ((err & COMERR_CODEMASK) != COMERR_OK || (got == 0 && (err & COMERR_TIMEOUT)))
            break;
        if (have == expected || have >= sizeof reply)
            break;
        if (read_timer_tick() - began > 100) {
            Sleep(10);
            began = read_timer_tick();
        }
        Sleep(10);
    }
    if (have)
        dio5910_reply_apply(idx, reply, have, bitmap);
    else
        dio5910_count(lport, DIO5910EV_NO_REPLY);
    port.unlock();
    if (!debug_flag[0x68])
        Sleep(10);
}

// A virtual port's cycle, all of it under the port lock: the poll of the groups with outputs,
// 10 ms, then once whatever the peer sent, parsed message by message.
void virtual_cycle(WORD idx) {
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    LPORT lport = p.logical_port;
    std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(idx));
    BYTE message[DIO5910_MESSAGE_SIZE];
    BYTE bitmap[64];
    WORD length = dio5910_poll_build(idx, message, bitmap, TRUE);
    dio5910_count(lport, DIO5910EV_VIRTUAL_POLL);
    WORD sent = length;
    AsyncSendBuffer(lport, message, &sent, 100);
    Sleep(10);
    BYTE in[DIO5910_MESSAGE_SIZE + 1];
    WORD got = sizeof in;
    AsyncReceiveBuffer(lport, in, &got, 0, nullptr);
    if (got)
        dio5910_peer_apply(idx, in, got, bitmap);
}

} // namespace

DWORD dio5910_tx_task(USER_PTR arg) {
    WORD idx = argument_port(arg);
    TASKHDL self = argument_task(arg);
    if (idx >= MAX_5910_PORT || self >= NUM_TASKS)
        return 0;
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    setup_wait(self);
    p.tx_task_running = TRUE;
    p.change_count = 0;
    p.message_count = 0;
    poll_cycles(idx, self);
    return 0;
}

DWORD dio5910_virtual_task(USER_PTR arg) {
    WORD idx = argument_port(arg);
    TASKHDL self = argument_task(arg);
    if (idx >= MAX_5910_PORT || self >= NUM_TASKS)
        return 0;
    DIO5910PORT &p = dio5910_port_ctrl[idx];
    p.virtual_task_running = TRUE;
    p.change_count = 0;
    p.message_count = 0;
    setup_wait(self);
    poll_cycles(idx, self);
    return 0;
}

void dio5910_poll_cycle(WORD idx) {
    if (idx >= MAX_5910_PORT || dio5910_port_ctrl[idx].logical_port >= DIO5910_LOGICAL_PORTS)
        return;
    if (dio5910_port_ctrl[idx].virtual_gpio)
        virtual_cycle(idx);
    else
        board_cycle(idx);
}

void dio5910_shutdown() {
    for (WORD i = 0; i < MAX_5910_PORT; i++) {
        std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(i));
        DIO5910PORT &p = dio5910_port_ctrl[i];
        if (p.logical_port != 0xFFFF && p.comled_handle != 0xFFFF) {
            dio5910_count(p.logical_port, DIO5910EV_SHUTDOWN);
            comled_unregister(p.comled_handle);
            p.comled_handle = 0xFFFF;
        }
    }
}

void dio5910_restart() {
    for (WORD i = 0; i < MAX_5910_PORT; i++) {
        std::lock_guard<std::recursive_mutex> port(dio5910_port_lock(i));
        DIO5910PORT &p = dio5910_port_ctrl[i];
        if (p.logical_port == 0xFFFF)
            continue;
        dio5910_count(p.logical_port, DIO5910EV_RESTART);
        if (p.comled_handle != 0xFFFF)
            comled_unregister(p.comled_handle);
        p.comled_handle = static_cast<WORD>(comled_register3(RM_DIO5910A, p.logical_port, 4000, 0,
                                                             0, const_cast<char *>("DIO5910")));
    }
}

// ---- The poll message and what comes back ----

WORD dio5910_poll_build(WORD port_idx, BYTE *m, BYTE group_bitmap[64], BOOL outputs_only) {
    DIO5910PORT &p = dio5910_port_ctrl[port_idx];
    WORD at = 2, n = 0;
    WORD sum = 0;
    memset(group_bitmap, 0, 64);
    std::lock_guard<std::recursive_mutex> hold(dio5910_tally_info(port_idx));
    for (WORD g = 0; g < MAX_5910_GROUP_PER_PORT; g++) {
        const DIO5910GROUP &grp = p.group[g];
        bool polled = outputs_only ? grp.output_defined_bitmap != 0
                                   : (grp.input_defined_bitmap | grp.output_defined_bitmap) != 0;
        if (!polled)
            continue;
        m[at] = static_cast<BYTE>(((grp.output_status & 1) << 6) | g);
        m[at + 1] = static_cast<BYTE>(grp.output_status >> 1);
        m[at + 2] = 0;
        sum = static_cast<WORD>(sum + m[at] + m[at + 1]);
        at = static_cast<WORD>(at + 3);
        n++;
        group_bitmap[g] = 1;
    }
    m[0] = DIO5910SOM;
    m[1] = static_cast<BYTE>(n);
    sum = static_cast<WORD>(sum + n);
    m[at++] = static_cast<BYTE>(sum & 0x7F);
    m[at++] = static_cast<BYTE>((sum >> 7) & 0x7F);
    m[at++] = DIO5910EOM;
    return at;
}

BOOL dio5910_reply_apply(WORD port_idx, const BYTE *reply, WORD length,
                         const BYTE group_bitmap[64]) {
    if (port_idx >= MAX_5910_PORT || length == 0)
        return FALSE;
    if (length > DIO5910_REPLY_SIZE) {
        char text[80];
        snprintf(text, sizeof text, "DIO5910 port %d: reply of %d bytes too long",
                 dio5910_port_ctrl[port_idx].logical_port, length);
        dio5910_count(dio5910_port_ctrl[port_idx].logical_port, DIO5910EV_REPLY_LONG);
        report_error(ERR_WARNING, text);
        return FALSE;
    }
    if (length % 2) {
        dio5910_count(dio5910_port_ctrl[port_idx].logical_port, DIO5910EV_REPLY_IGNORED);
        return FALSE;
    }
    dio5910_count(dio5910_port_ctrl[port_idx].logical_port, DIO5910EV_REPLY);
    for (WORD k = 0; k + 1 < length; k = static_cast<WORD>(k + 2)) {
        WORD g = reply[k] & 0x3F;
        if (!group_bitmap[g])
            continue;
        BYTE s = static_cast<BYTE>(((reply[k] >> 6) & 1) | ((reply[k + 1] & 0x7F) << 1));
        dio5910_input_state_update(port_idx, g, s);
    }
    dio5910_after_reply(port_idx);
    return TRUE;
}

WORD dio5910_peer_apply(WORD port_idx, const BYTE *d, WORD length, const BYTE group_bitmap[64]) {
    if (port_idx >= MAX_5910_PORT || length == 0)
        return 0;
    if (length > DIO5910_MESSAGE_SIZE - 1) {
        if (length > DIO5910_MESSAGE_SIZE) {
            char text[80];
            snprintf(text, sizeof text, "DIO5910V port %d: read of %d bytes too long",
                     dio5910_port_ctrl[port_idx].logical_port, length);
            report_error(ERR_WARNING, text);
        }
        dio5910_count(dio5910_port_ctrl[port_idx].logical_port, DIO5910EV_REPLY_LONG);
        return 0;
    }
    LPORT lport = dio5910_port_ctrl[port_idx].logical_port;
    WORD applied = 0;
    WORD i = 0;
    while (i < length) {
        while (i < length && d[i] != DIO5910SOM)
            i++;
        if (i + 1 >= length)
            break;
        WORD n = d[i + 1];
        WORD records = static_cast<WORD>(i + 2);
        bool valid = n <= 64 && records + 3 * n + 2 <= length;
        if (valid) {
            WORD sum = n;
            for (WORD k = 0; k + 1 < 3 * n; k++)
                sum = static_cast<WORD>(sum + d[records + k]);
            valid =
                d[records + 3 * n] == (sum & 0x7F) && d[records + 3 * n + 1] == ((sum >> 7) & 0x7F);
        }
        if (valid) {
            for (WORD r = 0; r < n; r++) {
                const BYTE *rec = d + records + 3 * r;
                WORD g = rec[0] & 0x3F;
                if (!group_bitmap[g])
                    continue;
                BYTE s = static_cast<BYTE>(((rec[0] >> 6) & 1) | ((rec[1] & 0x7F) << 1));
                if (lport == debug_channel_now())
                    dbg_printf("\n5910V[%d]=%d,%X", port_idx, g, s);
                dio5910_input_state_update(port_idx, g, s);
            }
            dio5910_count(lport, DIO5910EV_PEER_MESSAGE);
            dio5910_after_reply(port_idx);
            applied++;
        } else {
            dio5910_count(lport, DIO5910EV_PEER_BAD);
        }
        i = static_cast<WORD>(i + 2); // scanning resumes after the count byte
    }
    return applied;
}

void dio5910_after_reply(WORD port_idx) {
    DIO5910PORT &p = dio5910_port_ctrl[port_idx];
    if (p.change_count > 1) {
        dio5910_count(p.logical_port, DIO5910EV_TALLY_POST);
        tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
        p.change_count = 0;
        p.message_count = 0;
    } else if (p.change_count == 1) {
        if (++p.message_count > 1) {
            dio5910_count(p.logical_port, DIO5910EV_TALLY_POST);
            tally_task_calls.calc_post(TEO_STATUS_CHANGE, __FILE__, __LINE__);
            p.change_count = 0;
            p.message_count = 0;
        }
    }
    if ((debug_output_verbosity & 2) && p.logical_port == debug_channel_now())
        dbg_printf(p.virtual_gpio ? "\n5910V[%d] ComledUpdate portidx=%d hdl=%d "
                                  : "\n5910[%d] ComledUpdate portidx=%d hdl=%d ",
                   p.logical_port, port_idx, p.comled_handle);
    if (p.comled_handle != 0xFFFF)
        comled_update(p.comled_handle, 4000);
    p.online_timer = 4000;
}
